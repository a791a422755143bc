#include "controls/qt/report_look.h"

#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeView>

namespace tv {
namespace {

// Draws each cell as usual, then its right and bottom edge in the palette's
// grid colour: the lines between cells a report list shows.
class GridLineDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Midlight));
        const QRect r = option.rect;
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->restore();
    }
};

// Watches a list's client area (its viewport) for size changes.
class WidthFollower : public QObject {
  public:
    WidthFollower(QObject* parent, std::function<void()> onResize)
        : QObject(parent), m_onResize(std::move(onResize)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            m_onResize();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> m_onResize;
};

}  // namespace

void ApplyReportLook(QTreeView& list) {
    list.setItemDelegate(new GridLineDelegate(&list));
    list.setSelectionBehavior(QAbstractItemView::SelectRows);
    list.setAllColumnsShowFocus(true);
    list.header()->setSectionsMovable(true);
}

void FollowListWidth(QTreeView& list, std::function<void()> resizeColumns) {
    list.viewport()->installEventFilter(new WidthFollower(&list, std::move(resizeColumns)));
}

}  // namespace tv

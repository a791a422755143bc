/*
 * A horizontal header that paints every section itself. paintSection reads the pressed state from
 * Qt's style option and passes it to DrawItem. DrawItem fills the button face, gets the title area
 * from HeadingTextRect, draws the title elided at the end, and on the sort column draws the lines
 * that SortMarkLines gives. SetSortMark only stores the column and direction and repaints. Clicks
 * are reported as usual and acted on by the list.
 */
#include "controls/qt/sort_header_ctrl.h"

#include <QPainter>
#include <QPen>
#include <QStyleOptionHeader>

#include "controls/sort_mark.h"

namespace tv {
namespace {

HeadingRect ToHeadingRect(const QRect& rect) {
    // The HeadingRect's right and bottom edges are exclusive. For example, QRect(0, 0, 100, 20)
    // gives right 100 and bottom 20, where QRect::right() would give 99.
    return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

QPen OnePixelPen(const QColor& colour) {
    QPen pen(colour);
    pen.setWidth(1);
    pen.setCosmetic(true);
    return pen;
}

}  // namespace

CSortHeaderCtrl::CSortHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    // A click asks the list to sort; the list, not Qt, moves the mark.
    setSectionsClickable(true);
    // Qt's own sort indicator stays off, so the only mark shown is the one DrawItem draws.
    setSortIndicatorShown(false);
    setHighlightSections(false);
    setSectionsMovable(false);
    setStretchLastSection(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void CSortHeaderCtrl::SetSortMark(int column, bool ascending) {
    m_nSortColumn = column;
    m_bAscending = ascending;
    viewport()->update();
}

void CSortHeaderCtrl::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid()) {
        return;
    }
    QStyleOptionHeader option;
    initStyleOptionForIndex(&option, logicalIndex);
    DrawItem(*painter, rect, logicalIndex, (option.state & QStyle::State_Sunken) != 0);
}

void CSortHeaderCtrl::DrawItem(QPainter& painter, const QRect& rect, int logicalIndex,
                               bool pressed) const {
    painter.save();
    // Antialiasing is off so that the 1-pixel mark lines fall on whole pixels.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect, palette().button());

    const HeadingRect heading = ToHeadingRect(rect);
    const bool sortColumn = logicalIndex == m_nSortColumn;
    const HeadingRect text = HeadingTextRect(heading, pressed, sortColumn);
    // On a heading too narrow for any text, the text area is empty and the title is skipped.
    if (text.left < text.right) {
        const QVariant alignment =
            model() == nullptr
                ? QVariant()
                : model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole);
        Qt::Alignment horizontal =
            (alignment.isValid() ? Qt::Alignment::fromInt(alignment.toInt()) : defaultAlignment()) &
            Qt::AlignHorizontal_Mask;
        // Any horizontal alignment other than centre or right, such as justify, is drawn as left.
        if (horizontal != Qt::AlignHCenter && horizontal != Qt::AlignRight) {
            horizontal = Qt::AlignLeft;
        }
        // Taking 1 from the exclusive edges gives back QRect's inclusive corners.
        const QRect textRect(QPoint(text.left, text.top), QPoint(text.right - 1, text.bottom - 1));
        const QString title =
            model() == nullptr
                ? QString()
                : model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
        painter.setPen(palette().buttonText().color());
        painter.drawText(textRect, int(horizontal | Qt::AlignVCenter | Qt::TextSingleLine),
                         painter.fontMetrics().elidedText(title, Qt::ElideRight, textRect.width()));
    }

    if (sortColumn) {
        const QPen light = OnePixelPen(palette().light().color());
        const QPen dark = OnePixelPen(palette().shadow().color());
        for (const MarkLine& line : SortMarkLines(heading, m_bAscending)) {
            // Each mark line uses the light or the shadow colour, as SortMarkLines marks it.
            painter.setPen(line.light ? light : dark);
            painter.drawLine(line.x1, line.y1, line.x2, line.y2);
        }
    }
    painter.restore();
}

}  // namespace tv

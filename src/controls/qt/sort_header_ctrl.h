// CSortHeaderCtrl: the headings of a sortable list. It paints every heading
// itself: the button face, the title elided at the end, and on the sort
// column a triangle pointing up (ascending) or down (descending).
#pragma once

#include <QHeaderView>

class QPainter;

namespace tv {

class CSortHeaderCtrl : public QHeaderView {
    Q_OBJECT

  public:
    explicit CSortHeaderCtrl(QWidget* parent = nullptr);

    // Moves the mark to the column (-1: no mark) and repaints.
    void SetSortMark(int column, bool ascending);
    int SortColumn() const { return m_nSortColumn; }
    bool Ascending() const { return m_bAscending; }

  protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    // Paints heading logicalIndex into rect (the header's coordinates).
    void DrawItem(QPainter& painter, const QRect& rect, int logicalIndex, bool pressed) const;

  private:
    int m_nSortColumn = -1;
    bool m_bAscending = true;
};

}  // namespace tv

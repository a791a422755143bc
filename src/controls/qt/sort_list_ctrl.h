// CSortListCtrl: a report list whose rows sort when a heading is clicked:
// the opposite direction on the sort column, ascending on any other. Each
// row keeps its own copies of its texts, which the sort reads (see
// controls/sort_rules.h for the rules), and a value of the owner's that ties
// the row to its record whatever the order. Qt's own sorting stays off.
#pragma once

#include <QTreeWidget>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QSettings;

namespace tv {

class CSortHeaderCtrl;

class CSortListCtrl : public QTreeWidget {
    Q_OBJECT

  public:
    explicit CSortListCtrl(QWidget* parent = nullptr);

    // Takes the place, number, selection mode and visibility of the parent's
    // control placeholderId and deletes the placeholder; false without a
    // parent or placeholder.
    bool CreateFromPlaceholder(int placeholderId, QWidget* parent);

    // Adds the columns of "title,width;title,width;..." (controls/heading_spec.h);
    // false when the list has columns already.
    bool InsertColumnsFromSpec(const std::wstring& spec);
    int ColumnCount() const { return m_nColumns; }

    // Appends a row of exactly ColumnCount() texts carrying data; the new
    // row's index, or -1 when the number of texts is wrong.
    int AddRow(const std::vector<std::wstring>& texts, std::uint64_t data);
    // A row as SetRows takes it.
    struct Row {
        std::vector<std::wstring> texts;  // exactly ColumnCount()
        std::uint64_t data = 0;
    };
    // Replaces every row with rows in one step, put in the list's sort order
    // (when it has one) before the view sees them: the view hears of one
    // change, however many rows, and no row is selected afterwards. False,
    // and nothing changed, when a row has the wrong number of texts.
    bool SetRows(std::vector<Row> rows);
    // Releases the row's copies of its texts; the sort then reads the row as
    // empty. The row, what it shows and its data stay.
    void FreeRowTexts(int row);
    // Releases every row's copies, then removes the rows.
    void DeleteAllRows();

    // Sorts the rows by the column's texts and moves the heading's mark
    // there. Rows keep their data, selection and current state; rows that
    // compare equal keep their order. False for a column the list lacks.
    bool SortByColumn(int column, bool ascending);
    int SortColumn() const { return m_nSortColumn; }
    bool Ascending() const { return m_bAscending; }

    // Applies the widths stored under "ListCtrls"/<controlId> of the
    // application profile (controls/column_widths.h); false when there are
    // none or they do not fit this list.
    bool RestoreColumnWidths(QSettings& profile, int controlId);

    int RowCount() const { return topLevelItemCount(); }
    // The row's data and its copies of its texts; nothing for no such row.
    std::optional<std::uint64_t> RowData(int row) const;
    std::vector<std::wstring> RowTexts(int row) const;
    // The first row carrying data, or -1.
    int FindRow(std::uint64_t data) const;
    // The first selected row, or -1; all selected rows in order.
    int SelectedRow() const;
    std::vector<int> SelectedRows() const;

    CSortHeaderCtrl* SortHeader() const { return m_header; }

  private:
    void OnColumnClick(int column);
    // The rows' new order (see SortedRowOrder) by the column's texts.
    std::vector<std::size_t> RowOrderBy(int column, bool ascending) const;
    // The order of rows whose sort-column texts are keys.
    static std::vector<std::size_t> OrderOf(const std::vector<std::wstring_view>& keys,
                                            bool ascending);
    // Puts the rows in the order, keeping selection, current row and scroll.
    void MoveRows(const std::vector<std::size_t>& order);

    // Owned by the list as its header widget.
    CSortHeaderCtrl* m_header = nullptr;
    int m_nColumns = 0;
    int m_nSortColumn = -1;
    bool m_bAscending = true;
};

}  // namespace tv

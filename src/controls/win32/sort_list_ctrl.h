// CSortListCtrl (Win32): the sortable list over the system's list view in
// report mode. A click on a heading sorts by that column (again: the other
// way) with the core's rules (controls/sort_rules.h); the heading shows the
// sort direction with the system's own mark. Rows are kept here as texts
// with a number of the caller's (their data), in the order shown.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tv {

class CSortListCtrl {
  public:
    struct Row {
        std::vector<std::wstring> texts;  // exactly ColumnCount()
        std::uint64_t data = 0;
    };

    // Takes the list view of the dialog's control id; false without one.
    bool Attach(HWND dialog, int controlId);
    HWND Window() const { return m_hWnd; }

    // Grid lines, whole rows selected, headings that can be dragged, the
    // selection shown without the focus, no flicker.
    void ApplyReportLook();
    // Columns from "title,width;title,width;..." (controls/heading_spec.h).
    bool InsertColumnsFromSpec(const std::wstring& spec);
    int ColumnCount() const { return m_nColumns; }
    void SetColumnWidth(int column, int width);
    // The widths stored under the application profile's "ListCtrls" key,
    // value controlId (controls/column_widths.h); false when there are none
    // that fit.
    bool RestoreColumnWidths(int controlId);

    // Replaces every row, put in the list's sort order (when it has one),
    // with none selected: the rows are new, and only the caller knows which
    // of them stands for the one selected before.
    void SetRows(std::vector<Row> rows);
    // Sorts the rows as they are; the selection stays on its row.
    bool SortByColumn(int column, bool ascending);
    int SortColumn() const { return m_nSortColumn; }
    bool Ascending() const { return m_bAscending; }

    int RowCount() const { return static_cast<int>(m_rows.size()); }
    std::optional<std::uint64_t> RowData(int row) const;
    const std::vector<std::wstring>* RowTexts(int row) const;
    int FindRow(std::uint64_t data) const;
    // The selected row, -1 for none.
    int SelectedRow() const;
    // Selects and focuses the row and brings it into view.
    void Select(int row);

    // The dialog passes its WM_NOTIFY from the list here: a heading click
    // sorts. True when taken.
    bool OnNotify(const NMHDR& header);

  private:
    void Sort();
    // Fills the view from m_rows, keeping its scroll position; selects the
    // row with the data given.
    void Show(std::optional<std::uint64_t> select);
    void ShowSortMark();

    HWND m_hWnd = nullptr;
    int m_nColumns = 0;
    int m_nSortColumn = -1;
    bool m_bAscending = true;
    std::vector<Row> m_rows;
};

// The key of the application profile: HKEY_CURRENT_USER\Software\<this>.
inline constexpr const wchar_t* kProfileKey =
    L"Software\\应用程序向导生成的本地应用程序\\Tallyvane";

}  // namespace tv

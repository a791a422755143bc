/*
 * Wraps a Win32 list view in report mode that keeps its own copy of the rows and shows them
 * sorted. SetRows or SortByColumn reorder m_rows with the core sort rules and a locale comparison,
 * and then Show rebuilds every list item from m_rows. Because of this, list index i always matches
 * m_rows[i]. The selection is carried across a re-sort by the row's data value, not by its index,
 * and the header mark is redrawn after each sort. The owning dialog passes WM_NOTIFY to OnNotify,
 * so that a heading click triggers SortByColumn.
 */
#include "controls/win32/sort_list_ctrl.h"

#include <algorithm>

#include "controls/column_widths.h"
#include "controls/heading_spec.h"
#include "controls/sort_rules.h"

namespace tv {
namespace {

// The user's language, case-sensitive, as the rules ask of a text comparison.
int CompareInUserLocale(std::wstring_view a, std::wstring_view b) {
    // Lengths are passed explicitly, so the views need no terminating null.
    const int result = CompareStringW(LOCALE_USER_DEFAULT, 0, a.data(), static_cast<int>(a.size()),
                                      b.data(), static_cast<int>(b.size()));
    // CompareStringW returns 1, 2 or 3 for less, equal and greater, so subtracting CSTR_EQUAL
    // gives -1, 0 or 1. A failure returns 0 and falls back to comparing code units.
    return result == 0 ? a.compare(b) : result - CSTR_EQUAL;
}

}  // namespace

bool CSortListCtrl::Attach(HWND dialog, int controlId) {
    m_hWnd = GetDlgItem(dialog, controlId);
    return m_hWnd != nullptr;
}

void CSortListCtrl::ApplyReportLook() {
    SetWindowLongW(m_hWnd, GWL_STYLE,
                   GetWindowLongW(m_hWnd, GWL_STYLE) | LVS_REPORT | LVS_SHOWSELALWAYS);
    const DWORD look = LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP |
                       LVS_EX_DOUBLEBUFFER | LVS_EX_INFOTIP;
    SendMessageW(m_hWnd, LVM_SETEXTENDEDLISTVIEWSTYLE, look, look);
}

bool CSortListCtrl::InsertColumnsFromSpec(const std::wstring& spec) {
    const std::vector<ColumnHeading> headings = ParseHeadingsSpec(spec);
    for (const ColumnHeading& heading : headings) {
        // Copied because LVCOLUMNW takes a non-const text pointer.
        std::wstring title = heading.title;
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.fmt = LVCFMT_LEFT;
        column.cx = heading.width;
        column.pszText = title.data();
        // Columns are appended after any that already exist. When an insertion fails, the columns
        // already inserted stay, and m_nColumns counts them.
        if (SendMessageW(m_hWnd, LVM_INSERTCOLUMNW, m_nColumns, reinterpret_cast<LPARAM>(&column)) <
            0) {
            return false;
        }
        ++m_nColumns;
    }
    // A spec that yields no headings counts as a failure.
    return !headings.empty();
}

void CSortListCtrl::SetColumnWidth(int column, int width) {
    // The width travels in the low word of the LPARAM, so it is clamped to 0..32767 first.
    SendMessageW(m_hWnd, LVM_SETCOLUMNWIDTH, column, MAKELPARAM(std::clamp(width, 0, 0x7FFF), 0));
}

bool CSortListCtrl::RestoreColumnWidths(int controlId) {
    std::uint8_t bytes[512];
    DWORD size = sizeof bytes;
    const std::wstring key = std::wstring(kProfileKey) + L"\\ListCtrls";
    // Values larger than the 512-byte buffer make RegGetValueW fail, and the stored widths are
    // then ignored.
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), std::to_wstring(controlId).c_str(),
                     RRF_RT_REG_BINARY, nullptr, bytes, &size) != ERROR_SUCCESS) {
        return false;
    }
    // The parser is given the current column count, so widths saved for another set of columns are
    // refused.
    const auto widths = ParseStoredColumnWidths(bytes, size, m_nColumns);
    if (!widths) {
        return false;
    }
    for (int i = 0; i < m_nColumns; ++i) {
        SetColumnWidth(i, (*widths)[static_cast<std::size_t>(i)]);
    }
    return true;
}

void CSortListCtrl::SetRows(std::vector<Row> rows) {
    m_rows = std::move(rows);
    // -1 means no column has been chosen, and the rows keep the caller's order.
    if (m_nSortColumn >= 0) {
        Sort();
    }
    Show(std::nullopt);
}

bool CSortListCtrl::SortByColumn(int column, bool ascending) {
    if (column < 0 || column >= m_nColumns) {
        return false;
    }
    m_nSortColumn = column;
    m_bAscending = ascending;
    // The same rows in another order: the selection stays on its row.
    const std::optional<std::uint64_t> selected = RowData(SelectedRow());
    Sort();
    Show(selected);
    ShowSortMark();
    return true;
}

void CSortListCtrl::Sort() {
    const auto column = static_cast<std::size_t>(m_nSortColumn);
    std::vector<std::wstring_view> keys;
    keys.reserve(m_rows.size());
    for (const Row& row : m_rows) {
        // Every row must hold more texts than the sort column's index. The keys are views into
        // these strings.
        keys.push_back(row.texts[column]);
    }
    // The order is computed while the keys are still valid, because moving the rows afterwards
    // invalidates the views.
    const std::vector<std::size_t> order = SortedRowOrder(
        keys, m_bAscending,
        [&keys](std::size_t a, std::size_t b) { return CompareInUserLocale(keys[a], keys[b]); });
    std::vector<Row> sorted;
    sorted.reserve(m_rows.size());
    for (const std::size_t i : order) {
        sorted.push_back(std::move(m_rows[i]));
    }
    m_rows = std::move(sorted);
}

void CSortListCtrl::Show(std::optional<std::uint64_t> select) {
    // Turning redraw off keeps the delete-and-refill from flickering. Redraw is turned back on at
    // the end.
    SendMessageW(m_hWnd, WM_SETREDRAW, FALSE, 0);
    const int top = static_cast<int>(SendMessageW(m_hWnd, LVM_GETTOPINDEX, 0, 0));
    SendMessageW(m_hWnd, LVM_DELETEALLITEMS, 0, 0);
    // Reserves room for all rows at once, without redrawing the whole list.
    SendMessageW(m_hWnd, LVM_SETITEMCOUNT, m_rows.size(), LVSICF_NOINVALIDATEALL);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = static_cast<int>(i);
        item.pszText =
            m_rows[i].texts.empty() ? const_cast<wchar_t*>(L"") : m_rows[i].texts[0].data();
        // lParam holds the row's index in m_rows at the time of this fill.
        item.lParam = static_cast<LPARAM>(i);
        SendMessageW(m_hWnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        for (int column = 1; column < static_cast<int>(m_rows[i].texts.size()); ++column) {
            LVITEMW sub{};
            sub.iSubItem = column;
            sub.pszText = m_rows[i].texts[static_cast<std::size_t>(column)].data();
            // Sub-item texts are set by item index i, which matches m_rows[i] because items are
            // inserted in order.
            SendMessageW(m_hWnd, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&sub));
        }
    }
    // Back to the rows the user was looking at.
    if (top > 0 && !m_rows.empty()) {
        RECT bounds{LVIR_BOUNDS, 0, 0, 0};
        if (SendMessageW(m_hWnd, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&bounds))) {
            // In report mode LVM_SCROLL counts pixels, so the saved top index is multiplied by the
            // row height, e.g. top 10 and rows 18 pixels high scroll 180 pixels.
            SendMessageW(m_hWnd, LVM_SCROLL, 0, top * (bounds.bottom - bounds.top));
        }
    }
    if (select) {
        Select(FindRow(*select));
    }
    SendMessageW(m_hWnd, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CSortListCtrl::ShowSortMark() {
    HWND header = reinterpret_cast<HWND>(SendMessageW(m_hWnd, LVM_GETHEADER, 0, 0));
    for (int i = 0; i < m_nColumns; ++i) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        SendMessageW(header, HDM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
        // Both arrow flags are cleared from every column, so exactly one column shows an arrow
        // after the sort.
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (i == m_nSortColumn) {
            item.fmt |= m_bAscending ? HDF_SORTUP : HDF_SORTDOWN;
        }
        SendMessageW(header, HDM_SETITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
}

std::optional<std::uint64_t> CSortListCtrl::RowData(int row) const {
    if (row < 0 || row >= RowCount()) {
        return std::nullopt;
    }
    return m_rows[static_cast<std::size_t>(row)].data;
}

const std::vector<std::wstring>* CSortListCtrl::RowTexts(int row) const {
    if (row < 0 || row >= RowCount()) {
        return nullptr;
    }
    return &m_rows[static_cast<std::size_t>(row)].texts;
}

int CSortListCtrl::FindRow(std::uint64_t data) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].data == data) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int CSortListCtrl::SelectedRow() const {
    if (m_hWnd == nullptr) {
        return -1;
    }
    return static_cast<int>(
        SendMessageW(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void CSortListCtrl::Select(int row) {
    if (row < 0 || row >= RowCount()) {
        return;
    }
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(m_hWnd, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
    // FALSE asks for the whole row to be visible, not just part of it.
    SendMessageW(m_hWnd, LVM_ENSUREVISIBLE, row, FALSE);
}

bool CSortListCtrl::OnNotify(const NMHDR& header) {
    if (header.hwndFrom != m_hWnd || header.code != LVN_COLUMNCLICK) {
        return false;
    }
    const int column = reinterpret_cast<const NMLISTVIEW&>(header).iSubItem;
    // The same column again sorts the other way; another starts ascending.
    SortByColumn(column, column == m_nSortColumn ? !m_bAscending : true);
    return true;
}

}  // namespace tv

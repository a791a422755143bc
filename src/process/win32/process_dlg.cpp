/*
 * Runs the Win32 window that lists traffic per executable: OnInitDialog attaches the list, anchors
 * it to every edge, adds the localised headings and shares out its width, which OnSize repeats
 * afterwards. RefreshList rebuilds all rows, each row's data being its index into m_rowNames, then
 * reselects the executable last chosen; OnMessage records that choice and fills the unattributed
 * row's tip.
 */
#include "process/win32/process_dlg.h"

#include <algorithm>
#include <cwchar>

#include "controls/resizable_layout.h"
#include "log/log.h"
#include "process/process_columns.h"
#include "res/resources.h"

namespace tv {
namespace {

constexpr int kListId = 1001;

bool HasTraffic(const ProcessInfo& info) {
    return info.llSendBytes != 0 || info.llRecvBytes != 0;
}

}  // namespace

ProcessDlg::ProcessDlg(const Localizer& localizer)
    : CResizableDialog(res::IDD_PROCESS_DIALOG), m_localizer(localizer) {}

bool ProcessDlg::OnInitDialog() {
    // The list follows every edge.
    m_list.Attach(m_hWnd, kListId);
    AddAnchor(kListId, kTopLeft, kBottomRight);
    m_list.ApplyReportLook();
    std::wstring spec;
    for (const std::wstring& heading : m_localizer.LocalizeEach(kProcessHeadingKeys)) {
        spec += heading + L",0;";
    }
    m_list.InsertColumnsFromSpec(spec);
    ResizeColumns();
    CentreOnDesktop();
    SetWindowTextW(m_hWnd, m_localizer.Localize(L"Processes internet traffic information").c_str());
    m_bInitialized = true;
    return true;
}

void ProcessDlg::OnSize(int, int) {
    // Sizes that come before OnInitDialog has run are skipped, as the list is not attached yet.
    if (m_bInitialized) {
        ResizeColumns();
    }
}

void ProcessDlg::ResizeColumns() {
    RECT client{};
    GetClientRect(m_list.Window(), &client);
    // client.right is the list's client width, since GetClientRect puts the left edge at 0; a
    // 500-pixel list gives 100 per column.
    const auto widths = ProcessColumnWidths(client.right);
    for (int column = 0; column < kProcessColumns; ++column) {
        m_list.SetColumnWidth(column, widths[static_cast<std::size_t>(column)]);
    }
}

void ProcessDlg::RefreshList(const std::vector<ProcessInfo>& processes,
                             const ProcessInfo& unattributed) {
    if (m_list.Window() == nullptr) {
        return;
    }
    m_rowNames.clear();
    // SIZE_MAX stands for no unattributed row; no row's data, an index below the row count, can
    // equal it.
    m_unattributedRow = SIZE_MAX;
    std::vector<CSortListCtrl::Row> rows;
    rows.reserve(processes.size() + 1);
    auto add = [this, &rows](const ProcessInfo& info) {
        rows.push_back({ProcessRowTexts(info), m_rowNames.size()});
        m_rowNames.push_back(info.strName);
    };
    for (const ProcessInfo& info : processes) {  // in name order
        add(info);
    }
    if (HasTraffic(unattributed)) {
        // The index is taken before add pushes the name, so it equals that row's data.
        m_unattributedRow = m_rowNames.size();
        add(unattributed);
    }
    m_list.SetRows(std::move(rows));
    // The selection goes back to the executable it was on; the row index
    // alone would land on another one once a name sorts in before it.
    int select = -1;
    if (!m_strSelectedName.empty()) {
        for (int row = 0; row < m_list.RowCount(); ++row) {
            if (m_rowNames[static_cast<std::size_t>(*m_list.RowData(row))] == m_strSelectedName) {
                select = row;
                break;
            }
        }
    }
    // When the executable is gone, the old row position is kept, clamped to the last row: row 7
    // with 5 rows selects row 4.
    if (select == -1 && m_iCurrentSelectRow != -1 && m_list.RowCount() > 0) {
        select = std::min(m_iCurrentSelectRow, m_list.RowCount() - 1);
    }
    m_list.Select(select);
}

INT_PTR ProcessDlg::OnMessage(UINT message, WPARAM, LPARAM lParam) {
    if (message != WM_NOTIFY) {
        return FALSE;
    }
    const auto& header = *reinterpret_cast<const NMHDR*>(lParam);
    if (m_list.OnNotify(header)) {
        return TRUE;
    }
    if (header.hwndFrom != m_list.Window()) {
        return FALSE;
    }
    if (header.code == LVN_ITEMCHANGED) {
        const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
        // Only a row gaining the selection is taken; a row losing it leaves the last row and name
        // as they were.
        if ((change.uNewState & LVIS_SELECTED) != 0) {
            m_iCurrentSelectRow = change.iItem;
            if (const auto data = m_list.RowData(change.iItem); data && *data < m_rowNames.size()) {
                m_strSelectedName = m_rowNames[static_cast<std::size_t>(*data)];
            }
            LogDebug(L"this->m_iCurrentSelectRow = %d\n", m_iCurrentSelectRow);
        }
        return TRUE;
    }
    if (header.code == LVN_GETINFOTIPW) {
        // What the unattributed row holds, and how the meter finds each
        // byte's program.
        auto& tip = reinterpret_cast<NMLVGETINFOTIPW&>(const_cast<NMHDR&>(header));
        // The tip is copied only for the unattributed row, and cut to leave room for the
        // terminator: with cchTextMax 80, at most 79 characters and a closing null.
        if (m_list.RowData(tip.iItem) == m_unattributedRow && !m_strUnattributedTip.empty() &&
            tip.cchTextMax > 0) {
            std::wcsncpy(tip.pszText, m_strUnattributedTip.c_str(),
                         static_cast<std::size_t>(tip.cchTextMax) - 1);
            tip.pszText[tip.cchTextMax - 1] = L'\0';
        }
        return TRUE;
    }
    return FALSE;
}

}  // namespace tv

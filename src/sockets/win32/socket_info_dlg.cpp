/*
 * Drives the sockets window: it lays out the list and buttons, asks the worker for rows on button
 * presses and on a self-rearming timer, and rebuilds the list from each delivery. The worker's
 * callback builds the cell texts on its own thread, stores the newest read under m_deliveredMutex
 * and posts WM_SOCKETS_READ; OnMessage takes it on the window's thread and hands it to
 * ShowSockets, which keeps the selection on the same socket. OnEndProcess confirms and terminates
 * the selected row's owner, then timers refresh the list and watch the process until it exits or
 * the wait runs out.
 */
#include "sockets/win32/socket_info_dlg.h"

#include <algorithm>

#include "controls/resizable_layout.h"
#include "log/log.h"
#include "process/end_process.h"
#include "res/resources.h"
#include "sockets/socket_columns.h"

namespace tv {
namespace {

// Control ids of the dialog resource, used with the Dlg item calls and anchors below.
constexpr int kListId = 1001;
constexpr int kRefreshId = 1002;
constexpr int kEndProcessId = 1003;
constexpr int kAutoRefreshId = 1004;
// Three timer ids on the same window: the refresh chain, the single refresh after ending a
// process, and the end watch.
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kFirstRefreshMs = 1000;
constexpr UINT kAutoRefreshMs = 5000;
constexpr UINT_PTR kRefreshAfterEndTimer = 2;
constexpr UINT kRefreshAfterEndMs = 500;
constexpr UINT_PTR kEndWatchTimer = 3;
constexpr UINT kEndWatchPeriodMs = 100;

}  // namespace

SocketInfoDlg::SocketInfoDlg(Platform& platform, const Localizer& localizer)
    : CResizableDialog(res::IDD_SOCKETS_DIALOG),
      m_platform(platform),
      m_localizer(localizer),
      m_worker(platform.SocketTables(), platform.ProcessList(),
               [this](std::vector<SocketRow> rows) {
                   // The lines' texts are made here, off the window's thread.
                   DeliveredSockets delivered{std::move(rows), {}};
                   // Each line holds its row index as data, so after sorting the row behind a line
                   // is found through RowData, as ShowSockets and OnEndProcess do.
                   delivered.lines.resize(delivered.rows.size());
                   for (std::size_t i = 0; i < delivered.rows.size(); ++i) {
                       // Each line carries the index of its row, whatever the order.
                       delivered.lines[i] = {SocketRowTexts(delivered.rows[i]), i};
                   }
                   {
                       std::lock_guard lock(m_deliveredMutex);
                       // An older read not yet taken is overwritten, so only the newest waits for
                       // the window.
                       m_delivered = std::move(delivered);
                   }
                   // Posted after the lock is released; the handler takes the same lock to swap
                   // the read out.
                   PostMessageW(m_hWnd, WM_SOCKETS_READ, 0, 0);
               }) {}

SocketInfoDlg::~SocketInfoDlg() {
    // No delivery may reach the window once its destruction has begun.
    m_worker.Stop();
}

// The list is attached and its columns inserted before ResizeColumns, and m_bInitialized is set
// only afterwards, so OnSize leaves an unbuilt list alone.
bool SocketInfoDlg::OnInitDialog() {
    CheckDlgButton(m_hWnd, kAutoRefreshId, m_bAutoRefresh ? BST_CHECKED : BST_UNCHECKED);
    m_list.Attach(m_hWnd, kListId);
    AddAnchor(kListId, kTopLeft, kBottomRight);
    AddAnchor(kAutoRefreshId, kBottomLeft);
    AddAnchor(kRefreshId, kBottomRight);
    AddAnchor(kEndProcessId, kBottomRight);
    m_list.ApplyReportLook();
    m_list.InsertColumnsFromSpec(SocketHeadingsSpec(m_localizer));
    m_list.RestoreColumnWidths(kListId);
    ResizeColumns();
    CentreOnDesktop();
    m_bInitialized = true;
    if (m_bAutoRefresh) {
        // The first read comes after 1000 ms; from then on the timer handler rearms every 5000 ms
        // while the box is ticked.
        ArmTimer(kFirstRefreshMs);
    }
    SetWindowTextW(m_hWnd, m_localizer.Localize(L"Sockets information").c_str());
    SetDlgItemTextW(m_hWnd, kEndProcessId, m_localizer.Localize(L"End Process").c_str());
    SetDlgItemTextW(m_hWnd, kRefreshId, m_localizer.Localize(L"Refresh").c_str());
    SetDlgItemTextW(m_hWnd, kAutoRefreshId, m_localizer.Localize(L"Auto refresh").c_str());
    return true;
}

// SetTimer with an id already in use replaces that timer, so rearming never leaves two refresh
// timers pending.
void SocketInfoDlg::ArmTimer(UINT ms) {
    SetTimer(m_hWnd, kRefreshTimer, ms, nullptr);
}

void SocketInfoDlg::OnSize(int, int) {
    if (m_bInitialized) {
        ResizeColumns();
    }
}

void SocketInfoDlg::ResizeColumns() {
    RECT client{};
    GetClientRect(m_list.Window(), &client);
    // GetClientRect puts left at 0, so right is the client width.
    const auto widths = SocketColumnWidths(client.right);
    for (int column = 0; column < kSocketColumns; ++column) {
        m_list.SetColumnWidth(column, widths[static_cast<std::size_t>(column)]);
    }
}

// The box's state is saved as OK ends the window, for WM_SHOWWINDOW to read it again later.
void SocketInfoDlg::OnOK() {
    m_bAutoRefresh = IsDlgButtonChecked(m_hWnd, kAutoRefreshId) == BST_CHECKED;
    CResizableDialog::OnOK();
}

// Closing from the title bar turns auto refresh off and unticks the box, so showing the window
// again starts no timer.
void SocketInfoDlg::OnClose() {
    m_bAutoRefresh = false;
    CheckDlgButton(m_hWnd, kAutoRefreshId, BST_UNCHECKED);
    CResizableDialog::OnClose();
}

void SocketInfoDlg::RefreshSockets() {
    m_worker.Request();
}

void SocketInfoDlg::OnAutoRefresh() {
    const bool wasOn = m_bAutoRefresh;
    m_bAutoRefresh = IsDlgButtonChecked(m_hWnd, kAutoRefreshId) == BST_CHECKED;
    // Only an off-to-on change arms the timer; turning it off leaves any pending timer, whose
    // handler finds m_bAutoRefresh false and does not rearm.
    if (!wasOn && m_bAutoRefresh) {
        ArmTimer(kAutoRefreshMs);
    }
}

INT_PTR SocketInfoDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SOCKETS_READ: {
            std::optional<DeliveredSockets> delivered;
            {
                std::lock_guard lock(m_deliveredMutex);
                delivered.swap(m_delivered);
            }
            // A later read may have replaced rows whose notice is still
            // queued; the newest are shown once.
            if (delivered) {
                ShowSockets(std::move(*delivered));
            }
            return TRUE;
        }
        case WM_TIMER:
            // The end watch timer repeats and is killed only by OnEndWatch; the other two are
            // one-shot and killed before acting.
            if (wParam == kEndWatchTimer) {
                OnEndWatch();
                return TRUE;
            }
            KillTimer(m_hWnd, wParam);
            if (wParam == kRefreshAfterEndTimer) {
                // The refresh after ending a process runs once, whether the box is ticked or not.
                RefreshSockets();
            } else if (wParam == kRefreshTimer && m_bAutoRefresh && IsVisible()) {
                // The chain goes on while the box is ticked and the window seen.
                RefreshSockets();
                ArmTimer(kAutoRefreshMs);
            }
            return TRUE;
        case WM_SHOWWINDOW:
            // Shown again with the box still ticked: the refreshes start again.
            if (wParam != FALSE && m_bInitialized) {
                // The box is read again because closing from the title bar may have unticked it.
                m_bAutoRefresh = IsDlgButtonChecked(m_hWnd, kAutoRefreshId) == BST_CHECKED;
                if (m_bAutoRefresh) {
                    ArmTimer(kFirstRefreshMs);
                }
            }
            // FALSE leaves the message to the default dialog handling as well.
            return FALSE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case kRefreshId:
                // The button and the context menu command share one handler.
                case kRefreshCommand:
                    RefreshSockets();
                    return TRUE;
                case kEndProcessId:
                case kEndProcessCommand:
                    OnEndProcess();
                    return TRUE;
                case kAutoRefreshId:
                    OnAutoRefresh();
                    return TRUE;
                default:
                    return FALSE;
            }
        case WM_CONTEXTMENU:
            // The coordinates are signed, as screen positions can be negative on several monitors;
            // -1,-1 marks a menu opened from the keyboard, which OnContextMenu places at the
            // cursor.
            OnContextMenu(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
            return TRUE;
        case WM_NOTIFY: {
            const auto& header = *reinterpret_cast<const NMHDR*>(lParam);
            // The list handles its own notifications first; only those it leaves are looked at
            // here.
            if (m_list.OnNotify(header)) {
                return TRUE;
            }
            if (header.hwndFrom == m_list.Window() && header.code == LVN_ITEMCHANGED) {
                const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
                // Only gained selections are recorded; a deselection leaves the last selected
                // position, which ShowSockets falls back on.
                if ((change.uNewState & LVIS_SELECTED) != 0) {
                    m_iCurrentSelectRow = change.iItem;
                }
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

void SocketInfoDlg::ShowSockets(DeliveredSockets delivered) {
    // The socket the selection is on, to select it again below.
    std::optional<SocketRow> selected;
    if (const auto data = m_list.RowData(m_list.SelectedRow());
        data && *data < m_vecSockets.size()) {
        // The selected row is copied before m_vecSockets is replaced below.
        selected = m_vecSockets[static_cast<std::size_t>(*data)];
    }
    m_vecSockets = std::move(delivered.rows);
    m_list.SetRows(std::move(delivered.lines));
    // The same socket where it is still there, else the same position; but
    // nothing once the socket went with a process "End Process" ended: the
    // line at its position belongs to another process, which a second press
    // would offer to end.
    int select = -1;
    bool endedWithItsProcess = false;
    if (selected) {
        for (std::size_t i = 0; i < m_vecSockets.size(); ++i) {
            if (SameSocket(m_vecSockets[i], *selected)) {
                // FindRow turns the row index into the line position Select expects, which differs
                // from i once the list is sorted.
                select = m_list.FindRow(i);
                break;
            }
        }
        // Example: after ending pid 40 with the selection on its socket, a read that still lists
        // the socket keeps the pid; the first read without it sets endedWithItsProcess and resets
        // the pid to 0, and any other selection clears it at once.
        endedWithItsProcess = select == -1 && selected->dwPid == m_dwEndedPid;
        if (select == -1 || selected->dwPid != m_dwEndedPid) {
            m_dwEndedPid = 0;
        }
    }
    if (endedWithItsProcess) {
        // Forgetting the position also keeps later refreshes from selecting by position.
        m_iCurrentSelectRow = -1;
    } else if (select == -1 && m_iCurrentSelectRow != -1 && m_list.RowCount() > 0) {
        select = std::min(m_iCurrentSelectRow, m_list.RowCount() - 1);
    }
    m_list.Select(select);
}

void SocketInfoDlg::OnContextMenu(int x, int y) {
    // The menu is loaded on each opening and destroyed below, whether or not its submenu was
    // found.
    HMENU bar =
        LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(res::IDR_SOCKETS_CONTEXT_MENU));
    if (bar == nullptr) {
        return;
    }
    if (HMENU popup = GetSubMenu(bar, 0); popup != nullptr) {
        // The resource's item texts are replaced by command id with the localised ones.
        ModifyMenuW(popup, kRefreshCommand, MF_BYCOMMAND | MF_STRING, kRefreshCommand,
                    m_localizer.Localize(L"Refresh").c_str());
        ModifyMenuW(popup, kEndProcessCommand, MF_BYCOMMAND | MF_STRING, kEndProcessCommand,
                    m_localizer.Localize(L"End Process").c_str());
        if (x == -1 && y == -1) {
            POINT cursor{};
            GetCursorPos(&cursor);
            x = cursor.x;
            y = cursor.y;
        }
        // Without TPM_RETURNCMD the chosen item arrives as WM_COMMAND with kRefreshCommand or
        // kEndProcessCommand, handled in OnMessage.
        TrackPopupMenuEx(popup, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, x, y, m_hWnd,
                         nullptr);
    }
    DestroyMenu(bar);
}

void SocketInfoDlg::ShowInformation(const std::wstring& text) {
    MessageBoxW(m_hWnd, text.c_str(), m_localizer.Localize(L"Information").c_str(), MB_OK);
}

void SocketInfoDlg::OnEndProcess() {
    // The row is reached through the line's row data, so the list's sort order does not matter.
    const auto data = m_list.RowData(m_list.SelectedRow());
    if (!data || *data >= m_vecSockets.size()) {
        LogDebug(L"No items were selected!");
        return;
    }
    // Copied because the confirmation box runs a message loop in which a delivery may replace
    // m_vecSockets.
    const SocketRow row = m_vecSockets[static_cast<std::size_t>(*data)];
    // Opened, checked to still be that executable, confirmed, ended.
    EndProcessOutcome outcome = EndProcessOutcome::kNotOpened;
    std::unique_ptr<OpenedProcess> process =
        OpenProcessToEnd(m_platform.Processes(), row.dwPid, row.strProcessName, outcome);
    if (process) {
        const std::wstring question = EndProcessQuestion(m_localizer, row.strProcessName);
        if (MessageBoxW(m_hWnd, question.c_str(), m_localizer.Localize(L"Confirmation").c_str(),
                        MB_OKCANCEL) != IDOK) {
            outcome = EndProcessOutcome::kCancelled;
        } else if (!process->Terminate()) {
            outcome = EndProcessOutcome::kTerminateFailed;
        } else {
            outcome = EndProcessOutcome::kEnded;
        }
    }
    // The pid is kept also for a process that could not be opened or had exited, so ShowSockets
    // selects nothing once its sockets vanish.
    if (outcome == EndProcessOutcome::kEnded || outcome == EndProcessOutcome::kNotOpened ||
        outcome == EndProcessOutcome::kAlreadyExited) {
        m_dwEndedPid = row.dwPid;
    }
    switch (outcome) {
        case EndProcessOutcome::kEnded:
            // Half a second for the process's sockets to go. Told to end is
            // not ended: it is looked at now and then, and the window never
            // waits for it.
            SetTimer(m_hWnd, kRefreshAfterEndTimer, kRefreshAfterEndMs, nullptr);
            // Only the newest ended process is watched; one still watched from an earlier press is
            // replaced.
            m_pEnding = std::move(process);
            // The start time lets OnEndWatch give up once kEndProcessWaitMs has passed.
            m_endingSince = GetTickCount64();
            SetTimer(m_hWnd, kEndWatchTimer, kEndWatchPeriodMs, nullptr);
            break;
        case EndProcessOutcome::kNotOpened:
        case EndProcessOutcome::kAlreadyExited:
            // An exited process gets the same text as one that could not be opened, and the list
            // is read at once because its sockets may already be gone.
            ShowInformation(EndProcessFailureText(m_localizer, EndProcessOutcome::kNotOpened));
            RefreshSockets();
            break;
        case EndProcessOutcome::kTerminateFailed:
        case EndProcessOutcome::kOwnProcess:
        case EndProcessOutcome::kDidNotEnd:
            ShowInformation(EndProcessFailureText(m_localizer, outcome));
            break;
        case EndProcessOutcome::kCancelled:
            break;
    }
}

void SocketInfoDlg::OnEndWatch() {
    // The watch stops without a message once the process has exited or nothing is held.
    if (!m_pEnding || m_pEnding->HasExited()) {
        KillTimer(m_hWnd, kEndWatchTimer);
        m_pEnding.reset();
        return;
    }
    // Checked every 100 ms; GetTickCount64 is 64-bit, so the difference does not wrap while the
    // window runs.
    if (GetTickCount64() - m_endingSince >= static_cast<ULONGLONG>(kEndProcessWaitMs)) {
        KillTimer(m_hWnd, kEndWatchTimer);
        m_pEnding.reset();
        ShowInformation(EndProcessFailureText(m_localizer, EndProcessOutcome::kDidNotEnd));
    }
}

}  // namespace tv

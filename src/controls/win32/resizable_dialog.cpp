/*
 * Runs a modeless dialog from a resource template whose controls follow anchors as the user
 * resizes it. Create passes this object to CreateDialogParamW, DialogProc stores that pointer in
 * the window's DWLP_USER slot on WM_INITDIALOG, and every later message goes to Handle, which
 * falls back to the virtual OnMessage. During WM_INITDIALOG the window gets a sizing frame and
 * icons, and its size and DPI are recorded before OnInitDialog runs, where subclasses call
 * AddAnchor. WM_SIZE places the anchored children through m_layout, and a DPI change posts
 * kWmRescaled so that Reanchor runs once the dialog manager has rescaled everything.
 */
#include "controls/win32/resizable_dialog.h"

#include <algorithm>
#include <utility>

#include "controls/win32/window_dpi.h"
#include "res/resources.h"

namespace tv {
namespace {

constexpr UINT kWmDpiChanged = 0x02E0;  // WM_DPICHANGED (Windows 8.1)
// Posted to itself after WM_DPICHANGED, so the anchors are taken again only after the system's
// rescaling has finished.
constexpr UINT kWmRescaled = WM_APP + 20;

}  // namespace

CResizableDialog::~CResizableDialog() {
    if (m_hWnd != nullptr && IsWindow(m_hWnd)) {
        // Clearing the slot first means that messages sent while the window is destroyed find a
        // null pointer in DialogProc and return FALSE, instead of reaching an object that is being
        // destroyed.
        SetWindowLongPtrW(m_hWnd, DWLP_USER, 0);
        DestroyWindow(m_hWnd);
    }
}

bool CResizableDialog::Create(HWND owner) {
    // The owner makes the window stay above it. The template has no WS_VISIBLE here, so the window
    // starts hidden until ShowInFront.
    m_hWnd = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_templateId), owner,
                                &DialogProc, reinterpret_cast<LPARAM>(this));
    return m_hWnd != nullptr;
}

void CResizableDialog::ShowInFront() {
    if (m_hWnd == nullptr) {
        return;
    }
    ShowWindow(m_hWnd, IsIconic(m_hWnd) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(m_hWnd);
}

void CResizableDialog::AddAnchor(int controlId, AnchorPoint topLeft,
                                 std::optional<AnchorPoint> bottomRight) {
    HWND control = GetDlgItem(m_hWnd, controlId);
    if (control == nullptr) {
        return;
    }
    RECT r;
    GetWindowRect(control, &r);
    // The RECT is read as two POINTs, mapped from screen coordinates to the dialog's client
    // coordinates.
    MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    RECT client;
    GetClientRect(m_hWnd, &client);
    // The layout gets the control's client-relative position and size together with the current
    // client size, so that it can tell how far the control lies from each edge.
    m_layout.AddAnchor(controlId, {r.left, r.top, r.right - r.left, r.bottom - r.top}, client.right,
                       client.bottom, topLeft, bottomRight);
    // Each control id is listed only once, so repeated calls and the calls from Reanchor do not
    // make m_anchors grow while Reanchor iterates over it.
    if (std::none_of(m_anchors.begin(), m_anchors.end(),
                     [controlId](const AnchorSpec& a) { return a.controlId == controlId; })) {
        m_anchors.push_back({controlId, topLeft, bottomRight});
    }
}

void CResizableDialog::Reanchor() {
    const UINT dpi = WindowDpi(m_hWnd);
    // Scales the minimum size from the old DPI to the new one, e.g. 400x300 taken at 96 becomes
    // 600x450 at 144.
    m_minSize = SIZE{MulDiv(m_minSize.cx, static_cast<int>(dpi), static_cast<int>(m_uDpi)),
                     MulDiv(m_minSize.cy, static_cast<int>(dpi), static_cast<int>(m_uDpi))};
    m_uDpi = dpi;
    // The dialog manager has already moved and scaled the controls, so each anchor is recorded
    // again from where its control is now.
    for (const AnchorSpec& anchor : m_anchors) {
        AddAnchor(anchor.controlId, anchor.topLeft, anchor.bottomRight);
    }
}

void CResizableDialog::CentreOnDesktop() {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // The work area excludes the task bar. A window on no monitor is centred on the primary one.
    // Example: a work area from 0 to 1920 and a window 600 wide give a left edge of 660.
    if (!GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        return;
    }
    RECT window;
    GetWindowRect(m_hWnd, &window);
    const RECT& work = monitor.rcWork;
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    SetWindowPos(m_hWnd, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK CResizableDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
    // CreateDialogParamW has not returned yet, so m_hWnd is set here for Handle and OnInitDialog
    // to use. Messages that arrive before WM_INITDIALOG find DWLP_USER still zero and get FALSE.
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        reinterpret_cast<CResizableDialog*>(lParam)->m_hWnd = hwnd;
    }
    auto* self = reinterpret_cast<CResizableDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self != nullptr ? self->Handle(message, wParam, lParam) : FALSE;
}

INT_PTR CResizableDialog::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            // The templates have a fixed frame: the kit makes it a sizing one.
            SetWindowLongW(m_hWnd, GWL_STYLE, GetWindowLongW(m_hWnd, GWL_STYLE) | WS_THICKFRAME);
            // SWP_FRAMECHANGED makes the new WS_THICKFRAME style take effect without moving or
            // resizing the window.
            SetWindowPos(
                m_hWnd, nullptr, 0, 0, 0, 0,
                SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
            // The application's icon in the caption and the task bar.
            for (const auto& [which, metric] :
                 {std::pair{ICON_SMALL, SM_CXSMICON}, std::pair{ICON_BIG, SM_CXICON}}) {
                const int size = GetSystemMetrics(metric);
                // LR_SHARED lets the system own the icons, so they are never destroyed here. Each
                // size comes from the matching system metric.
                SendMessageW(m_hWnd, WM_SETICON, which,
                             reinterpret_cast<LPARAM>(LoadImageW(
                                 GetModuleHandleW(nullptr), MAKEINTRESOURCEW(res::IDR_MAINFRAME),
                                 IMAGE_ICON, size, size, LR_SHARED)));
            }
            RECT window;
            GetWindowRect(m_hWnd, &window);
            // The minimum track size is the window size taken before OnInitDialog.
            m_minSize = SIZE{window.right - window.left, window.bottom - window.top};
            m_uDpi = WindowDpi(m_hWnd);
            const bool result = OnInitDialog();
            // m_bLaidOut is set only after OnInitDialog, so sizing messages sent during the set-up
            // are not yet limited.
            m_bLaidOut = true;
            return result ? TRUE : FALSE;
        }
        case WM_GETMINMAXINFO:
            if (m_bLaidOut) {
                reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize =
                    POINT{m_minSize.cx, m_minSize.cy};
            }
            return TRUE;
        case WM_SIZE: {
            const int width = LOWORD(lParam);
            const int height = HIWORD(lParam);
            // A minimised window reports a zero client size. Placing the anchors for that size
            // would squash the controls, so the layout is skipped.
            if (wParam == SIZE_MINIMIZED) {
                return TRUE;
            }
            for (HWND child = GetWindow(m_hWnd, GW_CHILD); child != nullptr;
                 child = GetWindow(child, GW_HWNDNEXT)) {
                // Children without an anchor get no position and stay where they are.
                if (const auto at = m_layout.Place(GetDlgCtrlID(child), width, height)) {
                    SetWindowPos(child, nullptr, at->left, at->top, at->width, at->height,
                                 SWP_NOZORDER | SWP_NOACTIVATE);
                }
            }
            // Erases and repaints the whole client area, so that no trace of the controls' old
            // places is left.
            InvalidateRect(m_hWnd, nullptr, TRUE);
            OnSize(width, height);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                OnOK();
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                OnCancel();
                return TRUE;
            }
            return OnMessage(message, wParam, lParam);
        case WM_CLOSE:
            OnClose();
            return TRUE;
        case kWmDpiChanged:
            // The dialog manager scales the window, its controls and fonts
            // for the new monitor (per-monitor v2); the anchors follow then.
            PostMessageW(m_hWnd, kWmRescaled, 0, 0);
            // FALSE leaves the default WM_DPICHANGED handling to the dialog manager.
            return FALSE;
        case kWmRescaled:
            Reanchor();
            return TRUE;
        default:
            return OnMessage(message, wParam, lParam);
    }
}

// FALSE tells the dialog manager to give the message its default processing.
INT_PTR CResizableDialog::OnMessage(UINT, WPARAM, LPARAM) {
    return FALSE;
}

}  // namespace tv

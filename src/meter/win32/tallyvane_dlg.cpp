#include "meter/win32/tallyvane_dlg.h"

#include <dwmapi.h>

#include <algorithm>
#include <map>

#include "controls/win32/window_dpi.h"
#include "log/log.h"
#include "meter/attribution_text.h"
#include "meter/label_strip.h"
#include "meter/win32/about_dlg.h"
#include "meter/window_rules.h"
#include "res/resources.h"

namespace tv {
namespace {

constexpr UINT_PTR kStopPollTimer = 1;
constexpr UINT WM_PLACE_AGAIN = WM_APP + 2;
constexpr UINT WM_CAPTURE_FAILED = WM_APP + 3;
constexpr UINT WM_RESCALED = WM_APP + 4;
constexpr UINT kWmDpiChanged = 0x02E0;  // WM_DPICHANGED (Windows 8.1)

RECT ChildRect(HWND parent, HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::wstring WindowText(HWND hwnd) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(
        static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The width the widest of the texts takes in the control's own font.
int NeededLabelWidth(HWND label, const std::vector<std::wstring>& texts) {
    HDC dc = GetDC(label);
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0));
    HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
    int widest = 0;
    for (const std::wstring& text : texts) {
        SIZE extent{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        widest = std::max(widest, static_cast<int>(extent.cx));
    }
    if (old != nullptr) {
        SelectObject(dc, old);
    }
    ReleaseDC(label, dc);
    return widest;
}

}  // namespace

CTallyvaneDlg::CTallyvaneDlg(Platform& platform, const TallyvaneConfig& config,
                             const Localizer& localizer)
    : m_platform(platform),
      m_config(config),
      m_localizer(localizer),
      m_engine(platform, localizer, EngineOptionsFor(config)),
      m_ticker(
          m_engine, [&platform] { return platform.GetHost().TickCount(); },
          [this](MeterSnapshot snapshot) {
              // Handed over under our own lock, then the window's thread is
              // woken; a message posted to a window that has gone is dropped.
              {
                  std::lock_guard lock(m_deliveredMutex);
                  m_delivered.push_back(std::move(snapshot));
              }
              PostMessageW(m_hWnd, WM_SNAPSHOTS, 0, 0);
          }) {}

CTallyvaneDlg::~CTallyvaneDlg() {
    // The tick thread posts to this window and the capture thread feeds the
    // engine: both end before any member goes.
    m_ticker.Stop();
    m_engine.Stop();
    if (m_hWnd != nullptr && IsWindow(m_hWnd)) {
        DestroyWindow(m_hWnd);
    }
    for (HGDIOBJ object : {static_cast<HGDIOBJ>(m_brDown), static_cast<HGDIOBJ>(m_brUp)}) {
        if (object != nullptr) {
            DeleteObject(object);
        }
    }
    for (HICON icon : {m_hIcon, m_hSmallIcon, m_hTrayIcon}) {
        if (icon != nullptr) {
            DestroyIcon(icon);
        }
    }
}

int CTallyvaneDlg::DoModal() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    m_hWnd = CreateDialogParamW(instance, MAKEINTRESOURCEW(res::IDD_TALLYVANE_DIALOG), nullptr,
                                &DialogProc, reinterpret_cast<LPARAM>(this));
    if (m_hWnd == nullptr) {
        LogError(L"the meter window could not be created (error %lu)", GetLastError());
        return -1;
    }
    // The program's message loop: Enter, Escape and Tab work in each of its
    // dialogs through the dialog manager.
    MSG msg;
    while (!m_bEnded) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // for the caller's loop
            EndDialog(IDCANCEL);
            break;
        }
        if (got < 0) {
            EndDialog(IDCANCEL);
            break;
        }
        HWND root = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (root != nullptr && IsDialogMessageW(root, &msg)) {
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return m_iResult;
}

void CTallyvaneDlg::EndDialog(int result) {
    if (m_bEnded) {
        return;
    }
    m_iResult = result;
    m_bEnded = true;
    if (m_hWnd != nullptr && IsWindow(m_hWnd)) {
        DestroyWindow(m_hWnd);
    }
}

INT_PTR CALLBACK CTallyvaneDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        auto* self = reinterpret_cast<CTallyvaneDlg*>(lParam);
        self->m_hWnd = hwnd;
        return self->OnInitDialog() ? TRUE : FALSE;
    }
    auto* self = reinterpret_cast<CTallyvaneDlg*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (self == nullptr) {
        return FALSE;
    }
    return self->Handle(message, wParam, lParam);
}

INT_PTR CTallyvaneDlg::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_uTaskbarCreated != 0 && message == m_uTaskbarCreated) {
        // Explorer restarted (its notification area knows no icon of ours)
        // or the task bar changed its scale.
        m_bTrayAdded = false;
        AddTrayIcon();
        return TRUE;
    }
    switch (message) {
        case WM_SNAPSHOTS:
            ShowDeliveredSnapshots();
            return TRUE;
        case WM_TRAYNOTIFY:
            OnTrayNotify(lParam);
            return TRUE;
        case WM_PLACE_AGAIN:
            // Shown now, its visible frame is known.
            MoveToWorkAreaCorner();
            return TRUE;
        case WM_CAPTURE_FAILED:
            MessageBoxW(m_hWnd, m_strCaptureFailure.c_str(),
                        m_localizer.Localize(L"Tallyvane").c_str(), MB_OK | MB_ICONWARNING);
            return TRUE;
        case kWmDpiChanged:
            // Moved to a monitor of another scale: the dialog manager scales
            // the window, its controls and fonts (per-monitor v2); then the
            // labels' distances, the smallest size and the icons follow.
            PostMessageW(m_hWnd, WM_RESCALED, 0, 0);
            return FALSE;
        case WM_RESCALED:
            OnRescaled();
            return TRUE;
        case WM_TIMER:
            if (wParam == kStopPollTimer && m_platform.WaitForStopRequest(0)) {
                EndDialog(IDCANCEL);
            }
            return TRUE;
        case WM_SIZE:
            OnSize(LOWORD(lParam), HIWORD(lParam));
            return TRUE;
        case WM_GETMINMAXINFO:
            if (m_bInitialized) {
                auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
                info->ptMinTrackSize = POINT{m_minSize.cx, m_minSize.cy};
            }
            return TRUE;
        case WM_CTLCOLORSTATIC: {
            const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
            if (id == 1004 && m_brDown != nullptr) {
                return reinterpret_cast<INT_PTR>(m_brDown);
            }
            if (id == 1005 && m_brUp != nullptr) {
                return reinterpret_cast<INT_PTR>(m_brUp);
            }
            return FALSE;
        }
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
                OnAbout();
                return TRUE;
            }
            return FALSE;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (id == IDOK) {
                // The labels are read back into the speed texts first.
                m_strDownSpeed = WindowText(GetDlgItem(m_hWnd, 1002));
                m_strUpSpeed = WindowText(GetDlgItem(m_hWnd, 1003));
                EndDialog(IDOK);
                return TRUE;
            }
            if (id == IDCANCEL) {
                EndDialog(IDCANCEL);
                return TRUE;
            }
            return OnCommand(id) ? TRUE : FALSE;
        }
        case WM_CONTEXTMENU:
            OnContextMenu(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
            return TRUE;
        case WM_LBUTTONDBLCLK:
            // The process window, made now if the first tick has not come yet.
            if (!m_pProcessDlg) {
                CreateProcessDlg();
            }
            OnShowProcessInfo();
            return TRUE;
        case WM_CLOSE:
            OnClose();
            return TRUE;
        case WM_ENDSESSION:
            if (wParam != 0) {
                EndDialog(IDCANCEL);  // the capture stops and the log is closed
            }
            return TRUE;
        case WM_DESTROY:
            OnDestroy();
            return TRUE;
        default:
            return FALSE;
    }
}

int CTallyvaneDlg::Scaled(int pixels) const {
    return ScaledForWindow(m_hWnd, pixels);
}

bool CTallyvaneDlg::OnInitDialog() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // Texts first: the labels are fitted to the texts they will show.
    SetWindowTextW(m_hWnd, m_localizer.Localize(L"Tallyvane").c_str());
    SetDlgItemTextW(m_hWnd, 1006, m_localizer.Localize(L"Down Speed").c_str());
    SetDlgItemTextW(m_hWnd, 1035, m_localizer.Localize(L"Up Speed").c_str());
    FitLabelsToTheirTexts();
    // 1. The size now is the smallest the window can be made.
    RECT window;
    GetWindowRect(m_hWnd, &window);
    m_minSize = SIZE{window.right - window.left, window.bottom - window.top};
    // 2. The About item at the end of the system menu.
    wchar_t about[256] = {};
    if (HMENU system = GetSystemMenu(m_hWnd, FALSE);
        system != nullptr && LoadStringW(instance, res::IDS_ABOUTBOX, about, 256) > 0) {
        AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(system, MF_STRING, IDM_ABOUTBOX, about);
    }
    // 3. Window icons, at the sizes this monitor's scale asks for.
    m_uDpi = WindowDpi(m_hWnd);
    LoadIcons();
    // 4. The label strip keeps its distance from the bottom corners.
    AnchorLabels();
    // 5. Tray.
    AddTrayIcon();
    // 6. Colours of the two swatches.
    m_brDown = CreateSolidBrush(m_clrDown);
    m_brUp = CreateSolidBrush(m_clrUp);
    // 7. The graph over its placeholder.
    if (!m_graph.CreateFromPlaceholder(1021, m_hWnd)) {
        LogError(L"the graph could not be created");
    }
    m_graph.SetGridColour(Rgb(0, 128, 0));
    m_graph.SetSizingBorder(true);
    m_graph.AddSeries(0, m_clrDown);
    m_graph.AddSeries(1, m_clrUp);
    m_graph.SetGridVisible(true);
    m_graph.SetLabelVisible(true);
    m_graph.SetSeriesBars(0, false);
    m_graph.SetSampleSpacing(2);
    m_graph.SetGridSpacing(10);
    m_graph.SetTopLabel(L"1KB/S");
    m_graph.SetRange(0, 1000);
    // The engine's scale follows the samples a graph of this width holds,
    // whether the window or the graph's own border resized it.
    m_graph.OnClientWidth([this](int width) { m_ticker.SetGraphWidth(width); });
    // 8. Capture starts on its own thread.
    if (!m_engine.Start()) {
        LogError(L"the capture thread could not be started");
    }
    // 9. Opacity and stacking from the settings.
    ApplyTranslucency(m_config.m_iTranslucency);
    ApplyTopmost(m_config.m_bAlwaysOnTop);
    // 10. The ticks, on their own thread; a request to end is looked for too.
    if (!m_ticker.Start(std::chrono::milliseconds(m_config.m_iInterval))) {
        LogError(L"the meter's tick thread could not be started");
    }
    SetTimer(m_hWnd, kStopPollTimer, 250, nullptr);
    // 11. The bottom-right corner of the work area, and again once shown.
    MoveToWorkAreaCorner();
    PostMessageW(m_hWnd, WM_PLACE_AGAIN, 0, 0);
    // 13.
    m_bInitialized = true;
    RECT client;
    GetClientRect(m_hWnd, &client);
    OnSize(client.right, client.bottom);
    return true;
}

void CTallyvaneDlg::LoadIcons() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    for (HICON icon : {m_hIcon, m_hSmallIcon}) {
        if (icon != nullptr) {
            DestroyIcon(icon);
        }
    }
    m_hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(res::IDR_MAINFRAME),
                                            IMAGE_ICON, Scaled(32), Scaled(32), 0));
    m_hSmallIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(res::IDR_MAINFRAME),
                                                 IMAGE_ICON, Scaled(16), Scaled(16), 0));
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));
}

void CTallyvaneDlg::OnRescaled() {
    const double ratio = static_cast<double>(WindowDpi(m_hWnd)) / m_uDpi;
    m_uDpi = WindowDpi(m_hWnd);
    m_minSize =
        SIZE{static_cast<LONG>(m_minSize.cx * ratio), static_cast<LONG>(m_minSize.cy * ratio)};
    FitLabelsToTheirTexts();
    AnchorLabels();
    LoadIcons();
    RECT client;
    GetClientRect(m_hWnd, &client);
    OnSize(client.right, client.bottom);
}

void CTallyvaneDlg::FitLabelsToTheirTexts() {
    const std::vector<std::wstring> speeds = WidestSpeedTexts();
    const std::map<int, std::vector<std::wstring>> texts = {
        {1006, {m_localizer.Localize(L"Down Speed")}},
        {1035, {m_localizer.Localize(L"Up Speed")}},
        {1002, speeds},
        {1003, speeds},
    };
    std::vector<StripControl> strip;
    for (int id : {1004, 1006, 1002, 1005, 1035, 1003}) {
        HWND label = GetDlgItem(m_hWnd, id);
        if (label == nullptr) {
            continue;
        }
        const RECT r = ChildRect(m_hWnd, label);
        const auto it = texts.find(id);
        const int needed = it == texts.end() ? 0 : NeededLabelWidth(label, it->second);
        strip.push_back({id, r.left, r.right - r.left, needed});
    }
    const int growth = FitLabelStrip(strip);
    for (const StripControl& control : strip) {
        HWND label = GetDlgItem(m_hWnd, control.id);
        const RECT r = ChildRect(m_hWnd, label);
        SetWindowPos(label, nullptr, control.left, r.top, control.width, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (growth > 0) {
        RECT window;
        GetWindowRect(m_hWnd, &window);
        SetWindowPos(m_hWnd, nullptr, 0, 0, window.right - window.left + growth,
                     window.bottom - window.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void CTallyvaneDlg::AnchorLabels() {
    RECT client;
    GetClientRect(m_hWnd, &client);
    m_anchors.clear();
    for (int id : {1004, 1006, 1002, 1005, 1035, 1003}) {
        HWND label = GetDlgItem(m_hWnd, id);
        if (label == nullptr) {
            continue;
        }
        const RECT r = ChildRect(m_hWnd, label);
        const bool right = id == 1005 || id == 1035 || id == 1003;
        m_anchors.push_back(
            {id, right, right ? client.right - r.left : r.left, client.bottom - r.top});
    }
}

void CTallyvaneDlg::OnSize(int width, int height) {
    for (const Anchor& anchor : m_anchors) {
        HWND label = GetDlgItem(m_hWnd, anchor.id);
        SetWindowPos(label, nullptr, anchor.right ? width - anchor.dx : anchor.dx,
                     height - anchor.dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (!m_bInitialized || m_graph.Window() == nullptr) {
        return;
    }
    // The graph fills the window above the label strip.
    MoveWindow(m_graph.Window(), 0, 0, width, std::max(0, height - Scaled(kLabelStripHeight)),
               TRUE);
    m_ticker.SetGraphWidth(m_graph.ClientWidth());
    InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CTallyvaneDlg::ApplyTranslucency(int alpha) {
    m_iAlpha = ClampTranslucency(alpha);
    SetWindowLongW(m_hWnd, GWL_EXSTYLE, GetWindowLongW(m_hWnd, GWL_EXSTYLE) | WS_EX_LAYERED);
    SetLayeredWindowAttributes(m_hWnd, 0, static_cast<BYTE>(m_iAlpha), LWA_ALPHA);
}

void CTallyvaneDlg::ApplyTopmost(bool topmost) {
    SetWindowPos(m_hWnd, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CTallyvaneDlg::MoveToWorkAreaCorner() {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        return;
    }
    RECT window;
    GetWindowRect(m_hWnd, &window);
    // The visible frame: since Windows 10 the window's rectangle also holds
    // invisible sizing borders, which may lie off the work area.
    RECT frame = window;
    if (FAILED(DwmGetWindowAttribute(m_hWnd, DWMWA_EXTENDED_FRAME_BOUNDS, &frame, sizeof frame)) ||
        frame.right <= frame.left) {
        frame = window;
    }
    const CornerPlacement at = WorkAreaCorner(monitor.rcWork.right, monitor.rcWork.bottom,
                                              frame.right - frame.left, frame.bottom - frame.top);
    SetWindowPos(m_hWnd, nullptr, at.left - (frame.left - window.left),
                 at.top - (frame.top - window.top), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CTallyvaneDlg::OnClose() {
    // The close box only hides the meter; ticks, tray and capture go on.
    // Without a tray icon nothing could show it again: it is minimised.
    ShowWindow(m_hWnd, m_bTrayAdded ? SW_HIDE : SW_MINIMIZE);
}

void CTallyvaneDlg::OnContextMenu(int x, int y) {
    if (x == -1 && y == -1) {  // from the keyboard: at the window's middle
        RECT window;
        GetWindowRect(m_hWnd, &window);
        x = (window.left + window.right) / 2;
        y = (window.top + window.bottom) / 2;
    }
    HMENU popup = LoadPopup(res::IDR_POPUP_MENU);
    if (popup == nullptr) {
        return;
    }
    TrackPopupMenuEx(popup, TPM_LEFTALIGN | TPM_RIGHTBUTTON, x, y, m_hWnd, nullptr);
    DestroyMenu(popup);
}

void CTallyvaneDlg::OnAbout() {
    ShowAboutBox(m_hWnd, m_config.m_strModuleDir);
}

void CTallyvaneDlg::OnShowMainWindow() {
    ShowWindow(m_hWnd, IsIconic(m_hWnd) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(m_hWnd);
}

bool CTallyvaneDlg::OnCommand(int command) {
    switch (command) {
        case IDM_ABOUTBOX:
            OnAbout();
            return true;
        case ID_TRAY_SHOW_MAIN_WINDOW:
            OnShowMainWindow();
            return true;
        case ID_TRAY_SHOW_PROCESS:
        case ID_POPUP_SHOW_PROCESS:
            OnShowProcessInfo();
            return true;
        case ID_TRAY_SHOW_SOCKETS:
        case ID_POPUP_SHOW_SOCKETS:
            OnShowSockets();
            return true;
        case ID_TRAY_START_WITH_DESKTOP:
            OnStartWithDesktop();
            return true;
        case ID_TRAY_EXIT:
        case ID_POPUP_EXIT:
            EndDialog(IDCANCEL);
            return true;
        default:
            return false;
    }
}

void CTallyvaneDlg::CreateProcessDlg() {
    m_ticker.StartProcessAccounting();
    m_pProcessDlg = std::make_unique<ProcessDlg>(m_localizer);
    if (!m_pProcessDlg->Create(m_hWnd)) {
        LogError(L"the process window could not be created");
    }
}

void CTallyvaneDlg::OnShowProcessInfo() {
    // Nothing before the end of the first tick, when the window is made.
    if (m_pProcessDlg) {
        m_pProcessDlg->ShowInFront();
    }
}

void CTallyvaneDlg::OnShowSockets() {
    if (!m_pSocketInfoDlg) {
        m_pSocketInfoDlg = std::make_unique<SocketInfoDlg>(m_platform, m_localizer);
        if (!m_pSocketInfoDlg->Create(m_hWnd)) {
            LogError(L"the sockets window could not be created");
        }
    }
    m_pSocketInfoDlg->ShowInFront();
}

void CTallyvaneDlg::OnStartWithDesktop() {
    AutostartService& autostart = m_platform.Autostart();
    std::wstring problem;
    const bool on = !autostart.Enabled();
    if (on ? autostart.Enable(problem) : autostart.Disable(problem)) {
        LogInfo(on ? L"Autostart entry written: %ls" : L"Autostart entry removed: %ls",
                autostart.Where().c_str());
        return;
    }
    LogWarning(L"The autostart entry could not be changed: %ls", problem.c_str());
    MessageBoxW(m_hWnd, problem.c_str(), m_localizer.Localize(L"Tallyvane").c_str(),
                MB_OK | MB_ICONWARNING);
}

void CTallyvaneDlg::ShowDeliveredSnapshots() {
    std::deque<MeterSnapshot> delivered;
    {
        std::lock_guard lock(m_deliveredMutex);
        delivered.swap(m_delivered);
    }
    for (const MeterSnapshot& snapshot : delivered) {
        ShowSnapshot(snapshot);
    }
}

void CTallyvaneDlg::ShowSnapshot(const MeterSnapshot& snapshot) {
    if (m_bTornDown) {
        return;  // posted before the ticker stopped
    }
    m_strDownSpeed = snapshot.downText;
    m_strUpSpeed = snapshot.upText;
    m_strTooltip = snapshot.tooltip;
    SetDlgItemTextW(m_hWnd, 1002, m_strDownSpeed.c_str());
    SetDlgItemTextW(m_hWnd, 1003, m_strUpSpeed.c_str());
    m_graph.SetRange(0, snapshot.scale.scale);
    m_graph.SetTopLabel(snapshot.scale.label);
    // Download is series 0, upload series 1.
    m_graph.AppendSample(snapshot.downSample, 0);
    m_graph.AppendSample(snapshot.upSample, 1);
    m_graph.Redraw();
    ShowCaptureFailure(snapshot);
    UpdateTrayIcon(m_strTooltip);
    // The per-executable rows, while their window is shown; the window
    // itself is made at the end of the first tick.
    if (m_pProcessDlg && m_pProcessDlg->IsVisible()) {
        m_pProcessDlg->SetUnattributedTip(
            UnattributedTooltip(m_localizer, snapshot.attribution, snapshot.attributionReason));
        m_pProcessDlg->RefreshList(snapshot.processes, snapshot.unattributed);
    }
    if (!m_pProcessDlg) {
        CreateProcessDlg();
    }
}

void CTallyvaneDlg::ShowCaptureFailure(const MeterSnapshot& snapshot) {
    if (!m_strCaptureFailure.empty() || snapshot.captureState != CaptureState::kFailed) {
        return;
    }
    // Zero speeds alone would hide the failure: say why, once, after this tick.
    m_strCaptureFailure = snapshot.captureFailure;
    PostMessageW(m_hWnd, WM_CAPTURE_FAILED, 0, 0);
}

void CTallyvaneDlg::OnDestroy() {
    // No tick from now on, and none shown.
    m_ticker.Stop();
    m_bTornDown = true;
    KillTimer(m_hWnd, kStopPollTimer);
    RemoveTrayIcon();
    m_pProcessDlg.reset();
    m_pSocketInfoDlg.reset();  // its reader thread ends first
    // Stops the capture and waits until its thread has ended.
    m_engine.Stop();
    m_bEnded = true;
}

}  // namespace tv

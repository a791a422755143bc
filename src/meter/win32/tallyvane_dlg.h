// CTallyvaneDlg (Win32): the meter window, dialog template 102. A graph of
// the download and upload speeds over a strip with the two speeds as text,
// the tray icon with its menu, and the meter engine it owns, ticked on a
// thread of its own: the window only shows each snapshot handed to it and
// never waits for a tick. It is the program's main window: when it ends,
// the program ends.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/localize.h"
#include "graph/colour.h"
#include "graph/win32/push_graph.h"
#include "meter/meter_engine.h"
#include "meter/meter_ticker.h"
#include "platform/platform.h"
#include "process/win32/process_dlg.h"
#include "sockets/win32/socket_info_dlg.h"

namespace tv {

class CTallyvaneDlg {
  public:
    // The tray icon's identity and its notification message.
    static constexpr UINT TRAY_ICON_ID = 11111;
    static constexpr UINT WM_TRAYNOTIFY = WM_USER + 0x73;
    // A snapshot was handed over by the tick thread.
    static constexpr UINT WM_SNAPSHOTS = WM_APP + 1;
    static constexpr int kLabelStripHeight = 20;  // pixels at 100 %

    // The platform, the settings and the localizer are the program's and
    // must outlive the window.
    CTallyvaneDlg(Platform& platform, const TallyvaneConfig& config, const Localizer& localizer);
    ~CTallyvaneDlg();
    CTallyvaneDlg(const CTallyvaneDlg&) = delete;
    CTallyvaneDlg& operator=(const CTallyvaneDlg&) = delete;

    // Creates the window from its template and runs it, with the program's
    // message loop, until it ends; IDOK (Enter) or IDCANCEL (Escape, Exit),
    // -1 when the window could not be created.
    int DoModal();
    HWND Window() const { return m_hWnd; }
    // Runs a menu command by its number; false for an unknown number.
    bool OnCommand(int command);
    // Ends the window as Exit does (from any point of the window's thread).
    void EndDialog(int result);

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);

    bool OnInitDialog();
    void OnSize(int width, int height);
    void OnClose();
    void OnDestroy();
    void OnContextMenu(int x, int y);
    void OnAbout();
    void OnShowMainWindow();
    void OnShowProcessInfo();
    void OnShowSockets();
    void OnStartWithDesktop();
    void CreateProcessDlg();

    void ShowDeliveredSnapshots();
    void ShowSnapshot(const MeterSnapshot& snapshot);
    void ShowCaptureFailure(const MeterSnapshot& snapshot);

    // Widens the labels under the graph to their widest texts in the
    // labels' real font (the window grows with them).
    void FitLabelsToTheirTexts();
    // Remembers each label's distance from its bottom corner.
    void AnchorLabels();
    void ApplyTranslucency(int alpha);
    void ApplyTopmost(bool topmost);
    // Puts the window's visible frame in the bottom-right corner of the work
    // area of its monitor.
    void MoveToWorkAreaCorner();
    int Scaled(int pixels) const;
    // The window and tray icons at the sizes of the window's scale.
    void LoadIcons();
    // After the window moved to a monitor of another scale.
    void OnRescaled();

    // The tray (tallyvane_dlg_tray.cpp).
    void AddTrayIcon();
    void UpdateTrayIcon(const std::wstring& tooltip);
    void RemoveTrayIcon();
    void OnTrayNotify(LPARAM event);
    void ShowTrayMenu();
    // A popup menu of the resources with its texts localised; the caller
    // destroys it.
    HMENU LoadPopup(int menuId) const;
    HICON MakeMiniatureIcon();

    Platform& m_platform;
    const TallyvaneConfig& m_config;
    const Localizer& m_localizer;
    HWND m_hWnd = nullptr;
    HICON m_hIcon = nullptr;
    HICON m_hSmallIcon = nullptr;
    C2DPushGraph m_graph;
    std::wstring m_strDownSpeed;
    std::wstring m_strUpSpeed;
    std::wstring m_strTooltip;
    std::wstring m_strCaptureFailure;
    Colour m_clrDown = Rgb(0, 255, 0);
    Colour m_clrUp = Rgb(255, 0, 0);
    HBRUSH m_brDown = nullptr;
    HBRUSH m_brUp = nullptr;
    int m_iAlpha = 255;
    bool m_bInitialized = false;
    bool m_bEnded = false;
    bool m_bTornDown = false;
    int m_iResult = IDCANCEL;
    SIZE m_minSize{};
    UINT m_uDpi = 96;  // the scale the sizes above were taken at
    // Each label's place relative to the bottom corner it keeps to.
    struct Anchor {
        int id;
        bool right;
        int dx;  // from the left edge, or to the right edge
        int dy;  // to the bottom edge
    };
    std::vector<Anchor> m_anchors;

    // The tray icon.
    UINT m_uTaskbarCreated = 0;
    bool m_bTrayAdded = false;
    HICON m_hTrayIcon = nullptr;

    // The process window is made hidden at the end of the first tick (or by
    // a double click), the sockets window when it is first asked for.
    std::unique_ptr<ProcessDlg> m_pProcessDlg;
    std::unique_ptr<SocketInfoDlg> m_pSocketInfoDlg;

    MeterEngine m_engine;
    std::mutex m_deliveredMutex;
    std::deque<MeterSnapshot> m_delivered;
    // Ticks m_engine: after the engine and the hand-over, so that it stops first.
    MeterTicker m_ticker;
};

}  // namespace tv

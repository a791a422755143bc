// CTallyvaneDlg: the meter window. A graph of the download and upload speeds
// over a strip with the two speeds as text, the tray icon with its menu, and
// the meter engine it owns, ticked on a thread of its own: the window only
// shows each snapshot handed to it, and never waits for a tick. It runs as
// the program's main window: when it ends, the program ends.
#pragma once

#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/localize.h"
#include "controls/qt/resizable_dialog.h"
#include "graph/colour.h"
#include "graph/qt/push_graph.h"
#include "history/history_keeper.h"
#include "meter/meter_engine.h"
#include "meter/meter_ticker.h"
#include "metrics/metrics_exporter.h"
#include "platform/platform.h"
#include "process/qt/process_dlg.h"
#include "sockets/qt/socket_info_dlg.h"

class QLabel;
class QMenu;
class QSettings;

namespace tv {

class HistoryDlg;

class CTallyvaneDlg : public CResizableDialog {
    Q_OBJECT

  public:
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;
    static constexpr int kLabelStripHeight = 20;

    // The platform, the settings, the localizer and the application profile
    // are the program's and must outlive the window.
    CTallyvaneDlg(Platform& platform, const TallyvaneConfig& config, const Localizer& localizer,
                  QSettings& profile, QWidget* parent = nullptr);
    ~CTallyvaneDlg() override;

    // Hiding keeps where the frame was, for the next showing.
    void setVisible(bool visible) override;

    // One sample now: ticks the engine on this thread, between two timed
    // ticks, and shows its snapshot. For tests and benchmarks that step the
    // meter themselves (with an interval that keeps the timed ticks away).
    void SampleTick();
    // Runs a menu command by its number; false for an unknown number.
    bool OnCommand(int command);

    // The tray menu (129) and the context menu (131, with the About item),
    // with their localised texts; each action carries its command number.
    QMenu* TrayMenu() const { return m_pTrayMenu; }
    std::unique_ptr<QMenu> BuildContextMenu();

    // What the window shows, for its owner and tests.
    C2DPushGraph& Graph() { return m_graph; }
    const std::wstring& DownSpeedText() const { return m_strDownSpeed; }
    const std::wstring& UpSpeedText() const { return m_strUpSpeed; }
    const std::wstring& TooltipText() const { return m_strTooltip; }
    const QImage& TrayPicture() const { return m_imgTrayPicture; }
    QSystemTrayIcon* TrayIcon() const { return m_pTray; }
    int Translucency() const { return m_iAlpha; }
    // The reason capture could not start; empty while it runs.
    const std::wstring& CaptureFailure() const { return m_strCaptureFailure; }
    QMessageBox* CaptureFailureBox() const { return m_pCaptureFailureBox; }
    // The engine, for its capture's state and queue; its ticking state
    // belongs to the tick thread while the window lives.
    MeterEngine& Engine() { return m_engine; }
    // Each tick's figures go to endpoint (null: none; it must outlive the
    // window). A problem (the endpoint could not open) is shown once, at the
    // first tick, while the meter runs on.
    void SetMetrics(MetricsEndpoint* endpoint, const std::wstring& problem);
    QMessageBox* MetricsProblemBox() const { return m_pMetricsProblemBox; }
    // Each tick's snapshot goes to the usage history (null: none; it must
    // outlive the window). Before Create: the tick thread hands it over.
    void SetHistory(HistoryKeeper* keeper) { m_pHistory = keeper; }
    // The usage history window, from its first showing on; null before.
    HistoryDlg* HistoryWindow() const;
    // The last notice that the month's use reached a share of the plan's
    // limit; empty before the first.
    const std::wstring& LastLimitNotice() const { return m_strLastLimitNotice; }
    // The snapshot of the last tick.
    const MeterSnapshot& LastSnapshot() const { return m_lastSnapshot; }
    // The watched interface and address, as the window's tooltip shows them.
    const std::wstring& MonitoringShown() const { return m_strMonitoring; }
    // What the About box says is measured: the watched interface and
    // address, and how the totals are counted (empty before the first tick).
    std::wstring AboutShown() const;
    // Replaces the question "is there a tray host?" (asked when the window
    // is closed); for tests.
    void SetTrayHostProbe(std::function<bool()> probe) { m_trayHostAvailable = std::move(probe); }
    // The process window (from the end of the first tick on) and the
    // sockets window (from its first showing on); null before.
    ProcessDlg* ProcessWindow() const { return m_pProcessDlg; }
    SocketInfoDlg* SocketsWindow() const { return m_pSocketInfoDlg; }

  protected:
    bool OnInitDialog() override;
    void OnSize(int width, int height) override;
    void OnDestroy() override;

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Shows the snapshots the tick thread has handed over, in order.
    Q_INVOKABLE void ShowDeliveredSnapshots();
    // Shows a tick's snapshot in the labels, the graph and the tray icon
    // (the window's thread).
    void ShowSnapshot(const MeterSnapshot& snapshot);
    void OnOK();
    void OnCancel();
    void OnAbout();
    void OnShowMainWindow();
    void OnShowProcessInfo();
    void OnShowSockets();
    void OnShowHistory();
    // The month's use in the tooltip, and a tray notice when it reaches 80 %
    // or 100 % of the plan's limit.
    void ShowMonthUse();
    void OnExit();
    void OnStartWithDesktop();
    // The tray's "Start with the desktop" item shows whether the user's
    // autostart entry asks for a start (read from the entry each time).
    void ShowStartWithDesktopState();
    void CreateProcessDlg();
    // Shows a window that was hidden, in front.
    static void ShowInFront(QWidget* window);

    // Widens the labels under the graph to their widest texts (the window
    // grows with them).
    void FitLabelsToTheirTexts();
    static int NeededLabelWidth(const QLabel& label, const std::vector<std::wstring>& texts);
    void ApplyTranslucency(int alpha);
    void ApplyTopmost(bool topmost);
    // Moves the window (frame included) to where it belongs: where it was
    // when it was hidden, if its frame lies wholly inside the work area
    // there, else the work area's bottom-right corner. False when it was
    // there already or cannot be placed.
    bool MoveToItsPlace();
    void OnPlacementPoll();
    // Dialog data exchange: the speed texts to the labels, or back.
    void UpdateData(bool saveAndValidate);
    void ShowCaptureFailure(const MeterSnapshot& snapshot);
    void PublishMetrics(const MeterSnapshot& snapshot);

    void PrepareTrayBitmaps();
    void AddTrayIcon();
    void UpdateTrayIcon(const std::wstring& tooltip);
    void RemoveTrayIcon();
    void OnTrayMenu();
    void PlaceTrayMenuAtCursor();
    std::unique_ptr<QMenu> BuildMenu(int menuId);

    Platform& m_platform;
    const TallyvaneConfig& m_config;
    const Localizer& m_localizer;
    QIcon m_hIcon;
    C2DPushGraph m_graph;
    MeterSnapshot m_lastSnapshot;
    std::wstring m_strDownSpeed;
    std::wstring m_strUpSpeed;
    QLabel* m_staticDownColor = nullptr;    // 1004
    QLabel* m_staticUpColor = nullptr;      // 1005
    QLabel* m_staticDownCaption = nullptr;  // 1006
    QLabel* m_staticUpCaption = nullptr;    // 1035
    Colour m_clrDown = Rgb(0, 255, 0);
    Colour m_clrUp = Rgb(255, 0, 0);
    int m_iAlpha = 255;
    std::wstring m_strTooltip;
    // Tray drawing: the picture the miniature is drawn into, opaque.
    QImage m_imgTrayPicture;
    QSystemTrayIcon* m_pTray = nullptr;
    QMenu* m_pTrayMenu = nullptr;
    MeterEngine m_engine;
    // Snapshots handed over by the tick thread, not yet shown.
    std::mutex m_deliveredMutex;
    std::deque<MeterSnapshot> m_delivered;
    // Ticks m_engine: after the engine and the hand-over, so that it stops first.
    MeterTicker m_ticker;
    bool m_bTornDown = false;  // no snapshot is shown after OnDestroy
    bool m_bInitialized = false;
    QSettings& m_profile;
    // The process window is created hidden at the end of the first tick (or
    // by a double click), the sockets window when it is first asked for.
    QPointer<ProcessDlg> m_pProcessDlg;
    QPointer<SocketInfoDlg> m_pSocketInfoDlg;
    HistoryKeeper* m_pHistory = nullptr;
    QPointer<HistoryDlg> m_pHistoryDlg;
    std::wstring m_strLastLimitNotice;

    std::wstring m_strCaptureFailure;
    QPointer<QMessageBox> m_pCaptureFailureBox;
    MetricsEndpoint* m_pMetrics = nullptr;
    std::unique_ptr<MetricsExporter> m_metricsExporter;
    std::wstring m_strMetricsProblem;  // shown once, then cleared
    QPointer<QMessageBox> m_pMetricsProblemBox;
    bool m_bCanPlace = true;  // false where the compositor places windows
    // Where the frame was when the window was hidden; none before.
    std::optional<QPoint> m_ptHiddenAt;
    QTimer m_placementTimer;                    // polls until the framed window is in its place
    static constexpr int kPlacementPolls = 60;  // 3 s at 50 ms
    int m_iPlacementPolls = 0;
    std::function<bool()> m_trayHostAvailable = [] {
        return QSystemTrayIcon::isSystemTrayAvailable();
    };
    std::wstring m_strMonitoring;  // the watched interface and address
};

}  // namespace tv

// CTallyvaneDlg: the meter window. A graph of the download and upload speeds
// over a strip with the two speeds as text, a sampling timer that feeds both,
// the tray icon with its menu, and the packet monitor it owns. It runs as the
// program's main window: when it ends, the program ends.
#pragma once

#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/socket_monitor.h"
#include "controls/qt/resizable_dialog.h"
#include "graph/colour.h"
#include "graph/qt/push_graph.h"
#include "meter/sampling.h"

class QLabel;
class QMenu;
class QSystemTrayIcon;

namespace tv {

class CTallyvaneDlg : public CResizableDialog {
    Q_OBJECT

  public:
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;
    static constexpr int kLabelStripHeight = 20;

    // With the system's capture and network adapters.
    explicit CTallyvaneDlg(QWidget* parent = nullptr);
    // With the given capture and adapters (tests run the real monitor on them).
    CTallyvaneDlg(std::unique_ptr<PacketCapture> capture,
                  std::unique_ptr<NetworkAdapterSource> adapters, QWidget* parent = nullptr);
    ~CTallyvaneDlg() override;

    // One sample: drains the flow queue, turns the totals into speeds and
    // shows them in the labels, the graph and the tray icon.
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
    SocketMonitor& Monitor() { return m_monitor; }

    // The graph scale carried from one tick to the next; one for the program.
    static std::int32_t s_iStoredScale;

  protected:
    bool OnInitDialog() override;
    void OnSize(int width, int height) override;
    void OnDestroy() override;

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void OnTimer();
    void OnOK();
    void OnCancel();
    void OnAbout();
    void OnShowMainWindow();
    void OnShowProcessInfo();
    void OnShowSockets();
    void OnExit();

    void ApplyTranslucency(int alpha);
    void ApplyTopmost(bool topmost);
    void MoveToWorkAreaCorner();
    // Dialog data exchange: the speed texts to the labels, or back.
    void UpdateData(bool saveAndValidate);
    void CheckCaptureStatus();

    void PrepareTrayBitmaps();
    void AddTrayIcon();
    void UpdateTrayIcon(const std::wstring& tooltip);
    void RemoveTrayIcon();
    void OnTrayMenu();
    std::unique_ptr<QMenu> BuildMenu(int menuId);

    QIcon m_hIcon;
    C2DPushGraph m_graph;
    // Sample state: the sampler keeps the previous totals and time.
    SpeedSampler m_sampler;
    std::uint32_t m_dwCurrentTick = 0;
    std::uint64_t m_ullCurrentDownBytes = 0;
    std::uint64_t m_ullCurrentUpBytes = 0;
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
    SocketMonitor m_monitor;
    bool m_bInitialized = false;
    // The process and sockets windows; they are created by their commands
    // once those windows exist in the program.
    QPointer<QDialog> m_pProcessDlg;
    QPointer<QDialog> m_pSocketInfoDlg;

    QTimer m_timer;  // timer 1, single shot, re-armed after each tick
    std::wstring m_strCaptureFailure;
    QPointer<QMessageBox> m_pCaptureFailureBox;
    bool m_bPlacedAfterShow = false;
};

}  // namespace tv

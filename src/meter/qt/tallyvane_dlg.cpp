#include "meter/qt/tallyvane_dlg.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QWindow>

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "controls/qt/app_icon.h"
#include "controls/qt/qt_text.h"
#include "history/qt/history_dlg.h"
#include "log/log.h"
#include "meter/attribution_text.h"
#include "meter/label_strip.h"
#include "meter/qt/about_dlg.h"
#include "meter/window_rules.h"

namespace tv {

CTallyvaneDlg::CTallyvaneDlg(Platform& platform, const TallyvaneConfig& config,
                             const Localizer& localizer, QSettings& profile, QWidget* parent)
    : CResizableDialog(res::IDD_TALLYVANE_DIALOG, parent),
      m_platform(platform),
      m_config(config),
      m_localizer(localizer),
      m_hIcon(ApplicationIcon()),
      m_engine(platform, localizer, EngineOptionsFor(config)),
      m_ticker(
          m_engine, [&platform] { return platform.GetHost().TickCount(); },
          [this](MeterSnapshot snapshot) {
              // The usage history takes it on this thread (in memory; its
              // own thread writes).
              if (m_pHistory != nullptr) {
                  m_pHistory->Take(snapshot);
              }
              // Handed over under our own lock, then the window's thread is
              // woken; a call still queued when the window goes is dropped
              // with it.
              {
                  std::lock_guard lock(m_deliveredMutex);
                  m_delivered.push_back(std::move(snapshot));
              }
              QMetaObject::invokeMethod(this, "ShowDeliveredSnapshots", Qt::QueuedConnection);
          }),
      m_profile(profile) {
    // A captioned window with a close box and neither minimise nor maximise box.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // The meter stays on top and is seldom the active window: its tooltip
    // shows on hover all the same.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    // The engine's scale follows the samples a graph of this width holds,
    // whether the window or the graph's own border resized it.
    m_graph.installEventFilter(this);
    m_placementTimer.setInterval(50);
    connect(&m_placementTimer, &QTimer::timeout, this, &CTallyvaneDlg::OnPlacementPoll);
    // Wayland leaves a window's position and stacking to the compositor.
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
        m_bCanPlace = false;
        LogInfo(
            L"Wayland: the compositor places the meter window and decides whether it stays "
            L"on top; the bottom-right corner and AlwasyOnTop are not applied");
    }
}

CTallyvaneDlg::~CTallyvaneDlg() {
    // The tick thread posts to this window and the capture thread feeds the
    // engine: both end before any member goes.
    m_ticker.Stop();
    m_engine.Stop();
    m_graph.removeEventFilter(this);
}

bool CTallyvaneDlg::OnInitDialog() {
    // The label strip made wide enough for its texts in the fonts at hand,
    // before the kit takes the size as the minimum.
    FitLabelsToTheirTexts();
    // 1. The kit: the size now becomes the minimum size.
    CResizableDialog::OnInitDialog();
    // 2. The About item has no system menu to go into on a Linux desktop; it
    //    ends the context menu instead (BuildContextMenu).
    // 3. Window icons.
    setWindowIcon(m_hIcon);
    // 4. The label strip keeps its distance from the bottom corners.
    m_staticDownColor = qobject_cast<QLabel*>(GetDlgItem(1004));
    m_staticUpColor = qobject_cast<QLabel*>(GetDlgItem(1005));
    m_staticDownCaption = qobject_cast<QLabel*>(GetDlgItem(1006));
    m_staticUpCaption = qobject_cast<QLabel*>(GetDlgItem(1035));
    for (int id : {1004, 1006, 1002}) {
        AddAnchor(id, kBottomLeft);
    }
    for (int id : {1005, 1035, 1003}) {
        AddAnchor(id, kBottomRight);
    }
    // 5. Tray.
    PrepareTrayBitmaps();
    AddTrayIcon();
    // 6. Colours of the two swatches.
    m_clrDown = Rgb(0, 255, 0);
    m_clrUp = Rgb(255, 0, 0);
    for (auto [swatch, colour] :
         {std::pair{m_staticDownColor, m_clrDown}, {m_staticUpColor, m_clrUp}}) {
        if (swatch != nullptr) {
            QPalette palette = swatch->palette();
            palette.setColor(QPalette::Window, ToQColor(colour));
            swatch->setPalette(palette);
            swatch->setAutoFillBackground(true);
        }
    }
    // 7. The graph over its placeholder.
    m_graph.CreateFromPlaceholder(1021, this);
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
    m_graph.Redraw();
    m_graph.show();
    // 8. Capture starts on its own thread.
    if (!m_engine.Start()) {
        LogError(L"the capture thread could not be started");
    }
    // 9. Opacity and stacking from the settings.
    ApplyTranslucency(m_config.m_iTranslucency);
    ApplyTopmost(m_config.m_bAlwaysOnTop);
    // 10. The ticks, on their own thread.
    if (!m_ticker.Start(std::chrono::milliseconds(m_config.m_iInterval))) {
        LogError(L"the meter's tick thread could not be started");
    }
    // 11. The bottom-right corner of the work area.
    MoveToItsPlace();
    // 12. Localised captions.
    setWindowTitle(ToQString(m_localizer.Localize(L"Tallyvane")));
    if (m_staticDownCaption != nullptr) {
        m_staticDownCaption->setText(ToQString(m_localizer.Localize(L"Down Speed")));
    }
    if (m_staticUpCaption != nullptr) {
        m_staticUpCaption->setText(ToQString(m_localizer.Localize(L"Up Speed")));
    }
    // 13.
    m_bInitialized = true;
    OnSize(width(), height());
    return true;
}

int CTallyvaneDlg::NeededLabelWidth(const QLabel& label, const std::vector<std::wstring>& texts) {
    const QFontMetricsF metrics(label.font());
    qreal widest = 0;
    for (const std::wstring& text : texts) {
        widest = std::max(widest, metrics.horizontalAdvance(ToQString(text)));
    }
    const QMargins margins = label.contentsMargins();
    return static_cast<int>(std::ceil(widest)) + margins.left() + margins.right() +
           2 * label.margin();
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
        const auto* label = qobject_cast<QLabel*>(GetDlgItem(id));
        if (label == nullptr) {
            continue;
        }
        const auto it = texts.find(id);
        const int needed = it == texts.end() ? 0 : NeededLabelWidth(*label, it->second);
        strip.push_back({id, label->x(), label->width(), needed});
    }
    const int growth = FitLabelStrip(strip);
    for (const StripControl& control : strip) {
        QWidget* label = GetDlgItem(control.id);
        label->setGeometry(control.left, label->y(), control.width, label->height());
    }
    if (growth > 0) {
        resize(width() + growth, height());
    }
}

void CTallyvaneDlg::OnSize(int width, int height) {
    if (!m_bInitialized) {
        return;
    }
    // The graph fills the window above the label strip.
    m_graph.setGeometry(0, 0, width, height - kLabelStripHeight);
    m_ticker.SetGraphWidth(m_graph.ClientRect().width());
}

bool CTallyvaneDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_graph && event->type() == QEvent::Resize) {
        m_ticker.SetGraphWidth(m_graph.ClientRect().width());
    }
    return CResizableDialog::eventFilter(watched, event);
}

void CTallyvaneDlg::ApplyTranslucency(int alpha) {
    m_iAlpha = ClampTranslucency(alpha);
    // The window system blends it when a compositor runs; without one the
    // window stays opaque.
    setWindowOpacity(m_iAlpha / 255.0);
}

void CTallyvaneDlg::ApplyTopmost(bool topmost) {
    setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
}

bool CTallyvaneDlg::MoveToItsPlace() {
    if (!m_bCanPlace) {
        return false;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return false;
    }
    const QRect work = screen->availableGeometry();
    const QRect outer = frameGeometry();
    QPoint at;
    if (m_ptHiddenAt && work.contains(QRect(*m_ptHiddenAt, outer.size()))) {
        at = *m_ptHiddenAt;
    } else {
        const CornerPlacement corner = WorkAreaCorner(
            work.x() + work.width(), work.y() + work.height(), outer.width(), outer.height());
        at = QPoint(corner.left, corner.top);
    }
    if (outer.topLeft() == at) {
        return false;
    }
    move(at);  // a window's position is its frame's
    return true;
}

void CTallyvaneDlg::OnPlacementPoll() {
    // The window manager frames the window some time after it is mapped, and
    // may place it itself first: the window goes to its place again until
    // it is shown, its frame is known and it is found there. From then on
    // the window is the user's to move.
    const bool moved = MoveToItsPlace();
    const bool framed = frameGeometry() != geometry();
    const QWindow* native = windowHandle();
    const bool exposed = native != nullptr && native->isExposed();
    if (++m_iPlacementPolls >= kPlacementPolls || (exposed && framed && !moved)) {
        m_placementTimer.stop();
    }
}

void CTallyvaneDlg::setVisible(bool visible) {
    if (!visible && isVisible()) {
        // Where the frame is, while it is known: a hidden window has none,
        // and the window goes back by its frame when it is shown again.
        m_ptHiddenAt = frameGeometry().topLeft();
    }
    CResizableDialog::setVisible(visible);
}

void CTallyvaneDlg::showEvent(QShowEvent* event) {
    CResizableDialog::showEvent(event);
    // Shown by the program (first, or from the tray or a menu), not restored
    // by the window manager: placed before it is mapped, and again once the
    // window manager has framed it.
    if (event->spontaneous() || !m_bCanPlace) {
        return;
    }
    MoveToItsPlace();
    m_iPlacementPolls = 0;
    m_placementTimer.start();
}

void CTallyvaneDlg::UpdateData(bool saveAndValidate) {
    auto* down = qobject_cast<QLabel*>(GetDlgItem(1002));
    auto* up = qobject_cast<QLabel*>(GetDlgItem(1003));
    if (down == nullptr || up == nullptr) {
        return;
    }
    if (saveAndValidate) {
        m_strDownSpeed = FromQString(down->text());
        m_strUpSpeed = FromQString(up->text());
    } else {
        down->setText(ToQString(m_strDownSpeed));
        up->setText(ToQString(m_strUpSpeed));
    }
}

void CTallyvaneDlg::closeEvent(QCloseEvent* event) {
    // The close box only hides the meter; timer, tray and capture go on.
    // Without a tray host nothing could show it again: it is minimised.
    event->ignore();
    if (m_trayHostAvailable()) {
        hide();
    } else {
        showMinimized();
    }
}

void CTallyvaneDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            OnOK();
            return;
        case Qt::Key_Escape:
            OnCancel();
            return;
        default:
            CResizableDialog::keyPressEvent(event);
    }
}

void CTallyvaneDlg::OnOK() {
    UpdateData(true);
    EndDialog(IDOK);
}

void CTallyvaneDlg::OnCancel() {
    EndDialog(IDCANCEL);
}

std::wstring CTallyvaneDlg::AboutShown() const {
    if (m_lastSnapshot.tick == 0) {
        return m_strMonitoring;
    }
    const std::wstring way =
        CaptureWayText(m_localizer, m_lastSnapshot.captureWay, m_lastSnapshot.captureAttachment,
                       m_lastSnapshot.captureFacility, m_lastSnapshot.captureReason);
    return m_strMonitoring.empty() ? way : m_strMonitoring + L"\n" + way;
}

void CTallyvaneDlg::OnAbout() {
    CAboutDlg about(m_config.m_strModuleDir, AboutShown(), this);
    about.exec();
}

void CTallyvaneDlg::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu = BuildContextMenu();
    if (menu) {
        menu->exec(event->globalPos());
    }
}

void CTallyvaneDlg::mouseDoubleClickEvent(QMouseEvent* event) {
    // The process window, created now if the first tick has not come yet;
    // its accounting starts with it.
    if (!m_pProcessDlg) {
        CreateProcessDlg();
    }
    ShowInFront(m_pProcessDlg);
    CResizableDialog::mouseDoubleClickEvent(event);
}

void CTallyvaneDlg::CreateProcessDlg() {
    m_ticker.StartProcessAccounting();
    m_pProcessDlg = new ProcessDlg(m_localizer, this);
    m_pProcessDlg->Create();
}

void CTallyvaneDlg::ShowInFront(QWidget* window) {
    if (window != nullptr) {
        window->show();
        window->raise();
        window->activateWindow();
    }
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
        case ID_TRAY_SHOW_HISTORY:
        case ID_POPUP_SHOW_HISTORY:
            OnShowHistory();
            return true;
        case ID_TRAY_EXIT:
        case ID_POPUP_EXIT:
            OnExit();
            return true;
        default:
            return false;
    }
}

void CTallyvaneDlg::OnShowMainWindow() {
    show();
}

void CTallyvaneDlg::OnShowProcessInfo() {
    // Nothing before the end of the first tick, when the window is made.
    ShowInFront(m_pProcessDlg);
}

void CTallyvaneDlg::OnShowSockets() {
    if (!m_pSocketInfoDlg) {
        m_pSocketInfoDlg = new SocketInfoDlg(m_platform, m_localizer, m_profile, this);
        m_pSocketInfoDlg->Create();
    }
    ShowInFront(m_pSocketInfoDlg);
}

HistoryDlg* CTallyvaneDlg::HistoryWindow() const {
    return m_pHistoryDlg;
}

void CTallyvaneDlg::OnShowHistory() {
    if (m_pHistory == nullptr) {
        return;  // a meter without a history (in tests)
    }
    if (!m_pHistoryDlg) {
        m_pHistoryDlg = new HistoryDlg(*m_pHistory, m_localizer, this);
        m_pHistoryDlg->Create();
    }
    ShowInFront(m_pHistoryDlg);
}

void CTallyvaneDlg::OnExit() {
    if (m_pProcessDlg) {
        m_pProcessDlg->close();
    }
    EndDialog(IDCANCEL);
}

void CTallyvaneDlg::OnDestroy() {
    // No tick from now on, and none shown.
    m_ticker.Stop();
    m_bTornDown = true;
    // 1.
    RemoveTrayIcon();
    // The usage history gets a last tick (the executables' bytes since the
    // one before), then what the system still held at the stop.
    if (m_pHistory != nullptr) {
        m_pHistory->Take(m_engine.Tick(m_platform.GetHost().TickCount()));
    }
    // 2-3. Stop the capture and wait until its thread has ended.
    m_engine.Stop();
    if (m_pHistory != nullptr) {
        m_pHistory->TakeFinalTotals(m_engine.Totals());
    }
    // 4.
    delete m_pProcessDlg.data();
    delete m_pSocketInfoDlg.data();
    delete m_pHistoryDlg.data();
    // 5-6. The tables go with the engine, the settings with the program.
}

}  // namespace tv

#include "app/qt/tallyvane_app.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

#include "base/display_language.h"
#include "base/wide_text.h"
#include "controls/qt/qt_text.h"
#include "history/history_keeper.h"
#include "log/log.h"
#include "meter/qt/tallyvane_dlg.h"
#include "meter/window_rules.h"

namespace tv {

std::unique_ptr<QSettings> OpenAppProfile() {
    return std::make_unique<QSettings>(QString::fromUtf8(kProfileOrganisation),
                                       QString::fromUtf8(kProfileApplication));
}

void CTallyvaneApp::ShowMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kProfileApplication), text,
                    QMessageBox::Ok);
    box.exec();
}

CTallyvaneApp::CTallyvaneApp(Platform& platform)
    : m_platform(platform), m_stopPoll(std::make_unique<QTimer>()) {
    QObject::connect(m_stopPoll.get(), &QTimer::timeout, [this] { OnStopPoll(); });
}

CTallyvaneApp::~CTallyvaneApp() = default;

void CTallyvaneApp::OnStopPoll() {
    if (!m_platform.WaitForStopRequest(0)) {
        return;
    }
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
    }
    if (m_pMainWnd != nullptr) {
        m_pMainWnd->OnCommand(ID_TRAY_EXIT);
    }
}

int CTallyvaneApp::RunMainWindow(const TallyvaneConfig& config, const Localizer& localizer) {
    const std::unique_ptr<QSettings> profile = OpenAppProfile();
    // The metrics endpoint, when config.ini asks for one, serves until the
    // window has gone; one that cannot open is reported and the meter runs on.
    MetricsEndpointResult metrics;
    if (!config.m_strMetricsListen.empty()) {
        metrics = m_platform.OpenMetricsEndpoint(ToUtf8(config.m_strMetricsListen),
                                                 ToUtf8(config.m_strMetricsAllow));
        if (metrics.endpoint) {
            LogInfo(L"Serving metrics on http://%ls/metrics",
                    FromUtf8(metrics.endpoint->ListeningOn()).c_str());
        } else {
            std::fprintf(stderr, "tallyvane: %s\n", ToUtf8(metrics.problem).c_str());
            LogError(L"%ls", metrics.problem.c_str());
        }
    }
    // The usage history: recorded while this meter holds the data folder's
    // history lock, and written once more after the window has gone.
    Host& host = m_platform.GetHost();
    HistoryOptions historyOptions = HistoryOptionsFor(config, host.HomeDir());
    historyOptions.writeInterval = HistoryWriteInterval(std::getenv(kHistoryWriteIntervalVariable));
    HistoryKeeper history(host, historyOptions, OpenHistoryStore, UtcNow,
                          [](const std::wstring& line) {
                              std::fprintf(stderr, "tallyvane: %s\n", ToUtf8(line).c_str());
                          });
    history.Start();
    int result = 0;
    {
        CTallyvaneDlg dlg(m_platform, config, localizer, *profile);
        dlg.SetMetrics(metrics.endpoint.get(), metrics.problem);
        dlg.SetHistory(&history);
        m_pMainWnd = &dlg;
        result = dlg.DoModal();
        m_pMainWnd = nullptr;
        // The keeper's last write, while the window's questions may still be
        // answered to it.
        history.Stop();
    }
    return result;
}

void CTallyvaneApp::RefuseStart(const QString& boxText, const std::wstring& cause) {
    m_exitCode = kExitRefused;
    std::fprintf(stderr, "tallyvane: %s\n", ToUtf8(cause).c_str());
    LogError(L"%ls", cause.c_str());
    ShowMessage(boxText);
}

bool CTallyvaneApp::InitInstance() {
    LogDebug(L"CTallyvaneApp::InitInstance()");
    m_stopPoll->start(250);
    Host& host = m_platform.GetHost();
    // The settings and logs need their folder; there is no sound place to
    // put them instead, so the user is told where and why.
    if (const std::wstring problem = host.HomeDirProblem(); !problem.empty()) {
        const std::wstring cause = L"cannot keep the settings and logs: " + problem +
                                   L". Set TALLYVANE_HOME to a folder you can write to.";
        RefuseStart(QStringLiteral("Tallyvane ") + ToQString(cause), cause);
        return false;
    }
    // One copy at a time. The guard's messages are not localised; a failure
    // adds its cause.
    std::wstring problem;
    switch (m_platform.AcquireInstanceLock(kInstanceLockName, problem)) {
        case InstanceLockResult::kFailed:
            RefuseStart(QStringLiteral("InitInstance failed.\n\n") + ToQString(problem),
                        L"InitInstance failed: " + problem);
            return false;
        case InstanceLockResult::kAlreadyRunning:
            m_exitCode = kExitRefused;
            ShowMessage(QStringLiteral("Tallyvane is runing."));
            return false;
        case InstanceLockResult::kAcquired:
            break;
    }
    // The flow queue and table locks belong to the meter engine the window
    // owns; nothing to initialise here.
    const TallyvaneConfig config = GetConfig(host.HomeDir(), host.ExecutablePath());
    const Localizer localizer(
        ResolveDisplayLanguage(config.m_strLanguage, host.SystemDefaultLcid()));
    QCoreApplication::setOrganizationName(QString::fromUtf8(kProfileOrganisation));
    QCoreApplication::setApplicationName(QString::fromUtf8(kProfileApplication));
    // The meter window ends the program when it ends; it stops and joins the
    // capture thread itself before it goes.
    RunMainWindow(config, localizer);
    m_exitCode = 0;
    return false;
}

}  // namespace tv

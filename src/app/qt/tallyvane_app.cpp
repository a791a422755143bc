#include "app/qt/tallyvane_app.h"

#include <QApplication>
#include <QMessageBox>

#include "base/display_language.h"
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
    CTallyvaneDlg dlg(m_platform, config, localizer, *profile);
    m_pMainWnd = &dlg;
    const int result = dlg.DoModal();
    m_pMainWnd = nullptr;
    return result;
}

bool CTallyvaneApp::InitInstance() {
    LogDebug(L"CTallyvaneApp::InitInstance()");
    m_stopPoll->start(250);
    // One copy at a time; neither message is localised or logged.
    switch (m_platform.AcquireInstanceLock(kInstanceLockName)) {
        case InstanceLockResult::kFailed:
            ShowMessage(QStringLiteral("InitInstance failed."));
            return false;
        case InstanceLockResult::kAlreadyRunning:
            ShowMessage(QStringLiteral("Tallyvane is runing."));
            return false;
        case InstanceLockResult::kAcquired:
            break;
    }
    // The flow queue and table locks belong to the meter engine the window
    // owns; nothing to initialise here.
    Host& host = m_platform.GetHost();
    const TallyvaneConfig config = GetConfig(host.HomeDir(), host.ExecutablePath());
    const Localizer localizer(
        ResolveDisplayLanguage(config.m_strLanguage, host.SystemDefaultLcid()));
    QCoreApplication::setOrganizationName(QString::fromUtf8(kProfileOrganisation));
    QCoreApplication::setApplicationName(QString::fromUtf8(kProfileApplication));
    // The meter window ends the program when it ends; it stops and joins the
    // capture thread itself before it goes.
    RunMainWindow(config, localizer);
    return false;
}

}  // namespace tv

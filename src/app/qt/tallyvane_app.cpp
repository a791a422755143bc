#include "app/qt/tallyvane_app.h"

#include <QApplication>
#include <QMessageBox>

#include "app/config.h"
#include "log/log.h"
#include "meter/qt/tallyvane_dlg.h"
#include "meter/window_rules.h"
#include "platform/instance_lock.h"
#include "platform/stop_request.h"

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

CTallyvaneApp::CTallyvaneApp() : m_stopPoll(std::make_unique<QTimer>()) {
    QObject::connect(m_stopPoll.get(), &QTimer::timeout, [this] { OnStopPoll(); });
}

CTallyvaneApp::~CTallyvaneApp() = default;

void CTallyvaneApp::OnStopPoll() {
    if (!WaitForStopRequest(0)) {
        return;
    }
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
    }
    if (m_pMainWnd != nullptr) {
        m_pMainWnd->OnCommand(ID_TRAY_EXIT);
    }
}

int CTallyvaneApp::RunMainWindow() {
    CTallyvaneDlg dlg;
    m_pMainWnd = &dlg;
    const int result = dlg.DoModal();
    m_pMainWnd = nullptr;
    return result;
}

bool CTallyvaneApp::InitInstance() {
    LogDebug(L"CTallyvaneApp::InitInstance()");
    m_stopPoll->start(250);
    // One copy at a time; neither message is localised or logged.
    switch (AcquireInstanceLock(kInstanceLockName)) {
        case InstanceLockResult::kFailed:
            ShowMessage(QStringLiteral("InitInstance failed."));
            return false;
        case InstanceLockResult::kAlreadyRunning:
            ShowMessage(QStringLiteral("Tallyvane is runing."));
            return false;
        case InstanceLockResult::kAcquired:
            break;
    }
    // The flow queue and table locks are process-wide objects constructed
    // before main; nothing to initialise here.
    GetConfig();
    QCoreApplication::setOrganizationName(QString::fromUtf8(kProfileOrganisation));
    QCoreApplication::setApplicationName(QString::fromUtf8(kProfileApplication));
    // The meter window ends the program when it ends; it stops and joins the
    // capture thread itself before it goes.
    RunMainWindow();
    return false;
}

}  // namespace tv

#include "app/qt/tallyvane_app.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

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

int CTallyvaneApp::RunMainWindow() {
    CTallyvaneDlg dlg;
    // A polite termination request (SIGTERM, Ctrl+C in the starting terminal)
    // ends the meter like Exit, so that capture stops and the log is closed.
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, &dlg, [&dlg] {
        if (WaitForStopRequest(0)) {
            dlg.OnCommand(ID_TRAY_EXIT);
        }
    });
    stopPoll.start(250);
    return dlg.DoModal();
}

bool CTallyvaneApp::InitInstance() {
    LogDebug(L"CTallyvaneApp::InitInstance()");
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

// tallyvane: the desktop meter. The composition root: the platform and the
// logger are built here once and handed to the application.
#include <QApplication>
#include <cstdio>
#include <string>

#include "app/qt/tallyvane_app.h"
#include "log/logger.h"
#include "platform/system_platform.h"

namespace {

// Exit code that tells scripts/run to start the terminal meter instead.
constexpr int kExitNoDisplay = 3;

}  // namespace

int main(int argc, char** argv) {
    tv::SystemPlatform platform;
    // Qt ends the process when it cannot reach a display: ask first.
    std::string reason;
    if (!platform.DisplayAvailable(reason)) {
        std::fprintf(stderr,
                     "tallyvane: no display available (%s); run it on a desktop, or use "
                     "tallyvane-cli in a terminal.\n",
                     reason.c_str());
        return kExitNoDisplay;
    }
    // Before any thread starts: SIGTERM and SIGINT become a request to end.
    platform.InstallStopRequestHandlers();
    // The logger runs before anything else logs and stops last.
    tv::LoggerScope logger(platform.GetHost());
    QApplication app(argc, argv);
    // Hiding the meter must not end the program: only its own end does.
    QApplication::setQuitOnLastWindowClosed(false);
    tv::CTallyvaneApp theApp(platform);
    theApp.InitInstance();
    return 0;
}

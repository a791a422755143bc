// tallyvane: the desktop meter.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/qt/tallyvane_app.h"
#include "log/logger.h"
#include "platform/stop_request.h"
#include "platform/system_host.h"

namespace {

// Exit code that tells scripts/run to start the terminal meter instead.
constexpr int kExitNoDisplay = 3;

bool HasEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// Qt aborts when it cannot reach a display; find out before it tries. A
// platform chosen explicitly (offscreen, vnc, ...) is trusted as it is.
bool DisplayAvailable() {
    return HasEnv("QT_QPA_PLATFORM") || HasEnv("DISPLAY") || HasEnv("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
    tv::SetHost(&tv::SystemHost());
    if (!DisplayAvailable()) {
        std::fputs(
            "tallyvane: no display available (neither DISPLAY nor WAYLAND_DISPLAY is set); "
            "run it on a desktop, or use tallyvane-cli in a terminal.\n",
            stderr);
        return kExitNoDisplay;
    }
    // Before any thread starts: SIGTERM and SIGINT become a request to end.
    tv::InstallStopRequestHandlers();
    // The logger runs before anything else logs and stops last.
    tv::LoggerScope logger;
    QApplication app(argc, argv);
    // Hiding the meter must not end the program: only its own end does.
    QApplication::setQuitOnLastWindowClosed(false);
    tv::CTallyvaneApp theApp;
    theApp.InitInstance();
    return 0;
}

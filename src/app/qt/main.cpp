// tallyvane: the desktop meter. The composition root: the platform and the
// logger are built here once and handed to the application.
#include <QApplication>
#include <cstdio>
#include <string>

#include "app/qt/command_line.h"
#include "app/qt/display_check.h"
#include "app/qt/tallyvane_app.h"
#include "base/wide_text.h"
#include "log/logger.h"
#include "platform/system_platform.h"

namespace {

// Exit code that tells scripts/run to start the terminal meter instead.
constexpr int kExitNoDisplay = 3;

int NoDisplay(const std::string& reason) {
    std::fprintf(stderr,
                 "tallyvane: no usable display (%s). Check DISPLAY and XAUTHORITY (X11) or "
                 "WAYLAND_DISPLAY and the qt6-wayland package (Wayland), or use tallyvane-cli "
                 "in a terminal.\n",
                 reason.c_str());
    return kExitNoDisplay;
}

}  // namespace

int main(int argc, char** argv) {
    // Answered without a display, a settings folder or a log.
    const tv::DesktopCommandLine commandLine = tv::ReadDesktopCommandLine(argc, argv);
    if (commandLine.answered) {
        std::fputs(commandLine.text.c_str(), stdout);
        return 0;
    }
    tv::SystemPlatform platform;
    // Before any other thread, and before the display is tried, so that it is
    // tried with the rights the program runs with: those it started with are
    // cut to what its services raise around their use, none left in force.
    if (std::wstring problem; !platform.LowerPrivileges(problem)) {
        std::fprintf(stderr, "tallyvane: %s\n", tv::ToUtf8(problem).c_str());
    }
    // Qt ends the process when it cannot use the display: ask first, cheaply
    // whether one answers at all, then whether Qt can start on it.
    std::string reason;
    if (!platform.DisplayAvailable(reason) || !tv::QtWindowSystemStarts(argc, argv, reason)) {
        return NoDisplay(reason);
    }
    // Before any thread starts: SIGTERM and SIGINT become a request to end.
    platform.InstallStopRequestHandlers();
    // The logger runs before anything else logs and stops last.
    tv::LoggerScope logger(platform.GetHost());
    if (!logger.ChannelProblem().empty()) {
        std::fprintf(stderr, "tallyvane: %s\n", tv::ToUtf8(logger.ChannelProblem()).c_str());
    }
    QApplication app(argc, argv);
    // Hiding the meter must not end the program: only its own end does.
    QApplication::setQuitOnLastWindowClosed(false);
    tv::CTallyvaneApp theApp(platform);
    theApp.InitInstance();
    return theApp.ExitCode();
}

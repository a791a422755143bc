/*
 * Scans the arguments after the program name for "--version", "--help" or "-h" and returns the
 * first match's text with answered set. Any other argument is passed over, and when none matches
 * the result is empty and unanswered.
 */
#include "app/qt/command_line.h"

#include <string_view>

namespace tv {

DesktopCommandLine ReadDesktopCommandLine(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--version") {
            return {true, std::string("tallyvane ") + TALLYVANE_VERSION + "\n"};
        }
        if (arg == "--help" || arg == "-h") {
            return {true,
                    "Usage: tallyvane [--version | --help] [Qt options]\n"
                    "Shows this machine's Internet download and upload speeds in a small\n"
                    "window and a tray icon. Settings and logs: see man tallyvane.\n"
                    "For a terminal, use tallyvane-cli.\n"
                    "\n"
                    "  --version   print the version and exit\n"
                    "  --help      print this text and exit\n"
                    "\n"
                    "Exit codes: 0 ended normally, 1 another copy runs or the start failed,\n"
                    "3 no usable display.\n"};
        }
    }
    // No argument was one of ours: every argument, Qt's included, is left for QApplication.
    return {};
}

}  // namespace tv

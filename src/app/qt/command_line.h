// The desktop program's own command line: --version and --help, answered
// before a display is looked for. Anything else is left to Qt.
#pragma once

#include <string>

namespace tv {

struct DesktopCommandLine {
    bool answered = false;  // the program prints text and ends
    std::string text;       // what it prints on standard output
};

// "--version" prints "tallyvane <version>", "--help" (or "-h") the usage;
// the first of them counts.
DesktopCommandLine ReadDesktopCommandLine(int argc, const char* const* argv);

}  // namespace tv

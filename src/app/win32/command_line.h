// tallyvane.exe's own command line: --version and --help, answered before
// any window or settings folder, on the console it was started from or,
// without one, in a message box.
#pragma once

#include <string>
#include <vector>

namespace tv {

struct DesktopAnswer {
    bool answered = false;  // the program shows text and ends
    std::wstring text;
};

// "--version" answers "tallyvane <version>", "--help" (or "-h", "/?") the
// usage; the first of them counts. arguments[0] is the program.
DesktopAnswer ReadDesktopCommandLine(const std::vector<std::wstring>& arguments);

// Writes the text to standard output when it goes somewhere (a pipe, a file,
// the console of the parent), else shows it in a message box.
void WriteDesktopAnswer(const std::wstring& text);

}  // namespace tv

// Where the program keeps its settings and logs.
#pragma once

#include <string>

namespace tv {

struct HomeDirInputs {
    std::string explicitHome;   // TALLYVANE_HOME
    std::string executableDir;  // ending in '/', empty when unknown
    bool executableDirWritable = false;
    std::string xdgDataHome;  // XDG_DATA_HOME
    std::string userHome;     // HOME, or the password entry's directory
};

// TALLYVANE_HOME when set; else the executable's directory when writable (a
// portable install); else $XDG_DATA_HOME/tallyvane/ (only an absolute
// XDG_DATA_HOME counts), by default ~/.local/share/tallyvane/; the working
// directory when there is no home at all. Always ends in '/'.
std::string ChooseHomeDir(const HomeDirInputs& inputs);

}  // namespace tv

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
    // The executable is installed: <prefix>/bin beside <prefix>/share/doc/tallyvane
    // (its folder is the system's, even where root may write to it).
    bool executableInstalled = false;
};

// TALLYVANE_HOME when set; else the executable's directory when writable and
// not an installed program's (a portable install); else $XDG_DATA_HOME/tallyvane/ (only an absolute
// XDG_DATA_HOME counts), by default ~/.local/share/tallyvane/; the working
// directory when there is no home at all. Always ends in '/'.
std::string ChooseHomeDir(const HomeDirInputs& inputs);

// The user's home: HOME, else the password entry's directory; empty when
// there is none.
std::string UserHome();

}  // namespace tv

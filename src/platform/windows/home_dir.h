// Where the program keeps its settings and logs on Windows.
#pragma once

#include <string>

namespace tv::windows_os {

struct HomeDirInputs {
    std::wstring explicitHome;   // TALLYVANE_HOME
    std::wstring executableDir;  // ending in a separator; empty when unknown
    bool executableDirWritable = false;
    std::wstring localAppData;  // %LOCALAPPDATA%
};

// TALLYVANE_HOME when set; else the executable's folder when the user may
// write there (a portable copy); else %LOCALAPPDATA%\Tallyvane\; the working
// directory when there is none of these. Always ends in a separator.
std::wstring ChooseHomeDir(const HomeDirInputs& inputs);

}  // namespace tv::windows_os

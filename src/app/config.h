// The user settings, read once from config.ini in the program's home directory.
#pragma once

#include <string>

namespace tv {

struct TallyvaneConfig {
    std::wstring m_strModuleDir;  // directory of the executable, ending in a separator
    std::wstring m_strIniPath;    // full path of config.ini
    int m_iTranslucency = 200;
    bool m_bAlwaysOnTop = true;
    int m_iInterval = 1000;  // milliseconds, at least 1000
    std::wstring m_strLanguage = L"auto";
};

// The settings record, created and read on first use; null only when it cannot
// be allocated.
TallyvaneConfig* GetConfig();
// Destroys the record (the window teardown does this); false when there was none.
bool DeleteConfig();
// The directory of the running executable, ending in a separator; empty when unknown.
std::wstring GetModuleDir();

}  // namespace tv

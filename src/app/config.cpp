#include "app/config.h"

#include <memory>
#include <mutex>
#include <new>

#include "app/ini_file.h"
#include "platform/host.h"

namespace tv {
namespace {

std::mutex g_configMutex;
TallyvaneConfig* g_config = nullptr;

// Reads every key in order; each missing value takes its default text, which
// then goes through the same conversion as a value from the file.
void LoadConfig(TallyvaneConfig& config) {
    const std::wstring& ini = config.m_strIniPath;
    config.m_strLanguage = ReadProfileString(ini, L"System", L"Language", L"auto");
    config.m_iTranslucency =
        ParseDecimalInt(ReadProfileString(ini, L"Tallyvane", L"Translucency", L"200"));
    config.m_bAlwaysOnTop =
        ParseDecimalInt(ReadProfileString(ini, L"Tallyvane", L"AlwasyOnTop", L"1")) == 1;
    const int interval =
        ParseDecimalInt(ReadProfileString(ini, L"Tallyvane", L"Interval", L"1000"));
    config.m_iInterval = interval < 1000 ? 1000 : interval;
}

}  // namespace

std::wstring GetModuleDir() {
    const std::wstring path = CurrentHost().ExecutablePath();
    const std::size_t slash = path.find_last_of(L'/');
    // No separator, or only the leading one of the root, gives an empty text.
    if (slash == std::wstring::npos || slash == 0) {
        return {};
    }
    return path.substr(0, slash + 1);
}

TallyvaneConfig* GetConfig() {
    std::lock_guard lock(g_configMutex);
    if (g_config != nullptr) {
        return g_config;
    }
    std::unique_ptr<TallyvaneConfig> config(new (std::nothrow) TallyvaneConfig);
    if (!config) {
        return nullptr;
    }
    config->m_strModuleDir = GetModuleDir();
    // The settings live in the home directory, which is the executable's own
    // directory for a portable install.
    config->m_strIniPath = CurrentHost().HomeDir() + L"config.ini";
    LoadConfig(*config);
    g_config = config.release();
    return g_config;
}

bool DeleteConfig() {
    std::lock_guard lock(g_configMutex);
    if (g_config == nullptr) {
        return false;
    }
    delete g_config;
    g_config = nullptr;
    return true;
}

}  // namespace tv

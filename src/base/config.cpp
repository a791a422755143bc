#include "base/config.h"

#include "base/ini_file.h"

namespace tv {

std::wstring GetModuleDir(const std::wstring& executablePath) {
#if defined(_WIN32)
    const std::size_t slash = executablePath.find_last_of(L"\\/");  // both separate there
#else
    const std::size_t slash = executablePath.find_last_of(L'/');  // '\\' is a name's character
#endif
    // No separator, or only the leading one of the root, gives an empty text.
    if (slash == std::wstring::npos || slash == 0) {
        return {};
    }
    return executablePath.substr(0, slash + 1);
}

TallyvaneConfig GetConfig(const std::wstring& homeDir, const std::wstring& executablePath) {
    TallyvaneConfig config;
    config.m_strModuleDir = GetModuleDir(executablePath);
    // The settings live in the home directory, which is the executable's own
    // directory for a portable install.
    config.m_strIniPath = homeDir + L"config.ini";
    // Every key is read in order; a missing value takes its default text, which
    // then goes through the same conversion as a value from the file.
    const std::wstring& ini = config.m_strIniPath;
    config.m_strLanguage = ReadProfileString(ini, L"System", L"Language", L"auto");
    config.m_iTranslucency =
        ParseDecimalInt(ReadProfileString(ini, L"Tallyvane", L"Translucency", L"200"));
    config.m_bAlwaysOnTop =
        ParseDecimalInt(ReadProfileString(ini, L"Tallyvane", L"AlwasyOnTop", L"1")) == 1;
    const int interval =
        ParseDecimalInt(ReadProfileString(ini, L"Tallyvane", L"Interval", L"1000"));
    config.m_iInterval = interval < kMinIntervalMs   ? kMinIntervalMs
                         : interval > kMaxIntervalMs ? kDefaultIntervalMs
                                                     : interval;
    config.m_bCountIpv6 =
        ParseDecimalInt(ReadProfileString(ini, L"Tallyvane", L"CountIPv6", L"1")) != 0;
    config.m_strMetricsListen = ReadProfileString(ini, L"Tallyvane", L"MetricsListen", L"");
    config.m_strMetricsAllow = ReadProfileString(ini, L"Tallyvane", L"MetricsAllow", L"");
    const int executables = ParseDecimalInt(ReadProfileString(
        ini, L"Tallyvane", L"MetricsExecutables", std::to_wstring(kDefaultMetricsExecutables)));
    config.m_iMetricsExecutables = executables < 0 ? kDefaultMetricsExecutables
                                   : executables > kMaxMetricsExecutables ? kMaxMetricsExecutables
                                                                          : executables;
    config.m_bRecordHistory =
        ParseDecimalInt(ReadProfileString(ini, L"History", L"Record", L"1")) != 0;
    const int limit = ParseDecimalInt(ReadProfileString(ini, L"History", L"MonthlyLimitMB", L"0"));
    config.m_llMonthlyLimitMB = limit > 0 ? limit : 0;
    const int startDay =
        ParseDecimalInt(ReadProfileString(ini, L"History", L"MonthStartDay", L"1"));
    config.m_iMonthStartDay =
        startDay < kMinMonthStartDay || startDay > kMaxMonthStartDay ? kMinMonthStartDay : startDay;
    return config;
}

}  // namespace tv

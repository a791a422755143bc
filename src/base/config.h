// The user settings, read once from config.ini in the program's home
// directory. The program's start reads them and hands the record down.
#pragma once

#include <cstdint>
#include <string>

namespace tv {

// The executables with metric series of their own, by default and at most.
inline constexpr int kDefaultMetricsExecutables = 20;
inline constexpr int kMaxMetricsExecutables = 10000;

// The sampling period, in milliseconds. Below the least is raised to it; above
// the most (an hour: a meter that ticks more seldom shows nothing live) means
// the default, so that a mistyped value never silences the meter.
inline constexpr int kMinIntervalMs = 1000;
inline constexpr int kMaxIntervalMs = 3600000;
inline constexpr int kDefaultIntervalMs = 1000;

// The day of the month the plan's month begins on.
inline constexpr int kMinMonthStartDay = 1;
inline constexpr int kMaxMonthStartDay = 28;

struct TallyvaneConfig {
    std::wstring m_strModuleDir;  // directory of the executable, ending in a separator
    std::wstring m_strIniPath;    // full path of config.ini
    int m_iTranslucency = 200;
    bool m_bAlwaysOnTop = true;
    int m_iInterval = kDefaultIntervalMs;  // milliseconds, kMinIntervalMs..kMaxIntervalMs
    std::wstring m_strLanguage = L"auto";
    bool m_bCountIpv6 = true;  // 0 in the file: IPv4 traffic only
    // Where the metrics endpoint listens ("127.0.0.1:9890"); empty: none.
    std::wstring m_strMetricsListen;
    // The clients it answers ("192.0.2.10, 2001:db8::/32"); empty: everyone.
    std::wstring m_strMetricsAllow;
    // Executables with metric series of their own.
    int m_iMetricsExecutables = kDefaultMetricsExecutables;
    // [History]: keep the usage history (0 in the file: keep none).
    bool m_bRecordHistory = true;
    // The plan's monthly allowance in megabytes (1 MB = 1000000 bytes); 0: none.
    std::int64_t m_llMonthlyLimitMB = 0;
    // The day of each month the plan's month begins on, 1..28.
    int m_iMonthStartDay = kMinMonthStartDay;
};

// The settings of the config.ini in homeDir (a directory ending in a
// separator), for the executable at executablePath. A missing file or key
// gives the key's default.
TallyvaneConfig GetConfig(const std::wstring& homeDir, const std::wstring& executablePath);

// The directory of an executable's path, ending in a separator; empty when the
// path has no directory.
std::wstring GetModuleDir(const std::wstring& executablePath);

}  // namespace tv

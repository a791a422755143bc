#include "platform/windows/local_time_zone.h"

#include <windows.h>

namespace tv::windows_os {
namespace {

// FILETIME counts 100 ns from 1601-01-01; Unix time counts seconds from 1970.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;
constexpr std::int64_t kFileTimePerSecond = 10000000LL;

bool ToSystemTime(std::int64_t utcSeconds, SYSTEMTIME& out) {
    const std::int64_t ticks = utcSeconds * kFileTimePerSecond + kUnixEpochAsFileTime;
    if (ticks < 0) {
        return false;
    }
    FILETIME fileTime{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    return ::FileTimeToSystemTime(&fileTime, &out) != 0;
}

std::int64_t Ticks(const SYSTEMTIME& time) {
    FILETIME fileTime{};
    ::SystemTimeToFileTime(&time, &fileTime);
    return (static_cast<std::int64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
}

}  // namespace

std::int64_t LocalTimeZone::UtcOffsetAt(std::int64_t utcSeconds) const {
    // The system's zone with its summer-time rule: the offset at that instant,
    // which is what cuts the history's days in local time.
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    if (!ToSystemTime(utcSeconds, utc) ||
        !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
        return 0;  // outside what the system can convert: UTC
    }
    return (Ticks(local) - Ticks(utc)) / kFileTimePerSecond;
}

}  // namespace tv::windows_os

#include "platform/linux/local_time_zone.h"

#include <ctime>

namespace tv::linux_os {

std::int64_t LocalTimeZone::UtcOffsetAt(std::int64_t utcSeconds) const {
    // localtime_r is safe on any thread; the C library reads the zone (TZ,
    // else /etc/localtime) once per process, so a run keeps one rule.
    const std::time_t at = static_cast<std::time_t>(utcSeconds);
    std::tm local{};
    if (::localtime_r(&at, &local) == nullptr) {
        return 0;  // outside what the C library can convert: UTC
    }
    return local.tm_gmtoff;
}

}  // namespace tv::linux_os

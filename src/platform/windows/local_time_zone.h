// The Windows host's local time: the system's time zone with its summer-time
// rules for each year.
#pragma once

#include "platform/time_zone.h"

namespace tv::windows_os {

class LocalTimeZone final : public TimeZoneRule {
  public:
    std::int64_t UtcOffsetAt(std::int64_t utcSeconds) const override;
};

}  // namespace tv::windows_os

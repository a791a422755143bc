// The Linux host's local time: the C library's rule (TZ, else /etc/localtime).
#pragma once

#include "platform/time_zone.h"

namespace tv::linux_os {

class LocalTimeZone final : public TimeZoneRule {
  public:
    std::int64_t UtcOffsetAt(std::int64_t utcSeconds) const override;
};

}  // namespace tv::linux_os

// The user's local time, as a rule the portable code asks: the offset from
// UTC at any instant (summer time included). Each OS layer implements it over
// its own time-zone database; tests implement it with a rule of their own.
#pragma once

#include <cstdint>

namespace tv {

class TimeZoneRule {
  public:
    virtual ~TimeZoneRule() = default;
    // Seconds to add to the UTC instant utcSeconds (seconds since 1970-01-01
    // UTC) to get the local wall-clock time at that instant.
    virtual std::int64_t UtcOffsetAt(std::int64_t utcSeconds) const = 0;
};

}  // namespace tv

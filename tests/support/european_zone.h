// A time-zone rule with European summer time, for tests that cut days in
// local time: standardOffset ahead of UTC in winter, an hour more from 01:00
// UTC on the last Sunday of March to 01:00 UTC on the last Sunday of October
// (Central European Time: +1, +2 in summer).
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/time_zone.h"

namespace tv::test {

class EuropeanZone final : public TimeZoneRule {
  public:
    explicit EuropeanZone(std::int64_t standardOffset = 3600) : m_standard(standardOffset) {}

    std::int64_t UtcOffsetAt(std::int64_t utc) const override {
        using namespace std::chrono;
        const year y = year_month_day(floor<days>(sys_seconds(seconds(utc)))).year();
        const bool summer = utc >= Change(y, March) && utc < Change(y, October);
        return m_standard + (summer ? 3600 : 0);
    }

    // 01:00 UTC on the last Sunday of the month: when the clocks change.
    static std::int64_t Change(std::chrono::year y, std::chrono::month m) {
        using namespace std::chrono;
        const sys_days sunday = sys_days(year_month_weekday_last(y, m, weekday_last(Sunday)));
        return sunday.time_since_epoch().count() * 86400 + 3600;
    }

  private:
    std::int64_t m_standard;
};

// A zone whose offset the test sets (a zone changed between runs).
class SettableZone final : public TimeZoneRule {
  public:
    explicit SettableZone(std::int64_t offset = 0) : offset(offset) {}
    std::int64_t UtcOffsetAt(std::int64_t) const override { return offset; }
    std::int64_t offset;
};

}  // namespace tv::test

// Time in the usage history: bytes are kept in UTC buckets of three sizes,
// and days, hours and months are cut in the user's local time when shown.
// A bucket belongs wholly to the local day (or hour) its middle falls in, so
// that every byte is shown exactly once whatever the zone, its summer time, or
// a change of zone between the recording and the showing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/time_zone.h"

namespace tv {

inline constexpr std::int64_t kSecondsPerFiveMinutes = 300;
inline constexpr std::int64_t kSecondsPerHour = 3600;
inline constexpr std::int64_t kSecondsPerDay = 86400;

// The three sizes of bucket, finest first.
enum class HistoryTier { kFiveMinutes, kHourly, kDaily };

std::int64_t TierSeconds(HistoryTier tier);
// The system's wall clock: UTC seconds since 1970.
std::int64_t UtcNow();
// The start of the step-long bucket that holds t (floor, also before 1970).
std::int64_t FloorTo(std::int64_t t, std::int64_t step);

using HistoryDate = std::chrono::year_month_day;

// The local date at the UTC instant, and the local wall-clock time in
// seconds since 1970-01-01 00:00 local.
HistoryDate LocalDateAt(std::int64_t utcSeconds, const TimeZoneRule& zone);
std::int64_t LocalSecondsAt(std::int64_t utcSeconds, const TimeZoneRule& zone);
// The middle of the bucket that starts at start.
std::int64_t BucketMiddle(std::int64_t start, HistoryTier tier);
// The local date a bucket belongs to: that of its middle.
HistoryDate BucketDate(std::int64_t start, HistoryTier tier, const TimeZoneRule& zone);
// The first bucket of the tier that belongs to date or a later one: the
// buckets of [first, end) dates are those from FirstBucketOn(first) up to
// FirstBucketOn(end), exclusive.
std::int64_t FirstBucketOn(HistoryDate date, HistoryTier tier, const TimeZoneRule& zone);

// Days since 1970-01-01 of a date, and back.
std::int64_t DayNumber(HistoryDate date);
HistoryDate DateOfDayNumber(std::int64_t days);
HistoryDate AddDays(HistoryDate date, std::int64_t days);

// The plan's months begin on startDay (1..28) of each calendar month: the
// start of the plan month that holds date, and of the one after a start.
HistoryDate PlanMonthStart(HistoryDate date, int startDay);
HistoryDate NextPlanMonthStart(HistoryDate start, int startDay);
// The Monday that begins date's week.
HistoryDate WeekStart(HistoryDate date);

// "2024-05-01"; a text of another shape or an impossible date gives nothing.
std::optional<HistoryDate> ParseHistoryDate(std::string_view text);
std::string HistoryDateText(HistoryDate date);
// "2024-05" for a plan month starting on the 1st, else its start date.
std::string PlanMonthText(HistoryDate start);

}  // namespace tv

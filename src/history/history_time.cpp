/*
 * Converts between the history's UTC seconds, its three bucket sizes and local calendar dates, and
 * reads and writes dates as text. Local time is UTC plus the zone rule's offset at that instant.
 * Dates become day counts since 1970 through std::chrono's sys_days, so adding and comparing dates
 * is integer arithmetic. A bucket's date is taken from its middle, and FirstBucketOn searches
 * bucket indices by that date, so a range of dates maps to a half-open run of bucket starts. Plan
 * months and weeks are cut from dates alone, without a zone.
 */
#include "history/history_time.h"

#include <charconv>
#include <cstdio>

namespace tv {

using namespace std::chrono;

std::int64_t TierSeconds(HistoryTier tier) {
    switch (tier) {
        case HistoryTier::kFiveMinutes:
            return kSecondsPerFiveMinutes;
        case HistoryTier::kHourly:
            return kSecondsPerHour;
        case HistoryTier::kDaily:
            return kSecondsPerDay;
    }
    // Reached only by a value outside the three enumerators, which falls back to a day.
    return kSecondsPerDay;
}

std::int64_t UtcNow() {
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t FloorTo(std::int64_t t, std::int64_t step) {
    const std::int64_t q = t / step;
    // C++ division truncates toward zero, so for a negative t the quotient is one too high; t=-1,
    // step=300 gives q=0, and 0 > -1 steps it to -1, so the result is -300, the start of the
    // bucket that holds -1.
    return (q * step > t ? q - 1 : q) * step;
}

std::int64_t DayNumber(HistoryDate date) {
    return sys_days(date).time_since_epoch().count();
}

HistoryDate DateOfDayNumber(std::int64_t days) {
    return HistoryDate(sys_days(std::chrono::days(days)));
}

HistoryDate AddDays(HistoryDate date, std::int64_t days) {
    return DateOfDayNumber(DayNumber(date) + days);
}

std::int64_t LocalSecondsAt(std::int64_t utcSeconds, const TimeZoneRule& zone) {
    return utcSeconds + zone.UtcOffsetAt(utcSeconds);
}

HistoryDate LocalDateAt(std::int64_t utcSeconds, const TimeZoneRule& zone) {
    // FloorTo rather than plain division, so a local time before 1970 still lands on the earlier
    // day: -1 second gives day -1, not day 0.
    return DateOfDayNumber(FloorTo(LocalSecondsAt(utcSeconds, zone), kSecondsPerDay) /
                           kSecondsPerDay);
}

std::int64_t BucketMiddle(std::int64_t start, HistoryTier tier) {
    return start + TierSeconds(tier) / 2;
}

HistoryDate BucketDate(std::int64_t start, HistoryTier tier, const TimeZoneRule& zone) {
    return LocalDateAt(BucketMiddle(start, tier), zone);
}

std::int64_t FirstBucketOn(HistoryDate date, HistoryTier tier, const TimeZoneRule& zone) {
    // Local midnight lies within a day and a bit of the same wall time in
    // UTC (no zone is more than 14 hours off); the buckets' dates rise with
    // time, so the first one on or after date is found by halving.
    const std::int64_t step = TierSeconds(tier);
    const std::int64_t midnight = DayNumber(date) * kSecondsPerDay;
    // low and high are bucket indices, not seconds; the loop keeps low's bucket before date and
    // high's on or after it. In UTC, hourly, for day 1: low=-24, high=72, and the search ends at
    // high=24, whose middle 88200 is on day 1 while bucket 23's middle 84600 is on day 0, so the
    // result is 86400.
    std::int64_t low = FloorTo(midnight - 2 * kSecondsPerDay, step) / step;   // before date
    std::int64_t high = FloorTo(midnight + 2 * kSecondsPerDay, step) / step;  // on or after
    const std::int64_t day = DayNumber(date);
    while (high - low > 1) {
        const std::int64_t middle = low + (high - low) / 2;
        if (DayNumber(BucketDate(middle * step, tier, zone)) >= day) {
            high = middle;
        } else {
            low = middle;
        }
    }
    return high * step;
}

HistoryDate PlanMonthStart(HistoryDate date, int startDay) {
    // On the 10th with startDay 15 the plan month began on the 15th of the month before;
    // subtracting from a year_month carries January back to December of the year before.
    const auto start = day(static_cast<unsigned>(startDay));
    const year_month month = date.day() >= start
                                 ? year_month(date.year(), date.month())
                                 : year_month(date.year(), date.month()) - months(1);
    return HistoryDate(month.year(), month.month(), start);
}

HistoryDate NextPlanMonthStart(HistoryDate start, int startDay) {
    const year_month next = year_month(start.year(), start.month()) + months(1);
    return HistoryDate(next.year(), next.month(), day(static_cast<unsigned>(startDay)));
}

HistoryDate WeekStart(HistoryDate date) {
    const weekday wd{sys_days(date)};
    // c_encoding counts Sunday as 0 through Saturday as 6; adding 6 modulo 7 makes Monday 0 and
    // Sunday 6, so a Sunday steps back six days.
    const unsigned sinceMonday = (wd.c_encoding() + 6) % 7;
    return AddDays(date, -static_cast<std::int64_t>(sinceMonday));
}

std::optional<HistoryDate> ParseHistoryDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t length, int& out) {
        const char* first = text.data() + at;
        const char* last = first + length;
        for (const char* p = first; p != last; ++p) {
            // Every character is checked to be a digit first, because from_chars alone would
            // accept a leading minus sign.
            if (*p < '0' || *p > '9') {
                return false;
            }
        }
        return std::from_chars(first, last, out).ptr == last;
    };
    int y = 0, m = 0, d = 0;
    if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d)) {
        return std::nullopt;
    }
    const HistoryDate date{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
    // ok() rejects month 13, a 31st in a 30-day month and a 29th of February outside leap years.
    if (!date.ok()) {
        return std::nullopt;
    }
    return date;
}

std::string HistoryDateText(HistoryDate date) {
    char text[16];
    std::snprintf(text, sizeof(text), "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

std::string PlanMonthText(HistoryDate start) {
    if (start.day() != day(1)) {
        return HistoryDateText(start);
    }
    // The first seven characters are the year, the dash and the month.
    return HistoryDateText(start).substr(0, 7);
}

}  // namespace tv

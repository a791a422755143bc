#include "history/history_query.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace tv {
namespace {

// Open ends for the outermost windows: std::max and std::min against them leave the query's own
// bounds, so daily reaches back and five-minute forward without limit.
constexpr std::int64_t kBeginning = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();

// The stretch of time each tier answers for: [from, to).
struct TierWindow {
    HistoryTier tier;
    std::int64_t from;
    std::int64_t to;
};

}  // namespace

// Reads the Internet buckets of [first, end) from the store's three tiers and hands each row, with
// its tier, to add. Each tier answers only for its own stretch: daily before hourlyFrom, hourly up
// to fiveMinutesFrom, five-minute after. Each stretch is clipped to that tier's buckets from first
// up to end. A failure to read the cutoffs or any tier returns at once, so the rows of tiers
// already read may have reached add.
template <typename Add>
HistoryError HistoryQuery::ForEachInternetBucket(HistoryDate first, HistoryDate end, Add add) {
    TierCutoffs cutoffs;
    if (HistoryError error = m_store.Cutoffs(cutoffs); !error.ok()) {
        return error;
    }
    const TierWindow windows[] = {
        {HistoryTier::kDaily, kBeginning, cutoffs.hourlyFrom},
        {HistoryTier::kHourly, cutoffs.hourlyFrom, cutoffs.fiveMinutesFrom},
        {HistoryTier::kFiveMinutes, cutoffs.fiveMinutesFrom, kNoEnd},
    };
    std::vector<InternetBucketRow> rows;
    for (const TierWindow& window : windows) {
        // Each tier is clipped to its own buckets of first and end, so a month that lies wholly
        // before hourlyFrom gets from >= to for the finer tiers and reads nothing from them.
        const std::int64_t from = std::max(window.from, FirstBucketOn(first, window.tier, m_zone));
        const std::int64_t to = std::min(window.to, FirstBucketOn(end, window.tier, m_zone));
        if (from >= to) {
            continue;
        }
        // Cleared before each read so only this tier's rows reach add.
        rows.clear();
        if (HistoryError error = m_store.ReadInternet(window.tier, from, to, rows); !error.ok()) {
            return error;
        }
        for (const InternetBucketRow& row : rows) {
            add(row, window.tier);
        }
    }
    return {};
}

HistoryError HistoryQuery::Days(HistoryDate first, HistoryDate end,
                                std::vector<UsagePeriod>& days) {
    days.clear();
    const std::int64_t firstDay = DayNumber(first);
    for (std::int64_t d = firstDay; d < DayNumber(end); ++d) {
        // Every day gets a row, with or without traffic, so a bucket's day index minus firstDay is
        // its position; hour -1 marks a day row.
        days.push_back(UsagePeriod{DateOfDayNumber(d), -1, {}});
    }
    return ForEachInternetBucket(first, end, [&](const InternetBucketRow& row, HistoryTier tier) {
        // For example, with firstDay 19000 a bucket dated on day 19003 lands in days[3].
        const std::int64_t d = DayNumber(BucketDate(row.start, tier, m_zone)) - firstDay;
        // (A zone whose clocks went back over
        // midnight could date a bucket outside.)
        if (d >= 0 && d < static_cast<std::int64_t>(days.size())) {
            days[static_cast<std::size_t>(d)].bytes.Add(row.family, row.bytes);
        }
    });
}

HistoryError HistoryQuery::Hours(HistoryDate first, HistoryDate end,
                                 std::vector<UsagePeriod>& hours) {
    hours.clear();
    // By local hour (hours since 1970-01-01 00:00 local); a day-resolution
    // row sorts before that day's hours.
    std::map<std::pair<std::int64_t, int>, FamilyBytes> byHour;
    HistoryError error =
        ForEachInternetBucket(first, end, [&](const InternetBucketRow& row, HistoryTier tier) {
            // The bucket's middle, in local seconds, decides both its local day and its hour.
            const std::int64_t local = LocalSecondsAt(BucketMiddle(row.start, tier), m_zone);
            // Floored to a whole day before dividing. For example, local = 5 * 86400 + 3 * 3600 +
            // 120 gives day 5 and hour 3.
            const std::int64_t day = FloorTo(local, kSecondsPerDay) / kSecondsPerDay;
            // Daily rows take hour -1, so the key (day, -1) sorts before that day's hours 0 to 23
            // in the map.
            const int hour =
                tier == HistoryTier::kDaily
                    ? -1
                    : static_cast<int>((local - day * kSecondsPerDay) / kSecondsPerHour);
            byHour[{day, hour}].Add(row.family, row.bytes);
        });
    // Iterating the map yields the time order, one row per key, so hours without traffic get no
    // row.
    for (const auto& [key, bytes] : byHour) {
        hours.push_back(UsagePeriod{DateOfDayNumber(key.first), key.second, bytes});
    }
    // Rows gathered before a failure are still returned along with the error.
    return error;
}

HistoryError HistoryQuery::Months(HistoryDate first, HistoryDate end, int startDay,
                                  std::vector<UsagePeriod>& months) {
    months.clear();
    // Rows start at the plan month that holds first, so a first in mid-month still yields that
    // whole month.
    const HistoryDate from = PlanMonthStart(first, startDay);
    for (HistoryDate m = from; DayNumber(m) < DayNumber(end); m = NextPlanMonthStart(m, startDay)) {
        months.push_back(UsagePeriod{m, -1, {}});
    }
    // An end on or before that month's start gives no rows and reads nothing.
    if (months.empty()) {
        return {};
    }
    // The read runs to the end of the last plan month, past end if end falls inside it, so each
    // month row gets all its bytes.
    const HistoryDate to = NextPlanMonthStart(months.back().date, startDay);
    return ForEachInternetBucket(from, to, [&](const InternetBucketRow& row, HistoryTier tier) {
        const HistoryDate month = PlanMonthStart(BucketDate(row.start, tier, m_zone), startDay);
        // Few months: a search from the end finds it at once.
        for (auto it = months.rbegin(); it != months.rend(); ++it) {
            if (it->date == month) {
                it->bytes.Add(row.family, row.bytes);
                break;
            }
        }
    });
}

HistoryError HistoryQuery::Total(HistoryDate first, HistoryDate end, FamilyBytes& total) {
    total = {};
    return ForEachInternetBucket(first, end, [&](const InternetBucketRow& row, HistoryTier) {
        total.Add(row.family, row.bytes);
    });
}

HistoryError HistoryQuery::Executables(HistoryDate first, HistoryDate end,
                                       std::vector<ExecutableUsage>& executables) {
    executables.clear();
    TierCutoffs cutoffs;
    if (HistoryError error = m_store.Cutoffs(cutoffs); !error.ok()) {
        return error;
    }
    // Executables have no five-minute tier, so the hourly window runs open to the future.
    const TierWindow windows[] = {
        {HistoryTier::kDaily, kBeginning, cutoffs.hourlyFrom},
        {HistoryTier::kHourly, cutoffs.hourlyFrom, kNoEnd},
    };
    std::map<std::string, HistoryBytes> sums;
    for (const TierWindow& window : windows) {
        const std::int64_t from = std::max(window.from, FirstBucketOn(first, window.tier, m_zone));
        const std::int64_t to = std::min(window.to, FirstBucketOn(end, window.tier, m_zone));
        if (from >= to) {
            continue;
        }
        // sums accumulates over both tiers: a name present in both gets its daily and its hourly
        // bytes added together.
        if (HistoryError error = m_store.SumExecutables(window.tier, from, to, sums); !error.ok()) {
            return error;
        }
    }
    // The map's name order gives way to SortByBytes' order below.
    executables.reserve(sums.size());
    for (auto& [name, bytes] : sums) {
        executables.push_back(ExecutableUsage{name, bytes});
    }
    SortByBytes(executables);
    return {};
}

HistoryError HistoryQuery::EarliestDate(std::optional<HistoryDate>& date) {
    std::optional<std::int64_t> start;
    if (HistoryError error = m_store.EarliestDay(start); !error.ok()) {
        return error;
    }
    // Reset only once the store has answered, so on error date is left as the caller passed it.
    date.reset();
    if (start) {
        date = BucketDate(*start, HistoryTier::kDaily, m_zone);
    }
    return {};
}

void SortByBytes(std::vector<ExecutableUsage>& executables) {
    std::sort(executables.begin(), executables.end(),
              [](const ExecutableUsage& a, const ExecutableUsage& b) {
                  const std::uint64_t ta = a.bytes.Total();
                  const std::uint64_t tb = b.bytes.Total();
                  // Equal totals fall back to name order, so the order does not depend on the
                  // sort's handling of ties; for example, a and b with equal totals come a then b.
                  return ta != tb ? ta > tb : a.name < b.name;
              });
}

}  // namespace tv

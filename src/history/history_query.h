// The usage history's views: bytes per local hour, day and plan month, and
// per executable over a period. Each bucket is read from the one tier that
// holds every byte of its time (five-minute buckets for the last 48 hours,
// hourly ones for 90 days, daily ones before), and belongs to the local day
// its middle falls in, so that adjacent periods share no byte and lose none.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "history/history_store.h"
#include "history/history_time.h"
#include "platform/time_zone.h"

namespace tv {

struct FamilyBytes {
    HistoryBytes ipv4;
    HistoryBytes ipv6;

    HistoryBytes Both() const {
        HistoryBytes both = ipv4;
        both += ipv6;
        return both;
    }
    FamilyBytes& operator+=(const FamilyBytes& other) {
        ipv4 += other.ipv4;
        ipv6 += other.ipv6;
        return *this;
    }
    void Add(int family, const HistoryBytes& bytes) {
        (family == kFamilyIpv6 ? ipv6 : ipv4) += bytes;
    }
};

// One row of a view: a local hour, day or plan month.
struct UsagePeriod {
    HistoryDate date;  // its first day
    int hour = -1;     // the local hour of an hour's row; -1 for a day or month
    FamilyBytes bytes;
};

struct ExecutableUsage {
    std::string name;  // UTF-8; the unattributed traffic under kUnattributedName
    HistoryBytes bytes;
};

class HistoryQuery {
  public:
    // The store and the zone must outlive the query.
    HistoryQuery(HistoryStore& store, const TimeZoneRule& zone) : m_store(store), m_zone(zone) {}
    HistoryQuery(HistoryStore& store, const TimeZoneRule&& zone) = delete;

    // One row for each local day of [first, end).
    HistoryError Days(HistoryDate first, HistoryDate end, std::vector<UsagePeriod>& days);
    // One row for each local hour of [first, end) that had traffic, in time
    // order; a day older than the hourly buckets comes as one row (hour -1).
    HistoryError Hours(HistoryDate first, HistoryDate end, std::vector<UsagePeriod>& hours);
    // One row for each plan month (starting on startDay) from the one that
    // holds first to the one that holds the day before end.
    HistoryError Months(HistoryDate first, HistoryDate end, int startDay,
                        std::vector<UsagePeriod>& months);
    // The bytes of the local days [first, end).
    HistoryError Total(HistoryDate first, HistoryDate end, FamilyBytes& total);
    // Each executable's bytes over the local days [first, end), most first.
    HistoryError Executables(HistoryDate first, HistoryDate end,
                             std::vector<ExecutableUsage>& executables);
    // The local date of the earliest bytes kept; nothing for an empty history.
    HistoryError EarliestDate(std::optional<HistoryDate>& date);

  private:
    template <typename Add>
    HistoryError ForEachInternetBucket(HistoryDate first, HistoryDate end, Add add);

    HistoryStore& m_store;
    const TimeZoneRule& m_zone;
};

// Orders executables by their bytes, most first, then by name.
void SortByBytes(std::vector<ExecutableUsage>& executables);

}  // namespace tv

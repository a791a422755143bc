// What the usage history adds in one write: Internet bytes by five-minute
// bucket, interface and family, and bytes by hour and executable, each by
// direction. The store adds every five-minute bucket to its hour and day as
// well, so that each size of bucket holds every byte written.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <string>

namespace tv {

struct HistoryBytes {
    std::uint64_t down = 0;  // received
    std::uint64_t up = 0;    // sent

    bool Empty() const { return down == 0 && up == 0; }
    std::uint64_t Total() const { return down + up; }
    HistoryBytes& operator+=(const HistoryBytes& other) {
        down += other.down;
        up += other.up;
        return *this;
    }
    friend bool operator==(const HistoryBytes&, const HistoryBytes&) = default;
};

// IP version of the traffic: 4 or 6, as the file keeps it.
inline constexpr int kFamilyIpv4 = 4;
inline constexpr int kFamilyIpv6 = 6;

struct InternetBucketKey {
    std::int64_t start = 0;     // UTC seconds, a multiple of five minutes
    std::string interfaceName;  // as the system names it
    int family = kFamilyIpv4;
    friend auto operator<=>(const InternetBucketKey&, const InternetBucketKey&) = default;
};

struct ExecutableBucketKey {
    std::int64_t start = 0;  // UTC seconds, a multiple of an hour
    std::string name;        // UTF-8; the unattributed traffic under its English name
    friend auto operator<=>(const ExecutableBucketKey&, const ExecutableBucketKey&) = default;
};

struct HistoryBatch {
    std::map<InternetBucketKey, HistoryBytes> internet;
    std::map<ExecutableBucketKey, HistoryBytes> executables;
    // The latest instant bytes were placed at (UTC seconds): no later write
    // places bytes before it, unless the clock went far back.
    std::int64_t latest = 0;
    // Small values the keeper keeps beside the bytes (the month's notices).
    std::map<std::string, std::int64_t> settings;

    bool Empty() const { return internet.empty() && executables.empty() && settings.empty(); }
    // Adds a later batch (one that could not be written yet waits for the next).
    void Merge(const HistoryBatch& later);
};

}  // namespace tv

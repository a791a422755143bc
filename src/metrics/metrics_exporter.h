// Turns the meter's snapshots into the families a Prometheus scrape reads.
// Fed every tick; each counter grows by what that tick added, so every series
// is monotonic while the program runs, whatever the meter follows or forgets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "meter/meter_snapshot.h"
#include "platform/metrics_endpoint.h"

namespace tv {

// The label value that sums the executables without a series of their own:
// like the unattributed name, it holds a '/', which no executable's name can.
inline constexpr const char* kOtherExecutablesLabel = "[other/executables]";

struct MetricsOptions {
    // At most this many executables have a series of their own.
    std::size_t maxExecutables = 20;
    // A named executable idle for this many ticks may give its series up to
    // a busy one without a series.
    std::uint64_t idleTicksBeforeHandover = 300;
    std::string version;  // the build_info label
};

class MetricsExporter {
  public:
    explicit MetricsExporter(MetricsOptions options);

    // Counts what this snapshot adds and returns every family as it now stands.
    std::shared_ptr<const MetricFamilies> Update(const MeterSnapshot& snapshot);

  private:
    struct Directions {
        std::uint64_t down = 0;
        std::uint64_t up = 0;
    };
    // Internet bytes of one interface: both directions of each family.
    struct InterfaceBytes {
        Directions ipv4;
        Directions ipv6;
    };
    struct ExecutableSeries {
        Directions bytes;
        std::uint64_t lastActiveTick = 0;
    };
    // The totals the previous snapshot showed, to take growth from.
    struct Seen {
        std::uint64_t down4 = 0, up4 = 0, down6 = 0, up6 = 0;
        std::uint64_t dropped = 0;
        std::uint64_t flowRecordsLost = 0;
    };

    void CountInternet(const MeterSnapshot& snapshot);
    void CountExecutables(const MeterSnapshot& snapshot);
    MetricFamilies Families(const MeterSnapshot& snapshot) const;

    MetricsOptions m_options;
    std::uint64_t m_ticks = 0;
    Seen m_seen;
    std::string m_lastInterface;  // the interface of the latest tick that named one
    std::map<std::string, InterfaceBytes> m_internet;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_flowRecordsLost = 0;
    // Per executable (UTF-8 name): the bytes the previous snapshot showed.
    std::map<std::string, Directions> m_seenExecutables;
    Directions m_seenUnattributed;
    std::map<std::string, ExecutableSeries> m_named;  // at most maxExecutables
    // The series given up, as they stood: one that comes back goes on from there.
    std::map<std::string, Directions> m_retired;
    Directions m_others;
    Directions m_unattributed;
};

}  // namespace tv

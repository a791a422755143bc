/*
 * Defines two namespace-scope atomic byte counters, zero at start, apart from TrafficTotals.
 */
#include "capture/traffic_totals.h"

namespace tv {

std::atomic<std::uint64_t> totalUpBytes{0};
std::atomic<std::uint64_t> totalDownBytes{0};

}  // namespace tv

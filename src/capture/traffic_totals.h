// The machine's Internet byte totals since the capture began. Written only by
// the capture thread; read by the meter without a lock, each as one indivisible
// 64-bit value.
#pragma once

#include <atomic>
#include <cstdint>

namespace tv {

struct TrafficTotals {
    // Both families: sent by the monitored addresses, received by them.
    std::atomic<std::uint64_t> totalUpBytes{0};
    std::atomic<std::uint64_t> totalDownBytes{0};
    // The IPv6 part of each (the rest is IPv4).
    std::atomic<std::uint64_t> ipv6UpBytes{0};
    std::atomic<std::uint64_t> ipv6DownBytes{0};
};

}  // namespace tv

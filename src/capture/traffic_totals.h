// The machine's Internet byte totals since the capture began. Written only by
// the capture thread; read by the meter without a lock, each as one indivisible
// 64-bit value.
#pragma once

#include <atomic>
#include <cstdint>

namespace tv {

struct TrafficTotals {
    std::atomic<std::uint64_t> totalUpBytes{0};    // sent by the monitored address
    std::atomic<std::uint64_t> totalDownBytes{0};  // received by it
};

}  // namespace tv

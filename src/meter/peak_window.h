// The largest graph sample of the last N ticks, both directions together: what
// a graph holding N samples per series reports as its peak. The terminal meter
// feeds its scale from it as the desktop graph does from PeakSample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tv {

class PeakWindow {
  public:
    static constexpr std::size_t kDefaultDepth = 200;
    explicit PeakWindow(std::size_t depth = kDefaultDepth);
    // Adds one tick's two samples (the oldest tick falls out when full).
    void Add(std::int32_t downSample, std::int32_t upSample);
    // The largest sample held, at least 0.
    std::int32_t Peak() const;

  private:
    std::vector<std::int32_t> ticks_;  // max of the two samples per tick
    std::size_t next_ = 0;
    std::size_t count_ = 0;
};

}  // namespace tv

/*
 * Keeps the larger of each tick's two samples in a ring of fixed depth. Peak scans only the first
 * count_ slots, which are exactly the ones filled so far.
 */
#include "meter/peak_window.h"

#include <algorithm>

namespace tv {

// A depth of 0 becomes 1, so the modulo in Add never divides by zero.
PeakWindow::PeakWindow(std::size_t depth) : ticks_(std::max<std::size_t>(depth, 1), 0) {}

void PeakWindow::Add(std::int32_t downSample, std::int32_t upSample) {
    ticks_[next_] = std::max(downSample, upSample);
    next_ = (next_ + 1) % ticks_.size();
    count_ = std::min(count_ + 1, ticks_.size());
}

std::int32_t PeakWindow::Peak() const {
    std::int32_t peak = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        peak = std::max(peak, ticks_[i]);
    }
    return peak;
}

}  // namespace tv

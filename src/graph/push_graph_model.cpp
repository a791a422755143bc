/*
 * Keeps the push graph's samples and turns them into geometry, independent of any window system.
 * Each series exists twice: once in series_ for the main graph and once in miniSeries_ for the
 * 16-pixel miniature. AppendSample stores a value in both, shifted by the range minimum. Before a
 * paint, PrepareSeries pads and trims the main series to the capacity, and PrepareMiniature keeps
 * the newest 16 miniature samples and fixes their scale. The drawing then asks for points, bars
 * and grid lines, and every y comes from ValueY.
 */
#include "graph/push_graph_model.h"

#include <algorithm>

namespace tv {

namespace {
// The most recently added series with the id wins.
template <typename Lines>
auto FindLast(Lines& lines, std::uint32_t id) -> decltype(&lines.front()) {
    // Searches from the back, so that when a series id was added more than once, the newest series
    // is found.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->id == id) {
            return &*it;
        }
    }
    return nullptr;
}
}  // namespace

PushGraphLine* PushGraphModel::Find(std::vector<PushGraphLine>& lines, std::uint32_t id) {
    return FindLast(lines, id);
}

bool PushGraphModel::AddSeries(std::uint32_t id, Colour colour) {
    series_.push_back(PushGraphLine{colour, id, false, {}});
    miniSeries_.push_back(PushGraphLine{colour, id, false, {}});
    return true;
}

bool PushGraphModel::SetSeriesBars(std::uint32_t id, bool bars) {
    PushGraphLine* line = Find(series_, id);
    if (line == nullptr) {
        return false;
    }
    line->bars = bars;
    return true;
}

bool PushGraphModel::AppendSample(std::int32_t value, std::uint32_t id) {
    PushGraphLine* line = Find(series_, id);
    if (line == nullptr) {
        return false;
    }
    const std::int32_t clamped = std::clamp(value, rangeMin_, rangeMax_);
    // Shifts the value so the range minimum becomes 0. For example, with a range of -50..50, a
    // value of 20 is stored as 70 and -80 is stored as 0. The subtraction is done in 64 bits, and
    // SetRange keeps the result within int32.
    const auto stored = static_cast<std::int32_t>(static_cast<std::int64_t>(clamped) - rangeMin_);
    line->samples.push_back(stored);
    PushGraphLine* mini = Find(miniSeries_, id);
    if (mini == nullptr) {
        return false;
    }
    // The miniature copy gets the same stored value, so both views show the same samples.
    mini->samples.push_back(stored);
    return true;
}

bool PushGraphModel::SetRange(std::int32_t minimum, std::int32_t maximum) {
    if (maximum <= minimum) {
        return false;
    }
    // A stored value must fit in 32 bits.
    if (static_cast<std::int64_t>(maximum) - minimum > INT32_MAX) {
        return false;
    }
    rangeMin_ = minimum;
    rangeMax_ = maximum;
    return true;
}

std::int32_t PushGraphModel::CapacityFor(int width, int spacing) {
    if (spacing <= 0) {
        spacing = 1;
    }
    // A partial step at the edge counts as one more sample, and 2 are added on top. Example: width
    // 101 at spacing 2 gives 50 + 1 + 2 = 53.
    std::int32_t capacity = width / spacing;
    if (width % spacing != 0) {
        ++capacity;
    }
    capacity += 2;
    return capacity <= 0 ? 1 : capacity;
}

void PushGraphModel::PrepareSeries(int clientWidth) {
    // The capacity stays fixed until ResetCapacity, even if the client width changes.
    if (capacity_ == -1) {
        capacity_ = CapacityFor(clientWidth, sampleSpacing_);
    }
    std::size_t longest = 0;
    for (const PushGraphLine& line : series_) {
        longest = std::max(longest, line.samples.size());
    }
    if (longest == 0) {
        return;
    }
    const auto capacity = static_cast<std::size_t>(capacity_);
    for (PushGraphLine& line : series_) {
        auto& samples = line.samples;
        if (samples.empty()) {
            samples.push_back(0);
        }
        if (samples.size() < longest) {
            // Shorter series are padded at their end with copies of their last value, and empty
            // series are first given a 0, so that all series end up the same length.
            samples.resize(longest, samples.back());
        }
        if (samples.size() >= capacity) {
            // Trims to one below capacity. Example: with a capacity of 52, a series of 60 samples
            // loses its 9 oldest and keeps 51.
            samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(
                                                                 samples.size() - capacity + 1));
        }
    }
}

std::int32_t PushGraphModel::PeakSample() const {
    std::int32_t peak = 0;
    const auto count = static_cast<std::uint32_t>(series_.size());
    // Only ids below the number of series are visited, and for each id the newest series with that
    // id is used.
    for (std::uint32_t id = 0; id < count; ++id) {
        const PushGraphLine* line = FindLast(series_, id);
        if (line == nullptr) {
            continue;
        }
        for (std::int32_t v : line->samples) {
            peak = std::max(peak, v);
        }
    }
    return peak;
}

int PushGraphModel::ValueY(std::int64_t value, int height, std::int64_t span) {
    if (span <= 0) {
        span = 1;
    }
    // Example: height 100, span 100, value 25 gives y 75. The product is taken in 64 bits before
    // the division, so large spans cannot overflow it.
    return static_cast<int>(height - static_cast<std::int64_t>(height) * value / span);
}

std::vector<GraphPoint> PushGraphModel::PolylinePoints(const PushGraphLine& line, int right,
                                                       int height) const {
    const auto n = static_cast<int>(line.samples.size());
    const int s = sampleSpacing_;
    std::vector<GraphPoint> points;
    points.reserve(static_cast<std::size_t>(n) + 1);
    // Starts at the bottom, one step left of the first sample. Example: n 3, spacing 2, right 100
    // puts the start at (94, height) and the samples at x 94, 96 and 98.
    points.push_back({right - n * s, height});
    for (int k = 0; k < n; ++k) {
        points.push_back({right - (n - k) * s,
                          ValueY(line.samples[static_cast<std::size_t>(k)], height, RangeSpan())});
    }
    return points;
}

std::vector<GraphRect> PushGraphModel::BarRects(const PushGraphLine& line, int left,
                                                int height) const {
    const int s = sampleSpacing_;
    std::vector<GraphRect> rects;
    rects.reserve(line.samples.size());
    for (std::size_t k = 0; k < line.samples.size(); ++k) {
        // Bars begin one pixel to the right of their slot and are s - 1 wide. At spacing 2 from
        // left 0 this gives x 1..2 for the first bar and 3..4 for the second.
        const int barLeft = left + static_cast<int>(k) * s + 1;
        rects.push_back(
            {barLeft, ValueY(line.samples[k], height, RangeSpan()), barLeft + s - 1, height});
    }
    return rects;
}

std::vector<int> PushGraphModel::GridRows(int height, int spacing) {
    std::vector<int> rows;
    if (spacing <= 0) {
        return rows;
    }
    // Example: height 10 with spacing 4 gives rows 9, 5 and 1.
    for (int y = height - 1; y >= 0; y -= spacing) {
        rows.push_back(y);
    }
    return rows;
}

std::vector<int> PushGraphModel::GridColumns(int left, int right, int spacing) {
    std::vector<int> columns;
    if (spacing <= 0) {
        return columns;
    }
    for (int x = left; x < right; x += spacing) {
        columns.push_back(x);
    }
    return columns;
}

std::size_t PushGraphModel::LongestMiniature() const {
    std::size_t longest = 0;
    for (const PushGraphLine& line : miniSeries_) {
        longest = std::max(longest, line.samples.size());
    }
    return longest;
}

bool PushGraphModel::PrepareMiniature() {
    constexpr auto kKeep = static_cast<std::size_t>(kMiniatureSize);
    for (PushGraphLine& line : miniSeries_) {
        if (line.samples.size() > kKeep) {
            // Removes the oldest samples and keeps the newest 16.
            line.samples.erase(line.samples.begin(),
                               line.samples.end() - static_cast<std::ptrdiff_t>(kKeep));
        }
    }
    if (LongestMiniature() == 0) {
        return false;
    }
    miniMin_ = 0;
    // The scale floor of 10 keeps small values from filling the whole miniature. The minimum is
    // always 0, because stored values are never negative.
    miniMax_ = kMiniatureMinimumScale;
    for (const PushGraphLine& line : miniSeries_) {
        for (std::int32_t v : line.samples) {
            miniMax_ = std::max(miniMax_, v);
        }
    }
    return true;
}

namespace {
// Position x of the 16-pixel miniature in a square of size pixels.
int MiniatureX(int x, int size) {
    // Example: x 3 in a 32-pixel square becomes 6.
    return x * size / PushGraphModel::kMiniatureSize;
}
}  // namespace

std::vector<GraphPoint> PushGraphModel::MiniaturePolyline(const PushGraphLine& line,
                                                          int size) const {
    const std::int64_t span = static_cast<std::int64_t>(miniMax_) - miniMin_;
    std::vector<GraphPoint> points;
    if (line.samples.empty() || size <= 0) {
        return points;
    }
    points.reserve(line.samples.size() + 1);
    // When the longest miniature series holds a single sample, the line starts at the bottom edge,
    // so that one value still gets a visible segment.
    const int firstY = LongestMiniature() == 1 ? size : ValueY(line.samples[0], size, span);
    points.push_back({0, firstY});
    for (std::size_t k = 0; k < line.samples.size(); ++k) {
        points.push_back(
            {MiniatureX(static_cast<int>(k), size), ValueY(line.samples[k], size, span)});
    }
    return points;
}

std::vector<GraphRect> PushGraphModel::MiniatureBarRects(const PushGraphLine& line,
                                                         int size) const {
    const std::int64_t span = static_cast<std::int64_t>(miniMax_) - miniMin_;
    std::vector<GraphRect> rects;
    if (size <= 0) {
        return rects;
    }
    rects.reserve(line.samples.size());
    for (std::size_t k = 0; k < line.samples.size(); ++k) {
        const int left = static_cast<int>(k) + 1;
        // At spacing 2 and size 16, bar k runs from x k+1 to k+2.
        rects.push_back({MiniatureX(left, size), ValueY(line.samples[k], size, span),
                         MiniatureX(static_cast<int>(k) + sampleSpacing_, size), size});
    }
    return rects;
}

std::vector<int> PushGraphModel::MiniatureGridRows(int size) {
    std::vector<int> rows;
    for (int y = kMiniatureSize - 1; y >= 1; y -= 2) {
        // Mirrors the 16-pixel pattern from the bottom. At 32 pixels, for example, the rows are
        // 31, 27, and so on.
        rows.push_back(size - 1 - MiniatureX(kMiniatureSize - 1 - y, size));
    }
    return rows;
}

std::vector<int> PushGraphModel::MiniatureGridColumns(int size) {
    std::vector<int> columns;
    for (int x = 1; x < kMiniatureSize; x += 2) {
        columns.push_back(MiniatureX(x, size));
    }
    return columns;
}

namespace {
std::uint8_t Shift(std::uint8_t channel, int delta) {
    // Black channels stay black, so that pure primaries keep their hue at the edges.
    if (channel == 0) {
        return 0;
    }
    // Example: a channel of 250 plus 40 is clamped to 255.
    return static_cast<std::uint8_t>(std::clamp(channel + delta, 0, 255));
}
}  // namespace

Colour PushGraphModel::LightEdge(Colour c) {
    return Rgb(Shift(RedOf(c), 40), Shift(GreenOf(c), 40), Shift(BlueOf(c), 40));
}

Colour PushGraphModel::DarkEdge(Colour c) {
    return Rgb(Shift(RedOf(c), -40), Shift(GreenOf(c), -40), Shift(BlueOf(c), -40));
}

}  // namespace tv

// The sample arithmetic of the push graph, free of any window system: the
// series and their stored values, the capacity, the preparation that pads and
// trims the series before a paint, the vertical scale, and the miniature's own
// copies of the series. The graph widget draws what this model computes.
#pragma once

#include <cstdint>
#include <vector>

#include "graph/colour.h"

namespace tv {

struct GraphPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const GraphPoint&, const GraphPoint&) = default;
};

struct GraphRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const GraphRect&, const GraphRect&) = default;
};

// One series of the graph.
struct PushGraphLine {
    Colour colour = 0;
    std::uint32_t id = 0;
    bool bars = false;
    std::vector<std::int32_t> samples;  // stored values, oldest first
};

class PushGraphModel {
  public:
    static constexpr int kMiniatureSize = 16;
    static constexpr int kMiniatureMinimumScale = 10;

    // Appends a series to the main and to the miniature set.
    bool AddSeries(std::uint32_t id, Colour colour);
    // Sets the bars flag of the main series with the id; false when there is none.
    bool SetSeriesBars(std::uint32_t id, bool bars);

    // Stores the clamped value in the main and then in the miniature series of
    // the id; false when either is missing (the main series keeps its sample).
    bool AppendSample(std::int32_t value, std::uint32_t id);

    // The maximum must exceed the minimum; an empty range is refused (false)
    // and the previous range stays, so the scale never divides by zero.
    bool SetRange(std::int32_t minimum, std::int32_t maximum);
    std::int32_t RangeMinimum() const { return rangeMin_; }
    std::int32_t RangeMaximum() const { return rangeMax_; }
    std::int64_t RangeSpan() const {
        return static_cast<std::int64_t>(rangeMax_) - static_cast<std::int64_t>(rangeMin_);
    }

    // Pixels between two samples; 0 counts as 1.
    void SetSampleSpacing(std::uint16_t pixels) { sampleSpacing_ = pixels == 0 ? 1 : pixels; }
    std::uint16_t SampleSpacing() const { return sampleSpacing_; }

    // -1 until the next preparation computes it for the client width.
    std::int32_t Capacity() const { return capacity_; }
    void ResetCapacity() { capacity_ = -1; }
    static std::int32_t CapacityFor(int width, int spacing);

    // The preparation step of a paint: computes the capacity when unset, then
    // pads every main series to the longest one and drops the oldest samples
    // until fewer than capacity remain. Repeating it changes nothing.
    void PrepareSeries(int clientWidth);

    // Largest stored value of the main series with ids 0 .. n-1; at least 0.
    std::int32_t PeakSample() const;

    // y of a stored value on a client area of the given height: v = 0 is the
    // bottom edge, v = span the top; the product is formed in 64 bits.
    static int ValueY(std::int64_t value, int height, std::int64_t span);

    // Geometry of a main series on the client rectangle (left, 0)-(right, height).
    std::vector<GraphPoint> PolylinePoints(const PushGraphLine& line, int right, int height) const;
    std::vector<GraphRect> BarRects(const PushGraphLine& line, int left, int height) const;

    // Grid lines: rows anchored at the bottom edge, columns from the left edge.
    static std::vector<int> GridRows(int height, int spacing);
    static std::vector<int> GridColumns(int left, int right, int spacing);

    // The miniature: keeps the newest 16 samples of each miniature series and
    // fixes the miniature's scale (at least 10); false when there is nothing
    // to draw.
    bool PrepareMiniature();
    std::int32_t MiniatureMaximum() const { return miniMax_; }
    std::int32_t MiniatureMinimum() const { return miniMin_; }
    // The miniature's line or bars in a square of size pixels: the 16x16
    // drawing at 16, the same samples spread over the square at any other
    // size (a tray host may ask for 22, 24 or 32 pixels).
    std::vector<GraphPoint> MiniaturePolyline(const PushGraphLine& line,
                                              int size = kMiniatureSize) const;
    std::vector<GraphRect> MiniatureBarRects(const PushGraphLine& line,
                                             int size = kMiniatureSize) const;
    // The miniature grid's rows and columns in a square of size pixels (every
    // other pixel at 16: rows 15, 13, ..., 1 and columns 1, 3, ..., 15).
    static std::vector<int> MiniatureGridRows(int size);
    static std::vector<int> MiniatureGridColumns(int size);

    const std::vector<PushGraphLine>& Series() const { return series_; }
    const std::vector<PushGraphLine>& MiniatureSeries() const { return miniSeries_; }

    // The light and dark edge colours of a bar: each non-zero channel plus or
    // minus 40 within 0..255; a zero channel stays 0.
    static Colour LightEdge(Colour colour);
    static Colour DarkEdge(Colour colour);

  private:
    // The most recently added series with the id wins.
    static PushGraphLine* Find(std::vector<PushGraphLine>& lines, std::uint32_t id);
    std::size_t LongestMiniature() const;

    std::int32_t capacity_ = -1;
    std::int32_t rangeMax_ = 100;
    std::int32_t rangeMin_ = 0;
    std::uint16_t sampleSpacing_ = 2;
    std::vector<PushGraphLine> series_;
    std::vector<PushGraphLine> miniSeries_;
    std::int32_t miniMax_ = 0;
    std::int32_t miniMin_ = 0;
};

}  // namespace tv

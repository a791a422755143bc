// Icon 128: a small picture of the meter's graph. A black square in a grey
// frame, a faint dark-green grid, and a bright green jagged line across it.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "res/resources.h"

namespace tv::res {
namespace {

// Packs the channels into one opaque pixel with red in bits 16 to 23, green in 8 to 15 and blue in
// 0 to 7; each channel must be 0 to 255 or it spills into its neighbour, e.g. Argb(0, 72, 0) gives
// 0xFF004800.
constexpr std::uint32_t Argb(int r, int g, int b) {
    return 0xFF000000u | (static_cast<std::uint32_t>(r) << 16) |
           (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(b);
}

// The light grey paints the top and left frame strips and the dark grey the bottom and right ones.
constexpr std::uint32_t kFrameLight = Argb(192, 192, 192);
constexpr std::uint32_t kFrameDark = Argb(128, 128, 128);
constexpr std::uint32_t kBlack = Argb(0, 0, 0);
constexpr std::uint32_t kGrid = Argb(0, 72, 0);
constexpr std::uint32_t kLine = Argb(0, 255, 0);

// The jagged line's corners as fractions of the inner square.
constexpr double kCorners[][2] = {{0.00, 0.78}, {0.18, 0.50}, {0.32, 0.70}, {0.50, 0.18},
                                  {0.66, 0.58}, {0.80, 0.34}, {1.00, 0.62}};

// A square of size by size pixels, row by row from the top, all zero until painted.
class Canvas {
  public:
    explicit Canvas(int size) : size_(size), pixels_(static_cast<std::size_t>(size) * size) {}
    // Points off the canvas are dropped, so thick strokes near an edge need no clipping by the
    // caller.
    void Set(int x, int y, std::uint32_t colour) {
        if (x >= 0 && y >= 0 && x < size_ && y < size_) {
            pixels_[static_cast<std::size_t>(y) * size_ + x] = colour;
        }
    }
    // A line of the given thickness, stepped along its longer axis.
    void Line(int x0, int y0, int x1, int y1, int thickness, std::uint32_t colour) {
        // Steps along the longer axis so neighbouring points are at most one pixel apart, e.g.
        // (0,0) to (10,4) plots 11 points.
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int i = 0; i <= steps; ++i) {
            // A zero-length line plots its start point once instead of dividing by zero.
            const double t = steps == 0 ? 0.0 : static_cast<double>(i) / steps;
            const int x = static_cast<int>(std::lround(x0 + t * (x1 - x0)));
            const int y = static_cast<int>(std::lround(y0 + t * (y1 - y0)));
            for (int dx = 0; dx < thickness; ++dx) {
                for (int dy = 0; dy < thickness; ++dy) {
                    // A square brush centred by subtracting thickness/2; for thickness 2 it covers
                    // offsets -1 and 0, so even sizes lean up and left.
                    Set(x + dx - thickness / 2, y + dy - thickness / 2, colour);
                }
            }
        }
    }
    // Moves the pixels out, leaving the canvas empty, so it is called once.
    std::vector<std::uint32_t> Take() { return std::move(pixels_); }

  private:
    int size_;
    std::vector<std::uint32_t> pixels_;
};

}  // namespace

// Zero or negative sizes give an empty image.
std::vector<std::uint32_t> DrawApplicationIcon(int size) {
    if (size <= 0) {
        return {};
    }
    Canvas canvas(size);
    // Frame width is a sixteenth of the side, at least one: 8 pixels at 128, 1 at 16.
    const int frame = std::max(1, size / 16);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Where a light strip meets a dark one (top right, bottom left), the light colour wins
            // because lit is tested first.
            const bool outer = x < frame || y < frame || x >= size - frame || y >= size - frame;
            const bool lit = x < frame || y < frame;
            canvas.Set(x, y, outer ? (lit ? kFrameLight : kFrameDark) : kBlack);
        }
    }
    // At size 128 the inner side is 112 and the spacing max(3, 22) is 22, giving grid lines at
    // offsets 22, 44, 66, 88 and 110.
    const int inner = size - 2 * frame;
    const int spacing = std::max(3, inner / 5);
    for (int offset = spacing; offset < inner; offset += spacing) {
        for (int i = 0; i < inner; ++i) {
            // Horizontal lines count up from the bottom inner row, vertical ones right from the
            // inner left column.
            canvas.Set(frame + i, size - frame - 1 - offset, kGrid);
            canvas.Set(frame + offset, frame + i, kGrid);
        }
    }
    const int thickness = std::max(1, size / 16);
    // Using inner - 1 maps fraction 1.0 onto the last inner pixel: at 128, 8 + 111 = 119 = 128 - 8
    // - 1.
    const double span = inner - 1;
    for (std::size_t i = 0; i + 1 < std::size(kCorners); ++i) {
        // Fractions map from the inner top-left corner, so a y of 0.18 sits high; at 128, 0.50
        // gives 8 + lround(55.5) = 64.
        const auto px = [&](double f) { return frame + static_cast<int>(std::lround(f * span)); };
        canvas.Line(px(kCorners[i][0]), px(kCorners[i][1]), px(kCorners[i + 1][0]),
                    px(kCorners[i + 1][1]), thickness, kLine);
    }
    return canvas.Take();
}

}  // namespace tv::res

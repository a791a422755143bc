// The installed icons are drawn from packaging/tallyvane.svg; the program's
// own icon is drawn by res/app_icon.cpp. Both must show the same design:
// rendered at the design's size, 128 pixels, they agree but for the
// smoothing of the line's edges.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "res/resources.h"

namespace tv {
namespace {

constexpr int kDesignSize = 128;

// Share of the pixels whose colour differs clearly (a channel by more than a
// quarter of its range) between the program's icon and a picture.
double DifferingShare(const std::vector<std::uint32_t>& icon,
                      const std::function<QRgb(int x, int y)>& picture) {
    int differing = 0;
    for (int y = 0; y < kDesignSize; ++y) {
        for (int x = 0; x < kDesignSize; ++x) {
            const std::uint32_t a = icon[static_cast<std::size_t>(y) * kDesignSize + x];
            const QRgb b = picture(x, y);
            const int dr = std::abs(static_cast<int>((a >> 16) & 0xFF) - qRed(b));
            const int dg = std::abs(static_cast<int>((a >> 8) & 0xFF) - qGreen(b));
            const int db = std::abs(static_cast<int>(a & 0xFF) - qBlue(b));
            if (std::max({dr, dg, db}) > 64) {
                ++differing;
            }
        }
    }
    return static_cast<double>(differing) / (kDesignSize * kDesignSize);
}

TEST(IconDesignTest, TheScalableIconDrawsTheProgramsIcon) {
    const QString path = TALLYVANE_PACKAGING_BUILD_DIR "/icons/128x128/tallyvane.png";
    QImage rendered(path);
    ASSERT_FALSE(rendered.isNull()) << "no icon rendered from the SVG at " << path.toStdString()
                                    << " (rsvg-convert, from scripts/setup, draws it)";
    ASSERT_EQ(rendered.size(), QSize(kDesignSize, kDesignSize));
    rendered = rendered.convertToFormat(QImage::Format_ARGB32);
    const std::vector<std::uint32_t> icon = res::DrawApplicationIcon(kDesignSize);
    ASSERT_EQ(icon.size(), static_cast<std::size_t>(kDesignSize * kDesignSize));

    EXPECT_LT(DifferingShare(icon, [&](int x, int y) { return rendered.pixel(x, y); }), 0.02);
    // The measure tells designs apart: the same picture mirrored is far off.
    EXPECT_GT(
        DifferingShare(icon, [&](int x, int y) { return rendered.pixel(kDesignSize - 1 - x, y); }),
        0.10);
}

}  // namespace
}  // namespace tv

/*
 * Helpers for tests that judge screenshots by colour. CountPixels counts the pixels in a rectangle
 * that pass a colour test, and Near and InMiniaturePalette supply such tests. SavePicture writes a
 * picture as PNG.
 */
#include "desktop/picture_checks.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace tv::test {

int CountPixels(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& test) {
    // Clipping keeps pixel() inside the image; an area wholly outside counts 0.
    const QRect clipped = area.intersected(image.rect());
    int count = 0;
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            count += test(image.pixel(x, y)) ? 1 : 0;
        }
    }
    return count;
}

std::function<bool(QRgb)> Near(QRgb colour, int tolerance) {
    return [colour, tolerance](QRgb p) {
        // Alpha is ignored; with tolerance 8, qRgb(5, 130, 3) counts as Near kGrid.
        return std::abs(qRed(p) - qRed(colour)) <= tolerance &&
               std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
               std::abs(qBlue(p) - qBlue(colour)) <= tolerance;
    };
}

bool InMiniaturePalette(QRgb p) {
    const int r = qRed(p);
    const int g = qGreen(p);
    const int b = qBlue(p);
    // Yellow (255, 255, 0) fails all three: its spread is 255, and red and green are both over 40.
    const bool grey = std::max({r, g, b}) - std::min({r, g, b}) <= 24 && r <= 210;
    const bool green = r <= 40 && b <= 40;
    const bool red = g <= 40 && b <= 40;
    return grey || green || red;
}

std::string SavePicture(const QImage& image, const std::string& name) {
    const std::filesystem::path dir = TALLYVANE_PICTURE_DIR;
    std::error_code ignored;
    // A failure here is not reported: the save then fails and the path comes back empty.
    std::filesystem::create_directories(dir, ignored);
    const std::string path = (dir / name).string();
    return image.save(QString::fromStdString(path), "PNG") ? path : std::string();
}

}  // namespace tv::test

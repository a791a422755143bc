/*
 * Copies the square 32-bit pixel buffer that res::DrawApplicationIcon draws into a Qt image one
 * row at a time, and puts the 16, 32 and 48 pixel images together in one icon.
 */
#include "controls/qt/app_icon.h"

#include <QPixmap>
#include <cstring>

#include "res/resources.h"

namespace tv {

QImage ApplicationIconImage(int size) {
    const std::vector<std::uint32_t> pixels = res::DrawApplicationIcon(size);
    QImage image(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y) {
        // Row y starts at y * size in the drawn buffer. For example, row 2 of the 16 pixel image
        // starts at pixel 32.
        std::memcpy(image.scanLine(y), pixels.data() + static_cast<std::size_t>(y) * size,
                    static_cast<std::size_t>(size) * sizeof(std::uint32_t));
    }
    return image;
}

QIcon ApplicationIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) {
        icon.addPixmap(QPixmap::fromImage(ApplicationIconImage(size)));
    }
    return icon;
}

}  // namespace tv

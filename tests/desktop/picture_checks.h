// What a picture of the meter shows, by colour: the graph's black background
// and dark green grid, the download's green and the upload's red.
#pragma once

#include <QImage>
#include <QRect>
#include <QRgb>
#include <functional>
#include <string>

namespace tv::test {

inline constexpr QRgb kBackground = qRgb(0, 0, 0);
inline constexpr QRgb kGrid = qRgb(0, 128, 0);
inline constexpr QRgb kDown = qRgb(0, 255, 0);
inline constexpr QRgb kUp = qRgb(255, 0, 0);

// Pixels inside area (clipped to the picture) for which test holds.
int CountPixels(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& test);
// A test for a colour, each channel within tolerance.
std::function<bool(QRgb)> Near(QRgb colour, int tolerance = 8);
// The colours a miniature of the graph may hold: black, greys (its frame),
// greens (grid, download) and reds (upload), of any brightness; not their
// mixtures (yellow), not blue, not the light grey of a window.
bool InMiniaturePalette(QRgb pixel);
// Writes the picture to the build's picture folder; the path, or empty on failure.
std::string SavePicture(const QImage& image, const std::string& name);

}  // namespace tv::test

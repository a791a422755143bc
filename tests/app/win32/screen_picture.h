// Pictures of the screen for the Windows desktop tests: grabbed from the
// screen as the user sees it, looked at by colour, and written as PNG files
// to the build's picture folder.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tv::test {

inline constexpr std::uint32_t kGrid = 0x008000;  // 0xRRGGBB
inline constexpr std::uint32_t kDown = 0x00FF00;
inline constexpr std::uint32_t kUp = 0xFF0000;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row from the top
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// What the screen shows in the area (screen coordinates).
Picture GrabScreen(const RECT& area);
// Pixels inside area (picture coordinates, clipped) for which test holds.
int CountPixels(const Picture& picture, const RECT& area,
                const std::function<bool(std::uint32_t)>& test);
std::function<bool(std::uint32_t)> Near(std::uint32_t colour, int tolerance = 8);
// Writes the picture to the build's picture folder; its path, or empty.
std::wstring SavePicture(const Picture& picture, const std::wstring& name);

}  // namespace tv::test

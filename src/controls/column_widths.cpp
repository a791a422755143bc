/*
 * Reads stored column widths from a little-endian byte record and returns them only when the
 * stored count equals the list's heading count and every width is present.
 */
#include "controls/column_widths.h"

namespace tv {
namespace {

constexpr std::size_t kFieldSize = 4;

// Assembles the bytes in unsigned arithmetic and casts only at the end, so FF FF FF FF reads as -1
// without shifting into a sign bit.
std::int32_t ReadInt32Le(const std::uint8_t* p) {
    const std::uint32_t value =
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::optional<std::vector<int>> ParseStoredColumnWidths(const std::uint8_t* bytes, std::size_t size,
                                                        int headingCount) {
    if (bytes == nullptr || size < kFieldSize) {
        return std::nullopt;
    }
    const std::int32_t count = ReadInt32Le(bytes);
    if (count != headingCount || count < 0) {
        return std::nullopt;
    }
    const std::size_t widthCount = static_cast<std::size_t>(count);
    // Divides instead of multiplying the count by four, so nothing can overflow; e.g. 13 bytes
    // hold (13-4)/4 = 2 widths, enough for a count of 2 but not 3, and extra trailing bytes are
    // ignored.
    if ((size - kFieldSize) / kFieldSize < widthCount) {
        return std::nullopt;
    }
    std::vector<int> widths;
    widths.reserve(widthCount);
    for (std::size_t i = 0; i < widthCount; ++i) {
        widths.push_back(ReadInt32Le(bytes + kFieldSize * (i + 1)));
    }
    return widths;
}

}  // namespace tv

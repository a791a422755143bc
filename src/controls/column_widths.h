// Column widths a list finds in the application profile: raw bytes, a 32-bit
// little-endian signed count, then that many 32-bit little-endian signed
// widths, column 0 first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tv {

// The widths, or nothing when there are no bytes, the count is not the
// list's number of headings, or the bytes end before the last width. Never
// reads past size bytes.
std::optional<std::vector<int>> ParseStoredColumnWidths(const std::uint8_t* bytes, std::size_t size,
                                                        int headingCount);

}  // namespace tv

// Reading fields of packet headers, which are in network byte order and not
// necessarily aligned.
#pragma once

#include <cstdint>

namespace tv {

inline std::uint16_t Be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace tv

#include "base/ipv4_text.h"

#include <cstring>

namespace tv {

std::wstring FormatIPv4(std::uint32_t networkOrderAddress) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &networkOrderAddress, sizeof bytes);
    std::wstring text;
    text.reserve(15);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            text.push_back(L'.');
        }
        text += std::to_wstring(bytes[i]);
    }
    return text;
}

}  // namespace tv

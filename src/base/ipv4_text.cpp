/*
 * Converts between an IPv4 address held as four network-order bytes in a 32-bit integer and its
 * dotted decimal text, copying the bytes with memcpy so host byte order never enters.
 */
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

std::optional<std::uint32_t> ParseIPv4(std::wstring_view text) {
    std::uint8_t bytes[4];
    int part = 0;
    int value = -1;
    int digits = 0;
    // The loop runs one position past the end with a virtual '.', so the last byte is stored by
    // the same branch. "1..2.3" fails because value is still -1, and a fifth part fails at part ==
    // 4.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const wchar_t c = i < text.size() ? text[i] : L'.';
        if (c == L'.') {
            if (value < 0 || part == 4) {
                return std::nullopt;
            }
            bytes[part++] = static_cast<std::uint8_t>(value);
            value = -1;
            digits = 0;
        } else if (c >= L'0' && c <= L'9' && digits < 3 && value != 0) {
            // value != 0: no leading zeros ("01" is not a dotted byte)
            value = (value < 0 ? 0 : value * 10) + (c - L'0');
            if (value > 255) {
                return std::nullopt;
            }
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    if (part != 4) {
        return std::nullopt;
    }
    std::uint32_t address;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

}  // namespace tv

/*
 * Turns the raw bytes of the shared level block into text, then that text into a level number.
 */
#include "log/level_text.h"

#include "base/wide_text.h"

namespace tv {

std::wstring DecodeLevelText(const std::uint8_t* bytes, std::size_t size) {
    std::u16string units;
    for (std::size_t i = 0; bytes != nullptr && i + 1 < size; i += 2) {
        // Little-endian: the bytes 0x31, 0x00 form unit 0x0031, L'1'.
        const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) {
            break;
        }
        units.push_back(unit);
    }
    return FromUtf16(units);
}

int ParseLevel(const std::wstring& text) {
    if (text.size() == 1 && text[0] >= L'0' && text[0] <= L'5') {
        return text[0] - L'0';
    }
    return -1;
}

}  // namespace tv

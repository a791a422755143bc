/*
 * Formats doubles with std::to_chars, which ignores the locale. Each result is the characters up
 * to the end pointer that to_chars returns; FixedText widens them one byte per wide character.
 */
#include "base/number_text.h"

#include <charconv>

namespace tv {

std::wstring FixedText(double value, int decimals) {
    char buffer[400];  // the longest double in fixed notation fits
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::wstring(buffer, result.ptr);
}

std::string GeneralText(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    return std::string(buffer, result.ptr);
}

}  // namespace tv

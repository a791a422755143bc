// Byte counts and speeds as the program writes them: a decimal number (digits,
// then optionally a point and more digits) and a decimal unit, "Bytes", "KB",
// "MB", "GB" or "TB", or a speed "B/S", "KB/S" ... "TB/S" ("/s" too, as the
// meter's "100B/s" scale label has it). Read without the locale: the program
// writes them with a point whatever the user's language.
#pragma once

#include <optional>
#include <string_view>

namespace tv {

// The quantity a text stands for, as views into that text.
struct QuantityText {
    std::wstring_view whole;     // the digits before the point, leading zeros dropped
    std::wstring_view fraction;  // the digits after the point
    int unitExponent = 0;        // the unit's power of ten: 0 bytes, 3 KB, ... 12 TB
};

// Nothing for a text of any other shape: a sign, a space, a comma, no digit
// before the unit, a point without digits after it, any other unit.
std::optional<QuantityText> ReadQuantityText(std::wstring_view text);

// -1, 0 or 1 as a is less than, as much as or more than b, exactly: "1.000GB"
// and "1000.000MB" are as much, and "1KB" as much as "1000B/S".
int CompareQuantities(const QuantityText& a, const QuantityText& b);

}  // namespace tv

#include "process/byte_format.h"

#include <cwchar>

#include "base/number_text.h"

namespace tv {
namespace {

// The unit is chosen from the exact value before rounding, so a value just
// below a bound prints as 1000.000 of the smaller unit.
std::wstring Format(std::int64_t value, const wchar_t* const units[5]) {
    wchar_t buffer[64];
    if (value < 1000) {
        std::swprintf(buffer, 64, L"%lld%ls", static_cast<long long>(value), units[0]);
        return buffer;
    }
    const double v = static_cast<double>(value);
    double divisor = 1000000000000.0;
    int unit = 4;
    if (value < 1000000) {
        divisor = 1000.0, unit = 1;
    } else if (value < 1000000000) {
        divisor = 1000000.0, unit = 2;
    } else if (value < 1000000000000) {
        divisor = 1000000000.0, unit = 3;
    }
    return FixedText(v / divisor, 3) + units[unit];
}

}  // namespace

std::wstring FormatBytes(std::int64_t value) {
    static const wchar_t* const kUnits[5] = {L"Bytes", L"KB", L"MB", L"GB", L"TB"};
    return Format(value, kUnits);
}

std::wstring FormatSpeed(std::int64_t value) {
    static const wchar_t* const kUnits[5] = {L"B/S", L"KB/S", L"MB/S", L"GB/S", L"TB/S"};
    return Format(value, kUnits);
}

}  // namespace tv

#include "controls/quantity_text.h"

#include <algorithm>
#include <cstddef>

namespace tv {
namespace {

bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

std::size_t DigitRun(std::wstring_view text, std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && IsDigit(text[end])) {
        ++end;
    }
    return end - from;
}

// The unit's power of ten, or -1 for a text that is no unit of ours.
int UnitExponent(std::wstring_view unit) {
    if (unit == L"Bytes") {
        return 0;
    }
    // "B" alone is a speed's unit only ("B/S"); a byte count says "Bytes".
    const bool speed = unit.size() >= 2 && unit[unit.size() - 2] == L'/' &&
                       (unit.back() == L'S' || unit.back() == L's');
    if (speed) {
        unit.remove_suffix(2);
    }
    constexpr struct {
        std::wstring_view name;
        int exponent;
    } kUnits[] = {{L"B", 0}, {L"KB", 3}, {L"MB", 6}, {L"GB", 9}, {L"TB", 12}};
    for (const auto& known : kUnits) {
        if (unit == known.name && (speed || known.exponent > 0)) {
            return known.exponent;
        }
    }
    return -1;
}

// A quantity as its significant digits d1 d2 d3 ... and its magnitude m: the
// value is 0.d1d2d3... times ten to the power m.
struct Significand {
    std::wstring_view first;   // the digits, in two pieces (before and after
    std::wstring_view second;  // the point), the first one not '0'
    long long magnitude = 0;
    bool IsZero() const { return first.empty() && second.empty(); }
    std::size_t Size() const { return first.size() + second.size(); }
    wchar_t Digit(std::size_t i) const {
        if (i < first.size()) {
            return first[i];
        }
        i -= first.size();
        return i < second.size() ? second[i] : L'0';
    }
};

Significand SignificandOf(const QuantityText& q) {
    Significand s;
    if (!q.whole.empty()) {
        s.first = q.whole;
        s.second = q.fraction;
        s.magnitude = static_cast<long long>(q.whole.size()) + q.unitExponent;
        return s;
    }
    const std::size_t zeros = std::min(q.fraction.find_first_not_of(L'0'), q.fraction.size());
    s.first = q.fraction.substr(zeros);
    s.magnitude = q.unitExponent - static_cast<long long>(zeros);
    return s;
}

}  // namespace

std::optional<QuantityText> ReadQuantityText(std::wstring_view text) {
    const std::size_t wholeDigits = DigitRun(text, 0);
    if (wholeDigits == 0) {
        return std::nullopt;
    }
    std::size_t p = wholeDigits;
    std::wstring_view fraction;
    if (p < text.size() && text[p] == L'.') {
        const std::size_t fractionDigits = DigitRun(text, p + 1);
        if (fractionDigits == 0) {
            return std::nullopt;
        }
        fraction = text.substr(p + 1, fractionDigits);
        p += 1 + fractionDigits;
    }
    const int exponent = UnitExponent(text.substr(p));
    if (exponent < 0) {
        return std::nullopt;
    }
    std::wstring_view whole = text.substr(0, wholeDigits);
    whole.remove_prefix(std::min(whole.find_first_not_of(L'0'), whole.size()));
    return QuantityText{whole, fraction, exponent};
}

int CompareQuantities(const QuantityText& a, const QuantityText& b) {
    const Significand x = SignificandOf(a);
    const Significand y = SignificandOf(b);
    if (x.IsZero() || y.IsZero()) {
        return static_cast<int>(!x.IsZero()) - static_cast<int>(!y.IsZero());
    }
    if (x.magnitude != y.magnitude) {
        return x.magnitude < y.magnitude ? -1 : 1;
    }
    // Same magnitude: digit by digit, the shorter one going on with zeros.
    for (std::size_t i = 0, n = std::max(x.Size(), y.Size()); i < n; ++i) {
        if (const wchar_t dx = x.Digit(i), dy = y.Digit(i); dx != dy) {
            return dx < dy ? -1 : 1;
        }
    }
    return 0;
}

}  // namespace tv

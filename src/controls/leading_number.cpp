#include "controls/leading_number.h"

#include <climits>
#include <cwctype>

namespace tv {

int LeadingNumber(std::wstring_view text) {
    std::size_t p = 0;
    while (p < text.size() && std::iswspace(static_cast<wint_t>(text[p]))) {
        ++p;
    }
    bool negative = false;
    if (p < text.size() && (text[p] == L'+' || text[p] == L'-')) {
        negative = text[p] == L'-';
        ++p;
    }
    // Counted in 64 bits and held just past the int range, so a long run of
    // digits saturates instead of overflowing.
    constexpr long long kLimit = static_cast<long long>(INT_MAX) + 1;
    long long magnitude = 0;
    for (; p < text.size() && text[p] >= L'0' && text[p] <= L'9'; ++p) {
        if (magnitude < kLimit) {
            magnitude = magnitude * 10 + (text[p] - L'0');
        }
    }
    if (negative) {
        return magnitude >= kLimit ? INT_MIN : static_cast<int>(-magnitude);
    }
    return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

}  // namespace tv

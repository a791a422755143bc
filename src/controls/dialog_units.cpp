/*
 * Integer scaling with rounding, and the derivation of dialog base units from a measured letter
 * width and a font height.
 */
#include "controls/dialog_units.h"

#include <cstdint>

namespace tv {

// Computes a*b/c in 64 bits, rounding halves away from zero: MulDiv(7,3,2) is (21+1)/2 = 11 and
// MulDiv(-7,3,2) is -11; a zero divisor returns -1.
int MulDiv(int a, int b, int c) {
    if (c == 0) {
        return -1;
    }
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    const std::int64_t half = (c < 0 ? -static_cast<std::int64_t>(c) : c) / 2;
    const bool negative = (product < 0) != (c < 0);
    const std::int64_t magnitude = (product < 0 ? -product : product);
    const std::int64_t divisor = c < 0 ? -static_cast<std::int64_t>(c) : c;
    const std::int64_t result = (magnitude + half) / divisor;
    return static_cast<int>(negative ? -result : result);
}

// Halves lettersWidth/26 and rounds up: 364 gives 14 then 7, 390 gives 15 then 8; the height is
// passed through.
DialogBaseUnits BaseUnitsFromLetters(int lettersWidth, int fontHeight) {
    return DialogBaseUnits{(lettersWidth / 26 + 1) / 2, fontHeight};
}

}  // namespace tv

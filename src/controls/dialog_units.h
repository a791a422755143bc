// Dialog units: template positions and sizes are written in quarters of the
// dialog font's average character width and eighths of its height, and turned
// into pixels with the font's base units, the way the Windows dialog manager
// does it.
#pragma once

namespace tv {

struct DialogBaseUnits {
    int x = 0;  // average character width, pixels
    int y = 0;  // character height, pixels
};

// a * b / c rounded half away from zero, with a 64-bit product; -1 when c is 0.
int MulDiv(int a, int b, int c);

// Base units from the width of "A..Za..z" (52 letters) and the font height:
// the average width is (width / 26 + 1) / 2.
DialogBaseUnits BaseUnitsFromLetters(int lettersWidth, int fontHeight);

inline int DialogUnitsToPixelsX(int units, const DialogBaseUnits& base) {
    return MulDiv(units, base.x, 4);
}
inline int DialogUnitsToPixelsY(int units, const DialogBaseUnits& base) {
    return MulDiv(units, base.y, 8);
}

}  // namespace tv

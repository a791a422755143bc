// The meter's label strip (the colour swatches, the two captions and the two
// speeds under the graph) made wide enough for its texts in the fonts the
// desktop really has: the template's widths were chosen for one font, and a
// wider font would cut the texts off.
#pragma once

#include <string>
#include <vector>

namespace tv {

// One control of the strip, in pixels; needed is the width its widest text
// takes (0 for a control without text).
struct StripControl {
    int id = 0;
    int left = 0;
    int width = 0;
    int needed = 0;
};

// Widens each control that is narrower than it needs; the controls to its
// right move right by as much, so the strip keeps its order and its gaps.
// Returns how much wider the strip became (the window grows by as much).
int FitLabelStrip(std::vector<StripControl>& controls);

// Every text a speed label can show at its widest, for measuring: each
// digit in every place of "999.999KB/S" and "999.999MB/S" (the widest of a
// font's digits is not known beforehand) and "1000B/S".
std::vector<std::wstring> WidestSpeedTexts();

}  // namespace tv

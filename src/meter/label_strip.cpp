/*
 * Fits the label strip's controls to their measured texts and supplies the speed texts to measure.
 * Sorting by left edge lets each control's shift be the growth of the controls before it.
 */
#include "meter/label_strip.h"

#include <algorithm>

namespace tv {

int FitLabelStrip(std::vector<StripControl>& controls) {
    std::stable_sort(controls.begin(), controls.end(),
                     [](const StripControl& a, const StripControl& b) { return a.left < b.left; });
    int growth = 0;
    for (StripControl& control : controls) {
        control.left += growth;
        // Example: a control at 0 with width 50 needs 60 and grows by 10. The next control, at 100
        // with width 40 and needing 30, moves to 110 and keeps its width. The function returns 10.
        if (control.needed > control.width) {
            growth += control.needed - control.width;
            control.width = control.needed;
        }
    }
    return growth;
}

std::vector<std::wstring> WidestSpeedTexts() {
    std::vector<std::wstring> texts = {L"1000B/S"};
    for (wchar_t digit = L'0'; digit <= L'9'; ++digit) {
        // For the digit 7 this builds "777.777". Across the ten digits the list holds 21 texts.
        const std::wstring number = std::wstring(3, digit) + L"." + std::wstring(3, digit);
        texts.push_back(number + L"KB/S");
        texts.push_back(number + L"MB/S");
    }
    return texts;
}

}  // namespace tv

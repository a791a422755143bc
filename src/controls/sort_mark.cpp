/*
 * Computes a heading's text rectangle and its sort mark's lines from the heading's rectangle
 * alone, with every distance scaled by MarkInset.
 */
#include "controls/sort_mark.h"

namespace tv {

HeadingRect HeadingTextRect(const HeadingRect& rect, bool pressed, bool sortColumn) {
    HeadingRect text = rect;
    if (pressed) {
        text.left += 1;
        text.top += 2;
        // Shifting right along with left keeps the text's width.
        text.right += 1;
    }
    const int o = MarkInset(rect);
    if (sortColumn) {
        // The sort column gives up three more insets for the mark: a 20-pixel-high heading has
        // inset 5, so its text ends 20 pixels short of the right edge.
        text.right -= 3 * o;
    }
    text.left += o;
    text.right -= o;
    return text;
}

std::vector<MarkLine> SortMarkLines(const HeadingRect& rect, bool ascending) {
    const int o = MarkInset(rect);
    const int r = rect.right;
    const int b = rect.bottom;
    // The tops are counted from the header's top, where every heading starts.
    if (ascending) {
        return {
            {true, r - 2 * o, o, r - o, b - o - 1},
            {true, r - o, b - o - 1, r - 3 * o - 2, b - o - 1},
            {false, r - 3 * o - 1, b - o - 1, r - 2 * o, o - 1},
        };
    }
    return {
        {true, r - o - 1, o, r - 2 * o - 1, b - o},
        {false, r - 2 * o - 2, b - o, r - 3 * o - 1, o},
        {false, r - 3 * o - 1, o, r - o - 1, o},
    };
}

}  // namespace tv

// The geometry of a sortable list's headings: where a heading's text goes and
// the lines of the triangle that marks the sort column, free of any window
// system so that it can be checked to the pixel.
#pragma once

#include <vector>

namespace tv {

// A heading's rectangle; right and bottom lie just outside it.
struct HeadingRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const HeadingRect&, const HeadingRect&) = default;
};

// One line of the mark, drawn with a 1-pixel pen in the light (highlight)
// or the dark (shadow) colour.
struct MarkLine {
    bool light = false;
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    friend bool operator==(const MarkLine&, const MarkLine&) = default;
};

// The mark's inset: a quarter of the heading's height.
inline int MarkInset(const HeadingRect& rect) {
    return (rect.bottom - rect.top) / 4;
}

// Where the heading's text goes: pressed headings shift it right and down,
// the sort column leaves room for the mark. No text when left >= right.
HeadingRect HeadingTextRect(const HeadingRect& rect, bool pressed, bool sortColumn);

// The mark of the sort column at the right of its heading, in drawing order:
// a triangle pointing up for an ascending sort, down for a descending one.
std::vector<MarkLine> SortMarkLines(const HeadingRect& rect, bool ascending);

}  // namespace tv

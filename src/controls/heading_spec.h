// The headings of a report list written as one text, "title,width;title,width;...":
// a title may hold ';' but no ','; a final ';' is allowed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tv {

struct ColumnHeading {
    std::wstring title;
    int width = 0;  // pixels; a width without digits is 0
    friend bool operator==(const ColumnHeading&, const ColumnHeading&) = default;
};

// The columns in order. A last title with no ',' after it gives no column;
// an empty text gives none.
std::vector<ColumnHeading> ParseHeadingsSpec(std::wstring_view spec);

}  // namespace tv

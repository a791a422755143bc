/*
 * Splits the heading text into columns by walking it from left to right: each column is the text
 * before the next ',' as its title, then the number read from up to the next ';' as its width. For
 * example, "Name,80;Size,40" gives Name 80 and Size 40.
 */
#include "controls/heading_spec.h"

#include "controls/leading_number.h"

namespace tv {

std::vector<ColumnHeading> ParseHeadingsSpec(std::wstring_view spec) {
    std::vector<ColumnHeading> columns;
    std::size_t p = 0;
    while (p < spec.size()) {
        const std::size_t comma = spec.find(L',', p);
        if (comma == std::wstring_view::npos) {
            break;
        }
        ColumnHeading column;
        column.title = std::wstring(spec.substr(p, comma - p));
        p = comma + 1;
        const std::size_t semicolon =
            p < spec.size() ? spec.find(L';', p) : std::wstring_view::npos;
        const std::size_t widthEnd = semicolon == std::wstring_view::npos ? spec.size() : semicolon;
        // The width runs from just after the ',' to the ';' or the end, so "Size,abc" gives the
        // width 0.
        column.width = LeadingNumber(spec.substr(p, widthEnd - p));
        // Past the end when there was no ';': the loop then stops.
        p = semicolon == std::wstring_view::npos ? spec.size() + 1 : semicolon + 1;
        columns.push_back(std::move(column));
    }
    return columns;
}

}  // namespace tv

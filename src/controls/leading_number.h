// The number at the start of a list text, read the way the C library's wcstol
// reads base 10: the list's column widths and its numeric sort both use it.
#pragma once

#include <string_view>

namespace tv {

// Leading white space, an optional sign, then the decimal digits up to the
// first other character; 0 when there are no digits. Values beyond the int
// range become INT_MIN or INT_MAX.
int LeadingNumber(std::wstring_view text);

}  // namespace tv

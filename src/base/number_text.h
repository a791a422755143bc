// Numbers as text, the same in every locale: a point before the decimals and
// no grouping, whatever the user's locale says (the C library's formatting
// follows the locale the window toolkit sets).
#pragma once

#include <string>

namespace tv {

// value with exactly `decimals` digits after the point, rounded as "%.Nf"
// rounds in the C locale ("1.500", "1000", "-0.250").
std::wstring FixedText(double value, int decimals);
// value with up to 17 significant digits, as "%.17g" in the C locale.
std::string GeneralText(double value);

}  // namespace tv

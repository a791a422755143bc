// The built-in English/Chinese text table. Every user-visible text is written in
// English at its point of use and passed through Localize.
#pragma once

#include <string>

namespace tv {

// The Chinese text when the display language is Chinese and the text is a key of
// the table; otherwise the text unchanged.
std::wstring Localize(const std::wstring& text);

}  // namespace tv

// Conversions between the program's wide texts (std::wstring) and the encodings
// it meets at its edges: UTF-8 for the terminal and file names, UTF-16LE for the
// files and shared memory that hold wide text on every OS.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

std::string ToUtf8(std::wstring_view text);
// Invalid sequences become U+FFFD.
std::wstring FromUtf8(std::string_view text);

std::u16string ToUtf16(std::wstring_view text);
// Unpaired surrogates become U+FFFD.
std::wstring FromUtf16(std::u16string_view text);

// Appends the UTF-16LE bytes of text (no byte-order mark, no terminator).
void AppendUtf16Le(std::wstring_view text, std::vector<std::uint8_t>& out);
void AppendUtf16Le(std::wstring_view text, std::string& out);

// printf-style formatting into a new wide text. Wide string arguments take
// "%ls" (the C library's wide printf reads "%s" as a narrow string).
std::wstring FormatWide(const wchar_t* format, ...);

}  // namespace tv

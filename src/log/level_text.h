// The log level as the shared block carries it: a zero-terminated UTF-16LE
// text, another process's to change at any moment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tv {

// The text of a block's bytes: UTF-16LE code units up to the first zero unit
// or the end (an odd last byte is ignored).
std::wstring DecodeLevelText(const std::uint8_t* bytes, std::size_t size);
// The level a text names: only a single digit 0..5 is one; -1 otherwise.
int ParseLevel(const std::wstring& text);

}  // namespace tv

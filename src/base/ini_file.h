// Reading and writing initialisation files (sections in square brackets, one
// key=value per line) the way the Windows profile functions do:
// - section and key names compare without regard to case;
// - white space around names and values is trimmed;
// - the first matching section and the first matching key in it win;
// - a missing file, section or key gives the default;
// - a value is cut at 1023 characters (a 1024-character buffer).
// Files may be UTF-8 with or without a byte-order mark, or UTF-16LE with one.
// A write keeps every other line and the file's encoding and line ends; a new
// file is written as UTF-8 without a byte-order mark, with LF line ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tv {

constexpr std::size_t kIniValueMaxChars = 1023;

enum class IniEncoding { kUtf8, kUtf8Bom, kUtf16LeBom };

// The text of a file's bytes and the encoding found (by the byte-order mark).
struct IniText {
    std::wstring text;
    IniEncoding encoding = IniEncoding::kUtf8;
};
IniText DecodeIniBytes(std::string_view bytes);
std::string EncodeIniText(std::wstring_view text, IniEncoding encoding);

// The value of section/key in an initialisation text, or the default.
std::wstring LookupIniValue(std::wstring_view text, std::wstring_view section,
                            std::wstring_view key, std::wstring_view defaultValue);
// The text with section/key set to value; other lines stay as they were, the
// section is appended when missing. Names and values must not hold line ends.
std::wstring SetIniValue(std::wstring_view text, std::wstring_view section, std::wstring_view key,
                         std::wstring_view value);

// Decimal text to integer as the C run time and the profile functions convert:
// leading white space skipped, optional sign, digits up to the first other
// character; no digits gives 0. Out-of-range values saturate at the int limits.
int ParseDecimalInt(std::wstring_view text);

// File-level operations; paths are wide texts (base/wide_path.h).
std::wstring ReadProfileString(const std::wstring& path, std::wstring_view section,
                               std::wstring_view key, std::wstring_view defaultValue);
// A missing or empty value gives the default.
int ReadProfileInt(const std::wstring& path, std::wstring_view section, std::wstring_view key,
                   int defaultValue);
// Whether a section, key and value can be written so that they read back:
// no line ends, names not empty, no '=' in the key nor '[' at its start, no
// ']' in the section.
bool IniEntryWritable(std::wstring_view section, std::wstring_view key, std::wstring_view value);
// False when the entry is not writable (above) or the file cannot be written; the
// file is replaced whole (written beside it, then renamed over it).
bool WriteProfileString(const std::wstring& path, std::wstring_view section, std::wstring_view key,
                        std::wstring_view value);

}  // namespace tv

/*
 * Reads and rewrites initialisation files as text, keeping each untouched line byte for byte. A
 * file read goes ReadBytes, then DecodeIniBytes, which picks the encoding from the byte-order
 * mark, then LookupIniValue over lines from SplitLines. A write runs the same read, SetIniValue on
 * the decoded text, and EncodeIniText with the encoding found. It then writes the result to a
 * sibling file and renames that over the original. Name matching everywhere uses ASCII-only case
 * folding and the same white-space trimming.
 */
#include "base/ini_file.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/wide_path.h"
#include "base/wide_text.h"

namespace tv {
namespace {

// The six characters the C isspace function accepts in the "C" locale; other Unicode spaces are
// not trimmed.
bool IsSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

std::wstring_view Trim(std::wstring_view s) {
    while (!s.empty() && IsSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// ASCII only, so names differing in non-ASCII letter case count as different names.
wchar_t FoldCase(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
}

// Folding never changes length, so differing sizes can be rejected before any character is
// compared.
bool SameName(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) {
            return false;
        }
    }
    return true;
}

// Both views point into the text given to SplitLines and must not outlive it.
struct Line {
    std::wstring_view body;  // without its line end
    std::wstring_view end;   // "\r\n", "\n" or empty for a last line without one
};

// "a\r\nb" gives {"a", "\r\n"} and {"b", ""}; empty text gives no lines, and a final "\n" adds no
// empty last line because the loop stops at the text's end.
std::vector<Line> SplitLines(std::wstring_view text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find(L'\n', start);
        if (lf == std::wstring_view::npos) {
            lines.push_back({text.substr(start), {}});
            break;
        }
        std::size_t bodyEnd = lf;
        // The bodyEnd > start check keeps an empty "\n" line from reading before its own start; a
        // lone "\r" not followed by "\n" stays in the body.
        if (bodyEnd > start && text[bodyEnd - 1] == L'\r') {
            --bodyEnd;
        }
        lines.push_back(
            {text.substr(start, bodyEnd - start), text.substr(bodyEnd, lf + 1 - bodyEnd)});
        start = lf + 1;
    }
    return lines;
}

// The name of a section line ("[name]"), or nothing for other lines.
std::optional<std::wstring_view> SectionName(std::wstring_view line) {
    // "[ Net ] x" gives "Net", "[Net" without a bracket gives "Net" too, and "[]" gives an empty
    // name.
    line = Trim(line);
    if (line.empty() || line.front() != L'[') {
        return std::nullopt;
    }
    line.remove_prefix(1);
    const std::size_t close = line.find(L']');
    return Trim(close == std::wstring_view::npos ? line : line.substr(0, close));
}

struct KeyValue {
    std::wstring_view key;
    std::wstring_view value;
};

std::optional<KeyValue> SplitKeyValue(std::wstring_view line) {
    // Splits at the first '=', so "a = b=c" gives key "a" and value "b=c"; a line without '=' is
    // not an entry.
    const std::size_t eq = line.find(L'=');
    if (eq == std::wstring_view::npos) {
        return std::nullopt;
    }
    return KeyValue{Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))};
}

std::wstring CutValue(std::wstring_view value) {
    // substr keeps at most 1023 characters and takes the whole value when it is shorter.
    return std::wstring(value.substr(0, kIniValueMaxChars));
}

bool HasLineEnd(std::wstring_view s) {
    return s.find_first_of(L"\r\n") != std::wstring_view::npos;
}

// Settings files are small; a larger one is read this far.
constexpr std::size_t kMaxIniBytes = 16 * 1024 * 1024;

// The file's bytes. A file that is missing or cannot be read as a file (a
// directory, say) does not exist for the reader: its settings are the
// defaults. Nothing here throws.
std::string ReadBytes(const std::wstring& path, bool& exists) {
    exists = false;
    std::FILE* file = OpenFile(path, "rb");
    if (file == nullptr) {
        return {};
    }
    std::string bytes;
    char buffer[65536];
    std::size_t n = 0;
    // The read stops once the cap is reached, and the min trims the last chunk, so bytes never
    // grows past 16 MiB.
    while (bytes.size() < kMaxIniBytes && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.append(buffer, std::min(n, kMaxIniBytes - bytes.size()));
    }
    // A read error discards everything read, so a partly read file never feeds a lookup or a
    // rewrite.
    exists = std::ferror(file) == 0;
    std::fclose(file);
    return exists ? bytes : std::string();
}

}  // namespace

// Without a byte-order mark the bytes are read as UTF-8 and the encoding stays kUtf8.
IniText DecodeIniBytes(std::string_view bytes) {
    IniText result;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string units;
        units.reserve(bytes.size() / 2);
        // Each unit is built low byte first, so FF FE 41 00 decodes to "A"; a trailing odd byte is
        // dropped by the i + 1 check.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
        result.text = FromUtf16(units);
        result.encoding = IniEncoding::kUtf16LeBom;
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        result.text = FromUtf8(bytes.substr(3));
        result.encoding = IniEncoding::kUtf8Bom;
    } else {
        result.text = FromUtf8(bytes);
    }
    return result;
}

// Each mark written here is the one DecodeIniBytes looks for, so a rewrite reads back with the
// same encoding.
std::string EncodeIniText(std::wstring_view text, IniEncoding encoding) {
    switch (encoding) {
        case IniEncoding::kUtf16LeBom: {
            std::string out = "\xFF\xFE";
            AppendUtf16Le(text, out);
            return out;
        }
        case IniEncoding::kUtf8Bom:
            return "\xEF\xBB\xBF" + ToUtf8(text);
        case IniEncoding::kUtf8:
            break;
    }
    return ToUtf8(text);
}

std::wstring LookupIniValue(std::wstring_view text, std::wstring_view section,
                            std::wstring_view key, std::wstring_view defaultValue) {
    // Trimmed so that " Net " finds the section "[Net]".
    const std::wstring_view wantedSection = Trim(section);
    const std::wstring_view wantedKey = Trim(key);
    bool inSection = false;
    bool sectionSeen = false;
    for (const Line& line : SplitLines(text)) {
        if (auto name = SectionName(line.body)) {
            // True only while inside the first matching section, so the next header of any name
            // ends the search; later sections of the same name are never read.
            if (sectionSeen && inSection) {
                break;  // only the first matching section counts
            }
            inSection = SameName(*name, wantedSection);
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        if (!inSection) {
            continue;
        }
        // The first matching key wins; lines without '=' are passed over.
        if (auto kv = SplitKeyValue(line.body); kv && SameName(kv->key, wantedKey)) {
            return CutValue(kv->value);
        }
    }
    // The default is cut like a found value, so a long default comes back at 1023 characters too.
    return CutValue(defaultValue);
}

std::wstring SetIniValue(std::wstring_view text, std::wstring_view section, std::wstring_view key,
                         std::wstring_view value) {
    const std::wstring_view wantedSection = Trim(section);
    const std::wstring_view wantedKey = Trim(key);
    const std::vector<Line> lines = SplitLines(text);
    // New lines follow the line-end style the file already uses.
    std::wstring_view newLineEnd = L"\n";
    // The first line end found sets the style; text with none (empty or a single line) gets "\n".
    for (const Line& line : lines) {
        if (!line.end.empty()) {
            newLineEnd = line.end;
            break;
        }
    }
    std::wstring entry = std::wstring(wantedKey) + L"=" + std::wstring(value);

    // Locate the first matching section, its matching key and its last entry.
    std::optional<std::size_t> sectionLine, keyLine, lastEntryLine;
    // lastEntryLine starts at the header and moves only on non-blank lines. An empty section
    // therefore gets the entry right below its header, and blank lines before the next section
    // stay after the new entry: setting y in "[A]\nx=1\n\n[B]" gives "[A]\nx=1\ny=v\n\n[B]".
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (auto name = SectionName(lines[i].body)) {
            if (sectionLine) {
                break;
            }
            if (SameName(*name, wantedSection)) {
                sectionLine = i;
                lastEntryLine = i;
            }
            continue;
        }
        if (!sectionLine) {
            continue;
        }
        if (!Trim(lines[i].body).empty()) {
            lastEntryLine = i;
        }
        if (auto kv = SplitKeyValue(lines[i].body); kv && SameName(kv->key, wantedKey)) {
            keyLine = i;
            break;
        }
    }

    std::wstring out;
    out.reserve(text.size() + entry.size() + wantedSection.size() + 8);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The whole old line is replaced, its spacing included, but its own line end is kept.
        if (keyLine && i == *keyLine) {
            out += entry;
            out += lines[i].end;
            continue;
        }
        out += lines[i].body;
        out += lines[i].end;
        if (!keyLine && lastEntryLine && i == *lastEntryLine) {
            // A last line without a line end gets one first, so the new entry starts a line of its
            // own.
            if (lines[i].end.empty()) {
                out += newLineEnd;
            }
            out += entry;
            out += newLineEnd;
        }
    }
    // The section is missing, so it is appended: SetIniValue("", "Net", "Port", "80") gives
    // "[Net]\nPort=80\n".
    if (!sectionLine) {
        if (!out.empty() && out.back() != L'\n') {
            out += newLineEnd;
        }
        out += L"[";
        out += wantedSection;
        out += L"]";
        out += newLineEnd;
        out += entry;
        out += newLineEnd;
    }
    return out;
}

int ParseDecimalInt(std::wstring_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        // Accumulation stops once value passes INT_MAX + 1, yet digits are still consumed, so the
        // value stays within long long. "-2147483648" gives exactly INT_MIN, "99999999999"
        // saturates at INT_MAX, "12ab" gives 12, and "+" alone gives 0.
        if (value <= static_cast<long long>(INT_MAX) + 1) {
            value = value * 10 + (text[i] - L'0');
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

std::wstring ReadProfileString(const std::wstring& path, std::wstring_view section,
                               std::wstring_view key, std::wstring_view defaultValue) {
    bool exists = false;
    const std::string bytes = ReadBytes(path, exists);
    // A missing or unreadable file skips decoding and gives the default, cut as a found value
    // would be.
    if (!exists) {
        return CutValue(defaultValue);
    }
    return LookupIniValue(DecodeIniBytes(bytes).text, section, key, defaultValue);
}

int ReadProfileInt(const std::wstring& path, std::wstring_view section, std::wstring_view key,
                   int defaultValue) {
    bool exists = false;
    const std::string bytes = ReadBytes(path, exists);
    // Unlike ReadProfileString, the default here is returned as given, neither cut nor parsed.
    if (!exists) {
        return defaultValue;
    }
    // An empty value counts as missing, as with the Windows profile functions.
    const std::wstring value = LookupIniValue(DecodeIniBytes(bytes).text, section, key, L"");
    return value.empty() ? defaultValue : ParseDecimalInt(value);
}

bool IniEntryWritable(std::wstring_view section, std::wstring_view key, std::wstring_view value) {
    // The && chain runs left to right, so front() is reached only after the trimmed key is known
    // not to be empty.
    return !Trim(section).empty() && !Trim(key).empty() && !HasLineEnd(section) &&
           !HasLineEnd(key) && !HasLineEnd(value) &&
           Trim(key).find(L'=') == std::wstring_view::npos &&
           Trim(key).front() != L'[' &&  // the line would read as a section header
           Trim(section).find(L']') == std::wstring_view::npos;
}

bool WriteProfileString(const std::wstring& path, std::wstring_view section, std::wstring_view key,
                        std::wstring_view value) {
    if (!IniEntryWritable(section, key, value)) {
        return false;
    }
    bool exists = false;
    const std::string bytes = ReadBytes(path, exists);
    // A missing file starts from empty text, so a new file is UTF-8 without a byte-order mark.
    const IniText ini = exists ? DecodeIniBytes(bytes) : IniText{};
    const std::string updated =
        EncodeIniText(SetIniValue(ini.text, section, key, Trim(value)), ini.encoding);

    // Write beside the file and rename over it, so a failed write never leaves
    // a half-written settings file behind.
    const std::wstring temporary = path + L".new";
    std::FILE* file = OpenFile(temporary, "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(updated.data(), 1, updated.size(), file) == updated.size();
    // fclose is checked as well as fwrite, since buffered bytes can still fail to reach the file
    // when it is closed.
    const bool closed = std::fclose(file) == 0;
    std::wstring problem;
    // On any failure the sibling file is removed; the text in problem is not passed on, and the
    // caller sees only false.
    if (!written || !closed || !ReplaceFile(temporary, path, problem)) {
        RemoveFile(temporary, problem);
        return false;
    }
    return true;
}

}  // namespace tv

// Fuzzes the INI reader and writer (base/ini_file.h) on arbitrary file bytes:
// decoding and encoding keep the text, a lookup gives a default or a value
// read from one line, a write reads back as written and leaves every other
// value alone, and the decimal conversion follows the C run time.
//
// The input: six length bytes (the value's two, big-endian), then the texts
// they measure (UTF-8, cut at the input's end): a section, a key and a value
// to write, and another section and key to read; the rest is the file's bytes.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ini_file.h"
#include "base/wide_text.h"
#include "fuzz_check.h"

namespace tv {
namespace {

// Never a value read from a file: a value ends at its line's end.
constexpr std::wstring_view kMissing = L"\n(missing)\n";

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

bool SameName(std::wstring_view a, std::wstring_view b) {
    a = Trim(a);
    b = Trim(b);
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; };
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

bool HasLineEnd(std::wstring_view s) {
    return s.find_first_of(L"\r\n") != std::wstring_view::npos;
}

// What a lookup gives: the default, or a trimmed value of one line, cut at
// kIniValueMaxChars.
void CheckLookedUp(std::wstring_view value) {
    if (value == kMissing) {
        return;
    }
    FUZZ_CHECK(value.find(L'\n') == std::wstring_view::npos);
    FUZZ_CHECK(value.size() <= kIniValueMaxChars);
    FUZZ_CHECK(value.empty() || !IsSpace(value.front()));
    FUZZ_CHECK(value.empty() || value.size() == kIniValueMaxChars || !IsSpace(value.back()));
}

// The C run time's conversion, counted by significant digits instead of
// accumulated: more than ten cannot fit an int.
int ExpectedDecimal(std::wstring_view s) {
    std::size_t i = 0;
    while (i < s.size() && IsSpace(s[i])) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == L'+' || s[i] == L'-')) {
        negative = s[i] == L'-';
        ++i;
    }
    while (i < s.size() && s[i] == L'0') {
        ++i;
    }
    long long value = 0;
    std::size_t digits = 0;
    for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i, ++digits) {
        if (digits < 10) {
            value = value * 10 + (s[i] - L'0');
        }
    }
    if (digits > 10) {
        return negative ? INT_MIN : INT_MAX;
    }
    value = negative ? -value : value;
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

void CheckDecimal(std::wstring_view text) {
    const int value = ParseDecimalInt(text);
    FUZZ_CHECK(value == ExpectedDecimal(text));
    FUZZ_CHECK(ParseDecimalInt(std::to_wstring(value)) == value);
}

// Text encoded and decoded again is the same text, found in the same encoding.
// Without a byte-order mark, a text that starts with U+FEFF reads as having one.
void CheckRoundTrip(const std::wstring& text, IniEncoding encoding, bool strict) {
    if (!strict && encoding == IniEncoding::kUtf8 && !text.empty() && text.front() == 0xFEFF) {
        return;
    }
    const IniText again = DecodeIniBytes(EncodeIniText(text, encoding));
    FUZZ_CHECK(again.encoding == encoding);
    FUZZ_CHECK(again.text == text);
}

struct Cursor {
    const std::uint8_t* data;
    std::size_t size;

    std::size_t Length(std::size_t bytes) {
        std::size_t n = 0;
        for (; bytes > 0 && size > 0; --bytes, ++data, --size) {
            n = n << 8 | *data;
        }
        return n;
    }
    std::string_view Take(std::size_t n) {
        n = std::min(n, size);
        const std::string_view taken(reinterpret_cast<const char*>(data), n);
        data += n;
        size -= n;
        return taken;
    }
};

}  // namespace
}  // namespace tv

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tv;
    Cursor in{data, size};
    const std::size_t sectionLength = in.Length(1);
    const std::size_t keyLength = in.Length(1);
    const std::size_t valueLength = in.Length(2);
    const std::size_t readSectionLength = in.Length(1);
    const std::size_t readKeyLength = in.Length(1);
    const std::wstring section = FromUtf8(in.Take(sectionLength));
    const std::wstring key = FromUtf8(in.Take(keyLength));
    const std::wstring value = FromUtf8(in.Take(valueLength));
    const std::wstring readSection = FromUtf8(in.Take(readSectionLength));
    const std::wstring readKey = FromUtf8(in.Take(readKeyLength));
    const std::string_view bytes = in.Take(in.size);

    // The encoding is the one the byte-order mark names.
    const IniText ini = DecodeIniBytes(bytes);
    const IniEncoding expected = bytes.substr(0, 2) == "\xFF\xFE"       ? IniEncoding::kUtf16LeBom
                                 : bytes.substr(0, 3) == "\xEF\xBB\xBF" ? IniEncoding::kUtf8Bom
                                                                        : IniEncoding::kUtf8;
    FUZZ_CHECK(ini.encoding == expected);
    CheckRoundTrip(ini.text, ini.encoding, true);
    for (IniEncoding other :
         {IniEncoding::kUtf8, IniEncoding::kUtf8Bom, IniEncoding::kUtf16LeBom}) {
        CheckRoundTrip(ini.text, other, false);
    }

    const std::wstring before = LookupIniValue(ini.text, readSection, readKey, kMissing);
    CheckLookedUp(before);
    CheckDecimal(before);
    CheckDecimal(value);
    CheckDecimal(ini.text);

    const std::wstring written = SetIniValue(ini.text, section, key, value);
    // What the writer (WriteProfileString) accepts; SetIniValue promises
    // nothing for other names and values.
    if (!IniEntryWritable(section, key, value)) {
        return 0;
    }
    const std::wstring readBack = LookupIniValue(written, section, key, kMissing);
    FUZZ_CHECK(readBack == Trim(value).substr(0, kIniValueMaxChars));
    FUZZ_CHECK(!HasLineEnd(readBack));
    if (!(SameName(readSection, section) && SameName(readKey, key))) {
        FUZZ_CHECK(LookupIniValue(written, readSection, readKey, kMissing) == before);
    }
    // Writing the same value again changes nothing; the file keeps its encoding.
    FUZZ_CHECK(SetIniValue(written, section, key, value) == written);
    CheckRoundTrip(written, ini.encoding, true);
    return 0;
}

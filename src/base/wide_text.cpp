/*
 * Converts between wide texts and UTF-8 or UTF-16, whatever the width of wchar_t. Each direction
 * goes through code points: ForEachCodePoint reads a wide text, and AppendUtf8, AppendWide or an
 * inline UTF-16 step writes the target. Sanitize and kReplacement turn surrogates and values above
 * U+10FFFF into U+FFFD on every path. FormatWide is a separate printf helper that grows its buffer
 * until the output fits.
 */
#include "base/wide_text.h"

#include <cstdarg>
#include <cwchar>

namespace tv {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes the 1 to 4 byte UTF-8 form chosen by the code point's range; for example U+00E9 gives
// 0xC0|(0xE9>>6) = C3, then 0x80|(0xE9&0x3F) = A9.
void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Surrogate values and anything above U+10FFFF have no valid UTF-8 or UTF-16 form, so they become
// U+FFFD.
char32_t Sanitize(char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return kReplacement;
    }
    return c;
}

// Yields the code points of a wide text whatever the width of wchar_t.
template <typename F>
void ForEachCodePoint(std::wstring_view text, F&& emit) {
    if constexpr (sizeof(wchar_t) == 2) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            char32_t c = static_cast<char16_t>(text[i]);
            // A high surrogate followed by a low one makes one code point; a lone high or low
            // surrogate falls through to Sanitize and becomes U+FFFD.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
                char32_t low = static_cast<char16_t>(text[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    emit(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                    ++i;
                    continue;
                }
            }
            emit(Sanitize(c));
        }
    } else {
        for (wchar_t w : text) {
            emit(Sanitize(static_cast<char32_t>(w)));
        }
    }
}

void AppendWide(char32_t c, std::wstring& out) {
    // Only a 16-bit wchar_t needs a surrogate pair above U+FFFF; a 32-bit wchar_t takes the code
    // point as it is.
    if constexpr (sizeof(wchar_t) == 2) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(c));
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    ForEachCodePoint(text, [&](char32_t c) { AppendUtf8(c, out); });
    return out;
}

std::wstring FromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        // The lead byte sets how many continuation bytes follow and the smallest code point that
        // length may encode. A stray continuation byte (80 to BF) or a byte from F8 up lands in
        // the last branch.
        if (b0 < 0x80) {
            c = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            extra = 1, c = b0 & 0x1F, minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2, c = b0 & 0x0F, minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3, c = b0 & 0x07, minimum = 0x10000;
        } else {
            AppendWide(kReplacement, out);
            ++i;
            continue;
        }
        std::size_t j = 1;
        bool ok = true;
        // When a continuation byte is missing or malformed, j stops at it, so that byte is read
        // again as a new lead byte.
        for (; j <= static_cast<std::size_t>(extra); ++j) {
            if (i + j >= text.size() || (static_cast<unsigned char>(text[i + j]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(text[i + j]) & 0x3F);
        }
        // An overlong form such as C0 80 decodes to 0, below the minimum 0x80, and gives one
        // U+FFFD for both bytes.
        if (!ok || c < minimum) {
            AppendWide(kReplacement, out);
            i += ok ? j : j;  // skip the lead byte and any continuation bytes read
            continue;
        }
        // Sanitize still catches surrogates written in UTF-8 (ED A0 80) and values above U+10FFFF
        // that F4 to F7 leads can build.
        AppendWide(Sanitize(c), out);
        i += j;
    }
    return out;
}

std::u16string ToUtf16(std::wstring_view text) {
    std::u16string out;
    out.reserve(text.size());
    ForEachCodePoint(text, [&](char32_t c) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    });
    return out;
}

std::wstring FromUtf16(std::u16string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            AppendWide(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00), out);
            ++i;
        } else {
            AppendWide(Sanitize(c), out);
        }
    }
    return out;
}

void AppendUtf16Le(std::wstring_view text, std::vector<std::uint8_t>& out) {
    for (char16_t u : ToUtf16(text)) {
        // Little-endian: the low byte of each UTF-16 unit goes first.
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
}

void AppendUtf16Le(std::wstring_view text, std::string& out) {
    for (char16_t u : ToUtf16(text)) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
}

std::wstring FormatWide(const wchar_t* format, ...) {
    std::wstring buffer(256, L'\0');
    for (;;) {
        va_list args;
        va_start(args, format);
        // The size passed counts the terminator, so output fits only when n is below the buffer
        // size.
        const int n = std::vswprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (n >= 0 && static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        // vswprintf reports -1 both for a short buffer and for a bad argument.
        if (buffer.size() >= (1u << 20)) {
            return {};
        }
        buffer.resize(buffer.size() * 4);
    }
}

}  // namespace tv

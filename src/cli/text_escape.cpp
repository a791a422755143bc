/*
 * Escapes text for the terminal's table output one wide character at a time, and joins escaped
 * cells into tab-separated lines. Because the backslash itself is doubled, each escape sequence in
 * the result can be told apart from literal text.
 */
#include "cli/text_escape.h"

namespace tv::cli {
namespace {

bool ReordersDisplay(wchar_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

// Writes value as that many hex digits, most significant first; e.g. 0x07 with 2 digits gives
// "07", and bits above the requested digits are dropped.
void AppendHex(std::wstring& out, unsigned value, int digits) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out.push_back(kDigits[(value >> shift) & 0xF]);
    }
}

}  // namespace

std::wstring EscapeControls(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        const auto code = static_cast<unsigned>(c);
        if (c == L'\\') {
            out += L"\\\\";
        } else if (c == L'\t') {
            out += L"\\t";
        } else if (c == L'\n') {
            out += L"\\n";
        } else if (c == L'\r') {
            out += L"\\r";
        } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
            out += L"\\x";
            AppendHex(out, code, 2);
        } else if (ReordersDisplay(c)) {
            out += L"\\u{";
            AppendHex(out, code, 4);
            out += L'}';
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::wstring TableLine(const std::vector<std::wstring>& texts) {
    std::wstring line;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            line += L'\t';
        }
        line += EscapeControls(texts[i]);
    }
    return line + L'\n';
}

}  // namespace tv::cli

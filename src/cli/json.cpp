/*
 * Escapes text into JSON string literals and builds a one-line JSON object by appending to a body
 * that starts as "{". Each Add first calls Key, which writes a separating comma and the quoted
 * key, and then appends the value. Finish returns the body with the closing brace. Wide text is
 * converted to UTF-8 before escaping.
 */
#include "cli/json.h"

#include <cmath>
#include <cstdio>

#include "base/number_text.h"
#include "base/wide_text.h"

namespace tv::cli {

void AppendJsonString(std::string& out, std::string_view utf8) {
    out.push_back('"');
    // Works byte by byte: the bytes of a multibyte UTF-8 sequence pass through unchanged.
    for (char ch : utf8) {
        // The cast is needed because a signed char holding 0x80 or above would be negative and
        // pass the test below as a control byte.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

void AppendJsonString(std::string& out, std::wstring_view text) {
    AppendJsonString(out, std::string_view(ToUtf8(text)));
}

void JsonObject::Key(std::string_view key) {
    // A comma is written only when the body already holds more than its opening brace, that is,
    // before every key after the first.
    if (body_.size() > 1) {
        body_.push_back(',');
    }
    AppendJsonString(body_, key);
    body_.push_back(':');
}

JsonObject& JsonObject::Add(std::string_view key, std::int64_t value) {
    Key(key);
    body_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::uint64_t value) {
    Key(key);
    body_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, double value) {
    Key(key);
    // JSON has no NaN or infinity, so those values are written as null.
    if (!std::isfinite(value)) {
        body_ += "null";
        return *this;
    }
    body_ += GeneralText(value);
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, bool value) {
    Key(key);
    body_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::wstring_view text) {
    Key(key);
    AppendJsonString(body_, text);
    return *this;
}

JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
    Key(key);
    body_ += json;
    return *this;
}

}  // namespace tv::cli

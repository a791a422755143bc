// A minimal writer of one-line JSON objects for the terminal front end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tv::cli {

// Appends text as a JSON string literal (quotes included), UTF-8.
void AppendJsonString(std::string& out, std::string_view utf8);
void AppendJsonString(std::string& out, std::wstring_view text);

// Builds {"a":1,"b":"x",...}; keys are plain ASCII written by the program.
class JsonObject {
  public:
    JsonObject& Add(std::string_view key, std::int64_t value);
    JsonObject& Add(std::string_view key, std::uint64_t value);
    JsonObject& Add(std::string_view key, int value) { return Add(key, std::int64_t{value}); }
    JsonObject& Add(std::string_view key, double value);
    JsonObject& Add(std::string_view key, bool value);
    JsonObject& Add(std::string_view key, std::wstring_view text);
    JsonObject& Add(std::string_view key, const wchar_t* text) {
        return Add(key, std::wstring_view(text));
    }
    // Adds an already formed JSON value (an array or object).
    JsonObject& AddRaw(std::string_view key, std::string_view json);
    std::string Finish() const { return body_ + "}"; }

  private:
    void Key(std::string_view key);
    std::string body_ = "{";
};

}  // namespace tv::cli

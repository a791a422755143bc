// Composition of one log line: local timestamp, level prefix, message, CR LF.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tv {

// The longest message a line carries; longer messages are cut here.
constexpr std::size_t kMaxLogMessageChars = 8191;

// "Debug:", "Info:", "Warning:", "Error! "; empty for any other level.
std::wstring_view LogLevelPrefix(int level);

// "2024-03-05 09:07:02. 45 ": local date and time with a full stop, then the
// milliseconds right-aligned in three columns and a space. The date part is
// empty when the time cannot be converted to local time.
std::wstring ComposeLogTimestamp(std::chrono::system_clock::time_point when);

// Timestamp, prefix, the message unchanged, then carriage return and line feed.
std::wstring ComposeLogLine(std::chrono::system_clock::time_point when, int level,
                            std::wstring_view message);

}  // namespace tv

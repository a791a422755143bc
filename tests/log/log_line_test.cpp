/*
 * Checks how one log line is composed. A line starts with the local date and time, followed by
 * milliseconds right-aligned in three characters. Then come the level's prefix and the message,
 * taken as it is, and the line ends with CR LF.
 */
#include "log/log_line.h"

#include <gtest/gtest.h>

#include <ctime>

#include "log/log.h"

namespace tv {
namespace {

// A local wall-clock time plus milliseconds, as the system clock would give it.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute,
                                                int second, int millis) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A value of -1 lets mktime decide daylight saving for the date, so the time point formats
    // back to the same wall-clock fields.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local)) +
           std::chrono::milliseconds(millis);
}

TEST(LogLine, TimestampPrefixMessageAndLineEnd) {
    struct Case {
        int level;
        int millis;
        const wchar_t* message;
        const wchar_t* line;
    };
    // For example, 45 ms gives ". 45" and 7 ms gives ".  7". The error prefix ends in "! " where
    // the others end in ":". A newline inside the message and a "%d" both pass through untouched.
    const Case cases[] = {
        {LOG_LEVEL_WARNING, 45, L"w", L"2024-03-05 09:07:02. 45 Warning:w\r\n"},
        {LOG_LEVEL_DEBUG, 7, L"d", L"2024-03-05 09:07:02.  7 Debug:d\r\n"},
        {LOG_LEVEL_INFO, 123, L"i", L"2024-03-05 09:07:02.123 Info:i\r\n"},
        {LOG_LEVEL_ERROR, 0, L"e", L"2024-03-05 09:07:02.  0 Error! e\r\n"},
        {LOG_LEVEL_ERROR, 999, L"a\nb", L"2024-03-05 09:07:02.999 Error! a\nb\r\n"},
        {LOG_LEVEL_INFO, 1, L"100%d", L"2024-03-05 09:07:02.  1 Info:100%d\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComposeLogLine(LocalTime(2024, 3, 5, 9, 7, 2, c.millis), c.level, c.message),
                  c.line);
    }
}

TEST(LogLine, PrefixesOfTheFourLevels) {
    EXPECT_EQ(LogLevelPrefix(LOG_LEVEL_DEBUG), L"Debug:");
    EXPECT_EQ(LogLevelPrefix(LOG_LEVEL_INFO), L"Info:");
    EXPECT_EQ(LogLevelPrefix(LOG_LEVEL_WARNING), L"Warning:");
    EXPECT_EQ(LogLevelPrefix(LOG_LEVEL_ERROR), L"Error! ");
    // LOG_LEVEL_NONE has an empty prefix, so a line at that level would carry only the timestamp
    // and the message.
    EXPECT_EQ(LogLevelPrefix(LOG_LEVEL_NONE), L"");
}

}  // namespace
}  // namespace tv

/*
 * Builds log lines from a time point, a level and a message: a local-time stamp with milliseconds,
 * then the level's prefix, the message and CR LF.
 */
#include "log/log_line.h"

#include <ctime>
#include <cwchar>

namespace tv {
namespace {

bool ToLocalTime(std::time_t seconds, std::tm& out) {
#if defined(_WIN32)
    return localtime_s(&out, &seconds) == 0;
#else
    return localtime_r(&seconds, &out) != nullptr;
#endif
}

}  // namespace

std::wstring_view LogLevelPrefix(int level) {
    switch (level) {
        case 1:
            return L"Debug:";
        case 2:
            return L"Info:";
        case 3:
            return L"Warning:";
        case 4:
            return L"Error! ";
        default:
            return {};
    }
}

std::wstring ComposeLogTimestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto sinceEpoch = when.time_since_epoch();
    auto wholeSeconds = duration_cast<seconds>(sinceEpoch);
    // duration_cast truncates toward zero, so -1.5 s gives -1 s; stepping back to -2 s keeps the
    // millisecond part at 500 and never negative.
    if (wholeSeconds > sinceEpoch) {
        wholeSeconds -= seconds(1);  // round toward the past for times before 1970
    }
    const auto millis = duration_cast<milliseconds>(sinceEpoch - wholeSeconds).count();

    wchar_t buffer[64];
    std::wstring stamp;
    std::tm local{};
    // If the local conversion or the formatting fails, the stamp holds only the milliseconds.
    if (ToLocalTime(static_cast<std::time_t>(wholeSeconds.count()), local) &&
        std::wcsftime(buffer, 64, L"%Y-%m-%d %H:%M:%S.", &local) > 0) {
        stamp = buffer;
    }
    // The milliseconds lie in 0..999, so %3d fills exactly three columns: 45 becomes " 45".
    std::swprintf(buffer, 64, L"%3d ", static_cast<int>(millis));
    stamp += buffer;
    return stamp;
}

std::wstring ComposeLogLine(std::chrono::system_clock::time_point when, int level,
                            std::wstring_view message) {
    std::wstring line = ComposeLogTimestamp(when);
    line += LogLevelPrefix(level);
    line += message;
    line += L"\r\n";
    return line;
}

}  // namespace tv

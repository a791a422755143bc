// The entry points of the log facility, over the process-wide logger.
#include "log/log.h"

#include <cstdarg>
#include <cwchar>

#include "base/wide_text.h"
#include "log/log_line.h"
#include "log/logger.h"

namespace tv {
namespace {

// Formats into the caller's stack buffer. A longer message is cut at
// kMaxLogMessageChars; an argument the C library cannot convert ends the
// message where the conversion stopped. What the C library returns for a cut
// message differs (glibc: -1; mingw-w64: the length the whole message would
// have had), so the length taken is at most what the buffer holds.
bool WriteFormatted(int level, const wchar_t* format, va_list args) {
    Logger* logger = InstalledLogger();
    if (format == nullptr || logger == nullptr) {
        return false;
    }
    wchar_t buffer[kMaxLogMessageChars + 1];
    va_list again;
    va_copy(again, args);
    int n = std::vswprintf(buffer, kMaxLogMessageChars + 1, format, args);
    if (n < 0) {
        // glibc leaves a cut-short buffer unterminated: clear it and format again.
        std::wmemset(buffer, L'\0', kMaxLogMessageChars + 1);
        std::vswprintf(buffer, kMaxLogMessageChars + 1, format, again);
        n = static_cast<int>(std::wcslen(buffer));
    }
    va_end(again);
    buffer[kMaxLogMessageChars] = L'\0';
    const std::size_t length = n >= 0 && n <= static_cast<int>(kMaxLogMessageChars)
                                   ? static_cast<std::size_t>(n)
                                   : std::wcslen(buffer);
    return logger->WriteLogLine(level, std::wstring_view(buffer, length), false);
}

}  // namespace

#define TV_LOG_ENTRY(Name, Level)                                 \
    bool Name(const wchar_t* format, ...) {                       \
        va_list args;                                             \
        va_start(args, format);                                   \
        const bool written = WriteFormatted(Level, format, args); \
        va_end(args);                                             \
        return written;                                           \
    }
TV_LOG_ENTRY(LogDebug, LOG_LEVEL_DEBUG)
TV_LOG_ENTRY(LogInfo, LOG_LEVEL_INFO)
TV_LOG_ENTRY(LogWarning, LOG_LEVEL_WARNING)
TV_LOG_ENTRY(LogError, LOG_LEVEL_ERROR)
#undef TV_LOG_ENTRY

void LogHousekeeping() {
    if (Logger* logger = InstalledLogger()) {
        logger->Housekeep();
    }
}

bool LogDebugAnsi(const char* text) {
    if (text == nullptr) {
        return false;
    }
    // Narrow texts on this system are UTF-8; the text is not a format.
    std::wstring wide = FromUtf8(text);
    if (wide.size() > kMaxLogMessageChars) {
        wide.resize(kMaxLogMessageChars);
    }
    Logger* logger = InstalledLogger();
    return logger != nullptr && logger->WriteLogLine(LOG_LEVEL_DEBUG, wide, false);
}

}  // namespace tv

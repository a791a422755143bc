// The diagnostic log: levelled, timestamped lines gathered in memory and written
// in batches to a ring of three UTF-16LE files by the logger thread.
// Every entry point may be called from any thread at any time.
#pragma once

namespace tv {

enum LogLevel : int {
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARNING = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_NONE = 5,
};

// printf-style wide formats; a wide string argument takes "%ls".
bool LogDebug(const wchar_t* format, ...);
bool LogInfo(const wchar_t* format, ...);
bool LogWarning(const wchar_t* format, ...);
bool LogError(const wchar_t* format, ...);
// A plain narrow text (not a format) at debug level.
bool LogDebugAnsi(const char* text);

// Lets the log do its periodic work (writing the pending text, following the
// shared level, checking the file) on the calling thread when it is due, so
// that the logger's own thread need not wake for it. A program calls it at
// each of its ticks.
void LogHousekeeping();

}  // namespace tv

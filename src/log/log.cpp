// Placeholder until the logger lands: formats and drops every line.
#include "log/log.h"

#include <cstdarg>
#include <cwchar>

namespace tv {
namespace {
bool Drop(const wchar_t* format, va_list args) {
    wchar_t buffer[8192];
    std::vswprintf(buffer, 8192, format, args);
    return true;
}
}  // namespace

#define TV_LOG_ENTRY(Name)                    \
    bool Name(const wchar_t* format, ...) {   \
        va_list args;                         \
        va_start(args, format);               \
        const bool ok = Drop(format, args);   \
        va_end(args);                         \
        return ok;                            \
    }
TV_LOG_ENTRY(LogDebug)
TV_LOG_ENTRY(LogInfo)
TV_LOG_ENTRY(LogWarning)
TV_LOG_ENTRY(LogError)
bool LogDebugAnsi(const char*) { return true; }

}  // namespace tv

/*
 * Maps the program's wide path texts to the OS's own form: a std::wstring on Windows, UTF-8
 * through ToUtf8 on other systems. It opens, renames and removes files by that mapped path. The
 * filesystem calls use error codes, so a failure comes back as false with a message rather than as
 * an exception.
 */
#include "base/wide_path.h"

#include <system_error>

#include "base/wide_text.h"

namespace tv {

std::filesystem::path WidePath(std::wstring_view path) {
#if defined(_WIN32)
    return std::filesystem::path(std::wstring(path));
#else
    return std::filesystem::path(ToUtf8(path));
#endif
}

std::wstring PathText(const std::filesystem::path& path) {
#if defined(_WIN32)
    return path.wstring();
#else
    return FromUtf8(path.string());
#endif
}

std::FILE* OpenFile(std::wstring_view path, const char* mode) {
#if defined(_WIN32)
    // The mode is widened one char per wide char, which holds for the plain ASCII letters fopen
    // modes use.
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return ::_wfopen(std::wstring(path).c_str(), wideMode.c_str());
#else
    return std::fopen(ToUtf8(path).c_str(), mode);
#endif
}

bool ReplaceFile(std::wstring_view from, std::wstring_view to, std::wstring& problem) {
    std::error_code error;
    // The error_code overload never throws; the system's message is turned from its narrow text by
    // FromUtf8 into the problem text.
    std::filesystem::rename(WidePath(from), WidePath(to), error);
    if (error) {
        problem =
            std::wstring(from) + L" -> " + std::wstring(to) + L": " + FromUtf8(error.message());
        return false;
    }
    return true;
}

bool RemoveFile(std::wstring_view path, std::wstring& problem) {
    std::error_code error;
    // std::filesystem::remove reports a missing file by returning false without setting the error,
    // so only a real failure reaches the branch below.
    std::filesystem::remove(WidePath(path), error);
    if (error) {
        problem = std::wstring(path) + L": " + FromUtf8(error.message());
        return false;
    }
    return true;
}

}  // namespace tv

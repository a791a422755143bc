// Files named by wide paths. The program holds a path as a wide text; the OS
// gets it in its own form: UTF-8 bytes on Linux, UTF-16 through the wide
// calls on Windows. (A narrow name there means the ANSI code page, in which a
// folder named "中文" or "Zoë" may have no name at all.) Every file the
// program opens, replaces or removes by a wide path goes through here.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace tv {

// The path the OS knows by that text.
std::filesystem::path WidePath(std::wstring_view path);
// The text of a path, the inverse of WidePath.
std::wstring PathText(const std::filesystem::path& path);

// fopen with a wide path; mode as fopen's ("rb", "ab", ...). Null on failure.
std::FILE* OpenFile(std::wstring_view path, const char* mode);
// Moves from over to, replacing a file there; false with the paths and the
// system's error in problem.
bool ReplaceFile(std::wstring_view from, std::wstring_view to, std::wstring& problem);
// Removes a file; a missing one is no failure. False with the path and the
// system's error in problem.
bool RemoveFile(std::wstring_view path, std::wstring& problem);

}  // namespace tv

// The About box (template 100): its address button opens the program's
// documentation, README.md beside the program, with the shell's default
// action; the box stays open.
#pragma once

#include <windows.h>

#include <string>

namespace tv {

// The document button 1000 shows and opens (moduleDir ends in a separator).
std::wstring AboutDocumentPath(const std::wstring& moduleDir);

// Shows the box modally over owner.
void ShowAboutBox(HWND owner, const std::wstring& moduleDir);

}  // namespace tv

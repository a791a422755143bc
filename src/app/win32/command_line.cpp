/*
 * Reads the desktop program's "--version" or help request from the argument list and writes the
 * answer where the user can see it. The answer goes to a redirected standard output or to the
 * parent's console, as UTF-16 on a console and UTF-8 elsewhere. When neither exists, it is shown
 * in a message box.
 */
#include "app/win32/command_line.h"

#include <windows.h>

#include "base/wide_text.h"

namespace tv {

DesktopAnswer ReadDesktopCommandLine(const std::vector<std::wstring>& arguments) {
    // Index 0 is the program itself and is skipped, so a list of one or none answers nothing.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::wstring& arg = arguments[i];
        if (arg == L"--version") {
            return {true, L"tallyvane " + FromUtf8(TALLYVANE_VERSION) + L"\n"};
        }
        if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            return {true,
                    L"Usage: tallyvane [--version | --help]\n"
                    L"Shows this machine's Internet download and upload speeds in a small\n"
                    L"window and a tray icon. Settings and logs: see README.md.\n"
                    L"For a console, use tallyvane-cli.\n"
                    L"\n"
                    L"  --version   show the version and exit\n"
                    L"  --help      show this text and exit\n"
                    L"\n"
                    L"Exit codes: 0 ended normally, 1 another copy runs or the start failed.\n"};
        }
    }
    return {};
}

void WriteDesktopAnswer(const std::wstring& text) {
    // A window program has no console of its own: its standard output is
    // one when it was redirected, else the parent's console, if any.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    bool attached = false;
    // No handle, or one of unknown type, means nothing was redirected. The parent's console, when
    // attaching succeeds, is then opened through CONOUT$ for writing.
    if (out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) == FILE_TYPE_UNKNOWN) {
        attached = AttachConsole(ATTACH_PARENT_PROCESS) != FALSE;
        out = attached ? CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr)
                       : INVALID_HANDLE_VALUE;
    }
    // Neither a redirected output nor a console is available, so the text goes to a box instead.
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        MessageBoxW(nullptr, text.c_str(), L"Tallyvane", MB_OK | MB_ICONINFORMATION);
        return;
    }
    DWORD mode = 0;
    DWORD written = 0;
    // GetConsoleMode succeeds only on console handles, which take wide text as it is. Pipes and
    // files get UTF-8 bytes.
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr);
    } else {
        const std::string utf8 = ToUtf8(text);
        WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    }
    // Only a console this call attached to is closed and freed; an inherited standard handle is
    // left open.
    if (attached) {
        CloseHandle(out);
        FreeConsole();
    }
}

}  // namespace tv

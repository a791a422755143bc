/*
 * Turns a system error code into the system's own message followed by the number, as "message
 * (code N)", or the number alone when the system gives no message; LastErrorText passes in the
 * calling thread's last error.
 */
#include "platform/windows/win_error.h"

#include <windows.h>

namespace tv::windows_os {

std::wstring ErrorText(std::uint32_t code) {
    wchar_t* message = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::wstring text = n > 0 && message != nullptr ? std::wstring(message, n) : std::wstring();
    if (message != nullptr) {
        ::LocalFree(message);
    }
    // System messages usually end in a full stop and a line break; trimming them lets the number
    // follow directly, so "text.\r\n" becomes "text (code N)".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.pop_back();
    }
    const std::wstring number = L"code " + std::to_wstring(code);
    return text.empty() ? number : text + L" (" + number + L")";
}

std::wstring LastErrorText() {
    return ErrorText(::GetLastError());
}

}  // namespace tv::windows_os

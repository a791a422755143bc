// The stop requests of a console program on Windows: Ctrl+C, Ctrl+Break and
// closing the console window (also logging off and shutting down) set an
// event that the program's main loop waits for, so it ends cleanly.
#include <windows.h>

#include <atomic>

#include "platform/windows/windows_services.h"

namespace tv::windows_os {
namespace {

std::atomic<HANDLE> g_stop{nullptr};

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (HANDLE stop = g_stop.load()) {
        ::SetEvent(stop);
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Returning lets the system end the process at once; waiting here
        // lets main finish first (it ends the process when it returns, and
        // the system ends it anyway after its grace of some seconds).
        ::Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

bool InstallConsoleStopHandler() {
    if (g_stop.load() == nullptr) {
        HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event == nullptr) {
            return false;
        }
        g_stop.store(event);
    }
    return ::SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
}

bool WaitForConsoleStop(int timeoutMs) {
    HANDLE stop = g_stop.load();
    if (stop == nullptr) {
        ::Sleep(static_cast<DWORD>(timeoutMs > 0 ? timeoutMs : 0));  // no handler: a plain wait
        return false;
    }
    return ::WaitForSingleObject(stop, static_cast<DWORD>(timeoutMs > 0 ? timeoutMs : 0)) ==
           WAIT_OBJECT_0;
}

}  // namespace tv::windows_os

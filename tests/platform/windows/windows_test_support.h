// What the Windows platform tests share: where the programs they start are,
// and running a program with its output caught.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tv::test {

// A path of the build tree as this system names it: a cross build gives
// Linux paths, which Wine shows under drive Z:.
inline std::wstring BuildPath(const char* path) {
    std::wstring wide(path, path + std::char_traits<char>::length(path));
    for (wchar_t& c : wide) {
        c = c == L'/' ? L'\\' : c;
    }
    return path[0] == '/' ? L"Z:" + wide : wide;
}

inline bool RunningUnderWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A child process started with a command line; ended when the object goes.
class Child {
  public:
    explicit Child(const std::wstring& commandLine) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring line = commandLine;
        m_started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     nullptr, &startup, &m_info) != 0;
    }
    ~Child() {
        if (m_started) {
            ::TerminateProcess(m_info.hProcess, 1);
            ::CloseHandle(m_info.hThread);
            ::CloseHandle(m_info.hProcess);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_started; }
    DWORD Pid() const { return m_info.dwProcessId; }
    HANDLE Handle() const { return m_info.hProcess; }

  private:
    PROCESS_INFORMATION m_info{};
    bool m_started = false;
};

struct RunResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;  // standard output and error together
};

// Runs a command line to its end (at most timeoutMs), catching its output.
inline RunResult Run(const std::wstring& commandLine, DWORD timeoutMs = 60000) {
    RunResult result;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, &inherit, 0)) {
        return result;
    }
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = write;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION info{};
    std::wstring line = commandLine;
    const bool started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          nullptr, &startup, &info) != 0;
    ::CloseHandle(write);
    if (!started) {
        ::CloseHandle(read);
        return result;
    }
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        result.output.append(buffer, n);
    }
    ::CloseHandle(read);
    if (::WaitForSingleObject(info.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(info.hProcess, 1);
    }
    ::GetExitCodeProcess(info.hProcess, &result.exitCode);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return result;
}

}  // namespace tv::test

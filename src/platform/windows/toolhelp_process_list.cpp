// The running processes from a Toolhelp32 process snapshot, each with its
// creation time (what tells a process from a later one given the same id),
// and one process looked at through a handle of its own.
#include <windows.h>

#include <tlhelp32.h>

#include <vector>

#include "platform/windows/windows_services.h"

namespace tv::windows_os {
namespace {

// The creation time of an opened process (100 ns units since 1601); 0 when
// the system does not say.
std::uint64_t CreationTime(HANDLE process) {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return 0;
    }
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::uint64_t CreationTimeOf(std::uint32_t pid) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        return 0;  // the idle process, the system's protected ones
    }
    const std::uint64_t time = CreationTime(process);
    ::CloseHandle(process);
    return time;
}

class ToolhelpProcessList final : public ProcessLister {
  public:
    bool TakeSnapshot(std::vector<ProcessListEntry>& entries) override {
        HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) {
            return false;
        }
        entries.clear();
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
             more = ::Process32NextW(snapshot, &entry)) {
            entries.push_back(
                {entry.th32ProcessID, entry.szExeFile, CreationTimeOf(entry.th32ProcessID)});
        }
        ::CloseHandle(snapshot);
        return true;
    }

    // One process through a handle: its image's file name and creation time.
    // A process that may not be opened so (a protected one) is looked up in
    // a snapshot instead, which names it the same way.
    bool Identify(std::uint32_t pid, ProcessListEntry& entry) override {
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
        if (process == nullptr) {
            return ::GetLastError() == ERROR_INVALID_PARAMETER  // no such process
                       ? false
                       : ProcessLister::Identify(pid, entry);
        }
        bool found = false;
        std::vector<wchar_t> path(MAX_PATH);
        DWORD size = static_cast<DWORD>(path.size());
        if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
            if (::QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
                const std::wstring full(path.data(), size);
                const std::size_t separator = full.find_last_of(L"\\/");
                entry = ProcessListEntry{
                    pid, separator == std::wstring::npos ? full : full.substr(separator + 1),
                    CreationTime(process)};
                found = true;
            }
        }
        ::CloseHandle(process);
        return found || ProcessLister::Identify(pid, entry);
    }
};

}  // namespace

std::unique_ptr<ProcessLister> CreateToolhelpProcessList() {
    return std::make_unique<ToolhelpProcessList>();
}

}  // namespace tv::windows_os

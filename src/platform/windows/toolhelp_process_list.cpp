// The running processes from a Toolhelp32 process snapshot.
#include <windows.h>
#include <tlhelp32.h>

#include "platform/windows/windows_services.h"

namespace tv::windows_os {
namespace {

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
            entries.push_back({entry.th32ProcessID, entry.szExeFile});
        }
        ::CloseHandle(snapshot);
        return true;
    }
};

}  // namespace

std::unique_ptr<ProcessLister> CreateToolhelpProcessList() {
    return std::make_unique<ToolhelpProcessList>();
}

}  // namespace tv::windows_os

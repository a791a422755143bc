// Opening and ending processes on Windows. A process handle keeps naming the
// process it was opened for, even after it has ended and its id is given to
// another, so the checks made through it (its executable, whether it still
// runs) are about the very process that TerminateProcess then ends.
#include <windows.h>

#include <vector>

#include "platform/windows/windows_services.h"

namespace tv::windows_os {
namespace {

class HandleProcess final : public OpenedProcess {
  public:
    explicit HandleProcess(HANDLE process) : m_process(process) {}
    ~HandleProcess() override { ::CloseHandle(m_process); }
    HandleProcess(const HandleProcess&) = delete;
    HandleProcess& operator=(const HandleProcess&) = delete;

    std::wstring ExecutableName() override {
        if (HasExited()) {
            return {};
        }
        std::vector<wchar_t> path(MAX_PATH);
        for (int attempt = 0; attempt < 4; ++attempt) {
            DWORD size = static_cast<DWORD>(path.size());
            if (::QueryFullProcessImageNameW(m_process, 0, path.data(), &size)) {
                const std::wstring full(path.data(), size);
                const std::size_t separator = full.find_last_of(L"\\/");
                return separator == std::wstring::npos ? full : full.substr(separator + 1);
            }
            if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
                return {};
            }
            path.resize(path.size() * 4);
        }
        return {};
    }

    bool HasExited() override { return ::WaitForSingleObject(m_process, 0) == WAIT_OBJECT_0; }

    bool Terminate() override { return ::TerminateProcess(m_process, 0) != 0; }

    bool WaitForExit(int timeoutMs) override {
        return ::WaitForSingleObject(
                   m_process, static_cast<DWORD>(timeoutMs > 0 ? timeoutMs : 0)) == WAIT_OBJECT_0;
    }

  private:
    HANDLE m_process;
};

class HandleProcessControl final : public ProcessControl {
  public:
    std::unique_ptr<OpenedProcess> Open(std::uint32_t pid) override {
        // The idle process (0) and the system (4) are no processes to end.
        if (pid == 0 || pid == 4) {
            return nullptr;
        }
        HANDLE process = ::OpenProcess(
            PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
        if (process == nullptr) {
            return nullptr;
        }
        return std::make_unique<HandleProcess>(process);
    }

    std::uint32_t OwnProcessId() override { return ::GetCurrentProcessId(); }
};

}  // namespace

std::unique_ptr<ProcessControl> CreateHandleProcessControl() {
    return std::make_unique<HandleProcessControl>();
}

}  // namespace tv::windows_os

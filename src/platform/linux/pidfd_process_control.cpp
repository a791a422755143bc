// Ending a process through a pidfd: the descriptor names that very process,
// so a process id reused after the check is never signalled.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>

#include "platform/linux/capabilities.h"
#include "platform/linux/linux_services.h"
#include "platform/linux/proc_walk.h"

namespace tv {
namespace {

int PidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}

int PidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

class PidfdProcess final : public OpenedProcess {
  public:
    PidfdProcess(int pidfd, std::uint32_t pid) : m_pidfd(pidfd), m_pid(pid) {}
    ~PidfdProcess() override { ::close(m_pidfd); }
    PidfdProcess(const PidfdProcess&) = delete;
    PidfdProcess& operator=(const PidfdProcess&) = delete;

    std::wstring ExecutableName() override {
        // Another user's executable, and whether we may end it, are seen
        // only with the rights to.
        const linux_os::RaisedCapabilities check(linux_os::kSeeAllProcessesCapabilities |
                                                 linux_os::kEndAnyProcessCapabilities);
        std::wstring name = linux_os::ExecutableNameOf(m_pid);
        // Read through /proc by id: only when the opened process is still
        // there did the id name it while we read. Signal 0 also fails when we
        // may not signal the process, which makes it one we cannot end.
        if (PidfdSendSignal(m_pidfd, 0) != 0) {
            return {};
        }
        return name;
    }

    bool HasExited() override { return WaitForExit(0); }

    bool Terminate() override {
        const linux_os::RaisedCapabilities endAny(linux_os::kEndAnyProcessCapabilities);
        return PidfdSendSignal(m_pidfd, SIGKILL) == 0;
    }

    bool WaitForExit(int timeoutMs) override {
        // A pidfd becomes readable once its process has ended, collected or not.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ended{m_pidfd, POLLIN, 0};
            const int ready =
                ::poll(&ended, 1, static_cast<int>(std::max<long long>(0, left.count())));
            if (ready > 0) {
                return (ended.revents & POLLIN) != 0;
            }
            if (ready == 0 || errno != EINTR) {
                return false;
            }
        }
    }

  private:
    int m_pidfd;
    std::uint32_t m_pid;
};

class PidfdProcessControl final : public ProcessControl {
  public:
    std::unique_ptr<OpenedProcess> Open(std::uint32_t pid) override {
        if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) {
            return nullptr;
        }
        const int pidfd = PidfdOpen(static_cast<pid_t>(pid));
        if (pidfd < 0) {
            return nullptr;
        }
        return std::make_unique<PidfdProcess>(pidfd, pid);
    }

    std::uint32_t OwnProcessId() override { return static_cast<std::uint32_t>(::getpid()); }
};

}  // namespace

namespace linux_os {

std::unique_ptr<ProcessControl> CreatePidfdProcessControl() {
    return std::make_unique<PidfdProcessControl>();
}

}  // namespace linux_os

}  // namespace tv

// The process snapshot and ending a process, with children this test spawns.
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/linux/proc_walk.h"
#include "platform/system_platform.h"
#include "process/end_process.h"
#include "support/netns.h"
#include "tables/process_snapshot.h"

namespace tv {
namespace {

// The real platform's services, built once for this program.
SystemPlatform& System() {
    static SystemPlatform platform;
    return platform;
}

using test::ChildProcess;

const std::string kChildPath = std::string(TALLYVANE_TEST_HELPER_DIR) + "/tv_owner_child";

// Starts tv_owner_child with SIGUSR1 blocked (the child inherits the mask and
// waits for that signal), and waits until the child runs that executable.
std::unique_ptr<ChildProcess> StartChild(const std::vector<std::string>& execOnSignal = {}) {
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &old);
    std::vector<std::string> argv = {kChildPath};
    argv.insert(argv.end(), execOnSignal.begin(), execOnSignal.end());
    auto child = ChildProcess::Start(argv);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return child;
}

// Waits (bounded) until pid runs the executable called name.
bool WaitForName(pid_t pid, const std::wstring& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (linux_os::ExecutableNameOf(static_cast<std::uint32_t>(pid)) == name) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool Yes(const std::wstring&) {
    return true;
}

TEST(ProcessSnapshotLinuxTest, SpawnedChildIsFoundAndGoneAfterItExits) {
    auto child = StartChild();
    ASSERT_TRUE(child);
    const pid_t pid = child->Pid();
    ASSERT_TRUE(WaitForName(pid, L"tv_owner_child"));

    ProcessSnapshot snapshot(&System().ProcessList());
    const ProcessEntry entry = snapshot.GetProcessEntry(static_cast<std::uint32_t>(pid));
    EXPECT_TRUE(entry.bFound);
    EXPECT_EQ(entry.dwPid, static_cast<std::uint32_t>(pid));
    EXPECT_EQ(entry.strExeFile, L"tv_owner_child");
    // This very test process, and a kernel thread by its command name.
    EXPECT_EQ(snapshot.GetProcessEntry(static_cast<std::uint32_t>(::getpid())).strExeFile,
              L"tallyvane_platform_tests");
    EXPECT_EQ(snapshot.GetProcessEntry(2).strExeFile, L"kthreadd");

    child->Signal(SIGKILL);
    child->Wait();
    // The cached id is checked against its process: gone at the next lookup.
    EXPECT_FALSE(snapshot.GetProcessEntry(static_cast<std::uint32_t>(pid)).bFound);
    EXPECT_FALSE(snapshot.GetProcessEntry(0).bFound);
}

const std::string& SleepPath() {
    static const std::string path =
        std::filesystem::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep";
    return path;
}

TEST(ProcessSnapshotLinuxTest, AProcessThatStartsAnotherProgramIsNamedAfterIt) {
    auto child = StartChild({SleepPath(), "60"});
    ASSERT_TRUE(child);
    const pid_t pid = child->Pid();
    ASSERT_TRUE(WaitForName(pid, L"tv_owner_child"));
    ProcessSnapshot snapshot(&System().ProcessList());
    const ProcessEntry before = snapshot.GetProcessEntry(static_cast<std::uint32_t>(pid));
    ASSERT_EQ(before.strExeFile, L"tv_owner_child");

    child->Signal(SIGUSR1);  // it becomes sleep, under the same id
    ASSERT_TRUE(WaitForName(pid, L"sleep"));
    snapshot.BeginDrain();
    const ProcessEntry after = snapshot.GetProcessEntry(static_cast<std::uint32_t>(pid));
    snapshot.EndDrain();
    EXPECT_TRUE(after.bFound);
    EXPECT_EQ(after.strExeFile, L"sleep");
    EXPECT_EQ(after.qwStartTime, before.qwStartTime);  // one process all along
}

// A process started with the id pid (the system allows a chosen id to root),
// running path; it is killed and reaped at the end of the scope.
class ProcessWithId {
  public:
    ProcessWithId(pid_t pid, const std::string& path, const std::string& arg) {
        pid_t wanted[1] = {pid};
        clone_args args{};
        args.exit_signal = SIGCHLD;
        args.set_tid = reinterpret_cast<std::uint64_t>(wanted);
        args.set_tid_size = 1;
        const char* argv[] = {path.c_str(), arg.c_str(), nullptr};
        const long got = ::syscall(SYS_clone3, &args, sizeof(args));
        if (got == 0) {
            ::execv(argv[0], const_cast<char* const*>(argv));
            ::_exit(127);
        }
        pid_ = static_cast<pid_t>(got);
        error_ = got < 0 ? errno : 0;
    }
    ~ProcessWithId() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ProcessWithId(const ProcessWithId&) = delete;
    ProcessWithId& operator=(const ProcessWithId&) = delete;
    pid_t Pid() const { return pid_; }
    int Error() const { return error_; }

  private:
    pid_t pid_ = -1;
    int error_ = 0;
};

TEST(ProcessSnapshotLinuxTest, AnIdGivenToANewProcessIsNamedAfterIt) {
    auto child = StartChild();
    ASSERT_TRUE(child);
    const pid_t pid = child->Pid();
    ASSERT_TRUE(WaitForName(pid, L"tv_owner_child"));
    ProcessSnapshot snapshot(&System().ProcessList());
    const ProcessEntry before = snapshot.GetProcessEntry(static_cast<std::uint32_t>(pid));
    ASSERT_EQ(before.strExeFile, L"tv_owner_child");
    child->Signal(SIGKILL);
    child->Wait();
    // Start times count clock ticks (10 ms): let the new process start in a
    // later one.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));

    ProcessWithId again(pid, SleepPath(), "60");
    if (again.Pid() < 0) {
        GTEST_SKIP() << "cannot start a process with a chosen id here (clone3 set_tid needs "
                        "root and Linux 5.5): "
                     << std::strerror(again.Error());
    }
    ASSERT_EQ(again.Pid(), pid);
    ASSERT_TRUE(WaitForName(pid, L"sleep"));
    snapshot.BeginDrain();
    const ProcessEntry after = snapshot.GetProcessEntry(static_cast<std::uint32_t>(pid));
    snapshot.EndDrain();
    EXPECT_TRUE(after.bFound);
    EXPECT_EQ(after.strExeFile, L"sleep");
    EXPECT_NE(after.qwStartTime, before.qwStartTime);
}

TEST(EndProcessLinuxTest, EndsASpawnedChild) {
    auto child = StartChild();
    ASSERT_TRUE(child);
    ASSERT_TRUE(WaitForName(child->Pid(), L"tv_owner_child"));
    const auto outcome = EndProcess(System().Processes(), static_cast<std::uint32_t>(child->Pid()),
                                    L"tv_owner_child", Localizer(), Yes);
    EXPECT_EQ(outcome, EndProcessOutcome::kEnded);
    const auto result = child->Wait(10000);
    EXPECT_EQ(result.signal, SIGKILL);
}

TEST(EndProcessLinuxTest, RefusesAGoneProcess) {
    auto child = StartChild();
    ASSERT_TRUE(child);
    const auto pid = static_cast<std::uint32_t>(child->Pid());
    ASSERT_TRUE(WaitForName(child->Pid(), L"tv_owner_child"));
    child->Signal(SIGKILL);
    child->Wait();
    int asked = 0;
    const auto outcome = EndProcess(System().Processes(), pid, L"tv_owner_child", Localizer(),
                                    [&](const std::wstring&) { return ++asked > 0; });
    EXPECT_EQ(outcome, EndProcessOutcome::kNotOpened);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(EndProcessFailureText(Localizer(), outcome), L"Maybe the process was exited.");
}

TEST(EndProcessLinuxTest, RefusesAnIdNowRunningAnotherExecutable) {
    auto child = StartChild({SleepPath(), "60"});
    ASSERT_TRUE(child);
    const pid_t pid = child->Pid();
    ASSERT_TRUE(WaitForName(pid, L"tv_owner_child"));
    // The row was read while the id named tv_owner_child; now the id runs sleep.
    child->Signal(SIGUSR1);
    ASSERT_TRUE(WaitForName(pid, L"sleep"));
    const auto outcome = EndProcess(System().Processes(), static_cast<std::uint32_t>(pid),
                                    L"tv_owner_child", Localizer(), Yes);
    EXPECT_EQ(outcome, EndProcessOutcome::kNotOpened);
    EXPECT_EQ(::kill(pid, 0), 0);  // still running
}

TEST(EndProcessLinuxTest, NeverOpensProcessZero) {
    EXPECT_EQ(System().Processes().Open(0), nullptr);
    EXPECT_EQ(EndProcess(System().Processes(), 0, L"swapper", Localizer(), Yes),
              EndProcessOutcome::kNotOpened);
}

}  // namespace
}  // namespace tv

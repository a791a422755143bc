// tallyvane-cli --end-process: asks, ends through a checked handle, refuses
// what it cannot safely end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/netns.h"
#include "support/temp_dir.h"

namespace {

using tv::test::ChildProcess;
using tv::test::RunCommand;

const tv::test::TempDir& Home() {
    static const tv::test::TempDir home;
    return home;
}

// Runs tallyvane-cli with its log in a directory of its own.
tv::test::ProcessResult RunCli(std::vector<std::string> args) {
    args.insert(args.begin(),
                {"env", "TALLYVANE_HOME=" + Home().Path().string(), TALLYVANE_CLI_PATH});
    return RunCommand(args);
}

const std::string kChild = std::string(TALLYVANE_TEST_HELPER_DIR) + "/tv_owner_child";

// A child that waits to be killed, once it runs its own executable.
std::unique_ptr<ChildProcess> StartChild() {
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &old);
    auto child = ChildProcess::Start({kChild});
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    const std::string comm = "/proc/" + std::to_string(child->Pid()) + "/comm";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(comm);
        std::string name;
        if (std::getline(in, name) && name == "tv_owner_child") {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return child;
}

// Runs the command with answer on its standard input.
tv::test::ProcessResult Answering(const std::string& answer, pid_t pid) {
    return RunCommand({"/bin/sh", "-c",
                       "printf '" + answer + "' | env TALLYVANE_HOME=\"$1\" \"$0\" --end-process " +
                           std::to_string(pid),
                       TALLYVANE_CLI_PATH, Home().Path().string()});
}

TEST(OwnersEndProcessCliTest, YesEndsTheProcess) {
    auto child = StartChild();
    const auto result = RunCli({"--end-process", std::to_string(child->Pid()), "--yes"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(child->Wait(10000).signal, SIGKILL);
}

TEST(OwnersEndProcessCliTest, AsksOnTheTerminal) {
    auto child = StartChild();
    auto result = Answering("n\\n", child->Pid());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("Are you sure to kill the process:\"tv_owner_child\"?"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(::kill(child->Pid(), 0), 0);  // still there

    result = Answering("y\\n", child->Pid());
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(child->Wait(10000).signal, SIGKILL);
}

TEST(OwnersEndProcessCliTest, GoneProcessIsRefused) {
    auto child = StartChild();
    const pid_t pid = child->Pid();
    child->Signal(SIGKILL);
    child->Wait();
    const auto result = RunCli({"--end-process", std::to_string(pid), "--yes"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errors, "Maybe the process was exited.\n");
    const auto zero = RunCli({"--end-process", "0", "--yes"});
    EXPECT_EQ(zero.exitCode, 1);
    EXPECT_EQ(zero.errors, "Maybe the process was exited.\n");
}

TEST(OwnersEndProcessCliTest, ItsOwnProcessIsRefused) {
    // The shell becomes tallyvane-cli, which so gets the shell's pid ($$).
    const auto result =
        RunCommand({"/bin/sh", "-c", "exec env TALLYVANE_HOME=\"$1\" \"$0\" --end-process $$ --yes",
                    TALLYVANE_CLI_PATH, Home().Path().string()});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_EQ(result.errors, "That is this program's own process; it is not ended.\n");
}

TEST(OwnersEndProcessCliTest, AProcessThatHadExitedIsNotReportedEnded) {
    auto child = StartChild();
    child->Signal(SIGKILL);
    // Ended but not collected: it stays in the process list until Wait.
    const std::string stat = "/proc/" + std::to_string(child->Pid()) + "/stat";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string state;
    while (state.find(") Z") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(stat);
        std::getline(in, state);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(state.find(") Z"), std::string::npos) << state;
    const auto result = RunCli({"--end-process", std::to_string(child->Pid()), "--yes"});
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_EQ(result.errors, "The process had already exited.\n");
    child->Wait();
}

// The first process of a pid namespace ignores SIGKILL from inside it, as a
// container's first process does: told to end, it runs on, and the command
// must say so rather than report it ended.
TEST(OwnersEndProcessCliTest, AProcessThatRunsOnWhenToldToEndIsNotReportedEnded) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a pid namespace";
    }
    auto unshare = ChildProcess::Start({"unshare", "--pid", "--fork", "--mount-proc", kChild});
    ASSERT_TRUE(unshare);
    // The namespace's first process, as this namespace numbers it.
    const std::string children = "/proc/" + std::to_string(unshare->Pid()) + "/task/" +
                                 std::to_string(unshare->Pid()) + "/children";
    pid_t first = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(children);
        std::ifstream comm;
        if (in >> first) {
            comm.open("/proc/" + std::to_string(first) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "tv_owner_child") {
                break;
            }
        }
        first = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(first, 0) << "the namespace's first process did not start";

    const auto result = RunCommand({"nsenter", "-t", std::to_string(first), "-p", "-m", "env",
                                    "TALLYVANE_HOME=" + Home().Path().string(), TALLYVANE_CLI_PATH,
                                    "--end-process", "1", "--yes"});
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_EQ(result.errors, "The process is still running: it did not end when told to.\n");
    EXPECT_EQ(::kill(first, 0), 0);  // it does run on
    // From outside its namespace it is killable; the namespace ends with it.
    ::kill(first, SIGKILL);
    unshare->Wait(10000);
}

}  // namespace

// tallyvane-cli.exe itself: what it answers without a capture, the sockets
// it lists, the process it ends, and --metrics-listen, which is Linux's alone
// for now (a bad argument here, exit 2).
#include <winsock2.h>

#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include "base/wide_path.h"
#include "base/wide_text.h"
#include "platform/windows/windows_test_support.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

class WindowsCli : public ::testing::Test {
  protected:
    // Members are built before the body runs, so the temporary home already exists here. The
    // variables go into this process's environment, from which each CLI run is expected to take
    // its home (with a trailing backslash) and a log shared-memory name made unique per fixture.
    WindowsCli() {
        ::SetEnvironmentVariableW(L"TALLYVANE_HOME", (PathText(home_.Path()) + L"\\").c_str());
        ::SetEnvironmentVariableW(L"TALLYVANE_LOG_SHM",
                                  (L"tvtest_cli_" + FromUtf8(test::UniqueSuffix())).c_str());
    }
    // A null value removes each variable, so later tests start without them.
    ~WindowsCli() override {
        ::SetEnvironmentVariableW(L"TALLYVANE_HOME", nullptr);
        ::SetEnvironmentVariableW(L"TALLYVANE_LOG_SHM", nullptr);
    }

    test::RunResult Cli(const std::wstring& arguments) {
        // The executable path is quoted so that a build path with spaces stays one argument.
        return test::Run(L"\"" + test::BuildPath(TALLYVANE_CLI_PATH) + L"\" " + arguments);
    }

    test::TempDir home_;
};

TEST_F(WindowsCli, VersionAndUsageNeedNoCapture) {
    const test::RunResult version = Cli(L"--version");
    EXPECT_EQ(version.exitCode, 0u);
    // rfind at position 0 tests that the output starts with the program name.
    EXPECT_EQ(version.output.rfind("tallyvane-cli ", 0), 0u) << version.output;
    // --ticks with no count is a bad argument: exit 2 and the usage text.
    const test::RunResult bad = Cli(L"--ticks");
    EXPECT_EQ(bad.exitCode, 2u);
    EXPECT_NE(bad.output.find("Usage"), std::string::npos) << bad.output;
}

TEST_F(WindowsCli, MetricsListenIsLinuxOnlyForNow) {
    const test::RunResult result = Cli(L"--metrics-listen 127.0.0.1:9890 --ticks 1");
    EXPECT_EQ(result.exitCode, 2u) << result.output;
    EXPECT_NE(result.output.find("Linux-only"), std::string::npos) << result.output;
}

// Port 0 lets the system pick a port. The JSON must show that port right after the loopback
// address, with the keys in this order and no spaces between them.
TEST_F(WindowsCli, SocketsListsAListenerThisTestHolds) {
    WSADATA data{};
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    int length = sizeof local;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
    const std::string port = std::to_string(ntohs(local.sin_port));

    const test::RunResult result = Cli(L"--sockets --json");
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_NE(result.output.find("\"local_ip\":\"127.0.0.1\",\"local_port\":" + port),
              std::string::npos)
        << result.output;
    ::closesocket(listener);
    ::WSACleanup();
}

// The child is started with 60, and the CLI must end it so that it exits within 5 s. Pid 0 must
// not succeed.
TEST_F(WindowsCli, EndProcessEndsAChildThatRunsTheNamedExecutable) {
    test::Child child(L"\"" + test::BuildPath(TALLYVANE_TEST_HELPER_DIR) +
                      L"\\tv_waiting_child.exe\" 60");
    ASSERT_TRUE(child.Started());
    const test::RunResult result =
        Cli(L"--end-process " + std::to_wstring(child.Pid()) + L" --yes");
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_EQ(::WaitForSingleObject(child.Handle(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    const test::RunResult own = Cli(L"--end-process 0 --yes");
    EXPECT_NE(own.exitCode, 0u);
}

}  // namespace
}  // namespace tv

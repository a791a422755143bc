// The desktop program serves metrics as config.ini asks: to the clients of
// MetricsAllow only, and with a list it cannot read not at all (rather than
// to everyone), saying why.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "support/http_client.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

// A loopback port that nothing listens on now.
std::uint16_t FreePort() {
    // Binding with port 0 lets the kernel pick an unused loopback port, which getsockname reads
    // back. The socket is closed before returning, so the port is free only until something else
    // takes it. The result is 0 when any call fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(a);
    std::uint16_t port = 0;
    // The port stays 0 unless both bind and getsockname succeed.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

// Writes config.ini into home, then starts the program on the offscreen Qt platform with
// TALLYVANE_HOME and XDG_RUNTIME_DIR both pointed at home, so settings, logs and runtime files
// stay in the temporary folder.
std::unique_ptr<test::ChildProcess> StartProgram(const test::TempDir& home,
                                                 const std::string& ini) {
    home.WriteFile("config.ini", ini);
    const std::string dir = home.Path().string();
    return test::ChildProcess::Start({"env", "QT_QPA_PLATFORM=offscreen", "TALLYVANE_HOME=" + dir,
                                      "XDG_RUNTIME_DIR=" + dir, TALLYVANE_GUI_PATH});
}

// The program must end by itself within 15 seconds of SIGTERM, with exit code 0 and no signal; its
// standard error is shown on failure.
void EndCleanly(test::ChildProcess& program) {
    program.Signal(SIGTERM);
    const test::ProcessResult ended = program.Wait(15000);
    EXPECT_EQ(ended.signal, 0) << ended.errors;
    EXPECT_EQ(ended.exitCode, 0) << ended.errors;
}

TEST(DesktopMetricsSettings, MetricsAllowDecidesWhichClientsAreAnswered) {
    test::TempDir home;
    const std::uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    auto program =
        StartProgram(home, "[Tallyvane]\nMetricsListen=127.0.0.1:" + std::to_string(port) +
                               "\nMetricsAllow=127.0.0.2\n");
    ASSERT_TRUE(program);
    test::HttpResponse allowed;
    for (int i = 0; i < 100 && allowed.status != 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        allowed = test::HttpGet("127.0.0.1", port, "/metrics", 5000, "127.0.0.2");
    }
    EXPECT_EQ(allowed.status, 200) << program->OutputSoFar();
    EXPECT_NE(allowed.body.find("tallyvane_metrics_refused_connections_total"), std::string::npos);
    EXPECT_EQ(test::HttpGet("127.0.0.1", port, "/metrics", 5000, "127.0.0.3").raw, "");
    // The log is searched only after the program has ended. It holds UTF-16LE text, so it is
    // decoded first.
    EndCleanly(*program);
    // The refusal is in the log, with the address as the list would name it.
    EXPECT_NE(test::FromUtf16LeBytes(home.ReadFile("log1.txt"))
                  .find(L"Metrics endpoint refused a connection from 127.0.0.3"),
              std::wstring::npos);
}

TEST(DesktopMetricsSettings, AListThatCannotBeReadServesNobodyAndSaysWhy) {
    test::TempDir home;
    const std::uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    auto program =
        StartProgram(home, "[Tallyvane]\nMetricsListen=127.0.0.1:" + std::to_string(port) +
                               "\nMetricsAllow=lab-pc-01\n");
    ASSERT_TRUE(program);
    // A host name cannot be read as a numeric address, so the program must say so with the entry
    // quoted.
    EXPECT_TRUE(program->WaitForText(
        "tallyvane: Cannot serve metrics: allowed clients: \"lab-pc-01\" is no numeric address"));
    // Status 0 means no HTTP answer at all within 2 seconds.
    EXPECT_EQ(test::HttpGet("127.0.0.1", port, "/metrics", 2000).status, 0);
    // The refused setting does not stop the program; it still ends cleanly.
    EndCleanly(*program);
}

}  // namespace
}  // namespace tv

// tallyvane-cli --sockets lists this test's own sockets with its name and pid.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/netns.h"
#include "support/temp_dir.h"

namespace {

// Runs tallyvane-cli with its log in a directory of its own.
tv::test::ProcessResult RunCli(std::vector<std::string> args) {
    static const tv::test::TempDir home;
    args.insert(args.begin(),
                {"env", "TALLYVANE_HOME=" + home.Path().string(), TALLYVANE_CLI_PATH});
    return tv::test::RunCommand(args);
}

class LoopbackListener {
  public:
    LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(fd_, 1) == 0) {
            socklen_t length = sizeof(a);
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
            port_ = ntohs(a.sin_port);
        }
    }
    ~LoopbackListener() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

TEST(OwnersSocketsCliTest, TextListsHeadingsAndOwnListener) {
    LoopbackListener listener;
    ASSERT_NE(listener.port(), 0);
    const auto result = RunCli({"--sockets"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.output.substr(0, result.output.find('\n')),
              "Process Name\tProtocol\tLocal ip\tLocal port\tRemote ip\tRemote port\tStatus");
    const std::string line = "tallyvane_cli_tests\tTCP\t127.0.0.1\t" +
                             std::to_string(listener.port()) + "\t0.0.0.0\t\tLISTEN\n";
    EXPECT_NE(result.output.find(line), std::string::npos) << result.output;
}

TEST(OwnersSocketsCliTest, JsonCarriesPidAndNumbers) {
    LoopbackListener listener;
    ASSERT_NE(listener.port(), 0);
    const auto result = RunCli({"--sockets", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    ASSERT_FALSE(result.output.empty());
    EXPECT_EQ(result.output.front(), '[');
    const std::string object =
        "{\"process\":\"tallyvane_cli_tests\",\"pid\":" + std::to_string(::getpid()) +
        ",\"protocol\":\"TCP\",\"local_ip\":\"127.0.0.1\",\"local_port\":" +
        std::to_string(listener.port()) +
        ",\"remote_ip\":\"0.0.0.0\",\"remote_port\":0,\"state\":\"LISTEN\"}";
    EXPECT_NE(result.output.find(object), std::string::npos) << result.output;
}

}  // namespace

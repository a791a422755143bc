// tallyvane-cli --sockets lists this test's own sockets, and a child's IPv6
// sockets, with their owners' names and pids.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "support/netns.h"
#include "support/temp_dir.h"

namespace {

// Started below with "tcp6 ::1 udp6dual ::", the holder announces its two ports as one line "ports
// TCP UDP" on standard output.
const std::string kHolder = std::string(TALLYVANE_TEST_HELPER_DIR) + "/tv_socket_holder";

// Runs tallyvane-cli with its log in a directory of its own.
tv::test::ProcessResult RunCli(std::vector<std::string> args) {
    // Created on the first call and then shared by every call in this test binary, so all runs log
    // into the same directory.
    static const tv::test::TempDir home;
    // The env prefix sets TALLYVANE_HOME before the CLI path; the caller's arguments follow the
    // CLI path unchanged.
    args.insert(args.begin(),
                {"env", "TALLYVANE_HOME=" + home.Path().string(), TALLYVANE_CLI_PATH});
    return tv::test::RunCommand(args);
}

class LoopbackListener {
  public:
    // The address is value-initialized, so sin_port is 0 and the kernel picks a free loopback
    // port.
    LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(fd_, 1) == 0) {
            // getsockname reads back the port the kernel chose; port_ stays 0 when bind or listen
            // failed, which each test asserts against.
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
    // Only the first line is compared: the tab-separated heading row must match exactly.
    EXPECT_EQ(result.output.substr(0, result.output.find('\n')),
              "Process Name\tProtocol\tLocal ip\tLocal port\tRemote ip\tRemote port\tStatus");
    // The listener belongs to this test process, so it shows under the test executable's name; a
    // listener's remote port column is empty in text.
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
    // The JSON form carries this process's pid, and remote_port is the number 0 where the text
    // leaves the column empty.
    const std::string object =
        "{\"process\":\"tallyvane_cli_tests\",\"pid\":" + std::to_string(::getpid()) +
        ",\"protocol\":\"TCP\",\"local_ip\":\"127.0.0.1\",\"local_port\":" +
        std::to_string(listener.port()) +
        ",\"remote_ip\":\"0.0.0.0\",\"remote_port\":0,\"state\":\"LISTEN\"}";
    EXPECT_NE(result.output.find(object), std::string::npos) << result.output;
}

// A child of another name holds an IPv6 listener on ::1 and a dual-stack UDP
// socket on ::; both show under its name and pid, their addresses in the
// short form.
TEST(OwnersSocketsCliTest, ListsAChildsIpv6Sockets) {
    auto child = tv::test::ChildProcess::Start({kHolder, "tcp6", "::1", "udp6dual", "::"});
    ASSERT_TRUE(child);
    // No first line means the holder ended early; its errors decide between skipping for a host
    // without IPv6 and failing.
    if (!child->WaitForText("\n", true)) {
        const auto ended = child->Wait(5000);
        for (const char* noIpv6 : {"Address family not supported", "Cannot assign requested"}) {
            if (ended.errors.find(noIpv6) != std::string::npos) {
                GTEST_SKIP() << "no IPv6 here: " << ended.errors;
            }
        }
        FAIL() << "the holder did not start: " << ended.errors;
    }
    std::istringstream announced(child->OutputSoFar());
    std::string word;
    int tcpPort = 0;
    int udpPort = 0;
    // Parses the announcement "ports <tcp> <udp>"; a missing or malformed line leaves a zero port,
    // which the asserts catch.
    announced >> word >> tcpPort >> udpPort;
    ASSERT_EQ(word, "ports");
    ASSERT_NE(tcpPort, 0);
    ASSERT_NE(udpPort, 0);

    const auto text = RunCli({"--sockets"});
    ASSERT_EQ(text.exitCode, 0) << text.errors;
    // The dual-stack UDP socket shows its local address as "::" and has empty remote port and
    // status columns.
    for (const std::string& line :
         {"tv_socket_holder\tTCP\t::1\t" + std::to_string(tcpPort) + "\t::\t\tLISTEN\n",
          "tv_socket_holder\tUDP\t::\t" + std::to_string(udpPort) + "\t::\t\t\n"}) {
        EXPECT_NE(text.output.find(line), std::string::npos) << line << " in\n" << text.output;
    }

    const auto json = RunCli({"--sockets", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.errors;
    // The JSON object must carry the child's pid, not this process's, under the holder's name.
    const std::string object =
        "{\"process\":\"tv_socket_holder\",\"pid\":" + std::to_string(child->Pid()) +
        ",\"protocol\":\"TCP\",\"local_ip\":\"::1\",\"local_port\":" + std::to_string(tcpPort) +
        ",\"remote_ip\":\"::\",\"remote_port\":0,\"state\":\"LISTEN\"}";
    EXPECT_NE(json.output.find(object), std::string::npos) << json.output;
}

}  // namespace

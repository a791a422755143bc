// End to end in network namespaces: `tallyvane-cli --json --processes` gives a
// distinctively named sender's Internet traffic to that name, traffic inside
// the local subnet to nobody, and the traffic of a process that became the
// sender (exec) to the sender.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "support/netns.h"
#include "support/temp_dir.h"

namespace {

using tv::test::InternetTopology;
using tv::test::NetnsLab;

const std::string kSender = std::string(TALLYVANE_TEST_HELPER_DIR) + "/tv_owner_sender";

// A child whose standard output is read line by line while it runs.
class LineChild {
  public:
    explicit LineChild(const std::vector<std::string>& argv) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            std::vector<char*> args;
            for (const auto& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        fd_ = out[0];
    }
    ~LineChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    LineChild(const LineChild&) = delete;
    LineChild& operator=(const LineChild&) = delete;

    // The next line, or nothing when none came within timeoutMs or the output ended.
    std::optional<std::string> ReadLine(int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (const auto at = buffer_.find('\n'); at != std::string::npos) {
                std::string line = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            // With no time left, what has been written already is still read.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left, 0))) <= 0) {
                return std::nullopt;
            }
            char chunk[4096];
            const ssize_t got = ::read(fd_, chunk, sizeof(chunk));
            if (got <= 0) {
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // The first tick line produced after this call: lines already written are skipped.
    std::optional<std::string> NextFreshTick() {
        while (ReadLine(0)) {
        }
        return ReadLine(5000);
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

// Sockets in another namespace that take what the sender sends.
class Sink {
  public:
    Sink(const std::string& ns, const char* ip, bool withTcp) {
        NetnsLab::RunIn(ns, [&] {
            udp_ = Bound(SOCK_DGRAM, ip);
            if (withTcp) {
                tcp_ = Bound(SOCK_STREAM, ip);
                ::listen(tcp_, 4);
            }
        });
        reader_ = std::thread([this] { Read(); });
    }
    ~Sink() {
        stop_ = true;
        reader_.join();
        for (int fd : {udp_, tcp_, conn_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    std::uint64_t TcpBytes() const { return tcpBytes_; }

  private:
    static constexpr std::uint16_t kPort = 9999;
    static int Bound(int type, const char* ip) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPort);
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        return fd;
    }
    void Read() {
        char buffer[65536];
        while (!stop_) {
            pollfd fds[3] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}, {conn_, POLLIN, 0}};
            if (::poll(fds, 3, 50) <= 0) {
                continue;
            }
            if (fds[0].revents & POLLIN) {
                ::recv(udp_, buffer, sizeof(buffer), 0);
            }
            if ((fds[1].revents & POLLIN) && conn_ < 0) {
                conn_ = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
            }
            if (fds[2].revents & (POLLIN | POLLHUP)) {
                const ssize_t got = ::recv(conn_, buffer, sizeof(buffer), 0);
                if (got > 0) {
                    tcpBytes_ += static_cast<std::uint64_t>(got);
                }
            }
        }
    }
    int udp_ = -1;
    int tcp_ = -1;
    int conn_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> tcpBytes_{0};
    std::thread reader_;
};

// A number field of the sender's object in a tick line, or -1 when absent.
std::int64_t SenderField(const std::string& tick, const std::string& field) {
    const std::regex object(R"(\{"name":"tv_owner_sender"[^}]*\})");
    std::smatch m;
    if (!std::regex_search(tick, m, object)) {
        return -1;
    }
    const std::regex number("\"" + field + "\":(-?[0-9]+)");
    std::smatch n;
    const std::string text = m.str();
    return std::regex_search(text, n, number) ? std::stoll(n[1]) : -1;
}

// The sum of a field over every executable of a tick line.
std::int64_t SumField(const std::string& tick, const std::string& field) {
    const std::regex number("\"" + field + "\":([0-9]+)");
    std::int64_t sum = 0;
    for (auto it = std::sregex_iterator(tick.begin(), tick.end(), number);
         it != std::sregex_iterator(); ++it) {
        sum += std::stoll((*it)[1]);
    }
    return sum;
}

TEST(OwnersProcessesEndToEnd, SenderBytesGoToItsExecutable) {
    auto lab = NetnsLab::Create();
    if (!lab) {
        GTEST_SKIP() << NetnsLab::SkipReason();
    }
    const InternetTopology topo = lab->BuildInternetTopology();
    Sink remoteSink(topo.remote, InternetTopology::kRemoteIp, true);
    Sink lanSink(topo.lan, InternetTopology::kLanIp, false);
    tv::test::TempDir home;

    LineChild cli(NetnsLab::InNamespace(
        topo.host, {"env", "TALLYVANE_HOME=" + home.Path().string(), TALLYVANE_CLI_PATH, "--json",
                    "--processes", "--interval", "1000", "--ticks", "30"}));
    // The accounting exists from the end of the first tick on.
    const auto first = cli.ReadLine(15000);
    ASSERT_TRUE(first) << "no first tick from tallyvane-cli";
    EXPECT_EQ(first->find("\"processes\""), std::string::npos);

    // UDP: 20 datagrams of 1000 bytes (1028 bytes each as IP packets) to the
    // Internet, and 10 to the LAN peer, which the meter does not count.
    const std::string remote = InternetTopology::kRemoteIp;
    const std::string peer = InternetTopology::kLanIp;
    auto udp = tv::test::RunCommand(NetnsLab::InNamespace(
        topo.host,
        {kSender, "2500", "udp:" + remote + ":9999:20:1000", "udp:" + peer + ":9999:10:1000"}));
    ASSERT_EQ(udp.exitCode, 0) << udp.errors;
    auto tick = cli.NextFreshTick();
    ASSERT_TRUE(tick);
    EXPECT_EQ(SenderField(*tick, "send_bytes"), 20 * 1028) << *tick;
    EXPECT_EQ(SenderField(*tick, "recv_bytes"), 0) << *tick;
    EXPECT_EQ(SumField(*tick, "send_bytes"), 20 * 1028) << "LAN traffic was attributed: " << *tick;

    // TCP: 60000 payload bytes on one connection; the counts include the
    // headers, which the sender cannot know of.
    auto tcp = tv::test::RunCommand(
        NetnsLab::InNamespace(topo.host, {kSender, "2500", "tcp:" + remote + ":9999:60000"}));
    ASSERT_EQ(tcp.exitCode, 0) << tcp.errors;
    tick = cli.NextFreshTick();
    ASSERT_TRUE(tick);
    const std::int64_t tcpSent = SenderField(*tick, "send_bytes") - 20 * 1028;
    EXPECT_GE(tcpSent, 60000) << *tick;
    EXPECT_LE(tcpSent, 60000 + 200 * 80) << *tick;            // at most 80 header bytes per segment
    EXPECT_GT(SenderField(*tick, "recv_bytes"), 0) << *tick;  // the acknowledgements
    EXPECT_EQ(remoteSink.TcpBytes(), 60000u);
}

// A shell that becomes the sender keeps its process id; the meter had listed
// it as bash while it waited. Its bytes belong to the sender.
TEST(OwnersProcessesEndToEnd, BytesOfAProcessThatBecameTheSenderGoToTheSender) {
    auto lab = NetnsLab::Create();
    if (!lab) {
        GTEST_SKIP() << NetnsLab::SkipReason();
    }
    const InternetTopology topo = lab->BuildInternetTopology();
    Sink remoteSink(topo.remote, InternetTopology::kRemoteIp, false);
    tv::test::TempDir home;
    LineChild cli(NetnsLab::InNamespace(
        topo.host, {"env", "TALLYVANE_HOME=" + home.Path().string(), TALLYVANE_CLI_PATH, "--json",
                    "--processes", "--interval", "1000", "--ticks", "30"}));
    ASSERT_TRUE(cli.ReadLine(15000)) << "no first tick from tallyvane-cli";

    const std::string remote = InternetTopology::kRemoteIp;
    auto shell = tv::test::ChildProcess::Start(NetnsLab::InNamespace(
        topo.host,
        {"bash", "-c", "sleep 4; exec " + kSender + " 2500 udp:" + remote + ":9999:20:1000"}));
    ASSERT_TRUE(shell);
    // While the shell sleeps, a sender of its own: its bytes, charged to a
    // process the meter has not seen, make it list every process, the shell
    // among them.
    auto first = tv::test::RunCommand(
        NetnsLab::InNamespace(topo.host, {kSender, "1500", "udp:" + remote + ":9999:5:1000"}));
    ASSERT_EQ(first.exitCode, 0) << first.errors;
    const auto exec = shell->Wait(20000);
    ASSERT_EQ(exec.exitCode, 0) << exec.errors;
    const auto tick = cli.NextFreshTick();
    ASSERT_TRUE(tick);
    EXPECT_EQ(SenderField(*tick, "send_bytes"), 25 * 1028) << *tick;
    EXPECT_EQ(tick->find("\"name\":\"bash\""), std::string::npos) << *tick;
    EXPECT_EQ(SumField(*tick, "send_bytes"), 25 * 1028) << *tick;
}

}  // namespace

// The capabilities of the running meter's threads, as the kernel shows them in
// /proc/PID/task/*/status: none in force in any thread while it measures,
// counts and serves, only what a service raises around its use permitted, and
// none at all in the thread that reads HTTP requests.
#include <linux/capability.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_lab_test.h"
#include "support/netns.h"

namespace tv {
namespace {

using test::NetnsLab;

constexpr std::uint64_t Bit(int capability) {
    return std::uint64_t{1} << capability;
}

// What a service may raise: capture, seeing and ending other users'
// processes, a low port.
constexpr std::uint64_t kServiceCapabilities = Bit(CAP_NET_RAW) | Bit(CAP_SYS_PTRACE) |
                                               Bit(CAP_DAC_READ_SEARCH) | Bit(CAP_KILL) |
                                               Bit(CAP_NET_BIND_SERVICE);

struct ThreadSets {
    std::string name;
    std::uint64_t effective = 0;
    std::uint64_t permitted = 0;
};

std::uint64_t HexField(const std::string& status, const std::string& key) {
    const auto at = status.find(key + ":\t");
    return at == std::string::npos ? ~std::uint64_t{0}
                                   : std::stoull(status.substr(at + key.size() + 2), nullptr, 16);
}

std::vector<ThreadSets> ThreadsOf(pid_t pid) {
    std::vector<ThreadSets> threads;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream commFile(task.path() / "comm");
        std::ifstream statusFile(task.path() / "status");
        ThreadSets sets;
        std::getline(commFile, sets.name);
        const std::string status((std::istreambuf_iterator<char>(statusFile)), {});
        if (status.empty()) {
            continue;  // ended while we looked
        }
        sets.effective = HexField(status, "CapEff");
        sets.permitted = HexField(status, "CapPrm");
        threads.push_back(sets);
    }
    return threads;
}

// The threads, looked at again while one of them has something in force: a
// service raises a capability for the moment of one call, and a look may
// meet that moment, but never three times apart.
std::vector<ThreadSets> SettledThreadsOf(pid_t pid) {
    std::vector<ThreadSets> threads;
    for (int look = 0; look < 3; ++look) {
        threads = ThreadsOf(pid);
        bool settled = true;
        for (const ThreadSets& t : threads) {
            settled = settled && t.effective == 0;
        }
        if (settled) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
    }
    return threads;
}

class PrivilegesNetnsTest : public test::CliLabTest {
  protected:
    // Traffic both ways, so that the capture counts and the owners are looked
    // up (the walk of descriptors) while the threads are looked at.
    void ExchangeTraffic() {
        test::UdpPaths paths(topo_);
        ASSERT_TRUE(paths.Ready()) << "the namespaces do not pass UDP";
        ASSERT_TRUE(paths.Exchange(20, 300, 0, 0, 20, 300));
    }
};

TEST_F(PrivilegesNetnsTest, AsRootNoThreadHoldsACapabilityInForceAndTheHttpThreadNoneAtAll) {
    auto meter = StartMeter(topo_.host, {"--json", "--processes", "--metrics-listen", "127.0.0.1:0",
                                         "--interval", "1000"});
    ASSERT_TRUE(meter);
    ASSERT_TRUE(meter->WaitForText("Serving metrics on")) << "the endpoint did not open";
    ASSERT_TRUE(meter->WaitForText("\"tick\":2", true)) << "the meter did not tick";
    ExchangeTraffic();
    ASSERT_TRUE(meter->WaitForText("\"tick\":4", true));

    const std::vector<ThreadSets> threads = SettledThreadsOf(meter->Pid());
    ASSERT_GE(threads.size(), 4u);  // main, capture, follower, logger, HTTP
    bool http = false;
    for (const ThreadSets& t : threads) {
        EXPECT_EQ(t.effective, 0u) << t.name << " has capabilities in force";
        EXPECT_EQ(t.permitted & ~kServiceCapabilities, 0u)
            << t.name << " may still raise capabilities no service uses";
        if (t.name.rfind("MHD", 0) == 0) {
            http = true;
            EXPECT_EQ(t.permitted, 0u) << t.name << " reads requests and could raise capabilities";
        }
    }
    EXPECT_TRUE(http) << "no HTTP server thread found";

    // And with all that the meter counts: what it raises, it raises when needed.
    const test::ProcessResult r = StopAfterATick(*meter);
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    // The paths' probe of one byte (29 IP bytes) and 20 datagrams of 300
    // bytes (328 IP bytes each), each way.
    EXPECT_NE(r.output.find("\"summary\":true,\"down_total\":6589,\"up_total\":6589"),
              std::string::npos)
        << r.output;
}

TEST_F(PrivilegesNetnsTest, AUserWithTheCaptureCapabilityHoldsItInForceOnlyToOpenTheCapture) {
    std::string why;
    const std::string copy = CopyWithCapabilities("cap_net_raw+ep", why);
    if (copy.empty()) {
        GTEST_SKIP() << "skipped: " << why;
    }
    auto meter = StartAsNobody(topo_.host, copy, {"--json", "--interval", "1000"});
    ASSERT_TRUE(meter);
    ASSERT_TRUE(meter->WaitForText("\"tick\":2", true)) << "the meter did not tick";
    ExchangeTraffic();
    ASSERT_TRUE(meter->WaitForText("\"tick\":3", true));

    for (const ThreadSets& t : SettledThreadsOf(meter->Pid())) {
        EXPECT_EQ(t.effective, 0u) << t.name << " has cap_net_raw in force";
        EXPECT_EQ(t.permitted, Bit(CAP_NET_RAW)) << t.name;
    }
    const test::ProcessResult r = StopAfterATick(*meter);
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    // The paths' probe of one byte (29 IP bytes) and 20 datagrams of 300
    // bytes (328 IP bytes each), each way.
    EXPECT_NE(r.output.find("\"summary\":true,\"down_total\":6589,\"up_total\":6589"),
              std::string::npos)
        << r.output;
}

}  // namespace
}  // namespace tv

// tallyvane-cli --metrics-listen scraped by a real Prometheus server: known
// traffic in the namespace lab must come out of Prometheus' query API as the
// exact bytes, per direction and family, and per executable.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/internet_lab_test.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

using test::InternetTopology;
using test::NetnsLab;

const std::string kSender = std::string(TALLYVANE_TEST_HELPER_DIR) + "/tv_owner_sender";

// A TCP port nobody in the namespace listens on.
std::uint16_t FreePort(const std::string& ns) {
    std::uint16_t port = 0;
    NetnsLab::RunIn(ns, [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        socklen_t length = sizeof(a);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
            port = ntohs(a.sin_port);
        }
        ::close(fd);
    });
    return port;
}

// The samples of an instant query's answer: their labels (as the JSON text
// of the "metric" object) and values.
std::vector<std::pair<std::string, std::string>> QueryResults(const std::string& json) {
    std::vector<std::pair<std::string, std::string>> results;
    static const std::regex sample(
        R"re(\{"metric":\{([^}]*)\},"value":\[[0-9.e+]+,"([^"]*)"\]\})re");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), sample);
         it != std::sregex_iterator(); ++it) {
        results.emplace_back((*it)[1], (*it)[2]);
    }
    return results;
}

class MetricsPrometheusNetnsTest : public test::InternetLabTest {
  protected:
    // An instant query in the host namespace, where Prometheus listens.
    std::vector<std::pair<std::string, std::string>> Query(const std::string& promql) {
        test::HttpResponse response;
        NetnsLab::RunIn(topo_.host, [&] {
            response = test::HttpGet("127.0.0.1", prometheusPort_,
                                     "/api/v1/query?query=" + test::UrlEncode(promql));
        });
        lastAnswer_ = response.body;
        return QueryResults(response.body);
    }

    // Asks until the query gives exactly want (labels text -> value) or the
    // time is up; true when it did.
    bool QueryUntil(const std::string& promql, const std::map<std::string, std::string>& want) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto results = Query(promql);
            const std::map<std::string, std::string> got(results.begin(), results.end());
            if (got == want) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    }

    test::TempDir dir_;
    std::uint16_t prometheusPort_ = 0;
    std::string lastAnswer_;
};

TEST_F(MetricsPrometheusNetnsTest, PrometheusShowsTheExactBytesPerFamilyAndTheSender) {
    if (test::RunCommand({"sh", "-c", "command -v prometheus"}).exitCode != 0) {
        GTEST_SKIP()
            << "skipped: no prometheus server (scripts/setup installs Debian's prometheus)";
    }
    if (!lab_->AddIpv6(topo_)) {
        GTEST_SKIP() << "skipped: the kernel has no IPv6 in network namespaces";
    }
    test::UdpPaths paths(topo_);
    ASSERT_TRUE(paths.Ready()) << "the namespaces do not pass UDP";
    // IPv6 sinks at both ends; one datagram each way resolves the neighbours
    // before the meter starts.
    struct Sink {
        int fd = -1;
        ~Sink() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    } remoteSink6, hostSink6;
    NetnsLab::RunIn(topo_.remote, [&] { remoteSink6.fd = test::BindUdp(topo_.kRemoteIp6, 9100); });
    NetnsLab::RunIn(topo_.host, [&] { hostSink6.fd = test::BindUdp(topo_.kHostIp6, 9101); });
    auto sendUp6 = [&](int count, std::size_t payload) {
        NetnsLab::RunIn(topo_.host, [&] {
            test::SendUdp(topo_.kHostIp6, topo_.kRemoteIp6, 9100, count, payload);
        });
        return test::ReceiveUdp(remoteSink6.fd, count, 3000) == count;
    };
    auto sendDown6 = [&](int count, std::size_t payload) {
        NetnsLab::RunIn(topo_.remote, [&] {
            test::SendUdp(topo_.kRemoteIp6, topo_.kHostIp6, 9101, count, payload);
        });
        return test::ReceiveUdp(hostSink6.fd, count, 3000) == count;
    };
    ASSERT_TRUE(sendUp6(1, 10) && sendDown6(1, 10)) << "the namespaces do not pass IPv6 UDP";

    // The meter, serving on the host namespace's loopback (a port of its own:
    // the namespace is new, so nothing else listens there) to Prometheus
    // there alone.
    const std::uint16_t meterPort = FreePort(topo_.host);
    ASSERT_NE(meterPort, 0);
    const std::string target = "127.0.0.1:" + std::to_string(meterPort);
    auto meter = test::ChildProcess::Start(
        NetnsLab::InNamespace(topo_.host,
                              {TALLYVANE_CLI_PATH, "--metrics-listen", target, "--metrics-allow",
                               "127.0.0.1", "--quiet", "--interval", "1000"}),
        {"TALLYVANE_HOME=" + dir_.Path().string()});
    ASSERT_TRUE(meter);
    ASSERT_TRUE(meter->WaitForText("Serving metrics on http://" + target + "/metrics"));
    ASSERT_TRUE(meter->WaitForText("Monitoring interface")) << "the meter did not start";

    // Prometheus beside it: its own configuration, data folder and port,
    // scraping every second.
    prometheusPort_ = FreePort(topo_.host);
    ASSERT_NE(prometheusPort_, 0);
    dir_.WriteFile("prometheus.yml",
                   "global:\n"
                   "  scrape_interval: 1s\n"
                   "scrape_configs:\n"
                   "  - job_name: tallyvane\n"
                   "    static_configs:\n"
                   "      - targets: ['" +
                       target + "']\n");
    auto prometheus = test::ChildProcess::Start(NetnsLab::InNamespace(
        topo_.host,
        {"prometheus", "--config.file=" + dir_.File("prometheus.yml").string(),
         "--storage.tsdb.path=" + dir_.File("data").string(),
         "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort_), "--log.level=warn"}));
    ASSERT_TRUE(prometheus);
    // Scraping: the meter's build information has arrived.
    ASSERT_TRUE(QueryUntil("tallyvane_build_info",
                           {{R"("__name__":"tallyvane_build_info","instance":")" + target +
                                 R"(","job":"tallyvane","version":")" TALLYVANE_VERSION "\"",
                             "1"}}))
        << "Prometheus does not scrape the meter: " << lastAnswer_;

    // Known traffic: IPv4 from a sender with a name of its own (it keeps its
    // socket until the tick has found its owner), IPv4 down, IPv6 both ways.
    constexpr int kUp4 = 40, kDown4 = 25, kUp6 = 30, kDown6 = 20;
    constexpr std::size_t kUp4Payload = 1200, kDown4Payload = 700, kUp6Payload = 900,
                          kDown6Payload = 500;
    auto sender = test::ChildProcess::Start(NetnsLab::InNamespace(
        topo_.host, {kSender, "3000",
                     "udp:" + std::string(InternetTopology::kRemoteIp) +
                         ":9000:" + std::to_string(kUp4) + ":" + std::to_string(kUp4Payload)}));
    ASSERT_TRUE(sender);
    ASSERT_TRUE(paths.Exchange(0, 0, 0, 0, kDown4, kDown4Payload));
    ASSERT_TRUE(sendUp6(kUp6, kUp6Payload) && sendDown6(kDown6, kDown6Payload));
    const test::ProcessResult sent = sender->Wait(10000);
    ASSERT_EQ(sent.exitCode, 0) << sent.errors;

    const std::uint64_t up4 = kUp4 * test::UdpIpBytes(kUp4Payload);
    auto bytes = [](std::uint64_t n) { return std::to_string(n); };
    EXPECT_TRUE(QueryUntil(
        "sum by (direction, family) (tallyvane_internet_bytes_total)",
        {{R"("direction":"down","family":"ipv4")", bytes(kDown4 * test::UdpIpBytes(kDown4Payload))},
         {R"("direction":"up","family":"ipv4")", bytes(up4)},
         {R"("direction":"down","family":"ipv6")",
          bytes(kDown6 * test::Udp6IpBytes(kDown6Payload))},
         {R"("direction":"up","family":"ipv6")", bytes(kUp6 * test::Udp6IpBytes(kUp6Payload))}}))
        << lastAnswer_;
    // The series is labelled with the interface the meter watches.
    const auto perInterface = Query("count by (interface) (tallyvane_internet_bytes_total)");
    ASSERT_EQ(perInterface.size(), 1u) << lastAnswer_;
    EXPECT_EQ(perInterface[0].first, "\"interface\":\"" + topo_.hostIf + "\"");
    // The sender's own series holds what it sent.
    EXPECT_TRUE(QueryUntil(
        R"(sum by (executable) (tallyvane_process_bytes_total{executable="tv_owner_sender",direction="up"}))",
        {{R"("executable":"tv_owner_sender")", bytes(up4)}}))
        << lastAnswer_;
    EXPECT_TRUE(QueryUntil(
        "tallyvane_capturing",
        {{R"("__name__":"tallyvane_capturing","instance":")" + target + R"(","job":"tallyvane")",
          "1"}}))
        << lastAnswer_;

    meter->Signal(SIGTERM);
    const test::ProcessResult ended = meter->Wait(10000);
    EXPECT_EQ(ended.exitCode, 0) << ended.errors;
    prometheus->Signal(SIGTERM);
    prometheus->Wait(20000);
}

// A port that is taken ends the program at once, with the reason, before
// it measures anything.
TEST(MetricsCli, APortInUseIsAnErrorWithExitCode1) {
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t length = sizeof(a);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &length), 0);
    const std::string listen = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    test::TempDir home;
    const test::ProcessResult r =
        test::RunCommand({"env", "TALLYVANE_HOME=" + home.Path().string(), TALLYVANE_CLI_PATH,
                          "--metrics-listen", listen, "--ticks", "1"});
    ::close(holder);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "");
    EXPECT_NE(r.errors.find("tallyvane-cli: Cannot serve metrics on " + listen +
                            ": Address already in use"),
              std::string::npos)
        << r.errors;
}

}  // namespace
}  // namespace tv

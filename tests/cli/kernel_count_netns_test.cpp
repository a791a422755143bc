// tallyvane-cli counting in the kernel, in the namespace lab: each family and
// direction exactly as a witness on the host's link counts it, at 10,000 and
// 100,000 packets a second and as fast as the lab sends, the LAN never, with
// no packet socket of the meter's; nothing stays linked to the interface once
// the meter has ended, however it ended; IPv6 fragments behind their
// extension headers count exactly; where the kernel cannot count (no
// rights to load programs) the capture counts, and says so.
#include <bpf/bpf.h>
#include <net/if.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/owners_kernel_lab.h"
#include "platform/linux/counter_programs.h"
#include "support/eventually.h"

namespace tv::test {
namespace {

using T = InternetTopology;

// tcx's attach points (the kernel's enum bpf_attach_type, Linux 6.6).
constexpr int kTcxIngress = 46;
constexpr int kTcxEgress = 47;

// The number after "key": in the last line of text holding it; -1 when absent.
long long LastField(const std::string& text, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    const auto at = text.rfind(tag);
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + tag.size()));
}

// The programs linked with tcx to an interface of a namespace, both ways.
unsigned TcxPrograms(const std::string& ns, const std::string& device) {
    unsigned count = 0;
    NetnsLab::RunIn(ns, [&] {
        const unsigned ifindex = ::if_nametoindex(device.c_str());
        for (int way : {kTcxIngress, kTcxEgress}) {
            __u32 ids[16] = {};
            __u32 found = 16;
            if (bpf_prog_query(static_cast<int>(ifindex), static_cast<bpf_attach_type>(way), 0,
                               nullptr, ids, &found) == 0) {
                count += found;
            }
        }
    });
    return count;
}

// The packet sockets open in a namespace (each would have packets copied to it).
int PacketSockets(const std::string& ns) {
    int sockets = -1;  // the heading
    NetnsLab::RunIn(ns, [&] {
        std::ifstream table("/proc/thread-self/net/packet");
        std::string line;
        while (std::getline(table, line)) {
            ++sockets;
        }
    });
    return sockets;
}

// The ASCII of a UTF-16LE log file (the program's logs are UTF-16LE).
std::string AsciiOfLog(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char pair[2];
    while (in.read(pair, 2)) {
        if (pair[1] == 0 && pair[0] > 0) {
            text.push_back(pair[0]);
        }
    }
    return text;
}

class KernelCountTest : public CliLabTest {
  protected:
    void SetUp() override {
        CliLabTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (::geteuid() != 0) {
            GTEST_SKIP() << "skipped: not root: only root loads kernel programs here";
        }
        linux_os::CounterDescriptors fds;
        std::string reason;
        if (!linux_os::LoadCounterPrograms(fds, false, reason)) {
            GTEST_SKIP() << "skipped: the kernel cannot count here: " << reason;
        }
        ipv6_ = lab_->AddIpv6(topo_);
    }
    bool ipv6_ = false;
};

class KernelCountRateTest : public KernelCountTest, public ::testing::WithParamInterface<int> {};

// 0: as fast as one sender goes.
TEST_P(KernelCountRateTest, EachFamilyIsCountedExactlyAndTheLanNever) {
    const int rate = GetParam();
    constexpr std::size_t kPayload = 64;
    UdpPaths paths(topo_);
    ASSERT_TRUE(paths.Ready()) << "the namespaces do not pass UDP";
    auto meter = StartMeter(topo_.host, {"--json", "--interval", "1000"});
    ASSERT_TRUE(meter);
    ASSERT_TRUE(meter->WaitForText("Traffic is counted in the kernel (tcx)"))
        << meter->Wait().errors;
    ASSERT_TRUE(meter->WaitForText("\"tick\":1", true));
    // No packet reaches the meter: it has no packet socket.
    EXPECT_EQ(PacketSockets(topo_.host), 0);
    Witness witness(topo_.host, topo_.hostIf);

    struct Flow {
        std::string ns;
        const char* from;
        const char* to;
        std::uint16_t port;
    };
    std::vector<Flow> flows = {{topo_.host, T::kHostIp, T::kRemoteIp, 9000},
                               {topo_.remote, T::kRemoteIp, T::kHostIp, 9001}};
    if (ipv6_) {
        flows.push_back({topo_.host, T::kHostIp6, T::kRemoteIp6, 9000});
        flows.push_back({topo_.remote, T::kRemoteIp6, T::kHostIp6, 9001});
    }
    std::uint64_t sent = 0;
    const auto began = std::chrono::steady_clock::now();
    for (const Flow& f : flows) {
        NetnsLab::RunIn(f.ns, [&] {
            if (rate > 0) {
                sent +=
                    SendUdpPaced(f.from, f.to, f.port, rate, rate >= 100000 ? 1.0 : 2.0, kPayload);
            } else {
                SendUdp(f.from, f.to, f.port, 200000, kPayload);
                sent += 200000;
            }
        });
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // The LAN peer, both families: never counted.
    NetnsLab::RunIn(topo_.host, [&] {
        SendUdp(T::kHostIp, T::kLanIp, 9000, 2000, 500);
        if (ipv6_) {
            SendUdp(T::kHostIp6, T::kLanIp6, 9000, 2000, 500);
        }
    });
    const ProcessResult stopped = StopAfterATick(*meter);
    ASSERT_EQ(stopped.exitCode, 0) << stopped.errors;
    witness.Finish();
    ASSERT_EQ(witness.Dropped(), 0u) << "the witness missed packets";
    std::printf("%llu packets in %.2f s: %.0f packets/s\n", static_cast<unsigned long long>(sent),
                seconds, static_cast<double>(sent) / seconds);

    const std::string& out = stopped.output;
    EXPECT_NE(out.find("\"capture\":\"kernel\""), std::string::npos);
    EXPECT_EQ(LastField(out, "up_total_ipv4"),
              static_cast<long long>(witness.Internet(false, true)));
    EXPECT_EQ(LastField(out, "down_total_ipv4"),
              static_cast<long long>(witness.Internet(false, false)));
    EXPECT_EQ(LastField(out, "up_total_ipv6"),
              static_cast<long long>(witness.Internet(true, true)));
    EXPECT_EQ(LastField(out, "down_total_ipv6"),
              static_cast<long long>(witness.Internet(true, false)));
    // The traffic was there: what the host sent over IPv4, less the few
    // datagrams the kernel may drop before the wire while the neighbour's
    // address is confirmed (the meter and the witness agree on those above).
    EXPECT_GE(witness.Internet(false, true),
              (sent / flows.size()) * UdpIpBytes(kPayload) * 99 / 100);
    EXPECT_EQ(LastField(out, "dropped"), 0);
}

INSTANTIATE_TEST_SUITE_P(PacketsPerSecond, KernelCountRateTest,
                         ::testing::Values(10000, 100000, 0));

// Datagrams larger than the link go as fragments, each behind a fragment
// extension header: every fragment counts, both ways, as the wire carries it.
TEST_F(KernelCountTest, Ipv6FragmentsBehindTheirExtensionHeadersCountExactly) {
    if (!ipv6_) {
        GTEST_SKIP() << "skipped: no IPv6 in these namespaces";
    }
    UdpPaths paths(topo_);
    ASSERT_TRUE(paths.Ready());
    auto meter = StartMeter(topo_.host, {"--json", "--interval", "1000"});
    ASSERT_TRUE(meter);
    ASSERT_TRUE(meter->WaitForText("Traffic is counted in the kernel (tcx)"));
    ASSERT_TRUE(meter->WaitForText("\"tick\":1", true));
    Witness witness(topo_.host, topo_.hostIf);
    NetnsLab::RunIn(topo_.host, [] { SendUdp(T::kHostIp6, T::kRemoteIp6, 9000, 300, 4000); });
    NetnsLab::RunIn(topo_.remote, [] { SendUdp(T::kRemoteIp6, T::kHostIp6, 9001, 200, 3000); });
    const ProcessResult stopped = StopAfterATick(*meter);
    ASSERT_EQ(stopped.exitCode, 0) << stopped.errors;
    witness.Finish();
    ASSERT_EQ(witness.Dropped(), 0u);
    // Fragments: more bytes than the datagrams' own (a header each).
    EXPECT_GT(witness.Internet(true, true), 300u * Udp6IpBytes(4000));
    EXPECT_EQ(LastField(stopped.output, "up_total_ipv6"),
              static_cast<long long>(witness.Internet(true, true)));
    EXPECT_EQ(LastField(stopped.output, "down_total_ipv6"),
              static_cast<long long>(witness.Internet(true, false)));
}

// Linked while the meter runs, nothing once it has ended: interrupted, or
// killed before it could clean anything up.
TEST_F(KernelCountTest, NothingStaysLinkedAfterAnExitOrAKill) {
    ASSERT_EQ(TcxPrograms(topo_.host, topo_.hostIf), 0u);
    for (int sig : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(sig);
        auto meter = StartMeter(topo_.host, {"--interval", "1000"});
        ASSERT_TRUE(meter);
        ASSERT_TRUE(meter->WaitForText("Traffic is counted in the kernel (tcx)"));
        EXPECT_EQ(TcxPrograms(topo_.host, topo_.hostIf), 2u);
        meter->Signal(sig);
        meter->Wait(10000);
        EXPECT_TRUE(Eventually([&] { return TcxPrograms(topo_.host, topo_.hostIf) == 0; }));
    }
}

// No rights to load programs (a copy of the program that may capture, run by
// an unprivileged user, with no loader beside it): the capture counts, as
// exactly, and the JSON, the start line and the log say why.
TEST_F(KernelCountTest, WhereTheKernelCannotCountTheCaptureDoesAndSaysSo) {
    std::string why;
    const std::string copy = CopyWithCapabilities("cap_net_raw+ep", why);
    if (copy.empty()) {
        GTEST_SKIP() << "skipped: " << why;
    }
    UdpPaths paths(topo_);
    ASSERT_TRUE(paths.Ready());
    auto meter = StartAsNobody(topo_.host, copy, {"--json", "--ticks", "3", "--interval", "1000"});
    ASSERT_TRUE(meter);
    ASSERT_TRUE(meter->WaitForText("Traffic is captured with libpcap (not in the kernel: "))
        << meter->Wait().errors;
    ASSERT_TRUE(paths.Exchange(50, 1400, 40, 1000, 30, 900));
    const ProcessResult r = meter->Wait(20000);
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_NE(r.output.find("\"capture\":\"pcap\",\"capture_reason\":\""), std::string::npos)
        << r.output;
    EXPECT_EQ(LastField(r.output, "up_total"), 50 * static_cast<long long>(UdpIpBytes(1400)));
    EXPECT_EQ(LastField(r.output, "down_total"), 30 * static_cast<long long>(UdpIpBytes(900)));
    EXPECT_NE(AsciiOfLog(home_.Path() / "log1.txt").find("Traffic is captured with libpcap"),
              std::string::npos);
}

}  // namespace
}  // namespace tv::test

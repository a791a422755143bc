// The Linux capture against real interfaces, inside network namespaces.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "base/ipv4_text.h"
#include "base/wide_text.h"
#include "capture/adapter_choice.h"
#include "capture/flow_queue.h"
#include "capture/packet_rules.h"
#include "capture/socket_monitor.h"
#include "capture/traffic_totals.h"
#include "platform/linux/linux_services.h"
#include "support/internet_lab_test.h"
#include "support/ipv4_packet.h"
#include "support/netns.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::NetnsLab;

class CaptureNetnsTest : public test::InternetLabTest {
  protected:
    // A monitor whose thread lives in the host namespace.
    std::unique_ptr<SocketMonitor> StartMonitorInHost() {
        std::unique_ptr<SocketMonitor> monitor;
        NetnsLab::RunIn(topo_.host, [&] {
            monitor = std::make_unique<SocketMonitor>(linux_os::CreatePcapCapture(), *adapters_,
                                                      totals_, queue_);
            monitor->Start();
        });
        return monitor;
    }
    // Bytes per direction, and how many records carry UDP ports.
    struct Queued {
        std::uint64_t up = 0, down = 0;
        std::size_t records = 0, udpWithPorts = 0;
    };
    Queued DrainQueue() {
        Queued q;
        queue_.Drain(
            1,
            [&](const FlowInfo& r) {
                (r.bUpload ? q.up : q.down) += static_cast<std::uint64_t>(r.llLength);
                ++q.records;
                q.udpWithPorts += r.iProtocolType() == 0 && r.iSrcPort() > 0 && r.iDstPort() > 0;
            },
            [] {});
        return q;
    }

    std::unique_ptr<NetworkAdapterSource> adapters_ = linux_os::CreateLinuxNetworkAdapters();
    TrafficTotals totals_;
    FlowQueue queue_;
};

TEST_F(CaptureNetnsTest, AdaptersShowTheDefaultGatewayAndTheChoiceFollowsIt) {
    std::vector<NetworkAdapter> adapters;
    NetnsLab::RunIn(topo_.host, [&] {
        std::wstring error;
        ASSERT_TRUE(linux_os::CreateLinuxNetworkAdapters()->List(adapters, error));
    });
    const auto chosen = ChooseMonitoredAddress(adapters);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->adapter, topo_.hostIf);
    EXPECT_EQ(FormatIPv4(chosen->address), L"198.51.100.2");
    EXPECT_EQ(FormatIPv4(chosen->mask), L"255.255.255.0");
    bool sawGateway = false;
    for (const NetworkAdapter& a : adapters) {
        if (a.name == topo_.hostIf) {
            sawGateway = FormatIPv4(a.gateway) == L"198.51.100.1";
        }
    }
    EXPECT_TRUE(sawGateway);
}

TEST_F(CaptureNetnsTest, CountsExactlyTheInternetBytesOfTheMonitoredAddress) {
    test::UdpPaths paths(topo_);
    ASSERT_TRUE(paths.Ready()) << "the namespaces do not pass UDP";

    auto monitor = StartMonitorInHost();
    ASSERT_TRUE(monitor->WaitUntilReady().ok()) << "capture did not start";
    EXPECT_EQ(monitor->InterfaceName(), topo_.hostIf);

    constexpr int kUp = 40, kDown = 25, kLan = 30;
    constexpr std::size_t kUpPayload = 1000, kDownPayload = 1200, kLanPayload = 700;
    ASSERT_TRUE(paths.Exchange(kUp, kUpPayload, kLan, kLanPayload, kDown, kDownPayload))
        << "not every datagram arrived";

    const std::uint64_t wantUp = kUp * test::UdpIpBytes(kUpPayload);
    const std::uint64_t wantDown = kDown * test::UdpIpBytes(kDownPayload);
    for (int i = 0; i < 100 && (totals_.totalUpBytes < wantUp || totals_.totalDownBytes < wantDown);
         ++i) {
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(300ms);  // anything extra would show up now
    monitor->Stop();
    EXPECT_EQ(totals_.totalUpBytes.load(), wantUp);
    EXPECT_EQ(totals_.totalDownBytes.load(), wantDown);
    // Each direction is one flow (one socket at each end): one record each,
    // with the same bytes as the totals.
    const Queued q = DrainQueue();
    EXPECT_EQ(q.up, wantUp);
    EXPECT_EQ(q.down, wantDown);
    EXPECT_EQ(q.records, 2u);
    EXPECT_EQ(q.udpWithPorts, 2u);
    EXPECT_EQ(monitor->DroppedPackets(), 0u);
}

TEST_F(CaptureNetnsTest, PacketsCapturedJustBeforeTheStopAreCounted) {
    // The kernel hands packets over in blocks, a partly filled one only after
    // a while: the stop must wait for it rather than lose it.
    test::UdpPaths paths(topo_);
    ASSERT_TRUE(paths.Ready()) << "the namespaces do not pass UDP";
    auto monitor = StartMonitorInHost();
    ASSERT_TRUE(monitor->WaitUntilReady().ok());
    std::this_thread::sleep_for(300ms);  // the capture is idle in its wait
    ASSERT_TRUE(paths.Exchange(7, 100, 0, 0, 5, 200));
    monitor->Stop();
    EXPECT_EQ(totals_.totalUpBytes.load(), 7 * test::UdpIpBytes(100));
    EXPECT_EQ(totals_.totalDownBytes.load(), 5 * test::UdpIpBytes(200));
}

// Counts what a capture hands over, by class.
class ClassCountingSink final : public PacketSink {
  public:
    explicit ClassCountingSink(const MonitoredAddress& monitored) : monitored_(monitored) {}
    void OnPacket(const IpPacketView& p) override {
        ++counts[ClassifyPacket(p.ip, p.captured, p.wire, monitored_).kind];
    }
    std::map<PacketClass, int> counts;

  private:
    MonitoredAddress monitored_;
};

// On an Ethernet interface, and in a cooked capture (the link header made by
// the system, as on PPP links; "any" is one), whose socket shows the filter
// the packet from its IP header on.
TEST_F(CaptureNetnsTest, TheKernelKeepsThePacketsThatCannotCount) {
    test::UdpPaths paths(topo_);
    ASSERT_TRUE(paths.Ready()) << "the namespaces do not pass UDP";
    const MonitoredAddress monitored(test::Ip(test::InternetTopology::kHostIp),
                                     test::Ip("255.255.255.0"));
    for (const std::string& device : {topo_.hostIf, std::string("any")}) {
        SCOPED_TRACE(device);
        NetnsLab::RunIn(topo_.host, [&] {
            auto capture = linux_os::CreatePcapCapture();
            CaptureStatus status;
            ASSERT_TRUE(
                capture->Open(CaptureTarget{device, monitored.address, monitored.mask}, status))
                << ToUtf8(status.reason);
            ASSERT_TRUE(paths.Exchange(10, 100, 20, 100, 10, 100));
            ClassCountingSink sink(monitored);
            capture->Flush(sink, 1000);
            capture->Close();
            // Only the 20 datagrams to and from the Internet peer reach the
            // program; the LAN's 20 (and the LAN's address resolution) stay in
            // the kernel.
            EXPECT_EQ(sink.counts[PacketClass::Counted], 20);
            EXPECT_EQ(sink.counts[PacketClass::LocalNetwork], 0);
            EXPECT_EQ(sink.counts[PacketClass::NotOurs], 0);
        });
    }
}

// Counts the IPv4 packets a capture hands over by their source address.
class SourceCountingSink final : public PacketSink {
  public:
    void OnPacket(const IpPacketView& p) override {
        if (p.captured >= 20 && (p.ip[0] >> 4) == 4) {
            ++bySource[FormatIPv4(static_cast<std::uint32_t>(p.ip[12] | p.ip[13] << 8 |
                                                             p.ip[14] << 16 | p.ip[15] << 24))];
        }
    }
    std::map<std::wstring, int> bySource;
};

// A new filter on the open capture: what the capture took by the old one
// stays to be taken (libpcap's pcap_setfilter would filter it again by the
// new rule and lose it), and from then on the new one alone decides.
TEST_F(CaptureNetnsTest, ANewFilterKeepsWhatTheCaptureHolds) {
    using T = test::InternetTopology;
    lab_->Ip(topo_.host, {"addr", "add", "198.51.100.4/24", "dev", topo_.hostIf});
    int sink = -1;
    NetnsLab::RunIn(topo_.remote, [&] { sink = test::BindUdp(T::kRemoteIp, 9000); });
    auto send = [&](const char* from, int count) {
        NetnsLab::RunIn(topo_.host, [&] { test::SendUdp(from, T::kRemoteIp, 9000, count, 100); });
        ASSERT_EQ(test::ReceiveUdp(sink, count, 3000), count);
    };
    send(T::kHostIp, 1);  // address resolution before the capture starts
    const std::uint32_t mask = test::Ip("255.255.255.0");
    NetnsLab::RunIn(topo_.host, [&] {
        auto capture = linux_os::CreatePcapCapture();
        CaptureStatus status;
        ASSERT_TRUE(capture->Open(CaptureTarget{topo_.hostIf, test::Ip(T::kHostIp), mask}, status))
            << ToUtf8(status.reason);
        send(T::kHostIp, 10);
        std::wstring error;
        ASSERT_TRUE(
            capture->Refilter(CaptureTarget{topo_.hostIf, test::Ip("198.51.100.4"), mask}, error))
            << ToUtf8(error);
        send("198.51.100.4", 15);
        send(T::kHostIp, 5);
        SourceCountingSink taken;
        capture->Flush(taken, 1000);
        capture->Close();
        EXPECT_EQ(taken.bySource[L"198.51.100.2"], 10);
        EXPECT_EQ(taken.bySource[L"198.51.100.4"], 15);
    });
    ::close(sink);
}

// An interface deleted and made anew under the same name (a dial-up link
// that reconnects) is another interface: the capture opened on the old one
// says it is gone, and will not take a new filter, so that the monitor opens
// a capture on the new one rather than keep one that sees nothing.
TEST_F(CaptureNetnsTest, AnInterfaceMadeAnewUnderTheSameNameIsAnotherOne) {
    auto makeLink = [&] {
        lab_->Ip(topo_.host, {"link", "add", "tvre0", "type", "veth", "peer", "name", "tvre1"});
        lab_->Ip(topo_.host, {"link", "set", "tvre0", "up"});
        lab_->Ip(topo_.host, {"link", "set", "tvre1", "up"});
    };
    makeLink();
    const CaptureTarget target("tvre0", test::Ip("198.51.100.9"), test::Ip("255.255.255.0"));
    std::unique_ptr<PacketCapture> capture;
    NetnsLab::RunIn(topo_.host, [&] {
        capture = linux_os::CreatePcapCapture();
        CaptureStatus status;
        ASSERT_TRUE(capture->Open(target, status)) << ToUtf8(status.reason);
        std::wstring error;
        EXPECT_TRUE(capture->Refilter(target, error)) << ToUtf8(error);
    });
    ASSERT_TRUE(capture);
    lab_->Ip(topo_.host, {"link", "del", "tvre0"});
    makeLink();
    NetnsLab::RunIn(topo_.host, [&] {
        ClassCountingSink sink(MonitoredAddress(target.address, target.mask));
        std::wstring error;
        EXPECT_EQ(capture->Take(sink, error), CaptureRead::Gone) << ToUtf8(error);
        EXPECT_FALSE(capture->Refilter(target, error));
        capture->Close();
    });
}

TEST_F(CaptureNetnsTest, StopOnAnIdleLineIsPrompt) {
    auto monitor = StartMonitorInHost();
    ASSERT_TRUE(monitor->WaitUntilReady().ok());
    std::this_thread::sleep_for(600ms);  // the capture is idle in its wait
    const auto begin = std::chrono::steady_clock::now();
    monitor->Stop();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - begin);
    RecordProperty("stop_ms", static_cast<int>(took.count()));
    std::printf("stop latency on an idle line: %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_FALSE(monitor->IsRunning());
    // The wake-up ends the wait at once, and with nothing held back the stop
    // does not wait for the kernel. A blocking read on an idle line would
    // never return.
    EXPECT_LT(took.count(), 1000);
}

TEST_F(CaptureNetnsTest, OpeningFailuresSayWhy) {
    lab_->Ip(topo_.host, {"link", "add", "tvdown0", "type", "veth", "peer", "name", "tvdown1"});
    NetnsLab::RunIn(topo_.host, [&] {
        const struct {
            const char* name;
            CaptureError error;
        } cases[] = {{"tvnone0", CaptureError::NoInterface},
                     {"tvdown0", CaptureError::InterfaceDown}};
        for (const auto& c : cases) {
            CaptureStatus status;
            EXPECT_FALSE(linux_os::CreatePcapCapture()->Open(CaptureTarget{c.name}, status))
                << c.name;
            EXPECT_EQ(status.error, c.error) << c.name;
            EXPECT_NE(status.reason.find(std::wstring(c.name, c.name + std::strlen(c.name))),
                      std::wstring::npos);
        }
    });
}

}  // namespace
}  // namespace tv

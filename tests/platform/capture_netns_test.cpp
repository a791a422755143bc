// The Linux capture against real interfaces, inside network namespaces.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "capture/adapter_choice.h"
#include "capture/flow_queue.h"
#include "capture/socket_monitor.h"
#include "capture/traffic_totals.h"
#include "platform/network_adapters.h"
#include "platform/packet_capture.h"
#include "support/internet_lab_test.h"
#include "support/netns.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::NetnsLab;

class CaptureNetnsTest : public test::InternetLabTest {
  protected:
    void SetUp() override {
        InternetLabTest::SetUp();
        ClearFlowQueue();
    }
    void TearDown() override { ClearFlowQueue(); }

    // A monitor whose thread lives in the host namespace.
    std::unique_ptr<SocketMonitor> StartMonitorInHost() {
        std::unique_ptr<SocketMonitor> monitor;
        NetnsLab::RunIn(topo_.host, [&] {
            monitor = std::make_unique<SocketMonitor>(CreateSystemPacketCapture(),
                                                      CreateSystemNetworkAdapters());
            monitor->Start();
        });
        return monitor;
    }
};

TEST_F(CaptureNetnsTest, AdaptersShowTheDefaultGatewayAndTheChoiceFollowsIt) {
    std::vector<NetworkAdapter> adapters;
    NetnsLab::RunIn(topo_.host, [&] {
        std::wstring error;
        ASSERT_TRUE(CreateSystemNetworkAdapters()->List(adapters, error));
    });
    const auto chosen = ChooseMonitoredAddress(adapters);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->adapter, topo_.hostIf);
    EXPECT_EQ(IpText(chosen->address).str(), L"198.51.100.2");
    EXPECT_EQ(IpText(chosen->mask).str(), L"255.255.255.0");
    bool sawGateway = false;
    for (const NetworkAdapter& a : adapters) {
        if (a.name == topo_.hostIf) {
            sawGateway = IpText(a.gateway).str() == L"198.51.100.1";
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
    for (int i = 0; i < 50 && (totalUpBytes < wantUp || totalDownBytes < wantDown); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(100ms);  // anything extra would show up now
    monitor->Stop();
    EXPECT_EQ(totalUpBytes.load(), wantUp);
    EXPECT_EQ(totalDownBytes.load(), wantDown);
    EXPECT_EQ(FlowQueueSize(), static_cast<std::size_t>(kUp + kDown));
    std::size_t udpWithPorts = 0;
    DrainFlowQueue(
        [&](const FlowInfo& r) {
            udpWithPorts += r.iProtocolType == 0 && (r.bUpload ? r.iDstPort : r.iSrcPort) > 0;
        },
        [] {});
    EXPECT_EQ(udpWithPorts, static_cast<std::size_t>(kUp + kDown));
    EXPECT_EQ(monitor->DroppedPackets(), 0u);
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
    // The wake-up ends the wait at once; even without it a read gives up after
    // 250 ms. A blocking read on an idle line would never return.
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
            EXPECT_FALSE(CreateSystemPacketCapture()->Open(c.name, status)) << c.name;
            EXPECT_EQ(status.error, c.error) << c.name;
            EXPECT_NE(status.reason.find(std::wstring(c.name, c.name + std::strlen(c.name))),
                      std::wstring::npos);
        }
    });
}

}  // namespace
}  // namespace tv

/*
 * Tests the meter engine over a fake platform: scripted IPv4 packets go to a fake capture, and
 * each tick turns the counted bytes into totals, speeds, texts, a graph scale and per-executable
 * rows. The fixture builds and starts the engine, then waits until it is ready. Its TickAfter
 * first waits until the capture has counted every scripted packet, then moves a private
 * millisecond clock forward, so each speed comes from the time between ticks. The cases cover
 * attribution through socket tables or kernel counts, the flow-record bound, a refused capture, a
 * missing interface, stopping and socket rows.
 */
#include "meter/meter_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/wide_text.h"
#include "meter/window_rules.h"
#include "support/fake_kernel_owners.h"
#include "support/fake_platform.h"
#include "support/ipv4_packet.h"

namespace tv {
namespace {

using test::BuildIpv4;
using test::Ipv4Fields;

constexpr const char* kHost = "198.51.100.2";     // the fake adapter's address
constexpr const char* kRemote = "203.0.113.5";    // outside its subnet
constexpr const char* kLanPeer = "198.51.100.7";  // inside it

// Builds a UDP datagram (protocol 17). Its totalLength is the byte count the engine should add,
// and whether kHost is the source or the destination decides up or down.
std::vector<std::uint8_t> Udp(const char* src, const char* dst, std::uint16_t srcPort,
                              std::uint16_t dstPort, std::uint16_t length) {
    Ipv4Fields f;
    f.src = src;
    f.dst = dst;
    f.protocol = 17;
    f.srcPort = srcPort;
    f.dstPort = dstPort;
    f.totalLength = length;
    return BuildIpv4(f);
}

class MeterEngineTest : public ::testing::Test {
  protected:
    // Both Start and WaitUntilReady must succeed, so every later tick runs against an open
    // capture.
    void StartEngine(MeterEngineOptions options = {}) {
        engine_ = std::make_unique<MeterEngine>(platform_, localizer_, options);
        ASSERT_TRUE(engine_->Start());
        ASSERT_TRUE(engine_->WaitUntilReady().ok());
    }
    // Lets the capture count what was scripted, then ticks `ms` later.
    MeterSnapshot TickAfter(std::uint32_t ms) {
        // Without this wait a tick could run before the capture thread has counted the scripted
        // packets, and those bytes would go to a later tick.
        EXPECT_TRUE(platform_.script->WaitUntilCounted());
        now_ += ms;
        return engine_->Tick(now_);
    }

    test::FakePlatform platform_;
    Localizer localizer_;
    std::unique_ptr<MeterEngine> engine_;
    // The clock starts at 50000, not zero, so the first TickAfter(0) ticks at 50000 with no time
    // passed.
    std::uint32_t now_ = 50000;
};

// The capture opens the adapter's device name, while the snapshot and the monitoring text carry
// its display name; interfaceName holds that name in UTF-8.
TEST_F(MeterEngineTest, TheCaptureOpensTheAdaptersNameAndTheUserSeesItsDisplayName) {
    platform_.adapters.adapters.front().name =
        "\\Device\\NPF_{5D3A6E0C-1F2B-4C3D-9E8F-0A1B2C3D4E5F}";
    platform_.adapters.adapters.front().displayName = L"以太网";
    StartEngine();
    EXPECT_EQ(platform_.script->OpenedTarget().interfaceName,
              "\\Device\\NPF_{5D3A6E0C-1F2B-4C3D-9E8F-0A1B2C3D4E5F}");
    const MeterSnapshot first = TickAfter(0);
    EXPECT_EQ(first.interfaceName, ToUtf8(L"以太网"));
    // Only the first 24 characters are compared: 21 for "Monitoring interface " and 3 for the
    // display name.
    EXPECT_EQ(MonitoringText(first).substr(0, 24), L"Monitoring interface 以太网");
}

TEST_F(MeterEngineTest, CountsOnlyInternetBytesAndTurnsThemIntoSpeedsTextsAndScale) {
    StartEngine();
    EXPECT_EQ(platform_.script->OpenedTarget().interfaceName, "tvtest0");

    // The first tick is numbered 1 and has seen no traffic, so the scale sits at its 10B/S floor.
    const MeterSnapshot first = TickAfter(0);
    EXPECT_EQ(first.tick, 1u);
    EXPECT_EQ(first.captureState, CaptureState::kCapturing);
    EXPECT_EQ(first.interfaceName, "tvtest0");
    EXPECT_EQ(first.address, L"198.51.100.2");
    EXPECT_EQ(first.mask, L"255.255.255.0");
    EXPECT_EQ(first.scale.label, L"10B/S");

    // Only the first three packets count: up 1500, and down 1000 + 500 = 1500. The LAN packet
    // stays inside the subnet, and the last packet does not involve kHost.
    platform_.script->Add(Udp(kHost, kRemote, 40000, 9000, 1500));   // up
    platform_.script->Add(Udp(kRemote, kHost, 9000, 40000, 1000));   // down
    platform_.script->Add(Udp(kRemote, kHost, 9000, 40000, 500));    // down
    platform_.script->Add(Udp(kHost, kLanPeer, 40000, 9000, 1400));  // LAN: never counted
    platform_.script->Add(Udp(kLanPeer, kRemote, 1, 2, 1400));       // not ours
    const MeterSnapshot second = TickAfter(1000);
    EXPECT_EQ(second.upTotal, 1500u);
    EXPECT_EQ(second.downTotal, 1500u);
    // 1500 bytes over 1000 ms give 1500.0 B/s, shown as 1.500KB/S; the scale steps up to 2000,
    // labelled 2KB/S.
    EXPECT_FLOAT_EQ(second.upSpeed, 1500.0f);
    EXPECT_EQ(second.downText, L"1.500KB/S");
    EXPECT_EQ(second.upText, L"1.500KB/S");
    EXPECT_EQ(second.tooltip, L"Down speed:1.500KB/S\nUp speed:1.500KB/S");
    EXPECT_EQ(second.downSample, 1500);
    EXPECT_EQ(second.scale.scale, 2000);
    EXPECT_EQ(second.scale.label, L"2KB/S");

    // A quiet tick keeps the scale while the burst is in the graph.
    const MeterSnapshot third = TickAfter(2000);
    // No packets in 2000 ms give 0B/S, while upTotal keeps its 1500 because totals only grow.
    EXPECT_EQ(third.downText, L"0B/S");
    EXPECT_EQ(third.scale.label, L"2KB/S");
    EXPECT_EQ(third.upTotal, 1500u);
}

TEST_F(MeterEngineTest, ExecutablesGetTheirBytesFromTheSecondTickOnAndSpeedsFromTheThird) {
    platform_.tables.AddUdp(40000, 101);
    platform_.tables.AddUdp(40001, 102);
    platform_.tables.AddTcp(8080, 201, kTcpListen);
    platform_.processes.Set(101, L"sender");
    // PIDs 101 and 102 share one "sender" row, so their ports add up: 5000 × (100 + 200) =
    // 1,500,000 bytes.
    platform_.processes.Set(102, L"sender");  // a second copy shares the row
    platform_.processes.Set(201, L"server");
    StartEngine();

    // Before the end of the first tick the accounting does not exist yet.
    platform_.script->Add(Udp(kHost, kRemote, 40000, 9000, 700));
    // The 700 bytes reach the totals, but no row ever holds them, because accounting begins at the
    // end of this tick.
    const MeterSnapshot first = TickAfter(1000);
    EXPECT_FALSE(first.processesAccounted);
    EXPECT_EQ(first.upTotal, 700u);

    // Many packets of a few flows between two ticks: exact per executable.
    for (int i = 0; i < 5000; ++i) {
        platform_.script->Add(Udp(kHost, kRemote, 40000, 9000, 100));
        platform_.script->Add(Udp(kHost, kRemote, 40001, 9000, 200));
    }
    Ipv4Fields tcp;
    tcp.src = kRemote;
    tcp.dst = kHost;
    tcp.srcPort = 51000;
    tcp.dstPort = 8080;
    tcp.totalLength = 60;
    platform_.script->Add(BuildIpv4(tcp));
    platform_.script->Add(Udp(kHost, kRemote, 5555, 9000, 80));  // nobody's port
    const MeterSnapshot second = TickAfter(1000);
    ASSERT_TRUE(second.processesAccounted);
    ASSERT_EQ(second.processes.size(), 2u);
    EXPECT_EQ(second.processes[0].strName, L"sender");
    EXPECT_EQ(second.processes[0].llSendBytes, 5000 * 300);
    EXPECT_EQ(second.processes[0].llSendSpeed, 0);  // the first update only starts the count
    EXPECT_EQ(second.processes[1].strName, L"server");
    EXPECT_EQ(second.processes[1].llRecvBytes, 60);
    // 10,002 packets but at most four flows: the two sender ports, the TCP connection and the port
    // nobody owns.
    EXPECT_LE(second.flowRecords, 4u);  // flows, not packets
    // 700 from the first tick, plus 1,500,000 from the senders, plus 80 on port 5555, gives
    // 1,500,780.
    EXPECT_EQ(second.upTotal, 700u + 5000 * 300 + 80);
    // The row without an owner makes the rows add up to the totals since the first tick.
    EXPECT_EQ(second.unattributed.strName, L"[no owner/unattributed]");
    EXPECT_EQ(second.unattributed.llSendBytes, 80);
    // 1,500,000 + 80 equals the 1,500,080 that upTotal gained since the first tick.
    EXPECT_EQ(second.processes[0].llSendBytes + second.unattributed.llSendBytes,
              static_cast<std::int64_t>(second.upTotal - first.upTotal));

    platform_.script->Add(Udp(kHost, kRemote, 40000, 9000, 1000));
    const MeterSnapshot third = TickAfter(2000);
    EXPECT_EQ(third.processes[0].llSendBytes, 5000 * 300 + 1000);
    // 1000 bytes since the previous update, over 2000 ms, give 500 B/s. The server row received
    // nothing new, so its speed is 0.
    EXPECT_EQ(third.processes[0].llSendSpeed, 500);
    EXPECT_EQ(third.processes[0].GetSendSpeedText(), L"500B/S");
    EXPECT_EQ(third.processes[1].llRecvSpeed, 0);
}

TEST_F(MeterEngineTest, WithoutAccountingTheTablesAreNeverAsked) {
    MeterEngineOptions options;
    options.accountProcesses = false;
    // With accountProcesses false, three ticks must pass without a single table fetch.
    // StartProcessAccounting then switches accounting on for the very next tick.
    StartEngine(options);
    for (int tick = 0; tick < 3; ++tick) {
        platform_.script->Add(Udp(kHost, kRemote, 40000, 9000, 100));
        EXPECT_FALSE(TickAfter(1000).processesAccounted);
    }
    EXPECT_EQ(platform_.tables.Fetches(), 0);
    // A window opened early starts it at once.
    engine_->StartProcessAccounting();
    EXPECT_TRUE(TickAfter(1000).processesAccounted);
}

// Where the kernel counts per owner: the rows are its counts, the capture's
// target is its rule, the headers that offloads hide from the capture are in
// the totals, and no flow record is kept (none is needed).
TEST_F(MeterEngineTest, WithTheKernelCountingTheRowsAreItsCountsAndNoFlowRecordIsKept) {
    // The test keeps a reference to the fake kernel so it can script counts after the engine's
    // open call takes ownership of it through the moved pointer.
    auto owned = std::make_unique<test::FakeKernelOwners>();
    test::FakeKernelOwners& kernel = *owned;
    platform_.openKernelOwners = [&owned] { return KernelOwnersResult{std::move(owned), {}}; };
    platform_.tables.AddUdp(40000, 101);  // the tables are not asked
    platform_.processes.Set(101, L"sender");
    StartEngine();
    ASSERT_FALSE(kernel.Rules().empty());
    // The last rule the kernel received must be non-null and name the capture's interface.
    ASSERT_TRUE(kernel.Rules().back());
    EXPECT_EQ(kernel.Rules().back()->interfaceName, "tvtest0");
    EXPECT_EQ(engine_->AttributionWay(), Attribution::kKernel);

    platform_.script->Add(Udp(kHost, kRemote, 40000, 9000, 700));
    const MeterSnapshot first = TickAfter(1000);
    EXPECT_EQ(first.attribution, Attribution::kKernel);
    EXPECT_TRUE(first.attributionReason.empty());

    ProcessListEntry sender;
    ASSERT_TRUE(platform_.processes.Identify(101, sender));
    platform_.script->Add(Udp(kHost, kRemote, 40000, 9000, 1000));
    // The kernel reports 1040 bytes sent by PID 101, matched by start time; that is the 1000
    // captured bytes plus the 40 set as the offload extra.
    kernel.Count(101, L"sender", sender.qwStartTime, 0, 1040);
    kernel.SetOffloadExtra({0, 40, 0, 0});
    const MeterSnapshot second = TickAfter(1000);
    // The extra 40 bytes go into upTotal even though the capture never saw them: 700 + 1000 + 40.
    EXPECT_EQ(second.upTotal, 700u + 1000 + 40);
    ASSERT_EQ(second.processes.size(), 1u);
    EXPECT_EQ(second.processes[0].strName, L"sender");
    EXPECT_EQ(second.processes[0].llSendBytes, 1040);
    EXPECT_EQ(second.unattributed.llSendBytes, 0);
    EXPECT_EQ(second.flowRecords, 0u);
    EXPECT_EQ(platform_.tables.Fetches(), 0);
    engine_->Stop();
    // Stop keeps the totals: 700 + 1000 + 40 = 1740.
    EXPECT_EQ(engine_->Totals().upTotal, 1740u);
}

TEST_F(MeterEngineTest, WhereTheKernelCannotCountTheTablesDoAndTheSnapshotSaysWhy) {
    // No openKernelOwners is set here, so the engine falls back to the tables and states the
    // reason in the snapshot.
    StartEngine();
    EXPECT_EQ(engine_->AttributionWay(), Attribution::kTables);
    const MeterSnapshot s = TickAfter(1000);
    EXPECT_EQ(s.attribution, Attribution::kTables);
    EXPECT_EQ(s.attributionReason, L"this system cannot count traffic per owner in its kernel");
}

TEST_F(MeterEngineTest, FlowsBeyondTheBoundAreCountedAsLostWithTheirBytes) {
    platform_.tables.AddUdp(40000, 101);
    platform_.processes.Set(101, L"sender");
    MeterEngineOptions options;
    // With a bound of 10, 20 one-packet flows keep 11 and lose 9. The lost flows carry 900 bytes,
    // and the sender row keeps 11 × 100 = 1100. The totals still count all 2000 bytes.
    options.flowQueueBound = 10;
    StartEngine(options);
    TickAfter(1000);  // the accounting starts
    // 20 flows in one tick: 11 fit (the bound plus one), 9 are lost.
    for (std::uint16_t port = 1; port <= 20; ++port) {
        platform_.script->Add(Udp(kHost, kRemote, 40000, port, 100));
    }
    const MeterSnapshot s = TickAfter(1000);
    EXPECT_EQ(s.flowLoss.records, 9u);
    EXPECT_EQ(s.flowLoss.bytes, 900u);
    EXPECT_EQ(s.upTotal, 2000u);  // the totals lose nothing
    ASSERT_EQ(s.processes.size(), 1u);
    EXPECT_EQ(s.processes[0].llSendBytes, 1100);
    EXPECT_EQ(engine_->Totals().flowLoss.records, 9u);
}

TEST_F(MeterEngineTest, ACaptureThatCannotStartSaysWhyInTheSnapshotAndTooltip) {
    // Start still succeeds; the refusal only shows in WaitUntilReady's error and in the snapshot,
    // whose failure text is prefixed with "Cannot capture packets: ".
    platform_.script->refusal = {CaptureError::NoPermission, L"no permission to capture"};
    engine_ = std::make_unique<MeterEngine>(platform_, localizer_);
    ASSERT_TRUE(engine_->Start());
    EXPECT_EQ(engine_->WaitUntilReady().error, CaptureError::NoPermission);
    // The tooltip adds the failure line after the two zero speeds.
    const MeterSnapshot s = engine_->Tick(1000);
    EXPECT_EQ(s.captureState, CaptureState::kFailed);
    EXPECT_EQ(s.captureFailure, L"Cannot capture packets: no permission to capture");
    EXPECT_EQ(s.tooltip,
              L"Down speed:0B/S\nUp speed:0B/S\nCannot capture packets: no permission to capture");
}

// No interface at the start: the snapshot and the tooltip say so (in the
// user's language), and the word of a change starts the measuring.
TEST_F(MeterEngineTest, WithoutAnInterfaceItWaitsSaysSoAndStartsOnTheWordOfAChange) {
    const std::vector<NetworkAdapter> uplink = platform_.adapters.adapters;
    // With no adapters the engine reports NoAddress and kNoInterface, and it leaves captureFailure
    // empty because this is waiting, not failing.
    platform_.adapters.adapters.clear();
    const Localizer chinese(DisplayLanguage::kChinese);
    engine_ = std::make_unique<MeterEngine>(platform_, chinese);
    ASSERT_TRUE(engine_->Start());
    EXPECT_EQ(engine_->WaitUntilReady().error, CaptureError::NoAddress);
    const MeterSnapshot waiting = engine_->Tick(1000);
    EXPECT_EQ(waiting.captureState, CaptureState::kNoInterface);
    EXPECT_EQ(waiting.captureFailure, L"");
    EXPECT_EQ(waiting.interfaceName, "");
    // rfind finds the tooltip's last line, which is in the Chinese localizer's language, while
    // MonitoringText stays in English.
    EXPECT_EQ(waiting.tooltip.substr(waiting.tooltip.rfind(L'\n') + 1),
              L"没有连接互联网的网络接口");
    EXPECT_EQ(MonitoringText(waiting), L"No Internet-facing network interface");

    // The interface comes back with an IPv6 address and a /64 on-link prefix. Announce signals the
    // change, and the loop then polls CaptureView every 10 ms, for at most about 5 s, until
    // capture starts.
    NetworkAdapter withIpv6 = uplink.front();
    withIpv6.ipv6Addresses = {*ParseIPv6(L"2001:db8:1::2")};
    withIpv6.ipv6OnLink = {PrefixOf(*ParseIPv6(L"2001:db8:1::"), 64)};
    platform_.adapters.Set({withIpv6});
    platform_.changes->Announce();
    MeterSnapshot s;
    for (int i = 0; i < 500 && s.captureState != CaptureState::kCapturing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        s = engine_->CaptureView();
    }
    ASSERT_EQ(s.captureState, CaptureState::kCapturing);
    EXPECT_EQ(MonitoringText(s),
              L"Monitoring interface tvtest0, address 198.51.100.2, mask 255.255.255.0, IPv6 "
              L"2001:db8:1::2");
    EXPECT_EQ(platform_.script->OpenedTarget().ipv6Addresses.size(), 1u);
    // Exactly one move, from no interface to the restored one.
    EXPECT_EQ(engine_->Monitor().Moves(), 1u);
}

TEST_F(MeterEngineTest, StopCountsWhatTheCaptureStillHeld) {
    StartEngine();
    platform_.script->Add(Udp(kHost, kRemote, 40000, 9000, 300));
    // Stop runs with no tick after the packet, yet Totals still holds the 300 bytes, and the
    // capture is no longer running.
    engine_->Stop();
    EXPECT_EQ(engine_->Totals().upTotal, 300u);
    EXPECT_FALSE(engine_->CaptureRunning());
}

TEST_F(MeterEngineTest, SocketRowsNameTheOwners) {
    platform_.tables.AddTcp(8080, 201, kTcpListen);
    // PID 0 has no process entry, so that UDP row's owner name stays empty.
    platform_.tables.AddUdp(53, 0);
    platform_.processes.Set(201, L"server");
    StartEngine();
    const std::vector<SocketRow> rows = engine_->SocketRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].strProcessName, L"server");
    EXPECT_EQ(rows[0].GetStateText(), L"LISTEN");
    // The expected local address is the host's, although only a port and an owner were scripted
    // for the row.
    EXPECT_EQ(rows[0].GetLocalAddressText(), L"198.51.100.2");
    EXPECT_EQ(rows[1].GetProtocolText(), L"UDP");
    EXPECT_EQ(rows[1].strProcessName, L"");
}

}  // namespace
}  // namespace tv

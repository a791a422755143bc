#include "capture/socket_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/flow_queue.h"
#include "capture/traffic_totals.h"
#include "support/fake_platform.h"
#include "support/ipv4_packet.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::Ip;

// A capture fed by the test. A wait with nothing to deliver lasts until
// woken, whatever its timeout; packets "held back" reach the sink only
// through Flush, as those the kernel is still writing at the end do.
class FakeCapture : public PacketCapture {
  public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::vector<std::uint8_t>> packets;
        std::deque<std::vector<std::uint8_t>> heldBack;
        std::deque<CaptureRead> outcomes;  // scripted results before packets
        bool woken = false;
        bool wakeOnPackets = true;  // false: only Wake ends a wait, as on a slow line
        int reads = 0;
        // Packets only a capture on that interface takes, with their times.
        std::map<std::string, std::deque<std::pair<std::vector<std::uint8_t>, std::int64_t>>> on;
        CaptureTarget opened;
        std::vector<std::string> openedNames;  // every capture opened, in order
        CaptureStatus openFailure;
        std::vector<CaptureTarget> refiltered;  // every filter change, in order
        bool refilterFails = false;
    };
    explicit FakeCapture(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

    bool Open(const CaptureTarget& target, CaptureStatus& status) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->opened = target;
        s_->openedNames.push_back(target.interfaceName);
        interface_ = target.interfaceName;
        status = s_->openFailure;
        return status.ok();
    }
    bool Refilter(const CaptureTarget& target, std::wstring& error) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        if (s_->refilterFails) {
            error = L"scripted";
            return false;
        }
        s_->refiltered.push_back(target);
        return true;
    }
    void WaitForPackets(int) override {
        std::unique_lock<std::mutex> lock(s_->mutex);
        if (s_->outcomes.empty()) {
            s_->changed.wait(
                lock, [&] { return s_->woken || (s_->wakeOnPackets && !s_->packets.empty()); });
        }
        s_->woken = false;
    }
    CaptureRead Take(PacketSink& sink, std::wstring& error) override {
        std::unique_lock<std::mutex> lock(s_->mutex);
        ++s_->reads;
        if (!s_->outcomes.empty()) {
            const CaptureRead r = s_->outcomes.front();
            if (r != CaptureRead::Error) {  // Error repeats for ever
                s_->outcomes.pop_front();
            }
            error = L"scripted";
            return r;
        }
        if (auto mine = s_->on.find(interface_); mine != s_->on.end() && !mine->second.empty()) {
            for (const auto& [p, timeUs] : mine->second) {
                sink.OnPacket(
                    IpPacketView{p.data(), p.size(), static_cast<std::uint32_t>(p.size()), timeUs});
            }
            mine->second.clear();
            return CaptureRead::Packets;
        }
        if (s_->packets.empty()) {
            return CaptureRead::Nothing;
        }
        Deliver(s_->packets, sink);
        s_->changed.notify_all();
        return CaptureRead::Packets;
    }
    void Flush(PacketSink& sink, int) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        Deliver(s_->heldBack, sink);
    }
    void Wake() override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->woken = true;
        s_->changed.notify_all();
    }
    std::uint64_t Dropped() const override { return 7; }
    void Close() override {}

  private:
    static void Deliver(std::deque<std::vector<std::uint8_t>>& packets, PacketSink& sink) {
        for (const auto& p : packets) {
            sink.OnPacket(IpPacketView{p.data(), p.size(), static_cast<std::uint32_t>(p.size())});
        }
        packets.clear();
    }

    std::shared_ptr<Shared> s_;
    std::string interface_;
};

// An up adapter with one address in a /24, and a gateway unless null.
NetworkAdapter Adapter(const char* name, const char* address, const char* gateway = nullptr) {
    NetworkAdapter a;
    a.name = name;
    a.up = true;
    a.gateway = gateway != nullptr ? Ip(gateway) : 0;
    a.addresses = {{Ip(address), Ip("255.255.255.0")}};
    return a;
}

std::vector<NetworkAdapter> OneAdapter() {
    return {Adapter("wan0", "198.51.100.2", "198.51.100.1")};
}

class SocketMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override { shared_ = std::make_shared<FakeCapture::Shared>(); }
    // listFails: the adapter query fails; localFails: the local address list.
    std::unique_ptr<SocketMonitor> Make(std::vector<NetworkAdapter> adapters,
                                        bool listFails = false, bool localFails = false) {
        adapters_.adapters = std::move(adapters);
        adapters_.fails = listFails;
        adapters_.localFails = localFails;
        return std::make_unique<SocketMonitor>(
            [shared = shared_] { return std::make_unique<FakeCapture>(shared); }, adapters_,
            totals_, queue_);
    }
    void Feed(const test::Ipv4Fields& fields, bool heldBack = false) {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        (heldBack ? shared_->heldBack : shared_->packets).push_back(test::BuildIpv4(fields));
        shared_->changed.notify_all();
    }
    void WaitFed() {
        std::unique_lock<std::mutex> lock(shared_->mutex);
        EXPECT_TRUE(shared_->changed.wait_for(lock, 5s, [&] { return shared_->packets.empty(); }))
            << "no capture took the packets";
    }
    // A packet that only a capture on that interface takes.
    void Hold(const std::string& interfaceName, const test::Ipv4Fields& fields,
              std::int64_t timeUs) {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->on[interfaceName].emplace_back(test::BuildIpv4(fields), timeUs);
    }
    std::vector<std::string> Opened() {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        return shared_->openedNames;
    }
    std::vector<CaptureTarget> Refiltered() {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        return shared_->refiltered;
    }
    std::shared_ptr<FakeCapture::Shared> shared_;
    test::FakeAdapters adapters_;
    TrafficTotals totals_;
    FlowQueue queue_;
};

TEST_F(SocketMonitorTest, CountsTheMonitoredAddressTrafficAndStopsPromptly) {
    totals_.totalUpBytes = 12345;  // a new capture starts from zero
    auto monitor = Make(OneAdapter());
    ASSERT_NE(monitor->Start(), nullptr);
    ASSERT_TRUE(monitor->WaitUntilReady().ok());
    EXPECT_EQ(monitor->m_strMyIp, L"198.51.100.2");
    EXPECT_EQ(monitor->m_dwNetMask, Ip("255.255.255.0"));
    EXPECT_EQ(monitor->AddressText(), L"198.51.100.2");
    EXPECT_EQ(monitor->MaskText(), L"255.255.255.0");
    EXPECT_EQ(monitor->InterfaceName(), "wan0");
    // The capture learns the address and subnet, so that the OS can keep
    // the packets that cannot count.
    EXPECT_EQ(shared_->opened.interfaceName, "wan0");
    EXPECT_EQ(shared_->opened.address, Ip("198.51.100.2"));
    EXPECT_EQ(shared_->opened.mask, Ip("255.255.255.0"));

    test::Ipv4Fields up;
    up.src = "198.51.100.2", up.dst = "203.0.113.5", up.protocol = 17, up.totalLength = 100;
    test::Ipv4Fields down = up;
    down.src = "203.0.113.5", down.dst = "198.51.100.2", down.totalLength = 200;
    test::Ipv4Fields lan = up;
    lan.dst = "198.51.100.7";
    Feed(up);
    Feed(down);
    Feed(lan);
    test::Ipv4Fields late = down;
    late.totalLength = 300;
    late.srcPort = 53;
    Feed(late, /*heldBack=*/true);
    WaitFed();
    // The read after the last packet blocks until the stop wakes it; the
    // packet the OS still held back is counted on the way out.
    monitor->Stop();
    EXPECT_FALSE(monitor->IsRunning());
    EXPECT_EQ(totals_.totalUpBytes.load(), 100u);
    EXPECT_EQ(totals_.totalDownBytes.load(), 500u);
    EXPECT_EQ(queue_.Size(), 3u);
    EXPECT_EQ(monitor->DroppedPackets(), 7u);
}

TEST_F(SocketMonitorTest, ACatchUpCountsWhatTheCaptureHoldsOnTheCallersThread) {
    shared_->wakeOnPackets = false;
    auto monitor = Make(OneAdapter());
    EXPECT_FALSE(monitor->CatchUp());  // not started
    monitor->Start();
    ASSERT_TRUE(monitor->WaitUntilReady().ok());
    test::Ipv4Fields up;
    up.src = "198.51.100.2", up.dst = "203.0.113.5", up.protocol = 17, up.totalLength = 640;
    Feed(up);
    Feed(up);
    // The capture thread sleeps on; the caller takes the packets itself.
    EXPECT_EQ(totals_.totalUpBytes.load(), 0u);
    EXPECT_TRUE(monitor->CatchUp());
    EXPECT_EQ(totals_.totalUpBytes.load(), 1280u);
    EXPECT_EQ(queue_.Size(), 1u);
    monitor->Stop();
    EXPECT_FALSE(monitor->CatchUp());  // closed
}

TEST_F(SocketMonitorTest, SetUpFailuresAreReportedWithAReason) {
    {
        auto monitor = Make(OneAdapter(), /*listFails=*/false, /*localFails=*/true);
        monitor->Start();
        const CaptureStatus s = monitor->WaitUntilReady();
        EXPECT_EQ(s.error, CaptureError::Failed);
        EXPECT_NE(s.reason.find(L"refuse to be listed"), std::wstring::npos);
    }
    {
        auto monitor = Make({});
        monitor->Start();
        EXPECT_EQ(monitor->WaitUntilReady().error, CaptureError::NoAddress);
    }
    {
        shared_->openFailure = {CaptureError::NoPermission, L"no permission; run as root"};
        auto monitor = Make(OneAdapter());
        monitor->Start();
        const CaptureStatus s = monitor->WaitUntilReady();
        EXPECT_EQ(s.error, CaptureError::NoPermission);
        EXPECT_EQ(DescribeCaptureFailure(s), L"Cannot capture packets: no permission; run as root");
        monitor->Join();
        EXPECT_FALSE(monitor->IsRunning());
    }
}

TEST_F(SocketMonitorTest, AFailedAdapterQueryFallsBackToTheLocalAddresses) {
    const NetworkAdapter lan = Adapter("lan0", "192.0.2.9");
    auto adapters = OneAdapter();
    adapters.insert(adapters.begin(), lan);
    // With the adapter query the gateway picks wan0; without it, the first
    // local address is monitored.
    for (const bool queryFails : {false, true}) {
        SCOPED_TRACE(queryFails);
        auto monitor = Make(adapters, queryFails);
        monitor->Start();
        ASSERT_TRUE(monitor->WaitUntilReady().ok());
        EXPECT_EQ(monitor->InterfaceName(), queryFails ? "lan0" : "wan0");
        EXPECT_EQ(monitor->MaskText(), L"255.255.255.0");
        monitor->Stop();
    }
}

TEST_F(SocketMonitorTest, ReadsThatKeepFailingBackOffInsteadOfSpinning) {
    shared_->outcomes = {CaptureRead::Error};
    auto monitor = Make(OneAdapter());
    monitor->Start();
    ASSERT_TRUE(monitor->WaitUntilReady().ok());
    std::this_thread::sleep_for(500ms);
    monitor->Stop();
    // Three attempts, then one every 100 ms: a spinning loop would make millions.
    EXPECT_LT(shared_->reads, 40);
    EXPECT_GE(shared_->reads, 3);
}

// Waits until the monitor's status is that error; false after 5 s.
bool StatusBecomes(const SocketMonitor& monitor, CaptureError error) {
    for (int i = 0; i < 500; ++i) {
        if (monitor.Status().error == error) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST_F(SocketMonitorTest, AVanishedInterfaceIsWaitedForAndFollowedBack) {
    auto monitor = Make(OneAdapter());
    monitor->Start();
    ASSERT_TRUE(monitor->WaitUntilReady().ok());
    // The interface vanishes, and the machine has no other: the monitor
    // waits for one instead of ending.
    adapters_.Set({});
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->outcomes = {CaptureRead::Gone};
        shared_->woken = true;
        shared_->changed.notify_all();
    }
    ASSERT_TRUE(StatusBecomes(*monitor, CaptureError::NoAddress));
    EXPECT_TRUE(monitor->IsRunning());
    EXPECT_FALSE(monitor->Target().has_value());
    EXPECT_EQ(monitor->InterfaceName(), "");

    // It comes back: told of the change, the monitor watches it again and counts.
    adapters_.Set(OneAdapter());
    monitor->NetworkChanged();
    ASSERT_TRUE(StatusBecomes(*monitor, CaptureError::None));
    EXPECT_EQ(monitor->InterfaceName(), "wan0");
    Feed({.src = "198.51.100.2", .dst = "203.0.113.5", .totalLength = 500});
    WaitFed();
    monitor->Stop();
    EXPECT_EQ(totals_.totalUpBytes.load(), 500u);
}

TEST_F(SocketMonitorTest, AMonitorWhoseThreadNeverRanReportsAFailure) {
    auto never = Make(OneAdapter());
    EXPECT_EQ(never->WaitUntilReady().error, CaptureError::Failed);
    auto stopped = Make(OneAdapter());
    stopped->Stop();  // harmless before a start
    EXPECT_EQ(stopped->WaitUntilReady().error, CaptureError::Failed);
    EXPECT_FALSE(stopped->IsReady());
}

// The default route moves to another uplink: the capture moves with it, the
// totals go on, and what the old capture still held is counted once.
TEST_F(SocketMonitorTest, AChangeOfUplinkMovesTheCaptureAndTheTotalsGoOn) {
    auto monitor = Make(OneAdapter());
    monitor->Start();
    ASSERT_TRUE(monitor->WaitUntilReady().ok());
    Feed({.src = "198.51.100.2", .dst = "203.0.113.5", .totalLength = 700});
    WaitFed();
    Feed({.src = "198.51.100.2", .dst = "203.0.113.5", .totalLength = 50}, /*heldBack=*/true);

    const NetworkAdapter other = Adapter("wan1", "192.0.2.2", "192.0.2.1");
    auto old = OneAdapter();
    old[0].gateway = 0;
    adapters_.Set({old[0], other});
    monitor->NetworkChanged();
    for (int i = 0; i < 500 && monitor->InterfaceName() != "wan1"; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(monitor->InterfaceName(), "wan1");
    EXPECT_EQ(monitor->AddressText(), L"192.0.2.2");
    // A capture opened for the move, then one kept ready on the old uplink.
    EXPECT_EQ(Opened(), (std::vector<std::string>{"wan0", "wan1", "wan0"}));
    EXPECT_EQ(monitor->Moves(), 1u);
    EXPECT_TRUE(monitor->Status().ok());
    // The old capture handed over what it held before it closed.
    EXPECT_EQ(totals_.totalUpBytes.load(), 750u);

    Feed({.src = "203.0.113.5", .dst = "192.0.2.2", .totalLength = 900});
    WaitFed();
    // The same change told again moves nothing.
    monitor->NetworkChanged();
    std::this_thread::sleep_for(50ms);
    monitor->Stop();
    EXPECT_EQ(totals_.totalDownBytes.load(), 900u);
    EXPECT_EQ(totals_.totalUpBytes.load(), 750u);
    EXPECT_EQ(monitor->Moves(), 1u);
    // Both captures' drops are kept (7 each).
    EXPECT_EQ(monitor->DroppedPackets(), 14u);
}

// A second uplink with a capture kept ready from the start: when the route
// moves to it, that capture counts what it took from shortly before the
// change's notice on, not what passed there long before, and no capture has
// to be opened for the move.
TEST_F(SocketMonitorTest, AMoveToAnUplinkKeptReadyCountsWhatItTookSinceTheChange) {
    NetworkAdapter second = Adapter("wan1", "192.0.2.2");
    auto first = OneAdapter();
    auto monitor = Make({first[0], second});
    monitor->Start();
    ASSERT_TRUE(monitor->WaitUntilReady().ok());
    for (int i = 0; i < 500 && Opened().size() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(Opened(), (std::vector<std::string>{"wan0", "wan1"}));

    const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    Hold("wan1", {.src = "192.0.2.2", .dst = "203.0.113.5", .totalLength = 300}, now - 10000000);
    Hold("wan1", {.src = "192.0.2.2", .dst = "203.0.113.5", .totalLength = 400}, now);
    first[0].gateway = 0;
    second.gateway = Ip("192.0.2.1");
    adapters_.Set({first[0], second});
    monitor->NetworkChanged();
    for (int i = 0; i < 500 && monitor->InterfaceName() != "wan1"; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(monitor->InterfaceName(), "wan1");
    EXPECT_EQ(totals_.totalUpBytes.load(), 400u) << "what passed long before the change counted";
    for (int i = 0; i < 500 && Opened().size() < 3; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(Opened(), (std::vector<std::string>{"wan0", "wan1", "wan0"}))
        << "the move opened a capture instead of taking the one kept ready";
    monitor->Stop();
    EXPECT_EQ(monitor->Moves(), 1u);
    // The closed uplink's drops; none of those the standby had before it counted.
    EXPECT_EQ(monitor->DroppedPackets(), 7u);
}

// A new address on the same interface: the open capture changes its filter
// instead of a new one being opened. What it took before the change was let
// in by the old filter and counts by the old address; afterwards only the new
// address counts. A capture that cannot change its filter is opened again,
// with the same counts.
TEST_F(SocketMonitorTest, ANewAddressOnTheSameInterfaceReFiltersTheOpenCapture) {
    for (const bool refilterFails : {false, true}) {
        SCOPED_TRACE(refilterFails);
        SetUp();
        totals_.totalUpBytes = totals_.totalDownBytes = 0;
        shared_->refilterFails = refilterFails;
        auto monitor = Make(OneAdapter());
        monitor->Start();
        ASSERT_TRUE(monitor->WaitUntilReady().ok());
        // Taken by the capture before the change, handed over at it.
        Feed({.src = "198.51.100.2", .dst = "203.0.113.5", .totalLength = 700}, /*heldBack=*/true);

        adapters_.Set({Adapter("wan0", "198.51.100.3", "198.51.100.1")});
        monitor->NetworkChanged();
        for (int i = 0; i < 500 && monitor->Moves() < 1; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(monitor->Moves(), 1u);
        EXPECT_EQ(monitor->AddressText(), L"198.51.100.3");
        EXPECT_EQ(monitor->InterfaceName(), "wan0");
        EXPECT_EQ(totals_.totalUpBytes.load(), 700u);
        if (refilterFails) {
            EXPECT_EQ(Opened(), (std::vector<std::string>{"wan0", "wan0"}));
        } else {
            EXPECT_EQ(Opened(), std::vector<std::string>{"wan0"}) << "the capture was opened again";
            ASSERT_EQ(Refiltered().size(), 1u);
            EXPECT_EQ(Refiltered()[0],
                      CaptureTarget("wan0", Ip("198.51.100.3"), Ip("255.255.255.0")));
        }

        Feed({.src = "203.0.113.5", .dst = "198.51.100.3", .totalLength = 900});
        WaitFed();
        Feed({.src = "198.51.100.2", .dst = "203.0.113.5", .totalLength = 50});  // the old address
        WaitFed();
        monitor->Stop();
        EXPECT_EQ(totals_.totalDownBytes.load(), 900u);
        EXPECT_EQ(totals_.totalUpBytes.load(), 700u);
    }
}

// The interface stays but has no address for a moment (deleted and added
// again, or a link down and up): the state is "no interface", yet the capture
// stays open and goes on watching the address, so that what reaches it when
// it is back (and what still came for it meanwhile) counts. Where the
// interface keeps its IPv6 address, that is watched as before beside it.
TEST_F(SocketMonitorTest, AnAddressGoneForAMomentIsWatchedThroughout) {
    NetworkAdapter withIpv6 = OneAdapter()[0];
    Ipv6Address v6{};
    v6[0] = 0x20, v6[1] = 0x01, v6[2] = 0x0d, v6[3] = 0xb8, v6[15] = 2;  // 2001:db8::2
    withIpv6.ipv6Addresses = {v6};
    withIpv6.ipv6OnLink = {PrefixOf(v6, 64)};
    withIpv6.ipv6Default = true;
    NetworkAdapter bare = OneAdapter()[0];  // up, without any address
    bare.gateway = 0;
    bare.addresses.clear();
    NetworkAdapter ipv6Only = withIpv6;
    ipv6Only.gateway = 0;
    ipv6Only.addresses.clear();
    const struct {
        const char* name;
        NetworkAdapter before, meanwhile;
        CaptureError state;  // meanwhile
    } cases[] = {
        {"no address at all", OneAdapter()[0], bare, CaptureError::NoAddress},
        {"IPv6 only", withIpv6, ipv6Only, CaptureError::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        totals_.totalDownBytes = 0;
        auto monitor = Make({c.before});
        monitor->Start();
        ASSERT_TRUE(monitor->WaitUntilReady().ok());

        adapters_.Set({c.meanwhile});
        monitor->NetworkChanged();
        for (int i = 0; i < 500 && monitor->Moves() < 1; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(monitor->Status().error, c.state);
        EXPECT_EQ(monitor->AddressText(), L"");
        Feed({.src = "203.0.113.5", .dst = "198.51.100.2", .totalLength = 300});
        WaitFed();

        adapters_.Set({c.before});
        monitor->NetworkChanged();
        for (int i = 0; i < 500 && monitor->Moves() < 2; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(monitor->Status().ok());
        EXPECT_EQ(monitor->AddressText(), L"198.51.100.2");
        Feed({.src = "203.0.113.5", .dst = "198.51.100.2", .totalLength = 200});
        WaitFed();
        monitor->Stop();
        EXPECT_EQ(Opened(), std::vector<std::string>{"wan0"}) << "the capture was opened again";
        EXPECT_EQ(totals_.totalDownBytes.load(), 500u);
        // What the capture watches never changed: its filter stayed.
        EXPECT_TRUE(Refiltered().empty());
    }
}

}  // namespace
}  // namespace tv

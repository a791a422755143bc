#include "capture/kernel_monitor.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/flow_queue.h"
#include "capture/traffic_totals.h"
#include "support/eventually.h"
#include "support/fake_platform.h"
#include "support/ipv4_packet.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

// The kernel's counts as the test sets them, per interface name.
class FakeCounter final : public KernelCounter {
  public:
    struct Shared {
        std::mutex mutex;
        std::map<std::string, DirectionBytes> bytes;  // since each interface's counting began
        std::vector<CountRule> rules;                 // as last set
        std::vector<KernelFlow> flows;
        std::uint64_t lostPackets = 0;
        std::uint64_t lostBytes = 0;
        std::string refused;    // an interface the kernel cannot count
        bool released = false;  // the counter (and with it every link) is gone
    };
    explicit FakeCounter(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    ~FakeCounter() override {
        std::lock_guard lock(s_->mutex);
        s_->released = true;
    }

    std::wstring Attachment() const override { return L"tcx"; }
    void SetRules(const std::vector<CountRule>& rules,
                  std::map<std::string, std::wstring>& uncounted) override {
        std::lock_guard lock(s_->mutex);
        s_->rules = rules;
        uncounted.clear();
        if (!s_->refused.empty()) {
            uncounted[s_->refused] = L"scripted";
        }
    }
    bool Read(std::vector<InterfaceCount>& counts, std::wstring&) override {
        std::lock_guard lock(s_->mutex);
        counts.clear();
        std::uint64_t identity = 0;
        for (const auto& [name, bytes] : s_->bytes) {
            counts.push_back({name, ++identity, bytes, {}});
        }
        return true;
    }
    bool TakeFlows(std::vector<KernelFlow>& flows, std::uint64_t& lostPackets,
                   std::uint64_t& lostBytes, std::wstring&) override {
        std::lock_guard lock(s_->mutex);
        flows.swap(s_->flows);
        s_->flows.clear();
        lostPackets = std::exchange(s_->lostPackets, 0);
        lostBytes = std::exchange(s_->lostBytes, 0);
        return true;
    }

  private:
    std::shared_ptr<Shared> s_;
};

NetworkAdapter Uplink(const char* name, const char* address, const char* gateway) {
    NetworkAdapter a;
    a.name = name;
    a.up = true;
    a.gateway = gateway ? test::Ip(gateway) : 0;
    a.addresses.push_back({test::Ip(address), test::Ip("255.255.255.0")});
    return a;
}

class KernelMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        adapters_.Set({Uplink("tvup0", "198.51.100.2", "198.51.100.1"),
                       Uplink("tvup1", "203.0.113.2", nullptr)});
        monitor_ = std::make_unique<KernelMonitor>(std::make_unique<FakeCounter>(shared_),
                                                   adapters_, totals_, queue_);
    }
    // Starts the monitor and waits for a good set-up.
    void StartMonitor() {
        ASSERT_NE(monitor_->Start(), nullptr);
        ASSERT_TRUE(monitor_->WaitUntilReady().ok());
    }
    void Add(const std::string& name, std::uint64_t recv4, std::uint64_t send4) {
        std::lock_guard lock(shared_->mutex);
        shared_->bytes[name].recv4 += recv4;
        shared_->bytes[name].send4 += send4;
    }

    std::shared_ptr<FakeCounter::Shared> shared_ = std::make_shared<FakeCounter::Shared>();
    test::FakeAdapters adapters_;
    TrafficTotals totals_;
    FlowQueue queue_;
    std::unique_ptr<KernelMonitor> monitor_;
};

// Every candidate uplink counts (no capture kept ready), the watched one's
// counts are the meter's, and a move of the default route takes the new
// one's traffic from before the notice, the old one's until the next reading:
// nothing lost, nothing twice.
TEST_F(KernelMonitorTest, AMoveBetweenUplinksLosesAndDoublesNothing) {
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    {
        std::lock_guard lock(shared_->mutex);
        ASSERT_EQ(shared_->rules.size(), 2u);
        EXPECT_EQ(shared_->rules[0].target.interfaceName, "tvup0");
        EXPECT_EQ(shared_->rules[1].target.interfaceName, "tvup1");
    }
    Add("tvup0", 1000, 100);
    Add("tvup1", 7, 7);  // the other uplink's own traffic: not the meter's
    ASSERT_TRUE(monitor_->CatchUp());
    EXPECT_EQ(totals_.totalDownBytes.load(), 1000u);
    EXPECT_EQ(totals_.totalUpBytes.load(), 100u);

    // Later than the notice margin before the change, the route moves: the
    // new uplink carries traffic before the notice, the old one a last bit.
    std::this_thread::sleep_for(KernelMonitor::kNoticeMargin + 100ms);
    Add("tvup1", 5000, 500);
    Add("tvup0", 30, 3);
    adapters_.Set(
        {Uplink("tvup0", "198.51.100.2", nullptr), Uplink("tvup1", "203.0.113.2", "203.0.113.1")});
    monitor_->NetworkChanged();
    ASSERT_TRUE(test::Eventually([&] { return monitor_->Moves() == 1; }));
    EXPECT_EQ(monitor_->InterfaceName(), "tvup1");
    ASSERT_TRUE(monitor_->CatchUp());
    EXPECT_EQ(totals_.totalDownBytes.load(), 1000u + 30 + 5000);
    EXPECT_EQ(totals_.totalUpBytes.load(), 100u + 3 + 500);

    // From then on only the new uplink's traffic counts.
    Add("tvup0", 999, 999);
    Add("tvup1", 1, 2);
    ASSERT_TRUE(monitor_->CatchUp());
    EXPECT_EQ(totals_.totalDownBytes.load(), 1000u + 30 + 5000 + 1);
    EXPECT_EQ(totals_.totalUpBytes.load(), 100u + 3 + 500 + 2);
}

// The kernel's flows reach the queue, and what its record of flows turned
// away is the queue's loss (the summary's, the JSON's, the metrics').
TEST_F(KernelMonitorTest, TheFlowsReachTheQueueAndWhatTheKernelLostIsCounted) {
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    {
        std::lock_guard lock(shared_->mutex);
        EXPECT_TRUE(shared_->rules[0].flows) << "the queue keeps records: the flows are recorded";
        EXPECT_FALSE(shared_->rules[1].flows);
        KernelFlow flow;
        flow.upload = true;
        flow.protocol = 17;
        flow.bytes = 300;
        flow.packets = 3;
        KernelFlow other = flow;
        other.remotePort = 53;
        shared_->flows = {flow, other};
        shared_->lostPackets = 5;
        shared_->lostBytes = 700;
    }
    ASSERT_TRUE(monitor_->CatchUp());
    EXPECT_EQ(queue_.Size(), 2u);
    const FlowLoss lost = queue_.Lost();
    EXPECT_EQ(lost.records, 5u);
    EXPECT_EQ(lost.bytes, 700u);
}

// The kernel cannot count on the chosen interface: the start fails with
// why, and the counter goes at once (nothing of it stays linked).
TEST_F(KernelMonitorTest, AStartThatFailsLetsTheKernelsCountingGo) {
    shared_->refused = "tvup0";
    ASSERT_NE(monitor_->Start(), nullptr);
    const CaptureStatus status = monitor_->WaitUntilReady();
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.reason.find(L"tvup0: scripted"), std::wstring::npos);
    EXPECT_TRUE(test::Eventually([&] {
        std::lock_guard lock(shared_->mutex);
        return shared_->released;
    }));
}

}  // namespace
}  // namespace tv

#include "capture/socket_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/flow_queue.h"
#include "capture/ipv4_packet.h"
#include "capture/traffic_totals.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::Ip;

// A capture fed by the test. Like libpcap 1.10 on an idle Linux interface, a
// read with nothing to deliver blocks until woken, whatever its timeout.
class FakeCapture : public PacketCapture {
  public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::vector<std::uint8_t>> packets;
        std::deque<CaptureRead> outcomes;  // scripted results before packets
        bool woken = false;
        int reads = 0;
        std::string opened;
        CaptureStatus openFailure;
    };
    explicit FakeCapture(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

    bool Open(const std::string& name, CaptureStatus& status) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->opened = name;
        status = s_->openFailure;
        return status.ok();
    }
    CaptureRead Read(IpPacketView& packet, int, std::wstring& error) override {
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
        s_->changed.wait(lock, [&] { return s_->woken || !s_->packets.empty(); });
        if (s_->woken) {
            s_->woken = false;
            return CaptureRead::Woken;
        }
        current_ = std::move(s_->packets.front());
        s_->packets.pop_front();
        packet.ip = current_.data();
        packet.captured = current_.size();
        packet.wire = static_cast<std::uint32_t>(current_.size());
        s_->changed.notify_all();
        return CaptureRead::Packet;
    }
    void Wake() override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->woken = true;
        s_->changed.notify_all();
    }
    std::uint64_t Dropped() const override { return 7; }
    void Close() override {}

  private:
    std::shared_ptr<Shared> s_;
    std::vector<std::uint8_t> current_;
};

class FakeAdapters : public NetworkAdapterSource {
  public:
    explicit FakeAdapters(std::vector<NetworkAdapter> adapters, bool fail = false)
        : adapters_(std::move(adapters)), fail_(fail) {}
    bool List(std::vector<NetworkAdapter>& out, std::wstring& error) override {
        if (fail_) {
            error = L"scripted failure";
            return false;
        }
        out = adapters_;
        return true;
    }

  private:
    std::vector<NetworkAdapter> adapters_;
    bool fail_;
};

std::vector<NetworkAdapter> OneAdapter() {
    NetworkAdapter a;
    a.name = "wan0";
    a.up = true;
    a.gateway = Ip("198.51.100.1");
    a.addresses = {{Ip("198.51.100.2"), Ip("255.255.255.0")}};
    return {a};
}

class SocketMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearFlowQueue();
        shared_ = std::make_shared<FakeCapture::Shared>();
    }
    void TearDown() override { ClearFlowQueue(); }
    std::unique_ptr<SocketMonitor> Make(std::vector<NetworkAdapter> adapters,
                                        bool listFails = false) {
        return std::make_unique<SocketMonitor>(std::make_unique<FakeCapture>(shared_),
                                               std::make_unique<FakeAdapters>(adapters, listFails));
    }
    void Feed(const test::Ipv4Fields& fields) {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->packets.push_back(test::BuildIpv4(fields));
        shared_->changed.notify_all();
    }
    void WaitFed() {
        std::unique_lock<std::mutex> lock(shared_->mutex);
        shared_->changed.wait(lock, [&] { return shared_->packets.empty(); });
    }
    std::shared_ptr<FakeCapture::Shared> shared_;
};

TEST_F(SocketMonitorTest, CountsTheMonitoredAddressTrafficAndStopsPromptly) {
    totalUpBytes = 12345;  // a new capture starts from zero
    auto monitor = Make(OneAdapter());
    ASSERT_NE(monitor->Start(), nullptr);
    ASSERT_TRUE(monitor->WaitUntilReady().ok());
    EXPECT_EQ(monitor->m_strMyIp, L"198.51.100.2");
    EXPECT_EQ(monitor->m_dwNetMask, Ip("255.255.255.0"));
    EXPECT_EQ(monitor->InterfaceName(), "wan0");
    EXPECT_EQ(shared_->opened, "wan0");

    test::Ipv4Fields up;
    up.src = "198.51.100.2", up.dst = "203.0.113.5", up.protocol = 17, up.totalLength = 100;
    test::Ipv4Fields down = up;
    down.src = "203.0.113.5", down.dst = "198.51.100.2", down.totalLength = 200;
    test::Ipv4Fields lan = up;
    lan.dst = "198.51.100.7";
    Feed(up);
    Feed(down);
    Feed(lan);
    WaitFed();
    // The read after the last packet blocks until the stop wakes it.
    monitor->Stop();
    EXPECT_FALSE(monitor->IsRunning());
    EXPECT_EQ(totalUpBytes.load(), 100u);
    EXPECT_EQ(totalDownBytes.load(), 200u);
    EXPECT_EQ(FlowQueueSize(), 2u);
    EXPECT_EQ(monitor->DroppedPackets(), 7u);
}

TEST_F(SocketMonitorTest, SetUpFailuresAreReportedWithAReason) {
    {
        auto monitor = Make({}, /*listFails=*/true);
        monitor->Start();
        const CaptureStatus s = monitor->WaitUntilReady();
        EXPECT_EQ(s.error, CaptureError::Failed);
        EXPECT_NE(s.reason.find(L"scripted failure"), std::wstring::npos);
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

TEST_F(SocketMonitorTest, AVanishedInterfaceEndsTheCapture) {
    shared_->outcomes = {CaptureRead::Timeout, CaptureRead::Gone};
    auto monitor = Make(OneAdapter());
    monitor->Start();
    monitor->Join();  // ends on its own
    // The set-up went well; only the current status carries the loss.
    EXPECT_TRUE(monitor->WaitUntilReady().ok());
    EXPECT_EQ(monitor->Status().error, CaptureError::NoInterface);
}

TEST_F(SocketMonitorTest, StopBeforeStartAndWithoutStartIsHarmless) {
    auto monitor = Make(OneAdapter());
    monitor->Stop();
    EXPECT_EQ(monitor->WaitUntilReady().error, CaptureError::None);
}

}  // namespace
}  // namespace tv

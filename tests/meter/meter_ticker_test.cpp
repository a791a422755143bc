#include "meter/meter_ticker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/fake_platform.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Delivered {
    std::uint64_t tick;
    std::thread::id thread;
    Clock::time_point at;
};

class MeterTickerTest : public ::testing::Test {
  protected:
    explicit MeterTickerTest(MeterEngineOptions options = {})
        : engine_(platform_, localizer_, options) {}

    MeterTicker::Delivery Recorder() {
        return [this](MeterSnapshot snapshot) {
            std::lock_guard lock(mutex_);
            delivered_.push_back({snapshot.tick, std::this_thread::get_id(), Clock::now()});
            changed_.notify_all();
        };
    }
    MeterTicker::Clock FakeClock() {
        return [this] { return platform_.host.TickCount(); };
    }

    test::FakePlatform platform_;
    Localizer localizer_;
    MeterEngine engine_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivered> delivered_;
};

// Each tick is handed over on the ticker's thread, in order; the next one
// starts a period after the last one ended; after Stop none follows.
TEST_F(MeterTickerTest, TicksComeOnItsThreadAPeriodApartUntilStopped) {
    constexpr auto kPeriod = 30ms;
    MeterTicker ticker(engine_, FakeClock(), Recorder());
    ASSERT_TRUE(ticker.Start(kPeriod));
    {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 10s, [this] { return delivered_.size() >= 3; }));
    }
    ticker.Stop();
    std::vector<Delivered> seen;
    {
        std::lock_guard lock(mutex_);
        seen = delivered_;
    }
    std::this_thread::sleep_for(3 * kPeriod);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(delivered_.size(), seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].tick, i + 1);
        EXPECT_NE(seen[i].thread, std::this_thread::get_id());
        if (i > 0) {
            EXPECT_GE(seen[i].at - seen[i - 1].at, kPeriod);
        }
    }
}

class TerminalTickerTest : public MeterTickerTest {
  protected:
    TerminalTickerTest() : MeterTickerTest(Options()) {}
    static MeterEngineOptions Options() {
        MeterEngineOptions options;
        options.accountProcesses = false;  // until a face asks for it
        return options;
    }
};

// A face's requests, made on its own thread while the ticker runs, reach the
// engine at the next tick; a tick made at once comes between timed ones.
TEST_F(TerminalTickerTest, ARequestFromAnotherThreadReachesTheNextTick) {
    MeterTicker ticker(engine_, FakeClock(), Recorder());
    ASSERT_TRUE(ticker.Start(1h));
    EXPECT_FALSE(ticker.TickNow().processesAccounted);
    std::thread face([&ticker] { ticker.StartProcessAccounting(); });
    face.join();
    const MeterSnapshot next = ticker.TickNow();
    EXPECT_EQ(next.tick, 2u);
    EXPECT_TRUE(next.processesAccounted);
    ticker.Stop();
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(delivered_.empty());  // a tick made at once is returned, not delivered
}

}  // namespace
}  // namespace tv

// The sockets window's reader thread.
#include "sockets/socket_rows_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "support/fake_platform.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

TEST(SocketRowsWorker, DeliversFreshRowsAsValuesAndCoalescesRequests) {
    // The first delivery blocks the worker until the test releases it. The five requests made
    // meanwhile must fold into one more read, so exactly two deliveries arrive. The 200 ms pause
    // gives a stray third read time to show up.
    test::FakePlatform platform;
    platform.tables.AddTcp(22, 812, kTcpListen);
    platform.tables.AddUdp(53, 900);
    platform.processes.Set(812, L"sshd");

    std::mutex mutex;
    std::condition_variable delivered;
    std::vector<std::vector<SocketRow>> deliveries;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first = true;
    SocketRowsWorker worker(platform.tables, platform.processes, [&](std::vector<SocketRow> rows) {
        // exchange makes only the first delivery wait, so the second one can run through and end
        // the wait below.
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();  // the first delivery holds the thread
        }
        std::lock_guard lock(mutex);
        deliveries.push_back(std::move(rows));
        delivered.notify_all();
    });
    worker.Request();
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    // Requests while a read is held up are served by one more read.
    for (int i = 0; i < 5; ++i) {
        worker.Request();
    }
    release.set_value();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(delivered.wait_for(lock, 10s, [&] { return deliveries.size() >= 2; }));
    lock.unlock();
    std::this_thread::sleep_for(200ms);  // room for a wrong third read
    lock.lock();
    EXPECT_EQ(deliveries.size(), 2u);
    // The first delivery holds the TCP row, named through the process list, ahead of the UDP row.
    ASSERT_EQ(deliveries[0].size(), 2u);
    EXPECT_EQ(deliveries[0][0].strProcessName, L"sshd");
    EXPECT_TRUE(deliveries[0][0].bTcp);
    EXPECT_FALSE(deliveries[0][1].bTcp);
}

TEST(SocketRowsWorker, StopEndsTheThreadAndLaterRequestsDoNothing) {
    test::FakePlatform platform;
    std::atomic<int> deliveries = 0;
    SocketRowsWorker worker(platform.tables, platform.processes,
                            [&](std::vector<SocketRow>) { ++deliveries; });
    // Stop on a worker that never ran must return at once. A Request after it must neither deliver
    // rows nor fetch the tables, which both counts confirm.
    worker.Stop();  // never started: nothing to join
    worker.Request();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(deliveries, 0);
    EXPECT_EQ(platform.tables.Fetches(), 0);
}

}  // namespace
}  // namespace tv

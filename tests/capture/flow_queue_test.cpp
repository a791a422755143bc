#include "capture/flow_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tv {
namespace {

FlowInfo Record(int length) {
    FlowInfo r;
    r.iLength = length;
    return r;
}

class FlowQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { ClearFlowQueue(); }
    void TearDown() override {
        SetFlowQueueBound(MAX_COUNT);
        ClearFlowQueue();
    }
    std::vector<int> DrainLengths() {
        std::vector<int> lengths;
        DrainFlowQueue([&](const FlowInfo& r) { lengths.push_back(r.iLength); }, [] {});
        return lengths;
    }
};

TEST_F(FlowQueueTest, BoundKeepsOneMoreThanItsValueAndDropsTheOldest) {
    EXPECT_EQ(FlowQueueBound(), 1000000u);
    SetFlowQueueBound(3);
    for (int i = 1; i <= 3; ++i) {
        PushFlowInfo(Record(i));
    }
    // At exactly the bound a push appends without dropping.
    PushFlowInfo(Record(4));
    EXPECT_EQ(FlowQueueSize(), 4u);
    // Past it every push drops exactly the oldest record.
    PushFlowInfo(Record(5));
    PushFlowInfo(Record(6));
    EXPECT_EQ(FlowQueueSize(), 4u);
    EXPECT_EQ(DrainLengths(), (std::vector<int>{3, 4, 5, 6}));
}

TEST_F(FlowQueueTest, DrainHandsRecordsInOrderThenFinishesOnce) {
    for (int i = 1; i <= 5; ++i) {
        PushFlowInfo(Record(i));
    }
    std::vector<int> seen;
    int finished = 0;
    const std::size_t n = DrainFlowQueueTo(
        [&](const FlowInfo& r) {
            EXPECT_EQ(finished, 0);
            seen.push_back(r.iLength);
        },
        [&] { ++finished; });
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(FlowQueueSize(), 0u);
    // A drain with nothing queued (or no consumer yet) still finishes the tick.
    EXPECT_EQ(DrainFlowQueueTo(nullptr, [&] { ++finished; }), 0u);
    EXPECT_EQ(finished, 2);
}

TEST_F(FlowQueueTest, StorageFreedByADrainIsReusedByLaterPushes) {
    for (int i = 0; i < 300; ++i) {
        PushFlowInfo(Record(i));
    }
    DrainLengths();
    const std::size_t kept = flow_queue_detail::KeptBlocks();
    EXPECT_GT(kept, 0u);
    for (int i = 0; i < 300; ++i) {
        PushFlowInfo(Record(i));
    }
    EXPECT_LT(flow_queue_detail::KeptBlocks(), kept);
    EXPECT_EQ(DrainLengths().size(), 300u);
}

TEST_F(FlowQueueTest, ProducerWaitsForTheDrainAndNothingIsLost) {
    constexpr int kRecords = 20000;
    std::thread producer([] {
        for (int i = 0; i < kRecords; ++i) {
            PushFlowInfo(Record(i));
        }
    });
    std::vector<int> all;
    while (all.size() < static_cast<std::size_t>(kRecords)) {
        for (int v : DrainLengths()) {
            all.push_back(v);
        }
    }
    producer.join();
    for (int i = 0; i < kRecords; ++i) {
        ASSERT_EQ(all[static_cast<std::size_t>(i)], i);
    }
}

}  // namespace
}  // namespace tv

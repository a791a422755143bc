#include "capture/flow_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

namespace tv {
namespace {

// A record of the flow with remote port `flow`, carrying `length` bytes.
FlowInfo Record(int flow, std::int64_t length = 100) {
    FlowInfo r;
    r.dwSrcIp = 0x0264A8C0;  // 192.168.100.2
    r.dwDstIp = 0x08080808;
    r.wSrcPort = 40000;
    r.wDstPort = static_cast<std::uint16_t>(flow);
    r.cProtocolType = 1;
    r.bUpload = true;
    r.llLength = length;
    return r;
}

std::vector<std::pair<int, std::int64_t>> Drain(FlowQueue& queue, std::uint32_t now = 1) {
    std::vector<std::pair<int, std::int64_t>> seen;
    queue.Drain(
        now, [&](const FlowInfo& r) { seen.emplace_back(r.wDstPort, r.llLength); }, [] {});
    return seen;
}

TEST(FlowQueueTest, BoundKeepsOneMoreThanItsValueDropsTheOldestAndCountsIt) {
    EXPECT_EQ(FlowQueue().Bound(), 1000000u);
    FlowQueue queue(3);
    for (int flow = 1; flow <= 3; ++flow) {
        queue.Push(Record(flow, flow * 10));
    }
    // At exactly the bound a new flow is appended without dropping.
    queue.Push(Record(4, 40));
    EXPECT_EQ(queue.Size(), 4u);
    // Past it every new flow drops exactly the oldest record.
    queue.Push(Record(5, 50));
    queue.Push(Record(6, 60));
    EXPECT_EQ(queue.Size(), 4u);
    // A packet of a queued flow still adds to its record: nothing is dropped.
    queue.Push(Record(4, 1));
    EXPECT_EQ(queue.Lost().records, 2u);
    EXPECT_EQ(queue.Lost().bytes, 30u);
    const FlowLoss fresh = queue.TakeNewLoss();
    EXPECT_EQ(fresh.records, 2u);
    EXPECT_EQ(fresh.bytes, 30u);
    EXPECT_EQ(queue.TakeNewLoss().records, 0u);  // reported once
    EXPECT_EQ(Drain(queue),
              (std::vector<std::pair<int, std::int64_t>>{{3, 30}, {4, 41}, {5, 50}, {6, 60}}));
    // A flow whose record was dropped starts a new one, never the stale one.
    queue.Push(Record(1, 7));
    EXPECT_EQ(Drain(queue), (std::vector<std::pair<int, std::int64_t>>{{1, 7}}));
}

TEST(FlowQueueTest, PacketsOfOneFlowShareARecordAtTheFlowsFirstPlace) {
    FlowQueue queue;
    const FlowInfo base = Record(443, 100);
    struct Case {
        const char* what;
        void (*change)(FlowInfo&);
    };
    const Case others[] = {
        {"source address", [](FlowInfo& r) { r.dwSrcIp ^= 1; }},
        {"destination address", [](FlowInfo& r) { r.dwDstIp ^= 1; }},
        {"source port", [](FlowInfo& r) { ++r.wSrcPort; }},
        {"destination port", [](FlowInfo& r) { ++r.wDstPort; }},
        {"protocol", [](FlowInfo& r) { r.cProtocolType = 0; }},
        {"direction", [](FlowInfo& r) { r.bUpload = false; }},
    };
    queue.Push(base);
    for (const Case& c : others) {
        FlowInfo other = base;
        c.change(other);
        queue.Push(other);
    }
    queue.Push(base);  // merges into the first record, which keeps its place
    EXPECT_EQ(queue.Size(), 1u + std::size(others));
    std::vector<FlowInfo> seen;
    queue.Drain(
        1, [&](const FlowInfo& r) { seen.push_back(r); }, [] {});
    ASSERT_EQ(seen.size(), 1u + std::size(others));
    EXPECT_TRUE(seen[0].SameFlow(base));
    EXPECT_EQ(seen[0].llLength, 200);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_FALSE(seen[i].SameFlow(base)) << others[i - 1].what;
        EXPECT_EQ(seen[i].llLength, 100) << others[i - 1].what;
    }
}

TEST(FlowQueueTest, DrainHandsRecordsInOrderThenFinishesOnce) {
    FlowQueue queue;
    for (int flow = 1; flow <= 5; ++flow) {
        queue.Push(Record(flow));
    }
    std::vector<int> seen;
    int finished = 0;
    const std::size_t n = queue.Drain(
        1,
        [&](const FlowInfo& r) {
            EXPECT_EQ(finished, 0);
            seen.push_back(r.wDstPort);
        },
        [&] { ++finished; });
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(queue.Size(), 0u);
    // A drain with nothing queued still finishes the tick.
    EXPECT_EQ(queue.Drain(
                  2, [](const FlowInfo&) {}, [&] { ++finished; }),
              0u);
    EXPECT_EQ(finished, 2);
}

TEST(FlowQueueTest, ManyFlowsAndStaleEntriesStayExact) {
    // Far more flows than the ring's first size, through a small bound: the
    // ring grows, the index is rebuilt, and dropped records leave stale
    // entries behind that no merge may use.
    FlowQueue queue(5000);
    std::map<int, std::int64_t> want;
    for (int round = 0; round < 3; ++round) {
        for (int flow = 1; flow <= 6000; ++flow) {
            queue.Push(Record(flow, flow));
        }
    }
    // The last 5001 records: flows 1000..6000 of the third round alone,
    // since every earlier record of theirs had been dropped by then.
    std::map<int, std::int64_t> got;
    for (const auto& [flow, length] : Drain(queue)) {
        got[flow] += length;
    }
    ASSERT_EQ(got.size(), 5001u);
    EXPECT_EQ(got.begin()->first, 1000);
    for (const auto& [flow, length] : got) {
        ASSERT_EQ(length, flow) << flow;
    }
    EXPECT_EQ(queue.Lost().records, 3u * 6000 - 5001);
}

TEST(FlowQueueTest, ProducerWaitsForTheDrainAndEveryByteArrives) {
    FlowQueue queue;
    constexpr int kPackets = 200000;
    constexpr int kFlows = 50;
    std::thread producer([&] {
        for (int i = 0; i < kPackets; ++i) {
            queue.Push(Record(i % kFlows, i));
        }
    });
    std::map<int, std::int64_t> got;
    std::int64_t total = 0;
    const std::int64_t want = std::int64_t{kPackets} * (kPackets - 1) / 2;
    for (std::uint32_t now = 1; total < want; ++now) {
        for (const auto& [flow, length] : Drain(queue, now)) {
            got[flow] += length;
            total += length;
        }
    }
    producer.join();
    EXPECT_EQ(total, want);
    for (const auto& [flow, length] : got) {
        std::int64_t expected = 0;
        for (int i = flow; i < kPackets; i += kFlows) {
            expected += i;
        }
        ASSERT_EQ(length, expected) << flow;
    }
}

TEST(FlowQueueTest, StorageOfABurstGoesBackWhenNoBurstCameForAWhile) {
    FlowQueue queue;
    const std::size_t idle = queue.ReservedBytes();
    for (int flow = 0; flow < 60000; ++flow) {
        FlowInfo r = Record(flow % 65536);
        r.dwDstIp = static_cast<std::uint32_t>(flow);
        queue.Push(r);
    }
    const std::size_t burst = queue.ReservedBytes();
    EXPECT_GT(burst, idle * 32);
    std::uint32_t now = 1000;
    EXPECT_EQ(Drain(queue, now).size(), 60000u);
    // Quiet ticks soon after the burst keep its storage for the next one...
    now += FlowQueue::kKeepStorageMs / 2;
    Drain(queue, now);
    EXPECT_EQ(queue.ReservedBytes(), burst);
    // ...and once none came for a while it goes back.
    now += FlowQueue::kKeepStorageMs;
    Drain(queue, now);
    EXPECT_EQ(queue.ReservedBytes(), idle);
    // The queue works as before afterwards.
    queue.Push(Record(9, 9));
    EXPECT_EQ(Drain(queue, now + 1000), (std::vector<std::pair<int, std::int64_t>>{{9, 9}}));
}

}  // namespace
}  // namespace tv

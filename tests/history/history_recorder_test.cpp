// The recorder turns the meter's ever-growing counters into bytes per
// bucket: each tick adds only what it grew by, to the interface watched,
// per family and direction, and to each executable's hour.
#include "history/history_recorder.h"

#include <gtest/gtest.h>

#include "history/history_time.h"

namespace tv {
namespace {

constexpr std::int64_t kNoon = 1715342400;  // 2024-05-10 12:00 UTC

MeterSnapshot Snapshot(const char* interfaceName, std::uint64_t down, std::uint64_t up,
                       std::uint64_t down6 = 0, std::uint64_t up6 = 0) {
    MeterSnapshot s;
    s.interfaceName = interfaceName;
    s.downTotal = down;
    s.upTotal = up;
    s.downTotalIpv6 = down6;
    s.upTotalIpv6 = up6;
    return s;
}

HistoryBytes At(const HistoryBatch& batch, std::int64_t t, const char* interfaceName, int family) {
    const auto it =
        batch.internet.find({FloorTo(t, kSecondsPerFiveMinutes), interfaceName, family});
    return it == batch.internet.end() ? HistoryBytes{} : it->second;
}

TEST(HistoryRecorder, EachTickAddsItsGrowthByInterfaceFamilyAndDirection) {
    HistoryRecorder recorder;
    recorder.Take(Snapshot("eth0", 1000, 100, 300, 30), kNoon);
    recorder.Take(Snapshot("eth0", 1500, 150, 400, 40), kNoon + 1);
    // The meter followed the network to wlan0: its bytes from then on.
    recorder.Take(Snapshot("wlan0", 1700, 150, 400, 40), kNoon + 2);
    recorder.Take(Snapshot("", 1800, 150, 400, 40), kNoon + 400);  // no interface named: the last
    const HistoryBatch batch = recorder.TakeBatch();
    EXPECT_EQ(At(batch, kNoon, "eth0", kFamilyIpv4), (HistoryBytes{1100, 110}));
    EXPECT_EQ(At(batch, kNoon, "eth0", kFamilyIpv6), (HistoryBytes{400, 40}));
    EXPECT_EQ(At(batch, kNoon, "wlan0", kFamilyIpv4), (HistoryBytes{200, 0}));
    EXPECT_EQ(At(batch, kNoon + 400, "wlan0", kFamilyIpv4), (HistoryBytes{100, 0}));
    EXPECT_EQ(batch.internet.size(), 4u);  // no empty buckets
    EXPECT_EQ(batch.latest, kNoon + 400);
    EXPECT_TRUE(recorder.TakeBatch().Empty());
}

TEST(HistoryRecorder, ExecutablesAddTheirGrowthToTheirHourUnderTheirOwnNames) {
    HistoryRecorder recorder;
    MeterSnapshot s = Snapshot("eth0", 0, 0);
    s.processesAccounted = true;
    ProcessInfo curl;
    curl.strName = L"curl";
    curl.llSendBytes = 10;
    curl.llRecvBytes = 500;
    s.processes = {curl};
    // The engine names the unattributed row in the display language; the
    // file keeps one name for it.
    s.unattributed.strName = L"[无进程/未归属]";
    s.unattributed.llRecvBytes = 7;
    recorder.Take(s, kNoon);
    s.processes[0].llRecvBytes = 800;
    recorder.Take(s, kNoon + 3600);  // the next hour
    const HistoryBatch batch = recorder.TakeBatch();
    using Key = ExecutableBucketKey;
    EXPECT_EQ(batch.executables.at(Key{kNoon, "curl"}), (HistoryBytes{500, 10}));
    EXPECT_EQ(batch.executables.at(Key{kNoon + 3600, "curl"}), (HistoryBytes{300, 0}));
    EXPECT_EQ(batch.executables.at(Key{kNoon, "[no owner/unattributed]"}), (HistoryBytes{7, 0}));
    EXPECT_EQ(batch.executables.size(), 3u);
}

TEST(HistoryRecorder, NotRecordingDropsWhatWasPendingAndRecordsFromItsStartOn) {
    HistoryRecorder recorder;
    recorder.Take(Snapshot("eth0", 100, 0), kNoon);
    recorder.SetRecording(false);  // another meter records
    EXPECT_FALSE(recorder.HasPending());
    recorder.Take(Snapshot("eth0", 300, 0), kNoon + 1);
    recorder.SetRecording(true);  // it ended: from these counters on
    recorder.Take(Snapshot("eth0", 350, 0), kNoon + 2);
    EXPECT_EQ(At(recorder.TakeBatch(), kNoon, "eth0", kFamilyIpv4), (HistoryBytes{50, 0}));
}

TEST(HistoryRecorder, AClockFarBehindTheLatestBytesIsBelievedAgain) {
    HistoryRecorder recorder;
    recorder.SetLatest(kNoon + 30 * kSecondsPerDay);  // from a clock that ran far ahead
    recorder.Take(Snapshot("eth0", 100, 0), kNoon);
    const HistoryBatch batch = recorder.TakeBatch();
    EXPECT_EQ(At(batch, kNoon, "eth0", kFamilyIpv4), (HistoryBytes{100, 0}));
    EXPECT_EQ(batch.latest, kNoon);
    EXPECT_EQ(recorder.ClockSetBacks(), 1u);
}

TEST(HistoryRecorder, BytesCountedBeforeTheFileSaidItsLatestInstantMoveThere) {
    HistoryRecorder recorder;
    recorder.Take(Snapshot("eth0", 100, 0), kNoon);
    recorder.SetLatest(kNoon + 3600);  // the clock was set back an hour between runs
    const HistoryBatch batch = recorder.TakeBatch();
    EXPECT_EQ(At(batch, kNoon + 3600, "eth0", kFamilyIpv4), (HistoryBytes{100, 0}));
    EXPECT_EQ(batch.internet.size(), 1u);
}

TEST(HistoryRecorder, TheFinalTotalsAddWhatTheSystemStillHeld) {
    HistoryRecorder recorder;
    recorder.Take(Snapshot("eth0", 100, 10, 0, 0), kNoon);
    MeterTotals totals;
    totals.downTotal = 180;
    totals.upTotal = 10;
    totals.downTotalIpv6 = 30;
    recorder.TakeFinalTotals(totals, kNoon + 1);
    const HistoryBatch batch = recorder.TakeBatch();
    EXPECT_EQ(At(batch, kNoon, "eth0", kFamilyIpv4), (HistoryBytes{150, 10}));
    EXPECT_EQ(At(batch, kNoon, "eth0", kFamilyIpv6), (HistoryBytes{30, 0}));
}

}  // namespace
}  // namespace tv

// Days, hours and months are cut in the user's local time when shown, from
// bytes kept in UTC: at midnight, at a month's end, across both European
// summer-time changes, after a change of zone, and with a clock set back.
// Each case is checked on fresh bytes (five-minute buckets) and on bytes
// ten days old (hourly buckets): the cuts are the same.
#include <gtest/gtest.h>

#include <numeric>

#include "history/history_recorder.h"
#include "history/sqlite/history_fixture.h"
#include "support/european_zone.h"
#include "support/fake_host.h"

namespace tv {
namespace {

using test::Date;
using test::Utc;

struct Event {
    std::int64_t utc;
    std::uint64_t down;
};

struct CutCase {
    const char* name;
    const TimeZoneRule* zone;
    std::vector<Event> events;
    HistoryDate first;  // the days asked for: [first, first + expected.size())
    std::vector<std::uint64_t> expected;
};

class LocalCutTest : public test::HistoryFileTest,
                     public ::testing::WithParamInterface<bool /*aged*/> {};

const test::EuropeanZone kBerlin;                 // +1, +2 in summer
const test::FixedOffsetZone kShanghai(8 * 3600);  // +8
const test::FixedOffsetZone kNewYorkWinter(-5 * 3600);
const test::FixedOffsetZone kKolkata(5 * 3600 + 1800);  // +5:30

TEST_P(LocalCutTest, EachByteFallsOnTheLocalDayOfItsTime) {
    const std::vector<CutCase> cases = {
        {"midnight",
         &kBerlin,
         {{Utc(2024, 1, 15, 22, 59, 59), 1}, {Utc(2024, 1, 15, 23, 0, 0), 10}},
         Date(2024, 1, 15),
         {1, 10}},
        {"the last day of a month",
         &kBerlin,
         {{Utc(2024, 1, 31, 22, 30), 1}, {Utc(2024, 1, 31, 23, 30), 10}},
         Date(2024, 1, 31),
         {1, 10}},
        // 2024-03-31: 02:00 local does not exist; the day has 23 hours.
        {"the change to summer time",
         &kBerlin,
         {{Utc(2024, 3, 30, 22, 30), 1},       // 23:30 CET, the 30th
          {Utc(2024, 3, 30, 23, 30), 10},      // 00:30 CET, the 31st
          {Utc(2024, 3, 31, 1, 30), 100},      // 03:30 CEST
          {Utc(2024, 3, 31, 21, 30), 1000},    // 23:30 CEST
          {Utc(2024, 3, 31, 22, 30), 10000}},  // 00:30 CEST, April 1st
         Date(2024, 3, 30),
         {1, 1110, 10000}},
        // 2024-10-27: 02:00-03:00 local comes twice; the day has 25 hours.
        {"the change back to winter time",
         &kBerlin,
         {{Utc(2024, 10, 26, 21, 30), 1},        // 23:30 CEST, the 26th
          {Utc(2024, 10, 26, 22, 30), 10},       // 00:30 CEST, the 27th
          {Utc(2024, 10, 27, 0, 30), 100},       // 02:30 CEST
          {Utc(2024, 10, 27, 1, 30), 1000},      // 02:30 CET, the second time
          {Utc(2024, 10, 27, 22, 30), 10000},    // 23:30 CET
          {Utc(2024, 10, 27, 23, 30), 100000}},  // 00:30 CET, the 28th
         Date(2024, 10, 26),
         {1, 11110, 100000}},
        // The same bytes, shown after the zone was changed: +8, then -5.
        {"a zone east of UTC",
         &kShanghai,
         {{Utc(2024, 5, 10, 15, 30), 1}, {Utc(2024, 5, 10, 16, 30), 10}},
         Date(2024, 5, 10),
         {1, 10}},
        {"a zone west of UTC",
         &kNewYorkWinter,
         {{Utc(2024, 5, 10, 15, 30), 1}, {Utc(2024, 5, 10, 16, 30), 10}},
         Date(2024, 5, 10),
         {11, 0}},
        // Half-hour zones: five-minute buckets cut at midnight exactly,
        // hourly ones at the hour whose middle is past it.
        {"a zone half an hour off",
         &kKolkata,
         {{Utc(2024, 2, 1, 18, 20), 1}, {Utc(2024, 2, 1, 18, 40), 10}},
         Date(2024, 2, 1),
         {GetParam() ? 0u : 1u, GetParam() ? 11u : 10u}},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        HistoryOpenResult opened =
            OpenHistoryStore(dir.WideDir() + kHistoryFileName, HistoryAccess::kRecord);
        ASSERT_TRUE(opened.store);
        store_ = std::move(opened.store);
        for (const Event& e : c.events) {
            Put(e.utc, e.down);
        }
        if (GetParam()) {
            // Ten days on: the five-minute buckets of then are forgotten,
            // the hourly ones answer.
            Put(c.events.back().utc + 10 * kSecondsPerDay, 0, 1);
        }
        const HistoryDate end = AddDays(c.first, static_cast<std::int64_t>(c.expected.size()));
        EXPECT_EQ(DownPerDay(c.first, end, *c.zone), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(FreshAndAged, LocalCutTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "hourly" : "five_minutes"; });

class LocalDays : public test::HistoryFileTest {};

TEST_F(LocalDays, TheSummerTimeDaysHave23And25HoursAndEveryByte) {
    HistoryQuery query(*store_, kBerlin);
    std::vector<UsagePeriod> hours;
    // One byte in every UTC hour around each change (asked while the hours
    // are still kept).
    for (std::int64_t t = Utc(2024, 3, 30, 20); t < Utc(2024, 4, 1, 2); t += 3600) {
        Put(t, 1);
    }
    ASSERT_TRUE(query.Hours(Date(2024, 3, 31), Date(2024, 4, 1), hours).ok());
    ASSERT_EQ(hours.size(), 23u);  // 02:00 does not exist
    for (const UsagePeriod& h : hours) {
        EXPECT_NE(h.hour, 2);
        EXPECT_EQ(h.bytes.Both().down, 1u);
    }
    EXPECT_EQ(DownPerDay(Date(2024, 3, 31), Date(2024, 4, 1), kBerlin),
              std::vector<std::uint64_t>{23});

    for (std::int64_t t = Utc(2024, 10, 26, 20); t < Utc(2024, 10, 28, 2); t += 3600) {
        Put(t, 1);
    }
    ASSERT_TRUE(query.Hours(Date(2024, 10, 27), Date(2024, 10, 28), hours).ok());
    ASSERT_EQ(hours.size(), 24u);  // 02:00 twice, shown as one hour with both
    std::uint64_t day = 0;
    for (const UsagePeriod& h : hours) {
        EXPECT_EQ(h.bytes.Both().down, h.hour == 2 ? 2u : 1u) << h.hour;
        day += h.bytes.Both().down;
    }
    EXPECT_EQ(day, 25u);
    EXPECT_EQ(DownPerDay(Date(2024, 10, 27), Date(2024, 10, 28), kBerlin),
              std::vector<std::uint64_t>{25});
}

TEST_F(LocalDays, MonthsAreCutAtLocalMidnightOfTheirStartDay) {
    Put(Utc(2024, 1, 31, 22, 30), 1);     // January 31st in Berlin
    Put(Utc(2024, 1, 31, 23, 30), 10);    // February 1st
    Put(Utc(2024, 2, 14, 22, 30), 100);   // the 14th, 23:30
    Put(Utc(2024, 2, 14, 23, 30), 1000);  // the 15th, 00:30
    HistoryQuery query(*store_, kBerlin);
    std::vector<UsagePeriod> months;
    ASSERT_TRUE(query.Months(Date(2024, 1, 1), Date(2024, 3, 1), 1, months).ok());
    ASSERT_EQ(months.size(), 2u);
    EXPECT_EQ(months[0].bytes.Both().down, 1u);
    EXPECT_EQ(months[1].bytes.Both().down, 1110u);
    // A plan that starts on the 15th.
    ASSERT_TRUE(query.Months(Date(2024, 1, 20), Date(2024, 2, 20), 15, months).ok());
    ASSERT_EQ(months.size(), 2u);
    EXPECT_EQ(months[0].date, Date(2024, 1, 15));
    EXPECT_EQ(months[0].bytes.Both().down, 111u);
    EXPECT_EQ(months[1].date, Date(2024, 2, 15));
    EXPECT_EQ(months[1].bytes.Both().down, 1000u);
}

TEST_F(LocalDays, AClockSetBackAnHourNeverRewritesThePast) {
    // 00:30 on the 16th in Berlin, then the clock is set back to 23:30 on
    // the 15th: bytes counted after that stay on the 16th, where the latest
    // bytes were, and the 15th keeps what it had.
    HistoryRecorder recorder;
    recorder.SetRecording(true);
    MeterSnapshot s;
    s.interfaceName = "eth0";
    s.downTotal = 5;
    recorder.Take(s, Utc(2024, 1, 15, 22, 0));  // the 15th, 23:00
    s.downTotal = 105;
    recorder.Take(s, Utc(2024, 1, 15, 23, 30));  // the 16th, 00:30
    s.downTotal = 1105;
    recorder.Take(s, Utc(2024, 1, 15, 22, 30));  // set back: the 15th, 23:30
    ASSERT_TRUE(store_->Write(recorder.TakeBatch()).ok());
    EXPECT_EQ(DownPerDay(Date(2024, 1, 15), Date(2024, 1, 17), kBerlin),
              (std::vector<std::uint64_t>{5, 1100}));
    // Once the clock has caught up, bytes go to their own time again.
    s.downTotal = 1115;
    recorder.Take(s, Utc(2024, 1, 16, 1, 0));
    ASSERT_TRUE(store_->Write(recorder.TakeBatch()).ok());
    EXPECT_EQ(DownPerDay(Date(2024, 1, 15), Date(2024, 1, 17), kBerlin),
              (std::vector<std::uint64_t>{5, 1110}));
}

TEST_F(LocalDays, AClockSetBackBetweenRunsNeverRewritesThePastEither) {
    Put(Utc(2024, 1, 15, 23, 30), 100);  // the 16th in Berlin
    // A new run: the latest instant comes from the file.
    HistoryRecorder recorder;
    recorder.SetLatest(store_->Latest());
    recorder.SetRecording(true);
    MeterSnapshot s;
    s.interfaceName = "eth0";
    s.downTotal = 7;
    recorder.Take(s, Utc(2024, 1, 15, 22, 30));  // an hour before the latest bytes
    ASSERT_TRUE(store_->Write(recorder.TakeBatch()).ok());
    EXPECT_EQ(DownPerDay(Date(2024, 1, 15), Date(2024, 1, 17), kBerlin),
              (std::vector<std::uint64_t>{0, 107}));
}

}  // namespace
}  // namespace tv

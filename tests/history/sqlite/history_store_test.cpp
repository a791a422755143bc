// The history file over time: each size of bucket is kept for its time and
// forgotten after, and whichever size holds a byte, every view shows it once.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "history/sqlite/history_fixture.h"
#include "support/european_zone.h"
#include "support/fake_host.h"

namespace tv {
namespace {

using test::Date;
using test::Utc;

class HistoryTiers : public test::HistoryFileTest {};

TEST_F(HistoryTiers, EveryByteIsShownOnceWhicheverBucketsHoldIt) {
    const test::EuropeanZone berlin;
    // 130 days of bytes at odd times (every 37 minutes), written a day at a
    // time as the meter would have: the oldest are only in daily buckets by
    // the end, the last 90 days in hourly ones, the last 48 hours in five
    // minutes.
    const std::int64_t start = Utc(2024, 2, 1, 0, 7);
    const std::int64_t end = start + 130 * kSecondsPerDay;
    std::map<std::int64_t, std::uint64_t> byLocalDay, byUtcDay;
    std::map<std::string, HistoryBytes> byExecutable;
    std::uint64_t total = 0;
    HistoryBatch batch;
    std::uint64_t n = 0;
    for (std::int64_t t = start; t < end; t += 37 * 60) {
        const std::uint64_t bytes = 1000 + (n++ % 17);
        const int family = n % 3 == 0 ? kFamilyIpv6 : kFamilyIpv4;
        batch.internet[{FloorTo(t, kSecondsPerFiveMinutes), n % 5 == 0 ? "wlan0" : "eth0",
                        family}] += HistoryBytes{bytes, bytes / 10};
        const std::string name = n % 2 == 0 ? "firefox-esr" : "apt";
        batch.executables[{FloorTo(t, kSecondsPerHour), name}] += HistoryBytes{bytes, 1};
        byExecutable[name] += HistoryBytes{bytes, 1};
        byLocalDay[DayNumber(LocalDateAt(t, berlin))] += bytes;
        byUtcDay[FloorTo(t, kSecondsPerDay) / kSecondsPerDay] += bytes;
        total += bytes;
        if (FloorTo(t + 37 * 60, kSecondsPerDay) != FloorTo(t, kSecondsPerDay)) {
            batch.latest = t;
            ASSERT_TRUE(store_->Write(batch).ok());
            batch = HistoryBatch{};
        }
    }
    batch.latest = end;
    ASSERT_TRUE(store_->Write(batch).ok());

    // What was forgotten: five-minute buckets before the last 48 hours,
    // hourly ones before the last 90 days.
    std::vector<InternetBucketRow> rows;
    ASSERT_TRUE(
        store_->ReadInternet(HistoryTier::kFiveMinutes, 0, end - 49 * kSecondsPerHour, rows).ok());
    EXPECT_TRUE(rows.empty());
    ASSERT_TRUE(
        store_->ReadInternet(HistoryTier::kHourly, 0, end - 91 * kSecondsPerDay, rows).ok());
    EXPECT_TRUE(rows.empty());
    ASSERT_TRUE(store_->ReadInternet(HistoryTier::kDaily, 0, start + kSecondsPerDay, rows).ok());
    EXPECT_FALSE(rows.empty());

    HistoryQuery query(*store_, berlin);
    const HistoryDate first = LocalDateAt(start, berlin);
    const HistoryDate last = AddDays(LocalDateAt(end, berlin), 1);
    std::vector<UsagePeriod> days;
    ASSERT_TRUE(query.Days(first, last, days).ok());
    std::uint64_t shown = 0;
    TierCutoffs cutoffs;
    ASSERT_TRUE(store_->Cutoffs(cutoffs).ok());
    const std::int64_t cutDay = DayNumber(LocalDateAt(cutoffs.hourlyFrom, berlin));
    for (const UsagePeriod& day : days) {
        const std::int64_t d = DayNumber(day.date);
        shown += day.bytes.Both().down;
        if (d == cutDay) {
            continue;  // partly from each size of bucket
        }
        // Within the hourly buckets' time a day is cut at local midnight;
        // before it, a day is the UTC day whose middle falls on it.
        const auto& expected = d > cutDay ? byLocalDay : byUtcDay;
        const auto it = expected.find(d);
        EXPECT_EQ(day.bytes.Both().down, it == expected.end() ? 0 : it->second)
            << HistoryDateText(day.date);
    }
    EXPECT_EQ(shown, total);

    std::vector<UsagePeriod> months;
    ASSERT_TRUE(query.Months(first, last, 1, months).ok());
    ASSERT_EQ(months.size(), 5u);  // February to June
    std::uint64_t monthly = 0;
    for (const UsagePeriod& m : months) {
        monthly += m.bytes.Both().down;
        std::vector<UsagePeriod> ofMonth;
        ASSERT_TRUE(query.Days(m.date, NextPlanMonthStart(m.date, 1), ofMonth).ok());
        std::uint64_t sum = 0;
        for (const UsagePeriod& d : ofMonth) {
            sum += d.bytes.Both().down;
        }
        EXPECT_EQ(m.bytes.Both().down, sum) << PlanMonthText(m.date);
    }
    EXPECT_EQ(monthly, total);

    std::vector<ExecutableUsage> executables;
    ASSERT_TRUE(query.Executables(first, last, executables).ok());
    ASSERT_EQ(executables.size(), 2u);
    for (const ExecutableUsage& e : executables) {
        EXPECT_EQ(e.bytes, byExecutable[e.name]) << e.name;
    }
    EXPECT_GE(executables[0].bytes.Total(), executables[1].bytes.Total());
}

TEST_F(HistoryTiers, TheFileIsKeptAcrossOpeningsWithItsLatestInstant) {
    Put(Utc(2024, 6, 1, 12), 1234, 56);
    store_.reset();
    const test::FixedOffsetZone utc;
    for (HistoryAccess access : {HistoryAccess::kRead, HistoryAccess::kRecord}) {
        HistoryOpenResult opened = OpenHistoryStore(Path(), access);
        ASSERT_TRUE(opened.store) << ToUtf8(opened.error.detail);
        EXPECT_EQ(opened.store->Latest(), Utc(2024, 6, 1, 12));
        FamilyBytes total;
        HistoryQuery query(*opened.store, utc);
        ASSERT_TRUE(query.Total(Date(2024, 6, 1), Date(2024, 6, 2), total).ok());
        EXPECT_EQ(total.ipv4, (HistoryBytes{1234, 56}));
    }
}

TEST(HistoryFile, ReadingNeverMakesAFile) {
    test::TempDir dir;
    const std::wstring path = dir.WideDir() + kHistoryFileName;
    const HistoryOpenResult opened = OpenHistoryStore(path, HistoryAccess::kRead);
    EXPECT_FALSE(opened.store);
    EXPECT_EQ(opened.error.problem, HistoryProblem::kMissing);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

}  // namespace
}  // namespace tv

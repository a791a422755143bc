// A usage history file of the test's own, and bytes written into it at
// chosen UTC instants.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/wide_text.h"
#include "history/history_query.h"
#include "history/history_store.h"
#include "support/temp_dir.h"

namespace tv::test {

// UTC seconds of a calendar date and time.
inline std::int64_t Utc(int y, unsigned m, unsigned d, int hour = 0, int minute = 0,
                        int second = 0) {
    using namespace std::chrono;
    const sys_days day = year_month_day(year(y), month(m), std::chrono::day(d));
    return day.time_since_epoch().count() * 86400 + hour * 3600 + minute * 60 + second;
}

inline HistoryDate Date(int y, unsigned m, unsigned d) {
    return HistoryDate(std::chrono::year(y), std::chrono::month(m), std::chrono::day(d));
}

class HistoryFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HistoryOpenResult opened = OpenHistoryStore(Path(), HistoryAccess::kRecord);
        ASSERT_TRUE(opened.store) << ToUtf8(opened.error.detail);
        store_ = std::move(opened.store);
    }

    std::wstring Path() const { return dir_.WideDir() + kHistoryFileName; }

    // down and up bytes of family on eth0 at the instant utc, written at once.
    void Put(std::int64_t utc, std::uint64_t down, std::uint64_t up = 0, int family = kFamilyIpv4) {
        HistoryBatch batch;
        batch.internet[{FloorTo(utc, kSecondsPerFiveMinutes), "eth0", family}] = {down, up};
        batch.latest = std::max(utc, store_->Latest());
        const HistoryError error = store_->Write(batch);
        ASSERT_TRUE(error.ok()) << ToUtf8(error.detail);
    }

    // The down bytes of each local day of [first, end) in zone.
    std::vector<std::uint64_t> DownPerDay(HistoryDate first, HistoryDate end,
                                          const TimeZoneRule& zone) {
        HistoryQuery query(*store_, zone);
        std::vector<UsagePeriod> days;
        EXPECT_TRUE(query.Days(first, end, days).ok());
        std::vector<std::uint64_t> down;
        for (const UsagePeriod& day : days) {
            down.push_back(day.bytes.Both().down);
        }
        return down;
    }

    TempDir dir_;
    std::unique_ptr<HistoryStore> store_;
};

}  // namespace tv::test

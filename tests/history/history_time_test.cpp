/*
 * Checks the calendar arithmetic behind the history: bucket starts, plan months that begin on a
 * chosen day, Monday weeks, and the one date text shape that is accepted.
 */
#include "history/history_time.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

HistoryDate D(int y, unsigned m, unsigned d) {
    return HistoryDate(std::chrono::year(y), std::chrono::month(m), std::chrono::day(d));
}

TEST(HistoryTime, BucketsStartAtTheirSizeAlsoBefore1970) {
    EXPECT_EQ(FloorTo(0, 300), 0);
    EXPECT_EQ(FloorTo(299, 300), 0);
    EXPECT_EQ(FloorTo(300, 300), 300);
    // Rounds toward negative infinity: -1 goes to -300, not 0.
    EXPECT_EQ(FloorTo(-1, 300), -300);
    EXPECT_EQ(FloorTo(-300, 300), -300);
}

TEST(HistoryTime, PlanMonthsBeginOnTheirStartDay) {
    struct Case {
        HistoryDate date;
        int startDay;
        HistoryDate start;
        HistoryDate next;
    };
    // With start day 15, May 14th still belongs to the plan month that began April 15th. With
    // start day 28, January 3rd reaches back across the year to December 28th.
    const Case cases[] = {
        {D(2024, 5, 1), 1, D(2024, 5, 1), D(2024, 6, 1)},
        {D(2024, 5, 31), 1, D(2024, 5, 1), D(2024, 6, 1)},
        {D(2024, 5, 14), 15, D(2024, 4, 15), D(2024, 5, 15)},
        {D(2024, 5, 15), 15, D(2024, 5, 15), D(2024, 6, 15)},
        {D(2024, 1, 3), 28, D(2023, 12, 28), D(2024, 1, 28)},  // across the year
        {D(2024, 2, 29), 28, D(2024, 2, 28), D(2024, 3, 28)},  // a leap day
    };
    for (const Case& c : cases) {
        // Labels any failure with the case's date.
        SCOPED_TRACE(HistoryDateText(c.date));
        EXPECT_EQ(PlanMonthStart(c.date, c.startDay), c.start);
        EXPECT_EQ(NextPlanMonthStart(c.start, c.startDay), c.next);
    }
}

TEST(HistoryTime, WeeksBeginOnMonday) {
    EXPECT_EQ(WeekStart(D(2024, 5, 13)), D(2024, 5, 13));  // a Monday
    EXPECT_EQ(WeekStart(D(2024, 5, 19)), D(2024, 5, 13));  // Sunday
    // January 3rd 2024 is a Wednesday, so its week starts on January 1st.
    EXPECT_EQ(WeekStart(D(2024, 1, 3)), D(2024, 1, 1));
}

TEST(HistoryTime, DatesAreReadOnlyInTheirOneShape) {
    EXPECT_EQ(ParseHistoryDate("2024-02-29"), D(2024, 2, 29));
    // Only a four-digit year, a two-digit month and day, and dashes are accepted, with nothing
    // after them; February 29th 2023 fails because that year has no leap day.
    for (const char* bad : {"2023-02-29", "2024-13-01", "2024-1-01", "24-01-01", "2024/01/01",
                            "2024-01-01x", "", "2024-0a-01", "+202-01-01"}) {
        EXPECT_FALSE(ParseHistoryDate(bad)) << bad;
    }
    EXPECT_EQ(HistoryDateText(D(2024, 3, 5)), "2024-03-05");
    // A plan month starting on the 1st is written without its day; any other start day is written
    // as the full date.
    EXPECT_EQ(PlanMonthText(D(2024, 3, 1)), "2024-03");
    EXPECT_EQ(PlanMonthText(D(2024, 3, 15)), "2024-03-15");
}

}  // namespace
}  // namespace tv

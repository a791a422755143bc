#include "history/usage_chart_layout.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(UsageChart, ScalesAreWholeSteps) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 1}, {1, 1}, {3, 5}, {10, 10}, {11, 20}, {1999, 2000}, {4900000000, 5000000000}};
    for (const auto& [value, step] : cases) {
        EXPECT_EQ(ChartStep(value), step) << value;
    }
    EXPECT_EQ(ChartStep(UINT64_MAX), UINT64_MAX);
}

TEST(UsageChart, BarsStandForTheirBytesAndTheLimitForItsShareOfTheRunningTotal) {
    // Three days in a plot 300 wide and 100 high: the busiest day's download
    // (400) on a scale of 500, and a running total of 1000 against a limit of 2000.
    const std::vector<HistoryBytes> days = {{400, 100}, {0, 0}, {250, 250}};
    const UsageChartLayout chart = LayOutUsageChart(days, 2000, 10, 20, 300, 100);
    EXPECT_EQ(chart.dayScale, 500u);
    ASSERT_EQ(chart.bars.size(), 3u);
    EXPECT_EQ(chart.Bottom() - chart.bars[0].downTop, 80);
    EXPECT_EQ(chart.Bottom() - chart.bars[0].upTop, 20);
    EXPECT_EQ(chart.bars[1].downTop, chart.Bottom());
    EXPECT_EQ(chart.Bottom() - chart.bars[2].upTop, 50);
    // Slots of 100 pixels: the bars stay inside their own, left to right.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& bar = chart.bars[i];
        EXPECT_GE(bar.left, 10 + static_cast<int>(i) * 100);
        EXPECT_LE(bar.left + 2 * bar.width, 10 + static_cast<int>(i + 1) * 100);
        EXPECT_EQ(chart.DayAt(bar.left), static_cast<int>(i));
    }
    EXPECT_EQ(chart.DayAt(9), -1);
    EXPECT_EQ(chart.DayAt(310), -1);
    EXPECT_EQ(chart.totalScale, 2000u);
    EXPECT_EQ(chart.totalY, (std::vector<int>{95, 95, 70}));
    EXPECT_EQ(chart.limitY, 20);

    // Past the limit the running total's scale grows to hold it.
    const UsageChartLayout over = LayOutUsageChart(days, 500, 0, 0, 300, 100);
    EXPECT_EQ(over.totalScale, 1000u);
    EXPECT_EQ(over.limitY, 50);
    EXPECT_FALSE(LayOutUsageChart(days, 0, 0, 0, 300, 100).limitY);
    // The days to come draw no running total.
    const std::vector<HistoryBytes> soFar = {{100, 0}, {100, 0}, {}, {}};
    EXPECT_EQ(LayOutUsageChart(soFar, 400, 0, 0, 400, 100).totalY, (std::vector<int>{80, 60}));
}

}  // namespace
}  // namespace tv

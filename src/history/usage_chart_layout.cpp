#include "history/usage_chart_layout.h"

#include <algorithm>
#include <cstdint>

namespace tv {
namespace {

// value's share of scale, as pixels of height (scale > 0).
int Height(std::uint64_t value, std::uint64_t scale, int height) {
    const long double share = static_cast<long double>(value) / static_cast<long double>(scale);
    return static_cast<int>(share * height + 0.5L);
}

}  // namespace

std::uint64_t ChartStep(std::uint64_t value) {
    std::uint64_t power = 1;
    for (;;) {
        for (std::uint64_t factor : {1u, 2u, 5u}) {
            if (factor * power >= value) {
                return factor * power;
            }
        }
        if (power > UINT64_MAX / 100) {
            return value;  // beyond every step
        }
        power *= 10;
    }
}

int UsageChartLayout::DayAt(int x) const {
    if (bars.empty()) {
        return -1;
    }
    // A day owns its slot: its bars and the gaps beside them.
    const int slot = plotWidth / static_cast<int>(bars.size());
    if (slot <= 0 || x < plotLeft) {
        return -1;
    }
    const int day = (x - plotLeft) / slot;
    return day < static_cast<int>(bars.size()) ? day : -1;
}

UsageChartLayout LayOutUsageChart(const std::vector<HistoryBytes>& days, std::uint64_t limit,
                                  int left, int top, int width, int height) {
    UsageChartLayout chart;
    chart.plotLeft = left;
    chart.plotTop = top;
    chart.plotWidth = std::max(width, 0);
    chart.plotHeight = std::max(height, 0);
    std::uint64_t highest = 0;
    for (const HistoryBytes& day : days) {
        highest = std::max({highest, day.down, day.up});
    }
    chart.dayScale = ChartStep(highest);
    if (days.empty()) {
        return chart;
    }
    const int slot = chart.plotWidth / static_cast<int>(days.size());
    // Two bars and a gap of a quarter of the slot between days.
    const int barWidth = std::max(1, (slot - slot / 4) / 2);
    std::uint64_t running = 0;
    std::vector<std::uint64_t> totals;
    for (std::size_t i = 0; i < days.size(); ++i) {
        UsageChartLayout::Bar bar;
        bar.left = left + static_cast<int>(i) * slot + slot / 8;
        bar.width = barWidth;
        bar.downTop = chart.Bottom() - Height(days[i].down, chart.dayScale, chart.plotHeight);
        bar.upTop = chart.Bottom() - Height(days[i].up, chart.dayScale, chart.plotHeight);
        chart.bars.push_back(bar);
        running += days[i].Total();
        totals.push_back(running);
    }
    if (limit > 0) {
        chart.totalScale = ChartStep(std::max(limit, running));
        // The running total ends with the last day that had traffic (the
        // days still to come have none).
        std::size_t withTraffic = days.size();
        while (withTraffic > 0 && days[withTraffic - 1].Empty()) {
            --withTraffic;
        }
        for (std::size_t i = 0; i < withTraffic; ++i) {
            chart.totalY.push_back(chart.Bottom() -
                                   Height(totals[i], chart.totalScale, chart.plotHeight));
        }
        chart.limitY = chart.Bottom() - Height(limit, chart.totalScale, chart.plotHeight);
    }
    return chart;
}

}  // namespace tv

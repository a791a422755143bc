// Where the usage history's bar chart draws what: for each day of a month a
// download and an upload bar on a scale of whole steps (1, 2 or 5 times a
// power of ten bytes), and, with a plan's limit, the month's running total
// as a line on a second scale that holds the limit, drawn as a line of its
// own. Pixels, with y growing downwards from the plot's top.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/history_batch.h"

namespace tv {

struct UsageChartLayout {
    struct Bar {
        int left = 0;   // the download bar's left edge; the upload bar follows it
        int width = 0;  // of each of the two bars
        int downTop = 0;
        int upTop = 0;
    };
    int plotLeft = 0, plotTop = 0, plotWidth = 0, plotHeight = 0;
    std::uint64_t dayScale = 0;  // the bytes of a day at the plot's top
    std::vector<Bar> bars;       // one per day
    // With a limit: the running total's points (one per day up to the last
    // with traffic, at the middle of its slot), the scale it is drawn on and
    // the limit's height.
    std::uint64_t totalScale = 0;
    std::vector<int> totalY;
    std::optional<int> limitY;

    int Bottom() const { return plotTop + plotHeight; }
    // The day whose bars span x; -1 for none.
    int DayAt(int x) const;
};

// The smallest whole step (1, 2 or 5 times a power of ten) that is at least value; 1 for 0.
std::uint64_t ChartStep(std::uint64_t value);

// The chart of days (each day's bytes, in order) in a plot of the given
// place and size; limit 0 draws no running total.
UsageChartLayout LayOutUsageChart(const std::vector<HistoryBytes>& days, std::uint64_t limit,
                                  int left, int top, int width, int height);

}  // namespace tv

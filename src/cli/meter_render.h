// The terminal meter's rendering of a tick: a text line (and the
// per-executable table) or one JSON object. Renders a snapshot; computes no
// rule of its own.
#pragma once

#include <cstdint>
#include <string>

#include "base/localize.h"
#include "meter/meter_snapshot.h"

namespace tv::cli {

// The month's Internet use against the plan's limit, for a tick's line.
struct MonthUse {
    std::uint64_t bytes = 0;
    std::uint64_t limit = 0;
};

// "Down speed:<text>\tUp speed:<text>\n" (with a month's use,
// "\tThis month: <used> / <limit> (<n>%)" before the line end), then, with
// processes, the table of executables: a heading line and one tab-separated
// line per executable.
std::string TickText(const MeterSnapshot& snapshot, const Localizer& localizer, bool processes,
                     const MonthUse* month = nullptr);
// {"tick":..,"down_speed":..,...,"scale_label":..[,"processes":[...]]
//  [,"month_bytes":..,"month_limit_bytes":..]}\n
std::string TickJson(const MeterSnapshot& snapshot, bool processes,
                     const MonthUse* month = nullptr);
// The closing lines: the totals, and what the capture and the queue lost.
std::string SummaryText(const MeterTotals& totals);
std::string SummaryJson(const MeterTotals& totals);

}  // namespace tv::cli

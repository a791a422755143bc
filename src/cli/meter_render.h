// The terminal meter's rendering of a tick: a text line (and the
// per-executable table) or one JSON object. Renders a snapshot; computes no
// rule of its own.
#pragma once

#include <string>

#include "base/localize.h"
#include "meter/meter_snapshot.h"

namespace tv::cli {

// "Down speed:<text>\tUp speed:<text>\n", then, with processes, the table of
// executables: a heading line and one tab-separated line per executable.
std::string TickText(const MeterSnapshot& snapshot, const Localizer& localizer, bool processes);
// {"tick":..,"down_speed":..,...,"scale_label":..[,"processes":[...]]}\n
std::string TickJson(const MeterSnapshot& snapshot, bool processes);
// The closing lines: the totals, and what the capture and the queue lost.
std::string SummaryText(const MeterTotals& totals);
std::string SummaryJson(const MeterTotals& totals);

}  // namespace tv::cli

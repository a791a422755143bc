// Extra per-tick output of the terminal meter (the per-executable table of
// --processes). The meter drains the flow queue into it and lets it add its
// part to each tick's text or JSON.
#pragma once

#include <memory>
#include <string>

#include "capture/flow_info.h"
#include "cli/json.h"

namespace tv::cli {

class MeterExtension {
  public:
    virtual ~MeterExtension() = default;
    // One drained flow record, in capture order.
    virtual void AccountFlow(const FlowInfo& record) = 0;
    // After the last record of a tick's drain.
    virtual void FinishTick() = 0;
    // Lines printed after the tick's speed line (each ending in '\n').
    virtual void AppendText(std::string& out) = 0;
    // Fields added to the tick's JSON object.
    virtual void AppendJson(JsonObject& tick) = 0;
};

// The per-executable accounting for --processes; null when unavailable.
std::unique_ptr<MeterExtension> MakeProcessesExtension();

}  // namespace tv::cli

#include "cli/meter_render.h"

#include "base/wide_text.h"
#include "cli/json.h"
#include "cli/text_escape.h"
#include "process/process_columns.h"

namespace tv::cli {
namespace {

bool HasTraffic(const ProcessInfo& info) {
    return info.llSendBytes != 0 || info.llRecvBytes != 0;
}

}  // namespace

std::string TickText(const MeterSnapshot& s, const Localizer& localizer, bool processes) {
    std::wstring text = localizer.Localize(L"Down speed") + L":" + s.downText + L"\t" +
                        localizer.Localize(L"Up speed") + L":" + s.upText + L"\n";
    if (processes && s.processesAccounted) {
        text += TableLine(localizer.LocalizeEach(kProcessHeadingKeys));
        auto line = [&text](const ProcessInfo& info) { text += TableLine(ProcessRowTexts(info)); };
        for (const ProcessInfo& info : s.processes) {
            line(info);
        }
        if (HasTraffic(s.unattributed)) {
            line(s.unattributed);  // last, so that the lines add up to the totals
        }
    }
    return ToUtf8(text);
}

std::string TickJson(const MeterSnapshot& s, bool processes) {
    JsonObject tick;
    tick.Add("tick", s.tick)
        .Add("down_speed", static_cast<double>(s.downSpeed))
        .Add("up_speed", static_cast<double>(s.upSpeed))
        .Add("down_text", s.downText)
        .Add("up_text", s.upText)
        .Add("down_total", s.downTotal)
        .Add("up_total", s.upTotal)
        .Add("scale", std::int64_t{s.scale.scale})
        .Add("scale_label", s.scale.label);
    if (processes && s.processesAccounted) {
        std::string array = "[";
        for (const ProcessInfo& info : s.processes) {
            if (array.size() > 1) {
                array += ',';
            }
            JsonObject object;
            object.Add("name", info.strName)
                .Add("send_bytes", info.llSendBytes)
                .Add("recv_bytes", info.llRecvBytes)
                .Add("send_speed", info.llSendSpeed)
                .Add("recv_speed", info.llRecvSpeed);
            array += object.Finish();
        }
        tick.AddRaw("processes", array + "]");
        JsonObject unattributed;
        unattributed.Add("send_bytes", s.unattributed.llSendBytes)
            .Add("recv_bytes", s.unattributed.llRecvBytes)
            .Add("send_speed", s.unattributed.llSendSpeed)
            .Add("recv_speed", s.unattributed.llRecvSpeed);
        tick.AddRaw("unattributed", unattributed.Finish());
    }
    return tick.Finish() + "\n";
}

std::string SummaryText(const MeterTotals& last) {
    std::string text = "Down bytes: " + std::to_string(last.downTotal) +
                       "\nUp bytes: " + std::to_string(last.upTotal) + "\n";
    if (last.droppedPackets > 0 || last.flowLoss.records > 0) {
        // Before the totals' lines, which end the output.
        text = "Packets dropped by the system: " + std::to_string(last.droppedPackets) +
               "\nFlow records lost: " + std::to_string(last.flowLoss.records) + " (" +
               std::to_string(last.flowLoss.bytes) + " bytes)\n" + text;
    }
    return text;
}

std::string SummaryJson(const MeterTotals& last) {
    JsonObject summary;
    summary.Add("summary", true)
        .Add("down_total", last.downTotal)
        .Add("up_total", last.upTotal)
        .Add("dropped", last.droppedPackets)
        .Add("flow_records_lost", last.flowLoss.records)
        .Add("flow_bytes_lost", last.flowLoss.bytes);
    return summary.Finish() + "\n";
}

}  // namespace tv::cli

/*
 * Turns a MeterSnapshot into one tick's output, either a tab-separated text block or a single JSON
 * object on its own line, and turns the final MeterTotals into closing lines. The per-executable
 * part appears only when the caller asks for processes and the snapshot says accounting actually
 * ran. IPv4 figures are never stored; each is derived as the total minus the IPv6 part. In text
 * mode every cell of a table line passes through TableLine, which escapes it.
 */
#include "cli/meter_render.h"

#include "base/wide_text.h"
#include "cli/json.h"
#include "cli/text_escape.h"
#include "history/history_texts.h"
#include "process/process_columns.h"

namespace tv::cli {
namespace {

// An entry counts as having traffic by its byte totals only; nonzero speeds with zero bytes do not
// make it show.
bool HasTraffic(const ProcessInfo& info) {
    return info.llSendBytes != 0 || info.llRecvBytes != 0;
}

// Returns the JSON word for the capture state; the return after the switch covers values outside
// the four named ones and reports them as failed.
const char* StateName(CaptureState state) {
    switch (state) {
        case CaptureState::kStarting:
            return "starting";
        case CaptureState::kCapturing:
            return "capturing";
        case CaptureState::kFailed:
            return "failed";
        case CaptureState::kNoInterface:
            return "no_interface";
    }
    return "failed";
}

// The totals of both families, and of each.
void AddTotals(JsonObject& object, std::uint64_t down, std::uint64_t up, std::uint64_t down6,
               std::uint64_t up6) {
    // IPv4 is derived as total minus IPv6, e.g. down 1000 with down6 300 gives down_total_ipv4
    // 700, so the caller's totals must include the IPv6 part.
    object.Add("down_total", down)
        .Add("up_total", up)
        .Add("down_total_ipv4", down - down6)
        .Add("up_total_ipv4", up - up6)
        .Add("down_total_ipv6", down6)
        .Add("up_total_ipv6", up6);
}

}  // namespace

std::string TickText(const MeterSnapshot& s, const Localizer& localizer, bool processes,
                     const MonthUse* month) {
    std::wstring text = localizer.Localize(L"Down speed") + L":" + s.downText + L"\t" +
                        localizer.Localize(L"Up speed") + L":" + s.upText;
    // The month's use joins the speed line after a tab, before that line's end.
    if (month != nullptr) {
        text += L"\t" + MonthUseText(localizer, month->bytes, month->limit);
    }
    text += L"\n";
    // The table needs both the request and a snapshot whose accounting ran; otherwise only the
    // speed line is returned.
    if (processes && s.processesAccounted) {
        text += TableLine(localizer.LocalizeEach(kProcessHeadingKeys));
        auto line = [&text](const ProcessInfo& info) { text += TableLine(ProcessRowTexts(info)); };
        for (const ProcessInfo& info : s.processes) {
            line(info);
        }
        // The unattributed row is printed only when it has bytes, so when all traffic is
        // attributed no empty extra row appears.
        if (HasTraffic(s.unattributed)) {
            line(s.unattributed);  // last, so that the lines add up to the totals
        }
    }
    return ToUtf8(text);
}

std::string TickJson(const MeterSnapshot& s, bool processes, const MonthUse* month) {
    JsonObject tick;
    tick.Add("tick", s.tick)
        .Add("down_speed", static_cast<double>(s.downSpeed))
        .Add("up_speed", static_cast<double>(s.upSpeed))
        .Add("down_text", s.downText)
        .Add("up_text", s.upText);
    AddTotals(tick, s.downTotal, s.upTotal, s.downTotalIpv6, s.upTotalIpv6);
    tick.Add("scale", std::int64_t{s.scale.scale}).Add("scale_label", s.scale.label);
    // The IPv6 list is assembled by hand: a comma goes before every element but the first, which
    // is detected by the buffer still holding only the opening bracket.
    std::string ipv6 = "[";
    for (const std::wstring& address : s.ipv6Addresses) {
        if (ipv6.size() > 1) {
            ipv6 += ',';
        }
        AppendJsonString(ipv6, address);
    }
    std::string state;
    // StateName's word is quoted and escaped into a string here, then added with AddRaw as an
    // already formed JSON value; the capture way below is handled the same way.
    AppendJsonString(state, std::string_view(StateName(s.captureState)));
    tick.AddRaw("state", state)
        .Add("interface", FromUtf8(s.interfaceName))
        .Add("address", s.address)
        .AddRaw("ipv6_addresses", ipv6 + "]");
    std::string way;
    AppendJsonString(way,
                     std::string_view(s.captureWay == CaptureWay::kKernel ? "kernel" : "pcap"));
    tick.AddRaw("capture", way);
    // The reason is reported only when the kernel way is not in use and a reason was recorded.
    if (s.captureWay != CaptureWay::kKernel && !s.captureReason.empty()) {
        tick.Add("capture_reason", s.captureReason);
    }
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
        // Unlike the text table, the unattributed object is always present when processes were
        // accounted, even with all counts zero.
        JsonObject unattributed;
        unattributed.Add("send_bytes", s.unattributed.llSendBytes)
            .Add("recv_bytes", s.unattributed.llRecvBytes)
            .Add("send_speed", s.unattributed.llSendSpeed)
            .Add("recv_speed", s.unattributed.llRecvSpeed);
        tick.AddRaw("unattributed", unattributed.Finish());
        std::string attribution;
        AppendJsonString(
            attribution,
            std::string_view(s.attribution == Attribution::kKernel ? "kernel" : "tables"));
        tick.AddRaw("attribution", attribution);
        // The attribution reason is added only when one was recorded, whichever attribution way is
        // in use.
        if (!s.attributionReason.empty()) {
            tick.Add("attribution_reason", s.attributionReason);
        }
    }
    if (month != nullptr) {
        tick.Add("month_bytes", month->bytes).Add("month_limit_bytes", month->limit);
    }
    // The trailing line feed makes the stream one JSON object per line.
    return tick.Finish() + "\n";
}

std::string SummaryText(const MeterTotals& last) {
    // The totals' lines end the output; each family's part comes before them.
    std::string text = "IPv4 down bytes: " + std::to_string(last.downTotal - last.downTotalIpv6) +
                       "\nIPv4 up bytes: " + std::to_string(last.upTotal - last.upTotalIpv6) +
                       "\nIPv6 down bytes: " + std::to_string(last.downTotalIpv6) +
                       "\nIPv6 up bytes: " + std::to_string(last.upTotalIpv6) +
                       "\nDown bytes: " + std::to_string(last.downTotal) +
                       "\nUp bytes: " + std::to_string(last.upTotal) + "\n";
    // The loss lines are prepended only when packets were dropped or flow records were lost, so in
    // both cases the totals' lines stay last.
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
    summary.Add("summary", true);
    AddTotals(summary, last.downTotal, last.upTotal, last.downTotalIpv6, last.upTotalIpv6);
    summary.Add("dropped", last.droppedPackets)
        .Add("flow_records_lost", last.flowLoss.records)
        .Add("flow_bytes_lost", last.flowLoss.bytes);
    return summary.Finish() + "\n";
}

}  // namespace tv::cli

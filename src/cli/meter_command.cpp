// The live meter in a terminal: a face over the meter engine that prints
// each tick's snapshot.
#include <cstdio>
#include <optional>
#include <string>

#include "base/wide_text.h"
#include "cli/commands.h"
#include "cli/meter_render.h"
#include "log/log.h"
#include "meter/attribution_text.h"
#include "meter/meter_engine.h"
#include "meter/window_rules.h"
#include "metrics/metrics_exporter.h"

namespace tv::cli {
namespace {

int IntervalMs(const CliOptions& options, const TallyvaneConfig& config) {
    const int interval = options.intervalMs ? *options.intervalMs : config.m_iInterval;
    return interval < kMinIntervalMs ? kMinIntervalMs : interval;
}

// Writes and flushes; false once the reader has gone.
bool Emit(std::FILE* out, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
}

}  // namespace

int RunMeter(const CliOptions& options, Platform& platform, const TallyvaneConfig& config,
             const Localizer& localizer, Console& console, MetricsEndpoint* metrics,
             HistoryKeeper* history) {
    const int interval = IntervalMs(options, config);
    MeterEngineOptions engineOptions = EngineOptionsFor(config);
    // The per-executable series and history need the accounting even when no
    // table is shown.
    engineOptions.accountProcesses = options.processes || metrics != nullptr ||
                                     (history != nullptr && history->Options().record);
    MeterEngine engine(platform, localizer, engineOptions);
    if (!engine.Start()) {
        std::fputs("tallyvane-cli: cannot start the capture thread.\n", console.err);
        return kExitNoCapture;
    }
    const CaptureStatus status = engine.WaitUntilReady();
    // With no interface to watch the meter waits for one; any other failure ends it.
    if (!status.ok() && status.error != CaptureError::NoAddress) {
        engine.Stop();
        std::fprintf(console.err, "tallyvane-cli: %s\n",
                     ToUtf8(DescribeCaptureFailure(status)).c_str());
        return kExitNoCapture;
    }
    // What is watched, at the start and again whenever the meter follows the network.
    std::wstring watching = MonitoringText(engine.CaptureView());
    std::fprintf(console.err, "%s\n", ToUtf8(watching).c_str());
    // How the totals are counted, and why not in the kernel.
    std::fprintf(console.err, "%s\n",
                 ToUtf8(CaptureWayText(localizer, engine.CountingWay(), engine.KernelAttachment(),
                                       engine.CaptureFacility(), engine.CaptureReason()))
                     .c_str());
    if (engineOptions.accountProcesses) {
        // How the bytes find their programs, and why not in the kernel: said
        // where the programs' figures are shown, logged where only the
        // history keeps them.
        const std::wstring way =
            AttributionText(localizer, engine.AttributionWay(), engine.AttributionReason());
        if (options.processes || metrics != nullptr) {
            std::fprintf(console.err, "%s\n", ToUtf8(way).c_str());
        } else {
            LogInfo(L"%ls", way.c_str());
        }
    }

    MetricsOptions metricsOptions;
    metricsOptions.version = TALLYVANE_VERSION;
    if (options.metricsExecutables) {
        metricsOptions.maxExecutables = *options.metricsExecutables;
    }
    MetricsExporter exporter(metricsOptions);

    Host& host = platform.GetHost();
    std::uint64_t ticks = 0;
    while (!platform.WaitForStopRequest(interval)) {
        const MeterSnapshot snapshot = engine.Tick(host.TickCount());
        LogHousekeeping();
        ++ticks;
        if (metrics != nullptr) {
            metrics->Publish(exporter.Update(snapshot));
        }
        std::optional<MonthUse> month;
        if (history != nullptr) {
            history->Take(snapshot);
            if (const HistoryStatus status = history->Status(); status.limitBytes > 0) {
                month = MonthUse{status.monthBytes, status.limitBytes};
            }
        }
        if (std::wstring now = MonitoringText(snapshot);
            snapshot.captureState != CaptureState::kFailed && now != watching) {
            watching = std::move(now);
            std::fprintf(console.err, "%s\n", ToUtf8(watching).c_str());
        }
        if (!options.quiet &&
            !Emit(console.out,
                  options.json ? TickJson(snapshot, options.processes, month ? &*month : nullptr)
                               : TickText(snapshot, localizer, options.processes,
                                          month ? &*month : nullptr))) {
            break;  // standard output was closed
        }
        if (options.ticks && ticks >= *options.ticks) {
            break;
        }
        if (!engine.CaptureRunning()) {
            break;  // the capture ended on its own (it failed)
        }
    }
    if (history != nullptr) {
        // A last tick, so that the executables' bytes since the one before
        // are kept too; then what the system still held at the stop.
        history->Take(engine.Tick(host.TickCount()));
    }
    engine.Stop();
    const MeterTotals totals = engine.Totals();
    if (history != nullptr) {
        history->TakeFinalTotals(totals);
        history->Stop();
    }
    if (!options.quiet) {
        Emit(console.out, options.json ? SummaryJson(totals) : SummaryText(totals));
    }
    const CaptureStatus ended = engine.Monitor().Status();
    if (!ended.ok() && ended.error != CaptureError::NoAddress &&
        ended.error != CaptureError::NoInterface) {
        std::fprintf(console.err, "tallyvane-cli: %s\n",
                     ToUtf8(DescribeCaptureFailure(ended)).c_str());
        return kExitNoCapture;
    }
    return kExitOk;
}

}  // namespace tv::cli

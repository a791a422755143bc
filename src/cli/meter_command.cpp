// The live meter in a terminal: the desktop meter's tick, printed.
#include <cstdio>
#include <memory>
#include <string>

#include "app/config.h"
#include "app/localize.h"
#include "app/wide_text.h"
#include "capture/flow_info.h"
#include "capture/flow_queue.h"
#include "capture/socket_monitor.h"
#include "capture/traffic_totals.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "cli/meter_extension.h"
#include "meter/peak_window.h"
#include "meter/sampling.h"
#include "platform/host.h"
#include "platform/network_adapters.h"
#include "platform/packet_capture.h"
#include "platform/stop_request.h"

namespace tv::cli {
namespace {

constexpr int kMinIntervalMs = 1000;

int IntervalMs(const CliOptions& options) {
    int interval = kMinIntervalMs;
    if (options.intervalMs) {
        interval = *options.intervalMs;
    } else if (const TallyvaneConfig* config = GetConfig()) {
        interval = config->m_iInterval;
    }
    return interval < kMinIntervalMs ? kMinIntervalMs : interval;
}

// Writes and flushes; false once the reader has gone.
bool Emit(const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fflush(stdout) == 0;
}

class MeterLoop {
  public:
    explicit MeterLoop(const CliOptions& options) : options_(options) {}

    // One tick: drain, sample, print. False when the output is gone.
    bool Tick() {
        ++tick_;
        DrainFlowQueue(
            [&](const FlowInfo& record) {
                if (extension_) {
                    extension_->AccountFlow(record);
                }
            },
            [&] {
                if (extension_) {
                    extension_->FinishTick();
                }
            });

        const std::uint64_t down = totalDownBytes.load();
        const std::uint64_t up = totalUpBytes.load();
        const SpeedSample s = sampler_.Sample(down, up, CurrentHost().TickCount());
        const GraphScale scale = ScaleForSpeeds(storedScale_, s.downSample, s.upSample);
        peaks_.Add(s.downSample, s.upSample);
        storedScale_ = peaks_.Peak();

        std::string out;
        if (options_.json) {
            JsonObject tick;
            tick.Add("tick", tick_)
                .Add("down_speed", static_cast<double>(s.downSpeed))
                .Add("up_speed", static_cast<double>(s.upSpeed))
                .Add("down_text", s.downText)
                .Add("up_text", s.upText)
                .Add("down_total", down)
                .Add("up_total", up)
                .Add("scale", std::int64_t{scale.scale})
                .Add("scale_label", scale.label);
            if (extension_) {
                extension_->AppendJson(tick);
            }
            out = tick.Finish() + "\n";
        } else {
            out = ToUtf8(Localize(L"Down speed") + L":" + s.downText + L"\t" +
                         Localize(L"Up speed") + L":" + s.upText) +
                  "\n";
            if (extension_) {
                extension_->AppendText(out);
            }
        }
        // The per-executable accounting starts after the first tick, as in the
        // desktop window: records drained before it exists are dropped.
        if (!extension_ && options_.processes && tick_ == 1) {
            extension_ = MakeProcessesExtension();
        }
        return Emit(out);
    }

    std::uint64_t Ticks() const { return tick_; }

  private:
    const CliOptions& options_;
    std::uint64_t tick_ = 0;
    SpeedSampler sampler_;
    PeakWindow peaks_;
    std::int32_t storedScale_ = 10;
    std::unique_ptr<MeterExtension> extension_;
};

void PrintSummary(const CliOptions& options, std::uint64_t dropped) {
    const std::uint64_t down = totalDownBytes.load();
    const std::uint64_t up = totalUpBytes.load();
    if (options.json) {
        JsonObject summary;
        summary.Add("summary", true)
            .Add("down_total", down)
            .Add("up_total", up)
            .Add("dropped", dropped);
        Emit(summary.Finish() + "\n");
    } else {
        Emit("Down bytes: " + std::to_string(down) + "\nUp bytes: " + std::to_string(up) + "\n");
    }
}

}  // namespace

int RunMeter(const CliOptions& options) {
    const int interval = IntervalMs(options);
    InstallStopRequestHandlers();

    SocketMonitor monitor(CreateSystemPacketCapture(), CreateSystemNetworkAdapters());
    if (monitor.Start() == nullptr) {
        std::fputs("tallyvane-cli: cannot start the capture thread.\n", stderr);
        return kExitNoCapture;
    }
    const CaptureStatus status = monitor.WaitUntilReady();
    if (!status.ok()) {
        monitor.Stop();
        std::fprintf(stderr, "tallyvane-cli: %s\n", ToUtf8(DescribeCaptureFailure(status)).c_str());
        return kExitNoCapture;
    }
    std::fprintf(stderr, "Monitoring interface %s, address %s, mask %s\n",
                 monitor.InterfaceName().c_str(), ToUtf8(monitor.m_strMyIp).c_str(),
                 ToUtf8(IpText(monitor.m_dwNetMask).str()).c_str());

    MeterLoop loop(options);
    while (!WaitForStopRequest(interval)) {
        if (!loop.Tick()) {
            break;  // standard output was closed
        }
        if (options.ticks && loop.Ticks() >= *options.ticks) {
            break;
        }
        if (!monitor.IsRunning()) {
            break;  // the capture ended on its own (interface gone)
        }
    }
    monitor.Stop();
    PrintSummary(options, monitor.DroppedPackets());
    const CaptureStatus ended = monitor.Status();
    if (!ended.ok()) {
        std::fprintf(stderr, "tallyvane-cli: %s\n", ToUtf8(DescribeCaptureFailure(ended)).c_str());
        return kExitNoCapture;
    }
    return kExitOk;
}

}  // namespace tv::cli

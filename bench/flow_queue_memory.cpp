// Memory of the flow queue through a burst: resident size idle, with the
// queue at its bound (MAX_COUNT + 1 distinct flows waiting), right after the
// drain, and after the drains of the following minute (one a second), by
// which time the burst's storage has gone back to the system. The program's
// own memory settings are in force (the platform is built first, as main does).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "capture/flow_queue.h"
#include "platform/system_platform.h"

namespace {

double ResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return -1;
}

void BM_FlowQueueBurstMemory(benchmark::State& state) {
    const tv::SystemPlatform platform;
    for (auto _ : state) {
        tv::FlowQueue queue;
        std::uint32_t now = 1000;
        queue.Drain(
            now, [](const tv::FlowInfo&) {}, [] {});
        const double idle = ResidentMiB();
        for (std::uint32_t i = 0; i < tv::MAX_COUNT + 1000; ++i) {
            tv::FlowInfo r;
            r.dwSrcIp = 0x0264A8C0;
            r.dwDstIp = 0x0B000000u + i;
            r.wSrcPort = 40000;
            r.wDstPort = 443;
            r.cProtocolType = 1;
            r.bUpload = true;
            r.llLength = 1500;
            queue.Push(r);
        }
        state.counters["queued_records"] = static_cast<double>(queue.Size());
        state.counters["lost_records"] = static_cast<double>(queue.Lost().records);
        state.counters["queue_reserved_MiB"] = queue.ReservedBytes() / 1048576.0;
        state.counters["rss_at_bound_above_idle_MiB"] = ResidentMiB() - idle;
        queue.Drain(
            now += 1000, [](const tv::FlowInfo&) {}, [] {});
        state.counters["rss_after_drain_above_idle_MiB"] = ResidentMiB() - idle;
        for (int second = 0; second < 60; ++second) {
            queue.Drain(
                now += 1000, [](const tv::FlowInfo&) {}, [] {});
        }
        state.counters["rss_a_minute_later_above_idle_MiB"] = ResidentMiB() - idle;
    }
}
BENCHMARK(BM_FlowQueueBurstMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The metrics with 1,000 executables: the tick's share (the families built
// from a snapshot), a scrape's share in the meter (our families in
// prometheus-cpp's types and its text serializer), and a whole HTTP scrape
// over loopback, CPU of the whole process. The argument is the bound on
// executables with series of their own (20 by default; 1000: all of them).
// Then a scrape's latency while a crowd on another address holds idle and
// trickling connections (the argument: how many of each).
#include <benchmark/benchmark.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "metrics/metrics_exporter.h"
#include "platform/metrics_http/metrics_http_endpoint.h"
#include "platform/metrics_http/prometheus_families.h"
#include "support/client_crowd.h"
#include "support/http_client.h"

namespace {

constexpr int kExecutables = 1000;

// A tick in which every one of the executables has sent and received more.
tv::MeterSnapshot Snapshot(std::int64_t round) {
    tv::MeterSnapshot snapshot;
    snapshot.interfaceName = "eth0";
    snapshot.downTotal = static_cast<std::uint64_t>(round) * 5000000;
    snapshot.upTotal = static_cast<std::uint64_t>(round) * 700000;
    snapshot.captureState = tv::CaptureState::kCapturing;
    snapshot.processesAccounted = true;
    for (int i = 0; i < kExecutables; ++i) {
        tv::ProcessInfo info;
        info.strName = L"program-" + std::to_wstring(i) + L".bin";
        info.llRecvBytes = round * (i + 1) * 1000;
        info.llSendBytes = round * (i + 1) * 100;
        snapshot.processes.push_back(std::move(info));
    }
    snapshot.unattributed.llRecvBytes = round * 77;
    return snapshot;
}

tv::MetricsOptions Options(const benchmark::State& state) {
    tv::MetricsOptions options;
    options.maxExecutables = static_cast<std::size_t>(state.range(0));
    options.version = "bench";
    return options;
}

void BM_FamiliesFromATickWith1000Executables(benchmark::State& state) {
    tv::MetricsExporter exporter(Options(state));
    std::vector<tv::MeterSnapshot> snapshots;
    for (int round = 1; round <= 64; ++round) {
        snapshots.push_back(Snapshot(round));
    }
    std::size_t next = 0;
    for (auto _ : state) {
        // Growing figures, as the meter's snapshots bring them.
        benchmark::DoNotOptimize(exporter.Update(snapshots[next++ % snapshots.size()]));
    }
}
BENCHMARK(BM_FamiliesFromATickWith1000Executables)->Arg(20)->Arg(1000);

void BM_SerializeAScrapeWith1000Executables(benchmark::State& state) {
    tv::MetricsExporter exporter(Options(state));
    exporter.Update(Snapshot(1));
    const auto families = exporter.Update(Snapshot(2));
    const prometheus::TextSerializer serializer;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream out;
        serializer.Serialize(out, tv::ToPrometheusFamilies(*families));
        bytes = out.str().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SerializeAScrapeWith1000Executables)->Arg(20)->Arg(1000);

void BM_HttpScrapeWith1000Executables(benchmark::State& state) {
    tv::MetricsEndpointResult opened = tv::OpenMetricsHttpEndpoint("127.0.0.1:0", "");
    if (!opened.endpoint) {
        state.SkipWithError("cannot open the endpoint");
        return;
    }
    const std::string on = opened.endpoint->ListeningOn();
    const auto port = static_cast<std::uint16_t>(std::atoi(on.c_str() + on.rfind(':') + 1));
    tv::MetricsExporter exporter(Options(state));
    exporter.Update(Snapshot(1));
    opened.endpoint->Publish(exporter.Update(Snapshot(2)));
    for (auto _ : state) {
        const tv::test::HttpResponse scrape = tv::test::HttpGet("127.0.0.1", port, "/metrics");
        if (scrape.status != 200) {
            state.SkipWithError("the scrape failed");
            break;
        }
    }
}
BENCHMARK(BM_HttpScrapeWith1000Executables)
    ->Arg(20)
    ->Arg(1000)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Wall time of one scrape from 127.0.0.2 (connect, GET, the whole answer)
// while 127.0.0.1 holds the idle connections of the first argument and the
// trickling ones (a byte every 200 ms) of the second, opened again whenever
// dropped; "max_ms" is the slowest scrape.
void BM_ScrapeLatencyUnderACrowd(benchmark::State& state) {
    tv::MetricsEndpointResult opened = tv::OpenMetricsHttpEndpoint("127.0.0.1:0", "");
    if (!opened.endpoint) {
        state.SkipWithError("cannot open the endpoint");
        return;
    }
    const std::string on = opened.endpoint->ListeningOn();
    const auto port = static_cast<std::uint16_t>(std::atoi(on.c_str() + on.rfind(':') + 1));
    tv::MetricsOptions options;
    options.version = "bench";
    tv::MetricsExporter exporter(options);
    exporter.Update(Snapshot(1));
    opened.endpoint->Publish(exporter.Update(Snapshot(2)));
    std::unique_ptr<tv::test::ClientCrowd> crowd;
    if (state.range(0) + state.range(1) > 0) {
        tv::test::ClientCrowd::Shape shape;
        shape.idle = static_cast<int>(state.range(0));
        shape.trickling = static_cast<int>(state.range(1));
        crowd = std::make_unique<tv::test::ClientCrowd>("127.0.0.1", port, shape);
        if (!crowd->WaitUntilConnected(std::chrono::seconds(30))) {
            state.SkipWithError("the crowd could not connect");
            return;
        }
    }
    double maxMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const tv::test::HttpResponse scrape =
            tv::test::HttpGet("127.0.0.1", port, "/metrics", 60000, "127.0.0.2");
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        maxMs = std::max(maxMs, took.count());
        if (scrape.status != 200) {
            state.SkipWithError("the scrape failed");
            break;
        }
    }
    state.counters["max_ms"] = maxMs;
    if (crowd) {
        state.counters["reopened"] = static_cast<double>(crowd->Reopened());
    }
}
BENCHMARK(BM_ScrapeLatencyUnderACrowd)
    ->Args({0, 0})
    ->Args({200, 20})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

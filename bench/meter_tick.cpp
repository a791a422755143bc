// The meter engine's tick with a full queue: 100,000 distinct flow records
// waiting, each attributed to an executable through tables of 10,000 rows
// (warm caches), then the speeds, texts and scale. Also the flow queue alone:
// a push of a new flow and its drain, per record.
#include <benchmark/benchmark.h>

#include "capture/flow_queue.h"
#include "meter/meter_engine.h"
#include "support/fake_platform.h"

namespace {

constexpr int kRows = 10000;

// A record of flow i: distinct remote ends, local ports the tables know.
tv::FlowInfo Record(int i) {
    tv::FlowInfo r;
    r.dwSrcIp = 0x0264A8C0;  // 192.168.100.2
    r.dwDstIp = 0x0B000000u + static_cast<std::uint32_t>(i);
    r.wSrcPort = static_cast<std::uint16_t>(20000 + i % kRows);
    r.wDstPort = 443;
    r.cProtocolType = static_cast<std::int8_t>(i % 2);
    r.bUpload = true;
    r.llLength = 1500;
    return r;
}

void BM_TickWith100kQueuedRecords(benchmark::State& state) {
    tv::test::FakePlatform platform;
    for (int i = 0; i < kRows; ++i) {
        const auto port = static_cast<std::uint16_t>(20000 + i);
        platform.tables.AddTcp(port, static_cast<std::uint32_t>(1000 + i % 100));
        platform.tables.AddUdp(port, static_cast<std::uint32_t>(1000 + i % 100));
    }
    for (std::uint32_t pid = 1000; pid < 1100; ++pid) {
        platform.processes.Set(pid, L"program-" + std::to_wstring(pid) + L".bin");
    }
    const tv::Localizer localizer;
    tv::MeterEngine engine(platform, localizer);
    std::uint32_t now = 1000;
    engine.Tick(now);  // the accounting starts after the first tick
    constexpr int kRecords = 100000;
    for (int i = 0; i < kRecords; ++i) {
        engine.Queue().Push(Record(i));
    }
    engine.Tick(now += 1000);  // warms the tables and the snapshot
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kRecords; ++i) {
            engine.Queue().Push(Record(i));
        }
        now += 1000;
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine.Tick(now));
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_TickWith100kQueuedRecords)->Unit(benchmark::kMillisecond);

// A tick of a quiet meter: nothing queued, the speeds, texts and scale.
void BM_TickIdle(benchmark::State& state) {
    tv::test::FakePlatform platform;
    const tv::Localizer localizer;
    tv::MeterEngine engine(platform, localizer);
    engine.Start();
    engine.WaitUntilReady();
    std::uint32_t now = 1000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.Tick(now += 1000));
    }
}
BENCHMARK(BM_TickIdle)->Unit(benchmark::kMicrosecond);

void BM_PushNewFlowThenDrain(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    tv::FlowQueue queue;
    std::int64_t bytes = 0;
    std::uint32_t now = 1;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            queue.Push(Record(i));
        }
        queue.Drain(
            ++now, [&](const tv::FlowInfo& r) { bytes += r.llLength; }, [] {});
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PushNewFlowThenDrain)->Arg(1000)->Arg(100000);

}  // namespace

// The meter tick's drain of the flow queue, per record.
#include <benchmark/benchmark.h>

#include "capture/flow_queue.h"

namespace {

// Each iteration pushes n copies of one record into the flow queue with the clock paused, then
// times only the drain, whose callback sums the lengths. Items processed is the count the drain
// returns, not n, so the rate is per record actually drained.
void BM_DrainPerRecord(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    tv::FlowInfo record;
    record.strSrcIp.Set(0x0501A8C0);
    record.strDstIp.Set(0x08080808);
    record.iProtocolType = 1;
    record.iLength = 1500;
    std::uint64_t drained = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < n; ++i) {
            tv::PushFlowInfo(record);
        }
        state.ResumeTiming();
        drained += tv::DrainFlowQueue([&](const tv::FlowInfo& r) { bytes += r.iLength; }, [] {});
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(drained));
}
BENCHMARK(BM_DrainPerRecord)->Arg(1000)->Arg(100000);

}  // namespace

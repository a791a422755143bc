// Cost of one log line: filtered below the threshold, and written (composed,
// gathered and flushed in batches to a real file).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "base/wide_text.h"
#include "log/log.h"
#include "log/logger.h"
#include "platform/system_platform.h"

namespace {

// The real platform's services, built once for this program.
tv::SystemPlatform& System() {
    static tv::SystemPlatform platform;
    return platform;
}

struct BenchLogger {
    BenchLogger() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tv-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        tv::LoggerOptions options;
        options.directory = tv::FromUtf8(dir) + L"/";
        options.sharedMemoryName = L"tvbench_" + std::to_wstring(::getpid());
        options.tickPeriod = std::chrono::hours(1);
        logger = std::make_unique<tv::Logger>(System().GetHost(), options);
        logger->Start();
        tv::InstallLogger(logger.get());
    }
    ~BenchLogger() {
        tv::InstallLogger(nullptr);
        logger->Stop();
        std::filesystem::remove_all(dir);
    }
    std::string dir;
    std::unique_ptr<tv::Logger> logger;
};

void BM_LineBelowThreshold(benchmark::State& state) {
    BenchLogger bench;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            bench.logger->WriteLogLine(tv::LOG_LEVEL_DEBUG, L"filtered", false));
    }
}
BENCHMARK(BM_LineBelowThreshold);

void BM_LineWritten(benchmark::State& state) {
    BenchLogger bench;
    const std::wstring message(static_cast<std::size_t>(state.range(0)), L'm');
    for (auto _ : state) {
        bench.logger->WriteLogLine(tv::LOG_LEVEL_INFO, message, false);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
}
BENCHMARK(BM_LineWritten)->Arg(40)->Arg(400);

void BM_FormattedEntryPoint(benchmark::State& state) {
    // The process-wide logger is not started here: this is the formatting and
    // filtering cost every caller pays.
    for (auto _ : state) {
        benchmark::DoNotOptimize(tv::LogDebug(L"strMyIp = %ls, port %d", L"198.51.100.2", 443));
    }
}
BENCHMARK(BM_FormattedEntryPoint);

}  // namespace

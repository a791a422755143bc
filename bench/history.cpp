// The usage history's costs: a meter tick with the history taking its
// snapshot against one without, with 1,000 executables in it; a minute's
// write of 1,000 executables; `tallyvane-cli --history months` over a year
// of a busy machine's bytes; and the size of that year's file.
//
// The year: one interface, IPv4 and IPv6 traffic in every five minutes,
// 1,000 executables each day, each with traffic in 8 of its hours (or in all
// 24 with the "every hour" variant), written an hour at a time, the finer
// buckets forgotten after their keeping time as the meter does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>

#include "base/wide_text.h"
#include "bench/cli_path.h"
#include "history/history_keeper.h"
#include "meter/meter_engine.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

constexpr int kExecutables = 1000;
constexpr std::int64_t kYearStart = 1704067200;  // 2024-01-01 00:00 UTC

std::string ExecutableName(int i) {
    return "program-" + std::to_string(10000 + i) + ".bin";
}

// An engine whose every tick attributes one flow record to each of 1,000
// executables; with history, each snapshot goes to a keeper as a face's does.
void TickWith1000Executables(benchmark::State& state, bool history) {
    tv::test::FakePlatform platform;
    tv::test::TempDir home;
    platform.host.homeDir = home.WideDir();
    for (int i = 0; i < kExecutables; ++i) {
        const auto port = static_cast<std::uint16_t>(20000 + i);
        platform.tables.AddUdp(port, static_cast<std::uint32_t>(1000 + i));
        platform.processes.Set(static_cast<std::uint32_t>(1000 + i),
                               tv::FromUtf8(ExecutableName(i)));
    }
    const tv::Localizer localizer;
    tv::MeterEngine engine(platform, localizer);
    tv::HistoryOptions options;
    options.folder = home.WideDir();
    tv::HistoryKeeper keeper(platform.host, options, tv::OpenHistoryStore, tv::UtcNow);
    if (history) {
        keeper.Start();
    }
    std::uint32_t now = 1000;
    engine.Tick(now);  // the accounting starts after the first tick
    auto push = [&] {
        for (int i = 0; i < kExecutables; ++i) {
            tv::FlowInfo r;
            r.dwSrcIp = 0x0264A8C0;
            r.dwDstIp = 0x0B000000u + static_cast<std::uint32_t>(i);
            r.wSrcPort = static_cast<std::uint16_t>(20000 + i);
            r.wDstPort = 443;
            r.cProtocolType = 0;
            r.bUpload = true;
            r.llLength = 1200;
            engine.Queue().Push(r);
        }
    };
    push();
    engine.Tick(now += 1000);
    for (auto _ : state) {
        state.PauseTiming();
        push();
        state.ResumeTiming();
        tv::MeterSnapshot snapshot = engine.Tick(now += 1000);
        if (history) {
            keeper.Take(snapshot);
        }
        benchmark::DoNotOptimize(snapshot);
    }
}

void BM_TickWithoutHistory(benchmark::State& state) {
    TickWith1000Executables(state, false);
}
BENCHMARK(BM_TickWithoutHistory)->Unit(benchmark::kMicrosecond);

void BM_TickWithHistory(benchmark::State& state) {
    TickWith1000Executables(state, true);
}
BENCHMARK(BM_TickWithHistory)->Unit(benchmark::kMicrosecond);

// The history's part of a tick alone: the keeper taking a snapshot of 1,000
// executables that each grew.
void BM_TakeASnapshotOf1000Executables(benchmark::State& state) {
    tv::test::FakeHost host;
    tv::test::TempDir home;
    tv::HistoryOptions options;
    options.folder = home.WideDir();
    tv::HistoryKeeper keeper(host, options, tv::OpenHistoryStore, tv::UtcNow);
    keeper.Start();
    tv::MeterSnapshot snapshot;
    snapshot.interfaceName = "eth0";
    snapshot.processesAccounted = true;
    for (int i = 0; i < kExecutables; ++i) {
        tv::ProcessInfo info;
        info.strName = tv::FromUtf8(ExecutableName(i));
        snapshot.processes.push_back(info);
    }
    for (auto _ : state) {
        snapshot.downTotal += 1200 * kExecutables;
        for (tv::ProcessInfo& info : snapshot.processes) {
            info.llSendBytes += 1200;
        }
        keeper.Take(snapshot);
    }
}
BENCHMARK(BM_TakeASnapshotOf1000Executables)->Unit(benchmark::kMicrosecond);

// What the keeper writes after a minute of a busy machine: a five-minute
// bucket of each family, and 1,000 executables' bytes in the hour.
tv::HistoryBatch AMinute(std::int64_t at) {
    tv::HistoryBatch batch;
    const std::int64_t fiveMinutes = tv::FloorTo(at, tv::kSecondsPerFiveMinutes);
    batch.internet[{fiveMinutes, "eth0", tv::kFamilyIpv4}] = {60000000, 3000000};
    batch.internet[{fiveMinutes, "eth0", tv::kFamilyIpv6}] = {20000000, 1000000};
    const std::int64_t hour = tv::FloorTo(at, tv::kSecondsPerHour);
    for (int i = 0; i < kExecutables; ++i) {
        batch.executables[{hour, ExecutableName(i)}] = {static_cast<std::uint64_t>(50000 + i),
                                                        static_cast<std::uint64_t>(4000 + i)};
    }
    batch.latest = at;
    return batch;
}

void BM_WriteAMinuteOf1000Executables(benchmark::State& state) {
    tv::test::TempDir dir;
    tv::HistoryOpenResult opened =
        tv::OpenHistoryStore(dir.WideDir() + tv::kHistoryFileName, tv::HistoryAccess::kRecord);
    std::int64_t at = kYearStart;
    opened.store->Write(AMinute(at));
    for (auto _ : state) {
        state.PauseTiming();
        const tv::HistoryBatch batch = AMinute(at += 60);
        state.ResumeTiming();
        if (!opened.store->Write(batch).ok()) {
            state.SkipWithError("the write failed");
        }
    }
}
BENCHMARK(BM_WriteAMinuteOf1000Executables)->Unit(benchmark::kMillisecond);

// A year of the busy machine in a history file of its own, made once.
struct Year {
    tv::test::TempDir dir;
    std::uintmax_t bytes = 0;
    double seconds = 0;
};

std::unique_ptr<Year> MakeYear(int activeHours) {
    auto year = std::make_unique<Year>();
    tv::HistoryOpenResult opened = tv::OpenHistoryStore(year->dir.WideDir() + tv::kHistoryFileName,
                                                        tv::HistoryAccess::kRecord);
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t hour = 0; hour < 365 * 24; ++hour) {
        const std::int64_t at = kYearStart + hour * tv::kSecondsPerHour;
        tv::HistoryBatch batch;
        for (std::int64_t m = 0; m < 12; ++m) {
            const std::int64_t bucket = at + m * tv::kSecondsPerFiveMinutes;
            const auto more = static_cast<std::uint64_t>(hour);
            batch.internet[{bucket, "eth0", tv::kFamilyIpv4}] = {5000000 + more, 250000};
            batch.internet[{bucket, "eth0", tv::kFamilyIpv6}] = {1500000, 90000 + more};
        }
        const int hourOfDay = static_cast<int>(hour % 24);
        for (int i = 0; i < kExecutables; ++i) {
            // Each executable's own hours of the day.
            if ((hourOfDay + 24 - i % 24) % 24 < activeHours) {
                batch.executables[{at, ExecutableName(i)}] = {
                    static_cast<std::uint64_t>(100000 + 7 * i + hour),
                    static_cast<std::uint64_t>(5000 + i)};
            }
        }
        batch.latest = at + tv::kSecondsPerHour - 1;
        opened.store->Write(batch);
    }
    year->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    opened.store.reset();  // closed: its write-ahead log emptied into the file
    year->bytes = std::filesystem::file_size(year->dir.File("history.sqlite"));
    return year;
}

Year& BusyYear() {
    static const std::unique_ptr<Year> year = MakeYear(8);
    return *year;
}

void BM_FileSizeAfterAYear(benchmark::State& state, int activeHours) {
    std::unique_ptr<Year> own;
    Year* year = &BusyYear();
    if (activeHours != 8) {
        own = MakeYear(activeHours);
        year = own.get();
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(year->bytes);
    }
    state.counters["file_MB"] = static_cast<double>(year->bytes) / 1e6;
    state.counters["year_written_s"] = year->seconds;
}
BENCHMARK_CAPTURE(BM_FileSizeAfterAYear, eight_hours_a_day, 8)->Iterations(1);
BENCHMARK_CAPTURE(BM_FileSizeAfterAYear, every_hour, 24)->Iterations(1);

// The question the months view asks, in this process.
void BM_MonthsOverAYear(benchmark::State& state) {
    Year& year = BusyYear();
    tv::HistoryOpenResult opened =
        tv::OpenHistoryStore(year.dir.WideDir() + tv::kHistoryFileName, tv::HistoryAccess::kRead);
    const tv::test::FixedOffsetZone zone(3600);
    tv::HistoryQuery query(*opened.store, zone);
    for (auto _ : state) {
        std::vector<tv::UsagePeriod> months;
        std::optional<tv::HistoryDate> earliest;
        query.EarliestDate(earliest);
        query.Months(*earliest, tv::AddDays(*earliest, 366), 1, months);
        benchmark::DoNotOptimize(months);
    }
}
BENCHMARK(BM_MonthsOverAYear)->Unit(benchmark::kMillisecond);

// `tallyvane-cli --history months` itself: a process started, the file
// opened, the view printed.
void BM_CliHistoryMonthsOverAYear(benchmark::State& state) {
    Year& year = BusyYear();
    const std::string cli = tv::bench::CliPath();
    const std::string home = "TALLYVANE_HOME=" + year.dir.Path().string();
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.push_back(*e);
    }
    env.push_back(const_cast<char*>(home.c_str()));
    env.push_back(nullptr);
    const char* argv[] = {cli.c_str(), "--history", "months", "--since", "2024-01-01", nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, cli.c_str(), &quiet, nullptr, const_cast<char**>(argv), env.data()) !=
            0) {
            state.SkipWithError("cannot start tallyvane-cli");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("tallyvane-cli --history failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&quiet);
}
BENCHMARK(BM_CliHistoryMonthsOverAYear)->Unit(benchmark::kMillisecond);

}  // namespace

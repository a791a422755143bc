// The commands of tallyvane-cli; each returns the process exit code. Main
// builds the platform, reads the settings and hands them down.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/config.h"
#include "base/localize.h"
#include "cli/options.h"
#include "history/history_keeper.h"
#include "platform/platform.h"

namespace tv::cli {

// Where a command writes and reads: the terminal, or files in tests.
struct Console {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    std::FILE* in = stdin;
};

// --log-level N
int RunSetLogLevel(const CliOptions& options, Host& host, Console& console);
// The live meter (default); publishes each tick's figures to metrics when
// that is given, and hands them to the usage history when that is given.
int RunMeter(const CliOptions& options, Platform& platform, const TallyvaneConfig& config,
             const Localizer& localizer, Console& console, MetricsEndpoint* metrics = nullptr,
             HistoryKeeper* history = nullptr);
// --history [VIEW]: the file in the host's data folder, opened by open, with
// today as of utcNow.
int RunHistory(const CliOptions& options, Host& host, const TallyvaneConfig& config,
               const Localizer& localizer, Console& console, const HistoryOpener& open,
               std::int64_t utcNow);
// --sockets
int RunSockets(const CliOptions& options, Platform& platform, const Localizer& localizer,
               Console& console);
// --end-process PID
int RunEndProcess(const CliOptions& options, Platform& platform, const Localizer& localizer,
                  Console& console);

}  // namespace tv::cli

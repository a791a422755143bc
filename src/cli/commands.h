// The commands of tallyvane-cli; each returns the process exit code. Main
// builds the platform, reads the settings and hands them down.
#pragma once

#include <cstdio>

#include "base/config.h"
#include "base/localize.h"
#include "cli/options.h"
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
// that is given.
int RunMeter(const CliOptions& options, Platform& platform, const TallyvaneConfig& config,
             const Localizer& localizer, Console& console, MetricsEndpoint* metrics = nullptr);
// --sockets
int RunSockets(const CliOptions& options, Platform& platform, const Localizer& localizer,
               Console& console);
// --end-process PID
int RunEndProcess(const CliOptions& options, Platform& platform, const Localizer& localizer,
                  Console& console);

}  // namespace tv::cli

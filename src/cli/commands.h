// The commands of tallyvane-cli; each returns the process exit code. Main
// builds the platform, reads the settings and hands them down.
#pragma once

#include "base/config.h"
#include "base/localize.h"
#include "cli/options.h"
#include "platform/platform.h"

namespace tv::cli {

// --log-level N
int RunSetLogLevel(const CliOptions& options, Host& host);
// The live meter (default).
int RunMeter(const CliOptions& options, Platform& platform, const TallyvaneConfig& config,
             const Localizer& localizer);
// --sockets
int RunSockets(const CliOptions& options, Platform& platform, const Localizer& localizer);
// --end-process PID
int RunEndProcess(const CliOptions& options, Platform& platform, const Localizer& localizer);

}  // namespace tv::cli

// The commands of tallyvane-cli; each returns the process exit code.
#pragma once

#include "cli/options.h"

namespace tv::cli {

int RunSetLogLevel(const CliOptions& options);  // --log-level N
int RunMeter(const CliOptions& options);        // the live meter (default)
int RunSockets(const CliOptions& options);      // --sockets
int RunEndProcess(const CliOptions& options);   // --end-process PID

}  // namespace tv::cli

// tallyvane-cli: the Tallyvane engine in a terminal.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/options.h"
#include "log/logger.h"
#include "platform/system_host.h"

int main(int argc, char** argv) {
    using namespace tv::cli;
    CliOptions options;
    std::string error;
    if (!ParseCliOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "tallyvane-cli: %s\n\n%s", error.c_str(), UsageText());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(UsageText(), stdout);
        return kExitOk;
    }
    // Setting the level of another, running program touches no log of our own.
    if (options.logLevel) {
        tv::SetHost(&tv::SystemHost());
        return RunSetLogLevel(options);
    }

    tv::SetHost(&tv::SystemHost());
    // The logger runs before anything else logs and stops last.
    tv::LoggerScope logger;
    if (options.version) {
        std::printf("tallyvane-cli %s\n", TALLYVANE_VERSION);
        return kExitOk;
    }
    if (options.sockets) {
        return RunSockets(options);
    }
    if (options.endPid) {
        return RunEndProcess(options);
    }
    return RunMeter(options);
}

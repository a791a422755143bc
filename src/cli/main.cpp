// tallyvane-cli: the Tallyvane meter in a terminal. The composition root:
// the platform, the logger, the settings and the language are built here once
// and handed to the command.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "base/config.h"
#include "base/display_language.h"
#include "base/localize.h"
#include "base/wide_text.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "history/history_keeper.h"
#include "log/log.h"
#include "log/logger.h"
#include "platform/system_platform.h"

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
    tv::SystemPlatform platform;
    // Before any other thread: the rights the program started with are cut to
    // what its services raise around their use, and none is left in force.
    if (std::wstring problem; !platform.LowerPrivileges(problem)) {
        std::fprintf(stderr, "tallyvane-cli: %s\n", tv::ToUtf8(problem).c_str());
    }
    Console console;
    tv::Host& host = platform.GetHost();
    // Setting the level of another, running program touches no log of our own.
    if (options.logLevel) {
        return RunSetLogLevel(options, host, console);
    }
    // Before any other thread starts: Ctrl+C and SIGTERM end the meter cleanly
    // (the one-shot commands keep the default, which ends them at once).
    const bool meter = !options.sockets && !options.endPid && !options.version && !options.history;
    if (meter) {
        platform.InstallStopRequestHandlers();
    }
    // The logger runs before anything else logs and stops last.
    tv::LoggerScope logger(host);
    if (!logger.ChannelProblem().empty()) {
        std::fprintf(stderr, "tallyvane-cli: %s\n", tv::ToUtf8(logger.ChannelProblem()).c_str());
    }
    if (options.version) {
        std::printf("tallyvane-cli %s\n", TALLYVANE_VERSION);
        return kExitOk;
    }
    const tv::TallyvaneConfig config = tv::GetConfig(host.HomeDir(), host.ExecutablePath());
    const tv::Localizer localizer(
        tv::ResolveDisplayLanguage(config.m_strLanguage, host.SystemDefaultLcid()));
    if (options.sockets) {
        return RunSockets(options, platform, localizer, console);
    }
    if (options.endPid) {
        return RunEndProcess(options, platform, localizer, console);
    }
    if (options.history) {
        return RunHistory(options, host, config, localizer, console, tv::OpenHistoryStore,
                          tv::UtcNow());
    }
    // The metrics endpoint is opened once, before the capture: a port in use
    // ends the program before it measures anything.
    std::unique_ptr<tv::MetricsEndpoint> metrics;
    if (options.metricsListen) {
        tv::MetricsEndpointResult opened = platform.OpenMetricsEndpoint(
            *options.metricsListen, options.metricsAllow.value_or(std::string()));
        if (!opened.endpoint) {
            tv::LogError(L"%ls", opened.problem.c_str());
            std::fprintf(stderr, "tallyvane-cli: %s\n", tv::ToUtf8(opened.problem).c_str());
            return opened.unsupported ? kExitUsage : kExitFailed;
        }
        metrics = std::move(opened.endpoint);
        std::fprintf(stderr, "Serving metrics on http://%s/metrics\n",
                     metrics->ListeningOn().c_str());
    }
    // The usage history: recorded when this meter holds the data folder's
    // history lock; otherwise it says so once and the meter measures on.
    tv::HistoryOptions historyOptions = tv::HistoryOptionsFor(config, host.HomeDir());
    historyOptions.writeInterval =
        tv::HistoryWriteInterval(std::getenv(tv::kHistoryWriteIntervalVariable));
    tv::HistoryKeeper history(host, historyOptions, tv::OpenHistoryStore, tv::UtcNow,
                              [&console](const std::wstring& line) {
                                  std::fprintf(console.err, "tallyvane-cli: %s\n",
                                               tv::ToUtf8(line).c_str());
                              });
    history.Start();
    return RunMeter(options, platform, config, localizer, console, metrics.get(), &history);
}

/*
 * Parses the command line into CliOptions in one pass, then checks the combination. The pass
 * handles each argument on its own: flags set booleans, value options take the next argument
 * through the value lambda and validate it at once, and any unknown word stops parsing with an
 * error. The checks after it allow at most one command option, require --metrics-listen for the
 * endpoint options, and require every other option to belong to the chosen command or, with none,
 * to the meter. --help skips all of these checks.
 */
#include "cli/options.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

#include "history/history_time.h"
#include "metrics/client_allow_list.h"
#include "metrics/listen_address.h"

namespace tv::cli {
namespace {

// Accepts only text that from_chars consumes entirely: empty text, a trailing character as in
// "12x", a leading '+' or space, or a value out of T's range all fail; for an unsigned T a leading
// '-' fails too.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
    if (text.empty()) {
        return false;
    }
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

}  // namespace

const char* UsageText() {
    return "Usage: tallyvane-cli [OPTIONS]\n"
           "Shows this machine's Internet download and upload speeds in a terminal.\n"
           "\n"
           "  --interval MS       sampling period in milliseconds (1000 to 3600000)\n"
           "  --ticks N           stop after N samples\n"
           "  --json              one JSON object per sample instead of text lines\n"
           "  --processes         also show the traffic of each executable\n"
           "  --quiet             print no samples and no summary (e.g. with --metrics-listen)\n"
           "  --metrics-listen [ADDR:]PORT\n"
           "                      serve the counters to Prometheus on http://ADDR:PORT/metrics\n"
           "                      (ADDR 127.0.0.1 unless given; no authentication)\n"
           "  --metrics-allow LIST\n"
           "                      answer only these clients: addresses and prefixes,\n"
           "                      comma-separated (e.g. 192.0.2.10,2001:db8::/32)\n"
           "  --metrics-executables N\n"
           "                      executables with series of their own (default 20)\n"
           "  --history [VIEW]    print the usage history and exit: today, this week and this\n"
           "                      month, or VIEW: hours, days, months or executables\n"
           "  --since DATE        the history from DATE (YYYY-MM-DD, local time) on\n"
           "  --sockets           list the TCP and UDP sockets with their owners and exit\n"
           "  --end-process PID   end a process (asks first; --yes answers yes)\n"
           "  --yes               answer yes to the question of --end-process\n"
           "  --log-level N       set the log level (0..5) of the running Tallyvane and exit\n"
           "  --version           print the version and exit\n"
           "  --help              print this text and exit\n";
}

bool ParseCliOptions(int argc, char** argv, CliOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Consumes the following argument whatever it is, even one beginning with "--"; with no
        // argument left it records "<option> needs a value" and returns false.
        auto value = [&](std::string_view& out) {
            if (i + 1 >= argc) {
                error = std::string(arg) + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string_view text;
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--processes") {
            options.processes = true;
        } else if (arg == "--sockets") {
            options.sockets = true;
        } else if (arg == "--history") {
            // The view word is optional: the next argument is consumed only when it is one of the
            // four words, e.g. "--history days" gives kDays, while "--history --json" keeps
            // kSummary and leaves --json for the next round.
            options.history = HistoryView::kSummary;
            if (i + 1 < argc) {
                const std::string_view next = argv[i + 1];
                const std::pair<std::string_view, HistoryView> views[] = {
                    {"hours", HistoryView::kHours},
                    {"days", HistoryView::kDays},
                    {"months", HistoryView::kMonths},
                    {"executables", HistoryView::kExecutables}};
                for (const auto& [word, view] : views) {
                    if (next == word) {
                        options.history = view;
                        ++i;
                    }
                }
            }
        } else if (arg == "--since") {
            if (!value(text)) {
                return false;
            }
            if (!ParseHistoryDate(text)) {
                error = "--since takes a date YYYY-MM-DD, not \"" + std::string(text) + "\"";
                return false;
            }
            options.since = std::string(text);
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--metrics-listen") {
            if (!value(text)) {
                return false;
            }
            std::string problem;
            if (!ParseListenAddress(text, problem)) {
                error = "--metrics-listen: " + problem;
                return false;
            }
            options.metricsListen = std::string(text);
        } else if (arg == "--metrics-allow") {
            if (!value(text)) {
                return false;
            }
            std::string problem;
            if (!ParseClientAllowList(text, problem)) {
                error = "--metrics-allow: " + problem;
                return false;
            }
            options.metricsAllow = std::string(text);
        } else if (arg == "--metrics-executables") {
            std::size_t n = 0;
            if (!value(text)) {
                return false;
            }
            // Zero is accepted; the upper bound is kMaxMetricsExecutables, and a negative number
            // fails in ParseNumber because n is unsigned.
            if (!ParseNumber(text, n) || n > static_cast<std::size_t>(kMaxMetricsExecutables)) {
                error = "--metrics-executables takes a number from 0 to " +
                        std::to_string(kMaxMetricsExecutables);
                return false;
            }
            options.metricsExecutables = n;
        } else if (arg == "--yes") {
            options.yes = true;
        } else if (arg == "--log-level") {
            int level = -1;
            if (!value(text)) {
                return false;
            }
            // Anything outside 0..5, including text that is not a whole number, fails with the
            // offending text quoted.
            if (!ParseNumber(text, level) || level < 0 || level > 5) {
                error = "--log-level takes a level from 0 to 5, not \"" + std::string(text) + "\"";
                return false;
            }
            options.logLevel = level;
        } else if (arg == "--interval") {
            int ms = 0;
            if (!value(text)) {
                return false;
            }
            // Accepts 1 to kMaxIntervalMs here; zero and negative values fail.
            if (!ParseNumber(text, ms) || ms <= 0 || ms > kMaxIntervalMs) {
                error = "--interval takes a number of milliseconds from 1 to " +
                        std::to_string(kMaxIntervalMs);
                return false;
            }
            options.intervalMs = ms;
        } else if (arg == "--ticks") {
            std::uint64_t n = 0;
            if (!value(text)) {
                return false;
            }
            // Zero is rejected, so a given --ticks always allows at least one sample.
            if (!ParseNumber(text, n) || n == 0) {
                error = "--ticks takes a positive number";
                return false;
            }
            options.ticks = n;
        } else if (arg == "--end-process") {
            std::int64_t pid = 0;
            if (!value(text)) {
                return false;
            }
            // Parsed as a signed 64-bit number so that both a negative value and one above
            // 0xFFFFFFFF can be refused; 0 is accepted.
            if (!ParseNumber(text, pid) || pid < 0 || pid > 0xFFFFFFFFLL) {
                error = "--end-process takes a process id";
                return false;
            }
            options.endPid = pid;
        } else {
            error = "unknown argument: " + std::string(arg);
            return false;
        }
    }
    // Returning here skips every combination check below, so "--help --sockets --version" is
    // accepted.
    if (options.help) {
        return true;  // the usage, whatever else was asked
    }
    // Each optional counts by has_value rather than by its value, so --log-level 0 and
    // --end-process 0 still count as commands.
    const int commands = (options.sockets ? 1 : 0) + (options.endPid ? 1 : 0) +
                         (options.logLevel ? 1 : 0) + (options.version ? 1 : 0) +
                         (options.history ? 1 : 0);
    if (commands > 1) {
        error = "--sockets, --end-process, --log-level, --history and --version cannot be combined";
        return false;
    }
    // Each option belongs to a command: the meter (no command option), or one
    // of those above.
    const char* command = options.sockets    ? "--sockets"
                          : options.endPid   ? "--end-process"
                          : options.logLevel ? "--log-level"
                          : options.version  ? "--version"
                          : options.history  ? "--history"
                                             : nullptr;
    // Each row says which modes accept an option: the meter (no command), --sockets, --end-process
    // or --history. There is no column for --version or --log-level, so any option in this table
    // given with them is refused.
    const struct {
        const char* name;
        bool given;
        bool meter;
        bool sockets;
        bool endProcess;
        bool history;
    } uses[] = {
        {"--json", options.json, true, true, false, true},
        {"--ticks", options.ticks.has_value(), true, false, false, false},
        {"--interval", options.intervalMs.has_value(), true, false, false, false},
        {"--processes", options.processes, true, false, false, false},
        {"--quiet", options.quiet, true, false, false, false},
        {"--metrics-listen", options.metricsListen.has_value(), true, false, false, false},
        {"--metrics-executables", options.metricsExecutables.has_value(), true, false, false,
         false},
        {"--metrics-allow", options.metricsAllow.has_value(), true, false, false, false},
        {"--yes", options.yes, false, false, true, false},
        {"--since", options.since.has_value(), false, false, false, true},
    };
    // Options of the endpoint need one.
    const char* endpointOption = options.metricsExecutables ? "--metrics-executables"
                                 : options.metricsAllow     ? "--metrics-allow"
                                                            : nullptr;
    // Checked before the table loop, so --metrics-allow without --metrics-listen reports the
    // missing listener even when a command such as --sockets is also given.
    if (endpointOption != nullptr && !options.metricsListen) {
        error = std::string(endpointOption) + " needs --metrics-listen";
        return false;
    }
    for (const auto& use : uses) {
        // With --version or --log-level as the command the chain ends in false, so no option of
        // the table fits.
        const bool fits = command == nullptr ? use.meter
                          : options.sockets  ? use.sockets
                          : options.endPid   ? use.endProcess
                          : options.history  ? use.history
                                             : false;
        if (use.given && !fits) {
            // With no command only --yes and --since can fail to fit: --since has its history
            // column set and gets "needs --history", and --yes gets "needs --end-process". With a
            // command, e.g. "--json --end-process 42", the message is "--json cannot be used with
            // --end-process".
            error = std::string(use.name) + (command != nullptr
                                                 ? " cannot be used with " + std::string(command)
                                             : use.history ? " needs --history"
                                                           : " needs --end-process");
            return false;
        }
    }
    return true;
}

}  // namespace tv::cli

// Command line of tallyvane-cli.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/config.h"

namespace tv::cli {

// What --history shows: today, this week and this month (no word), or a table.
enum class HistoryView { kSummary, kHours, kDays, kMonths, kExecutables };

struct CliOptions {
    bool help = false;
    bool version = false;
    bool json = false;
    bool processes = false;
    bool sockets = false;
    bool yes = false;
    std::optional<int> logLevel;                    // --log-level N, 0..5
    std::optional<int> intervalMs;                  // --interval MS (raised to 1000 by the meter)
    std::optional<std::uint64_t> ticks;             // --ticks N
    std::optional<std::int64_t> endPid;             // --end-process PID
    bool quiet = false;                             // --quiet: nothing on standard output
    std::optional<std::string> metricsListen;       // --metrics-listen [ADDR:]PORT
    std::optional<std::string> metricsAllow;        // --metrics-allow LIST
    std::optional<std::size_t> metricsExecutables;  // --metrics-executables N
    std::optional<HistoryView> history;             // --history [hours|days|months|executables]
    std::optional<std::string> since;               // --since YYYY-MM-DD
};

// Parses argv. On failure returns false with a one-line reason in error.
bool ParseCliOptions(int argc, char** argv, CliOptions& options, std::string& error);

// The usage text printed by --help and after a bad argument.
const char* UsageText();

// Exit codes shared by the commands.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoCapture = 3;

}  // namespace tv::cli

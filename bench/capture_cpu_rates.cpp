// End to end in network namespaces: what capturing costs per packet at fixed
// packet rates. tallyvane-cli, a plain libpcap counter (pcapcount, built
// beside the benchmarks) and, when installed, iftop all capture the host's
// interface while the host sends UDP to the "remote" namespace at 1000, 10000
// and 100000 packets per second. For each capturer: CPU time per packet sent
// and wake-ups (context switches) per second, over the sending window plus a
// short settle. tallyvane's byte total is checked against what was sent.
//
// <tool>_us_per_pkt comes from the scheduler's nanosecond run time of each
// thread (first field of /proc/PID/task/TID/schedstat, present whether or not
// the kernel keeps the other scheduler statistics). It sees the threads alive
// at either reading: a thread that ends between the two takes its last run
// time with it, which only the process totals keep; that is reported on
// standard error. tallyvane-cli's threads live from start to exit, so its
// figure is whole. <tool>_us_per_pkt_ticks is the same from the process's
// utime + stime in clock ticks (10 ms at the usual 100 per second): over the
// default 10 s one tick is 1 us per packet at 1000/s, 0.1 at 10000/s and 0.01
// at 100000/s. Where schedstat is missing, <tool>_us_per_pkt falls back to the
// ticks and the benchmark's label says so.
//
// Needs root and `ip netns`; skipped otherwise. TALLYVANE_CLI names the meter
// to measure (default: the build tree's); TV_RATE_SECONDS the sending time
// per rate (default 10); TV_RATES the packet rates, comma-separated (default
// "1000,10000,100000"), each its own benchmark.
#include "bench/cli_path.h"
#include "support/netns.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using tv::test::ChildProcess;
using tv::test::InternetTopology;
using tv::test::NetnsLab;

constexpr std::size_t kPayload = 18;  // 46-byte IPv4 packets
constexpr std::uint16_t kPort = 9000;
// Datagrams sent after the capturers are up and before the measured window,
// at a rate every capturer takes in its stride: enough to go round every
// capturer's ring (tallyvane's holds some 47,000 packets) at least once, so
// that the page faults of each capturer's first pass over its fresh ring
// (paid once a run: some 12 ms for tallyvane's 8 MiB) fall outside the
// window, which then shows the steady state.
constexpr int kWarmUpRate = 60000;
constexpr double kWarmUpSeconds = 2.5;
constexpr auto kSettle = std::chrono::milliseconds(300);

using tv::bench::CliPath;

double RateSeconds() {
    if (const char* text = std::getenv("TV_RATE_SECONDS")) {
        char* end = nullptr;
        const double seconds = std::strtod(text, &end);
        if (end != text && *end == '\0' && seconds > 0) {
            return seconds;
        }
        std::fprintf(stderr, "TV_RATE_SECONDS=%s is not a positive number; using 10\n", text);
    }
    return 10;
}

// iftop's path when it is installed (looked up in PATH and the sbin folders,
// which a non-login root shell may lack).
std::optional<std::string> IftopPath() {
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin";
    std::istringstream in(dirs);
    for (std::string dir; std::getline(in, dir, ':');) {
        const std::string path = dir + "/iftop";
        if (!dir.empty() && ::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return std::nullopt;
}

long long Field(const std::string& json, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    const auto at = json.rfind(tag);
    return at == std::string::npos ? -1 : std::stoll(json.substr(at + tag.size()));
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// CPU time and context switches of a whole process, all threads together.
struct Usage {
    double cpuSeconds = 0;  // utime + stime: a whole number of ticks
    long long switches = 0;
    bool hasSchedstat = false;
    std::map<std::string, long long> threadNs;  // run time of each live thread
};

// The first field of a task's schedstat: nanoseconds on a CPU. Empty when the
// file is missing or the task is gone.
std::optional<long long> RunNs(const std::string& taskDir) {
    std::ifstream in(taskDir + "/schedstat");
    long long ns = 0;
    if (!(in >> ns)) {
        return std::nullopt;
    }
    return ns;
}

std::optional<Usage> ReadUsage(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    // utime and stime (fields 14 and 15) are the process totals; the name in
    // field 2 may hold spaces, so counting starts after its ')'.
    const std::string stat = ReadText(dir + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(close + 1));
    std::vector<std::string> rest;
    for (std::string f; fields >> f;) {
        rest.push_back(f);
    }
    if (rest.size() < 13) {
        return std::nullopt;
    }
    Usage usage;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    usage.cpuSeconds = static_cast<double>(std::stoll(rest[11]) + std::stoll(rest[12])) / ticks;
    // The leader's file tells whether the kernel has schedstat at all; a
    // thread's missing file later only means that the thread ended.
    usage.hasSchedstat = RunNs(dir).has_value();

    // Context switches and run times are kept per thread only.
    DIR* tasks = ::opendir((dir + "/task").c_str());
    if (tasks == nullptr) {
        return std::nullopt;
    }
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string task = dir + "/task/" + entry->d_name;
        if (usage.hasSchedstat) {
            if (const auto ns = RunNs(task)) {
                usage.threadNs[entry->d_name] = *ns;
            }
        }
        std::istringstream status(ReadText(task + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                usage.switches += std::stoll(line.substr(line.find(':') + 1));
            }
        }
    }
    ::closedir(tasks);
    return usage;
}

// Run time between two readings, summed over the threads alive at the second:
// a thread born in between counts whole. Threads gone by the second reading
// are counted in `ended`.
double RunSecondsBetween(const Usage& before, const Usage& after, int& ended) {
    long long ns = 0;
    for (const auto& [tid, now] : after.threadNs) {
        const auto was = before.threadNs.find(tid);
        // A smaller figure would be a new thread that reused the id.
        ns += was != before.threadNs.end() && was->second <= now ? now - was->second : now;
    }
    ended = 0;
    for (const auto& [tid, was] : before.threadNs) {
        ended += after.threadNs.count(tid) == 0 ? 1 : 0;
    }
    return static_cast<double>(ns) / 1e9;
}

// True when the process holds a packet socket, i.e. its capture is open.
// /proc/PID/net/packet lists the sockets of the process's own namespace.
bool HoldsPacketSocket(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::set<std::string> inodes;
    std::istringstream table(ReadText(dir + "/net/packet"));
    std::string line;
    std::getline(table, line);  // heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string f;
        for (int i = 0; i < 9 && fields >> f; ++i) {
        }
        inodes.insert(f);  // the ninth column
    }
    DIR* fds = ::opendir((dir + "/fd").c_str());
    if (fds == nullptr) {
        return false;
    }
    bool found = false;
    while (dirent* entry = ::readdir(fds)) {
        char target[64];
        const std::string link = dir + "/fd/" + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            continue;
        }
        const std::string text(target, static_cast<std::size_t>(n));
        if (text.rfind("socket:[", 0) == 0 && inodes.count(text.substr(8, text.size() - 9)) != 0) {
            found = true;
        }
    }
    ::closedir(fds);
    return found;
}

bool WaitForPacketSocket(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (HoldsPacketSocket(pid)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The name the kernel keeps for the process: it must be the capturer itself,
// not a wrapper (`ip netns exec`, sh) whose usage would be measured instead.
std::string Comm(pid_t pid) {
    std::string name = ReadText("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

// What Comm gives for a program started from path.
std::string ProcessName(const std::string& path) {
    return path.substr(path.rfind('/') + 1).substr(0, 15);
}

struct Capturer {
    std::string tool;  // counter prefix
    std::string comm;  // expected process name
    std::unique_ptr<ChildProcess> child;
    Usage before, after;
};

// Runs one rate; an error text when the run could not be measured.
std::string MeasureRate(benchmark::State& state, int rate, double seconds) {
    auto lab = NetnsLab::Create();
    if (!lab) {
        return "skipped: " + NetnsLab::SkipReason();
    }
    const InternetTopology topo = lab->BuildInternetTopology();
    int sink = -1;
    NetnsLab::RunIn(topo.remote,
                    [&] { sink = tv::test::BindUdp(InternetTopology::kRemoteIp, kPort); });
    struct SinkCloser {
        int fd;
        ~SinkCloser() { ::close(fd); }
    } closeSink{sink};
    // One datagram before any capture starts, so that address resolution is
    // done and not part of what is measured. The sink is never read: datagrams
    // beyond its buffer are dropped there, after every capture saw them.
    NetnsLab::RunIn(topo.host, [&] {
        tv::test::SendUdp(InternetTopology::kHostIp, InternetTopology::kRemoteIp, kPort, 1, 1);
    });
    if (tv::test::ReceiveUdp(sink, 1, 3000) != 1) {
        return "the remote namespace is not reachable";
    }

    tv::test::TempDir home;
    std::vector<Capturer> capturers;
    auto start = [&](const char* tool, const std::string& comm,
                     const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        Capturer c;
        c.tool = tool;
        c.comm = comm;
        c.child = ChildProcess::Start(argv, env);
        capturers.push_back(std::move(c));
    };
    const std::string cli = CliPath();
    start("tallyvane", ProcessName(cli),
          NetnsLab::InNamespace(topo.host, {cli, "--json", "--interval", "1000"}),
          {"TALLYVANE_HOME=" + home.Path().string()});
    start("pcapcount", "pcapcount",
          NetnsLab::InNamespace(topo.host, {TV_PCAPCOUNT_PATH, topo.hostIf}), {});
    const std::optional<std::string> iftop = IftopPath();
    if (iftop) {
        // Its periodic text goes to /dev/null. Its standard input is a FIFO
        // that it holds open itself, so it never reads end of file: with an
        // input at end of file (/dev/null, a closed pipe) it keeps a core busy,
        // which would be measured instead of its capture. exec keeps the
        // process id.
        const std::string input = home.File("quiet-input").string();
        if (::mkfifo(input.c_str(), 0600) != 0) {
            return "cannot make a FIFO for iftop's input";
        }
        std::vector<std::string> argv = {
            "sh", "-c", "input=$1; shift; exec \"$@\" <>\"$input\" >/dev/null", "sh", input};
        for (const auto& a : NetnsLab::InNamespace(
                 topo.host, {*iftop, "-t", "-n", "-N", "-P", "-B", "-i", topo.hostIf})) {
            argv.push_back(a);
        }
        start("iftop", "iftop", argv, {"HOME=" + home.Path().string()});
    }
    for (const auto& c : capturers) {
        if (!c.child) {
            return "cannot start " + c.tool;
        }
    }
    if (!capturers[0].child->WaitForText("Monitoring interface")) {
        return "tallyvane-cli did not start: " + capturers[0].child->Wait(2000).errors;
    }
    if (!capturers[1].child->WaitForText("listening on")) {
        return "pcapcount did not start: " + capturers[1].child->Wait(2000).errors;
    }
    if (iftop && !WaitForPacketSocket(capturers[2].child->Pid(), 10000)) {
        return "iftop did not open a capture";
    }
    for (const auto& c : capturers) {
        if (Comm(c.child->Pid()) != c.comm) {
            return "process " + std::to_string(c.child->Pid()) + " is " + Comm(c.child->Pid()) +
                   ", not " + c.comm;
        }
    }

    std::uint64_t warmUp = 0;
    NetnsLab::RunIn(topo.host, [&] {
        warmUp = tv::test::SendUdpPaced(InternetTopology::kHostIp, InternetTopology::kRemoteIp,
                                        kPort, kWarmUpRate, kWarmUpSeconds, kPayload);
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));

    for (auto& c : capturers) {
        const auto usage = ReadUsage(c.child->Pid());
        if (!usage) {
            return c.tool + " ended before the measurement";
        }
        c.before = *usage;
    }
    const auto windowStart = std::chrono::steady_clock::now();
    std::uint64_t sent = 0;
    NetnsLab::RunIn(topo.host, [&] {
        sent = tv::test::SendUdpPaced(InternetTopology::kHostIp, InternetTopology::kRemoteIp, kPort,
                                      rate, seconds, kPayload);
    });
    const auto sendEnd = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kSettle);
    for (auto& c : capturers) {
        const auto usage = ReadUsage(c.child->Pid());
        if (!usage) {
            return c.tool + " ended during the measurement";
        }
        c.after = *usage;
    }
    const double window =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStart).count();
    const double sending = std::chrono::duration<double>(sendEnd - windowStart).count();

    std::vector<tv::test::ProcessResult> results;
    for (auto& c : capturers) {
        c.child->Signal(SIGTERM);
    }
    for (auto& c : capturers) {
        results.push_back(c.child->Wait(20000));
    }

    auto perPacket = [&](double cpuSeconds) {
        return sent > 0 ? cpuSeconds * 1e6 / static_cast<double>(sent) : 0;
    };
    std::string ticksOnly;
    for (const auto& c : capturers) {
        const double ticksCpu = c.after.cpuSeconds - c.before.cpuSeconds;
        state.counters[c.tool + "_us_per_pkt_ticks"] = perPacket(ticksCpu);
        if (c.before.hasSchedstat && c.after.hasSchedstat) {
            int ended = 0;
            state.counters[c.tool + "_us_per_pkt"] =
                perPacket(RunSecondsBetween(c.before, c.after, ended));
            if (ended > 0) {
                std::fprintf(stderr,
                             "note: %d thread(s) of %s ended during the %d/s window; their last "
                             "run time is only in %s_us_per_pkt_ticks\n",
                             ended, c.tool.c_str(), rate, c.tool.c_str());
            }
        } else {
            state.counters[c.tool + "_us_per_pkt"] = perPacket(ticksCpu);
            ticksOnly += (ticksOnly.empty() ? "" : ",") + c.tool;
        }
        state.counters[c.tool + "_wakeups_per_s"] =
            static_cast<double>(c.after.switches - c.before.switches) / window;
    }
    const std::uint64_t packets = warmUp + sent;
    const long long up = Field(results[0].output, "up_total");
    state.counters["sent_pps"] = static_cast<double>(sent) / sending;
    const bool exact =
        up >= 0 && static_cast<std::uint64_t>(up) == packets * tv::test::UdpIpBytes(kPayload);
    state.counters["tallyvane_counted_exact"] = exact ? 1 : 0;
    state.counters["tallyvane_dropped"] = static_cast<double>(Field(results[0].output, "dropped"));
    // The yardstick is one only if it kept up: it sees every IPv4 packet on
    // the interface, the datagrams sent and a few of the network's own.
    const std::string& counted = results[1].output;
    const auto at = counted.find("packets ");
    if (at == std::string::npos || std::stoull(counted.substr(at + 8)) < packets) {
        std::fprintf(stderr, "warning: pcapcount missed packets at %d/s (%llu sent): %s\n", rate,
                     static_cast<unsigned long long>(packets), counted.c_str());
    }
    if (!ticksOnly.empty()) {
        std::fprintf(stderr, "note: no /proc/PID/schedstat; us_per_pkt of %s is in clock ticks\n",
                     ticksOnly.c_str());
        state.SetLabel("us_per_pkt from ticks: " + ticksOnly);
    }
    state.SetIterationTime(sending);
    return "";
}

void BM_CaptureCpu(benchmark::State& state) {
    if (!NetnsLab::SkipReason().empty()) {
        state.SkipWithError(("skipped: " + NetnsLab::SkipReason()).c_str());
        for (auto _ : state) {
        }
        return;
    }
    static const bool noted = [] {
        if (!IftopPath()) {
            std::fprintf(stderr, "note: iftop is not installed; its columns are left out\n");
        }
        return true;
    }();
    (void)noted;
    const double seconds = RateSeconds();
    for (auto _ : state) {
        std::string error;
        try {
            error = MeasureRate(state, static_cast<int>(state.range(0)), seconds);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}

// The rates from TV_RATES, in the order given, each once; the default set when
// it is unset or not a list of rates from 1 to 1000000 packets/s (the upper
// bound keeps the traffic, and the sender's int, within reason).
void AddRates(benchmark::internal::Benchmark* bench) {
    const std::vector<long> fallback = {1000, 10000, 100000};
    std::vector<long> rates;
    const char* text = std::getenv("TV_RATES");
    if (text != nullptr) {
        std::istringstream list(text);
        for (std::string item; std::getline(list, item, ',');) {
            char* end = nullptr;
            const long rate = std::strtol(item.c_str(), &end, 10);
            if (item.empty() || *end != '\0' || rate < 1 || rate > 1000000) {
                rates.clear();
                break;
            }
            if (std::find(rates.begin(), rates.end(), rate) == rates.end()) {
                rates.push_back(rate);
            }
        }
        if (rates.empty()) {
            std::fprintf(stderr, "TV_RATES=%s is not a list of packet rates; using the default\n",
                         text);
        }
    }
    for (const long rate : rates.empty() ? fallback : rates) {
        bench->Arg(rate);
    }
}
BENCHMARK(BM_CaptureCpu)
    ->Apply(AddRates)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

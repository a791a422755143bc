// End to end in network namespaces: what counting costs the whole machine
// per packet, with no meter, with tallyvane-cli counting in the kernel and
// with tallyvane-cli capturing through libpcap (a copy of the program with no
// loader beside it, which falls back to the capture). The host sends 64-byte
// UDP packets (IP length) to the remote at TV_RATE packets a second (default
// 100000), TV_PACKETS of them (default 400000) per measurement; the three
// ways take turns, TV_ROUNDS times (default 3), so that a drift of the
// machine's load falls on each alike. The meters record the usage history,
// as by default, unless TV_HISTORY=0.
//
// machine_us_per_pkt_<way>: the busy time of every CPU (/proc/stat: all but
// idle and iowait) over the sending window, per packet sent (the median of
// the rounds). The figure includes the sender's and the receiver's work;
// what a way adds is its figure less the "none" one. On a machine shared with
// other work that figure carries their load too: sender_us_per_pkt_<way> is
// the sending thread's own CPU time per packet, which holds the egress path
// (programs on the way out, the packet taps' clones) and, on a veth, the
// receive path that runs in the sender's context. meter_us_per_pkt_<way>:
// the meter's own run time (every thread's schedstat) per packet;
// wakeups_per_s_<way>: its context switches a second; rss_kb_<way>: its peak
// resident memory; map_kb_kernel: the kernel memory its descriptors' maps
// hold (fdinfo "memlock"). Needs root and `ip netns`; skipped otherwise.
#include <dirent.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/cli_path.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace {

using tv::test::ChildProcess;
using tv::test::InternetTopology;
using tv::test::NetnsLab;

constexpr std::size_t kPayload = 36;  // 20 + 8 + 36 = 64 bytes of IP

long long EnvNumber(const char* name, long long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoll(text) > 0 ? std::atoll(text) : fallback;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Jiffies every CPU spent busy (not idle, not waiting for I/O).
long long MachineBusyTicks() {
    std::istringstream line(ReadText("/proc/stat"));
    std::string cpu;
    line >> cpu;
    long long busy = 0;
    for (int field = 0; field < 8; ++field) {
        long long value = 0;
        line >> value;
        if (field != 3 && field != 4) {  // idle, iowait
            busy += value;
        }
    }
    return busy;
}

// Run nanoseconds and context switches of every thread of a process.
struct ProcessUse {
    long long runNs = 0;
    long long switches = 0;
};

ProcessUse ReadProcessUse(pid_t pid) {
    ProcessUse use;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = ::opendir(dir.c_str());
    if (tasks == nullptr) {
        return use;
    }
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string task = dir + "/" + entry->d_name;
        long long ns = 0;
        std::istringstream(ReadText(task + "/schedstat")) >> ns;
        use.runNs += ns;
        std::istringstream status(ReadText(task + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                use.switches += std::stoll(line.substr(line.find(':') + 1));
            }
        }
    }
    ::closedir(tasks);
    return use;
}

long long StatusKb(pid_t pid, const std::string& key) {
    std::istringstream status(ReadText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stoll(line.substr(key.size() + 1));
        }
    }
    return -1;
}

// The kernel memory the maps behind the process's descriptors hold.
long long MapKb(pid_t pid) {
    long long bytes = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fdinfo";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string info = ReadText(entry.path().string());
        if (info.find("map_type:") == std::string::npos) {
            continue;
        }
        const auto at = info.find("memlock:");
        if (at != std::string::npos) {
            bytes += std::stoll(info.substr(at + 8));
        }
    }
    return bytes / 1024;
}

struct Sample {
    double machineUs = 0;
    double senderUs = 0;
    double meterUs = 0;
    double wakeupsPerSecond = 0;
    long long rssKb = 0;
    long long mapKb = 0;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

enum class Way { kNone, kKernel, kPcap };
const char* Name(Way way) {
    return way == Way::kNone ? "none" : way == Way::kKernel ? "kernel" : "pcap";
}

bool Measure(Way way, const std::string& pcapCopy, long long rate, long long packets,
             bool recordHistory, Sample& sample, std::string& why) {
    auto lab = NetnsLab::Create();
    if (!lab) {
        why = NetnsLab::SkipReason();
        return false;
    }
    const InternetTopology topo = lab->BuildInternetTopology();
    tv::test::TempDir home;
    if (!recordHistory) {
        // The history needs the per-executable accounting, which the kernel
        // then counts too (programs on every socket's packets): without it
        // the kernel runs the counting program alone.
        std::ofstream(home.Path() / "config.ini") << "[History]\nRecord=0\n";
    }
    std::unique_ptr<ChildProcess> meter;
    if (way != Way::kNone) {
        const std::string program = way == Way::kKernel ? tv::bench::CliPath() : pcapCopy;
        meter = ChildProcess::Start(
            NetnsLab::InNamespace(topo.host, {program, "--quiet", "--interval", "1000"}),
            {"TALLYVANE_HOME=" + home.Path().string()});
        const char* said = way == Way::kKernel ? "Traffic is counted in the kernel"
                                               : "Traffic is captured with libpcap";
        if (!meter || !meter->WaitForText(said)) {
            why = std::string("the meter did not say: ") + said;
            return false;
        }
    }
    // A sink that reads nothing: its queue fills and the rest is dropped,
    // alike for every way.
    int sink = -1;
    NetnsLab::RunIn(topo.remote,
                    [&] { sink = tv::test::BindUdp(InternetTopology::kRemoteIp, 9000); });
    // Warm up (address resolution, the meter's first ticks), then measure.
    NetnsLab::RunIn(topo.host, [&] {
        tv::test::SendUdpPaced(InternetTopology::kHostIp, InternetTopology::kRemoteIp, 9000,
                               static_cast<int>(rate), 0.5, kPayload);
    });
    const pid_t pid = meter ? meter->Pid() : 0;
    const ProcessUse before = pid ? ReadProcessUse(pid) : ProcessUse{};
    const long long busyBefore = MachineBusyTicks();
    const auto began = std::chrono::steady_clock::now();
    std::uint64_t sent = 0;
    double senderSeconds = 0;
    NetnsLab::RunIn(topo.host, [&] {
        timespec start{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        sent = tv::test::SendUdpPaced(
            InternetTopology::kHostIp, InternetTopology::kRemoteIp, 9000, static_cast<int>(rate),
            static_cast<double>(packets) / static_cast<double>(rate), kPayload);
        timespec end{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        senderSeconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                        static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const long long busyAfter = MachineBusyTicks();
    const ProcessUse after = pid ? ReadProcessUse(pid) : ProcessUse{};
    ::close(sink);
    const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    sample.machineUs =
        static_cast<double>(busyAfter - busyBefore) * tick * 1e6 / static_cast<double>(sent);
    sample.senderUs = senderSeconds * 1e6 / static_cast<double>(sent);
    if (meter) {
        sample.meterUs =
            static_cast<double>(after.runNs - before.runNs) / 1e3 / static_cast<double>(sent);
        sample.wakeupsPerSecond = static_cast<double>(after.switches - before.switches) / seconds;
        sample.rssKb = StatusKb(pid, "VmHWM");
        sample.mapKb = MapKb(pid);
        meter->Signal(SIGINT);
        meter->Wait(10000);
    }
    return true;
}

void BM_MachineCpuPerPacket(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("needs root (network namespaces, kernel programs)");
        return;
    }
    const long long rate = EnvNumber("TV_RATE", 100000);
    const long long packets = EnvNumber("TV_PACKETS", 400000);
    const long long rounds = EnvNumber("TV_ROUNDS", 3);
    // TV_HISTORY=0: the meters record no usage history (see Measure).
    const bool recordHistory =
        std::getenv("TV_HISTORY") == nullptr || std::string(std::getenv("TV_HISTORY")) != "0";
    // The capture's way: a copy of the meter with no loader beside it.
    tv::test::TempDir bin;
    const std::string pcapCopy = (bin.Path() / "tallyvane-cli").string();
    std::filesystem::copy_file(tv::bench::CliPath(), pcapCopy);
    std::filesystem::permissions(pcapCopy, std::filesystem::perms::owner_all);
    std::map<Way, std::vector<Sample>> samples;
    for (auto _ : state) {
        for (long long round = 0; round < rounds; ++round) {
            for (Way way : {Way::kNone, Way::kKernel, Way::kPcap}) {
                Sample sample;
                std::string why;
                if (!Measure(way, pcapCopy, rate, packets, recordHistory, sample, why)) {
                    state.SkipWithError(why.c_str());
                    return;
                }
                samples[way].push_back(sample);
            }
        }
    }
    for (const auto& [way, list] : samples) {
        auto median = [&](auto field) {
            std::vector<double> values;
            for (const Sample& s : list) {
                values.push_back(static_cast<double>(s.*field));
            }
            return Median(values);
        };
        const std::string name = Name(way);
        state.counters["machine_us_per_pkt_" + name] = median(&Sample::machineUs);
        state.counters["sender_us_per_pkt_" + name] = median(&Sample::senderUs);
        if (way != Way::kNone) {
            state.counters["meter_us_per_pkt_" + name] = median(&Sample::meterUs);
            state.counters["wakeups_per_s_" + name] = median(&Sample::wakeupsPerSecond);
            state.counters["rss_kb_" + name] = median(&Sample::rssKb);
        }
        if (way == Way::kKernel) {
            state.counters["map_kb_kernel"] = median(&Sample::mapKb);
        }
        for (const Sample& s : list) {
            std::fprintf(stderr,
                         "%-6s machine %.2f us/pkt, sender %.3f us/pkt, meter %.3f us/pkt\n",
                         name.c_str(), s.machineUs, s.senderUs, s.meterUs);
        }
    }
}
BENCHMARK(BM_MachineCpuPerPacket)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// What counting per owner in the kernel costs, in the namespace lab (root):
//
// BM_OwnerProgramsPerPacket: each program's run time per run, from the
//   kernel's own statistics (BPF_ENABLE_STATS, as kernel.bpf_stats_enabled=1
//   gives them): egress and ingress for packets that count (UDP between the
//   host and the remote), for packets that do not (UDP on the host's loopback:
//   the programs run for every socket of the machine), the tap per offloaded
//   packet it looks at, and socket creation.
// BM_ConnectClose/0 and /1: a loop of connect() and close() to the remote,
//   without and with the programs attached.
// BM_MeterOwners/RATE/WAY: tallyvane-cli --processes while the host sends UDP
//   at RATE packets a second; WAY 0: owners from the socket tables (a copy of
//   the meter without the loader beside it), 1: counted in the kernel. The
//   meter's CPU time per packet (scheduler run time of its threads) and its
//   peak resident memory.
//
// TV_RATE_SECONDS sets the sending time of BM_MeterOwners (default 10).
#include <arpa/inet.h>
#include <bpf/bpf.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "bench/cli_path.h"
#include "platform/linux/owner_maps.h"
#include "platform/linux/owner_programs.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace {

using tv::linux_os::OwnerDescriptors;
using tv::test::ChildProcess;
using tv::test::InternetTopology;
using tv::test::NetnsLab;

constexpr std::uint16_t kPort = 9500;  // beside the lab's own paths (9000, 9001)
constexpr std::size_t kPayload = 18;

double RateSeconds() {
    if (const char* text = std::getenv("TV_RATE_SECONDS")) {
        const double seconds = std::strtod(text, nullptr);
        if (seconds > 0) {
            return seconds;
        }
    }
    return 10;
}

// Run time and runs of one program, by its descriptor or its link's.
struct Runs {
    std::uint64_t ns = 0;
    std::uint64_t count = 0;
};

Runs ProgramRuns(int programFd) {
    bpf_prog_info info{};
    __u32 length = sizeof info;
    if (bpf_obj_get_info_by_fd(programFd, &info, &length) != 0) {
        return {};
    }
    return {info.run_time_ns, info.run_cnt};
}

Runs LinkRuns(int linkFd) {
    bpf_link_info info{};
    __u32 length = sizeof info;
    if (bpf_obj_get_info_by_fd(linkFd, &info, &length) != 0) {
        return {};
    }
    const int program = bpf_prog_get_fd_by_id(info.prog_id);
    const Runs runs = ProgramRuns(program);
    ::close(program);
    return runs;
}

double NsPerRun(const Runs& before, const Runs& after) {
    const std::uint64_t runs = after.count - before.count;
    return runs == 0 ? 0 : static_cast<double>(after.ns - before.ns) / static_cast<double>(runs);
}

// The programs loaded for the host's namespace and attached, with the host's
// address as what counts, and the tap on its interface.
class AttachedPrograms {
  public:
    bool Attach(const InternetTopology& topo, std::string& reason) {
        bool ok = false;
        NetnsLab::RunIn(topo.host, [&] {
            if (!tv::linux_os::LoadOwnerPrograms(fds_, true, reason)) {
                return;
            }
            tv_rule rule{};
            rule.ifindex = ::if_nametoindex(topo.hostIf.c_str());
            ::inet_pton(AF_INET, InternetTopology::kHostIp, &rule.ipv4_address);
            ::inet_pton(AF_INET, "255.255.255.0", &rule.ipv4_mask);
            const __u32 key = 0;
            bpf_map_update_elem(fds_[OwnerDescriptors::kRuleMap], &key, &rule, BPF_ANY);
            tap_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int program = fds_[OwnerDescriptors::kTapProgram];
            ::setsockopt(tap_, SOL_SOCKET, SO_ATTACH_BPF, &program, sizeof program);
            sockaddr_ll where{};
            where.sll_family = AF_PACKET;
            where.sll_protocol = htons(ETH_P_ALL);
            where.sll_ifindex = static_cast<int>(rule.ifindex);
            ok = ::bind(tap_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
            if (!ok) {
                reason = std::string("cannot bind the tap: ") + std::strerror(errno);
            }
        });
        return ok;
    }
    ~AttachedPrograms() {
        if (tap_ >= 0) {
            ::close(tap_);
        }
    }
    const OwnerDescriptors& Fds() const { return fds_; }

  private:
    OwnerDescriptors fds_;
    int tap_ = -1;
};

std::string Skip() {
    if (!NetnsLab::SkipReason().empty()) {
        return "skipped: " + NetnsLab::SkipReason();
    }
    return {};
}

void BM_OwnerProgramsPerPacket(benchmark::State& state) {
    if (const std::string why = Skip(); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        auto lab = NetnsLab::Create();
        const InternetTopology topo = lab->BuildInternetTopology();
        int remoteSink = -1, hostSink = -1, loopSink = -1;
        NetnsLab::RunIn(topo.remote, [&] {
            remoteSink = tv::test::BindUdp(InternetTopology::kRemoteIp, kPort);
        });
        NetnsLab::RunIn(topo.host, [&] {
            hostSink = tv::test::BindUdp(InternetTopology::kHostIp, kPort);
            loopSink = tv::test::BindUdp("127.0.0.1", kPort);
        });
        tv::test::UdpPaths warm(topo);
        AttachedPrograms programs;
        std::string reason;
        if (!programs.Attach(topo, reason)) {
            state.SkipWithError(("the programs cannot be attached: " + reason).c_str());
            break;
        }
        const int stats = bpf_enable_stats(BPF_STATS_RUN_TIME);
        if (stats < 0) {
            state.SkipWithError("the kernel keeps no run-time statistics of programs");
            break;
        }
        const OwnerDescriptors& fds = programs.Fds();
        auto snapshot = [&] {
            return std::map<std::string, Runs>{
                {"egress", LinkRuns(fds[OwnerDescriptors::kEgressLink])},
                {"ingress", LinkRuns(fds[OwnerDescriptors::kIngressLink])},
                {"create", LinkRuns(fds[OwnerDescriptors::kCreateLink])},
                {"tap", ProgramRuns(fds[OwnerDescriptors::kTapProgram])}};
        };
        constexpr int kPackets = 100000;
        // Counted: sent to the remote, received from it (sockets made after
        // the programs: they carry their owner).
        auto s0 = snapshot();
        NetnsLab::RunIn(topo.host, [&] {
            tv::test::SendUdpPaced(InternetTopology::kHostIp, InternetTopology::kRemoteIp, kPort,
                                   50000, kPackets / 50000.0, kPayload);
        });
        auto s1 = snapshot();
        NetnsLab::RunIn(topo.remote, [&] {
            tv::test::SendUdpPaced(InternetTopology::kRemoteIp, InternetTopology::kHostIp, kPort,
                                   50000, kPackets / 50000.0, kPayload);
        });
        auto s2 = snapshot();
        // Not counted: the host's loopback.
        NetnsLab::RunIn(topo.host, [&] {
            tv::test::SendUdpPaced("127.0.0.1", "127.0.0.1", kPort, 50000, kPackets / 50000.0,
                                   kPayload);
        });
        auto s3 = snapshot();
        // Sockets made.
        NetnsLab::RunIn(topo.host, [&] {
            for (int i = 0; i < 20000; ++i) {
                ::close(::socket(AF_INET, SOCK_DGRAM, 0));
            }
        });
        auto s4 = snapshot();
        state.counters["egress_ns"] = NsPerRun(s0["egress"], s1["egress"]);
        state.counters["ingress_ns"] = NsPerRun(s1["ingress"], s2["ingress"]);
        state.counters["uncounted_ns"] =
            (NsPerRun(s2["egress"], s3["egress"]) + NsPerRun(s2["ingress"], s3["ingress"])) / 2;
        state.counters["tap_ns"] = NsPerRun(s0["tap"], s2["tap"]);
        state.counters["sock_create_ns"] = NsPerRun(s3["create"], s4["create"]);
        ::close(stats);
        for (int fd : {remoteSink, hostSink, loopSink}) {
            ::close(fd);
        }
    }
}
BENCHMARK(BM_OwnerProgramsPerPacket)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ConnectClose(benchmark::State& state) {
    if (const std::string why = Skip(); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    auto lab = NetnsLab::Create();
    const InternetTopology topo = lab->BuildInternetTopology();
    int listener = -1;
    NetnsLab::RunIn(topo.remote, [&] {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPort);
        ::inet_pton(AF_INET, InternetTopology::kRemoteIp, &a.sin_addr);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 4096);
    });
    std::atomic<bool> stop{false};
    std::thread acceptor([&] {
        while (!stop) {
            const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                ::close(c);
            }
        }
    });
    AttachedPrograms programs;
    std::string reason;
    if (state.range(0) == 1 && !programs.Attach(topo, reason)) {
        state.SkipWithError(("the programs cannot be attached: " + reason).c_str());
    } else {
        // With the programs, their own share of each connection's cost.
        const int stats = state.range(0) == 1 ? bpf_enable_stats(BPF_STATS_RUN_TIME) : -1;
        Runs before[3];
        const OwnerDescriptors& fds = programs.Fds();
        const OwnerDescriptors::Index links[3] = {OwnerDescriptors::kCreateLink,
                                                  OwnerDescriptors::kIngressLink,
                                                  OwnerDescriptors::kEgressLink};
        if (stats >= 0) {
            for (int i = 0; i < 3; ++i) {
                before[i] = LinkRuns(fds[links[i]]);
            }
        }
        NetnsLab::RunIn(topo.host, [&] {
            sockaddr_in remote{};
            remote.sin_family = AF_INET;
            remote.sin_port = htons(kPort);
            ::inet_pton(AF_INET, InternetTopology::kRemoteIp, &remote.sin_addr);
            for (auto _ : state) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                // Closed at once with a reset: no TIME-WAIT piles up.
                const linger abort{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
                    state.SkipWithError("connect failed");
                }
                ::close(fd);
            }
        });
        if (stats >= 0) {
            double ns = 0;
            for (int i = 0; i < 3; ++i) {
                const Runs after = LinkRuns(fds[links[i]]);
                ns += static_cast<double>(after.ns - before[i].ns);
            }
            state.counters["programs_ns_per_connection"] =
                ns / static_cast<double>(state.iterations());
            ::close(stats);
        }
    }
    stop = true;
    ::shutdown(listener, SHUT_RDWR);
    acceptor.join();
    ::close(listener);
}
BENCHMARK(BM_ConnectClose)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(3);

// Nanoseconds on a CPU of every thread of pid, and its peak resident memory.
struct Usage {
    long long ns = 0;
    long long peakKb = 0;
};

Usage ReadUsage(pid_t pid) {
    Usage usage;
    const std::string dir = "/proc/" + std::to_string(pid);
    for (const auto& task : std::filesystem::directory_iterator(dir + "/task")) {
        std::ifstream in(task.path() / "schedstat");
        long long ns = 0;
        if (in >> ns) {
            usage.ns += ns;
        }
    }
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            usage.peakKb = std::stoll(line.substr(6));
        }
    }
    return usage;
}

void BM_MeterOwners(benchmark::State& state) {
    if (const std::string why = Skip(); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const int rate = static_cast<int>(state.range(0));
    const bool kernel = state.range(1) == 1;
    for (auto _ : state) {
        auto lab = NetnsLab::Create();
        const InternetTopology topo = lab->BuildInternetTopology();
        int sink = -1;
        NetnsLab::RunIn(topo.remote,
                        [&] { sink = tv::test::BindUdp(InternetTopology::kRemoteIp, kPort); });
        tv::test::UdpPaths warm(topo);
        tv::test::TempDir home;
        std::string meter = tv::bench::CliPath();
        if (!kernel) {
            // Without the loader beside it the meter finds owners in the tables.
            const std::string copy = (home.Path() / "tallyvane-cli").string();
            std::filesystem::copy_file(meter, copy);
            meter = copy;
        }
        auto child = ChildProcess::Start(
            NetnsLab::InNamespace(topo.host, {meter, "--json", "--processes", "--quiet"}),
            {"TALLYVANE_HOME=" + home.Path().string()});
        const std::string expected =
            kernel ? "counted in the kernel" : "comes from the socket tables";
        if (!child || !child->WaitForText(expected)) {
            state.SkipWithError(("the meter did not say " + expected).c_str());
            break;
        }
        // A second of the rate before the window: the capture's ring and the
        // queue have their pages by then.
        NetnsLab::RunIn(topo.host, [&] {
            tv::test::SendUdpPaced(InternetTopology::kHostIp, InternetTopology::kRemoteIp, kPort,
                                   rate, 1, kPayload);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const Usage before = ReadUsage(child->Pid());
        std::uint64_t sent = 0;
        const auto start = std::chrono::steady_clock::now();
        NetnsLab::RunIn(topo.host, [&] {
            sent = tv::test::SendUdpPaced(InternetTopology::kHostIp, InternetTopology::kRemoteIp,
                                          kPort, rate, RateSeconds(), kPayload);
        });
        const double sending =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // its last tick
        const Usage after = ReadUsage(child->Pid());
        child->Signal(SIGTERM);
        child->Wait(20000);
        ::close(sink);
        state.counters["us_per_pkt"] =
            sent == 0 ? 0
                      : static_cast<double>(after.ns - before.ns) / 1e3 / static_cast<double>(sent);
        state.counters["peak_rss_MB"] = static_cast<double>(after.peakKb) / 1024;
        state.counters["sent_pps"] = static_cast<double>(sent) / sending;
        state.SetLabel(kernel ? "kernel" : "tables");
    }
}
BENCHMARK(BM_MeterOwners)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

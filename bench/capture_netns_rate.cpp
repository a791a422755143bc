// End to end in network namespaces: the highest UDP packet rate this machine
// generates from the host namespace to the "remote" one, what tallyvane-cli
// counted of it, what its capture dropped, and the meter's CPU time per
// million packets. The benchmark's arguments are the meter's tick in
// milliseconds and the packets sent; with --processes it also reports the share of the bytes sent
// that the per-executable table gave the sending program (this benchmark) and
// the flow records the queue lost: a long tick at a high rate is where packets
// outrun the tick. Needs root and `ip netns`; skipped otherwise.
#include "bench/cli_path.h"
#include "support/netns.h"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using tv::test::InternetTopology;
using tv::test::NetnsLab;

constexpr std::size_t kPayload = 18;  // 46-byte IPv4 packets

using tv::bench::CliPath;

long long Field(const std::string& json, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    const auto at = json.rfind(tag);
    return at == std::string::npos ? -1 : std::stoll(json.substr(at + tag.size()));
}

// The send_bytes of the executable `name` in the last tick that lists it.
long long SendBytesOf(const std::string& output, const std::string& name) {
    const auto at = output.rfind("{\"name\":\"" + name + "\"");
    if (at == std::string::npos) {
        return -1;
    }
    const auto end = output.find('}', at);
    return Field(output.substr(at, end - at), "send_bytes");
}

std::string OwnName() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : "";
    return path.substr(path.rfind('/') + 1);
}

void BM_NamespaceEndToEnd(benchmark::State& state) {
    auto lab = NetnsLab::Create();
    if (!lab) {
        state.SkipWithError(("skipped: " + NetnsLab::SkipReason()).c_str());
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state) {
        const InternetTopology topo = lab->BuildInternetTopology();
        int sink = -1;
        NetnsLab::RunIn(topo.remote,
                        [&] { sink = tv::test::BindUdp(InternetTopology::kRemoteIp, 9000); });
        NetnsLab::RunIn(topo.host, [&] {
            tv::test::SendUdp(InternetTopology::kHostIp, InternetTopology::kRemoteIp, 9000, 1, 1);
        });
        tv::test::ReceiveUdp(sink, 1, 3000);

        const std::string home = "/tmp/tvbench" + std::to_string(::getpid());
        ::mkdir(home.c_str(), 0700);
        const long long intervalMs = state.range(0);
        const int packets = static_cast<int>(state.range(1));
        auto meter = tv::test::ChildProcess::Start(
            NetnsLab::InNamespace(topo.host, {CliPath(), "--json", "--processes", "--interval",
                                              std::to_string(intervalMs)}),
            {"TALLYVANE_HOME=" + home});
        // The per-executable accounting starts with the first tick.
        if (!meter || !meter->WaitForText("Monitoring interface") ||
            !meter->WaitForText("\"tick\":1,", true, static_cast<int>(intervalMs) + 10000)) {
            state.SkipWithError("tallyvane-cli did not start");
            break;
        }
        // The sending socket stays open until the meter has ticked once more:
        // the owner of a flow is looked up at the tick.
        int sender = -1;
        NetnsLab::RunIn(topo.host,
                        [&] { sender = tv::test::BindUdp(InternetTopology::kHostIp, 0); });
        const auto begin = std::chrono::steady_clock::now();
        tv::test::SendUdpOn(sender, InternetTopology::kRemoteIp, 9000, packets, kPayload);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs + 1500));
        meter->Signal(SIGTERM);
        const tv::test::ProcessResult r = meter->Wait(20000);
        ::close(sender);
        ::close(sink);
        tv::test::RunCommand({"rm", "-rf", home});

        const long long up = Field(r.output, "up_total");
        const double counted =
            up > 0 ? static_cast<double>(up) / tv::test::UdpIpBytes(kPayload) : 0;
        state.counters["sent_pps"] = packets / seconds;
        state.counters["sent"] = packets;
        state.counters["counted"] = counted;
        state.counters["dropped"] = static_cast<double>(Field(r.output, "dropped"));
        state.counters["meter_cpu_s"] = r.cpuSeconds;
        state.counters["meter_sys_s"] = r.systemSeconds;
        state.counters["meter_cpu_s_per_Mpkt"] = counted > 0 ? r.cpuSeconds / (counted / 1e6) : 0;
        const long long own = SendBytesOf(r.output, OwnName());
        state.counters["per_exe_share"] =
            own > 0 ? static_cast<double>(own) /
                          static_cast<double>(packets * tv::test::UdpIpBytes(kPayload))
                    : 0;
        state.counters["flow_records_lost"] =
            static_cast<double>(Field(r.output, "flow_records_lost"));
        state.SetIterationTime(seconds);
    }
}
// A 1 s tick with a million packets; a 10 s tick with 2.5 million, more than
// the flow queue's bound of records per tick if it held one per packet.
BENCHMARK(BM_NamespaceEndToEnd)
    ->Args({1000, 1000000})
    ->Args({10000, 2500000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

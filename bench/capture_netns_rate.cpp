// End to end in network namespaces: the highest UDP packet rate this machine
// generates from the host namespace to the "remote" one, what tallyvane-cli
// counted of it, what its capture dropped, and the meter's CPU time per
// million packets. Needs root and `ip netns`; skipped otherwise.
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
constexpr int kPackets = 1000000;

std::string CliPath() {
    if (const char* path = std::getenv("TALLYVANE_CLI")) {
        return path;
    }
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return "tallyvane-cli";
    }
    std::string dir(self, static_cast<std::size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));  // .../bench
    return dir.substr(0, dir.rfind('/')) + "/tallyvane-cli";
}

long long Field(const std::string& json, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    const auto at = json.rfind(tag);
    return at == std::string::npos ? -1 : std::stoll(json.substr(at + tag.size()));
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
        auto meter = tv::test::ChildProcess::Start(
            NetnsLab::InNamespace(topo.host, {CliPath(), "--json", "--interval", "1000"}),
            {"TALLYVANE_HOME=" + home});
        if (!meter || !meter->WaitForText("Monitoring interface")) {
            state.SkipWithError("tallyvane-cli did not start");
            break;
        }
        double seconds = 0;
        NetnsLab::RunIn(topo.host, [&] {
            const auto begin = std::chrono::steady_clock::now();
            tv::test::SendUdp(InternetTopology::kHostIp, InternetTopology::kRemoteIp, 9000,
                              kPackets, kPayload);
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        meter->Signal(SIGTERM);
        const tv::test::ProcessResult r = meter->Wait(20000);
        ::close(sink);
        tv::test::RunCommand({"rm", "-rf", home});

        const long long up = Field(r.output, "up_total");
        const double counted =
            up > 0 ? static_cast<double>(up) / tv::test::UdpIpBytes(kPayload) : 0;
        state.counters["sent_pps"] = kPackets / seconds;
        state.counters["sent"] = kPackets;
        state.counters["counted"] = counted;
        state.counters["dropped"] = static_cast<double>(Field(r.output, "dropped"));
        state.counters["meter_cpu_s"] = r.cpuSeconds;
        state.counters["meter_sys_s"] = r.systemSeconds;
        state.counters["meter_cpu_s_per_Mpkt"] = counted > 0 ? r.cpuSeconds / (counted / 1e6) : 0;
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_NamespaceEndToEnd)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

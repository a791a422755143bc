// How promptly the meter window's thread answers the desktop while the meter
// ticks on a machine where finding the owners of new flows is expensive:
// 10,000 sockets and 200 processes with 50 open files each, and new flows
// all the time, so that each tick's owner look-up walks every process's
// descriptors. A thread posts an event to the window's thread every 5 ms, as
// a window manager's ping or a click reaches it, and the time until that
// thread handles it is the answer time (p50, p99, max).
//
// range(0): 0 with the fake tables (the look-up costs nothing), 1 with the
// system's own tables under that load. Needs to see every process's
// descriptors (root) for the true cost.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/config.h"
#include "bench/gui_bench_main.h"
#include "meter/qt/tallyvane_dlg.h"
#include "platform/system_platform.h"
#include "support/loopback_pairs.h"
#include "support/platform_over_fake.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProcesses = 200;
constexpr int kFilesEach = 50;
constexpr int kConnections = 5000;  // 10,000 sockets
constexpr auto kRun = std::chrono::seconds(8);
constexpr auto kProbeEvery = std::chrono::milliseconds(5);

// The machine's load, made once: the processes first, so that they do not
// inherit the sockets.
class MachineLoad {
  public:
    MachineLoad() {
        for (int i = 0; i < kProcesses; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                for (int f = 0; f < kFilesEach; ++f) {
                    ::open("/dev/null", O_RDONLY);
                }
                ::pause();
                ::_exit(0);
            }
            if (pid > 0) {
                children_.push_back(pid);
            }
        }
        sockets_ = std::make_unique<tv::test::LoopbackPairs>(kConnections);
    }
    ~MachineLoad() {
        for (pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    const std::string& Error() const { return sockets_->Error(); }

  private:
    std::vector<pid_t> children_;
    std::unique_ptr<tv::test::LoopbackPairs> sockets_;
};

tv::SystemPlatform& System() {
    static tv::SystemPlatform platform;
    return platform;
}

// A new outgoing TCP flow from a local port no socket holds (a connection
// already closed): its owner is looked for in a fresh table.
tv::FlowInfo NewFlow(int i) {
    tv::FlowInfo r;
    r.dwSrcIp = 0x0264A8C0;
    r.dwDstIp = 0x0B000000u + static_cast<std::uint32_t>(i);
    r.wSrcPort = static_cast<std::uint16_t>(50000 + i % 1000);
    r.wDstPort = 443;
    r.cProtocolType = 1;
    r.bUpload = true;
    r.llLength = 1500;
    return r;
}

double Quantile(std::vector<double> sorted, double q) {
    if (sorted.empty()) {
        return 0;
    }
    const auto at = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1));
    return sorted[at];
}

void BM_AnswerTimeWhileTheMeterTicks(benchmark::State& state) {
    const bool systemTables = state.range(0) == 1;
    std::unique_ptr<MachineLoad> load;
    tv::test::PlatformOverFake platform;
    platform.host = &System().GetHost();  // the true clock: the window's ticks are timed
    double walkMs = 0;
    if (systemTables) {
        load = std::make_unique<MachineLoad>();
        if (!load->Error().empty()) {
            state.SkipWithError(load->Error().c_str());
            return;
        }
        platform.tables = &System().SocketTables();
        platform.processes = &System().ProcessList();
        std::vector<tv::TcpTableRow> rows;
        const auto start = Clock::now();
        System().SocketTables().FetchTcpTable(rows);
        walkMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    const tv::TallyvaneConfig config;  // a tick every 1000 ms
    const tv::Localizer localizer;
    QSettings profile(QStringLiteral("/dev/null"), QSettings::IniFormat);
    tv::CTallyvaneDlg dlg(platform, config, localizer, profile);
    dlg.Create();
    dlg.Engine().WaitUntilReady();
    dlg.show();

    QObject receiver;  // on the window's thread
    std::vector<double> answers;
    for (auto _ : state) {
        answers.clear();
        std::atomic<bool> probing{true};
        std::thread probe([&] {
            int flow = 0;
            for (auto next = Clock::now(); probing.load(); next += kProbeEvery) {
                std::this_thread::sleep_until(next);
                if (flow % 20 == 0) {  // new flows every 100 ms
                    dlg.Engine().Queue().Push(NewFlow(flow / 20));
                }
                ++flow;
                const auto posted = Clock::now();
                QMetaObject::invokeMethod(
                    &receiver,
                    [posted, &answers] {
                        answers.push_back(
                            std::chrono::duration<double, std::milli>(Clock::now() - posted)
                                .count());
                    },
                    Qt::QueuedConnection);
            }
        });
        QEventLoop loop;
        QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(kRun), &loop,
                           &QEventLoop::quit);
        loop.exec();
        probing = false;
        probe.join();
        QCoreApplication::processEvents();  // the last answers
    }
    std::sort(answers.begin(), answers.end());
    state.counters["p50_ms"] = Quantile(answers, 0.50);
    state.counters["p99_ms"] = Quantile(answers, 0.99);
    state.counters["max_ms"] = answers.empty() ? 0 : answers.back();
    state.counters["probes"] = static_cast<double>(answers.size());
    state.counters["ticks"] = static_cast<double>(dlg.LastSnapshot().tick);
    state.counters["walk_ms"] = walkMs;
}
BENCHMARK(BM_AnswerTimeWhileTheMeterTicks)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

TALLYVANE_GUI_BENCHMARK_MAIN()

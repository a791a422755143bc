// The two list windows at size: a refresh of the sockets window with 10,000
// sockets (read on the reader's thread, then rebuilt and re-sorted on the
// window's), and a rebuild of the process window with 1,000 executables.
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QSettings>
#include <QTimer>

#include "bench/gui_bench_main.h"
#include "controls/qt/sort_list_ctrl.h"
#include "process/qt/process_dlg.h"
#include "sockets/qt/socket_info_dlg.h"
#include "support/fake_platform.h"

namespace {

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Notes the window thread's processor time when a read's rows reach the
// window (the reader hands them over as a queued call).
class DeliveryClock : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) {
            arrivedMs = ThreadCpuMs();
        }
        return false;
    }
    double arrivedMs = 0;
};

// range(0): the column the list is sorted by (-1: none).
void BM_RefreshSockets10k(benchmark::State& state) {
    tv::test::FakePlatform platform;
    for (int i = 0; i < 10000; ++i) {
        const auto port = static_cast<std::uint16_t>(1024 + i);
        const auto pid = static_cast<std::uint32_t>(100 + i % 400);
        if (i % 3 == 0) {
            platform.tables.AddUdp(port, pid);
        } else {
            platform.tables.AddTcp(port, pid, i % 2 ? tv::kTcpEstablished : tv::kTcpTimeWait);
        }
    }
    for (std::uint32_t pid = 100; pid < 500; ++pid) {
        platform.processes.Set(pid, L"program-" + std::to_wstring(pid * 7919 % 1000));
    }
    const tv::Localizer localizer;
    QSettings profile(QStringLiteral("/dev/null"), QSettings::IniFormat);
    tv::SocketInfoDlg dlg(platform, localizer, profile, nullptr);
    dlg.Create();
    dlg.show();
    // The window thread's processor time from the rows' arrival to the new
    // rows painted: what one refresh costs the window.
    DeliveryClock clock;
    dlg.installEventFilter(&clock);
    double shownMs = 0;
    int shown = 0;
    QObject::connect(&dlg, &tv::SocketInfoDlg::socketsShown, [&] {
        ++shown;
        shownMs = ThreadCpuMs();
    });
    if (state.range(0) >= 0) {
        dlg.List()->SortByColumn(static_cast<int>(state.range(0)), true);
    }
    // The window's event loop is probed every millisecond; its longest gap
    // is how long the window did not answer.
    QTimer probe;
    QElapsedTimer sinceProbe;
    qint64 longestGapNs = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestGapNs = std::max(longestGapNs, sinceProbe.nsecsElapsed());
        sinceProbe.restart();
    });
    probe.start(1);
    double worstGapMs = 0;
    double windowMs = 0;
    for (auto _ : state) {
        const int before = shown;
        QCoreApplication::processEvents();
        sinceProbe.start();
        longestGapNs = 0;
        dlg.RefreshSockets();
        while (shown == before) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        const double paintStartMs = ThreadCpuMs();
        dlg.List()->viewport()->repaint();  // the paint of the new rows
        windowMs += shownMs - clock.arrivedMs + ThreadCpuMs() - paintStartMs;
        QCoreApplication::processEvents();
        longestGapNs = std::max(longestGapNs, sinceProbe.nsecsElapsed());
        worstGapMs = std::max(worstGapMs, static_cast<double>(longestGapNs) / 1e6);
    }
    state.counters["rows"] = dlg.List()->RowCount();
    state.counters["window_cpu_ms"] = windowMs / static_cast<double>(state.iterations());
    state.counters["window_stall_ms_max"] = worstGapMs;
}
BENCHMARK(BM_RefreshSockets10k)
    ->Arg(-1)
    ->Arg(0)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

void BM_RefreshList1kExecutables(benchmark::State& state) {
    std::vector<tv::ProcessInfo> rows(1000);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].strName = L"program-" + std::to_wstring(1000 + i);
        rows[i].llSendBytes = static_cast<std::int64_t>(i * 7919);
        rows[i].llRecvBytes = static_cast<std::int64_t>(i * 104729);
    }
    tv::ProcessInfo unattributed;
    unattributed.strName = L"[no owner/unattributed]";
    unattributed.llRecvBytes = 4000;
    const tv::Localizer localizer;
    tv::ProcessDlg dlg(localizer, nullptr);
    dlg.Create();
    dlg.show();
    if (state.range(0) >= 0) {
        dlg.List()->SortByColumn(static_cast<int>(state.range(0)), false);
    }
    dlg.List()->setCurrentItem(dlg.List()->topLevelItem(0));
    for (auto _ : state) {
        dlg.RefreshList(rows, unattributed);
        QCoreApplication::processEvents();  // and its paint
    }
    state.counters["rows"] = dlg.List()->RowCount();
}
BENCHMARK(BM_RefreshList1kExecutables)->Arg(-1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

TALLYVANE_GUI_BENCHMARK_MAIN()

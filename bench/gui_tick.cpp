// One tick of the meter window with an empty flow queue: the engine's step,
// the labels, the graph (two appends, two redraws), the miniature and the
// tray icon.
#include <QCoreApplication>
#include <QSettings>

#include "base/config.h"
#include "bench/gui_bench_main.h"
#include "meter/qt/tallyvane_dlg.h"
#include "support/fake_platform.h"

namespace {

// range(0): 0 with the window hidden, 1 with it shown.
void BM_SampleTickEmptyQueue(benchmark::State& state) {
    tv::test::FakePlatform platform;  // scripted: no packets arrive
    tv::TallyvaneConfig config;
    config.m_iInterval = 3600000;  // the benchmark ticks the window itself
    const tv::Localizer localizer;
    QSettings profile(QStringLiteral("/dev/null"), QSettings::IniFormat);  // nothing stored
    tv::CTallyvaneDlg dlg(platform, config, localizer, profile);
    dlg.Create();
    dlg.Engine().WaitUntilReady();
    if (state.range(0) == 0) {
        dlg.hide();
    }
    QCoreApplication::processEvents();
    for (auto _ : state) {
        platform.host.tick += 1000;
        dlg.SampleTick();
        QCoreApplication::processEvents();  // the coalesced paints of the tick
    }
    state.counters["queued"] = static_cast<double>(dlg.Engine().Queue().Size());
}
BENCHMARK(BM_SampleTickEmptyQueue)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

TALLYVANE_GUI_BENCHMARK_MAIN()

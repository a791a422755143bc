// A full repaint of a 400 x 150 graph holding two full series, grid and label
// on, as the meter draws it: one off-screen image, one copy to the window.
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QWindow>

#include "bench/gui_bench_main.h"
#include "graph/qt/push_graph.h"

namespace {

void FillGraph(tv::C2DPushGraph& graph) {
    graph.resize(400, 150);
    graph.AddSeries(0, tv::Rgb(0, 255, 0));
    graph.AddSeries(1, tv::Rgb(255, 0, 0));
    graph.SetGridVisible(true);
    graph.SetLabelVisible(true);
    graph.SetGridColour(tv::Rgb(0, 128, 0));
    graph.SetSampleSpacing(2);
    graph.SetGridSpacing(10);
    graph.SetRange(0, 100000);
    graph.SetTopLabel(L"100KB/S");
    for (int i = 0; i < 400; ++i) {
        graph.AppendSample((i * 7919) % 100000, 0);
        graph.AppendSample((i * 104729) % 30000, 1);
    }
}

// Repaint of the shown widget (the window system's backing store included).
void BM_GraphRepaint400x150(benchmark::State& state) {
    tv::C2DPushGraph graph;
    FillGraph(graph);
    graph.show();
    // Until the window is exposed a repaint does nothing.
    for (int i = 0; i < 50 && !graph.windowHandle()->isExposed(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (!graph.windowHandle()->isExposed()) {
        state.SkipWithError("the graph window was never exposed");
        return;
    }
    for (auto _ : state) {
        graph.repaint();
    }
    state.counters["samples"] = static_cast<double>(graph.Model().Series()[0].samples.size());
}
BENCHMARK(BM_GraphRepaint400x150)->Unit(benchmark::kMicrosecond);

// The paint routine alone, rendered into an image.
void BM_GraphRenderToImage400x150(benchmark::State& state) {
    tv::C2DPushGraph graph;
    FillGraph(graph);
    QImage target(400, 150, QImage::Format_RGB32);
    for (auto _ : state) {
        graph.render(&target);
    }
}
BENCHMARK(BM_GraphRenderToImage400x150)->Unit(benchmark::kMicrosecond);

// The tray miniature, drawn once per tick.
void BM_DrawMiniature(benchmark::State& state) {
    tv::C2DPushGraph graph;
    FillGraph(graph);
    QImage target(16, 16, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&target);
        graph.DrawMiniature(painter);
    }
}
BENCHMARK(BM_DrawMiniature)->Unit(benchmark::kMicrosecond);

}  // namespace

TALLYVANE_GUI_BENCHMARK_MAIN()

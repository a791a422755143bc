// Shared main of the desktop benchmarks: Qt's offscreen platform unless the
// caller chose another, a QApplication, then the registered benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>

#define TALLYVANE_GUI_BENCHMARK_MAIN()                        \
    int main(int argc, char** argv) {                         \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) { \
            qputenv("QT_QPA_PLATFORM", "offscreen");          \
        }                                                     \
        QApplication app(argc, argv);                         \
        QApplication::setQuitOnLastWindowClosed(false);       \
        benchmark::Initialize(&argc, argv);                   \
        benchmark::RunSpecifiedBenchmarks();                  \
        benchmark::Shutdown();                                \
        return 0;                                             \
    }

#include "widgetbenchmarks.h"

#include "bench/librarygenerator.h"

#include <QApplication>
#include <benchmark/benchmark.h>

int runWidgetBenchmarks(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The generated libraries close their connections while Qt SQL is still there.
    velm::bench::releaseCachedLibraries();
    return 0;
}

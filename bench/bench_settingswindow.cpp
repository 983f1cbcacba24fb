// The Settings window at 100,000 notes in 2,000 notebooks: making it with its Import tab and
// painting it once, beside what the library's reading alone costs (the sidebar's counts and the
// notebooks, which the window's tabs read). The goal is within 1.5x of that reading.
//
// The library is generated once into VELMORA_BENCH_DIR (or a temporary folder) and takes minutes.

#include "apps/windows/settingsdialog.h"
#include "bench/librarygenerator.h"
#include "bench/widgetbenchmarks.h"
#include "store/core/library.h"

#include <QFile>
#include <QPixmap>
#include <QTabWidget>
#include <benchmark/benchmark.h>

using namespace velm;

namespace {

bench::GeneratedLibrary &settingsLibrary()
{
    static bench::GeneratedLibrary *generated = [] {
        const QString path = bench::benchFilePath(QStringLiteral("settings-library-100000-2000.sqlite3"));
        static bench::GeneratedLibrary made;
        if (QFile::exists(path)) {
            made.path = path;
            made.library = store::Library::open(path);
        } else {
            bench::GeneratorOptions options;
            options.notes = 100000;
            options.notebooks = 2000;
            options.stacks = 40;
            made = bench::generateLibrary(path, options);
        }
        return &made;
    }();
    return *generated;
}

void BM_SettingsMadeAndPainted(benchmark::State &state)
{
    store::Library &library = *settingsLibrary().library;
    for (auto _ : state) {
        app::SettingsDialog dialog(nullptr, nullptr, &library);
        dialog.addImportPage(&library, {}, {}, false);
        dialog.resize(760, 600);
        dialog.showImportPage();
        const QPixmap painted = dialog.grab();
        benchmark::DoNotOptimize(painted.cacheKey());
    }
}
BENCHMARK(BM_SettingsMadeAndPainted)->Unit(benchmark::kMillisecond);

void BM_CountsAndNotebooks(benchmark::State &state)
{
    store::Library &library = *settingsLibrary().library;
    for (auto _ : state) {
        const store::SidebarCounts counts = library.sidebarCounts();
        const QList<store::Notebook> notebooks = library.notebooks();
        benchmark::DoNotOptimize(&counts);
        benchmark::DoNotOptimize(notebooks.size());
    }
}
BENCHMARK(BM_CountsAndNotebooks)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    const int result = runWidgetBenchmarks(argc, argv);
    settingsLibrary().library.reset();
    return result;
}

// The window through an import of 9,700 Markdown notes (bench_fileimport's corpus, two folders
// handed over as another program hands them) into a copy of the 100,000-note library with its
// 20,000 tasks, the window made and started as the program does (counts after the first paint,
// reminders started): one call of
// MainWindow::importFiles on the shown window, timed until the window is idle again, with a 1 ms
// timer on the window's thread. "longestStallMs" is the longest gap between two of its turns over
// the whole call; "refreshStallMs" the longest from the import's end on (the sidebar's counts, the
// list shown for all notes, the imported note chosen), which is what the window alone adds. Wall
// and the process's CPU beside them (medians of three runs), and the process's resident peak.
//
//   VELMORA_BENCH_DIR=<kept folder> QT_QPA_PLATFORM=offscreen build/dev/bench/bench_importrefresh

#include "apps/windows/mainwindow.h"
#include "bench/librarygenerator.h"
#include "bench/machineload.h"
#include "bench/markdowncorpus.h"
#include "store/core/library.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <sys/resource.h>

using namespace velm;

namespace {

constexpr int notesPerFolder = 4850;

const QString &corpus()
{
    static QTemporaryDir folder(bench::benchFilePath(QStringLiteral("importrefresh-XXXXXX")));
    static bool made = false;
    if (!made) {
        bench::writeMarkdownCorpus(folder.path(), notesPerFolder);
        made = true;
    }
    static const QString path = folder.path();
    return path;
}

// The benches' 100,000-note library with its 20,000 tasks, made once where benchmarks keep their
// files and closed before any copy is taken.
QString largeLibrary()
{
    static const QString path = bench::cachedLibraryWithTasks(100000);
    return path;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void importIntoLargeLibraryThroughWindow(benchmark::State &state)
{
    const QStringList folders = {corpus() + QStringLiteral("/Work"), corpus() + QStringLiteral("/Home")};
    const QString source = largeLibrary();
    QTemporaryDir scratch(bench::benchFilePath(QStringLiteral("importrefresh-lib-XXXXXX")));
    std::vector<double> longest;
    std::vector<double> refresh;
    std::vector<double> cpu;
    std::vector<double> wall;
    bench::resetResidentPeak();
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = scratch.filePath(QStringLiteral("library.sqlite3"));
        QFile::remove(path);
        if (!QFile::copy(source, path))
            state.SkipWithError("the library could not be copied");
        auto library = store::Library::open(path);
        {
            app::MainWindow window(*library, nullptr, app::MainWindow::FirstCounts::afterFirstPaint);
            window.resize(1280, 800);
            window.show();
            window.startReminders();
            QEventLoop settle;
            // Start-up's own work (the counts after the first paint, the rest of the list's order,
            // the tasks read in steps, the reminders' first pass) is over before the import.
            QTimer::singleShot(5000, &settle, &QEventLoop::quit);
            settle.exec();

            QElapsedTimer clock;
            qint64 previous = 0;
            qint64 stall = 0;
            qint64 afterImport = 0;
            bool returned = false;
            qint64 returnedAt = 0;
            QTimer frame;
            frame.setInterval(1);
            frame.setTimerType(Qt::PreciseTimer);
            QEventLoop idle;
            QObject::connect(&frame, &QTimer::timeout, &idle, [&] {
                const qint64 now = clock.nsecsElapsed();
                stall = std::max(stall, now - previous);
                if (returned)
                    afterImport = std::max(afterImport, now - previous);
                previous = now;
                if (returned && now - returnedAt > 500'000'000)
                    idle.quit();
            });
            // The import ends with the refresh on this thread; the last turn before it is where
            // the refresh's stall begins.
            const double cpuBefore = cpuSeconds();
            state.ResumeTiming();
            clock.start();
            frame.start();
            window.importFiles(folders);
            const qint64 now = clock.nsecsElapsed();
            afterImport = std::max(afterImport, now - previous);
            stall = std::max(stall, now - previous);
            previous = now;
            returned = true;
            returnedAt = now;
            idle.exec();
            state.PauseTiming();
            cpu.push_back(cpuSeconds() - cpuBefore);
            wall.push_back(double(clock.nsecsElapsed()) / 1e9);
            longest.push_back(double(stall) / 1e6);
            refresh.push_back(double(afterImport) / 1e6);
        }
        library.reset();
        state.ResumeTiming();
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    state.counters["longestStallMs"] = median(longest);
    state.counters["refreshStallMs"] = median(refresh);
    state.counters["maxRefreshStallMs"] = refresh.empty() ? 0 : *std::max_element(refresh.begin(), refresh.end());
    state.counters["cpu_s"] = median(cpu);
    state.counters["wall_s"] = median(wall);
    state.counters["peakMB"] = bench::residentPeakMb();
    state.counters["load1"] = bench::load1();
}

} // namespace

BENCHMARK(importIntoLargeLibraryThroughWindow)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

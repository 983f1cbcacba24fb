// A quiet pass of the sync service over a folder repository that already holds a library of
// 100,000 notes, beside the floor it is held to: the sync engine's own pass plus counting what is
// waiting, run straight on a connection of their own. The service's pass also reports the time
// its own thread (the window's) spent on it: handing the pass over, then every event that thread
// was given while the pass ran (the progress it was shown, the outcome taken back), each timed from
// its delivery to its return.

#include "bench/librarygenerator.h"

#include "storage/credentials.h"
#include "store/core/library.h"
#include "sync/pass/syncengine.h"
#include "sync/providers/folderprovider.h"
#include "sync/service/syncservice.h"
#include "tests/sync/service/synctesthost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <map>

using namespace velm;

namespace {

using Host = testing::SyncTestHost;

// Time the window's thread spent handling events while a pass ran. The dispatcher's own signals
// can't tell it: with the GLib loop "about to block" comes before the wait and the events it then
// delivers, and "awake" after them, so the time between them leaves the work out.
std::atomic<bool> counting{false};
qint64 busyNs = 0; // written on the window's thread only
thread_local int deliveryDepth = 0;

class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool outermost = deliveryDepth == 0 && counting.load(std::memory_order_relaxed) &&
                               QThread::currentThread() == thread();
        ++deliveryDepth;
        const auto leaving = qScopeGuard([] { --deliveryDepth; });
        if (!outermost)
            return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        busyNs += timer.nsecsElapsed();
        return handled;
    }
};

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

sync::SyncReport enginePass(store::Library &library, const QString &root)
{
    sync::FolderStorageProvider folder(root);
    sync::SyncOptions options;
    options.target = QStringLiteral("primary");
    sync::SyncEngine engine(&library, &folder, options);
    return engine.run();
}

// A repository that holds the library, kept for the process.
QString syncedRepository(int notes)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    auto &folder = folders[notes];
    if (!folder) {
        store::Library &library = *bench::cachedLibrary(notes).library;
        folder = std::make_unique<QTemporaryDir>(bench::benchFilePath(QStringLiteral("syncservice-XXXXXX")));
        library.clearSyncTarget(QStringLiteral("primary"));
        enginePass(library, folder->path());
    }
    return folder->path();
}

void servicePass(benchmark::State &state)
{
    bench::GeneratedLibrary &generated = bench::cachedLibrary(int(state.range(0)));
    const QString root = syncedRepository(int(state.range(0)));
    QTemporaryDir data(bench::benchFilePath(QStringLiteral("syncservicedata-XXXXXX")));
    storage::ProviderConfiguration folder;
    folder.kind = sync::ProviderKind::folder;
    storage::saveStorageSettings(storage::storageSettingsPath(data.path()), storage::makeStorageSettings(folder));
    Host host(generated.path);
    storage::SyncService service(data.path());
    service.tokenVault = std::make_shared<storage::MemoryVault>();
    service.providerOverride = [root](const storage::ProviderConfiguration &configuration) {
        return std::make_shared<sync::FolderStorageProvider>(root, configuration.kind);
    };
    const auto runPass = [&service] {
        bool done = false;
        QEventLoop loop;
        QElapsedTimer handing;
        handing.start();
        service.syncNow(true, [&] {
            done = true;
            loop.quit();
        });
        if (counting.load(std::memory_order_relaxed))
            busyNs += handing.nsecsElapsed();
        if (!done)
            loop.exec();
    };
    service.start(&host);
    runPass(); // opens the service's connection
    // The thread's CPU clock is printed beside it but is no measure here: on this machine a thread
    // asleep in poll() is charged about a millisecond a second while another thread of the process
    // works, which over a five-second pass was more than everything the thread ran.
    busyNs = 0;
    double guiSeconds = 0;
    for (auto _ : state) {
        const double before = threadSeconds();
        counting = true;
        runPass();
        counting = false;
        guiSeconds += threadSeconds() - before;
        if (service.status.kind != storage::SyncStatus::Kind::synced)
            state.SkipWithError("the pass failed");
    }
    service.stop();
    state.counters["gui_ms_per_pass"] = double(busyNs) / 1e6 / double(state.iterations());
    state.counters["gui_cpu_clock_ms_per_pass"] = guiSeconds * 1000.0 / double(state.iterations());
}

void enginePassAndCount(benchmark::State &state)
{
    bench::GeneratedLibrary &generated = bench::cachedLibrary(int(state.range(0)));
    const QString root = syncedRepository(int(state.range(0)));
    const auto library = store::Library::open(generated.path);
    for (auto _ : state) {
        const sync::SyncReport report = enginePass(*library, root);
        if (report.pulled != 0 || report.pushed != 0)
            state.SkipWithError("the pass was not quiet");
        benchmark::DoNotOptimize(storage::countPending(*library));
    }
}

} // namespace

BENCHMARK(servicePass)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(enginePassAndCount)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    TimedApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::releaseCachedLibraries();
    return 0;
}

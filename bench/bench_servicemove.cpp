// Moving a library of 10,000 generated notes, a tenth of them with an attachment, from one folder
// to another: through the sync service's move (recorded, run on its worker, switched and finished,
// with progress reaching the window's thread) against the migration engine's run alone over the
// same folders. The service's move should stay within 1.1 times the engine's run, and the window's
// thread should never wait more than 50 ms meanwhile ("stallMs": the longest gap between ticks of a
// 5 ms timer beyond its interval).

#include "bench/librarygenerator.h"
#include "store/core/library.h"
#include "sync/migration/migrationengine.h"
#include "sync/pass/syncengine.h"
#include "sync/providers/folderprovider.h"
#include "sync/service/storagesettings.h"
#include "sync/service/syncservice.h"
#include "sync/service/synchost.h"
#include "tests/sync/service/synctesthost.h"

#include "storage/credentials.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

using namespace velm;

struct Setup {
    QTemporaryDir dir;
    QString libraryPath;
    QString places;
};

// The library, once: 10,000 notes, every tenth with an attachment, synced to the folder "source".
Setup &setup()
{
    static Setup *made = nullptr;
    if (made)
        return *made;
    made = new Setup;
    made->libraryPath = made->dir.filePath(QStringLiteral("velmora.sqlite3"));
    made->places = made->dir.filePath(QStringLiteral("places"));
    bench::GeneratorOptions options;
    options.notes = 10000;
    bench::GeneratedLibrary generated = bench::generateLibrary(made->libraryPath, options);
    for (int k = 0; k < options.notes; k += 10) {
        QBuffer buffer;
        buffer.setData(QByteArray("attachment ").repeated(20) + QByteArray::number(k));
        buffer.open(QIODevice::ReadOnly);
        generated.library->addResource(buffer, QStringLiteral("a.bin"), QString(), QString(), QString());
    }
    sync::FolderStorageProvider source(made->places + QStringLiteral("/source"));
    sync::SyncOptions sync;
    sync.target = QStringLiteral("primary");
    sync.deviceName = QStringLiteral("Bench");
    sync::SyncEngine(generated.library.get(), &source, sync).run();
    return *made;
}

storage::ProviderConfiguration folderPlace(const QString &root)
{
    storage::ProviderConfiguration place;
    place.kind = sync::ProviderKind::folder;
    place.storageRoot = root;
    return place;
}

// Each round moves the library twice from the place it is in: once with the engine alone into a
// folder of its own (its sync state cleared afterwards), and once through the service's move, which
// then makes the new folder the library's place. Run side by side, both meet the same disk and the
// same page cache; run as two benchmarks one after the other, whichever came first paid for the
// writes the generator left behind, and the two differed by a fifth either way from run to run.
void moveBothWays(benchmark::State &state)
{
    Setup &s = setup();
    QTemporaryDir data;
    storage::saveStorageSettings(storage::storageSettingsPath(data.path()),
                                 storage::makeStorageSettings(folderPlace(QStringLiteral("source"))));
    testing::SyncTestHost host(s.libraryPath);
    storage::SyncService service(data.path());
    service.tokenVault = std::make_shared<storage::MemoryVault>();
    const QString places = s.places;
    service.providerOverride = [places](const storage::ProviderConfiguration &place) -> std::shared_ptr<sync::StorageProvider> {
        if (place.kind != sync::ProviderKind::folder)
            return nullptr;
        return std::make_shared<sync::FolderStorageProvider>(places + u'/' + place.storageRoot.value_or(QString()));
    };
    service.start(&host);
    // Sleeps between events as the window's own loop does (processEvents with a time limit never
    // waits, and its spinning took a core and the event queue's lock from the move); the timer
    // wakes it at least every 50 ms.
    const auto waitUntil = [](const std::function<bool()> &condition) {
        QTimer wake;
        wake.start(50);
        while (!condition())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    waitUntil([&] { return !service.syncing; });
    auto library = store::Library::open(s.libraryPath);

    qint64 longestStall = 0;
    QElapsedTimer sinceTick;
    QTimer ticks;
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, sinceTick.restart() - 5);
    });
    double engineSeconds = 0;
    double serviceSeconds = 0;
    QString place = QStringLiteral("source");
    // Counted across repetitions, so that none copies into a folder an earlier one filled.
    static int round = 0;
    for (auto _ : state) {
        ++round;
        QElapsedTimer took;
        took.start();
        {
            sync::FolderStorageProvider from(s.places + u'/' + place);
            sync::FolderStorageProvider to(s.places + QStringLiteral("/engine-%1").arg(round));
            sync::MigrationEngine engine(library.get(), &from, &to, QStringLiteral("bench%1").arg(round), false, {},
                                         QStringLiteral("Bench"));
            benchmark::DoNotOptimize(engine.run().verifiedItems);
            engineSeconds += double(took.nsecsElapsed()) / 1e9;
            library->clearSyncTarget(engine.target());
        }

        bool ended = false;
        QString failure;
        const QString next = QStringLiteral("service-%1").arg(round);
        took.start();
        sinceTick.start();
        ticks.start();
        service.migrate(folderPlace(next), false, [&](const sync::MigrationSummary &) { ended = true; },
                        [&](const storage::Failure &failed) {
                            failure = failed.message;
                            ended = true;
                        });
        waitUntil([&] { return ended; });
        serviceSeconds += double(took.nsecsElapsed()) / 1e9;
        ticks.stop();
        if (!failure.isEmpty()) {
            state.SkipWithError(qPrintable(failure));
            break;
        }
        place = next;
        waitUntil([&] { return !service.syncing; });
    }
    state.counters["engine_s"] = engineSeconds / double(state.iterations());
    state.counters["service_s"] = serviceSeconds / double(state.iterations());
    state.counters["ratio"] = engineSeconds > 0 ? serviceSeconds / engineSeconds : 0;
    state.counters["stallMs"] = double(longestStall);
    service.stop();
}

} // namespace

BENCHMARK(moveBothWays)->Unit(benchmark::kSecond)->Iterations(3);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

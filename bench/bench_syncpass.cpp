// Sync passes over a folder repository, each beside the floor it is held to:
// - the first push of a generated library into an empty folder, against reading every payload as
//   the push does (bench_syncpush's listing) and writing the same item files with QSaveFile;
// - an idle pass over a repository that holds the library already, against hashing every file of
//   the repository once and reading the target's synced states.

#include "bench/librarygenerator.h"

#include "store/core/library.h"
#include "sync/engine/itemfiles.h"
#include "sync/pass/syncengine.h"
#include "sync/providers/folderprovider.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <map>

using namespace velm;

namespace {

sync::SyncReport pass(store::Library &library, const QString &root, const QString &target)
{
    // The provider and the engine are new for each pass, so what one pass leaves for the next is
    // in the library, under the target's name, and in the folder.
    sync::FolderStorageProvider folder(root);
    sync::SyncOptions options;
    options.target = target;
    options.deviceName = QStringLiteral("bench");
    // A constant time keeps the clock from making one run differ from another; firstPushFloor
    // stamps its envelopes with the same value.
    options.clock = [] { return qint64(1767225600000); };
    sync::SyncEngine engine(&library, &folder, options);
    return engine.run();
}

void firstPush(benchmark::State &state)
{
    store::Library &library = *bench::cachedLibrary(int(state.range(0))).library;
    int round = 0;
    qint64 pushed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir(bench::benchFilePath(QStringLiteral("syncpass-XXXXXX")));
        // The library keeps synced states by target, so a name of its own (bench-1, bench-2) makes
        // each round a first push.
        const QString target = QStringLiteral("bench-%1").arg(++round);
        state.ResumeTiming();
        pushed += pass(library, dir.path(), target).pushed;
        state.PauseTiming();
        // round starts at 0 again when the benchmark is repeated on the same cached library. If
        // the states of bench-1 stayed, the next push under that name would not be a first one.
        library.clearSyncTarget(target);
        state.ResumeTiming();
    }
    // The sum over all rounds divided by their number gives the items of one pass.
    state.counters["pushed"] = benchmark::Counter(double(pushed) / double(state.iterations()));
}

// What any push must do: read every item's payload and write its file whole.
void firstPushFloor(benchmark::State &state)
{
    store::Library &library = *bench::cachedLibrary(int(state.range(0))).library;
    qint64 written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir(bench::benchFilePath(QStringLiteral("syncfloor-XXXXXX")));
        // QSaveFile doesn't create missing folders, so each kind's folder is made beforehand, with
        // the timer paused.
        for (const sync::Kind kind : sync::allKinds())
            QDir(dir.path()).mkpath(QStringLiteral("items/") + sync::kindName(kind));
        state.ResumeTiming();
        benchmark::DoNotOptimize(library.lastChangeSeq());
        for (const store::SyncItemRef &ref : library.allSyncItems()) {
            const store::SyncItem item = library.itemPayload(ref.kind, ref.id);
            const QByteArray bytes = sync::writeItem(
                sync::ItemEnvelope::make(item.kind, item.id, item.payload, item.files,
                                         QStringLiteral("device"), QStringLiteral("bench"), 1767225600000));
            // QSaveFile writes to a temporary file that takes the final name only at commit. A
            // short write counts as a failure too. SkipWithError doesn't leave the loop by itself,
            // so the remaining items of this round are still written.
            QSaveFile file(dir.filePath(sync::itemPath(item.kind, item.id)));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
                state.SkipWithError("write failed");
            ++written;
        }
    }
    state.counters["written"] = benchmark::Counter(double(written) / double(state.iterations()));
}

// A repository that holds the library, kept for the process.
QString syncedRepository(store::Library &library, int notes)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    // The first request for a size inserts a null pointer, which marks the repository as not made
    // yet. Each note count gets a folder of its own, removed when the process ends.
    auto &folder = folders[notes];
    if (!folder) {
        folder = std::make_unique<QTemporaryDir>(bench::benchFilePath(QStringLiteral("syncidle-XXXXXX")));
        // States left under this target would describe another folder, and the pass could take
        // items as synced that the new, empty one lacks.
        library.clearSyncTarget(QStringLiteral("idle"));
        pass(library, folder->path(), QStringLiteral("idle"));
    }
    return folder->path();
}

void idlePass(benchmark::State &state)
{
    store::Library &library = *bench::cachedLibrary(int(state.range(0))).library;
    // Whichever idle benchmark comes first makes the repository, here outside the timed loop; the
    // other one finds it ready.
    const QString root = syncedRepository(library, int(state.range(0)));
    for (auto _ : state) {
        const sync::SyncReport report = pass(library, root, QStringLiteral("idle"));
        // A pass that moved items did more than check, and its time could not be set beside the
        // floor.
        if (report.pulled != 0 || report.pushed != 0)
            state.SkipWithError("the pass was not idle");
    }
}

void idlePassFloor(benchmark::State &state)
{
    store::Library &library = *bench::cachedLibrary(int(state.range(0))).library;
    const QString root = syncedRepository(library, int(state.range(0)));
    for (auto _ : state) {
        qint64 files = 0;
        QDirIterator it(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QCryptographicHash hash(QCryptographicHash::Sha256);
            // addData reads the open file to its end in pieces, so a large file isn't held in
            // memory whole.
            if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
                state.SkipWithError("read failed");
            benchmark::DoNotOptimize(hash.result());
            ++files;
        }
        benchmark::DoNotOptimize(library.syncedItems(QStringLiteral("idle")).size());
        state.counters["files"] = double(files);
    }
}

} // namespace

// The iterations are fixed, or the library would repeat these long runs until it had enough time
// measured. With one iteration the pushed and written counters are the totals of a single push.
BENCHMARK(firstPush)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(firstPushFloor)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(idlePass)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(idlePassFloor)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Closes the cached libraries while the application object still exists; references taken from
    // cachedLibrary must not be used after this.
    bench::releaseCachedLibraries();
    return 0;
}

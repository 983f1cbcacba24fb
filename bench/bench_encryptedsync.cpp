// An encrypted library's repository in a folder, each beside the floor it is held to:
// - list and changes of the items through the encrypting provider, against the folder
//   provider's own list and changes of the sealed files (names are mapped through the MACs of the
//   library's items, computed once per provider);
// - the first push of a generated library through the encrypting provider into an empty folder,
//   against reading every payload as the push does (bench_syncpush's listing) and sealing every
//   item file;
// - the same first push through the folder provider alone, and the sealing of every item file by
//   itself: together the fair floor of the sealed push, which writes the files the plain push does.

#include "bench/librarygenerator.h"

#include "store/core/library.h"
#include "store/core/statements.h"
#include "sync/engine/itemfiles.h"
#include "sync/pass/syncengine.h"
#include "sync/providers/folderprovider.h"
#include "vault/crypto/envelope.h"
#include "vault/crypto/keymanager.h"
#include "vault/crypto/primitives.h"
#include "vault/encryptingprovider.h"
#include "vault/manifeststore.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <map>
#include <utility>
#include <vector>

using namespace velm;

namespace {

const crypto::keymanager::ManifestAndKeys &benchVault()
{
    static const crypto::keymanager::ManifestAndKeys vault =
        crypto::keymanager::createForRootKey(QByteArray(32, 'k'), QUuid::fromString(QStringLiteral("{94c1e7d2-05ab-4f38-8e6d-1a2b3c4d5e6f}")));
    return vault;
}

std::shared_ptr<vault::EncryptingStorageProvider> sealed(const QString &root, store::Library &library)
{
    const auto provider = std::make_shared<vault::EncryptingStorageProvider>(
        std::make_shared<sync::FolderStorageProvider>(root),
        vault::VaultManifestStore::inMemory(benchVault().keys, benchVault().manifest));
    provider->setLedger(&library);
    return provider;
}

sync::SyncReport pushSealed(store::Library &library, const QString &root, const QString &target,
                            QString *repositoryId = nullptr)
{
    const auto provider = sealed(root, library);
    // As the sync worker runs a pass of an encrypted target.
    const bool convert = provider->reconcile(&library, target, true, 1767225600000).conversionPending;
    sync::SyncOptions options;
    options.target = target;
    options.deviceName = QStringLiteral("bench");
    options.clock = [] { return qint64(1767225600000); };
    options.beforeRecordingPushed = [&provider] { provider->recordCounters(); };
    const sync::SyncReport report = sync::SyncEngine(&library, provider.get(), options).run();
    if (convert)
        provider->convertReadable(&library, target);
    provider->clearReadCache();
    if (repositoryId)
        *repositoryId = provider->repositoryId();
    return report;
}

// The item ledger of a repository that is thrown away: left behind, every round would push into a
// ledger grown by the rounds before it.
void forgetLedger(store::Library &library, const QString &repositoryId)
{
    store::execute(library.database(), QStringLiteral("DELETE FROM sync_meta WHERE key LIKE ?"),
                   {QStringLiteral("seen.") + repositoryId + QStringLiteral("/%")});
}

// A sealed repository that holds the library, kept for the process.
QString sealedRepository(store::Library &library, int notes)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    auto &folder = folders[notes];
    if (!folder) {
        folder = std::make_unique<QTemporaryDir>(bench::benchFilePath(QStringLiteral("sealedrepo-XXXXXX")));
        library.clearSyncTarget(QStringLiteral("sealed"));
        pushSealed(library, folder->path(), QStringLiteral("sealed"));
    }
    return folder->path();
}

void listInner(benchmark::State &state)
{
    store::Library &library = *bench::cachedLibrary(int(state.range(0))).library;
    sync::FolderStorageProvider folder(sealedRepository(library, int(state.range(0))));
    for (auto _ : state)
        state.counters["entries"] = double(folder.list(QStringLiteral("e1/items")).size());
}

void listSealed(benchmark::State &state)
{
    store::Library &library = *bench::cachedLibrary(int(state.range(0))).library;
    const auto provider = sealed(sealedRepository(library, int(state.range(0))), library);
    provider->list(QStringLiteral("items"));
    for (auto _ : state)
        state.counters["entries"] = double(provider->list(QStringLiteral("items")).size());
}

void changesInner(benchmark::State &state)
{
    store::Library &library = *bench::cachedLibrary(int(state.range(0))).library;
    sync::FolderStorageProvider folder(sealedRepository(library, int(state.range(0))));
    for (auto _ : state)
        state.counters["entries"] = double(folder.changesUnder(std::nullopt, QStringLiteral("e1/items")).entries.size());
}

void changesSealed(benchmark::State &state)
{
    store::Library &library = *bench::cachedLibrary(int(state.range(0))).library;
    const auto provider = sealed(sealedRepository(library, int(state.range(0))), library);
    provider->list(QStringLiteral("items"));
    for (auto _ : state)
        state.counters["entries"] = double(provider->changes(std::nullopt).entries.size());
}

void firstPushSealed(benchmark::State &state)
{
    store::Library &library = *bench::cachedLibrary(int(state.range(0))).library;
    int round = 0;
    qint64 pushed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir(bench::benchFilePath(QStringLiteral("sealedpush-XXXXXX")));
        const QString target = QStringLiteral("sealedpush-%1").arg(++round);
        state.ResumeTiming();
        QString repositoryId;
        pushed += pushSealed(library, dir.path(), target, &repositoryId).pushed;
        state.PauseTiming();
        library.clearSyncTarget(target);
        forgetLedger(library, repositoryId);
        state.ResumeTiming();
    }
    state.counters["pushed"] = benchmark::Counter(double(pushed) / double(state.iterations()));
}

// The engine's first push of the same library into an empty folder, nothing sealed.
void firstPushPlain(benchmark::State &state)
{
    store::Library &library = *bench::cachedLibrary(int(state.range(0))).library;
    int round = 0;
    qint64 pushed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir(bench::benchFilePath(QStringLiteral("plainpush-XXXXXX")));
        const QString target = QStringLiteral("plainpush-%1").arg(++round);
        sync::FolderStorageProvider folder(dir.path());
        sync::SyncOptions options;
        options.target = target;
        options.deviceName = QStringLiteral("bench");
        options.clock = [] { return qint64(1767225600000); };
        state.ResumeTiming();
        pushed += sync::SyncEngine(&library, &folder, options).run().pushed;
        state.PauseTiming();
        library.clearSyncTarget(target);
        state.ResumeTiming();
    }
    state.counters["pushed"] = benchmark::Counter(double(pushed) / double(state.iterations()));
}

// Only what sealing adds to an item file: its name's MAC, the header and the envelope.
void sealEveryItem(benchmark::State &state)
{
    store::Library &library = *bench::cachedLibrary(int(state.range(0))).library;
    const crypto::VaultKeys &keys = benchVault().keys;
    std::vector<std::pair<QString, QByteArray>> files;
    for (const store::SyncItemRef &ref : library.allSyncItems()) {
        const store::SyncItem item = library.itemPayload(ref.kind, ref.id);
        files.emplace_back(QStringLiteral("item:") + sync::kindName(item.kind) + u':' + item.id,
                           sync::writeItem(sync::ItemEnvelope::make(item.kind, item.id, item.payload, item.files,
                                                                    QStringLiteral("device"), QStringLiteral("bench"),
                                                                    1767225600000)));
    }
    qint64 sealedBytes = 0;
    for (auto _ : state) {
        for (const auto &[label, bytes] : files)
            sealedBytes += crypto::envelope::seal(vault::itemWithHeader(1, bytes), crypto::envelope::repositoryItem,
                                                  keys.nameMac(label), keys, crypto::randomUuid())
                               .size();
    }
    benchmark::DoNotOptimize(sealedBytes);
}

// bench_syncpush's first push from the listing, and every item file sealed as the provider seals it.
void firstPushSealedFloor(benchmark::State &state)
{
    store::Library &library = *bench::cachedLibrary(int(state.range(0))).library;
    const crypto::VaultKeys &keys = benchVault().keys;
    qint64 sealedBytes = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(library.lastChangeSeq());
        for (const store::SyncItemRef &ref : library.allSyncItems()) {
            const store::SyncItem item = library.itemPayload(ref.kind, ref.id);
            benchmark::DoNotOptimize(store::payloadHash(item));
            const QByteArray bytes = sync::writeItem(
                sync::ItemEnvelope::make(item.kind, item.id, item.payload, item.files, QStringLiteral("device"),
                                         QStringLiteral("bench"), 1767225600000));
            const QString label = QStringLiteral("item:") + sync::kindName(item.kind) + u':' + item.id;
            sealedBytes += crypto::envelope::seal(vault::itemWithHeader(1, bytes), crypto::envelope::repositoryItem,
                                                  keys.nameMac(label), keys, crypto::randomUuid())
                               .size();
        }
    }
    benchmark::DoNotOptimize(sealedBytes);
}

} // namespace

BENCHMARK(listInner)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(listSealed)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(changesInner)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(changesSealed)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(firstPushSealed)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(firstPushSealedFloor)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(firstPushPlain)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(sealEveryItem)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::releaseCachedLibraries();
    return 0;
}

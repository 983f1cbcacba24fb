// iCloud and moves between storages at 100,000 items. The first benchmark counts the CloudKit
// stand-in's requests for a push of one note with one attachment into a zone of 100,000 records:
// the list of "blobs" walks the whole change feed. The second moves a library of generated notes
// from one folder to another with the migration engine, against a first push of the same library
// into an empty folder followed by one read of every file: the move should stay within 2.5 times
// that.

#include "bench/librarygenerator.h"
#include "sync/engine/itemfiles.h"
#include "sync/migration/migrationengine.h"
#include "sync/pass/syncengine.h"
#include "sync/providers/folderprovider.h"
#include "sync/providers/icloudprovider.h"
#include "tests/sync/providers/cloudkitfake.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

velm::testing::CloudKitFake *cloudKit = nullptr;

int requestsSince(velm::testing::ControlledFake &fake)
{
    int total = 0;
    const QJsonObject counts = fake.control(QStringLiteral("counts")).value("counts").toObject();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        total += it.value().toInt();
    return total;
}

// What a pass pushing one note with one attachment asks of the provider: the list of attachments
// present, the attachment, then the item.
void pushWithAttachment(benchmark::State &state)
{
    using namespace velm::sync;
    static bool filled = false;
    if (!filled) {
        cloudKit->control(QStringLiteral("bulk"), {{"folder", "Library/items/note"}, {"count", 100000}});
        cloudKit->control(QStringLiteral("config"), {{"log_requests", false}});
        filled = true;
    }
    const auto provider = cloudKit->provider(cloudKit->session(), QStringLiteral("Library"));
    int requests = 0;
    static int round = 0; // repetitions write new files
    for (auto _ : state) {
        requestsSince(*cloudKit);
        const std::vector<RemoteEntry> blobs = provider->list(QStringLiteral("blobs"));
        benchmark::DoNotOptimize(blobs.size());
        const QByteArray attachment = QByteArray::number(++round).repeated(1000);
        provider->write(QStringLiteral("blobs/b%1").arg(round), attachment, {WriteCondition::createOnly, {}});
        provider->write(QStringLiteral("items/note/n%1.json").arg(round), "{}", {WriteCondition::createOnly, {}});
        requests = requestsSince(*cloudKit);
    }
    state.counters["requests"] = requests;
}

void removeFolder(const QString &path)
{
    QDir(path).removeRecursively();
    QDir().mkpath(path);
}

// A first push of the library into an empty folder, then one read of every file written.
void firstPushAndRead(benchmark::State &state)
{
    using namespace velm;
    bench::GeneratedLibrary &generated = bench::cachedLibrary(int(state.range(0)));
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("push"));
    for (auto _ : state) {
        state.PauseTiming();
        removeFolder(folder);
        generated.library->clearSyncTarget(QStringLiteral("bench-push"));
        state.ResumeTiming();
        sync::FolderStorageProvider provider(folder);
        sync::SyncOptions options;
        options.target = QStringLiteral("bench-push");
        options.deviceName = QStringLiteral("Bench");
        sync::SyncEngine(generated.library.get(), &provider, options).run();
        qint64 bytes = 0;
        for (const sync::RemoteEntry &entry : provider.list(QString()))
            bytes += provider.read(entry.path)->bytes.size();
        benchmark::DoNotOptimize(bytes);
    }
}

// The move from one folder (the library's storage) to an empty one.
void moveBetweenFolders(benchmark::State &state)
{
    using namespace velm;
    bench::GeneratedLibrary &generated = bench::cachedLibrary(int(state.range(0)));
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    const QString destination = dir.filePath(QStringLiteral("destination"));
    removeFolder(source);
    {
        sync::FolderStorageProvider provider(source);
        sync::SyncOptions options;
        options.target = QStringLiteral("primary");
        options.deviceName = QStringLiteral("Bench");
        sync::SyncEngine(generated.library.get(), &provider, options).run();
    }
    int items = 0;
    for (auto _ : state) {
        state.PauseTiming();
        removeFolder(destination);
        state.ResumeTiming();
        sync::FolderStorageProvider from(source);
        sync::FolderStorageProvider to(destination);
        sync::MigrationEngine engine(generated.library.get(), &from, &to, QStringLiteral("bench"), false, {},
                                     QStringLiteral("Bench"));
        items = engine.run().verifiedItems;
    }
    state.counters["items"] = items;
}

} // namespace

BENCHMARK(pushWithAttachment)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(firstPushAndRead)->Arg(10000)->Arg(100000)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(moveBetweenFolders)->Arg(10000)->Arg(100000)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    velm::testing::CloudKitFake fake;
    const QString failed = fake.start(QStringLiteral(VELMORA_SOURCE_DIR "/tests/sync/providers/cloudkit_fake.py"));
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failed));
        return 1;
    }
    cloudKit = &fake;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    velm::bench::releaseCachedLibraries();
    return 0;
}

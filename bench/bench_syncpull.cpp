// A second device's first pass: a new, empty library syncs as "primary" with a folder repository
// that a first library of 10,000 generated notes and 400 attachments pushed. Timed through the
// sync engine and the folder provider as the sync service runs them (pull, then the push that
// finds nothing to send). Beside wall time: the process's user and system CPU, and from
// /proc/self/io the write calls and bytes of the pass, per pulled item. The first library and the
// repository are made once per process and are not timed; each run pulls into a library of its
// own. Compare with bench_fileimport's importIntoEmpty (the same number of notes from files).

#include "bench/librarygenerator.h"

#include "store/core/library.h"
#include "sync/pass/syncengine.h"
#include "sync/providers/folderprovider.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace velm;

namespace {

constexpr int notes = 10000;
constexpr int attachments = 400;

struct IoCounts {
    qint64 writeCalls = 0;
    qint64 writeBytes = 0;
};

IoCounts ioCounts()
{
    IoCounts counts;
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return counts;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("syscw:"))
            counts.writeCalls = line.mid(6).trimmed().toLongLong();
        else if (line.startsWith("write_bytes:"))
            counts.writeBytes = line.mid(12).trimmed().toLongLong();
    }
    return counts;
}

double cpuSeconds(bool system)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const timeval &t = system ? usage.ru_stime : usage.ru_utime;
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

sync::SyncReport pass(store::Library &library, const QString &root)
{
    sync::FolderStorageProvider folder(root);
    sync::SyncOptions options;
    options.target = QStringLiteral("primary");
    options.deviceName = QStringLiteral("bench");
    options.clock = [] { return qint64(1767225600000); };
    sync::SyncEngine engine(&library, &folder, options);
    return engine.run();
}

// The first library with its attachments (photos and documents of 8 to 200 KB, one on every 25th
// note's worth), pushed once into a folder kept for the process.
const QString &pushedRepository()
{
    static QTemporaryDir folder(bench::benchFilePath(QStringLiteral("syncpull-XXXXXX")));
    static bool made = false;
    if (!made) {
        made = true;
        bench::GeneratorOptions options;
        options.notes = notes;
        bench::GeneratedLibrary first =
            bench::generateLibrary(folder.filePath(QStringLiteral("first.velm")), options);
        QRandomGenerator random(207);
        for (int i = 0; i < attachments; ++i) {
            QByteArray bytes(int(8192 + random.bounded(200 * 1024 - 8192)), Qt::Uninitialized);
            for (char &byte : bytes)
                byte = char(random.bounded(256));
            QBuffer device(&bytes);
            device.open(QIODevice::ReadOnly);
            first.library->addResource(device, QStringLiteral("scan-%1.bin").arg(i), QString(), QString(),
                                       QString());
        }
        pass(*first.library, folder.filePath(QStringLiteral("repository")));
    }
    static const QString path = folder.path();
    return path;
}

void firstPull(benchmark::State &state)
{
    const QString root = pushedRepository() + QStringLiteral("/repository");
    int round = 0;
    qint64 pulled = 0;
    qint64 blobs = 0;
    IoCounts written;
    double user = 0;
    double system = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir(bench::benchFilePath(QStringLiteral("syncpulled-XXXXXX")));
        auto library = store::Library::open(dir.filePath(QStringLiteral("second-%1.velm").arg(++round)));
        const IoCounts before = ioCounts();
        const double userBefore = cpuSeconds(false);
        const double systemBefore = cpuSeconds(true);
        state.ResumeTiming();
        const sync::SyncReport report = pass(*library, root);
        state.PauseTiming();
        const IoCounts after = ioCounts();
        user += cpuSeconds(false) - userBefore;
        system += cpuSeconds(true) - systemBefore;
        written.writeCalls += after.writeCalls - before.writeCalls;
        written.writeBytes += after.writeBytes - before.writeBytes;
        pulled += report.pulled;
        blobs += report.blobsDownloaded;
        if (report.pulled < notes + attachments)
            state.SkipWithError("the pass did not bring every item");
        library.reset();
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["pulled"] = double(pulled) / runs;
    state.counters["blobs"] = double(blobs) / runs;
    state.counters["user_s"] = user / runs;
    state.counters["system_s"] = system / runs;
    state.counters["write_calls"] = double(written.writeCalls) / runs;
    state.counters["writes/item"] = pulled > 0 ? double(written.writeCalls) / double(pulled) : 0;
    state.counters["MB_written"] = double(written.writeBytes) / runs / 1e6;
}

} // namespace

BENCHMARK(firstPull)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// A second device's first pass: a new, empty library syncs as "primary" with a folder repository
// that a first library of 10,000 generated notes and 400 attachments pushed. Timed through the
// sync engine and the folder provider as the sync service runs them (pull, then the push that
// finds nothing to send). Beside wall time: the process's user and system CPU (every thread's),
// and from /proc/self/io the write calls and bytes of the pass, per pulled item. The first library
// and the repository are made once per process and are not timed; each run pulls into a library
// of its own.
// importSameNotes gives the same figures for an import of the same 10,000 notes from Markdown
// files (each written from the first library's document, three folders under the folder walk's
// cap) into an empty library, through the import the window runs; the goal is a pull within twice
// its time. Run with --benchmark_repetitions=3 for medians.

#include "bench/librarygenerator.h"

#include "exporting/markdownwriter.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "sync/pass/syncengine.h"
#include "sync/providers/folderprovider.h"
#include "transfer/import/fileimport.h"

#include "document/json.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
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

// What a timed part took, from the process's own counters.
struct Measured {
    double user = 0;
    double system = 0;
    IoCounts written;
};

class Measuring {
public:
    Measuring() : m_before(ioCounts()), m_user(cpuSeconds(false)), m_system(cpuSeconds(true)) {}
    Measured done() const
    {
        const IoCounts after = ioCounts();
        return Measured{cpuSeconds(false) - m_user, cpuSeconds(true) - m_system,
                        IoCounts{after.writeCalls - m_before.writeCalls, after.writeBytes - m_before.writeBytes}};
    }

private:
    IoCounts m_before;
    double m_user;
    double m_system;
};

void report(benchmark::State &state, const Measured &measured, qint64 items)
{
    state.counters["user_s"] = measured.user;
    state.counters["system_s"] = measured.system;
    state.counters["cpu_s"] = measured.user + measured.system;
    state.counters["write_calls"] = double(measured.written.writeCalls);
    state.counters["writes/item"] = items > 0 ? double(measured.written.writeCalls) / double(items) : 0;
    state.counters["MB_written"] = double(measured.written.writeBytes) / 1e6;
}

// The first library with its attachments (photos and documents of 8 to 200 KB, one on every 25th
// note's worth), pushed once into a folder kept for the process; its notes are also written as
// Markdown files there.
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
        // Three folders, each under the import's walk cap of 5,000 files.
        for (int i = 0; i < first.noteIds.size(); ++i) {
            const QString &id = first.noteIds.at(i);
            const QJsonObject payload = first.library->itemPayload(sync::Kind::note, id).payload.toObject();
            const std::optional<store::PreparedNote> document =
                store::documentFromJson(json::compact(payload.value(QStringLiteral("document"))));
            if (!document)
                continue;
            const QString subfolder = folder.filePath(QStringLiteral("notes/%1").arg(i % 3));
            QDir().mkpath(subfolder);
            QFile file(subfolder + QStringLiteral("/note-%1.md").arg(i));
            if (file.open(QIODevice::WriteOnly))
                file.write(markdown::exportNote(payload.value(QStringLiteral("title")).toString(), document->document,
                                                markdown::ExportOptions())
                               .toUtf8());
        }
    }
    static const QString path = folder.path();
    return path;
}

void firstPull(benchmark::State &state)
{
    const QString root = pushedRepository() + QStringLiteral("/repository");
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir(bench::benchFilePath(QStringLiteral("syncpulled-XXXXXX")));
        auto library = store::Library::open(dir.filePath(QStringLiteral("second-%1.velm").arg(++round)));
        const Measuring measuring;
        state.ResumeTiming();
        const sync::SyncReport pulled = pass(*library, root);
        state.PauseTiming();
        // Closing folds what is left of the log into the library file: part of the pull's writes.
        library.reset();
        const Measured measured = measuring.done();
        if (pulled.pulled < notes + attachments)
            state.SkipWithError("the pass did not bring every item");
        state.counters["pulled"] = pulled.pulled;
        state.counters["blobs"] = pulled.blobsDownloaded;
        report(state, measured, pulled.pulled);
        state.ResumeTiming();
    }
}

void importSameNotes(benchmark::State &state)
{
    const QString folder = pushedRepository() + QStringLiteral("/notes/");
    const QStringList folders{folder + u'0', folder + u'1', folder + u'2'};
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir(bench::benchFilePath(QStringLiteral("syncimported-XXXXXX")));
        auto library = store::Library::open(dir.filePath(QStringLiteral("imported-%1.velm").arg(++round)));
        const Measuring measuring;
        state.ResumeTiming();
        const app::transfer::Report imported = app::transfer::importFiles(*library, folders, QString());
        state.PauseTiming();
        library.reset();
        const Measured measured = measuring.done();
        if (imported.notes < notes)
            state.SkipWithError("the import did not bring every note");
        state.counters["notes"] = imported.notes;
        report(state, measured, imported.notes);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(firstPull)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(importSameNotes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// A second device's first pass: a new, empty library syncs as "primary" with a folder repository
// that a first library pushed. Timed through the sync engine and the folder provider as the sync
// service runs them (pull, then the push that finds nothing to send). Three repositories:
// - generated: 10,000 generated notes and 400 attachments;
// - markdown: the import benchmark's 9,700 Markdown notes like people write them (headings, lists,
//   tables, links, code, a few long ones), imported into the first library and pushed, so that the
//   figures can't hide behind the generator's notes;
// - large: the 100,000-note library with its 20,000 tasks and 4,000 attachments.
// Beside wall time: the process's user and system CPU (every thread's), its peak resident memory
// during the pass (the kernel's high-water mark, reset just before), and from /proc/self/io the
// write calls and bytes of the pass, per pulled item; and, as the pass runs on a thread of its own
// as in the program, the longest gap of a 1 ms timer of the thread that stands for the window. The
// first library and the repository are made once per process and are not timed; each run pulls
// into a library of its own.
// importSameNotes gives the same figures for an import of the same notes from Markdown files (for
// generated and large each written from the first library's document, in folders under the folder
// walk's cap) into an empty library, through the import the window runs; the goal is a pull within
// twice its time. Run with --benchmark_repetitions=3 for medians.

#include "bench/heartbeat.h"
#include "bench/librarygenerator.h"
#include "bench/machineload.h"
#include "bench/markdowncorpus.h"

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
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <array>
#include <malloc.h>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <thread>

using namespace velm;

namespace {

enum Corpus : int { generated = 0, markdownNotes = 1, large = 2 };

// The import benchmark's corpus: two folders of this many notes.
constexpr int markdownPerFolder = 4850;
// The import's folder walk takes up to 5,000 files from a folder.
constexpr int filesPerFolder = 4000;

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

// The peak resident memory from here on: the kernel forgets the peak so far, so that each run
// reports its own and not the repository's making or an earlier run's. What the allocator still
// keeps of those is given back first.
void resetPeakMemory()
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double peakMemoryMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return double(line.mid(6).trimmed().split(' ').value(0).toLongLong()) / 1024.0;
    }
    return -1;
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

// Runs work on a thread of its own, as the program runs a sync pass or an import, while this
// thread stands for the window: its 1 ms timer's longest gap goes into longestGap.
template <typename Work> auto besideTheWindow(Work &&work, double &longestGap)
{
    std::invoke_result_t<Work &> result{};
    QEventLoop loop;
    bench::Heartbeat heartbeat;
    heartbeat.start();
    std::thread worker([&] {
        result = work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    heartbeat.stop();
    longestGap = heartbeat.longest;
    return result;
}

// What a timed part took, from the process's own counters.
struct Measured {
    double user = 0;
    double system = 0;
    IoCounts written;
    double peakMB = 0;
};

class Measuring {
public:
    Measuring() : m_before(ioCounts()), m_user(cpuSeconds(false)), m_system(cpuSeconds(true))
    {
        resetPeakMemory();
    }
    Measured done() const
    {
        const IoCounts after = ioCounts();
        return Measured{
            cpuSeconds(false) - m_user, cpuSeconds(true) - m_system,
            IoCounts{after.writeCalls - m_before.writeCalls, after.writeBytes - m_before.writeBytes},
            peakMemoryMB()};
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
    state.counters["peak_MB"] = measured.peakMB;
    state.counters["load"] = bench::load1();
}

// A repository and the Markdown files of the same notes, made once per process.
struct Pushed {
    QString repository;
    QStringList noteFolders;
    int notes = 0;
    qint64 itemBytes = 0; // of the item files the repository holds
};

// The notes of a library written as Markdown files, each from its document, in folders under the
// folder walk's cap.
QStringList writeMarkdownFiles(store::Library &library, const QStringList &noteIds, const QString &parent)
{
    QStringList folders;
    for (int i = 0; i < noteIds.size(); ++i) {
        const QString &id = noteIds.at(i);
        const QJsonObject payload = library.itemPayload(sync::Kind::note, id).payload.toObject();
        const std::optional<store::PreparedNote> document =
            store::documentFromJson(json::compact(payload.value(QStringLiteral("document"))));
        if (!document)
            continue;
        const QString subfolder = parent + QStringLiteral("/%1").arg(i / filesPerFolder);
        if (!folders.contains(subfolder)) {
            QDir().mkpath(subfolder);
            folders.append(subfolder);
        }
        QFile file(subfolder + QStringLiteral("/note-%1.md").arg(i));
        if (file.open(QIODevice::WriteOnly))
            file.write(markdown::exportNote(payload.value(QStringLiteral("title")).toString(),
                                            document->document, markdown::ExportOptions())
                           .toUtf8());
    }
    return folders;
}

// Attachments of random bytes (photos and documents of 8 to 200 KB).
void addAttachments(store::Library &library, int count)
{
    QRandomGenerator random(207);
    for (int i = 0; i < count; ++i) {
        QByteArray bytes(int(8192 + random.bounded(200 * 1024 - 8192)), Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        QBuffer device(&bytes);
        device.open(QIODevice::ReadOnly);
        library.addResource(device, QStringLiteral("scan-%1.bin").arg(i), QString(), QString(), QString());
    }
}

Pushed makeRepository(int corpus, const QString &folder)
{
    Pushed pushed;
    pushed.repository = folder + QStringLiteral("/repository");
    const QString firstPath = folder + QStringLiteral("/first.velm");
    if (corpus == markdownNotes) {
        bench::writeMarkdownCorpus(folder + QStringLiteral("/notes"), markdownPerFolder);
        pushed.noteFolders = {folder + QStringLiteral("/notes/Work"), folder + QStringLiteral("/notes/Home")};
        auto first = store::Library::open(firstPath);
        pushed.notes = app::transfer::importFiles(*first, pushed.noteFolders, QString()).notes;
        pass(*first, pushed.repository);
    } else {
        bench::GeneratorOptions options;
        options.notes = corpus == large ? 100000 : 10000;
        bench::GeneratedLibrary first = bench::generateLibrary(firstPath, options);
        if (corpus == large)
            bench::addTasks(first);
        addAttachments(*first.library, options.notes / 25);
        pass(*first.library, pushed.repository);
        pushed.notes = int(first.noteIds.size());
        pushed.noteFolders =
            writeMarkdownFiles(*first.library, first.noteIds, folder + QStringLiteral("/notes"));
    }
    QDirIterator it(pushed.repository + QStringLiteral("/items"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        pushed.itemBytes += it.fileInfo().size();
    }
    return pushed;
}

const Pushed &pushedRepository(int corpus)
{
    static std::array<std::unique_ptr<QTemporaryDir>, 3> folders;
    static std::array<std::optional<Pushed>, 3> made;
    if (!made[corpus]) {
        folders[corpus] =
            std::make_unique<QTemporaryDir>(bench::benchFilePath(QStringLiteral("syncpull-XXXXXX")));
        made[corpus] = makeRepository(corpus, folders[corpus]->path());
    }
    return *made[corpus];
}

const char *corpusName(int corpus)
{
    return corpus == markdownNotes ? "markdown" : corpus == large ? "large" : "generated";
}

void firstPull(benchmark::State &state)
{
    const Pushed &pushed = pushedRepository(int(state.range(0)));
    state.SetLabel(corpusName(int(state.range(0))));
    const QString &root = pushed.repository;
    int round = 0;
    for (auto _ : state) {
        QTemporaryDir dir(bench::benchFilePath(QStringLiteral("syncpulled-XXXXXX")));
        const QString path = dir.filePath(QStringLiteral("second-%1.velm").arg(++round));
        struct Outcome {
            sync::SyncReport pulled;
            Measured measured;
            double seconds = 0;
        };
        double longestGap = 0;
        const Outcome outcome = besideTheWindow(
            [&] {
                Outcome out;
                auto library = store::Library::open(path);
                const Measuring measuring;
                QElapsedTimer wall;
                wall.start();
                out.pulled = pass(*library, root);
                out.seconds = double(wall.nsecsElapsed()) / 1e9;
                // Closing folds what is left of the log into the library file: part of the pull's
                // writes.
                library.reset();
                out.measured = measuring.done();
                return out;
            },
            longestGap);
        state.SetIterationTime(outcome.seconds);
        if (outcome.pulled.deferred > 0 || outcome.pulled.pulled < pushed.notes)
            state.SkipWithError("the pass did not bring every item");
        state.counters["pulled"] = outcome.pulled.pulled;
        state.counters["item_files_MB"] = double(pushed.itemBytes) / 1e6;
        state.counters["blobs"] = outcome.pulled.blobsDownloaded;
        state.counters["longest_gap_ms"] = longestGap;
        report(state, outcome.measured, outcome.pulled.pulled);
    }
}

void importSameNotes(benchmark::State &state)
{
    const Pushed &pushed = pushedRepository(int(state.range(0)));
    state.SetLabel(corpusName(int(state.range(0))));
    const QStringList &folders = pushed.noteFolders;
    int round = 0;
    for (auto _ : state) {
        QTemporaryDir dir(bench::benchFilePath(QStringLiteral("syncimported-XXXXXX")));
        const QString path = dir.filePath(QStringLiteral("imported-%1.velm").arg(++round));
        struct Outcome {
            int notes = 0;
            Measured measured;
            double seconds = 0;
        };
        double longestGap = 0;
        const Outcome outcome = besideTheWindow(
            [&] {
                Outcome out;
                auto library = store::Library::open(path);
                const Measuring measuring;
                QElapsedTimer wall;
                wall.start();
                out.notes = app::transfer::importFiles(*library, folders, QString()).notes;
                out.seconds = double(wall.nsecsElapsed()) / 1e9;
                library.reset();
                out.measured = measuring.done();
                return out;
            },
            longestGap);
        state.SetIterationTime(outcome.seconds);
        if (outcome.notes < pushed.notes)
            state.SkipWithError("the import did not bring every note");
        state.counters["notes"] = outcome.notes;
        state.counters["longest_gap_ms"] = longestGap;
        report(state, outcome.measured, outcome.notes);
    }
}

} // namespace

BENCHMARK(firstPull)
    ->Arg(generated)
    ->Arg(markdownNotes)
    ->Arg(large)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(importSameNotes)
    ->Arg(generated)
    ->Arg(markdownNotes)
    ->Arg(large)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseManualTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

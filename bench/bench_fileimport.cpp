// A folder import at the scale of a real notes collection: 9,700 Markdown notes like people write
// them (headings, lists, tables, links, code, a few long ones; about 24 MB) in two folders of
// 4,850, each under the folder walk's cap, brought in by one importFiles call. Into an empty
// library and into a copy of the 100,000-note library; the goal is under 10 s for each. Each run
// also measures the floor on the same files and the same kind of library: cmark-gfm reading them
// as one process, plus one SQLite transaction writing the notes, documents and search rows
// prepared beforehand; "ratio" is the import's time over that floor. importTellingProgress gives
// the longest time the import goes without telling its progress; importOnThreadEventLoop runs it
// as the window does, on a thread of its own, and gives the longest time this thread's event loop
// goes without turning (what a window showing it waits).
// The split benchmarks show where the time goes: reading and decoding, Markdown, making
// documents, storing and indexing.
//
// Everything is written under the temporary folder: the 100,000-note library is copied there from
// VELMORA_BENCH_DIR (or generated there when that has none), never written where it is kept.

#include "document/blockconversion.h"
#include "importing/files/textfiles.h"
#include "importing/textdecoding.h"
#include "librarygenerator.h"
#include "markdowncorpus.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"
#include "transfer/import/fileimport.h"
#include "transfer/import/importthread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <algorithm>
#include <functional>
#include <sys/resource.h>

namespace {

constexpr int notesPerFolder = 4850;
// Two folders of 4,850 notes under one parent, made once.
const QString &corpus()
{
    static QTemporaryDir folder;
    static bool made = false;
    if (!made) {
        velm::bench::writeMarkdownCorpus(folder.path(), notesPerFolder);
        made = true;
    }
    static const QString path = folder.path();
    return path;
}

QStringList corpusFolders()
{
    return {corpus() + QStringLiteral("/Work"), corpus() + QStringLiteral("/Home")};
}

QStringList corpusFiles()
{
    QStringList files;
    for (QDirIterator it(corpus(), {QStringLiteral("*.md")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files.append(it.next());
    files.sort();
    return files;
}

// Libraries and their copies live here, under the temporary folder, and go with it.
const QTemporaryDir &scratch()
{
    static const QTemporaryDir folder;
    return folder;
}

QString scratchPath(const QString &name)
{
    return scratch().filePath(name);
}

qint64 corpusBytes()
{
    qint64 total = 0;
    for (const QString &path : corpusFiles())
        total += QFileInfo(path).size();
    return total;
}

// The peak resident memory from here on: the kernel forgets the peak so far, so that each import
// reports its own and not the corpus making's or an earlier run's.
void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double peakMemoryMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The 100,000-note library, copied afresh to the given path: from VELMORA_BENCH_DIR when it holds
// one, else generated once in the scratch folder.
bool copyLargeLibrary(const QString &to)
{
    const QString kept = qEnvironmentVariable("VELMORA_BENCH_DIR");
    QString from = kept.isEmpty() ? QString() : QDir(kept).filePath(QStringLiteral("library-100000.sqlite3"));
    if (from.isEmpty() || !QFile::exists(from)) {
        from = scratchPath(QStringLiteral("library-100000.sqlite3"));
        if (!QFile::exists(from)) {
            velm::bench::GeneratorOptions options;
            options.notes = 100000;
            velm::bench::generateLibrary(from, options);
        }
    }
    QFile::remove(to);
    // A full disk ends the run with its temporary folders removed.
    return QFile::copy(from, to);
}

struct FloorRow {
    QString title;
    velm::store::PreparedNote prepared;
};

// The corpus as the library stores it, made before the floor's clock starts.
const std::vector<FloorRow> &floorRows()
{
    static const std::vector<FloorRow> rows = [] {
        std::vector<FloorRow> made;
        for (const QString &path : corpusFiles()) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const velm::importing::ImportedText text =
                velm::importing::fromMarkdown(velm::importing::decodeText(file.readAll()), QFileInfo(path).completeBaseName());
            made.push_back({text.title, velm::store::prepareNote(velm::blocks::toDocument(text.blocks))});
        }
        return made;
    }();
    return rows;
}

// What reading the files and writing the library once costs: cmark-gfm over every file in one
// process, and one transaction inserting each note, its document and its search row.
struct Floor {
    double markdownSeconds = 0;
    double storeSeconds = 0;
};

double cmarkSeconds(const QStringList &files)
{
    QElapsedTimer clock;
    clock.start();
    QProcess cmark;
    cmark.setStandardOutputFile(QProcess::nullDevice());
    cmark.start(QStringLiteral("cmark-gfm"),
                QStringList{QStringLiteral("-e"), QStringLiteral("table"), QStringLiteral("-e"),
                            QStringLiteral("tasklist"), QStringLiteral("-e"), QStringLiteral("strikethrough"),
                            QStringLiteral("-e"), QStringLiteral("autolink")} +
                    files);
    if (!cmark.waitForFinished(-1) || cmark.exitCode() != 0)
        qFatal("cmark-gfm didn't run; it comes with scripts/install-deps");
    return double(clock.nsecsElapsed()) / 1e9;
}

double storeOnceSeconds(velm::store::Library &library)
{
    const std::vector<FloorRow> &rows = floorRows();
    const QString notebook = library.defaultNotebookId();
    const QString stamp = QStringLiteral("2026-01-01T00:00:00.000Z");
    QElapsedTimer clock;
    clock.start();
    library.transaction([&] {
        const QSqlDatabase &db = library.database();
        int index = 0;
        for (const FloorRow &row : rows) {
            const QString id = QStringLiteral("floor-%1").arg(index++);
            velm::store::execute(
                db,
                QStringLiteral("INSERT INTO notes (id, notebook_id, title, snippet, document_schema_version, "
                               "created_at, updated_at, is_pinned, body_kind) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)"),
                {id, notebook, row.title, row.prepared.snippet, row.prepared.schemaVersion, stamp, stamp,
                 row.prepared.bodyKind});
            velm::store::execute(
                db, QStringLiteral("INSERT INTO note_documents (note_id, document_json, updated_at) VALUES (?, ?, ?)"),
                {id, QString::fromUtf8(row.prepared.documentJson), stamp});
            velm::store::execute(db,
                                 QStringLiteral("INSERT INTO notes_fts (rowid, title, headings, tags, files, body, tasks) "
                                                "SELECT seq, ?, ?, '', ?, ?, '' FROM notes WHERE id = ?"),
                                 {row.title, row.prepared.headingsText, row.prepared.filesText, row.prepared.bodyText, id});
        }
    });
    return double(clock.nsecsElapsed()) / 1e9;
}

void reportRun(benchmark::State &state, double seconds, double peakMiB, const Floor &floor, int notes)
{
    const double floorSeconds = floor.markdownSeconds + floor.storeSeconds;
    state.counters["notes"] = notes;
    state.counters["seconds"] = seconds;
    state.counters["notesPerSecond"] = seconds > 0 ? notes / seconds : 0;
    state.counters["peakRssMiB"] = peakMiB;
    state.counters["corpusMB"] = double(corpusBytes()) / 1e6;
    state.counters["floorCmarkSeconds"] = floor.markdownSeconds;
    state.counters["floorStoreSeconds"] = floor.storeSeconds;
    state.counters["floorSeconds"] = floorSeconds;
    state.counters["ratio"] = floorSeconds > 0 ? seconds / floorSeconds : 0;
}

// One import into the library at path (made by prepare), then the floor into a second one made
// the same way.
void importAndFloor(benchmark::State &state, const std::function<bool(const QString &)> &prepare)
{
    const QStringList folders = corpusFolders();
    const QString importPath = scratchPath(QStringLiteral("fileimport.sqlite3"));
    const QString floorPath = scratchPath(QStringLiteral("fileimport-floor.sqlite3"));
    for (auto _ : state) {
        state.PauseTiming();
        if (!prepare(importPath)) {
            state.SkipWithError("can't make the library to import into (is the disk full?)");
            break;
        }
        std::unique_ptr<velm::store::Library> library = velm::store::Library::open(importPath);
        resetPeakMemory();
        QElapsedTimer clock;
        clock.start();
        state.ResumeTiming();
        const velm::app::transfer::Report report = velm::app::transfer::importFiles(*library, folders, QString());
        state.PauseTiming();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const double peakMiB = peakMemoryMiB();
        library.reset();
        QFile::remove(importPath);

        Floor floor;
        floorRows();
        if (!prepare(floorPath)) {
            state.SkipWithError("can't make the library for the floor (is the disk full?)");
            break;
        }
        {
            std::unique_ptr<velm::store::Library> target = velm::store::Library::open(floorPath);
            floor.markdownSeconds = cmarkSeconds(corpusFiles());
            floor.storeSeconds = storeOnceSeconds(*target);
        }
        QFile::remove(floorPath);
        reportRun(state, seconds, peakMiB, floor, report.notes);
        state.ResumeTiming();
    }
}

void importIntoEmpty(benchmark::State &state)
{
    importAndFloor(state, [](const QString &path) {
        QFile::remove(path);
        return true;
    });
}

void importIntoLargeLibrary(benchmark::State &state)
{
    importAndFloor(state, copyLargeLibrary);
}

// How long a window that shows the import's progress goes without hearing from it: the longest
// time between two reports, counting the start and the end, while the corpus comes into an empty
// library. The window runs its events only when told, so this is its longest wait; the goal is
// under 100 ms.
void importTellingProgress(benchmark::State &state)
{
    const QStringList folders = corpusFolders();
    const QString importPath = scratchPath(QStringLiteral("fileimport-progress.sqlite3"));
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(importPath);
        std::unique_ptr<velm::store::Library> library = velm::store::Library::open(importPath);
        qint64 longest = 0;
        qint64 previous = 0;
        int told = 0;
        // Where the longest wait fell: the files done when it began and when it ended (-1: the end).
        int doneBefore = 0;
        int longestFrom = 0;
        int longestTo = 0;
        QElapsedTimer clock;
        clock.start();
        state.ResumeTiming();
        const velm::app::transfer::Report report = velm::app::transfer::importFiles(
            *library, folders, QString(), [&](const velm::app::transfer::Report &, int done, int) {
                const qint64 now = clock.nsecsElapsed();
                if (now - previous > longest) {
                    longest = now - previous;
                    longestFrom = doneBefore;
                    longestTo = done;
                }
                previous = now;
                doneBefore = done;
                ++told;
                return true;
            });
        state.PauseTiming();
        const qint64 end = clock.nsecsElapsed();
        if (end - previous > longest) {
            longest = end - previous;
            longestFrom = doneBefore;
            longestTo = -1;
        }
        library.reset();
        QFile::remove(importPath);
        state.counters["notes"] = report.notes;
        state.counters["seconds"] = double(end) / 1e9;
        state.counters["told"] = told;
        state.counters["longestWaitMs"] = double(longest) / 1e6;
        state.counters["longestWaitFromFile"] = longestFrom;
        state.counters["longestWaitToFile"] = longestTo;
        state.ResumeTiming();
    }
}

// How long the window's thread goes without turning its event loop while the corpus comes into an
// empty library the way the window imports: on a thread of its own, the progress told on this
// thread. A timer every 5 ms on this thread notes the longest time between two of its firings
// (the start and the end counted; on a loaded machine it includes the time the thread waited to be
// scheduled), and the longest single pass of the loop; the goal is under 100 ms. The longest
// telling gap is given beside them, and the time, for comparison with importTellingProgress.
// A 5 ms timer on this thread, noting the longest gap between its turns on the clock.
struct TurnGaps {
    explicit TurnGaps(const QElapsedTimer &clock) : clock(clock)
    {
        ticking.setInterval(5);
        ticking.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticking, &QTimer::timeout, [this] {
            const qint64 now = this->clock.nsecsElapsed();
            longest = std::max(longest, now - previous);
            previous = now;
            ++turns;
        });
    }
    // The gap up to the clock's present, once the timer has stopped.
    void end() { longest = std::max(longest, clock.nsecsElapsed() - previous); }

    const QElapsedTimer &clock;
    QTimer ticking;
    qint64 previous = 0;
    qint64 longest = 0;
    int turns = 0;
};

void importOnThreadEventLoop(benchmark::State &state)
{
    const QStringList folders = corpusFolders();
    const QString importPath = scratchPath(QStringLiteral("fileimport-thread.sqlite3"));
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(importPath);
        std::unique_ptr<velm::store::Library> library = velm::store::Library::open(importPath);
        QElapsedTimer clock;
        TurnGaps gaps(clock);
        // The longest stretch this thread spent on one pass of its loop, from waking to waiting
        // again: what the import's work on this thread costs, apart from how long the machine left
        // the thread unscheduled.
        qint64 awoke = -1;
        qint64 longestBusy = 0;
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        const QMetaObject::Connection awake = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] {
            awoke = clock.nsecsElapsed();
        });
        const QMetaObject::Connection blocking =
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] {
                if (awoke >= 0)
                    longestBusy = std::max(longestBusy, clock.nsecsElapsed() - awoke);
                awoke = -1;
            });
        qint64 previousTold = 0;
        qint64 longestTold = 0;
        int told = 0;
        clock.start();
        gaps.ticking.start();
        state.ResumeTiming();
        const velm::app::transfer::Report report = velm::app::transfer::importOnThread(
            *library,
            [&](velm::store::Library &writer, const velm::app::transfer::ImportProgress &progress) {
                return velm::app::transfer::importFiles(writer, folders, QString(), progress);
            },
            [&](const velm::app::transfer::Report &, int, int) {
                const qint64 now = clock.nsecsElapsed();
                longestTold = std::max(longestTold, now - previousTold);
                previousTold = now;
                ++told;
                return true;
            });
        state.PauseTiming();
        gaps.ticking.stop();
        QObject::disconnect(awake);
        QObject::disconnect(blocking);
        const qint64 end = clock.nsecsElapsed();
        gaps.end();
        longestTold = std::max(longestTold, end - previousTold);
        library.reset();
        QFile::remove(importPath);
        state.counters["notes"] = report.notes;
        state.counters["seconds"] = double(end) / 1e9;
        state.counters["turns"] = gaps.turns;
        state.counters["longestTurnGapMs"] = double(gaps.longest) / 1e6;
        state.counters["longestBusyTurnMs"] = double(longestBusy) / 1e6;
        state.counters["told"] = told;
        state.counters["longestToldGapMs"] = double(longestTold) / 1e6;
        state.ResumeTiming();
    }
}

// The same timer on this thread for 10 s with nothing imported: how long the machine alone leaves
// the loop without turning, to read importOnThreadEventLoop's gap against.
void eventLoopAlone(benchmark::State &state)
{
    for (auto _ : state) {
        QElapsedTimer clock;
        TurnGaps gaps(clock);
        QEventLoop loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        clock.start();
        gaps.ticking.start();
        loop.exec();
        gaps.ticking.stop();
        gaps.end();
        state.counters["longestTurnGapMs"] = double(gaps.longest) / 1e6;
    }
}

// Where the time goes, one stage at a time over the same files.
void readAndDecode(benchmark::State &state)
{
    const QStringList files = corpusFiles();
    for (auto _ : state) {
        qsizetype total = 0;
        for (const QString &path : files) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                total += velm::importing::decodeText(file.readAll()).size();
        }
        benchmark::DoNotOptimize(total);
    }
}

std::vector<QString> decodedCorpus()
{
    std::vector<QString> texts;
    for (const QString &path : corpusFiles()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            texts.push_back(velm::importing::decodeText(file.readAll()));
    }
    return texts;
}

void markdown(benchmark::State &state)
{
    const std::vector<QString> texts = decodedCorpus();
    for (auto _ : state) {
        for (const QString &text : texts)
            benchmark::DoNotOptimize(velm::importing::fromMarkdown(text, QStringLiteral("t")).blocks.size());
    }
}

void documents(benchmark::State &state)
{
    std::vector<velm::blocks::BlockList> lists;
    for (const QString &text : decodedCorpus())
        lists.push_back(velm::importing::fromMarkdown(text, QStringLiteral("t")).blocks);
    for (auto _ : state) {
        for (const velm::blocks::BlockList &blocks : lists)
            benchmark::DoNotOptimize(velm::store::prepareNote(velm::blocks::toDocument(blocks)).bodyText.size());
    }
}

void storeAndIndex(benchmark::State &state)
{
    std::vector<velm::store::PreparedNote> prepared;
    for (const QString &text : decodedCorpus())
        prepared.push_back(
            velm::store::prepareNote(velm::blocks::toDocument(velm::importing::fromMarkdown(text, "t").blocks)));
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = scratchPath(QStringLiteral("fileimport-store-%1.sqlite3").arg(run++));
        QFile::remove(path);
        std::unique_ptr<velm::store::Library> library = velm::store::Library::open(path);
        state.ResumeTiming();
        for (const velm::store::PreparedNote &note : prepared)
            library->importNote(QString(), QStringLiteral("t"), note, 1700000000000, 1700000000000, false,
                                QJsonValue(QJsonValue::Null), QString());
        state.PauseTiming();
        library.reset();
        QFile::remove(path);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(importIntoEmpty)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(importIntoLargeLibrary)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(importTellingProgress)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(importOnThreadEventLoop)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(eventLoopAlone)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(readAndDecode)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(markdown)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(documents)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(storeAndIndex)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    velm::bench::releaseCachedLibraries();
    return 0;
}

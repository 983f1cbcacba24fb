// The background jobs queue in a library of 100,000 notes and 50,000 files: one claim with
// 50,000 jobs queued (goal: under 1 ms), queueing every missing job into an empty queue, and the
// rebuild of the search index, with how long each of its transactions holds the write lock and
// the longest a save on a second connection waited meanwhile (the busy timeout is 5 s).

#include "librarygenerator.h"

#include "store/content/filetexts.h"
#include "store/content/jobs.h"
#include "store/core/library.h"
#include "store/core/statements.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <string>

using namespace velm;

namespace {

constexpr int noteCount = 100000;
constexpr int fileCount = 50000;

QString hashOf(int i)
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex());
}

// 50,000 files, three in five pictures or PDFs, the rest text and unknown files, each used by a
// note; added once.
bench::GeneratedLibrary &libraryWithFiles()
{
    bench::GeneratedLibrary &generated = bench::cachedLibrary(noteCount);
    static bool filled = false;
    if (filled)
        return generated;
    filled = true;
    store::Library &library = *generated.library;
    if (store::queryValue(library.database(), QStringLiteral("SELECT count(*) FROM resources")).toInt() >= fileCount)
        return generated;
    library.transaction([&] {
        for (int i = 0; i < fileCount; ++i) {
            const QString id = QStringLiteral("00000000-0000-7000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
            const int kind = i % 5;
            const QString fileKind = kind < 2 ? QStringLiteral("image") : kind == 2 ? QStringLiteral("pdf") : QStringLiteral("file");
            const QString name = kind < 2 ? QStringLiteral("p.png") : kind == 2 ? QStringLiteral("d.pdf")
                                 : kind == 3                        ? QStringLiteral("n.txt")
                                                                    : QStringLiteral("b.bin");
            store::execute(library.database(),
                           QStringLiteral("INSERT INTO resources (id, sha256, filename, mime_type, byte_size, kind, "
                                          "created_at) VALUES (?, ?, ?, 'application/octet-stream', 1, ?, "
                                          "strftime('%Y-%m-%dT%H:%M:%fZ', '2024-01-01', ? || ' seconds'))"),
                           {id, hashOf(i), name, fileKind, i});
            store::execute(library.database(),
                           QStringLiteral("INSERT OR IGNORE INTO note_resources (note_id, resource_id) VALUES (?, ?)"),
                           {generated.noteIds.at(i % generated.noteIds.size()), id});
        }
    });
    return generated;
}

void fillQueue(store::Library &library)
{
    store::execute(library.database(), QStringLiteral("DELETE FROM jobs"));
    store::queueMissingJobs(library);
}

void claimJob(benchmark::State &state)
{
    store::Library &library = *libraryWithFiles().library;
    fillQueue(library);
    state.counters["queued"] = store::jobCounts(library, {}).queued;
    for (auto _ : state) {
        const auto job = store::claimJob(library, {});
        state.PauseTiming();
        if (job)
            store::releaseJob(library, *job);
        state.ResumeTiming();
        benchmark::DoNotOptimize(job);
    }
}

void queueMissingJobs(benchmark::State &state)
{
    store::Library &library = *libraryWithFiles().library;
    for (auto _ : state) {
        state.PauseTiming();
        store::execute(library.database(), QStringLiteral("DELETE FROM jobs"));
        state.ResumeTiming();
        state.counters["inserted"] = store::queueMissingJobs(library);
    }
}

// The rebuild, timed from outside and by step: a second connection saves a metadata key every few
// milliseconds and records its longest wait for the write lock, and each write transaction of the
// work reports how long it held the lock. Every job stands finished, as after a runner has caught
// up, and one preview in ten has been lost from the thumbnails folder, so the check of finished
// previews has its full work.
void prepareBackgroundWork(benchmark::State &state)
{
    bench::GeneratedLibrary &generated = libraryWithFiles();
    store::Library &library = *generated.library;
    if (store::jobCounts(library, {}).queued + store::jobCounts(library, {}).done == 0)
        fillQueue(library);
    const QString folder = library.thumbnailsFolder();
    if (!folder.isEmpty()) {
        int i = 0;
        for (const auto &row : store::queryRows(library.database(),
                                                QStringLiteral("SELECT subject FROM jobs WHERE kind = 'thumbnail'"))) {
            const QString path = store::shardedPath(folder, row.at(0).toString());
            if (path.isEmpty() || ++i % 10 == 0 || QFile::exists(path))
                continue;
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write("preview");
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        store::execute(library.database(), QStringLiteral("UPDATE jobs SET state = 'done'"));
        state.ResumeTiming();
        std::atomic<bool> running = true;
        std::atomic<qint64> longestWaitUs = 0;
        std::atomic<int> failures = 0;
        std::unique_ptr<QThread> window(QThread::create([&] {
            auto other = store::Library::open(generated.path);
            int i = 0;
            while (running) {
                QElapsedTimer timer;
                timer.start();
                try {
                    other->setMeta(QStringLiteral("bench-save"), QString::number(++i));
                } catch (const std::exception &) {
                    ++failures;
                }
                const qint64 waited = timer.nsecsElapsed() / 1000;
                if (waited > longestWaitUs)
                    longestWaitUs = waited;
                QThread::msleep(5);
            }
        }));
        window->start();
        QThread::msleep(50);
        std::map<std::string, std::pair<qint64, int>> steps; // longest hold, transactions
        QElapsedTimer timer;
        timer.start();
        const int notes = store::prepareBackgroundWork(library, [&](const char *step, qint64 heldUs) {
            auto &entry = steps[step];
            entry.first = std::max(entry.first, heldUs);
            ++entry.second;
        });
        const qint64 total = timer.elapsed();
        running = false;
        window->wait();
        state.counters["notes"] = notes;
        state.counters["total_ms"] = double(total);
        state.counters["longest_save_wait_ms"] = double(longestWaitUs) / 1000.0;
        state.counters["failed_saves"] = failures.load();
        for (const auto &[step, entry] : steps) {
            state.counters[step + "_longest_lock_ms"] = double(entry.first) / 1000.0;
            state.counters[step + "_transactions"] = entry.second;
        }
        state.counters["previews_queued_again"] = store::jobCounts(library, {}).queued;
    }
}

} // namespace

BENCHMARK(claimJob)->Unit(benchmark::kMicrosecond);
BENCHMARK(queueMissingJobs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(prepareBackgroundWork)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::releaseCachedLibraries();
    return 0;
}

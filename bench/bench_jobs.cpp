// The job runner's own cost in a library of 100,000 notes and 20,000 files: one job run through
// runNextJob (claim, record and index the file's text) with a performer that hands
// back its text at once, so only the runner's part is timed (goal: under 5 ms a job); and how long
// finishing a text job of 1,000,000 characters, used by 20 notes, holds the write lock (goal:
// under 20 ms), which is what a save on the window's connection may wait for.

#include "librarygenerator.h"

#include "jobs/runner/jobservice.h"
#include "store/content/filetexts.h"
#include "store/content/jobs.h"
#include "store/core/library.h"
#include "store/core/statements.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

using namespace velm;

namespace {

constexpr int noteCount = 100000;
constexpr int fileCount = 20000;
constexpr int notesSharingTheLargeFile = 20;

QString hashOf(int i)
{
    return QString::fromLatin1(
        QCryptographicHash::hash("bench-jobs-" + QByteArray::number(i), QCryptographicHash::Sha256).toHex());
}

// Text files, each used by one note, and one more used by 20 notes; added once.
bench::GeneratedLibrary &libraryWithFiles()
{
    bench::GeneratedLibrary &generated = bench::cachedLibrary(noteCount);
    static bool filled = false;
    if (filled)
        return generated;
    filled = true;
    store::Library &library = *generated.library;
    library.transaction([&] {
        for (int i = 0; i <= fileCount; ++i) {
            const QString id = QStringLiteral("00000000-0000-7000-9000-%1").arg(i, 12, 10, QLatin1Char('0'));
            store::execute(library.database(),
                           QStringLiteral("INSERT OR IGNORE INTO resources (id, sha256, filename, mime_type, "
                                          "byte_size, kind, created_at) VALUES (?, ?, 'n.txt', 'text/plain', 1, "
                                          "'file', strftime('%Y-%m-%dT%H:%M:%fZ', '2024-01-01', ? || ' seconds'))"),
                           {id, hashOf(i), i});
            const int users = i == fileCount ? notesSharingTheLargeFile : 1;
            for (int u = 0; u < users; ++u)
                store::execute(library.database(),
                               QStringLiteral("INSERT OR IGNORE INTO note_resources (note_id, resource_id) VALUES "
                                              "(?, ?)"),
                               {generated.noteIds.at((i * 7 + u * 4999) % generated.noteIds.size()), id});
        }
    });
    return generated;
}

// Queues a text job for every file but the shared one, as a run of fresh imports would.
void queueTextJobs(store::Library &library)
{
    store::execute(library.database(), QStringLiteral("DELETE FROM jobs"));
    store::execute(library.database(), QStringLiteral("DELETE FROM resource_text"));
    store::queueMissingJobs(library);
    store::execute(library.database(),
                   QStringLiteral("DELETE FROM jobs WHERE kind != 'extract_text' OR subject = ?"), {hashOf(fileCount)});
}

// Hands back a short text at once: the file is never read, so what is timed is the runner's.
class InstantPerformer : public jobs::JobPerformer {
public:
    jobs::ExtractedText extractText(const QString &, const store::ClaimedJob &job, const jobs::StopPredicate &) override
    {
        jobs::ExtractedText result;
        result.method = QStringLiteral("text");
        result.text = QStringLiteral("Minutes of the meeting about %1, with a few ordinary words.").arg(job.id);
        return result;
    }
    QImage makeThumbnail(const QString &, const store::ClaimedJob &) override { return {}; }
};

void runNextJob(benchmark::State &state)
{
    store::Library &library = *libraryWithFiles().library;
    queueTextJobs(library);
    InstantPerformer performer;
    int ran = 0;
    for (auto _ : state) {
        const jobs::RunOutcome outcome = jobs::runNextJob(library, performer, {});
        if (!outcome.ran) {
            state.SkipWithError("the queue ran dry");
            break;
        }
        ++ran;
    }
    state.counters["jobs"] = ran;
    state.counters["queued_at_start"] = fileCount;
}

// Each round removes the stored text and claims the shared file's job outside the timing, then
// times the finish: one write transaction storing and indexing the text once, whatever the number
// of notes using the file.
void finishLargeTextJob(benchmark::State &state)
{
    store::Library &library = *libraryWithFiles().library;
    const QString subject = hashOf(fileCount);
    QString text;
    text.reserve(1000000);
    for (int i = 0; text.size() < 1000000; ++i)
        text += QStringLiteral("Word%1 ").arg(i);
    text.truncate(1000000);
    for (auto _ : state) {
        state.PauseTiming();
        store::execute(library.database(), QStringLiteral("DELETE FROM jobs"));
        store::execute(library.database(), QStringLiteral("DELETE FROM resource_text WHERE sha256 = ?"), {subject});
        store::queueMissingJobs(library);
        store::execute(library.database(),
                       QStringLiteral("DELETE FROM jobs WHERE kind != 'extract_text' OR subject != ?"), {subject});
        const auto job = store::claimJob(library, {});
        if (!job) {
            state.SkipWithError("no job to finish");
            break;
        }
        state.ResumeTiming();
        store::finishTextJob(library, *job, store::ExtractedText{QStringLiteral("text"), text});
    }
    state.counters["characters"] = double(text.size());
    state.counters["notes_using_file"] = double(store::notesUsingFile(library, subject).size());
}

} // namespace

BENCHMARK(runNextJob)->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK(finishLargeTextJob)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::releaseCachedLibraries();
    return 0;
}

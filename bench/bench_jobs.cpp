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
#include <QStringList>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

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

// Returns 1,000,000 characters: every word a new one (the most the index can be asked to take
// in for that length), or prose-like text drawn from a few hundred words.
QString largeText(bool prose)
{
    static const QStringList common = QStringLiteral(
        "the of and to in for on with as by at from that this is was be are were meeting minutes report "
        "budget plan review project team client invoice total amount date page section figure table note")
                                          .split(u' ');
    QString text;
    text.reserve(1000000 + 16);
    for (int i = 0; text.size() < 1000000; ++i) {
        if (!prose)
            text += QStringLiteral("Word%1 ").arg(i);
        else if (i % 8 == 7)
            text += QStringLiteral("item%1 ").arg((i * 7919) % 400);
        else
            text += common.at((i * 7919) % common.size()) + u' ';
    }
    text.truncate(1000000);
    return text;
}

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
    const QString text = largeText(false);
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


// The same finish as above, statement by statement, each timed on its own inside the one write
// transaction, so that the part that keeps the lock is known. FTS5 does its work in the
// resource_text trigger and when the transaction commits (it keeps what it indexed in memory
// until then); to tell tokenizing from storing the row, the benchmark takes the trigger off outside
// the timing and runs the trigger's own statement as a step of its own. Arguments: the text (0
// every word new, 1 prose), and what the file had before (0 no text, 1 a text of the same size,
// which the update must first take out of the index, 2 no text and no index at all, which shows
// the row and the commit alone).
void finishLargeTextJobSteps(benchmark::State &state)
{
    store::Library &library = *libraryWithFiles().library;
    const QSqlDatabase &db = library.database();
    const QString subject = hashOf(fileCount);
    const QString text = largeText(state.range(0) == 1);
    const bool replacing = state.range(1) == 1;
    const bool indexing = state.range(1) != 2;
    const QString insertTrigger =
        store::queryValue(db, QStringLiteral("SELECT sql FROM sqlite_schema WHERE name = 'resource_text_ai'"))
            .toString();
    const QString updateTrigger =
        store::queryValue(db, QStringLiteral("SELECT sql FROM sqlite_schema WHERE name = 'resource_text_au'"))
            .toString();
    const QString indexText =
        QStringLiteral("INSERT INTO resource_fts (rowid, text) SELECT id, text FROM resource_text WHERE sha256 = ?");
    std::map<std::string, std::vector<double>> laps;
    for (auto _ : state) {
        state.PauseTiming();
        store::execute(db, QStringLiteral("DELETE FROM jobs"));
        store::execute(db, QStringLiteral("DELETE FROM resource_text WHERE sha256 = ?"), {subject});
        if (replacing)
            store::execute(db,
                           QStringLiteral("INSERT INTO resource_text (sha256, source, text, version, extracted_at) "
                                          "VALUES (?, 'text', ?, 0, '2024-01-01T00:00:00.000Z')"),
                           {subject, text});
        store::queueMissingJobs(library);
        store::execute(db, QStringLiteral("INSERT OR IGNORE INTO jobs (kind, subject, state, attempts, not_before, "
                                          "created_at, updated_at) VALUES ('extract_text', ?, 'queued', 0, "
                                          "'2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z', "
                                          "'2024-01-01T00:00:00.000Z')"),
                       {subject});
        store::execute(db, QStringLiteral("DELETE FROM jobs WHERE kind != 'extract_text' OR subject != ?"), {subject});
        const auto job = store::claimJob(library, {});
        if (!job) {
            state.SkipWithError("no job to finish");
            break;
        }
        store::execute(db, QStringLiteral("DROP TRIGGER resource_text_ai"));
        store::execute(db, QStringLiteral("DROP TRIGGER resource_text_au"));
        const QString now = library.now();
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        qint64 last = 0;
        const auto lap = [&](const char *name) {
            const qint64 at = timer.nsecsElapsed();
            laps[name].push_back(double(at - last) / 1e6);
            last = at;
        };
        store::execute(db, QStringLiteral("BEGIN IMMEDIATE"));
        lap("begin_ms");
        store::execute(db,
                       QStringLiteral("UPDATE jobs SET state = 'done', last_error = NULL, updated_at = ? WHERE id = "
                                      "? AND kind = ? AND subject = ? AND state = 'running'"),
                       {now, job->id, job->kind, job->subject});
        (void)store::queryValue(db, QStringLiteral("SELECT EXISTS (SELECT 1 FROM resources WHERE sha256 = ?)"),
                                {job->subject});
        (void)store::isSignatureFile(library, job->subject);
        lap("job_ms");
        if (replacing && indexing)
            store::execute(db,
                           QStringLiteral("INSERT INTO resource_fts (resource_fts, rowid, text) SELECT 'delete', id, "
                                          "text FROM resource_text WHERE sha256 = ?"),
                           {job->subject});
        lap("unindex_old_ms");
        store::execute(db,
                       QStringLiteral("INSERT INTO resource_text (sha256, source, text, version, extracted_at) VALUES "
                                      "(?, ?, ?, ?, ?) ON CONFLICT (sha256) DO UPDATE SET source = excluded.source, "
                                      "text = excluded.text, version = excluded.version, extracted_at = "
                                      "excluded.extracted_at"),
                       {job->subject, QStringLiteral("text"), text, store::kTextExtractionVersion, now});
        lap("row_ms");
        if (indexing)
            store::execute(db, indexText, {job->subject});
        lap("index_ms");
        store::execute(db, QStringLiteral("COMMIT"));
        lap("commit_ms");
        laps["total_ms"].push_back(double(timer.nsecsElapsed()) / 1e6);

        state.PauseTiming();
        if (!indexing) // the index must hold the row for the next round's delete trigger
            store::execute(db, indexText, {job->subject});
        store::execute(db, insertTrigger);
        store::execute(db, updateTrigger);
        state.ResumeTiming();
    }
    // The index must still agree with the texts: the benchmark took the triggers' work apart, and the
    // same library serves the other benchmarks of this run.
    store::execute(db, QStringLiteral("INSERT INTO resource_fts (resource_fts) VALUES ('integrity-check')"));
    for (auto &[name, values] : laps) {
        std::sort(values.begin(), values.end());
        state.counters[name] = values[values.size() / 2];
    }
}

} // namespace

BENCHMARK(runNextJob)->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK(finishLargeTextJob)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(finishLargeTextJobSteps)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->ArgNames({"prose", "before"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}});

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::releaseCachedLibraries();
    return 0;
}

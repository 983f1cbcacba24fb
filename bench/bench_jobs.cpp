// The job runner's own cost in a library of 100,000 notes and 20,000 files: one job run through
// runNextJob (claim, record and index the file's text) with a performer that hands
// back its text at once, so only the runner's part is timed (goal: under 5 ms a job); and the
// longest single hold of the write lock while finishing a text job of 1,000,000 characters, used
// by 20 notes (goal: under 20 ms), which is what a save on the window's connection may wait for.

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
// finishes it as the job thread does: a short write storing the text once (whatever the number of
// notes using the file), then its pieces and the index's merging, each a short write of its own.
// The figure that counts is the longest single hold of the write lock (longest_hold_ms, the
// median over the rounds), which is what a save on the window's connection may wait for; the
// rounds' wall time, pauses for other connections included, is the benchmark's own time, and
// held_ms the sum of the holds. Argument: 0 the file had no text before, 1 it had another text of
// the same size, whose pieces must be taken out again.
void finishLargeTextJob(benchmark::State &state)
{
    store::Library &library = *libraryWithFiles().library;
    const QSqlDatabase &db = library.database();
    const QString subject = hashOf(fileCount);
    const QString text = largeText(false);
    const bool replacing = state.range(0) == 1;
    std::vector<double> longest, stored, held, writes;
    for (auto _ : state) {
        state.PauseTiming();
        store::execute(db, QStringLiteral("DELETE FROM jobs"));
        store::execute(db, QStringLiteral("DELETE FROM resource_text WHERE sha256 = ?"), {subject});
        if (replacing) {
            store::execute(db,
                           QStringLiteral("INSERT INTO resource_text (sha256, source, text, version, extracted_at) "
                                          "VALUES (?, 'text', ?, 0, '2024-01-01T00:00:00.000Z')"),
                           {subject, largeText(false).replace(QStringLiteral("Word"), QStringLiteral("Older"))});
        }
        store::indexFileTexts(library);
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
        double roundLongest = 0, roundStored = 0, roundHeld = 0, roundWrites = 0;
        state.ResumeTiming();
        store::finishTextJob(library, *job, store::ExtractedText{QStringLiteral("text"), text},
                             [&](qint64 heldUs) {
                                 if (roundWrites == 0)
                                     roundStored = double(heldUs) / 1000.0;
                                 roundLongest = std::max(roundLongest, double(heldUs) / 1000.0);
                                 roundHeld += double(heldUs) / 1000.0;
                                 ++roundWrites;
                             });
        state.PauseTiming();
        if (store::fileTextIndexingPending(library)) {
            state.SkipWithError("the text was left half indexed");
            break;
        }
        longest.push_back(roundLongest);
        stored.push_back(roundStored);
        held.push_back(roundHeld);
        writes.push_back(roundWrites);
        state.ResumeTiming();
    }
    const auto median = [](std::vector<double> values) {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["longest_hold_ms"] = median(longest);
    state.counters["worst_hold_ms"] = longest.empty() ? 0.0 : *std::max_element(longest.begin(), longest.end());
    state.counters["store_hold_ms"] = median(stored);
    state.counters["held_ms"] = median(held);
    state.counters["writes"] = median(writes);
    state.counters["characters"] = double(text.size());
    state.counters["notes_using_file"] = double(store::notesUsingFile(library, subject).size());
    store::execute(db, QStringLiteral("INSERT INTO resource_fts (resource_fts, rank) VALUES ('integrity-check', 1)"));
}

} // namespace

BENCHMARK(runNextJob)->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK(finishLargeTextJob)->Unit(benchmark::kMillisecond)->Iterations(10)->ArgName("replacing")->Arg(0)->Arg(1);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::releaseCachedLibraries();
    return 0;
}

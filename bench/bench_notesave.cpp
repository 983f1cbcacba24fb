// The road of one edit in a large library: prepare the editor's document, save it (references,
// task and calendar blocks, search row) with the editing check that may keep a version first.
// The editor saves at most every 400 ms; a save has to stay far below that.

#include "bench/librarygenerator.h"

#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "store/core/statements.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/parse.h"
#include "store/tasks/taskoperations.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <benchmark/benchmark.h>

#include <memory>

using namespace velm;

namespace {

constexpr int libraryNotes = 100000;
constexpr qsizetype noteBytes = 20 * 1024;

// Saves change the library, so this benchmark keeps a file of its own.
QString libraryPath()
{
    return bench::benchFilePath(QStringLiteral("notesave-%1.sqlite3").arg(libraryNotes));
}

struct Fixture {
    std::unique_ptr<store::Library> library;
    qint64 clock = 1767225600000; // 2026-01-01
    QString noteId;
    doc::Node document; // what the editor holds: a document of about 20 KB
    QString taskNoteId;
    doc::Node taskDocument; // a paragraph, then 200 task blocks
};

constexpr int taskBlocks = 200;

// The second note gets 200 tasks, each with its block in the note's document.
void prepareTaskNote(Fixture &f)
{
    f.taskNoteId =
        store::queryValue(f.library->database(),
                          QStringLiteral("SELECT id FROM notes WHERE deleted_at IS NULL AND id != ? "
                                         "ORDER BY seq LIMIT 1"),
                          {f.noteId})
            .toString();
    QJsonArray content{QJsonObject{
        {"type", "paragraph"}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "Tasks a"}}}}}};
    QList<payload::Task> tasks;
    for (int i = 0; i < taskBlocks; ++i) {
        const payload::Task task(f.taskNoteId, ids::newId(), QStringLiteral("Task %1").arg(i), f.clock);
        tasks.append(task);
        content.append(store::taskNode(task.id, task.blockId));
    }
    f.library->importTasks(tasks, {}, {});
    f.taskDocument = *doc::parse(QJsonObject{{"type", "doc"}, {"content", content}}).document;
    f.library->saveNote(f.taskNoteId, std::nullopt, store::prepareNote(f.taskDocument));
}

// Closed before the application object goes, as Qt's SQL connections want.
std::unique_ptr<Fixture> fixture;

Fixture &theFixture()
{
    if (fixture)
        return *fixture;
    const QString path = libraryPath();
    if (!QFile::exists(path))
        bench::generateLibrary(path, [] {
            bench::GeneratorOptions options;
            options.notes = libraryNotes;
            return options;
        }());
    fixture = std::make_unique<Fixture>();
    Fixture *f = fixture.get();
    f->library = store::Library::open(path, [f] { return f->clock; });

    // The smallest generated document of at least 20 KB.
    QJsonObject json;
    for (int paragraphs = 20;; paragraphs += 5) {
        json = bench::generateDocument(7, paragraphs);
        if (json::compact(json).size() >= noteBytes)
            break;
    }
    f->document = *doc::parse(json).document;
    f->noteId = store::queryValue(
                    f->library->database(),
                    QStringLiteral("SELECT id FROM notes WHERE deleted_at IS NULL ORDER BY seq LIMIT 1"))
                    .toString();
    f->library->saveNote(f->noteId, std::nullopt, store::prepareNote(f->document));
    prepareTaskNote(*f);
    return *f;
}

// One keystroke's worth of change: the first text run gets a different last character.
void edit(doc::Node &node, int round)
{
    for (auto &child : node.content) {
        if (child.text) {
            child.text->chop(child.text->isEmpty() ? 0 : 1);
            child.text->append(QChar(u'a' + round % 26));
            return;
        }
        if (!child.content.empty()) {
            edit(child, round);
            return;
        }
    }
}

// msBetweenSaves is how far the clock moves per save: 2 s is steady typing, where the editing
// check finds a recent version and keeps none; 11 minutes makes every save keep a version first
// (and thin the note's versions).
void saveEdit(benchmark::State &state)
{
    Fixture &f = theFixture();
    const qint64 msBetweenSaves = state.range(0);
    int round = 0;
    qsizetype bytes = 0;
    for (auto _ : state) {
        edit(f.document, ++round);
        f.clock += msBetweenSaves;
        const store::PreparedNote prepared = store::prepareNote(f.document);
        bytes = prepared.documentJson.size();
        const store::NoteSummary summary = f.library->saveNote(f.noteId, std::nullopt, prepared);
        benchmark::DoNotOptimize(summary.updatedAt);
    }
    state.counters["note bytes"] = double(bytes);
    state.counters["versions"] =
        store::queryValue(f.library->database(),
                          QStringLiteral("SELECT count(*) FROM note_revisions WHERE note_id = ?"), {f.noteId})
            .toDouble();
}

// The same keystroke in a note whose document holds 200 task blocks: every save brings the note's
// tasks in step with its blocks.
void saveTaskNote(benchmark::State &state)
{
    Fixture &f = theFixture();
    int round = 0;
    for (auto _ : state) {
        edit(f.taskDocument, ++round);
        f.clock += 2000;
        const store::NoteSummary summary =
            f.library->saveNote(f.taskNoteId, std::nullopt, store::prepareNote(f.taskDocument));
        benchmark::DoNotOptimize(summary.updatedAt);
    }
    state.counters["task blocks"] = double(f.library->taskBlockIds(f.taskNoteId).size());
    state.counters["live tasks"] =
        store::queryValue(
            f.library->database(),
            QStringLiteral("SELECT count(*) FROM tasks WHERE note_id = ? AND deleted_at IS NULL"),
            {f.taskNoteId})
            .toDouble();
}

// What a save of a note without task blocks spends on its tasks alone.
void syncWithoutTaskBlocks(benchmark::State &state)
{
    Fixture &f = theFixture();
    const QString stamp = f.library->now();
    for (auto _ : state)
        f.library->transaction([&] { f.library->syncTaskBlocks(f.noteId, {}, stamp); });
}

// The smallest generated document of at least this many bytes; with a signature, a signed picture
// (an image node marked as a signature) follows its paragraphs.
QJsonObject largeDocument(qsizetype bytes, bool signature)
{
    QJsonObject json;
    for (int paragraphs = 20;; paragraphs = paragraphs * 5 / 4) {
        json = bench::generateDocument(11, paragraphs);
        if (json::compact(json).size() >= bytes)
            break;
    }
    if (signature) {
        QJsonArray content = json["content"].toArray();
        content.append(QJsonObject{
            {"type", "image"},
            {"attrs", QJsonObject{{"resourceId", ids::newId()}, {"alt", "Signature"}, {"signature", true}}}});
        json["content"] = content;
    }
    return json;
}

// One keystroke in a large note, with or without a signed picture: a document holding the word
// "signature" has its tree walked on each save to keep the library's list of signature pictures.
void saveLargeNote(benchmark::State &state)
{
    Fixture &f = theFixture();
    const qsizetype bytes = state.range(0) * 1024;
    const bool signature = state.range(1) != 0;
    // A note of its own for each size and kind, past the two the other benchmarks use.
    const QString noteId =
        store::queryValue(f.library->database(),
                          QStringLiteral("SELECT id FROM notes WHERE deleted_at IS NULL AND id NOT IN (?, ?) "
                                         "ORDER BY seq LIMIT 1 OFFSET ?"),
                          {f.noteId, f.taskNoteId, int(state.range(0) % 997) * 2 + int(signature)})
            .toString();
    doc::Node document = *doc::parse(largeDocument(bytes, signature)).document;
    f.library->saveNote(noteId, std::nullopt, store::prepareNote(document));
    int round = 0;
    qsizetype saved = 0;
    for (auto _ : state) {
        edit(document, ++round);
        f.clock += 2000;
        const store::PreparedNote prepared = store::prepareNote(document);
        saved = prepared.documentJson.size();
        const store::NoteSummary summary = f.library->saveNote(noteId, std::nullopt, prepared);
        benchmark::DoNotOptimize(summary.updatedAt);
    }
    state.counters["note bytes"] = double(saved);
    state.counters["signature pictures"] =
        store::queryValue(f.library->database(),
                          QStringLiteral("SELECT count(*) FROM signature_images WHERE note_id = ?"), {noteId})
            .toDouble();
}

} // namespace

BENCHMARK(saveTaskNote)->Unit(benchmark::kMillisecond);
BENCHMARK(syncWithoutTaskBlocks)->Unit(benchmark::kMicrosecond);
BENCHMARK(saveLargeNote)
    ->ArgNames({"kilobytes", "signature"})
    ->ArgsProduct({{20, 1024}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(saveEdit)->ArgName("msBetweenSaves")->Arg(2000)->Arg(11 * 60 * 1000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture.reset();
    return 0;
}

// Notes the editor must not choke on: one paragraph of a megabyte (a pasted log or a minified
// file) beside a bare QTextEdit holding the same text, opened and typed into with the visible
// part painted after each key; and the work an autosave does on the GUI thread for a 10 MB note.
// Goals: a key in the long paragraph within 1.5 times the bare QTextEdit's; no autosave pause over
// 100 ms.
#include "widgetbenchmarks.h"
#include "document/parse.h"
#include "editor/core/noteeditor.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QTextCursor>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QTextEdit>
#include <benchmark/benchmark.h>

#include <optional>

using namespace velm;

namespace {

// Log lines of about eighty characters run together, with a misspelt word every tenth line.
QString longLine(qsizetype characters)
{
    QString text;
    text.reserve(characters + 200);
    for (int i = 0; text.size() < characters; ++i)
        text += QStringLiteral("2026-12-14 10:%1:%2 worker %3 served the request in %4 ms, cache %5; ")
                    .arg(i / 60 % 60, 2, 10, QChar(u'0'))
                    .arg(i % 60, 2, 10, QChar(u'0'))
                    .arg(i % 17)
                    .arg(i * 7 % 1000)
                    .arg(i % 10 ? QStringLiteral("hit") : QStringLiteral("recieved"));
    return text;
}

doc::Node noteOf(const QJsonArray &content)
{
    const doc::ParseResult parsed = doc::parse(QJsonObject{{"type", "doc"}, {"content", content}});
    if (!parsed.document)
        qFatal("the note does not parse: %s", qPrintable(parsed.error));
    return *parsed.document;
}

QJsonObject paragraph(const QString &text)
{
    return {{"type", "paragraph"}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
}

const QString &megabyteLine()
{
    static const QString text = longLine(1 << 20);
    return text;
}

void send(QWidget &widget, Qt::Key key, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&widget, &press);
}

void toEnd(QTextEdit &edit)
{
    QTextCursor cursor(edit.document());
    cursor.movePosition(QTextCursor::End);
    edit.setTextCursor(cursor);
    edit.ensureCursorVisible();
    QApplication::processEvents();
    edit.viewport()->repaint();
}

// A letter and a Backspace at the end of the paragraph, each with the paint the user waits for;
// the event loop runs between keys, as the spelling underlines and relayout need it.
void typeInto(benchmark::State &state, QTextEdit &edit)
{
    edit.resize(900, 700);
    edit.show();
    toEnd(edit);
    for (auto _ : state) {
        send(edit, Qt::Key_A, QStringLiteral("a"));
        QApplication::processEvents();
        edit.viewport()->repaint();
        send(edit, Qt::Key_Backspace, QString());
        QApplication::processEvents();
        edit.viewport()->repaint();
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

void typeInLongParagraphBare(benchmark::State &state)
{
    QTextEdit edit;
    edit.setPlainText(megabyteLine());
    typeInto(state, edit);
}

void typeInLongParagraphEditor(benchmark::State &state)
{
    editor::NoteEditor edit;
    edit.loadDocument(noteOf({paragraph(megabyteLine())}));
    typeInto(state, edit);
}

void openLongParagraphBare(benchmark::State &state)
{
    for (auto _ : state) {
        QTextEdit edit;
        edit.resize(900, 700);
        edit.show();
        edit.setPlainText(megabyteLine());
        QApplication::processEvents();
        edit.viewport()->repaint();
    }
}

void openLongParagraphEditor(benchmark::State &state)
{
    const doc::Node note = noteOf({paragraph(megabyteLine())});
    for (auto _ : state) {
        editor::NoteEditor edit;
        edit.resize(900, 700);
        edit.show();
        edit.loadDocument(note);
        QApplication::processEvents();
        edit.viewport()->repaint();
    }
}

// About 10 MB of note JSON: paragraphs with marked words, lists and headings.
doc::Node tenMegabyteNote()
{
    QJsonArray content;
    qsizetype bytes = 0;
    for (int i = 0; bytes < 10 * (1 << 20); ++i) {
        QJsonObject block;
        if (i % 20 == 0) {
            block = {{"type", "heading"},
                     {"attrs", QJsonObject{{"level", 2}}},
                     {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", QStringLiteral("Section %1").arg(i)}}}}};
        } else {
            block = {{"type", "paragraph"},
                     {"content",
                      QJsonArray{QJsonObject{{"type", "text"},
                                             {"text", QStringLiteral("Paragraph %1 of a long note, with ").arg(i)}},
                                 QJsonObject{{"type", "text"},
                                             {"text", QStringLiteral("bold words")},
                                             {"marks", QJsonArray{QJsonObject{{"type", "bold"}}}}},
                                 QJsonObject{{"type", "text"},
                                             {"text", QStringLiteral(" and the ordinary rest of its sentence.")}}}}};
        }
        bytes += 170;
        content.append(block);
    }
    return noteOf(content);
}

// The long note shown, with the caret at its end, where the benchmarks type.
void showTenMegabyteNote(editor::NoteEditor &edit)
{
    edit.resize(900, 700);
    edit.show();
    edit.loadDocument(tenMegabyteNote());
    toEnd(edit);
}

// The GUI thread's part of an autosave of a long note (NoteView::autosave): a letter typed, then
// the editor's content taken as values. Making the note document of it and preparing it for the
// store run on a worker (the next benchmark).
void autosaveTenMegabyteNote(benchmark::State &state)
{
    editor::NoteEditor edit;
    showTenMegabyteNote(edit);
    // The first save after opening reads every format once.
    std::optional<editor::NoteEditor::Snapshot> taken = edit.snapshot();
    for (auto _ : state) {
        state.PauseTiming();
        // The snapshot's values are let go on the worker, outside the GUI thread's pause.
        taken.reset();
        send(edit, Qt::Key_A, QStringLiteral("a"));
        state.ResumeTiming();
        taken = edit.snapshot();
        benchmark::DoNotOptimize(taken->blocks.data());
    }
    state.counters["blocks"] = edit.QTextEdit::document()->blockCount();
}

// What the GUI thread did at each autosave before the snapshot: the whole note document made and
// prepared there, a letter typed before each (the plain form the snapshot replaces).
void autosaveTenMegabyteNoteWhole(benchmark::State &state)
{
    editor::NoteEditor edit;
    showTenMegabyteNote(edit);
    for (auto _ : state) {
        state.PauseTiming();
        send(edit, Qt::Key_A, QStringLiteral("a"));
        state.ResumeTiming();
        QString error;
        const std::optional<doc::Node> note = velm::editor::textDocumentNode(*edit.QTextEdit::document(), &error);
        if (!note)
            state.SkipWithError("the note did not save");
        benchmark::DoNotOptimize(store::prepareNote(*note));
    }
}

// The worker's part: the note document made from the snapshot and prepared for the store.
void autosaveTenMegabyteNoteWorker(benchmark::State &state)
{
    editor::NoteEditor edit;
    edit.loadDocument(tenMegabyteNote());
    const editor::NoteEditor::Snapshot snapshot = edit.snapshot();
    for (auto _ : state) {
        QString error;
        const std::optional<doc::Node> note = editor::NoteEditor::documentOf(snapshot, &error);
        if (!note)
            state.SkipWithError("the note did not save");
        benchmark::DoNotOptimize(store::prepareNote(*note));
    }
}

// What stays on the GUI thread after the worker: the prepared note written to the library
// (Library::saveFromEditor), a letter apart each time.
void autosaveTenMegabyteNoteStore(benchmark::State &state)
{
    QTemporaryDir dir;
    const std::unique_ptr<store::Library> library =
        store::Library::open(dir.filePath(QStringLiteral("library.sqlite3")));
    editor::NoteEditor edit;
    edit.loadDocument(tenMegabyteNote());
    const QString id = library->createNote(QString(), QStringLiteral("Long"),
                                           store::prepareNote(*edit.document(nullptr))).id;
    toEnd(edit);
    std::vector<store::PreparedNote> versions;
    for (const QString &letter : {QStringLiteral("a"), QStringLiteral("b")}) {
        send(edit, Qt::Key_A, letter);
        versions.push_back(store::prepareNote(*edit.document(nullptr)));
    }
    int outside = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        const store::EditorSave saved =
            library->saveFromEditor(id, QStringLiteral("Long"), versions[next++ % versions.size()], outside);
        if (saved.outsideVersion)
            outside = *saved.outsideVersion;
    }
}

} // namespace

BENCHMARK(openLongParagraphBare)->Unit(benchmark::kMillisecond);
BENCHMARK(openLongParagraphEditor)->Unit(benchmark::kMillisecond);
BENCHMARK(typeInLongParagraphBare)->Unit(benchmark::kMillisecond);
BENCHMARK(typeInLongParagraphEditor)->Unit(benchmark::kMillisecond);
BENCHMARK(autosaveTenMegabyteNote)->Unit(benchmark::kMillisecond);
BENCHMARK(autosaveTenMegabyteNoteWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(autosaveTenMegabyteNoteWorker)->Unit(benchmark::kMillisecond);
BENCHMARK(autosaveTenMegabyteNoteStore)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}

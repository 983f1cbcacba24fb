// A note of 500 task rows in a 100,000-note library, painted through the task center as the
// program does: the first paint after the rows drop their caches, a page scrolled and painted,
// and one screen painted again. A screen has to repaint within a frame (16 ms).
#include "bench/librarygenerator.h"

#include "document/ids.h"
#include "document/parse.h"
#include "editor/companions/taskblocks.h"
#include "editor/core/noteeditor.h"
#include "tasks/center/taskcenter.h"
#include "tasks/taskcommand.h"

#include <QApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QScrollBar>
#include <benchmark/benchmark.h>

using namespace velm;

namespace {

constexpr int rowCount = 500;

// The center is built on a raw pointer to the cached library, so it has to be destroyed before
// that library is released; main does this explicitly.
struct RowsNote {
    std::unique_ptr<app::TaskCenter> center;
    QString noteId;
    doc::Node document;
};

// The tasks go into the store under one note of the library; the note's document holds their rows
// with a heading now and then, as a project list would.
RowsNote &rowsNote()
{
    static RowsNote made = [] {
        bench::GeneratedLibrary &generated = bench::cachedLibrary(100000);
        RowsNote note;
        note.center = std::make_unique<app::TaskCenter>(generated.library.get());
        // A refusal ends the run with its text, where a message box would wait for an answer that
        // nobody gives.
        app::TaskCenter::boxFunction() = [](QWidget *, QMessageBox::Icon, const QString &, const QString &text) {
            qFatal("the task center refused: %s", qPrintable(text));
        };
        note.noteId = generated.noteIds.at(generated.noteIds.size() / 2);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QList<payload::Task> tasks;
        // Ends up with 520 blocks: the 500 task rows and 20 headings, one before each of the rows
        // 0, 25, 50 and so on up to 475.
        QJsonArray content;
        for (int i = 0; i < rowCount; ++i) {
            payload::Task task(note.noteId, ids::newId(), QStringLiteral("Task %1 of the project list").arg(i), now);
            if (i % 3 == 0)
                task.status = QStringLiteral("completed");
            tasks.append(task);
            if (i % 25 == 0)
                content.append(QJsonObject{
                    {"type", "heading"},
                    {"attrs", QJsonObject{{"level", 2}}},
                    {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", QStringLiteral("Part %1").arg(i)}}}}});
            // The row carries the ids of the task just made, which ties it to the task stored
            // below.
            content.append(editor::taskAtom(task.id, task.blockId));
        }
        // All tasks go in with one command, before an editor shows their rows. A failure is fatal,
        // since the paints would otherwise be timed without the tasks.
        if (!note.center->execute(tasks::TaskCommand::createMany(tasks), true))
            qFatal("the tasks were not stored");
        const doc::ParseResult parsed = doc::parse(QJsonObject{{"type", "doc"}, {"content", content}});
        if (!parsed.document)
            qFatal("the note does not parse: %s", qPrintable(parsed.error));
        note.document = *parsed.document;
        return note;
    }();
    return made;
}

// Each benchmark holds its own as a local, so the editor is gone before main destroys the center
// it was given.
struct ShownNote {
    editor::NoteEditor editor;
    ShownNote()
    {
        RowsNote &note = rowsNote();
        editor.resize(900, 700);
        editor.setNoteId(note.noteId);
        editor.setTaskProvider(note.center.get());
        editor.loadDocument(note.document);
        editor.show();
        // Handles the events that showing the editor has queued; with the repaint after it, the
        // opening work is done before a timed loop starts.
        QApplication::processEvents();
        editor.viewport()->repaint();
    }
};

void firstPaintAfterRefresh(benchmark::State &state)
{
    ShownNote shown;
    for (auto _ : state) {
        shown.editor.taskBlocks().refresh();
        // repaint() paints before it returns, where update() would only queue a paint outside the
        // timing. The refresh is timed with it.
        shown.editor.viewport()->repaint();
    }
}

void scrollAPageAndPaint(benchmark::State &state)
{
    ShownNote shown;
    QScrollBar *bar = shown.editor.verticalScrollBar();
    for (auto _ : state) {
        const int next = bar->value() + bar->pageStep();
        // Goes back to the top when a whole step would pass the end: with a step of 700 and a
        // maximum of 2,000 the values run 0, 700, 1,400, 0.
        bar->setValue(next > bar->maximum() ? 0 : next);
        shown.editor.viewport()->repaint();
    }
    // The scroll range in page steps; the lower bound of 1 avoids a division by zero.
    state.counters["pages"] = double(bar->maximum()) / std::max(1, bar->pageStep());
}

void repaintOneScreen(benchmark::State &state)
{
    ShownNote shown;
    shown.editor.verticalScrollBar()->setValue(shown.editor.verticalScrollBar()->maximum() / 2);
    // Paints the middle of the note once untimed, so the loop repaints a screen that has already
    // been shown.
    shown.editor.viewport()->repaint();
    for (auto _ : state)
        shown.editor.viewport()->repaint();
}

} // namespace

BENCHMARK(firstPaintAfterRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK(scrollAPageAndPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(repaintOneScreen)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Has to come before the QApplication, which picks its platform plugin as it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The RowsNote is static and would outlive the library released on the next line, so its
    // center is dropped here first.
    rowsNote().center.reset();
    bench::releaseCachedLibraries();
    return 0;
}

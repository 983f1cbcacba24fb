// A command that makes every band of the largest table again (a column put in or taken away
// through the editor, as the table menu's Insert Column Right and Delete Column do) or writes
// into every band (a sort, a row moved or taken away, where every row's sum reads the row above),
// on the table the loader holds in bands (of 5 rows, as it has 100 columns), with its progress on
// (the program's own delay and steps) and, beside it, the same command with neither stops nor
// progress: the plain form of the same work.
//
// What is looked for: the window paints every tenth of a second or so from the command's start,
// and the progress shows after half a second. The counters say when the command first let the window
// paint (first_stop_ms), the longest it then ran without doing so (longest_gap_ms), how often it
// did (stops); the time is the whole command's, with the plain form's beside it (/0). Beside
// them, a 1 ms timer's largest gap during the command (command_stall_ms) and in the layout after
// it until the editor has laid the note out (after_stall_ms), the window thread's CPU time over
// the command, the process's resident peak from the command on, and the machine's load. The
// window thread's CPU time over the layout's longest stall (after_stall_cpu_ms) tells the step's
// own work from the machine's load.

#include "bench/formulatable.h"
#include "bench/heartbeat.h"
#include "bench/widgetbenchmarks.h"
#include "document/parse.h"
#include "editor/core/noteeditor.h"
#include "editor/core/tables/tableediting.h"
#include "editor/core/tables/tableprogress.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/textdocument.h"
#include "tables/formulas/cellupkeep.h"
#include "tables/formulawidgets.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTextFrame>
#include <QTextTable>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <optional>

namespace {

constexpr int rows = 1000;
constexpr int columns = 100;

// The cell at (row, column) of a table without merged cells made to span, the cells it covers
// taken out of their rows.
void mergeCells(QJsonObject &table, int row, int column, int colspan, int rowspan)
{
    QJsonArray content = table.value(QLatin1String("content")).toArray();
    for (int r = row; r < row + rowspan; ++r) {
        QJsonObject line = content.at(r).toObject();
        QJsonArray cells = line.value(QLatin1String("content")).toArray();
        if (r == row) {
            QJsonObject cell = cells.at(column).toObject();
            QJsonObject attrs = cell.value(QLatin1String("attrs")).toObject();
            attrs.insert(QLatin1String("colspan"), colspan);
            attrs.insert(QLatin1String("rowspan"), rowspan);
            cell.insert(QLatin1String("attrs"), attrs);
            cells.replace(column, cell);
        }
        for (int c = r == row ? 1 : 0; c < colspan; ++c)
            cells.removeAt(r == row ? column + 1 : column);
        line.insert(QLatin1String("content"), cells);
        content.replace(r, line);
    }
    table.insert(QLatin1String("content"), content);
}

// The table bench_tableediting edits; with `merged`, a few of its cells span columns or rows, one
// of them across the column the column commands put in or take away.
velm::doc::Node largestDocument(bool merged = false)
{
    QJsonObject table = velm::bench::formulaTable(rows, columns);
    if (merged) {
        mergeCells(table, 100, 20, 2, 1);
        mergeCells(table, 300, 41, 1, 2);
        mergeCells(table, 500, 61, 2, 2);
        mergeCells(table, 800, 4, 2, 1);
        table = velm::formulas::refreshResults(table, {U'.', U','});
    }
    const QJsonObject document{{"type", "doc"}, {"content", QJsonArray{table}}};
    return *velm::doc::parse(document).document;
}

// First argument 1: the progress as the program has it; 0: never due. Second: the command, as
// named in commandNames.
const char *const commandNames[] = {"insert column", "sort",       "move row",
                                    "delete row",    "insert row", "delete column"};

void run(velm::editor::NoteEditor &editor, QTextTable *table, int command)
{
    switch (command) {
    case 0:
        editor.insertTableColumn(table, 5);
        break;
    case 1:
        editor.tableEditing().sortByColumn(table, 3, false);
        break;
    case 2: {
        // Across the edge between the band holding row 500 and the one after it.
        const auto [band, row] = velm::editor::BandedTable(table).locate(500);
        editor.tableEditing().moveRow(table, 500 - row + band->rows() - 1, 1);
        break;
    }
    case 3:
        editor.deleteTableRow(table, 1);
        break;
    case 5:
        editor.deleteTableColumn(table, 5);
        break;
    default:
        editor.insertTableRow(table, 1);
        break;
    }
}

// The note opened in a shown editor, with `table` its table's first band. Qt lays a note this
// large out in steps after it opens, and the editor then reads its bands: the editor is given
// once both have ended, as it would be to someone who opened the note and then went to its table.
std::unique_ptr<velm::editor::NoteEditor> openedInBands(const velm::doc::Node &document, QTextTable *&table)
{
    auto editor = std::make_unique<velm::editor::NoteEditor>();
    editor->tableEditing().setConventions({U'.', U','});
    editor->resize(1000, 700);
    editor->show();
    editor->loadDocument(document);
    while (!velm::editor::layoutFinished(editor->QTextEdit::document()->documentLayout()))
        QApplication::processEvents();
    QApplication::processEvents();
    table = nullptr;
    for (QTextFrame *frame : editor->QTextEdit::document()->rootFrame()->childFrames())
        table = table ? table : qobject_cast<QTextTable *>(frame);
    if (!table || !velm::editor::BandedTable(table).isBanded())
        qFatal("the table is not held in bands");
    // And once the editor has read the bands, a second or so later, while the window waits for
    // nothing.
    const QList<QTextTable *> bands = velm::editor::BandedTable(table).bands();
    const auto read = [&] {
        return std::all_of(bands.begin(), bands.end(),
                           [&](QTextTable *band) { return editor->blockRecords()->knows(band); });
    };
    QElapsedTimer waited;
    waited.start();
    while (!read() && waited.elapsed() < 20000)
        QApplication::processEvents();
    if (!read())
        qFatal("the editor did not read the table's bands");
    return editor;
}

void commandInBands(benchmark::State &state, const velm::doc::Node &document)
{
    state.SetLabel(commandNames[state.range(1)]);
    const int bandRows = std::exchange(velm::editor::tableBandRows, 8);
    const int delay = std::exchange(velm::editor::tableProgressDelayMs, state.range(0) ? 500 : 1 << 30);
    const int slice = std::exchange(velm::editor::tableProgressSliceMs,
                                    state.range(0) ? velm::editor::tableProgressSliceMs : 1 << 30);
    double firstStop = 0;
    double longestGap = 0;
    double stops = 0;
    double layoutEnd = 0;
    double layoutStep = 0;
    double commandStall = 0;
    double afterStall = 0;
    double afterStallCpu = 0;
    double cpuMs = 0;
    double peakMb = 0;
    velm::bench::Heartbeat heartbeat;
    for (auto _ : state) {
        state.PauseTiming();
        QTextTable *table = nullptr;
        auto editor = openedInBands(document, table);
        // A timer that runs whenever the command lets the event loop run.
        QElapsedTimer clock;
        qint64 last = 0;
        bool running = false;
        QTimer probe;
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (!running)
                return;
            const qint64 now = clock.elapsed();
            if (stops == 0)
                firstStop = double(now);
            else
                longestGap = std::max(longestGap, double(now - last));
            last = now;
            ++stops;
        });
        probe.start();
        firstStop = longestGap = stops = 0;
        velm::bench::resetResidentPeak();
        state.ResumeTiming();
        const double cpuStart = velm::bench::threadCpuMs();
        heartbeat.start();
        clock.start();
        running = true;
        run(*editor, table, int(state.range(1)));
        running = false;
        // Until the window shows the table as the command left it.
        editor->viewport()->repaint();
        heartbeat.stop();
        commandStall = heartbeat.longest;
        cpuMs = velm::bench::threadCpuMs() - cpuStart;
        state.PauseTiming();
        probe.stop();
        heartbeat.start();
        // What Qt still lays out after the command, in steps while the window runs: until when,
        // and the longest step, in which the window can't paint.
        QElapsedTimer after;
        after.start();
        double longestStep = 0;
        while (!velm::editor::layoutFinished(editor->QTextEdit::document()->documentLayout())) {
            QElapsedTimer step;
            step.start();
            QApplication::processEvents();
            longestStep = std::max(longestStep, double(step.elapsed()));
        }
        heartbeat.stop();
        afterStall = heartbeat.longest;
        afterStallCpu = heartbeat.longestCpu;
        peakMb = velm::bench::residentPeakMb();
        layoutEnd = double(after.elapsed());
        layoutStep = longestStep;
        editor.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["first_stop_ms"] = firstStop;
    state.counters["longest_gap_ms"] = longestGap;
    state.counters["stops"] = stops;
    state.counters["layout_end_ms"] = layoutEnd;
    state.counters["layout_step_ms"] = layoutStep;
    state.counters["command_stall_ms"] = commandStall;
    state.counters["after_stall_ms"] = afterStall;
    state.counters["after_stall_cpu_ms"] = afterStallCpu;
    state.counters["cpu_ms"] = cpuMs;
    state.counters["peak_rss_mb"] = peakMb;
    state.counters["load"] = velm::bench::load1();
    velm::editor::tableBandRows = bandRows;
    velm::editor::tableProgressDelayMs = delay;
    velm::editor::tableProgressSliceMs = slice;
}
void BM_CommandInBands(benchmark::State &state)
{
    commandInBands(state, largestDocument());
}
BENCHMARK(BM_CommandInBands)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ArgsProduct({{1, 0}, {0, 1, 2, 3, 5}});

// The column commands on the table with a few merged cells, which the command makes again.
void BM_MergedCommandInBands(benchmark::State &state)
{
    commandInBands(state, largestDocument(true));
}
BENCHMARK(BM_MergedCommandInBands)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ArgsProduct({{1, 0}, {0, 5}});

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}

// The same commands undone: Qt takes the command's edit back in one step, with no stop between,
// so nothing paints until it ends.
// Timed from Undo to the window's paint of what it shows; the command itself runs untimed, with
// its progress never due.
void BM_UndoInBands(benchmark::State &state)
{
    state.SetLabel(commandNames[state.range(0)]);
    const velm::doc::Node document = largestDocument();
    const int bandRows = std::exchange(velm::editor::tableBandRows, 8);
    const int delay = std::exchange(velm::editor::tableProgressDelayMs, 1 << 30);
    for (auto _ : state) {
        state.PauseTiming();
        QTextTable *table = nullptr;
        auto editor = openedInBands(document, table);
        run(*editor, table, int(state.range(0)));
        // Undone once Qt has laid the command's result out, as it would be some seconds later.
        while (!velm::editor::layoutFinished(editor->QTextEdit::document()->documentLayout()))
            QApplication::processEvents();
        QApplication::processEvents();
        if (!editor->QTextEdit::document()->isUndoAvailable())
            qFatal("the command left nothing to undo");
        state.ResumeTiming();
        editor->undo();
        editor->viewport()->repaint();
        state.PauseTiming();
        editor.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    velm::editor::tableBandRows = bandRows;
    velm::editor::tableProgressDelayMs = delay;
}
BENCHMARK(BM_UndoInBands)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1)->Arg(2)->Arg(3);

namespace {

// Until Qt has laid the note out and the events that follow have run.
void settle(velm::editor::NoteEditor &editor)
{
    while (!velm::editor::layoutFinished(editor.QTextEdit::document()->documentLayout()))
        QApplication::processEvents();
    QApplication::processEvents();
}

// Ctrl+Z, or Ctrl+Shift+Z for Redo, pressed and let go.
void historyKey(velm::editor::NoteEditor &editor, bool undoing)
{
    const Qt::KeyboardModifiers modifiers =
        undoing ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, modifiers);
    QApplication::sendEvent(&editor, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Z, modifiers);
    QApplication::sendEvent(&editor, &release);
}

} // namespace

// Undo of each row command, and Redo after it, through the editor's keys (Ctrl+Z, Ctrl+Shift+Z),
// the command itself run untimed with its progress as the program has it and its result laid out,
// as it would be some seconds later. Timed from the key until Qt and the editor have laid the note
// out to its end and the window has painted it. The counters: the window's longest stall (a 1 ms
// timer's largest gap, wall and the window thread's CPU), that up to the window's first paint
// after the key (key_stall_ms) and that of the layout after it (after_stall_ms), when the key's
// own handling returned
// (key_ms) and when the window had painted what it then showed (painted_ms), the window thread's
// CPU over the whole (cpu_ms), the longest of the steps in which Qt and the editor lay the note out
// after the key's paint (layout_step_ms), and the machine's load.
// Second argument 0: Undo; 1: Redo after an untimed Undo.
void stepBackInBands(benchmark::State &state, const velm::doc::Node &document, bool copied = false)
{
    const int command = int(state.range(0));
    const bool redo = state.range(1) != 0;
    state.SetLabel(QStringLiteral("%1 %2").arg(redo ? "redo" : "undo", commandNames[command]).toStdString());
    const int bandRows = std::exchange(velm::editor::tableBandRows, 8);
    velm::bench::Heartbeat heartbeat;
    double keyMs = 0;
    double paintedMs = 0;
    double cpuMs = 0;
    double keyStall = 0;
    double keyStallCpu = 0;
    double afterStall = 0;
    double afterStallCpu = 0;
    double layoutStep = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTextTable *table = nullptr;
        auto editor = openedInBands(document, table);
        editor->setFocus();
        const QPointer<QTextTable> firstBand(table);
        {
            // A column command the bands can't take in place makes the table again from the
            // changed node: the bands' own change is set aside for it, as that case has it.
            const bool inPlace = std::exchange(velm::editor::NoteEditor::columnsInPlace, !copied);
            run(*editor, table, command);
            velm::editor::NoteEditor::columnsInPlace = inPlace;
        }
        settle(*editor);
        if (!editor->QTextEdit::document()->isUndoAvailable())
            qFatal("the command left nothing to undo");
        if (copied && firstBand)
            qFatal("the command kept the table's bands: it did not make the table again");
        if (redo) {
            historyKey(*editor, true);
            settle(*editor);
            if (!editor->QTextEdit::document()->isRedoAvailable())
                qFatal("the undo left nothing to redo");
        }
        const int stepsBefore = editor->QTextEdit::document()->availableUndoSteps();
        state.ResumeTiming();
        const double cpuStart = velm::bench::threadCpuMs();
        QElapsedTimer clock;
        clock.start();
        heartbeat.start();
        velm::bench::Heartbeat::mark("key");
        historyKey(*editor, !redo);
        keyMs = double(clock.nsecsElapsed()) / 1e6;
        velm::bench::Heartbeat::mark("handled");
        editor->viewport()->repaint();
        paintedMs = double(clock.nsecsElapsed()) / 1e6;
        velm::bench::Heartbeat::mark("painted");
        // The stall up to the window's paint after the key, then the stall of the layout after it.
        heartbeat.beat();
        keyStall = heartbeat.longest;
        keyStallCpu = heartbeat.longestCpu;
        heartbeat.longest = 0;
        heartbeat.longestCpu = 0;
        // Until Qt and the editor have laid the note out, with the longest step of that layout, in
        // which the window can't paint.
        layoutStep = 0;
        while (!velm::editor::layoutFinished(editor->QTextEdit::document()->documentLayout())) {
            QElapsedTimer step;
            step.start();
            QApplication::processEvents();
            layoutStep = std::max(layoutStep, double(step.nsecsElapsed()) / 1e6);
        }
        QApplication::processEvents();
        editor->viewport()->repaint();
        heartbeat.stop();
        velm::bench::Heartbeat::mark("settled");
        afterStall = heartbeat.longest;
        afterStallCpu = heartbeat.longestCpu;
        cpuMs = velm::bench::threadCpuMs() - cpuStart;
        state.PauseTiming();
        const int stepsAfter = editor->QTextEdit::document()->availableUndoSteps();
        if (redo ? stepsAfter <= stepsBefore : stepsAfter >= stepsBefore)
            qFatal("the key did not step through the history: %d steps, then %d", stepsBefore,
                   editor->QTextEdit::document()->availableUndoSteps());
        editor.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = std::max(keyStall, afterStall);
    state.counters["longest_stall_cpu_ms"] = std::max(keyStallCpu, afterStallCpu);
    state.counters["key_stall_ms"] = keyStall;
    state.counters["key_stall_cpu_ms"] = keyStallCpu;
    state.counters["after_stall_ms"] = afterStall;
    state.counters["after_stall_cpu_ms"] = afterStallCpu;
    state.counters["layout_step_ms"] = layoutStep;
    state.counters["key_ms"] = keyMs;
    state.counters["painted_ms"] = paintedMs;
    state.counters["cpu_ms"] = cpuMs;
    state.counters["load"] = velm::bench::load1();
    velm::editor::tableBandRows = bandRows;
}
void BM_StepBackInBands(benchmark::State &state)
{
    stepBackInBands(state, largestDocument());
}
BENCHMARK(BM_StepBackInBands)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}});

// Undo and Redo of the column commands where the table was made again from the changed node (a
// column command the bands can't take in place: more than one column, or bands whose rows don't
// add up to the node's), Qt's history then taking every band away and making every band again.
void BM_CopiedStepBackInBands(benchmark::State &state)
{
    stepBackInBands(state, largestDocument(), true);
}
BENCHMARK(BM_CopiedStepBackInBands)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ArgsProduct({{0, 5}, {0, 1}});

// Undo and Redo of the column commands on the table with a few merged cells.
void BM_MergedStepBackInBands(benchmark::State &state)
{
    stepBackInBands(state, largestDocument(true));
}
BENCHMARK(BM_MergedStepBackInBands)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ArgsProduct({{0, 5}, {0, 1}});

// After a row taken away from the top of the largest table, every sum below reads a lost cell and
// shows #REF!. The cursor stands left of one such cell; Right moves it there, and the formula bar
// explains the error. Timed from the key to the window's paint once all has settled: the window's
// longest stall (a 1 ms timer's largest gap, wall and the window thread's CPU), the key's own
// handling (key_ms), the window thread's CPU over the whole (cpu_ms), and the machine's load.
// First argument: the table row of the error cell, near the top (its sum reads a few cells) or far
// down (its sum reads the sums above it, each reading its row). Second: 0, the row taken away by
// the command; 1, by Redo after Undo of the command, which leaves the editor's readings of the
// changed bands behind. The cursor stands at the end of the cell left of the error cell.
void BM_ErrorCellAfterChange(benchmark::State &state)
{
    const int row = int(state.range(0));
    const bool redo = state.range(1) != 0;
    state.SetLabel(
        QStringLiteral("row %1 after %2").arg(row + 1).arg(redo ? "redo" : "delete").toStdString());
    const velm::doc::Node document = largestDocument();
    const int bandRows = std::exchange(velm::editor::tableBandRows, 8);
    velm::bench::Heartbeat heartbeat;
    double keyMs = 0;
    double cpuMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTextTable *table = nullptr;
        auto editor = openedInBands(document, table);
        editor->setFocus();
        editor->deleteTableRow(table, 1);
        settle(*editor);
        if (redo) {
            for (const bool undoing : {true, false}) {
                historyKey(*editor, undoing);
                settle(*editor);
            }
            if (editor->QTextEdit::document()->isRedoAvailable())
                qFatal("Redo left the row delete undone");
        }
        table = nullptr;
        for (QTextFrame *frame : editor->QTextEdit::document()->rootFrame()->childFrames())
            table = table ? table : qobject_cast<QTextTable *>(frame);
        const velm::editor::BandedTable whole(table);
        const auto [band, bandRow] = whole.locate(row);
        if (!band)
            qFatal("no band holds row %d", row);
        // The formula bar stands over a table only while the editor has the focus, which the
        // command's progress window took.
        QApplication::setActiveWindow(editor.get());
        editor->setFocus();
        QApplication::processEvents();
        if (!editor->hasFocus())
            qFatal("the editor did not take the focus back");
        editor->setTextCursor(band->cellAt(bandRow, 8).lastCursorPosition());
        settle(*editor);
        velm::editor::TableEditing &tables = editor->tableEditing();
        if (tables.cellStatusText(band, bandRow, 8) || !tables.cellStatusText(band, bandRow, 9))
            qFatal("the cell right of the cursor shows no error to explain");
        state.ResumeTiming();
        const double cpuStart = velm::bench::threadCpuMs();
        QElapsedTimer clock;
        clock.start();
        heartbeat.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(editor.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(editor.get(), &release);
        keyMs = double(clock.nsecsElapsed()) / 1e6;
        settle(*editor);
        editor->viewport()->repaint();
        heartbeat.stop();
        cpuMs = velm::bench::threadCpuMs() - cpuStart;
        state.PauseTiming();
        const QTextCursor cursor = editor->textCursor();
        if (cursor.currentTable() != band || band->cellAt(cursor).column() != 9)
            qFatal("Right did not move onto the error cell");
        if (tables.bar()->messageLabel->text() != *tables.cellStatusText(band, bandRow, 9))
            qFatal("the formula bar does not explain the error: \"%s\", not \"%s\" (%d %d)",
                   qPrintable(tables.bar()->messageLabel->text()),
                   qPrintable(*tables.cellStatusText(band, bandRow, 9)), int(editor->hasFocus()),
                   int(tables.bar()->isVisible()));
        editor.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = heartbeat.longest;
    state.counters["longest_stall_cpu_ms"] = heartbeat.longestCpu;
    state.counters["key_ms"] = keyMs;
    state.counters["cpu_ms"] = cpuMs;
    state.counters["load"] = velm::bench::load1();
    velm::editor::tableBandRows = bandRows;
}
BENCHMARK(BM_ErrorCellAfterChange)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ArgsProduct({{1, 600}, {0, 1}});

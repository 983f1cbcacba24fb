// The table controller on tables with formulas, 1000 x 100 and 100 x 10, as the user meets them in
// the editor. Every tenth column holds =SUM over the row's nine numbers plus the cell above, so
// results depend on each other down the whole table. Benchmarks taking an argument run on the
// table with that many rows (and a tenth as many columns).
//
// Goals: the formula bar is placed within 16 ms after a cursor move (BM_BarAfterCursorMove) and
// after a scroll step (BM_BarAfterScrollStep); a typed key with its recompute
// (BM_TypedChangeRecompute) takes within 16 ms at 100 x 10 and within 100 ms at 1000 x 100; a note
// holding the 1000 x 100 table opens to its first paint within 3 s (BM_OpenLargestTable) and
// scrolls a page within 16 ms (BM_ScrollPage); the overlay paints within 16 ms scrolled to the
// table's middle (BM_OverlayPaintMiddle). Sorting, moving and deleting a row, and copying
// (BM_CopyWholeTable) and pasting (BM_PasteWholeTable) the whole table at both sizes are reported
// as they stand, and so are reading the table and refreshing its results
// (BM_TableToBlockAndRefresh), the text layout's own share of a key (BM_CellInsertLayoutOnly: a
// character inserted without the controller, the floor under a typed key), and what that share is
// under other table settings (BM_CellInsertLayoutVariant), among them the collapsed borders the
// editor's tables had before it painted their grid itself.
//
// BM_SortRowsInBands, BM_MoveRowInBands and BM_DeleteRowInBands: the same three commands, each
// under 1 s, on the table the loader holds in bands (of 5 rows, as it has 100 columns), timed to
// the next paint.
// BM_TypedChangeRecomputePlain is BM_TypedChangeRecomputeInBands's key on the table's node alone.
//
// BM_Banded* measure, on the editor itself, the largest table held as a stack of separate tables
// of a few rows each, made by hand rather than by the loader's bands, which Qt lays out frame by
// frame. They report opening, a character put into a cell, a typed key with its band's own
// recompute, the results of a key written back into every band, and scrolling a page, at 2, 10
// and 50 rows a band.

#include "bench/formulatable.h"
#include "bench/heartbeat.h"
#include "document/output.h"
#include "document/parse.h"
#include "editor/core/noteeditor.h"
#include "editor/core/tables/tableediting.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/tablegrid.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "tables/formulas/cellupkeep.h"
#include "tables/formulas/reference.h"
#include "tables/formulas/structure.h"
#include "tables/formulawidgets.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QAccessible>
#include <QAccessibleInterface>
#include <benchmark/benchmark.h>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

namespace {

constexpr int bigRows = 1000;

using velm::bench::formulaTable;

QJsonObject cell(const QString &text, const QString &formula = {})
{
    return velm::bench::tableCellNode(text, formula);
}

// One editor holding the table, shared by the benchmarks: loading it takes seconds.
struct Loaded {
    velm::editor::NoteEditor editor;
    QTextTable *table = nullptr;
    int rows = 0;
    int columns = 0;

    explicit Loaded(int rowCount) : rows(rowCount), columns(rowCount / 10)
    {
        const QJsonObject document{{"type", "doc"}, {"content", QJsonArray{formulaTable(rows, columns)}}};
        const velm::doc::ParseResult parsed = velm::doc::parse(document);
        if (!parsed.document)
            qFatal("the table does not parse: %s", qPrintable(parsed.error));
        editor.tableEditing().setConventions({U'.', U','});
        editor.resize(1000, 700);
        editor.show();
        {
            // These benchmarks measure the table held whole; the *InBands ones the loader's bands.
            const int bandRows = std::exchange(velm::editor::tableBandRows, 0);
            editor.loadDocument(*parsed.document);
            velm::editor::tableBandRows = bandRows;
        }
        editor.setFocus();
        QApplication::processEvents();
        for (QTextFrame *frame : editor.QTextEdit::document()->rootFrame()->childFrames())
            if (auto *found = qobject_cast<QTextTable *>(frame))
                table = found;
        if (!table)
            qFatal("no table in the editor");
    }
    void putCursor(int row, int column)
    {
        editor.setTextCursor(table->cellAt(row, column).firstCursorPosition());
    }
};

// One editor per size, loaded on first use and kept until main drops them, while the
// application still stands.
std::unique_ptr<Loaded> bigLoaded;
std::unique_ptr<Loaded> smallLoaded;

Loaded &loaded(int rowCount = bigRows)
{
    std::unique_ptr<Loaded> &shared = rowCount == bigRows ? bigLoaded : smallLoaded;
    if (!shared)
        shared = std::make_unique<Loaded>(rowCount);
    return *shared;
}

// Moves between formula cells in the visible part of the table; each move places the bar.
void BM_BarAfterCursorMove(benchmark::State &state)
{
    Loaded &l = loaded();
    int k = 0;
    for (auto _ : state) {
        l.putCursor(2 + k % 10, 9 + 10 * (k % 3));
        l.editor.tableEditing().placeFormulaBar();
        ++k;
    }
}
BENCHMARK(BM_BarAfterCursorMove)->Unit(benchmark::kMillisecond);

// One step of the scroll bar down and back up, with the cursor in a formula cell; each step places
// the bar.
void BM_BarAfterScrollStep(benchmark::State &state)
{
    Loaded &l = loaded();
    l.putCursor(200, 19);
    l.editor.ensureCursorVisible();
    l.editor.tableEditing().placeFormulaBar();
    QScrollBar *bar = l.editor.verticalScrollBar();
    const int start = bar->value();
    int k = 0;
    for (auto _ : state) {
        bar->setValue(start + (k % 2 == 0 ? bar->singleStep() : 0));
        l.editor.tableEditing().placeFormulaBar();
        ++k;
    }
}
BENCHMARK(BM_BarAfterScrollStep)->Unit(benchmark::kMillisecond);

void typeIn(Loaded &l, int row, int column, Qt::Key key, const QString &text)
{
    QTextCursor cursor = l.table->cellAt(row, column).lastCursorPosition();
    l.editor.setTextCursor(cursor);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&l.editor, &press);
}

// A digit typed into a number cell near the top (so every sum below changes): the key itself,
// which recomputes the table before it returns. Backspace takes the digit back untimed.
void timeTypedKeys(benchmark::State &state, Loaded &l)
{
    for (auto _ : state) {
        typeIn(l, 1, 3, Qt::Key_7, QStringLiteral("7"));
        state.PauseTiming();
        typeIn(l, 1, 3, Qt::Key_Backspace, QString());
        state.ResumeTiming();
    }
}

void BM_TypedChangeRecompute(benchmark::State &state)
{
    timeTypedKeys(state, loaded(int(state.range(0))));
}
BENCHMARK(BM_TypedChangeRecompute)->Unit(benchmark::kMillisecond)->Arg(100)->Arg(bigRows);

// A note holding the largest table opened in a shown editor, up to its first paint. The editor
// is dropped untimed.
void BM_OpenLargestTable(benchmark::State &state)
{
    const QJsonObject document{{"type", "doc"}, {"content", QJsonArray{formulaTable(bigRows, bigRows / 10)}}};
    const velm::doc::ParseResult parsed = velm::doc::parse(document);
    if (!parsed.document) {
        state.SkipWithError("the table does not parse");
        return;
    }
    for (auto _ : state) {
        auto editor = std::make_unique<velm::editor::NoteEditor>();
        editor->resize(1000, 700);
        editor->show();
        editor->loadDocument(*parsed.document);
        benchmark::DoNotOptimize(editor->viewport()->grab());
        state.PauseTiming();
        editor.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenLargestTable)->Unit(benchmark::kMillisecond)->Iterations(1);

// A page down and back up the middle of the largest table, each step painted.
void BM_ScrollPage(benchmark::State &state)
{
    Loaded &l = loaded();
    QScrollBar *bar = l.editor.verticalScrollBar();
    const int start = (bar->minimum() + bar->maximum()) / 2;
    bar->setValue(start);
    benchmark::DoNotOptimize(l.editor.viewport()->grab());
    int k = 0;
    for (auto _ : state) {
        bar->setValue(start + (k % 2 == 0 ? bar->pageStep() : 0));
        benchmark::DoNotOptimize(l.editor.viewport()->grab());
        ++k;
    }
    bar->setValue(bar->minimum());
}
BENCHMARK(BM_ScrollPage)->Unit(benchmark::kMillisecond);

// The overlay's paint with the table scrolled to its middle and an error in every visible
// formula cell's row kept as it is: its cost follows the rows on screen.
void BM_OverlayPaintMiddle(benchmark::State &state)
{
    Loaded &l = loaded();
    QScrollBar *bar = l.editor.verticalScrollBar();
    bar->setValue((bar->minimum() + bar->maximum()) / 2);
    QImage image(l.editor.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        l.editor.tableEditing().overlay()->painter(painter);
    }
    bar->setValue(bar->minimum());
}
BENCHMARK(BM_OverlayPaintMiddle)->Unit(benchmark::kMillisecond);

void selectWholeTable(Loaded &l)
{
    QTextCursor cursor(l.table->cellAt(0, 0).firstCursorPosition());
    cursor.setPosition(l.table->cellAt(l.rows - 1, l.columns - 1).lastPosition(), QTextCursor::KeepAnchor);
    l.editor.setTextCursor(cursor);
}

// Ctrl+C's work over the whole table: the cell format, fragment, HTML, RTF and text.
void BM_CopyWholeTable(benchmark::State &state)
{
    Loaded &l = loaded(int(state.range(0)));
    selectWholeTable(l);
    for (auto _ : state)
        std::unique_ptr<QMimeData>(l.editor.tableEditing().copySelection());
}
BENCHMARK(BM_CopyWholeTable)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(100)->Arg(bigRows);

// The whole table pasted over itself from its own copy, undone untimed.
void BM_PasteWholeTable(benchmark::State &state)
{
    Loaded &l = loaded(int(state.range(0)));
    selectWholeTable(l);
    const std::unique_ptr<QMimeData> copied(l.editor.tableEditing().copySelection());
    for (auto _ : state) {
        state.PauseTiming();
        selectWholeTable(l);
        state.ResumeTiming();
        l.editor.tableEditing().paste(copied.get());
        state.PauseTiming();
        l.editor.undo();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PasteWholeTable)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(100)->Arg(bigRows);

void BM_TableToBlockAndRefresh(benchmark::State &state)
{
    Loaded &l = loaded(int(state.range(0)));
    for (auto _ : state) {
        const QJsonObject json = velm::editor::tableToBlock(l.table).node.toObject();
        benchmark::DoNotOptimize(velm::formulas::refreshResults(json, {U'.', U','}));
    }
}
BENCHMARK(BM_TableToBlockAndRefresh)->Unit(benchmark::kMillisecond)->Arg(100)->Arg(bigRows);

// A screen reader reading every cell's name in turn, to be held against BM_TableToBlockAndRefresh
// (goal: at most three times it at 1000 x 100).
void BM_AccessibleCellNames(benchmark::State &state)
{
    Loaded &l = loaded(int(state.range(0)));
    QAccessibleInterface *editor = QAccessible::queryAccessibleInterface(&l.editor);
    QAccessibleTableInterface *table = nullptr;
    for (int i = 0; editor && i < editor->childCount() && !table; ++i) {
        QAccessibleInterface *child = editor->child(i);
        if (child && child->role() == QAccessible::Table)
            table = child->tableInterface();
    }
    if (!table) {
        state.SkipWithError("the table has no accessible interface");
        return;
    }
    qsizetype characters = 0;
    for (auto _ : state) {
        characters = 0;
        for (int r = 0; r < table->rowCount(); ++r) {
            for (int c = 0; c < table->columnCount(); ++c) {
                if (QAccessibleInterface *cell = table->cellAt(r, c))
                    characters += cell->text(QAccessible::Name).size();
            }
        }
    }
    state.counters["cells"] = double(table->rowCount()) * table->columnCount();
    state.counters["characters"] = double(characters);
}
BENCHMARK(BM_AccessibleCellNames)->Unit(benchmark::kMillisecond)->Arg(100)->Arg(bigRows)->Iterations(3);

// Each command is followed by an untimed Undo, so every run starts from the same table.
template <typename Command>
void timedWithUndo(benchmark::State &state, Command command)
{
    Loaded &l = loaded();
    for (auto _ : state) {
        command(l);
        state.PauseTiming();
        l.editor.undo();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_SortRows(benchmark::State &state)
{
    timedWithUndo(state, [](Loaded &l) { l.editor.tableEditing().sortByColumn(l.table, 3, false); });
}
BENCHMARK(BM_SortRows)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MoveRow(benchmark::State &state)
{
    timedWithUndo(state, [](Loaded &l) { l.editor.tableEditing().moveRow(l.table, 500, 1); });
}
BENCHMARK(BM_MoveRow)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DeleteRow(benchmark::State &state)
{
    timedWithUndo(state, [](Loaded &l) { l.editor.deleteTableRow(l.table, 1); });
}
BENCHMARK(BM_DeleteRow)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same three changes made on the table's node alone, results refreshed: what the commands
// above would take without the text table, beside which they are read.
const QJsonObject &bigTableNode()
{
    static const QJsonObject node = formulaTable(bigRows, bigRows / 10);
    return node;
}

void BM_SortRowsPlain(benchmark::State &state)
{
    const QJsonObject &table = bigTableNode();
    for (auto _ : state)
        benchmark::DoNotOptimize(velm::formulas::sortRows(table, 3, false, {U'.', U','}));
}
BENCHMARK(BM_SortRowsPlain)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MoveRowPlain(benchmark::State &state)
{
    const QJsonObject &table = bigTableNode();
    for (auto _ : state)
        benchmark::DoNotOptimize(velm::formulas::moveRows(table, 500, 1, 501, {U'.', U','}));
}
BENCHMARK(BM_MoveRowPlain)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DeleteRowPlain(benchmark::State &state)
{
    const QJsonObject &table = bigTableNode();
    velm::formulas::TableEdit edit;
    edit.kind = velm::formulas::TableEdit::Kind::deleteRows;
    edit.index = 1;
    edit.count = 1;
    for (auto _ : state) {
        QJsonArray rows = table.value(QLatin1String("content")).toArray();
        rows.removeAt(1);
        QJsonObject shorter = table;
        shorter.insert(QLatin1String("content"), rows);
        benchmark::DoNotOptimize(
            velm::formulas::refreshResults(velm::formulas::rewriteTable(shorter, edit), {U'.', U','}));
    }
}
BENCHMARK(BM_DeleteRowPlain)->Unit(benchmark::kMillisecond)->Iterations(5);

// One character put into a number cell by a cursor, with no key handling and no recompute: what
// the text layout alone takes to lay the table out again after any change inside it. Reported
// as the floor under BM_TypedChangeRecompute. The character is taken back untimed.
void timeCellInsert(benchmark::State &state, Loaded &l)
{
    for (auto _ : state) {
        QTextCursor cursor = l.table->cellAt(1, 3).lastCursorPosition();
        cursor.insertText(QStringLiteral("7"));
        state.PauseTiming();
        cursor.deletePreviousChar();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_CellInsertLayoutOnly(benchmark::State &state)
{
    timeCellInsert(state, loaded(int(state.range(0))));
}
BENCHMARK(BM_CellInsertLayoutOnly)->Unit(benchmark::kMillisecond)->Arg(100)->Arg(bigRows);

// The same character as BM_CellInsertLayoutOnly/100 put into a table whose layout was changed in
// one way the editor does not use, to show what each setting costs Qt's table layout. Each
// variant has an editor of its own at 100 x 10, and "asLoaded" (the table as the editor lays it
// out) is measured in the same run, so every variant reads as a ratio against it:
// - asLoaded: no borders (the editor paints the grid), percentage columns, cells carrying only
//   what their first paragraph's char format has beyond a plain paragraph's;
// - collapsed: the table's look laid out and painted by Qt, with collapsed borders (the form the
//   editor used before it painted the grid itself);
// - wordWrap: the document wraps at word boundaries only, so Qt never lays the cells out a third
//   time when rounding makes the columns overflow the frame;
// - fixedColumns: whole-pixel fixed column widths with room to spare inside the frame (the table
//   as loaded has whole-pixel columns fitted to the frame exactly);
// - mergedCells: the cells' formats with the whole char format of their first paragraph merged
//   in (the form the editor used before).
enum class LayoutVariant { asLoaded, collapsed, wordWrap, fixedColumns, mergedCells };

std::map<LayoutVariant, std::unique_ptr<Loaded>> variantEditors;

Loaded &variantLoaded(LayoutVariant variant)
{
    std::unique_ptr<Loaded> &shared = variantEditors[variant];
    if (shared)
        return *shared;
    shared = std::make_unique<Loaded>(100);
    Loaded &l = *shared;
    QTextDocument *document = l.editor.QTextEdit::document();
    document->setUndoRedoEnabled(false);
    if (variant == LayoutVariant::collapsed)
        velm::editor::restoreTableLooks(document);
    QTextTableFormat format = l.table->format();
    if (variant == LayoutVariant::fixedColumns) {
        // Whole pixels that stay inside the frame with room to spare: the frame as laid out may
        // already overflow by the pixel the rounding added, and the borders take four more.
        const double frame = document->documentLayout()->frameBoundingRect(l.table).width();
        const int each = int(std::floor((frame - 8) / l.columns));
        format.setColumnWidthConstraints(
            QList<QTextLength>(l.columns, QTextLength(QTextLength::FixedLength, double(each))));
        // Unmarked, or the editor would fit the columns to the frame again and this would measure
        // the table as loaded.
        format.clearProperty(velm::editor::TableEvenColumns);
    }
    l.table->setFormat(format);
    if (variant == LayoutVariant::wordWrap) {
        QTextOption option = document->defaultTextOption();
        option.setWrapMode(QTextOption::WordWrap);
        document->setDefaultTextOption(option);
    }
    if (variant == LayoutVariant::mergedCells) {
        for (int r = 0; r < l.rows; ++r) {
            for (int c = 0; c < l.columns; ++c) {
                QTextTableCell cell = l.table->cellAt(r, c);
                QTextCharFormat merged = cell.format();
                merged.merge(velm::editor::typingFormat(document->findBlock(cell.firstPosition()), {},
                                                        l.editor.style()));
                cell.setFormat(merged);
            }
        }
    }
    document->setUndoRedoEnabled(true);
    QApplication::processEvents();
    return l;
}

void BM_CellInsertLayoutVariant(benchmark::State &state)
{
    timeCellInsert(state, variantLoaded(LayoutVariant(state.range(0))));
}
BENCHMARK(BM_CellInsertLayoutVariant)
    ->Unit(benchmark::kMillisecond)
    ->ArgName("variant")
    ->DenseRange(int(LayoutVariant::asLoaded), int(LayoutVariant::mergedCells));

// BM_TypedChangeRecompute/100 on the table in its collapsed form, laid out and painted by Qt: the
// key as it cost before the editor painted the grid itself, in the same run.
void BM_TypedChangeRecomputeCollapsed(benchmark::State &state)
{
    timeTypedKeys(state, variantLoaded(LayoutVariant::collapsed));
}
BENCHMARK(BM_TypedChangeRecomputeCollapsed)->Unit(benchmark::kMillisecond);

// The banded design, measured before it is built: the largest table held as a stack of tables of
// `band` rows each in one editor, which Qt lays out as frames of their own, so a change lays out
// its band alone. The bands hold the same cells with the same column widths; their formulas read
// only their own band, so what a band's own key recomputes stays in it. Bands are laid out here as
// the loader makes any table (their margins and the paragraph Qt keeps between two tables are
// not taken out), which weighs a little on opening and nothing on a key.
struct Banded {
    velm::editor::NoteEditor editor;
    std::vector<QTextTable *> bands;
    int band = 0;

    explicit Banded(int bandRows) : band(bandRows)
    {
        const QJsonObject document = bandedDocument(bandRows);
        const velm::doc::ParseResult parsed = velm::doc::parse(document);
        if (!parsed.document)
            qFatal("the bands do not parse: %s", qPrintable(parsed.error));
        editor.tableEditing().setConventions({U'.', U','});
        editor.resize(1000, 700);
        editor.show();
        editor.loadDocument(*parsed.document);
        editor.setFocus();
        QApplication::processEvents();
        for (QTextFrame *frame : editor.QTextEdit::document()->rootFrame()->childFrames())
            if (auto *found = qobject_cast<QTextTable *>(frame))
                bands.push_back(found);
        if (int(bands.size()) != (bigRows + bandRows - 1) / bandRows)
            qFatal("the editor holds %d bands", int(bands.size()));
    }
    static QJsonObject bandedDocument(int bandRows)
    {
        QJsonArray content;
        for (int first = 0; first < bigRows; first += bandRows)
            content.append(formulaTable(std::min(bandRows, bigRows - first), bigRows / 10, first));
        return QJsonObject{{"type", "doc"}, {"content", content}};
    }
    // The band holding the table's row and the row inside it.
    std::pair<QTextTable *, int> at(int row) const { return {bands[size_t(row / band)], row % band}; }
};

std::map<int, std::unique_ptr<Banded>> bandedEditors;

Banded &bandedLoaded(int bandRows)
{
    std::unique_ptr<Banded> &shared = bandedEditors[bandRows];
    if (!shared)
        shared = std::make_unique<Banded>(bandRows);
    return *shared;
}

// BM_OpenLargestTable with the table held in bands.
void BM_BandedOpen(benchmark::State &state)
{
    const velm::doc::ParseResult parsed = velm::doc::parse(Banded::bandedDocument(int(state.range(0))));
    if (!parsed.document) {
        state.SkipWithError("the bands do not parse");
        return;
    }
    for (auto _ : state) {
        auto editor = std::make_unique<velm::editor::NoteEditor>();
        editor->resize(1000, 700);
        editor->show();
        editor->loadDocument(*parsed.document);
        benchmark::DoNotOptimize(editor->viewport()->grab());
        state.PauseTiming();
        editor.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BandedOpen)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(2)->Arg(10)->Arg(50);

// BM_CellInsertLayoutOnly in bands: one character put into the table's row (second argument),
// column D, which lays out that row's band.
void BM_BandedCellInsert(benchmark::State &state)
{
    Banded &b = bandedLoaded(int(state.range(0)));
    const auto [table, row] = b.at(int(state.range(1)));
    for (auto _ : state) {
        QTextCursor cursor = table->cellAt(row, 3).lastCursorPosition();
        cursor.insertText(QStringLiteral("7"));
        state.PauseTiming();
        cursor.deletePreviousChar();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BandedCellInsert)->Unit(benchmark::kMillisecond)->ArgsProduct({{2, 10, 50}, {1, 501}});

// BM_TypedChangeRecompute/1000's key in bands: the editor's whole key with the recompute of the
// band it falls in (its row's sum and the sums below it in that band), as the controller does it
// for any table today.
void BM_BandedTypedKey(benchmark::State &state)
{
    Banded &b = bandedLoaded(int(state.range(0)));
    const auto [table, row] = b.at(1);
    const auto type = [&, table = table, row = row](Qt::Key key, const QString &text) {
        b.editor.setTextCursor(table->cellAt(row, 3).lastCursorPosition());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(&b.editor, &press);
    };
    for (auto _ : state) {
        type(Qt::Key_7, QStringLiteral("7"));
        state.PauseTiming();
        type(Qt::Key_Backspace, QString());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BandedTypedKey)->Unit(benchmark::kMillisecond)->Arg(2)->Arg(10)->Arg(50);

// What a banded key adds when its results reach every band: the key at the top of the table
// changes every sum of column J below it (each reads the one above), so the whole table's
// recompute writes 999 results back, one in each row, through the controller's own cell writer,
// in one edit block as a key's results are. Undone untimed.
void BM_BandedResultsWritten(benchmark::State &state)
{
    Banded &b = bandedLoaded(int(state.range(0)));
    QTextDocument *document = b.editor.QTextEdit::document();
    const QJsonObject before = cell(QStringLiteral("0"), QStringLiteral("=SUM(A1:I1)+0"));
    int k = 0;
    for (auto _ : state) {
        const QJsonObject after = velm::formulas::setCellText(before, QString::number(1000 + k++));
        QTextCursor cursor(document);
        cursor.beginEditBlock();
        velm::editor::TableEditing::CellWriter writer(b.editor.style());
        for (int r = 1; r < bigRows; ++r) {
            const auto [table, row] = b.at(r);
            velm::editor::TableEditing::writeChangedCell(table, row, 9, after, writer);
        }
        cursor.endEditBlock();
        state.PauseTiming();
        document->undo();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BandedResultsWritten)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(2)->Arg(10)->Arg(50);

// BM_ScrollPage in bands.
void BM_BandedScrollPage(benchmark::State &state)
{
    Banded &b = bandedLoaded(int(state.range(0)));
    QScrollBar *bar = b.editor.verticalScrollBar();
    const int start = (bar->minimum() + bar->maximum()) / 2;
    bar->setValue(start);
    benchmark::DoNotOptimize(b.editor.viewport()->grab());
    int k = 0;
    for (auto _ : state) {
        bar->setValue(start + (k % 2 == 0 ? bar->pageStep() : 0));
        benchmark::DoNotOptimize(b.editor.viewport()->grab());
        ++k;
    }
    bar->setValue(bar->minimum());
}
BENCHMARK(BM_BandedScrollPage)->Unit(benchmark::kMillisecond)->Arg(2)->Arg(10)->Arg(50);

// The largest table, one table in the note, held by the editor's loader as bands of the
// argument's rows (tablebands.h), as users don't have it yet. Open to the first paint, a page scrolled in
// its middle, and one character put into row 501, column D (the layout part of a key).
// BM_TypedChangeRecomputeInBands is BM_TypedChangeRecompute/1000's key on such a table, through
// the controller, up to the editor painted.
struct LoadedInBands {
    int previous;
    std::unique_ptr<velm::editor::NoteEditor> editor;
    explicit LoadedInBands(int bandRows) : previous(std::exchange(velm::editor::tableBandRows, bandRows)) {}
    ~LoadedInBands() { velm::editor::tableBandRows = previous; }
    LoadedInBands(const LoadedInBands &) = delete;
    LoadedInBands &operator=(const LoadedInBands &) = delete;
    void open(const velm::doc::Node &document)
    {
        editor = std::make_unique<velm::editor::NoteEditor>();
        editor->resize(1000, 700);
        editor->show();
        editor->loadDocument(document);
        benchmark::DoNotOptimize(editor->viewport()->grab());
    }
};

std::optional<velm::doc::Node> largestDocument(int rows = bigRows)
{
    const QJsonObject document{{"type", "doc"}, {"content", QJsonArray{formulaTable(rows, rows / 10)}}};
    return velm::doc::parse(document).document;
}

void BM_OpenInBands(benchmark::State &state)
{
    const std::optional<velm::doc::Node> document = largestDocument();
    LoadedInBands bands(int(state.range(0)));
    for (auto _ : state) {
        bands.open(*document);
        state.PauseTiming();
        bands.editor.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenInBands)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(8)->Arg(16);

// BM_OpenInBands as the note view opens a note: its stored text read into a document as the
// library reads it, then shown, up to the first paint.
void BM_OpenStoredInBands(benchmark::State &state)
{
    const std::optional<velm::doc::Node> document = largestDocument();
    const QByteArray stored = velm::doc::compactText(*document);
    velm::doc::ParseOptions options;
    options.pageReaders = 0;
    LoadedInBands bands(int(state.range(0)));
    for (auto _ : state) {
        const velm::doc::ParseResult read = velm::doc::parseBytes(stored, options);
        if (!read.document) {
            state.SkipWithError("the stored note does not read");
            return;
        }
        bands.open(*read.document);
        state.PauseTiming();
        bands.editor.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenStoredInBands)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(8);

void BM_ScrollPageInBands(benchmark::State &state)
{
    const std::optional<velm::doc::Node> document = largestDocument();
    LoadedInBands bands(int(state.range(0)));
    bands.open(*document);
    QScrollBar *bar = bands.editor->verticalScrollBar();
    const int start = (bar->minimum() + bar->maximum()) / 2;
    bar->setValue(start);
    benchmark::DoNotOptimize(bands.editor->viewport()->grab());
    int k = 0;
    for (auto _ : state) {
        bar->setValue(start + (k % 2 == 0 ? bar->pageStep() : 0));
        benchmark::DoNotOptimize(bands.editor->viewport()->grab());
        ++k;
    }
}
BENCHMARK(BM_ScrollPageInBands)->Unit(benchmark::kMillisecond)->Arg(8)->Arg(16);

// The first table of the editor's note: the first band of a table held in bands.
QTextTable *firstTableOf(velm::editor::NoteEditor &editor)
{
    for (QTextFrame *frame : editor.QTextEdit::document()->rootFrame()->childFrames())
        if (auto *found = qobject_cast<QTextTable *>(frame))
            return found;
    return nullptr;
}

void BM_CellInsertInBands(benchmark::State &state)
{
    const std::optional<velm::doc::Node> document = largestDocument();
    LoadedInBands bands(int(state.range(0)));
    bands.open(*document);
    QApplication::processEvents();
    const velm::editor::BandedTable table(firstTableOf(*bands.editor));
    if (table.rows() != bigRows || !table.isBanded()) {
        state.SkipWithError("the table was not loaded in bands");
        return;
    }
    for (auto _ : state) {
        QTextCursor cursor = table.cellAt(501, 3).lastCursorPosition();
        cursor.insertText(QStringLiteral("7"));
        state.PauseTiming();
        cursor.deletePreviousChar();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CellInsertInBands)->Unit(benchmark::kMillisecond)->Arg(8)->Arg(16);

// BM_TypedChangeRecompute/1000's key on the table as the loader bands it: a digit typed into row 2,
// column D through the editor's key handling, which recomputes the table before it returns; the
// sums of column J from that row down (999 of them) change with it. Backspace takes the digit
// back untimed, and the events it left are handled untimed too. The timed part ends with the
// editor painted, as the user sees the key. With `settled`, every key comes once Qt and the editor
// have laid out the whole note, as for a note open for a few seconds; without, while Qt still lays
// it out in steps, as right after it opens.
void timeBandedKeys(benchmark::State &state, const std::optional<velm::doc::Node> &document, int bandRows,
                    int rows = bigRows, bool settled = false)
{
    LoadedInBands bands(bandRows);
    bands.open(*document);
    velm::editor::NoteEditor &editor = *bands.editor;
    editor.tableEditing().setConventions({U'.', U','});
    editor.setFocus();
    QApplication::processEvents();
    QTextTable *first = firstTableOf(editor);
    const velm::editor::BandedTable table(first);
    if (table.rows() != rows || !table.isBanded()) {
        state.SkipWithError("the table was not loaded in bands");
        return;
    }
    const auto type = [&](Qt::Key key, const QString &text) {
        editor.setTextCursor(velm::editor::BandedTable(first).cellAt(1, 3).lastCursorPosition());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(&editor, &press);
    };
    const auto settle = [&] {
        QApplication::processEvents();
        while (settled && !velm::editor::layoutFinished(editor.QTextEdit::document()->documentLayout()))
            QApplication::processEvents();
    };
    // The first key reads the table; the ones after it find what that read knew.
    type(Qt::Key_7, QStringLiteral("7"));
    type(Qt::Key_Backspace, QString());
    settle();
    for (auto _ : state) {
        type(Qt::Key_7, QStringLiteral("7"));
        benchmark::DoNotOptimize(editor.viewport()->grab());
        state.PauseTiming();
        type(Qt::Key_Backspace, QString());
        settle();
        state.ResumeTiming();
    }
}

void BM_TypedChangeRecomputeInBands(benchmark::State &state)
{
    timeBandedKeys(state, largestDocument(), int(state.range(0)));
}
BENCHMARK(BM_TypedChangeRecomputeInBands)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(8)->Arg(16);

// BM_TypedChangeRecomputeInBands/8 in a note laid out to its end before each key.
void BM_TypedChangeRecomputeSettledInBands(benchmark::State &state)
{
    timeBandedKeys(state, largestDocument(), velm::editor::tableBandRows, bigRows, true);
}
BENCHMARK(BM_TypedChangeRecomputeSettledInBands)->Unit(benchmark::kMillisecond)->Iterations(5);

// BM_TypedChangeRecompute/100's key as a user meets it: the loader holds a table of 100 rows in
// bands too. The sums of column J from row 2 down (99 of them) change with the digit.
void BM_TypedChangeRecomputeSmallInBands(benchmark::State &state)
{
    timeBandedKeys(state, largestDocument(100), velm::editor::tableBandRows, 100, int(state.range(0)) == 1);
}
BENCHMARK(BM_TypedChangeRecomputeSmallInBands)->Unit(benchmark::kMillisecond)->ArgName("settled")->Arg(0)->Arg(1);

// The same key on the table's node alone, the floor beside it: the typed cell's new text given to
// a computation kept from the table, and the results it answers (the sums from that row down)
// written into the node's cells. The digit is taken back untimed.
void timePlainKeys(benchmark::State &state, const QJsonObject &table)
{
    const velm::formulas::Conventions point{U'.', U','};
    velm::formulas::TableComputation computation(velm::formulas::cellInputs(table), point);
    benchmark::DoNotOptimize(computation.results());
    velm::formulas::TableGrid cells = velm::formulas::tableGrid(table);
    const QJsonObject typed = cells[1][3];
    const QJsonObject withDigit =
        velm::formulas::setCellText(typed, velm::formulas::cellPlainText(typed) + QStringLiteral("7"));
    const auto put = [&](const QJsonObject &cell) {
        const auto results = computation.change({{1, 3, velm::formulas::cellInput(cell)}});
        if (!results)
            return false;
        for (const velm::formulas::CellResult &result : *results) {
            QJsonObject &at = cells[size_t(result.row)][size_t(result.index)];
            at = velm::formulas::setCellText(at, result.text);
        }
        benchmark::DoNotOptimize(cells);
        return !results->empty();
    };
    for (auto _ : state) {
        if (!put(withDigit)) {
            state.SkipWithError("the key changed no result");
            return;
        }
        state.PauseTiming();
        put(typed);
        state.ResumeTiming();
    }
}

void BM_TypedChangeRecomputePlain(benchmark::State &state)
{
    timePlainKeys(state, bigTableNode());
}
BENCHMARK(BM_TypedChangeRecomputePlain)->Unit(benchmark::kMillisecond)->Iterations(3);

// The largest table with a total under every column instead: numbers in rows 1 to 999, and
// =SUM over the column above in row 1000. The same digit in row 2, column D changes that column's
// total alone, in the last band: BM_TypedTotalInBands times the key as
// BM_TypedChangeRecomputeInBands does, BM_TypedTotalPlain its change on the node alone.
const QJsonObject &totalsTableNode()
{
    static const QJsonObject node = [] {
        QJsonArray content;
        const int columns = bigRows / 10;
        for (int r = 0; r < bigRows; ++r) {
            QJsonArray cells;
            for (int c = 0; c < columns; ++c) {
                const QString column = velm::formulas::cellName(0, c).chopped(1);
                cells.append(r + 1 < bigRows ? cell(QString::number((r * 37 + c * 11) % 1000 / 10.0))
                                             : cell(QStringLiteral("0"), QStringLiteral("=SUM(%1%2:%1%3)")
                                                                            .arg(column)
                                                                            .arg(1)
                                                                            .arg(bigRows - 1)));
            }
            content.append(QJsonObject{{"type", "tableRow"}, {"content", cells}});
        }
        return velm::formulas::refreshResults(QJsonObject{{"type", "table"}, {"content", content}}, {U'.', U','});
    }();
    return node;
}

void BM_TypedTotalInBands(benchmark::State &state)
{
    const QJsonObject document{{"type", "doc"}, {"content", QJsonArray{totalsTableNode()}}};
    timeBandedKeys(state, velm::doc::parse(document).document, 8);
}
BENCHMARK(BM_TypedTotalInBands)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TypedTotalPlain(benchmark::State &state)
{
    timePlainKeys(state, totalsTableNode());
}
BENCHMARK(BM_TypedTotalPlain)->Unit(benchmark::kMillisecond)->Iterations(3);

// The note opened in bands with the editor's focus, once Qt has laid it out to its end; its table's
// first band, or none when the table was not banded.
QTextTable *openSettled(LoadedInBands &bands, const velm::doc::Node &document)
{
    bands.open(document);
    velm::editor::NoteEditor &editor = *bands.editor;
    editor.tableEditing().setConventions({U'.', U','});
    editor.setFocus();
    while (!velm::editor::layoutFinished(editor.QTextEdit::document()->documentLayout()))
        QApplication::processEvents();
    QTextTable *first = firstTableOf(editor);
    return first && velm::editor::BandedTable(first).isBanded() ? first : nullptr;
}

// What the note view's save takes on the window's thread after such a key: the editor's note read
// as blocks (the rest of a save runs on another thread). The key changes one cell and one total,
// in two bands; the digit is taken back untimed and its own reading done untimed too.
void BM_SaveAfterKeyInBands(benchmark::State &state)
{
    const QJsonObject document{{"type", "doc"}, {"content", QJsonArray{totalsTableNode()}}};
    LoadedInBands bands(8);
    QTextTable *first = openSettled(bands, *velm::doc::parse(document).document);
    if (!first) {
        state.SkipWithError("the table was not loaded in bands");
        return;
    }
    velm::editor::NoteEditor &editor = *bands.editor;
    const auto type = [&](Qt::Key key, const QString &text) {
        editor.setTextCursor(velm::editor::BandedTable(first).cellAt(1, 3).lastCursorPosition());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(&editor, &press);
        QApplication::processEvents();
    };
    // The note as it opened, read once: a save follows every change.
    benchmark::DoNotOptimize(editor.snapshot());
    for (auto _ : state) {
        state.PauseTiming();
        type(Qt::Key_7, QStringLiteral("7"));
        state.ResumeTiming();
        benchmark::DoNotOptimize(editor.snapshot());
        state.PauseTiming();
        type(Qt::Key_Backspace, QString());
        benchmark::DoNotOptimize(editor.snapshot());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveAfterKeyInBands)->Unit(benchmark::kMillisecond)->Iterations(5);

void press(QWidget *to, Qt::Key key, const QString &text)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &up);
}

// A formula given to a cell of the largest table in bands through the formula bar, as a user
// gives it: "=" typed over the cell's number, the formula typed into the bar, and Enter, timed from
// Enter to the editor painted. Each run gives a formula to the next row's cell in column D; the
// first is timed apart (first_ms). The note is given once the editor has read its bands and made
// the table's computation after opening (ready_ms after its layout ended, the window's longest
// wait meanwhile ready_stall_ms).
void BM_FormulaCommitInBands(benchmark::State &state)
{
    // 0: the table whose sums each read the row above, so the formula changes every sum below it;
    // 1: the one with a total under each column, where it changes one total.
    const std::optional<velm::doc::Node> document =
        state.range(0) == 0 ? largestDocument()
                            : velm::doc::parse(QJsonObject{{"type", "doc"}, {"content", QJsonArray{totalsTableNode()}}})
                                  .document;
    LoadedInBands bands(8);
    QTextTable *first = openSettled(bands, *document);
    if (!first) {
        state.SkipWithError("the table was not loaded in bands");
        return;
    }
    velm::editor::NoteEditor &editor = *bands.editor;
    // As someone who opened the note and then went to its table: once the editor has read the
    // bands and made the table's computation. How long that took after the layout, and the
    // longest the window then waited (the table read for it).
    velm::bench::Heartbeat waiting;
    QElapsedTimer ready;
    ready.start();
    waiting.start();
    while (!editor.tableEditing().keepsComputationOf(first) && ready.elapsed() < 20000)
        QApplication::processEvents();
    waiting.stop();
    state.counters["ready_ms"] = double(ready.elapsed());
    state.counters["ready_stall_ms"] = waiting.longest;
    state.counters["load"] = velm::bench::load1();
    int row = 1;
    QLineEdit *field = nullptr;
    const auto open = [&] {
        // The cell's number selected, so that "=" starts a formula in its place.
        const QTextTableCell cell = velm::editor::BandedTable(first).cellAt(row, 3);
        QTextCursor whole = cell.firstCursorPosition();
        whole.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
        editor.setTextCursor(whole);
        press(&editor, Qt::Key_Equal, QStringLiteral("="));
        field = editor.tableEditing().bar()->field;
        for (const QChar c : QStringLiteral("C%1+1").arg(row + 1))
            press(field, Qt::Key_unknown, QString(c));
    };
    const auto given = [&] {
        return velm::editor::BandedTable(first).cellAt(row, 3).format().stringProperty(
                   velm::editor::TextProperty::CellFormula) == QStringLiteral("=C%1+1").arg(row + 1);
    };
    open();
    QElapsedTimer clock;
    clock.start();
    press(field, Qt::Key_Return, QString());
    benchmark::DoNotOptimize(editor.viewport()->grab());
    state.counters["first_ms"] = double(clock.elapsed());
    if (!given()) {
        state.SkipWithError("the formula was not given to the cell");
        return;
    }
    QApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        ++row;
        open();
        state.ResumeTiming();
        press(field, Qt::Key_Return, QString());
        benchmark::DoNotOptimize(editor.viewport()->grab());
        state.PauseTiming();
        if (!given()) {
            state.SkipWithError("the formula was not given to the cell");
            return;
        }
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FormulaCommitInBands)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(0)->Arg(1);

// BM_SortRows, BM_MoveRow and BM_DeleteRow on the largest table held by the loader in bands (of
// 5 rows, as it has 100 columns), each timed to the next paint of the window (the events the
// command left handled and the viewport drawn), as the user waits for it; each run undone untimed.
// Beside them stand the ...Plain rows, the same change on the table's node alone.
std::unique_ptr<LoadedInBands> commandBands;

template <typename Command>
void timedInBands(benchmark::State &state, Command command)
{
    if (!commandBands) {
        const std::optional<velm::doc::Node> document = largestDocument();
        commandBands = std::make_unique<LoadedInBands>(8);
        commandBands->open(*document);
        commandBands->editor->tableEditing().setConventions({U'.', U','});
        commandBands->editor->setFocus();
        QApplication::processEvents();
    }
    velm::editor::NoteEditor &editor = *commandBands->editor;
    const velm::editor::BandedTable whole(firstTableOf(editor));
    if (whole.rows() != bigRows || !whole.isBanded()) {
        state.SkipWithError("the table was not loaded in bands");
        return;
    }
    for (auto _ : state) {
        command(editor, firstTableOf(editor));
        QApplication::processEvents();
        benchmark::DoNotOptimize(editor.viewport()->grab());
        state.PauseTiming();
        editor.undo();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_SortRowsInBands(benchmark::State &state)
{
    timedInBands(state, [](velm::editor::NoteEditor &editor, QTextTable *table) {
        editor.tableEditing().sortByColumn(table, 3, false);
    });
}
BENCHMARK(BM_SortRowsInBands)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MoveRowInBands(benchmark::State &state)
{
    // Across the edge between the band holding row 500 and the one after it.
    timedInBands(state, [](velm::editor::NoteEditor &editor, QTextTable *table) {
        const auto [band, row] = velm::editor::BandedTable(table).locate(500);
        editor.tableEditing().moveRow(table, 500 - row + band->rows() - 1, 1);
    });
}
BENCHMARK(BM_MoveRowInBands)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DeleteRowInBands(benchmark::State &state)
{
    timedInBands(state, [](velm::editor::NoteEditor &editor, QTextTable *table) { editor.deleteTableRow(table, 1); });
}
BENCHMARK(BM_DeleteRowInBands)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Widgets must go before the application does.
    variantEditors.clear();
    bandedEditors.clear();
    commandBands.reset();
    bigLoaded.reset();
    smallLoaded.reset();
    return 0;
}

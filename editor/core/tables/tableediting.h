#pragma once

#include "editor/core/tables/tableprogress.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/style.h"
#include "tables/formulas/assist.h"
#include "tables/formulas/numbers.h"
#include "tables/formulas/recompute.h"
#include "tables/formulas/rewrite.h"
#include "tables/formulas/tablejson.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QEvent>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTextEdit>
#include <QTextTable>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <set>
#include <vector>

class QAbstractTextDocumentLayout;
class QKeyEvent;
class QMenu;
class QMimeData;
class QMouseEvent;
class QPainter;
class QTextCursor;
class QTextDocument;
class QTextDocumentPrivate;
class QTimer;

namespace velm::editor {

class CodeHighlighter;

class BandedTable;
class TableProgress;
class WorkSteps;
class EditInParts;
class HeldLayout;

class FormulaBar;
class FormulaOverlay;
class FormulaPopup;
class NoteEditor;

// Rows `from` to `from + count - 1` of a table node's rows (`content`), none of whose cells spans
// and each of `columns` cells, with a column put in at `edit.index` or taken away there, as the
// same change made by Qt on the table and read back gives them: a new cell is an empty paragraph, a
// header in the first row when the table has a header row (`header`), and takes the width of the
// cell Qt puts it before.
QJsonArray rowsWithColumnChanged(const QJsonArray &content, qsizetype from, qsizetype count, int columns,
                                 const velm::formulas::TableEdit &edit, bool header);

// Where a table's columns and rows begin and end, in the editor widget's coordinates.
struct TableEdges {
    QList<double> columns; // columns + 1 values, left to right
    QList<double> rows;    // rows + 1 values, top to bottom
};

// A position in a QTextTable.
struct TablePosition {
    int row = 0;
    int column = 0;
    bool operator==(const TablePosition &) const = default;
};

// Spreadsheet behaviour in the editor's tables: the formula bar and its entry, the formula
// commands and keys, moving and sorting rows and columns, and keeping every formula's result
// current after each change. One per editor, made by the editor and deleted with it.
class TableEditing : public QObject {
    Q_OBJECT

public:
    // Where the cursor goes after a commit: stay, back to the cell, down, next cell, previous cell.
    enum CommitMove { stay = 0, backToCell = 1, down = 2, nextCell = 3, previousCell = 4 };

    struct FormulaEntry {
        QPointer<QTextTable> table;
        int row = 0;
        int column = 0;
        QString initialText;
        bool forceCommit = false;
        int pickStart = 0;
        int pickLength = 0;
        bool pickValid = false;
        int popupRow = 0;
        bool popupDismissed = false;
        bool picking = false;
        int anchorRow = -1;
        int anchorColumn = -1;
        bool pickingColumns = false;
        // The table's top margin grown for the bar when the entry began (a table's first formula):
        // the undo step that grew it, which the written formula joins and a cancel takes back;
        // 0 when the growth is no step of its own, -1 when nothing grew.
        int roomStep = -1;
    };

    explicit TableEditing(NoteEditor *editor);
    ~TableEditing() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

    // Menus.
    void addMenuItems(QMenu &menu, QTextTable *table, const QTextTableCell &cell);
    static void fillFormulaMenu(QMenu *menu, std::function<NoteEditor *()> currentEditor);

    // Whole cells copied with their formulas; null when the selection is not a cell copy and the
    // editor copies as usual. The caller owns the result.
    QMimeData *copySelection() const;
    // The first say over every paste; false leaves it to the editor.
    bool paste(const QMimeData *source);
    // Outside tables: spreadsheet HTML whose table carries formulas, inserted as a table.
    bool pasteSpreadsheetHtml(const QMimeData *source);
    static QString tableCellsMimeType();
    // The table node the copied rows describe, as the document reader accepts it.
    static std::optional<QJsonObject> tableFromRows(const QJsonArray &rows);

    // Formula commands.
    bool insertFunction(const QString &name);
    void insertChosenFunction(const QString &name);
    bool editFormula();
    bool commitFormula(int move);
    void cancelFormula();
    // Ends the entry; unless the formula is about to be written, the room made for the bar goes.
    void endFormulaEditing(bool keepRoom = false);
    void acceptCompletion(int index);
    void formulaTextEdited();
    bool handleEditorKey(QKeyEvent *event);
    bool handleFormulaKey(QKeyEvent *event);

    // The mouse and typing in tables. Each answers whether it consumed the event.
    bool handleViewportMouse(QEvent *event);
    // A position in editor-widget coordinates, where the row numbers stand.
    bool pickRowHeader(QEvent::Type type, Qt::MouseButton button, const QPointF &point);
    bool handleTyping(QEvent *event);
    // Whether a formula cell still shows the error value it computed.
    static bool showsFormulaError(const QTextTableCell &cell);
    std::optional<QString> cellStatusText(QTextTable *table, int row, int column) const;

    // Formula entry.
    bool startFormula();
    bool beginFormula(QTextTable *table, const QTextTableCell &cell, const QString &text, int start, int length,
                      bool forceCommit);
    void insertReference(const QString &text);
    void insertRangeReference(int row1, int column1, int row2, int column2);
    void updateAssist();
    void placeFormulaBar();
    bool scheduleUpdate();

    // Whole-table changes.
    bool moveRow(QTextTable *table, int row, int delta);
    bool moveColumn(QTextTable *table, int column, int delta);
    bool sortByColumn(QTextTable *table, int column, bool ascending);
    // `steps`, when given, are the command's, and `cursor` holds its edit: the writes into a table
    // held in bands stop between bands for them.
    void rewriteFormulas(QTextCursor &cursor, QTextTable *table, const velm::formulas::TableEdit &edit,
                         WorkSteps *steps = nullptr);
    // With `steps`, a table held in bands stops between bands when they are due.
    bool applyTableJson(QTextTable *table, const QJsonObject &oldJson, const QJsonObject &newJson,
                        WorkSteps *steps = nullptr);
    void selectCell(QTextTable *table, int row, int column);
    // Selects the rectangle from the first to the last cell of the table the cursor is in; false,
    // with nothing changed, outside a table or when a corner lies outside it.
    bool selectCells(int firstRow, int firstColumn, int lastRow, int lastColumn);
    // Cells selected across the bands of one table, which no Qt selection can hold: the rectangle
    // from the anchor's cell to the focus's cell, rows counted in the one table. The editor's
    // cursor selects the focus cell's text, the other cells are painted as Qt paints selected
    // cells; any other change of the cursor or the document ends it.
    struct BandSelection {
        QPointer<QTextTable> table; // the first band
        TablePosition anchor;
        TablePosition focus;
        int cursorAnchor = -1;
        int cursorPosition = -1;
        int textAnchor = -1; // where the caret stood in the anchor cell when it began, when known
        // The x (viewport) the caret pages up and down at, as Qt keeps it over vertical moves:
        // where the caret stood when the first page began, or where the mouse last selected to.
        std::optional<int> caretX;
    };
    const std::optional<BandSelection> &bandSelection() const { return crossSelection; }
    // Selects the cells from `anchor` to `focus` of the one table `table` is part of: as Qt's own
    // cell selection when both lie in one band, else as a band selection.
    void selectAcrossBands(QTextTable *table, TablePosition anchor, TablePosition focus);
    // The same, for a selection the mouse makes at `point` (editor coordinates) from a press
    // that put the caret at `textAnchor` in the anchor cell.
    // A point of the editor in the coordinates of its document, as Qt's own hit tests take it.
    QPointF documentPoint(const QPointF &point) const;
    void selectByMouse(QTextTable *table, TablePosition anchor, TablePosition focus, const QPointF &point,
                       int textAnchor);
    void clearBandSelection();
    // Copy, Cut or Paste over a band selection, by key or by the editor's commands: as over a cell
    // selection of a table held whole, in one undo step. False, with nothing done, when no band
    // selection stands.
    enum class BandClipboard { copy, cut, paste };
    bool clipboardOverBands(BandClipboard action);
    // The whole cells selected, in the one table: its first band, the first row and column and
    // the row and column counts; none when the selection is not one of cells.
    struct CellRange {
        QTextTable *table = nullptr;
        int firstRow = 0;
        int firstColumn = 0;
        int rows = 0;
        int columns = 0;
    };
    std::optional<CellRange> selectedCells() const;
    // Moves the focus into the formula field while the bar is shown.
    void focusFormulaBar();
    static void writeCell(QTextTable *table, int row, int column, const QJsonObject &cell, const Style &style);
    // Writes the cells of one command. What every cell is written with alike is made once: the
    // style's plain paragraph format, and for each kind of one-paragraph, one-run content met (the
    // same but for the run's text) its blocks and formats, and the cell format a cell without a
    // formula gets from the one it has. It reads nothing of the document, so it may serve any
    // number of cells of any tables while the style stays.
    class CellWriter {
    public:
        explicit CellWriter(const Style &style);
        const Style &style() const { return look; }

        // How a cell whose content is one paragraph of one run is written, its run's text aside.
        struct Shape {
            velm::blocks::Block block;
            QTextBlockFormat blockFormat;
            QTextCharFormat paragraphFormat;
            QTextCharFormat runFormat;
        };
        // The shape of the cell's content, with its run's text in `text`; null for any other
        // content, and for a text that is not one plain run.
        const Shape *shapeOf(const QJsonObject &cell, QString &text);
        // The format writeCell gives a cell of this shape that holds `held` now.
        QTextCharFormat cellFormat(const QTextCharFormat &held, const QJsonObject &cell, const QString &text,
                                   const Shape &shape);
        // The index of the format a shape's run is written with, among the document's formats.
        int runFormatIndex(const Shape &shape, QTextDocumentPrivate *document);

        // A formula cell holding one paragraph of one run, by what a result written into it
        // depends on: its format but for its formula, the result's text and its band, and the
        // formats of its paragraph and of its run.
        struct ResultKind {
            const QTextDocumentPrivate *document = nullptr;
            QTextCharFormat cell;
            int paragraphFormat = -1;
            int runFormat = -1;
            bool operator==(const ResultKind &other) const
            {
                return document == other.document && paragraphFormat == other.paragraphFormat &&
                       runFormat == other.runFormat && cell == other.cell;
            }
        };
        // Kinds a result was written into, by way of the cell's node, and that it left as they
        // were: into those a result needs no node.
        bool keepsKind(const ResultKind &kind) const;
        void rememberKeptKind(const ResultKind &kind);

    private:
        struct KnownShape {
            QJsonObject paragraph; // as met, its "content" aside
            QJsonObject run;       // as met, its "text" aside
            std::optional<Shape> shape;
        };
        struct KnownFormat {
            const Shape *shape = nullptr;
            QJsonValue widths;
            QTextCharFormat held;
            QTextCharFormat written;
        };
        Style look;
        CellCharFormats merging; // over the plain paragraph's format of the look
        std::deque<KnownShape> shapes;
        std::vector<KnownFormat> formats;
        std::map<const Shape *, std::pair<const QTextDocumentPrivate *, int>> runIndices;
        std::vector<ResultKind> keptKinds;
    };
    // A cell to be given node `after`: when its content is one paragraph of one run and the cell
    // holds one such paragraph, the text is put in place on its own range (replaceCellText), else
    // the cell is written whole.
    static void writeChangedCell(QTextTable *table, int row, int column, const QJsonObject &after,
                                 CellWriter &writer);
    // Whether the text was put in place; false, and nothing touched, when the cell or its new node
    // is not one writeCell would write the same way. Each format is set, and the text put in, only
    // where it differs from what the cell holds.
    static bool replaceCellText(QTextTable *table, int row, int column, const QJsonObject &after,
                                CellWriter &writer);
    // The paragraph's text replaced by `text` in the document's format `formatIndex`.
    static void putParagraphText(const QTextBlock &paragraph, const QString &text, int formatIndex);
    // Tells the document's layout that the edit under way changed only the paragraph's text.
    static void notePut(const QTextBlock &paragraph);
    // The cell's paragraph when it holds one alone; none otherwise.
    static QTextBlock onlyParagraph(const QTextTable *table, int row, int column);
    // The kind of a cell a formula's result may be written into without its node; none for any
    // other cell.
    static std::optional<CellWriter::ResultKind> resultKindOf(QTextTable *table, int row, int column);
    // A formula's result written into its cell as writeChangedCell writes the cell's node with
    // that text, when the writer knows the cell's kind to be left as it was (its text aside):
    // then the cell's format takes the text, and its run the text in place. Nothing is done, and
    // false given, for a cell of any other kind; `unchanged` says a cell that holds the text
    // already. `beforeWrite` runs before anything is written.
    static bool putResultText(QTextTable *table, int row, int column, const QString &text, CellWriter &writer,
                              bool &unchanged, const std::function<void()> &beforeWrite);
    // With splitEdit, `cursor` holds open the edit block its caller began for the change that
    // asks for the recompute: results far from the cells that changed may be written in edits of
    // their own, joined to that block's undo step.
    bool recomputeTable(QTextCursor &cursor, QTextTable *table, bool splitEdit = false);
    // Inserts or deletes rows or columns through `change`, then rewrites the formulas for `edit`
    // and refreshes the results, all as one undo step laid out once.
    void structuralEdit(QTextTable *table, const velm::formulas::TableEdit &edit, const std::function<void()> &change);
    void recomputePending();
    static bool hasFormulaCells(QTextTable *table);
    static void updateTableMargin(QTextTable *table);
    // Grows a table's top margin to the one of a table with formulas; the room step (see
    // FormulaEntry), or -1 when the margin was that already.
    int makeRoomForBar(QTextTable *table);
    void giveBackRoom(QTextTable *table, int roomStep);
    // Opens the edit block that writes an entry's formula: one undo step with the room made.
    void beginFormulaWrite(QTextCursor &cursor, int roomStep);

    void noteContentsChange(int position, int removed, int added);

    // The bridge between a text table and its table node.
    static QList<QList<TablePosition>> grid(QTextTable *table);
    // One cell of the whole table's grid: the band holding it (the table itself when it is held
    // whole) and its row and column in that band.
    struct BandCell {
        QTextTable *band = nullptr;
        TablePosition at;
    };
    // grid() of the whole table `table` is part of, band after band.
    static QList<QList<BandCell>> bandedGrid(QTextTable *table);
    // What a recompute reads of a table's node, on the computation's thread: the grid the table is
    // to hold, and the one it holds now when that differs.
    struct ReadGrids {
        velm::formulas::TableGrid cells;
        std::optional<velm::formulas::TableGrid> held;
    };
    // The table's first band whose first position is `position`, after a command put a new one in
    // place of a banded table.
    QTextTable *tableStartingAt(int position) const;
    static QString cellText(const QTextTableCell &cell);
    static void writeChangedCells(QTextTable *table, const QJsonObject &oldJson, const QJsonObject &newJson,
                                  const Style &style, QTextCursor *edit = nullptr);
    // The same over cells already found: `positions` is bandedGrid() of the table, `before` and
    // `after` the grids of the two nodes. `edit`, when given, holds the edit to split between
    // bands (recomputeTable's splitEdit, or a row command's on a banded table).
    static void writeChangedCells(const QList<QList<BandCell>> &positions, const velm::formulas::TableGrid &before,
                                  const velm::formulas::TableGrid &after, CellWriter &writer,
                                  QTextCursor *edit = nullptr);
    // Before a write to the band at `band` (counted from the table's first) when the last write
    // of the edit went to `lastBand`: the edit `edit` holds (when given) is ended and joined again
    // if the band lies past the next one, or to stop for the command's progress (splitSteps) when
    // that is due, and `lastBand` follows.
    static void splitEditBefore(QTextCursor *edit, int band, int &lastBand);
    // The steps of the command writing into a table held in bands, while it runs.
    static inline WorkSteps *splitSteps = nullptr;
    // The cells of a table held in bands as the document holds them, read before a command that
    // moves rows writes over them, and the row each row of the table takes its cells from.
    struct CellSources {
        struct Cell {
            QTextTableCell cell;
            // Invalid unless the cell holds one paragraph of one plain run and is neither covered
            // nor a header.
            QTextBlock paragraph;
            QString text;
            int runFormat = -1;
            int blockFormat = -1;
            int cellFormat = -1; // into `formats`
        };
        int columns = 0;
        std::vector<Cell> cells;              // row after row of the whole table
        std::vector<QTextCharFormat> formats; // each cell format met, without the band it was met in
        std::vector<int> from;
        // Whether each cell (row after row) took its copy before the sort's grids were known.
        std::vector<bool> copied;
    };
    // Writes the cells of the grid `after` that differ from `before` into `table`, whose row 0 is
    // the grids' row `firstRow` (a band's first row counted across the whole table).
    static void applyCellsFromGrid(QTextTable *table, const velm::formulas::TableGrid &before,
                                   const velm::formulas::TableGrid &after, CellWriter &writer, int firstRow = 0,
                                   const CellSources *sources = nullptr);
    // With `steps`, the reading stops between two bands when that is due.
    static CellSources readCellSources(const BandedTable &whole, WorkSteps *steps = nullptr);
    // Gives the cell at `row` and `column` of the whole table the text and formats the cell of
    // the same column in row `sources.from[row]` had. Nothing is done, and false given, unless
    // both cells are of one paragraph of one plain run in the same paragraph format. Only for a
    // cell whose new node is the node that cell had: the document's own cell is copied, as the
    // node read from it would be written.
    static bool copyCellFrom(const CellSources &sources, int row, int column);
    static void markCovered(QTextTable *table, int row, int column, const Style &style);
    static void clearCell(QTextTable *table, int row, int column);
    static void writeCellBlocks(QTextTable *table, int row, int column, const velm::blocks::BlockList &blocks,
                                bool bold, const Style &style);
    static TableEdges edgeGeometry(NoteEditor *editor, QTextTable *table);
    // edgeGeometry of the one table `table` is part of: rows count across its bands.
    static TableEdges wholeEdgeGeometry(NoteEditor *editor, QTextTable *table);
    // The table's left, right and top edges as edgeGeometry gives them (its first and last column
    // edges and its first row edge), from the cells along those edges only.
    struct OuterEdges {
        double left = 0;
        double right = 0;
        double top = 0;
        bool operator==(const OuterEdges &) const = default;
    };
    static OuterEdges outerEdges(NoteEditor *editor, QTextTable *table);
    // outerEdges as a placement found them before, kept while the document and its layout stay as
    // they were: a cursor move or a scroll step does not walk the table's edge cells again.
    OuterEdges currentOuterEdges(QTextTable *table);
    // A cell's node read alone, or the same cell found in the whole table's node: equal, the
    // first for speed.
    static std::optional<QJsonObject> ownCellNode(QTextTable *table, int row, int column);
    std::optional<QJsonObject> gridCellNode(QTextTable *table, int row, int column) const;
    static void fillEdgeGaps(QList<double> &values, double low, double high);

    // For tests and the harness: what the controller holds.
    const std::optional<FormulaEntry> &formulaEntry() const { return entry; }
    FormulaBar *bar() const { return formulaBar; }
    FormulaPopup *popup() const { return formulaPopup; }
    FormulaOverlay *overlay() const { return formulaOverlay; }
    int pendingTableCount() const { return int(pendingTables.size()); }
    const velm::formulas::Conventions &tableConventions() const { return conventions; }
    void setConventions(const velm::formulas::Conventions &given) { conventions = given; }

private:
    QJsonObject tableJson(QTextTable *table, WorkSteps *steps = nullptr) const;
    // Starts in `progress` the progress of a command that rewrites a table held in bands, and
    // gives its steps; none for a table held whole.
    WorkSteps *bandedTableProgress(std::optional<TableProgress> &progress, QTextTable *table);
    std::optional<std::pair<int, int>> gridIndexOf(QTextTable *table, int row, int column) const;
    // The error the formula in the cell computes to now, reading only the cells it depends on
    // when the table lets that be done; none when the cell holds no formula or computes no error.
    std::optional<velm::formulas::FormulaError> computedError(QTextTable *table, int row, int column) const;
    std::optional<QString> validFormulaOf(QTextTable *table, int row, int column) const;
    bool cursorCell(QTextTable **table, QTextTableCell *cell) const;
    void moveCursorToCell(QTextTable *table, int row, int column);
    bool storeIntoUnheldPosition(QTextTable *table, const QJsonObject &oldJson,
                                 const velm::formulas::CellEntry &cellEntry);
    void paintOverlay(QPainter &painter);
    // Shift and an arrow key, or a drag, that would carry a selection over a band's edge.
    bool extendSelectionByKey(QKeyEvent *event);
    bool dragAcrossBands(QMouseEvent *event, const QPointF &point);
    // A drag held outside the window scrolls toward the mouse, as Qt scrolls a text selection.
    void autoScrollDrag();
    void sendDragMove(const QPointF &position, const QPointF &global, Qt::KeyboardModifiers modifiers);
    // Typing, Backspace, Delete, Cut, Copy and Paste over a band selection act on every cell of
    // it, as on a cell selection of a table held whole, in one undo step.
    bool editAcrossBands(QEvent *event);
    // Empties every cell of the selection, the focus cell too, and puts the caret at the focus
    // cell's start, where Qt leaves it after emptying the cells of its own cell selection.
    void clearBandCells(const BandSelection &selection);
    // Runs `edit` over the band selection as one undo step, with the keys it sends let through.
    void editBandSelection(const std::function<void()> &edit);
    void cursorMoved();
    std::optional<TablePosition> cellUnder(QTextTable *table, const QPointF &point) const;
    // The cell under the point in the one table `table` is part of, its row counted across bands.
    std::optional<TablePosition> wholeCellUnder(QTextTable *table, const QPointF &point) const;
    // The entry's row in the one table its band is part of.
    int entryTableRow() const;
    QTextTable *tableUnder(const QPointF &point, TablePosition *at) const;
    void insertRegion(const velm::formulas::Region &region);
    void beep() const;
    // Whether the table holds a formula, from what its last recompute knew when it can.
    bool tableHasFormulas(QTextTable *table) const;
    // A recompute from the cells changed since the last one; none when it cannot say, and the
    // whole table is read again.
    // `edit`, when given, is the cursor of recomputeTable's splitEdit.
    std::optional<bool> recomputeChanged(QTextTable *table, QTextCursor *edit);
    // Whether the kept computation's rows and bands are still the table's (`live` is set).
    bool liveShapeHolds(QTextTable *table) const;
    // The formula bar's entry stored into the cell through the kept computation; false, with
    // nothing done, when there is none for the table or the entry changes nothing there.
    bool commitThroughLive(QTextTable *table, int row, int column, const velm::formulas::CellEntry &cellEntry);
    void noteLiveChange(int position, int added);
    // recomputeTable from `json`, what the table holds now, or, given `held`, what the table is to
    // hold in place of `held`, what it holds now (its formulas rewritten by a row command): each
    // cell is then written once, with its new formula and result. The computation is kept as live.
    bool recomputeFrom(QTextTable *table, const QJsonObject &json, QTextCursor *edit = nullptr,
                       const QJsonObject *held = nullptr);
    // applyTableJson on a table held in bands: the changed cells written into the bands holding
    // them, as one undo step.
    // `before` and `after` are the two nodes' grids.
    // With `sources`, a cell whose new node is the old node of the cell it moves from takes
    // that cell's text and formats (copyCellFrom). `continued`, when given, is the command's edit,
    // in which it copied cells already: the writes go on in it, and the command ends it.
    bool applyToBands(QTextTable *table, const QJsonObject &newJson, const velm::formulas::TableGrid &before,
                      const velm::formulas::TableGrid &after, bool plain, WorkSteps *steps,
                      const CellSources *sources = nullptr, EditInParts *continued = nullptr);
    // A sort of a table held in bands: while the formulas are rewritten and computed elsewhere,
    // the cells of the rows that move are copied from the rows they come from, and the cells
    // whose new node turns out to be another are written from it afterwards.
    bool sortCopyingCells(QTextTable *table, const QJsonObject &json, int column, bool ascending, WorkSteps *steps);
    // recomputeFrom for a table held in bands: the results are written band by band, and the
    // computation is kept as for a table held whole.
    bool recomputeBands(QTextTable *table, const QJsonObject &json, QTextCursor *edit = nullptr,
                        const QJsonObject *held = nullptr);
    // recomputeBands from the grids `read` gives.
    bool recomputeGrids(QTextTable *table, std::function<ReadGrids()> read, QTextCursor *edit);
    // Keeps the computation of the table `first` is the first band of (or the table held whole)
    // as live, with where each of its cells stands.
    void rememberLive(QTextTable *first, std::unique_ptr<velm::formulas::TableComputation> computation,
                      QList<QList<BandCell>> positions);
    // A key typed into a cell of `table` (a band or a table held whole) at the band's `row` and
    // `column`: the live computation learns that cell changed, or is dropped when the key reached
    // past the cell.
    void noteTypedCell(QTextTable *table, int row, int column, bool inOneCell);

public:
    // Puts `json`, with its results computed, in place of the whole banded table; one undo step,
    // or part of the one before with joinPrevious. The new first band.
    // The bands are made and filled one after another, stopping between them for the window to
    // paint once the command has run for a while: on `steps` when given (the command's own,
    // from wholeTableProgress), else on a progress of its own.
    QTextTable *rebuildBands(QTextTable *table, const QJsonObject &json, bool joinPrevious,
                             WorkSteps *steps = nullptr);
    // Puts a column into every band of the banded table `table`, or takes one away, in place:
    // `change` changes one band as Qt's own command does, and every cell that then differs from
    // `json` (the table's node `before` with the column changed and its formulas rewritten) is
    // written as `json` has it, results computed; `block` is the table's block, for the bands'
    // formats. One undo step.
    // False, with nothing done, for a table with merged cells; true with nothing done when the
    // table went away or was banded otherwise while the node was changed.
    bool changeColumnInBands(QTextTable *table, const velm::blocks::Block &block, const QJsonObject &before,
                             const QJsonObject &json, const velm::formulas::TableEdit &edit, WorkSteps *steps,
                             const std::function<void(QTextTable *)> &change);
    // changeColumnInBands for a table with merged cells, whose node `before` and block `block`
    // were read from its bands: every band takes the column in place as Qt's own command gives it
    // (`change`; no span crosses a band's edge, so a band changes as the whole table would), the
    // bands with merged cells are read back, and every cell that then differs from the changed node
    // (its formulas rewritten, results computed) is written as that node has it. One undo step.
    // False, with nothing done, when the bands don't hold the node as read; true with the command
    // ended where it stood when the table went away meanwhile.
    bool changeMergedColumnInBands(QTextTable *table, const velm::blocks::Block &block, const QJsonObject &before,
                                   const velm::formulas::TableEdit &edit, WorkSteps *steps,
                                   const std::function<void(QTextTable *)> &change);
    // Off: a column command on a table with merged cells held in bands changes a whole copy of
    // the table and makes the table again from it (the plain form tests hold the other against).
    static inline bool mergedColumnsInPlace = true;
    // How many bands such a command changes between two ends of its edit: each end takes some
    // 15 ms and a little more for every band changed since the last (some 30 ms for 40).
    static inline int mergedColumnBandsAPiece = 40;
    // The progress of a command that makes the whole table again, counted from now.
    TableProgress wholeTableProgress();
    // While a command makes the whole table again, stopping between its steps for the window to
    // paint: the note may show a table half made, which is not to be saved.
    bool changingWholeTable() const { return changingWhole; }
    // While it lives, Undo (`undoing`) or Redo takes back or makes again the step next to where
    // the history stands. The layout is held when that step held it (see WideWrites), and the
    // step's changes are not taken for typing: a step of the history brings back the results
    // its table had, so nothing is recomputed after it.
    class HistoryStep {
    public:
        HistoryStep(TableEditing &tables, bool undoing);
        ~HistoryStep();
        HistoryStep(const HistoryStep &) = delete;
        HistoryStep &operator=(const HistoryStep &) = delete;

        // Takes the step back, or makes it again, when it is a table command's that may stop on
        // the way (CommandStep::parts): Qt's recorded changes a part at a time, the window
        // painting between the parts once it has waited for a while, and the caret where Qt would
        // leave it. False, with nothing done, for any other step: Qt's own Undo or Redo takes it.
        bool takeInParts();

    private:
        TableEditing &tables;
        bool undoing = true;
        bool wasStepping = false;
        std::optional<std::pair<int, CommandStep>> step; // by where the history stands after it
        std::unique_ptr<HeldLayout> held;
    };
    // Off, Undo and Redo take a table command's step back whole, as Qt does: the plain form,
    // which tests hold the other against.
    static inline bool historyInParts = true;
    // Once a note holding a table in bands has opened and its bands have been read: the table's
    // computation is made on a thread of its own and kept as a recompute keeps it, so that the
    // first formula entered or key typed computes again only what reads its cell, as the ones
    // after it do. Nothing is kept when the note changed meanwhile or the table's results are
    // not those its formulas give. Does nothing while a computation is kept or under way.
    // The table is read a few bands at a time: each call reads one and goes on while `clock`
    // has run for less than `budgetMs`, so that the window paints between; false while bands
    // are left to read. A change to the note meanwhile has the reading begin again.
    bool prepareComputation(const QElapsedTimer &clock, qint64 budgetMs);
    // Whether the computation of the table `table` is part of is kept.
    bool keepsComputationOf(QTextTable *table) const;
    // After a row or column command on a banded table: when a band has grown past twice the band
    // size the table is loaded with, or the bands no longer stand as one table, the table is
    // banded again from what it holds, as part of the command's undo step.
    void keepBandsInSize(int tablePosition);
    // Deletes a row of a banded table by the table's node, for a row that is the only one of its
    // band, which Qt would take away with its frame: one undo step.
    void deleteOnlyRowOfBand(QTextTable *table, int row);

private:

    // What the last recompute of a table knew, kept while only the text inside single cells
    // changes, so that a typed key computes again just the formulas reading that cell.
    // A table held in bands is known by its first band; rows count across the bands.
    struct LiveTable {
        QPointer<QTextTable> table;
        std::unique_ptr<velm::formulas::TableComputation> computation;
        QList<QList<BandCell>> positions;           // per storage address, its band and cell there
        std::vector<std::pair<int, int>> addressOf; // per cell of the table, its storage address
        QList<QPointer<QTextTable>> bands;          // the bands as they stood, first to last
        QList<int> bandRows;                        // and their rows
        int rows = 0;
        int columns = 0;
        std::vector<TablePosition> changed; // cells whose text changed since
    };
    std::unique_ptr<LiveTable> live;
    // prepareComputation's work under way, and the timer that looks for its end.
    struct Preparing;
    std::unique_ptr<Preparing> preparing;
    // prepareComputation's reading of the table, band by band, before its work begins.
    struct PreparedReading;
    std::unique_ptr<PreparedReading> preparedReading;
    QTimer *preparedPoll = nullptr;
    void takePreparedComputation();

    // The table's outer edges in document coordinates, with what they were read from.
    struct EdgeCache {
        QPointer<QTextTable> table;
        QPointer<QTextDocument> document;
        QPointer<QAbstractTextDocumentLayout> layout;
        int revision = -1;
        OuterEdges edges;
    };
    std::optional<EdgeCache> edgeCache;
    QPointer<QAbstractTextDocumentLayout> watchedLayout;
    bool layoutChanged = false; // the watched layout moved something since the cache was filled
    bool ownEdit = false; // writing results, or ending the edit that wrote them
    bool changingWhole = false;
    bool steppingHistory = false; // Undo or Redo under way (HistoryStep)
    // The undo steps of commands that held Qt's layout while they wrote (WideWrites), or that
    // could stop between their parts, so that Undo and Redo take them back and make them again
    // the same way.
    // Each is kept as where the history stands after it (QTextDocument::availableUndoSteps) and
    // where it stood before. Those taken back by Undo and not made again are gone with the next
    // change, which drops what Redo would make again.
    CommandSteps wideSteps;
    std::set<int> undoneSteps;

    NoteEditor *editor = nullptr;
    QObject *watchedViewport = nullptr;
    velm::formulas::Conventions conventions;
    FormulaBar *formulaBar = nullptr;
    FormulaPopup *formulaPopup = nullptr;
    FormulaOverlay *formulaOverlay = nullptr;
    std::optional<FormulaEntry> entry;
    std::optional<velm::formulas::Completion> completion;
    QStringList popupNames;
    QString lastPlacementKey;
    QTimer *placementTimer = nullptr;
    QTimer *recomputeTimer = nullptr;
    std::vector<QPointer<QTextTable>> pendingTables;
    bool applying = false;
    bool forwardingKey = false;
    struct WrittenCell {
        QPointer<QTextTable> table;
        int row = 0;
        int column = 0;
        // The cell's one paragraph, when the writer knows it: not looked up again.
        QTextBlock paragraph = {};
    };
    // Qt's highlighter formats again, as an edit ends, every paragraph from its first change to
    // its last: a key or a recompute whose results run down a large table would have every cell
    // formatted. While one of these lives, the highlighter is off the document's changes and
    // takes instead the cells the edit writes (and those added), formatted before the edit ends.
    class WrittenCellsFormatted {
    public:
        // Null, or a highlighter that could not be taken off: the edit is formatted as any other.
        explicit WrittenCellsFormatted(CodeHighlighter *highlighter);
        ~WrittenCellsFormatted();
        WrittenCellsFormatted(const WrittenCellsFormatted &) = delete;
        WrittenCellsFormatted &operator=(const WrittenCellsFormatted &) = delete;
        void add(QTextTable *table, int row, int column);
        // Inside the edit, once its cells are written; `between`, when given, is called between
        // two runs of cells, for a stop of the command.
        void format(const std::function<void()> &between = {});

    private:
        CodeHighlighter *highlighter = nullptr;
        std::vector<WrittenCell> written;
        std::vector<WrittenCell> *outer = nullptr;
    };
    // The cells the living WrittenCellsFormatted takes; none when there is none.
    static inline std::vector<WrittenCell> *writtenCells = nullptr;

public:
    // A sort of a table held in bands copies the cells that keep their nodes (copyCellFrom); off,
    // every changed cell is written from its node: the plain form.
    static inline bool sortCopiesCells = true;
    // How many written cells a sort highlights between two of its stops.
    static inline qsizetype formattedCellsARun = 4000;
    // Every result written by way of its cell's node (putResultText not tried): the plain form,
    // which tests hold the other against.
    static inline bool resultsThroughNodes = false;

private:
    QPointer<QTextTable> lastTypingTable;
    int lastTypingRow = -1;
    int lastTypingColumn = -1;
    int lastTypingUndoSteps = -1;
    // Where the undo step of the keys typed into that cell began.
    int lastTypingStepStart = -1;
    std::optional<BandSelection> crossSelection;
    QList<QTextEdit::ExtraSelection> crossPainted;
    // A drag of the left button that selects text: where it was pressed, where Qt's caret began
    // (its anchor, -1 until the first move), and whether the one table's routing has taken it.
    struct MouseDrag {
        std::optional<QPointF> pressPoint; // in the document's coordinates
        int anchor = -1;
        bool across = false;
    };
    MouseDrag drag;
    QTimer *autoScrollTimer = nullptr;
    bool settingCross = false;
    bool editingCross = false; // an edit of a band selection runs; its key passes the filter
    QPointer<QTextTable> pressedTable;
    int pressedRow = -1;
    int pressedColumn = -1;
};

} // namespace velm::editor

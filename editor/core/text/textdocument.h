#pragma once

#include "document/blocks.h"
#include "document/node.h"
#include "editor/core/text/style.h"
#include "editor/core/text/tablegrid.h"
#include "editor/core/text/textproperty.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QTextFormat>
#include <QTextTableFormat>
#include <functional>
#include <optional>
#include <vector>

class QTextBlock;
class QTextFragment;
class QTextCursor;
class QTextDocument;
class QTextTable;
class QTextTableCell;

// The editor's text document as the form of a note: one paragraph per block with the block's
// record in its format, runs with their marks, atoms as object characters, tables as Qt tables
// whose cells carry spans, header flags, widths and formulas. Building and reading back.
namespace velm::editor {

// The character that ends a line inside a paragraph (Shift+Enter).
inline constexpr QChar kLineSeparator(0x2028);

// What a caller adds to a document as it is built, where no layout follows: once it is cleared,
// the root frame's format (which clearing makes anew) and the page's width, told whether Qt lays
// the note out afresh once it stands (see buildTextDocument); with fitTablesToPage, the tables'
// columns fitted to the page's width as they are made (fitTableColumns).
struct BuildSteps {
    std::function<void(bool laidOutAfresh)> cleared;
    bool fitTablesToPage = false;
};

// Clears the document (dropping its undo history) and fills it with the blocks. True when Qt
// lays the note out afresh once it stands (a note with a table held in bands), so that nothing
// was laid out or measured while it was built.
bool buildTextDocument(QTextDocument *document, const velm::blocks::BlockList &blocks, const Style &style,
                       const BuildSteps &steps = {});

// A new paragraph after the cursor's paragraph, with its content; not for table blocks.
void insertBlock(QTextCursor &cursor, const velm::blocks::Block &block, const Style &style);
// The block's inline content at the cursor: its atom, or its runs.
void insertRuns(QTextCursor &cursor, const velm::blocks::Block &block, const Style &style);
// A "table" block at the cursor. With asEditBlock the insertion is one undo step, joined to the
// previous one with joinPrevious. The cursor is left inside the new table.
QTextTable *insertTableBlock(QTextCursor &cursor, const velm::blocks::Block &block, const Style &style,
                             bool asEditBlock, bool joinPrevious);

// Lets long work on the document stop for a moment between two of its steps, the document
// whole and no edit block open, so that the window can paint meanwhile.
class WorkSteps {
public:
    virtual ~WorkSteps() = default;
    // Whether the work should stop before its next step.
    virtual bool due() const = 0;
    // The same, for a stop that itself keeps the window waiting about `ms` first (an edit ended).
    virtual bool dueWithin(qint64 ms) const
    {
        Q_UNUSED(ms);
        return due();
    }
    // The stop.
    virtual void pause() = 0;
};

// Where the undo step of a long edit may be taken back, or made again, a part at a time: the
// points between two of its steps at which it could stop for the window to paint, the document
// whole there though its edit block may be open, each kept as where the history then stood
// (QTextDocument::availableUndoSteps). While one lives, the points of its document's edits are
// kept; the innermost one keeps them.
class HistoryMarks {
public:
    explicit HistoryMarks(const QTextDocument *document);
    ~HistoryMarks();
    HistoryMarks(const HistoryMarks &) = delete;
    HistoryMarks &operator=(const HistoryMarks &) = delete;

    // A point of the edit of `document` under way at which the work could stop.
    static void mark(const QTextDocument *document);
    // The points kept past `before` and short of `after`, first to last, each once.
    std::vector<int> between(int before, int after) const;

private:
    static inline HistoryMarks *current = nullptr;
    HistoryMarks *outer = nullptr;
    const QTextDocument *document = nullptr;
    std::vector<int> marks;
};

// One command's edit of the document, ended between its parts so that the window can paint
// between them (WorkSteps), and one undo step all the same: each part after the first joins the
// step the parts before it wrote. Qt joins an edit to whatever step came last, so while the
// parts have written nothing the next one begins the step instead: joined then, the command
// would be undone together with the edit before it.
class EditInParts {
public:
    // Opens the edit on `cursor`, which outlives this; with `joinPrevious` the command belongs
    // to the step before it from the start.
    explicit EditInParts(QTextCursor &cursor, bool joinPrevious = false);
    ~EditInParts();
    EditInParts(const EditInParts &) = delete;
    EditInParts &operator=(const EditInParts &) = delete;

    void end();
    // Opens the edit again after end().
    void resume();
    // Ends the edit, stops and opens it again, when the stop is due.
    void stopIfDue(WorkSteps *steps);
    // Whether that stop is due.
    bool stopDue(const WorkSteps *steps) const;
    // Whether what the edit did so far is part of an undo step: it wrote, or joined the step before.
    bool hasStep() const;

private:
    QTextCursor &cursor;
    int stepsBefore = 0;
    bool joined = false;
    bool open = false;
    // How long the longest end took: Qt's look over the note's frames and the editor's upkeep of
    // the changes, which the window waits for as well as for the work before them.
    qint64 longestEndMs = 0;
};

// A whole copy of the table `table` is part of (all its bands) at the cursor, in no edit block:
// every cell at its row and column, with its spans, formats and content, as in the table itself.
// The copy goes into a document the window doesn't show; with `steps` it stops between two cells
// when that is due, and Qt makes it tableCopyRows rows at a time (some 6,000 cells of a table of a
// hundred columns, a few milliseconds), between stops.
inline int tableCopyRows = 64;
QTextTable *insertTableCopy(QTextCursor &cursor, QTextTable *table, const Style &style, WorkSteps *steps = nullptr);

// Puts the table node of `block` in place of the whole table `table` is part of (all its bands),
// made whole or in bands as loading makes it: one undo step, or part of the one before with
// joinPrevious. No edit block may be open on the document (the new frames are known only once
// it ends). With `steps`, the bands are made and then filled one after another, stopping between
// two of them when it is due. Gives the new table's first band. `emptyBands`, when given with
// `steps`, is called with true once the old table is gone and that change has ended, before the
// bands are made empty while Qt's layout is held, and with false once the edit that made them has
// ended, before they are filled: the stretch of the edits between holds only empty cells.
QTextTable *replaceTableBlock(QTextCursor &cursor, QTextTable *table, const velm::blocks::Block &block,
                              const Style &style, bool joinPrevious, WorkSteps *steps = nullptr,
                              const std::function<void(bool)> &emptyBands = {});
// The formats of the `count` bands (of band id `id`) that loading makes of the table node of
// `block`, as it makes them; safe on any thread.
QList<QTextTableFormat> bandFormats(const velm::blocks::Block &block, const Style &style, int id, qsizetype count);
// The format of a new table in the form Qt lays it out (tablegrid.h); tableLook gives its look.
QTextTableFormat tableFormat(const LevelPath &levels, int columns, const QJsonArray &widths,
                             const Style &style);

// The blocks of one table cell object; never empty.
velm::blocks::BlockList cellBlocks(const QJsonObject &cell);
// The same, always read through the document reader: cellBlocks reads the commonest cells itself.
velm::blocks::BlockList cellBlocksAsRead(const QJsonObject &cell);
// The block reduced to what a table cell holds.
velm::blocks::Block toCellBlock(velm::blocks::Block block);

// What a document's formats read as, remembered by format index, so that reading a long note
// again at each save converts only the formats it hasn't met. An entry is used only while the
// document's format at that index equals the one it was read from: edits, undo and a cleared
// document can't make it stale. Not shared between threads.
class FormatReadings {
public:
    velm::blocks::Block record(const QTextBlock &block);
    QList<velm::doc::Mark> marks(const QTextFragment &fragment);

private:
    template <class T>
    struct Reading {
        QTextFormat format;
        T value;
        bool known = false;
    };
    template <class T, class Read>
    static T remembered(QList<Reading<T>> &readings, int index, const QTextFormat &format, Read read);
    QList<Reading<velm::blocks::Block>> records;
    QList<Reading<QList<velm::doc::Mark>>> markLists;
};

// The records of a document's top-level text blocks, kept from one reading to the next so that
// saving a long note again reads only the blocks that changed since. A record is used only while
// its block still has the text and the formats it was read from, so no edit, undo or cleared
// document can make it stale, whatever signals were sent. Not shared between threads.
class BlockRecords {
public:
    void clear()
    {
        records.clear();
        bands.clear();
    }

    // The rows of one band of a table as they were last read, with all they were read from: the
    // band's format and size, and each of its paragraphs' formats (the first of a cell's carries
    // the cell's), fragments and text. Used only while the band still reads the same.
    struct Band {
        bool last = false; // no band followed it
        QList<QTextFormat> formats;
        QList<int> numbers;
        QString text;
        QJsonArray read;
    };
    // By band; a band that was removed and another made where it stood in memory only match when
    // they read the same.
    using Bands = QHash<const QTextTable *, Band>;

    // Whether the records hold a reading of the band (current or not).
    bool knows(const QTextTable *band) const { return bands.contains(band); }
    // Reads the band's rows into the records, as a reading of its table would.
    void recordBand(QTextTable *band);
    // Appends the band's rows as a reading of its table gives them: from its record while the
    // band still reads as it did, else read again and recorded.
    void appendRows(QTextTable *band, QJsonArray &rows);

private:
    friend velm::blocks::BlockList textDocumentBlocks(const QTextDocument &, FormatReadings *, BlockRecords *);
    friend velm::blocks::Block tableToBlock(QTextTable *, WorkSteps *, BlockRecords *);
    struct Record {
        QString text;
        QTextBlockFormat format;
        // Each fragment's format and length, in order.
        QList<std::pair<QTextCharFormat, int>> fragments;
        velm::blocks::Block block;
    };
    // Whether the block still reads as the record was read.
    static bool unchanged(const Record &record, const QTextBlock &block);
    QHash<int, Record> records;
    Bands bands;
};

// The whole document as a validated document; nothing (and the parser's reason in error) when
// the content does not make one.
std::optional<velm::doc::Node> textDocumentNode(const QTextDocument &document, QString *error = nullptr);
// The blocks made into a validated document; safe on any thread, as the blocks are values.
std::optional<velm::doc::Node> blocksToNode(const velm::blocks::BlockList &blocks, QString *error = nullptr);
// With readings, formats met before are not read again; the blocks are the same either way.
// With records, blocks unchanged since the last reading with them are not read again.
velm::blocks::BlockList textDocumentBlocks(const QTextDocument &document, FormatReadings *readings = nullptr,
                                           BlockRecords *records = nullptr);
velm::blocks::Block textBlockToBlock(const QTextBlock &block, FormatReadings *readings = nullptr);
// With `steps`, the reading stops between two rows when that is due; nothing may change the
// table meanwhile. With records, bands that read as they did when last read with them are not
// read again.
velm::blocks::Block tableToBlock(QTextTable *table, WorkSteps *steps = nullptr, BlockRecords *records = nullptr);
// The node of a table of these rows, as tableToBlock writes it.
QJsonObject tableNodeOfRows(QJsonArray rows);
// The rows of one Qt table (a band, or a table held whole) as tableToBlock writes them into its
// table's node; `last` when no band of its table follows it.
QJsonArray tableRowsOf(QTextTable *table, bool last);
// One cell's node as tableToBlock writes it; none for a covered cell without text, which the
// table's node leaves out unless a cell further right in its row needs it to keep its place
// (`evenCovered` gives such a cell's node, an empty cell). The cell is the one starting at its row
// and column.
std::optional<QJsonObject> tableCellNode(const QTextTableCell &cell, bool evenCovered = false);
// The columns of the cells starting in a row of one Qt table that the table's node holds, left to
// right: every one up to the last that is not a covered cell without text. A reader places a
// row's cells one after another, so a covered cell left out before a cell that is written would
// move that cell left.
QList<int> tableRowCells(QTextTable *table, int row);
// Whether a cell of the Qt table starts at that row and column, rather than a merged cell
// starting above it or left of it covering the place.
bool cellStartsAt(QTextTable *table, int row, int column);

} // namespace velm::editor

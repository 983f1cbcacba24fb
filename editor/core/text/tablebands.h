#pragma once

#include <QList>
#include <QTextTableCell>
#include <utility>

class QTextBlockFormat;
class QTextDocument;
class QTextTable;
class QTextTableFormat;

// Qt lays out a table as one frame: a key typed into a cell of a table of a thousand rows lays
// every row out again. A large table is therefore held as a stack of Qt tables of a few rows each
// (bands), which Qt lays out frame by frame. The bands of one table carry the same TableBand id on
// their formats and follow each other in their parent frame, with nothing between two of them but
// the empty paragraph Qt keeps after every table; that paragraph (a joint) takes no height, and
// the facing margins of two bands are none, so every row stands where the one table
// puts it and the grid the editor paints runs on unbroken. No row span crosses from one band into
// the next. A saved note knows nothing of bands: the bands of a table save as the one table.
namespace velm::editor {

// Tables of at least bandedTableMinRows rows are loaded as bands of up to tableBandRows rows (a
// band grows past that where a row span would cross its edge); 0 loads every table whole.
inline int tableBandRows = 8;
inline int bandedTableMinRows = 64;
// Qt lays a band out whole in one go, in a time that goes with the band's cells (some 25 us a
// cell: it lays every cell out at least twice, once to find the columns' widths, and three times
// where they don't fit the page at word boundaries), and the window can't
// paint meanwhile: a wide table's bands have fewer rows, so that no band holds more than about 500
// cells, a step of some 13 ms on a quiet machine, within a frame. More bands cost a little more
// to lay out as a whole (Qt's own work for each band, and the window painting what each step
// moved).
inline int tableBandCells = 500;

// The rows of each band of a table of that many columns: tableBandRows, or fewer where that
// many rows would hold more than tableBandCells cells, and at least one; 0 when tables load whole.
int bandRowsFor(int columns);

// Where a table block's bands begin: the first row of each band, the first 0. Rows that a cell
// spanning from a row above reaches into (coveredFrom[r]: true) never begin a band.
QList<int> bandStarts(const QList<bool> &covered, int bandRows);

// A new band id, unique within the program's run.
int newBandId();
// The band id of a table format; 0 for a table held whole.
int bandIdOf(const QTextTableFormat &format);
// Marks the format as a band of the table with that id; the band's place in the stack takes
// away the margins it faces a neighbour with (laid-out margins, tablegrid.h).
void makeBandFormat(QTextTableFormat &format, int id, bool first, bool last);
// The format of the paragraph between two bands.
QTextBlockFormat bandJointFormat();
bool isBandJoint(const QTextBlockFormat &format);

// The one table a Qt table is part of: the table itself when it is held whole, else all its
// bands in order. Rows count from the table's first row across the bands; a cell found through
// it is a cell of the band holding it, whose row() counts inside that band.
class BandedTable {
public:
    explicit BandedTable(QTextTable *table);

    bool isValid() const { return !parts.isEmpty(); }
    bool isBanded() const { return parts.size() > 1; }
    const QList<QTextTable *> &bands() const { return parts; }
    QTextTable *first() const { return parts.isEmpty() ? nullptr : parts.first(); }
    int rows() const { return starts.isEmpty() ? 0 : starts.last(); }
    int columns() const;
    // The band holding the row, and the row inside it; none past the table.
    std::pair<QTextTable *, int> locate(int row) const;
    // The table's row of a band's row.
    int tableRow(const QTextTable *band, int bandRow) const;
    QTextTableCell cellAt(int row, int column) const;
    // The first position inside the table's first band and the last inside its last.
    int firstPosition() const;
    int lastPosition() const;

private:
    QList<QTextTable *> parts;
    QList<int> starts; // the table row each band begins at, then the row count
};

// Whether the table is a band after the first of its table: readers of the document read the
// whole table at its first band and pass the others over.
bool isLaterBand(QTextTable *table);

// Whether any table of the document, nested ones too, is held in bands.
bool holdsBandedTable(const QTextDocument *document);

} // namespace velm::editor

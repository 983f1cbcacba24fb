#pragma once

#include <QPointF>
#include <QRectF>
#include <QTextTableFormat>

#include <optional>

class QAbstractTextDocumentLayout;
class QPainter;
class QTextDocument;
class QTextTable;

// A note's table looks like a table with collapsed 1 px borders, but Qt lays such a table out at
// several times the cost of one without borders (every cell's edges are looked up in its
// neighbours, on every pass). So the editor hands Qt the table without borders, laid out so that
// every cell, the table's outer edges and whatever follows the table stand exactly where the
// collapsed table puts them, and paints the grid itself, pixel for pixel where Qt would.
//
// The two forms of a table format: the look (border 1, collapsed, padding 6, the table's own
// margins) and the laid-out form Qt is given. Code that reasons about the table's geometry reads
// the look; the document holds the laid-out form.
namespace velm::editor {

// The laid-out form of a table's look; a format already in that form is returned as it is.
QTextTableFormat laidOutTable(const QTextTableFormat &look);
// The look of a laid-out table format; a format that paints its own borders is returned as it is.
QTextTableFormat tableLook(const QTextTableFormat &format);
// A look whose columns share the table's width evenly (percentages) is laid out with the columns
// in whole pixels that fit the width: Qt rounds percentage columns to pixels on its own, and where
// they come out a pixel wider than the frame it lays every cell out once more to make them fit.
// The laid-out form marks such a table (TableEvenColumns) and keeps the percentages until it is
// fitted to a document's width; tableLook gives the percentages back.
//
// The format with the columns fitted to the document's page width; a table that doesn't share
// its width evenly, or a document without a page width, leaves the format as it is.
// With pageWidth, the width the page is to have instead of the one it has.
QTextTableFormat fittedColumns(const QTextTableFormat &format, const QTextDocument *document,
                               std::optional<double> pageWidth = std::nullopt);
// The width Qt gives the frame of a table of that format in the document's root frame: the page
// less the root frame's margins, border and padding, and of that what the table's width asks
// for. None without a page width, or for a table of a fixed width.
std::optional<double> tableFrameWidth(const QTextDocument *document, const QTextTableFormat &format);
// Fits every table of the document whose columns are not fitted to its width yet, as a change
// of layout only: no undo step, the modified flag kept. Whether any table changed.
bool fitTableColumns(QTextDocument *document);
// Qt lays the paragraph right after a table out without its top margin, so a code block's
// language band or a heading's space above it would stand over the table's bottom row. Each
// table whose next paragraph wants more room above it than the table's own bottom margin keeps
// the difference below itself (TableRoomBelow, with the bottom margin it was given with), and
// gives it back when the paragraph no longer wants it; a change of layout only, as
// fitTableColumns. Whether any table changed.
bool keepRoomBelowTables(QTextDocument *document);
// Gives the format the bottom margin of from, with the room from keeps in it.
void takeBottomMargin(QTextTableFormat &format, const QTextTableFormat &from);
// Whether the format is a laid-out form, whose grid the editor paints.
bool paintsOwnGrid(const QTextTableFormat &format);

// The table's frame in document coordinates: where it stands (its corner, not its first cell's
// text as Qt's frameBoundingRect has it) and its size. While Qt is still laying the note out in
// steps it is read from the table's cells and the paragraph after it, so that no more of the note
// is laid out than down to the table.
QRectF tableFrame(QAbstractTextDocumentLayout *layout, QTextTable *table);
// The top of the table's frame, laying the note out only down to the table (a band that waits
// for its layout is not laid out: it keeps its place); none while its first paragraph is hidden.
// Tables stand down the note in order: the first one below a region ends a walk over those in it.
std::optional<double> tableFrameTop(QAbstractTextDocumentLayout *layout, QTextTable *table);

// Paints the grid of every laid-out table of the document that meets the clip (in document
// coordinates); offset takes document to painter coordinates.
void paintTableGrids(QPainter *painter, QTextDocument *document, const QRectF &clip, const QPointF &offset);

// Gives every laid-out table of the document its look again, for painters that draw the document
// through Qt alone (a printed copy). Not undoable; meant for copies.
void restoreTableLooks(QTextDocument *document);

} // namespace velm::editor

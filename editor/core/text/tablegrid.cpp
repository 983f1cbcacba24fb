#include "editor/core/text/tablegrid.h"

#include "editor/core/text/bandlayout.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/tablebands.h"

#include "editor/core/text/textproperty.h"
#include "editor/core/text/unrecorded.h"

#include <QAbstractTextDocumentLayout>
#include <QtGui/private/qtextdocumentlayout_p.h>
#include <QHash>
#include <QPainter>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace velm::editor {

namespace {

// Qt gives a collapsed table's cells half of each 1 px line as padding on every side, keeps one
// pixel for the outer line and one for its outer half (rounded up) outside the cells. Without
// borders the same room comes from half a pixel more padding and two pixels more margin.
constexpr double halfLine = 0.5;
constexpr double outerRoom = 2;

// The collapsed grid this is the laid-out form of is one pixel wide.
bool convertibleLook(const QTextTableFormat &look)
{
    return look.borderCollapse() && look.border() == 1.0 && look.cellSpacing() == 0.0;
}

bool sharesEvenly(const QTextTableFormat &look)
{
    const QList<QTextLength> constraints = look.columnWidthConstraints();
    return !constraints.isEmpty() && std::all_of(constraints.begin(), constraints.end(), [](const QTextLength &length) {
        return length.type() == QTextLength::PercentageLength;
    });
}

int columnCount(const QTextTableFormat &format)
{
    // A format not yet given to a table reads as one column.
    return format.hasProperty(QTextFormat::TableColumns) ? format.columns()
                                                         : int(format.columnWidthConstraints().size());
}

// The room a frame's margins, border and padding take across it, each rounded as Qt rounds them.
double frameRoom(const QTextFrameFormat &frame)
{
    return std::round(frame.leftMargin()) + std::round(frame.rightMargin()) +
           2 * (std::round(frame.border()) + std::round(frame.padding()));
}

// The width Qt gives the table's columns together: the page less the root frame's and the
// table's margins, each rounded as Qt rounds them. None when the document has no page width.
double columnsWidth(const QTextDocument *document, const QTextTableFormat &format, std::optional<double> pageWidth)
{
    const double page = pageWidth.value_or(document->pageSize().width());
    if (!(page > 0))
        return 0;
    return page - frameRoom(document->rootFrame()->frameFormat()) - frameRoom(format);
}

void shiftMargins(QTextTableFormat &format, double by)
{
    // Read all four first: an unset side reads as the common margin.
    const double top = format.topMargin();
    const double bottom = format.bottomMargin();
    const double left = format.leftMargin();
    const double right = format.rightMargin();
    format.setTopMargin(top + by);
    format.setBottomMargin(bottom + by);
    // The room kept below for the paragraph after the table moves with the margin it is part of.
    if (format.hasProperty(TableMarginWithRoom) && format.doubleProperty(TableMarginWithRoom) == bottom)
        format.setProperty(TableMarginWithRoom, bottom + by);
    format.setLeftMargin(left + by);
    format.setRightMargin(right + by);
}

// Whether Qt has laid the whole note out. Until then, asking it for a frame's place lays out the
// rest of the note first, however little of it shows.
// The corner of the table's frame from its first cell's first paragraph, which Qt puts at the
// frame's corner plus the table's margins and the cell's padding. None while that paragraph is
// hidden.
std::optional<QPointF> cornerFromFirstCell(QAbstractTextDocumentLayout *layout, QTextTable *table)
{
    const QTextBlock first = table->document()->findBlock(table->firstPosition());
    if (!first.isValid() || !first.isVisible())
        return std::nullopt;
    const QTextTableFormat format = table->format();
    const double padding = format.cellPadding();
    return layout->blockBoundingRect(first).topLeft() - QPointF(format.leftMargin() + padding, format.topMargin() + padding);
}

// The right edge of a cell's box: as far as its first paragraph's first line may reach, with the
// paragraph's right margin and the cell's padding. None where the line doesn't tell.
std::optional<double> cellBoxRight(QAbstractTextDocumentLayout *layout, const QTextTableCell &cell, double padding)
{
    const QTextBlock first = cell.firstCursorPosition().block();
    const QTextLayout *lines = first.isValid() && first.isVisible() ? first.layout() : nullptr;
    if (!lines || lines->lineCount() == 0 || first.textDirection() != Qt::LeftToRight ||
        first.document()->defaultTextOption().flags() & QTextOption::AddSpaceForLineAndParagraphSeparators)
        return std::nullopt;
    const QTextLine line = lines->lineAt(0);
    return layout->blockBoundingRect(first).left() + line.x() + line.width() + first.blockFormat().rightMargin() +
           padding;
}

// The table's frame read from what Qt has laid out down to the paragraph after it, without the
// rest of the note: the corner from its first cell; the bottom from that paragraph, which Qt puts
// right under the table (an empty one ending at the table's bottom, unless another table follows
// it); the right edge from a cell of the last column. None where the neighbours don't tell.
std::optional<QRectF> frameFromNeighbours(QAbstractTextDocumentLayout *layout, QTextTable *table)
{
    const std::optional<QPointF> corner = cornerFromFirstCell(layout, table);
    if (!corner || table->rows() < 1 || table->columns() < 1)
        return std::nullopt;
    const QTextDocument *document = table->document();
    const QTextBlock after = document->findBlock(table->lastPosition() + 1);
    if (!after.isValid() || !after.isVisible() || after.position() != table->lastPosition() + 1)
        return std::nullopt;
    const QRectF below = layout->blockBoundingRect(after);
    double bottom = below.top();
    if (after.length() == 1) {
        // Qt's rules for an empty paragraph between two tables and after the last.
        const auto *next = qobject_cast<QTextTable *>(document->frameAt(after.position() + 1));
        const QTextBlockFormat format = after.blockFormat();
        const bool beforeTable = next && next->firstPosition() == after.position() + 1 &&
                                 !format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth) &&
                                 !format.hasProperty(QTextFormat::BackgroundBrush);
        if (!beforeTable)
            bottom = below.bottom();
    } else if (after.text().startsWith(QChar::LineSeparator)) {
        return std::nullopt;
    }
    const QTextTableFormat format = table->format();
    const std::optional<double> right =
        cellBoxRight(layout, table->cellAt(0, table->columns() - 1), format.cellPadding());
    if (!right)
        return std::nullopt;
    return QRectF(*corner, QPointF(*right + format.rightMargin(), bottom));
}

} // namespace

QRectF tableFrame(QAbstractTextDocumentLayout *layout, QTextTable *table)
{
    if (!layoutFinished(layout)) {
        if (const std::optional<QRectF> frame = frameFromNeighbours(layout, table))
            return *frame;
    }
    const QRectF reported = layout->frameBoundingRect(table);
    const QTextTableFormat format = table->format();
    const double padding = format.cellPadding();
    return QRectF(reported.topLeft() - QPointF(format.leftMargin() + padding, format.topMargin() + padding),
                  reported.size());
}

std::optional<double> tableFrameTop(QAbstractTextDocumentLayout *layout, QTextTable *table)
{
    // A band waiting for its layout keeps its place, and a look at its first cell would lay it
    // out, below the view as it may be: its frame's top stands for the corner, a little above it.
    if (const auto *bands = dynamic_cast<const BandLayout *>(layout)) {
        if (const std::optional<QRectF> kept = bands->keptPlace(table)) {
            if (!table->document()->findBlock(table->firstPosition()).isVisible())
                return std::nullopt;
            return kept->top();
        }
    }
    const std::optional<QPointF> corner = cornerFromFirstCell(layout, table);
    return corner ? std::optional<double>(corner->y()) : std::nullopt;
}

namespace {

// Where a laid-out table's cells stand, read from the positions of their first paragraphs (Qt
// puts a cell's first paragraph at its corner plus the padding, whatever that paragraph's own
// margins) and put where Qt paints the table: at its frame's position rounded to whole pixels.
// Every cell starting in a row has its top there, and every cell starting in a column its left
// edge there, so each row's top and each column's left edge is read once.
class GridReader {
public:
    GridReader(QAbstractTextDocumentLayout *layout, QTextTable *table, const QRectF &frame, const QPointF &offset)
        : layout(layout), table(table), rows(table->rows()), columns(table->columns()),
          padding(table->format().cellPadding()),
          lefts(size_t(columns), std::numeric_limits<double>::quiet_NaN())
    {
        const QTextTableFormat format = table->format();
        const QPointF painted = QPointF((offset + frame.topLeft()).toPoint());
        shift = painted - frame.topLeft();
        right = frame.right() - format.rightMargin();
        bottom = frame.bottom() - format.bottomMargin();
    }

    // The cell's corner, in document coordinates.
    QPointF corner(const QTextTableCell &cell) const
    {
        const QTextBlock first = table->document()->findBlock(cell.firstPosition());
        return layout->blockBoundingRect(first).topLeft() - QPointF(padding, padding);
    }

    // Whether the place holds the cell of the place above it: a cell spanning rows gives every
    // place it covers the same cell, and comparing cells costs nothing where asking one for its
    // row searches the table.
    bool fromAbove(int row, int column, const QTextTableCell &cell) const
    {
        return row > 0 && table->cellAt(row - 1, column) == cell;
    }

    // The top of a row: the corner of a cell starting in it; past the last row, the bottom edge.
    double rowTop(int row)
    {
        if (row >= rows)
            return bottom;
        const auto known = rowTops.constFind(row);
        if (known != rowTops.constEnd())
            return *known;
        double top = std::numeric_limits<double>::quiet_NaN();
        for (int c = 0; c < columns; ++c) {
            const QTextTableCell cell = table->cellAt(row, c);
            if (!fromAbove(row, c, cell)) {
                top = corner(cell).y();
                break;
            }
        }
        // A row every cell of which comes down from above has no top of its own: the next does.
        if (std::isnan(top))
            top = rowTop(row + 1);
        rowTops.insert(row, top);
        return top;
    }

    // The left edge of a column, read from the cell starting in it at (row, column).
    double columnLeft(int row, int column)
    {
        double &left = lefts[size_t(column)];
        if (std::isnan(left))
            left = corner(table->cellAt(row, column)).x();
        return left;
    }

    // The right edge of the cell standing at (row, column) with that span: the left edge of the
    // cell after it, which starts in the column after its last.
    double rightEdge(int row, int column, int columnSpan)
    {
        if (column + columnSpan >= columns)
            return right;
        return columnLeft(row, column + columnSpan);
    }

    QAbstractTextDocumentLayout *layout;
    QTextTable *table;
    int rows;
    int columns;
    double padding;
    QPointF shift;
    double right = 0;
    double bottom = 0;
    QHash<int, double> rowTops;
    std::vector<double> lefts;
};

// The first row whose top lies below y (rows' tops never decrease).
int firstRowBelow(GridReader &reader, double y)
{
    int low = 0;
    int high = reader.rows;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (reader.rowTop(middle) <= y)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

void paintGrid(QPainter *painter, QAbstractTextDocumentLayout *layout, QTextTable *table, const QRectF &clip,
               const QPointF &offset)
{
    if (table->rows() < 1 || table->columns() < 1)
        return;
    const QRectF frame = tableFrame(layout, table);
    if (!frame.intersects(clip))
        return;
    GridReader reader(layout, table, frame, offset);
    const int from = std::max(0, firstRowBelow(reader, clip.top()) - 1);
    const int to = std::min(reader.rows, firstRowBelow(reader, clip.bottom()) + 1);
    const QBrush brush = table->format().borderBrush().style() == Qt::NoBrush ? QBrush(Qt::black)
                                                                              : table->format().borderBrush();
    // Every cell draws its four edges one pixel up and left of its box's edges, as Qt's collapsed
    // grid does; neighbours draw the shared edges over each other. A cell is drawn in the row it
    // starts in, or in the first row painted when it comes down into that from above.
    for (int r = from; r < to; ++r) {
        for (int c = 0; c < reader.columns; ++c) {
            const QTextTableCell cell = table->cellAt(r, c);
            if (c > 0 && table->cellAt(r, c - 1) == cell)
                continue;
            const bool above = reader.fromAbove(r, c, cell);
            if (above && r != from)
                continue;
            int span = 1;
            while (c + span < reader.columns && table->cellAt(r, c + span) == cell)
                ++span;
            int end = r + 1;
            while (end < reader.rows && table->cellAt(end, c) == cell)
                ++end;
            const double x0 = reader.columnLeft(r, c) + reader.shift.x();
            const double y0 = (above ? reader.corner(cell).y() : reader.rowTop(r)) + reader.shift.y();
            const double x1 = reader.rightEdge(r, c, span) + reader.shift.x();
            const double y1 = reader.rowTop(end) + reader.shift.y();
            painter->fillRect(QRectF(x0 - 1, y0 - 1, x1 - x0 + 1, 1), brush);
            painter->fillRect(QRectF(x0 - 1, y1 - 1, x1 - x0 + 1, 1), brush);
            painter->fillRect(QRectF(x0 - 1, y0 - 1, 1, y1 - y0 + 1), brush);
            painter->fillRect(QRectF(x1 - 1, y0 - 1, 1, y1 - y0 + 1), brush);
        }
    }
}

template <typename Visit>
void forEachTable(QTextFrame *frame, Visit visit)
{
    for (QTextFrame *child : frame->childFrames()) {
        if (auto *table = qobject_cast<QTextTable *>(child))
            visit(table);
        forEachTable(child, visit);
    }
}

} // namespace

QTextTableFormat laidOutTable(const QTextTableFormat &look)
{
    if (!convertibleLook(look))
        return look;
    QTextTableFormat format = look;
    format.setBorderCollapse(false);
    format.setBorder(0);
    format.setCellPadding(look.cellPadding() + halfLine);
    shiftMargins(format, outerRoom);
    if (sharesEvenly(look))
        format.setProperty(TableEvenColumns, true);
    return format;
}

QTextTableFormat tableLook(const QTextTableFormat &format)
{
    if (!paintsOwnGrid(format))
        return format;
    QTextTableFormat look = format;
    look.setBorderCollapse(true);
    look.setBorder(1);
    look.setCellPadding(format.cellPadding() - halfLine);
    shiftMargins(look, -outerRoom);
    if (look.boolProperty(TableEvenColumns)) {
        const int columns = columnCount(look);
        look.setColumnWidthConstraints(
            QList<QTextLength>(columns, QTextLength(QTextLength::PercentageLength, 100.0 / columns)));
        look.clearProperty(TableEvenColumns);
    }
    return look;
}

bool paintsOwnGrid(const QTextTableFormat &format)
{
    return format.hasProperty(TableLevels) && !format.borderCollapse() && format.border() == 0.0;
}

void paintTableGrids(QPainter *painter, QTextDocument *document, const QRectF &clip, const QPointF &offset)
{
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    painter->save();
    // Whole pixels, as Qt fills its grid.
    painter->setRenderHint(QPainter::Antialiasing);
    // The tables stand down the note in order. The walk starts at the table in the note at the
    // clip's top (one before it, in case the clip's top falls between the two), so that a long
    // note's tables above the view cost nothing; the first one below the clip ends it, so that
    // painting lays out no more of the note than shows. Left of a table the clip's corner may
    // meet the empty paragraph between two of its bands, which has no lines: the middle of the
    // clip's top meets a cell.
    const QList<QTextFrame *> frames = document->rootFrame()->childFrames();
    qsizetype start = 0;
    int top = laidOutHit(document, clip.topLeft());
    if (top < 0)
        top = laidOutHit(document, QPointF(clip.center().x(), clip.top()));
    if (top >= 0) {
        const auto after = std::upper_bound(frames.begin(), frames.end(), top, [](int position, QTextFrame *frame) {
            return position < frame->firstPosition();
        });
        start = std::max<qsizetype>(0, (after - frames.begin()) - 2);
    }
    const bool finished = layoutFinished(layout);
    bool below = false;
    const auto visit = [&](QTextTable *table) {
        if (below || !paintsOwnGrid(table->format()))
            return;
        if (!finished) {
            const std::optional<double> top = tableFrameTop(layout, table);
            if (top && *top > clip.bottom()) {
                below = true;
                return;
            }
        }
        paintGrid(painter, layout, table, clip, offset);
    };
    for (qsizetype i = start; i < frames.size() && !below; ++i) {
        if (auto *table = qobject_cast<QTextTable *>(frames.at(i)))
            visit(table);
        forEachTable(frames.at(i), visit);
    }
    painter->restore();
}

std::optional<double> tableFrameWidth(const QTextDocument *document, const QTextTableFormat &format)
{
    const double page = document->pageSize().width();
    if (!(page > 0) || format.width().type() == QTextLength::FixedLength)
        return std::nullopt;
    return format.width().value(page - frameRoom(document->rootFrame()->frameFormat()));
}

QTextTableFormat fittedColumns(const QTextTableFormat &format, const QTextDocument *document,
                               std::optional<double> pageWidth)
{
    if (!format.boolProperty(TableEvenColumns))
        return format;
    const int columns = columnCount(format);
    const double width = columnsWidth(document, format, pageWidth);
    if (columns < 1 || width <= 0)
        return format;
    // Where Qt puts the edges of even percentage columns: every column as wide as the nearest
    // half pixel to an even share, each edge on the pixel nearest to it. Where those columns would
    // reach past the width (and Qt lays the table out once more), the exact share is taken.
    const double whole = std::floor(width);
    double share = std::floor(2 * whole / columns + 0.5) / 2;
    if (share * columns > whole)
        share = whole / columns;
    QList<QTextLength> lengths;
    lengths.reserve(columns);
    double edge = 0;
    for (int c = 1; c <= columns; ++c) {
        const double next = std::floor(share * c + 0.5);
        lengths.append(QTextLength(QTextLength::FixedLength, std::max(1.0, next - edge)));
        edge = next;
    }
    QTextTableFormat fitted = format;
    fitted.setColumnWidthConstraints(lengths);
    return fitted;
}

namespace {

// Formats that only lay the tables out: no undo step, and the note stays as modified as it was.
bool setLayoutFormats(QTextDocument *document, const QList<QPair<QTextTable *, QTextTableFormat>> &changes)
{
    if (changes.isEmpty())
        return false;
    const bool modified = document->isModified();
    {
        const Unrecorded unrecorded(document);
        QTextCursor cursor(document);
        cursor.beginEditBlock();
        for (const auto &[table, format] : changes)
            table->setFormat(format);
        cursor.endEditBlock();
    }
    document->setModified(modified);
    return true;
}

} // namespace

bool fitTableColumns(QTextDocument *document)
{
    QList<QPair<QTextTable *, QTextTableFormat>> changes;
    forEachTable(document->rootFrame(), [&](QTextTable *table) {
        const QTextTableFormat format = table->format();
        const QTextTableFormat fitted = fittedColumns(format, document);
        if (fitted.columnWidthConstraints() != format.columnWidthConstraints())
            changes.append({table, fitted});
    });
    return setLayoutFormats(document, changes);
}

bool keepRoomBelowTables(QTextDocument *document)
{
    QList<QPair<QTextTable *, QTextTableFormat>> changes;
    forEachTable(document->rootFrame(), [&](QTextTable *table) {
        const QTextTableFormat format = table->format();
        // A bottom margin set since the room was given (a band that is no longer the last, a
        // restyle) is the table's own.
        const bool given = format.hasProperty(TableRoomBelow);
        const bool current = given && format.doubleProperty(TableMarginWithRoom) == format.bottomMargin();
        const double kept = current ? format.doubleProperty(TableRoomBelow) : 0.0;
        const double own = format.bottomMargin() - kept;
        // A frame's last position holds its end character, which begins the paragraph after it.
        const QTextBlock next = document->findBlock(table->lastPosition() + 1);
        const double wanted = next.isValid() && !isBandJoint(next.blockFormat())
                                  ? std::max(0.0, next.blockFormat().topMargin() - own)
                                  : 0.0;
        if (wanted == kept && given == (wanted > 0))
            return;
        QTextTableFormat roomy = format;
        roomy.setBottomMargin(own + wanted);
        if (wanted > 0) {
            roomy.setProperty(TableRoomBelow, wanted);
            roomy.setProperty(TableMarginWithRoom, own + wanted);
        } else {
            roomy.clearProperty(TableRoomBelow);
            roomy.clearProperty(TableMarginWithRoom);
        }
        changes.append({table, roomy});
    });
    return setLayoutFormats(document, changes);
}

void takeBottomMargin(QTextTableFormat &format, const QTextTableFormat &from)
{
    format.setBottomMargin(from.bottomMargin());
    for (const int property : {TableRoomBelow, TableMarginWithRoom}) {
        if (from.hasProperty(property))
            format.setProperty(property, from.property(property));
        else
            format.clearProperty(property);
    }
}

void restoreTableLooks(QTextDocument *document)
{
    QList<QTextTable *> tables;
    forEachTable(document->rootFrame(), [&](QTextTable *table) { tables.append(table); });
    for (QTextTable *table : tables) {
        if (paintsOwnGrid(table->format()))
            table->setFormat(tableLook(table->format()));
    }
}

} // namespace velm::editor

// Bands of a large table (tablebands.h).
namespace velm::editor {

namespace {

// Whether `next` carries on the table `table` is a band of: the same id, and nothing between the
// two but joints. A paragraph typed between them, or a table of its own, parts them.
bool continues(QTextTable *table, QTextTable *next)
{
    const int id = bandIdOf(table->format());
    if (id == 0 || bandIdOf(next->format()) != id || table->parentFrame() != next->parentFrame())
        return false;
    // A frame's last position holds its end character, which begins the paragraph after it;
    // the next frame's start character sits one position before its first.
    const int after = table->lastPosition() + 1;
    const int before = next->firstPosition() - 1;
    if (before < after)
        return false;
    const QTextDocument *document = table->document();
    for (QTextBlock block = document->findBlock(after); block.isValid() && block.position() <= before;
         block = block.next()) {
        if (block.position() + block.length() - 1 > before)
            break;
        if (!isBandJoint(block.blockFormat()) || block.length() > 1)
            return false;
    }
    return true;
}

// The table's neighbours among its parent's frames.
std::pair<QTextTable *, QTextTable *> siblings(const QList<QTextFrame *> &frames, qsizetype index)
{
    QTextTable *previous = index > 0 ? qobject_cast<QTextTable *>(frames.at(index - 1)) : nullptr;
    QTextTable *next = index + 1 < frames.size() ? qobject_cast<QTextTable *>(frames.at(index + 1)) : nullptr;
    return {previous, next};
}

} // namespace

int bandRowsFor(int columns)
{
    if (tableBandRows < 1)
        return 0;
    if (columns < 1 || tableBandCells < 1)
        return tableBandRows;
    return std::clamp(tableBandCells / columns, 1, tableBandRows);
}

QList<int> bandStarts(const QList<bool> &covered, int bandRows)
{
    QList<int> starts{0};
    if (bandRows < 1)
        return starts;
    for (qsizetype row = bandRows; row < covered.size();) {
        if (covered.at(row)) {
            ++row;
            continue;
        }
        starts.append(int(row));
        row += bandRows;
    }
    return starts;
}

int newBandId()
{
    static std::atomic<int> last{0};
    return ++last;
}

int bandIdOf(const QTextTableFormat &format)
{
    return format.intProperty(TableBand);
}

void makeBandFormat(QTextTableFormat &format, int id, bool first, bool last)
{
    format.setProperty(TableBand, id);
    if (!first)
        format.setTopMargin(0);
    if (!last)
        format.setBottomMargin(0);
}

QTextBlockFormat bandJointFormat()
{
    // Qt lays the empty paragraph between two frames out at no height, as long as it is given no
    // margins or line height of its own; the restyle passes joints over for that.
    QTextBlockFormat format;
    format.setProperty(BandJoint, true);
    return format;
}

bool isBandJoint(const QTextBlockFormat &format)
{
    return format.boolProperty(BandJoint);
}

BandedTable::BandedTable(QTextTable *table)
{
    if (!table)
        return;
    if (bandIdOf(table->format()) == 0 || !table->parentFrame()) {
        parts = {table};
    } else {
        const QList<QTextFrame *> frames = table->parentFrame()->childFrames();
        qsizetype from = frames.indexOf(table);
        qsizetype to = from;
        for (;;) {
            QTextTable *previous = siblings(frames, from).first;
            if (!previous || !continues(previous, qobject_cast<QTextTable *>(frames.at(from))))
                break;
            --from;
        }
        for (;;) {
            QTextTable *next = siblings(frames, to).second;
            if (!next || !continues(qobject_cast<QTextTable *>(frames.at(to)), next))
                break;
            ++to;
        }
        for (qsizetype i = from; i <= to; ++i)
            parts.append(qobject_cast<QTextTable *>(frames.at(i)));
    }
    starts.reserve(parts.size() + 1);
    int row = 0;
    for (QTextTable *part : std::as_const(parts)) {
        starts.append(row);
        row += part->rows();
    }
    starts.append(row);
}

int BandedTable::columns() const
{
    return parts.isEmpty() ? 0 : parts.first()->columns();
}

std::pair<QTextTable *, int> BandedTable::locate(int row) const
{
    if (row < 0 || row >= rows())
        return {nullptr, -1};
    // The last band beginning at or before the row.
    const auto at = std::upper_bound(starts.begin(), starts.end() - 1, row) - 1;
    const qsizetype band = at - starts.begin();
    return {parts.at(band), row - *at};
}

int BandedTable::tableRow(const QTextTable *band, int bandRow) const
{
    const qsizetype index = parts.indexOf(band);
    return index < 0 ? -1 : starts.at(index) + bandRow;
}

QTextTableCell BandedTable::cellAt(int row, int column) const
{
    const auto [band, inside] = locate(row);
    return band ? band->cellAt(inside, column) : QTextTableCell();
}

int BandedTable::firstPosition() const
{
    return parts.isEmpty() ? -1 : parts.first()->firstPosition();
}

int BandedTable::lastPosition() const
{
    return parts.isEmpty() ? -1 : parts.last()->lastPosition();
}

bool isLaterBand(QTextTable *table)
{
    if (!table || bandIdOf(table->format()) == 0 || !table->parentFrame())
        return false;
    const QList<QTextFrame *> frames = table->parentFrame()->childFrames();
    QTextTable *previous = siblings(frames, frames.indexOf(table)).first;
    return previous && continues(previous, table);
}

bool holdsBandedTable(const QTextDocument *document)
{
    if (!document)
        return false;
    QList<QTextFrame *> frames = document->rootFrame()->childFrames();
    while (!frames.isEmpty()) {
        QTextFrame *frame = frames.takeLast();
        if (auto *table = qobject_cast<QTextTable *>(frame); table && bandIdOf(table->format()) != 0)
            return true;
        frames.append(frame->childFrames());
    }
    return false;
}

} // namespace velm::editor

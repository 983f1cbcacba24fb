// The bridge between a text table and its table node: which text-table cell holds which cell of the
// node, the cells' text, the writers that bring changed cells into the text table, and where the
// table's columns and rows lie on screen.
#include "editor/core/tables/tableediting.h"
#include "editor/core/tables/tableprogress.h"

#include "editor/core/noteeditor.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/tablegrid.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "tables/formulas/tablejson.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextTable>
#include <cmath>
#include <limits>

namespace velm::editor {

QList<QList<TablePosition>> TableEditing::grid(QTextTable *table)
{
    QList<QList<TablePosition>> out;
    if (!table)
        return out;
    // The cells the table node holds, so that grid and node are indexed together.
    for (int r = 0; r < table->rows(); ++r) {
        QList<TablePosition> row;
        for (const int c : tableRowCells(table, r))
            row.append({r, c});
        if (!row.isEmpty())
            out.append(row);
    }
    return out;
}

QList<QList<TableEditing::BandCell>> TableEditing::bandedGrid(QTextTable *table)
{
    QList<QList<BandCell>> out;
    // No cell spans from one band into the next, so each band's grid rows are the table's.
    const BandedTable whole(table);
    for (QTextTable *band : whole.bands()) {
        for (const QList<TablePosition> &positions : grid(band)) {
            QList<BandCell> row;
            row.reserve(positions.size());
            for (const TablePosition &at : positions)
                row.append({band, at});
            out.append(std::move(row));
        }
    }
    return out;
}

QTextTable *TableEditing::tableStartingAt(int position) const
{
    QTextCursor cursor(editor->QTextEdit::document());
    cursor.setPosition(std::clamp(position, 0, std::max(0, editor->QTextEdit::document()->characterCount() - 1)));
    QTextTable *table = cursor.currentTable();
    return table ? BandedTable(table).first() : nullptr;
}

QString TableEditing::cellText(const QTextTableCell &cell)
{
    QStringList pieces;
    for (auto it = cell.begin(); !it.atEnd(); ++it) {
        if (it.currentFrame())
            continue;
        const QTextBlock block = it.currentBlock();
        if (block.isValid())
            pieces.append(textBlockToBlock(block).plainText());
    }
    return pieces.join(u'\n');
}

void TableEditing::writeChangedCells(QTextTable *table, const QJsonObject &oldJson, const QJsonObject &newJson,
                                     const Style &style, QTextCursor *edit)
{
    if (!table)
        return;
    CellWriter writer(style);
    writeChangedCells(bandedGrid(table), velm::formulas::tableGrid(oldJson), velm::formulas::tableGrid(newJson),
                      writer, edit);
}

void TableEditing::writeChangedCells(const QList<QList<BandCell>> &positions, const velm::formulas::TableGrid &before,
                                     const velm::formulas::TableGrid &after, CellWriter &writer, QTextCursor *edit)
{
    const size_t rows = std::min({size_t(positions.size()), before.size(), after.size()});
    const QTextTable *band = nullptr;
    int bandIndex = -1;
    struct Change {
        size_t row;
        size_t column;
        int band;
    };
    std::vector<Change> changes;
    QList<const QTextTable *> bands;
    for (size_t i = 0; i < rows; ++i) {
        // The rows come band after band.
        if (!positions[qsizetype(i)].isEmpty() && positions[qsizetype(i)].first().band != band) {
            band = positions[qsizetype(i)].first().band;
            ++bandIndex;
        }
        const size_t cells = std::min({size_t(positions[qsizetype(i)].size()), before[i].size(), after[i].size()});
        for (size_t j = 0; j < cells; ++j) {
            if (before[i][j] == after[i][j])
                continue;
            changes.push_back({i, j, bandIndex});
            if (bands.isEmpty() || bands.last() != positions[qsizetype(i)][qsizetype(j)].band)
                bands.append(positions[qsizetype(i)][qsizetype(j)].band);
        }
    }
    WideWrites::expect(bands);
    int lastBand = -1;
    for (const Change &change : changes) {
        const BandCell &cell = positions[qsizetype(change.row)][qsizetype(change.column)];
        splitEditBefore(edit, change.band, lastBand);
        writeChangedCell(cell.band, cell.at.row, cell.at.column, after[change.row][change.column], writer);
    }
}

void TableEditing::applyCellsFromGrid(QTextTable *table, const velm::formulas::TableGrid &before,
                                      const velm::formulas::TableGrid &after, CellWriter &writer, int firstRow,
                                      const CellSources *sources)
{
    for (int r = 0; r < table->rows(); ++r) {
        const size_t i = size_t(firstRow + r);
        // The row whose cells this one takes, when it is another.
        const size_t from = sources && i < sources->from.size() ? size_t(sources->from[i]) : i;
        for (int j = 0; j < table->columns(); ++j) {
            const size_t c = size_t(j);
            const bool inNew = i < after.size() && c < after[i].size();
            const bool inOld = i < before.size() && c < before[i].size();
            if (inNew) {
                // A cell a sort copied while it computed keeps its copy unless its new node is
                // another after all (a formula rewritten for the row it moved to).
                if (from != i && !sources->copied.empty() && sources->copied[i * size_t(sources->columns) + c]) {
                    if (from < before.size() && c < before[from].size() && before[from][c] == after[i][c]) {
                        if (writtenCells)
                            writtenCells->push_back({table, r, j, sources->cells[i * size_t(sources->columns) + c].paragraph});
                    } else {
                        writeChangedCell(table, r, j, after[i][c], writer);
                    }
                    continue;
                }
                // A cell a sort moves as it was: the document's own cell is copied, no node read.
                if (from != i && from < before.size() && c < before[from].size() && before[from][c] == after[i][c] &&
                    copyCellFrom(*sources, int(i), j)) {
                    if (writtenCells)
                        writtenCells->push_back({table, r, j});
                    continue;
                }
                if (inOld && before[i][c] == after[i][c])
                    continue;
                // Sorting and moving rows mostly swap cells' texts: those go in place.
                writeChangedCell(table, r, j, after[i][c], writer);
            } else if (inOld || !table->cellAt(r, j).format().boolProperty(TextProperty::CellCovered)) {
                markCovered(table, r, j, writer.style());
                if (writtenCells)
                    writtenCells->push_back({table, r, j});
            }
        }
    }
}

void TableEditing::markCovered(QTextTable *table, int row, int column, const Style &style)
{
    clearCell(table, row, column);
    QTextTableCell cell = table->cellAt(row, column);
    QTextTableCellFormat format = cell.format().toTableCellFormat();
    format.setProperty(TextProperty::CellCovered, true);
    format.clearProperty(TextProperty::CellHeader);
    format.clearProperty(TextProperty::CellColWidth);
    format.clearProperty(TextProperty::CellFormula);
    format.clearProperty(TextProperty::CellFormulaText);
    format.clearProperty(QTextFormat::BackgroundBrush);
    updateJsonKey(format);
    cell.setFormat(format);
    writeCellBlocks(table, row, column, {velm::blocks::Block()}, false, style);
}

void TableEditing::clearCell(QTextTable *table, int row, int column)
{
    const QTextTableCell cell = table->cellAt(row, column);
    if (!cell.isValid())
        return;
    QTextCursor cursor = cell.firstCursorPosition();
    cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    if (cursor.hasSelection())
        cursor.removeSelectedText();
}

void TableEditing::writeCellBlocks(QTextTable *table, int row, int column, const velm::blocks::BlockList &blocks,
                                   bool bold, const Style &style)
{
    const QTextTableCell cell = table->cellAt(row, column);
    if (!cell.isValid())
        return;
    QTextCursor at = cell.firstCursorPosition();
    for (size_t i = 0; i < blocks.size(); ++i) {
        const velm::blocks::Block &block = blocks[i];
        QTextBlockFormat base;
        writeBlock(base, block);
        QTextCharFormat charFormat = applyMarks({}, block, style);
        if (bold)
            charFormat.setProperty(QTextFormat::FontWeight, 700);
        const QTextBlockFormat blockFormat = applyBlockLayout(base, block, style);
        if (i == 0) {
            at.setBlockFormat(blockFormat);
            applyBlockCharFormat(at, at.block(), charFormat, style);
        } else {
            at.insertBlock(blockFormat, charFormat);
        }
        insertRuns(at, block, style);
    }
    if (bold) {
        const QTextTableCell current = table->cellAt(row, column);
        for (QTextBlock paragraph = current.firstCursorPosition().block();
             paragraph.isValid() && paragraph.position() <= current.lastPosition(); paragraph = paragraph.next())
            applyBlockFormat(at, paragraph, style);
    }
}

void TableEditing::fillEdgeGaps(QList<double> &values, double low, double high)
{
    if (values.isEmpty())
        return;
    if (std::isnan(values.front()))
        values.front() = low;
    if (std::isnan(values.back()))
        values.back() = high;
    qsizetype i = 1;
    while (i + 1 < values.size()) {
        if (!std::isnan(values[i])) {
            ++i;
            continue;
        }
        qsizetype e = i + 1;
        while (std::isnan(values[e]))
            ++e; // the last value is a number, so this stops
        const double from = values[i - 1];
        const double step = (values[e] - from) / double(e - i + 1);
        for (qsizetype k = i; k < e; ++k)
            values[k] = from + double(k - i + 1) * step;
        i = e;
    }
}

namespace {

// The table's frame as Qt's frameBoundingRect reports it (at its first cell's text), read without
// having Qt lay out the whole of a note it is laying out in steps, as it does one just opened or
// changed through most of its length.
QRectF reportedFrame(QAbstractTextDocumentLayout *layout, QTextTable *table)
{
    if (layoutFinished(layout))
        return layout->frameBoundingRect(table);
    const QTextTableFormat format = table->format();
    const double padding = format.cellPadding();
    return tableFrame(layout, table).translated(format.leftMargin() + padding, format.topMargin() + padding);
}

// A cell's area: the union of its paragraphs' rectangles, in document coordinates.
QRectF cellArea(QAbstractTextDocumentLayout *layout, const QTextTableCell &cell)
{
    QRectF united;
    for (QTextBlock block = cell.firstCursorPosition().block();
         block.isValid() && block.position() <= cell.lastPosition(); block = block.next())
        united = united.united(layout->blockBoundingRect(block));
    return united;
}

void lower(double &slot, double value)
{
    slot = std::isnan(slot) ? value : std::min(slot, value);
}

void raise(double &slot, double value)
{
    slot = std::isnan(slot) ? value : std::max(slot, value);
}

// From document to editor widget coordinates.
QPointF viewportShift(NoteEditor *editor)
{
    const QRect viewport = editor->viewport()->geometry();
    return {double(viewport.left() - editor->horizontalScrollBar()->value()),
            double(viewport.top() - editor->verticalScrollBar()->value())};
}

} // namespace

TableEdges TableEditing::edgeGeometry(NoteEditor *editor, QTextTable *table)
{
    TableEdges edges;
    if (!editor || !table)
        return edges;
    QAbstractTextDocumentLayout *layout = editor->QTextEdit::document()->documentLayout();
    const QRectF frame = reportedFrame(layout, table);
    const QTextTableFormat format = tableLook(table->format());
    const double padding = format.doubleProperty(QTextFormat::TableCellPadding);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int rows = table->rows();
    const int columns = table->columns();
    edges.columns = QList<double>(columns + 1, nan);
    edges.rows = QList<double>(rows + 1, nan);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            const QTextTableCell cell = table->cellAt(i, j);
            if (cell.row() != i || cell.column() != j)
                continue;
            const QRectF rect = cellArea(layout, cell);
            if (rect.isNull())
                continue;
            if (cell.columnSpan() == 1) {
                lower(edges.columns[j], rect.left() - padding);
                raise(edges.columns[j + 1], rect.right() + padding);
            }
            lower(edges.rows[i], rect.top() - padding);
        }
    }
    double bottom = nan;
    for (int c = 0; c < columns && rows > 0; ++c) {
        const QTextTableCell cell = table->cellAt(rows - 1, c);
        if (cell.row() + cell.rowSpan() != rows)
            continue;
        const QRectF rect = cellArea(layout, cell);
        if (!rect.isNull())
            raise(bottom, rect.bottom() + padding);
    }
    edges.rows.back() = std::isnan(bottom) ? frame.bottom() - format.bottomMargin() : bottom;
    fillEdgeGaps(edges.columns, frame.left() + format.leftMargin(), frame.right() - format.rightMargin());
    fillEdgeGaps(edges.rows, frame.top() + format.topMargin(), frame.bottom() - format.bottomMargin());
    const QPointF shift = viewportShift(editor);
    for (double &x : edges.columns)
        x += shift.x();
    for (double &y : edges.rows)
        y += shift.y();
    return edges;
}

TableEdges TableEditing::wholeEdgeGeometry(NoteEditor *editor, QTextTable *table)
{
    const BandedTable whole(table);
    if (!whole.isBanded())
        return edgeGeometry(editor, table);
    // Bands share their columns, and a band's bottom edge is where the next band's top row
    // begins: the paragraph between them takes no height.
    TableEdges edges;
    for (QTextTable *band : whole.bands()) {
        TableEdges part = edgeGeometry(editor, band);
        if (part.rows.isEmpty())
            continue;
        if (edges.columns.isEmpty())
            edges.columns = part.columns;
        if (!edges.rows.isEmpty())
            edges.rows.removeLast();
        edges.rows.append(part.rows);
    }
    return edges;
}

namespace {

// outerEdges in document coordinates. edgeGeometry's first and last column edges come only from
// the one-column cells standing in those columns, and its first row edge from the cells starting
// in the first row; when none has an area the frame's inner edge stands in. The cells of the
// first and last columns and of the first row are a few hundred in a table of a hundred thousand.
TableEditing::OuterEdges documentOuterEdges(QAbstractTextDocumentLayout *layout, QTextTable *table)
{
    const QRectF frame = reportedFrame(layout, table);
    const QTextTableFormat format = tableLook(table->format());
    const double padding = format.doubleProperty(QTextFormat::TableCellPadding);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int rows = table->rows();
    const int last = table->columns() - 1;
    double left = nan;
    double right = nan;
    double top = nan;
    for (int i = 0; i < rows; ++i) {
        for (const int j : {0, last}) {
            const QTextTableCell cell = table->cellAt(i, j);
            if (cell.row() != i || cell.column() != j || cell.columnSpan() != 1)
                continue;
            const QRectF rect = cellArea(layout, cell);
            if (rect.isNull())
                continue;
            if (j == 0)
                lower(left, rect.left() - padding);
            if (j == last)
                raise(right, rect.right() + padding);
        }
    }
    for (int j = 0; j <= last; ++j) {
        const QTextTableCell cell = table->cellAt(0, j);
        if (cell.row() != 0 || cell.column() != j)
            continue;
        const QRectF rect = cellArea(layout, cell);
        if (!rect.isNull())
            lower(top, rect.top() - padding);
    }
    if (std::isnan(left))
        left = frame.left() + format.leftMargin();
    if (std::isnan(right))
        right = frame.right() - format.rightMargin();
    if (std::isnan(top))
        top = frame.top() + format.topMargin();
    return {left, right, top};
}

TableEditing::OuterEdges shifted(const TableEditing::OuterEdges &edges, NoteEditor *editor)
{
    const QPointF shift = viewportShift(editor);
    return {edges.left + shift.x(), edges.right + shift.x(), edges.top + shift.y()};
}

} // namespace

TableEditing::OuterEdges TableEditing::outerEdges(NoteEditor *editor, QTextTable *table)
{
    if (!editor || !table || table->rows() == 0 || table->columns() == 0)
        return {};
    return shifted(documentOuterEdges(editor->QTextEdit::document()->documentLayout(), table), editor);
}

TableEditing::OuterEdges TableEditing::currentOuterEdges(QTextTable *table)
{
    if (!table || table->rows() == 0 || table->columns() == 0)
        return {};
    QTextDocument *document = editor->QTextEdit::document();
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    if (watchedLayout != layout) {
        // Every relayout, whatever caused it (an edit, a resize, a font), announces itself here.
        if (watchedLayout)
            disconnect(watchedLayout, nullptr, this, nullptr);
        watchedLayout = layout;
        connect(layout, &QAbstractTextDocumentLayout::update, this, [this] { layoutChanged = true; });
        edgeCache.reset();
    }
    if (edgeCache && !layoutChanged && edgeCache->table == table && edgeCache->document == document &&
        edgeCache->layout == layout && edgeCache->revision == document->revision())
        return shifted(edgeCache->edges, editor);
    layoutChanged = false;
    OuterEdges edges = documentOuterEdges(layout, table);
    if (layoutChanged) {
        // Reading the cells laid out what was still pending: read them again as they now stand.
        layoutChanged = false;
        edges = documentOuterEdges(layout, table);
    }
    if (layoutChanged)
        edgeCache.reset();
    else
        edgeCache = EdgeCache{table, document, layout, document->revision(), edges};
    return shifted(edges, editor);
}

} // namespace velm::editor

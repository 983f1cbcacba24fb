// What the overlay paints over the note: error marks on formula cells, and while a formula is
// written the edited cell's frame, the boxes of the cells it refers to, and the column letters
// and row numbers along the table.
#include "editor/core/tables/tableediting.h"

#include "editor/core/noteeditor.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/tablegrid.h"
#include "editor/core/text/textproperty.h"
#include "tables/formulas/assist.h"
#include "tables/formulas/reference.h"
#include "tables/formulas/value.h"
#include "tables/formulawidgets.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>
#include <algorithm>
#include <set>

namespace velm::editor {

namespace {

constexpr double stripHeight = 18;

// The rectangle of the cells from (row, column) over the given spans, from the table's edges;
// spans running past the table stop at its last edge.
QRectF spanRect(const TableEdges &edges, int row, int column, int rowSpan, int columnSpan)
{
    const auto edge = [](const QList<double> &values, int index) {
        return values[std::clamp<qsizetype>(index, 0, values.size() - 1)];
    };
    return QRectF(QPointF(edge(edges.columns, column), edge(edges.rows, row)),
                  QPointF(edge(edges.columns, column + columnSpan), edge(edges.rows, row + rowSpan)));
}

bool hasEdges(const TableEdges &edges)
{
    return edges.columns.size() >= 2 && edges.rows.size() >= 2;
}

QPointF documentToWidget(NoteEditor *editor)
{
    const QRect viewport = editor->viewport()->geometry();
    return {double(viewport.left() - editor->horizontalScrollBar()->value()),
            double(viewport.top() - editor->verticalScrollBar()->value())};
}

// The tables a user sees as the note's own: those standing directly in the document's root frame.
QList<QTextTable *> topLevelTables(NoteEditor *editor)
{
    QList<QTextTable *> tables;
    for (QTextFrame *frame : editor->QTextEdit::document()->rootFrame()->childFrames())
        if (auto *table = qobject_cast<QTextTable *>(frame))
            tables.append(table);
    return tables;
}

// The rows from the last one starting above the viewport's top to the last one starting above
// its bottom (end exclusive), found by their first column's paragraphs without laying out the rest.
std::pair<int, int> visibleRows(QAbstractTextDocumentLayout *layout, QTextTable *table, double shiftY,
                                const QRect &viewport)
{
    const auto top = [&](int row) {
        const QTextTableCell cell = table->cellAt(row, 0);
        return layout->blockBoundingRect(cell.firstCursorPosition().block()).top() + shiftY;
    };
    const auto firstAbove = [&](double y) {
        int low = 0;
        int high = table->rows();
        while (low < high) {
            const int middle = (low + high) / 2;
            if (top(middle) <= y)
                low = middle + 1;
            else
                high = middle;
        }
        return low; // the first row starting below y
    };
    return {std::max(0, firstAbove(viewport.top()) - 1), firstAbove(viewport.bottom())};
}

} // namespace

// A formula cell shows an error only while its text is still the stored result: a result the
// user typed over is the user's text, whatever it reads.
bool TableEditing::showsFormulaError(const QTextTableCell &cell)
{
    const QTextTableCellFormat format = cell.format().toTableCellFormat();
    if (!format.hasProperty(TextProperty::CellFormula))
        return false;
    const QString text = cellText(cell);
    return velm::formulas::parseErrorText(text).has_value() &&
           text == format.stringProperty(TextProperty::CellFormulaText);
}

void TableEditing::paintOverlay(QPainter &painter)
{
    QAbstractTextDocumentLayout *layout = editor->QTextEdit::document()->documentLayout();
    const QRect viewport = editor->viewport()->geometry();
    const QPointF shift = documentToWidget(editor);
    const bool dark = editor->style().dark;
    const QTextCursor cursor = editor->textCursor();

    // 1. Error marks.
    painter.save();
    painter.setClipRect(viewport);
    const QColor errorColour = formulaErrorColor(dark);
    // The overlay lies over the whole editor, so Qt paints it again over anything beneath it that
    // changes: a scroll bar whose range moved as a band below the view was laid out, a margin.
    // The marks stay inside the viewport, and finding them reads every cell on screen and where
    // it stands, as much as a paint of the whole view: a paint that misses the viewport looks for
    // none.
    const bool meetsViewport = formulaOverlay->paintedRegion().intersects(viewport);
    for (QTextTable *table : meetsViewport ? topLevelTables(editor) : QList<QTextTable *>()) {
        // The tables below the viewport, and the note under them, are left to Qt's layout.
        if (const std::optional<double> top = tableFrameTop(layout, table); top && *top + shift.y() > viewport.bottom())
            break;
        const QRectF frame = tableFrame(layout, table).translated(shift);
        if (!frame.intersects(viewport) || table->rows() < 1)
            continue;
        // Only the rows on screen are looked at, and the table's geometry is read only when one
        // of them shows an error: a long table costs what shows.
        const auto [fromRow, toRow] = visibleRows(layout, table, shift.y(), viewport);
        QList<QTextTableCell> marked;
        for (int r = fromRow; r < toRow; ++r) {
            for (int c = 0; c < table->columns(); ++c) {
                const QTextTableCell cell = table->cellAt(r, c);
                if (cell.row() == r && cell.column() == c && showsFormulaError(cell))
                    marked.append(cell);
            }
        }
        if (marked.isEmpty())
            continue;
        const TableEdges edges = edgeGeometry(editor, table);
        if (!hasEdges(edges))
            continue;
        for (const QTextTableCell &cell : marked) {
            const int r = cell.row();
            const int c = cell.column();
            const QRectF rect = spanRect(edges, r, c, cell.rowSpan(), cell.columnSpan());
            const double right = rect.right();
            const double top = rect.top();
            QPainterPath corner;
            corner.moveTo(right - 8, top + 1);
            corner.lineTo(right - 1, top + 1);
            corner.lineTo(right - 1, top + 8);
            corner.closeSubpath();
            painter.fillPath(corner, errorColour);

            const bool selected = cursor.hasSelection() && cursor.selectionStart() <= cell.lastPosition() &&
                                  cursor.selectionEnd() >= cell.firstPosition();
            const QTextBlock block = cell.firstCursorPosition().block();
            QTextLayout *text = block.layout();
            if (selected || !text || text->lineCount() != 1)
                continue;
            const QTextLine line = text->lineAt(0);
            const QRectF paragraph = layout->blockBoundingRect(block).translated(shift);
            const QRectF area(line.x() + paragraph.left(), line.y() + paragraph.top(),
                              line.naturalTextWidth() + 2, line.height());
            const QBrush background = cell.format().background();
            painter.fillRect(area, background.style() != Qt::NoBrush ? background
                                                                     : editor->palette().brush(QPalette::Base));
            QFont font = block.charFormat().font();
            if (const auto fragment = block.begin(); !fragment.atEnd())
                font = fragment.fragment().charFormat().font();
            painter.setFont(font);
            painter.setPen(errorColour);
            painter.drawText(QPointF(area.left(), area.top() + line.ascent()), block.text());
        }
    }
    painter.restore();

    if (!entry || !entry->table)
        return;
    QTextTable *table = entry->table;
    // The whole table's edges: the regions, the edited cell and the strips count rows across bands.
    const TableEdges edges = wholeEdgeGeometry(editor, table);
    if (!hasEdges(edges))
        return;
    const int rows = int(edges.rows.size()) - 1;
    const int columns = int(edges.columns.size()) - 1;
    std::set<int> referredRows;
    std::set<int> referredColumns;

    // 2. The edited cell's frame and the regions its formula refers to.
    painter.save();
    painter.setClipRect(viewport);
    painter.setRenderHint(QPainter::Antialiasing);
    const QTextTableCell edited = table->cellAt(entry->row, entry->column);
    if (edited.isValid()) {
        const int editedRow = BandedTable(table).tableRow(table, edited.row());
        const QRectF rect = spanRect(edges, editedRow, edited.column(), edited.rowSpan(), edited.columnSpan());
        painter.setPen(QPen(editor->style().borderColor, 2, Qt::SolidLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect.adjusted(1, 1, -1, -1));
    }
    const QList<QColor> colours = referenceColors(dark);
    for (const velm::formulas::ReferenceHighlight &highlight :
         velm::formulas::referenceHighlights(formulaBar->field->text())) {
        const int firstRow = std::clamp<int>(highlight.region.firstRow, 0, rows - 1);
        const int lastRow = std::clamp<int>(highlight.region.lastRow, 0, rows - 1);
        const int firstColumn = std::clamp<int>(highlight.region.firstColumn, 0, columns - 1);
        const int lastColumn = std::clamp<int>(highlight.region.lastColumn, 0, columns - 1);
        // A region lying wholly past the table clamps to nothing.
        if (highlight.region.firstRow > rows - 1 || highlight.region.lastRow < 0 ||
            highlight.region.firstColumn > columns - 1 || highlight.region.lastColumn < 0 || firstRow > lastRow ||
            firstColumn > lastColumn)
            continue;
        for (int r = firstRow; r <= lastRow; ++r)
            referredRows.insert(r);
        for (int c = firstColumn; c <= lastColumn; ++c)
            referredColumns.insert(c);
        const QColor colour = colours.isEmpty() ? errorColour : colours[highlight.colour % colours.size()];
        const QRectF rect = spanRect(edges, firstRow, firstColumn, lastRow - firstRow + 1, lastColumn - firstColumn + 1);
        QColor fill = colour;
        fill.setAlphaF(0.08f);
        painter.fillRect(rect, fill);
        painter.setPen(QPen(colour, 2, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect.adjusted(1.5, 1.5, -1.5, -1.5));
    }
    painter.restore();

    // 3. The letters above the table and the numbers left of it.
    painter.save();
    painter.setClipRect(editor->rect());
    QFont font = editor->font();
    font.setPixelSize(11);
    painter.setFont(font);
    const QPalette &palette = editor->palette();
    const auto box = [&](const QRectF &rect, const QString &label, bool referred) {
        painter.fillRect(rect.adjusted(0.5, 0.5, -0.5, -0.5),
                         palette.color(referred ? QPalette::Midlight : QPalette::Window));
        painter.setPen(QPen(palette.color(QPalette::Mid), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.setPen(palette.color(referred ? QPalette::Text : QPalette::PlaceholderText));
        painter.drawText(rect, Qt::AlignCenter, label);
    };
    const double top = edges.rows.front();
    for (int c = 0; c < columns; ++c)
        box(QRectF(QPointF(edges.columns[c], top - stripHeight), QPointF(edges.columns[c + 1], top)),
            velm::formulas::columnName(c), referredColumns.count(c) > 0);
    const double left = edges.columns.front();
    for (int r = 0; r < rows; ++r)
        box(QRectF(QPointF(left - 24, edges.rows[r]), QPointF(left - 2, edges.rows[r + 1])), QString::number(r + 1),
            referredRows.count(r) > 0);
    painter.restore();
}

} // namespace velm::editor

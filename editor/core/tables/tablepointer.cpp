// The mouse and typing in tables: references picked from cells, column letters and row numbers
// while a formula is written, error explanations as tooltips, a click that selects a formula's
// result, and typing that keeps dependent results current at every key as one undo step.
#include "editor/core/tables/tableediting.h"

#include "editor/core/noteeditor.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/textproperty.h"
#include "tables/formulas/assist.h"
#include "tables/formulas/tablejson.h"
#include "tables/formulawidgets.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHelpEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextDocument>
#include <QTextTable>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

namespace velm::editor {

namespace {

constexpr double columnStripHeight = 18;
constexpr double rowStripWidth = 26;

// The index of the interval of `edges` that holds `value`, or -1 outside them all.
int intervalAt(const QList<double> &edges, double value)
{
    if (edges.size() < 2 || value < edges.front() || value >= edges.back())
        return -1;
    const auto after = std::upper_bound(edges.begin(), edges.end(), value);
    return std::clamp(int(after - edges.begin()) - 1, 0, int(edges.size()) - 2);
}

bool printableTyping(const QKeyEvent *key)
{
    const Qt::KeyboardModifiers modifiers = key->modifiers();
    if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete)
        return (modifiers & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == Qt::NoModifier;
    const QString text = key->text();
    if (text.isEmpty() || !text.front().isPrint())
        return false;
    return !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

} // namespace

std::optional<TablePosition> TableEditing::cellUnder(QTextTable *table, const QPointF &point) const
{
    if (!table)
        return std::nullopt;
    const TableEdges edges = edgeGeometry(editor, table);
    const int row = intervalAt(edges.rows, point.y());
    const int column = intervalAt(edges.columns, point.x());
    if (row < 0 || column < 0 || row >= table->rows() || column >= table->columns())
        return std::nullopt;
    const QTextTableCell cell = table->cellAt(row, column);
    return TablePosition{cell.row(), cell.column()};
}

std::optional<TablePosition> TableEditing::wholeCellUnder(QTextTable *table, const QPointF &point) const
{
    const BandedTable whole(table);
    if (!whole.isBanded())
        return cellUnder(table, point);
    const TableEdges edges = wholeEdgeGeometry(editor, table);
    const int row = intervalAt(edges.rows, point.y());
    const int column = intervalAt(edges.columns, point.x());
    if (row < 0 || column < 0 || row >= whole.rows() || column >= whole.columns())
        return std::nullopt;
    const auto [band, inside] = whole.locate(row);
    const QTextTableCell cell = band->cellAt(inside, column);
    return TablePosition{whole.tableRow(band, cell.row()), cell.column()};
}

int TableEditing::entryTableRow() const
{
    if (!entry || !entry->table)
        return -1;
    return BandedTable(entry->table).tableRow(entry->table, entry->row);
}

QTextTable *TableEditing::tableUnder(const QPointF &point, TablePosition *at) const
{
    for (QTextFrame *frame : editor->QTextEdit::document()->rootFrame()->childFrames()) {
        auto *table = qobject_cast<QTextTable *>(frame);
        if (!table)
            continue;
        if (const auto found = cellUnder(table, point)) {
            *at = *found;
            return table;
        }
    }
    return nullptr;
}

void TableEditing::insertRegion(const velm::formulas::Region &region)
{
    insertReference(velm::formulas::regionText(region));
}

bool TableEditing::handleViewportMouse(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QPointF point = QPointF(help->pos()) + editor->viewport()->geometry().topLeft();
        TablePosition at;
        QTextTable *table = tableUnder(point, &at);
        if (!table)
            return false;
        const auto status = cellStatusText(table, at.row, at.column);
        if (!status)
            return false;
        QToolTip::showText(help->globalPos(), *status, editor->viewport());
        return true;
    }
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    const QPointF point = mouse->position() + editor->viewport()->geometry().topLeft();
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;

    if (entry && entry->table) {
        QTextTable *table = entry->table;
        // References name cells of the one table, whichever band holds them.
        const int entryRow = entryTableRow();
        if (press && mouse->button() == Qt::LeftButton) {
            const TableEdges edges = wholeEdgeGeometry(editor, table);
            if (edges.rows.size() < 2)
                return false;
            const double top = edges.rows.front();
            const int column = intervalAt(edges.columns, point.x());
            if (column >= 0 && point.y() >= top - columnStripHeight && point.y() < top) {
                entry->picking = true;
                entry->pickingColumns = true;
                entry->anchorColumn = column;
                const QJsonObject json = tableJson(table);
                insertRegion(velm::formulas::columnPickRegion(column, entryRow, entry->column,
                                                              velm::formulas::hasHeaderRow(json) ? 1 : 0));
                formulaBar->field->setFocus();
                return true;
            }
            if (pickRowHeader(QEvent::MouseButtonPress, Qt::LeftButton, point))
                return true;
            if (const auto at = wholeCellUnder(table, point)) {
                entry->picking = true;
                entry->pickingColumns = false;
                entry->anchorRow = at->row;
                entry->anchorColumn = at->column;
                if (at->row != entryRow || at->column != entry->column)
                    insertRangeReference(at->row, at->column, at->row, at->column);
                formulaBar->field->setFocus();
                return true;
            }
            return false;
        }
        if (type == QEvent::MouseButtonRelease) {
            if (!entry->picking)
                return false;
            entry->picking = false;
            formulaBar->field->setFocus();
            return true;
        }
        if (press)
            return entry->picking;
        // A move.
        if (!entry->picking)
            return false;
        if (!entry->pickingColumns && entry->anchorColumn == -1) {
            pickRowHeader(QEvent::MouseMove, Qt::NoButton, point);
            return true;
        }
        if (!entry->pickingColumns) {
            if (const auto at = wholeCellUnder(table, point))
                insertRangeReference(entry->anchorRow, entry->anchorColumn, at->row, at->column);
            return true;
        }
        const TableEdges edges = wholeEdgeGeometry(editor, table);
        const int column = intervalAt(edges.columns, point.x());
        if (column >= 0) {
            if (column == entry->anchorColumn) {
                const QJsonObject json = tableJson(table);
                insertRegion(velm::formulas::columnPickRegion(column, entryRow, entry->column,
                                                              velm::formulas::hasHeaderRow(json) ? 1 : 0));
            } else {
                // Whole columns: the column region of a cell that is not being edited, widened.
                velm::formulas::Region whole =
                    velm::formulas::columnPickRegion(std::min(column, entry->anchorColumn), -1, -1, 0);
                whole.lastColumn = std::max(column, entry->anchorColumn);
                insertRegion(whole);
            }
        }
        return true;
    }

    // Clicks of the editor: nothing here consumes them.
    if (editor->isReadOnly() || (mouse->button() != Qt::LeftButton && type != QEvent::MouseMove))
        return false;
    if (type == QEvent::MouseMove)
        return false;
    TablePosition at;
    QTextTable *table = tableUnder(point, &at);
    if (type == QEvent::MouseButtonDblClick) {
        if (!table)
            return false;
        const QTextTableCell cell = table->cellAt(at.row, at.column);
        const QTextTableCellFormat format = cell.format().toTableCellFormat();
        if (format.hasProperty(TextProperty::CellFormula) &&
            cellText(cell) == format.stringProperty(TextProperty::CellFormulaText)) {
            editor->setTextCursor(cell.firstCursorPosition());
            return editFormula();
        }
        return false;
    }
    if (type == QEvent::MouseButtonPress) {
        pressedTable.clear();
        pressedRow = -1;
        pressedColumn = -1;
        if (!table || mouse->modifiers() != Qt::NoModifier)
            return false;
        const QTextTableCell cell = table->cellAt(at.row, at.column);
        QTextTable *cursorTable = nullptr;
        QTextTableCell cursorCellNow;
        const bool same = cursorCell(&cursorTable, &cursorCellNow) && cursorTable == table && cursorCellNow == cell;
        if (!same && cell.format().hasProperty(TextProperty::CellFormula)) {
            pressedTable = table;
            pressedRow = at.row;
            pressedColumn = at.column;
        }
        return false;
    }
    // A release.
    if (pressedTable) {
        const QPointer<QTextTable> guarded = pressedTable;
        const int row = pressedRow;
        const int column = pressedColumn;
        pressedTable.clear();
        pressedRow = -1;
        pressedColumn = -1;
        QTimer::singleShot(0, this, [this, guarded, row, column] {
            if (!guarded)
                return;
            const QTextCursor cursor = editor->textCursor();
            const QTextTableCell cell = guarded->cellAt(row, column);
            if (cursor.hasSelection() || cursor.currentTable() != guarded.data() || guarded->cellAt(cursor) != cell)
                return;
            // The pressed row is its band's; selectCell counts rows in the one table.
            selectCell(guarded, BandedTable(guarded).tableRow(guarded, row), column);
        });
    }
    return false;
}

bool TableEditing::pickRowHeader(QEvent::Type type, Qt::MouseButton button, const QPointF &point)
{
    if (!entry || !entry->table)
        return false;
    QTextTable *table = entry->table;
    const int columns = std::max(1, table->columns());
    // Rows count across the bands of the one table.
    const int entryRow = entryTableRow();
    const TableEdges edges = wholeEdgeGeometry(editor, table);
    if (edges.columns.isEmpty())
        return false;
    const double left = edges.columns.front();
    const int row = intervalAt(edges.rows, point.y());
    if (type == QEvent::MouseButtonPress && button == Qt::LeftButton) {
        if (row < 0 || point.x() < left - rowStripWidth || point.x() >= left - 1)
            return false;
        entry->picking = true;
        entry->pickingColumns = false;
        entry->anchorRow = row;
        entry->anchorColumn = -1;
        insertRegion(velm::formulas::rowPickRegion(row, entryRow, entry->column, columns));
        formulaBar->field->setFocus();
        return true;
    }
    if (type == QEvent::MouseMove && entry->picking && !entry->pickingColumns && entry->anchorColumn == -1) {
        if (row == entry->anchorRow)
            insertRegion(velm::formulas::rowPickRegion(row, entryRow, entry->column, columns));
        else if (row >= 0)
            insertRegion({std::min(row, entry->anchorRow), 0, std::max(row, entry->anchorRow), columns - 1});
        return true;
    }
    if (type == QEvent::MouseButtonRelease && entry->picking) {
        entry->picking = false;
        formulaBar->field->setFocus();
        return true;
    }
    return false;
}

bool TableEditing::handleTyping(QEvent *event)
{
    if (editor->isReadOnly())
        return false;
    if (event->type() == QEvent::KeyPress) {
        if (!printableTyping(static_cast<QKeyEvent *>(event)))
            return false;
    } else if (event->type() == QEvent::InputMethod) {
        if (static_cast<QInputMethodEvent *>(event)->commitString().isEmpty())
            return false;
    } else {
        return false;
    }
    QTextTable *table = nullptr;
    QTextTableCell cell;
    if (!cursorCell(&table, &cell) || !tableHasFormulas(table))
        return false;
    QTextDocument *document = editor->QTextEdit::document();
    // A key with a selection reaching past the cell changes other cells too: read the table again.
    const QTextCursor typing = editor->textCursor();
    const bool inOneCell = !typing.hasComplexSelection() && typing.selectionStart() >= cell.firstPosition() &&
                           typing.selectionEnd() <= cell.lastPosition();
    const TablePosition typedAt{cell.row(), cell.column()};
    const bool join = lastTypingTable == table && lastTypingRow == cell.row() && lastTypingColumn == cell.column() &&
                      document->availableUndoSteps() == lastTypingUndoSteps && !document->isRedoAvailable();
    const QPointer<QTextTable> guarded(table);
    QTextCursor cursor(document);
    if (join)
        cursor.joinPreviousEditBlock();
    else
        cursor.beginEditBlock();
    forwardingKey = true;
    QCoreApplication::sendEvent(editor, event);
    forwardingKey = false;
    if (live && live->table == guarded) {
        if (inOneCell && std::find(live->changed.begin(), live->changed.end(), typedAt) == live->changed.end())
            live->changed.push_back(typedAt);
        else if (!inOneCell)
            live.reset();
    }
    if (guarded)
        recomputeTable(cursor, guarded);
    {
        // The whole edit is announced as it ends; its cells are already accounted for.
        const bool wasOwn = ownEdit;
        ownEdit = true;
        cursor.endEditBlock();
        ownEdit = wasOwn;
    }

    lastTypingTable.clear();
    lastTypingRow = -1;
    lastTypingColumn = -1;
    if (cursorCell(&table, &cell)) {
        lastTypingTable = table;
        lastTypingRow = cell.row();
        lastTypingColumn = cell.column();
    }
    lastTypingUndoSteps = document->availableUndoSteps();
    pendingTables.clear();
    return true;
}

} // namespace velm::editor

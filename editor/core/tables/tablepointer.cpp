// The mouse and typing in tables: references picked from cells, column letters and row numbers
// while a formula is written, error explanations as tooltips, a click that selects a formula's
// result, and typing that keeps dependent results current at every key as one undo step.
#include "editor/core/tables/tableediting.h"
#include "editor/core/tables/tableprogress.h"

#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/textproperty.h"
#include "tables/formulas/assist.h"
#include "tables/formulas/tablejson.h"
#include "tables/formulawidgets.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCursor>
#include <QMimeData>
#include <QHelpEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>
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
    if (dragAcrossBands(mouse, point))
        return true;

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
    const int stepStart = join ? lastTypingStepStart : document->availableUndoSteps();
    const WideWrites wide(editor, &wideSteps, join ? std::optional<int>(stepStart) : std::nullopt);
    // A key with a selection reaching past its cell changes what no one names.
    WrittenCellsFormatted formatted(inOneCell ? editor->codeHighlighter() : nullptr);
    if (join)
        cursor.joinPreviousEditBlock();
    else
        cursor.beginEditBlock();
    // The typed cell's one paragraph: a key that leaves it one paragraph of the same format has
    // changed its text alone.
    const QTextBlock typedParagraph = inOneCell ? onlyParagraph(table, typedAt.row, typedAt.column) : QTextBlock();
    const int typedFormat = typedParagraph.isValid() ? typedParagraph.blockFormatIndex() : -1;
    forwardingKey = true;
    QCoreApplication::sendEvent(editor, event);
    forwardingKey = false;
    if (guarded && typedParagraph.isValid()) {
        const QTextBlock after = onlyParagraph(guarded, typedAt.row, typedAt.column);
        if (after == typedParagraph && after.blockFormatIndex() == typedFormat)
            notePut(after);
    }
    if (guarded)
        noteTypedCell(guarded, typedAt.row, typedAt.column, inOneCell);
    if (guarded)
        recomputeTable(cursor, guarded, true);
    formatted.add(guarded, typedAt.row, typedAt.column);
    formatted.format();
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
    lastTypingStepStart = stepStart;
    pendingTables.clear();
    return true;
}

namespace {

// The cell holding a document position, as a cell of the one table: its first band, and the
// cell's row in the one table and its column; none outside a table.
std::optional<std::pair<QTextTable *, TablePosition>> wholeCellAt(QTextDocument *document, int position)
{
    QTextCursor at(document);
    at.setPosition(std::clamp(position, 0, std::max(0, document->characterCount() - 1)));
    QTextTable *band = at.currentTable();
    if (!band)
        return std::nullopt;
    const QTextTableCell cell = band->cellAt(at);
    if (!cell.isValid())
        return std::nullopt;
    const BandedTable whole(band);
    return std::pair{whole.first(), TablePosition{whole.tableRow(band, cell.row()), cell.column()}};
}

// The band holding a row of the one table.
QTextTable *bandOf(const BandedTable &whole, int row)
{
    return whole.locate(row).first;
}

} // namespace

void TableEditing::selectAcrossBands(QTextTable *table, TablePosition anchor, TablePosition focus)
{
    const BandedTable whole(table);
    if (!whole.isValid() || whole.rows() < 1 || whole.columns() < 1)
        return;
    const auto clamp = [&whole](TablePosition at) {
        return TablePosition{std::clamp(at.row, 0, whole.rows() - 1), std::clamp(at.column, 0, whole.columns() - 1)};
    };
    anchor = clamp(anchor);
    focus = clamp(focus);
    const QTextTableCell anchorCell = whole.cellAt(anchor.row, anchor.column);
    const QTextTableCell focusCell = whole.cellAt(focus.row, focus.column);
    const QList<QTextEdit::ExtraSelection> others = [&] {
        QList<QTextEdit::ExtraSelection> kept;
        for (const QTextEdit::ExtraSelection &selection : editor->extraSelections()) {
            const bool ours = std::any_of(crossPainted.begin(), crossPainted.end(), [&](const auto &painted) {
                return painted.cursor == selection.cursor;
            });
            if (!ours)
                kept.append(selection);
        }
        return kept;
    }();
    settingCross = true;
    if (bandOf(whole, anchor.row) == bandOf(whole, focus.row)) {
        // Within one band Qt holds the selection itself, as in a table held whole.
        crossSelection.reset();
        crossPainted.clear();
        editor->setExtraSelections(others);
        if (anchorCell == focusCell) {
            QTextCursor cursor = focusCell.firstCursorPosition();
            cursor.setPosition(focusCell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            editor->setTextCursor(cursor);
        } else {
            QTextCursor cursor = anchorCell.firstCursorPosition();
            cursor.setPosition(focusCell.firstCursorPosition().position(), QTextCursor::KeepAnchor);
            editor->setTextCursor(cursor);
        }
        settingCross = false;
        return;
    }
    // Qt paints a selected cell as its whole text selected (an empty cell as one character).
    const QPalette::ColorGroup group = editor->hasFocus() ? QPalette::Active : QPalette::Inactive;
    QTextCharFormat format;
    format.setBackground(editor->palette().brush(group, QPalette::Highlight));
    format.setForeground(editor->palette().brush(group, QPalette::HighlightedText));
    const int firstRow = std::min(anchor.row, focus.row);
    const int lastRow = std::max(anchor.row, focus.row);
    const int firstColumn = std::min(anchor.column, focus.column);
    const int lastColumn = std::max(anchor.column, focus.column);
    QList<QTextEdit::ExtraSelection> painted;
    QList<int> seen;
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = firstColumn; c <= lastColumn; ++c) {
            const QTextTableCell cell = whole.cellAt(r, c);
            if (!cell.isValid() || cell == focusCell || seen.contains(cell.firstPosition()))
                continue;
            seen.append(cell.firstPosition());
            QTextCursor cursor(editor->QTextEdit::document());
            cursor.setPosition(cell.firstPosition());
            cursor.setPosition(std::max(cell.lastPosition(), cell.firstPosition() + 1), QTextCursor::KeepAnchor);
            painted.append({cursor, format});
        }
    }
    // The caret stands at the focus cell's start, where Qt's cell selection leaves it.
    QTextCursor cursor = focusCell.lastCursorPosition();
    cursor.setPosition(focusCell.firstCursorPosition().position(), QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
    crossPainted = painted;
    editor->setExtraSelections(others + painted);
    crossSelection = BandSelection{whole.first(), anchor, focus, cursor.anchor(), cursor.position(), -1, std::nullopt};
    settingCross = false;
}

void TableEditing::clearBandSelection()
{
    if (!crossSelection && crossPainted.isEmpty())
        return;
    crossSelection.reset();
    QList<QTextEdit::ExtraSelection> kept;
    for (const QTextEdit::ExtraSelection &selection : editor->extraSelections()) {
        const bool ours = std::any_of(crossPainted.begin(), crossPainted.end(),
                                      [&](const auto &painted) { return painted.cursor == selection.cursor; });
        if (!ours)
            kept.append(selection);
    }
    crossPainted.clear();
    editor->setExtraSelections(kept);
}

void TableEditing::cursorMoved()
{
    if (!crossSelection || settingCross)
        return;
    const QTextCursor cursor = editor->textCursor();
    if (!crossSelection->table || cursor.anchor() != crossSelection->cursorAnchor ||
        cursor.position() != crossSelection->cursorPosition)
        clearBandSelection();
}

std::optional<TableEditing::CellRange> TableEditing::selectedCells() const
{
    if (crossSelection && crossSelection->table) {
        const TablePosition a = crossSelection->anchor;
        const TablePosition b = crossSelection->focus;
        return CellRange{crossSelection->table, std::min(a.row, b.row), std::min(a.column, b.column),
                         std::abs(a.row - b.row) + 1, std::abs(a.column - b.column) + 1};
    }
    const QTextCursor cursor = editor->textCursor();
    QTextTable *band = cursor.currentTable();
    if (!band || !cursor.hasSelection())
        return std::nullopt;
    int firstRow = -1;
    int rows = 0;
    int firstColumn = -1;
    int columns = 0;
    cursor.selectedTableCells(&firstRow, &rows, &firstColumn, &columns);
    if (firstRow < 0)
        return std::nullopt;
    const BandedTable whole(band);
    return CellRange{whole.first(), whole.tableRow(band, firstRow), firstColumn, rows, columns};
}

bool TableEditing::extendSelectionByKey(QKeyEvent *event)
{
    const int key = event->key();
    const bool ends = (event->modifiers() & ~Qt::KeypadModifier) == (Qt::ShiftModifier | Qt::ControlModifier) &&
                      (key == Qt::Key_Home || key == Qt::Key_End);
    const bool page = (event->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier &&
                      (key == Qt::Key_PageUp || key == Qt::Key_PageDown);
    if (page && !entry) {
        QTextDocument *document = editor->QTextEdit::document();
        const QTextCursor before = editor->textCursor();
        std::optional<std::pair<QTextTable *, TablePosition>> from;
        std::optional<std::pair<QTextTable *, TablePosition>> focus;
        if (crossSelection && crossSelection->table) {
            from = std::pair{crossSelection->table.data(), crossSelection->anchor};
            focus = std::pair{crossSelection->table.data(), crossSelection->focus};
        } else {
            from = wholeCellAt(document, before.anchor());
            focus = wholeCellAt(document, before.position());
        }
        if (!from || !focus || from->first != focus->first || !BandedTable(from->first).isBanded())
            return false;
        QTextTable *table = from->first;
        const bool wasAcross = crossSelection.has_value();
        const int caretX = wasAcross && crossSelection->caretX ? *crossSelection->caretX : editor->cursorRect(before).x();
        // Qt pages the caret alone down the rows, which stand where the table held whole has
        // them; a selection would be cut short at a band's edge, and the column is lost in the
        // paragraph between two bands, so the caret keeps the column it had.
        QTextCursor caret = before;
        caret.clearSelection();
        editor->setTextCursor(caret);
        QKeyEvent move(QEvent::KeyPress, key, event->modifiers() & ~Qt::ShiftModifier);
        forwardingKey = true;
        QCoreApplication::sendEvent(editor, &move);
        forwardingKey = false;
        const auto to = wholeCellAt(document, editor->textCursor().position());
        const BandedTable whole(table);
        if (to && to->first == table) {
            const TablePosition target{to->second.row, focus->second.column};
            const QTextTableCell anchorCell = whole.cellAt(from->second.row, from->second.column);
            const int textAnchor = wasAcross ? crossSelection->textAnchor : before.anchor();
            const auto inAnchorCell = [&anchorCell](int position) {
                return position >= anchorCell.firstPosition() && position <= anchorCell.lastPosition();
            };
            if (wasAcross && whole.cellAt(target.row, target.column) == anchorCell) {
                // Paged back into the cell the selection began in: Qt leaves a text selection
                // from where it began to where the caret landed, inside that cell.
                // The caret paged from the focus cell's start, so it lands at the x Qt kept for
                // it over the pages, on the line it reached.
                const int start = inAnchorCell(textAnchor) ? textAnchor : anchorCell.firstPosition();
                const QRect reached = editor->cursorRect(editor->textCursor());
                int landed = editor->cursorForPosition(QPoint(caretX, reached.center().y())).position();
                if (!inAnchorCell(landed))
                    landed = editor->textCursor().position();
                selectAcrossBands(table, from->second, from->second);
                QTextCursor within(document);
                within.setPosition(start);
                within.setPosition(inAnchorCell(landed) ? landed : start, QTextCursor::KeepAnchor);
                editor->setTextCursor(within);
            } else if (wasAcross || whole.locate(from->second.row).first != whole.locate(target.row).first) {
                selectAcrossBands(table, from->second, target);
                if (crossSelection) {
                    crossSelection->textAnchor = textAnchor;
                    crossSelection->caretX = caretX;
                }
            } else {
                const QTextTableCell cell = whole.cellAt(target.row, target.column);
                QTextCursor within = before;
                within.setPosition(cell.firstCursorPosition().position(), QTextCursor::KeepAnchor);
                editor->setTextCursor(within);
            }
            return true;
        }
        // Paged out of the table: a selection from a cell takes in the whole table, as below.
        const int position = editor->textCursor().position();
        QTextCursor cursor(document);
        cursor.setPosition(position < whole.firstPosition() ? whole.bands().last()->lastPosition() + 1
                                                            : whole.firstPosition() - 1);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
        return true;
    }
    if (ends && !entry) {
        QTextDocument *document = editor->QTextEdit::document();
        std::optional<std::pair<QTextTable *, TablePosition>> from;
        if (crossSelection && crossSelection->table)
            from = std::pair{crossSelection->table.data(), crossSelection->anchor};
        else
            from = wholeCellAt(document, editor->textCursor().anchor());
        if (!from || !BandedTable(from->first).isBanded())
            return false;
        forwardingKey = true;
        QCoreApplication::sendEvent(editor, event);
        forwardingKey = false;
        // A selection from a cell out of its table takes in the whole table: Qt widens it over
        // the one band it started in, so it is widened over every band here.
        const BandedTable whole(from->first);
        const int position = editor->textCursor().position();
        if (position >= whole.firstPosition() && position <= whole.lastPosition())
            return true;
        const int anchor = position < whole.firstPosition() ? whole.bands().last()->lastPosition() + 1
                                                            : whole.firstPosition() - 1;
        QTextCursor cursor(document);
        cursor.setPosition(anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
        return true;
    }
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::ShiftModifier || entry ||
        (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Left && key != Qt::Key_Right))
        return false;
    QTextDocument *document = editor->QTextEdit::document();
    const QTextCursor cursor = editor->textCursor();
    TablePosition anchor;
    TablePosition focus;
    QTextTable *table = nullptr;
    if (crossSelection && crossSelection->table) {
        table = crossSelection->table;
        anchor = crossSelection->anchor;
        focus = crossSelection->focus;
    } else {
        const auto from = wholeCellAt(document, cursor.anchor());
        const auto to = wholeCellAt(document, cursor.position());
        if (!from || !to || from->first != to->first || !BandedTable(to->first).isBanded())
            return false;
        table = to->first;
        anchor = from->second;
        focus = to->second;
        if (key == Qt::Key_Left || key == Qt::Key_Right)
            return false; // within a band, as Qt moves
        const BandedTable whole(table);
        const QTextTableCell cell = whole.cellAt(focus.row, focus.column);
        if (anchor == focus) {
            // The caret leaves its cell only from the cell's first or last line.
            QTextCursor probe = cursor;
            probe.clearSelection();
            probe.movePosition(key == Qt::Key_Down ? QTextCursor::Down : QTextCursor::Up);
            if (probe.position() >= cell.firstPosition() && probe.position() <= cell.lastPosition())
                return false;
        }
        const int target = key == Qt::Key_Down ? focus.row + cell.rowSpan() : focus.row - 1;
        if (target < 0 || target >= whole.rows() || bandOf(whole, target) == bandOf(whole, focus.row))
            return false;
    }
    const BandedTable whole(table);
    const QTextTableCell cell = whole.cellAt(focus.row, focus.column);
    switch (key) {
    case Qt::Key_Down:
        focus.row = std::min(whole.rows() - 1, focus.row + std::max(1, cell.rowSpan()));
        break;
    case Qt::Key_Up:
        focus.row = std::max(0, focus.row - 1);
        break;
    case Qt::Key_Right:
        focus.column = std::min(whole.columns() - 1, focus.column + std::max(1, cell.columnSpan()));
        break;
    default:
        focus.column = std::max(0, focus.column - 1);
        break;
    }
    selectAcrossBands(table, anchor, focus);
    return true;
}

QPointF TableEditing::documentPoint(const QPointF &point) const
{
    return point - editor->viewport()->geometry().topLeft() +
           QPointF(editor->horizontalScrollBar()->value(), editor->verticalScrollBar()->value());
}

void TableEditing::sendDragMove(const QPointF &position, const QPointF &global, Qt::KeyboardModifiers modifiers)
{
    QWidget *viewport = editor->viewport();
    // Marked as the application's own, so that Qt's view starts no scrolling of its own for it.
    QMouseEvent move(QEvent::MouseMove, position, viewport->mapTo(viewport->window(), position), global,
                     Qt::NoButton, Qt::LeftButton, modifiers, Qt::MouseEventSynthesizedByApplication);
    QCoreApplication::sendEvent(viewport, &move);
}

void TableEditing::autoScrollDrag()
{
    // Where the mouse is now, as Qt's own scrolling of a selection reads it.
    QWidget *viewport = editor->viewport();
    const QPoint global = QCursor::pos();
    const QPointF at = viewport->mapFromGlobal(global);
    const QRectF visible = viewport->rect();
    if ((drag.anchor < 0 && !drag.pressPoint) || !(QGuiApplication::mouseButtons() & Qt::LeftButton) ||
        visible.contains(at)) {
        autoScrollTimer->stop();
        return;
    }
    QScrollBar *vertical = editor->verticalScrollBar();
    QScrollBar *horizontal = editor->horizontalScrollBar();
    const QPoint before(horizontal->value(), vertical->value());
    sendDragMove(at, global, QGuiApplication::keyboardModifiers());
    // A text selection scrolls to its caret by itself; a selection of cells doesn't: the view
    // goes as far as the mouse stands past the window's edge.
    if (QPoint(horizontal->value(), vertical->value()) != before)
        return;
    const auto past = [](qreal value, qreal low, qreal high) {
        return value < low ? value - low : value > high ? value - high : 0.0;
    };
    vertical->setValue(vertical->value() + qRound(past(at.y(), visible.top(), visible.bottom())));
    horizontal->setValue(horizontal->value() + qRound(past(at.x(), visible.left(), visible.right())));
    // The cells now under the mouse join the selection.
    sendDragMove(at, global, QGuiApplication::keyboardModifiers());
}

bool TableEditing::dragAcrossBands(QMouseEvent *event, const QPointF &point)
{
    QTextDocument *document = editor->QTextEdit::document();
    if (event->type() == QEvent::MouseButtonPress && event->button() == Qt::LeftButton &&
        event->modifiers() == Qt::ShiftModifier && !entry) {
        // Shift+click extends the selection from where it began, into another band too.
        drag = MouseDrag();
        TablePosition anchor;
        QTextTable *table = nullptr;
        int textAnchor = -1;
        if (crossSelection && crossSelection->table) {
            table = crossSelection->table;
            anchor = crossSelection->anchor;
            textAnchor = crossSelection->textAnchor;
        } else if (const auto from = wholeCellAt(document, editor->textCursor().anchor())) {
            table = from->first;
            anchor = from->second;
            textAnchor = editor->textCursor().anchor();
        }
        if (!table || !BandedTable(table).isBanded())
            return false;
        const auto at = wholeCellUnder(table, point);
        const BandedTable whole(table);
        if (!at || (!crossSelection && bandOf(whole, at->row) == bandOf(whole, anchor.row)))
            return false;
        const QTextTableCell anchorCell = whole.cellAt(anchor.row, anchor.column);
        if (textAnchor < anchorCell.firstPosition() || textAnchor > anchorCell.lastPosition())
            textAnchor = anchorCell.firstPosition();
        selectByMouse(table, anchor, *at, point, textAnchor);
        drag.anchor = textAnchor;
        drag.across = true;
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
        drag = MouseDrag();
        // A plain press that Qt's own text selection takes puts the caret where it was pressed;
        // the first move checks that, so that the editor's other drags are left alone.
        if (event->type() == QEvent::MouseButtonPress && event->button() == Qt::LeftButton &&
            event->modifiers() == Qt::NoModifier)
            drag.pressPoint = documentPoint(point);
        return false;
    }
    if (event->type() != QEvent::MouseMove || !(event->buttons() & Qt::LeftButton) || entry)
        return false;
    const QPointF origin = editor->viewport()->geometry().topLeft();
    if (event->source() == Qt::MouseEventNotSynthesized && (drag.anchor >= 0 || drag.pressPoint)) {
        if (editor->viewport()->rect().contains(event->position().toPoint())) {
            autoScrollTimer->stop();
        } else if (holdsBandedTable(document)) {
            // Out of the window Qt scrolls a selection with moves of its own, which reach the
            // editor past this filter and so select text across bands: the editor scrolls a drag
            // that may meet a banded table itself, with moves that come through here.
            if (!autoScrollTimer->isActive())
                autoScrollTimer->start();
            sendDragMove(event->position(), event->globalPosition(), event->modifiers());
            return true;
        }
    }
    if (drag.anchor < 0) {
        if (!drag.pressPoint)
            return false;
        const QTextCursor cursor = editor->textCursor();
        if (cursor.hasSelection() ||
            cursor.position() != document->documentLayout()->hitTest(*drag.pressPoint, Qt::FuzzyHit)) {
            drag.pressPoint.reset();
            return false;
        }
        drag.anchor = cursor.position();
    }
    int hit = editor->cursorForPosition((point - origin).toPoint()).position();
    // The paragraph between two bands shows nothing: the mouse there is over the band below.
    if (isBandJoint(document->findBlock(hit).blockFormat()))
        ++hit;
    const auto from = wholeCellAt(document, drag.anchor);
    if (from && BandedTable(from->first).isBanded()) {
        QTextTable *table = from->first;
        const BandedTable whole(table);
        const TablePosition anchor = from->second;
        std::optional<TablePosition> at = wholeCellUnder(table, point);
        if (!at && hit >= whole.firstPosition() && hit <= whole.lastPosition()) {
            // Beside the table's rows, in its margin: the row there.
            const auto under = wholeCellAt(document, hit);
            if (under && under->first == table)
                at = under->second;
        }
        if (at) {
            if (!drag.across && bandOf(whole, at->row) == bandOf(whole, anchor.row))
                return false; // Qt selects within one band as within a table held whole
            // From here on to the release the drag is the one table's, also back inside one band.
            drag.across = true;
            const QTextTableCell anchorCell = whole.cellAt(anchor.row, anchor.column);
            if (whole.cellAt(at->row, at->column) == anchorCell) {
                // Back in the cell it began in: the text from the press to the mouse, as Qt selects it.
                clearBandSelection();
                QTextCursor within(document);
                within.setPosition(drag.anchor);
                within.setPosition(std::clamp(hit, anchorCell.firstPosition(), anchorCell.lastPosition()),
                                   QTextCursor::KeepAnchor);
                editor->setTextCursor(within);
                return true;
            }
            selectByMouse(table, anchor, *at, point, drag.anchor);
            return true;
        }
        if (hit >= whole.firstPosition() && hit <= whole.lastPosition())
            return drag.across; // between the table's rows, the selection stays
        // Out of the table: a selection from a cell takes in the whole table and the text up to
        // the mouse. Qt widens it over the one band it began in, so it is widened over every band.
        drag.across = true;
        clearBandSelection();
        QTextCursor cursor(document);
        cursor.setPosition(hit < whole.firstPosition() ? whole.lastPosition() + 1 : whole.firstPosition() - 1);
        cursor.setPosition(hit, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
        return true;
    }
    // From the text around a banded table into it: the selection takes in the whole table, as
    // Qt's takes in a table held whole, where it would stop at the band under the mouse.
    const auto to = wholeCellAt(document, hit);
    if (!to || !BandedTable(to->first).isBanded() || (from && from->first == to->first))
        return false;
    const BandedTable whole(to->first);
    QTextCursor cursor(document);
    cursor.setPosition(drag.anchor);
    cursor.setPosition(drag.anchor < whole.firstPosition() ? whole.lastPosition() + 1 : whole.firstPosition() - 1,
                       QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
    return true;
}

void TableEditing::selectByMouse(QTextTable *table, TablePosition anchor, TablePosition focus, const QPointF &point,
                                 int textAnchor)
{
    selectAcrossBands(table, anchor, focus);
    if (crossSelection) {
        // Where the press put the caret in the anchor cell, which Qt's cursor keeps as its anchor.
        crossSelection->textAnchor = textAnchor;
        // Qt's caret follows the mouse: a page up or down from here keeps the mouse's x.
        crossSelection->caretX = int(point.x() - editor->viewport()->geometry().left());
    }
}

void TableEditing::clearBandCells(const BandSelection &selection)
{
    const BandedTable whole(selection.table);
    const int firstRow = std::min(selection.anchor.row, selection.focus.row);
    const int lastRow = std::max(selection.anchor.row, selection.focus.row);
    const int firstColumn = std::min(selection.anchor.column, selection.focus.column);
    const int lastColumn = std::max(selection.anchor.column, selection.focus.column);
    QList<std::pair<int, int>> contents;
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = firstColumn; c <= lastColumn; ++c) {
            const QTextTableCell cell = whole.cellAt(r, c);
            const std::pair<int, int> content{cell.firstPosition(), cell.lastPosition()};
            if (cell.isValid() && !contents.contains(content))
                contents.append(content);
        }
    }
    // From the end back, so that the positions still to come stay where they were.
    std::sort(contents.begin(), contents.end(), std::greater<>());
    QTextCursor cursor(editor->QTextEdit::document());
    cursor.beginEditBlock();
    for (const auto &[first, last] : contents) {
        if (last <= first)
            continue;
        cursor.setPosition(first);
        cursor.setPosition(last, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();
    const QTextTableCell focus = whole.cellAt(selection.focus.row, selection.focus.column);
    if (focus.isValid())
        editor->setTextCursor(focus.firstCursorPosition());
}

void TableEditing::editBandSelection(const std::function<void()> &edit)
{
    QTextCursor step(editor->QTextEdit::document());
    step.beginEditBlock();
    editingCross = true;
    edit();
    editingCross = false;
    step.endEditBlock();
}

bool TableEditing::clipboardOverBands(BandClipboard action)
{
    if (!crossSelection || !crossSelection->table || editingCross || settingCross || entry)
        return false;
    // Qt copies only a selection the editor's cursor holds, which here is the focus cell's text,
    // and none at all when that cell is empty.
    if (action != BandClipboard::paste)
        AppClipboard::setMimeData(copySelection());
    if (action == BandClipboard::copy || editor->isReadOnly())
        return true;
    const BandSelection selection = *crossSelection;
    editBandSelection([&] {
        if (action == BandClipboard::paste) {
            // Copied cells go in from the selection's first cell on; anything else replaces the
            // cells' content (the paste empties them) and goes into the focus cell.
            editor->paste();
            return;
        }
        clearBandCells(selection);
        if (selection.table && hasFormulaCells(selection.table)) {
            QTextCursor cursor(editor->QTextEdit::document());
            recomputeTable(cursor, selection.table);
            pendingTables.clear();
        }
    });
    return true;
}

bool TableEditing::editAcrossBands(QEvent *event)
{
    if (!crossSelection || !crossSelection->table || editingCross || settingCross || entry)
        return false;
    bool typing = false;
    bool removing = false;
    if (event->type() == QEvent::InputMethod) {
        typing = !static_cast<QInputMethodEvent *>(event)->commitString().isEmpty();
    } else {
        auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers();
        const std::optional<BandClipboard> clipboard =
            key->matches(QKeySequence::Copy)    ? std::optional(BandClipboard::copy)
            : key->matches(QKeySequence::Cut)   ? std::optional(BandClipboard::cut)
            : key->matches(QKeySequence::Paste) ? std::optional(BandClipboard::paste)
                                                : std::nullopt;
        if (clipboard) {
            event->accept();
            return clipboardOverBands(*clipboard);
        }
        removing = (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete) &&
                   !(modifiers & (Qt::AltModifier | Qt::MetaModifier));
        typing = !key->text().isEmpty() && key->text().at(0).isPrint() &&
                 !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    }
    if (!typing && !removing)
        return false;
    if (editor->isReadOnly())
        return false;
    const BandSelection selection = *crossSelection;
    editBandSelection([&] {
        clearBandCells(selection);
        if (typing) {
            QCoreApplication::sendEvent(editor, event);
        } else if (selection.table && hasFormulaCells(selection.table)) {
            QTextCursor cursor(editor->QTextEdit::document());
            recomputeTable(cursor, selection.table);
            pendingTables.clear();
        }
    });
    event->accept();
    return true;
}

} // namespace velm::editor

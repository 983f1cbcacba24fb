// The formula commands: putting a function call into the formula field, opening a cell's formula,
// storing or dropping what was typed, and the keys that drive them in the editor and the field.
#include "editor/core/tables/tableediting.h"
#include "editor/core/tables/tableprogress.h"

#include "editor/core/noteeditor.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "tables/formulas/assist.h"
#include "tables/formulas/cellupkeep.h"
#include "tables/formulas/evaluator.h"
#include "tables/formulas/rewrite.h"
#include "tables/formulas/tablejson.h"
#include "tables/formulawidgets.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTextCursor>
#include <QTextDocument>

namespace velm::editor {

namespace {

// Only fills in the message; whether an entry is too long is decided by readCellEntry.
constexpr int formulaLengthLimit = 2000;

// Keys on the number pad carry an extra modifier; without removing it, the pad's Enter would not
// compare equal to a key with no modifiers.
Qt::KeyboardModifiers modifiersOf(const QKeyEvent *event)
{
    return event->modifiers() & ~Qt::KeypadModifier;
}

// An entry whose table is null matches no cell, not even when the table passed in is null too.
bool sameCell(const TableEditing::FormulaEntry &entry, QTextTable *table, const QTextTableCell &cell)
{
    return entry.table && entry.table == table && entry.row == cell.row() && entry.column == cell.column();
}

} // namespace

// Finds a cell's index among the cells its row holds, which is not always its column: after a
// first cell spanning two columns, the cell in column 2 has index 1. The result is empty for a
// position that no cell in the grid starts at.
std::optional<std::pair<int, int>> TableEditing::gridIndexOf(QTextTable *table, int row, int column) const
{
    // The row and column are the given table's, a band's when it is one; the index is into the
    // whole table's node.
    const QList<QList<BandCell>> positions = bandedGrid(table);
    for (qsizetype i = 0; i < positions.size(); ++i)
        for (qsizetype j = 0; j < positions[i].size(); ++j)
            if (positions[i][j].band == table && positions[i][j].at == TablePosition{row, column})
                return std::pair{int(i), int(j)};
    return std::nullopt;
}

std::optional<QString> TableEditing::validFormulaOf(QTextTable *table, int row, int column) const
{
    // The cell's own node answers as the whole table's would: reading a large table for every
    // cursor move would take far longer than a frame.
    const std::optional<QJsonObject> node = ownCellNode(table, row, column);
    return node ? velm::formulas::cellFormula(*node) : std::nullopt;
}

// For a position covered by a merged cell, cellAt returns the merged cell with its own top left
// row and column. Comparing them accepts a cell only at its own position, so a covered one has no
// node.
std::optional<QJsonObject> TableEditing::ownCellNode(QTextTable *table, int row, int column)
{
    if (!table || row < 0 || column < 0 || row >= table->rows() || column >= table->columns())
        return std::nullopt;
    const QTextTableCell cell = table->cellAt(row, column);
    if (!cell.isValid() || cell.row() != row || cell.column() != column)
        return std::nullopt;
    return tableCellNode(cell);
}

// Reads the cell out of the whole table's node, which costs far more than ownCellNode.
std::optional<QJsonObject> TableEditing::gridCellNode(QTextTable *table, int row, int column) const
{
    const auto at = gridIndexOf(table, row, column);
    if (!at)
        return std::nullopt;
    const velm::formulas::TableGrid cells = velm::formulas::tableGrid(tableJson(table));
    // The index comes from the document's grid and the cells from the JSON, so it is checked
    // against the second before use.
    if (size_t(at->first) >= cells.size() || size_t(at->second) >= cells[size_t(at->first)].size())
        return std::nullopt;
    return cells[size_t(at->first)][size_t(at->second)];
}

// Opens the cursor's cell with a call of the function, or puts the call into the field when that
// cell is being edited already. An entry open in another cell is committed first.
bool TableEditing::insertFunction(const QString &name)
{
    QTextTable *table = nullptr;
    QTextTableCell cell;
    if (!cursorCell(&table, &cell) || editor->isReadOnly()) {
        beep();
        return false;
    }
    if (entry && !sameCell(*entry, table, cell))
        commitFormula(stay);
    // A name that is not among the automatic functions falls back to SUM.
    const QString function =
        velm::formulas::autoSumFunctions().contains(name) ? name : QStringLiteral("SUM");
    // Used when the cell has no place in the grid. For SUM the text is "=SUM()" and the cursor
    // goes to 3 + 2 = 5, between the parentheses.
    velm::formulas::FunctionCallText call{u'=' + function + QStringLiteral("()"), int(function.size()) + 2, 0};
    if (const auto at = gridIndexOf(table, cell.row(), cell.column()))
        call = velm::formulas::suggestFunctionCall(function, tableJson(table), at->first, at->second, conventions);
    const QString text = velm::formulas::displayedFormula(call.text, conventions);
    if (entry && sameCell(*entry, table, cell)) {
        // The call was put in by a command, so it has to be stored even if it equals the text the
        // entry began with.
        entry->forceCommit = true;
        formulaBar->field->setText(text);
        formulaBar->field->setSelection(call.selectionStart, call.selectionLength);
        // A length of 0 means there is nothing to select, only a place for the cursor.
        if (call.selectionLength == 0)
            formulaBar->field->setCursorPosition(call.selectionStart);
        formulaBar->field->setFocus();
        // The text was set by code, so the resets and suggestions that follow an edit are asked
        // for here.
        formulaTextEdited();
        return true;
    }
    return beginFormula(table, cell, text, call.selectionStart, call.selectionLength, true);
}

// Adds the name and an opening parenthesis at the field's cursor while a formula is open;
// otherwise it begins "=NAME(" in the cursor's cell. The arguments and the closing parenthesis are
// left to the user.
void TableEditing::insertChosenFunction(const QString &name)
{
    if (entry) {
        formulaBar->field->insert(name + u'(');
        formulaBar->field->setFocus();
        updateAssist();
        return;
    }
    QTextTable *table = nullptr;
    QTextTableCell cell;
    if (!cursorCell(&table, &cell))
        return;
    if (editor->isReadOnly()) {
        beep();
        return;
    }
    const QString text = u'=' + name + u'(';
    beginFormula(table, cell, text, int(text.size()), 0, true);
}

// Opens the cell's formula as it is displayed, or a bare "=" when it has no valid one. False means
// that nothing was opened, and handleEditorKey passes that on so the key can have its usual
// effect.
bool TableEditing::editFormula()
{
    QTextTable *table = nullptr;
    QTextTableCell cell;
    if (!cursorCell(&table, &cell) || editor->isReadOnly())
        return false;
    QString text = QStringLiteral("=");
    if (const auto formula = validFormulaOf(table, cell.row(), cell.column()))
        text = velm::formulas::displayedFormula(*formula, conventions);
    if (entry && sameCell(*entry, table, cell)) {
        // Opening a formula to look at it is no change: text equal to the entry's initial text is
        // not written on commit.
        entry->forceCommit = false;
        formulaBar->field->setText(text);
        formulaBar->field->setCursorPosition(int(text.size()));
        formulaBar->field->setFocus();
        formulaTextEdited();
        return true;
    }
    if (entry)
        commitFormula(stay);
    return beginFormula(table, cell, text, int(text.size()), 0, false);
}

// Stores an entry at a position to the right of the last cell its row holds, by filling the row up
// to it. With cells in columns 0 and 1 and an entry in column 3, new cells are made for columns 2
// and 3, and the input goes to index 3. False leaves the table and the entry untouched.
bool TableEditing::storeIntoUnheldPosition(QTextTable *table, const QJsonObject &oldJson,
                                           const velm::formulas::CellEntry &cellEntry)
{
    const QList<QList<TablePosition>> positions = grid(table);
    const velm::formulas::TableGrid cells = velm::formulas::tableGrid(oldJson);
    for (qsizetype k = 0; k < positions.size() && size_t(k) < cells.size(); ++k) {
        if (positions[k].isEmpty() || positions[k].front().row != entry->row)
            continue;
        // With merged cells in the row, an index would no longer equal its column, so such a row
        // is refused.
        for (const QJsonObject &cell : cells[size_t(k)])
            if (velm::formulas::spanOf(cell, QStringLiteral("colspan")) > 1 ||
                velm::formulas::spanOf(cell, QStringLiteral("rowspan")) > 1)
                return false;
        const int lastColumn = positions[k].back().column;
        // Only positions beyond the row's end can be filled up to, and the document and the JSON
        // must agree on how many cells the row holds.
        if (lastColumn >= entry->column || positions[k].size() != qsizetype(cells[size_t(k)].size()))
            return false;
        // New cells take the header kind only in the first row, and only when the table has a
        // header row.
        const bool header = k == 0 && velm::formulas::hasHeaderRow(oldJson);
        velm::formulas::TableGrid extendedCells = cells;
        QList<TablePosition> added;
        for (int column = lastColumn + 1; column <= entry->column; ++column) {
            extendedCells[size_t(k)].push_back(velm::formulas::newCell(header));
            added.append({entry->row, column});
        }
        const QJsonObject extended = velm::formulas::writeGrid(oldJson, extendedCells);
        const QJsonObject result = velm::formulas::applyCellInput(
            extended, cellEntry, int(k), int(extendedCells[size_t(k)].size()) - 1, conventions);
        const velm::formulas::TableGrid written = velm::formulas::tableGrid(result);
        // Copied first, because endFormulaEditing resets the entry that holds it.
        const int roomStep = entry->roomStep;
        endFormulaEditing(true);
        QTextCursor cursor(editor->QTextEdit::document());
        beginFormulaWrite(cursor, roomStep);
        {
            // The earlier value is put back afterwards, not false, so a write inside another one
            // does not end the outer one's flag.
            const bool old = applying;
            applying = true;
            // The cells in between become ordinary empty cells, so the stored cell keeps its
            // column when the table is read back.
            const size_t first = cells[size_t(k)].size();
            for (qsizetype a = 0; a < added.size(); ++a)
                writeCell(table, added[a].row, added[a].column, written[size_t(k)][first + size_t(a)], editor->style());
            // Compared with extended and not with oldJson, so that both sides have the same number
            // of cells.
            writeChangedCells(table, extended, result, editor->style());
            updateTableMargin(table);
            applying = old;
        }
        cursor.endEditBlock();
        return true;
    }
    return false;
}

// Stores the field's text, ends the entry and then moves as asked. False means the text was not
// stored, and no move is made: a text that is too long or has no place leaves the entry open,
// while a read-only note ends it. An unchanged text counts as success and still moves.
bool TableEditing::commitFormula(int move)
{
    if (!entry)
        return true;
    // The table is gone, so there is no cell to write to or to select.
    if (!entry->table) {
        endFormulaEditing();
        return true;
    }
    const QString text = formulaBar->field->text();
    // Opening "=A1" and pressing Enter without typing writes nothing, unless a command set
    // forceCommit.
    const bool unchanged = !entry->forceCommit && text == entry->initialText;
    const velm::formulas::CellEntry cellEntry = velm::formulas::readCellEntry(text, conventions);
    if (!unchanged && cellEntry.kind == velm::formulas::CellEntry::Kind::tooLong) {
        beep();
        formulaBar->setMessage(tr("A formula can be at most %1 characters long.").arg(formulaLengthLimit), true);
        scheduleUpdate();
        return false;
    }
    // The table, row and column are needed for the move at the end, when the entry has been reset.
    QTextTable *table = entry->table;
    const int row = entry->row;
    const int column = entry->column;
    if (!unchanged && editor->isReadOnly()) {
        // Nothing may change in a read-only note, not even through a formula begun before.
        beep();
        endFormulaEditing();
        return false;
    }
    const WideWrites wide(editor, &wideSteps);
    if (unchanged) {
        endFormulaEditing();
    } else if (!commitThroughLive(table, row, column, cellEntry)) {
        // Reached when commitThroughLive did not take the entry. The node is read before any
        // write, as the state that later results are compared with.
        const QJsonObject oldJson = tableJson(table);
        if (const auto at = gridIndexOf(table, row, column)) {
            // The room is kept when the entry ends, since the write below takes it over through
            // roomStep.
            const int roomStep = entry->roomStep;
            endFormulaEditing(true);
            velm::formulas::TableGrid cells = velm::formulas::tableGrid(oldJson);
            // Null when the JSON has no such cell; the entry then goes through applyCellInput
            // instead of being written here.
            QJsonObject *cell = size_t(at->first) < cells.size() && size_t(at->second) < cells[size_t(at->first)].size()
                                    ? &cells[size_t(at->first)][size_t(at->second)]
                                    : nullptr;
            const std::optional<QJsonObject> written =
                cell ? velm::formulas::cellWithEntry(*cell, cellEntry) : std::nullopt;
            if (written && *written != *cell) {
                // The results come from a computation the table keeps, so that the next key or
                // formula in it computes again only what reads its cell.
                *cell = *written;
                QTextCursor cursor(editor->QTextEdit::document());
                beginFormulaWrite(cursor, roomStep);
                recomputeFrom(table, velm::formulas::writeGrid(oldJson, cells), &cursor, &oldJson);
                // The edit's end reports the results written, which would drop the computation.
                const bool own = std::exchange(ownEdit, true);
                cursor.endEditBlock();
                // Put back only after endEditBlock, because the report it guards against comes
                // from there.
                ownEdit = own;
            } else {
                // The cell stays as it was; only results it had out of date change.
                const QJsonObject newJson =
                    velm::formulas::applyCellInput(oldJson, cellEntry, at->first, at->second, conventions);
                if (newJson == oldJson) {
                    // Nothing differs, so no edit is made at all and the room kept above is
                    // returned.
                    giveBackRoom(table, roomStep);
                } else {
                    QTextCursor cursor(editor->QTextEdit::document());
                    beginFormulaWrite(cursor, roomStep);
                    const bool old = applying;
                    applying = true;
                    writeChangedCells(table, oldJson, newJson, editor->style(), &cursor);
                    updateTableMargin(table);
                    applying = old;
                    cursor.endEditBlock();
                }
            }
        } else if (!storeIntoUnheldPosition(table, oldJson, cellEntry)) {
            // The typed text stays in the field, so the user can put it somewhere else.
            beep();
            // The entry is still open here, since storeIntoUnheldPosition ends it only once it is
            // sure to write.
            return false;
        }
    }
    switch (move) {
    case backToCell:
        editor->setFocus();
        selectCell(table, row, column);
        break;
    case down: {
        editor->setFocus();
        const QTextTableCell cell = table->cellAt(row, column);
        // Steps over the rows a merged cell covers: from row 1 with a span of 2 it goes to row 3.
        // In a table of 3 rows that is past the end, and the cell itself is selected again.
        int below = cell.row() + cell.rowSpan();
        if (below >= table->rows())
            below = cell.row();
        selectCell(table, below, column);
        break;
    }
    case nextCell:
    case previousCell: {
        editor->setFocus();
        // The editor's own Tab handling finds the neighbouring cell. It starts from the text
        // cursor, so that is first put into the cell just edited.
        editor->setTextCursor(table->cellAt(row, column).firstCursorPosition());
        QKeyEvent key(QEvent::KeyPress, move == nextCell ? Qt::Key_Tab : Qt::Key_Backtab,
                      move == nextCell ? Qt::NoModifier : Qt::ShiftModifier);
        QCoreApplication::sendEvent(editor, &key);
        break;
    }
    default:
        break;
    }
    scheduleUpdate();
    return true;
}

// Clears everything that belongs to the open entry without storing its text. Callers about to
// write pass keepRoom and hand roomStep to the write themselves; for the others the room is given
// back here.
void TableEditing::endFormulaEditing(bool keepRoom)
{
    // Both are copied before the reset, as giveBackRoom needs them after the entry is gone.
    const QPointer<QTextTable> table = entry ? entry->table : nullptr;
    const int roomStep = entry ? entry->roomStep : -1;
    entry.reset();
    completion.reset();
    popupNames.clear();
    lastPlacementKey.clear();
    formulaPopup->hide();
    formulaBar->setMessage(QString(), false);
    formulaOverlay->update();
    scheduleUpdate();
    if (!keepRoom)
        giveBackRoom(table, roomStep);
}

// Drops the typed text and returns to the cell, whose contents were not touched while the formula
// was in the field.
void TableEditing::cancelFormula()
{
    if (!entry)
        return;
    const QPointer<QTextTable> table = entry->table;
    const int row = entry->row;
    const int column = entry->column;
    endFormulaEditing();
    editor->setFocus();
    selectCell(table, row, column);
}

// Puts the chosen function name in place of the part typed so far; an index of -1 takes the
// highlighted row.
void TableEditing::acceptCompletion(int index)
{
    if (!entry || !completion)
        return;
    const int chosen = index == -1 ? entry->popupRow : index;
    if (chosen < 0 || chosen >= completion->names.size())
        return;
    FormulaField *field = formulaBar->field;
    const QString text = field->text();
    const velm::formulas::EditedText edited = velm::formulas::completeFunctionName(
        completion->names.at(chosen), {completion->start, completion->length}, text);
    const int start = completion->start;
    // The old length plus the growth of the whole text. If "=SU" with start 1 and length 2 is
    // completed to "=SUM(", this is 2 + (5 - 3) = 4, and the part inserted is "SUM(".
    const int length = completion->length + int(edited.text.size() - text.size());
    field->setSelection(start, completion->length);
    field->insert(edited.text.mid(start, length));
    field->setCursorPosition(edited.cursor);
    field->setFocus();
    updateAssist();
}

void TableEditing::formulaTextEdited()
{
    if (!entry)
        return;
    entry->pickValid = false;
    // Escape hides the suggestions only until the next edit. This has to come before updateAssist,
    // which decides anew what to show.
    entry->popupDismissed = false;
    formulaBar->setMessage(QString(), false);
    updateAssist();
    formulaOverlay->update();
}

// Handles the keys that open a formula from the cell. True means the key was used up; false leaves
// it to the editor's ordinary typing.
bool TableEditing::handleEditorKey(QKeyEvent *event)
{
    if (editor->isReadOnly() || !editor->isInTable())
        return false;
    const Qt::KeyboardModifiers modifiers = modifiersOf(event);
    if (event->key() == Qt::Key_F2 && modifiers == Qt::NoModifier)
        return editFormula();
    if (event->key() == Qt::Key_Equal && modifiers == Qt::AltModifier)
        return insertFunction(QStringLiteral("SUM"));
    QTextTable *table = nullptr;
    QTextTableCell cell;
    if (!cursorCell(&table, &cell))
        return false;
    // Compares the typed text and not the key, so "=" works on any keyboard layout, with Shift or
    // without.
    if (event->text() == QLatin1String("=") && !(modifiers & (Qt::ControlModifier | Qt::AltModifier))) {
        const QTextCursor cursor = editor->textCursor();
        // An "=" typed over the cell's whole contents replaces them and starts a formula; beside
        // other text it is an ordinary character.
        const bool whole = cursor.selectionStart() <= cell.firstPosition() &&
                           cursor.selectionEnd() >= cell.lastPosition() && cursor.hasSelection();
        if (cellText(cell).isEmpty() || whole)
            return startFormula();
        return false;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        const QTextCharFormat format = cell.format();
        // Enter opens the formula only while the cell still shows the text stored with it. Once
        // other text was typed there, Enter keeps its usual meaning; F2 makes no such test.
        if (format.hasProperty(TextProperty::CellFormula) &&
            cellText(cell) == format.stringProperty(TextProperty::CellFormulaText))
            return editFormula();
    }
    return false;
}

// Handles keys while a formula is open. Visible suggestions come first: they take Escape, Tab,
// Enter and the arrows, which otherwise cancel, commit or are passed on.
bool TableEditing::handleFormulaKey(QKeyEvent *event)
{
    if (!entry)
        return false;
    const bool offers = completion && !popupNames.isEmpty();
    const Qt::KeyboardModifiers modifiers = modifiersOf(event);
    FormulaField *field = formulaBar->field;
    switch (event->key()) {
    case Qt::Key_Escape:
        // With suggestions showing, the first Escape only hides them and a second one cancels the
        // formula.
        if (offers) {
            entry->popupDismissed = true;
            updateAssist();
        } else {
            cancelFormula();
        }
        return true;
    case Qt::Key_Tab:
        // Shift+Tab may arrive as Tab with Shift or as Backtab. Both commit and go back, even
        // while suggestions are offered.
        if (modifiers & Qt::ShiftModifier) {
            commitFormula(previousCell);
        } else if (offers) {
            acceptCompletion(-1);
        } else {
            commitFormula(nextCell);
        }
        return true;
    case Qt::Key_Backtab:
        commitFormula(previousCell);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (offers)
            acceptCompletion(-1);
        else
            commitFormula(down);
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // Without suggestions the arrows are not used here, and the caller may act on them.
        if (!offers)
            return false;
        const int count = int(popupNames.size());
        // Adding count keeps the remainder from being negative. With 3 names, Up from row 0 gives
        // (0 - 1 + 3) % 3 = 2, and Down from row 2 gives (2 + 1 + 3) % 3 = 0.
        entry->popupRow = (entry->popupRow + (event->key() == Qt::Key_Up ? -1 : 1) + count) % count;
        updateAssist();
        return true;
    }
    case Qt::Key_F4: {
        // With a selection its end decides which reference is changed, wherever the cursor stands
        // in it.
        const int position = field->hasSelectedText() ? field->selectionEnd() : field->cursorPosition();
        const auto replacement = velm::formulas::cycleAbsolute(field->text(), position);
        if (!replacement) {
            beep();
            // The key counts as used even when there is no reference to change, so nothing else
            // acts on it.
            return true;
        }
        field->setSelection(replacement->start, replacement->length);
        field->insert(replacement->text);
        field->setCursorPosition(replacement->start + int(replacement->text.size()));
        updateAssist();
        return true;
    }
    default:
        return false;
    }
}

// The message for a cell that shows an error, and nothing for any other. The stored error is the
// fallback; a computed one replaces it, as it may say more about the cause.
std::optional<QString> TableEditing::cellStatusText(QTextTable *table, int row, int column) const
{
    const std::optional<QJsonObject> node = ownCellNode(table, row, column);
    if (!node)
        return std::nullopt;
    const auto shown = velm::formulas::storedError(*node);
    if (!shown)
        return std::nullopt;
    // Only a cell showing an error needs the table: its message comes from computing it.
    velm::formulas::FormulaError error{*shown, QString()};
    if (const auto computed = computedError(table, row, column))
        error = *computed;
    return velm::formulas::errorMessage(error);
}

// Finds the cell's index and tests for merged cells in one pass, then computes just the cells the
// formula depends on. If there are merged cells, or the inputs cannot be gathered, the whole table
// is computed instead.
std::optional<velm::formulas::FormulaError> TableEditing::computedError(QTextTable *table, int row,
                                                                        int column) const
{
    // The cells the formula reads, and what their formulas read, are read one by one: after a
    // change to a large table, reading it whole would hold the window for a second or more.
    const QList<QList<BandCell>> positions = bandedGrid(table);
    std::optional<std::pair<int, int>> at;
    // Every cell covers one grid position when every row holds a cell in each column: a cell
    // spanning several leaves the positions it covers out of its row or the rows below.
    bool single = positions.size() == BandedTable(table).rows();
    std::vector<int> rowCells;
    rowCells.reserve(size_t(positions.size()));
    for (qsizetype i = 0; i < positions.size(); ++i) {
        const QList<BandCell> &cells = positions[i];
        rowCells.push_back(int(cells.size()));
        // In a band of 3 columns, a row with one cell spanning two holds only 2 cells, which makes
        // this false for the whole table.
        if (single)
            single = !cells.isEmpty() && cells.size() == cells.first().band->columns();
        // All cells of a grid row are taken to share the first one's band and row, so only a
        // matching row is searched by column.
        if (!at && !cells.isEmpty() && cells.first().band == table && cells.first().at.row == row) {
            for (qsizetype j = 0; j < cells.size(); ++j)
                if (cells[j].at.column == column)
                    at = std::pair{int(i), int(j)};
        }
    }
    if (!at)
        return std::nullopt;
    const std::optional<QJsonObject> node = ownCellNode(table, row, column);
    if (!node || !velm::formulas::cellFormula(*node))
        return std::nullopt;
    if (single) {
        // A formula reading much of the table is computed from the whole of it, as any other.
        constexpr std::int64_t readLimit = 20000;
        // Takes a row and an index in the same grid that rowCells counts, which is why the
        // positions can be used directly.
        const auto readCell = [&positions](int r, int i) -> std::optional<velm::formulas::CellInput> {
            const BandCell &cell = positions[r][i];
            const std::optional<QJsonObject> held =
                tableCellNode(cell.band->cellAt(cell.at.row, cell.at.column));
            if (!held)
                return std::nullopt;
            return velm::formulas::cellInput(*held);
        };
        // An empty answer is no error in itself; control falls through to the computation over the
        // whole table.
        if (auto inputs =
                velm::formulas::dependedInputs(rowCells, at->first, at->second, readCell, readLimit)) {
            velm::formulas::TableComputation computation(std::move(*inputs), conventions);
            const auto result = computation.result(at->first, at->second);
            // The formula now gives a proper value, so there is no error to report and
            // cellStatusText keeps the stored one.
            if (!result || !result->value.isError())
                return std::nullopt;
            return result->value.error();
        }
    }
    return velm::formulas::cellResult(tableJson(table), at->first, at->second, conventions);
}

} // namespace velm::editor

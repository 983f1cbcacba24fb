// The formula entry: the one cell whose formula is being written in the formula bar, the references
// put into the field, the live assistance while typing, and where the bar and its popup stand.
#include "editor/core/tables/tableediting.h"

#include "editor/core/noteeditor.h"
#include "editor/core/text/tablebands.h"
#include "tables/formulas/assist.h"
#include "tables/formulas/reference.h"
#include "tables/formulas/rewrite.h"
#include "tables/formulawidgets.h"

#include <QApplication>
#include <QLabel>
#include <QTextDocument>
#include <QTimer>
#include <cmath>

namespace velm::editor {

// Keeps one formula entry at a time and ties it to the single field in the bar. beginFormula fills
// that field and stores the entry that the other methods read and update; references arrive
// through insertReference, which records the span it wrote. updateAssist then renews completion,
// hint and colours from the field's text, but leaves moving the bar to a timer. placeFormulaBar
// works with or without an entry: without one it shows the stored formula of the caret's cell and
// writes nothing back.
bool TableEditing::startFormula()
{
    QTextTable *table = nullptr;
    QTextTableCell cell;
    if (!cursorCell(&table, &cell) || editor->isReadOnly())
        return false;
    // Insert Formula always starts from "="; a formula the cell had stays its initial text.
    return beginFormula(table, cell, QStringLiteral("="), 1, 0, true);
}

// start and length select a part of text, and a length below 1 just sets the caret. Returns false
// only for a null table or an invalid cell; the read-only check is left to startFormula.
bool TableEditing::beginFormula(QTextTable *table, const QTextTableCell &cell, const QString &text, int start,
                                int length, bool forceCommit)
{
    if (!table || !cell.isValid())
        return false;
    FormulaField *field = formulaBar->field;
    const auto select = [field, start, length] {
        if (length < 1)
            field->setCursorPosition(start);
        else
            field->setSelection(start, length);
    };
    // Reopening the cell already being written keeps its entry, so initialText and roomStep stay
    // those of the first opening. forceCommit can be switched on here but not off.
    if (entry && entry->table == table && entry->row == cell.row() && entry->column == cell.column()) {
        entry->forceCommit = entry->forceCommit || forceCommit;
        field->setText(text);
        select();
        field->setFocus();
        formulaTextEdited();
        return true;
    }
    // There is one field and one entry, so the earlier formula is committed before either is
    // overwritten.
    if (entry)
        commitFormula(stay);
    // Taken from the cell, not from text: when startFormula opens a cell holding a formula, the
    // field reads "=" while initialText holds the stored formula.
    QString initial = QStringLiteral("=");
    if (const auto formula = validFormulaOf(table, cell.row(), cell.column()))
        initial = velm::formulas::displayedFormula(*formula, conventions);
    FormulaEntry fresh;
    fresh.table = table;
    fresh.row = cell.row();
    fresh.column = cell.column();
    fresh.initialText = initial;
    fresh.forceCommit = forceCommit;
    entry = fresh;
    if (!editor->isReadOnly())
        entry->roomStep = makeRoomForBar(table);
    field->setText(text);
    select();
    placeFormulaBar();
    field->setFocus();
    formulaBar->setMessage(QString(), false);
    updateAssist();
    formulaOverlay->update();
    // Repeated so that the range is still selected after placing, focusing and assisting; a bare
    // caret is not set again.
    if (length > 0)
        select();
    return true;
}

void TableEditing::insertReference(const QString &reference)
{
    if (!entry)
        return;
    FormulaField *field = formulaBar->field;
    const QString text = field->text();
    velm::formulas::TextSpan selection{field->cursorPosition(), 0};
    if (field->hasSelectedText())
        selection = {field->selectionStart(), int(field->selectedText().size())};
    // The span of the last inserted reference is handed on, so that the new text can be worked out
    // with it in view.
    std::optional<velm::formulas::TextSpan> previous;
    if (entry->pickValid)
        previous = velm::formulas::TextSpan{entry->pickStart, entry->pickLength};
    const velm::formulas::InsertedReference inserted =
        velm::formulas::insertReferenceText(reference, text, selection, previous);
    // The number of old characters to give up follows from the sizes. Turning "=A1" into "=B12"
    // gives 3 + 3 - 4 = 2, so "A1" is selected and replaced. This holds as long as the old and new
    // texts differ in that one span only.
    const int replaced = inserted.length + int(text.size()) - int(inserted.text.size());
    if (replaced > 0)
        field->setSelection(inserted.start, replaced);
    else
        field->setCursorPosition(inserted.start);
    field->insert(inserted.text.mid(inserted.start, inserted.length));
    field->setCursorPosition(inserted.start + inserted.length);
    entry->pickValid = true;
    entry->pickStart = inserted.start;
    entry->pickLength = inserted.length;
    updateAssist();
    formulaOverlay->update();
}

// The corners may come in any order and both belong to the range. Merged cells at the corners
// widen it to their full extent.
void TableEditing::insertRangeReference(int row1, int column1, int row2, int column2)
{
    if (!entry || !entry->table)
        return;
    // Rows count across the bands of the one table; no cell spans from one band into another.
    const BandedTable whole(entry->table);
    const auto [firstBand, firstInside] = whole.locate(row1);
    const auto [secondBand, secondInside] = whole.locate(row2);
    if (!firstBand || !secondBand)
        return;
    // For a position inside a merged cell, cellAt returns the whole cell, whose row() and column()
    // are its top left.
    const QTextTableCell first = firstBand->cellAt(firstInside, column1);
    const QTextTableCell second = secondBand->cellAt(secondInside, column2);
    if (!first.isValid() || !second.isValid())
        return;
    const int firstRow = whole.tableRow(firstBand, first.row());
    const int secondRow = whole.tableRow(secondBand, second.row());
    velm::formulas::Region region;
    // Two positions in one merged cell name that cell alone: a 2 by 2 cell at the table's start
    // gives row 0, column 0, not a range of four.
    if (first == second) {
        region = {firstRow, first.column(), firstRow, first.column()};
    } else {
        region.firstRow = std::min(firstRow, secondRow);
        region.firstColumn = std::min(first.column(), second.column());
        // Spans count cells while lastRow is inclusive, hence the minus one: a corner at row 1
        // spanning 2 rows and another at row 0 give max(3, 1) - 1 = 2.
        region.lastRow = std::max(firstRow + first.rowSpan(), secondRow + second.rowSpan()) - 1;
        region.lastColumn = std::max(first.column() + first.columnSpan(), second.column() + second.columnSpan()) - 1;
    }
    insertReference(velm::formulas::regionText(region));
}

void TableEditing::updateAssist()
{
    if (!entry)
        return;
    FormulaField *field = formulaBar->field;
    const QString text = field->text();
    const int cursor = field->cursorPosition();
    const bool selected = field->hasSelectedText();
    std::optional<velm::formulas::Completion> found;
    if (!selected && !entry->popupDismissed)
        found = velm::formulas::functionCompletion(text, cursor);
    const QStringList names = found ? found->names : QStringList();
    // The chosen row survives as long as the same names are offered; a changed list starts again
    // at its top.
    if (names != popupNames)
        entry->popupRow = 0;
    popupNames = names;
    completion = found;
    std::optional<PopupHint> hint;
    // The argument hint does not depend on popupDismissed, so it still shows after the completions
    // were dismissed.
    if (!selected) {
        if (const auto argument = velm::formulas::argumentHint(text, cursor, conventions))
            hint = PopupHint{argument->signature, argument->highlightStart, argument->highlightLength,
                             argument->highlighted};
    }
    formulaPopup->showMatches(names, entry->popupRow, hint);
    if (!selected) {
        QList<ReferenceSpan> spans;
        for (const velm::formulas::ReferenceHighlight &h : velm::formulas::referenceHighlights(text))
            spans.append({h.start, h.length, h.colour});
        colorReferences(field, spans, referenceColors(editor->style().dark));
    }
    scheduleUpdate();
}

// Returns whether an update was already pending. A running timer is left alone, since starting it
// again would push the update back with every key.
bool TableEditing::scheduleUpdate()
{
    const bool running = placementTimer->isActive();
    if (!running)
        placementTimer->start();
    return running;
}

void TableEditing::placeFormulaBar()
{
    formulaOverlay->setGeometry(editor->rect());
    formulaOverlay->raise();
    // An entry whose table is gone is dropped without a commit. Clearing the key makes the next
    // idle placement read its cell afresh.
    if (entry && !entry->table) {
        entry.reset();
        completion.reset();
        popupNames.clear();
        lastPlacementKey.clear();
        formulaBar->setMessage(QString(), false);
    }
    QWidget *focus = QApplication::focusWidget();
    const bool focused = editor->hasFocus() || (focus && formulaBar->isAncestorOf(focus));
    QTextTable *table = nullptr;
    int row = 0;
    int column = 0;
    // Placed again after every key: whether the table holds a formula comes from what its kept
    // computation knows where there is one, which spares a look at every cell of a large table.
    if (entry) {
        table = entry->table;
        row = entry->row;
        column = entry->column;
    } else if (QTextTableCell cell; focused && cursorCell(&table, &cell) && tableHasFormulas(table)) {
        row = cell.row();
        column = cell.column();
    } else {
        formulaBar->hide();
        formulaPopup->hide();
        formulaOverlay->update();
        return;
    }
    // The bar stands above the one table: its first band's top, the columns every band shares.
    const OuterEdges edges = currentOuterEdges(BandedTable(table).first());
    const double left = edges.left;
    const double right = edges.right;
    const double top = edges.top;
    const QRect viewport = editor->viewport()->geometry();

    formulaBar->setAddress(velm::formulas::cellName(BandedTable(table).tableRow(table, row), column));
    if (!entry) {
        // Without an entry the field is refilled only when the table, cell or document revision
        // changes.
        const QString key = QString::number(quintptr(table)) + u':' + QString::number(row) + u':' +
                            QString::number(column) + u':' +
                            QString::number(editor->QTextEdit::document()->revision());
        if (key != lastPlacementKey) {
            lastPlacementKey = key;
            QString shown;
            if (const auto formula = validFormulaOf(table, row, column))
                shown = velm::formulas::displayedFormula(*formula, conventions);
            if (formulaBar->field->text() != shown)
                formulaBar->field->setText(shown);
            if (const auto status = cellStatusText(table, row, column))
                formulaBar->setMessage(*status, true);
            else
                formulaBar->setMessage(QString(), false);
        }
    }
    // At least 200 wide, even where less room is left. With left 100, right 300 and the viewport
    // ending at 900, it is min(800, max(380, 200)) = 380.
    const int width = std::max(200, std::min(viewport.right() - int(left), std::max(380, int(right - left))));
    // The width is applied first so that preferredHeight is asked at the final width.
    formulaBar->resize(width, formulaBar->height());
    const int height = formulaBar->preferredHeight();
    const int x = int(left);
    // The wider gap leaves room for the 18 pixel strip of column letters the overlay paints during
    // an entry. With top 200.6 and height 30, y is 152, or 166 without an entry. A table scrolled
    // upwards leaves the bar at the viewport's top.
    const int y = std::max(int(std::floor(top)) - (entry ? 18 : 4) - height, viewport.top() + 2);
    formulaBar->setGeometry(x, y, width, height);
    formulaBar->show();
    formulaBar->raise();

    const QSize popupSize = formulaPopup->preferredSize();
    if (!entry || (!formulaPopup->hasMatches() && popupSize.height() <= 8)) {
        formulaPopup->hide();
    } else {
        // The popup goes above the bar, and below it only when it would cross the viewport's top.
        int popupY = y - 2 - popupSize.height();
        if (popupY < viewport.top())
            popupY = y + height + 2;
        const int low = viewport.left() + 4;
        // std::clamp needs low <= high, which a popup wider than the viewport would break; it then
        // starts at low.
        const int high = std::max(low, viewport.right() - popupSize.width() - 4);
        const int popupX = std::clamp(x + formulaBar->field->x(), low, high);
        formulaPopup->setGeometry(popupX, popupY, popupSize.width(), popupSize.height());
        formulaPopup->show();
        formulaPopup->raise();
    }
    formulaOverlay->update();
}

} // namespace velm::editor

/*
 * Routes key presses through the editor's own handlers before QTextEdit sees them. `keyPressEvent`
 * is the entry point: it deals with a running drag, the key hook and clipboard keys, then passes
 * the key to `handleKey` and afterwards corrects where the caret ended up. `handleKey` tries the
 * special meanings of Enter, Tab, Backspace and Delete in a fixed order, and what none of them
 * takes goes to the base class. Table steps work on the whole banded table, so a row number here
 * may span several `QTextTable` objects.
 */
#include "editor/core/noteeditor.h"
#include "editor/core/tables/tableprogress.h"

#include "editor/companions/taskblocks.h"

#include "document/ids.h"
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/input/moveplan.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/atoms/processdiagrams.h"
#include "editor/core/cards/eventcards.h"
#include "editor/core/signing/signatureediting.h"
#include "editor/core/tables/tableediting.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;

// Arrow and function keys carry no text, while Enter, Tab and Backspace may carry a control
// character; neither counts as printable. Modifiers are left to the callers.
bool startsWithPrintable(const QKeyEvent *event)
{
    const QString text = event->text();
    return !text.isEmpty() && text.at(0).isPrint();
}

} // namespace

// Created on first use and kept from then on, so callers may hold the reference while the editor
// lives.
ProcessDiagrams &NoteEditor::processDiagrams()
{
    if (!diagrams)
        diagrams = std::make_unique<ProcessDiagrams>(*this);
    return *diagrams;
}

// Creates nothing, unlike `processDiagrams`: `tables` must already be set. `undo` and `redo` test
// the pointer themselves for that reason.
TableEditing &NoteEditor::tableEditing()
{
    return *tables;
}

// The step is built before anything is undone and lives until the function returns, so it also
// spans the plain `QTextEdit::undo`. That one runs only when the step did not take the change back
// itself.
void NoteEditor::undo()
{
    std::optional<TableEditing::HistoryStep> step;
    if (tables)
        step.emplace(*tables, true);
    if (!step || !step->takeInParts())
        QTextEdit::undo();
}

void NoteEditor::redo()
{
    std::optional<TableEditing::HistoryStep> step;
    if (tables)
        step.emplace(*tables, false);
    if (!step || !step->takeInParts())
        QTextEdit::redo();
}

// Returns true for whatever key arrives during a drag, so typing cannot change the document under
// it; only Escape ends the drag. A media drag that is active but not yet started does not hold
// keys back.
bool NoteEditor::cancelDragOnKey(QKeyEvent *event)
{
    const bool escape = event->key() == Qt::Key_Escape;
    if (interaction.mediaDrag.active && interaction.mediaDrag.started) {
        if (escape) {
            interaction.mediaDrag = MediaDrag();
            viewport()->setCursor(Qt::IBeamCursor);
            viewport()->update();
        }
        return true;
    }
    if (interaction.blockDrag.active) {
        if (escape) {
            interaction.blockDrag = BlockDrag();
            viewport()->setCursor(Qt::IBeamCursor);
            viewport()->update();
        }
        return true;
    }
    return false;
}

void NoteEditor::keyPressEvent(QKeyEvent *event)
{
    if (cancelDragOnKey(event))
        return;
    if (interaction.handle.showing) {
        interaction.handle.showing = false;
        viewport()->update();
    }
    // A key the hook takes skips the steps below, including `postKeyHook` and the caret
    // corrections, so emptied atoms are settled here.
    if (keyHook && keyHook(event)) {
        settleEmptiedAtoms();
        return;
    }
    // Under a nonzero policy the three clipboard keys go to the editor's own methods. With policy
    // 0, Copy and Paste run on into `handleKey`, and only Cut is still caught below.
    if (AppClipboard::policy() != 0) {
        if (event->matches(QKeySequence::Copy))
            return copy();
        if (event->matches(QKeySequence::Cut))
            return cut();
        if (event->matches(QKeySequence::Paste))
            return paste();
    }
    // Cutting remembers the headings it takes, so that pasting them back keeps their anchors.
    if (event->matches(QKeySequence::Cut))
        return cut();
    // Runs however the handling ends, also when it ends by an exception.
    struct AfterKey {
        // A reference, so a hook replaced while the key is handled is the one that gets called.
        // `step` is declared later and thus destroyed earlier: the hook runs once the history step
        // is over.
        const PostKeyHook &hook;
        ~AfterKey()
        {
            if (hook)
                hook();
        }
    } after{postKeyHook};
    // Undo and Redo keys take a wide table step back as the menu's entries do.
    std::optional<TableEditing::HistoryStep> step;
    // `QTextEdit` handles these keys internally without calling `NoteEditor::undo` or `redo`, so
    // the step has to be set up here too. If it declines, it stays alive while `handleKey` does
    // the ordinary undo.
    if (!isReadOnly() && (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)))
        step.emplace(tableEditing(), event->matches(QKeySequence::Undo));
    const int before = textCursor().position();
    // Unlike the number in `before`, this cursor shifts with edits made ahead of it or at its
    // position. After plain typing it therefore still equals the caret, which
    // `keepCaretOutOfBandJoints` reads as no movement.
    const QTextCursor was = textCursor();
    QTextCursor typing = textCursor();
    if (step && step->takeInParts()) {
        event->accept();
    } else if (typesIntoBareParagraph(typing, event)) {
        // One edit, so that one Undo takes the character and the paragraph it made; a key that
        // puts in nothing after all leaves the paragraph as it was.
        const QTextBlockFormat bare = typing.blockFormat();
        const QTextCharFormat bareCharacters = typing.blockCharFormat();
        typing.beginEditBlock();
        setBlockRecord(typing, typing.block(), velm::blocks::Block());
        handleKey(event);
        // A block's length counts its separator, so 1 means empty; after typing "a" it is 2 and
        // the new paragraph record stays.
        if (typing.block().length() <= 1) {
            typing.setBlockFormat(bare);
            typing.setBlockCharFormat(bareCharacters);
        }
        typing.endEditBlock();
    } else {
        handleKey(event);
    }
    settleEmptiedAtoms();
    keepCaretOutOfFolds(before);
    keepCaretOutOfBandJoints(was, event->key());
}

void NoteEditor::keepCaretOutOfBandJoints(const QTextCursor &was, int key)
{
    // The paragraph between two bands of a table shows nothing; the caret a key moved there goes
    // on into the band beyond, the way it was going. Text typed there stays (it parts the table).
    QTextCursor cursor = textCursor();
    const QTextBlock block = cursor.block();
    // A length above 1 means the joint holds text, and then the caret may stay in it.
    if (!isBandJoint(block.blockFormat()) || block.length() > 1 || cursor.position() == was.position())
        return;
    QTextTable *above = nullptr;
    QTextTable *below = nullptr;
    if (QTextFrame *parent = cursor.currentFrame()) {
        for (QTextFrame *frame : parent->childFrames()) {
            auto *table = qobject_cast<QTextTable *>(frame);
            if (!table)
                continue;
            // The last table before the joint and the first one after it win, which gives the
            // direct neighbours as `childFrames` lists frames in document order.
            if (table->lastPosition() < block.position())
                above = table;
            else if (!below && table->firstPosition() > block.position())
                below = table;
        }
    }
    const bool forward = cursor.position() > was.position();
    QTextTable *to = forward ? below : above;
    // Both neighbours must be bands of the same table; between two separate tables the caret stays
    // where it is.
    if (!to || !BandedTable(to).bands().contains(forward ? above : below))
        return;
    // Up and Down keep the column the caret was in; other moves enter the band's first or last cell.
    int column = forward ? 0 : to->columns() - 1;
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        // Coming from column 4 into a band of 3 columns gives min(4, 2) = 2, the last column. If
        // the caret was not in a table, the default column above holds.
        if (QTextTable *from = was.currentTable())
            column = std::min(from->cellAt(was).column(), to->columns() - 1);
    }
    const QTextTableCell cell = to->cellAt(forward ? 0 : to->rows() - 1, column);
    if (!cell.isValid())
        return;
    const int target = forward ? cell.firstCursorPosition().position() : cell.lastCursorPosition().position();
    // Keeping the anchor lets a selection extended with Shift grow across the joint instead of
    // being dropped.
    cursor.setPosition(target, cursor.hasSelection() ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    setTextCursor(cursor);
}

void NoteEditor::handleKey(QKeyEvent *event)
{
    if (isReadOnly()) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    if (key == Qt::Key_Escape && todoOffer) {
        dismissTodoBar();
        return;
    }
    // Enter on the numeric keypad carries the keypad modifier; without this mask it would count as
    // a modified Enter and merely break the line.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    const bool printable = startsWithPrintable(event) && !(modifiers & Qt::ControlModifier);
    // Has to come before the handlers below, since they may already change the text.
    if (enter || key == Qt::Key_Backspace || key == Qt::Key_Delete || event->matches(QKeySequence::Cut) ||
        printable)
        checkpointBeforeLargeEdit();

    if (enter) {
        // A modified Enter only breaks the line: "/task" stays text and a task row is not edited.
        if (modifiers == Qt::NoModifier && (taskBlocks().handleEnter() || calendarCards->handleEnter()))
            return;
        if (modifiers != Qt::NoModifier) {
            handleEnter(modifiers == Qt::ShiftModifier);
            return;
        }
        // The order matters: the first handler that returns true consumes the key and the later
        // ones are not asked.
        if (processDiagrams().handleEnter() || signing->handleEnter() || applyEnterRule())
            return;
        handleEnter(false);
        return;
    }

    const bool tab = key == Qt::Key_Tab;
    const bool backtab = key == Qt::Key_Backtab;
    // Comes before the list and code block rules, so inside a table Tab changes cells even when
    // the caret is in a list item.
    if ((tab || backtab) && (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier &&
        textCursor().currentTable()) {
        moveToTableCell(backtab || modifiers == Qt::ShiftModifier ? -1 : 1);
        return;
    }
    // In a paragraph that is neither code nor directly in a list, Tab falls through to the base
    // class.
    if (tab && modifiers == Qt::NoModifier) {
        const Block record = currentBlock(this);
        if (record.kind == BlockKind::codeBlock) {
            QTextCursor cursor = textCursor();
            cursor.insertText(QStringLiteral("\t"));
            setTextCursor(cursor);
            return;
        }
        if (directlyInList(record)) {
            indent();
            return;
        }
    } else if ((tab && modifiers == Qt::ShiftModifier) || backtab) {
        if (!currentBlock(this).levels.isEmpty()) {
            outdent();
            return;
        }
        // Nothing to outdent. Passed on, the key would move the focus to the title with its text selected,
        // and the next key would replace the title.
        if ((modifiers & ~Qt::ShiftModifier) == Qt::NoModifier) {
            QApplication::beep();
            return;
        }
    }

    if (key == Qt::Key_Backspace && modifiers == Qt::NoModifier && handleBackspace())
        return;
    if (key == Qt::Key_Delete && modifiers == Qt::NoModifier && handleDelete())
        return;

    // Must precede the base class call, which inserts at the caret. The result is not needed,
    // because the key is passed on either way.
    typeBesideAtom(event);
    QTextEdit::keyPressEvent(event);
    // Runs after the insertion, so the rule finds the space already in the text.
    if (key == Qt::Key_Space && modifiers == Qt::NoModifier)
        applyPrefixRule();
    else if (event->text() == QLatin1String("["))
        checkNoteLinkTrigger();
}

// Moves the caret out of an atom and inserts nothing itself. The Control and Alt check keeps
// shortcuts from moving the caret.
bool NoteEditor::typeBesideAtom(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (!startsWithPrintable(event) || (modifiers & (Qt::ControlModifier | Qt::AltModifier)))
        return false;
    QTextCursor cursor = textCursor();
    if (!moveOutOfAtom(cursor))
        return false;
    setTextCursor(cursor);
    return true;
}

void NoteEditor::moveToTableCell(int direction)
{
    QTextCursor cursor = textCursor();
    QTextTable *table = cursor.currentTable();
    if (!table)
        return;
    // Rows count across the whole table a band is part of; a row added at the end goes into the
    // last band.
    const BandedTable whole(table);
    const QTextTableCell cell = table->cellAt(cursor);
    int row = whole.tableRow(table, cell.row());
    // Going forward skips the columns a merged cell covers: in a table of 3 columns, a cell at
    // column 1 spanning 2 gives 3, which wraps to column 0 of the next row. Going back from column
    // 0 gives -1, which wraps to column 2 of the row above.
    int column = direction > 0 ? cell.column() + cell.columnSpan() : cell.column() - 1;
    if (column >= whole.columns()) {
        column = 0;
        ++row;
    } else if (column < 0) {
        column = whole.columns() - 1;
        --row;
    }
    // Stepping back from the first cell leaves the caret alone; only stepping forward past the end
    // adds a row.
    if (row < 0)
        return;
    if (row >= whole.rows()) {
        QTextTable *last = whole.bands().last();
        // Remembered as a position because the table is looked up again by it after the bands have
        // been adjusted.
        const int place = whole.firstPosition();
        cursor.beginEditBlock();
        last->appendRows(1);
        const int newRow = last->rows() - 1;
        const Block plain;
        for (int c = 0; c < last->columns(); ++c) {
            QTextTableCell added = last->cellAt(newRow, c);
            // `cellAt` returns the same merged cell for each place it covers; this formats it
            // once, at its own corner.
            if (added.row() != newRow || added.column() != c)
                continue;
            QTextCharFormat format = added.format();
            // Cleared before the merge, which only adds or overwrites properties and would leave a
            // header mark or background in place.
            format.clearProperty(TextProperty::CellHeader);
            format.clearProperty(TextProperty::CellCovered);
            format.clearBackground();
            format.merge(applyMarks({}, plain, currentStyle));
            added.setFormat(format);
            QTextCursor at = added.firstCursorPosition();
            QTextBlockFormat blockFormat = at.blockFormat();
            writeBlock(blockFormat, plain);
            at.setBlockFormat(applyBlockLayout(blockFormat, plain, currentStyle));
        }
        velm::formulas::TableEdit edit;
        edit.kind = velm::formulas::TableEdit::Kind::insertRows;
        // Counted over the whole table, not the band: with bands of 50 and 30 rows the index is
        // 80, while `newRow` is 30. The rewrite shares the edit block with the new row, so one
        // Undo takes both.
        edit.index = row;
        edit.count = 1;
        tableEditing().rewriteFormulas(cursor, last, edit);
        cursor.endEditBlock();
        if (whole.isBanded())
            tableEditing().keepBandsInSize(place);
        table = tableEditing().tableStartingAt(place);
    }
    // Built afresh, since `whole` was made before a row could be added.
    const QTextTableCell target = BandedTable(table).cellAt(row, column);
    if (!target.isValid())
        return;
    // Selects the cell's content, so the next typed character replaces it; in an empty cell both
    // positions coincide and only the caret moves.
    cursor.setPosition(target.firstPosition());
    cursor.setPosition(target.lastPosition(), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

} // namespace velm::editor

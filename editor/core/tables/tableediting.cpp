/*
 * Ties spreadsheet behaviour to one text editor by filtering its events and listening to its
 * document. Keys and mouse events pass through the event filter to the handlers, while menu
 * actions first put the cursor in a cell or check that it is in a table. A document change is
 * matched against the kept computation, which learns of one changed cell or is dropped, and the
 * tables at its ends are queued for a recompute on a zero timer. Flags such as applying, ownEdit
 * and steppingHistory set command and history edits apart from typing, so they must be set before
 * the document changes.
 */
#include "editor/core/tables/tableediting.h"

#include "editor/companions/highlight/codehighlighter.h"
#include "editor/core/tables/tableprogress.h"
#include "editor/core/text/tablebands.h"

#include "editor/core/noteeditor.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "tables/formulas/tablejson.h"
#include "tables/formulawidgets.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

namespace velm::editor {

namespace {

// The keypad flag says where a key sits, not what the user pressed with it.
Qt::KeyboardModifiers modifiersOf(const QKeyEvent *event)
{
    return event->modifiers() & ~Qt::KeypadModifier;
}

// Modifiers are compared as a whole, so Shift+F2 does not match, while Alt with the keypad's
// equals key does, its keypad flag being masked off first.
bool isFormulaShortcut(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = modifiersOf(event);
    return (event->key() == Qt::Key_F2 && modifiers == Qt::NoModifier) ||
           (event->key() == Qt::Key_Equal && modifiers == Qt::AltModifier);
}

} // namespace

TableEditing::TableEditing(NoteEditor *editorWidget)
    : QObject(editorWidget), editor(editorWidget), conventions(velm::formulas::systemConventions())
{
    formulaOverlay = new FormulaOverlay(editor);
    formulaOverlay->painter = [this](QPainter &painter) { paintOverlay(painter); };
    formulaOverlay->setGeometry(editor->rect());
    formulaOverlay->show();

    formulaBar = new FormulaBar(editor);
    formulaBar->hide();
    formulaPopup = new FormulaPopup(editor);
    formulaPopup->hide();

    placementTimer = new QTimer(this);
    placementTimer->setSingleShot(true);
    placementTimer->setInterval(0);
    connect(placementTimer, &QTimer::timeout, this, &TableEditing::placeFormulaBar);
    // Starting a single-shot timer again before it fires only restarts it, so several changes in
    // one pass of the event loop are recomputed together, once the edits that raised them have
    // returned.
    recomputeTimer = new QTimer(this);
    recomputeTimer->setSingleShot(true);
    recomputeTimer->setInterval(0);
    connect(recomputeTimer, &QTimer::timeout, this, &TableEditing::recomputePending);
    autoScrollTimer = new QTimer(this);
    autoScrollTimer->setInterval(100); // Qt's own step for a selection dragged out of the window
    connect(autoScrollTimer, &QTimer::timeout, this, &TableEditing::autoScrollDrag);

    QTextDocument *text = editor->QTextEdit::document();
    // A new command makes redo impossible, so steps waiting for Redo are forgotten. Both removals
    // are needed: if a step recorded under 4 was undone and a new command brings the history to 4
    // again, upper_bound(4) would keep the old record and Undo would take it for the new
    // command's. The second removal drops whatever lies beyond the history's present end.
    connect(text, &QTextDocument::undoCommandAdded, this, [this, text] {
        for (const int undone : std::as_const(undoneSteps))
            wideSteps.erase(undone);
        undoneSteps.clear();
        wideSteps.erase(wideSteps.upper_bound(text->availableUndoSteps()), wideSteps.end());
    });

    // The filters go in after the overlay, bar and popup exist, because eventFilter uses them
    // without null checks.
    editor->installEventFilter(this);
    watchedViewport = editor->viewport();
    watchedViewport->installEventFilter(this);
    formulaBar->field->installEventFilter(this);

    formulaBar->field->keyHook = [this](QKeyEvent *event) { return handleFormulaKey(event); };

    connect(formulaBar->field, &QLineEdit::textEdited, this, &TableEditing::formulaTextEdited);
    connect(formulaBar->field, &QLineEdit::cursorPositionChanged, this, [this] {
        if (entry)
            updateAssist();
    });
    connect(formulaBar, &FormulaBar::functionChosen, this, &TableEditing::insertChosenFunction);
    connect(formulaPopup, &FormulaPopup::nameClicked, this, &TableEditing::acceptCompletion);
    connect(editor, &QTextEdit::cursorPositionChanged, this, &TableEditing::scheduleUpdate);
    connect(editor, &QTextEdit::cursorPositionChanged, this, &TableEditing::cursorMoved);
    connect(editor, &QTextEdit::selectionChanged, this, &TableEditing::cursorMoved);
    connect(editor->verticalScrollBar(), &QScrollBar::valueChanged, this, &TableEditing::scheduleUpdate);
    connect(editor->horizontalScrollBar(), &QScrollBar::valueChanged, this, &TableEditing::scheduleUpdate);
    connect(editor->QTextEdit::document(), &QTextDocument::contentsChange, this, &TableEditing::noteContentsChange);
}

TableEditing::~TableEditing() = default;

void TableEditing::beep() const
{
    QApplication::beep();
}

// Writes the outputs only on success. The table is the innermost one around the cursor, which may
// be a single band, so the cell's row counts from that band's start and needs
// BandedTable::tableRow before it is used as a row of the whole table.
bool TableEditing::cursorCell(QTextTable **table, QTextTableCell *cell) const
{
    const QTextCursor cursor = editor->textCursor();
    QTextTable *current = cursor.currentTable();
    if (!current)
        return false;
    const QTextTableCell at = current->cellAt(cursor);
    if (!at.isValid())
        return false;
    *table = current;
    *cell = at;
    return true;
}

// Here the row counts across all bands, unlike the row of a cell got from cursorCell. A position
// outside the table leaves the cursor where it was.
void TableEditing::moveCursorToCell(QTextTable *table, int row, int column)
{
    if (!table)
        return;
    const QTextTableCell cell = BandedTable(table).cellAt(row, column);
    if (cell.isValid())
        editor->setTextCursor(cell.firstCursorPosition());
}

// Returning true consumes the event, false lets the watched widget handle it as usual. Events of
// the formula field are only observed and always passed on; the handlers for the editor and its
// viewport decide for themselves.
bool TableEditing::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == formulaBar->field) {
        if (event->type() == QEvent::FocusIn && !entry && !editor->isReadOnly()) {
            QTextTable *table = nullptr;
            QTextTableCell cell;
            if (cursorCell(&table, &cell)) {
                QString text = formulaBar->field->text();
                if (text.isEmpty())
                    text = QStringLiteral("=");
                // The text holds at least one character here, so the clamp's bounds are in order.
                // An empty field becomes "=" and its caret moves from 0 to 1, behind the sign; in
                // "=A1+B2" a caret at 4 stays at 4.
                const int position = std::clamp(formulaBar->field->cursorPosition(), 1, int(text.size()));
                const QPointer<QTextTable> guarded(table);
                const int row = cell.row();
                const int column = cell.column();
                // The entry begins after the focus event has been dealt with. By then the table
                // may be gone or another entry open, hence the guarded pointer and the second
                // check; the cell is looked up again from its row and column.
                QTimer::singleShot(0, this, [this, guarded, row, column, text, position] {
                    if (!guarded || entry)
                        return;
                    beginFormula(guarded, guarded->cellAt(row, column), text, position, 0, false);
                });
            }
        } else if (event->type() == QEvent::FocusOut) {
            // Where the focus went is settled only after this event, so the decision waits one
            // turn of the event loop. Focus that moved within the bar or the popup, or an entry
            // that is picking cells, keeps the entry open.
            QTimer::singleShot(0, this, [this] {
                if (!entry || entry->picking)
                    return;
                QWidget *focus = QApplication::focusWidget();
                if (focus && (focus == formulaBar->field || formulaBar->isAncestorOf(focus) ||
                              formulaPopup->isAncestorOf(focus)))
                    return;
                // An open menu or other popup takes the focus for a while; committing now would
                // end the entry under it.
                if (QApplication::activePopupWidget())
                    return;
                commitFormula(stay);
            });
        }
        return false;
    }
    if (watched == editor) {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (forwardingKey)
                return false;
            // The order matters: each handler runs only if those before it declined the key. A
            // band selection gets it first, since the later handlers would act on the cursor's
            // cell alone. A key sent on while forwardingKey is set skips them all, or it would
            // come round again.
            return editAcrossBands(event) || extendSelectionByKey(static_cast<QKeyEvent *>(event)) ||
                   handleEditorKey(static_cast<QKeyEvent *>(event)) || handleTyping(event);
        case QEvent::InputMethod:
            return !forwardingKey && (editAcrossBands(event) || handleTyping(event));
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove: {
            // Outside the viewport: the editor's margins, where the row numbers may stand.
            auto *mouse = static_cast<QMouseEvent *>(event);
            return pickRowHeader(event->type(), mouse->button(), mouse->position());
        }
        case QEvent::Resize:
            formulaOverlay->setGeometry(editor->rect());
            scheduleUpdate();
            return false;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            scheduleUpdate();
            return false;
        case QEvent::ShortcutOverride: {
            auto *key = static_cast<QKeyEvent *>(event);
            // Accepting the override makes Qt deliver the keys as a plain KeyPress instead of
            // triggering a matching shortcut. Outside a table they stay free for other uses.
            if (editor->isInTable() && isFormulaShortcut(key)) {
                event->accept();
                return true;
            }
            return false;
        }
        default:
            return false;
        }
    }
    // Compared with the pointer taken at the start: while the editor is being destroyed its
    // viewport can no longer be asked for.
    if (watched == watchedViewport)
        return handleViewportMouse(event);
    return false;
}

void TableEditing::addMenuItems(QMenu &menu, QTextTable *table, const QTextTableCell &cell)
{
    if (!table || !cell.isValid())
        return;
    const QJsonObject json = tableJson(table);
    const bool merged = velm::formulas::hasMergedCells(json);
    const int headerRows = velm::formulas::hasHeaderRow(json) ? 1 : 0;
    const int columns = velm::formulas::columnCount(json);
    // Rows count across the whole table a band is part of.
    const BandedTable whole(table);
    const int row = whole.tableRow(table, cell.row());
    const int column = cell.column();
    const int rows = whole.rows();
    const QPointer<QTextTable> guarded(table);

    struct Item {
        QString label;
        bool enabled;
        std::function<void()> action;
    };
    // Limits keep a header row in place and moves inside the table. With one header row and 4
    // rows, Up is offered for rows 2 and 3 and Down for rows 1 and 2; with 3 columns, Left is
    // offered for columns 1 and 2 and Right for 0 and 1. Merged cells disable all six.
    const std::vector<Item> items{
        {tr("Move Row Up"), !merged && row > headerRows, [this, guarded, row] { moveRow(guarded, row, -1); }},
        {tr("Move Row Down"), !merged && headerRows <= row && row < rows - 1,
         [this, guarded, row] { moveRow(guarded, row, +1); }},
        {tr("Move Column Left"), !merged && column >= 1,
         [this, guarded, column] { moveColumn(guarded, column, -1); }},
        {tr("Move Column Right"), !merged && column < columns - 1,
         [this, guarded, column] { moveColumn(guarded, column, +1); }},
        {tr("Sort Ascending"), !merged, [this, guarded, column] { sortByColumn(guarded, column, true); }},
        {tr("Sort Descending"), !merged, [this, guarded, column] { sortByColumn(guarded, column, false); }},
    };
    for (const Item &item : items) {
        QAction *action = menu.addAction(item.label);
        action->setEnabled(item.enabled && !editor->isReadOnly());
        connect(action, &QAction::triggered, this, item.action);
    }
    menu.addSeparator();
    // Wraps a command so that it first moves the cursor to the cell the menu was opened for,
    // because the formula commands work on the cursor's cell. The row is the whole table's, as
    // moveCursorToCell expects, and a table deleted while the menu was open makes the action do
    // nothing.
    const auto inCell = [this, guarded, row, column](auto command) {
        return [this, guarded, row, column, command] {
            if (!guarded)
                return;
            moveCursorToCell(guarded, row, column);
            command();
        };
    };
    if (cell.format().hasProperty(TextProperty::CellFormula) && !entry)
        connect(menu.addAction(tr("Edit Formula")), &QAction::triggered, this, inCell([this] { editFormula(); }));
    connect(menu.addAction(tr("Insert Formula")), &QAction::triggered, this, inCell([this] { startFormula(); }));
    QMenu *autoSum = menu.addMenu(tr("AutoSum"));
    const QList<std::pair<QString, QString>> functions{{tr("Sum"), QStringLiteral("SUM")},
                                                       {tr("Average"), QStringLiteral("AVERAGE")},
                                                       {tr("Count"), QStringLiteral("COUNT")},
                                                       {tr("Minimum"), QStringLiteral("MIN")},
                                                       {tr("Maximum"), QStringLiteral("MAX")}};
    for (const auto &[label, name] : functions) {
        QAction *action = autoSum->addAction(label);
        if (name == QLatin1String("SUM"))
            action->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Equal));
        // The name is copied into the lambda, which runs after this function and its list are
        // gone.
        connect(action, &QAction::triggered, this, inCell([this, name = name] { insertFunction(name); }));
    }
}

// The editor is asked for at each use and not kept, so one menu can serve whichever editor is
// current. An empty function or a null menu leaves everything untouched.
void TableEditing::fillFormulaMenu(QMenu *menu, std::function<NoteEditor *()> currentEditor)
{
    if (!menu || !currentEditor)
        return;
    const auto add = [menu, currentEditor](const QString &label, const QKeySequence &shortcut,
                                           std::function<void(TableEditing &)> command) {
        QAction *action = menu->addAction(label);
        if (!shortcut.isEmpty()) {
            action->setShortcut(shortcut);
            // Widget context confines the shortcut to the widgets that hold the action, so that in
            // the editor F2 and Alt+= still arrive as keys for the event filter.
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        QObject::connect(action, &QAction::triggered, menu, [currentEditor, command] {
            NoteEditor *editor = currentEditor();
            // Checked again although the menu greys its actions out: that state is refreshed only
            // when the menu is about to show.
            if (editor && editor->isInTable())
                command(editor->tableEditing());
        });
    };
    add(tr("Insert Formula"), {}, [](TableEditing &t) { t.startFormula(); });
    add(tr("Edit Formula"), QKeySequence(Qt::Key_F2), [](TableEditing &t) { t.editFormula(); });
    menu->addSeparator();
    add(tr("AutoSum"), QKeySequence(Qt::ALT | Qt::Key_Equal),
        [](TableEditing &t) { t.insertFunction(QStringLiteral("SUM")); });
    add(tr("Average"), {}, [](TableEditing &t) { t.insertFunction(QStringLiteral("AVERAGE")); });
    add(tr("Count"), {}, [](TableEditing &t) { t.insertFunction(QStringLiteral("COUNT")); });
    add(tr("Minimum"), {}, [](TableEditing &t) { t.insertFunction(QStringLiteral("MIN")); });
    add(tr("Maximum"), {}, [](TableEditing &t) { t.insertFunction(QStringLiteral("MAX")); });
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, currentEditor] {
        NoteEditor *editor = currentEditor();
        const bool enabled = editor && editor->isInTable() && !editor->isReadOnly();
        for (QAction *action : menu->actions())
            action->setEnabled(enabled);
    });
}

void TableEditing::noteContentsChange(int position, int, int added)
{
    // Cells selected across bands are known by position: an edit ends the selection.
    if (crossSelection && !settingCross)
        clearBandSelection();
    // Writing results back must not count as a change, or each recompute would mark its own output
    // as new input.
    if (live && !ownEdit) {
        // Rows moved, cells rewritten or merged by the table commands: read the table again.
        if (applying)
            live.reset();
        else
            noteLiveChange(position, added);
    }
    if (applying)
        return;
    scheduleUpdate();
    QTextDocument *document = editor->QTextEdit::document();
    // A recompute writes to the document, and any new edit discards what Redo could make again. So
    // nothing is queued during Undo or Redo, nor while undone steps are still waiting.
    if (!document->isUndoRedoEnabled() || document->isRedoAvailable() || steppingHistory)
        return;
    const int last = std::max(0, document->characterCount() - 1);
    // Both ends are looked at, since a change may start outside a table and end in one, or touch
    // two. Positions are clamped to the last valid one: an empty document has one character, its
    // closing paragraph mark, so the limit is 0. The same table may be queued twice.
    for (const int at : {position, position + added}) {
        QTextCursor cursor(document);
        cursor.setPosition(std::clamp(at, 0, last));
        if (QTextTable *table = cursor.currentTable())
            pendingTables.emplace_back(table);
    }
    if (!pendingTables.empty())
        recomputeTimer->start();
}

} // namespace velm::editor

namespace velm::editor {

// Decides whether a change stayed inside one cell. With the first cell starting at 101, text of 5
// characters put in at 95 ends at 100 and is ignored. A change within a single cell marks that
// cell; one that crosses a cell's edge drops the computation. The caller has made sure that live
// is set.
void TableEditing::noteLiveChange(int position, int added)
{
    const BandedTable whole(live->table.data());
    if (!whole.isValid()) {
        live.reset();
        return;
    }
    // Edits before the table's start or after its end leave its cells as they are.
    if (position + added <= whole.firstPosition() - 1 || position > whole.lastPosition())
        return;
    QTextCursor at(live->table->document());
    at.setPosition(position);
    QTextTable *band = at.currentTable();
    // A table nested in a cell is not one of the bands, so a change inside it yields no cell here
    // and drops the computation.
    const QTextTableCell cell = band && whole.bands().contains(band) ? band->cellAt(position) : QTextTableCell();
    if (cell.isValid() && position >= cell.firstPosition() && position + added <= cell.lastPosition()) {
        noteTypedCell(band, cell.row(), cell.column(), true);
        return;
    }
    live.reset();
}

// Takes a row of the band and stores the whole table's row: in a band starting at row 40, row 3 is
// kept as 43. A cell already noted is not added again, so typing ten characters into it leaves one
// entry.
void TableEditing::noteTypedCell(QTextTable *table, int row, int column, bool inOneCell)
{
    if (!live || !table)
        return;
    const BandedTable whole(table);
    if (live->table != whole.first())
        return;
    if (!inOneCell) {
        live.reset();
        return;
    }
    const TablePosition at{whole.tableRow(table, row), column};
    if (std::find(live->changed.begin(), live->changed.end(), at) == live->changed.end())
        live->changed.push_back(at);
}

// Only the outermost instance takes effect. While one is collecting, the test of writtenCells
// fails before the highlighter is detached, so an inner one holds null, all its methods do
// nothing, and its cells go to the outer list.
TableEditing::WrittenCellsFormatted::WrittenCellsFormatted(CodeHighlighter *highlighter)
    : highlighter(highlighter && !writtenCells && highlighter->detachFromChanges() ? highlighter : nullptr)
{
    if (this->highlighter)
        outer = std::exchange(writtenCells, &written);
}

TableEditing::WrittenCellsFormatted::~WrittenCellsFormatted()
{
    if (!highlighter)
        return;
    // The static pointer leads into this object, so it must be put back before the object goes.
    writtenCells = outer;
    highlighter->reattach();
}

void TableEditing::WrittenCellsFormatted::add(QTextTable *table, int row, int column)
{
    if (highlighter && table)
        written.push_back({table, row, column});
}

// Expects the cells to be written already. With runs of 4000 and 10000 cells, between is called
// before cells 4001 and 8001, giving runs of 4000, 4000 and 2000. Without between, everything is
// formatted in one go.
void TableEditing::WrittenCellsFormatted::format(const std::function<void()> &between)
{
    if (!highlighter)
        return;
    // A sort writes every cell of a large table, whose highlighting takes a tenth of a second
    // and more: it goes a run of cells at a time.
    const qsizetype cellsARun = std::max<qsizetype>(1, formattedCellsARun);
    QList<QTextBlock> changed;
    qsizetype inRun = 0;
    // The list is taken out before the loop, so cells added during a stop go into a fresh list
    // instead of changing the one being walked, and a second call does not format the same cells
    // again.
    for (const WrittenCell &cell : std::exchange(written, {})) {
        if (between && ++inRun > cellsARun) {
            highlighter->formatChanged(std::exchange(changed, {}));
            between();
            inRun = 1;
        }
        if (cell.paragraph.isValid()) {
            changed.append(cell.paragraph);
            continue;
        }
        // The table may have been deleted or made smaller since the cell was noted; such a cell is
        // skipped.
        const QTextTableCell at = cell.table ? cell.table->cellAt(cell.row, cell.column) : QTextTableCell();
        if (!at.isValid())
            continue;
        // Found by position: a cursor asks the layout where the cell's text stands.
        QTextDocument *text = cell.table->document();
        const QTextBlock last = text->findBlock(at.lastPosition());
        for (QTextBlock block = text->findBlock(at.firstPosition()); block.isValid(); block = block.next()) {
            changed.append(block);
            if (block == last)
                break;
        }
    }
    highlighter->formatChanged(changed);
}

// Finds the recorded command next to the present position. One that took the history from 7 to 9
// is kept under 9 with 7 as its before: Undo at 9 finds it by key, Redo at 7 by its before,
// provided it is among the undone steps. The old flag is remembered so that nested steps restore
// it properly.
TableEditing::HistoryStep::HistoryStep(TableEditing &tables, bool undoing)
    : tables(tables), undoing(undoing), wasStepping(std::exchange(tables.steppingHistory, true))
{
    const int steps = tables.editor->QTextEdit::document()->availableUndoSteps();
    if (undoing) {
        if (const auto found = tables.wideSteps.find(steps); found != tables.wideSteps.end()) {
            // Marked as undone in advance, which is what lets a later Redo recognise the step.
            tables.undoneSteps.insert(steps);
            step.emplace(*found);
        }
    } else {
        // Redo makes again the step taken back from where the history stands now.
        for (const auto &[after, command] : tables.wideSteps) {
            if (command.before == steps && tables.undoneSteps.count(after)) {
                tables.undoneSteps.erase(after);
                step.emplace(after, command);
                break;
            }
        }
    }
    if (step && step->second.wide)
        held = std::make_unique<HeldLayout>(tables.editor);
}

TableEditing::HistoryStep::~HistoryStep()
{
    // Released by hand because members are destroyed after this body: the layout must be let go
    // while steppingHistory is still set, so that any change this brings counts as history and not
    // as typing.
    held.reset();
    tables.steppingHistory = wasStepping;
}

} // namespace velm::editor

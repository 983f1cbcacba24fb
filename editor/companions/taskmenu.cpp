// The commands of task rows: the row menu, the check circle, moving, duplicating and converting
// rows, the "/task" trigger, and checklist items and pasted to-do items made into tasks.
#include "editor/companions/taskblocks.h"

#include "document/ids.h"
#include "document/zones.h"
#include "editor/companions/notelinkpicker.h"
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/links/editorlinks.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "tasks/tasklink.h"
#include "tasks/taskrecord.h"

#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <memory>
#include <utility>

namespace velm::editor {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::LevelKind;

namespace {

// Only the last level counts: a row in a quote inside a list is not directly in a list, so the
// answer is false.
bool innermostIsList(const QList<velm::blocks::Level> &levels)
{
    return !levels.isEmpty() && velm::blocks::isListKind(levels.last().kind);
}

// Counts characters as a reader sees them, so a letter followed by a combining accent is one. The
// finder starts at 0 and returns -1 past the end, which makes an empty text 0.
int graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

// One function shared by all instances, handed out by reference so that a caller can replace it.
// While it is empty, convertToChecklistItem shows a message box.
TaskBlocks::Confirmation &TaskBlocks::confirmFunction()
{
    static Confirmation function;
    return function;
}

void TaskBlocks::copyTaskLink(const payload::Task &snapshot)
{
    const QString title = snapshot.title.isEmpty() ? tr("Untitled task") : snapshot.title;
    AppClipboard::setMimeData(copyLink(title, QStringLiteral("velmora://task/") + snapshot.id));
}

// Selects the row, then fills the menu by the row's state: a reference gets commands on the row,
// an own row those on its task, and a row with no usable task just its removal. Read-only notes
// keep only the entries that do not edit.
QMenu *TaskBlocks::buildMenu(const QTextBlock &block, const QPoint &globalPoint)
{
    if (!block.isValid())
        return nullptr;
    const Block record = readBlock(block.blockFormat());
    if (!isTaskRecord(record))
        return nullptr;
    const TaskAtomIds ids = atomIds(record.node);
    QTextCursor select(&document());
    // A row is one object character, so selecting from its position to the next covers it.
    // handleEnter recognises exactly this selection and showTask makes the same one.
    select.setPosition(block.position());
    select.setPosition(block.position() + 1, QTextCursor::KeepAnchor);
    editor.setTextCursor(select);
    const bool writable = !editor.isReadOnly();
    const TaskRowState state = rowState(ids.taskId, ids.blockId);
    const std::optional<payload::Task> task = taskFor(ids.taskId);

    auto *menu = new QMenu(&editor);
    QPointer<TaskBlocks> self(this);
    // Actions run after this method has returned, so they capture ids and snapshots by value and
    // find the row again by its block id. The pointer check skips an action once the rows are
    // gone.
    auto add = [&](QMenu *into, const QString &text, std::function<void()> action) {
        QAction *entry = into->addAction(text);
        connect(entry, &QAction::triggered, this, [self, action] {
            if (self)
                action();
        });
        return entry;
    };
    const QString taskId = ids.taskId;
    const QString blockId = ids.blockId;

    if (state == TaskRowState::reference && task) {
        add(menu, tr("Show Task"), [this, taskId] {
            if (taskProvider)
                taskProvider->openNote(taskId);
        });
        const payload::Task snapshot = *task;
        add(menu, tr("Copy Link"), [this, snapshot] { copyTaskLink(snapshot); });
        if (writable)
            add(menu, tr("Remove Reference"), [this, blockId] { removeTaskBlock(blockId); });
        return menu;
    }
    // A deleted task does not qualify, even at its own row, and falls through to the short menu at
    // the end.
    if (state == TaskRowState::own && task && !task->deletedAt) {
        const payload::Task snapshot = *task;
        add(menu, tr("Details…"), [this, taskId] {
            if (taskProvider)
                taskProvider->showDetails(taskId);
        });
        if (writable) {
            // The same test as in toggleCompletion, so the label matches what the click does. A
            // waiting task counts as open and offers Complete.
            const bool closed =
                snapshot.status == QLatin1String("completed") || snapshot.status == QLatin1String("canceled");
            add(menu, closed ? tr("Reopen") : tr("Complete"), [this, taskId] { toggleCompletion(taskId); });
            add(menu, snapshot.flagged ? tr("Remove Flag") : tr("Flag"), [this, snapshot] {
                tasks::TaskPatch change;
                change.flagged = !snapshot.flagged;
                // The inverse patch holds the flag as it was when the menu was built: flagging an
                // unflagged task stores true in the change and false in the way back.
                tasks::TaskPatch back;
                back.flagged = snapshot.flagged;
                runWithUndo(tasks::TaskCommand::update(snapshot.id, change),
                            tasks::TaskCommand::update(snapshot.id, back));
            });
            QMenu *due = menu->addMenu(tr("Due"));
            const QString zone = zoneId();
            // The day is worked out in the same zone that is passed to the due date below, so both
            // agree on where midnight falls. If today is a Monday, the three choices give that
            // Monday, the Tuesday and the Monday after.
            const tasks::LocalDate today =
                tasks::localDayAt(taskProvider ? taskProvider->now() : 0, tasks::timeZone(zone));
            tasks::TaskPatch back;
            back.due = snapshot.due;
            const std::pair<QString, int> choices[] = {
                {tr("Today"), 0}, {tr("Tomorrow"), 1}, {tr("Next Week"), 7}};
            for (const auto &[label, days] : choices) {
                tasks::TaskPatch change;
                change.due = tasks::TaskDate::forDay(tasks::addDays(today, days), zone);
                add(due, label, [this, taskId, change, back] {
                    runWithUndo(tasks::TaskCommand::update(taskId, change), tasks::TaskCommand::update(taskId, back));
                });
            }
            if (snapshot.due) {
                due->addSeparator();
                tasks::TaskPatch clear;
                // An empty date is assigned, not left out: the patch then says that the due date
                // changes to none, whereas the flag patch above does not touch due at all.
                clear.due = std::optional<tasks::TaskDate>();
                add(due, tr("No Due Date"), [this, taskId, clear, back] {
                    runWithUndo(tasks::TaskCommand::update(taskId, clear), tasks::TaskCommand::update(taskId, back));
                });
            }
            menu->addSeparator();
            // The picker opened by pickMoveTarget searches through the editor's note linking, so
            // the entry appears only when that is set.
            if (editor.noteLinking)
                add(menu, tr("Move to Note…"),
                    [this, blockId, globalPoint] { pickMoveTarget(blockId, globalPoint); });
            add(menu, tr("Create Follow-up…"), [this, taskId] {
                if (taskProvider)
                    taskProvider->followUp(taskId);
            });
            add(menu, tr("Duplicate Task"), [this, blockId] { duplicateRow(blockId); });
            add(menu, tr("Convert to Checklist Item"), [this, blockId] { convertToChecklistItem(blockId); });
        }
        menu->addSeparator();
        add(menu, tr("Copy Link"), [this, snapshot] { copyTaskLink(snapshot); });
        if (writable) {
            menu->addSeparator();
            add(menu, tr("Delete Task"), [this, blockId] { removeTaskBlock(blockId); });
        }
        return menu;
    }
    // In a read-only note this leaves the menu empty, which contextMenu checks before showing it.
    if (writable)
        add(menu, tr("Remove"), [this, blockId] { removeTaskBlock(blockId); });
    return menu;
}

// The menu runs until it is closed and is deleted on return. An empty menu is not shown, but the
// event still counts as handled, because the block is a task row.
bool TaskBlocks::contextMenu(const QTextBlock &block, const QPoint &globalPoint)
{
    const std::unique_ptr<QMenu> menu(buildMenu(block, globalPoint));
    if (!menu)
        return false;
    if (!menu->isEmpty())
        menu->exec(globalPoint);
    return true;
}

// Unknown and deleted tasks are left alone. Either direction goes through runWithUndo, so the
// click can be undone together with the row's text edits.
void TaskBlocks::toggleCompletion(const QString &taskId)
{
    const std::optional<payload::Task> task = taskFor(taskId);
    if (!task || task->deletedAt)
        return;
    if (task->status == QLatin1String("completed") || task->status == QLatin1String("canceled"))
        runWithUndo(tasks::TaskCommand::reopen(taskId), tasks::TaskCommand::complete(taskId));
    else
        runWithUndo(tasks::TaskCommand::complete(taskId), tasks::TaskCommand::uncomplete(taskId));
}

void TaskBlocks::pickMoveTarget(const QString &blockId, const QPoint &globalPoint)
{
    if (!editor.noteLinking || editor.isReadOnly())
        return;
    auto *picker = new NoteLinkPicker(editor.noteLinking, QString(), &editor);
    if (auto *field = picker->findChild<QLineEdit *>())
        field->setPlaceholderText(tr("Move to note…"));
    QPointer<TaskBlocks> self(this);
    // The choice arrives later, when the document may have changed. Only the block id is carried
    // over, and moveToNote looks the row up and checks it again.
    connect(picker, &NoteLinkPicker::chosen, this, [this, self, blockId](const NoteLinkCandidate &candidate) {
        if (!self)
            return;
        editor.setFocus(Qt::OtherFocusReason);
        moveToNote(blockId, candidate.id);
    });
    picker->popup(globalPoint);
}

void TaskBlocks::moveToNote(const QString &blockId, const QString &targetNoteId)
{
    const QTextBlock row = blockFor(blockId);
    if (!row.isValid() || targetNoteId.isEmpty() || targetNoteId == noteId())
        return;
    const TaskAtomIds ids = atomIds(readBlock(row.blockFormat()).node);
    const std::optional<payload::Task> task = taskFor(ids.taskId);
    // Only the task's own row can move it; a reference has a different block id and is refused.
    if (!task || task->deletedAt || task->blockId != blockId)
        return;
    // The way back needs the old note and the row's old position. Both arguments are built before
    // runWithUndo starts, while the row is still in the text; once the move has been applied,
    // positionOf could no longer find it.
    runWithUndo(tasks::TaskCommand::move(ids.taskId, targetNoteId),
                tasks::TaskCommand::move(ids.taskId, task->noteId, positionOf(blockId)));
}

void TaskBlocks::duplicateRow(const QString &blockId)
{
    const QTextBlock row = blockFor(blockId);
    if (!row.isValid() || !taskProvider || noteId().isEmpty() || editor.isReadOnly())
        return;
    const Block here = readBlock(row.blockFormat());
    const std::optional<payload::Task> task = taskFor(atomIds(here.node).taskId);
    if (!task)
        return;
    // The copy gets a new task id and a new block id and belongs to the open note, wherever the
    // original lives.
    const QString newBlock = ids::newId();
    payload::Task copy = tasks::duplicateTask(*task, ids::newId(), noteId(), newBlock, taskProvider->now());
    Block record;
    record.kind = BlockKind::node;
    record.node = taskAtom(copy.id, newBlock);
    record.levels = here.levels;
    // Inside a list the copy continues the same item and does not become an item of its own.
    record.continuation = here.continuation || innermostIsList(here.levels);
    record.checked = here.checked;
    QTextCursor cursor(row);
    cursor.beginEditBlock();
    insertBlock(cursor, record, editor.style());
    cursor.endEditBlock();
    // The task is created after its row, since positionOf finds the position by the new block id
    // in the document.
    taskProvider->run(tasks::TaskCommand::create(copy, positionOf(newBlock)), &editor);
    refresh();
}

void TaskBlocks::convertToChecklistItem(const QString &blockId)
{
    const QTextBlock row = blockFor(blockId);
    if (!row.isValid() || !taskProvider || editor.isReadOnly())
        return;
    const Block here = readBlock(row.blockFormat());
    const std::optional<payload::Task> task = taskFor(atomIds(here.node).taskId);
    if (!task)
        return;
    // The question is asked only when something would be lost. A task with just a title that is
    // open or completed converts at once.
    if (task->due || task->flagged || task->status == QLatin1String("waiting") || task->details) {
        const QString title = tr("Convert to a checklist item?");
        const QString text =
            tr("The checklist item keeps the title and whether it is done. The due date, flag and details are not kept.");
        bool yes = false;
        if (confirmFunction()) {
            yes = confirmFunction()(title, text);
        } else {
            yes = QMessageBox::question(&editor, title, text, QMessageBox::Yes | QMessageBox::Cancel,
                                        QMessageBox::Cancel) == QMessageBox::Yes;
        }
        if (!yes)
            return;
    }
    // The question box runs its own event loop, so the document may have changed while it was
    // open. The row is looked up again rather than trusting the block found before.
    const QTextBlock current = blockFor(blockId);
    if (!current.isValid())
        return;
    Block item;
    item.levels = here.levels;
    velm::blocks::Level list;
    list.kind = LevelKind::task;
    list.id = ids::newId();
    const QTextBlock previous = current.previous();
    if (previous.isValid()) {
        const Block before = readBlock(previous.blockFormat());
        // The item joins the checklist right above it by sharing its list id. For a row with 1
        // level, the paragraph before must have 2 levels, the last one a task list; otherwise the
        // fresh id starts a new list.
        if (before.levels.size() == here.levels.size() + 1 && before.levels.last().kind == LevelKind::task)
            list.id = before.levels.last().id;
    }
    item.levels.append(list);
    item.checked = task->status == QLatin1String("completed");
    QTextCursor cursor(current);
    cursor.beginEditBlock();
    // The object character goes first and the paragraph gets its checklist record before the title
    // is inserted. The title is then given the item's character format instead of the row's.
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    editor.setBlockRecord(cursor, current, item);
    cursor.setPosition(current.position());
    cursor.insertText(task->title, applyMarks({}, item, editor.style()));
    cursor.endEditBlock();
    editor.setTextCursor(cursor);
    taskProvider->run(tasks::TaskCommand::convertToChecklist(task->id), &editor);
    refresh();
}

// Edits the text only and runs no task command here. Going through applyChange gives the same
// treatment of tables and of a note's last paragraph as a removal that comes from the store.
void TaskBlocks::removeTaskBlock(const QString &blockId)
{
    if (editor.isReadOnly())
        return;
    QTextCursor cursor(&document());
    cursor.beginEditBlock();
    store::TaskBlockChange removal;
    removal.kind = store::TaskBlockChange::Kind::remove;
    removal.noteId = noteId();
    removal.blockId = blockId;
    applyChange(cursor, removal);
    cursor.endEditBlock();
    editor.setTextCursor(cursor);
}

bool TaskBlocks::handleEnter()
{
    if (editor.isReadOnly())
        return false;
    const QTextCursor cursor = editor.textCursor();
    const QTextBlock block = cursor.block();
    const Block record = readBlock(block.blockFormat());
    if (isTaskRecord(record) && cursor.selectionStart() == block.position() &&
        cursor.selectionEnd() == block.position() + 1)
        return editTitle(atomIds(record.node).blockId);
    if (cursor.hasSelection() || record.kind != BlockKind::paragraph || cursor.currentTable())
        return false;
    // The caret must be at the end of the paragraph, whose length includes the separator: "/task"
    // at position 20 has length 6, and 20 + 6 equals the caret at 25 plus 1.
    if (block.position() + block.length() != cursor.position() + 1)
        return false;
    // The whole paragraph is compared, in lower case, so "/Task" works while "/task milk" stays
    // ordinary text.
    const QString word = block.text().toLower();
    if (word != QLatin1String("/task") && word != QLatin1String("/todo"))
        return false;
    insertNewTaskAt(block, true);
    return true;
}

void TaskBlocks::insertTask()
{
    const QTextCursor cursor = editor.textCursor();
    if (editor.isReadOnly() || cursor.currentTable())
        return;
    const QTextBlock block = cursor.block();
    // Only an empty paragraph may be replaced by the row; one with text is kept.
    insertNewTaskAt(block, readBlock(block.blockFormat()).kind == BlockKind::paragraph && block.text().isEmpty());
}

// Turns the selected checklist items into task rows and returns how many. A first walk finds the
// last item that qualifies; the second converts items and lifts their nested paragraphs out of the
// checklist level, going past the selection if the last item's content does.
int TaskBlocks::convertChecklistToTasks()
{
    if (!taskProvider || noteId().isEmpty() || editor.isReadOnly())
        return 0;
    const QTextCursor selection = editor.textCursor();
    // Block numbers stay valid while rows replace titles of other lengths, which positions would
    // not. This relies on a converted paragraph remaining one paragraph. Without a selection, both
    // numbers are those of the caret's paragraph.
    const int firstNumber = document().findBlock(selection.selectionStart()).blockNumber();
    const int lastNumber = document().findBlock(selection.selectionEnd()).blockNumber();
    // Continuations are excluded because they belong to an item above. A blank title or a text of
    // 1001 graphemes or more leaves the item a checklist item.
    auto convertible = [&](const QTextBlock &block) {
        if (block.blockNumber() < firstNumber || block.blockNumber() > lastNumber)
            return false;
        const Block record = readBlock(block.blockFormat());
        return record.kind == BlockKind::paragraph && !record.continuation && !record.levels.isEmpty() &&
               record.levels.last().kind == LevelKind::task && !payload::normalizeTitle(block.text()).isEmpty() &&
               graphemeCount(block.text()) <= 1000;
    };
    int lastConvertible = -1;
    for (QTextBlock block = document().findBlockByNumber(firstNumber); block.isValid() && block.blockNumber() <= lastNumber;
         block = block.next())
        if (convertible(block))
            lastConvertible = block.blockNumber();

    QList<payload::Task> made;
    QString itemId;
    int itemDepth = 0;
    QTextCursor cursor(&document());
    cursor.beginEditBlock();
    for (QTextBlock block = document().findBlockByNumber(firstNumber); block.isValid(); block = block.next()) {
        // Past the last item to convert, the walk only finishes the paragraphs nested in the item
        // it converted last, so that they stay under its row.
        if (block.blockNumber() > lastConvertible && itemId.isEmpty())
            break;
        Block record = readBlock(block.blockFormat());
        if (convertible(block)) {
            const QString title = payload::normalizeTitle(block.text());
            // This is the id of the list level, which sibling items may share, so the test for
            // nested paragraphs below also looks at depth and continuation.
            itemId = record.levels.last().id;
            itemDepth = int(record.levels.size());
            Block row;
            row.kind = BlockKind::node;
            const QString taskId = ids::newId();
            const QString blockId = ids::newId();
            row.node = taskAtom(taskId, blockId);
            // The row drops the checklist level and keeps what is around it: a checklist inside a
            // bullet leaves the bullet, and the row continues that bullet; a checklist inside a
            // quote leaves only the quote.
            row.levels = record.levels.mid(0, record.levels.size() - 1);
            row.continuation = innermostIsList(row.levels);
            payload::Task task(noteId(), blockId, title, taskProvider->now(), taskId);
            if (record.checked)
                task.status = QStringLiteral("completed");
            made.append(task);
            turnIntoRow(cursor, block, row);
            continue;
        }
        // With the item at depth 2, a paragraph belongs to it if its second level has the same id
        // and it is either nested deeper or a continuation. One at depth 2 without continuation is
        // the next item.
        const bool inside = !itemId.isEmpty() && record.levels.size() >= itemDepth &&
                            record.levels[itemDepth - 1].id == itemId &&
                            (record.levels.size() > itemDepth || record.continuation);
        if (!inside) {
            itemId.clear();
            continue;
        }
        const bool sameDepth = record.levels.size() == itemDepth;
        // Only the converted item's level is taken out. For an item at depth 1, a nested bullet
        // goes from checklist and bullet to just bullet and keeps its other settings, while a
        // continuation at depth 1 ends up with no levels and becomes a plain paragraph.
        record.levels.removeAt(itemDepth - 1);
        if (record.levels.isEmpty()) {
            record.continuation = false;
            record.checked = false;
        } else if (sameDepth) {
            // A paragraph that sat directly in the item now sits directly in the level outside it,
            // and continues that level if it is a list. Its check mark belonged to the removed
            // checklist level, so it is cleared.
            record.continuation = innermostIsList(record.levels);
            record.checked = false;
        }
        editor.setBlockRecord(cursor, block, record);
    }
    cursor.endEditBlock();
    if (made.isEmpty())
        return 0;
    // The tasks are created after the edit block is closed, when the rows are in place and their
    // positions can be read.
    createTasks(made);
    return int(made.size());
}

int TaskBlocks::convertItemsToTasks(const QList<TaskItem> &items, bool joinPrevious)
{
    if (!taskProvider || noteId().isEmpty() || editor.isReadOnly() || items.isEmpty())
        return 0;
    QList<payload::Task> made;
    QTextCursor cursor(&document());
    // Joining the previous edit block makes the conversion part of the undo step just before it,
    // so one undo takes back both.
    if (joinPrevious)
        cursor.joinPreviousEditBlock();
    else
        cursor.beginEditBlock();
    for (const TaskItem &item : items) {
        if (!item.block.isValid())
            continue;
        const Block record = readBlock(item.block.blockFormat());
        Block row;
        row.kind = BlockKind::node;
        const QString taskId = ids::newId();
        const QString blockId = ids::newId();
        row.node = taskAtom(taskId, blockId);
        // Levels are kept up to the first list and the rest is dropped: a bullet inside a quote
        // leaves the quote, and a quote inside a bullet leaves nothing.
        for (const velm::blocks::Level &level : record.levels) {
            if (velm::blocks::isListKind(level.kind))
                break;
            row.levels.append(level);
        }
        payload::Task task(noteId(), blockId, item.title, taskProvider->now(), taskId);
        if (item.checked)
            task.status = QStringLiteral("completed");
        made.append(task);
        turnIntoRow(cursor, item.block, row);
    }
    cursor.endEditBlock();
    if (made.isEmpty())
        return 0;
    createTasks(made);
    return int(made.size());
}

bool TaskBlocks::showTask(const QString &taskId)
{
    const std::optional<payload::Task> task = taskFor(taskId);
    QTextBlock candidate;
    for (QTextBlock block = document().begin(); block.isValid(); block = block.next()) {
        const Block record = readBlock(block.blockFormat());
        if (!isTaskRecord(record))
            continue;
        const TaskAtomIds ids = atomIds(record.node);
        if (ids.taskId != taskId)
            continue;
        // The first row found is the fallback. A later row replaces it only if it is the task's
        // own, so a reference near the top gives way to the own row further down.
        if (!candidate.isValid())
            candidate = block;
        else if (task && ids.blockId == task->blockId) {
            candidate = block;
            break;
        }
    }
    // Rows with a missing task id would match an empty search id, so an empty id is refused here.
    if (!candidate.isValid() || taskId.isEmpty())
        return false;
    editor.revealPosition(candidate.position());
    QTextCursor cursor(&document());
    cursor.setPosition(candidate.position());
    cursor.setPosition(candidate.position() + 1, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
    editor.ensureCursorVisible();
    editor.setFocus(Qt::OtherFocusReason);
    return true;
}

} // namespace velm::editor

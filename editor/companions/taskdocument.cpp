// Task rows and the task store kept in step: block changes applied to the open document, row
// commands on the document's undo stack, pending rows left out of saves, task records carried
// by copies and pasted rows bound to tasks.
#include "editor/companions/taskblocks.h"

#include "document/blockconversion.h"
#include "document/ids.h"
#include "document/parse.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "tasks/taskrecord.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QTimer>
#include <algorithm>

namespace velm::editor {

using velm::blocks::Block;
using velm::blocks::BlockKind;

namespace {

// A paragraph that stands in for a task row the paste cannot keep.
Block textParagraph(const Block &row, const QString &text)
{
    Block paragraph;
    paragraph.levels = row.levels;
    paragraph.checked = row.checked;
    // Continuation survives only when the innermost level is a list: a row nested in nothing but a
    // quote comes out as an ordinary paragraph of that quote, even if the row was marked as a
    // continuation.
    paragraph.continuation =
        row.continuation && !row.levels.isEmpty() && velm::blocks::isListKind(row.levels.last().kind);
    paragraph.runs.append({text, {}, false});
    return paragraph;
}

// The callers pass whether the status is exactly "completed", so a waiting or canceled task gets
// the empty box just like an open one.
QString checkbox(bool completed)
{
    return completed ? QStringLiteral("\u2611") : QStringLiteral("\u2610");
}

} // namespace

// Building the item runs nothing. runWithUndo has already run the command by then and passes it as
// the redo half, with its inverse as the undo half.
TaskUndo::TaskUndo(TaskBlocks *owner, tasks::TaskCommand undo, tasks::TaskCommand redo)
    : blocks(owner), undoCommand(std::move(undo)), redoCommand(std::move(redo))
{
}

// The document has undone or redone the step's text edits by now; the store follows on the
// next turn of the event loop, and not at all once the rows are gone.
void TaskUndo::schedule(const tasks::TaskCommand &command)
{
    if (!blocks)
        return;
    // The command is captured by copy because this undo item may be deleted before the timer
    // fires, for example when applyTaskChanges clears the stacks. The context object makes Qt drop
    // the call if the rows are destroyed first.
    QTimer::singleShot(0, blocks.data(), [owner = blocks, command] {
        if (owner)
            owner->runDeferred(command);
    });
}

void TaskUndo::undo()
{
    schedule(undoCommand);
}

void TaskUndo::redo()
{
    schedule(redoCommand);
}

// Brings the text in line with one change from the store. The caller opens and closes the edit
// block, so several changes can form one undo step. Removing a row that is gone or inserting one
// that is already there does nothing, which lets runDeferred replay a command after the document's
// own undo has restored the text.
void TaskBlocks::applyChange(QTextCursor &cursor, const store::TaskBlockChange &change)
{
    QTextDocument &text = document();
    if (change.kind == store::TaskBlockChange::Kind::remove) {
        const QTextBlock row = blockFor(change.blockId);
        if (!row.isValid())
            return;
        // A document keeps at least one block, so there is no separator to delete along with the
        // row. The object character goes and the block becomes a plain paragraph with plain
        // character formatting.
        if (text.blockCount() == 1) {
            cursor.setPosition(row.position());
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            editor.setBlockRecord(cursor, row, Block());
            cursor.setBlockCharFormat(applyMarks({}, Block(), editor.style()));
            return;
        }
        const QTextBlock previous = row.previous();
        const QTextBlock next = row.next();
        // A row right after a table goes with the separator after it: the one before it is the
        // table's end, which no edit may cross.
        if (previous.isValid() && !QTextCursor(previous).currentTable()) {
            // The selection starts at the separator before the row and stops short of the row's
            // own. For a row at position 10 with length 2 it runs from 9 to 11: the previous
            // separator and the object character.
            cursor.setPosition(row.position() - 1);
            cursor.setPosition(row.position() + row.length() - 1, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        } else if (next.isValid() && !QTextCursor(next).currentTable()) {
            // Here the row goes with its own separator: a row at 10 and a next paragraph at 12
            // give a selection from 10 to 12. The next paragraph's formats are read beforehand and
            // set again afterwards, so that the joined paragraph keeps its own record and not the
            // row's.
            const QTextBlockFormat nextFormat = next.blockFormat();
            const QTextCharFormat nextChars = next.charFormat();
            cursor.setPosition(row.position());
            cursor.setPosition(next.position(), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            cursor.setBlockFormat(nextFormat);
            cursor.setBlockCharFormat(nextChars);
        } else {
            // With no ordinary paragraph on either side, neither separator may go, so the row is
            // emptied and stays as a plain paragraph.
            cursor.setPosition(row.position());
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            editor.setBlockRecord(cursor, row, Block());
        }
        return;
    }

    if (blockFor(change.blockId).isValid())
        return;
    const QList<TaskEntry> entries = topLevelEntries(text);
    const int n = int(entries.size());
    // The index counts top-level entries, a table being one. With 3 entries, a missing index or 9
    // becomes 3 and puts the row after the last entry, while a negative one becomes 0 and puts it
    // first.
    const int i = std::clamp(change.index.value_or(n), 0, n);
    Block record;
    record.kind = BlockKind::node;
    record.node = taskAtom(change.taskId, change.blockId);

    // A note holding just one empty, unnested paragraph has that paragraph turned into the row, so
    // no blank line is left beside it.
    if (n == 1 && !entries[0].table && entries[0].block.text().isEmpty()) {
        const Block only = readBlock(entries[0].block.blockFormat());
        if (only.kind == BlockKind::paragraph && only.levels.isEmpty()) {
            turnIntoRow(cursor, entries[0].block, record);
            return;
        }
    }
    if (i > 0) {
        const TaskEntry &before = entries[i - 1];
        const Block previous = before.table ? tableToBlock(before.table) : readBlock(before.block.blockFormat());
        // The row joins the nesting of the entry before it as a continuation, so it belongs to
        // that item instead of starting a new one.
        if (!previous.levels.isEmpty()) {
            record.levels = previous.levels;
            record.continuation = true;
            record.checked = false;
        }
        if (!before.table) {
            cursor.setPosition(before.block.position());
            insertBlock(cursor, record, editor.style());
            return;
        }
        // The paragraph after a table may be the next entry: the row goes in front of it.
        const int after = before.table->lastPosition() + 1;
        const QTextBlock next = text.findBlock(after);
        cursor.setPosition(after);
        // The split leaves an empty block at this position and pushes the old paragraph down into
        // the new block. Passing that paragraph's own formats keeps its look and record; the empty
        // block in front then becomes the row.
        cursor.insertBlock(next.blockFormat(), next.charFormat());
        turnIntoRow(cursor, text.findBlock(after), record);
        return;
    }
    const QTextBlock first = text.begin();
    cursor.setPosition(first.position());
    cursor.insertBlock(first.blockFormat(), first.charFormat());
    turnIntoRow(cursor, text.begin(), record);
}

// Runs the command in the store first, then applies the block changes it returned for this note.
// The text edits and the undo item share one edit block, so a single undo step covers both. If the
// provider returns no result, the text stays as it is and no undo item is added.
void TaskBlocks::runWithUndo(const tasks::TaskCommand &command, const tasks::TaskCommand &undoCommand)
{
    if (!taskProvider || noteId().isEmpty() || editor.isReadOnly())
        return;
    QTextCursor cursor(&document());
    cursor.beginEditBlock();
    if (const std::optional<store::TaskCommandResult> result = taskProvider->run(command, &editor)) {
        for (const store::TaskBlockChange &change : result->blockChanges)
            if (change.noteId == noteId())
                applyChange(cursor, change);
        document().appendUndoItem(new TaskUndo(this, undoCommand, command));
    }
    cursor.endEditBlock();
    refresh();
}

// Runs the store half of an undo or redo. It appends no undo item, since the step is already on
// the stack, and it opens an edit block only when the result has changes for this note.
void TaskBlocks::runDeferred(const tasks::TaskCommand &command)
{
    if (!taskProvider || noteId().isEmpty())
        return;
    if (const std::optional<store::TaskCommandResult> result = taskProvider->run(command, &editor)) {
        QList<store::TaskBlockChange> mine;
        for (const store::TaskBlockChange &change : result->blockChanges)
            if (change.noteId == noteId())
                mine.append(change);
        if (!mine.isEmpty()) {
            QTextCursor cursor(&document());
            cursor.beginEditBlock();
            for (const store::TaskBlockChange &change : mine)
                applyChange(cursor, change);
            cursor.endEditBlock();
        }
    }
    refresh();
}

void TaskBlocks::applyTaskChanges(const QList<store::TaskBlockChange> &changes)
{
    const QString note = noteId();
    if (note.isEmpty())
        return;
    QList<store::TaskBlockChange> selected;
    for (const store::TaskBlockChange &change : changes) {
        if (change.noteId != note)
            continue;
        const bool shown = blockFor(change.blockId).isValid();
        // Keeps the changes the text does not show yet: an insert whose row is missing, or a
        // removal whose row is still there. An insert with its row present and a removal with its
        // row gone are dropped.
        if ((change.kind == store::TaskBlockChange::Kind::insert) != shown)
            selected.append(change);
    }
    if (selected.isEmpty())
        return;
    const int position = editor.textCursor().position();
    QTextCursor cursor(&document());
    cursor.beginEditBlock();
    for (const store::TaskBlockChange &change : selected)
        applyChange(cursor, change);
    cursor.endEditBlock();
    // These edits have no task command beside them on the undo stack, so undoing them would part
    // the text from the store. Clearing the stacks prevents that, at the price of the user's
    // earlier undo steps.
    document().clearUndoRedoStacks();
    // The character count includes the final separator, so the last valid caret position is one
    // less. The cap matters when removed rows have made the document shorter than the old
    // position.
    setCaret(std::min(position, document().characterCount() - 1));
    refresh();
}

// A pending row names a task the store does not have yet; writing it out would leave the saved
// note pointing at nothing.
doc::Node TaskBlocks::prepareSave(doc::Node document) const
{
    return withoutTasks(std::move(document), pendingTaskIds);
}

doc::Node TaskBlocks::withoutTasks(doc::Node document, const QSet<QString> &taskIds)
{
    if (taskIds.isEmpty())
        return document;
    velm::blocks::BlockList blocks = velm::blocks::fromDocument(document);
    const auto kept = std::remove_if(blocks.begin(), blocks.end(), [&taskIds](const Block &block) {
        return isTaskRecord(block) && taskIds.contains(atomIds(block.node).taskId);
    });
    if (kept == blocks.end())
        return document;
    blocks.erase(kept, blocks.end());
    // The filtered blocks go back through JSON and the parser to become a document node again.
    // Earlier returns skip this round trip when nothing was dropped, and a failed parse returns
    // the document as it was passed in.
    const doc::ParseResult parsed = doc::parse(velm::blocks::toDocument(blocks).toJson());
    return parsed.document ? *parsed.document : document;
}

// Records are keyed by task id, so a task shown in two copied rows is stored once. Tasks that
// cannot be read are skipped, and the "tasks" key is left out when there are none. syncBlocks
// reads the same key on paste.
void TaskBlocks::addTaskRecords(QJsonObject &fragment, const velm::blocks::BlockList &blocks)
{
    QJsonObject records;
    for (const Block &block : blocks) {
        if (!isTaskRecord(block))
            continue;
        const QString taskId = atomIds(block.node).taskId;
        if (const std::optional<payload::Task> task = taskFor(taskId))
            records.insert(taskId, payload::writeTask(*task));
    }
    if (!records.isEmpty())
        fragment.insert(QStringLiteral("tasks"), records);
}

// Replaces task rows by text paragraphs in the same place and with the same nesting, so the list
// keeps its length and order. A row whose task cannot be read still yields an empty box and a
// generic word.
velm::blocks::BlockList TaskBlocks::copySelection(velm::blocks::BlockList blocks)
{
    for (Block &block : blocks) {
        if (!isTaskRecord(block))
            continue;
        const std::optional<payload::Task> task = taskFor(atomIds(block.node).taskId);
        Block line;
        line.levels = block.levels;
        line.continuation = block.continuation;
        line.checked = block.checked;
        const QString text = task ? checkbox(task->status == QLatin1String("completed")) + u' ' + tasks::taskLine(*task)
                                  : checkbox(false) + u' ' + tr("Task");
        line.runs.append({text, {}, false});
        block = std::move(line);
    }
    return blocks;
}

void TaskBlocks::taskLines(QJsonObject &fragment, QStringList &lines, const velm::blocks::BlockList &blocks)
{
    addTaskRecords(fragment, blocks);
    // Lines and blocks are matched by index. With 3 lines and 5 blocks only the first 3 are looked
    // at, and a row whose task cannot be read keeps the line it had.
    const qsizetype count = std::min<qsizetype>(lines.size(), qsizetype(blocks.size()));
    for (qsizetype i = 0; i < count; ++i) {
        const Block &block = blocks[std::size_t(i)];
        if (!isTaskRecord(block))
            continue;
        if (const std::optional<payload::Task> task = taskFor(atomIds(block.node).taskId))
            lines[i] = checkbox(task->status == QLatin1String("completed")) + u' ' + task->title;
    }
}

void TaskBlocks::annotateFragment(QJsonObject &fragment, QStringList &lines, const velm::blocks::BlockList &blocks)
{
    taskLines(fragment, lines, blocks);
}

// Decides what each pasted row becomes: the task's own row again, a reference, the row of a new
// copy, or plain text. Copies are only collected in newTasks; createPastedTasks creates them once
// the rows are in the document, because their positions are read from there.
velm::blocks::BlockList TaskBlocks::syncBlocks(velm::blocks::BlockList blocks, const QJsonObject &fragment,
                                               QList<payload::Task> &newTasks)
{
    // Records from the clipboard may come from any program: only those that read as tasks count,
    // and they only ever seed new tasks of this note.
    QHash<QString, payload::Task> carried;
    const QJsonObject records = fragment.value(QLatin1String("tasks")).toObject();
    for (auto it = records.constBegin(); it != records.constEnd(); ++it)
        if (const std::optional<payload::Task> task = payload::readTask(it.value()))
            carried.insert(it.key(), *task);

    // Block ids must stay unique in the note. The set also grows during the loop: if one paste
    // holds a task's own row twice, the first may keep its block id and the second becomes a copy.
    QSet<QString> present;
    for (QTextBlock block = document().begin(); block.isValid(); block = block.next()) {
        const Block record = readBlock(block.blockFormat());
        if (isTaskRecord(record))
            present.insert(atomIds(record.node).blockId);
    }

    const QString note = noteId();
    for (Block &block : blocks) {
        if (!isTaskRecord(block))
            continue;
        const TaskAtomIds ids = atomIds(block.node);
        const std::optional<payload::Task> stored =
            taskProvider && !ids.taskId.isEmpty() ? taskProvider->task(ids.taskId) : std::nullopt;
        // The cases that keep the task id test the stored task. A clipboard record only fills in
        // as the source for a copy or for text.
        std::optional<payload::Task> source = stored;
        if (!source && carried.contains(ids.taskId))
            source = carried.value(ids.taskId);

        if (!taskProvider || note.isEmpty()) {
            block = textParagraph(block, source ? checkbox(source->status == QLatin1String("completed")) + u' ' +
                                                      source->title
                                                : tr("Task"));
            continue;
        }
        // A row that was cut and pasted back: its task still names this block, and the block is no
        // longer in the document. It keeps both ids, so no second task appears.
        if (stored && stored->blockId == ids.blockId && !ids.blockId.isEmpty() && !present.contains(ids.blockId) &&
            (stored->noteId == note || taskProvider->isTrashedInNote(ids.taskId, ids.blockId))) {
            present.insert(ids.blockId);
            continue;
        }
        // The task lives at another block, so this row stays a reference to it and just gets a
        // fresh block id.
        if (stored && !stored->deletedAt && stored->blockId != ids.blockId) {
            const QString blockId = ids::newId();
            block.node = taskAtom(ids.taskId, blockId);
            present.insert(blockId);
            continue;
        }
        // What remains is mostly a copied own row whose original is still in place, or a task
        // known from the clipboard alone. It becomes a new task of this note with new task and
        // block ids; a blank title falls through to text.
        if (source && !payload::normalizeTitle(source->title).isEmpty()) {
            const QString blockId = ids::newId();
            payload::Task task = tasks::duplicateTask(*source, ids::newId(), note, blockId, taskProvider->now());
            newTasks.append(task);
            block.node = taskAtom(task.id, blockId);
            present.insert(blockId);
            continue;
        }
        block = textParagraph(block, tr("Task"));
    }
    return blocks;
}

// The rows must already be in the document, since the positions come from it, and the provider
// must be set. One createMany command covers the whole list.
void TaskBlocks::createTasks(QList<payload::Task> tasks)
{
    for (payload::Task &task : tasks)
        task.position = positionOf(task.blockId);
    taskProvider->run(tasks::TaskCommand::createMany(tasks), &editor);
    refresh();
}

void TaskBlocks::createPastedTasks(const QList<payload::Task> &tasks)
{
    if (tasks.isEmpty() || !taskProvider)
        return;
    createTasks(tasks);
}

} // namespace velm::editor

// The operations log: each task command runs once per operation id in one transaction with its
// log row, and the task blocks it asks of note documents stay pending in that row until a stored
// document shows them.

#include "store/tasks/taskoperations.h"

#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/values.h"

#include "document/blockconversion.h"
#include "document/ids.h"
#include "document/json.h"
#include "document/timecodec.h"
#include "tasks/reminderdelivery.h"
#include "tasks/taskcommand.h"
#include "tasks/taskerror.h"

#include <QJsonArray>
#include <algorithm>

namespace velm::store {

namespace {


// An operation is pending while its payload still lists changes and applied once that list is
// empty. The SQL below spells out both texts as literals, so a change here must be made there too.
const QString appliedState = QStringLiteral("applied");
const QString pendingState = QStringLiteral("pending");

// These commands bring a task back with reminders it may have had all along. Comparing alert keys
// from before and after would pass over those reminders as unchanged, so executeTaskCommand hands
// cancelPastDeliveries no earlier keys and each one is checked.
bool storesNoEarlierKeys(tasks::TaskCommand::Kind kind)
{
    using Kind = tasks::TaskCommand::Kind;
    return kind == Kind::reopen || kind == Kind::restore || kind == Kind::uncomplete;
}

// Decides whether note documents are written before or after the dispatcher runs.
bool addsTasks(tasks::TaskCommand::Kind kind)
{
    using Kind = tasks::TaskCommand::Kind;
    return kind == Kind::create || kind == Kind::createMany;
}

QSet<QString> blockIdsOf(const QList<TaskBlockChange> &changes)
{
    QSet<QString> ids;
    for (const TaskBlockChange &change : changes)
        ids.insert(change.blockId);
    return ids;
}

// Lets setOperationEdits carry the task ids over when it rewrites a payload. A payload that isn't
// a JSON object gives an empty list.
QStringList payloadTaskIds(const QByteArray &payload)
{
    QStringList ids;
    const std::optional<QJsonValue> json = json::parse(payload, jsonDepthLimit);
    if (!json || !json->isObject())
        return ids;
    for (const QJsonValue &id : json->toObject().value(QStringLiteral("taskIds")).toArray()) {
        if (id.isString())
            ids.append(id.toString());
    }
    return ids;
}

// Rewrites the edits of every pending operation that keep: those a change drops are gone.
void dropEdits(Library &library, const std::function<bool(const TaskBlockChange &)> &drops)
{
    // The operations are read into a list first, so rewriting rows inside the loop doesn't disturb
    // it. The predicate is asked exactly once per change, and supersedePendingEdits collects block
    // ids from inside it.
    for (const PendingOperation &operation : library.pendingOperations()) {
        QList<TaskBlockChange> kept;
        for (const TaskBlockChange &change : operation.changes) {
            if (!drops(change))
                kept.append(change);
        }
        // Rows that lose nothing aren't written. An operation that loses its last change becomes
        // applied in setOperationEdits.
        if (kept.size() != operation.changes.size())
            library.setOperationEdits(operation.id, kept);
    }
}

} // namespace

// The reverse of operationPayload. Entries without a text noteId and blockId, insertions without a
// text taskId and unknown kinds are skipped, so one odd entry doesn't hide the others.
QList<TaskBlockChange> readOperationEdits(const QByteArray &payload)
{
    QList<TaskBlockChange> changes;
    const std::optional<QJsonValue> json = json::parse(payload, jsonDepthLimit);
    if (!json || !json->isObject())
        return changes;
    for (const QJsonValue &element : json->toObject().value(QStringLiteral("changes")).toArray()) {
        const QJsonObject object = element.toObject();
        const QJsonValue noteId = object.value(QStringLiteral("noteId"));
        const QJsonValue blockId = object.value(QStringLiteral("blockId"));
        if (!noteId.isString() || !blockId.isString())
            continue;
        const QString kind = object.value(QStringLiteral("kind")).toString();
        if (kind == QLatin1String("insert")) {
            const QJsonValue taskId = object.value(QStringLiteral("taskId"));
            if (!taskId.isString())
                continue;
            std::optional<qint32> position;
            // A position that can't be read as an integer stays empty, which applyTaskBlockEdit
            // takes as the end of the note.
            if (const std::optional<qint64> number = json::toInt64(object.value(QStringLiteral("position"))))
                position = static_cast<qint32>(*number);
            changes.append(TaskBlockChange::insertion(noteId.toString(), taskId.toString(),
                                                      blockId.toString(), position));
        } else if (kind == QLatin1String("remove")) {
            changes.append(TaskBlockChange::removal(noteId.toString(), blockId.toString()));
        }
    }
    return changes;
}

// For one task t1 to be inserted at position 2 the result has the form
// {"taskIds":["t1"],"changes":[{"noteId":"n1","blockId":"b1","kind":"insert","taskId":"t1","position":2}]}.
// Names and kinds must match what readOperationEdits and payloadTaskIds look for, since rows
// already stored are read back through them.
QByteArray operationPayload(const QStringList &taskIds, const QList<TaskBlockChange> &changes)
{
    QJsonArray list;
    for (const TaskBlockChange &change : changes) {
        QJsonObject object{{QStringLiteral("noteId"), change.noteId},
                           {QStringLiteral("blockId"), change.blockId}};
        if (change.kind == TaskBlockChange::Kind::remove) {
            object.insert(QStringLiteral("kind"), QStringLiteral("remove"));
        } else {
            object.insert(QStringLiteral("kind"), QStringLiteral("insert"));
            object.insert(QStringLiteral("taskId"), change.taskId);
            object.insert(QStringLiteral("position"),
                          change.index ? QJsonValue(*change.index) : QJsonValue(QJsonValue::Null));
        }
        list.append(object);
    }
    return json::compact(QJsonObject{{QStringLiteral("taskIds"), QJsonArray::fromStringList(taskIds)},
                                     {QStringLiteral("changes"), list}});
}

QJsonObject taskNode(const QString &taskId, const QString &blockId)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("task")},
                       {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("taskId"), taskId},
                                                             {QStringLiteral("blockId"), blockId}}}};
}

// Empty for a block that isn't a task node and for a task node without a text blockId.
QString taskBlockId(const blocks::Block &block)
{
    if (block.kind != blocks::BlockKind::node || block.objectType() != QLatin1String("task"))
        return {};
    return block.node.value(QStringLiteral("attrs")).toObject().value(QStringLiteral("blockId")).toString();
}

// Works on the list in place and can be repeated: removing a block that is gone or inserting one
// that is there changes nothing. Resuming depends on this, because an edit may already show in the
// stored document while its operation is still pending.
void applyTaskBlockEdit(const TaskBlockChange &change, blocks::BlockList &list)
{
    const auto isTarget = [&](const blocks::Block &block) { return taskBlockId(block) == change.blockId; };
    if (change.kind == TaskBlockChange::Kind::remove) {
        std::erase_if(list, isTarget);
        // A note keeps at least one block, so removing the last one leaves a default block behind.
        if (list.empty())
            list.push_back(blocks::Block{});
        return;
    }
    if (std::any_of(list.begin(), list.end(), isTarget))
        return;
    const qint64 size = qint64(list.size());
    // A missing position means the end, and one outside the list is pulled to the nearest end.
    // With 3 blocks, no position gives 3, position 7 gives 3 and position -2 gives 0.
    const qint64 index =
        std::clamp<qint64>(change.index.value_or(qint32(std::min<qint64>(size, INT32_MAX))), 0, size);
    blocks::Block block;
    block.kind = blocks::BlockKind::node;
    block.node = taskNode(change.taskId, change.blockId);
    // After a block that sits in a list, the task takes the same levels and is marked as a
    // continuation, so it stays in that item instead of breaking the list or opening an item of
    // its own.
    if (index > 0 && !list[std::size_t(index - 1)].levels.isEmpty()) {
        block.levels = list[std::size_t(index - 1)].levels;
        block.continuation = true;
        block.checked = false;
    }
    list.insert(list.begin() + index, std::move(block));
    // A task placed into an empty note takes the place of its empty paragraph.
    if (list.size() == 2 && index == 1) {
        // Size 2 with index 1 means there was a single block and the task went in after it.
        // Position 0 leaves the paragraph standing below the task, and an empty paragraph with
        // list levels is kept as well.
        const blocks::Block &first = list.front();
        if (first.kind == blocks::BlockKind::paragraph && first.runs.isEmpty() && first.levels.isEmpty())
            list.erase(list.begin());
    }
}

// Oldest first, with the id settling equal times. Resuming applies edits in this order, so a
// removal asked for after an insertion of the same block wins.
QList<PendingOperation> Library::pendingOperations() const
{
    QList<PendingOperation> operations;
    for (const auto &row :
         queryRows(m_connection,
                   QStringLiteral(
                       "SELECT id, payload FROM operations WHERE state = 'pending' ORDER BY created_at, id")))
        operations.append({row.at(0).toString(), readOperationEdits(row.at(1).toString().toUtf8())});
    return operations;
}

// Replaces the changes and keeps the stored task ids. The state follows from the list: empty makes
// the operation applied and stamps applied_at, otherwise it stays pending and the CASE without
// ELSE leaves applied_at NULL.
void Library::setOperationEdits(const QString &operationId, const QList<TaskBlockChange> &changes)
{
    const QVariant payload = queryValue(
        m_connection, QStringLiteral("SELECT payload FROM operations WHERE id = ?"), {operationId});
    const QString state = changes.isEmpty() ? appliedState : pendingState;
    execute(m_connection,
            QStringLiteral(
                "UPDATE operations SET payload = ?, state = ?, applied_at = CASE WHEN ? = 'applied' THEN "
                "? END WHERE id = ?"),
            {QString::fromUtf8(operationPayload(payloadTaskIds(payload.toString().toUtf8()), changes)), state,
             state, now(), operationId});
}

// Drops the pending edits of these blocks, whatever note or operation they belong to, and returns
// the block ids that really had one. executeTaskCommand calls it before inserting its own row, so
// the new edits can't be dropped by their own command.
QSet<QString> Library::supersedePendingEdits(const QSet<QString> &blockIds)
{
    QSet<QString> superseded;
    if (blockIds.isEmpty())
        return superseded;
    dropEdits(*this, [&](const TaskBlockChange &change) {
        if (!blockIds.contains(change.blockId))
            return false;
        superseded.insert(change.blockId);
        return true;
    });
    return superseded;
}

void Library::dropNoteEdits(const QString &noteId)
{
    dropEdits(*this, [&](const TaskBlockChange &change) { return change.noteId == noteId; });
}

// The block ids must be the ones the note shows now, since isSettledBy judges each edit against
// them. Unsettled edits stay pending.
void Library::dropAppliedEdits(const QString &noteId, const QSet<QString> &blockIds)
{
    dropEdits(*this, [&](const TaskBlockChange &change) {
        return change.noteId == noteId && change.isSettledBy(blockIds);
    });
}

// Records a canceled local delivery for reminders whose time had already passed when the command
// ran, so an edit doesn't bring up an old alert. Keys in earlierKeys mark reminders that were
// there before and are left alone; without a set, each reminder is checked.
void Library::cancelPastDeliveries(const QStringList &taskIds,
                                   const std::optional<QSet<QString>> &earlierKeys, qint64 moment)
{
    // Reminders that came due shortly before the moment are spared. At moment 1000000 the cut-off
    // is 940000: a fire time of 940000 is kept and 939999 is canceled.
    const qint64 cutOff = moment - 60000;
    const QString stamp = time::isoUtc(moment);
    for (const payload::Task &task : tasksByIds(taskIds)) {
        for (const payload::Reminder &reminder : taskReminders(task.id)) {
            if (earlierKeys && earlierKeys->contains(tasks::alertKey(reminder)))
                continue;
            const std::optional<qint64> fireAt = tasks::fireTime(reminder, task);
            if (!tasks::appliesTo(reminder, task) || !fireAt || *fireAt >= cutOff)
                continue;
            // A delivery already recorded for this reminder, generation and channel keeps its
            // state. A new generation has no such row and can get one.
            execute(m_connection,
                    QStringLiteral(
                        "INSERT INTO reminder_deliveries (reminder_id, generation, channel, fire_at, state, "
                        "updated_at) VALUES (?, ?, 'local', ?, 'canceled', ?) ON CONFLICT (reminder_id, "
                        "generation, channel) DO NOTHING"),
                    {reminder.id, reminder.generation, time::isoUtc(*fireAt), stamp});
        }
    }
}

QSet<QString> Library::alertKeysOf(const QStringList &taskIds) const
{
    QSet<QString> keys;
    for (const QString &taskId : taskIds) {
        for (const payload::Reminder &reminder : taskReminders(taskId))
            keys.insert(tasks::alertKey(reminder));
    }
    return keys;
}

QSet<QString> Library::taskBlockIds(const QString &noteId) const
{
    QSet<QString> ids;
    for (const auto &row : queryRows(
             m_connection, QStringLiteral("SELECT block_id FROM task_blocks WHERE note_id = ?"), {noteId}))
        ids.insert(row.at(0).toString());
    return ids;
}

void Library::writeNoteDocuments(const QList<NoteDocumentWrite> &writes)
{
    // An editor's document goes in as its own save would: merged with, or kept beside, a version
    // that arrived since the one it stands on.
    for (const NoteDocumentWrite &write : writes) {
        if (write.outsideVersion)
            writeNoteDocument(write);
        else
            saveNoteContent(write.noteId, std::nullopt, write.prepared, false);
    }
}

void Library::reindexNotes(const QSet<QString> &noteIds)
{
    for (const QString &noteId : noteIds)
        reindexNote(noteId);
}

// Supplies the regular dispatcher; the logging and transaction around it don't depend on which one
// is passed.
TaskCommandResult Library::runTaskCommand(const tasks::TaskCommand &command, const QString &operationId,
                                          const QList<NoteDocumentWrite> &writes)
{
    return executeTaskCommand(*this, command, operationId, writes, applyTaskCommand);
}

// The order inside the transaction matters: look for an earlier run, take the alert keys,
// dispatch, cancel past deliveries, settle the block edits, write the log row and only then
// reindex and read back the result. An exception at any step undoes the task changes and the log
// row together, so the same id can be tried again.
TaskCommandResult executeTaskCommand(Library &library, const tasks::TaskCommand &command,
                                     const QString &givenId, const QList<NoteDocumentWrite> &writes,
                                     const TaskCommandDispatcher &dispatcher)
{
    // Without a given id each call counts as a new operation, so only callers that pass their own
    // id are protected from running a command twice.
    const QString operationId = givenId.isEmpty() ? ids::newId() : givenId;
    if (!ids::isUuid(operationId))
        throw tasks::TaskError(tasks::TaskError::invalidId);
    const QSqlDatabase &db = library.database();
    return library.transaction([&]() -> TaskCommandResult {
        const QString hash = command.commandHash();
        const QStringList named = command.taskIds();
        const QString firstId = named.isEmpty() ? QString() : named.first();
        const auto rows = queryRows(
            db, QStringLiteral("SELECT command, entity_id, command_hash FROM operations WHERE id = ?"),
            {operationId});
        if (!rows.empty()) {
            const auto &row = rows.front();
            // A row without a stored hash is compared by command name and first task id alone.
            const QString storedHash = row.at(2).isNull() ? hash : row.at(2).toString();
            if (row.at(0).toString() != command.kindName() || row.at(1).toString() != firstId ||
                storedHash != hash)
                throw tasks::TaskError(tasks::TaskError::operationClash);
            // A repeat runs nothing and writes no documents. It returns the named tasks as they
            // are now and just the block changes still pending, with no reminders or notices.
            TaskCommandResult repeat;
            repeat.operationId = operationId;
            repeat.tasks = library.tasksByIds(named);
            for (const PendingOperation &operation : library.pendingOperations()) {
                if (operation.id == operationId)
                    repeat.blockChanges = operation.changes;
            }
            return repeat;
        }

        TaskCommandContext context;
        context.operationId = operationId;
        context.momentText = library.now();
        context.moment = time::parseIsoUtc(context.momentText).value_or(0);
        // Other commands get the documents first, so the dispatcher works on the notes as the
        // caller has them. Commands that add tasks write them afterwards, when the rows those
        // documents may refer to exist.
        if (!addsTasks(command.kind))
            library.writeNoteDocuments(writes);
        // Must be read before the dispatcher changes any reminder, or new alerts would pass for
        // old ones. Only the named tasks are covered, not the further ones the dispatcher may
        // report.
        const QSet<QString> earlierKeys = library.alertKeysOf(named);
        dispatcher(library, command, context);
        if (addsTasks(command.kind))
            library.writeNoteDocuments(writes);

        QStringList touched = named;
        touched.append(context.furtherTaskIds);
        library.cancelPastDeliveries(
            touched,
            storesNoEarlierKeys(command.kind) ? std::nullopt : std::optional<QSet<QString>>(earlierKeys),
            context.moment);

        const QSet<QString> superseded = library.supersedePendingEdits(blockIdsOf(context.changes));
        QList<TaskBlockChange> pending;
        // A change the stored blocks already satisfy needs no follow-up, unless it replaced a
        // pending edit. That earlier edit may have been handed out in blockChanges, so its
        // successor is kept and returned too. For example, removing a block whose insertion was
        // still pending stays pending although the stored note never showed it.
        for (const TaskBlockChange &change : context.changes) {
            if (superseded.contains(change.blockId) ||
                !change.isSettledBy(library.taskBlockIds(change.noteId)))
                pending.append(change);
        }
        const QString state = pending.isEmpty() ? appliedState : pendingState;
        // The payload holds the named ids, not the further ones, and a repeat of this id is
        // checked against the command, first id and hash stored here.
        execute(db,
                QStringLiteral(
                    "INSERT INTO operations (id, entity, entity_id, command, expected_revision, payload, "
                    "state, created_at, applied_at, command_hash) VALUES (?, 'task', ?, ?, NULL, ?, ?, ?, "
                    "CASE WHEN ? = 'applied' THEN ? END, ?)"),
                {operationId, firstId, command.kindName(),
                 QString::fromUtf8(operationPayload(named, pending)), state, context.momentText, state,
                 context.momentText, hash});
        library.reindexNotes(context.notesToReindex);

        TaskCommandResult result;
        result.operationId = operationId;
        result.tasks = library.tasksByIds(touched);
        result.blockChanges = pending;
        for (const QString &taskId : touched)
            result.reminders.append(library.taskReminders(taskId));
        result.notices = context.notices;
        return result;
    });
}

// Gathers the pending edits by note, so each document is read and saved once however many
// operations touch it. Notes to leave alone keep their edits pending. Returns the notes whose
// documents were saved.
QSet<QString> Library::resumePendingOperations(const QSet<QString> &notesToLeaveAlone)
{
    QStringList order;
    QHash<QString, QList<TaskBlockChange>> byNote;
    for (const PendingOperation &operation : pendingOperations()) {
        for (const TaskBlockChange &change : operation.changes) {
            if (notesToLeaveAlone.contains(change.noteId))
                continue;
            // QHash has no order of its own, so the list keeps the notes in the order of their
            // oldest pending edit.
            if (!byNote.contains(change.noteId))
                order.append(change.noteId);
            byNote[change.noteId].append(change);
        }
    }
    QSet<QString> rewritten;
    for (const QString &noteId : order) {
        // Each note has its own transaction call, so a document's save and the dropping of its
        // edits go together.
        if (transaction([&] { return applyPendingEdits(noteId, byNote.value(noteId)); }))
            rewritten.insert(noteId);
    }
    return rewritten;
}

// True only when a document was saved. False covers a missing document, an unreadable one and one
// that needed no change.
bool Library::applyPendingEdits(const QString &noteId, const QList<TaskBlockChange> &changes)
{
    const auto rows = queryRows(m_connection,
                                QStringLiteral("SELECT d.document_json FROM notes n JOIN note_documents d ON "
                                               "d.note_id = n.id WHERE n.id = ?"),
                                {noteId});
    // The join gives no row when either the note or its document is gone. Its edits could never be
    // carried out, so they are dropped instead of being retried at each resume.
    if (rows.empty()) {
        dropNoteEdits(noteId);
        return false;
    }
    const QByteArray stored = rows.front().at(0).toString().toUtf8();
    const std::optional<PreparedNote> current = documentFromJson(stored);
    if (!current)
        return false; // kept pending: tried again at the next resume
    blocks::BlockList list = blocks::fromDocument(current->document);
    for (const TaskBlockChange &change : changes)
        applyTaskBlockEdit(change, list);
    const PreparedNote edited = prepareNote(blocks::toDocument(list));
    // The edits left the document as it was, so nothing is saved, but those the note's task blocks
    // confirm are still cleared from the log.
    if (edited.documentJson == stored) {
        dropAppliedEdits(noteId, taskBlockIds(noteId));
        return false;
    }
    saveNoteContent(noteId, std::nullopt, edited, false);
    // The document write refreshed the note's task blocks; what they now show is done.
    dropAppliedEdits(noteId, taskBlockIds(noteId));
    // Edits that the saved note still doesn't show remain pending for the next resume.
    return true;
}

} // namespace velm::store

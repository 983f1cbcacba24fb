#pragma once

#include "document/blocks.h"
#include "store/tasks/taskrecords.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace velm::tasks {
class TaskCommand;
}

namespace velm::store {

class Library;

// Carries out one command's own changes to the task tables inside the command's transaction and
// fills the context with the block changes, notes to reindex, further tasks and notices.
using TaskCommandDispatcher =
    std::function<void(Library &, const tasks::TaskCommand &, TaskCommandContext &)>;

// The task tables' dispatcher of every command kind.
void applyTaskCommand(Library &library, const tasks::TaskCommand &command, TaskCommandContext &context);

// Runs a command once under its operation id through the given dispatcher: the log row, the
// earlier writes and the command's own changes commit together or not at all. A repeat of the
// same command answers with the present state; another command under the same id is refused.
TaskCommandResult executeTaskCommand(Library &library, const tasks::TaskCommand &command,
                                     const QString &operationId, const QList<NoteDocumentWrite> &writes,
                                     const TaskCommandDispatcher &dispatcher);

// The payload of an operations row: the ids the command names and its pending block changes.
QList<TaskBlockChange> readOperationEdits(const QByteArray &payload);
QByteArray operationPayload(const QStringList &taskIds, const QList<TaskBlockChange> &changes);

// A task block's node and its block id (empty for any other block).
QJsonObject taskNode(const QString &taskId, const QString &blockId);
QString taskBlockId(const blocks::Block &block);
// Carries out one block change on a note's flat block list.
void applyTaskBlockEdit(const TaskBlockChange &change, blocks::BlockList &blocks);

} // namespace velm::store

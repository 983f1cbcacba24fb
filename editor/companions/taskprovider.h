#pragma once

#include "document/payload.h"
#include "store/tasks/taskblockchange.h"

#include <QString>
#include <optional>

class QTextEdit;

namespace velm::tasks {
class TaskCommand;
}

namespace velm::editor {

// The small marks a task row shows beside its title.
struct TaskIndicators {
    bool hasReminder = false; // at least one of the task's reminders is on
    bool repeats = false;     // the task belongs to an active series
};

// What the editor's task rows ask of the task store. The editor never owns its provider; the
// program's task center implements it.
class TaskProvider {
public:
    virtual ~TaskProvider() = default;

    // The task with that id; nothing when it doesn't exist or can't be read.
    virtual std::optional<payload::Task> task(const QString &taskId) = 0;
    // Runs a command for the editor that issued it (may be null), storing that editor's document
    // with it; empty when it was refused or failed.
    virtual std::optional<store::TaskCommandResult> run(const tasks::TaskCommand &command, QTextEdit *editor) = 0;
    // Whether the task whose home is that block is in the Trash.
    virtual bool isTrashedInNote(const QString &taskId, const QString &blockId) = 0;
    virtual void showDetails(const QString &taskId) = 0;
    virtual void followUp(const QString &taskId) = 0;
    // Asks for the note that holds the task to be opened at the task.
    virtual void openNote(const QString &taskId) = 0;
    virtual TaskIndicators indicators(const QString &taskId) = 0;
    virtual std::optional<QString> noteTitle(const QString &noteId) = 0;
    // The zone id new due dates get.
    virtual QString defaultZone() = 0;
    // Epoch milliseconds.
    virtual qint64 now() = 0;
};

} // namespace velm::editor

#pragma once

#include "document/payload.h"
#include "store/tasks/taskrecords.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace velm::tasks {
class TaskCommand;
}

// The pieces of the task commands that the reminder edits, repeating tasks, task blocks and the
// task import share. Everything runs inside the caller's transaction and throws TaskError or
// StoreError, so a refused command leaves nothing behind.
namespace velm::store {

class Library;

// The task by id, in the Trash included: TaskError 0 when there is none, 5 when it is trashed.
payload::Task liveTask(const Library &library, const QString &taskId);
// Checks and defaults of a task about to be inserted at the moment.
payload::Task prepareNewTask(const Library &library, payload::Task task, qint64 moment,
                             std::optional<qint32> position);
// The cleaning and validation every inserted or updated task goes through.
payload::Task normalizeTask(payload::Task task);
// The history's field list: NULL for none, else the compact JSON array of the texts.
QVariant fieldsJson(const QStringList &fields);

// Reminder edits.
void setReminders(Library &library, const QString &taskId, QList<payload::Reminder> reminders,
                  TaskCommandContext &context);
void rescheduleReminders(Library &library, const payload::Task &before, const payload::Task &after,
                         TaskCommandContext &context);
void snoozeReminder(Library &library, const tasks::TaskCommand &command, TaskCommandContext &context);

// Repeating tasks.
void setRepeat(Library &library, const tasks::TaskCommand &command, TaskCommandContext &context);
void continueSeries(Library &library, const payload::Task &completed, TaskCommandContext &context);
void uncompleteTask(Library &library, const tasks::TaskCommand &command, TaskCommandContext &context);
// The open status a completed task had before its last completion.
std::optional<QString> statusBeforeCompletion(const Library &library, const QString &taskId);
QString lastTaskAction(const Library &library, const QString &taskId);

// Runs one import step in a savepoint of its own: true when it stood, false when it threw and
// its writes were undone.
bool inImportSavepoint(Library &library, const std::function<void()> &step);

} // namespace velm::store

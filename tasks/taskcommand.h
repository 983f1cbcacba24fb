#pragma once

#include "document/payload.h"
#include "tasks/recurrence.h"
#include "document/taskdate.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Every change to tasks travels as one of these commands; the library runs each once per
// operation id and tells a replay from a clash by the command's hash.
namespace velm::tasks {

// The field changes of an update. An unset field is left alone; a clearable field set to
// nothing (an engaged outer optional holding no value) empties the task's field.
struct TaskPatch {
    std::optional<QString> title;
    std::optional<std::optional<QJsonObject>> details;
    std::optional<std::optional<TaskDate>> due;
    std::optional<bool> flagged;
    std::optional<std::optional<QString>> priority;
    std::optional<std::optional<QString>> assignee;
    std::optional<QString> status;
    std::optional<std::optional<QString>> waitingOn;
    std::optional<std::optional<TaskDate>> nextCheck;

    payload::Task applyTo(payload::Task task) const;
    // "title", "details", "due", "flagged", "priority", "assignee", "status", "waitingOn",
    // "nextCheck": those this patch sets, in that order.
    QStringList fieldNames() const;
    // Sets the same fields to the task's present values; applied after this patch it restores
    // the task.
    TaskPatch undoFor(const payload::Task &task) const;
    bool isEmpty() const;
    QJsonObject toJson() const;

    friend bool operator==(const TaskPatch &, const TaskPatch &) = default;
};

class TaskCommand {
public:
    enum class Kind : qint32 {
        create = 0,
        createMany = 1,
        update = 2,
        complete = 3,
        reopen = 4,
        trash = 5,
        restore = 6,
        move = 7,
        convertToChecklist = 8,
        setReminders = 9,
        snooze = 10,
        setRepeat = 11,
        createFollowUp = 12,
        responseReceived = 13,
        uncomplete = 14,
    };

    Kind kind = Kind::complete;
    QList<payload::Task> tasks;
    std::optional<qint32> position;
    QStringList ids;
    TaskPatch patch;
    QString noteId;
    QList<payload::Reminder> reminders;
    QString reminderId;
    qint64 until = 0;
    std::optional<RecurrenceRule> rule;
    bool completeOriginal = false;

    // A blank command: a complete command with nothing filled in.
    TaskCommand() = default;

    static TaskCommand create(const payload::Task &task, std::optional<qint32> position = std::nullopt);
    static TaskCommand createMany(const QList<payload::Task> &tasks);
    static TaskCommand update(const QString &taskId, const TaskPatch &patch);
    static TaskCommand complete(const QString &taskId);
    static TaskCommand reopen(const QString &taskId);
    static TaskCommand trash(const QStringList &taskIds);
    static TaskCommand restore(const QStringList &taskIds);
    static TaskCommand move(const QString &taskId, const QString &noteId,
                            std::optional<qint32> position = std::nullopt);
    static TaskCommand convertToChecklist(const QString &taskId);
    static TaskCommand setReminders(const QString &taskId, const QList<payload::Reminder> &reminders);
    static TaskCommand snooze(const QString &taskId, const QString &reminderId, qint64 until);
    static TaskCommand setRepeat(const QString &taskId, const std::optional<RecurrenceRule> &rule);
    static TaskCommand createFollowUp(const payload::Task &task, const QString &followedTaskId,
                                      const QList<payload::Reminder> &reminders, bool completeOriginal,
                                      std::optional<qint32> position = std::nullopt);
    static TaskCommand responseReceived(const QString &taskId);
    static TaskCommand uncomplete(const QString &taskId);

    // "create", "update", ...; empty for a kind outside the known ones.
    QString kindName() const;
    // Whether the command changes existing tasks without adding, moving, trashing, restoring or
    // converting task blocks, so that the note it travels with is saved first.
    bool editsInPlace() const;
    QStringList taskIds() const;
    // Lowercase hexadecimal SHA-256 of the command's canonical JSON.
    QString commandHash() const;

    friend bool operator==(const TaskCommand &, const TaskCommand &) = default;

private:
    static TaskCommand ofKind(Kind kind, const QStringList &ids);
};

} // namespace velm::tasks

/*
 * Builds task commands, describes them and hashes them. The factories go through one helper that
 * sets the kind and ids, then fill in only what their kind needs, so the remaining fields keep
 * their defaults. A patch can be applied to a task, inverted against it, listed by field name or
 * written as JSON. The hash covers every field of the command and draws on the kind's name and the
 * patch's JSON, so a change to either also changes the hash.
 */
#include "tasks/taskcommand.h"

#include "document/json.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <array>

namespace velm::tasks {

namespace {

// Writes the inner optional of a clearable field: its value through the given writer, or JSON null
// when it is empty. Null therefore means "clear this field", which differs from a key that is
// absent.
template <typename T, typename Write> QJsonValue clearable(const std::optional<T> &value, Write write)
{
    return value ? QJsonValue(write(*value)) : QJsonValue(QJsonValue::Null);
}

QJsonValue textOrNull(const std::optional<QString> &value)
{
    return clearable(value, [](const QString &text) { return text; });
}

QJsonValue dateOrNull(const std::optional<TaskDate> &value)
{
    return clearable(value, [](const TaskDate &date) { return payload::writeTaskDate(date); });
}

} // namespace

// Works on its own copy, so the caller's task is untouched. For a clearable field the outer
// optional is tested and the inner one assigned: a due that is engaged but empty removes the
// task's due date, while an unset due leaves it alone.
payload::Task TaskPatch::applyTo(payload::Task task) const
{
    if (title)
        task.title = *title;
    if (details)
        task.details = *details;
    if (due)
        task.due = *due;
    if (flagged)
        task.flagged = *flagged;
    if (priority)
        task.priority = *priority;
    if (assignee)
        task.assignee = *assignee;
    if (status)
        task.status = *status;
    if (waitingOn)
        task.waitingOn = *waitingOn;
    if (nextCheck)
        task.nextCheck = *nextCheck;
    return task;
}

QStringList TaskPatch::fieldNames() const
{
    QStringList names;
    // Nine pairs in the order the header promises. A new patch field needs a row here, and a
    // branch in applyTo, undoFor and toJson too.
    const std::array<std::pair<bool, const char *>, 9> fields = {{
        {title.has_value(), "title"},
        {details.has_value(), "details"},
        {due.has_value(), "due"},
        {flagged.has_value(), "flagged"},
        {priority.has_value(), "priority"},
        {assignee.has_value(), "assignee"},
        {status.has_value(), "status"},
        {waitingOn.has_value(), "waitingOn"},
        {nextCheck.has_value(), "nextCheck"},
    }};
    for (const auto &[set, name] : fields) {
        if (set)
            names.append(QString::fromLatin1(name));
    }
    return names;
}

// Reads the old values from the task, so it must be given the task as it was before this patch was
// applied. If the patch sets a due date on a task that had none, the undo holds an engaged but
// empty due, and applying it clears the date again.
TaskPatch TaskPatch::undoFor(const payload::Task &task) const
{
    TaskPatch undo;
    if (title)
        undo.title = task.title;
    if (details)
        undo.details = task.details;
    if (due)
        undo.due = task.due;
    if (flagged)
        undo.flagged = task.flagged;
    if (priority)
        undo.priority = task.priority;
    if (assignee)
        undo.assignee = task.assignee;
    if (status)
        undo.status = task.status;
    if (waitingOn)
        undo.waitingOn = task.waitingOn;
    if (nextCheck)
        undo.nextCheck = task.nextCheck;
    return undo;
}

bool TaskPatch::isEmpty() const
{
    // Compares outer optionals too, so a patch that only clears a field is not empty.
    return *this == TaskPatch{};
}

// Writes only the fields that are set. A patch that clears the priority gives {"priority":null},
// and one that leaves it alone gives {}; the command hash relies on that difference.
QJsonObject TaskPatch::toJson() const
{
    QJsonObject o;
    if (title)
        o.insert(QStringLiteral("title"), *title);
    if (details)
        o.insert(QStringLiteral("details"), clearable(*details, [](const QJsonObject &d) { return d; }));
    if (due)
        o.insert(QStringLiteral("due"), dateOrNull(*due));
    if (flagged)
        o.insert(QStringLiteral("flagged"), *flagged);
    if (priority)
        o.insert(QStringLiteral("priority"), textOrNull(*priority));
    if (assignee)
        o.insert(QStringLiteral("assignee"), textOrNull(*assignee));
    if (status)
        o.insert(QStringLiteral("status"), *status);
    if (waitingOn)
        o.insert(QStringLiteral("waitingOn"), textOrNull(*waitingOn));
    if (nextCheck)
        o.insert(QStringLiteral("nextCheck"), dateOrNull(*nextCheck));
    return o;
}

// The common start of the factories. Everything but kind and ids stays at its default, so commands
// built from equal arguments compare equal and hash alike.
TaskCommand TaskCommand::ofKind(Kind kind, const QStringList &ids)
{
    TaskCommand command;
    command.kind = kind;
    command.ids = ids;
    return command;
}

// The ids stay empty for a creation, because the new id travels inside the task; taskIds() reads
// it from there.
TaskCommand TaskCommand::create(const payload::Task &task, std::optional<qint32> position)
{
    TaskCommand command = ofKind(Kind::create, {});
    command.tasks = {task};
    command.position = position;
    return command;
}

TaskCommand TaskCommand::createMany(const QList<payload::Task> &tasks)
{
    TaskCommand command = ofKind(Kind::createMany, {});
    command.tasks = tasks;
    return command;
}

TaskCommand TaskCommand::update(const QString &taskId, const TaskPatch &patch)
{
    TaskCommand command = ofKind(Kind::update, {taskId});
    command.patch = patch;
    return command;
}

TaskCommand TaskCommand::complete(const QString &taskId)
{
    return ofKind(Kind::complete, {taskId});
}

TaskCommand TaskCommand::reopen(const QString &taskId)
{
    return ofKind(Kind::reopen, {taskId});
}

TaskCommand TaskCommand::trash(const QStringList &taskIds)
{
    return ofKind(Kind::trash, taskIds);
}

TaskCommand TaskCommand::restore(const QStringList &taskIds)
{
    return ofKind(Kind::restore, taskIds);
}

// An absent position is kept apart from position 0, here and in the hash.
TaskCommand TaskCommand::move(const QString &taskId, const QString &noteId, std::optional<qint32> position)
{
    TaskCommand command = ofKind(Kind::move, {taskId});
    command.noteId = noteId;
    command.position = position;
    return command;
}

TaskCommand TaskCommand::convertToChecklist(const QString &taskId)
{
    return ofKind(Kind::convertToChecklist, {taskId});
}

TaskCommand TaskCommand::setReminders(const QString &taskId, const QList<payload::Reminder> &reminders)
{
    TaskCommand command = ofKind(Kind::setReminders, {taskId});
    command.reminders = reminders;
    return command;
}

TaskCommand TaskCommand::snooze(const QString &taskId, const QString &reminderId, qint64 until)
{
    TaskCommand command = ofKind(Kind::snooze, {taskId});
    command.reminderId = reminderId;
    command.until = until;
    return command;
}

// An empty rule is a valid argument and is hashed as null.
TaskCommand TaskCommand::setRepeat(const QString &taskId, const std::optional<RecurrenceRule> &rule)
{
    TaskCommand command = ofKind(Kind::setRepeat, {taskId});
    command.rule = rule;
    return command;
}

// The new task goes into tasks and the task it follows into ids, so the two never mix; taskIds()
// joins them again with the new one first.
TaskCommand TaskCommand::createFollowUp(const payload::Task &task, const QString &followedTaskId,
                                        const QList<payload::Reminder> &reminders, bool completeOriginal,
                                        std::optional<qint32> position)
{
    TaskCommand command = ofKind(Kind::createFollowUp, {followedTaskId});
    command.tasks = {task};
    command.reminders = reminders;
    command.completeOriginal = completeOriginal;
    command.position = position;
    return command;
}

TaskCommand TaskCommand::responseReceived(const QString &taskId)
{
    return ofKind(Kind::responseReceived, {taskId});
}

TaskCommand TaskCommand::uncomplete(const QString &taskId)
{
    return ofKind(Kind::uncomplete, {taskId});
}

QString TaskCommand::kindName() const
{
    // Indexed by the number of the Kind, so the order must match the enum. The names are part of
    // the hash: renaming one changes the hash of every command of that kind.
    static constexpr std::array<const char *, 15> names = {
        "create", "createMany", "update",         "complete",           "reopen",
        "trash",  "restore",    "move",           "convertToChecklist", "setReminders",
        "snooze", "setRepeat",  "createFollowUp", "responseReceived",   "uncomplete",
    };
    const auto index = qint32(kind);
    // A Kind cast from a stray number, such as 15, would read past the table; it gets a null
    // string instead.
    if (index < 0 || index >= qint32(names.size()))
        return QString();
    return QString::fromLatin1(names[index]);
}

bool TaskCommand::editsInPlace() const
{
    switch (kind) {
    case Kind::update:
    case Kind::complete:
    case Kind::reopen:
    case Kind::setReminders:
    case Kind::snooze:
    case Kind::setRepeat:
    case Kind::responseReceived:
    case Kind::uncomplete:
        return true;
    // A kind added to the enum counts as not editing in place until it is listed above.
    default:
        return false;
    }
}

// For creations the ids come from the new tasks, for a follow-up from both sources, and otherwise
// from ids as given. A follow-up of task B that creates task A gives A, B.
QStringList TaskCommand::taskIds() const
{
    QStringList result;
    switch (kind) {
    case Kind::create:
    case Kind::createMany:
        for (const payload::Task &task : tasks)
            result.append(task.id);
        return result;
    case Kind::createFollowUp:
        // Without a new task an empty id holds the first place, so the followed task's id still
        // comes second.
        result.append(tasks.isEmpty() ? QString() : tasks.first().id);
        return result + ids;
    default:
        return ids;
    }
}

// Builds one JSON object with every field present, even those the kind does not use, and hashes
// its compact form. QJsonObject keeps its keys sorted, so the order of the inserts below has no
// effect, but arrays keep theirs: trashing A, B and trashing B, A give different hashes.
QString TaskCommand::commandHash() const
{
    QJsonArray taskArray;
    for (const payload::Task &task : tasks)
        taskArray.append(payload::writeTask(task));
    QJsonArray reminderArray;
    for (const payload::Reminder &reminder : reminders) {
        QJsonObject o = payload::writeReminder(reminder);
        // The snooze time and generation are set here explicitly, so that commands whose reminders
        // differ only in these get different hashes.
        if (reminder.snoozedUntil)
            o.insert(QStringLiteral("snoozedUntil"), QJsonValue(qint64(*reminder.snoozedUntil)));
        o.insert(QStringLiteral("generation"), reminder.generation);
        reminderArray.append(o);
    }
    QJsonObject o;
    o.insert(QStringLiteral("kind"), kindName());
    o.insert(QStringLiteral("tasks"), taskArray);
    // Null for no position, so it cannot be confused with position 0.
    o.insert(QStringLiteral("position"), position ? QJsonValue(*position) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("ids"), QJsonArray::fromStringList(ids));
    o.insert(QStringLiteral("patch"), patch.toJson());
    o.insert(QStringLiteral("noteId"), noteId);
    o.insert(QStringLiteral("reminders"), reminderArray);
    o.insert(QStringLiteral("reminderId"), reminderId);
    o.insert(QStringLiteral("until"), QJsonValue(qint64(until)));
    o.insert(QStringLiteral("rule"), rule ? QJsonValue(rule->toJson()) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("completeOriginal"), completeOriginal);
    return QString::fromLatin1(
        QCryptographicHash::hash(json::compact(o), QCryptographicHash::Sha256).toHex());
}

} // namespace velm::tasks

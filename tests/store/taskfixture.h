#pragma once

#include "document/payload.h"

#include <QString>
#include <QUuid>

// Named ids and small records for the task tests: task "t1" has the id of the name, its block the
// id of "blk-t1", note "A" the id of "note-A".
namespace velm::testing {

inline QString namedId(const QString &name)
{
    static const QUuid space = QUuid::fromString(QStringLiteral("0190b5c8-0000-7000-8000-000000000001"));
    return QUuid::createUuidV5(space, name).toString(QUuid::WithoutBraces);
}

inline QString noteOf(const QString &name)
{
    return namedId(QStringLiteral("note-") + name);
}

// An open task made 2025-01-01 in the note's block of its name.
inline payload::Task taskIn(const QString &name, const QString &note = QStringLiteral("A"))
{
    return payload::Task(noteOf(note), namedId(QStringLiteral("blk-") + name), QStringLiteral("Task ") + name,
                         1735689600000, namedId(name));
}

inline payload::Reminder absoluteReminder(const QString &name, const QString &taskName, qint64 at)
{
    payload::Reminder reminder;
    reminder.id = namedId(name);
    reminder.taskId = namedId(taskName);
    reminder.kind = tasks::ReminderKind::absolute;
    reminder.at = at;
    return reminder;
}

inline payload::Reminder offsetReminder(const QString &name, const QString &taskName, qint32 minutes)
{
    payload::Reminder reminder = absoluteReminder(name, taskName, 0);
    reminder.kind = tasks::ReminderKind::dueOffset;
    reminder.minutes = minutes;
    return reminder;
}

} // namespace velm::testing

/*
 * Copies a task into a fresh record and turns status, priority and due values into texts and
 * ranks. Nothing is kept between calls; the current time, zone and locale come in as arguments
 * where they matter. A timed due value is written in its own zone by taskLine but in the viewer's
 * zone by relativeDueText, so the two can name different days.
 */
#include "tasks/taskrecord.h"

#include "document/zones.h"
#include "platform/clocktime.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QLocale>

namespace velm::tasks {

namespace {

QString taskTr(const char *text)
{
    return QCoreApplication::translate("velm::tasks", text);
}

} // namespace

payload::Task duplicateTask(const payload::Task &task, const QString &newId, const QString &noteId,
                            const QString &blockId, qint64 nowMs)
{
    // Fields not assigned below keep what this constructor gives them, so a field added to the
    // record is carried over only when it gets a line here.
    payload::Task copy(noteId, blockId, task.title, nowMs, newId);
    copy.details = task.details;
    copy.due = task.due;
    copy.flagged = task.flagged;
    copy.priority = task.priority;
    copy.assignee = task.assignee;
    return copy;
}

QString taskLine(const payload::Task &task)
{
    QString line = task.title.isEmpty() ? QStringLiteral("Untitled task") : task.title;
    if (!task.due)
        return line;
    const TaskDate &due = *task.due;
    QString when;
    if (due.dateOnly) {
        when = due.date;
    } else {
        when = QDateTime::fromMSecsSinceEpoch(due.at, timeZone(due.zone))
                   .toString(QStringLiteral("yyyy-MM-dd HH:mm")) +
               QLatin1Char(' ') + due.zone;
    }
    return line + QStringLiteral(" (due ") + when + QLatin1Char(')');
}

bool isOpenStatus(const QString &status)
{
    return status == u"open" || status == u"waiting";
}

bool isCompleted(const payload::Task &task)
{
    return task.status == u"completed";
}

qint32 priorityRank(const std::optional<QString> &priority)
{
    if (!priority)
        return -1;
    if (*priority == u"low")
        return 0;
    if (*priority == u"medium")
        return 1;
    if (*priority == u"high")
        return 2;
    return -1;
}

QString priorityLabel(const QString &priority)
{
    if (priority == u"low")
        return taskTr("Low");
    if (priority == u"medium")
        return taskTr("Medium");
    if (priority == u"high")
        return taskTr("High");
    // An unknown priority is returned as it is stored, untranslated.
    return priority;
}

QString relativeDueText(const TaskDate &date, qint64 nowMs, const QTimeZone &viewerZone,
                        const QLocale &locale)
{
    const LocalDate today = localDayAt(nowMs, viewerZone);
    const LocalDate due = date.day(viewerZone);
    // Counts calendar days in the viewer's zone, not elapsed hours: at 23:00, a task due at 01:00
    // the next day has distance 1 and reads "Tomorrow".
    const qint64 distance = dayNumber(due) - dayNumber(today);
    QString text;
    if (distance == 0) {
        text = taskTr("Today");
    } else if (distance == 1) {
        text = taskTr("Tomorrow");
    } else if (distance == -1) {
        text = taskTr("Yesterday");
    } else if (distance >= 2 && distance <= 6) {
        // The range stops at 6 because a day 7 ahead has the same weekday name as today.
        text = locale.dayName(weekday(due), QLocale::LongFormat);
    } else if (due.year == today.year) {
        // The short format only tells whether the month comes first: "M/d/yy" leads to "Mar 5",
        // "dd.MM.yy" to "5 Mar". The year is dropped because it is the current one.
        const QString shortForm = locale.dateFormat(QLocale::ShortFormat).trimmed();
        text = locale.toString(toQDate(due), shortForm.startsWith(u'M') ? QStringLiteral("MMM d")
                                                                        : QStringLiteral("d MMM"));
    } else {
        text = locale.toString(toQDate(due), QLocale::ShortFormat);
    }
    if (!date.dateOnly) {
        text += QLatin1Char(' ') +
                platform::shortTime(QDateTime::fromMSecsSinceEpoch(date.at, viewerZone).time(), locale);
    }
    return text;
}

} // namespace velm::tasks

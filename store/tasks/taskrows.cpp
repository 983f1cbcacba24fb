#include "store/tasks/taskrows.h"
#include "store/tasks/taskvalues.h"

#include "document/json.h"
#include "document/output.h"
#include "document/parse.h"
#include "document/timecodec.h"

#include <QSet>

namespace velm::store {

const QString taskColumns = QStringLiteral(
    "id, note_id, block_id, title, details_json, status, due_kind, due_date, due_at, due_zone, flagged, "
    "waiting_on, next_check_kind, next_check_date, next_check_at, next_check_zone, follow_up_of, series_id, "
    "occurrence_key, completed_at, deleted_at, created_at, updated_at, revision, note_position, priority, "
    "assignee");
const QString reminderColumns =
    QStringLiteral("id, task_id, kind, absolute_at, offset_minutes, date_only_hour, "
                   "date_only_minute, snoozed_until, generation, enabled, created_at");
const QString taskSeriesColumns =
    QStringLiteral("id, rule, anchor_kind, anchor_date, anchor_at, anchor_zone, active, revision");

namespace {

constexpr int jsonDepthLimit = 192;

bool present(const QVariant &value)
{
    return value.isValid() && !value.isNull();
}

std::optional<QString> optionalText(const QVariant &value)
{
    if (!present(value))
        return std::nullopt;
    return value.toString();
}

const QSet<QString> &statusNames()
{
    static const QSet<QString> names = {QStringLiteral("open"), QStringLiteral("waiting"),
                                        QStringLiteral("completed"), QStringLiteral("canceled")};
    return names;
}

const QSet<QString> &priorityNames()
{
    static const QSet<QString> names = {QStringLiteral("low"), QStringLiteral("medium"),
                                        QStringLiteral("high")};
    return names;
}

std::optional<QJsonObject> readDetails(const QVariant &value)
{
    if (!present(value))
        return std::nullopt;
    const std::optional<QJsonValue> json = json::parse(value.toString().toUtf8(), jsonDepthLimit);
    if (!json)
        return std::nullopt;
    const doc::ParseResult parsed = doc::parse(*json);
    if (!parsed.document)
        return std::nullopt;
    return parsed.document->toJson();
}

bool isOne(const QVariant &value)
{
    return present(value) && value.toLongLong() == 1;
}

} // namespace

std::optional<tasks::TaskDate> readTaskDate(const QList<QVariant> &row, int first)
{
    if (!present(row.value(first + 3)))
        return std::nullopt;
    const QString zone = row.value(first + 3).toString();
    const QString kind = row.value(first).toString();
    if (kind == QLatin1String("date")) {
        const QVariant date = row.value(first + 1);
        if (!present(date) || !payload::isIsoDate(date.toString()))
            return std::nullopt;
        tasks::TaskDate value;
        value.dateOnly = true;
        value.date = date.toString();
        value.zone = zone;
        return value;
    }
    if (kind == QLatin1String("instant")) {
        const std::optional<qint64> at = optionalTime(row.value(first + 2));
        if (!at)
            return std::nullopt;
        tasks::TaskDate value;
        value.at = *at;
        value.zone = zone;
        return value;
    }
    return std::nullopt;
}

payload::Task readTaskRow(const QList<QVariant> &row)
{
    payload::Task task;
    task.id = row.value(0).toString();
    task.noteId = row.value(1).toString();
    task.blockId = row.value(2).toString();
    task.title = row.value(3).toString();
    task.details = readDetails(row.value(4));
    const QString status = row.value(5).toString();
    task.status = statusNames().contains(status) ? status : QStringLiteral("open");
    task.due = readTaskDate(row, 6);
    task.flagged = isOne(row.value(10));
    task.waitingOn = optionalText(row.value(11));
    task.nextCheck = readTaskDate(row, 12);
    task.followUpOf = optionalText(row.value(16));
    task.seriesId = optionalText(row.value(17));
    task.occurrenceKey = optionalText(row.value(18));
    task.completedAt = optionalTime(row.value(19));
    task.deletedAt = optionalTime(row.value(20));
    task.createdAt = optionalTime(row.value(21)).value_or(0);
    task.updatedAt = optionalTime(row.value(22)).value_or(0);
    task.revision = row.value(23).toInt();
    task.position = row.value(24).toInt();
    const std::optional<QString> priority = optionalText(row.value(25));
    if (priority && priorityNames().contains(*priority))
        task.priority = priority;
    task.assignee = optionalText(row.value(26));
    return task;
}

std::optional<payload::Reminder> readReminderRow(const QList<QVariant> &row)
{
    payload::Reminder reminder;
    const QString kind = row.value(2).toString();
    if (kind == QLatin1String("absolute")) {
        const std::optional<qint64> at = optionalTime(row.value(3));
        if (!at)
            return std::nullopt;
        reminder.kind = tasks::ReminderKind::absolute;
        reminder.at = *at;
        reminder.minutes = 0;
    } else if (kind == QLatin1String("due_offset")) {
        if (!present(row.value(4)))
            return std::nullopt;
        reminder.kind = tasks::ReminderKind::dueOffset;
        reminder.minutes = row.value(4).toInt();
        reminder.at = 0;
    } else if (kind == QLatin1String("next_check")) {
        reminder.kind = tasks::ReminderKind::nextCheck;
        reminder.at = 0;
        reminder.minutes = 0;
    } else {
        return std::nullopt;
    }
    reminder.id = row.value(0).toString();
    reminder.taskId = row.value(1).toString();
    reminder.dateOnlyHour = row.value(5).toInt();
    reminder.dateOnlyMinute = row.value(6).toInt();
    reminder.snoozedUntil = optionalTime(row.value(7));
    reminder.generation = row.value(8).toInt();
    reminder.enabled = isOne(row.value(9));
    return reminder;
}

std::optional<tasks::Series> readSeriesRow(const QList<QVariant> &row)
{
    const std::optional<QJsonValue> json = json::parse(row.value(1).toString().toUtf8(), jsonDepthLimit);
    if (!json)
        return std::nullopt;
    std::optional<tasks::RecurrenceRule> rule = tasks::RecurrenceRule::fromJson(*json);
    if (!rule)
        return std::nullopt;
    tasks::Series series;
    series.rule = *rule;
    if (row.value(2).toString() == QLatin1String("date")) {
        const QVariant date = row.value(3);
        if (!present(date) || !payload::isIsoDate(date.toString()))
            return std::nullopt;
        series.anchor.dateOnly = true;
        series.anchor.date = date.toString();
    } else {
        const std::optional<qint64> at = optionalTime(row.value(4));
        if (!at)
            return std::nullopt;
        series.anchor.at = *at;
    }
    series.anchor.zone = row.value(5).toString();
    series.id = row.value(0).toString();
    series.active = isOne(row.value(6));
    series.revision = row.value(7).toInt();
    return series;
}

QList<QVariant> taskDateColumns(const std::optional<tasks::TaskDate> &date)
{
    if (!date)
        return {QVariant(), QVariant(), QVariant(), QVariant()};
    if (date->dateOnly)
        return {QStringLiteral("date"), date->date, QVariant(), date->zone};
    return {QStringLiteral("instant"), QVariant(), time::isoUtc(date->at), date->zone};
}

QVariant taskDetailsValue(const payload::Task &task)
{
    if (!task.details)
        return {};
    return QString::fromUtf8(json::compact(*task.details));
}

QString detailsText(const payload::Task &task)
{
    if (!task.details)
        return QString();
    const doc::ParseResult parsed = doc::parse(*task.details);
    return parsed.document ? doc::plainText(*parsed.document) : QString();
}

QVariant instantValue(const std::optional<qint64> &instant)
{
    return instant ? QVariant(time::isoUtc(*instant)) : QVariant();
}

QList<QVariant> reminderKindColumns(const payload::Reminder &reminder)
{
    switch (reminder.kind) {
    case tasks::ReminderKind::absolute:
        return {QStringLiteral("absolute"), time::isoUtc(reminder.at), QVariant()};
    case tasks::ReminderKind::dueOffset:
        return {QStringLiteral("due_offset"), QVariant(), reminder.minutes};
    case tasks::ReminderKind::nextCheck:
        break;
    }
    return {QStringLiteral("next_check"), QVariant(), QVariant()};
}

} // namespace velm::store

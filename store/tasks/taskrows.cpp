/*
 * Turns task, reminder and series rows into records, and records back into values a statement can
 * bind. A task row may come as a list of QVariant or straight from SQLite; two small adapters give
 * both the same interface, so one set of templates decodes either. Reminder and series rows are
 * read from QVariant lists alone. Columns are found by position, so a reader works only on a query
 * that selects the matching column list in its order. Text that doesn't parse ends as an unset
 * field, a default or a dropped row, depending on how much of the record rests on it.
 */
#include "store/tasks/taskrows.h"
#include "store/tasks/taskvalues.h"

#include "document/json.h"
#include "document/output.h"
#include "document/parse.h"
#include "document/timecodec.h"
#include "store/core/nativerows.h"
#include "store/core/values.h"

#include <QSet>

namespace velm::store {

// Positions count from 0: due_kind is 6, next_check_kind 12, follow_up_of 16, assignee 26. A
// column put anywhere but at the end shifts the later indexes in readTaskRowOf, and each date's
// four columns must stay together as kind, date, at, zone.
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

} // namespace

namespace {

// One row's columns as the readers take them apart: the values QSqlQuery gave, or SQLite's own
// row. Both read NULL as absent, and a text, number or NULL the same way.
class VariantColumns {
public:
    explicit VariantColumns(const QList<QVariant> &row) : m_row(row) {}
    // A row shorter than the column list reads its lacking columns as absent instead of running
    // past the end.
    bool has(int column) const { return column < m_row.size() && present(m_row.at(column)); }
    QString text(int column) const { return m_row.value(column).toString(); }
    QByteArray utf8(int column) const { return text(column).toUtf8(); }
    qint64 integer(int column) const { return m_row.value(column).toLongLong(); }

private:
    // Held by reference, so the adapter must not outlive the row. The readers build it as a call
    // argument, and it ends with that call.
    const QList<QVariant> &m_row;
};

class NativeColumns {
public:
    explicit NativeColumns(const NativeRows &row) : m_row(row) {}
    bool has(int column) const { return !m_row.isNull(column); }
    QString text(int column) const { return m_row.text(column); }
    // The column's bytes go to the JSON parser without the way through QString that VariantColumns
    // takes.
    QByteArray utf8(int column) const { return m_row.bytes(column).toByteArray(); }
    qint64 integer(int column) const { return m_row.integer(column); }

private:
    const NativeRows &m_row;
};

template <typename Columns>
std::optional<QString> optionalTextOf(const Columns &row, int column)
{
    if (!row.has(column))
        return std::nullopt;
    return row.text(column);
}

// NULL and unreadable time text give the same empty result, so a caller can't tell the two apart.
template <typename Columns>
std::optional<qint64> optionalTimeOf(const Columns &row, int column)
{
    if (!row.has(column))
        return std::nullopt;
    return time::parseIsoUtc(row.text(column));
}

template <typename Columns>
std::optional<QJsonObject> readDetailsOf(const Columns &row, int column)
{
    if (!row.has(column))
        return std::nullopt;
    const std::optional<QJsonValue> json = json::parse(row.utf8(column), jsonDepthLimit);
    if (!json)
        return std::nullopt;
    const doc::ParseResult parsed = doc::parse(*json);
    if (!parsed.document)
        return std::nullopt;
    // Written out again from the parsed document, so callers get what doc::parse made of the
    // details and not the stored JSON as it was.
    return parsed.document->toJson();
}

// The date's kind is at first, then date, at and zone: for the due date first is 6 and the zone is
// column 9.
template <typename Columns>
std::optional<tasks::TaskDate> readTaskDateOf(const Columns &row, int first)
{
    // Both kinds need a zone, so its absence settles the answer early. A task without a date is
    // written as four NULLs and leaves here.
    if (!row.has(first + 3))
        return std::nullopt;
    const QString zone = row.text(first + 3);
    const QString kind = row.text(first);
    if (kind == QLatin1String("date")) {
        if (!row.has(first + 1))
            return std::nullopt;
        const QString date = row.text(first + 1);
        if (!payload::isIsoDate(date))
            return std::nullopt;
        tasks::TaskDate value;
        value.dateOnly = true;
        value.date = date;
        value.zone = zone;
        return value;
    }
    if (kind == QLatin1String("instant")) {
        const std::optional<qint64> at = optionalTimeOf(row, first + 2);
        if (!at)
            return std::nullopt;
        tasks::TaskDate value;
        value.at = *at;
        value.zone = zone;
        return value;
    }
    return std::nullopt;
}

// Gives a task whatever the row holds: a damaged column costs only its own field, so one bad value
// can't make a task vanish from a list. Reminder and series readers drop the row instead.
template <typename Columns>
payload::Task readTaskRowOf(const Columns &row)
{
    payload::Task task;
    task.id = row.text(0);
    task.noteId = row.text(1);
    task.blockId = row.text(2);
    task.title = row.text(3);
    task.details = readDetailsOf(row, 4);
    const QString status = row.text(5);
    // An unknown status reads as open, which keeps the task among the ones still to be done.
    task.status = statusNames().contains(status) ? status : QStringLiteral("open");
    task.due = readTaskDateOf(row, 6);
    task.flagged = row.has(10) && row.integer(10) == 1;
    task.waitingOn = optionalTextOf(row, 11);
    task.nextCheck = readTaskDateOf(row, 12);
    task.followUpOf = optionalTextOf(row, 16);
    task.seriesId = optionalTextOf(row, 17);
    task.occurrenceKey = optionalTextOf(row, 18);
    task.completedAt = optionalTimeOf(row, 19);
    task.deletedAt = optionalTimeOf(row, 20);
    task.createdAt = optionalTimeOf(row, 21).value_or(0);
    task.updatedAt = optionalTimeOf(row, 22).value_or(0);
    task.revision = int(row.integer(23));
    task.position = int(row.integer(24));
    const std::optional<QString> priority = optionalTextOf(row, 25);
    if (priority && priorityNames().contains(*priority))
        task.priority = priority;
    task.assignee = optionalTextOf(row, 26);
    return task;
}

} // namespace

std::optional<tasks::TaskDate> readTaskDate(const QList<QVariant> &row, int first)
{
    return readTaskDateOf(VariantColumns(row), first);
}

payload::Task readTaskRow(const QList<QVariant> &row)
{
    return readTaskRowOf(VariantColumns(row));
}

payload::Task readTaskRow(const NativeRows &row)
{
    return readTaskRowOf(NativeColumns(row));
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
        // NULL would convert to 0 and pass for a real offset of 0 minutes, so it is refused before
        // the conversion.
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
    // An unreadable snooze time leaves the reminder in place, just not snoozed.
    reminder.snoozedUntil = optionalTime(row.value(7));
    reminder.generation = row.value(8).toInt();
    reminder.enabled = isOne(row.value(9));
    return reminder;
}

// A series can't be worked out without both its rule and its anchor, so failing to read either
// drops the row.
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
        // Any anchor kind other than "date" lands here and must then have a readable instant.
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

// The counterpart of readTaskDate. A date of 2024-03-05 in Europe/Berlin becomes ("date",
// "2024-03-05", NULL, "Europe/Berlin"). The column of the other kind is bound as NULL, so an
// update that turns a day into an instant leaves no old day behind.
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

// Details that are unset or don't parse as a document give a null string, so callers needn't tell
// these cases apart.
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
    // A next check reminder has no time of its own; binding both columns as NULL clears what an
    // earlier kind may have stored.
    return {QStringLiteral("next_check"), QVariant(), QVariant()};
}

} // namespace velm::store

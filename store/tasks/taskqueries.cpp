// Lists of tasks, reminders, series and task history, and the reminder delivery log.

#include "store/core/keptstatements.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/values.h"
#include "store/tasks/deliverychanges.h"
#include "store/tasks/taskrows.h"

#include "document/json.h"
#include "document/timecodec.h"

#include <QJsonArray>

namespace velm::store {

namespace {

QString idArray(const QStringList &ids)
{
    return QString::fromUtf8(json::compact(QJsonArray::fromStringList(ids)));
}

// Delivery rows as records; a row whose state name or fire time doesn't read is left out.
QList<ReminderDelivery> readDeliveries(const std::vector<QList<QVariant>> &rows)
{
    QList<ReminderDelivery> deliveries;
    deliveries.reserve(qsizetype(rows.size()));
    for (const auto &row : rows) {
        const std::optional<tasks::DeliveryState> state = tasks::parseDeliveryState(row.at(3).toString());
        const std::optional<qint64> fireAt = time::parseIsoUtc(row.at(2).toString());
        if (!state || !fireAt)
            continue;
        deliveries.append({row.at(0).toString(), row.at(1).toInt(), *fireAt, *state});
    }
    return deliveries;
}

QList<payload::Reminder> readReminders(const QSqlDatabase &db, const QString &sql,
                                       const QList<QVariant> &values)
{
    QList<payload::Reminder> reminders;
    for (const auto &row : queryRows(db, sql, values)) {
        if (std::optional<payload::Reminder> reminder = readReminderRow(row))
            reminders.append(std::move(*reminder));
    }
    return reminders;
}

QStringList stringElements(const QVariant &value)
{
    QStringList texts;
    if (!value.isValid() || value.isNull())
        return texts;
    const std::optional<QJsonValue> json = json::parse(value.toString().toUtf8(), jsonDepthLimit);
    if (!json || !json->isArray())
        return texts;
    for (const QJsonValue &element : json->toArray()) {
        if (element.isString())
            texts.append(element.toString());
    }
    return texts;
}

} // namespace

QList<payload::Task> Library::queryTasks(const QString &tail, const QList<QVariant> &values) const
{
    QList<payload::Task> tasks;
    for (const auto &row :
         queryRows(m_connection,
                   QStringLiteral("SELECT ") + taskColumns + QStringLiteral(" FROM tasks ") + tail, values))
        tasks.append(readTaskRow(row));
    return tasks;
}

QList<payload::Task> Library::tasks() const
{
    return queryTasks(QStringLiteral("ORDER BY id"), {});
}

QList<payload::Task> Library::tasksByIds(const QStringList &ids) const
{
    if (ids.isEmpty())
        return {};
    return queryTasks(QStringLiteral("WHERE id IN (SELECT value FROM json_each(?)) ORDER BY id"),
                      {idArray(ids)});
}

std::optional<payload::Task> Library::task(const QString &id) const
{
    QList<payload::Task> found = tasksByIds({id});
    if (found.isEmpty())
        return std::nullopt;
    return found.takeFirst();
}

QList<payload::Task> Library::orphanedTasks() const
{
    QSet<QString> comingBack;
    for (const PendingOperation &operation : pendingOperations()) {
        for (const TaskBlockChange &change : operation.changes)
            comingBack.insert(change.blockId);
    }
    QList<payload::Task> orphans;
    for (payload::Task &task :
         queryTasks(QStringLiteral("t WHERE deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM task_blocks b "
                                   "WHERE b.task_id = t.id AND b.block_id = t.block_id) ORDER BY id"),
                    {})) {
        if (!comingBack.contains(task.blockId))
            orphans.append(std::move(task));
    }
    return orphans;
}

QList<payload::Reminder> Library::allReminders() const
{
    return readReminders(m_connection,
                         QStringLiteral("SELECT ") + reminderColumns +
                             QStringLiteral(" FROM reminders ORDER BY created_at, id"),
                         {});
}

QList<payload::Reminder> Library::taskReminders(const QString &taskId) const
{
    return readReminders(m_connection,
                         QStringLiteral("SELECT ") + reminderColumns +
                             QStringLiteral(" FROM reminders WHERE task_id = ? ORDER BY created_at, id"),
                         {taskId});
}

QList<tasks::Series> Library::allSeries() const
{
    QList<tasks::Series> list;
    for (const auto &row : queryRows(m_connection, QStringLiteral("SELECT ") + taskSeriesColumns +
                                                       QStringLiteral(" FROM task_series ORDER BY id"))) {
        if (std::optional<tasks::Series> series = readSeriesRow(row))
            list.append(std::move(*series));
    }
    return list;
}

std::optional<tasks::Series> Library::series(const QString &seriesId) const
{
    const auto rows = queryRows(m_connection,
                                QStringLiteral("SELECT ") + taskSeriesColumns +
                                    QStringLiteral(" FROM task_series WHERE id = ?"),
                                {seriesId});
    if (rows.empty())
        return std::nullopt;
    return readSeriesRow(rows.front());
}

QList<TaskActivity> Library::taskActivity(const QString &taskId) const
{
    QList<TaskActivity> entries;
    for (const auto &row :
         queryRows(m_connection,
                   QStringLiteral("SELECT id, task_id, action, at, operation_id, fields FROM "
                                  "task_activity WHERE task_id = ? ORDER BY at, id"),
                   {taskId})) {
        TaskActivity entry;
        entry.id = row.at(0).toString();
        entry.taskId = row.at(1).toString();
        entry.action = row.at(2).toString();
        entry.at = time::parseIsoUtc(row.at(3).toString()).value_or(0);
        entry.operationId = row.at(4).isNull() ? QString() : row.at(4).toString();
        entry.fields = stringElements(row.at(5));
        entries.append(std::move(entry));
    }
    return entries;
}

QList<ReminderDelivery> Library::reminderDeliveries() const
{
    // Older generations are kept for the scheduler's memory for 90 days by SQLite's own clock;
    // a still scheduled row and the current generation of each reminder are kept whatever age.
    // As one condition ("state = 'scheduled' OR fire_at >= the cut OR the reminder's current
    // generation") no index serves it and every row ever written is read; a year of deliveries is
    // far more rows than the answer. So it is read as three parts that never overlap, each through
    // an index: the rows since the cut by fire time, the older scheduled ones by state, and the
    // older rows of current generations looked up from each reminder. SQLite's "now" stands still
    // for the whole statement, so the three agree on the cut.
    return readDeliveries(queryRows(
        m_connection,
        QStringLiteral(
            "SELECT reminder_id, generation, fire_at, state FROM reminder_deliveries WHERE fire_at >= "
            "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-90 days') "
            "UNION ALL SELECT reminder_id, generation, fire_at, state FROM reminder_deliveries WHERE "
            "state = 'scheduled' AND fire_at < strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-90 days') "
            "UNION ALL SELECT d.reminder_id, d.generation, d.fire_at, d.state FROM reminders r CROSS "
            "JOIN reminder_deliveries d ON d.reminder_id = r.id AND d.generation = r.generation WHERE "
            "d.state <> 'scheduled' AND d.fire_at < strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-90 days') "
            "ORDER BY fire_at DESC, reminder_id, generation")));
}

QList<ReminderDelivery> reminderDeliveriesOf(const Library &library, const QStringList &reminderIds)
{
    if (reminderIds.isEmpty())
        return {};
    // The rows reminderDeliveries() gives of these reminders, read through the key's first column.
    return readDeliveries(queryRows(
        library.database(),
        QStringLiteral("SELECT reminder_id, generation, fire_at, state FROM reminder_deliveries d WHERE "
                       "reminder_id IN (SELECT value FROM json_each(?)) AND (state = 'scheduled' OR fire_at >= "
                       "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-90 days') OR EXISTS (SELECT 1 FROM reminders r "
                       "WHERE r.id = d.reminder_id AND r.generation = d.generation)) ORDER BY fire_at DESC, "
                       "reminder_id, generation"),
        {idArray(reminderIds)}));
}

qint64 lastDeliveryChange(const Library &library)
{
    return queryValue(library.database(), QStringLiteral("SELECT coalesce(max(seq), 0) FROM reminder_delivery_changes"))
        .toLongLong();
}

std::optional<QStringList> deliveryChangesSince(const Library &library, qint64 after, qint64 upTo, int most)
{
    QStringList reminderIds;
    for (const auto &row : queryRows(library.database(),
                                     QStringLiteral("SELECT reminder_id FROM reminder_delivery_changes WHERE seq > ? "
                                                    "AND seq <= ? ORDER BY seq LIMIT ?"),
                                     {after, upTo, most + 1}))
        reminderIds.append(row.at(0).toString());
    if (reminderIds.size() > most)
        return std::nullopt;
    return reminderIds;
}

void Library::recordReminderDeliveries(const QList<ReminderDelivery> &deliveries)
{
    if (deliveries.isEmpty())
        return;
    const QString stamp = now();
    transaction([&] {
        // A delivered or missed generation is settled: it never goes back to scheduled or
        // canceled, and the two never turn into each other.
        // One statement compiled once: the first pass after a start may write thousands of rows.
        KeptStatement &upsert = kept(
            *this, QStringLiteral(
                       "INSERT INTO reminder_deliveries (reminder_id, generation, channel, fire_at, state, "
                       "updated_at) VALUES (?, ?, 'local', ?, ?, ?) ON CONFLICT (reminder_id, generation, "
                       "channel) DO UPDATE SET fire_at = excluded.fire_at, state = excluded.state, "
                       "updated_at = excluded.updated_at WHERE reminder_deliveries.state NOT IN "
                       "('delivered', 'missed') OR excluded.state = reminder_deliveries.state"));
        for (const ReminderDelivery &delivery : deliveries)
            upsert.execute({delivery.reminderId, delivery.generation, time::isoUtc(delivery.fireAt),
                            tasks::deliveryStateName(delivery.state), stamp});
    });
}

} // namespace velm::store

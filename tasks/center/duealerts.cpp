#include "tasks/center/duealerts.h"

#include "tasks/reminderdelivery.h"

#include <QSet>

#include <algorithm>

namespace velm::tasks {

namespace {

constexpr qint64 lateLimitMs = 60000;

QString keyOf(const store::ReminderDelivery &row)
{
    return row.reminderId + QLatin1Char('#') + QString::number(row.generation);
}

void sortAlerts(QList<DueAlert> &alerts, QStringList &keys)
{
    QList<qsizetype> order(alerts.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (alerts[a].fireTime != alerts[b].fireTime)
            return alerts[a].fireTime < alerts[b].fireTime;
        return QStringView(keys[a]).compare(QStringView(keys[b]), Qt::CaseSensitive) < 0;
    });
    QList<DueAlert> sorted;
    sorted.reserve(alerts.size());
    for (const qsizetype i : order)
        sorted.append(std::move(alerts[i]));
    alerts = std::move(sorted);
}

} // namespace

DueAlerts dueAlerts(const QHash<QString, payload::Task> &tasks, const QList<payload::Reminder> &reminders,
                    const QList<store::ReminderDelivery> &deliveries, qint64 nowMs, qint64 horizonMs)
{
    QHash<QString, DeliveryState> states;
    states.reserve(deliveries.size());
    // Walked backwards, so that the first row of a key is the one left standing.
    for (auto row = deliveries.crbegin(); row != deliveries.crend(); ++row)
        states.insert(keyOf(*row), row->state);

    DueAlerts result;
    QStringList scheduleKeys;
    QStringList missedKeys;
    QSet<QString> due;
    const qint64 lateBefore = nowMs - lateLimitMs;
    for (const payload::Reminder &reminder : reminders) {
        const auto task = tasks.constFind(reminder.taskId);
        if (task == tasks.cend() || !appliesTo(reminder, *task))
            continue;
        const std::optional<qint64> fire = fireTime(reminder, *task);
        if (!fire)
            continue;
        const bool late = *fire < lateBefore;
        if (!late && *fire > nowMs + horizonMs)
            continue;
        QString key = alertKey(reminder);
        const auto state = states.constFind(key);
        if (state != states.cend()) {
            if (*state == DeliveryState::delivered || *state == DeliveryState::missed)
                continue;
            if (*state == DeliveryState::canceled && late)
                continue;
        }
        if (late) {
            result.missed.append(DueAlert{reminder, *task, *fire});
            missedKeys.append(std::move(key));
        } else {
            due.insert(key);
            result.toSchedule.append(DueAlert{reminder, *task, *fire});
            scheduleKeys.append(std::move(key));
        }
    }

    const QSet<QString> missedSet(missedKeys.cbegin(), missedKeys.cend());
    for (const store::ReminderDelivery &row : deliveries) {
        if (row.state != DeliveryState::scheduled)
            continue;
        const QString key = keyOf(row);
        if (!due.contains(key) && !missedSet.contains(key))
            result.stale.append(key);
    }

    sortAlerts(result.toSchedule, scheduleKeys);
    sortAlerts(result.missed, missedKeys);
    return result;
}

} // namespace velm::tasks

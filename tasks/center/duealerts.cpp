#include "tasks/center/duealerts.h"

#include "tasks/reminderdelivery.h"

#include <algorithm>

namespace velm::tasks {

namespace {

constexpr qint64 lateLimitMs = 60000;

// The alert key written into a buffer the caller reuses, so that the keys only looked up (most
// of them: delivered long ago) cost no allocation. The same text as alertKey().
void writeKey(QString &out, const QString &reminderId, qint32 generation)
{
    out.resize(0);
    out.append(reminderId);
    out.append(u'#');
    char16_t digits[12];
    int n = 0;
    qint64 value = generation;
    const bool negative = value < 0;
    if (negative)
        value = -value;
    do {
        digits[n++] = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value > 0);
    if (negative)
        out.append(u'-');
    while (n > 0)
        out.append(QChar(digits[--n]));
}

void sortAlerts(QList<DueAlert> &alerts)
{
    QList<qsizetype> order(alerts.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (alerts[a].fireTime != alerts[b].fireTime)
            return alerts[a].fireTime < alerts[b].fireTime;
        return QStringView(alerts[a].key).compare(QStringView(alerts[b].key), Qt::CaseSensitive) < 0;
    });
    QList<DueAlert> sorted;
    sorted.reserve(alerts.size());
    for (const qsizetype i : order)
        sorted.append(std::move(alerts[i]));
    alerts = std::move(sorted);
}

} // namespace

DeliveryLog::DeliveryLog(QList<store::ReminderDelivery> rows) : logRows(std::move(rows))
{
    rowKeys.reserve(logRows.size());
    rowNumbers.reserve(std::size_t(logRows.size()));
    keyNumbers.reserve(logRows.size());
    QString key;
    for (const store::ReminderDelivery &row : std::as_const(logRows)) {
        writeKey(key, row.reminderId, row.generation);
        // The first row of a key gives its number and its state; later rows only share them.
        auto found = keyNumbers.constFind(key);
        if (found == keyNumbers.cend()) {
            found = keyNumbers.insert(key, qsizetype(firstStates.size()));
            firstStates.push_back(row.state);
        }
        rowNumbers.push_back(*found);
        rowKeys.append(found.key());
        if (row.state == DeliveryState::scheduled)
            scheduled.insert(found.key());
    }
}

DueAlerts dueAlerts(const QHash<QString, payload::Task> &tasks, const QList<payload::Reminder> &reminders,
                    const QList<store::ReminderDelivery> &deliveries, qint64 nowMs, qint64 horizonMs)
{
    return dueAlerts(tasks, reminders, DeliveryLog(deliveries), nowMs, horizonMs);
}

DueAlerts dueAlerts(const QHash<QString, payload::Task> &tasks, const QList<payload::Reminder> &reminders,
                    const DeliveryLog &log, qint64 nowMs, qint64 horizonMs)
{
    // Which logged keys an alert of this scan carries: their scheduled rows are not stale.
    std::vector<bool> current(std::size_t(log.keyCount()), false);

    DueAlerts result;
    QString key;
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
        writeKey(key, reminder.id, reminder.generation);
        const qsizetype number = log.numberOf(key);
        if (number >= 0) {
            const DeliveryState state = log.firstState(number);
            if (state == DeliveryState::delivered || state == DeliveryState::missed)
                continue;
            if (state == DeliveryState::canceled && late)
                continue;
            current[std::size_t(number)] = true;
        }
        (late ? result.missed : result.toSchedule).append(DueAlert{reminder, &*task, *fire, key});
    }

    for (qsizetype row = 0; row < log.rows().size(); ++row)
        if (log.rows().at(row).state == DeliveryState::scheduled && !current[std::size_t(log.numberAt(row))])
            result.stale.append(log.keyAt(row));

    sortAlerts(result.toSchedule);
    sortAlerts(result.missed);
    return result;
}

} // namespace velm::tasks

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

struct LoggedKey {
    DeliveryState state = DeliveryState::scheduled; // of the key's first row
    bool current = false;                           // an alert of this scan carries the key
};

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
    // One table answers both questions asked of the log: the state of a key's first row, and
    // whether a scheduled row's key still belongs to an alert of this scan. The keys of the
    // scheduled rows are kept so the stale check needs no second round of key building.
    QHash<QString, LoggedKey> logged;
    logged.reserve(deliveries.size());
    QStringList scheduledRowKeys; // newest row last: the log walked backwards
    // Walked backwards, so that the first row of a key is the one left standing.
    for (auto row = deliveries.crbegin(); row != deliveries.crend(); ++row) {
        QString key;
        writeKey(key, row->reminderId, row->generation);
        if (row->state == DeliveryState::scheduled)
            scheduledRowKeys.append(key);
        logged.insert(std::move(key), LoggedKey{row->state, false});
    }

    DueAlerts result;
    QStringList scheduleKeys;
    QStringList missedKeys;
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
        const auto entry = logged.find(key);
        if (entry != logged.end()) {
            if (entry->state == DeliveryState::delivered || entry->state == DeliveryState::missed)
                continue;
            if (entry->state == DeliveryState::canceled && late)
                continue;
            entry->current = true;
        }
        if (late) {
            result.missed.append(DueAlert{reminder, &*task, *fire});
            missedKeys.append(key);
        } else {
            result.toSchedule.append(DueAlert{reminder, &*task, *fire});
            scheduleKeys.append(key);
        }
    }

    for (auto rowKey = scheduledRowKeys.crbegin(); rowKey != scheduledRowKeys.crend(); ++rowKey)
        if (!logged.value(*rowKey).current)
            result.stale.append(*rowKey);

    sortAlerts(result.toSchedule, scheduleKeys);
    sortAlerts(result.missed, missedKeys);
    return result;
}

} // namespace velm::tasks

#pragma once

#include "document/payload.h"
#include "store/tasks/taskrecords.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

// Which alerts to hand to the notification system, which earlier hand-overs no longer apply and
// which alerts came too late, worked out from the tasks, their reminders and the delivery log.
namespace velm::tasks {

// The task is not copied: it points into the tasks table handed to dueAlerts(), which must
// outlive the answer and stay unchanged while it is read.
struct DueAlert {
    payload::Reminder reminder;
    const payload::Task *task = nullptr;
    qint64 fireTime = 0;
    QString key; // alertKey(reminder)
};

// The delivery log keyed once: each row's alert key, and the state of each key's first row.
// Keying tens of thousands of rows is most of what a pass over an unchanged library costs, so a
// caller keeps the log while the library stays as it was read.
class DeliveryLog {
public:
    DeliveryLog() = default;
    explicit DeliveryLog(QList<store::ReminderDelivery> rows);

    const QList<store::ReminderDelivery> &rows() const { return logRows; }
    // Every row of these reminders leaves the log, and the given rows (of any reminders, in any
    // order) take their places in the library's order: latest fire time first, then reminder id and
    // generation. Only the keys whose rows changed are keyed again.
    void replace(const QSet<QString> &reminderIds, QList<store::ReminderDelivery> rows);
    // The alert key of a row, as alertKey() writes it.
    const QString &keyAt(qsizetype row) const { return rowKeys.at(row); }
    // Every key of a scheduled row.
    const QSet<QString> &scheduledKeys() const { return scheduled; }

    // A number for each key the log holds, from 0 below keyCount(); -1 for any other key.
    qsizetype numberOf(const QString &key) const { return keyNumbers.value(key, -1); }
    qsizetype numberAt(qsizetype row) const { return rowNumbers.at(std::size_t(row)); }
    qsizetype keyCount() const { return qsizetype(firstStates.size()); }
    // The state of the first row of the key with that number.
    DeliveryState firstState(qsizetype number) const { return firstStates.at(std::size_t(number)); }

private:
    QList<store::ReminderDelivery> logRows;
    QStringList rowKeys;
    std::vector<qsizetype> rowNumbers;
    std::vector<DeliveryState> firstStates;
    QHash<QString, qsizetype> keyNumbers;
    QSet<QString> scheduled;
};

struct DueAlerts {
    QList<DueAlert> toSchedule; // due now or within the horizon, by fire time, then key
    QStringList stale;          // keys of scheduled hand-overs that no longer apply
    QList<DueAlert> missed;     // more than a minute late, by fire time, then key
};

// An alert a minute late is still handed over; one later than that is missed. A key that was
// delivered or missed is never handed over again; a canceled one only while it is at most a
// minute late. When the log holds a key twice, its first row counts.
DueAlerts dueAlerts(const QHash<QString, payload::Task> &tasks, const QList<payload::Reminder> &reminders,
                    const QList<store::ReminderDelivery> &deliveries, qint64 nowMs, qint64 horizonMs);
// The same answer from a log keyed earlier.
DueAlerts dueAlerts(const QHash<QString, payload::Task> &tasks, const QList<payload::Reminder> &reminders,
                    const DeliveryLog &log, qint64 nowMs, qint64 horizonMs);
// The alerts would point into a table gone at the end of the call.
DueAlerts dueAlerts(QHash<QString, payload::Task> &&tasks, const QList<payload::Reminder> &reminders,
                    const QList<store::ReminderDelivery> &deliveries, qint64 nowMs, qint64 horizonMs) = delete;
DueAlerts dueAlerts(QHash<QString, payload::Task> &&tasks, const QList<payload::Reminder> &reminders,
                    const DeliveryLog &log, qint64 nowMs, qint64 horizonMs) = delete;

} // namespace velm::tasks

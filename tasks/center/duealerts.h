#pragma once

#include "document/payload.h"
#include "store/tasks/taskrecords.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <utility>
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
    // The keys of that reminder's scheduled rows, so that a caller deciding a few reminders again
    // doesn't walk every scheduled key.
    QStringList scheduledKeysOf(const QString &reminderId) const { return scheduledByReminder.value(reminderId); }

    // A number for each key the log holds, from 0 below keyCount(); -1 for any other key.
    qsizetype numberOf(const QString &key) const { return keyNumbers.value(key, -1); }
    qsizetype numberAt(qsizetype row) const { return rowNumbers.at(std::size_t(row)); }
    qsizetype keyCount() const { return qsizetype(firstStates.size()); }
    // The state of the first row of the key with that number.
    DeliveryState firstState(qsizetype number) const { return firstStates.at(std::size_t(number)); }

private:
    void addScheduled(const QString &key, const QString &reminderId);
    void removeScheduled(const QString &key);

    QList<store::ReminderDelivery> logRows;
    QStringList rowKeys;
    std::vector<qsizetype> rowNumbers;
    std::vector<DeliveryState> firstStates;
    QHash<QString, qsizetype> keyNumbers;
    QSet<QString> scheduled;
    QHash<QString, QStringList> scheduledByReminder;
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

// The alerts the reminders can give, ordered by fire time, so that a pass reads only what lies
// within its reach: the late alerts not yet decided, the ones due, the next ones to hand over.
// It answers as dueAlerts() over the same tasks, reminders and log does, and is kept with them:
// refresh() decides again only the reminders whose task, reminder or delivery rows changed.
// Nothing it holds depends on the clock; every question names its own now.
class AlertIndex {
public:
    // Every reminder decided afresh.
    void rebuild(const QHash<QString, payload::Task> &tasks, const QList<payload::Reminder> &reminders,
                 const DeliveryLog &log);
    // These reminders decided again, as the tables and the log stand now; ids no longer among the
    // reminders leave.
    void refresh(const QSet<QString> &reminderIds, const QHash<QString, payload::Task> &tasks,
                 const QList<payload::Reminder> &reminders, const DeliveryLog &log);

    // The alerts more than a minute late, by fire time, then key: dueAlerts()'s missed.
    QList<DueAlert> missed(const QHash<QString, payload::Task> &tasks, qint64 nowMs) const;
    // The alerts with fire times from fromMs to untilMs, both included, by fire time, then key; at
    // most `most` of them (all when negative), and only those whose key has no scheduled row when
    // unscheduledOnly. From a minute before now up to the horizon, these are dueAlerts()'s
    // toSchedule.
    QList<DueAlert> between(const QHash<QString, payload::Task> &tasks, qint64 fromMs, qint64 untilMs,
                            qsizetype most = -1, bool unscheduledOnly = false) const;
    // Whether dueAlerts() would give an alert of this key to hand over (in toSchedule).
    bool isToSchedule(const QString &key, qint64 nowMs, qint64 horizonMs) const;
    // The earliest fire time later than afterMs, up to untilMs.
    std::optional<qint64> nextFireAfter(qint64 afterMs, qint64 untilMs) const;
    // dueAlerts()'s stale: the keys of the log's scheduled rows that give no alert, in log order.
    QStringList stale(const DeliveryLog &log, qint64 nowMs, qint64 horizonMs) const;

private:
    struct Entry {
        payload::Reminder reminder;
        QString key;
        qint64 fireTime = 0;
        bool canceled = false;  // its key was taken back: handed over again only while not late
        bool scheduled = false; // its key has a scheduled row
    };
    // By fire time, then key: the reminder's id.
    using Order = std::map<std::pair<qint64, QString>, QString>;

    void forget(const QString &reminderId);
    // Appends the entry's alert; false when its task is not in the table.
    bool alertOf(const Entry &entry, const QHash<QString, payload::Task> &tasks, QList<DueAlert> &alerts) const;

    QHash<QString, Entry> entries; // by reminder id, while the reminder can give an alert
    Order order;                   // every entry
    Order scheduledOrder;          // the entries whose key has a scheduled row
    Order unscheduledOrder;        // the others
    // By reminder id: the keys of its scheduled rows that are not its entry's.
    QHash<QString, QStringList> unmatched;
};

} // namespace velm::tasks

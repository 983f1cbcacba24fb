#pragma once

#include "document/payload.h"
#include "store/tasks/taskrecords.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Which alerts to hand to the notification system, which earlier hand-overs no longer apply and
// which alerts came too late, worked out from the tasks, their reminders and the delivery log.
namespace velm::tasks {

// The task is not copied: it points into the tasks table handed to dueAlerts(), which must
// outlive the answer and stay unchanged while it is read.
struct DueAlert {
    payload::Reminder reminder;
    const payload::Task *task = nullptr;
    qint64 fireTime = 0;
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
// The alerts would point into a table gone at the end of the call.
DueAlerts dueAlerts(QHash<QString, payload::Task> &&tasks, const QList<payload::Reminder> &reminders,
                    const QList<store::ReminderDelivery> &deliveries, qint64 nowMs, qint64 horizonMs) = delete;

} // namespace velm::tasks

#pragma once

#include "store/tasks/taskrecords.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace velm::store {

class Library;

// Reading the reminder delivery log a part at a time. Every write or removal of a delivery row
// moves its reminder to a new, higher number in the library's delivery change record, so a reader
// that kept the log can read again only the rows of the reminders moved since.

// The rows Library::reminderDeliveries() gives of these reminders only, in the same order.
QList<ReminderDelivery> reminderDeliveriesOf(const Library &library, const QStringList &reminderIds);
// The last number the change record gave; 0 before any.
qint64 lastDeliveryChange(const Library &library);
// The reminders moved past after, up to upTo; nothing when they are more than most.
std::optional<QStringList> deliveryChangesSince(const Library &library, qint64 after, qint64 upTo, int most);

} // namespace velm::store

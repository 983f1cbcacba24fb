#pragma once

#include "document/payload.h"
#include "tasks/recurrence.h"
#include "tasks/taskdate.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

// The one mapping between task, reminder and series rows and their records: the column lists
// the readers select and the readers that take a row apart by those positions. The readers
// never throw; what can't be read is left unset, or the whole row is left out.
namespace velm::store {

extern const QString taskColumns;
extern const QString reminderColumns;
extern const QString taskSeriesColumns;

std::optional<tasks::TaskDate> readTaskDate(const QList<QVariant> &row, int first);
payload::Task readTaskRow(const QList<QVariant> &row);
std::optional<payload::Reminder> readReminderRow(const QList<QVariant> &row);
std::optional<tasks::Series> readSeriesRow(const QList<QVariant> &row);

} // namespace velm::store

#pragma once

#include "document/payload.h"
#include "tasks/recurrence.h"
#include "document/taskdate.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

// The one mapping between task, reminder and series rows and their records: the column lists
// the readers select and the readers that take a row apart by those positions. The readers
// never throw; what can't be read is left unset, or the whole row is left out.
namespace velm::store {

class NativeRows;

extern const QString taskColumns;
extern const QString reminderColumns;
extern const QString taskSeriesColumns;

std::optional<tasks::TaskDate> readTaskDate(const QList<QVariant> &row, int first);
payload::Task readTaskRow(const QList<QVariant> &row);
// The same from a statement of the task columns read through SQLite directly.
payload::Task readTaskRow(const NativeRows &row);
std::optional<payload::Reminder> readReminderRow(const QList<QVariant> &row);
std::optional<tasks::Series> readSeriesRow(const QList<QVariant> &row);

// The bound values of the statements that write these rows. An invalid QVariant binds NULL.
// A date's (kind, date, at, zone), a reminder kind's (kind, absolute_at, offset_minutes).
QList<QVariant> taskDateColumns(const std::optional<tasks::TaskDate> &date);
QVariant taskDetailsValue(const payload::Task &task);
QString detailsText(const payload::Task &task);
QVariant instantValue(const std::optional<qint64> &instant);
QList<QVariant> reminderKindColumns(const payload::Reminder &reminder);

} // namespace velm::store

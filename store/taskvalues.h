#pragma once

#include "document/payload.h"
#include "document/payloadevent.h"
#include "tasks/taskdate.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

// The other half of the task row mapping (the column lists and task readers are in
// taskrows.h): the time column readers every row reader shares, the readers of series and
// local events as sync items carry them, and the value writers through which every statement
// binds task, reminder and series fields.
namespace velm::store {

// A time column as epoch milliseconds: nothing for NULL or a text the time codec refuses.
std::optional<qint64> optionalTime(const QVariant &value);
// The same, 0 in place of nothing.
qint64 timeOrZero(const QVariant &value);

// From a row of the series column list; the rule is kept as its normalised JSON object.
std::optional<payload::Series> readSeriesPayloadRow(const QList<QVariant> &row);
// From a row of: id, title, all_day, start_at, end_at, start_date, end_date, time_zone,
// location, details, revision, updated_at, deleted_at, created_at.
std::optional<payload::LocalEvent> readLocalEventRow(const QList<QVariant> &row);

// (kind, date, at, zone): four NULLs for no value.
QList<QVariant> taskDateColumns(const std::optional<tasks::TaskDate> &date);
// details_json: the details as canonical JSON text, or NULL.
QVariant taskDetailsValue(const payload::Task &task);
// details_text: the plain text of the details document, or the empty text.
QString detailsText(const payload::Task &task);
// An instant as stored time text, or NULL.
QVariant instantValue(const std::optional<qint64> &instant);
// (kind, absolute_at, offset_minutes).
QList<QVariant> reminderKindColumns(const payload::Reminder &reminder);

} // namespace velm::store

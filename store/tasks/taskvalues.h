#pragma once

#include "document/payload.h"
#include "document/payloadevent.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

// Beside the task row mapping of taskrows.h: the time column readers every row reader shares,
// and the readers of series and local events as sync items carry them.
namespace velm::store {

// A text column: nothing for NULL.
std::optional<QString> optionalTextColumn(const QVariant &value);
// A time column as epoch milliseconds: nothing for NULL or a text the time codec refuses.
std::optional<qint64> optionalTime(const QVariant &value);
// The same, 0 in place of nothing.
qint64 timeOrZero(const QVariant &value);

// From a row of the series column list; the rule is kept as its normalised JSON object.
std::optional<payload::Series> readSeriesPayloadRow(const QList<QVariant> &row);
// From a row of: id, title, all_day, start_at, end_at, start_date, end_date, time_zone,
// location, details, revision, updated_at, deleted_at, created_at.
std::optional<payload::LocalEvent> readLocalEventRow(const QList<QVariant> &row);

} // namespace velm::store

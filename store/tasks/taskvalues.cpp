/*
 * Turns task-store rows, given as lists of QVariant, into the payload series and local events.
 * Each reader goes by fixed column positions, so the column order of the query and the indexes
 * here must change together. A row whose rule or dates can't be read gives nothing as a whole,
 * while lesser fields fall back to an empty or default value. Both readers share the small column
 * helpers, in which a missing value becomes an empty optional.
 */
#include "store/tasks/taskvalues.h"
#include "store/core/values.h"

#include "document/json.h"
#include "document/timecodec.h"

namespace velm::store {

namespace {

constexpr qint64 eventTitleLimit = 500;

std::optional<QString> presentText(const QVariant &value)
{
    return optionalTextColumn(value);
}

// The text is returned as stored, not reformatted; NULL and text that isn't an ISO date both give
// nothing.
std::optional<QString> isoDay(const QVariant &value)
{
    if (!present(value) || !payload::isIsoDate(value.toString()))
        return std::nullopt;
    return value.toString();
}

} // namespace

std::optional<QString> optionalTextColumn(const QVariant &value)
{
    if (!present(value))
        return std::nullopt;
    return value.toString();
}

std::optional<qint64> optionalTime(const QVariant &value)
{
    if (!present(value))
        return std::nullopt;
    return time::parseIsoUtc(value.toString());
}

// A result of 0 may mean NULL, unreadable text or the epoch itself; use optionalTime where that
// difference matters.
qint64 timeOrZero(const QVariant &value)
{
    return optionalTime(value).value_or(0);
}

std::optional<payload::Series> readSeriesPayloadRow(const QList<QVariant> &row)
{
    const std::optional<QJsonValue> json = json::parse(row.value(1).toString().toUtf8(), jsonDepthLimit);
    if (!json)
        return std::nullopt;
    const std::optional<QJsonObject> rule = payload::readRecurrenceRule(*json);
    if (!rule)
        return std::nullopt;
    payload::Series series;
    series.rule = *rule;
    // Any kind other than "date", NULL included, is taken as an instant and then needs a readable
    // time in column 4.
    if (row.value(2).toString() == QLatin1String("date")) {
        const std::optional<QString> day = isoDay(row.value(3));
        if (!day)
            return std::nullopt;
        series.anchor.dateOnly = true;
        series.anchor.date = *day;
    } else {
        const std::optional<qint64> at = optionalTime(row.value(4));
        if (!at)
            return std::nullopt;
        series.anchor.at = *at;
    }
    series.anchor.zone = row.value(5).toString();
    series.id = row.value(0).toString();
    // Only the number 1 counts as active; NULL and other numbers give false.
    series.active = present(row.value(6)) && row.value(6).toLongLong() == 1;
    return series;
}

std::optional<payload::LocalEvent> readLocalEventRow(const QList<QVariant> &row)
{
    payload::LocalEvent event;
    // All-day events need both day columns and timed ones both instants. The columns of the other
    // form are ignored, and timeZone is set for timed events alone.
    if (present(row.value(2)) && row.value(2).toLongLong() == 1) {
        const std::optional<QString> start = isoDay(row.value(5));
        const std::optional<QString> end = isoDay(row.value(6));
        if (!start || !end)
            return std::nullopt;
        event.allDay = true;
        event.startDate = *start;
        event.endDate = *end;
    } else {
        const std::optional<qint64> start = optionalTime(row.value(3));
        const std::optional<qint64> end = optionalTime(row.value(4));
        if (!start || !end)
            return std::nullopt;
        event.startAt = *start;
        event.endAt = *end;
        event.timeZone = presentText(row.value(7));
    }
    event.id = row.value(0).toString();
    event.title = payload::cleanText(row.value(1).toString(), eventTitleLimit, false).value_or(QString());
    event.location = presentText(row.value(8));
    event.details = presentText(row.value(9));
    event.revision = row.value(10).toInt();
    event.updatedAt = timeOrZero(row.value(11));
    event.deletedAt = optionalTime(row.value(12));
    // Falls back to updatedAt, so that field has to be filled first; if neither time is readable,
    // both are 0.
    event.createdAt = optionalTime(row.value(13)).value_or(event.updatedAt);
    return event;
}

} // namespace velm::store

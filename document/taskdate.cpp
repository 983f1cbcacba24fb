/*
 * Converts a task's date value between calendar days, instants and display text. The flag dateOnly
 * decides whether date or at is read. A day is kept as text and parsed on each use, so unreadable
 * text shows up late: localDate() gives nothing, isBefore() gives false, and the others fall back
 * to a default LocalDate.
 */
#include "document/taskdate.h"

#include "document/zones.h"
#include "platform/clocktime.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>

namespace velm::tasks {

// Both factories leave the unused field empty or 0, so that the defaulted equality sees two equal
// values as equal.
TaskDate TaskDate::forDay(const LocalDate &day, const QString &zone)
{
    return TaskDate{true, day.toString(), 0, zone};
}

TaskDate TaskDate::timed(qint64 at, const QString &zone)
{
    return TaskDate{false, QString(), at, zone};
}

std::optional<LocalDate> TaskDate::localDate() const
{
    if (!dateOnly)
        return std::nullopt;
    return parseLocalDate(date);
}

LocalDate TaskDate::day(const QTimeZone &viewerZone) const
{
    if (dateOnly)
        return parseLocalDate(date).value_or(LocalDate{});
    return localDayAt(at, viewerZone);
}

bool TaskDate::isBefore(qint64 instantMs) const
{
    if (!dateOnly)
        return at < instantMs;
    const auto own = parseLocalDate(date);
    // For the day 2024-05-10, an instant late on the 10th in the date's own zone gives false and
    // the first instant of the 11th gives true.
    return own && *own < localDayAt(instantMs, timeZone(zone));
}

qint64 TaskDate::instant() const
{
    if (!dateOnly)
        return at;
    return localTimeToMs(parseLocalDate(date).value_or(LocalDate{}), 0, 0, timeZone(zone));
}

QString dateText(const TaskDate &date, const QLocale &locale)
{
    QString shown;
    if (date.dateOnly) {
        const LocalDate day = parseLocalDate(date.date).value_or(LocalDate{});
        shown = locale.toString(QDate(day.year, day.month, day.day), QLocale::LongFormat);
    } else {
        // The long date with the clock time to the minute: some locales' long form (the C locale's)
        // carries seconds, which a due time never has.
        const QString format = platform::withoutSeconds(locale.dateTimeFormat(QLocale::LongFormat));
        shown = locale.toString(QDateTime::fromMSecsSinceEpoch(date.at, timeZone(date.zone)), format);
    }
    return shown + QStringLiteral(" (") + date.zone + QLatin1Char(')');
}

} // namespace velm::tasks

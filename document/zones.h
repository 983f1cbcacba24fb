#pragma once

#include "document/localdate.h"

#include <QString>
#include <QTimeZone>

// The bridge between calendar days and instants in named IANA zones. Unknown and empty zone
// ids read as UTC; nothing here fails.
namespace velm::tasks {

// The zone of an id, built once per process and copied out of a shared cache. Never invalid.
QTimeZone timeZone(const QString &zoneId);

// Offset from UTC at the instant, daylight-saving time included; 0 for UTC and invalid zones.
qint32 offsetSecondsAt(const QTimeZone &zone, qint64 instantMs);

// The zone's calendar day at the instant, always within the years 1 to 9999.
LocalDate localDayAt(qint64 instantMs, const QTimeZone &zone);

// The instant of a wall-clock time. Hour and minute simply add up. A time that occurs twice
// (clocks turned back) gives its first occurrence; a time that never occurs (clocks turned
// forward) is read with the offset from before the change, landing as far past the gap as it
// lay inside it.
qint64 localTimeToMs(const LocalDate &day, qint32 hour, qint32 minute, const QTimeZone &zone);

// Seconds since the zone's local midnight at the instant, 0 to 86399.
qint32 secondsOfDay(qint64 instantMs, const QTimeZone &zone);

// The system's zone id, the default zone of new task dates.
QString systemZoneId();

} // namespace velm::tasks

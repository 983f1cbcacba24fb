#pragma once

#include "document/localdate.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Questions about event times answered by Python's zoneinfo, the reference for days, midnights
// and offsets around daylight-saving changes. Wall-clock times are read with fold=0: the first
// of two repeated times, and the offset from before a skipped one.
namespace velm::testing {

// The program; each question is one line, see zoneoracle.cpp for the forms.
extern const QByteArray kZoneOracleProgram;

// Zones whose changes the calendar tests walk: whole-hour and half-hour shifts, and a zone
// with a quarter-hour offset.
QStringList calendarTestZones();

// Instants around every offset change of the zone between the two years (inclusive), and a few
// plain instants when the zone has none there.
QList<qint64> instantsAroundChanges(const QString &zone, int firstYear, int lastYear);

QByteArray dateArgs(const tasks::LocalDate &date);

} // namespace velm::testing

#pragma once

#include "document/payload.h"

#include "document/localdate.h"

#include <QHash>
#include <QList>
#include <QString>
#include <utility>

class QTimeZone;

namespace velm::store {

class Library;

// The live tasks that may fall on one day: a date-only due on the day ("YYYY-MM-DD"), or a timed
// due in [from, to), in the order of their ids. Callers widen the range by a zone's reach and sort
// out the rest. With noteTitles, the titles of those tasks' notes are added to it by note id, read
// with the tasks; a note the library lost has none.
QList<payload::Task> tasksDueAround(const Library &library, const QString &day, qint64 from, qint64 to,
                                    QHash<QString, QString> *noteTitles = nullptr);

// The instants [from, to) that hold every timed due falling on the day in the zone: the day's two
// midnights, widened by as much as the zone's offset moves from a day before the first to a day
// after the second, so that a midnight a clock change skips or repeats (or a skipped day) still
// lies inside. Without a change nearby it is the day itself.
std::pair<qint64, qint64> dayDueRange(const tasks::LocalDate &day, const QTimeZone &zone);

} // namespace velm::store

#pragma once

#include "document/payload.h"

#include <QList>
#include <QString>

namespace velm::store {

class Library;

// The live tasks that may fall on one day: a date-only due on the day ("YYYY-MM-DD"), or a timed
// due in [from, to). Callers widen the range by a zone's reach and sort out the rest.
QList<payload::Task> tasksDueAround(const Library &library, const QString &day, qint64 from, qint64 to);

} // namespace velm::store

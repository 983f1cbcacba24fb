#include "store/tasks/daytasks.h"

#include "document/timecodec.h"
#include "store/core/library.h"

namespace velm::store {

// Due instants are stored as fixed-width UTC texts, so comparing the texts compares the instants.
QList<payload::Task> tasksDueAround(const Library &library, const QString &day, qint64 from, qint64 to)
{
    return library.queryTasks(QStringLiteral("WHERE deleted_at IS NULL AND ((due_kind = 'date' AND due_date = ?) OR "
                                             "(due_kind = 'instant' AND due_at >= ? AND due_at < ?)) ORDER BY id"),
                              {day, time::isoUtc(from), time::isoUtc(to)});
}

} // namespace velm::store

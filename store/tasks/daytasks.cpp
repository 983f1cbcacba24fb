#include "store/tasks/daytasks.h"

#include "document/timecodec.h"
#include "document/zones.h"
#include "store/core/keptstatements.h"
#include "store/core/library.h"
#include "store/tasks/taskrows.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velm::store {

// Due instants are stored as fixed-width UTC texts, so comparing the texts compares the instants.
// The live tasks' index leads with the owner and the status: with every owner (a handful, found by
// stepping through the index) and every status the table allows, a day's tasks are two ranges of
// that index rather than a pass over every task. Both statements are kept: the window reads a day
// on every rebuild, and compiling the long task statement cost more than running it.
QList<payload::Task> tasksDueAround(const Library &library, const QString &day, qint64 from, qint64 to)
{
    QStringList owners;
    for (const auto &row :
         kept(library,
              QStringLiteral("WITH RECURSIVE owners(o) AS (SELECT min(owner_id) FROM tasks WHERE deleted_at IS NULL "
                             "UNION ALL SELECT (SELECT min(owner_id) FROM tasks WHERE deleted_at IS NULL AND "
                             "owner_id > o) FROM owners WHERE o IS NOT NULL) SELECT o FROM owners WHERE o IS NOT NULL"))
             .rows({}))
        owners.append(row.at(0).toString());
    if (owners.isEmpty())
        return {};
    const QString ownerList =
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(owners)).toJson(QJsonDocument::Compact));
    // The statuses are the ones the tasks table's check allows.
    static const QString live = QStringLiteral(
        "SELECT id FROM tasks WHERE deleted_at IS NULL AND owner_id IN (SELECT value FROM json_each(?)) AND "
        "status IN ('open', 'waiting', 'completed', 'canceled') AND ");
    static const QString statement =
        QStringLiteral("SELECT ") + taskColumns + QStringLiteral(" FROM tasks WHERE id IN (") + live +
        QStringLiteral("due_date = ? AND due_kind = 'date' UNION ALL ") + live +
        QStringLiteral("due_date IS NULL AND due_at >= ? AND due_at < ? AND due_kind = 'instant') ORDER BY id");
    QList<payload::Task> tasks;
    for (const auto &row :
         kept(library, statement).rows({ownerList, day, ownerList, time::isoUtc(from), time::isoUtc(to)}))
        tasks.append(readTaskRow(row));
    return tasks;
}

std::pair<qint64, qint64> dayDueRange(const tasks::LocalDate &day, const QTimeZone &zone)
{
    constexpr qint64 dayMs = 86400000;
    const qint64 start = tasks::localTimeToMs(day, 0, 0, zone);
    const qint64 end = tasks::localTimeToMs(tasks::addDays(day, 1), 0, 0, zone);
    qint32 lowest = tasks::offsetSecondsAt(zone, start);
    qint32 highest = lowest;
    for (const qint64 at : {start - dayMs, end, end + dayMs}) {
        const qint32 offset = tasks::offsetSecondsAt(zone, at);
        lowest = std::min(lowest, offset);
        highest = std::max(highest, offset);
    }
    const qint64 slack = qint64(highest - lowest) * 1000;
    return {start - slack, end + slack};
}

} // namespace velm::store

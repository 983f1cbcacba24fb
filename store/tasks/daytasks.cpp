#include "store/tasks/daytasks.h"

#include "document/timecodec.h"
#include "document/zones.h"
#include "store/core/keptstatements.h"
#include "store/core/library.h"
#include "store/core/nativerows.h"
#include "store/tasks/taskrows.h"

#include <algorithm>

namespace velm::store {

// Due instants are stored as fixed-width UTC texts, so comparing the texts compares the instants.
// The live tasks' index leads with the owner and the status: for one owner and every status the
// table allows, a day's tasks are two ranges of that index rather than a pass over every task. The
// owners (a handful) are found by stepping through the index, and each is read on its own: given
// several owners at once, SQLite walked far more of the index than the two ranges. The statements
// are kept and read straight from SQLite, as the window reads a day on every rebuild.
QList<payload::Task> tasksDueAround(const Library &library, const QString &day, qint64 from, qint64 to,
                                    QHash<QString, QString> *noteTitles)
{
    static const QString owners = QStringLiteral(
        "WITH RECURSIVE owners(o) AS (SELECT min(owner_id) FROM tasks WHERE deleted_at IS NULL "
        "UNION ALL SELECT (SELECT min(owner_id) FROM tasks WHERE deleted_at IS NULL AND "
        "owner_id > o) FROM owners WHERE o IS NOT NULL) SELECT o FROM owners WHERE o IS NOT NULL");
    // The statuses are the ones the tasks table's check allows. The note's title comes last.
    static const QString live =
        QStringLiteral("SELECT ") + taskColumns +
        QStringLiteral(", (SELECT title FROM notes WHERE id = tasks.note_id) FROM tasks WHERE deleted_at IS NULL "
                       "AND owner_id = ? AND status IN ('open', 'waiting', 'completed', 'canceled') AND ");
    static const QString statement =
        live + QStringLiteral("due_date = ? AND due_kind = 'date' UNION ALL ") + live +
        QStringLiteral("due_date IS NULL AND due_at >= ? AND due_at < ? AND due_kind = 'instant'");
    static const int titleColumn = int(taskColumns.count(u',')) + 1;
    const QString fromText = time::isoUtc(from);
    const QString toText = time::isoUtc(to);
    QList<payload::Task> tasks;
    // The owners' reading stands on its row while that owner's tasks are read, which keeps every
    // owner's tasks in the one snapshot of the library.
    KeptRows owner(library, owners, {});
    while (owner.next()) {
        const QString id = owner.row().text(0);
        KeptRows rows(library, statement, {id, day, id, fromText, toText});
        while (rows.next()) {
            tasks.append(readTaskRow(rows.row()));
            if (noteTitles && !rows.row().isNull(titleColumn))
                noteTitles->insert(tasks.constLast().noteId, rows.row().text(titleColumn));
        }
    }
    std::sort(tasks.begin(), tasks.end(),
              [](const payload::Task &a, const payload::Task &b) { return a.id < b.id; });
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

#include "store/tasks/daytasks.h"

#include "document/timecodec.h"
#include "document/zones.h"
#include "store/core/keptstatements.h"
#include "store/core/library.h"
#include "store/core/nativerows.h"
#include "store/tasks/taskrows.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <optional>

namespace velm::store {

namespace {

// The statuses the tasks table's check allows.
constexpr const char *statuses[] = {"open", "waiting", "completed", "canceled"};

// One owner's live tasks that may fall on the day, each with its note's title last. Each status is
// an arm of its own, and so is each kind of due: a list of statuses, or of owners, made SQLite
// build a temporary table on every run, and given several owners at once it walked far more of
// the index than the ranges. Bound for each arm: the owner and the day, or the owner and the range
// of instants (see dayTasksValues).
QString dayTasksStatement()
{
    QStringList arms;
    for (const char *due : {"due_date = ? AND due_kind = 'date'",
                            "due_date IS NULL AND due_at >= ? AND due_at < ? AND due_kind = 'instant'"}) {
        for (const char *status : statuses)
            arms.append(QStringLiteral("SELECT ") + taskColumns +
                        QStringLiteral(", (SELECT title FROM notes WHERE id = tasks.note_id) FROM tasks WHERE "
                                       "deleted_at IS NULL AND owner_id = ? AND status = '%1' AND %2")
                            .arg(QLatin1String(status), QLatin1String(due)));
    }
    return arms.join(QStringLiteral(" UNION ALL "));
}

QList<QVariant> dayTasksValues(const QString &owner, const QString &day, const QString &from, const QString &to)
{
    QList<QVariant> values;
    values.reserve(qsizetype(std::size(statuses)) * 5);
    for (size_t i = 0; i < std::size(statuses); ++i)
        values << owner << day;
    for (size_t i = 0; i < std::size(statuses); ++i)
        values << owner << from << to;
    return values;
}

} // namespace

// Due instants are stored as fixed-width UTC texts, so comparing the texts compares the instants.
// The live tasks' index leads with the owner and the status: for one owner and one status, a day's
// tasks are two ranges of that index rather than a pass over every task. The owners (a handful)
// are found by stepping through the same index. The statements are kept and read straight from
// SQLite, as the window reads a day on every rebuild.
QList<payload::Task> tasksDueAround(const Library &library, const QString &day, qint64 from, qint64 to,
                                    QHash<QString, QString> *noteTitles)
{
    static const QString statement = dayTasksStatement();
    static const int titleColumn = int(taskColumns.count(u',')) + 1;
    const QString fromText = time::isoUtc(from);
    const QString toText = time::isoUtc(to);
    QList<payload::Task> tasks;
    // The first owner's reading stands on its row until every owner's tasks are read, which keeps
    // them all in the one snapshot of the library.
    KeptRows first(library, QStringLiteral("SELECT min(owner_id) FROM tasks WHERE deleted_at IS NULL"), {});
    std::optional<QString> owner;
    if (first.next() && !first.row().isNull(0))
        owner = first.row().text(0);
    while (owner) {
        {
            KeptRows rows(library, statement, dayTasksValues(*owner, day, fromText, toText));
            while (rows.next()) {
                tasks.append(readTaskRow(rows.row()));
                if (noteTitles && !rows.row().isNull(titleColumn))
                    noteTitles->insert(tasks.constLast().noteId, rows.row().text(titleColumn));
            }
        }
        KeptRows next(library, QStringLiteral("SELECT min(owner_id) FROM tasks WHERE deleted_at IS NULL AND owner_id > ?"),
                      {*owner});
        if (next.next() && !next.row().isNull(0))
            owner = next.row().text(0);
        else
            owner.reset();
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

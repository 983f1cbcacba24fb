#include "tasks/center/tasktable.h"

#include "store/core/library.h"
#include "store/core/statements.h"

#include <algorithm>

namespace velm::app {

namespace {

tasks::SharedTasks shared(QList<payload::Task> &&read)
{
    tasks::SharedTasks records;
    records.reserve(read.size());
    for (payload::Task &task : read)
        records.append(std::make_shared<const payload::Task>(std::move(task)));
    return records;
}

} // namespace

const payload::Task *TaskTable::find(const QString &id) const
{
    const auto found = rowOf.constFind(id);
    return found == rowOf.constEnd() ? nullptr : list.at(*found).get();
}

tasks::SharedTask TaskTable::record(const QString &id) const
{
    const auto found = rowOf.constFind(id);
    return found == rowOf.constEnd() ? nullptr : list.at(*found);
}

std::optional<QSet<QString>> TaskTable::changedSince(quint64 seen) const
{
    if (seen < lastFullRead)
        return std::nullopt;
    QSet<QString> ids;
    for (auto it = changedAt.cbegin(); it != changedAt.cend(); ++it)
        if (it.value() > seen)
            ids.insert(it.key());
    return ids;
}

void TaskTable::readEverything()
{
    reindex();
    markReadWhole();
}

void TaskTable::markReadWhole()
{
    filled = true;
    lastFullRead = ++currentVersion;
    changedAt.clear();
}

void TaskTable::forget()
{
    filled = false;
    filling = false;
    pending.clear();
    pendingRowOf.clear();
}

std::optional<QSet<QString>> TaskTable::update(store::Library &library)
{
    try {
        const LibraryStamp now = LibraryStamp::of(library);
        if (filled && stamp == now)
            return QSet<QString>();
        QSet<QString> changed;
        if (filled && readChanges(library, now, changed))
            return changed;
        readAll(library);
        stamp = now;
        return std::nullopt;
    } catch (...) {
        // Half brought up to date is not known to be anything.
        forget();
        throw;
    }
}

void TaskTable::readAll(store::Library &library)
{
    filled = false;
    filling = false;
    pending.clear();
    pendingRowOf.clear();
    // Taken before the rows: a change landing while they are read is read again at the next update.
    changeSeq = library.lastChangeSeq();
    list = shared(library.tasks());
    readEverything();
}

bool TaskTable::fillStep(store::Library &library, int rows)
{
    if (filled)
        return true;
    try {
        if (!filling) {
            filling = true;
            pending.clear();
            pendingRowOf.clear();
            // Not null: an id is compared with it.
            fillAfter = QStringLiteral("");
            fillSeq = library.lastChangeSeq();
        }
        tasks::SharedTasks page =
            shared(library.queryTasks(QStringLiteral("WHERE id > ? ORDER BY id LIMIT ?"), {fillAfter, rows}));
        const bool last = page.size() < rows;
        if (!page.isEmpty())
            fillAfter = page.last()->id;
        // Indexed as they come, so that the last step costs what the others do.
        const qsizetype first = pending.size();
        pending += std::move(page);
        for (qsizetype row = first; row < pending.size(); ++row)
            pendingRowOf.insert(pending.at(row)->id, row);
        if (!last)
            return false;
        filling = false;
        const LibraryStamp now = LibraryStamp::of(library);
        list = std::move(pending);
        rowOf = std::move(pendingRowOf);
        pending.clear();
        pendingRowOf.clear();
        changeSeq = fillSeq;
        markReadWhole();
        // What changed while the steps ran is in the change log past the entry the fill began at.
        QSet<QString> changed;
        if (!readChanges(library, now, changed))
            readAll(library);
        stamp = now;
        return true;
    } catch (...) {
        forget();
        throw;
    }
}

bool TaskTable::readChanges(store::Library &library, const LibraryStamp &now, QSet<QString> &changed)
{
    const qint64 lastSeq = library.lastChangeSeq();
    // A change log that went back (another library put in this one's place) tells nothing.
    if (lastSeq < changeSeq)
        return false;
    // Every insert, update and delete of a task moves its entry in the change log to a new, higher
    // number, so the entries past the last one read name every task that changed. They are read by
    // their numbers alone: on the kind index SQLite would walk every task's entry for the few new.
    const auto rows =
        store::queryRows(library.database(),
                         QStringLiteral("SELECT item_id FROM sync_changes WHERE seq > ? AND seq <= ? "
                                        "AND +kind = 'task' LIMIT ?"),
                         {changeSeq, lastSeq, mostChangesReadNarrowly + 1});
    if (rows.size() > mostChangesReadNarrowly)
        return false;
    for (const QList<QVariant> &row : rows)
        changed.insert(row.at(0).toString());
    if (!changed.isEmpty()) {
        QHash<QString, payload::Task> fresh;
        for (payload::Task &task : library.tasksByIds(QStringList(changed.cbegin(), changed.cend()))) {
            const QString id = task.id;
            fresh.insert(id, std::move(task));
        }
        tasks::SharedTasks added;
        QSet<QString> gone;
        for (const QString &id : std::as_const(changed)) {
            const auto row = rowOf.constFind(id);
            const auto read = fresh.find(id);
            if (read != fresh.end()) {
                tasks::SharedTask record = std::make_shared<const payload::Task>(std::move(*read));
                if (row != rowOf.constEnd())
                    list[*row] = std::move(record);
                else
                    added.append(std::move(record));
            } else if (row != rowOf.constEnd()) {
                gone.insert(id);
            }
        }
        // Rows go and come only once every changed row is in place: until then each stands where
        // the index says. A task from elsewhere (synced, imported) may sort before the others.
        if (!gone.isEmpty())
            list.removeIf([&gone](const tasks::SharedTask &task) { return gone.contains(task->id); });
        for (tasks::SharedTask &record : added) {
            const auto at =
                std::lower_bound(list.cbegin(), list.cend(), record->id,
                                 [](const tasks::SharedTask &task, const QString &key) { return task->id < key; });
            list.insert(at - list.cbegin(), std::move(record));
        }
        if (!gone.isEmpty() || !added.isEmpty())
            reindex();
        ++currentVersion;
        for (const QString &id : std::as_const(changed))
            changedAt.insert(id, currentVersion);
    }
    // Purging a note's trashed tasks leaves no entry in the change log: a count that differs
    // says only reading everything brings the table back.
    if (store::queryValue(library.database(), QStringLiteral("SELECT count(*) FROM tasks")).toLongLong() !=
        list.size())
        return false;
    stamp = now;
    changeSeq = lastSeq;
    return true;
}

void TaskTable::reindex()
{
    rowOf.clear();
    rowOf.reserve(list.size());
    for (qsizetype row = 0; row < list.size(); ++row)
        rowOf.insert(list.at(row)->id, row);
}

} // namespace velm::app

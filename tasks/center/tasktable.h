#pragma once

#include "document/payload.h"
#include "tasks/center/librarystamp.h"
#include "tasks/taskquery.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace velm::store {
class Library;
}

namespace velm::app {

// Every task of the library, in the library's order (by id), kept in memory and brought up to date
// from the library's change log: after a commit, by this connection or another, only the tasks the
// log names are read again. The windows that list or count tasks share one table, so a tick reads
// one task instead of every task once per window.
class TaskTable {
public:
    // Past this many changed tasks, reading them one by one costs more than reading all.
    static constexpr int mostChangesReadNarrowly = 2000;

    bool isFilled() const { return filled; }
    // A change puts the changed tasks' records in place of their old ones and copies no other:
    // a list made from the table keeps the records it was made from.
    const tasks::SharedTasks &tasks() const { return list; }
    // The task as the table holds it; null when it holds none with that id.
    const payload::Task *find(const QString &id) const;
    tasks::SharedTask record(const QString &id) const;

    // Brings the table up to the library as it stands now, reading everything when it was never
    // filled or the change log can't tell what changed. The ids of the tasks that changed (added,
    // changed or gone); none when everything was read.
    std::optional<QSet<QString>> update(store::Library &library);

    // One step of a fill made in short steps: reads at most rows tasks. True once the table is
    // filled, and then as current as update() would make it. Changes landing between the steps are
    // taken from the change log at the end.
    bool fillStep(store::Library &library, int rows);
    bool isFilling() const { return filling; }

    // Nothing is known any more: the next update reads everything.
    void forget();

    // Moves with every update that found a change. Each reader of a shared table keeps the
    // version it last saw and asks what changed since, whoever brought the table up to date.
    quint64 version() const { return currentVersion; }
    // The ids of the tasks that changed after the table stood at that version; none when
    // everything was read again since.
    std::optional<QSet<QString>> changedSince(quint64 seen) const;

private:
    void readAll(store::Library &library);
    // False when only reading everything again can bring the table up to the library.
    bool readChanges(store::Library &library, const LibraryStamp &now, QSet<QString> &changed);
    void reindex();
    void readEverything();
    // readEverything for a list already indexed.
    void markReadWhole();

    bool filled = false;
    quint64 currentVersion = 0;
    quint64 lastFullRead = 0;
    QHash<QString, quint64> changedAt;
    LibraryStamp stamp;
    qint64 changeSeq = 0; // the change log is read up to this entry
    tasks::SharedTasks list;
    QHash<QString, qsizetype> rowOf;

    // A fill in steps: the tasks read so far, the last id read and where the change log stood.
    bool filling = false;
    tasks::SharedTasks pending;
    QHash<QString, qsizetype> pendingRowOf;
    QString fillAfter;
    qint64 fillSeq = 0;
};

} // namespace velm::app

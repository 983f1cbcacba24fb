#pragma once

#include "document/payload.h"
#include "tasks/taskquery.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QTimeZone>

namespace velm::app {

class TaskTable;

// How many tasks each smart list holds with nothing searched or filtered, by the view's number
// (Completed shows no count and counts none), kept with the task table: after a change only the
// tasks that changed are counted again. The counts made at one instant hold until a task's due
// time passes or the day ends; from then on only counting every task again tells them.
class TaskCounts {
public:
    static constexpr int viewCount = 8;

    // Every task counted at that instant in the zone, as the table stood at version. Reads nothing
    // but what it is given, so a worker can make it.
    static TaskCounts countAll(const QList<payload::Task> &tasks, quint64 version, qint64 nowMs,
                               const QTimeZone &zone);
    static TaskCounts countAll(const tasks::SharedTasks &tasks, quint64 version, qint64 nowMs,
                               const QTimeZone &zone);

    bool isMade() const { return made; }
    // Takes up what changed in the table since these counts were made, counting only those tasks
    // at nowMs; false (nothing changed here) when only counting every task again can tell: the
    // table was read whole since, another zone, a due time or midnight passed meanwhile, or the
    // clock went back.
    bool follow(const TaskTable &table, qint64 nowMs, const QTimeZone &zone);

    const QList<qsizetype> &counts() const { return totals; }
    quint64 version() const { return tableVersion; }

private:
    // The views the task is counted in, a bit for each view's number.
    static quint8 viewsOf(const payload::Task &task, qint64 nowMs, const QTimeZone &zone);
    // The last instant from nowMs on at which the task still stands in the views it stands in at
    // nowMs, as far as its own due date tells; the largest instant when the clock never moves it.
    static qint64 holdsFor(const payload::Task &task, qint64 nowMs);
    void add(const QString &id, quint8 views, int sign);
    // Counts one more task of a full count.
    void countOne(const payload::Task &task, qint64 nowMs, const QTimeZone &zone);
    static TaskCounts started(qsizetype size, quint64 version, qint64 nowMs, const QTimeZone &zone);

    bool made = false;
    quint64 tableVersion = 0;
    QByteArray zoneId;
    // The counts hold from the latest instant any task was counted at up to holdsUntil, included.
    qint64 latest = 0;
    qint64 holdsUntil = 0;
    QHash<QString, quint8> views;
    QList<qsizetype> totals = QList<qsizetype>(viewCount, 0);
};

} // namespace velm::app

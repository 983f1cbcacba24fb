// The smart lists' counts kept with the task table: after changes by this connection and a second
// one, and as the clock moves past due times and midnight, they equal a fresh count of every task.
#include "tasks/center/taskcounts.h"

#include "document/ids.h"
#include "document/zones.h"
#include "store/core/library.h"
#include "tasks/center/tasktable.h"
#include "tasks/taskcommand.h"
#include "tasks/taskerror.h"
#include "tasks/taskquery.h"
#include "tests/testmain.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace velm;
using tasks::TaskCommand;

class TestTaskCounts : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    int opened = 0;
    QString path;
    std::unique_ptr<store::Library> library;
    std::unique_ptr<store::Library> other;
    QString note;
    const QTimeZone zone = tasks::timeZone(QStringLiteral("Europe/Berlin"));
    // Tuesday 2026-03-10, 21:00 in Berlin: midnight is three hours on.
    const qint64 start = QDateTime(QDate(2026, 3, 10), QTime(21, 0), QTimeZone("Europe/Berlin")).toMSecsSinceEpoch();

    static QList<payload::Task> copied(const tasks::SharedTasks &records)
    {
        QList<payload::Task> tasks;
        for (const tasks::SharedTask &record : records)
            tasks.append(*record);
        return tasks;
    }

    static QList<qsizetype> freshCounts(const QList<payload::Task> &tasks, qint64 now, const QTimeZone &zone)
    {
        QList<qsizetype> counts(app::TaskCounts::viewCount, 0);
        for (int view = 0; view < app::TaskCounts::viewCount; ++view) {
            if (tasks::View(view) == tasks::View::completed)
                continue;
            tasks::Query query;
            query.view = tasks::View(view);
            counts[view] = query.count(tasks, now, zone);
        }
        return counts;
    }

    // A due date near the instant: a time within two days either way, or a day within three, in
    // Berlin or New York.
    static std::optional<tasks::TaskDate> someDue(QRandomGenerator &random, qint64 around)
    {
        const int kind = random.bounded(4);
        if (kind == 0)
            return std::nullopt;
        const QString zoneId = random.bounded(2) ? QStringLiteral("Europe/Berlin") : QStringLiteral("America/New_York");
        if (kind == 1)
            return tasks::TaskDate::forDay(
                tasks::addDays(tasks::localDayAt(around, tasks::timeZone(zoneId)), random.bounded(7) - 3), zoneId);
        return tasks::TaskDate::timed(around + (qint64(random.bounded(96)) - 48) * 3600000 + random.bounded(3600000),
                                      zoneId);
    }

    payload::Task someTask(QRandomGenerator &random, qint64 now)
    {
        payload::Task task(note, ids::newId(), QStringLiteral("Task %1").arg(random.bounded(1000)), now);
        task.due = someDue(random, now);
        task.flagged = random.bounded(3) == 0;
        if (random.bounded(4) == 0) {
            task.status = QStringLiteral("waiting");
            task.waitingOn = QStringLiteral("Anna");
        }
        return task;
    }

    // A command the task's state refuses changes nothing.
    static void attempt(store::Library &in, const TaskCommand &command)
    {
        try {
            in.runTaskCommand(command, QString());
        } catch (const tasks::TaskError &) {
        }
    }

private slots:
    void init()
    {
        path = dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened));
        library = store::Library::open(path);
        other = store::Library::open(path);
        note = library->createNote(QString(), QStringLiteral("Plans")).id;
    }

    void cleanup()
    {
        other.reset();
        library.reset();
    }

    // Seeded runs of changes from both connections and moves of the clock: the counts kept by
    // counting only the changed tasks equal a fresh count each time, and following again changes
    // nothing. Most turns are followed; the clock passing a due time or midnight counts anew.
    void keptCountsEqualAFreshCount_data()
    {
        QTest::addColumn<quint32>("seed");
        for (const quint32 seed : {1u, 7u, 42u, 2026u, 90210u})
            QTest::newRow(qPrintable(QString::number(seed))) << seed;
    }

    void keptCountsEqualAFreshCount()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        qint64 now = start;
        QStringList ids;
        for (int i = 0; i < 40; ++i) {
            const payload::Task task = someTask(random, now);
            library->runTaskCommand(TaskCommand::create(task), QString());
            ids.append(task.id);
        }
        app::TaskTable table;
        table.update(*library);
        app::TaskCounts counts = app::TaskCounts::countAll(table.tasks(), table.version(), now, zone);
        int followed = 0;
        int countedAnew = 0;
        for (int turn = 0; turn < 120; ++turn) {
            store::Library &writer = random.bounded(2) ? *library : *other;
            const QString id = ids.at(random.bounded(int(ids.size())));
            switch (random.bounded(8)) {
            case 0:
                attempt(writer, TaskCommand::complete(id));
                break;
            case 1:
                attempt(writer, TaskCommand::reopen(id));
                break;
            case 2: {
                tasks::TaskPatch patch;
                patch.due = std::optional<tasks::TaskDate>(someDue(random, now));
                attempt(writer, TaskCommand::update(id, patch));
                break;
            }
            case 3: {
                tasks::TaskPatch patch;
                patch.flagged = random.bounded(2) == 0;
                attempt(writer, TaskCommand::update(id, patch));
                break;
            }
            case 4:
                attempt(writer, random.bounded(2) ? TaskCommand::trash({id}) : TaskCommand::restore({id}));
                break;
            case 5: {
                const payload::Task task = someTask(random, now);
                writer.runTaskCommand(TaskCommand::create(task), QString());
                ids.append(task.id);
                break;
            }
            case 6:
                // Now and then the clock is set back.
                if (random.bounded(4) == 0)
                    now -= qint64(random.bounded(180)) * 60000;
                break;
            default:
                // The clock moves on, now and then past due times and midnight.
                now += qint64(random.bounded(120)) * 60000;
                break;
            }
            table.update(*library);
            if (counts.follow(table, now, zone)) {
                ++followed;
            } else {
                counts = app::TaskCounts::countAll(table.tasks(), table.version(), now, zone);
                ++countedAnew;
            }
            QCOMPARE(counts.counts(), freshCounts(copied(table.tasks()), now, zone));
            QVERIFY(counts.follow(table, now, zone));
            QCOMPARE(counts.counts(), freshCounts(copied(table.tasks()), now, zone));
        }
        QVERIFY2(followed > countedAnew, qPrintable(QStringLiteral("%1 followed, %2 counted anew")
                                                         .arg(followed)
                                                         .arg(countedAnew)));
        QVERIFY(countedAnew > 0);
    }

    // Counts made on a worker stand as the table did when asked; the changes a second connection
    // made meanwhile are taken up after. A clock set back, a table read whole since or another zone
    // can't be followed.
    void countsMadeEarlierTakeUpLaterChanges()
    {
        QStringList ids;
        for (int i = 0; i < 6; ++i) {
            payload::Task task(note, ids::newId(), QStringLiteral("Task %1").arg(i), start);
            task.due = tasks::TaskDate::forDay(tasks::localDayAt(start, zone), QStringLiteral("Europe/Berlin"));
            library->runTaskCommand(TaskCommand::create(task), QString());
            ids.append(task.id);
        }
        app::TaskTable table;
        table.update(*library);
        app::TaskCounts counts = app::TaskCounts::countAll(table.tasks(), table.version(), start, zone);
        QCOMPARE(counts.counts().at(int(tasks::View::today)), 6);
        other->runTaskCommand(TaskCommand::complete(ids.at(0)), QString());
        library->runTaskCommand(TaskCommand::trash({ids.at(1)}), QString());
        table.update(*library);
        QVERIFY(counts.follow(table, start + 1000, zone));
        QCOMPARE(counts.counts().at(int(tasks::View::today)), 4);
        QCOMPARE(counts.counts().at(int(tasks::View::allOpen)), 4);
        // Set back past a due time, the clock would give other counts.
        QVERIFY(!counts.follow(table, start - 1, zone));
        table.forget();
        table.update(*library);
        QVERIFY(!counts.follow(table, start + 2000, zone));
        // Another zone counts other days.
        app::TaskCounts fresh = app::TaskCounts::countAll(table.tasks(), table.version(), start, zone);
        QVERIFY(!fresh.follow(table, start, tasks::timeZone(QStringLiteral("Asia/Tokyo"))));
    }
};

VELM_TEST_MAIN(TestTaskCounts)
#include "tst_taskcounts.moc"

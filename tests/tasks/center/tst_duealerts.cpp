// The scan that decides which alerts are handed over, which hand-overs went stale and which
// alerts were missed.
#include "tasks/center/duealerts.h"
#include "tasks/reminderdelivery.h"
#include "tests/testmain.h"

#include <QTest>
#include <QRandomGenerator>
#include <QSet>
#include <QUuid>

#include <algorithm>

namespace tst_duealerts {

using namespace velm;
using tasks::DeliveryState;
using State = std::optional<DeliveryState>;

namespace {

// The limit is inclusive: an alert exactly this far ahead is handed over, one a millisecond later
// is not.
constexpr qint64 horizon = 1209600000; // 14 days
const QList<store::ReminderDelivery> noRows;
// The tests pass this instant as the current time, so their answers don't depend on the clock.
const qint64 noon = QDateTime::fromString(QStringLiteral("2025-06-01T12:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();

// A version 5 UUID is computed from the name, so the same name gives the same id everywhere and
// tasks, reminders and rows can be linked by name alone. The ids don't sort in the order of the
// names, which is why tests sort expected keys.
QString idOf(const QString &name)
{
    static const QUuid space = QUuid::fromString(QStringLiteral("0190b5c8-0000-7000-8000-0000000000aa"));
    return QUuid::createUuidV5(space, name).toString(QUuid::WithoutBraces);
}

payload::Task openTask(const QString &name)
{
    payload::Task task;
    task.id = idOf(name);
    task.title = name;
    task.status = QStringLiteral("open");
    return task;
}

// An absolute reminder for the named task. The generation is part of the alert's key, so raising
// it makes a new alert of the same reminder.
payload::Reminder at(const QString &name, const QString &taskName, qint64 when, qint32 generation = 1)
{
    payload::Reminder reminder = tasks::absoluteReminder(idOf(taskName), when, idOf(name));
    reminder.generation = generation;
    return reminder;
}

// The fire time can stay 0 in most tests because the plain scan decides by key and state and never
// reads it.
store::ReminderDelivery row(const QString &name, qint32 generation, DeliveryState state, qint64 fire = 0)
{
    return store::ReminderDelivery{idOf(name), generation, fire, state};
}

// The key is spelled out here rather than taken from tasks::alertKey, so a change of its format
// shows up as a failure.
QString keyOf(const QString &name, qint32 generation = 1)
{
    return idOf(name) + QLatin1Char('#') + QString::number(generation);
}

// The scan written the straightforward way, with a set per question and every key built
// afresh, to hold the table-sharing scan to.
struct PlainAlert {
    QString key;
    QString taskId;
    qint64 fireTime = 0;
    // Comparing all three fields lets QCOMPARE check whole lists, order included.
    friend bool operator==(const PlainAlert &, const PlainAlert &) = default;
};

struct PlainAnswer {
    // The alerts that are on time or ahead within the limit, sorted by time and then key.
    QList<PlainAlert> toSchedule;
    // Keys only, since a stale row may belong to a reminder that no longer exists. They keep the
    // order of the log.
    QStringList stale;
    QList<PlainAlert> missed;
};

// Works in three steps: note the state logged for each key, sort each reminder into hand over,
// missed or neither, then collect the scheduled rows whose key took no part in the second step.
// The last step needs the second to be complete.
PlainAnswer plainDueAlerts(const QHash<QString, payload::Task> &tasks, const QList<payload::Reminder> &reminders,
                           const QList<store::ReminderDelivery> &deliveries, qint64 now, qint64 ahead)
{
    QHash<QString, DeliveryState> states;
    for (const store::ReminderDelivery &delivery : deliveries) {
        const QString key = delivery.reminderId + QLatin1Char('#') + QString::number(delivery.generation);
        // The first row of a key decides, so a later one must not overwrite it.
        if (!states.contains(key))
            states.insert(key, delivery.state);
    }
    PlainAnswer answer;
    // Keys of the alerts that are handed over or missed in this scan; a scheduled row outside this
    // set is stale.
    QSet<QString> current;
    for (const payload::Reminder &reminder : reminders) {
        if (!tasks.contains(reminder.taskId))
            continue;
        const payload::Task task = tasks.value(reminder.taskId);
        if (!tasks::appliesTo(reminder, task))
            continue;
        const std::optional<qint64> fire = tasks::fireTime(reminder, task);
        // A reminder set relative to the due date has no fire time when its task has no due date.
        if (!fire)
            continue;
        // A minute of grace: 60,000 ms late is still handed over, 60,001 ms late is missed.
        const bool late = now - *fire > 60000;
        // An alert too far ahead is skipped before its key is noted, so a row already scheduled
        // for it turns stale.
        if (!late && *fire - now > ahead)
            continue;
        const QString key = tasks::alertKey(reminder);
        // An empty state means no row was logged. It equals none of the states compared below, so
        // such an alert passes through both checks.
        const State state = states.contains(key) ? State(states.value(key)) : State();
        // These two states are final for the key, even if the reminder now lies ahead. Only a new
        // generation, which has a new key, can alert again.
        if (state == DeliveryState::delivered || state == DeliveryState::missed)
            continue;
        // A canceled alert can be handed over again while it is on time. Once late it is dropped
        // without being reported as missed.
        if (state == DeliveryState::canceled && late)
            continue;
        // Late alerts are noted too. Otherwise a scheduled row that was missed would also be
        // listed as stale.
        current.insert(key);
        (late ? answer.missed : answer.toSchedule).append(PlainAlert{key, task.id, *fire});
    }
    for (const store::ReminderDelivery &delivery : deliveries) {
        const QString key = delivery.reminderId + QLatin1Char('#') + QString::number(delivery.generation);
        // This looks at each row's own state, not at the first state of its key. A key logged as
        // delivered and then as scheduled is therefore stale, and one with two unused scheduled
        // rows is listed twice.
        if (delivery.state == DeliveryState::scheduled && !current.contains(key))
            answer.stale.append(key);
    }
    const auto byTimeThenKey = [](const PlainAlert &a, const PlainAlert &b) {
        // The key breaks ties, so alerts at the same instant come out in the same order however
        // the reminders were listed.
        return a.fireTime != b.fireTime ? a.fireTime < b.fireTime : a.key < b.key;
    };
    std::stable_sort(answer.toSchedule.begin(), answer.toSchedule.end(), byTimeThenKey);
    std::stable_sort(answer.missed.begin(), answer.missed.end(), byTimeThenKey);
    return answer;
}

QList<PlainAlert> plainOf(const QList<tasks::DueAlert> &alerts)
{
    QList<PlainAlert> plain;
    for (const tasks::DueAlert &alert : alerts)
        plain.append(PlainAlert{tasks::alertKey(alert.reminder), alert.task->id, alert.fireTime});
    return plain;
}

// Keeps the order of the alerts, so comparing the result checks the sorting as well.
QStringList keysOf(const QList<tasks::DueAlert> &alerts)
{
    QStringList keys;
    for (const tasks::DueAlert &alert : alerts)
        keys.append(tasks::alertKey(alert.reminder));
    return keys;
}

} // namespace

// Hand-made cases pin down each rule of the scan first; then generated libraries hold it to
// plainDueAlerts, where many rules meet at once. The scan gets its time and its limit as
// arguments, so nothing here waits or needs an event loop.
class DueAlertsTest : public QObject {
    Q_OBJECT

private slots:
    // One reminder at an offset from now, with or without a delivery row of its key.
    void oneReminder_data()
    {
        // Milliseconds from noon: negative is late, positive is ahead.
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("outcome"); // "schedule", "missed" or "none"
        const State none;
        QTest::newRow("now") << qint64(0) << none << "schedule";
        QTest::newRow("60,000 ms late is handed over") << qint64(-60000) << none << "schedule";
        QTest::newRow("60,001 ms late is missed") << qint64(-60001) << none << "missed";
        QTest::newRow("at the horizon") << horizon << none << "schedule";
        QTest::newRow("14 days and 1 ms ahead") << horizon + 1 << none << "none";
        QTest::newRow("delivered") << qint64(0) << State(DeliveryState::delivered) << "none";
        QTest::newRow("delivered and late") << qint64(-120000) << State(DeliveryState::delivered) << "none";
        QTest::newRow("missed before") << qint64(-120000) << State(DeliveryState::missed) << "none";
        QTest::newRow("missed before, now ahead") << qint64(60000) << State(DeliveryState::missed) << "none";
        // 30 seconds is within the minute of grace, so the canceled alert comes back; at two
        // minutes, below, it does not.
        QTest::newRow("canceled 30 s late again") << qint64(-30000) << State(DeliveryState::canceled) << "schedule";
        QTest::newRow("canceled, ahead") << qint64(3600000) << State(DeliveryState::canceled) << "schedule";
        QTest::newRow("canceled 2 min late dropped") << qint64(-120000) << State(DeliveryState::canceled) << "none";
        QTest::newRow("scheduled stays scheduled") << qint64(5000) << State(DeliveryState::scheduled) << "schedule";
        QTest::newRow("scheduled but late is missed") << qint64(-120000) << State(DeliveryState::scheduled) << "missed";
    }

    void oneReminder()
    {
        QFETCH(qint64, offset);
        QFETCH(State, state);
        QFETCH(QString, outcome);
        const QHash<QString, payload::Task> tasksById{{idOf("t"), openTask("t")}};
        QList<store::ReminderDelivery> rows;
        // Without a state the log stays empty, which is how an alert that was never handed over
        // looks.
        if (state)
            rows.append(row("r", 1, *state, noon + offset));
        const tasks::DueAlerts result = tasks::dueAlerts(tasksById, {at("r", "t", noon + offset)}, rows, noon, horizon);
        // Both lists are checked for each outcome, so an alert that landed in both, or in the
        // wrong one, would fail.
        QCOMPARE(keysOf(result.toSchedule), outcome == "schedule" ? QStringList{keyOf("r")} : QStringList());
        QCOMPARE(keysOf(result.missed), outcome == "missed" ? QStringList{keyOf("r")} : QStringList());
        // A scheduled row is never stale while its alert is handed over or missed.
        QCOMPARE(result.stale, QStringList());
        if (!result.toSchedule.isEmpty()) {
            QCOMPARE(result.toSchedule.first().fireTime, noon + offset);
            QCOMPARE(result.toSchedule.first().task->id, idOf("t"));
        }
    }

    void staleHandOvers()
    {
        QHash<QString, payload::Task> tasksById{{idOf("t"), openTask("t")}};
        payload::Reminder disabled = at("off", "t", noon + 60000);
        disabled.enabled = false;
        // Of the four, "rearmed" is at generation 2 while its row below is of generation 1, so the
        // old key is stale and the new one is handed over.
        const QList<payload::Reminder> reminders = {
            disabled,
            at("rearmed", "t", noon + 60000, 2),
            at("late", "t", noon - 3600000),
            at("kept", "t", noon + 60000),
        };
        // "deleted" has a row but no reminder. "gone" has no reminder either, but its row is
        // delivered, and only scheduled rows can go stale.
        const QList<store::ReminderDelivery> rows = {
            row("deleted", 1, DeliveryState::scheduled),
            row("off", 1, DeliveryState::scheduled),
            row("rearmed", 1, DeliveryState::scheduled),
            row("late", 1, DeliveryState::scheduled),
            row("kept", 1, DeliveryState::scheduled),
            row("gone", 1, DeliveryState::delivered),
        };
        const tasks::DueAlerts result = tasks::dueAlerts(tasksById, reminders, rows, noon, horizon);
        QCOMPARE(result.stale, (QStringList{keyOf("deleted"), keyOf("off"), keyOf("rearmed")}));
        // Both alerts fire at noon plus a minute, so their keys decide the order. The keys come
        // from hashed names, so the expected list is sorted rather than written in order.
        QStringList due{keyOf("kept"), keyOf("rearmed", 2)};
        due.sort(Qt::CaseSensitive);
        QCOMPARE(keysOf(result.toSchedule), due);
        // An hour late with a scheduled row: the alert is missed, and its key is absent from the
        // stale list above.
        QCOMPARE(keysOf(result.missed), QStringList{keyOf("late")});
    }

    void tasksThatGiveNoAlert()
    {
        payload::Task done = openTask("done");
        done.status = QStringLiteral("completed");
        payload::Task trashed = openTask("trashed");
        trashed.deletedAt = 1;
        const QHash<QString, payload::Task> tasksById{{done.id, done}, {trashed.id, trashed}, {idOf("t"), openTask("t")}};
        // The task "t" is open but has no due date, so this reminder has nothing to count from and
        // gives no fire time.
        payload::Reminder offset = tasks::dueOffsetReminder(idOf("t"), -10, idOf("offset"));
        // One reminder for each reason: a completed task, a deleted task, a task absent from the
        // table and a missing due date. The first three would fire at noon exactly, so time can't
        // be what excludes them.
        const QList<payload::Reminder> reminders = {at("a", "done", noon), at("b", "trashed", noon),
                                                    at("c", "missing", noon), offset};
        const tasks::DueAlerts result = tasks::dueAlerts(tasksById, reminders, noRows, noon, horizon);
        QVERIFY(result.toSchedule.isEmpty());
        QVERIFY(result.missed.isEmpty());
        QVERIFY(result.stale.isEmpty());
    }

    void orderedByTimeThenKey()
    {
        const QHash<QString, payload::Task> tasksById{{idOf("t"), openTask("t")}};
        QList<payload::Reminder> reminders;
        QStringList names = {"e", "d", "c", "b", "a"};
        // "e" fires first and the other four tie, so one list exercises both the order by time and
        // the order by key.
        for (const QString &name : names)
            reminders.append(at(name, "t", name == "e" ? noon + 1000 : noon + 5000));
        // All of these are past the minute of grace. "e-late" is 900,000 ms late and the rest
        // 600,000 ms, so it has the earliest time and comes first.
        for (const QString &name : names)
            reminders.append(at(name + "-late", "t", name == "e" ? noon - 900000 : noon - 600000));
        const tasks::DueAlerts result = tasks::dueAlerts(tasksById, reminders, noRows, noon, horizon);

        QStringList tied;
        for (const char *name : {"d", "c", "b", "a"})
            tied.append(keyOf(name));
        tied.sort(Qt::CaseSensitive);
        QCOMPARE(keysOf(result.toSchedule), QStringList{keyOf("e")} + tied);
        QStringList tiedLate;
        for (const char *name : {"d", "c", "b", "a"})
            tiedLate.append(keyOf(QString::fromLatin1(name) + "-late"));
        tiedLate.sort(Qt::CaseSensitive);
        QCOMPARE(keysOf(result.missed), QStringList{keyOf("e-late")} + tiedLate);
    }

    // The log lists the newest row first; when a key shows up twice, that first row decides.
    void firstRowOfAKeyCounts()
    {
        const QHash<QString, payload::Task> tasksById{{idOf("t"), openTask("t")}};
        const QList<payload::Reminder> reminders = {at("r", "t", noon + 1000), at("s", "t", noon + 1000)};
        const QList<store::ReminderDelivery> rows = {
            row("r", 1, DeliveryState::delivered),
            row("r", 1, DeliveryState::scheduled),
            row("s", 1, DeliveryState::scheduled),
            row("s", 1, DeliveryState::delivered),
        };
        const tasks::DueAlerts result = tasks::dueAlerts(tasksById, reminders, rows, noon, horizon);
        // For s the first row says scheduled, so it is handed over and its later delivered row is
        // ignored.
        QCOMPARE(keysOf(result.toSchedule), QStringList{keyOf("s")});
        // r's second row is scheduled, and r is not due: it went stale.
        QCOMPARE(result.stale, QStringList{keyOf("r")});
    }

    // Generated libraries with every kind of reminder, task state, generation and log row,
    // keys logged twice with different states among them.
    void sameAnswerAsThePlainScan_data()
    {
        QTest::addColumn<quint32>("seed");
        // Fixed seeds make a failing library come out the same on the next run.
        for (const quint32 seed : {1u, 7u, 42u, 1234u, 99991u})
            QTest::newRow(qPrintable(QString::number(seed))) << seed;
    }

    void sameAnswerAsThePlainScan()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        // Both ends are included, hence the + 1. The span has to fit in 32 bits: the widest used
        // here, 40 days, is 3,456,000,000 ms, below the limit of 4,294,967,296.
        const auto pick = [&random](qint64 low, qint64 high) { return low + qint64(random.bounded(quint32(high - low + 1))); };
        const qint64 day = 86400000;
        QHash<QString, payload::Task> tasksById;
        QList<payload::Reminder> reminders;
        QList<store::ReminderDelivery> rows;
        // "open" is listed twice so that two tasks in five are open on average and enough alerts
        // survive the scan.
        const QStringList statuses = {"open", "open", "waiting", "completed", "canceled"};
        for (int t = 0; t < 300; ++t) {
            payload::Task task = openTask(QStringLiteral("task %1").arg(t));
            task.status = statuses.at(random.bounded(int(statuses.size())));
            if (random.bounded(10) == 0)
                task.deletedAt = 1;
            // About one task in five gets no due date, which leaves its due-offset reminders
            // without a fire time.
            if (random.bounded(5) != 0)
                task.due = tasks::TaskDate::timed(noon + pick(-20 * day, 20 * day), QStringLiteral("UTC"));
            if (random.bounded(3) == 0)
                task.nextCheck = tasks::TaskDate::forDay(tasks::LocalDate{2025, 6, qint32(pick(1, 20))},
                                                         QStringLiteral("Europe/Berlin"));
            // A few reminders point at tasks that are not in the table.
            const QString taskId = random.bounded(20) == 0 ? idOf(QStringLiteral("gone %1").arg(t)) : task.id;
            // The task goes into the table even when this round's four reminders point at a
            // missing one.
            tasksById.insert(task.id, task);
            for (int r = 0; r < 4; ++r) {
                const QString name = QStringLiteral("r %1 %2").arg(t).arg(r);
                payload::Reminder reminder;
                switch (random.bounded(3)) {
                case 0:
                    // Half of these lie within three minutes of noon, around the minute of grace.
                    // The others are stretched by 10,000, up to 1,800,000,000 ms or nearly 21 days
                    // away, and so fall on both sides of the 14-day limit.
                    reminder = tasks::absoluteReminder(taskId, noon + pick(-3 * 60000, 3 * 60000) * (random.bounded(2) ? 1 : 10000),
                                                       idOf(name));
                    break;
                case 1:
                    reminder = tasks::dueOffsetReminder(taskId, qint32(pick(-2000, 100)), idOf(name));
                    break;
                default:
                    reminder = tasks::nextCheckReminder(taskId, idOf(name));
                }
                // Reminders and rows draw their generation separately from 1 to 3, so some rows
                // match the current key and others belong to another generation.
                reminder.generation = qint32(pick(1, 3));
                reminder.enabled = random.bounded(8) != 0;
                if (random.bounded(10) == 0)
                    reminder.snoozedUntil = noon + pick(-600000, 600000);
                reminders.append(reminder);
                // Up to two rows for each reminder. When both draw the same generation, the key is
                // logged twice, possibly with different states.
                for (int n = qint32(random.bounded(3)); n > 0; --n)
                    rows.append(store::ReminderDelivery{reminder.id, qint32(pick(1, 3)), noon,
                                                       DeliveryState(random.bounded(4))});
            }
        }
        // Rows of reminders that are not in the list; those that are scheduled must come out
        // stale.
        for (int n = 0; n < 50; ++n)
            rows.append(row(QStringLiteral("deleted %1").arg(n), 1, DeliveryState(random.bounded(4))));
        // Mixes the rows of different reminders, so neither scan can lean on a key's rows standing
        // together. The same generator is used, so the order repeats with the seed.
        std::shuffle(rows.begin(), rows.end(), random);

        const tasks::DueAlerts result = tasks::dueAlerts(tasksById, reminders, rows, noon, horizon);
        const PlainAnswer plain = plainDueAlerts(tasksById, reminders, rows, noon, horizon);
        // Two empty answers would agree without proving anything, so each list must hold
        // something.
        QVERIFY(!plain.toSchedule.isEmpty() && !plain.missed.isEmpty() && !plain.stale.isEmpty());
        QCOMPARE(plainOf(result.toSchedule), plain.toSchedule);
        QCOMPARE(plainOf(result.missed), plain.missed);
        QCOMPARE(result.stale, plain.stale);
        for (const tasks::DueAlert &alert : result.toSchedule + result.missed)
            QCOMPARE(alert.key, tasks::alertKey(alert.reminder));

        // A log keyed once, as a pass keeps it while the library is unchanged, answers scan after
        // scan as the plain scan of the rows does at each instant.
        const tasks::DeliveryLog log(rows);
        // Every scheduled row counts here, even when an earlier row of its key has another state,
        // and a key logged twice appears once.
        QSet<QString> scheduledKeys;
        for (const store::ReminderDelivery &r : rows)
            if (r.state == DeliveryState::scheduled)
                scheduledKeys.insert(r.reminderId + QLatin1Char('#') + QString::number(r.generation));
        QCOMPARE(log.scheduledKeys(), scheduledKeys);
        // One log serves all four instants, and the second lies before the first, so a scan must
        // leave nothing behind that changes the next answer. By 30 days after noon even the
        // farthest absolute reminders, nearly 21 days ahead, are late unless snoozed or otherwise
        // excluded.
        for (const qint64 instant : {noon, noon - 5 * 60000, noon + 2 * day, noon + 30 * day}) {
            const tasks::DueAlerts kept = tasks::dueAlerts(tasksById, reminders, log, instant, horizon);
            const PlainAnswer fresh = plainDueAlerts(tasksById, reminders, rows, instant, horizon);
            QCOMPARE(plainOf(kept.toSchedule), fresh.toSchedule);
            QCOMPARE(plainOf(kept.missed), fresh.missed);
            QCOMPARE(kept.stale, fresh.stale);
        }
    }

    void emptyLibrary()
    {
        const QHash<QString, payload::Task> none;
        // With no tasks, reminders or rows, all three lists come back empty.
        const tasks::DueAlerts result = tasks::dueAlerts(none, {}, noRows, noon, horizon);
        QVERIFY(result.toSchedule.isEmpty() && result.missed.isEmpty() && result.stale.isEmpty());
    }
};

VELM_TEST_GUILESS_MAIN(DueAlertsTest)

#include "tst_duealerts.moc"

} // namespace tst_duealerts

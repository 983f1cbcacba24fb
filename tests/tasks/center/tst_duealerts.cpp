// The scan that decides which alerts are handed over, which hand-overs went stale and which
// alerts were missed.
#include "tasks/center/duealerts.h"
#include "tasks/reminderdelivery.h"

#include <QTest>
#include <QUuid>

using namespace velm;
using tasks::DeliveryState;
using State = std::optional<DeliveryState>;

namespace {

constexpr qint64 horizon = 1209600000; // 14 days
const qint64 noon = QDateTime::fromString(QStringLiteral("2025-06-01T12:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();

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

payload::Reminder at(const QString &name, const QString &taskName, qint64 when, qint32 generation = 1)
{
    payload::Reminder reminder = tasks::absoluteReminder(idOf(taskName), when, idOf(name));
    reminder.generation = generation;
    return reminder;
}

store::ReminderDelivery row(const QString &name, qint32 generation, DeliveryState state, qint64 fire = 0)
{
    return store::ReminderDelivery{idOf(name), generation, fire, state};
}

QString keyOf(const QString &name, qint32 generation = 1)
{
    return idOf(name) + QLatin1Char('#') + QString::number(generation);
}

QStringList keysOf(const QList<tasks::DueAlert> &alerts)
{
    QStringList keys;
    for (const tasks::DueAlert &alert : alerts)
        keys.append(tasks::alertKey(alert.reminder));
    return keys;
}

} // namespace

class DueAlertsTest : public QObject {
    Q_OBJECT

private slots:
    // One reminder at an offset from now, with or without a delivery row of its key.
    void oneReminder_data()
    {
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
        if (state)
            rows.append(row("r", 1, *state, noon + offset));
        const tasks::DueAlerts result = tasks::dueAlerts(tasksById, {at("r", "t", noon + offset)}, rows, noon, horizon);
        QCOMPARE(keysOf(result.toSchedule), outcome == "schedule" ? QStringList{keyOf("r")} : QStringList());
        QCOMPARE(keysOf(result.missed), outcome == "missed" ? QStringList{keyOf("r")} : QStringList());
        // A scheduled row is never stale while its alert is handed over or missed.
        QCOMPARE(result.stale, QStringList());
        if (!result.toSchedule.isEmpty()) {
            QCOMPARE(result.toSchedule.first().fireTime, noon + offset);
            QCOMPARE(result.toSchedule.first().task.id, idOf("t"));
        }
    }

    void staleHandOvers()
    {
        QHash<QString, payload::Task> tasksById{{idOf("t"), openTask("t")}};
        payload::Reminder disabled = at("off", "t", noon + 60000);
        disabled.enabled = false;
        const QList<payload::Reminder> reminders = {
            disabled,
            at("rearmed", "t", noon + 60000, 2),
            at("late", "t", noon - 3600000),
            at("kept", "t", noon + 60000),
        };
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
        QStringList due{keyOf("kept"), keyOf("rearmed", 2)};
        due.sort(Qt::CaseSensitive);
        QCOMPARE(keysOf(result.toSchedule), due);
        QCOMPARE(keysOf(result.missed), QStringList{keyOf("late")});
    }

    void tasksThatGiveNoAlert()
    {
        payload::Task done = openTask("done");
        done.status = QStringLiteral("completed");
        payload::Task trashed = openTask("trashed");
        trashed.deletedAt = 1;
        const QHash<QString, payload::Task> tasksById{{done.id, done}, {trashed.id, trashed}, {idOf("t"), openTask("t")}};
        payload::Reminder offset = tasks::dueOffsetReminder(idOf("t"), -10, idOf("offset"));
        const QList<payload::Reminder> reminders = {at("a", "done", noon), at("b", "trashed", noon),
                                                    at("c", "missing", noon), offset};
        const tasks::DueAlerts result = tasks::dueAlerts(tasksById, reminders, {}, noon, horizon);
        QVERIFY(result.toSchedule.isEmpty());
        QVERIFY(result.missed.isEmpty());
        QVERIFY(result.stale.isEmpty());
    }

    void orderedByTimeThenKey()
    {
        const QHash<QString, payload::Task> tasksById{{idOf("t"), openTask("t")}};
        QList<payload::Reminder> reminders;
        QStringList names = {"e", "d", "c", "b", "a"};
        for (const QString &name : names)
            reminders.append(at(name, "t", name == "e" ? noon + 1000 : noon + 5000));
        for (const QString &name : names)
            reminders.append(at(name + "-late", "t", name == "e" ? noon - 900000 : noon - 600000));
        const tasks::DueAlerts result = tasks::dueAlerts(tasksById, reminders, {}, noon, horizon);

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
        QCOMPARE(keysOf(result.toSchedule), QStringList{keyOf("s")});
        // r's second row is scheduled, and r is not due: it went stale.
        QCOMPARE(result.stale, QStringList{keyOf("r")});
    }

    void emptyLibrary()
    {
        const tasks::DueAlerts result = tasks::dueAlerts({}, {}, {}, noon, horizon);
        QVERIFY(result.toSchedule.isEmpty() && result.missed.isEmpty() && result.stale.isEmpty());
    }
};

QTEST_GUILESS_MAIN(DueAlertsTest)
#include "tst_duealerts.moc"

/*
 * Tests how the task library takes received tasks, reminders and series into its own tables. The
 * usual pattern is to store a local row, build a received payload by copying or repeating it with
 * some fields changed, apply that inside a transaction, and read the result back through the
 * library or with plain SQL. Where a test must tell a time written on applying from an older one,
 * it moves the clock of `fixture` between the two steps. Revision and generation counters show
 * whether a row was touched and whether the change counted.
 */
#include "storefailure.h"
#include "taskfixture.h"
#include "tasklibrarycase.h"

#include "document/timecodec.h"
#include "store/core/statements.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QTest>

namespace tst_receivedtasks {

using namespace velm;
using namespace velm::store;
using velm::testing::ClockedLibrary;
using velm::testing::namedId;
using velm::testing::noteOf;
using velm::testing::taskIn;

namespace {

// Two tasks built with the same `seriesId` and `key` claim the same occurrence of a series, which
// is the collision occurrenceClash() needs.
payload::Task inSeries(const QString &name, const QString &seriesId, const QString &key)
{
    payload::Task task = taskIn(name);
    task.seriesId = seriesId;
    task.occurrenceKey = key;
    return task;
}

} // namespace

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row.
// Q_OBJECT in a source file is also why the moc output is included at the end.
class ReceivedTasksTest : public testing::TaskLibraryCase {
    Q_OBJECT

private slots:
    void occurrenceClash_data();
    void occurrenceClash();
    void movedTaskFollowsItsNote();
    void deletionReasons_data();
    void deletionReasons();
    void reminderGenerations_data();
    void reminderGenerations();
    void newReminderKeepsItsGeneration();
    void seriesAppliedTwice();
};

// Two different tasks can't both keep one occurrence key of a series: the task whose id sorts
// first keeps it, whichever side it came from. That rule needs no talk between devices, since both
// see the same two ids. `receivedFirst` has no effect in the same-task row.
void ReceivedTasksTest::occurrenceClash_data()
{
    QTest::addColumn<bool>("receivedFirst"); // the received id sorts before the local one
    QTest::addColumn<bool>("sameTask");
    QTest::newRow("received id sorts first") << true << false;
    QTest::newRow("received id sorts after") << false << false;
    QTest::newRow("the same task") << false << true;
}

void ReceivedTasksTest::occurrenceClash()
{
    QFETCH(bool, receivedFirst);
    QFETCH(bool, sameTask);
    const QString series = namedId(QStringLiteral("series"));
    QString low = namedId(QStringLiteral("x"));
    QString high = namedId(QStringLiteral("y"));
    // The ids are put in order here because namedId() isn't relied on to sort the way its names
    // do.
    if (high < low)
        std::swap(low, high);
    // With receivedFirst the local task gets `high` and the received one `low`, so the received
    // task must win. Without it the roles swap.
    const QString localId = sameTask ? low : (receivedFirst ? high : low);
    const QString receivedId = sameTask ? low : (receivedFirst ? low : high);

    payload::Task local = inSeries(QStringLiteral("local"), series, QStringLiteral("3"));
    local.id = localId;
    library().insertTask(local);
    // Read before the clock is set, so the last branch can prove that the local row kept its old
    // time.
    const QVariant updatedBefore =
        fixture->value(QStringLiteral("SELECT updated_at FROM tasks WHERE id = ?"), {localId});
    fixture->setNow(QStringLiteral("2025-07-01T09:00:00.000Z"));

    payload::Task received = inSeries(QStringLiteral("received"), series, QStringLiteral("3"));
    received.id = receivedId;
    library().transaction([&] { library().applyReceivedTask(received, std::nullopt); });

    const auto keyOf = [&](const QString &id) {
        return fixture->value(QStringLiteral("SELECT occurrence_key FROM tasks WHERE id = ?"), {id});
    };
    const auto revisionOf = [&](const QString &id) {
        return fixture->value(QStringLiteral("SELECT revision FROM tasks WHERE id = ?"), {id}).toInt();
    };
    // The || binds tighter than the ?:, so "3" is expected for the same task or a received winner.
    // A received loser reads as an empty string here, which is why the next check asks for a real
    // NULL as well.
    QCOMPARE(keyOf(receivedId).toString(), sameTask || receivedFirst ? QStringLiteral("3") : QString());
    QCOMPARE(keyOf(receivedId).isNull(), !sameTask && !receivedFirst);
    // One task means one row, so there is no second task whose key, revision and time could be
    // compared.
    if (sameTask)
        return;
    if (receivedFirst) {
        // A local loser is still stored but without its key, and losing it counts as a change to
        // the row: the revision goes from 1 to 2 and updated_at takes the current clock time.
        QVERIFY(keyOf(localId).isNull());
        QCOMPARE(revisionOf(localId), 2);
        QCOMPARE(
            fixture->value(QStringLiteral("SELECT updated_at FROM tasks WHERE id = ?"), {localId}).toString(),
            fixture->nowText());
    } else {
        // A local winner must not be touched at all, otherwise receiving a task would look like a
        // local edit.
        QCOMPARE(keyOf(localId).toString(), QStringLiteral("3"));
        QCOMPARE(revisionOf(localId), 1);
        QCOMPARE(fixture->value(QStringLiteral("SELECT updated_at FROM tasks WHERE id = ?"), {localId}),
                 updatedBefore);
    }
}

// A received task may name another note and block than the stored one. The row has to move there,
// and the search index has to move with it.
void ReceivedTasksTest::movedTaskFollowsItsNote()
{
    payload::Task local = taskIn(QStringLiteral("t1"));
    library().insertTask(local);
    payload::Task received = local;
    received.noteId = noteOf(QStringLiteral("B"));
    received.blockId = namedId(QStringLiteral("blk-moved"));
    received.title = QStringLiteral("Zanzibar ferry");
    // The received time is 60000 ms later than the local one, so the check below can tell which of
    // them was stored.
    received.updatedAt = local.updatedAt + 60000;
    library().transaction([&] { library().applyReceivedTask(received, std::nullopt); });

    const std::optional<payload::Task> stored = library().task(local.id);
    QVERIFY(stored);
    QCOMPARE(stored->noteId, noteOf(QStringLiteral("B")));
    QCOMPARE(stored->blockId, received.blockId);
    QCOMPARE(stored->title, received.title);
    // The time comes from the received task, not from the clock, while the revision is counted up
    // from the local row.
    QCOMPARE(stored->updatedAt, received.updatedAt);
    QCOMPARE(stored->revision, local.revision + 1);
    const auto hits = library().search(QStringLiteral("Zanzibar"), Scope{}, 10);
    // Exactly one hit, in note B, shows that the new title is indexed under the new note and not
    // under the old one as well.
    QCOMPARE(hits.size(), size_t(1));
    QCOMPARE(hits.front().summary.id, noteOf(QStringLiteral("B")));
}

// Of the reasons tried here, 'note' and 'user' are stored as received, while 'block', 'converted'
// and no reason become 'user'. A task already deleted here with 'note' keeps that when 'block'
// arrives, but a received 'user' replaces it. The live task clears the column even though its row
// still passes 'note'.
void ReceivedTasksTest::deletionReasons_data()
{
    QTest::addColumn<QString>("localReason"); // empty: live here, or new
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("receivedDeleted");
    QTest::addColumn<QVariant>("deletedWith");
    QTest::addColumn<QVariant>("stored"); // deleted_with afterwards; null for none

    const QVariant none;
    QTest::newRow("block reason, live here")
        << QString() << true << true << QVariant("block") << QVariant("user");
    QTest::newRow("block reason, deleted here by its note")
        << "note" << true << true << QVariant("block") << QVariant("note");
    QTest::newRow("note reason") << QString() << true << true << QVariant("note") << QVariant("note");
    QTest::newRow("user reason over note") << "note" << true << true << QVariant("user") << QVariant("user");
    QTest::newRow("converted reason, new here")
        << QString() << false << true << QVariant("converted") << QVariant("user");
    QTest::newRow("no reason") << QString() << true << true << none << QVariant("user");
    QTest::newRow("live task restores") << "note" << true << false << QVariant("note") << none;
}

void ReceivedTasksTest::deletionReasons()
{
    QFETCH(QString, localReason);
    QFETCH(bool, exists);
    QFETCH(bool, receivedDeleted);
    QFETCH(QVariant, deletedWith);
    QFETCH(QVariant, stored);
    payload::Task task = taskIn(QStringLiteral("t1"));
    // trashTask() gets just the id, so `task` itself stays live. In the restoring row that live
    // copy is what gets applied over the deleted row.
    if (exists) {
        library().insertTask(task);
        if (!localReason.isEmpty())
            library().trashTask(task.id, localReason, fixture->nowText());
    }
    if (receivedDeleted)
        task.deletedAt = task.updatedAt + 1000;
    library().transaction([&] {
        library().applyReceivedTask(
            task, deletedWith.isNull() ? std::nullopt : std::optional<QString>(deletedWith.toString()));
    });
    const QVariant reason =
        fixture->value(QStringLiteral("SELECT deleted_with FROM tasks WHERE id = ?"), {task.id});
    // Null is compared on its own because a null QVariant also turns into an empty string.
    QCOMPARE(reason.isNull(), stored.isNull());
    QCOMPARE(reason.toString(), stored.toString());
    const QVariant deletedAt =
        fixture->value(QStringLiteral("SELECT deleted_at FROM tasks WHERE id = ?"), {task.id});
    // The deletion time must be the received one, updatedAt plus 1000 ms, even where the task had
    // already been deleted here at another time.
    QCOMPARE(deletedAt.isNull(), !receivedDeleted);
    if (receivedDeleted)
        QCOMPARE(deletedAt.toString(), time::isoUtc(*task.deletedAt));
}

// A known reminder's generation goes up by one when its schedule, kind, enabled flag or local
// snooze changes, and otherwise stays. The received number is ignored: with 4 stored, a received 9
// leaves 4.
void ReceivedTasksTest::reminderGenerations_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("generation");

    QTest::newRow("nothing") << "" << 4;
    QTest::newRow("only the generation number") << "generation" << 4;
    QTest::newRow("enabled") << "enabled" << 5;
    QTest::newRow("instant") << "at" << 5;
    QTest::newRow("time of day") << "hour" << 5;
    QTest::newRow("kind") << "kind" << 5;
    QTest::newRow("snoozed here only") << "snoozedHere" << 5;
    QTest::newRow("next check, unchanged") << "nextCheck" << 4;
    QTest::newRow("next check, other minute") << "nextCheckMinute" << 5;
}

void ReceivedTasksTest::reminderGenerations()
{
    QFETCH(QString, change);
    QFETCH(int, generation);
    library().insertTask(taskIn(QStringLiteral("t1")));
    payload::Reminder local =
        testing::absoluteReminder(QStringLiteral("r1"), QStringLiteral("t1"), 1751360400000);
    if (change.startsWith(u"nextCheck"))
        local.kind = tasks::ReminderKind::nextCheck;
    local.generation = 4;
    if (change == u"snoozedHere")
        local.snoozedUntil = 1751364000000;
    library().insertReminder(local, fixture->nowText());
    // Sets the starting generation directly, so that an expected 5 means exactly one step up
    // whatever insertReminder() wrote.
    fixture->run(QStringLiteral("UPDATE reminders SET generation = 4 WHERE id = ?"), {local.id});

    payload::Reminder received = local;
    received.snoozedUntil.reset();
    // A received 1 differs from both expected results, 4 and 5, so neither can have been copied
    // from the payload.
    received.generation = 1;
    if (change == u"generation")
        received.generation = 9;
    else if (change == u"enabled")
        received.enabled = false;
    else if (change == u"at")
        received.at += 60000;
    else if (change == u"hour")
        received.dateOnlyHour = 7;
    else if (change == u"kind")
        received = testing::offsetReminder(QStringLiteral("r1"), QStringLiteral("t1"), -15);
    else if (change == u"nextCheckMinute")
        received.dateOnlyMinute = 30;
    // Empties the local snooze so that it can't count as a difference. In the snoozedHere row it
    // stays, and is the sole difference that raises the generation.
    if (change != u"snoozedHere")
        fixture->run(QStringLiteral("UPDATE reminders SET snoozed_until = NULL WHERE id = ?"), {local.id});

    fixture->setNow(QStringLiteral("2025-07-01T09:00:00.000Z"));
    library().transaction([&] { library().applyReceivedReminder(received); });
    const QList<payload::Reminder> stored = library().taskReminders(local.taskId);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.front().generation, generation);
    QCOMPARE(stored.front().enabled, received.enabled);
    QCOMPARE(stored.front().kind, received.kind);
    QCOMPARE(stored.front().snoozedUntil, std::nullopt);
    // The row's time is the clock's in every case, even when the generation didn't move.
    QCOMPARE(fixture->value(QStringLiteral("SELECT updated_at FROM reminders WHERE id = ?"), {local.id})
                 .toString(),
             fixture->nowText());
}

// With no local row to count from, the received generation is stored as it is, here 7, and the
// whole reminder reads back equal.
void ReceivedTasksTest::newReminderKeepsItsGeneration()
{
    library().insertTask(taskIn(QStringLiteral("t1")));
    payload::Reminder received = testing::offsetReminder(QStringLiteral("r1"), QStringLiteral("t1"), 30);
    received.generation = 7;
    library().transaction([&] { library().applyReceivedReminder(received); });
    const QList<payload::Reminder> stored = library().taskReminders(received.taskId);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.front(), received);
}

void ReceivedTasksTest::seriesAppliedTwice()
{
    payload::Series series;
    series.id = namedId(QStringLiteral("series"));
    series.rule = QJsonObject{
        {"frequency", "weekly"}, {"days", QJsonArray{1, 4}}, {"interval", 2}, {"mode", "schedule"}};
    series.anchor = tasks::TaskDate::timed(1751360400000, QStringLiteral("Europe/Berlin"));
    series.active = true;
    library().transaction([&] { library().applyReceivedSeries(series); });
    // Leaves out revision and updated_at, the two columns that are expected to change when the
    // same series is applied again. created_at is included, so it must survive.
    const auto row = [&] {
        return queryRows(
            library().database(),
            QStringLiteral("SELECT rule, anchor_kind, anchor_date, anchor_at, anchor_zone, active, "
                           "created_at FROM task_series WHERE id = ?"),
            {series.id});
    };
    const auto first = row();
    QCOMPARE(first.size(), size_t(1));
    QCOMPARE(
        fixture->value(QStringLiteral("SELECT revision FROM task_series WHERE id = ?"), {series.id}).toInt(),
        1);
    fixture->setNow(QStringLiteral("2025-07-01T09:00:00.000Z"));
    library().transaction([&] { library().applyReceivedSeries(series); });
    library().transaction([&] { library().applyReceivedSeries(series); });
    QCOMPARE(row(), first);
    // Applying counts even when nothing differs: 1 after the first time, then two more make 3.
    QCOMPARE(
        fixture->value(QStringLiteral("SELECT revision FROM task_series WHERE id = ?"), {series.id}).toInt(),
        3);
    QCOMPARE(fixture->value(QStringLiteral("SELECT updated_at FROM task_series WHERE id = ?"), {series.id})
                 .toString(),
             fixture->nowText());
    const std::optional<tasks::Series> stored = library().series(series.id);
    QVERIFY(stored);
    // The anchor is spread over several columns, kind, date, instant and zone, so reading it back
    // checks that they join up to the same value.
    QCOMPARE(stored->anchor, series.anchor);
}

VELM_TEST_GUILESS_MAIN(ReceivedTasksTest)

#include "tst_receivedtasks.moc"

} // namespace tst_receivedtasks

/*
 * Checks that tasks, reminders and time columns written with the store's value helpers come back
 * equal through its readers. Qt Test feeds a slot the rows built by the slot of the same name
 * ending in _data. The round-trip slots open a fresh ClockedLibrary for their row, insert it with
 * SQL spelled out here, select it again and compare the structs. A new column therefore has to go
 * into the column list, the placeholders and the bound values together. timeColumns needs no
 * database and calls the two parsers directly.
 */
#include "clockedlibrary.h"

#include "store/core/statements.h"
#include "store/tasks/taskrows.h"
#include "store/tasks/taskvalues.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_taskvalues {

using velm::payload::Reminder;
using velm::payload::Task;
using velm::tasks::ReminderKind;
using velm::tasks::TaskDate;
using velm::testing::ClockedLibrary;

namespace {

// The rows add small offsets to this instant so that their time fields differ: march1 + 1 is
// 10:00:00.001 and march1 + 2 is 10:00:00.002. Two time columns swapped between writer and reader
// would then show up.
const qint64 march1 = 1709287200000; // 2024-03-01T10:00:00.000Z

QJsonObject document(const QString &text)
{
    return ClockedLibrary::documentOf(text);
}

// Stores the task the way every statement of the store binds it.
void storeTask(ClockedLibrary &library, const Task &task, const QVariant &deletedWith)
{
    // Values are bound by position, so their order follows the column list below: 7 here, 4 for
    // the due date, 2, 4 for the next check, 3 and then 9, which makes the 29 placeholders.
    QList<QVariant> values{task.id,
                           task.noteId,
                           task.blockId,
                           task.title,
                           velm::store::taskDetailsValue(task),
                           velm::store::detailsText(task),
                           task.status};
    values += velm::store::taskDateColumns(task.due);
    values += {task.flagged ? 1 : 0, task.waitingOn ? QVariant(*task.waitingOn) : QVariant()};
    values += velm::store::taskDateColumns(task.nextCheck);
    // An unset optional becomes an invalid QVariant, bound as NULL. The loop order is that of
    // follow_up_of, series_id and occurrence_key.
    for (const auto &text : {task.followUpOf, task.seriesId, task.occurrenceKey})
        values.append(text ? QVariant(*text) : QVariant());
    values += {velm::store::instantValue(task.completedAt),
               velm::store::instantValue(task.deletedAt),
               deletedWith,
               task.position,
               velm::store::instantValue(task.createdAt),
               velm::store::instantValue(task.updatedAt),
               task.revision,
               task.priority ? QVariant(*task.priority) : QVariant(),
               task.assignee ? QVariant(*task.assignee) : QVariant()};
    library.run(
        QStringLiteral("INSERT INTO tasks (id, note_id, block_id, title, details_json, details_text, status, "
                       "due_kind, due_date, due_at, due_zone, flagged, waiting_on, next_check_kind, "
                       "next_check_date, next_check_at, next_check_zone, follow_up_of, series_id, "
                       "occurrence_key, completed_at, deleted_at, deleted_with, note_position, created_at, "
                       "updated_at, revision, priority, assignee) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        values);
}

} // namespace

class TaskValuesTest : public QObject {
    Q_OBJECT

private slots:
    // Whatever the writers bind, the row readers give back unchanged.
    void tasksRoundTrip_data()
    {
        QTest::addColumn<Task>("task");
        QTest::addColumn<QString>("detailsText");

        Task plain(QStringLiteral("n1"), QStringLiteral("b1"), QStringLiteral("Plain"), march1,
                   QStringLiteral("01900000-0000-7000-8000-000000000001"));
        QTest::newRow("plain") << plain << QString();

        Task full = plain;
        full.title = QStringLiteral("Everything");
        full.details = document(QStringLiteral("first\nsecond"));
        full.status = QStringLiteral("waiting");
        // A date-only value carries its day as text and leaves the instant at 0. The timed one
        // below does the reverse: march1 + 86400000 is 2024-03-02T10:00:00.000Z.
        full.due = TaskDate{true, QStringLiteral("2024-03-05"), 0, QStringLiteral("Europe/Berlin")};
        full.nextCheck = TaskDate{false, QString(), march1 + 86400000, QStringLiteral("UTC")};
        full.flagged = true;
        full.priority = QStringLiteral("medium");
        full.assignee = QStringLiteral("me");
        full.waitingOn = QString(); // an empty text is a value
        full.followUpOf = QStringLiteral("f");
        full.seriesId = QStringLiteral("s");
        full.occurrenceKey = QStringLiteral("2024-03-05");
        full.completedAt = march1 + 1;
        full.deletedAt = march1 + 2;
        full.updatedAt = march1 + 3;
        full.revision = 6;
        full.position = 3;
        QTest::newRow("every field") << full << QStringLiteral("first\nsecond");

        Task timed = plain;
        // The 999 ms check that the fraction survives due_at: 10:00:00.999 must not come back as
        // 10:00:00.000.
        timed.due = TaskDate{false, QString(), march1 + 999, QStringLiteral("America/New_York")};
        QTest::newRow("timed due value") << timed << QString();
    }
    void tasksRoundTrip()
    {
        QFETCH(Task, task);
        QFETCH(QString, detailsText);
        ClockedLibrary library;
        // Gives "user" for the row with every field, the one with a deletedAt, and NULL for the
        // other two.
        storeTask(library, task, task.deletedAt ? QVariant(QStringLiteral("user")) : QVariant());
        const auto rows =
            velm::store::queryRows(library->database(), QStringLiteral("SELECT ") + velm::store::taskColumns +
                                                            QStringLiteral(" FROM tasks"));
        // A failed QCOMPARE returns from the slot, so front() isn't reached on an empty result.
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(velm::store::readTaskRow(rows.front()), task);
        // The two details columns are also read on their own: a task without details must have
        // empty text and a details_json that is NULL, not an empty document.
        QCOMPARE(library.value(QStringLiteral("SELECT details_text FROM tasks")).toString(), detailsText);
        QCOMPARE(library.value(QStringLiteral("SELECT details_json IS NULL FROM tasks")).toBool(),
                 !task.details);
    }

    void remindersRoundTrip_data()
    {
        QTest::addColumn<Reminder>("reminder");
        Reminder absolute;
        absolute.id = QStringLiteral("r1");
        absolute.taskId = QStringLiteral("t1");
        absolute.kind = ReminderKind::absolute;
        absolute.at = march1;
        absolute.snoozedUntil = march1 + 600000;
        absolute.generation = 4;
        QTest::newRow("absolute, snoozed") << absolute;
        // The copy starts from absolute, so what belongs to that kind is taken back: at returns to
        // 0, the value the reader must give for a reminder without an absolute time. Minutes of
        // -45 mean before the due time, so 09:15 for a task due at 10:00.
        Reminder offset = absolute;
        offset.kind = ReminderKind::dueOffset;
        offset.at = 0;
        offset.minutes = -45;
        offset.snoozedUntil.reset();
        offset.dateOnlyHour = 7;
        offset.dateOnlyMinute = 15;
        offset.enabled = false;
        QTest::newRow("before the due time, off") << offset;
        Reminder check = absolute;
        check.kind = ReminderKind::nextCheck;
        check.at = 0;
        QTest::newRow("next check") << check;
    }
    void remindersRoundTrip()
    {
        QFETCH(Reminder, reminder);
        ClockedLibrary library;
        QList<QVariant> values{reminder.id, reminder.taskId};
        // Has to yield kind, absolute_at and offset_minutes in that order: 2 values before, these
        // 3 and 7 after match the 12 placeholders.
        values += velm::store::reminderKindColumns(reminder);
        values += {
            reminder.dateOnlyHour, reminder.dateOnlyMinute,  velm::store::instantValue(reminder.snoozedUntil),
            reminder.generation,   reminder.enabled ? 1 : 0, library.nowText(),
            library.nowText()};
        library.run(QStringLiteral(
                        "INSERT INTO reminders (id, task_id, kind, absolute_at, offset_minutes, "
                        "date_only_hour, date_only_minute, snoozed_until, generation, enabled, created_at, "
                        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    values);
        const auto rows = velm::store::queryRows(library->database(), QStringLiteral("SELECT ") +
                                                                          velm::store::reminderColumns +
                                                                          QStringLiteral(" FROM reminders"));
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(velm::store::readReminderRow(rows.front()), std::optional<Reminder>(reminder));
    }

    void timeColumns_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("read");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("milliseconds")
            << QVariant(QStringLiteral("2024-03-01T10:00:00.000Z")) << true << march1;
        QTest::newRow("no fraction") << QVariant(QStringLiteral("2024-03-01T10:00:00Z")) << true << march1;
        QTest::newRow("no Z") << QVariant(QStringLiteral("2024-03-01T10:00:00.000")) << false << qint64(0);
        // A null that still has the type QString, unlike the invalid QVariant in the next row;
        // both must read as no time.
        QTest::newRow("NULL") << QVariant(QMetaType(QMetaType::QString)) << false << qint64(0);
        QTest::newRow("missing") << QVariant() << false << qint64(0);
    }
    void timeColumns()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, read);
        QFETCH(qint64, ms);
        // One ms column serves both calls. A text that can't be read, such as the one without Z,
        // must give nullopt here and 0 below, so the rows with read false carry 0.
        QCOMPARE(velm::store::optionalTime(value), read ? std::optional<qint64>(ms) : std::nullopt);
        QCOMPARE(velm::store::timeOrZero(value), ms);
    }
};

VELM_TEST_GUILESS_MAIN(TaskValuesTest)

#include "tst_taskvalues.moc"

} // namespace tst_taskvalues

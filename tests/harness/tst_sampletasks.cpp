// The sample tasks against a fixed "now" on nights the clocks change, with Python's zoneinfo as
// the reference for every date, instant and weekday.
#include "document/zones.h"
#include "harness/samplelibrary.h"
#include "harness/sampletasks.h"
#include "store/core/library.h"
#include "tasks/recurrence.h"
#include "tasks/reminderdelivery.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace tst_sampletasks {

using namespace velm;

// For a zone and "now", the dates and instants the sample tasks should carry.
const char *const referenceProgram = R"(
import datetime, sys
from zoneinfo import ZoneInfo
zone = ZoneInfo(sys.argv[1])
utc = datetime.timezone.utc
epoch = datetime.datetime(1970, 1, 1, tzinfo=utc)
ms = datetime.timedelta(milliseconds=1)
now = epoch + datetime.timedelta(milliseconds=int(sys.argv[2]))
today = now.astimezone(zone).date()
day = lambda n: today + datetime.timedelta(days=n)
t = day(1)
due = (datetime.datetime(t.year, t.month, t.day, 10, 0, tzinfo=zone) - epoch) // ms
print(today.isoformat())
print(due)
print(due - 60 * 60 * 1000)
print(day(6).isoformat(), day(6).isoweekday())
print(day(3).isoformat())
print(day(-1).isoformat())
)";

// Holds the six lines the reference program prints, with the fourth split into a date and a
// weekday. Dates stay as ISO text because the test hands them to tasks::parseLocalDate. For the
// Stockholm row, today is 2026-03-28 and yesterday 2026-03-27.
struct Reference {
    QString today;
    // Epoch milliseconds of 10:00 by the zone's wall clock. In the Stockholm row this is
    // 1774771200000, which is 08:00 UTC on 29 March and only 9 hours and 30 seconds after "now",
    // because the skipped hour shortens the night.
    qint64 tomorrowAtTen = 0;
    qint64 reminder = 0;
    QString inSixDays;
    // Numbered as Python's isoweekday does, from 1 for Monday to 7 for Sunday.
    int weekdayInSixDays = 0;
    QString inThreeDays;
    QString yesterday;
};

// Gives nothing when Python fails or prints other than six lines, so the caller has to test the
// result before reading it.
std::optional<Reference> reference(const QString &zone, qint64 now)
{
    const testing::PythonRun run =
        testing::runPython(QString::fromLatin1(referenceProgram), {zone, QString::number(now)});
    if (!run.ok) {
        // Records Python's own error text here, since the caller's QVERIFY can only report that
        // the value is absent.
        QTest::qFail(qPrintable(run.error), __FILE__, __LINE__);
        return std::nullopt;
    }
    // The last print ends in a newline. Without trimming, the split would yield a seventh, empty
    // entry and the count below would reject good output.
    const QStringList lines = QString::fromUtf8(run.output).trimmed().split(QLatin1Char('\n'));
    if (lines.size() != 6)
        return std::nullopt;
    Reference r;
    r.today = lines[0];
    r.tomorrowAtTen = lines[1].toLongLong();
    r.reminder = lines[2].toLongLong();
    // The fourth line carries two fields, for example "2026-04-03 5" in the Stockholm row, a
    // Friday.
    r.inSixDays = lines[3].section(QLatin1Char(' '), 0, 0);
    r.weekdayInSixDays = lines[3].section(QLatin1Char(' '), 1, 1).toInt();
    r.inThreeDays = lines[4];
    r.yesterday = lines[5];
    return r;
}

// Sets TZ for the life of the object.
class ZoneScope {
public:
    // The initialisers read the old value before the body overwrites it. TZ belongs to the whole
    // process, so code outside the block sees the change too while the object lives.
    explicit ZoneScope(const QString &zone) : before(qgetenv("TZ")), hadBefore(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone.toUtf8());
    }
    ~ZoneScope()
    {
        // An empty value from qgetenv can mean unset or set to nothing; the flag tells them apart,
        // so an unset TZ is removed again and not left behind as an empty one.
        if (hadBefore)
            qputenv("TZ", before);
        else
            qunsetenv("TZ");
    }

private:
    QByteArray before;
    bool hadBefore;
};

// Reads the operations table directly and returns "command/state" strings in row order, so one
// list comparison covers which operations ran, their sequence and their outcome.
QStringList operationCommands(const store::Library &library)
{
    QSqlQuery query(library.database());
    QStringList commands;
    // The text has no slash and so can't match an expected entry; a failed query shows up as a
    // mismatch.
    if (!query.exec(QStringLiteral("SELECT command, state FROM operations ORDER BY rowid")))
        return {QStringLiteral("query failed")};
    while (query.next())
        commands.append(query.value(0).toString() + QLatin1Char('/') + query.value(1).toString());
    return commands;
}

class TestSampleTasks : public QObject {
    Q_OBJECT

    std::optional<payload::Task> taskTitled(const store::Library &library, const QString &title)
    {
        // The first match wins, so a lookup is only meaningful while titles are distinct in the
        // library.
        for (const payload::Task &task : library.tasks()) {
            if (task.title == title)
                return task;
        }
        return std::nullopt;
    }

private slots:
    void tasksOfTheSampleLibrary_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<qint64>("now");
        // 23:59:30 on the Saturday before the clocks go forward at 02:00.
        QTest::newRow("Stockholm, spring") << "Europe/Stockholm" << qint64(1'774'738'770'000);
        // 23:59 on the evening before the clocks go from midnight to 01:00.
        QTest::newRow("Santiago, midnight skipped") << "America/Santiago" << qint64(1'788'667'140'000);
        // 23:30 the second time round, after the clocks went back from midnight to 23:00.
        QTest::newRow("Santiago, hour repeated") << "America/Santiago" << qint64(1'775'359'800'000);
        // The control row: noon on 18 June 2026 in a zone without clock changes.
        QTest::newRow("UTC, midday") << "UTC" << qint64(1'781'784'000'000);
    }

    void tasksOfTheSampleLibrary()
    {
        QFETCH(QString, zone);
        QFETCH(qint64, now);
        // The zone goes to Python as an argument, so this doesn't depend on TZ and can run before
        // it is changed.
        const std::optional<Reference> expected = reference(zone, now);
        QVERIFY(expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The library's clock is pinned to the same "now", which is what lets createdAt be
        // compared exactly further down.
        const std::unique_ptr<store::Library> library =
            store::Library::open(dir.filePath(QStringLiteral("velmora.sqlite3")), [now] { return now; });
        // Has to come before addSampleTasks, which adds the budget review only if the "Weekly
        // plan" note exists.
        const QString sampleId = app::fillSampleLibrary(*library);
        {
            // Only the adding of tasks runs under the test zone. The block ends before the results
            // are read, and the destructor restores TZ even when the QCOMPARE inside returns
            // early.
            const ZoneScope scope(zone);
            // Confirms that the override reached the code under test; otherwise wrong dates below
            // would be hard to trace to their cause.
            QCOMPARE(tasks::systemZoneId(), zone);
            app::addSampleTasks(*library, sampleId, now);
        }
        QString planId;
        // fillSampleLibrary hands back only the inspection note's id, so the plan has to be found
        // by title.
        for (const store::NoteSummary &note : library->scopeNotes(store::Scope{})) {
            if (note.title == QLatin1String("Weekly plan"))
                planId = note.id;
        }
        // Five tasks at positions 3 to 7, the budget review in the plan and the licence in the
        // inbox.
        QCOMPARE(library->tasks().size(), 7);

        const payload::Task seals = *taskTitled(*library, QStringLiteral("Order hydraulic seals for cylinder 2"));
        QCOMPARE(seals.noteId, sampleId);
        // Expects the local day. In the "midnight skipped" row the UTC date is already 6 September
        // while Santiago still has the 5th.
        QCOMPARE(seals.due, tasks::TaskDate::forDay(*tasks::parseLocalDate(expected->today), zone));
        QVERIFY(seals.flagged);
        QCOMPARE(seals.priority, std::optional<QString>(QStringLiteral("high")));
        QCOMPARE(seals.assignee, std::optional<QString>(QStringLiteral("me")));
        QCOMPARE(seals.status, QStringLiteral("open"));
        QCOMPARE(seals.position, 3);
        QCOMPARE(seals.createdAt, now);

        const payload::Task crane = *taskTitled(*library, QStringLiteral("Book the mobile crane"));
        QCOMPARE(crane.noteId, sampleId);
        QCOMPARE(crane.due, tasks::TaskDate::timed(expected->tomorrowAtTen, zone));
        QCOMPARE(crane.assignee, std::optional<QString>(QStringLiteral("me")));
        QVERIFY(!crane.flagged && !crane.priority);
        QCOMPARE(crane.position, 4);
        const QList<payload::Reminder> reminders = library->taskReminders(crane.id);
        QCOMPARE(reminders.size(), 1);
        QCOMPARE(reminders[0].kind, tasks::ReminderKind::dueOffset);
        QCOMPARE(reminders[0].minutes, -60);
        // The offset counts back from the due instant: 60 minutes before 1774771200000 is
        // 1774767600000 in the Stockholm row.
        QCOMPARE(tasks::scheduledTime(reminders[0], crane), std::optional<qint64>(expected->reminder));
        // Counts over the whole library, so a reminder attached to another task would fail here.
        QCOMPARE(library->allReminders().size(), 1);

        const payload::Task pressure = *taskTitled(*library, QStringLiteral("Pressure test the circuit"));
        QCOMPARE(pressure.due, tasks::TaskDate::forDay(*tasks::parseLocalDate(expected->inSixDays), zone));
        QCOMPARE(pressure.priority, std::optional<QString>(QStringLiteral("medium")));
        QCOMPARE(pressure.position, 5);
        QVERIFY(pressure.seriesId);
        const std::optional<tasks::Series> series = library->series(*pressure.seriesId);
        QVERIFY(series);
        QCOMPARE(series->rule.frequency, tasks::RecurrenceRule::Frequency::weekly);
        QCOMPARE(series->rule.interval, 1);
        // The weekly rule must repeat on the weekday of the first due date, or the series would
        // drift from it after one round.
        QCOMPARE(series->rule.days, (std::set<qint32>{expected->weekdayInSixDays}));

        const payload::Task report = *taskTitled(*library, QStringLiteral("Send the inspection report"));
        QCOMPARE(report.status, QStringLiteral("completed"));
        QVERIFY(!report.due);
        QCOMPARE(report.position, 6);

        const payload::Task quote = *taskTitled(*library, QStringLiteral("Supplier's quote for the seal kit"));
        QCOMPARE(quote.status, QStringLiteral("waiting"));
        QCOMPARE(quote.waitingOn, std::optional<QString>(QStringLiteral("Nordic Seals")));
        // A waiting task carries its date as the next check and has no due date, which also keeps
        // it out of the overdue list.
        QCOMPARE(quote.nextCheck, tasks::TaskDate::forDay(*tasks::parseLocalDate(expected->inThreeDays), zone));
        QVERIFY(!quote.due);
        QCOMPARE(quote.position, 7);

        const payload::Task budget = *taskTitled(*library, QStringLiteral("Budget review with finance"));
        QCOMPARE(budget.noteId, planId);
        QCOMPARE(budget.due, tasks::TaskDate::forDay(*tasks::parseLocalDate(expected->yesterday), zone));

        const payload::Task licence = *taskTitled(*library, QStringLiteral("Renew the boat licence"));
        QCOMPARE(licence.noteId, library->tasksInboxNote());
        QVERIFY(!licence.due);
        QCOMPARE(licence.status, QStringLiteral("open"));

        // The budget review is the one task overdue at the moment of the run.
        QStringList overdue;
        for (const payload::Task &task : library->tasks()) {
            // The seals are due today and must not count, even with 30 seconds of the day left in
            // the Stockholm row.
            if (task.status != QLatin1String("completed") && task.due && task.due->isBefore(now))
                overdue.append(task.title);
        }
        QCOMPARE(overdue, QStringList{QStringLiteral("Budget review with finance")});

        // One createMany and two create operations account for the seven tasks; the three between
        // them alter tasks that already exist.
        QCOMPARE(operationCommands(*library),
                 (QStringList{"createMany/applied", "setRepeat/applied", "setReminders/applied", "update/applied",
                              "create/applied", "create/applied"}));
        QVERIFY(library->pendingOperations().isEmpty());
    }

    // A library the sample library did not fill has no "Weekly plan" and so no budget review.
    void noWeeklyPlanNoOverdueTask()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const qint64 now = 1'781'784'000'000;
        const std::unique_ptr<store::Library> library =
            store::Library::open(dir.filePath(QStringLiteral("velmora.sqlite3")), [now] { return now; });
        const QString noteId = library->createNote(QString(), QStringLiteral("Inspection")).id;
        // Runs under the host's own zone, which is fine because this test compares no dates.
        app::addSampleTasks(*library, noteId, now);
        QCOMPARE(library->tasks().size(), 6);
        QVERIFY(!taskTitled(*library, QStringLiteral("Budget review with finance")));
        // One create fewer than in the full run, matching the one task fewer.
        QCOMPARE(operationCommands(*library),
                 (QStringList{"createMany/applied", "setRepeat/applied", "setReminders/applied", "update/applied",
                              "create/applied"}));
    }
};

VELM_TEST_MAIN(TestSampleTasks)

#include "tst_sampletasks.moc"

} // namespace tst_sampletasks

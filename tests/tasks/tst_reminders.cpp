// Reminder timing: makers, fire times, texts, alert keys and snooze targets, with Python's
// zoneinfo as the reference for wall-clock times across daylight-saving changes.
#include "pythonoracle.h"

#include "document/ids.h"
#include "document/zones.h"
#include "tasks/reminderdelivery.h"
#include "tests/testmain.h"

#include <QLocale>
#include <QTest>

namespace tst_reminders {

using namespace velm;
using tasks::ReminderKind;
using tasks::TaskDate;

namespace {

// Both ids are well-formed lowercase UUIDs and fixed, so expected alert keys can be spelled out.
// The letters in them matter as well: reminderId.toUpper() gives a different string, which the
// uppercase row of alertKeys_data relies on.
const QString taskId = QStringLiteral("0190b5c8-1111-7000-8000-000000000001");
const QString reminderId = QStringLiteral("0190b5c8-2222-7000-8000-000000000002");

// Answers wall-clock questions with zoneinfo at fold=0: the first of two repeated times and the
// offset from before a skipped one.
const QByteArray wallProgram = R"(
import sys, datetime
from zoneinfo import ZoneInfo
utc = datetime.timezone.utc
epoch = datetime.datetime(1970, 1, 1, tzinfo=utc)
ms = datetime.timedelta(milliseconds=1)
for line in sys.stdin:
    q = line.split()
    z = ZoneInfo(q[1])
    if q[0] == 'wall':
        y, m, d, h, mi = map(int, q[2:])
        print((datetime.datetime(y, m, d, h, mi, tzinfo=z, fold=0) - epoch) // ms)
    elif q[0] == 'tomorrow':
        now = epoch + datetime.timedelta(milliseconds=int(q[2]))
        day = now.astimezone(z).date() + datetime.timedelta(days=1)
        print((datetime.datetime(day.year, day.month, day.day, 9, 0, tzinfo=z, fold=0) - epoch) // ms)
)";

// Pass std::nullopt for a task without a due value. The status is open unless given, and
// next-check reminders apply only to a waiting task, so the tests for those pass "waiting" or set
// it from a row.
payload::Task taskDue(const std::optional<TaskDate> &due, const QString &status = QStringLiteral("open"))
{
    payload::Task task;
    task.id = taskId;
    task.title = QStringLiteral("Call the bank");
    task.status = status;
    task.due = due;
    return task;
}

// The strings passed in end in Z, so the result does not depend on the time zone of the machine
// running the tests.
qint64 utc(const QString &iso)
{
    return QDateTime::fromString(iso, Qt::ISODateWithMs).toMSecsSinceEpoch();
}

} // namespace

// QTest runs the private slots, with initTestCase before the others. A slot whose name ends in
// _data is not a test itself: it fills the table for the slot of the same name, which then runs
// once per row and reads the columns with QFETCH. Column names and types must therefore agree
// between the two.
class RemindersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Absolute reminders are described in the default locale's short date format, and
        // describeOtherKinds builds its expected text from QLocale(). Fixing the default here
        // keeps that text the same whatever the system language is.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void newReminderDefaults()
    {
        const payload::Reminder made = tasks::newReminder(taskId);
        QVERIFY(ids::isLowercaseUuid(made.id));
        QCOMPARE(made.taskId, taskId);
        QCOMPARE(made.kind, ReminderKind::absolute);
        QCOMPARE(made.at, 0);
        QCOMPARE(made.minutes, 0);
        QCOMPARE(made.dateOnlyHour, 9);
        QCOMPARE(made.dateOnlyMinute, 0);
        QVERIFY(!made.snoozedUntil);
        QCOMPARE(made.generation, 1);
        QVERIFY(made.enabled);
        // Without an id argument each call makes up its own id, so two reminders for one task stay
        // distinct. An id passed in is kept as it is, which the other tests use to get predictable
        // values.
        QVERIFY(tasks::newReminder(taskId).id != made.id);

        QCOMPARE(tasks::newReminder(taskId, reminderId).id, reminderId);
        const payload::Reminder at = tasks::absoluteReminder(taskId, 1234, reminderId);
        QCOMPARE(at.kind, ReminderKind::absolute);
        QCOMPARE(at.at, 1234);
        const payload::Reminder offset = tasks::dueOffsetReminder(taskId, -30, reminderId);
        QCOMPARE(offset.kind, ReminderKind::dueOffset);
        QCOMPARE(offset.minutes, -30);
        QCOMPARE(offset.at, 0);
        QCOMPARE(tasks::nextCheckReminder(taskId, reminderId).kind, ReminderKind::nextCheck);
    }

    // The input is minutes since midnight, split into hour and minute: 1050 is 17 * 60 + 30, so
    // 17:30. The valid range is 0 to 1439; the rows just outside it, -1 and 1440, end up at 09:00
    // rather than wrapping to another day.
    void dateOnlyMinutes_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::newRow("midnight") << 0 << 0 << 0;
        QTest::newRow("last minute of the day") << 1439 << 23 << 59;
        QTest::newRow("a whole day") << 1440 << 9 << 0;
        QTest::newRow("negative") << -1 << 9 << 0;
        QTest::newRow("half past five") << 1050 << 17 << 30;
    }

    void dateOnlyMinutes()
    {
        QFETCH(int, minutes);
        QFETCH(int, hour);
        QFETCH(int, minute);
        payload::Reminder reminder = tasks::dueOffsetReminder(taskId, -15, reminderId);
        // A generation other than the initial 1 makes it visible if setting the time of day were
        // to reset or advance it.
        reminder.generation = 4;
        const payload::Reminder set = tasks::withDateOnlyMinutes(reminder, minutes);
        QCOMPARE(set.dateOnlyHour, hour);
        QCOMPARE(set.dateOnlyMinute, minute);
        // Putting the two time fields back and comparing whole reminders shows that nothing else
        // changed, without naming the other fields.
        payload::Reminder rest = set;
        rest.dateOnlyHour = reminder.dateOnlyHour;
        rest.dateOnlyMinute = reminder.dateOnlyMinute;
        QCOMPARE(rest, reminder);
    }

    // Berlin is two hours ahead of UTC in May, so 09:00 on the 10th is 07:00Z. The offset of -1440
    // minutes then moves that to 07:00Z on the 9th. The text names the due day's 09:00, not the
    // time the reminder fires.
    void dayBeforeInBerlin()
    {
        const payload::Task task = taskDue(TaskDate{true, QStringLiteral("2024-05-10"), 0, QStringLiteral("Europe/Berlin")});
        const payload::Reminder reminder = tasks::dueOffsetReminder(taskId, -1440, reminderId);
        QCOMPARE(tasks::fireTime(reminder, task), utc(QStringLiteral("2024-05-09T07:00:00Z")));
        QCOMPARE(tasks::describeReminder(reminder, task), QStringLiteral("1 day before (due day at 09:00)"));
    }

    void fireTimes()
    {
        const payload::Task none = taskDue(std::nullopt);
        const qint64 at = utc(QStringLiteral("2025-03-01T10:00:00Z"));
        const payload::Task timed = taskDue(TaskDate::timed(at, QStringLiteral("UTC")));

        // No due value: a due-offset reminder never fires, an absolute one does.
        QVERIFY(!tasks::fireTime(tasks::dueOffsetReminder(taskId, 0, reminderId), none));
        QCOMPARE(tasks::fireTime(tasks::absoluteReminder(taskId, 77, reminderId), none), 77);
        // Offsets are in minutes and fire times in milliseconds: 90 minutes add 5,400,000.
        // Positive offsets lie after the due time and negative ones before it.
        QCOMPARE(tasks::fireTime(tasks::dueOffsetReminder(taskId, 90, reminderId), timed), at + 90 * 60000);
        QCOMPARE(tasks::fireTime(tasks::dueOffsetReminder(taskId, -5, reminderId), timed), at - 5 * 60000);

        // A snooze wins whatever the kind, even when the kind gives no time.
        payload::Reminder snoozed = tasks::dueOffsetReminder(taskId, 0, reminderId);
        snoozed.snoozedUntil = 5000;
        QCOMPARE(tasks::fireTime(snoozed, none), 5000);
        // scheduledTime leaves the snooze out and answers from the kind alone, so here it has no
        // value although fireTime returns 5000.
        QVERIFY(!tasks::scheduledTime(snoozed, none));

        // A next-check reminder follows the next check, at the day's reminder time.
        payload::Task waiting = taskDue(std::nullopt, QStringLiteral("waiting"));
        // 600 minutes is 10:00, chosen to differ from the default 09:00 so that the result shows
        // the reminder's own time being used. Until the task has a next check there is no fire
        // time.
        const payload::Reminder check = tasks::withDateOnlyMinutes(tasks::nextCheckReminder(taskId, reminderId), 600);
        QVERIFY(!tasks::fireTime(check, waiting));
        waiting.nextCheck = TaskDate{true, QStringLiteral("2025-01-15"), 0, QStringLiteral("UTC")};
        QCOMPARE(tasks::fireTime(check, waiting), utc(QStringLiteral("2025-01-15T10:00:00Z")));

        // An unreadable day counts as the first day of 1970.
        const payload::Task broken = taskDue(TaskDate{true, QStringLiteral("2025-02-30"), 0, QStringLiteral("UTC")});
        // With the day read as 1 January 1970 in UTC, the default 09:00 gives 9 * 3,600,000 =
        // 32,400,000 ms. A bad day thus yields an early time, not an empty result.
        QCOMPARE(tasks::fireTime(tasks::dueOffsetReminder(taskId, 0, reminderId), broken), 9 * 3600000);
    }

    // Kinds are given as integers because the test casts them to ReminderKind, so these rows
    // depend on the numeric order of the enumerators; 2 has to stay the next-check kind. Each
    // refused row differs from an accepted one in a single respect, such as status, the enabled
    // flag or deletion.
    void applies_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("applies");
        QTest::newRow("open") << 0 << "open" << true << false << true;
        QTest::newRow("waiting") << 1 << "waiting" << true << false << true;
        QTest::newRow("completed") << 0 << "completed" << true << false << false;
        QTest::newRow("canceled") << 1 << "canceled" << true << false << false;
        QTest::newRow("disabled") << 0 << "open" << false << false << false;
        QTest::newRow("in the Trash") << 0 << "open" << true << true << false;
        QTest::newRow("next check, open") << 2 << "open" << true << false << false;
        QTest::newRow("next check, waiting") << 2 << "waiting" << true << false << true;
    }

    void applies()
    {
        QFETCH(int, kind);
        QFETCH(QString, status);
        QFETCH(bool, enabled);
        QFETCH(bool, deleted);
        QFETCH(bool, applies);
        payload::Task task = taskDue(std::nullopt, status);
        // Being in the Trash is expressed by deletedAt, not by the status, so the row keeps the
        // status open and still expects the reminder not to apply.
        if (deleted)
            task.deletedAt = 1;
        payload::Reminder reminder = tasks::newReminder(taskId, reminderId);
        reminder.kind = ReminderKind(kind);
        reminder.enabled = enabled;
        QCOMPARE(tasks::appliesTo(reminder, task), applies);
    }

    // The text uses the largest unit that divides the offset evenly. 1500 is not a multiple of
    // 1440 but is 25 * 60, so it reads as 25 hours; 90 is not a multiple of 60 and stays in
    // minutes; 2880 is 2 * 1440, so two days. The due-day suffix appears only for a date-only due
    // value, where the time of day comes from the reminder.
    void describe_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("dueDay");
        QTest::addColumn<QString>("text");
        QTest::newRow("at the due time") << 0 << false << "At the due time";
        QTest::newRow("at the due time on a day") << 0 << true << "At the due time (due day at 09:00)";
        QTest::newRow("90 minutes stay minutes") << 90 << false << "90 minutes after";
        QTest::newRow("one minute") << -1 << false << "1 minute before";
        QTest::newRow("120 minutes are hours") << 120 << false << "2 hours after";
        QTest::newRow("one hour") << -60 << false << "1 hour before";
        QTest::newRow("1500 minutes are hours") << 1500 << false << "25 hours after";
        QTest::newRow("a day before a due day") << -1440 << true << "1 day before (due day at 09:00)";
        QTest::newRow("two days") << 2880 << false << "2 days after";
    }

    void describe()
    {
        QFETCH(int, minutes);
        QFETCH(bool, dueDay);
        QFETCH(QString, text);
        // The timed due value can be the epoch because the text speaks only of the offset, never
        // of the due instant.
        const payload::Task task =
            taskDue(dueDay ? TaskDate{true, QStringLiteral("2024-05-10"), 0, QStringLiteral("UTC")}
                           : TaskDate::timed(0, QStringLiteral("UTC")));
        QCOMPARE(tasks::describeReminder(tasks::dueOffsetReminder(taskId, minutes, reminderId), task), text);
    }

    void describeOtherKinds()
    {
        payload::Reminder reminder = tasks::withDateOnlyMinutes(tasks::dueOffsetReminder(taskId, 0, reminderId), 7 * 60 + 5);
        const payload::Task onDay = taskDue(TaskDate{true, QStringLiteral("2024-05-10"), 0, QStringLiteral("UTC")});
        QCOMPARE(tasks::describeReminder(reminder, onDay), QStringLiteral("At the due time (due day at 07:05)"));
        // Without a task there is no due day to speak of.
        QCOMPARE(tasks::describeReminder(reminder, std::nullopt), QStringLiteral("At the due time"));
        // The task has a due day, yet no due-day suffix follows, since this kind does not depend
        // on the due value.
        QCOMPARE(tasks::describeReminder(tasks::nextCheckReminder(taskId, reminderId), onDay),
                 QStringLiteral("At the next check"));
        const qint64 at = utc(QStringLiteral("2025-07-04T15:30:00Z"));
        // The expected text goes through the machine's local time zone just as the description
        // does, so the test holds in whichever zone it runs.
        QCOMPARE(tasks::describeReminder(tasks::absoluteReminder(taskId, at, reminderId), std::nullopt),
                 QLocale().toString(QDateTime::fromMSecsSinceEpoch(at).toLocalTime(), QLocale::ShortFormat));
        // A value outside the three kinds used above gives an empty text and no fire time, even
        // though the task has a due day.
        reminder.kind = ReminderKind(7);
        QCOMPARE(tasks::describeReminder(reminder, onDay), QString());
        QVERIFY(!tasks::fireTime(reminder, onDay));
    }

    // An alert key is the reminder id, one '#' and the generation in plain ASCII digits that fit a
    // signed 32-bit integer. 2147483647 is the largest accepted and 2147483648 the first refused.
    void alertKeys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("generation");
        // An empty id marks a row whose key must be refused; alertKeys derives the expected
        // outcome from it, and the generation column is then ignored.
        const QString none;
        QTest::newRow("plain") << reminderId + "#3" << reminderId << 3;
        QTest::newRow("uppercase id") << reminderId.toUpper() + "#12" << reminderId.toUpper() << 12;
        QTest::newRow("largest generation") << reminderId + "#2147483647" << reminderId << 2147483647;
        QTest::newRow("past 32 bits") << reminderId + "#2147483648" << none << 0;
        QTest::newRow("far past 32 bits") << reminderId + "#99999999999999999999" << none << 0;
        QTest::newRow("two hashes") << reminderId + "#3#4" << none << 0;
        QTest::newRow("no hash") << reminderId << none << 0;
        QTest::newRow("empty generation") << reminderId + "#" << none << 0;
        QTest::newRow("not a number") << reminderId + "#x" << none << 0;
        // QString's own number conversion skips surrounding spaces and takes a plus sign, so these
        // rows pin down a stricter reading: nothing but digits after the '#'.
        QTest::newRow("trailing text") << reminderId + "#3 " << none << 0;
        QTest::newRow("leading space") << reminderId + "# 3" << none << 0;
        QTest::newRow("plus sign") << reminderId + "#+3" << none << 0;
        // The NUL is appended as a QChar so that it becomes part of the string instead of ending
        // it.
        QTest::newRow("NUL") << reminderId + QStringLiteral("#3") + QChar(0) << none << 0;
        // Unicode classes this character and the fullwidth one below as digits, so a check with
        // QChar::isDigit would let them through.
        QTest::newRow("Arabic-Indic digit") << reminderId + "#" + QChar(0x0663) << none << 0;
        QTest::newRow("fullwidth digit") << reminderId + "#" + QChar(0xFF13) << none << 0;
        QTest::newRow("not a UUID") << QStringLiteral("reminder#3") << none << 0;
        // Only the variant differs from a good id: the fourth group starts with c, where
        // reminderId has 8.
        QTest::newRow("wrong variant") << QStringLiteral("0190b5c8-2222-7000-c000-000000000002#3") << none << 0;
        QTest::newRow("10,000 characters") << reminderId + "#" + QString(10000, u'7') << none << 0;
        QTest::newRow("empty") << QString() << none << 0;
    }

    void alertKeys()
    {
        QFETCH(QString, text);
        QFETCH(QString, id);
        QFETCH(int, generation);
        const auto parsed = tasks::parseAlertKey(text);
        QCOMPARE(parsed.has_value(), !id.isEmpty());
        if (parsed) {
            // The id comes back exactly as written: the uppercase row expects uppercase, so a
            // caller comparing it with a stored lowercase id has to allow for that.
            QCOMPARE(parsed->first, id);
            QCOMPARE(parsed->second, generation);
        }
    }

    void alertKeyRoundTrip()
    {
        payload::Reminder reminder = tasks::absoluteReminder(taskId, 0, reminderId);
        reminder.generation = 41;
        QCOMPARE(tasks::alertKey(reminder), reminderId + QStringLiteral("#41"));
        const auto parsed = tasks::parseAlertKey(tasks::alertKey(reminder));
        QVERIFY(parsed);
        QCOMPARE(*parsed, std::make_pair(reminderId, 41));
    }

    void deliveryStates()
    {
        const QStringList names = {"scheduled", "delivered", "missed", "canceled"};
        // The index doubles as the enumerator's value, so the list must follow the order of
        // DeliveryState, starting at 0. Value 4 is one past the last name and gives an empty
        // string.
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(tasks::deliveryStateName(tasks::DeliveryState(i)), names[i]);
            QCOMPARE(tasks::parseDeliveryState(names[i]), std::optional(tasks::DeliveryState(i)));
        }
        QCOMPARE(tasks::deliveryStateName(tasks::DeliveryState(4)), QString());
        // Names are matched exactly: a capital letter, a trailing space or an empty string gives
        // no state.
        QVERIFY(!tasks::parseDeliveryState(QStringLiteral("Delivered")));
        QVERIFY(!tasks::parseDeliveryState(QStringLiteral("missed ")));
        QVERIFY(!tasks::parseDeliveryState(QString()));
    }

    void snoozeTargets()
    {
        const QTimeZone berlin = tasks::timeZone(QStringLiteral("Europe/Berlin"));
        const qint64 now = utc(QStringLiteral("2025-01-10T22:30:00Z"));
        // The short snooze is plain elapsed time, 900,000 ms, and the tomorrow snooze is a
        // wall-clock time in the given zone: 09:00 in Berlin in January is 08:00Z.
        QCOMPARE(tasks::snoozeUntil(false, now, berlin), now + 15 * 60000);
        // Half past eleven in Berlin: tomorrow is the 11th.
        QCOMPARE(tasks::snoozeUntil(true, now, berlin), utc(QStringLiteral("2025-01-11T08:00:00Z")));
        QCOMPARE(tasks::snoozeLabel(false), QStringLiteral("15 Minutes"));
        QCOMPARE(tasks::snoozeLabel(true), QStringLiteral("Tomorrow at 9:00"));
    }

    // Date-only dues and snoozes across the days clocks change, against zoneinfo.
    void wallTimesMatchZoneinfo()
    {
        struct Case {
            QString zone;
            QString day;
            int minutes;
        };
        // Minutes count from midnight. Berlin at 150 is 02:30, which is skipped on 31 March and
        // occurs twice on 27 October. For the skipped one the earlier offset of +1 gives 01:30Z;
        // for the repeated one the first, at +2, gives 00:30Z. Sao Paulo and Havana skip midnight
        // itself, Lord Howe moves by only half an hour, and Apia dropped the whole of 30 December
        // 2011. Kolkata has no clock change and serves as a plain case.
        const QList<Case> cases = {
            {"Europe/Berlin", "2024-03-31", 150},     {"Europe/Berlin", "2024-10-27", 150},
            {"Europe/Berlin", "2024-03-31", 540},     {"America/New_York", "2024-03-10", 150},
            {"America/New_York", "2024-11-03", 90},   {"America/Sao_Paulo", "2018-11-04", 0},
            {"America/Havana", "2024-03-10", 0},      {"Australia/Lord_Howe", "2024-04-07", 105},
            {"Australia/Lord_Howe", "2024-10-06", 135}, {"Pacific/Apia", "2011-12-30", 540},
            {"Asia/Kolkata", "2024-06-01", 1439},     {"America/St_Johns", "2024-11-03", 30},
        };
        QList<QByteArray> questions;
        QList<qint64> dues;
        for (const Case &c : cases) {
            const auto day = tasks::parseLocalDate(c.day);
            QVERIFY(day);
            questions.append(QStringLiteral("wall %1 %2 %3 %4 %5 %6")
                                 .arg(c.zone)
                                 .arg(day->year)
                                 .arg(day->month)
                                 .arg(day->day)
                                 .arg(c.minutes / 60)
                                 .arg(c.minutes % 60)
                                 .toLatin1());
            const payload::Reminder reminder =
                tasks::withDateOnlyMinutes(tasks::dueOffsetReminder(taskId, 0, reminderId), c.minutes);
            // The offset is 0 minutes, so the instant compared is the reminder's time of day on
            // that date in the zone.
            dues.append(tasks::dueInstant(reminder, TaskDate{true, c.day, 0, c.zone}));
        }
        QList<qint64> nows;
        for (const Case &c : cases) {
            // The evening before, late enough that tomorrow is the changing day in most zones.
            const auto day = tasks::parseLocalDate(c.day);
            // The same instant goes to Python and, through nows, to snoozeUntil, so both work out
            // tomorrow from one starting point.
            const qint64 now = tasks::localTimeToMs(tasks::addDays(*day, -1), 23, 30, tasks::timeZone(c.zone));
            nows.append(now);
            questions.append(QStringLiteral("tomorrow %1 %2").arg(c.zone).arg(now).toLatin1());
        }
        // The program prints one line per question in the order asked. The first cases.size()
        // answers are therefore the due times and the rest the snoozes, which is why the second
        // check below reads at cases.size() + i.
        const QList<QByteArray> answers = testing::askPython(wallProgram, questions);
        // This must come before the loop, which indexes answers by position; a failed comparison
        // leaves the test here.
        QCOMPARE(answers.size(), questions.size());
        for (int i = 0; i < cases.size(); ++i) {
            // The question text is the failure message, so a mismatch names its zone, date and
            // time.
            QVERIFY2(answers[i].toLongLong() == dues[i], questions[i].constData());
            const qint64 snooze = tasks::snoozeUntil(true, nows[i], tasks::timeZone(cases[i].zone));
            QVERIFY2(answers[cases.size() + i].toLongLong() == snooze, questions[cases.size() + i].constData());
        }
    }
};

VELM_TEST_GUILESS_MAIN(RemindersTest)

#include "tst_reminders.moc"

} // namespace tst_reminders

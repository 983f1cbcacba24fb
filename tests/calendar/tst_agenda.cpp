/*
 * Checks how events and tasks are sorted into the lists of one day, how the first entry after a
 * moment is found, and how month grids are laid out and shifted. Small builders make events and
 * tasks from a few values, and two helpers reduce results to keys or ids, so one comparison covers
 * both membership and order. Days, moments and zones are passed in as arguments and not read from
 * the machine. The grids are checked on chosen months first, then against Python's calendar for
 * two centuries.
 */
#include "pythonoracle.h"
#include "calendar/agenda.h"
#include "document/zones.h"
#include "tests/testmain.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

namespace tst_agenda {

using namespace velm;
using calendar::EventTime;

namespace {

// A Tuesday in winter time, when Berlin is one hour ahead of UTC.
const tasks::LocalDate kDay{2024, 3, 5};

// The first shown day of calendar.Calendar(first).monthdatescalendar, the weekday numbered
// 0 Monday … 6 Sunday there; each question is "year month firstweekday".
const QByteArray monthProgram = R"(
import sys, calendar
for line in sys.stdin:
    y, m, first = map(int, line.split())
    weeks = calendar.Calendar(first).monthdatescalendar(y, m)
    print(weeks[0][0].isoformat(), len(weeks))
)";

// The added Z makes Qt read the text as UTC. Without it the text would count as local time and the
// result would change with the machine's zone, so the text must not name a zone itself.
qint64 utcMs(const QString &text)
{
    return QDateTime::fromString(text + u'Z', Qt::ISODate).toMSecsSinceEpoch();
}

// Makes an event of one hour. The key is derived from the three ids as for real events, so the
// expected texts in the tests can be written out in full.
calendar::Event timedEvent(const QString &id, const QString &title, qint64 start,
                           const QString &connection = QStringLiteral("c1"))
{
    calendar::Event event;
    event.connectionId = connection;
    // A local event is known by its connection and calendar together, so the connection "local"
    // gets the calendar id that belongs to it.
    event.calendarId = connection == QLatin1String("local") ? QStringLiteral("velmora") : QStringLiteral("primary");
    event.providerEventId = id;
    event.key = calendar::eventKey(event.connectionId, event.calendarId, id);
    event.title = title;
    event.time = EventTime::timed(start, start + 3'600'000);
    return event;
}

// Takes the ids and key from a timed event and then replaces the time, so the start of 0 never
// counts.
calendar::Event allDayEvent(const QString &id, const QString &title)
{
    calendar::Event event = timedEvent(id, title, 0);
    event.time = EventTime::forDays(kDay, tasks::addDays(kDay, 1));
    return event;
}

// Without further arguments the task is open and has no priority; no due date has to be given
// explicitly.
payload::Task task(const QString &id, const QString &title, const std::optional<tasks::TaskDate> &due,
                   const QString &status = QStringLiteral("open"),
                   const std::optional<QString> &priority = std::nullopt)
{
    payload::Task t;
    t.id = id;
    t.title = title;
    t.due = due;
    t.status = status;
    t.priority = priority;
    return t;
}

// Due on a day: the flag is true, the date text counts and the instant stays 0.
tasks::TaskDate onDay(const tasks::LocalDate &day)
{
    return tasks::TaskDate{true, day.toString(), 0, QStringLiteral("UTC")};
}

// Due at a moment: the flag is false, the date text stays empty and the instant counts.
tasks::TaskDate at(qint64 instant)
{
    return tasks::TaskDate{false, QString(), instant, QStringLiteral("UTC")};
}

// Gives texts such as "event:c1/primary/e1" or "task:t1", so events and tasks in one list can be
// compared by a single list of strings.
QStringList keys(const QList<calendar::AgendaItem> &items)
{
    QStringList out;
    for (const calendar::AgendaItem &item : items)
        out.append(calendar::itemKey(item));
    return out;
}

QStringList ids(const QList<payload::Task> &tasks)
{
    QStringList out;
    for (const payload::Task &t : tasks)
        out.append(t.id);
    return out;
}

} // namespace

class TestAgenda : public QObject {
    Q_OBJECT

private slots:
    void emptyInputsGiveEmptyLists()
    {
        const calendar::DayItems items = calendar::dayItems(kDay, {}, {}, true, true, tasks::timeZone("UTC"));
        QVERIFY(items.allDayEvents.isEmpty());
        QVERIFY(items.timedItems.isEmpty());
        QVERIFY(items.dayTasks.isEmpty());
    }

    // Start time decides first, so the event at 10:00 comes last. At 09:00 events precede the
    // task, although "Aardvark" would sort before every title. Among events the title decides by
    // character code: "Bet", "Beta", "Same", then "beta", as capitals come before small letters.
    // The two named "Same" are ordered by id, e-a before e-z.
    void timeLineOrder()
    {
        const qint64 nine = utcMs(QStringLiteral("2024-03-05T09:00:00"));
        const QList<calendar::Event> events = {
            timedEvent(QStringLiteral("e-late"), QStringLiteral("Late"), nine + 3'600'000),
            timedEvent(QStringLiteral("e-b2"), QStringLiteral("beta"), nine),
            timedEvent(QStringLiteral("e-b1"), QStringLiteral("Beta"), nine),
            timedEvent(QStringLiteral("e-z"), QStringLiteral("Same"), nine),
            timedEvent(QStringLiteral("e-a"), QStringLiteral("Same"), nine),
            timedEvent(QStringLiteral("e-prefix"), QStringLiteral("Bet"), nine),
        };
        const QList<payload::Task> tasks = {task(QStringLiteral("t1"), QStringLiteral("Aardvark"), at(nine))};
        const calendar::DayItems items = calendar::dayItems(kDay, events, tasks, true, true, tasks::timeZone("UTC"));
        QCOMPARE(keys(items.timedItems),
                 QStringList({"event:c1/primary/e-prefix", "event:c1/primary/e-b1", "event:c1/primary/e-a",
                              "event:c1/primary/e-z", "event:c1/primary/e-b2", "task:t1",
                              "event:c1/primary/e-late"}));
    }

    // With the fourth argument false, only the event of the other connection is left; with true,
    // both are there.
    void localEventsCanBeLeftOut()
    {
        const qint64 nine = utcMs(QStringLiteral("2024-03-05T09:00:00"));
        const QList<calendar::Event> events = {
            timedEvent(QStringLiteral("0190a5b2-7c3d-7e4f-8a9b-0c1d2e3f4a5b"), QStringLiteral("Mine"), nine,
                       QStringLiteral("local")),
            timedEvent(QStringLiteral("e1"), QStringLiteral("Theirs"), nine)};
        const QTimeZone utc = tasks::timeZone("UTC");
        QCOMPARE(keys(calendar::dayItems(kDay, events, {}, false, true, utc).timedItems),
                 QStringList({"event:c1/primary/e1"}));
        QCOMPARE(calendar::dayItems(kDay, events, {}, true, true, utc).timedItems.size(), 2);
        // Only the pair of ids makes an event local, not its key.
        calendar::Event other = events.first();
        // Keeps the connection "local" and the old key but changes the calendar. The event is no
        // longer taken for a local one and stays in the list.
        other.calendarId = QStringLiteral("work");
        QCOMPARE(calendar::dayItems(kDay, {other}, {}, false, true, utc).timedItems.size(), 1);
    }

    // The input is in exactly the reverse of the expected order, so a list passed through unsorted
    // fails. The empty title comes first, then "B" with ids 1 and 2, then "b".
    void allDayOrder()
    {
        const QList<calendar::Event> events = {allDayEvent("3", "b"), allDayEvent("2", "B"), allDayEvent("1", "B"),
                                               allDayEvent("0", "")};
        const calendar::DayItems items = calendar::dayItems(kDay, events, {}, true, true, tasks::timeZone("UTC"));
        QStringList found;
        for (const calendar::Event &e : items.allDayEvents)
            found.append(e.providerEventId);
        QCOMPARE(found, QStringList({"0", "1", "2", "3"}));
        QVERIFY(items.timedItems.isEmpty());
    }

    // Completed tasks come last, even with high priority. The others go by priority, then by title
    // with "B" before "b", then by id. An unknown priority ranks with none, and a waiting task
    // ranks like an open one. Tasks for another day, without a due date or with the status
    // "canceled" are left out, while the spelling "cancelled" is no known status and is listed as
    // if open.
    void dayTaskOrder()
    {
        const QList<payload::Task> tasks = {
            task("done-high", "A", onDay(kDay), "completed", QStringLiteral("high")),
            task("none", "A", onDay(kDay)),
            task("low", "A", onDay(kDay), "open", QStringLiteral("low")),
            task("medium", "A", onDay(kDay), "waiting", QStringLiteral("medium")),
            task("high-b", "b", onDay(kDay), "open", QStringLiteral("high")),
            task("high-B", "B", onDay(kDay), "open", QStringLiteral("high")),
            task("odd-priority", "A", onDay(kDay), "open", QStringLiteral("urgent")),
            task("done-none", "A", onDay(kDay), "completed"),
            task("tomorrow", "A", onDay(tasks::addDays(kDay, 1))),
            task("canceled", "A", onDay(kDay), "canceled"),
            task("cancelled spelled as events do", "A", onDay(kDay), "cancelled"),
            task("no due", "A", std::nullopt),
        };
        QList<payload::Task> withTrashed = tasks;
        withTrashed.append(task("trashed", "A", onDay(kDay)));
        // Any deletion time marks a task as trashed, however small the number.
        withTrashed.last().deletedAt = 5;
        payload::Task unreadable = task("unreadable", "A", onDay(kDay));
        // February 30 doesn't exist, so the date can't be read. Such a task is left out and not
        // moved to a day nearby.
        unreadable.due->date = QStringLiteral("2024-02-30");
        withTrashed.append(unreadable);
        const calendar::DayItems items =
            calendar::dayItems(kDay, {}, withTrashed, true, true, tasks::timeZone("UTC"));
        QCOMPARE(ids(items.dayTasks),
                 QStringList({"high-B", "high-b", "medium", "low", "cancelled spelled as events do", "none",
                              "odd-priority", "done-high", "done-none"}));
        QVERIFY(items.timedItems.isEmpty());
    }

    // 23:30 UTC on March 4 is 00:30 on March 5 in Berlin. The task therefore belongs to March 5
    // there, not to March 5 in UTC, and not to March 4 in Berlin either.
    void timedTasksBelongToTheirLocalDay()
    {
        const qint64 lateUtc = utcMs(QStringLiteral("2024-03-04T23:30:00"));
        const QList<payload::Task> tasks = {task("t", "Late", at(lateUtc))};
        const QTimeZone berlin = tasks::timeZone("Europe/Berlin");
        QCOMPARE(keys(calendar::dayItems(kDay, {}, tasks, true, true, berlin).timedItems), QStringList({"task:t"}));
        QVERIFY(calendar::dayItems(kDay, {}, tasks, true, true, tasks::timeZone("UTC")).timedItems.isEmpty());
        QVERIFY(calendar::dayItems(tasks::addDays(kDay, -1), {}, tasks, true, true, berlin).timedItems.isEmpty());
    }

    // The fifth argument governs both kinds of task, the one at 09:00 and the one for the whole
    // day; the event stays.
    void tasksCanBeLeftOut()
    {
        const qint64 nine = utcMs(QStringLiteral("2024-03-05T09:00:00"));
        const calendar::DayItems items = calendar::dayItems(
            kDay, {timedEvent("e", "E", nine)}, {task("a", "A", at(nine)), task("b", "B", onDay(kDay))}, true, false,
            tasks::timeZone("UTC"));
        QCOMPARE(keys(items.timedItems), QStringList({"event:c1/primary/e"}));
        QVERIFY(items.dayTasks.isEmpty());
    }

    void firstAfter()
    {
        const QTimeZone utc = tasks::timeZone("UTC");
        const qint64 nine = utcMs(QStringLiteral("2024-03-05T09:00:00"));
        const QList<calendar::Event> events = {allDayEvent("d", "D"), timedEvent("a", "A", nine),
                                               timedEvent("b", "B", nine + 60'000)};
        // One millisecond before nine, the all-day event has already started, so the answer is
        // index 1.
        QCOMPARE(calendar::firstEventAfter(events, nine - 1, utc), 1);
        QCOMPARE(calendar::firstEventAfter(events, nine, utc), 2); // an exact start is not after
        // Nothing starts later, so the answer is the size of the list. Callers must compare it
        // with the size before using it as an index; for an empty list it is 0.
        QCOMPARE(calendar::firstEventAfter(events, nine + 60'000, utc), 3);
        QCOMPARE(calendar::firstEventAfter({}, nine, utc), 0);
        // The all-day event starts at local midnight.
        QCOMPARE(calendar::firstEventAfter(events, utcMs(QStringLiteral("2024-03-04T23:59:59")), utc), 0);

        const QList<calendar::AgendaItem> items = {
            calendar::AgendaItem(task("undated", "U", std::nullopt)),
            calendar::AgendaItem(task("day", "D", onDay(kDay))),
            calendar::AgendaItem(timedEvent("a", "A", nine)),
            calendar::AgendaItem(task("t", "T", at(nine + 1)))};
        // Goes past the task without a due date and the one due on the day, and lands on the event
        // at index 2.
        QCOMPARE(calendar::firstTimedItemAfter(items, nine - 1, utc), 2);
        // The event starts exactly then and doesn't count; the task due one millisecond later
        // does.
        QCOMPARE(calendar::firstTimedItemAfter(items, nine, utc), 3);
        // Past the last item, so again the size of the list.
        QCOMPARE(calendar::firstTimedItemAfter(items, nine + 1, utc), 4);
    }

    // Days of the week are numbered from 1 for Monday to 7 for Sunday. February 2021 fills exactly
    // four weeks and is still followed by two weeks of March. March 2021 starts on a Monday, so a
    // week from Sunday needs one day of February. Year 1 starts on a Monday, so its grid needs no
    // day before the first.
    void grids_data()
    {
        QTest::addColumn<QString>("month");
        QTest::addColumn<int>("firstDay");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("February 2021, Monday") << "2021-02-17" << 1 << "2021-02-01" << "2021-03-14";
        QTest::newRow("March 2021, Sunday") << "2021-03-31" << 7 << "2021-02-28" << "2021-04-10";
        QTest::newRow("March 2021, Monday") << "2021-03-01" << 1 << "2021-03-01" << "2021-04-11";
        QTest::newRow("year 1") << "0001-01-05" << 1 << "0001-01-01" << "0001-02-11";
    }
    void grids()
    {
        QFETCH(QString, month);
        QFETCH(int, firstDay);
        QFETCH(QString, first);
        QFETCH(QString, last);
        const calendar::MonthGrid grid = calendar::monthGrid(*tasks::parseLocalDate(month), firstDay);
        QCOMPARE(grid.days.size(), 42);
        QCOMPARE(grid.days.first().toString(), first);
        QCOMPARE(grid.days.last().toString(), last);
        // Any day of the month may be passed in; the grid keeps the first.
        QCOMPARE(grid.month.day, 1);
        QCOMPARE(grid.firstDayOfWeek, firstDay);
        QCOMPARE(tasks::weekday(grid.days.first()), firstDay);
        // Each day follows the one before, so with the right first day the whole grid is right.
        for (qsizetype i = 1; i < grid.days.size(); ++i)
            QCOMPARE(grid.days[i], tasks::addDays(grid.days[i - 1], 1));
    }

    // Shifting counts whole months across years: 13 back from January 2021 is December 2019. It
    // must give the same grid as one built directly, whatever day the first was built from.
    void shifts()
    {
        const calendar::MonthGrid january = calendar::monthGrid({2021, 1, 20}, 1);
        QCOMPARE(january.shifted(1), calendar::monthGrid({2021, 2, 1}, 1));
        QCOMPARE(january.shifted(-1), calendar::monthGrid({2020, 12, 1}, 1));
        QCOMPARE(january.shifted(-1).month, (tasks::LocalDate{2020, 12, 1}));
        QCOMPARE(january.shifted(12).month, (tasks::LocalDate{2022, 1, 1}));
        QCOMPARE(january.shifted(-13).month, (tasks::LocalDate{2019, 12, 1}));
        // The first day of the week is carried over, not reset to Monday.
        QCOMPARE(calendar::monthGrid({2021, 1, 31}, 7).shifted(1).firstDayOfWeek, 7);
        // December 9999 is the end: shifting further stays on the same month.
        QCOMPARE(calendar::monthGrid({9999, 12, 5}, 1).shifted(1).month, (tasks::LocalDate{9999, 12, 1}));
    }

    // The columns start at the chosen day and wrap from 7 to 1, so Saturday gives 6, 7, 1 and so
    // on.
    void weekdays_data()
    {
        QTest::addColumn<int>("firstDay");
        QTest::addColumn<QList<qint32>>("columns");
        QTest::newRow("Monday") << 1 << QList<qint32>{1, 2, 3, 4, 5, 6, 7};
        QTest::newRow("Sunday") << 7 << QList<qint32>{7, 1, 2, 3, 4, 5, 6};
        QTest::newRow("Saturday") << 6 << QList<qint32>{6, 7, 1, 2, 3, 4, 5};
    }
    void weekdays()
    {
        QFETCH(int, firstDay);
        QFETCH(QList<qint32>, columns);
        const calendar::MonthGrid grid = calendar::monthGrid({2021, 3, 1}, firstDay);
        QCOMPARE(grid.weekdays(), columns);
        // The headings must agree with the days below them, so the first row is checked against
        // its real weekdays.
        for (int i = 0; i < 7; ++i)
            QCOMPARE(tasks::weekday(grid.days[i]), columns[i]);
    }

    // Every month of 1900-2100 with every first day of the week, compared with Python's calendar.
    void gridsAgreeWithPythonCalendar()
    {
        // Both lists grow together, so question, grid and answer share one index. There are 201
        // years of 12 months with 7 first days each, 16884 in all.
        QList<QByteArray> questions;
        QList<calendar::MonthGrid> grids;
        for (int year = 1900; year <= 2100; ++year) {
            for (int month = 1; month <= 12; ++month) {
                for (int first = 1; first <= 7; ++first) {
                    // Python counts weekdays from 0 for Monday, hence one less: Sunday is 7 here
                    // and 6 there.
                    questions.append(QByteArray::number(year) + ' ' + QByteArray::number(month) + ' '
                                     + QByteArray::number(first - 1));
                    // The day varies between 1 and 28, which every month has, so the grid is also
                    // shown not to depend on it.
                    grids.append(calendar::monthGrid({year, month, 1 + (year + month) % 28}, first));
                }
            }
        }
        const QList<QByteArray> answers = testing::askPython(monthProgram, questions);
        // A missing answer would shift all later pairs, or let the loop read past the end.
        QCOMPARE(answers.size(), questions.size());
        for (qsizetype i = 0; i < grids.size(); ++i) {
            // An answer such as "2021-02-01 4" holds the first day shown and the number of weeks.
            const QList<QByteArray> parts = answers[i].split(' ');
            QVERIFY2(grids[i].days.first().toString().toLatin1() == parts[0], questions[i] + " gives " + answers[i]);
            // Python shows only the weeks the month needs; ours always shows six.
            QVERIFY(parts[1].toInt() <= 6);
            QCOMPARE(grids[i].days.size(), 42);
        }
    }
};

VELM_TEST_GUILESS_MAIN(TestAgenda)

#include "tst_agenda.moc"

} // namespace tst_agenda

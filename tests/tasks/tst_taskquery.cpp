// The smart lists: which tasks a view keeps, their order and their groups, the filters and
// their settings text, at a fixed instant in a fixed zone.
#include "pythonoracle.h"

#include "document/taskdate.h"
#include "document/zones.h"
#include "tasks/taskquery.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>

namespace tst_taskquery {

using namespace velm;
using tasks::View;

namespace {

// One zone does two jobs in these tests: it is the zone the due dates are written in and, through
// the constant zone below, the viewer's zone in which days are counted. Only
// todayAndUpcomingAgreeWithTheDayRule gives the viewer another one.
const QString berlin = QStringLiteral("Europe/Berlin");
// Tuesday 10 June 2025, 15:00 in Berlin.
const qint64 now = QDateTime::fromString(QStringLiteral("2025-06-10T13:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();
// Built from berlin, so it has to be defined after it: constants in one file are initialized in
// the order they are written.
const QTimeZone zone(berlin.toUtf8());

// The text must carry its own offset, as in "2025-06-10T14:00:00+02:00", which is 12:00 UTC and an
// hour before now. Nothing here applies the Berlin zone; a text without an offset would be read in
// the zone of the machine running the test.
qint64 berlinTime(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toMSecsSinceEpoch();
}

// A date for a whole day, without a time, always in 2025. Tests that need an hour use
// TaskDate::timed instead.
tasks::TaskDate day(int month, int dayOfMonth)
{
    return tasks::TaskDate::forDay(tasks::LocalDate{2025, month, dayOfMonth}, berlin);
}

// Every task starts with the same note and the same updatedAt, and with its id as title, so a test
// changes only the fields it is about. completedAt stays unset even when the status is
// "completed"; completedViewWithDays relies on that for its task without a time.
payload::Task task(const QString &id, const QString &status = QStringLiteral("open"),
                   std::optional<tasks::TaskDate> due = std::nullopt)
{
    payload::Task made;
    made.id = id;
    made.noteId = QStringLiteral("note-a");
    made.title = id;
    made.status = status;
    made.due = std::move(due);
    made.updatedAt = 1000;
    return made;
}

// Flattens the groups in their order and each group's tasks in theirs, so one list of ids checks
// both at once. It reads through the pointers in the groups, so the tasks must still exist when it
// is called.
QStringList idsOf(const QList<tasks::Group> &groups)
{
    QStringList ids;
    for (const tasks::Group &group : groups)
        for (const payload::Task *t : group.tasks)
            ids.append(t->id);
    return ids;
}

// The ids the query lists from tasks; the groups point into the list, which lives through the call.
QStringList listed(const tasks::Query &query, const QList<payload::Task> &tasks, const tasks::TextLookup &lookup = {})
{
    // The groups are gone once this statement ends and only copied ids leave the function. That is
    // why callers may pass a braced list, which lives until their own expression is done.
    return idsOf(query.run(tasks, now, zone, lookup));
}

QStringList keysOf(const QList<tasks::Group> &groups)
{
    QStringList keys;
    for (const tasks::Group &group : groups)
        keys.append(group.key());
    return keys;
}

// A query's groups may only be read while the list they point into lives: handing run() a
// temporary doesn't compile.
template <typename List>
concept RunsOn = requires(const tasks::Query &query, List &&list) {
    // Forwarding keeps the kind of argument: a const reference type arrives as a list that has a
    // name, a plain QList as a temporary. The expression is only checked for whether it compiles
    // and never runs, so the zero time and the empty zone don't matter.
    query.run(std::forward<List>(list), qint64(0), QTimeZone());
};
// Both halves are needed. Without this one, the next assertion would also hold if run() stopped
// accepting these arguments for some unrelated reason.
static_assert(RunsOn<const QList<payload::Task> &>);
static_assert(!RunsOn<QList<payload::Task>>);

// Tasks of every kind the views and groupings tell apart, drawn from a fixed seed.
QList<payload::Task> mixedTasks(int count, quint32 seed)
{
    // The same seed gives the same tasks on every run, but only while the draws below keep their
    // number and order. A draw added in the middle changes every value after it, and with that the
    // tasks the comparing tests see.
    QRandomGenerator random(seed);
    // "open" is listed twice, so about two tasks in five are open and one in five has each of the
    // other statuses.
    const QStringList statuses = {"open", "open", "waiting", "completed", "canceled"};
    QList<payload::Task> list;
    for (int i = 0; i < count; ++i) {
        // Kinds 0 and 3 set no due date, which leaves about half the tasks undated. Kind 1 is a
        // whole day from 1 to 20 June, as the upper bound is not drawn. Kind 2 is a time in
        // half-hour steps, from 36 hours before now to 119.5 hours after it.
        const int kind = int(random.bounded(4));
        std::optional<tasks::TaskDate> due;
        if (kind == 1)
            due = day(6, int(random.bounded(1, 21)));
        else if (kind == 2)
            due = tasks::TaskDate::timed(now + (qint64(random.bounded(-72, 240)) * 1800000), berlin);
        // The number is padded to three digits, as in t007, so up to a thousand tasks the ids sort
        // as text in the order they were made.
        payload::Task t = task(QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0')),
                               statuses.at(random.bounded(int(statuses.size()))), due);
        // Fifty titles for several hundred tasks, so many tasks share one.
        t.title = QStringLiteral("Task %1").arg(random.bounded(50));
        t.noteId = QStringLiteral("n%1").arg(random.bounded(5));
        t.flagged = random.bounded(3) == 0;
        t.updatedAt = random.bounded(1000, 9000);
        if (random.bounded(3) == 0)
            t.assignee = random.bounded(2) == 0 ? QStringLiteral("me") : QStringLiteral("Ann");
        if (random.bounded(6) == 0)
            t.followUpOf = QStringLiteral("t000");
        // Only completed tasks get a completion time, from now back to nine days earlier in steps
        // of 24 hours.
        if (t.status == QLatin1String("completed"))
            t.completedAt = now - qint64(random.bounded(0, 10)) * 86400000;
        if (random.bounded(12) == 0)
            t.deletedAt = now;
        list.append(t);
    }
    return list;
}

// The groups written the straightforward way, each holding its own copies: the list's tasks that
// match one by one, in the sort's order with completed ones last, placed by their group's key.
QList<std::pair<QString, QList<payload::Task>>> plainGroups(const tasks::Query &query,
                                                             const QList<payload::Task> &list)
{
    // Matching and sorting are left to the query itself, so a comparison with this form says
    // nothing about those two. What it checks is the split into open and completed, the group
    // keys, the order of the groups and which task lands where.
    QList<const payload::Task *> kept;
    for (const payload::Task &t : list)
        if (query.matches(t, now, zone))
            kept.append(&t);
    query.sortTasks(kept);
    QList<payload::Task> ordered;
    // Two passes over the sorted tasks keep the sort's order within each half. Sorted as done A,
    // open B, done C, open D, they come out as B, D, A, C.
    for (const payload::Task *t : std::as_const(kept))
        if (t->status != QLatin1String("completed"))
            ordered.append(*t);
    for (const payload::Task *t : std::as_const(kept))
        if (t->status == QLatin1String("completed"))
            ordered.append(*t);

    // The texts returned here have to equal what Group::key() gives, since the test compares the
    // two directly.
    const auto keyOf = [&query](const payload::Task &t) -> QString {
        switch (query.grouping) {
        case tasks::Grouping::none:
            return QStringLiteral("all");
        case tasks::Grouping::dueDay:
            if (!t.due)
                return QStringLiteral("noDate");
            // Only open and waiting tasks can be overdue. A completed task due on 1 June is placed
            // under "day:2025-06-01" and not with the overdue ones.
            if ((t.status == QLatin1String("open") || t.status == QLatin1String("waiting")) && t.due->isBefore(now))
                return QStringLiteral("overdue");
            // The day is taken in the viewer's zone, so a timed task falls under the date the
            // viewer's calendar shows at that moment.
            return QStringLiteral("day:") + t.due->day(zone).toString();
        case tasks::Grouping::note:
            return QStringLiteral("note:") + t.noteId;
        case tasks::Grouping::assignee:
            // Everyone who isn't exactly "me" shares one group, whether the task names somebody
            // else or nobody.
            return t.assignee == QStringLiteral("me") ? QStringLiteral("assignee:me") : QStringLiteral("assignee:");
        }
        // Reached only for a grouping value that no case above names.
        return {};
    };
    // The hash has no order of its own, so this list remembers the order in which the keys first
    // turned up among the sorted tasks.
    QStringList keys;
    QHash<QString, QList<payload::Task>> members;
    for (const payload::Task &t : std::as_const(ordered)) {
        const QString key = keyOf(t);
        if (!members.contains(key))
            keys.append(key);
        members[key].append(t);
    }
    // Puts the overdue group before the days and the undated one after them, and puts "me" before
    // the other assignees. Groupings without such special groups get the same rank throughout.
    const auto rank = [&query](const QString &key) {
        if (query.grouping == tasks::Grouping::dueDay)
            return key == QLatin1String("overdue") ? 0 : key == QLatin1String("noDate") ? 2 : 1;
        if (query.grouping == tasks::Grouping::assignee)
            return key == QLatin1String("assignee:me") ? 0 : 1;
        return 0;
    };
    // Day keys are ISO dates, so their text order is the order of the days.
    std::stable_sort(keys.begin(), keys.end(), [&](const QString &a, const QString &b) {
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        // For note groups neither test tells two keys apart, and the stable sort then leaves them
        // in order of first appearance: the note whose task sorts first comes first.
        return query.grouping == tasks::Grouping::dueDay && a < b;
    });
    QList<std::pair<QString, QList<payload::Task>>> groups;
    for (const QString &key : std::as_const(keys))
        groups.append({key, members.value(key)});
    return groups;
}

// Asks each view in turn whether it keeps the task and collects the names in the order of the
// enum. Expected lists must be written in that order too, such as "today" before "overdue" before
// "allOpen". The loop ends at View::completed, so a view added after it would not be asked.
QStringList viewsHolding(const payload::Task &t, bool includeCompleted)
{
    QStringList views;
    for (int v = 0; v <= int(View::completed); ++v) {
        tasks::Query query;
        query.view = View(v);
        query.filters.includeCompleted = includeCompleted;
        if (query.matches(t, now, zone))
            views.append(tasks::viewName(View(v)));
    }
    return views;
}

} // namespace

// Runs queries over small hand-made lists for the exact rules and over seeded lists for agreement
// with a plainer way of getting the same answer. Most tests go through Query::run and compare ids
// or keys; the filter tests call Filters directly. The time and, but for one test, the viewer's
// zone are the constants above, so results don't depend on when or where the tests run.
class TaskQueryTest : public QObject {
    Q_OBJECT

private slots:
    void views_data()
    {
        QTest::addColumn<payload::Task>("task");
        QTest::addColumn<bool>("includeCompleted");
        QTest::addColumn<QStringList>("views");
        const auto timed = [](const char *when) { return tasks::TaskDate::timed(berlinTime(when), berlin); };
        QTest::newRow("due today at a later hour") << task("a", "open", timed("2025-06-10T18:00:00+02:00")) << false
                                                  << QStringList{"today", "allOpen"};
        // With a time, a task is overdue as soon as that time has passed, and it stays in Today as
        // well.
        QTest::newRow("due today an hour ago") << task("a", "open", timed("2025-06-10T14:00:00+02:00")) << false
                                              << QStringList{"today", "overdue", "allOpen"};
        // A date without a time is not overdue during its own day; the row for 9 June shows it
        // overdue on the day after.
        QTest::newRow("the day today") << task("a", "open", day(6, 10)) << false << QStringList{"today", "allOpen"};
        QTest::newRow("tomorrow") << task("a", "open", day(6, 11)) << false << QStringList{"upcoming", "allOpen"};
        // Half past midnight in Berlin is 22:30 UTC on 10 June. Counting days in UTC would put
        // this task in Today instead of Upcoming.
        QTest::newRow("tomorrow just after midnight")
            << task("a", "open", timed("2025-06-11T00:30:00+02:00")) << false << QStringList{"upcoming", "allOpen"};
        QTest::newRow("yesterday") << task("a", "open", day(6, 9)) << false << QStringList{"today", "overdue", "allOpen"};
        QTest::newRow("no due") << task("a") << false << QStringList{"allOpen"};
        QTest::newRow("waiting") << task("a", "waiting", day(6, 9)) << false
                                 << QStringList{"today", "overdue", "allOpen", "waiting"};
        QTest::newRow("completed yesterday") << task("a", "completed", day(6, 9)) << false << QStringList{"completed"};
        // Showing completed tasks brings this one back into Today and All open, but not into
        // Overdue, although its due day has passed.
        QTest::newRow("completed yesterday, completed shown")
            << task("a", "completed", day(6, 9)) << true << QStringList{"today", "allOpen", "completed"};
        QTest::newRow("canceled") << task("a", "canceled", day(6, 9)) << false << QStringList{};
        // The switch for completed tasks does nothing for canceled ones: they are in no view
        // either way.
        QTest::newRow("canceled, completed shown") << task("a", "canceled", day(6, 9)) << true << QStringList{};
        payload::Task flagged = task("a");
        flagged.flagged = true;
        QTest::newRow("flagged") << flagged << false << QStringList{"flagged", "allOpen"};
        payload::Task followUp = task("a");
        followUp.followUpOf = QStringLiteral("b");
        QTest::newRow("follow-up") << followUp << false << QStringList{"allOpen", "followUps"};
        // Due today, open and with completed tasks shown, so the deletion time is the only thing
        // that can keep it out of the views.
        payload::Task deleted = task("a", "open", day(6, 10));
        deleted.deletedAt = 5;
        QTest::newRow("deleted") << deleted << true << QStringList{};
    }

    void views()
    {
        // From here on, task is the fetched value and hides the helper function of that name.
        QFETCH(payload::Task, task);
        QFETCH(bool, includeCompleted);
        QFETCH(QStringList, views);
        QCOMPARE(viewsHolding(task, includeCompleted), views);
    }

    void completedViewWithDays()
    {
        // Marked completed, but without a completion time. It is listed last, and it drops out as
        // soon as the view is limited by a day.
        payload::Task noTime = task("no time", "completed");
        payload::Task inside = task("inside", "completed");
        inside.completedAt = berlinTime("2025-06-08T23:30:00+02:00");
        payload::Task before = task("before", "completed");
        // 23:30 on 7 June in Berlin, exactly a day before the other task and half an hour before
        // the first day kept below. The list shows the latest completion first.
        before.completedAt = berlinTime("2025-06-07T23:30:00+02:00");
        tasks::Query query;
        query.view = View::completed;
        QCOMPARE(listed(query, {noTime, inside, before}), (QStringList{"inside", "before", "no time"}));
        query.fromDay = tasks::LocalDate{2025, 6, 8};
        QCOMPARE(listed(query, {noTime, inside, before}), QStringList{"inside"});
    }

    void dueOrder()
    {
        const QList<payload::Task> list = {task("undated"), task("late", "open", day(6, 12)),
                                           task("done", "completed", day(6, 1)), task("early", "open", day(6, 11)),
                                           task("done undated", "completed")};
        tasks::Query query;
        query.view = View::allOpen;
        query.filters.includeCompleted = true;
        QCOMPARE(idsOf(query.run(list, now, zone)), (QStringList{"early", "late", "undated", "done", "done undated"}));
        // Turning the order round moves undated tasks to the front, but completed ones stay behind
        // the open ones. The order is reversed within each of the two parts, not over the whole
        // list.
        query.descending = true;
        QCOMPARE(idsOf(query.run(list, now, zone)), (QStringList{"undated", "late", "early", "done undated", "done"}));
    }

    void otherSortKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("order");
        // Flagged tasks come first, then the latest update, then the highest priority. Tasks that
        // tie are listed with the earlier due date first, as with a and b, which were both updated
        // at 1000.
        QTest::newRow("flag") << int(tasks::SortKey::flag) << QStringList{"b", "d", "a", "c"};
        QTest::newRow("updated") << int(tasks::SortKey::updated) << QStringList{"c", "d", "a", "b"};
        QTest::newRow("priority") << int(tasks::SortKey::priority) << QStringList{"c", "a", "d", "b"};
    }

    void otherSortKeys()
    {
        QFETCH(int, key);
        QFETCH(QStringList, order);
        payload::Task a = task("a", "open", day(6, 11));
        a.priority = QStringLiteral("low");
        payload::Task b = task("b", "open", day(6, 13));
        b.flagged = true;
        // Not a priority the sort knows, so b comes after even the low ones, where a task without
        // a priority would be.
        b.priority = QStringLiteral("urgent");
        payload::Task c = task("c", "open", day(6, 14));
        c.priority = QStringLiteral("high");
        c.updatedAt = 5000;
        payload::Task d = task("d");
        d.flagged = true;
        d.priority = QStringLiteral("low");
        d.updatedAt = 3000;
        tasks::Query query;
        query.view = View::allOpen;
        query.sort = tasks::SortKey(key);
        QCOMPARE(listed(query, {a, b, c, d}), order);
    }

    void titleOrder_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("sorted");
        // Compared as plain text, "Item 10" would come first because 1 sorts before 2.
        QTest::newRow("numbers by value") << QStringList{"Item 10", "Item 2"} << QStringList{"Item 2", "Item 10"};
        QTest::newRow("fewer zeros first") << QStringList{"Item 007", "Item 7"} << QStringList{"Item 7", "Item 007"};
    }

    void titleOrder()
    {
        QFETCH(QStringList, titles);
        QFETCH(QStringList, sorted);
        QList<payload::Task> list;
        for (qsizetype i = 0; i < titles.size(); ++i) {
            // The ids follow the order given, and each row lists its titles the wrong way round.
            // If the titles were taken as equal and the id decided, the result would be the
            // reverse of what the row expects.
            payload::Task t = task(QString::number(i));
            t.title = titles[i];
            list.append(t);
        }
        tasks::Query query;
        query.view = View::allOpen;
        query.sort = tasks::SortKey::title;
        // Set by hand so that the language of the machine running the test has no say in the
        // order.
        query.locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QStringList result;
        // value(0) returns a copy of the first group, which the loop keeps alive while it reads
        // from it. With no groups at all it is an empty one, so the comparison below fails instead
        // of an index running past the end.
        for (const payload::Task *t : query.run(list, now, zone).value(0).tasks)
            result.append(t->title);
        QCOMPARE(result, sorted);
    }

    // The title sort compares collation keys made once per task; it must give the order of
    // comparing the titles one pair at a time.
    void titleSortMatchesPairwiseComparison()
    {
        // Chosen to collide: words that differ only in case or accent, and numbers that are equal
        // except for leading zeros.
        const QStringList pieces = {"Item", "item", "Éclair", "eclair", "Zebra", "zoo", "10", "2", "007", "7", " ", "0",
                                    "Ärger", "apfel", "B", "b"};
        QRandomGenerator random(7);
        QList<payload::Task> list;
        for (int i = 0; i < 400; ++i) {
            // Drawing 400 ids from 1000 makes some of them repeat, so there are ties on the id as
            // well.
            payload::Task t = task(QStringLiteral("id%1").arg(random.bounded(1000), 4, 10, QLatin1Char('0')));
            // The helper has already set the title to the id, and one to three pieces go after it.
            // With id0042, the piece "10" gives "id004210", where the digits join into one number.
            for (int n = int(random.bounded(1, 4)); n > 0; --n)
                t.title += pieces.at(random.bounded(int(pieces.size())));
            list.append(t);
        }
        for (const QLocale &locale : {QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::English)}) {
            tasks::Query query;
            query.view = View::allOpen;
            query.sort = tasks::SortKey::title;
            query.locale = locale;
            QList<payload::Task> sorted;
            for (const payload::Task *t : query.run(list, now, zone).value(0).tasks)
                sorted.append(*t);
            QList<payload::Task> plain = list;
            std::stable_sort(plain.begin(), plain.end(), [&locale](const payload::Task &a, const payload::Task &b) {
                const int order = tasks::titleOrder(a.title, b.title, locale);
                // Equal titles are ordered by id. Tasks equal in both keep their place in the
                // list, and as all their other fields are the same too, which of them comes first
                // can't be seen in the comparison.
                return order != 0 ? order < 0 : a.id < b.id;
            });
            QCOMPARE(sorted, plain);
        }
    }

    void groups_data()
    {
        QTest::addColumn<int>("grouping");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("none") << int(tasks::Grouping::none) << QStringList{"all"}
                              << QStringList{"late", "today", "mine", "tomorrow", "undated"};
        QTest::newRow("due day") << int(tasks::Grouping::dueDay)
                                 << QStringList{"overdue", "day:2025-06-10", "day:2025-06-11", "noDate"}
                                 << QStringList{"late", "today", "mine", "tomorrow", "undated"};
        // n2 comes first because the earliest task, late, belongs to it. Its other task then moves
        // ahead of those of n1, although today is due sooner than tomorrow.
        QTest::newRow("note") << int(tasks::Grouping::note) << QStringList{"note:n2", "note:n1"}
                              << QStringList{"late", "tomorrow", "today", "mine", "undated"};
        QTest::newRow("assignee") << int(tasks::Grouping::assignee) << QStringList{"assignee:me", "assignee:"}
                                  << QStringList{"tomorrow", "late", "today", "mine", "undated"};
    }

    void groups()
    {
        QFETCH(int, grouping);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, ids);
        payload::Task late = task("late", "open", day(6, 2));
        late.noteId = QStringLiteral("n2");
        // The capital letter is on purpose: only "me" in small letters names the viewer, so this
        // task is grouped with Ann's and the unassigned ones.
        late.assignee = QStringLiteral("Me");
        payload::Task today = task("today", "open", day(6, 10));
        today.noteId = QStringLiteral("n1");
        payload::Task tomorrow = task("tomorrow", "open", day(6, 11));
        tomorrow.noteId = QStringLiteral("n2");
        tomorrow.assignee = QStringLiteral("me");
        payload::Task mine = task("mine", "open", day(6, 11));
        mine.noteId = QStringLiteral("n1");
        mine.assignee = QStringLiteral("Ann");
        payload::Task undated = task("undated");
        undated.noteId = QStringLiteral("n1");
        tasks::Query query;
        query.view = View::allOpen;
        query.grouping = tasks::Grouping(grouping);
        // Given with the undated task first and the earliest last, so the expected order can't
        // come from leaving the list as it was.
        const QList<payload::Task> list = {undated, mine, tomorrow, today, late};
        const QList<tasks::Group> result = query.run(list, now, zone);
        QCOMPARE(keysOf(result), keys);
        QCOMPARE(idsOf(result), ids);
        // A named list, because run() doesn't take a temporary one.
        const QList<payload::Task> none;
        QVERIFY(query.run(none, now, zone).isEmpty());
        // When no task is kept there are no groups either, not even the single "all" group of
        // Grouping::none.
        const QList<payload::Task> canceled = {task("x", "canceled")};
        QVERIFY(query.run(canceled, now, zone).isEmpty());
    }

    void search()
    {
        payload::Task resume = task("resume");
        resume.title = QStringLiteral("Resume");
        payload::Task other = task("other");
        other.title = QStringLiteral("Call");
        payload::Task silent = task("silent");
        silent.title = QStringLiteral("Write");
        QStringList asked;
        // Keeps a record of each task it is asked about, so the test can tell when the second text
        // is looked up and not only what is found.
        const tasks::TextLookup lookup = [&asked](const payload::Task &t) -> std::optional<QString> {
            asked.append(t.id);
            if (t.id == QLatin1String("other"))
                return QStringLiteral("about my résumé");
            return std::nullopt;
        };
        tasks::Query query;
        query.view = View::allOpen;
        // Blanks at the ends, capitals and accents don't count: this finds both "Resume" in a
        // title and "résumé" in a second text.
        query.text = QStringLiteral("  RÉSUMÉ ");
        QCOMPARE(listed(query, {resume, other, silent}, lookup), (QStringList{"other", "resume"}));
        // The title is tried first. resume matches by its title and is never looked up; the other
        // two are asked about once each.
        QCOMPARE(asked, (QStringList{"other", "silent"}));
        QCOMPARE(listed(query, {resume, other, silent}), QStringList{"resume"});
        // Nothing but blanks is the same as no search, so all three tasks are listed.
        query.text = QStringLiteral("   ");
        QCOMPARE(listed(query, {resume, other, silent}).size(), 3);
    }

    void dueFilters_data()
    {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("overdue") << int(tasks::DueFilter::overdue) << QStringList{"9th"};
        QTest::newRow("today") << int(tasks::DueFilter::today) << QStringList{"10th"};
        QTest::newRow("tomorrow") << int(tasks::DueFilter::tomorrow) << QStringList{"11th"};
        // Today counts as the first of the seven days, so the last is 16 June and the task due on
        // the 17th is left out.
        QTest::newRow("next 7 days") << int(tasks::DueFilter::next7Days) << QStringList{"10th", "11th", "16th"};
        QTest::newRow("no date") << int(tasks::DueFilter::noDate) << QStringList{"none"};
        // Both ends belong to the range: the tasks due on 11 and on 17 June are kept.
        QTest::newRow("range") << int(tasks::DueFilter::range) << QStringList{"11th", "16th", "17th"};
    }

    void dueFilters()
    {
        QFETCH(int, filter);
        QFETCH(QStringList, ids);
        const QList<payload::Task> list = {task("9th", "open", day(6, 9)),   task("10th", "open", day(6, 10)),
                                           task("11th", "open", day(6, 11)), task("16th", "open", day(6, 16)),
                                           task("17th", "open", day(6, 17)), task("none"),
                                           task("done 9th", "completed", day(6, 9))};
        tasks::Filters filters;
        filters.due = tasks::DueFilter(filter);
        // Set for every row, though only the range filter uses them. The overdue row still keeps
        // the task due on 9 June, which lies outside these days.
        filters.from = tasks::LocalDate{2025, 6, 11};
        filters.through = tasks::LocalDate{2025, 6, 17};
        QStringList kept;
        for (const payload::Task &t : list)
            if (filters.matches(t, now, zone))
                kept.append(t.id);
        QCOMPARE(kept, ids);
    }

    void otherFilters()
    {
        payload::Task repeating = task("repeating");
        repeating.seriesId = QStringLiteral("s");
        payload::Task high = task("high");
        high.priority = QStringLiteral("high");
        payload::Task odd = task("odd");
        odd.priority = QStringLiteral("urgent");
        tasks::Filters filters;
        filters.recurring = true;
        QVERIFY(filters.matches(repeating, now, zone));
        QVERIFY(!filters.matches(high, now, zone));
        // A test handed to matches() replaces the look at seriesId and doesn't add to it: high now
        // counts as recurring, and repeating no longer does.
        const tasks::RecurringTest byTitle = [](const payload::Task &t) { return t.id == QLatin1String("high"); };
        QVERIFY(filters.matches(high, now, zone, byTitle));
        QVERIFY(!filters.matches(repeating, now, zone, byTitle));
        filters = {};
        // A priority text that isn't known, here "urgent", counts as having none.
        filters.priorities = {tasks::PriorityLevel::none};
        QVERIFY(filters.matches(odd, now, zone));
        QVERIFY(!filters.matches(high, now, zone));
        filters.completedOnly = true;
        QVERIFY(!filters.matches(odd, now, zone));
        QCOMPARE(filters.activeCount(), 2);
        // This doesn't raise the count, as completedOnly and includeCompleted are counted
        // together. Priorities, completed tasks and the due date make three.
        filters.includeCompleted = true;
        filters.due = tasks::DueFilter::today;
        QCOMPARE(filters.activeCount(), 3);
    }

    void filtersText()
    {
        // Without a due filter the "due" key is left out altogether, while the switches and the
        // empty priorities are always written.
        QCOMPARE(tasks::Filters().toText(),
                 QByteArray(R"({"completedOnly":false,"flagged":false,"includeCompleted":false,"priorities":[],"recurring":false})"));
        tasks::Filters filters;
        filters.due = tasks::DueFilter::range;
        filters.from = tasks::LocalDate{2025, 3, 1};
        filters.through = tasks::LocalDate{2025, 3, 31};
        filters.flagged = true;
        // Given as high, medium and written as medium, high: the text doesn't depend on the order
        // in which they were chosen.
        filters.priorities = {tasks::PriorityLevel::high, tasks::PriorityLevel::medium};
        const QByteArray text = filters.toText();
        QCOMPARE(text, QByteArray(R"({"completedOnly":false,"due":{"range":{"from":"2025-03-01","through":"2025-03-31"}},)"
                                  R"("flagged":true,"includeCompleted":false,"priorities":["medium","high"],"recurring":false})"));
        QCOMPARE(tasks::Filters::fromText(text), std::optional<tasks::Filters>(filters));

        // Python's json reads the text back with its keys in the written order.
        tasks::Filters today;
        today.due = tasks::DueFilter::today;
        // Both completed switches are on, which is how reading leaves them: text with
        // completedOnly alone comes back with includeCompleted set as well.
        today.completedOnly = today.includeCompleted = today.recurring = true;
        today.priorities = {tasks::PriorityLevel::none, tasks::PriorityLevel::low};
        // The hook turns every JSON object into a list of key and value pairs, so the order of the
        // keys can be seen in the answer. The empty object after "today" therefore comes back as
        // an empty list.
        const QList<QByteArray> answers = testing::askPython(
            "import json, sys\n"
            "for line in sys.stdin:\n"
            "    pairs = json.loads(line, object_pairs_hook=lambda p: p)\n"
            "    print(json.dumps([k for k, _ in pairs]) + ' ' + json.dumps(dict(pairs).get('due')) + ' ' +"
            " json.dumps(dict(pairs)['priorities']))\n",
            {text, today.toText()});
        // Checked before the answers are indexed, so a script that fails ends the test here.
        QCOMPARE(answers.size(), 2);
        const QByteArray keys = R"(["completedOnly", "due", "flagged", "includeCompleted", "priorities", "recurring"])";
        QCOMPARE(answers[0], keys + R"( [["range", [["from", "2025-03-01"], ["through", "2025-03-31"]]]] ["medium", "high"])");
        QCOMPARE(answers[1], keys + R"( [["today", []]] ["low", "none"])");
        QCOMPARE(tasks::Filters::fromText(today.toText()), std::optional<tasks::Filters>(today));
    }

    void filtersFromText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QByteArray>("written"); // what the filters read write back
        const QByteArray off = R"({"completedOnly":false,"flagged":false,"includeCompleted":false,"priorities":[],"recurring":false})";
        // Text that isn't a JSON object is refused as a whole. Within an object, a part that can't
        // be used falls back to its default and the rest is still read.
        QTest::newRow("not JSON") << QByteArray("{flagged") << false << QByteArray();
        QTest::newRow("an array") << QByteArray("[]") << false << QByteArray();
        QTest::newRow("empty object") << QByteArray("  {}\n") << true << off;
        QTest::newRow("two due kinds") << QByteArray(R"({"due":{"today":{},"tomorrow":{}}})") << true << off;
        QTest::newRow("due kind not an object") << QByteArray(R"({"due":{"today":true}})") << true << off;
        // What is inside the object of a kind without days is ignored and not written back.
        QTest::newRow("one due kind") << QByteArray(R"({"due":{"noDate":{"x":1}}})") << true
                                      << QByteArray(R"({"completedOnly":false,"due":{"noDate":{}},"flagged":false,"includeCompleted":false,"priorities":[],"recurring":false})");
        // February has no 30th. One bad end drops the whole due filter and not just that end.
        QTest::newRow("bad range day") << QByteArray(R"({"due":{"range":{"from":"2025-02-30","through":"2025-03-01"}}})")
                                       << true << off;
        QTest::newRow("range day not text") << QByteArray(R"({"due":{"range":{"from":20250201,"through":"2025-03-01"}}})")
                                            << true << off;
        // An entry that isn't text discards the whole list, including the valid "high". The next
        // row differs: unknown text is skipped by itself and the rest is kept.
        QTest::newRow("number among priorities") << QByteArray(R"({"priorities":["high",3]})") << true << off;
        QTest::newRow("unknown priority ignored")
            << QByteArray(R"({"priorities":["urgent","none","low"]})") << true
            << QByteArray(R"({"completedOnly":false,"flagged":false,"includeCompleted":false,"priorities":["low","none"],"recurring":false})");
        QTest::newRow("truthy is not true") << QByteArray(R"({"flagged":1,"recurring":"true"})") << true << off;
        QTest::newRow("completed only brings include")
            << QByteArray(R"({"completedOnly":true})") << true
            << QByteArray(R"({"completedOnly":true,"flagged":false,"includeCompleted":true,"priorities":[],"recurring":false})");
        QTest::newRow("too deep") << QByteArray(200, '[') + QByteArray(200, ']') << false << QByteArray();
    }

    void filtersFromText()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, read);
        QFETCH(QByteArray, written);
        const std::optional<tasks::Filters> filters = tasks::Filters::fromText(text);
        QCOMPARE(filters.has_value(), read);
        // Rows whose text is refused leave the third column empty, as there is nothing to write
        // back.
        if (filters)
            QCOMPARE(filters->toText(), written);
    }

    void names()
    {
        for (int v = 0; v <= int(View::completed); ++v)
            QCOMPARE(tasks::parseView(tasks::viewName(View(v))), std::optional<View>(View(v)));
        // The title is what people read, and it need not resemble the name, which is "waiting".
        QCOMPARE(tasks::viewTitle(View::waiting), QStringLiteral("Waiting For"));
        // The value just after completed, the last view, has an empty name.
        QCOMPARE(tasks::viewName(View(8)), QString());
        // Names are matched exactly: neither a capital letter nor, below, a trailing blank is
        // forgiven.
        QCOMPARE(tasks::parseView(QStringLiteral("Today")), std::nullopt);
        QCOMPARE(tasks::parseGrouping(QStringLiteral("dueDay")), std::optional(tasks::Grouping::dueDay));
        QCOMPARE(tasks::parseSortKey(QStringLiteral("priority")), std::optional(tasks::SortKey::priority));
        QCOMPARE(tasks::parseSortKey(QStringLiteral("priority ")), std::nullopt);
        QCOMPARE(tasks::dueFilterName(tasks::DueFilter::next7Days), QStringLiteral("next7Days"));
    }

    void groupsAgreeWithThePlainForm_data()
    {
        QTest::addColumn<int>("view");
        QTest::addColumn<int>("grouping");
        QTest::addColumn<bool>("includeCompleted");
        // Crosses every view with every grouping, with completed tasks shown and not shown. The
        // loops end at completed and at assignee, so a value added after either of them gets no
        // rows.
        for (int v = 0; v <= int(View::completed); ++v)
            for (int g = 0; g <= int(tasks::Grouping::assignee); ++g)
                for (const bool completed : {false, true})
                    QTest::addRow("%s by %s%s", qPrintable(tasks::viewName(View(v))),
                                  qPrintable(tasks::groupingName(tasks::Grouping(g))), completed ? " with completed" : "")
                        << v << g << completed;
    }

    // The groups point into the list they were made from; they hold the tasks, in the order and
    // groups, that copies made one by one would, and count() tells how many there are.
    void groupsAgreeWithThePlainForm()
    {
        QFETCH(int, view);
        QFETCH(int, grouping);
        QFETCH(bool, includeCompleted);
        // Every row works on the same 400 tasks, so rows differ only in the query.
        const QList<payload::Task> list = mixedTasks(400, 11);
        tasks::Query query;
        query.view = View(view);
        query.grouping = tasks::Grouping(grouping);
        query.filters.includeCompleted = includeCompleted;
        const QList<tasks::Group> groups = query.run(list, now, zone);
        const auto plain = plainGroups(query, list);
        // Two empty results would agree without proving anything. The seeded list must therefore
        // hold at least one task for every view, which another seed or a smaller count has to keep
        // true.
        QVERIFY(!plain.isEmpty());
        QCOMPARE(groups.size(), plain.size());
        qsizetype listed = 0;
        for (qsizetype g = 0; g < groups.size(); ++g) {
            QCOMPARE(groups[g].key(), plain[g].first);
            QList<payload::Task> held;
            for (const payload::Task *t : groups[g].tasks) {
                // The task must lie inside the list's own storage. An equal copy would pass the
                // comparison below but not this.
                QVERIFY(t >= list.constData() && t < list.constData() + list.size());
                held.append(*t);
            }
            QCOMPARE(held, plain[g].second);
            listed += held.size();
        }
        // count() has to agree with the number of tasks seen in the groups, so a rule changed in
        // only one of the two shows up here.
        QCOMPARE(query.count(list, now, zone), listed);
    }

    // Today and Upcoming decide by the due day in the viewer's zone; times far enough ahead are
    // placed without asking the zone. Seeded times within a few days of now, in zones with odd
    // offsets, a day-line change and a clock change near now, agree with the plain rule.
    void todayAndUpcomingAgreeWithTheDayRule_data()
    {
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<qint64>("at");
        const qint64 hour = 3600 * 1000;
        for (const char *name : {"Europe/Berlin", "Pacific/Kiritimati", "Pacific/Pago_Pago", "Asia/Kathmandu",
                                 "America/St_Johns", "Australia/Lord_Howe"}) {
            QTest::newRow(name) << QString::fromLatin1(name) << now;
            // Nine hours after now is 22:00 UTC. That is midnight at the start of 11 June in
            // Berlin and noon of that day in Kiritimati, but still 11:00 on 10 June in Pago Pago.
            QTest::newRow(qPrintable(QStringLiteral("%1 late evening").arg(QString::fromLatin1(name))))
                << QString::fromLatin1(name) << now + 9 * hour;
        }
        // An hour before Berlin's clocks went back in 2025 (26 October, 03:00 summer time).
        QTest::newRow("clock change") << QStringLiteral("Europe/Berlin")
                                      << QDateTime::fromString(QStringLiteral("2025-10-26T00:00:00Z"), Qt::ISODate)
                                             .toMSecsSinceEpoch();
    }

    void todayAndUpcomingAgreeWithTheDayRule()
    {
        QFETCH(QString, viewer);
        QFETCH(qint64, at);
        const QTimeZone viewerZone(viewer.toUtf8());
        QRandomGenerator random(20250610);
        QList<payload::Task> tasks;
        const qint64 spread = 5LL * 24 * 3600 * 1000;
        for (int i = 0; i < 400; ++i) {
            // Draws whole seconds from 0 to 863999, which places the due times from five days
            // before the moment to one second short of five days after it.
            const qint64 due = at - spread + qint64(random.bounded(quint32(2 * spread / 1000))) * 1000;
            // The dates are written in Berlin whoever looks at them; the days below are counted in
            // the viewer's zone.
            tasks.append(task(QStringLiteral("t%1").arg(i), QStringLiteral("open"), tasks::TaskDate::timed(due, berlin)));
        }
        const tasks::LocalDate today = tasks::localDayAt(at, viewerZone);
        for (const View view : {View::today, View::upcoming}) {
            tasks::Query query;
            query.view = view;
            query.grouping = tasks::Grouping::none;
            QStringList expected;
            for (const payload::Task &one : std::as_const(tasks)) {
                // A task due at exactly this moment is not yet before it.
                const bool before = one.due->at < at;
                const tasks::LocalDate dueDay = tasks::localDayAt(one.due->at, viewerZone);
                // The two conditions are opposites, so each of these open tasks belongs to exactly
                // one of the two views. A task due earlier today is in Today and never in
                // Upcoming.
                if (view == View::today ? before || dueDay <= today : !before && dueDay > today)
                    expected.append(one.id);
            }
            // The query returns its own order and the expected ids follow the list, so both are
            // sorted as text. Only which tasks are kept is compared.
            QStringList got = idsOf(query.run(tasks, at, viewerZone));
            got.sort();
            expected.sort();
            QCOMPARE(got, expected);
            QCOMPARE(query.count(tasks, at, viewerZone), qsizetype(expected.size()));
        }
    }

    void countSearchesTheSecondText()
    {
        const QList<payload::Task> list = mixedTasks(200, 5);
        tasks::Query query;
        query.view = View::allOpen;
        query.text = QStringLiteral(" task 1 ");
        const tasks::TextLookup lookup = [](const payload::Task &t) -> std::optional<QString> {
            // Gives a second text to one task in ten, those with ids such as t007 and t017, and it
            // contains the words searched for whatever the title is.
            return t.id.endsWith(u'7') ? std::optional(QStringLiteral("about task 1")) : std::nullopt;
        };
        qsizetype listed = 0;
        for (const tasks::Group &group : query.run(list, now, zone, lookup))
            listed += group.tasks.size();
        QVERIFY(listed > 0);
        QCOMPARE(query.count(list, now, zone, lookup), listed);
        // Without the lookup fewer tasks must be found, which shows that some were counted for
        // their second text alone.
        QVERIFY(query.count(list, now, zone) < listed);
    }

    void digitRuns()
    {
        // A run of zeros keeps one of them, so b000 becomes b0 and not b. The zero at the end of
        // 10 isn't a leading one and stays.
        QCOMPARE(tasks::stripLeadingZeros(QStringLiteral("A007 b000 c0 10")), QStringLiteral("A7 b0 c0 10"));
        // The runs are views into the text, not copies. A literal lasts as long as the program, so
        // they can still be read after the call. Leading zeros are kept here: the second run is
        // "003".
        const QList<QStringView> runs = tasks::digitRuns(u"x12y003");
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs[1].toString(), QStringLiteral("003"));
    }
};

VELM_TEST_GUILESS_MAIN(TaskQueryTest)

#include "tst_taskquery.moc"

} // namespace tst_taskquery

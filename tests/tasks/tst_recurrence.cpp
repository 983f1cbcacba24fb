/*
 * Checks recurrence rules and the series built on them: validity, JSON, the English description,
 * the dates of the occurrences and the choice of the next one after a completion. Slots ending in
 * _data fill tables for the slots they are named after, and a few helpers turn JSON text, ISO
 * instants and anchor days into rules, times and series. Occurrences are numbered from 0, which is
 * the anchor's own day, and an index without a date means that the series has ended. Where a table
 * isn't enough, results are compared with an independent calculation: dateutil run in Python, or a
 * plain walk over the indices.
 */
#include "document/json.h"
#include "document/payload.h"
#include "pythonoracle.h"
#include "tasks/recurrence.h"
#include "document/zones.h"
#include "tests/testmain.h"

#include <QLocale>
#include <QTest>

namespace tst_recurrence {

using namespace velm;
using Rule = tasks::RecurrenceRule;
using tasks::LocalDate;

namespace {

// The parse result is dereferenced at once, so the text must be valid JSON. Refusal is tested on
// the rule that is read from the value, not on the parsing.
QJsonValue parsed(const char *text)
{
    return *json::parse(QByteArray(text), 64);
}

Rule ruleFrom(const char *text)
{
    const auto rule = Rule::fromJson(parsed(text));
    // A misspelt rule in a table would otherwise look like a failure of the code under test.
    // qFatal ends the whole program and prints the text that needs correcting.
    if (!rule)
        qFatal("unreadable rule in the test table: %s", text);
    return *rule;
}

// Makes an active series whose anchor is a whole day without a time. Tests that need a time of day
// build their Series directly from TaskDate::timed.
tasks::Series daySeries(const Rule &rule, const LocalDate &anchor,
                        const QString &zone = QStringLiteral("Europe/Berlin"))
{
    return tasks::Series{QStringLiteral("s"), rule, tasks::TaskDate::forDay(anchor, zone), true, 1};
}

// The text should end in Z. Without an offset Qt reads ISO text as local time, and the expected
// instants would then depend on the machine's zone.
qint64 utcMs(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toMSecsSinceEpoch();
}

QStringList occurrences(const tasks::Series &series, int count)
{
    QStringList out;
    for (int n = 0; n < count; ++n) {
        const auto day = series.occurrence(n);
        // An ended series still fills its place in the list, so a table can state at which index
        // the end comes: a count of 3 shows three dates and then "none" at index 3.
        out.append(day ? day->toString() : QStringLiteral("none"));
    }
    return out;
}

// The plain form that the probing search replaces: walk the indices one by one.
std::optional<qint32> firstIndexByWalking(const tasks::Series &series, qint32 start, qint64 instant)
{
    // The start index itself is never returned, as it stands for an occurrence already dealt with.
    // The loop has no bound of its own: it stops when a due date reaches the instant or when the
    // series runs out of dates.
    for (qint32 i = start + 1;; ++i) {
        const auto day = series.occurrence(i);
        if (!day)
            return std::nullopt;
        if (!series.dueOf(*day).isBefore(instant))
            return i;
    }
}

} // namespace

class RecurrenceTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots. The description tables expect English month
    // and weekday names, so the default locale must not come from the machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void isValid_data()
    {
        QTest::addColumn<Rule>("rule");
        QTest::addColumn<bool>("valid");
        // The same object is changed between rows. Streaming it into a row stores a copy, so a
        // later change leaves the earlier rows as they were.
        Rule rule;
        QTest::newRow("defaults") << rule << true;
        // The accepted interval runs from 1 to 999; the rows test both sides of the upper limit
        // and the value just below the lower one.
        rule.interval = 0;
        QTest::newRow("interval 0") << rule << false;
        rule.interval = 1000;
        QTest::newRow("interval 1000") << rule << false;
        rule.interval = 999;
        QTest::newRow("interval 999") << rule << true;
        QTest::newRow("weekly without days") << Rule::weekly({}, 1) << false;
        QTest::newRow("weekly with day 8") << Rule::weekly({1, 8}, 1) << false;
        // February 29 is valid for a yearly rule although most years lack it, because the date
        // falls back to February 28. February 30 exists in no year and is refused.
        Rule yearly = Rule::defaultFor(QStringLiteral("yearly"), LocalDate{2024, 2, 29});
        QTest::newRow("yearly February 29") << yearly << true;
        yearly.day = 30;
        QTest::newRow("yearly February 30") << yearly << false;
        Rule monthly = Rule::defaultFor(QStringLiteral("monthly"), LocalDate{2024, 1, 31});
        monthly.day = 32;
        QTest::newRow("monthly day 32") << monthly << false;
        Rule counted;
        // Only the kind of end is set here, so the first row checks that the count a new rule
        // starts with is not enough. One occurrence is the smallest valid count.
        counted.end = Rule::End::count;
        QTest::newRow("count 0") << counted << false;
        counted.count = 1;
        QTest::newRow("count 1") << counted << true;
    }
    void isValid()
    {
        QFETCH(Rule, rule);
        QFETCH(bool, valid);
        QCOMPARE(rule.isValid(), valid);
    }

    void makers()
    {
        // January 3, 2024 is a Wednesday, day 3 when Monday is 1. The weekly, monthly and yearly
        // defaults take their weekday, day and month from this date.
        const LocalDate wednesday{2024, 1, 3};
        const Rule weekly = Rule::defaultFor(QStringLiteral("weekly"), wednesday);
        QCOMPARE(weekly.frequency, Rule::Frequency::weekly);
        QCOMPARE(weekly.days, (std::set<qint32>{3}));
        const Rule yearly = Rule::defaultFor(QStringLiteral("yearly"), wednesday);
        QCOMPARE(yearly.month, 1);
        QCOMPARE(yearly.day, 3);
        QCOMPARE(Rule::defaultFor(QStringLiteral("monthly"), wednesday).day, 3);
        QCOMPARE(Rule::defaultFor(QStringLiteral("weekdays"), wednesday).frequency,
                 Rule::Frequency::weekdays);
        // An unknown name gives the default rule here, whereas fromJson refuses an unknown
        // frequency.
        QCOMPARE(Rule::defaultFor(QStringLiteral("hourly"), wednesday), Rule());
        // The weekly maker raises an interval of 0 to 1. It doesn't repair the days: an empty set
        // or a day 8 passes through, and isValid then refuses the rule.
        QCOMPARE(Rule::weekly({5, 1}, 0).interval, 1);
        QCOMPARE(Rule::weekly({5, 1}, 3).interval, 3);
    }

    void json_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("written"); // empty when refused
        QTest::newRow("daily") << QByteArray(R"({"frequency":"daily","interval":1,"mode":"schedule"})")
                               << QByteArray(R"({"frequency":"daily","interval":1,"mode":"schedule"})");
        // Only keys that the frequency uses are written back. A daily rule has no use for "day" or
        // "days", and "extra" is unknown, so all three vanish without making the rule unreadable.
        QTest::newRow("unused keys dropped")
            << QByteArray(
                   R"({"frequency":"daily","interval":2,"mode":"schedule","day":4,"days":[1],"extra":true})")
            << QByteArray(R"({"frequency":"daily","interval":2,"mode":"schedule"})");
        // The days are held in a std::set, so [5,1,5] becomes [1,5]. Equal choices of days
        // therefore give equal rules and equal text.
        QTest::newRow("weekly days merged and sorted")
            << QByteArray(R"({"frequency":"weekly","days":[5,1,5],"interval":2,"mode":"afterCompletion"})")
            << QByteArray(R"({"days":[1,5],"frequency":"weekly","interval":2,"mode":"afterCompletion"})");
        // QJsonObject keeps its keys sorted, so the expected text lists them alphabetically
        // whatever order the input had.
        QTest::newRow("monthly until")
            << QByteArray(
                   R"({"frequency":"monthly","day":31,"interval":1,"mode":"schedule","until":"2024-03-31"})")
            << QByteArray(
                   R"({"day":31,"frequency":"monthly","interval":1,"mode":"schedule","until":"2024-03-31"})");
        // A null "until" counts as absent. That is why this row is accepted with its count, while
        // the next one, with a real date beside the count, is refused.
        QTest::newRow("yearly count")
            << QByteArray(
                   R"({"frequency":"yearly","month":2,"day":29,"interval":1,"mode":"schedule","count":3,"until":null})")
            << QByteArray(
                   R"({"count":3,"day":29,"frequency":"yearly","interval":1,"mode":"schedule","month":2})");
        QTest::newRow("count with until")
            << QByteArray(
                   R"({"frequency":"daily","interval":1,"mode":"schedule","count":3,"until":"2024-03-31"})")
            << QByteArray();
        QTest::newRow("unknown frequency")
            << QByteArray(R"({"frequency":"hourly","interval":1,"mode":"schedule"})") << QByteArray();
        QTest::newRow("weekly without days")
            << QByteArray(R"({"frequency":"weekly","days":[],"interval":1,"mode":"schedule"})")
            << QByteArray();
        QTest::newRow("yearly February 30")
            << QByteArray(R"({"frequency":"yearly","month":2,"day":30,"interval":1,"mode":"schedule"})")
            << QByteArray();
        QTest::newRow("not an object") << QByteArray(R"(["daily"])") << QByteArray();
    }
    void json()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, written);
        const auto rule = Rule::fromJson(*json::parse(input, 64));
        // An empty expected text means that the rule must be refused, so the same column serves
        // both outcomes.
        QCOMPARE(rule.has_value(), !written.isEmpty());
        if (!rule)
            return;
        QCOMPARE(json::compact(rule->toJson()), written);
        // Reading the written form again must give an equal rule, which shows that nothing the
        // rule needs was lost in writing.
        QCOMPARE(Rule::fromJson(rule->toJson()), rule);
    }

    void describe_data()
    {
        QTest::addColumn<Rule>("rule");
        QTest::addColumn<QString>("text");
        QTest::newRow("daily") << ruleFrom(R"({"frequency":"daily","interval":1,"mode":"schedule"})")
                               << QStringLiteral("Daily");
        QTest::newRow("every 3 days") << ruleFrom(R"({"frequency":"daily","interval":3,"mode":"schedule"})")
                                      << QStringLiteral("Every 3 days");
        // The interval of 4 leaves no trace in the text, since a weekdays rule is described
        // without one.
        QTest::newRow("weekdays") << ruleFrom(R"({"frequency":"weekdays","interval":4,"mode":"schedule"})")
                                  << QStringLiteral("Every weekday");
        QTest::newRow("every 2 weeks")
            << Rule::weekly({5, 1}, 2) << QStringLiteral("Every 2 weeks on Mon, Fri");
        QTest::newRow("weekly") << Rule::weekly({7}, 1) << QStringLiteral("Weekly on Sun");
        // The remark in brackets appears for a day that some months lack. Day 5 in the next row
        // exists in every month and gets none.
        QTest::newRow("monthly 31")
            << ruleFrom(R"({"frequency":"monthly","day":31,"interval":1,"mode":"schedule"})")
            << QStringLiteral("Monthly on day 31 (or the month's last day)");
        QTest::newRow("every 6 months")
            << ruleFrom(R"({"frequency":"monthly","day":5,"interval":6,"mode":"schedule"})")
            << QStringLiteral("Every 6 months on day 5");
        QTest::newRow("yearly leap day")
            << ruleFrom(R"({"frequency":"yearly","month":2,"day":29,"interval":1,"mode":"schedule"})")
            << QStringLiteral("Yearly on February 29 (February 28 in other years)");
        QTest::newRow("every 2 years until")
            << ruleFrom(
                   R"({"frequency":"yearly","month":7,"day":4,"interval":2,"mode":"schedule","until":"2030-07-04"})")
            << QStringLiteral("Every 2 years on July 4, until 2030-07-04");
        // The parts have a fixed order: the frequency, then the end, then the remark about
        // completion. The row below checks the singular "1 time".
        QTest::newRow("count from completion")
            << ruleFrom(R"({"frequency":"daily","interval":1,"mode":"afterCompletion","count":3})")
            << QStringLiteral("Daily, 3 times, counted from completion");
        QTest::newRow("once") << ruleFrom(R"({"frequency":"daily","interval":1,"mode":"schedule","count":1})")
                              << QStringLiteral("Daily, 1 time");
    }
    void describe()
    {
        QFETCH(Rule, rule);
        QFETCH(QString, text);
        QCOMPARE(rule.describe(), text);
    }

    void weekdayAbbreviations()
    {
        QCOMPARE(tasks::weekdayAbbreviation(1), QStringLiteral("Mon"));
        QCOMPARE(tasks::weekdayAbbreviation(7), QStringLiteral("Sun"));
        // Numbers outside 1 to 7 give an empty string instead of wrapping round to another
        // weekday.
        QCOMPARE(tasks::weekdayAbbreviation(0), QString());
        QCOMPARE(tasks::weekdayAbbreviation(8), QString());
    }

    void occurrences_data()
    {
        QTest::addColumn<Rule>("rule");
        QTest::addColumn<LocalDate>("anchor");
        QTest::addColumn<QStringList>("expected");
        const Rule monthly31 = ruleFrom(R"({"frequency":"monthly","day":31,"interval":1,"mode":"schedule"})");
        // Each month is worked out from the rule's day 31 and cut to the month's length, not from
        // the date before. Otherwise February 29 would pull March down to the 29th.
        QTest::newRow("monthly on the 31st")
            << monthly31 << LocalDate{2024, 1, 31}
            << QStringList{"2024-01-31", "2024-02-29", "2024-03-31", "2024-04-30"};
        // The until date is inclusive: March 31 is still an occurrence, and April 30 is the first
        // date past the end.
        QTest::newRow("monthly until the 31st")
            << ruleFrom(
                   R"({"frequency":"monthly","day":31,"interval":1,"mode":"schedule","until":"2024-03-31"})")
            << LocalDate{2024, 1, 31} << QStringList{"2024-01-31", "2024-02-29", "2024-03-31", "none"};
        QTest::newRow("yearly leap day")
            << ruleFrom(R"({"frequency":"yearly","month":2,"day":29,"interval":1,"mode":"schedule"})")
            << LocalDate{2024, 2, 29}
            << QStringList{"2024-02-29", "2025-02-28", "2026-02-28", "2027-02-28", "2028-02-29"};
        QTest::newRow("Monday, Wednesday, Friday from a Wednesday")
            << Rule::weekly({1, 3, 5}, 1) << LocalDate{2024, 1, 3}
            << QStringList{"2024-01-03", "2024-01-05", "2024-01-08", "2024-01-10"};
        // The anchor is occurrence 0 even though it isn't a Monday. Weeks start on Monday and are
        // counted from the anchor's week, which begins on January 1, so January 8 is passed over
        // and January 15 comes next.
        QTest::newRow("every other Monday from a Wednesday")
            << Rule::weekly({1}, 2) << LocalDate{2024, 1, 3}
            << QStringList{"2024-01-03", "2024-01-15", "2024-01-29"};
        // January 15 lies before the anchor and is not used; the 15th takes over from February.
        QTest::newRow("monthly on the 15th from the 20th")
            << ruleFrom(R"({"frequency":"monthly","day":15,"interval":1,"mode":"schedule"})")
            << LocalDate{2024, 1, 20} << QStringList{"2024-01-20", "2024-02-15", "2024-03-15"};
        // The anchor is included in the count, so three times means the anchor and two more days.
        QTest::newRow("three times")
            << ruleFrom(R"({"frequency":"daily","interval":1,"mode":"schedule","count":3})")
            << LocalDate{2024, 1, 1} << QStringList{"2024-01-01", "2024-01-02", "2024-01-03", "none"};
        // Even index 0 has no date when the rule ended before the anchor.
        QTest::newRow("anchor after until")
            << ruleFrom(R"({"frequency":"daily","interval":1,"mode":"schedule","until":"2023-12-31"})")
            << LocalDate{2024, 1, 1} << QStringList{"none", "none"};
        QTest::newRow("yearly ends at year 9999")
            << ruleFrom(R"({"frequency":"yearly","month":6,"day":1,"interval":1,"mode":"schedule"})")
            << LocalDate{9998, 6, 1} << QStringList{"9998-06-01", "9999-06-01", "none"};
        // The anchor is November's last day, to which day 31 is cut anyway, and December 31 is the
        // last date that can be represented. A further month would fall in year 10000, so the
        // series ends.
        QTest::newRow("monthly ends at year 9999")
            << monthly31 << LocalDate{9999, 11, 30} << QStringList{"9999-11-30", "9999-12-31", "none"};
        QTest::newRow("daily ends at year 9999")
            << Rule() << LocalDate{9999, 12, 30} << QStringList{"9999-12-30", "9999-12-31", "none"};
    }
    void occurrences()
    {
        QFETCH(Rule, rule);
        QFETCH(LocalDate, anchor);
        QFETCH(QStringList, expected);
        // The namespace is spelled out because the slot's own name hides the helper. The expected
        // list also sets how many indices are asked for.
        QCOMPARE(tst_recurrence::occurrences(daySeries(rule, anchor), int(expected.size())), expected);
    }

    // Daily and weekly rules against dateutil's rrule, whose dates follow the anchor that is
    // always the first occurrence here.
    void dailyAndWeeklyAgreeWithDateutil()
    {
        struct Case {
            Rule rule;
            LocalDate anchor;
        };
        // Each anchor adds 26 cases: four intervals with one daily and five weekly rules, one
        // weekdays rule, and one rule with an end date. Five anchors make 130.
        QList<Case> cases;
        for (const LocalDate anchor : {LocalDate{2024, 1, 3}, LocalDate{2023, 12, 31}, LocalDate{2024, 2, 26},
                                       LocalDate{1999, 12, 30}, LocalDate{2024, 6, 8}}) {
            for (const qint32 interval : {1, 2, 3, 13}) {
                Rule daily;
                daily.interval = interval;
                cases.append({daily, anchor});
                for (const std::set<qint32> &days :
                     {std::set<qint32>{1}, std::set<qint32>{1, 3, 5}, std::set<qint32>{2, 7},
                      std::set<qint32>{6}, std::set<qint32>{1, 2, 3, 4, 5, 6, 7}})
                    cases.append({Rule::weekly(days, interval), anchor});
            }
            cases.append({Rule::defaultFor(QStringLiteral("weekdays"), anchor), anchor});
            // This rule ends within 40 days of the anchor and so has fewer than 40 occurrences,
            // which brings the end date into the comparison.
            Rule until = Rule::weekly({2, 4}, 2);
            until.end = Rule::End::until;
            until.until = tasks::addDays(anchor, 40);
            cases.append({until, anchor});
        }
        const int count = 40;
        QList<QByteArray> questions;
        for (const Case &c : cases) {
            const Rule &r = c.rule;
            QStringList days;
            // The question has no word for the weekdays frequency, so it is sent as a weekly rule
            // on days 1 to 5.
            if (r.frequency == Rule::Frequency::weekdays)
                days = {"1", "2", "3", "4", "5"};
            for (const qint32 d : r.days)
                days.append(QString::number(d));
            // The script splits each line at spaces into exactly five fields. A missing end date
            // or day list is sent as "-", because an empty field would disappear in the split and
            // break the unpacking.
            questions.append(QStringLiteral("%1 %2 %3 %4 %5")
                                 .arg(r.frequency == Rule::Frequency::daily ? QStringLiteral("daily")
                                                                            : QStringLiteral("weekly"))
                                 .arg(r.interval)
                                 .arg(c.anchor.toString())
                                 .arg(r.end == Rule::End::until ? r.until.toString() : QStringLiteral("-"))
                                 .arg(days.isEmpty() ? QStringLiteral("-") : days.join(QLatin1Char(',')))
                                 .toLatin1());
        }
        // dateutil numbers Monday as 0, hence the subtraction of 1, and wkst makes its weeks start
        // on Monday too. It leaves out a start date that doesn't match the chosen weekdays, while
        // a Series begins with its anchor, so the script adds the start. The set removes the
        // duplicate when the start does match, and the cut at 40 drops the extra date when it
        // doesn't.
        const QList<QByteArray> answers = testing::askPython(QByteArrayLiteral(R"(
import sys, datetime
from dateutil import rrule
for line in sys.stdin:
    freq, interval, anchor, until, days = line.split()
    start = datetime.datetime.fromisoformat(anchor)
    options = dict(dtstart=start, interval=int(interval), wkst=rrule.MO)
    if until != '-':
        options['until'] = datetime.datetime.fromisoformat(until)
    else:
        options['count'] = 40
    if days != '-':
        options['byweekday'] = [int(d) - 1 for d in days.split(',')]
    dates = list(rrule.rrule(rrule.DAILY if freq == 'daily' else rrule.WEEKLY, **options))
    found = sorted(set([start] + dates))[:40]
    print(' '.join(d.date().isoformat() for d in found))
)"),
                                                             questions);
        // Answers are paired with cases by position, so their number must be checked before the
        // loop indexes both lists.
        QCOMPARE(answers.size(), cases.size());
        for (qsizetype i = 0; i < cases.size(); ++i) {
            const QStringList expected = QString::fromLatin1(answers[i]).split(QLatin1Char(' '));
            QStringList actual = tst_recurrence::occurrences(daySeries(cases[i].rule, cases[i].anchor), count);
            // A rule with an end date is padded with "none" up to 40 entries, but dateutil just
            // returns a shorter list.
            actual.removeAll(QStringLiteral("none"));
            QVERIFY2(actual == expected, questions[i] + " gives " + answers[i]);
        }
    }

    void timedAnchorsKeepTheirWallClock()
    {
        // 09:00 in Berlin, in winter; the occurrences keep 09:00 across the change to summer time.
        const qint64 anchorAt = utcMs("2024-03-29T08:00:00Z");
        const tasks::Series series{QStringLiteral("s"), Rule(),
                                   tasks::TaskDate::timed(anchorAt, QStringLiteral("Europe/Berlin")), true,
                                   1};
        QCOMPARE(series.timeOfDay(), (std::pair<qint32, qint32>{9, 0}));
        // Index 3 is April 1. Berlin went to summer time on March 31, so 09:00 is now 07:00 UTC
        // instead of 08:00; adding three times 24 hours to the anchor would be an hour late.
        QCOMPARE(series.dueOf(*series.occurrence(3)),
                 tasks::TaskDate::timed(utcMs("2024-04-01T07:00:00Z"), QStringLiteral("Europe/Berlin")));
        // A whole-day anchor has no time of day to pass on, so its later due dates are whole days
        // in the anchor's zone.
        QCOMPARE(daySeries(Rule(), LocalDate{2024, 1, 1}).timeOfDay(), std::nullopt);
        QCOMPARE(daySeries(Rule(), LocalDate{2024, 1, 1}).dueOf(LocalDate{2024, 1, 5}),
                 tasks::TaskDate::forDay(LocalDate{2024, 1, 5}, QStringLiteral("Europe/Berlin")));
    }

    void next_data()
    {
        QTest::addColumn<tasks::Series>("series");
        // This is the index of the occurrence that was just completed, and the search goes on from
        // the one after it.
        QTest::addColumn<int>("finished");
        QTest::addColumn<qint64>("completedAt");
        QTest::addColumn<int>("index"); // -1 for none
        QTest::addColumn<tasks::TaskDate>("due");
        QTest::addColumn<int>("skipped");
        const QString berlin = QStringLiteral("Europe/Berlin");
        const qint64 tenth = utcMs("2024-01-10T11:00:00Z");
        const tasks::Series daily = daySeries(Rule(), LocalDate{2024, 1, 1});
        // January 10 is index 9 and is still current at noon Berlin time on that day. Indices 1 to
        // 8 were missed, so the skipped number is 9 - 0 - 1 = 8.
        QTest::newRow("schedule passes over missed days")
            << daily << 0 << tenth << 9 << tasks::TaskDate::forDay(LocalDate{2024, 1, 10}, berlin) << 8;
        QTest::newRow("schedule, nothing missed")
            << daily << 8 << tenth << 9 << tasks::TaskDate::forDay(LocalDate{2024, 1, 10}, berlin) << 0;
        tasks::Series after = daily;
        after.rule.mode = Rule::Mode::afterCompletion;
        // Counting from completion adds one step to the completion day, January 10, and gives
        // January 11. The index just rises by one and nothing counts as skipped, however late the
        // completion was.
        QTest::newRow("counted from completion")
            << after << 0 << tenth << 1 << tasks::TaskDate::forDay(LocalDate{2024, 1, 11}, berlin) << 0;
        tasks::Series weekdays = daySeries(
            Rule::defaultFor(QStringLiteral("weekdays"), LocalDate{2024, 1, 1}), LocalDate{2024, 1, 1});
        weekdays.rule.mode = Rule::Mode::afterCompletion;
        // Friday, January 5 is followed by Monday, January 8. The index 4 comes from the finished
        // index 3 and not from a position in the calendar, where index 4 would be that Friday.
        QTest::newRow("weekdays from a Friday")
            << weekdays << 3 << utcMs("2024-01-05T15:00:00Z") << 4
            << tasks::TaskDate::forDay(LocalDate{2024, 1, 8}, berlin) << 0;
        tasks::Series monthly =
            daySeries(ruleFrom(R"({"frequency":"monthly","day":31,"interval":1,"mode":"afterCompletion"})"),
                      LocalDate{2024, 1, 31});
        QTest::newRow("monthly from the completion day")
            << monthly << 0 << utcMs("2024-01-31T12:00:00Z") << 1
            << tasks::TaskDate::forDay(LocalDate{2024, 2, 29}, berlin) << 0;
        const tasks::Series timed{QStringLiteral("s"), Rule(),
                                  tasks::TaskDate::timed(utcMs("2024-06-03T07:00:00Z"), berlin), true, 1};
        // Completed at 18:40 Berlin time on June 5th.
        const qint64 evening = utcMs("2024-06-05T16:40:00Z");
        // Index 2 was due on June 5 at 09:00 and is already past at 18:40, unlike a whole-day date
        // on the same day. Index 3 is therefore next, and 1 and 2 are skipped.
        QTest::newRow("timed, schedule keeps 09:00")
            << timed << 0 << evening << 3 << tasks::TaskDate::timed(utcMs("2024-06-06T07:00:00Z"), berlin)
            << 2;
        tasks::Series timedAfter = timed;
        timedAfter.rule.mode = Rule::Mode::afterCompletion;
        // A timed series counted from completion takes over the time of completion as well, so the
        // next one is due a day later at 18:40 and not at 09:00.
        QTest::newRow("timed, from completion takes 18:40")
            << timedAfter << 0 << evening << 1
            << tasks::TaskDate::timed(utcMs("2024-06-06T16:40:00Z"), berlin) << 0;
        const tasks::Series counted =
            daySeries(ruleFrom(R"({"frequency":"daily","interval":1,"mode":"schedule","count":3})"),
                      LocalDate{2024, 1, 1});
        // Index 2 is the third and last occurrence. The -1 makes the slot expect no result, and
        // the due and skipped columns of such rows are not compared.
        QTest::newRow("count reached, schedule")
            << counted << 2 << utcMs("2024-01-03T12:00:00Z") << -1 << tasks::TaskDate() << 0;
        tasks::Series countedAfter = counted;
        countedAfter.rule.mode = Rule::Mode::afterCompletion;
        QTest::newRow("count reached, from completion")
            << countedAfter << 2 << utcMs("2024-01-03T12:00:00Z") << -1 << tasks::TaskDate() << 0;
        // Indices 1 and 2 fall on January 2 and 3, both before the completion, and index 3 doesn't
        // exist. A search that runs out of dates gives no result rather than the last missed day.
        QTest::newRow("count ends after missed days")
            << counted << 0 << tenth << -1 << tasks::TaskDate() << 0;
        tasks::Series inactive = daily;
        inactive.active = false;
        QTest::newRow("inactive") << inactive << 0 << tenth << -1 << tasks::TaskDate() << 0;
        tasks::Series until = after;
        until.rule.end = Rule::End::until;
        until.rule.until = LocalDate{2024, 1, 10};
        // One day after the completion is January 11, just past the inclusive end on January 10.
        QTest::newRow("from completion past until") << until << 0 << tenth << -1 << tasks::TaskDate() << 0;
        tasks::Series broken = daily;
        broken.rule.interval = 0;
        QTest::newRow("invalid rule") << broken << 0 << tenth << -1 << tasks::TaskDate() << 0;
        tasks::Series lastYear = after;
        lastYear.anchor = tasks::TaskDate::forDay(LocalDate{9999, 12, 1}, berlin);
        // The completion is still on December 31 in Berlin, and the day after it would fall in
        // year 10000.
        QTest::newRow("from completion past year 9999")
            << lastYear << 0 << utcMs("9999-12-31T10:00:00Z") << -1 << tasks::TaskDate() << 0;
    }
    void next()
    {
        QFETCH(tasks::Series, series);
        QFETCH(int, finished);
        QFETCH(qint64, completedAt);
        QFETCH(int, index);
        QFETCH(tasks::TaskDate, due);
        QFETCH(int, skipped);
        // The completion instant is passed for both time arguments, so each row states a single
        // moment.
        const auto found = series.next(finished, completedAt, completedAt);
        QCOMPARE(found.has_value(), index >= 0);
        if (found)
            QCOMPARE(*found, (tasks::NextOccurrence{index, due, skipped}));
    }

    // The doubling search finds what walking the indices one by one finds.
    void firstIndexNotBeforeMatchesAWalk_data()
    {
        QTest::addColumn<tasks::Series>("series");
        QTest::addColumn<int>("start");
        QTest::addColumn<qint64>("instant");
        const qint64 now = utcMs("2024-06-05T12:00:00Z");
        // June 5, 2024 lies 10958 days after this anchor, so the search has a long way to go. The
        // next row begins at index 5000 to check that the result doesn't depend on starting at 0.
        QTest::newRow("daily, 30 years behind") << daySeries(Rule(), LocalDate{1994, 6, 5}) << 0 << now;
        QTest::newRow("daily, started late") << daySeries(Rule(), LocalDate{1994, 6, 5}) << 5000 << now;
        QTest::newRow("weekly, 10 years behind")
            << daySeries(Rule::weekly({2, 6}, 3), LocalDate{2014, 3, 1}) << 0 << now;
        QTest::newRow("monthly 31st, 20 years behind")
            << daySeries(ruleFrom(R"({"frequency":"monthly","day":31,"interval":1,"mode":"schedule"})"),
                         LocalDate{2004, 1, 31})
            << 0 << now;
        // The anchor is in year 4, so the index is the year minus 4. February 29, 2024 has index
        // 2020 and is past by June, which leaves index 2021, February 28, 2025.
        QTest::newRow("yearly leap day, from year 1")
            << daySeries(
                   ruleFrom(R"({"frequency":"yearly","month":2,"day":29,"interval":1,"mode":"schedule"})"),
                   LocalDate{4, 2, 29})
            << 0 << now;
        QTest::newRow("ends before now")
            << daySeries(
                   ruleFrom(R"({"frequency":"daily","interval":1,"mode":"schedule","until":"2020-01-01"})"),
                   LocalDate{2019, 1, 1})
            << 0 << now;
        // Index 0 is due on the day of the instant itself, but the start is excluded, so the
        // answer is index 1.
        QTest::newRow("already current") << daySeries(Rule(), LocalDate{2024, 6, 5}) << 0 << now;
        // The anchor is 20:30 on March 24 in New York, while the UTC date is already March 25, so
        // weekdays must be taken from local time. The UTC offset changes twice a year, and due
        // instants are therefore not evenly spaced.
        tasks::Series timed{
            QStringLiteral("s"), Rule::weekly({1, 4}, 1),
            tasks::TaskDate::timed(utcMs("2001-03-25T01:30:00Z"), QStringLiteral("America/New_York")), true,
            1};
        QTest::newRow("timed weekly across zone changes") << timed << 0 << now;
    }
    void firstIndexNotBeforeMatchesAWalk()
    {
        QFETCH(tasks::Series, series);
        QFETCH(int, start);
        QFETCH(qint64, instant);
        // Both sides are optionals, so a series that ends before the instant must give no index in
        // either search.
        QCOMPARE(series.firstIndexNotBefore(start, instant), firstIndexByWalking(series, start, instant));
    }

    void seriesFromTheRecord()
    {
        const auto record = payload::readSeries(
            parsed(R"({"id":"0190f1a2-3b4c-7d5e-8f60-718293a4b5c6","active":false,)"
                   R"("anchor":{"date":"2024-01-31","zone":"Europe/Berlin"},)"
                   R"("rule":{"frequency":"monthly","day":31,"interval":1,"mode":"schedule"}})"));
        QVERIFY(record);
        const auto series = tasks::Series::fromJson(*record);
        QVERIFY(series);
        QCOMPARE(series->id, record->id);
        QCOMPARE(series->rule,
                 ruleFrom(R"({"frequency":"monthly","day":31,"interval":1,"mode":"schedule"})"));
        QCOMPARE(series->anchor, record->anchor);
        QCOMPARE(series->active, false);
        // The record's JSON has no revision, and the series then has revision 1.
        QCOMPARE(series->revision, 1);
        payload::Series unreadable = *record;
        // The rule is replaced in a copy after the record was read. Series::fromJson must refuse
        // the whole series instead of going on with a default rule.
        unreadable.rule = QJsonObject{{QStringLiteral("frequency"), QStringLiteral("hourly")}};
        QCOMPARE(tasks::Series::fromJson(unreadable), std::nullopt);
    }

    void ruleTravelsInAVariant()
    {
        const Rule rule = Rule::weekly({2}, 2);
        const QVariant value = QVariant::fromValue(rule);
        // The metatype is known by its fully qualified name, not by the alias Rule used here. A
        // QVariant holding another type would return a default rule, so the test uses a weekly one
        // that differs from it.
        QCOMPARE(QByteArray(value.metaType().name()), QByteArrayLiteral("velm::tasks::RecurrenceRule"));
        QCOMPARE(value.value<Rule>(), rule);
    }
};

VELM_TEST_GUILESS_MAIN(RecurrenceTest)

#include "tst_recurrence.moc"

} // namespace tst_recurrence

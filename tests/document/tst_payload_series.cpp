/*
 * Checks the reading and writing of repeating tasks: the recurrence rule, the task date and the
 * series that joins the two. Each row's JSON is parsed, handed to a reader and compared with its
 * normalised form, where an empty expectation means refusal. Accepted results are read a second
 * time to show that normalising is stable. The series tests then reuse both parts, so a rule or
 * anchor that is refused alone also refuses the series around it.
 */
#include "document/json.h"
#include "document/payload.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QTest>

namespace tst_payload_series {

using namespace velm;

namespace {

// Returns any JSON value, not only objects, so rows can hand an array or a plain string to the
// readers. The parse result is dereferenced unchecked, so the text must be valid JSON; an empty
// string must not get here.
QJsonValue value(const QString &json)
{
    return *json::parse(json.toUtf8(), 192);
}

const QString seriesId = QStringLiteral("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b");

} // namespace

class PayloadSeriesTest : public QObject {
    Q_OBJECT

private slots:
    void recurrenceRule_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected"); // normalised rule; empty: refused
        // Members that the frequency does not use are dropped silently, even though they are well
        // formed: days goes here, and day goes from the weekdays rule below.
        QTest::newRow("daily") << R"({"frequency":"daily","interval":2,"mode":"schedule","days":[1]})"
                               << R"({"frequency":"daily","interval":2,"mode":"schedule"})";
        QTest::newRow("weekdays")
            << R"({"frequency":"weekdays","interval":1,"mode":"afterCompletion","day":3})"
            << R"({"frequency":"weekdays","interval":1,"mode":"afterCompletion"})";
        // Days run from 1 to 7 and are stored as a sorted set, so [3,1,3] becomes [1,3]. One bad
        // entry refuses the whole rule; it is not just left out, as [0,1] shows below.
        QTest::newRow("weekly days sorted, repeats merged")
            << R"({"frequency":"weekly","days":[3,1,3],"interval":1,"mode":"schedule"})"
            << R"({"frequency":"weekly","days":[1,3],"interval":1,"mode":"schedule"})";
        QTest::newRow("weekly empty days")
            << R"({"frequency":"weekly","days":[],"interval":1,"mode":"schedule"})"
            << "";
        QTest::newRow("weekly day 0")
            << R"({"frequency":"weekly","days":[0,1],"interval":1,"mode":"schedule"})"
            << "";
        QTest::newRow("weekly day 8") << R"({"frequency":"weekly","days":[8],"interval":1,"mode":"schedule"})"
                                      << "";
        QTest::newRow("weekly day as text")
            << R"({"frequency":"weekly","days":["2"],"interval":1,"mode":"schedule"})"
            << "";
        QTest::newRow("weekly days not an array")
            << R"({"frequency":"weekly","days":2,"interval":1,"mode":"schedule"})"
            << "";
        QTest::newRow("monthly drops days")
            << R"({"frequency":"monthly","day":31,"days":[1],"month":2,"interval":3,"mode":"schedule"})"
            << R"({"frequency":"monthly","day":31,"interval":3,"mode":"schedule"})";
        QTest::newRow("monthly day 32")
            << R"({"frequency":"monthly","day":32,"interval":1,"mode":"schedule"})"
            << "";
        // A yearly rule names no year, so the day is checked against the longest form of its
        // month: February allows 29 but not 30, and April stops at 30.
        QTest::newRow("yearly February 29")
            << R"({"frequency":"yearly","month":2,"day":29,"interval":1,"mode":"schedule"})"
            << R"({"frequency":"yearly","month":2,"day":29,"interval":1,"mode":"schedule"})";
        QTest::newRow("yearly February 30")
            << R"({"frequency":"yearly","month":2,"day":30,"interval":1,"mode":"schedule"})"
            << "";
        QTest::newRow("yearly April 31")
            << R"({"frequency":"yearly","month":4,"day":31,"interval":1,"mode":"schedule"})"
            << "";
        QTest::newRow("yearly month 13")
            << R"({"frequency":"yearly","month":13,"day":1,"interval":1,"mode":"schedule"})"
            << "";
        QTest::newRow("unknown frequency") << R"({"frequency":"hourly","interval":1,"mode":"schedule"})"
                                           << "";
        QTest::newRow("frequency with capital") << R"({"frequency":"Daily","interval":1,"mode":"schedule"})"
                                                << "";
        QTest::newRow("no frequency") << R"({"interval":1,"mode":"schedule"})"
                                      << "";
        // The interval has to be a whole number from 1 to 999. Values outside are refused, not
        // clamped as a reminder's hour is.
        QTest::newRow("interval 0") << R"({"frequency":"daily","interval":0,"mode":"schedule"})"
                                    << "";
        QTest::newRow("interval 1000") << R"({"frequency":"daily","interval":1000,"mode":"schedule"})"
                                       << "";
        QTest::newRow("interval 999") << R"({"frequency":"daily","interval":999,"mode":"schedule"})"
                                      << R"({"frequency":"daily","interval":999,"mode":"schedule"})";
        QTest::newRow("interval not whole") << R"({"frequency":"daily","interval":1.5,"mode":"schedule"})"
                                            << "";
        QTest::newRow("no mode") << R"({"frequency":"daily","interval":1})"
                                 << "";
        QTest::newRow("mode with capital") << R"({"frequency":"daily","interval":1,"mode":"Schedule"})"
                                           << "";
        QTest::newRow("until")
            << R"({"frequency":"daily","interval":1,"mode":"schedule","until":"2025-02-28"})"
            << R"({"frequency":"daily","interval":1,"mode":"schedule","until":"2025-02-28"})";
        // The end day must exist in the calendar. 2025 is no leap year, so February 29 is refused
        // and not moved to a neighbouring day.
        QTest::newRow("until not a day")
            << R"({"frequency":"daily","interval":1,"mode":"schedule","until":"2025-02-29"})"
            << "";
        // A rule may end by day or by count, not by both. A null until counts as missing, so in
        // the next row the count stands and until is left out of the result.
        QTest::newRow("until and count")
            << R"({"frequency":"daily","interval":1,"mode":"schedule","until":"2025-01-01","count":3})"
            << "";
        QTest::newRow("null until and count")
            << R"({"frequency":"daily","interval":1,"mode":"schedule","until":null,"count":5})"
            << R"({"frequency":"daily","interval":1,"mode":"schedule","count":5})";
        // A count has to be at least 1 but is not held to the interval's limit of 999.
        QTest::newRow("count 0") << R"({"frequency":"daily","interval":1,"mode":"schedule","count":0})"
                                 << "";
        QTest::newRow("count without upper bound")
            << R"({"frequency":"daily","interval":1,"mode":"schedule","count":100000000})"
            << R"({"frequency":"daily","interval":1,"mode":"schedule","count":100000000})";
        QTest::newRow("count as text")
            << R"({"frequency":"daily","interval":1,"mode":"schedule","count":"3"})"
            << "";
        QTest::newRow("not an object") << R"(["daily"])"
                                       << "";
    }
    void recurrenceRule()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const auto rule = payload::readRecurrenceRule(value(input));
        QCOMPARE(rule.has_value(), !expected.isEmpty());
        // The expected text is parsed only for accepted rules. In refused rows it is empty, and
        // value() could not handle that.
        if (rule) {
            // Both sides are written by the same function from objects that sort their keys, so
            // rows may list members in any order.
            QCOMPARE(json::compact(*rule), json::compact(value(expected)));
            // A normalised rule reads back as itself.
            QCOMPARE(payload::readRecurrenceRule(*rule), rule);
        }
    }

    void taskDate_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected"); // written form; empty: refused
        QTest::newRow("day") << R"({"date":"2024-02-29","zone":"Europe/Berlin"})"
                             << R"({"date":"2024-02-29","zone":"Europe/Berlin"})";
        // A valid day takes priority and the instant is then dropped from the output.
        QTest::newRow("day wins over instant")
            << R"({"date":"2024-03-01","at":"2024-01-01T00:00:00Z","zone":"UTC"})"
            << R"({"date":"2024-03-01","zone":"UTC"})";
        // February 30 does not exist, so the reader turns to the instant. Midnight at +01:00 is
        // 23:00 UTC on the day before, and the written form is always UTC with milliseconds.
        // Without an instant to fall back on, a bad day refuses the date, as the next row shows.
        QTest::newRow("invalid day falls back to instant")
            << R"({"date":"2024-02-30","at":"2024-01-01T00:00:00+01:00","zone":"UTC"})"
            << R"({"at":"2023-12-31T23:00:00.000Z","zone":"UTC"})";
        QTest::newRow("February 29 of a common year") << R"({"date":"2023-02-29","zone":"UTC"})"
                                                      << "";
        // The zone is required even for a plain day, and it has to be a known one; there is no
        // fallback to UTC.
        QTest::newRow("no zone") << R"({"date":"2024-01-01"})"
                                 << "";
        QTest::newRow("unknown zone") << R"({"date":"2024-01-01","zone":"Atlantis/Capital"})"
                                      << "";
        QTest::newRow("empty zone") << R"({"date":"2024-01-01","zone":""})"
                                    << "";
        QTest::newRow("instant in year 0") << R"({"at":"0000-06-01T00:00:00Z","zone":"UTC"})"
                                           << "";
        // The upper end is the last whole second of year 9999. One millisecond more is refused, so
        // the comparison has to keep the milliseconds.
        QTest::newRow("last supported instant") << R"({"at":"9999-12-31T23:59:59Z","zone":"UTC"})"
                                                << R"({"at":"9999-12-31T23:59:59.000Z","zone":"UTC"})";
        QTest::newRow("past the last supported instant")
            << R"({"at":"9999-12-31T23:59:59.001Z","zone":"UTC"})"
            << "";
        QTest::newRow("instant as number") << R"({"at":0,"zone":"UTC"})"
                                           << "";
        QTest::newRow("not an object") << R"("2024-01-01")"
                                       << "";
    }
    void taskDate()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const auto date = payload::readTaskDate(value(input));
        QCOMPARE(date.has_value(), !expected.isEmpty());
        if (date) {
            QCOMPARE(json::compact(payload::writeTaskDate(*date)), json::compact(value(expected)));
            QCOMPARE(payload::readTaskDate(payload::writeTaskDate(*date)), date);
        }
    }

    void series_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("active");
        const QString rule = R"("rule":{"frequency":"daily","interval":1,"mode":"schedule"})";
        const QString anchor = R"("anchor":{"date":"2024-01-01","zone":"UTC"})";
        // The three-argument arg() fills all markers in one pass, so the inserted JSON is not
        // searched for markers again.
        QTest::newRow("active by default")
            << QString(R"({"id":"%1",%2,%3})").arg(seriesId, rule, anchor) << true << true;
        QTest::newRow("inactive")
            << QString(R"({"id":"%1",%2,%3,"active":false})").arg(seriesId, rule, anchor) << true << false;
        // As with a reminder's enabled, only a JSON false turns a series off; 0 leaves it active.
        QTest::newRow("active as zero")
            << QString(R"({"id":"%1",%2,%3,"active":0})").arg(seriesId, rule, anchor) << true << true;
        QTest::newRow("upper-case id")
            << QString(R"({"id":"%1",%2,%3})").arg(seriesId.toUpper(), rule, anchor) << true << true;
        // In refused rows the last column is a filler, since series() looks at active only after
        // the series was accepted.
        QTest::newRow("id not a uuid") << QString(R"({"id":"s1",%1,%2})").arg(rule, anchor) << false << false;
        QTest::newRow("bad rule")
            << QString(R"({"id":"%1","rule":{"frequency":"daily","interval":0,"mode":"schedule"},%2})")
                   .arg(seriesId, anchor)
            << false << false;
        // The anchor lacks a zone, which readTaskDate refuses alone. The series is then refused as
        // a whole and not kept without an anchor.
        QTest::newRow("bad anchor")
            << QString(R"({"id":"%1",%2,"anchor":{"date":"2024-01-01"}})").arg(seriesId, rule) << false
            << false;
        QTest::newRow("no anchor") << QString(R"({"id":"%1",%2})").arg(seriesId, rule) << false << false;
    }
    void series()
    {
        QFETCH(QString, input);
        QFETCH(bool, accepted);
        QFETCH(bool, active);
        const auto series = payload::readSeries(value(input));
        QCOMPARE(series.has_value(), accepted);
        if (series) {
            QCOMPARE(series->active, active);
            // Going through text and not just through the object also covers what JSON formatting
            // might change. The result must equal the first reading field by field.
            const auto again =
                payload::readSeries(*json::parse(json::compact(payload::writeSeries(*series)), 192));
            QCOMPARE(again, series);
        }
    }

    void seriesKeepsNormalisedRule()
    {
        const auto series = payload::readSeries(value(
            QString(
                R"({"id":"%1","rule":{"frequency":"weekly","days":[5,2,5],"day":9,"interval":2,"mode":"schedule"},)"
                R"("anchor":{"at":"2024-01-01T09:00:00Z","zone":"Europe/Berlin"}})")
                .arg(seriesId)));
        QVERIFY(series);
        // The series stores the tidied rule, not the input: days [5,2,5] become [2,5] and day 9 is
        // dropped because a weekly rule does not use it.
        QCOMPARE(
            json::compact(series->rule),
            json::compact(value(R"({"frequency":"weekly","days":[2,5],"interval":2,"mode":"schedule"})")));
        // The first two members say that this is an instant and that there is no day text. The
        // number is 09:00 UTC in milliseconds: the Berlin zone is stored beside the instant and
        // does not shift it.
        QCOMPARE(series->anchor,
                 (tasks::TaskDate{false, QString(), 1704099600000, QStringLiteral("Europe/Berlin")}));
        const QJsonObject written = payload::writeSeries(*series);
        // active is written although the input left it out. keys() returns the names in sorted
        // order, so the list here has to be sorted too.
        QCOMPARE(written.keys(), (QStringList{"active", "anchor", "id", "rule"}));
    }
};

VELM_TEST_GUILESS_MAIN(PayloadSeriesTest)

#include "tst_payload_series.moc"

} // namespace tst_payload_series

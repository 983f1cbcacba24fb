/*
 * Checks the conversion between milliseconds since 1970 and ISO 8601 text in UTC, in both
 * directions. Expected values come from fixed tables, from calendar fields or from Qt's calendar,
 * so the codec is not measured against itself alone. QtTest runs a function ending in _data first
 * and then calls the function it is named after once per row. Writing is checked out to both ends
 * of the 64-bit range, reading on years 0 to 9999, where the year has four digits.
 */
#include "document/timecodec.h"
#include "tests/testmain.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTest>

#include <limits>

namespace tst_timecodec {

using velm::time::isoUtc;
using velm::time::parseIsoUtc;

namespace {

// Qt's calendar is the independent oracle for instants of years 1 to 9999.
qint64 utcMs(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC).toMSecsSinceEpoch();
}

// Builds the text straight from the calendar fields, without passing through milliseconds, so an
// error in utcMs can't hide one in the text. The widths are fixed: noon and one millisecond on the
// leap day of year 4 gives 0004-02-29T12:00:00.001Z.
QString expectedText(int year, int month, int day, int hour, int minute, int second, int ms)
{
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, hour, minute, second,
                             ms);
}

// Qt's calendar for any 64-bit instant: whole 400-year cycles repeat the calendar exactly, so the
// instant is moved by whole cycles into years Qt writes, and its year is moved back.
QString farInstantText(qint64 ms)
{
    // 400 Gregorian years hold 400 * 365 + 97 leap days = 146097 days.
    constexpr qint64 cycleMs = 146'097LL * 86'400'000LL;
    // Division and remainder both round toward zero, so the remainder keeps the sign of ms and
    // lies less than 400 years from 1970 on either side. The smallest instant gives -730692 cycles
    // and a remainder in 1745, and 1745 - 730692 * 400 = -292275055.
    const qint64 cycles = ms / cycleMs;
    const QDateTime near = QDateTime::fromMSecsSinceEpoch(ms % cycleMs, Qt::UTC);
    const qint64 year = near.date().year() + cycles * 400;
    // The magnitude is padded on its own and the sign put in front afterwards, so that the minus
    // doesn't use up one of the four places: year -1 becomes -0001.
    const QString digits = QStringLiteral("%1").arg(year < 0 ? -year : year, 4, 10, QLatin1Char('0'));
    // The format starts at the month, because the year of the shifted instant is not the one
    // wanted.
    return (year < 0 ? QStringLiteral("-") : QString()) + digits +
           near.toString(QStringLiteral("-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

} // namespace

class TestTimeCodec : public QObject {
    Q_OBJECT
private slots:
    void isoUtc_data();
    // Within the class this name hides the isoUtc brought in by the using declaration, which is
    // why the tests call velm::time::isoUtc in full. parseIsoUtc has no such clash.
    void isoUtc();
    void wholeRangeIsWritten_data();
    void wholeRangeIsWritten();
    void edgesRoundTrip_data();
    void edgesRoundTrip();
    void randomInstantsMatchQt();
    void textsSortInTimeOrder();
    void parse_data();
    void parse();
};

void TestTimeCodec::isoUtc_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("expected");
    QTest::newRow("epoch") << qint64(0) << QStringLiteral("1970-01-01T00:00:00.000Z");
    // A negative instant has to round down to its day: -1 belongs to day -1 at 86399999 ms, not to
    // day 0 at a negative time.
    QTest::newRow("one before the epoch") << qint64(-1) << QStringLiteral("1969-12-31T23:59:59.999Z");
    QTest::newRow("leap day 2000") << qint64(951782400000) << QStringLiteral("2000-02-29T00:00:00.000Z");
    QTest::newRow("start of year 1") << qint64(-62135596800000) << QStringLiteral("0001-01-01T00:00:00.000Z");
    QTest::newRow("end of year 9999")
        << qint64(253402300799999) << QStringLiteral("9999-12-31T23:59:59.999Z");
    // One millisecond after the row above, the year grows to five digits without a plus sign.
    QTest::newRow("year 10000") << qint64(253402300800000) << QStringLiteral("10000-01-01T00:00:00.000Z");
    // Year 0 exists here and is a leap year: it starts 31622400000 ms, or 366 days, before year 1.
    QTest::newRow("start of year 0") << qint64(-62167219200000) << QStringLiteral("0000-01-01T00:00:00.000Z");
    // The two ends of the range as java.time writes them (without its "+" for long years).
    QTest::newRow("smallest instant")
        << std::numeric_limits<qint64>::min() << QStringLiteral("-292275055-05-16T16:47:04.192Z");
    QTest::newRow("largest instant") << std::numeric_limits<qint64>::max()
                                     << QStringLiteral("292278994-08-17T07:12:55.807Z");
}

void TestTimeCodec::isoUtc()
{
    QFETCH(qint64, ms);
    QFETCH(QString, expected);
    QCOMPARE(velm::time::isoUtc(ms), expected);
}

void TestTimeCodec::wholeRangeIsWritten_data()
{
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 day = 86'400'000;
    QTest::addColumn<qint64>("ms");
    QTest::newRow("smallest") << min;
    QTest::newRow("smallest + 1") << min + 1;
    // These days are spans of 24 hours counted from the smallest instant, which itself falls at
    // 16:47:04.192. Rows this close to the limit would expose an overflow when a day is rounded
    // down or an offset added.
    QTest::newRow("last of the first day") << min + day - 1;
    QTest::newRow("first of the second day") << min + day;
    QTest::newRow("largest") << max;
    QTest::newRow("largest - 1") << max - 1;
    QTest::newRow("a day before the largest") << max - day;
    QTest::newRow("last instant of year -1") << qint64(-62167219200001);
    QTest::newRow("year -1000000") << qint64(-31556988000000000);
    QTest::newRow("year 1000000") << qint64(31494784780800000);
}

void TestTimeCodec::wholeRangeIsWritten()
{
    QFETCH(qint64, ms);
    // farInstantText does its sums on a shifted instant near 1970, so it stays within Qt's years
    // even for the two extremes.
    QCOMPARE(velm::time::isoUtc(ms), farInstantText(ms));
}

void TestTimeCodec::edgesRoundTrip_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("millisecond");
    QTest::newRow("first instant of year 1") << 1 << 1 << 1 << 0 << 0 << 0 << 0;
    QTest::newRow("end of 1 January, year 1") << 1 << 1 << 1 << 23 << 59 << 59 << 999;
    QTest::newRow("last instant of year 1") << 1 << 12 << 31 << 23 << 59 << 59 << 999;
    QTest::newRow("first leap day, year 4") << 4 << 2 << 29 << 12 << 0 << 0 << 1;
    QTest::newRow("leap day 1600") << 1600 << 2 << 29 << 23 << 59 << 59 << 999;
    // 1700 and 1900 divide by 100 but not by 400 and have no 29 February, unlike 1600 and 2000.
    // The step of one millisecond in the test crosses straight between 28 February and 1 March.
    QTest::newRow("1 March 1700") << 1700 << 3 << 1 << 0 << 0 << 0 << 0;
    QTest::newRow("end of February 1900") << 1900 << 2 << 28 << 23 << 59 << 59 << 999;
    QTest::newRow("before the epoch") << 1969 << 12 << 31 << 0 << 0 << 0 << 1;
    QTest::newRow("leap day 2000") << 2000 << 2 << 29 << 0 << 0 << 0 << 0;
    QTest::newRow("end of leap day 2024") << 2024 << 2 << 29 << 23 << 59 << 59 << 999;
    QTest::newRow("leap day 9996") << 9996 << 2 << 29 << 6 << 30 << 15 << 250;
    QTest::newRow("first instant of year 9999") << 9999 << 1 << 1 << 0 << 0 << 0 << 0;
    QTest::newRow("last instant of year 9999") << 9999 << 12 << 31 << 23 << 59 << 59 << 999;
}

void TestTimeCodec::edgesRoundTrip()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(int, millisecond);
    const qint64 ms = utcMs(year, month, day, hour, minute, second, millisecond);
    const QString text = expectedText(year, month, day, hour, minute, second, millisecond);
    QCOMPARE(velm::time::isoUtc(ms), text);
    QCOMPARE(parseIsoUtc(text), std::optional<qint64>(ms));
    // Stepping one millisecond either way crosses the day, month or year boundary that many of the
    // rows sit on.
    for (qint64 neighbour : {ms - 1, ms + 1}) {
        const QString neighbourText = velm::time::isoUtc(neighbour);
        // Equal length stands for a four-digit year. The instant before year 1 is in year 0 and is
        // still read back; the one after year 9999 has 25 characters instead of 24 and is left
        // out.
        if (neighbourText.size() == text.size()) // years 0 to 9999 only
            QCOMPARE(parseIsoUtc(neighbourText), std::optional<qint64>(neighbour));
    }
}

void TestTimeCodec::randomInstantsMatchQt()
{
    const qint64 first = utcMs(1, 1, 1);
    const qint64 last = utcMs(9999, 12, 31, 23, 59, 59, 999);
    const qint64 yearZero = -62167219200000;
    // A fixed seed repeats the same instants on each run, so a failure can be reproduced.
    QRandomGenerator random(1969);
    for (int k = 0; k < 20000; ++k) {
        // The remainder is taken unsigned, before the cast, so it can't be negative. The + 1 lets
        // the last instant itself be drawn.
        const qint64 ms = first + qint64(random.generate64() % quint64(last - first + 1));
        const QString text = velm::time::isoUtc(ms);
        const QString qt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
        if (text != qt)
            QFAIL(qPrintable(QStringLiteral("%1 written as %2, Qt writes %3").arg(ms).arg(text, qt)));
        QCOMPARE(parseIsoUtc(text), std::optional<qint64>(ms));
        // Qt's calendar has no year 0, so these instants are checked by writing and reading back,
        // not against Qt's text. The remainder stays below the length of the year, so year 1 is
        // not reached.
        const qint64 inYearZero = yearZero + qint64(random.generate64() % quint64(first - yearZero));
        QCOMPARE(parseIsoUtc(velm::time::isoUtc(inYearZero)), std::optional<qint64>(inYearZero));
    }
}

void TestTimeCodec::textsSortInTimeOrder()
{
    QRandomGenerator random(2);
    const qint64 first = utcMs(1, 1, 1);
    const qint64 span = utcMs(9999, 12, 31, 23, 59, 59, 999) - first;
    for (int k = 0; k < 5000; ++k) {
        const qint64 a = first + qint64(random.generate64() % quint64(span));
        // About half the pairs lie less than 100 seconds apart, so their texts differ just in the
        // later fields; two independent draws would nearly always be decided by the year.
        const qint64 b = random.bounded(2) ? a + random.bounded(1, 100000)
                                           : first + qint64(random.generate64() % quint64(span));
        // Plain string comparison gives time order because the fields run from largest to smallest
        // with fixed widths.
        QCOMPARE(velm::time::isoUtc(a) < velm::time::isoUtc(b), a < b);
    }
}

void TestTimeCodec::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<qint64>("expected");
    const qint64 leap2000 = utcMs(2000, 2, 29);
    const qint64 newYear2024 = utcMs(2024, 1, 1);
    QTest::newRow("no fraction") << QStringLiteral("2000-02-29T00:00:00Z") << true << leap2000;
    // Rejected rows carry 0 as a filler, which the test does not compare.
    QTest::newRow("2001-02-29") << QStringLiteral("2001-02-29T00:00:00Z") << false << qint64(0);
    QTest::newRow("1900-02-29") << QStringLiteral("1900-02-29T00:00:00Z") << false << qint64(0);
    QTest::newRow("one fraction digit") << QStringLiteral("2000-02-29T00:00:00.5Z") << true << leap2000 + 500;
    // The leading zero counts: .05 is 50 ms, while .5 above is 500 ms.
    QTest::newRow("two fraction digits")
        << QStringLiteral("2000-02-29T00:00:00.05Z") << true << leap2000 + 50;
    QTest::newRow(".1234 rounds down")
        << QStringLiteral("2000-02-29T00:00:00.1234Z") << true << leap2000 + 123;
    QTest::newRow(".1235 rounds up") << QStringLiteral("2000-02-29T00:00:00.1235Z") << true << leap2000 + 124;
    // The fraction rounds to 1000 ms, which has to carry through second, minute and hour into 2
    // January.
    QTest::newRow(".9995 carries into the next day")
        << QStringLiteral("2024-01-01T23:59:59.9995Z") << true << utcMs(2024, 1, 2);
    QTest::newRow("nine fraction digits")
        << QStringLiteral("2000-02-29T00:00:00.123456789Z") << true << leap2000 + 123;
    // Nine digits is the limit, even when the tenth is a zero that changes nothing.
    QTest::newRow("ten fraction digits")
        << QStringLiteral("2000-02-29T00:00:00.1234567890Z") << false << qint64(0);
    QTest::newRow("point without digits") << QStringLiteral("2000-02-29T00:00:00.Z") << false << qint64(0);
    QTest::newRow("comma for point") << QStringLiteral("2000-02-29T00:00:00,5Z") << false << qint64(0);
    QTest::newRow("letter in fraction") << QStringLiteral("2000-02-29T00:00:00.5aZ") << false << qint64(0);
    QTest::newRow("hour 24") << QStringLiteral("2000-01-01T24:00:00Z") << false << qint64(0);
    QTest::newRow("minute 60") << QStringLiteral("2000-01-01T00:60:00Z") << false << qint64(0);
    QTest::newRow("second 60") << QStringLiteral("2000-01-01T00:00:60Z") << false << qint64(0);
    QTest::newRow("month 13") << QStringLiteral("2000-13-01T00:00:00Z") << false << qint64(0);
    QTest::newRow("day 0") << QStringLiteral("2000-01-00T00:00:00Z") << false << qint64(0);
    QTest::newRow("31 April") << QStringLiteral("2000-04-31T00:00:00Z") << false << qint64(0);
    // A general number reader such as QString::toInt takes "+1" as 1, so the fields must be
    // checked for digits.
    QTest::newRow("sign in a digit field") << QStringLiteral("2000-01-01T00:00:+1Z") << false << qint64(0);
    QTest::newRow("year 0") << QStringLiteral("0000-01-01T00:00:00Z") << true << qint64(-62167219200000);
    QTest::newRow("offset +00:00") << QStringLiteral("2024-01-01T00:00:00+00:00") << true << newYear2024;
    // The offset is subtracted to reach UTC: 02:00 at +02:00 is 00:00. With -05:00 below, 19:00
    // becomes 24:00, the start of the next day and year.
    QTest::newRow("offset +02:00") << QStringLiteral("2024-01-01T02:00:00+02:00") << true << newYear2024;
    QTest::newRow("offset with milliseconds")
        << QStringLiteral("2023-12-31T19:00:00.250-05:00") << true << newYear2024 + 250;
    QTest::newRow("no seconds") << QStringLiteral("2024-01-01T00:00Z") << true << newYear2024;
    QTest::newRow("no offset") << QStringLiteral("2024-01-01T00:00:00") << false << qint64(0);
    QTest::newRow("bare date") << QStringLiteral("2024-01-01") << false << qint64(0);
    QTest::newRow("empty") << QString() << false << qint64(0);
    // This has 20 characters and ends in Z, just like a valid text without a fraction, so length
    // and last letter alone don't decide.
    QTest::newRow("words") << QStringLiteral("yesterday at noon, Z") << false << qint64(0);
}

void TestTimeCodec::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(qint64, expected);
    const std::optional<qint64> ms = parseIsoUtc(text);
    // A mismatch returns from the test here, so the value below is read only when there is one.
    QCOMPARE(ms.has_value(), accepted);
    if (accepted)
        QCOMPARE(*ms, expected);
}

// The test class is declared in a source file, so the code moc generates for Q_OBJECT has to be
// included after it.
VELM_TEST_GUILESS_MAIN(TestTimeCodec)

#include "tst_timecodec.moc"

} // namespace tst_timecodec

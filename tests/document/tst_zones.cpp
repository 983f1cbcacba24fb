/*
 * Checks time zone arithmetic and the dates built on it, largely against Python's zoneinfo as a
 * second opinion. The two big comparisons first ask Python where offsets change, build instants or
 * wall-clock times around those points, and send them as a second batch of questions. An answer is
 * matched to its question by position, so the lists must stay in step. The remaining tests use
 * fixed cases: Berlin's clock changes, the ends of the calendar, unknown zones, times before 1970,
 * threads, and the day, instant and text of a task's date.
 */
#include "pythonoracle.h"
#include "document/taskdate.h"
#include "document/zones.h"
#include "tests/testmain.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QTest>
#include <thread>

namespace tst_zones {

using namespace velm;

namespace {

// Answers questions about zones with Python's zoneinfo, reading times with fold=0, which picks
// the first of two repeated wall-clock times and the offset from before a skipped one.
const QByteArray zoneProgram = R"(
import sys, datetime
from zoneinfo import ZoneInfo
utc = datetime.timezone.utc
epoch = datetime.datetime(1970, 1, 1, tzinfo=utc)
ms = datetime.timedelta(milliseconds=1)
def local(zone, t):
    return (epoch + datetime.timedelta(milliseconds=t)).astimezone(ZoneInfo(zone))
def transitions(zone, first, last):
    z = ZoneInfo(zone)
    found = []
    t = int((datetime.datetime(first, 1, 1, tzinfo=utc) - epoch) / ms)
    end = int((datetime.datetime(last, 1, 1, tzinfo=utc) - epoch) / ms)
    step = 3 * 3600 * 1000
    off = lambda x: local(zone, x).utcoffset()
    while t < end:
        if off(t) != off(t + step):
            low, high = t, t + step
            while high - low > 1000:
                mid = (low + high) // 2
                if off(mid) == off(t): low = mid
                else: high = mid
            found.append(high)
        t += step
    return found
for line in sys.stdin:
    q = line.split()
    if q[0] == 'at':
        d = local(q[1], int(q[2]))
        seconds = d.hour * 3600 + d.minute * 60 + d.second
        print(int(d.utcoffset().total_seconds()), d.date().isoformat(), seconds)
    elif q[0] == 'wall':
        y, m, day, h, mi = map(int, q[2:])
        d = datetime.datetime(y, m, day, tzinfo=ZoneInfo(q[1]), fold=0)
        d = d + datetime.timedelta(hours=h, minutes=mi)
        print((d - epoch) // ms)
    elif q[0] == 'transitions':
        print(' '.join(str(t) for t in transitions(q[1], int(q[2]), int(q[3]))))
)";

// Chosen for their differences: Lord Howe shifts by half an hour, Sao Paulo used to change at
// midnight, Apia skipped a whole day at the end of 2011, and St John's and Kolkata have offsets
// that are not whole hours.
const QStringList zonesWithChanges = {
    QStringLiteral("Europe/Berlin"),       QStringLiteral("America/New_York"),
    QStringLiteral("Australia/Lord_Howe"), QStringLiteral("America/Sao_Paulo"),
    QStringLiteral("Europe/Dublin"),       QStringLiteral("America/St_Johns"),
    QStringLiteral("Asia/Kolkata"),        QStringLiteral("Pacific/Apia"),
};

// The order of the fields must match the 'wall' branch of the Python program. Hour and minute go
// out as they are, even past 23 and 59, because Python adds them to midnight as a duration.
QByteArray wallQuestion(const QString &zone, const tasks::LocalDate &day, int hour, int minute)
{
    return QStringLiteral("wall %1 %2 %3 %4 %5 %6")
        .arg(zone)
        .arg(day.year)
        .arg(day.month)
        .arg(day.day)
        .arg(hour)
        .arg(minute)
        .toLatin1();
}

} // namespace

class ZonesTest : public QObject {
    Q_OBJECT

private:
    // The instants just before, at and after each change of offset in a few spans of years:
    // early history, today's rules and the far future that only the zone's rule string covers.
    QList<std::pair<QString, qint64>> changes()
    {
        // Not a slot, so QtTest does not run this helper as a test. Both comparisons call it, and
        // each call asks Python anew.
        QList<QByteArray> questions;
        QList<QString> zones;
        for (const QString &zone : zonesWithChanges) {
            // The second year is exclusive: the search ends at its 1 January, so 2010 to 2031
            // covers the changes up to the end of 2030.
            for (const auto &[first, last] :
                 {std::pair{1890, 1925}, std::pair{2010, 2031}, std::pair{2095, 2100}}) {
                questions.append(
                    QStringLiteral("transitions %1 %2 %3").arg(zone).arg(first).arg(last).toLatin1());
                // One entry per question, so that zones[i] names the zone of answer i.
                zones.append(zone);
            }
        }
        const QList<QByteArray> answers = testing::askPython(zoneProgram, questions);
        QList<std::pair<QString, qint64>> result;
        for (qsizetype i = 0; i < answers.size(); ++i) {
            for (const QByteArray &t : answers[i].split(' ')) {
                // A span without changes, such as Kolkata's from 2010, is answered by a blank
                // line, and splitting that gives one empty piece. Without this test it would be
                // read as a change at instant 0.
                if (!t.isEmpty())
                    result.append({zones[i], t.toLongLong()});
            }
        }
        return result;
    }

private slots:
    void offsetsDaysAndTimesAgreeWithZoneinfo()
    {
        const auto found = changes();
        // With few or no changes found, the loops below would pass while checking next to nothing.
        QVERIFY(found.size() > 100);
        QList<std::pair<QString, qint64>> instants;
        for (const auto &[zone, t] : found) {
            // In milliseconds. The Python search stops once its two bounds are at most 1000 ms
            // apart and returns the later one, so t - 1000 still has the old offset. The last two
            // look an hour later and a day earlier.
            for (const qint64 delta : {-1000, -1, 0, 1, 3'600'000, -86'400'000})
                instants.append({zone, t + delta});
        }
        // Instants spread over the whole supported span, away from its two ends where a local
        // time would leave Python's years.
        QRandomGenerator random(20240331);
        for (const QString &zone : zonesWithChanges) {
            // The start is moved in by two days and the length cut by four, which leaves two days
            // free at either end. bounded(1.0) stays below 1, so both outer limits are added by
            // hand after the loop.
            for (int i = 0; i < 60; ++i)
                instants.append({zone, tasks::firstInstantMs + 2 * 86'400'000LL +
                                           qint64(random.bounded(1.0) *
                                                  double(tasks::lastInstantMs - tasks::firstInstantMs -
                                                         4 * 86'400'000LL))});
            instants.append({zone, tasks::firstInstantMs + 2 * 86'400'000LL});
            instants.append({zone, tasks::lastInstantMs - 2 * 86'400'000LL});
        }
        QList<QByteArray> questions;
        for (const auto &[zone, t] : instants)
            questions.append(QStringLiteral("at %1 %2").arg(zone).arg(t).toLatin1());
        const QList<QByteArray> answers = testing::askPython(zoneProgram, questions);
        // Must hold before the loop, which indexes answers by the position of the instant.
        QCOMPARE(answers.size(), instants.size());
        for (qsizetype i = 0; i < instants.size(); ++i) {
            const auto &[zone, t] = instants[i];
            const QTimeZone tz = tasks::timeZone(zone);
            // An 'at' answer holds the offset in seconds, the local date and the seconds since
            // local midnight. Nine o'clock on 15 January 2024 in Berlin reads "3600 2024-01-15
            // 32400".
            const QList<QByteArray> parts = answers[i].split(' ');
            const QByteArray where = QStringLiteral("%1 at %2").arg(zone).arg(t).toLatin1();
            // Compared in seconds, because early offsets are local mean time and not whole
            // minutes: Berlin was 3208 seconds ahead of UTC until 1893.
            QVERIFY2(tasks::offsetSecondsAt(tz, t) == parts[0].toInt(), where + " offset " + parts[0]);
            QVERIFY2(tasks::localDayAt(t, tz).toString().toLatin1() == parts[1], where + " day " + parts[1]);
            QVERIFY2(tasks::secondsOfDay(t, tz) == parts[2].toInt(), where + " seconds " + parts[2]);
        }
    }

    // Wall-clock times inside, at and around every change, repeated and skipped ones included.
    void wallClockTimesAgreeWithZoneinfo()
    {
        const auto found = changes();
        QVERIFY(found.size() > 100);
        QList<std::tuple<QString, tasks::LocalDate, int, int>> walls;
        for (const auto &[zone, t] : found) {
            const QTimeZone tz = tasks::timeZone(zone);
            // The wall clock just before the change, read with the offset before it.
            const qint64 before = t - 1;
            const qint64 wallSeconds = before / 1000 + tasks::offsetSecondsAt(tz, before);
            // Rounds down for negative values too, where plain division would round toward zero:
            // -1 second gives (-1 - 59) / 60 = -1, the minute before midnight, and -60 gives -119
            // / 60 = -1 as well.
            const qint64 wallMinutes = wallSeconds >= 0 ? wallSeconds / 60 : (wallSeconds - 59) / 60;
            // In minutes. 29 to 31 bracket a shift of half an hour, 59 to 61 one of a full hour,
            // and the last value is the same wall-clock time a day later.
            for (const qint64 delta : {-90, -31, -1, 0, 1, 15, 29, 30, 31, 59, 60, 61, 90, 121, 24 * 60}) {
                const qint64 minutes = wallMinutes + delta;
                // Rounded down like the minutes, so that the rest is never negative: minute -1
                // gives day -1 and rest 1439, which is 23:59 on 31 December 1969.
                const qint64 dayNumber = minutes >= 0 ? minutes / 1440 : (minutes - 1439) / 1440;
                const qint64 rest = minutes - dayNumber * 1440;
                walls.append({zone, tasks::fromDayNumber(dayNumber), int(rest / 60), int(rest % 60)});
            }
        }
        // Far ends of the calendar and hours that simply add up past midnight.
        for (const QString &zone : zonesWithChanges) {
            // The dates keep a few days away from both ends of Python's calendar, so the
            // conversion to UTC can't leave it.
            walls.append({zone, tasks::LocalDate{1, 1, 3}, 9, 30});
            walls.append({zone, tasks::LocalDate{9999, 12, 29}, 23, 59});
            // 26:30 on 30 March means 02:30 on the 31st, which Berlin skips. The row below also
            // has more than 59 minutes: 26 hours and 75 minutes after midnight is 03:15 on 27
            // October, just past Berlin's repeated hour.
            walls.append({zone, tasks::LocalDate{2024, 3, 30}, 26, 30});
            walls.append({zone, tasks::LocalDate{2024, 10, 26}, 24 + 2, 75});
        }
        QList<QByteArray> questions;
        for (const auto &[zone, day, hour, minute] : walls)
            questions.append(wallQuestion(zone, day, hour, minute));
        const QList<QByteArray> answers = testing::askPython(zoneProgram, questions);
        QCOMPARE(answers.size(), walls.size());
        for (qsizetype i = 0; i < walls.size(); ++i) {
            const auto &[zone, day, hour, minute] = walls[i];
            // The question is part of the message, so a failure shows the zone and wall-clock time
            // to try again.
            QVERIFY2(tasks::localTimeToMs(day, hour, minute, tasks::timeZone(zone)) ==
                         answers[i].toLongLong(),
                     questions[i] + " gives " + answers[i]);
        }
    }

    void berlinGapAndOverlap_data()
    {
        QTest::addColumn<tasks::LocalDate>("day");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        // With the winter offset of one hour, 02:30 is 01:30 UTC, and Berlin's clocks then show
        // 03:30. Read with the summer offset it would have been 00:30 UTC, an hour too early.
        QTest::addColumn<QString>("utc");
        // 02:30 is skipped in spring and lands as far past the gap as it lay inside it.
        QTest::newRow("gap") << tasks::LocalDate{2024, 3, 31} << 2 << 30
                             << QStringLiteral("2024-03-31T01:30:00Z");
        // 02:30 occurs twice in autumn; the first, summer-time one is taken.
        QTest::newRow("overlap") << tasks::LocalDate{2024, 10, 27} << 2 << 30
                                 << QStringLiteral("2024-10-27T00:30:00Z");
        QTest::newRow("plain winter")
            << tasks::LocalDate{2024, 1, 15} << 9 << 0 << QStringLiteral("2024-01-15T08:00:00Z");
    }
    void berlinGapAndOverlap()
    {
        QFETCH(tasks::LocalDate, day);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(QString, utc);
        const QTimeZone berlin = tasks::timeZone(QStringLiteral("Europe/Berlin"));
        const qint64 at = tasks::localTimeToMs(day, hour, minute, berlin);
        QCOMPARE(at, QDateTime::fromString(utc, Qt::ISODate).toMSecsSinceEpoch());
    }

    // The local day is held at the first or last supported one. That matters for instants outside
    // the span and also for ones within it, since a zone's offset alone can push the local date
    // over the edge.
    void dayStaysWithinTheSupportedYears_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<qint64>("instant");
        QTest::addColumn<tasks::LocalDate>("expected");
        QTest::newRow("past the end, east of UTC")
            << QStringLiteral("Asia/Tokyo") << tasks::lastInstantMs + 86'400'000LL * 400
            << tasks::LocalDate{9999, 12, 31};
        QTest::newRow("last second, east of UTC")
            << QStringLiteral("Asia/Tokyo") << tasks::lastInstantMs << tasks::LocalDate{9999, 12, 31};
        QTest::newRow("before the start, west of UTC")
            << QStringLiteral("America/New_York") << tasks::firstInstantMs - 1 << tasks::LocalDate{1, 1, 1};
    }
    void dayStaysWithinTheSupportedYears()
    {
        QFETCH(QString, zone);
        QFETCH(qint64, instant);
        QFETCH(tasks::LocalDate, expected);
        QCOMPARE(tasks::localDayAt(instant, tasks::timeZone(zone)), expected);
    }

    void unknownZonesReadAsUtc_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::newRow("empty") << QString();
        QTest::newRow("unknown") << QStringLiteral("Mars/Olympus_Mons");
        QTest::newRow("utc") << QStringLiteral("UTC");
    }
    void unknownZonesReadAsUtc()
    {
        QFETCH(QString, zone);
        for (int round = 0; round < 2; ++round) { // the second answer comes from the cache
            const QTimeZone tz = tasks::timeZone(zone);
            // An invalid QTimeZone would not do as a fallback, so both an empty and an unknown
            // name must give a usable zone with offset 0.
            QVERIFY(tz.isValid());
            QCOMPARE(tasks::offsetSecondsAt(tz, 1'720'000'000'000), 0);
            // 1720000000 % 86400 = 35200, which is 09:46:40.
            QCOMPARE(tasks::secondsOfDay(1'720'000'000'000, tz), qint32(1'720'000'000 % 86400));
        }
    }

    void secondsOfDayCountsDownBefore1970_data()
    {
        QTest::addColumn<qint64>("instant");
        QTest::addColumn<int>("seconds");
        QTest::newRow("last moment of 1969") << qint64(-1) << 86399;
        // -86400.5 seconds rounds down to -86401, one second before midnight, hence 86399.
        // Rounding toward zero would give midnight and put the time on the wrong day.
        QTest::newRow("half a second before midnight") << qint64(-86'400'500) << 86399;
        QTest::newRow("midnight") << qint64(-86'400'000) << 0;
    }
    void secondsOfDayCountsDownBefore1970()
    {
        QFETCH(qint64, instant);
        QFETCH(int, seconds);
        const QTimeZone utc = tasks::timeZone(QStringLiteral("UTC"));
        QCOMPARE(tasks::secondsOfDay(instant, utc), seconds);
        // The day and the time of day agree on which side of midnight the instant lies.
        QCOMPARE(tasks::localDayAt(instant, utc), tasks::fromDayNumber(instant >= -86'400'000 ? -1 : -2));
    }

    // Threads asking for zones at once each get a working copy of the same zone.
    void zonesFromManyThreads()
    {
        const QStringList ids = {QStringLiteral("Europe/Paris"), QStringLiteral("America/Chicago"),
                                 QStringLiteral("Not/A_Zone"), QStringLiteral("Asia/Kathmandu")};
        const qint64 at = 1'720'000'000'000;
        // Taken from QTimeZone directly, without tasks::timeZone, and 0 for the name that is no
        // zone, since that one reads as UTC.
        QList<qint32> expected;
        for (const QString &id : ids)
            expected.append(
                QTimeZone(id.toUtf8()).isValid()
                    ? QTimeZone(id.toUtf8()).offsetFromUtc(QDateTime::fromMSecsSinceEpoch(at, Qt::UTC))
                    : 0);
        // The outer vector has its full size before the first thread starts, and each thread
        // appends to its own inner one, so no lock is needed for the results.
        std::vector<std::vector<qint32>> seen(8);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < seen.size(); ++t) {
            // t is captured by value because the loop goes on changing it while the thread runs.
            threads.emplace_back([&, t] {
                for (int round = 0; round < 50; ++round) {
                    for (const QString &id : ids)
                        seen[t].push_back(tasks::offsetSecondsAt(tasks::timeZone(id), at));
                }
            });
        }
        // No check may come before this loop: a failing one returns from the test, and destroying
        // a thread that was not joined ends the program. The results are also complete only after
        // it.
        for (std::thread &thread : threads)
            thread.join();
        for (const auto &offsets : seen) {
            QCOMPARE(offsets.size(), size_t(50 * ids.size()));
            // A thread asks for the four zones in the same order in each round, so entry 5 belongs
            // to ids[1].
            for (size_t i = 0; i < offsets.size(); ++i)
                QCOMPARE(offsets[i], expected[qsizetype(i % size_t(ids.size()))]);
        }
    }

    void systemZoneIsThePlatformsId()
    {
        const QString id = tasks::systemZoneId();
        QVERIFY(!id.isEmpty());
        QCOMPARE(id, QString::fromUtf8(QTimeZone::systemTimeZoneId()));
    }

    void taskDateMakers()
    {
        const tasks::TaskDate day =
            tasks::TaskDate::forDay(tasks::LocalDate{2024, 6, 1}, QStringLiteral("Europe/Berlin"));
        // The extra parentheses keep the commas inside the braces from being taken as separators
        // of macro arguments.
        QCOMPARE(day,
                 (tasks::TaskDate{true, QStringLiteral("2024-06-01"), 0, QStringLiteral("Europe/Berlin")}));
        QCOMPARE(day.localDate(), (tasks::LocalDate{2024, 6, 1}));
        const tasks::TaskDate instant = tasks::TaskDate::timed(1717236000000, QStringLiteral("Asia/Tokyo"));
        QCOMPARE(instant, (tasks::TaskDate{false, QString(), 1717236000000, QStringLiteral("Asia/Tokyo")}));
        QCOMPARE(instant.localDate(), std::nullopt);
        // The text has the right shape but names a day that doesn't exist, so there is no date to
        // return.
        QCOMPARE((tasks::TaskDate{true, QStringLiteral("2024-02-30"), 0, QString()}).localDate(),
                 std::nullopt);
    }

    // A day is compared in its own zone: in Tokyo it is already the next day while Berlin's is
    // still running.
    void isBefore_data()
    {
        QTest::addColumn<tasks::TaskDate>("date");
        QTest::addColumn<QString>("now");
        QTest::addColumn<bool>("before");
        const QString berlin = QStringLiteral("Europe/Berlin");
        const QString tokyo = QStringLiteral("Asia/Tokyo");
        const QString now = QStringLiteral("2024-06-01T20:00:00Z"); // Berlin 22:00, Tokyo 05:00 next day
        QTest::newRow("today in its zone")
            << tasks::TaskDate{true, QStringLiteral("2024-06-01"), 0, berlin} << now << false;
        QTest::newRow("yesterday in its zone")
            << tasks::TaskDate{true, QStringLiteral("2024-05-31"), 0, berlin} << now << true;
        // At 20:00 UTC it is already 2 June in Tokyo, so the same day that still runs in Berlin
        // counts as past.
        QTest::newRow("already over in Tokyo")
            << tasks::TaskDate{true, QStringLiteral("2024-06-01"), 0, tokyo} << now << true;
        // A day that can't be read is never reported as past.
        QTest::newRow("unreadable day")
            << tasks::TaskDate{true, QStringLiteral("yesterday"), 0, berlin} << now << false;
        // 1717272000000 is exactly the row's now. One millisecond less is before it, the same
        // value is not.
        QTest::newRow("earlier instant") << tasks::TaskDate::timed(1717271999999, berlin) << now << true;
        QTest::newRow("same instant") << tasks::TaskDate::timed(1717272000000, berlin) << now << false;
    }
    void isBefore()
    {
        QFETCH(tasks::TaskDate, date);
        QFETCH(QString, now);
        QFETCH(bool, before);
        QCOMPARE(date.isBefore(QDateTime::fromString(now, Qt::ISODate).toMSecsSinceEpoch()), before);
    }

    void dayAndInstant()
    {
        const QTimeZone tokyo = tasks::timeZone(QStringLiteral("Asia/Tokyo"));
        const QTimeZone berlin = tasks::timeZone(QStringLiteral("Europe/Berlin"));
        const tasks::TaskDate instant = tasks::TaskDate::timed(
            QDateTime::fromString(QStringLiteral("2024-06-01T20:00:00Z"), Qt::ISODate).toMSecsSinceEpoch(),
            QStringLiteral("Europe/Berlin"));
        // The viewer's zone decides an instant's day.
        QCOMPARE(instant.day(berlin), (tasks::LocalDate{2024, 6, 1}));
        QCOMPARE(instant.day(tokyo), (tasks::LocalDate{2024, 6, 2}));
        QCOMPARE(instant.instant(), instant.at);
        const tasks::TaskDate day{true, QStringLiteral("2024-06-01"), 0, QStringLiteral("Europe/Berlin")};
        // A whole day keeps its date whoever looks at it; only a timed date moves with the
        // viewer's zone.
        QCOMPARE(day.day(tokyo), (tasks::LocalDate{2024, 6, 1}));
        // The instant of a whole day is its midnight in its own zone. Berlin is two hours ahead in
        // June, so that is 22:00 UTC the evening before.
        QCOMPARE(
            day.instant(),
            QDateTime::fromString(QStringLiteral("2024-05-31T22:00:00Z"), Qt::ISODate).toMSecsSinceEpoch());
        const tasks::TaskDate unreadable{true, QStringLiteral("soon"), 0, QStringLiteral("Nowhere/Else")};
        // An unreadable day falls back to the epoch. Day and instant agree on it, since an unknown
        // zone reads as UTC and midnight of 1 January 1970 there is 0.
        QCOMPARE(unreadable.day(tokyo), (tasks::LocalDate{1970, 1, 1}));
        QCOMPARE(unreadable.instant(), 0);
    }

    void dateTextNamesTheZone()
    {
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        const tasks::TaskDate day{true, QStringLiteral("2024-06-07"), 0, QStringLiteral("Europe/Berlin")};
        // A whole day is just the locale's long date and the zone in brackets, so the full text
        // can be compared.
        QCOMPARE(tasks::dateText(day, english), english.toString(QDate(2024, 6, 7), QLocale::LongFormat) +
                                                    QStringLiteral(" (Europe/Berlin)"));
        const qint64 at =
            QDateTime::fromString(QStringLiteral("2024-06-07T23:30:00Z"), Qt::ISODate).toMSecsSinceEpoch();
        // 23:30 UTC plus nine hours is 08:30 on 8 June. The time is checked in pieces, which
        // leaves the locale free to choose its order and separators.
        const QString text =
            tasks::dateText(tasks::TaskDate::timed(at, QStringLiteral("Asia/Tokyo")), english);
        // Shown on the wall clock of its own zone: already Saturday morning in Tokyo.
        QVERIFY2(text.contains(QStringLiteral("June 8, 2024")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("8:30")), qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral(" (Asia/Tokyo)")), qPrintable(text));
        // The C locale's long form carries seconds; a due time is shown to the minute.
        const QString plain = tasks::dateText(tasks::TaskDate::timed(at, QStringLiteral("Asia/Tokyo")), QLocale::c());
        // Looking for 08:30 alone would not do, because 08:30:00 contains it.
        QVERIFY2(plain.contains(QStringLiteral("08:30")) && !plain.contains(QStringLiteral("08:30:00")),
                 qPrintable(plain));
        QVERIFY2(plain.contains(QStringLiteral("2024")) && plain.endsWith(QStringLiteral(" (Asia/Tokyo)")),
                 qPrintable(plain));
    }
};

VELM_TEST_GUILESS_MAIN(ZonesTest)

#include "tst_zones.moc"

} // namespace tst_zones

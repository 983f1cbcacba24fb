/*
 * Checks the wording the calendar gives to days, time ranges, empty days and events from another
 * time zone. Most checks are tables: a slot ending in _data fills rows, Qt Test runs the slot of
 * the same name once per row, and QFETCH reads the columns by name, so the names must agree in
 * both. The expected clock times mostly come from the locale through a small helper instead of
 * being typed in. The last check takes its expected days and times from a Python program, asked in
 * one batch. No slot leaves state for another, so they can run singly.
 */
#include "pythonoracle.h"
#include "zoneoracle.h"
#include "calendar/datetexts.h"
#include "document/zones.h"
#include "tests/testmain.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

namespace tst_datetexts {

using namespace velm;
using calendar::EventTime;

namespace {

// The bare dash joins two clock times of one day; the spaced one joins two ends that each carry a
// day, as in "Tue 22:00 – Wed 01:15".
const QString dash = QStringLiteral("\u2013");
const QString rangeDash = QStringLiteral(" \u2013 ");

// The text must carry no offset of its own: the added Z makes it UTC whatever zone the machine
// runs in. For example "1970-01-01T00:00:01" gives 1000.
qint64 utcMs(const QString &text)
{
    return QDateTime::fromString(text + u'Z', Qt::ISODate).toMSecsSinceEpoch();
}

// Uses the locale's own short format, because the AM/PM mark and the kind of space before it vary
// with the locale data Qt was built with. It only suits locales whose short time has no seconds,
// so the C locale check spells its times out.
QString clock(int hour, int minute, const QLocale &locale)
{
    return locale.toString(QTime(hour, minute), QLocale::ShortFormat);
}

// The first locale of the language and territory that Qt knows.
QLocale realLocale(QLocale::Language language, QLocale::Territory territory)
{
    // The list is empty when Qt lacks the locale. The C locale then stands in, and since its long
    // format fits none of the shapes in realLocales_data, the row fails with a readable message
    // instead of first() being called on an empty list.
    const QList<QLocale> found = QLocale::matchingLocales(language, QLocale::AnyScript, territory);
    return found.isEmpty() ? QLocale::c() : found.first();
}

} // namespace

class TestDateTexts : public QObject {
    Q_OBJECT

private slots:
    // Each expected pattern is one of three, chosen by the order of year, month and day number in
    // the long format. Text in quotes and the weekday do not count towards that order.
    void patterns_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("year first") << "yyyy MMMM d, dddd" << "yyyy MMM d";
        QTest::newRow("weekday, month, day") << "dddd, MMMM d, yyyy" << "MMM d, yyyy";
        QTest::newRow("day first") << "dddd, d. MMMM yyyy" << "d MMM yyyy";
        // The quoted part holds a y and an M before the day. If they counted, the format would
        // look year first and give "yyyy MMM d".
        QTest::newRow("quoted y and M") << "dddd , 'lyM' d 'na' MMMM, yyyy" << "d MMM yyyy";
        QTest::newRow("quoted y before month") << "'year' MMMM d yyyy" << "MMM d, yyyy";
        // A run of four d is the weekday's name, so this format has no day number and gets the
        // day-first pattern, even though the month stands before the year.
        QTest::newRow("no short day run") << "dddd MMMM yyyy" << "d MMM yyyy";
        // A leading year decides the pattern even when no day number follows it.
        QTest::newRow("year without day") << "yyyy MMMM" << "yyyy MMM d";
        QTest::newRow("year after day") << "d yyyy MMMM" << "d MMM yyyy";
        QTest::newRow("two-letter day") << "MM/dd/yyyy" << "MMM d, yyyy";
        QTest::newRow("unclosed quote") << "dd 'MMMM yyyy" << "d MMM yyyy";
        // With nothing to order by, the day-first pattern is the fallback.
        QTest::newRow("empty") << "" << "d MMM yyyy";
    }
    void patterns()
    {
        QFETCH(QString, format);
        QFETCH(QString, pattern);
        QCOMPARE(calendar::dayPattern(format), pattern);
    }

    // Real locales for each case; each row first checks that the locale's format still has the
    // shape the row is about.
    void realLocales_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("shape"); // a regular expression the long format matches
        QTest::addColumn<QString>("pattern");
        QTest::newRow("Japanese: year first") << realLocale(QLocale::Japanese, QLocale::Japan)
                                              << "^yyyy" << "yyyy MMM d";
        QTest::newRow("Lithuanian: year, quoted text, month, day, weekday")
            << realLocale(QLocale::Lithuanian, QLocale::Lithuania) << "^yyyy '[^']*'.*MMMM d.*dddd"
            << "yyyy MMM d";
        QTest::newRow("US English: weekday, then month before day")
            << realLocale(QLocale::English, QLocale::UnitedStates) << "^dddd, MMMM d" << "MMM d, yyyy";
        QTest::newRow("German: day before month") << realLocale(QLocale::German, QLocale::Germany)
                                                  << "^dddd, d\\. MMMM" << "d MMM yyyy";
        // The weekday comes first here, so it is not enough to look at the start of the format:
        // the year only has to come before the day and month.
        QTest::newRow("Latvian: year before the quoted word and the day")
            << realLocale(QLocale::Latvian, QLocale::Latvia) << "^dddd, yyyy\\. '" << "yyyy MMM d";
        QTest::newRow("Ngiemboon: a quoted y before the day")
            << realLocale(QLocale::Ngiemboon, QLocale::Cameroon) << "'[^']*y[^']*'.*d.*MMMM.*yyyy"
            << "d MMM yyyy";
    }
    void realLocales()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, shape);
        QFETCH(QString, pattern);
        const QString format = locale.dateFormat(QLocale::LongFormat);
        // The match may lie anywhere in the format unless the shape starts with ^. On failure the
        // message is the format itself, which tells whether the locale data changed or dayPattern
        // did.
        QVERIFY2(QRegularExpression(shape).match(format).hasMatch(), qPrintable(format));
        const tasks::LocalDate day{2024, 3, 5};
        QCOMPARE(calendar::formatDay(day, locale), locale.toString(QDate(2024, 3, 5), pattern));
        // QLocale numbers weekdays from Monday as 1, so 2 is Tuesday, the weekday of March 5,
        // 2024. The label is the short weekday, a space and the same text formatDay gives.
        QCOMPARE(calendar::dayLabel(day, locale),
                 locale.dayName(2, QLocale::ShortFormat) + u' ' + locale.toString(QDate(2024, 3, 5), pattern));
    }

    void englishTexts()
    {
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        QCOMPARE(calendar::formatDay({2024, 3, 5}, us), QStringLiteral("Mar 5, 2024"));
        QCOMPARE(calendar::dayLabel({2024, 3, 5}, us), QStringLiteral("Tue Mar 5, 2024"));
        // The year is padded to four digits, so year 7 reads 0007.
        QCOMPARE(calendar::formatDay({7, 1, 9}, us), QStringLiteral("Jan 9, 0007"));
    }

    void rangeTexts_data()
    {
        QTest::addColumn<EventTime>("time");
        QTest::addColumn<QString>("text"); // %1 Tuesday's and %2 Wednesday's label, %4 10:00, %5 22:00, %6 00:00, %7 11:30
        const tasks::LocalDate tue{2024, 3, 5};
        // The end of an all-day time is the first day after it: March 5 to March 6 is one day, and
        // March 5 to March 8 reads Tuesday to Thursday March 7. An end on or before the start
        // still reads as the start day alone.
        QTest::newRow("all day, one day") << EventTime::forDays(tue, {2024, 3, 6}) << "%1, all day";
        QTest::newRow("all day, end equals start") << EventTime::forDays(tue, tue) << "%1, all day";
        QTest::newRow("all day, end before start") << EventTime::forDays(tue, {2024, 3, 1}) << "%1, all day";
        QTest::newRow("all day, three days") << EventTime::forDays(tue, {2024, 3, 8}) << "%1 – Thu Mar 7, 2024, all day";
        QTest::newRow("all day, two days") << EventTime::forDays(tue, {2024, 3, 7}) << "%1 – %2, all day";
        QTest::newRow("timed, one day") << EventTime::timed(utcMs("2024-03-05T10:00:00"), utcMs("2024-03-05T11:30:00"))
                                        << "%1, %4–%7";
        // An end exactly at midnight belongs to the day it closes, so 22:00 to 00:00 stays on
        // Tuesday. One second more, in the next row, brings in Wednesday's label, while the clock
        // still reads 00:00 because seconds are not shown.
        QTest::newRow("22:00 to midnight") << EventTime::timed(utcMs("2024-03-05T22:00:00"), utcMs("2024-03-06T00:00:00"))
                                           << "%1, %5–%6";
        QTest::newRow("22:00 to 00:00:01") << EventTime::timed(utcMs("2024-03-05T22:00:00"), utcMs("2024-03-06T00:00:01"))
                                           << "%1, %5 – %2, %6";
        // A reversed range is neither swapped nor given a second day: both clock times appear in
        // the order they were passed, under the start's day.
        QTest::newRow("end before start") << EventTime::timed(utcMs("2024-03-05T22:00:00"), utcMs("2024-03-05T10:00:00"))
                                          << "%1, %5–%4";
        QTest::newRow("zero length") << EventTime::timed(utcMs("2024-03-05T10:00:00"), utcMs("2024-03-05T10:00:00"))
                                     << "%1, %4–%4";
    }
    void rangeTexts()
    {
        QFETCH(EventTime, time);
        QFETCH(QString, text);
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        const QTimeZone utc = tasks::timeZone(QStringLiteral("UTC"));
        // The piece at index i fills marker i + 1. The empty third piece only keeps the clock
        // times at %4 and up; no row uses %3.
        const QStringList pieces = {calendar::dayLabel({2024, 3, 5}, us), calendar::dayLabel({2024, 3, 6}, us),
                                    QString(), clock(10, 0, us), clock(22, 0, us), clock(0, 0, us),
                                    clock(11, 30, us)};
        QString expected = text;
        // The markers are replaced by number because QString::arg would fill the lowest marker
        // left, which goes wrong for rows that skip some, such as "%1, %5–%4".
        for (qsizetype i = 0; i < pieces.size(); ++i)
            expected.replace(u'%' + QString::number(i + 1), pieces[i]);
        QCOMPARE(calendar::timeRangeText(time, utc, us), expected);
    }

    void stackedAndShortTexts()
    {
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        const QTimeZone utc = tasks::timeZone(QStringLiteral("UTC"));
        // These dates span four days, yet both short forms say only "All day" and leave the dates
        // out.
        const EventTime allDay = EventTime::forDays({2024, 3, 5}, {2024, 3, 9});
        QCOMPARE(calendar::stackedTimeText(allDay, utc, us), QStringLiteral("All day"));
        QCOMPARE(calendar::shortTimeRangeText(allDay, utc, us), QStringLiteral("All day"));
        const EventTime oneDay = EventTime::timed(utcMs("2024-03-05T22:00:00"), utcMs("2024-03-06T00:00:00"));
        QCOMPARE(calendar::stackedTimeText(oneDay, utc, us), clock(22, 0, us) + u'\n' + clock(0, 0, us));
        QCOMPARE(calendar::shortTimeRangeText(oneDay, utc, us), clock(22, 0, us) + dash + clock(0, 0, us));
        // Once the range runs past midnight, both ends get a short weekday. The range above ends
        // at midnight itself and has none.
        const EventTime overnight = EventTime::timed(utcMs("2024-03-05T22:00:00"), utcMs("2024-03-06T01:15:00"));
        QCOMPARE(calendar::stackedTimeText(overnight, utc, us),
                 QStringLiteral("Tue ") + clock(22, 0, us) + QStringLiteral("\nWed ") + clock(1, 15, us));
        QCOMPARE(calendar::shortTimeRangeText(overnight, utc, us),
                 QStringLiteral("Tue ") + clock(22, 0, us) + rangeDash + QStringLiteral("Wed ") + clock(1, 15, us));
        // The same event seen from Berlin ends on the next day there too, and reads in Berlin's clock.
        const QTimeZone berlin = tasks::timeZone(QStringLiteral("Europe/Berlin"));
        // Berlin is one hour ahead of UTC in early March, so 22:00 and 01:15 become 23:00 and
        // 02:15.
        QCOMPARE(calendar::shortTimeRangeText(overnight, berlin, us),
                 QStringLiteral("Tue ") + clock(23, 0, us) + rangeDash + QStringLiteral("Wed ") + clock(2, 15, us));
        // Seen from New York it lies within Tuesday.
        const QTimeZone newYork = tasks::timeZone(QStringLiteral("America/New_York"));
        // New York is five hours behind UTC on this date, so the ends become 17:00 and 20:15, both
        // on Tuesday, and the weekdays disappear. The day split is thus decided in the viewer's
        // zone, not in UTC.
        QCOMPARE(calendar::stackedTimeText(overnight, newYork, us), clock(17, 0, us) + u'\n' + clock(20, 15, us));
    }

    // A locale whose short time has seconds (the C locale, what LC_ALL=C gives) still shows clock
    // times as hours and minutes.
    void cLocaleTimesHaveNoSeconds()
    {
        const QLocale c = QLocale::c();
        // Guards the premise: if the C locale's short time had no seconds, the checks below would
        // pass without showing that seconds are dropped.
        QVERIFY(c.timeFormat(QLocale::ShortFormat).contains(u's'));
        const QTimeZone utc = tasks::timeZone(QStringLiteral("UTC"));
        const EventTime meeting = EventTime::timed(utcMs("2024-03-05T08:30:00"), utcMs("2024-03-05T09:15:00"));
        QCOMPARE(calendar::shortTimeRangeText(meeting, utc, c), QStringLiteral("08:30") + dash + QStringLiteral("09:15"));
        QCOMPARE(calendar::timeRangeText(meeting, utc, c),
                 calendar::dayLabel({2024, 3, 5}, c) + QStringLiteral(", 08:30") + dash + QStringLiteral("09:15"));
        QCOMPARE(calendar::stackedTimeText(meeting, utc, c), QStringLiteral("08:30\n09:15"));
    }

    // The first two columns say which kinds are shown. With both off the text says they are
    // hidden, and the today column makes no difference.
    void emptyDayTexts_data()
    {
        QTest::addColumn<bool>("events");
        QTest::addColumn<bool>("tasks");
        QTest::addColumn<bool>("today");
        QTest::addColumn<QString>("text");
        QTest::newRow("all, today") << true << true << true << "No events or tasks for today";
        QTest::newRow("all, other day") << true << true << false << "No events or tasks on this day";
        QTest::newRow("events, today") << true << false << true << "No events for today";
        QTest::newRow("events, other day") << true << false << false << "No events on this day";
        QTest::newRow("tasks, today") << false << true << true << "No tasks due today";
        QTest::newRow("tasks, other day") << false << true << false << "No tasks due on this day";
        QTest::newRow("hidden, today") << false << false << true << "Events and tasks are hidden";
        QTest::newRow("hidden, other day") << false << false << false << "Events and tasks are hidden";
    }
    void emptyDayTexts()
    {
        QFETCH(bool, events);
        QFETCH(bool, tasks);
        QFETCH(bool, today);
        QFETCH(QString, text);
        QCOMPARE(calendar::emptyDayText(events, tasks, today), text);
    }

    void otherZoneLabels_data()
    {
        QTest::addColumn<EventTime>("time");
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<QString>("label"); // empty: none
        // In July Berlin and Paris share the offset UTC+2, which the second row needs: there the
        // label appears because the zone ids differ, not the clock times.
        const qint64 t = utcMs("2024-07-01T12:00:00");
        QTest::newRow("same zone") << EventTime::timed(t, t + 1, QStringLiteral("Europe/Berlin")) << "Europe/Berlin" << "";
        QTest::newRow("same offset, other id") << EventTime::timed(t, t + 1, QStringLiteral("Europe/Paris"))
                                               << "Europe/Berlin" << "Europe/Paris";
        QTest::newRow("other offset") << EventTime::timed(t, t + 1, QStringLiteral("Asia/Kathmandu"))
                                      << "Europe/Berlin" << "Asia/Kathmandu";
        // An id that names no known zone gives no label, just like a time without a zone.
        QTest::newRow("unknown id") << EventTime::timed(t, t + 1, QStringLiteral("Mars/Olympus_Mons"))
                                    << "Europe/Berlin" << "";
        QTest::newRow("no zone") << EventTime::timed(t, t + 1) << "Europe/Berlin" << "";
        QTest::newRow("all day") << EventTime::forDays({2024, 7, 1}, {2024, 7, 2}) << "Europe/Berlin" << "";
    }
    void otherZoneLabels()
    {
        QFETCH(EventTime, time);
        QFETCH(QString, viewer);
        QFETCH(QString, label);
        // No label arrives as an empty optional; value_or turns it into the empty text the rows
        // use for it.
        const auto found = calendar::otherZoneLabel(time, tasks::timeZone(viewer));
        QCOMPARE(found.value_or(QString()), label);
    }

    // The days and clock times of ranges around the changes of zones with whole-hour, half-hour
    // and quarter-hour offsets, compared with zoneinfo.
    void rangeDaysAgreeWithZoneinfo()
    {
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        QList<std::tuple<QString, qint64, qint64>> ranges;
        for (const QString &zoneId : testing::calendarTestZones()) {
            // Kathmandu keeps one offset all year now; its clocks went from UTC+5:30 to UTC+5:45
            // at the start of 1986, so that year supplies a quarter-hour change.
            QList<qint64> instants = testing::instantsAroundChanges(zoneId, 2024, 2024);
            if (zoneId == QLatin1String("Asia/Kathmandu"))
                instants += testing::instantsAroundChanges(zoneId, 1986, 1986);
            for (const qint64 t : instants) {
                // The lengths are zero, one second, 30 minutes, 2 hours, 23 hours and 25 hours.
                // The last two are as long as the days on which clocks go one hour forward or
                // back.
                for (const qint64 length : {0LL, 1000LL, 1'800'000LL, 7'200'000LL, 82'800'000LL, 90'000'000LL})
                    ranges.append({zoneId, t, t + length});
            }
        }
        QList<QByteArray> questions;
        for (const auto &[zone, start, end] : ranges) {
            const QByteArray z = zone.toUtf8();
            // Four questions per range, in the order start day, start clock, end day, end clock;
            // the loop below relies on it when it reads answers 4 * i to 4 * i + 3. The end day is
            // asked one second early so that an end at midnight counts for the day before, while
            // the end clock is asked at the end itself.
            questions << "day " + z + ' ' + QByteArray::number(start) << "clock " + z + ' ' + QByteArray::number(start)
                      << "day " + z + ' ' + QByteArray::number(end - 1000)
                      << "clock " + z + ' ' + QByteArray::number(end);
        }
        const QList<QByteArray> answers = testing::askPython(testing::kZoneOracleProgram, questions);
        // QCOMPARE leaves the slot on a mismatch, so the indexing below never runs past a short
        // list of answers.
        QCOMPARE(answers.size(), questions.size());
        for (qsizetype i = 0; i < ranges.size(); ++i) {
            const auto &[zone, start, end] = ranges[i];
            const auto startDay = *tasks::parseLocalDate(QString::fromLatin1(answers[4 * i]));
            const auto endDay = *tasks::parseLocalDate(QString::fromLatin1(answers[4 * i + 2]));
            const QList<QByteArray> startClock = answers[4 * i + 1].split(' ');
            const QList<QByteArray> endClock = answers[4 * i + 3].split(' ');
            const QString first = calendar::dayLabel(startDay, us) + QStringLiteral(", ")
                                  + clock(startClock[0].toInt(), startClock[1].toInt(), us);
            const QString last = clock(endClock[0].toInt(), endClock[1].toInt(), us);
            // The test is "later than", not "different from": a zero-length range starting at
            // midnight has its end day asked one second earlier, which gives the day before the
            // start, and it must still read as one day.
            const QString expected = endDay > startDay
                                         ? first + rangeDash + calendar::dayLabel(endDay, us) + QStringLiteral(", ") + last
                                         : first + dash + last;
            const QString ours = calendar::timeRangeText(EventTime::timed(start, end), tasks::timeZone(zone), us);
            QVERIFY2(ours == expected, qPrintable(QStringLiteral("%1 %2-%3: %4, expected %5")
                                                      .arg(zone).arg(start).arg(end).arg(ours, expected)));
        }
    }
};

VELM_TEST_GUILESS_MAIN(TestDateTexts)

#include "tst_datetexts.moc"

} // namespace tst_datetexts

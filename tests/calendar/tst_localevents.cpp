/*
 * Checks the conversion between stored local events and calendar events in both directions, and
 * the time offered for a new event. The conversion tests start from one timed record and change
 * only the fields they are about, so an expectation not set in a test comes from that record.
 * Default times are checked first against rows written as wall times, then against a Python
 * program around clock changes.
 */
#include "pythonoracle.h"
#include "zoneoracle.h"
#include "calendar/localevents.h"
#include "document/zones.h"
#include "tests/testmain.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

namespace tst_localevents {

using namespace velm;
using calendar::EventTime;

namespace {

const QString kId = QStringLiteral("0190a5b2-7c3d-7e4f-8a9b-0c1d2e3f4a5b");

// The values are chosen to show what conversion does to them: the padded location and the line
// break in the details must survive, revision 4 becomes text, and createdAt and updatedAt differ
// so that a mix-up shows. The event lasts one hour, and its start and end dates are left unset.
payload::LocalEvent timedLocal()
{
    payload::LocalEvent local;
    local.id = kId;
    local.title = QStringLiteral("Dentist");
    local.startAt = 1'717'000'000'000;
    local.endAt = 1'717'003'600'000;
    local.timeZone = QStringLiteral("Europe/Berlin");
    local.location = QStringLiteral("  Main St  ");
    local.details = QStringLiteral("Bring\ncard");
    local.revision = 4;
    local.createdAt = 10;
    local.updatedAt = 20;
    return local;
}

} // namespace

class TestLocalEvents : public QObject {
    Q_OBJECT

private slots:
    void timedLocalEventBecomesEvent()
    {
        const calendar::Event event = calendar::fromLocalEvent(timedLocal());
        QCOMPARE(event.key, QStringLiteral("local/velmora/") + kId);
        QVERIFY(calendar::isLocalEventKey(event.key));
        QCOMPARE(calendar::localEventId(event.key), std::optional<QString>(kId));
        // The key has to be the one eventKey builds from the three ids, so code holding only those
        // ids arrives at the same event.
        QCOMPARE(event.key, calendar::eventKey(event.connectionId, event.calendarId, event.providerEventId));
        QCOMPARE(event.connectionId, QStringLiteral("local"));
        QCOMPARE(event.calendarId, QStringLiteral("velmora"));
        QCOMPARE(event.title, QStringLiteral("Dentist"));
        QCOMPARE(event.time, EventTime::timed(1'717'000'000'000, 1'717'003'600'000, QStringLiteral("Europe/Berlin")));
        QCOMPARE(event.location, std::optional<QString>(QStringLiteral("  Main St  "))); // not cleaned here
        QCOMPARE(event.details, std::optional<QString>(QStringLiteral("Bring\ncard")));
        QCOMPARE(event.revision, std::optional<QString>(QStringLiteral("4")));
        // The record's updatedAt, 20, takes the place of a fetch time.
        QCOMPARE(event.fetchedAt, 20);
        QCOMPARE(event.removedAt, std::nullopt);
        QCOMPARE(event.status, calendar::EventStatus::confirmed);
        QCOMPARE(event.conferenceUrl, std::nullopt);
        QVERIFY(event.attendees.isEmpty());
    }

    // Ids are neither checked nor escaped. The slash inside this one stays in the key, which then
    // has four parts, so a key cannot be taken apart by splitting at every slash.
    void anyIdGivesALocalKey()
    {
        payload::LocalEvent local = timedLocal();
        local.id = QStringLiteral("not/a-uuid");
        const calendar::Event event = calendar::fromLocalEvent(local);
        QCOMPARE(event.key, QStringLiteral("local/velmora/not/a-uuid"));
        QVERIFY(calendar::isLocalEventKey(event.key));
    }

    // Unlike location and details, the title is changed on the way in: blanks alone become empty,
    // a line break becomes a space, and 700 characters are cut to 500.
    void titlesAreCleanedAndCut()
    {
        payload::LocalEvent local = timedLocal();
        local.title = QStringLiteral("   ");
        QCOMPARE(calendar::fromLocalEvent(local).title, QString());
        local.title = QStringLiteral("Two\nlines");
        QCOMPARE(calendar::fromLocalEvent(local).title, QStringLiteral("Two lines"));
        local.title = QString(700, u'x');
        QCOMPARE(calendar::fromLocalEvent(local).title.size(), 500);
    }

    // Each date is read by itself, and one that is unreadable or not in the calendar falls back to
    // 1970-01-01. With 30 February as the start, the end of 2 March is still kept.
    void allDayDates_data()
    {
        QTest::addColumn<QString>("startDate");
        QTest::addColumn<QString>("endDate");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::newRow("valid") << "2024-02-28" << "2024-03-01" << "2024-02-28" << "2024-03-01";
        QTest::newRow("30 February") << "2023-02-30" << "2023-03-02" << "1970-01-01" << "2023-03-02";
        QTest::newRow("unreadable end") << "2023-03-01" << "tomorrow" << "2023-03-01" << "1970-01-01";
        QTest::newRow("empty") << "" << "" << "1970-01-01" << "1970-01-01";
    }
    void allDayDates()
    {
        QFETCH(QString, startDate);
        QFETCH(QString, endDate);
        QFETCH(QString, start);
        QFETCH(QString, end);
        payload::LocalEvent local = timedLocal();
        local.allDay = true;
        local.startDate = startDate;
        local.endDate = endDate;
        const EventTime time = calendar::fromLocalEvent(local).time;
        QVERIFY(time.allDay);
        QCOMPARE(time.startDate.toString(), start);
        QCOMPARE(time.endDate.toString(), end);
        // The record still names Europe/Berlin, but an all-day time drops the zone.
        QCOMPARE(time.timeZone, std::nullopt);
    }

    // The whole text must be a number: 7x gives 0, not 7. An absent revision gives 1, so it stays
    // distinct from an unreadable one.
    void revisions_data()
    {
        QTest::addColumn<QString>("revision"); // "-": absent
        QTest::addColumn<int>("number");
        QTest::newRow("7") << "7" << 7;
        QTest::newRow("x7") << "x7" << 0;
        QTest::newRow("7x") << "7x" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("absent") << "-" << 1;
    }
    void revisions()
    {
        QFETCH(QString, revision);
        QFETCH(int, number);
        calendar::Event event = calendar::fromLocalEvent(timedLocal());
        event.revision = revision == QLatin1String("-") ? std::nullopt : std::optional<QString>(revision);
        QCOMPARE(calendar::toLocalEvent(event).revision, number);
    }

    // Comparing whole records also covers what the event holds under another name or type:
    // fetchedAt returns as updatedAt, the text 4 as the number 4, and removedAt as deletedAt.
    void toLocalEventFillsEveryField()
    {
        calendar::Event event = calendar::fromLocalEvent(timedLocal());
        event.removedAt = 99;
        const payload::LocalEvent local = calendar::toLocalEvent(event);
        payload::LocalEvent expected = timedLocal();
        expected.createdAt = 0; // an event carries no creation time
        expected.deletedAt = 99;
        QCOMPARE(local, expected);
    }

    void roundTrips_data()
    {
        QTest::addColumn<bool>("allDay");
        QTest::addColumn<bool>("withZone");
        QTest::addColumn<bool>("removed");
        QTest::newRow("timed") << false << true << false;
        QTest::newRow("timed without zone") << false << false << false;
        QTest::newRow("all day, removed") << true << false << true;
    }
    // Starts from an event, not a record, because a record would lose its createdAt on the way.
    // The title is already clean, so the cleaning leaves it as it is.
    void roundTrips()
    {
        QFETCH(bool, allDay);
        QFETCH(bool, withZone);
        QFETCH(bool, removed);
        calendar::Event event = calendar::fromLocalEvent(timedLocal());
        if (allDay)
            event.time = EventTime::forDays({2024, 12, 31}, {2025, 1, 2});
        else if (!withZone)
            event.time.timeZone.reset();
        if (removed)
            event.removedAt = 1234;
        // Done for every row, so that an absent location has to come back absent and not as an
        // empty string.
        event.location.reset();
        QCOMPARE(calendar::fromLocalEvent(calendar::toLocalEvent(event)), event);
    }

    // The two calls run on the same record on purpose. The first must clear the instants and zone
    // left by the timed record, the second the dates left by the first. Without that, a record
    // would carry two conflicting times.
    void setLocalEventTimeClearsTheOtherHalf()
    {
        payload::LocalEvent local = timedLocal();
        calendar::setLocalEventTime(local, EventTime::forDays({2024, 1, 5}, {2024, 1, 6}));
        QVERIFY(local.allDay);
        QCOMPARE(local.startDate, QStringLiteral("2024-01-05"));
        QCOMPARE(local.endDate, QStringLiteral("2024-01-06"));
        QCOMPARE(local.startAt, 0);
        QCOMPARE(local.endAt, 0);
        QCOMPARE(local.timeZone, std::nullopt);
        calendar::setLocalEventTime(local, EventTime::timed(5, 6));
        QVERIFY(!local.allDay);
        QVERIFY(local.startDate.isEmpty());
        QVERIFY(local.endDate.isEmpty());
        QCOMPARE(local.startAt, 5);
        QCOMPARE(local.endAt, 6);
        QCOMPARE(local.timeZone, std::nullopt);
        QCOMPARE(calendar::localEventTime(local), EventTime::timed(5, 6));
    }

    // On the current day the start is the next half hour of the local clock, and a time exactly on
    // one is kept: 10:00:00.000 stays, a millisecond more gives 10:30. On another day, past ones
    // included, it is 09:00.
    void defaultTimes_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("now");   // local wall time
        QTest::addColumn<QString>("day");   // the chosen day
        QTest::addColumn<QString>("start"); // local wall time
        QTest::newRow("on the half hour") << "Europe/Berlin" << "2024-06-10T10:00:00.000" << "2024-06-10"
                                          << "2024-06-10T10:00:00.000";
        QTest::newRow("a millisecond after") << "Europe/Berlin" << "2024-06-10T10:00:00.001" << "2024-06-10"
                                             << "2024-06-10T10:30:00.000";
        QTest::newRow("10:29:59") << "Europe/Berlin" << "2024-06-10T10:29:59.000" << "2024-06-10"
                                  << "2024-06-10T10:30:00.000";
        // Rounding up may leave the chosen day: 23:45 gives midnight of 11 June.
        QTest::newRow("23:45") << "Europe/Berlin" << "2024-06-10T23:45:00.000" << "2024-06-10"
                               << "2024-06-11T00:00:00.000";
        // Shows that rounding follows the local clock. 10:05 here is 04:20 UTC; rounding that to
        // 04:30 UTC would give 10:15 local time, not 10:30.
        QTest::newRow("+05:45 at 10:05") << "Asia/Kathmandu" << "2024-06-10T10:05:00.000" << "2024-06-10"
                                         << "2024-06-10T10:30:00.000";
        QTest::newRow("another day") << "Europe/Berlin" << "2024-06-10T10:05:00.000" << "2024-06-12"
                                     << "2024-06-12T09:00:00.000";
        QTest::newRow("a past day") << "Europe/Berlin" << "2024-06-10T10:05:00.000" << "2020-01-03"
                                    << "2020-01-03T09:00:00.000";
        // Instants before 1970 are negative, and integer division in C++ cuts toward zero.
        // Rounding up with (n + 29) / 30 turns -50 into 0, where -30 is right.
        QTest::newRow("before 1970") << "UTC" << "1960-03-04T07:10:00.500" << "1960-03-04"
                                     << "1960-03-04T07:30:00.000";
    }
    void defaultTimes()
    {
        QFETCH(QString, zone);
        QFETCH(QString, now);
        QFETCH(QString, day);
        QFETCH(QString, start);
        const QTimeZone tz = tasks::timeZone(zone);
        // Text without an offset is read as the machine's local time, so only its date and time of
        // day are taken and placed in the row's zone.
        const auto instant = [&](const QString &text) {
            const QDateTime wall = QDateTime::fromString(text, Qt::ISODateWithMs);
            return QDateTime(wall.date(), wall.time(), tz).toMSecsSinceEpoch();
        };
        const auto [s, e] = calendar::defaultNewEventTime(*tasks::parseLocalDate(day), instant(now), tz);
        QCOMPARE(s, instant(start));
        // The length is one hour in elapsed time, whatever the start.
        QCOMPARE(e - s, 3'600'000);
    }

    // New-event times around the changes of zones with whole-hour, half-hour and quarter-hour
    // offsets, for today, the day before and the day after, compared with zoneinfo.
    void defaultTimesAgreeWithZoneinfo()
    {
        // Both lists grow together, one entry per question, and the index is all that links a
        // question, our result and the answer.
        QList<QByteArray> questions;
        QList<std::pair<qint64, qint64>> ours;
        for (const QString &zoneId : testing::calendarTestZones()) {
            const QTimeZone zone = tasks::timeZone(zoneId);
            QList<qint64> instants = testing::instantsAroundChanges(zoneId, 2023, 2025);
            if (zoneId == QLatin1String("Asia/Kathmandu"))
                instants += testing::instantsAroundChanges(zoneId, 1986, 1986);
            for (const qint64 now : instants) {
                const tasks::LocalDate today = tasks::localDayAt(now, zone);
                // Shift 0 takes the half-hour rule, the other two the 09:00 rule, each close to a
                // clock change.
                for (qint64 shift = -1; shift <= 1; ++shift) {
                    const tasks::LocalDate day = tasks::addDays(today, shift);
                    questions.append("default " + zoneId.toUtf8() + ' ' + testing::dateArgs(day) + ' '
                                     + QByteArray::number(now));
                    ours.append(calendar::defaultNewEventTime(day, now, zone));
                }
            }
        }
        const QList<QByteArray> answers = testing::askPython(testing::kZoneOracleProgram, questions);
        QCOMPARE(answers.size(), questions.size());
        for (qsizetype i = 0; i < questions.size(); ++i) {
            // The program's answer is start and end in milliseconds with one space between. The
            // comparison is by bytes, so this text has to keep exactly that form.
            const QByteArray mine = QByteArray::number(ours[i].first) + ' ' + QByteArray::number(ours[i].second);
            QVERIFY2(mine == answers[i], questions[i] + ": ours " + mine + ", zoneinfo " + answers[i]);
        }
    }
};

VELM_TEST_GUILESS_MAIN(TestLocalEvents)

#include "tst_localevents.moc"

} // namespace tst_localevents

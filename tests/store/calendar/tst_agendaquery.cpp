// The agenda reads its candidates through two indexes (start and length) instead of every event
// that starts before the range's end. Both forms must give the same events for any range in any
// zone: zero-length events at the range's start, multi-day and long events, all-day events with
// odd ends, local events, deleted ones and hidden calendars.

#include "clockedlibrary.h"

#include "store/calendar/calendartables.h"
#include "store/core/library.h"
#include "store/core/nativerows.h"

#include "document/timecodec.h"
#include "document/zones.h"
#include "tests/testmain.h"

#include <QTest>
#include <QTimeZone>
#include <algorithm>

namespace tst_agendaquery {

using namespace velm;
using velm::testing::ClockedLibrary;

namespace {

const QString account = QStringLiteral("acct");
constexpr qint64 hourMs = 3600000;
constexpr qint64 dayMs = 24 * hourMs;
// Berlin moves its clocks on this day; Santiago moves them at midnight a week later.
const qint64 pivot = *time::parseIsoUtc(QStringLiteral("2025-03-30T00:00:00Z"));
// The pivot's date without a zone. Each test turns it into midnight of its own zone, which the UTC
// instant above is not.
const tasks::LocalDate pivotDay = *tasks::parseLocalDate(QStringLiteral("2025-03-30"));

// Lengths around the bound between short events (read by start) and long ones (read by length).
const QList<qint64> timedLengths{0, hourMs, 23 * hourMs, 7 * dayMs, 8 * dayMs, 8 * dayMs + hourMs, 9 * dayMs,
                                 9 * dayMs + 2 * hourMs, 20 * dayMs, 40 * dayMs};
// Days from the first date to the end date. Zero puts the end on the start, while 8, 9 and 10 lie
// around the same bound as the timed lengths.
const QList<int> dayLengths{0, 1, 2, 8, 9, 10, 31, 60};
const QStringList zones{QStringLiteral("UTC"), QStringLiteral("Etc/GMT+12"), QStringLiteral("Pacific/Kiritimati"),
                        QStringLiteral("Europe/Berlin"), QStringLiteral("America/Santiago")};

// A deadline of no length at midnight of the day in the zone.
QString zeroLengthId(const QString &zone, const tasks::LocalDate &day)
{
    // The id names the zone and the day, so a test can rebuild the key of the one deadline it
    // looks for.
    return QStringLiteral("zero %1 %2").arg(zone, day.toString());
}

// Makes an event with everything but its time, which the caller must set. The optional fields
// depend on the id alone, so the rows are the same in every run.
calendar::Event fetched(const QString &calendarId, const QString &id)
{
    calendar::Event e;
    e.connectionId = account;
    e.calendarId = calendarId;
    e.providerEventId = id;
    // The calendar is part of the key, so the same id in both calendars gives two separate events.
    e.key = calendar::eventKey(account, calendarId, id);
    e.title = id;
    e.fetchedAt = pivot;
    // Every column filled on some rows and empty on others, so that reading them is compared.
    e.attendees = {QStringLiteral("ann@example.com"), QStringLiteral("Zo\u00eb ") + id};
    // An even id length fills these fields: t1 gets a location, t10 does not.
    if (id.size() % 2 == 0) {
        e.location = QStringLiteral("Room ") + id;
        e.organizer = QStringLiteral("lena@example.com");
        e.details = QStringLiteral("Line one\nline two");
    }
    // Combined with the length rule above, t3 and t103 get both a series and a location, while t13
    // gets the series alone. The direct read test needs some rows with both.
    if (id.endsWith(u'3')) {
        e.seriesId = QStringLiteral("series");
        e.originalStart = QStringLiteral("2025-03-01T10:00:00Z");
        e.conferenceUrl = QStringLiteral("https://meet.example.com/") + id;
        e.revision = QStringLiteral("r1");
        e.status = calendar::EventStatus::tentative;
    }
    return e;
}

// For comparing reads whose order is not under test. Duplicates are kept, so an event returned
// twice still makes a difference.
QStringList sortedKeys(const QList<calendar::Event> &events)
{
    QStringList out;
    for (const calendar::Event &e : events)
        out.append(e.key);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

class AgendaQuery : public QObject {
    Q_OBJECT

    ClockedLibrary *lib = nullptr;

private slots:
    // Runs once before all the tests. They share this library and none of them changes its rows,
    // so their order is of no importance.
    void initTestCase()
    {
        lib = new ClockedLibrary;
        ClockedLibrary &l = *lib;
        calendar::Connection c;
        c.id = account;
        c.provider = calendar::Provider::google;
        c.account = QStringLiteral("a@example.com");
        l->saveCalendarConnection(c);
        l->replaceCalendars(account, {calendar::CalendarInfo(account, QStringLiteral("shown"), QStringLiteral("S"), std::nullopt),
                                      calendar::CalendarInfo(account, QStringLiteral("hidden"), QStringLiteral("H"), std::nullopt)});
        // Deselected but filled like the other: an agenda that ignored the selection would return
        // its events too.
        l->setCalendarSelected(account, QStringLiteral("hidden"), false);

        // Both calendars get the same ids and times, so a hidden event that slips through can be
        // told by its calendar alone.
        for (const QString &calendarId : {QStringLiteral("shown"), QStringLiteral("hidden")}) {
            calendar::EventChanges changes;
            int n = 0;
            // Timed events starting every 7 hours from 50 days before the pivot to 10 days after.
            for (qint64 start = pivot - 50 * dayMs; start < pivot + 10 * dayMs; start += 17 * hourMs) {
                for (qint64 length : timedLengths) {
                    calendar::Event e = fetched(calendarId, QStringLiteral("t%1").arg(++n));
                    e.time = calendar::EventTime::timed(start, start + length, QStringLiteral("Europe/Berlin"));
                    changes.events.append(e);
                }
            }
            // One deadline per zone and day, at that zone's midnight, so any whole-day range
            // starting on these days has an event of no length at its first instant.
            for (const QString &zone : zones) {
                for (int offset = -40; offset <= 3; ++offset) {
                    const tasks::LocalDate day = tasks::addDays(pivotDay, offset);
                    calendar::Event e = fetched(calendarId, zeroLengthId(zone, day));
                    const qint64 midnight = tasks::localTimeToMs(day, 0, 0, tasks::timeZone(zone));
                    e.time = calendar::EventTime::timed(midnight, midnight, zone);
                    changes.events.append(e);
                }
            }
            // A provider's end before its start.
            calendar::Event backwards = fetched(calendarId, QStringLiteral("backwards"));
            // Ends a day before it starts, which no stored length above covers.
            backwards.time = calendar::EventTime::timed(pivot, pivot - dayMs, std::nullopt);
            changes.events.append(backwards);
            // Starts go back 70 days because the longest event lasts 60: some long ones end before
            // the pivot, others reach across it. 81 starts with 8 lengths make 648 events in each
            // calendar.
            for (int offset = -70; offset <= 10; ++offset) {
                for (int length : dayLengths) {
                    calendar::Event e = fetched(calendarId, QStringLiteral("d%1").arg(++n));
                    const tasks::LocalDate first = tasks::addDays(pivotDay, offset);
                    e.time = calendar::EventTime::forDays(first, tasks::addDays(first, length));
                    changes.events.append(e);
                }
            }
            l->applyCalendarChanges(changes, account, calendarId, std::nullopt, false, std::nullopt);
        }

        l->transaction([&] {
            int n = 0;
            for (qint64 start = pivot - 50 * dayMs; start < pivot + 10 * dayMs; start += 31 * hourMs) {
                for (qint64 length : timedLengths) {
                    if (length == 0)
                        continue; // local events always last
                    payload::LocalEvent local;
                    local.title = QStringLiteral("Local %1").arg(++n);
                    local.startAt = start;
                    local.endAt = start + length;
                    local.timeZone = QStringLiteral("America/Santiago");
                    const calendar::Event made = l->createLocalEvent(local, QString(), QString());
                    // Deletes every fifth timed local event after creating it, so the queries have
                    // removed rows to deal with.
                    if (n % 5 == 0)
                        l->deleteLocalEvent(made.providerEventId, QString());
                }
            }
            // Every third day will do here: 27 starts with seven lengths are 189 events.
            for (int offset = -70; offset <= 10; offset += 3) {
                for (int length : dayLengths) {
                    if (length == 0)
                        continue;
                    payload::LocalEvent local;
                    local.title = QStringLiteral("Local day %1").arg(++n);
                    local.allDay = true;
                    local.startDate = tasks::addDays(pivotDay, offset).toString();
                    // The end date follows the same count as for fetched events: a length of 1
                    // ends on the date after the start.
                    local.endDate = tasks::addDays(pivotDay, offset + length).toString();
                    l->createLocalEvent(local, QString(), QString());
                }
            }
        });
    }

    void cleanupTestCase() { delete lib; }

    // Five zones with a day, a week and a month each, 15 rows in all.
    void boundedQueryGivesThePlainRows_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<int>("days");
        for (const QString &zone : zones) {
            for (int days : {1, 7, 31})
                QTest::addRow("%s, %d days", qPrintable(zone), days) << zone << days;
        }
    }

    // Compares the candidates of the two query forms, before any overlap test has thinned them
    // out.
    void boundedQueryGivesThePlainRows()
    {
        QFETCH(QString, zone);
        QFETCH(int, days);
        const QTimeZone tz = tasks::timeZone(zone);
        QVERIFY(tz.isValid());
        const QSqlDatabase &db = (*lib)->database();
        // Starts on the day before the pivot, on it and after it, so ranges begin on either side
        // of Berlin's clock change.
        for (int offset = -1; offset <= 1; ++offset) {
            const tasks::LocalDate day = tasks::addDays(pivotDay, offset);
            const qint64 from = tasks::localTimeToMs(day, 0, 0, tz);
            const qint64 to = tasks::localTimeToMs(tasks::addDays(day, days), 0, 0, tz);
            // Whole days in the zone, and ranges that start exactly on an event's start or end.
            for (const auto &[a, b] : {std::pair{from, to}, std::pair{from - 8 * dayMs - 60000, from - 8 * dayMs}}) {
                // Only the last argument differs between the two calls. Besides the whole days,
                // the loop asks for the single minute that ends exactly eight days before from,
                // where short and long events meet.
                const QStringList plain = sortedKeys(store::agendaCandidates(db, a, b, true, store::AgendaQuery::plain));
                const QStringList bounded =
                    sortedKeys(store::agendaCandidates(db, a, b, true, store::AgendaQuery::bounded));
                QCOMPARE(bounded, plain);
                // Two forms that both find nothing would agree too, so each range must have
                // candidates.
                QVERIFY(!plain.isEmpty());
            }
        }
    }

    // The agenda itself over the bounded rows: every event the overlap test takes from the plain
    // rows, in start order, and nothing from the hidden calendar or deleted local events.
    void agendaIsThePlainRowsThatOverlap_data()
    {
        // The ranges take in the pivot day in four zones. The month from 2025-02-28, for example,
        // runs 31 days up to the start of 2025-03-31.
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("day");
        QTest::addColumn<int>("days");
        QTest::newRow("Berlin's change") << "Europe/Berlin" << "2025-03-30" << 1;
        QTest::newRow("week in UTC-12") << "Etc/GMT+12" << "2025-03-28" << 7;
        QTest::newRow("month in UTC+14") << "Pacific/Kiritimati" << "2025-02-28" << 31;
        QTest::newRow("Santiago") << "America/Santiago" << "2025-03-29" << 2;
    }

    void agendaIsThePlainRowsThatOverlap()
    {
        QFETCH(QString, zone);
        QFETCH(QString, day);
        QFETCH(int, days);
        const QTimeZone tz = tasks::timeZone(zone);
        const tasks::LocalDate first = *tasks::parseLocalDate(day);
        const qint64 from = tasks::localTimeToMs(first, 0, 0, tz);
        const qint64 to = tasks::localTimeToMs(tasks::addDays(first, days), 0, 0, tz);
        // Start first, key second: sorting the pairs gives the order the agenda must have, with
        // equal starts ordered by key.
        QList<std::pair<qint64, QString>> expected;
        for (const calendar::Event &e :
             store::agendaCandidates((*lib)->database(), from, to, true, store::AgendaQuery::plain)) {
            // Candidates may include events outside the range, and the overlap test removes them.
            // The zone is passed because an all-day event begins at a different instant in each.
            if (e.time.overlaps(from, to, tz))
                expected.append({e.time.startMs(tz), e.key});
        }
        std::sort(expected.begin(), expected.end());
        QStringList expectedKeys;
        for (const auto &entry : expected)
            expectedKeys.append(entry.second);

        const QList<calendar::Event> agenda = (*lib)->agenda(from, to, tz, true);
        QStringList got;
        for (const calendar::Event &e : agenda) {
            got.append(e.key);
            // Checked apart from the list. A hidden event let through by both query forms would
            // stand in expectedKeys as well, and the comparison alone would not notice it.
            QVERIFY2(e.calendarId != QLatin1String("hidden"), qPrintable(e.key));
            // The same goes for deleted local events.
            QVERIFY(!e.removedAt);
        }
        // Compares the lists as they are, so the order counts as well as the contents.
        QCOMPARE(got, expectedKeys);
        // A deadline at the range's first instant belongs to it; one at its end doesn't.
        QVERIFY(got.contains(calendar::eventKey(account, QStringLiteral("shown"), zeroLengthId(zone, first))));
        // In the Berlin row the range ends at midnight of 2025-03-31. A deadline stored at that
        // very instant belongs to the next day and has to be missing.
        QVERIFY(!got.contains(
            calendar::eventKey(account, QStringLiteral("shown"), zeroLengthId(zone, tasks::addDays(first, days)))));
    }

    // The agenda reads its fetched rows straight off SQLite; each event must be the one read
    // through QSqlQuery, both by the same statement and by the single-event reader.
    void directReadsMatchQtReads_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<int>("days");
        for (const QString &zone : zones) {
            for (int days : {1, 31})
                QTest::addRow("%s, %d days", qPrintable(zone), days) << zone << days;
        }
    }

    // Asks for the same agenda with direct reads on and then off, and afterwards reads each
    // fetched event by itself.
    void directReadsMatchQtReads()
    {
        QFETCH(QString, zone);
        QFETCH(int, days);
        const QTimeZone tz = tasks::timeZone(zone);
        // Starts the day before the pivot and covers as many days as the row says: one day is 29
        // March alone, 31 days run to 29 April.
        const qint64 from = tasks::localTimeToMs(tasks::addDays(pivotDay, -1), 0, 0, tz);
        const qint64 to = tasks::localTimeToMs(tasks::addDays(pivotDay, days - 1), 0, 0, tz);
        // Without a handle the first read would take the general path as well, and the test would
        // compare that path with itself.
        QVERIFY(store::sqliteHandle((*lib)->database()) != nullptr);
        const QList<calendar::Event> direct = (*lib)->agenda(from, to, tz, true);
        store::allowDirectReads(false);
        QList<calendar::Event> general;
        const auto readGeneral = [&] { general = (*lib)->agenda(from, to, tz, true); };
        // Shows that direct reads really are off. The result is only noted here, because QVERIFY
        // returns from the function on failure and would leave them off for later tests.
        const bool handleHidden = store::sqliteHandle((*lib)->database()) == nullptr;
        // An exception must not leave direct reads off either, so the setting is put back before
        // it goes on.
        try {
            readGeneral();
        } catch (...) {
            store::allowDirectReads(true);
            throw;
        }
        store::allowDirectReads(true);
        QVERIFY(handleHidden);
        // Keys first, so that a missing event is told apart from one whose fields differ.
        QCOMPARE(sortedKeys(direct), sortedKeys(general));
        // Compares the events themselves, position by position, and therefore their order too.
        QVERIFY(direct == general);
        // Counts events with both a series and a location, rows in which most optional columns
        // hold a value.
        int rich = 0;
        for (const calendar::Event &e : direct) {
            // The single-event reader below is for fetched events, so local ones are left out.
            if (calendar::isLocalEventKey(e.key))
                continue;
            const std::optional<calendar::Event> single = (*lib)->fetchedEvent(e.key);
            // The optional is tested before it is read, so an event the reader can't find fails
            // with its key as the message.
            QVERIFY2(single && *single == e, qPrintable(e.key));
            rich += e.seriesId && e.location ? 1 : 0;
        }
        QVERIFY(direct.size() > 20);
        // If no such row were in the range, the optional columns would have been compared mostly
        // while empty.
        QVERIFY(rich > 0);
    }

    // A full refresh reads every stored event of a calendar straight off SQLite as well.
    void calendarEventsDirectMatchQtReads_data()
    {
        // The hidden calendar is read as well: its deselection keeps it out of the agenda, but its
        // events remain stored.
        QTest::addColumn<QString>("calendarId");
        QTest::newRow("shown") << QStringLiteral("shown");
        QTest::newRow("hidden") << QStringLiteral("hidden");
    }

    void calendarEventsDirectMatchQtReads()
    {
        QFETCH(QString, calendarId);
        // The same precondition as for the agenda: direct reads must be possible, or both lists
        // would come from one path.
        QVERIFY(store::sqliteHandle((*lib)->database()) != nullptr);
        const QList<calendar::Event> direct = (*lib)->calendarEvents(account, calendarId);
        store::allowDirectReads(false);
        QList<calendar::Event> general;
        // As above, the setting is put back on both ways out, before any check can return.
        try {
            general = (*lib)->calendarEvents(account, calendarId);
        } catch (...) {
            store::allowDirectReads(true);
            throw;
        }
        store::allowDirectReads(true);
        QCOMPARE(sortedKeys(direct), sortedKeys(general));
        QVERIFY(direct == general);
        // The 648 all-day events of each calendar alone exceed this, so a read limited to some
        // range of days would fall short.
        QVERIFY(direct.size() > 500);
        // Both calendars hold the same ids, so a mix-up between them would show in calendarId and
        // not in the number of events.
        QVERIFY(std::all_of(direct.begin(), direct.end(),
                            [&](const calendar::Event &e) { return e.calendarId == calendarId; }));
    }
};

VELM_TEST_GUILESS_MAIN(AgendaQuery)

#include "tst_agendaquery.moc"

} // namespace tst_agendaquery

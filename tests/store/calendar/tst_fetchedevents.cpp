/*
 * Tests the store of events fetched from calendar providers: connections, calendar lists, sync
 * cursors, and the agenda, lookup and search that read the events back. Small builders make
 * connections and events, prepare sets up one account with one calendar, and applyCalendarChanges
 * is the step through which fetched events enter. That calendar must exist first, because changes
 * for an unknown calendar are dropped. A recurring rule is that an event shown in a note outlives
 * its removal with a removal time, while one without a link is deleted. States the normal calls do
 * not produce, such as damaged rows or old removal times, are set with plain SQL.
 */
#include "clockedlibrary.h"

#include "store/core/library.h"

#include "document/timecodec.h"
#include "document/zones.h"
#include "tests/testmain.h"

#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>
#include <QTimeZone>

namespace tst_fetchedevents {

using namespace velm;
using velm::testing::ClockedLibrary;

namespace {

// Used both by prepare and by the event builder, so built events belong to the connection that
// prepare saves.
const QString account = QStringLiteral("acct");

// Turns an ISO time into milliseconds since the epoch. The result is dereferenced unchecked, so
// the text must be a valid UTC time.
qint64 at(const char *iso)
{
    return *time::parseIsoUtc(QString::fromLatin1(iso));
}

calendar::Connection connection(const QString &id, calendar::ConnectionState state = calendar::ConnectionState::connected)
{
    calendar::Connection c;
    c.id = id;
    c.provider = calendar::Provider::google;
    // The account name is derived from the id, so two connections with different ids never share
    // one.
    c.account = id + QStringLiteral("@example.com");
    c.state = state;
    return c;
}

// Builds an event with known values in the fields that tests compare. An id of "a" in the default
// calendar gives the key google/cal/a, the form in which the SQL statements and expectations below
// spell it.
calendar::Event timed(const QString &id, const char *start, const char *end, const QString &calendarId = QStringLiteral("cal"))
{
    calendar::Event e;
    e.key = QStringLiteral("google/") + calendarId + QLatin1Char('/') + id;
    e.connectionId = account;
    e.calendarId = calendarId;
    e.providerEventId = id;
    e.title = QStringLiteral("Event ") + id;
    e.time = calendar::EventTime::timed(at(start), at(end), QStringLiteral("Europe/Berlin"));
    // Two hours before the library's starting time of 12:00, so a fetch time set by the library
    // can be told from the one given here.
    e.fetchedAt = at("2025-06-01T10:00:00Z");
    return e;
}

calendar::Event allDay(const QString &id, const char *start, const char *end)
{
    // The times passed here are throwaway values; the call fills the other fields, and the time is
    // replaced by whole days below. The end day is exclusive, so 2024-03-01 to 2024-03-02 is one
    // day.
    calendar::Event e = timed(id, "2000-01-01T00:00:00Z", "2000-01-01T00:00:00Z");
    e.time = calendar::EventTime::forDays(*tasks::parseLocalDate(QString::fromLatin1(start)),
                                          *tasks::parseLocalDate(QString::fromLatin1(end)));
    return e;
}

// Keeps the order of the events, since the agenda and search tests check order as well as content.
QStringList keys(const QList<calendar::Event> &events)
{
    QStringList out;
    for (const auto &e : events)
        out.append(e.key);
    return out;
}

// Wraps events as a change set that has no removals, cancellations or removed series.
calendar::EventChanges storing(const QList<calendar::Event> &events)
{
    calendar::EventChanges changes;
    changes.events = events;
    return changes;
}

} // namespace

class FetchedEvents : public QObject {
    Q_OBJECT

    // One account with one shown calendar "cal".
    void prepare(ClockedLibrary &lib)
    {
        // Without both the connection and the calendar row, applied changes would write nothing
        // and later checks would fail for the wrong reason.
        lib->saveCalendarConnection(connection(account));
        lib->replaceCalendars(account, {calendar::CalendarInfo(account, QStringLiteral("cal"), QStringLiteral("Work"), std::nullopt)});
    }

    // A note that shows a link to the event key.
    void showInNote(ClockedLibrary &lib, const QString &eventKey)
    {
        // The number of links plus one, padded to eight digits, starts the id: the first is
        // 00000001-0000-4000-8000-000000000000. This stays unique because no test here deletes
        // link rows.
        const QString linkId = QStringLiteral("%1").arg(lib.count(QStringLiteral("calendar_links"), QStringLiteral("1")) + 1, 8, 10, QLatin1Char('0')) +
                               QStringLiteral("-0000-4000-8000-000000000000");
        // The link starts without a note. Creating the note with the card is what makes the event
        // count as shown, and so protects it from deletion.
        lib->addCalendarLink(eventKey, QString(), linkId);
        const QJsonObject document{
            {QStringLiteral("type"), QStringLiteral("doc")},
            {QStringLiteral("content"),
             QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("calendarEvent")},
                                    {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("linkId"), linkId}}}}}}};
        lib->createNote(QString(), QStringLiteral("Shows"), ClockedLibrary::prepared(document));
    }

private slots:
    void savingAConnectionTwiceKeepsItsFirstRow()
    {
        ClockedLibrary lib;
        calendar::Connection first = connection(QStringLiteral("c1"));
        lib->saveCalendarConnection(first);
        lib.setNow(QStringLiteral("2025-06-01T13:00:00Z"));
        // Saved an hour later but with a smaller id, so a list sorted by id would put it first and
        // fail the order check below.
        lib->saveCalendarConnection(connection(QStringLiteral("c0")));
        lib.setNow(QStringLiteral("2025-06-02T00:00:00Z"));
        calendar::Connection again = first;
        // Each field is given a new value to see which ones a second save may change: the provider
        // and creation time stay, while account, state, last success and error are replaced.
        again.provider = calendar::Provider::microsoft;
        again.account = QStringLiteral("renamed@example.com");
        again.state = calendar::ConnectionState::failing;
        again.lastSuccess = at("2025-05-01T00:00:00Z");
        again.lastError = QStringLiteral("timeout");
        lib->saveCalendarConnection(again);
        const auto stored = lib->calendarConnections();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(0).id, QStringLiteral("c1")); // first created stays first
        QCOMPARE(stored.at(0).provider, calendar::Provider::google);
        QCOMPARE(stored.at(0).account, again.account);
        QCOMPARE(stored.at(0).state, calendar::ConnectionState::failing);
        QCOMPARE(stored.at(0).lastSuccess, again.lastSuccess);
        QCOMPARE(stored.at(0).lastError, again.lastError);
        QCOMPARE(lib.value(QStringLiteral("SELECT created_at FROM calendar_connections WHERE id = 'c1'")).toString(),
                 QStringLiteral("2025-06-01T12:00:00.000Z"));
    }

    void unknownProvidersAndStatesReadSafely()
    {
        ClockedLibrary lib;
        // Written with SQL because the provider name is one the reader does not know. Such a row
        // is left out of the list and does not make the whole read fail.
        lib.run(QStringLiteral("INSERT INTO calendar_connections (id, provider, account, created_at) VALUES ('k', 'eventKit', 'a', 'x')"));
        lib->saveCalendarConnection(connection(QStringLiteral("g")));
        // An unreadable time affects just its own field: the connection is still listed, without a
        // last success.
        lib.run(QStringLiteral("UPDATE calendar_connections SET last_success = 'not a time' WHERE id = 'g'"));
        const auto stored = lib->calendarConnections();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.at(0).id, QStringLiteral("g"));
        QVERIFY(!stored.at(0).lastSuccess);
        calendar::Connection status = connection(QStringLiteral("g"), calendar::ConnectionState::needsReconnect);
        status.lastError = QStringLiteral("expired");
        lib->setCalendarConnectionStatus(status);
        QCOMPARE(lib->calendarConnections().at(0).state, calendar::ConnectionState::needsReconnect);
        lib->setCalendarConnectionStatus(connection(QStringLiteral("nobody"))); // changes nothing, no error
    }

    void calendarsAreListedByConnectionThenName()
    {
        ClockedLibrary lib;
        lib->saveCalendarConnection(connection(QStringLiteral("b")));
        // Saved after "b" yet expected before it, so the list follows the connection id and not
        // the order of creation.
        lib->saveCalendarConnection(connection(QStringLiteral("a")));
        // The colours test two cases: a hex colour is returned in upper case, and a word such as
        // red is dropped, leaving the calendar without a colour. The last argument marks the
        // second calendar as not selected.
        lib->replaceCalendars(QStringLiteral("b"), {calendar::CalendarInfo(QStringLiteral("b"), QStringLiteral("1"), QStringLiteral("zeta"), QStringLiteral("#a0b0c0")),
                                                    calendar::CalendarInfo(QStringLiteral("b"), QStringLiteral("2"), QStringLiteral("Alpha"), QStringLiteral("red"), false)});
        lib->replaceCalendars(QStringLiteral("a"), {calendar::CalendarInfo(QStringLiteral("a"), QStringLiteral("3"), QStringLiteral("beta"), std::nullopt)});
        QStringList names;
        for (const auto &c : lib->calendars(QString()))
            names.append(c.connectionId + QLatin1Char(':') + c.name);
        QCOMPARE(names, (QStringList{"a:beta", "b:Alpha", "b:zeta"}));
        const auto ofB = lib->calendars(QStringLiteral("b"));
        QCOMPARE(ofB.size(), 2);
        // Index 0 is Alpha, since the result is sorted by name and not by the ids 1 and 2.
        QCOMPARE(ofB.at(0).selected, false);
        QVERIFY(!ofB.at(0).color);
        QCOMPARE(ofB.at(1).color, QStringLiteral("#A0B0C0"));
    }

    void replacingTheListKeepsSelectionAndCursors()
    {
        ClockedLibrary lib;
        prepare(lib);
        // Adds a second calendar that a later list leaves out, to see what happens to its events
        // and its cursor.
        lib->replaceCalendars(account, {calendar::CalendarInfo(account, QStringLiteral("cal"), QStringLiteral("Work"), std::nullopt),
                                        calendar::CalendarInfo(account, QStringLiteral("gone"), QStringLiteral("Old"), std::nullopt)});
        lib->setCalendarSelected(account, QStringLiteral("cal"), false);
        lib->applyCalendarChanges(storing({timed("a", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z")}), account,
                                  QStringLiteral("cal"), QStringLiteral("cursor-1"), false, at("2025-07-01T00:00:00Z"));
        // Two events in the same calendar, of which only one gets a note, so a single replacement
        // shows both outcomes.
        lib->applyCalendarChanges(storing({timed("linked", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z", QStringLiteral("gone")),
                                           timed("plain", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z", QStringLiteral("gone"))}),
                                  account, QStringLiteral("gone"), std::nullopt, false, std::nullopt);
        showInNote(lib, QStringLiteral("google/gone/linked"));
        lib.setNow(QStringLiteral("2025-06-03T00:00:00Z"));
        // The calendar that stays is offered as selected and renamed. The name is taken over, but
        // the user's earlier choice to hide it wins over the flag.
        lib->replaceCalendars(account, {calendar::CalendarInfo(account, QStringLiteral("cal"), QStringLiteral("Renamed"), std::nullopt, true)});
        const auto list = lib->calendars(account);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.at(0).name, QStringLiteral("Renamed"));
        QCOMPARE(list.at(0).selected, false); // the given flag only seeds new rows
        QCOMPARE(lib->calendarCursor(account, QStringLiteral("cal")), QStringLiteral("cursor-1"));
        // Cursor and window end survive the rename, so the next sync can continue from where it
        // stopped.
        QCOMPARE(lib->calendarCursorWindowEnd(account, QStringLiteral("cal")), at("2025-07-01T00:00:00Z"));
        // The event no note shows is deleted with its calendar. The linked one stays with the time
        // of the replacement as its removal time, so the note's card still has something to show.
        QVERIFY(!lib->fetchedEvent(QStringLiteral("google/gone/plain")));
        QCOMPARE(lib->fetchedEvent(QStringLiteral("google/gone/linked"))->removedAt, at("2025-06-03T00:00:00Z"));
        QVERIFY(!lib->calendarCursor(account, QStringLiteral("gone")));
        // An empty list is a valid answer and removes every calendar of the account; it is not
        // treated as "no news".
        lib->replaceCalendars(account, {});
        QVERIFY(lib->calendars(account).isEmpty());
    }

    void removingAConnection_data()
    {
        QTest::addColumn<bool>("removeEvents");
        QTest::newRow("keep saved events") << false;
        QTest::newRow("remove saved events") << true;
    }

    void removingAConnection()
    {
        QFETCH(bool, removeEvents);
        ClockedLibrary lib;
        prepare(lib);
        lib->applyCalendarChanges(storing({timed("a", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z"),
                                           timed("b", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z")}),
                                  account, QStringLiteral("cal"), std::nullopt, false, std::nullopt);
        // Gives b an older removal time than a will get, to show that removing the connection does
        // not overwrite it.
        lib.run(QStringLiteral("UPDATE calendar_events SET removed_at = '2025-01-01T00:00:00.000Z' WHERE key = 'google/cal/b'"));
        lib->removeCalendarConnection(account, removeEvents);
        QVERIFY(lib->calendarConnections().isEmpty());
        QVERIFY(lib->calendars(QString()).isEmpty());
        if (removeEvents) {
            QCOMPARE(lib.count(QStringLiteral("calendar_events"), QStringLiteral("1")), 0);
            return;
        }
        // Keeping saved events means marking them: a gets the current time, while b keeps 1
        // January.
        QCOMPARE(lib->fetchedEvent(QStringLiteral("google/cal/a"))->removedAt, lib.now);
        QCOMPARE(lib->fetchedEvent(QStringLiteral("google/cal/b"))->removedAt, at("2025-01-01T00:00:00Z"));
        QVERIFY(lib->agenda(at("2025-06-01T00:00:00Z"), at("2025-06-02T00:00:00Z"), QTimeZone::utc(), true).isEmpty());
        // A removed event is hidden from the agenda but can still be found by its key, which is
        // how it differs from a deleted one.
        QVERIFY(lib->eventByKey(QStringLiteral("google/cal/a")));
    }

    void changesForARemovedCalendarWriteNothing()
    {
        ClockedLibrary lib;
        // The connection exists but has no calendars, and it starts as failing so that a wrong
        // switch to connected would be noticed.
        lib->saveCalendarConnection(connection(account, calendar::ConnectionState::failing));
        lib->applyCalendarChanges(storing({timed("a", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z")}), account,
                                  QStringLiteral("cal"), QStringLiteral("c"), false, std::nullopt);
        QCOMPARE(lib.count(QStringLiteral("calendar_events"), QStringLiteral("1")), 0);
        QCOMPARE(lib->calendarConnections().at(0).state, calendar::ConnectionState::failing);
        // Dropped changes must not look like a successful sync, so state and last success stay as
        // they were.
        QVERIFY(!lib->calendarConnections().at(0).lastSuccess);
    }

    void storingAgainReplacesEveryFieldButItsCalendar()
    {
        ClockedLibrary lib;
        prepare(lib);
        calendar::Event event = timed("a", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z");
        event.attendees = {QStringLiteral("x@example.com"), QStringLiteral("y@example.com")};
        event.seriesId = QStringLiteral("s");
        event.location = QStringLiteral("Room");
        lib->applyCalendarChanges(storing({event}), account, QStringLiteral("cal"), std::nullopt, false, std::nullopt);
        // Compares the whole event, so a field lost on the way into or out of the table fails
        // here.
        QCOMPARE(*lib->fetchedEvent(event.key), event);
        // Marks the event as removed so that storing it again has a mark to clear.
        lib.run(QStringLiteral("UPDATE calendar_events SET removed_at = '2025-01-01T00:00:00.000Z'"));
        calendar::Event changed = event;
        changed.title = QStringLiteral("Moved");
        // Moves from a timed event to whole days, so columns of the old kind of time must not
        // linger in the stored row.
        changed.time = calendar::EventTime::forDays({2025, 6, 2}, {2025, 6, 3});
        changed.status = calendar::EventStatus::tentative;
        // Clearing fields matters as much as changing them: a store that skipped empty values
        // would leave the old room and attendees in place.
        changed.location.reset();
        changed.attendees.clear();
        changed.fetchedAt = at("2025-06-02T00:00:00Z");
        // The other calendar must exist before the next call, since changes for an unknown
        // calendar are ignored.
        lib->replaceCalendars(account, {calendar::CalendarInfo(account, QStringLiteral("cal"), QStringLiteral("Work"), std::nullopt),
                                        calendar::CalendarInfo(account, QStringLiteral("other"), QStringLiteral("Other"), std::nullopt)});
        // The same key now arrives under "other". Its fields are replaced, but the row stays with
        // the calendar that first stored it.
        lib->applyCalendarChanges(storing({changed}), account, QStringLiteral("other"), std::nullopt, false, std::nullopt);
        const calendar::Event stored = *lib->fetchedEvent(event.key);
        QCOMPARE(stored.calendarId, QStringLiteral("cal"));
        QVERIFY(!stored.removedAt);
        QCOMPARE(stored.title, changed.title);
        QCOMPARE(stored.time, changed.time);
        QCOMPARE(stored.status, changed.status);
        QCOMPARE(stored.fetchedAt, changed.fetchedAt);
        QVERIFY(stored.attendees.isEmpty() && !stored.location);
        // The sort column follows the new time: a whole-day event sorts at midnight UTC of its
        // first day.
        QCOMPARE(lib.value(QStringLiteral("SELECT sort_start FROM calendar_events")).toString(), QStringLiteral("2025-06-02T00:00:00.000Z"));
    }

    void removalsCancellationsAndSeries()
    {
        ClockedLibrary lib;
        prepare(lib);
        calendar::Event s1 = timed("s1", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z");
        calendar::Event s2 = timed("s2", "2025-06-08T09:00:00Z", "2025-06-08T10:00:00Z");
        calendar::Event s3 = timed("s3", "2025-06-15T09:00:00Z", "2025-06-15T10:00:00Z");
        // One shared series id lets a single removal reach three events whose keys are not listed.
        s1.seriesId = s2.seriesId = s3.seriesId = QStringLiteral("weekly");
        lib->applyCalendarChanges(storing({s1, s2, s3, timed("gone", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z"),
                                           timed("kept", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z"),
                                           timed("off", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z")}),
                                  account, QStringLiteral("cal"), std::nullopt, false, std::nullopt);
        // The notes come before the removals, because whether a note shows the event decides
        // between deleting and marking it.
        showInNote(lib, QStringLiteral("google/cal/kept"));
        showInNote(lib, s2.key);
        lib.run(QStringLiteral("UPDATE calendar_events SET removed_at = '2025-01-01T00:00:00.000Z' WHERE key = ?"), {s2.key});
        lib.setNow(QStringLiteral("2025-06-05T00:00:00Z"));
        calendar::EventChanges changes;
        // Keys that were never stored sit among the known ones; they are skipped and do not stop
        // the rest of the change set.
        changes.removedKeys = {QStringLiteral("google/cal/gone"), QStringLiteral("google/cal/kept"), QStringLiteral("google/cal/unknown")};
        changes.cancelledKeys = {QStringLiteral("google/cal/off"), QStringLiteral("google/cal/unknown")};
        changes.removedSeries = {QStringLiteral("weekly")};
        lib->applyCalendarChanges(changes, account, QStringLiteral("cal"), std::nullopt, false, std::nullopt);
        QVERIFY(!lib->fetchedEvent(QStringLiteral("google/cal/gone")));
        QCOMPARE(lib->fetchedEvent(QStringLiteral("google/cal/kept"))->removedAt, lib.now);
        const calendar::Event off = *lib->fetchedEvent(QStringLiteral("google/cal/off"));
        // A cancellation is not a removal: the row stays with a new status, and its fetch time
        // moves to the present.
        QCOMPARE(off.status, calendar::EventStatus::cancelled);
        QCOMPARE(off.fetchedAt, lib.now);
        // These instances have no note and no earlier removal, so the series removal deletes them.
        QVERIFY(!lib->fetchedEvent(s1.key) && !lib->fetchedEvent(s3.key));
        // Already removed: not an instance "not yet removed", so it keeps its first removal time.
        QCOMPARE(lib->fetchedEvent(s2.key)->removedAt, at("2025-01-01T00:00:00Z"));
        // Applying changes also records the time of the last success, even when the set holds
        // nothing but removals.
        QCOMPARE(lib->calendarConnections().at(0).lastSuccess, lib.now);
        // Cancelled events stay in the agenda, so whatever displays it has to look at the status.
        QVERIFY(keys(lib->agenda(at("2025-06-01T00:00:00Z"), at("2025-06-02T00:00:00Z"), QTimeZone::utc(), false))
                    .contains(QStringLiteral("google/cal/off")));
    }

    void cursors_data()
    {
        QTest::addColumn<std::optional<QString>>("cursor");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<std::optional<qint64>>("windowEnd");
        QTest::addColumn<std::optional<QString>>("expectedCursor");
        QTest::addColumn<std::optional<qint64>>("expectedEnd");
        // The names old and later tell in each row whether the window end was kept from the first
        // apply or taken from the second.
        const std::optional<qint64> old = at("2025-07-01T00:00:00Z");
        const std::optional<qint64> later = at("2025-08-01T00:00:00Z");
        // Empty values need variables of the exact column type, because QTest checks the type of
        // each value against its column and a bare std::nullopt has a type of its own.
        const std::optional<QString> none;
        const std::optional<qint64> noEnd;
        QTest::newRow("cursor and end set both") << std::optional<QString>("new") << false << later << std::optional<QString>("new") << later;
        QTest::newRow("cursor without end keeps end") << std::optional<QString>("new") << false << noEnd << std::optional<QString>("new") << old;
        // An end without a cursor has no meaning, so clearing the cursor clears the end too,
        // although a new end was passed.
        QTest::newRow("no cursor clears both") << none << false << later << none << noEnd;
        // With keep set the stored pair is left alone, and the window end passed along is ignored.
        QTest::newRow("keep cursor changes neither") << none << true << later << std::optional<QString>("old") << old;
    }

    void cursors()
    {
        QFETCH(std::optional<QString>, cursor);
        QFETCH(bool, keep);
        QFETCH(std::optional<qint64>, windowEnd);
        QFETCH(std::optional<QString>, expectedCursor);
        QFETCH(std::optional<qint64>, expectedEnd);
        ClockedLibrary lib;
        prepare(lib);
        // A calendar that has not been synced and one that does not exist give the same answer: no
        // cursor.
        QVERIFY(!lib->calendarCursor(account, QStringLiteral("cal")));
        QVERIFY(!lib->calendarCursor(account, QStringLiteral("unknown")));
        // Seeds the pair that the second apply changes or keeps. An empty change set is enough to
        // store a cursor.
        lib->applyCalendarChanges({}, account, QStringLiteral("cal"), QStringLiteral("old"), false, at("2025-07-01T00:00:00Z"));
        // Set to failing here so that the final check proves the second apply turned the
        // connection back to connected.
        lib->setCalendarConnectionStatus(connection(account, calendar::ConnectionState::failing));
        lib->applyCalendarChanges(storing({timed("a", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z")}), account,
                                  QStringLiteral("cal"), cursor, keep, windowEnd);
        QCOMPARE(lib->calendarCursor(account, QStringLiteral("cal")), expectedCursor);
        QCOMPARE(lib->calendarCursorWindowEnd(account, QStringLiteral("cal")), expectedEnd);
        // The events are stored whatever happens to the cursor.
        QVERIFY(lib->fetchedEvent(QStringLiteral("google/cal/a")));
        QCOMPARE(lib->calendarConnections().at(0).state, calendar::ConnectionState::connected);
    }

    void agendaBoundaries_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<QStringList>("expected");
        // A fixed day of 24 hours is right here, since none of these zones changes its clocks on 1
        // or 2 March 2024.
        const qint64 day = 86400000;
        // The zones span both ends of the range: Kiritimati is 14 hours ahead of UTC, and
        // Etc/GMT+12 is 12 hours behind it, since the sign in these names is reversed.
        for (const char *zoneId : {"UTC", "Pacific/Kiritimati", "Etc/GMT+12", "America/New_York"}) {
            const QTimeZone zone = tasks::timeZone(QString::fromLatin1(zoneId));
            const qint64 march1 = tasks::localTimeToMs({2024, 3, 1}, 0, 0, zone);
            QTest::addRow("%s 1 March", zoneId) << QString::fromLatin1(zoneId) << march1 << march1 + day
                                                << QStringList{"google/cal/allday"};
            // Whole-day events follow the calendar day, not a UTC span. In Kiritimati 2 March runs
            // from 10:00 UTC on 1 March to 10:00 UTC on 2 March. That overlaps 1 March in UTC by
            // 14 hours, yet the event must not appear.
            const qint64 march2 = tasks::localTimeToMs({2024, 3, 2}, 0, 0, zone);
            QTest::addRow("%s 2 March", zoneId) << QString::fromLatin1(zoneId) << march2 << march2 + day << QStringList{};
        }
        // An event of no length at the range's start belongs to that range.
        QTest::newRow("zero length at start") << QStringLiteral("UTC") << at("2024-04-01T00:00:00Z")
                                              << at("2024-04-02T00:00:00Z") << QStringList{"google/cal/deadline"};
        // From noon to noon, the midnight event lies strictly inside, so this row does not depend
        // on how the edges are treated.
        QTest::newRow("zero length inside") << QStringLiteral("UTC") << at("2024-03-31T12:00:00Z")
                                            << at("2024-04-01T12:00:00Z") << QStringList{"google/cal/deadline"};
        // The end of a range is exclusive. Together with the row for the start, an event at
        // midnight shows up in exactly one of two neighbouring days.
        QTest::newRow("zero length at end") << QStringLiteral("UTC") << at("2024-03-31T00:00:00Z")
                                            << at("2024-04-01T00:00:00Z") << QStringList{};
    }

    void agendaBoundaries()
    {
        QFETCH(QString, zone);
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(QStringList, expected);
        ClockedLibrary lib;
        prepare(lib);
        // Both events are stored for every row, so each expectation also shows that the other
        // event stays out of the range.
        lib->applyCalendarChanges(storing({allDay("allday", "2024-03-01", "2024-03-02"),
                                           timed("deadline", "2024-04-01T00:00:00Z", "2024-04-01T00:00:00Z")}),
                                  account, QStringLiteral("cal"), std::nullopt, false, std::nullopt);
        // The stored sort time is midnight UTC whichever zone is asked for, so the agenda has to
        // match the zone when it reads.
        QCOMPARE(lib.value(QStringLiteral("SELECT sort_start FROM calendar_events WHERE key = 'google/cal/allday'")).toString(),
                 QStringLiteral("2024-03-01T00:00:00.000Z"));
        QCOMPARE(keys(lib->agenda(from, to, tasks::timeZone(zone), true)), expected);
    }

    void agendaOrdersAndMergesLocalEvents()
    {
        ClockedLibrary lib;
        prepare(lib);
        // Stored in an order unlike the expected one, with b before a at the same start, so the
        // result must come from sorting.
        lib->applyCalendarChanges(storing({timed("b", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z"),
                                           timed("a", "2025-06-01T09:00:00Z", "2025-06-01T09:30:00Z"),
                                           timed("early", "2025-06-01T08:00:00Z", "2025-06-01T08:30:00Z"),
                                           allDay("day", "2025-06-01", "2025-06-02")}),
                                  account, QStringLiteral("cal"), std::nullopt, false, std::nullopt);
        payload::LocalEvent local;
        local.title = QStringLiteral("Mine");
        local.startAt = at("2025-06-01T08:30:00Z");
        local.endAt = at("2025-06-01T09:00:00Z");
        local.timeZone = QStringLiteral("UTC");
        const calendar::Event mine = lib->createLocalEvent(local, QString(), QString());
        const QTimeZone zone = QTimeZone::utc();
        // The whole-day event sorts at 00:00, then come 08:00 and the local event at 08:30 between
        // the fetched ones. At 09:00 a comes before b; it has both the smaller key and the earlier
        // end.
        QCOMPARE(keys(lib->agenda(at("2025-06-01T00:00:00Z"), at("2025-06-02T00:00:00Z"), zone, true)),
                 (QStringList{"google/cal/day", "google/cal/early", mine.key, "google/cal/a", "google/cal/b"}));
        // With the last argument false, one of the five events is left out; only the number is
        // checked.
        QCOMPARE(keys(lib->agenda(at("2025-06-01T00:00:00Z"), at("2025-06-02T00:00:00Z"), zone, false)).size(), 4);
        lib->setCalendarSelected(account, QStringLiteral("cal"), false);
        // Hiding the calendar takes away its four events, while the local event belongs to no
        // fetched calendar and stays.
        QCOMPARE(keys(lib->agenda(at("2025-06-01T00:00:00Z"), at("2025-06-02T00:00:00Z"), zone, true)), QStringList{mine.key});
        // Looking up a key ignores the selection, so links to events of a hidden calendar still
        // resolve. Search respects it, as the next check shows.
        QVERIFY(lib->eventByKey(QStringLiteral("google/cal/a")));
        QVERIFY(lib->searchEvents(QStringLiteral("Event"), 50).isEmpty());
    }

    void unreadableRowsAreSkipped()
    {
        ClockedLibrary lib;
        prepare(lib);
        lib->applyCalendarChanges(storing({timed("good", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z"),
                                           timed("bad", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z"),
                                           allDay("badday", "2025-06-01", "2025-06-02")}),
                                  account, QStringLiteral("cal"), std::nullopt, false, std::nullopt);
        // Each statement damages a different part. A broken end time or a month 13 makes the
        // event's time unreadable, and the whole row is skipped.
        lib.run(QStringLiteral("UPDATE calendar_events SET end_at = 'soon' WHERE key = 'google/cal/bad'"));
        lib.run(QStringLiteral("UPDATE calendar_events SET start_date = '2025-13-45' WHERE key = 'google/cal/badday'"));
        // 300 arrays nested in each other contain no name. Attendees are not essential, so the
        // event is still read, with an empty list.
        lib.run(QStringLiteral("UPDATE calendar_events SET attendees = ? WHERE key = 'google/cal/good'"),
                {QString(QStringLiteral("[")).repeated(300) + QString(QStringLiteral("]")).repeated(300)});
        QCOMPARE(keys(lib->calendarEvents(account, QStringLiteral("cal"))), QStringList{"google/cal/good"});
        QVERIFY(lib->fetchedEvent(QStringLiteral("google/cal/good"))->attendees.isEmpty());
        // A direct lookup of a damaged row gives no event, the same as for an unknown key.
        QVERIFY(!lib->eventByKey(QStringLiteral("google/cal/bad")));
        QCOMPARE(keys(lib->agenda(at("2025-06-01T00:00:00Z"), at("2025-06-02T00:00:00Z"), QTimeZone::utc(), true)),
                 QStringList{"google/cal/good"});
        // Only the text entries count: the number and the object are dropped, and the rest keep
        // their order.
        lib.run(QStringLiteral("UPDATE calendar_events SET attendees = '[\"a\", 3, {\"b\": 1}, \"c\"]'"));
        QCOMPARE(lib->fetchedEvent(QStringLiteral("google/cal/good"))->attendees, (QList<QString>{"a", "c"}));
    }

    void localKeysNeedAUuid_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("empty rest") << QStringLiteral("local/velmora/");
        QTest::newRow("not a uuid") << QStringLiteral("local/velmora/abc");
        // A well-formed UUID with no event behind it. All three rows expect an empty result and
        // not an exception.
        QTest::newRow("unknown uuid") << QStringLiteral("local/velmora/00000000-0000-4000-8000-000000000001");
    }

    void localKeysNeedAUuid()
    {
        QFETCH(QString, key);
        ClockedLibrary lib;
        QVERIFY(!lib->eventByKey(key));
    }

    void searchMatchesLiterally_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        // In SQL LIKE a percent sign matches any text, so an unescaped search would also find
        // "Budget 500".
        QTest::newRow("percent") << QStringLiteral("50%") << QStringList{"google/cal/pct"};
        // An underscore matches any single character in LIKE, so without escaping "axb" would be
        // found as well.
        QTest::newRow("underscore") << QStringLiteral("a_b") << QStringList{"google/cal/und"};
        // The text searched for is c\d with one backslash. The other event's title has two in a
        // row, so it does not contain this text and must not match.
        QTest::newRow("backslash") << QStringLiteral("c\\d") << QStringList{"google/cal/bs"};
        // Neither the title nor the location contains this text, so the match has to come from the
        // attendee list.
        QTest::newRow("attendee") << QStringLiteral("carol@") << QStringList{"google/cal/pct"};
        QTest::newRow("case-insensitive ascii") << QStringLiteral("ROOM 7") << QStringList{"google/cal/und"};
    }

    void searchMatchesLiterally()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        ClockedLibrary lib;
        prepare(lib);
        calendar::Event pct = timed("pct", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z");
        pct.title = QStringLiteral("Sale 50% off");
        pct.attendees = {QStringLiteral("carol@example.com")};
        calendar::Event five = timed("five", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z");
        five.title = QStringLiteral("Budget 500");
        calendar::Event und = timed("und", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z");
        und.title = QStringLiteral("a_b");
        und.location = QStringLiteral("Room 7");
        calendar::Event axb = timed("axb", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z");
        // Serves as a near miss for two rows: axb for the underscore, and the doubled backslash
        // for the single one.
        axb.title = QStringLiteral("axb c\\\\d");
        calendar::Event bs = timed("bs", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z");
        bs.title = QStringLiteral("c\\d");
        lib->applyCalendarChanges(storing({pct, five, und, axb, bs}), account, QStringLiteral("cal"), std::nullopt, false, std::nullopt);
        QCOMPARE(keys(lib->searchEvents(text, 50)), expected);
    }

    void searchFindsLocalEventsNearestFirst()
    {
        ClockedLibrary lib;
        prepare(lib);
        // Uses the machine's clock and not the test clock, so the local event is an hour ahead
        // whenever the test runs, while the fetched ones lie in the year 2000.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        calendar::Event far = timed("far", "2000-01-01T09:00:00Z", "2000-01-01T10:00:00Z");
        far.title = QStringLiteral("Standup");
        calendar::Event removed = timed("removed", "2000-01-01T09:00:00Z", "2000-01-01T10:00:00Z");
        removed.title = QStringLiteral("Standup");
        lib->applyCalendarChanges(storing({far, removed}), account, QStringLiteral("cal"), std::nullopt, false, std::nullopt);
        lib.run(QStringLiteral("UPDATE calendar_events SET removed_at = '2025-01-01T00:00:00.000Z' WHERE key = ?"), {removed.key});
        payload::LocalEvent local;
        // Lower case on purpose, while the fetched titles start with a capital; both must match
        // the same search.
        local.title = QStringLiteral("standup");
        local.startAt = now + 3600000;
        local.endAt = now + 7200000;
        local.timeZone = QStringLiteral("UTC");
        const calendar::Event near = lib->createLocalEvent(local, QString(), QString());
        // Reuses the draft with the same times, so if the deleted event were found it would rank
        // next to the nearest one.
        local.title = QStringLiteral("Standup gone");
        const calendar::Event deleted = lib->createLocalEvent(local, QString(), QString());
        lib->deleteLocalEvent(deleted.providerEventId, QString());
        // The removed fetched event and the deleted local one both contain the word but are
        // missing from the result.
        QCOMPARE(keys(lib->searchEvents(QStringLiteral("standup"), 50)), (QStringList{near.key, far.key}));
        // The limit applies after local and fetched events are merged and sorted, so the one
        // result is the nearest of both kinds.
        QCOMPARE(keys(lib->searchEvents(QStringLiteral("standup"), 1)), QStringList{near.key});
    }

    void readersSeeWholeAppliesOnly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("velmora.sqlite3"));
        // Reader and writer each open their own library on one file, so the reader sees what the
        // database has committed and not the writer's own state.
        auto reader = store::Library::open(path);
        reader->saveCalendarConnection(connection(account));
        reader->replaceCalendars(account, {calendar::CalendarInfo(account, QStringLiteral("cal"), QStringLiteral("Work"), std::nullopt)});
        std::atomic<bool> done = false;
        std::thread writer([&] {
            auto library = store::Library::open(path);
            for (int round = 0; round < 40; ++round) {
                calendar::EventChanges changes;
                for (int n = 0; n < 20; ++n) {
                    calendar::Event event = timed(QString::number(n), "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z");
                    // Each round rewrites the same 20 keys with a new title. A read that caught an
                    // apply halfway would therefore show two different titles.
                    event.title = QStringLiteral("round %1").arg(round);
                    changes.events.append(event);
                }
                library->applyCalendarChanges(changes, account, QStringLiteral("cal"), std::nullopt, false, std::nullopt);
            }
            done = true;
        });
        int reads = 0;
        bool whole = true;
        // Asks for at least one read, in case the writer finishes all its rounds before this loop
        // begins.
        while (!done || reads == 0) {
            const auto events = reader->agenda(at("2025-06-01T00:00:00Z"), at("2025-06-02T00:00:00Z"), QTimeZone::utc(), true);
            ++reads;
            for (const auto &event : events)
                whole = whole && event.title == events.first().title;
            // None is right before the first apply, and 20 after it. Any other number means that
            // part of an apply was visible.
            whole = whole && (events.isEmpty() || events.size() == 20);
        }
        // The join comes before the checks because a failing QVERIFY returns from the function,
        // and destroying a thread that was not joined ends the program. For the same reason the
        // loop collects its result in a flag.
        writer.join();
        QVERIFY(whole);
        // Rounds count from 0 to 39, so once the writer is done the reader must see the last title
        // and not an older snapshot.
        QCOMPARE(reader->agenda(at("2025-06-01T00:00:00Z"), at("2025-06-02T00:00:00Z"), QTimeZone::utc(), true).first().title,
                 QStringLiteral("round 39"));
    }
};

VELM_TEST_GUILESS_MAIN(FetchedEvents)

#include "tst_fetchedevents.moc"

} // namespace tst_fetchedevents

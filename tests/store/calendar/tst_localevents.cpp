/*
 * Exercises the local calendar event commands of the library: create, update, delete and restore.
 * Each test that needs storage builds its own ClockedLibrary, runs commands through its arrow
 * operator, then checks the returned event, the local_events row and the operations log with SQL.
 * Expected failures go through calendarFailure, which turns a thrown CalendarError into a code and
 * number that can be compared. Revisions, replays by operation id and the logged payloads are
 * checked as sequences, so the order of commands inside a test matters. The last test needs no
 * library and compares only the hashes of commands.
 */
#include "clockedlibrary.h"

#include "store/core/library.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/timecodec.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QTest>

namespace tst_localevents {

using namespace velm;
using velm::testing::ClockedLibrary;

namespace {

// Has hex letters, so its upper-case form is a different string; the bad-id rows depend on that.
const QString eventId = QStringLiteral("0f0e0d0c-0b0a-4908-8706-050403020100");
const QString opA = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString opB = QStringLiteral("22222222-2222-4222-8222-222222222222");

// A valid one-hour draft, 08:00 to 09:00 UTC. The parse results are dereferenced unchecked, so the
// literals must stay parseable.
payload::LocalEvent timedDraft(const QString &title = QStringLiteral("Dentist"))
{
    payload::LocalEvent draft;
    draft.title = title;
    draft.startAt = *time::parseIsoUtc(QStringLiteral("2025-06-02T08:00:00Z"));
    draft.endAt = *time::parseIsoUtc(QStringLiteral("2025-06-02T09:00:00Z"));
    draft.timeZone = QStringLiteral("Europe/Berlin");
    return draft;
}

// The end date is exclusive: 2024-03-10 to 2024-03-11 is accepted as one day, while equal dates
// are rejected as endNotAfterStart.
payload::LocalEvent allDayDraft(const QString &start, const QString &end)
{
    payload::LocalEvent draft;
    draft.title = QStringLiteral("Holiday");
    draft.allDay = true;
    draft.startDate = start;
    draft.endDate = end;
    return draft;
}

// The code (and number) a command failed with; code -1 when it did not throw.
template <typename F> std::pair<int, std::optional<int>> calendarFailure(F &&f)
{
    // Only CalendarError is caught; another exception type passes through to the test runner
    // instead of being mistaken for an expected code.
    try {
        f();
    } catch (const store::CalendarError &error) {
        return {error.code(), error.number()};
    }
    // Success needs a value of its own because 0 is a real code, the one for an invalid draft.
    return {-1, std::nullopt};
}

// Text that does not parse as a JSON object gives an empty object, so checks on its fields then
// see undefined values rather than a crash.
QJsonObject loggedPayload(ClockedLibrary &lib, const QString &operationId)
{
    return QJsonDocument::fromJson(
               lib.value(QStringLiteral("SELECT payload FROM operations WHERE id = ?"), {operationId}).toString().toUtf8())
        .object();
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row, each time with a new library. The class is defined
// in a .cpp file, so the moc output has to be included at the end.
class LocalEvents : public QObject {
    Q_OBJECT

private slots:
    void createGetsANewIdAndOneLogRow()
    {
        ClockedLibrary lib;
        const calendar::Event event = lib->createLocalEvent(timedDraft(), QString(), QString());
        QVERIFY(ids::isLowercaseUuid(event.providerEventId));
        QCOMPARE(event.key, QStringLiteral("local/velmora/") + event.providerEventId);
        QCOMPARE(event.revision, QStringLiteral("1"));
        QVERIFY(!event.removedAt);
        // SQL yields 1 for a true comparison, so this checks that both timestamps of a new row are
        // equal.
        QCOMPARE(lib.value(QStringLiteral("SELECT created_at = updated_at FROM local_events")).toInt(), 1);
        // A create has no earlier revision to record, hence the NULL.
        QCOMPARE(lib.count(QStringLiteral("operations"), QStringLiteral("entity = 'local_event' AND state = 'applied' "
                                                                         "AND expected_revision IS NULL")),
                 1);
        QCOMPARE(lib.value(QStringLiteral("SELECT count(*) FROM sync_changes WHERE kind = 'localEvent'")).toInt(), 1);
        // Saving, reloading and comparing: the stored row reads back as what the command returned.
        QCOMPARE(*lib->eventByKey(event.key), event);
    }

    void createOfAnExistingIdReturnsIt_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("live") << false;
        QTest::newRow("deleted") << true;
    }

    // Creating with an id already stored is not an error. The stored event comes back, the new
    // draft is ignored, a deleted event stays deleted and no log row is added.
    void createOfAnExistingIdReturnsIt()
    {
        QFETCH(bool, deleted);
        ClockedLibrary lib;
        lib->createLocalEvent(timedDraft(), eventId, QString());
        if (deleted)
            lib->deleteLocalEvent(eventId, QString());
        // Counted after the optional delete, whose own log row would otherwise look like one
        // written by the second create.
        const int logged = lib.count(QStringLiteral("operations"), QStringLiteral("1"));
        const calendar::Event again = lib->createLocalEvent(timedDraft(QStringLiteral("Other")), eventId, QString());
        QCOMPARE(again.title, QStringLiteral("Dentist"));
        QCOMPARE(again.removedAt.has_value(), deleted);
        QCOMPARE(lib.count(QStringLiteral("operations"), QStringLiteral("1")), logged);
    }

    void invalidDraftsFailWithTheProblem_data()
    {
        QTest::addColumn<payload::LocalEvent>("draft");
        QTest::addColumn<int>("problem");
        // A title of spaces only counts as empty.
        payload::LocalEvent empty = timedDraft(QStringLiteral("  "));
        QTest::newRow("empty title") << empty << int(payload::LocalEventProblem::emptyTitle);
        QTest::newRow("same day") << allDayDraft(QStringLiteral("2025-06-02"), QStringLiteral("2025-06-02"))
                                  << int(payload::LocalEventProblem::endNotAfterStart);
        payload::LocalEvent backwards = timedDraft();
        // The smallest step backwards, so the check sits right at the boundary.
        backwards.endAt = backwards.startAt - 1;
        QTest::newRow("timed backwards") << backwards << int(payload::LocalEventProblem::endNotAfterStart);
    }

    void invalidDraftsFailWithTheProblem()
    {
        QFETCH(payload::LocalEvent, draft);
        QFETCH(int, problem);
        ClockedLibrary lib;
        const auto failure = calendarFailure([&] { lib->createLocalEvent(draft, eventId, opA); });
        // Code 0 marks a rejected draft, and the number then says which LocalEventProblem it was.
        QCOMPARE(failure.first, 0);
        QCOMPARE(failure.second, problem);
        QCOMPARE(lib.count(QStringLiteral("local_events"), QStringLiteral("1")), 0);
        QCOMPARE(lib.count(QStringLiteral("operations"), QStringLiteral("1")), 0);
        // The same id can still be created, since the rejected attempt stored nothing. The update
        // below must then reject the same draft and leave the title alone.
        lib->createLocalEvent(timedDraft(), eventId, QString());
        QCOMPARE(calendarFailure([&] { lib->updateLocalEvent(eventId, draft, std::nullopt, opB); }).second, problem);
        QCOMPARE(lib->localEvent(eventId)->title, QStringLiteral("Dentist"));
    }

    void updateChecksTheRevision()
    {
        ClockedLibrary lib;
        lib->createLocalEvent(timedDraft(), eventId, QString());
        // Create stores revision 1 and each update adds one, so three updates give 4. No expected
        // revision is passed, which skips the check.
        for (int i = 0; i < 3; ++i)
            lib->updateLocalEvent(eventId, timedDraft(QStringLiteral("v%1").arg(i)), std::nullopt, QString());
        QCOMPARE(lib->localEvent(eventId)->revision, 4);
        // The caller expects 3 but 4 is stored, so the command fails with code 2 and opA is not
        // logged.
        QCOMPARE(calendarFailure([&] { lib->updateLocalEvent(eventId, timedDraft(), 3, opA); }).first, 2);
        QCOMPARE(lib.count(QStringLiteral("operations"), QStringLiteral("id = ?"), {opA}), 0);
        const calendar::Event updated = lib->updateLocalEvent(eventId, timedDraft(QStringLiteral("Final")), 4, opB);
        QCOMPARE(updated.revision, QStringLiteral("5"));
        QCOMPARE(updated.title, QStringLiteral("Final"));
        // The log keeps the revision stored before the command, not the one the caller passed.
        QCOMPARE(lib.value(QStringLiteral("SELECT expected_revision FROM operations WHERE id = ?"), {opB}).toInt(), 4);
        QCOMPARE(lib->updateLocalEvent(eventId, timedDraft(), std::nullopt, QString()).revision, QStringLiteral("6"));
    }

    void unknownIdsFailWithCode1_data()
    {
        QTest::addColumn<int>("kind");
        // These numbers are cast to LocalEventChange::Kind in the test, so they must stay equal to
        // the enum's values.
        QTest::newRow("update") << 1;
        QTest::newRow("delete") << 2;
        QTest::newRow("restore") << 3;
    }

    void unknownIdsFailWithCode1()
    {
        QFETCH(int, kind);
        ClockedLibrary lib;
        store::LocalEventChange change;
        change.kind = store::LocalEventChange::Kind(kind);
        change.eventId = eventId;
        // Set for all three kinds so that update has a valid draft and fails because of the id,
        // not the content.
        change.draft = timedDraft();
        QCOMPARE(calendarFailure([&] { lib->runLocalEventCommand(change, opA); }).first, 1);
        QCOMPARE(lib.count(QStringLiteral("operations"), QStringLiteral("1")), 0);
        // An unreadable row is a missing event.
        lib->createLocalEvent(timedDraft(), eventId, QString());
        // Needs no WHERE because the table holds a single row. The row still exists, but its start
        // can no longer be parsed.
        lib.run(QStringLiteral("UPDATE local_events SET start_at = '0000-never'"));
        QCOMPARE(calendarFailure([&] { lib->runLocalEventCommand(change, opB); }).first, 1);
    }

    // Repeating a delete or restore adds a log row but no revision. The sequence is create 1,
    // delete 2, delete again 2, update 3, restore 4, restore again 4.
    void deleteAndRestoreAreLoggedEvenWhenTheyChangeNothing()
    {
        ClockedLibrary lib;
        lib->createLocalEvent(timedDraft(), eventId, QString());
        lib.setNow(QStringLiteral("2025-06-02T00:00:00Z"));
        const calendar::Event deleted = lib->deleteLocalEvent(eventId, QString());
        QCOMPARE(deleted.removedAt, lib.now);
        QCOMPARE(deleted.revision, QStringLiteral("2"));
        // The clock moves on a day so that a second delete overwriting removedAt would be noticed.
        lib.setNow(QStringLiteral("2025-06-03T00:00:00Z"));
        const calendar::Event again = lib->deleteLocalEvent(eventId, opA);
        QCOMPARE(again.revision, QStringLiteral("2"));
        QCOMPARE(again.removedAt, deleted.removedAt);
        QCOMPARE(loggedPayload(lib, opA).value(QStringLiteral("deleted")).toBool(), true);
        // Updating a deleted event keeps it deleted.
        QVERIFY(lib->updateLocalEvent(eventId, timedDraft(QStringLiteral("Edited")), std::nullopt, QString()).removedAt);
        const calendar::Event restored = lib->restoreLocalEvent(eventId, QString());
        QVERIFY(!restored.removedAt);
        QCOMPARE(restored.revision, QStringLiteral("4"));
        QCOMPARE(lib->restoreLocalEvent(eventId, opB).revision, QStringLiteral("4"));
        QCOMPARE(lib.count(QStringLiteral("operations"), QStringLiteral("id = ?"), {opB}), 1);
    }

    void badIdsFailWithCode4_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("code");
        QTest::newRow("upper-case operation id") << eventId << opA.toUpper() << -1;
        QTest::newRow("upper-case event id") << eventId.toUpper() << opA << 4;
        QTest::newRow("operation not a uuid") << eventId << QStringLiteral("op-1") << 4;
        QTest::newRow("event id not a uuid") << QStringLiteral("local") << opA << 4;
    }

    void badIdsFailWithCode4()
    {
        QFETCH(QString, id);
        QFETCH(QString, operation);
        QFETCH(int, code);
        ClockedLibrary lib;
        QCOMPARE(calendarFailure([&] { lib->createLocalEvent(timedDraft(), id, operation); }).first, code);
    }

    void replaysApplyOnce()
    {
        ClockedLibrary lib;
        lib->createLocalEvent(timedDraft(), eventId, QString());
        const calendar::Event first = lib->updateLocalEvent(eventId, timedDraft(QStringLiteral("A")), std::nullopt, opA);
        // Moves the event on to revision 3 with title B, so the replay's result can be told apart
        // from the first result, revision 2 with title A.
        lib->updateLocalEvent(eventId, timedDraft(QStringLiteral("B")), std::nullopt, QString());
        const int logged = lib.count(QStringLiteral("operations"), QStringLiteral("1"));
        // The replay returns the event as it is now and writes nothing.
        const calendar::Event replay = lib->updateLocalEvent(eventId, timedDraft(QStringLiteral("A")), std::nullopt, opA);
        QCOMPARE(replay.title, QStringLiteral("B"));
        QCOMPARE(replay.revision, QStringLiteral("3"));
        QCOMPARE(lib.count(QStringLiteral("operations"), QStringLiteral("1")), logged);
        QCOMPARE(first.revision, QStringLiteral("2"));
        // Reusing an operation id with different content fails with code 3. The create below, with
        // another command and event id, fails the same way and adds no event.
        QCOMPARE(calendarFailure([&] { lib->updateLocalEvent(eventId, timedDraft(QStringLiteral("C")), std::nullopt, opA); }).first, 3);
        const QString other = QStringLiteral("0f0e0d0c-0b0a-4908-8706-0504030201ff");
        QCOMPARE(calendarFailure([&] { lib->createLocalEvent(timedDraft(QStringLiteral("A")), other, opA); }).first, 3);
        QCOMPARE(lib.count(QStringLiteral("local_events"), QStringLiteral("1")), 1);
    }

    void payloadsCarryTheEventsShape()
    {
        ClockedLibrary lib;
        lib->createLocalEvent(timedDraft(), eventId, opA);
        const QJsonObject timed = loggedPayload(lib, opA);
        QCOMPARE(timed.value(QStringLiteral("command")).toString(), QStringLiteral("createLocalEvent"));
        QCOMPARE(timed.value(QStringLiteral("eventId")).toString(), eventId);
        QCOMPARE(timed.value(QStringLiteral("startAt")).toString(), QStringLiteral("2025-06-02T08:00:00.000Z"));
        QCOMPARE(timed.value(QStringLiteral("timeZone")).toString(), QStringLiteral("Europe/Berlin"));
        QVERIFY(!timed.contains(QStringLiteral("startDate")) && !timed.contains(QStringLiteral("endDate")));
        // A missing key reads as undefined, for which isNull is false, so this requires both keys
        // to be present with an explicit null. The date keys above must be absent altogether.
        QVERIFY(timed.value(QStringLiteral("location")).isNull() && timed.value(QStringLiteral("details")).isNull());
        QCOMPARE(timed.value(QStringLiteral("revision")).toInt(), 1);
        QCOMPARE(timed.value(QStringLiteral("deleted")).toBool(), false);
        payload::LocalEvent day = allDayDraft(QStringLiteral("2024-03-10"), QStringLiteral("2024-03-11"));
        day.location = QStringLiteral("Home");
        // Turns the timed event into an all-day one; the timed keys must disappear from the
        // payload instead of keeping old values.
        lib->updateLocalEvent(eventId, day, std::nullopt, opB);
        const QJsonObject allDay = loggedPayload(lib, opB);
        QCOMPARE(allDay.value(QStringLiteral("startDate")).toString(), QStringLiteral("2024-03-10"));
        QCOMPARE(allDay.value(QStringLiteral("endDate")).toString(), QStringLiteral("2024-03-11"));
        QCOMPARE(allDay.value(QStringLiteral("location")).toString(), QStringLiteral("Home"));
        for (const char *absent : {"startAt", "endAt", "timeZone"})
            QVERIFY(!allDay.contains(QLatin1String(absent)));
        // An all-day event sorts by midnight UTC of its start date.
        QCOMPARE(lib.value(QStringLiteral("SELECT sort_start FROM local_events")).toString(),
                 QStringLiteral("2024-03-10T00:00:00.000Z"));
    }

    void hashesDependOnEveryPart()
    {
        store::LocalEventChange a;
        a.kind = store::LocalEventChange::update;
        a.eventId = eventId;
        a.draft = timedDraft();
        store::LocalEventChange b = a;
        QCOMPARE(a.hash(), b.hash());
        QCOMPARE(a.hash().size(), 64);
        b.expectedRevision = 1;
        QVERIFY(a.hash() != b.hash());
        // Resetting b before each change leaves one differing field per comparison, so a failure
        // points at the field the hash ignored.
        b = a;
        b.draft.title += QLatin1Char(' ');
        QVERIFY(a.hash() != b.hash()); // the draft as given, not normalised
        b = a;
        b.kind = store::LocalEventChange::remove;
        QVERIFY(a.hash() != b.hash());
    }
};

VELM_TEST_GUILESS_MAIN(LocalEvents)

#include "tst_localevents.moc"

} // namespace tst_localevents

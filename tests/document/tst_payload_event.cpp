/*
 * Tests the way of a calendar event between JSON and payload::LocalEvent, and the rules an event
 * must meet. Reading is lenient about content: readLocalEvent refuses an event whose needed
 * members are missing or malformed, but lets through an unknown zone or an end before the start.
 * Those are found by checkLocalEvent, which reports one problem at a time in a fixed order that
 * the rows pin down. normalizeLocalEvent cleans texts and fills in a missing zone, without
 * shortening anything. Small builders supply a sound event, and each case changes what it is
 * about.
 */
#include "document/json.h"
#include "document/payload.h"
#include "document/payloadevent.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

namespace tst_payload_event {

using namespace velm;
using payload::LocalEventProblem;

namespace {

const QString eventId = QStringLiteral("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b");

// Text that does not parse gives an empty object and no error, so a slip in a row's JSON shows up
// as a failed comparison or a refused event.
QJsonObject object(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// The members are pasted in as raw JSON after a comma, so they must not be empty or the whole text
// stops parsing. Both values go in with one arg call, so a percent sign followed by a digit inside
// members is left alone.
QJsonObject eventJson(const QString &members)
{
    return object(
        QString(
            R"({"id":"%1","title":"Lunch","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-02T00:00:00Z",%2})")
            .arg(eventId, members));
}

// A sound event from 07:00 to 08:00 UTC on 2024-06-01, which is 09:00 to 10:00 in Berlin. Rows
// break one part of it at a time.
payload::LocalEvent timedEvent()
{
    payload::LocalEvent event;
    event.id = eventId;
    event.title = QStringLiteral("Dentist");
    event.startAt = 1717225200000;
    event.endAt = 1717228800000;
    event.timeZone = QStringLiteral("Europe/Berlin");
    return event;
}

// The end date is exclusive: a holiday on 1 August ends on 2 August, and equal dates are refused
// in check_data. No zone is set, as all-day events do without one.
payload::LocalEvent allDayEvent()
{
    payload::LocalEvent event;
    event.id = eventId;
    event.title = QStringLiteral("Holiday");
    event.allDay = true;
    event.startDate = QStringLiteral("2024-08-01");
    event.endDate = QStringLiteral("2024-08-02");
    return event;
}

// The count is in copies of the cluster, not in QChars: 500 copies of an accented "e" are 500
// clusters but 1000 UTF-16 units.
QString repeated(const QString &cluster, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += cluster;
    return text;
}

} // namespace

class PayloadEventTest : public QObject {
    Q_OBJECT

private slots:
    void read_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("expected"); // the written event; empty: refused
        // Stops right after the revision key, so each expected text goes on with the revision
        // number. The times carry milliseconds here, unlike in the input, because that is how they
        // are written back.
        const QString common =
            QString(
                R"("id":"%1","title":"Lunch","createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-02T00:00:00.000Z","revision":)")
                .arg(eventId);
        // Once allDay is true the timed members are not looked at: the unreadable startAt does no
        // harm and the zone is not carried over. The missing revision becomes 1.
        QTest::newRow("all-day ignores the zone")
            << eventJson(
                   R"("allDay":true,"startDate":"2024-05-01","endDate":"2024-05-02","timeZone":"UTC","startAt":"x")")
            << "{" + common + R"(1,"allDay":true,"startDate":"2024-05-01","endDate":"2024-05-02"})";
        QTest::newRow("all-day with an invalid date")
            << eventJson(R"("allDay":true,"startDate":"2024-02-30","endDate":"2024-03-02")") << "";
        // The text "true" is not a JSON boolean, so the event counts as timed and is refused for
        // want of startAt and endAt, in spite of its good dates.
        QTest::newRow("allDay as text is timed")
            << eventJson(R"("allDay":"true","startDate":"2024-05-01","endDate":"2024-05-02")") << "";
        // Shows what reading leaves alone and what it mends: the end before the start, the unknown
        // zone and the spaces in location stay, the number in details is dropped, and the revision
        // 5000000000 is held to 2147483647, the largest 32-bit int.
        QTest::newRow("timed")
            << eventJson(
                   R"("startAt":"2024-05-01T10:00:00Z","endAt":"2024-05-01T09:00:00Z","timeZone":"Mars/Base","location":" Room ","details":5,"revision":5000000000,"deletedAt":"2024-06-01T00:00:00Z")")
            << "{" + common +
                   R"(2147483647,"allDay":false,"startAt":"2024-05-01T10:00:00.000Z","endAt":"2024-05-01T09:00:00.000Z","timeZone":"Mars/Base","location":" Room ","deletedAt":"2024-06-01T00:00:00.000Z"})";
        // A revision of 2.5 is not rounded but replaced by 1, and a zone that is not text is
        // treated as missing.
        QTest::newRow("timed without zone, revision not whole")
            << eventJson(
                   R"("startAt":"2024-05-01T10:00:00Z","endAt":"2024-05-01T11:00:00Z","revision":2.5,"timeZone":3)")
            << "{" + common +
                   R"(1,"allDay":false,"startAt":"2024-05-01T10:00:00.000Z","endAt":"2024-05-01T11:00:00.000Z"})";
        QTest::newRow("timed without end") << eventJson(R"("startAt":"2024-05-01T10:00:00Z")") << "";
        QTest::newRow("no title")
            << object(
                   QString(
                       R"({"id":"%1","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z","startAt":"2024-05-01T10:00:00Z","endAt":"2024-05-01T11:00:00Z"})")
                       .arg(eventId))
            << "";
        // The empty title is no reason for refusal, as the upper-case row below shows, so the
        // refusal here rests on updatedAt alone.
        QTest::newRow("no updatedAt")
            << object(
                   QString(
                       R"({"id":"%1","title":"","createdAt":"2024-01-01T00:00:00Z","startAt":"2024-05-01T10:00:00Z","endAt":"2024-05-01T11:00:00Z"})")
                       .arg(eventId))
            << "";
        // The id is accepted in upper case and written back as it came, not folded to lower case.
        QTest::newRow("upper-case id")
            << object(
                   QString(
                       R"({"id":"%1","title":"","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z","startAt":"2024-05-01T10:00:00Z","endAt":"2024-05-01T11:00:00Z"})")
                       .arg(eventId.toUpper()))
            << QString(
                   R"({"id":"%1","title":"","createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z","revision":1,"allDay":false,"startAt":"2024-05-01T10:00:00.000Z","endAt":"2024-05-01T11:00:00.000Z"})")
                   .arg(eventId.toUpper());
        QTest::newRow("id not a uuid")
            << object(
                   R"({"id":"e1","title":"","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z","startAt":"2024-05-01T10:00:00Z","endAt":"2024-05-01T11:00:00Z"})")
            << "";
    }
    void read()
    {
        QFETCH(QJsonObject, input);
        QFETCH(QString, expected);
        const auto event = payload::readLocalEvent(input);
        QCOMPARE(event.has_value(), !expected.isEmpty());
        // Objects are compared instead of texts, so the order of members does not matter.
        if (event)
            QCOMPARE(payload::writeLocalEvent(*event), object(expected));
    }

    // The revision differs from the fallback of 1, and the three times lie one millisecond apart,
    // so a lost field, swapped times or a cut to whole seconds would each show. The all-day row
    // covers optional members that are unset and must come back unset.
    void roundTripThroughCanonicalText_data()
    {
        QTest::addColumn<payload::LocalEvent>("event");
        payload::LocalEvent timed = timedEvent();
        timed.location = QStringLiteral("Main St. 4");
        timed.details = QStringLiteral("Bring\nthe card");
        timed.revision = 7;
        timed.createdAt = 1704067200000;
        timed.updatedAt = 1704067200001;
        timed.deletedAt = 1704067200002;
        QTest::newRow("timed") << timed;
        QTest::newRow("all-day") << allDayEvent();
    }
    void roundTripThroughCanonicalText()
    {
        QFETCH(payload::LocalEvent, event);
        const auto read =
            payload::readLocalEvent(*json::parse(json::compact(payload::writeLocalEvent(event)), 192));
        QVERIFY(read);
        QCOMPARE(*read, event);
    }

    // Rows share the variable e, and newRow stores a copy, so later changes do not reach earlier
    // rows. Changes pile up until e is assigned afresh; some rows depend on this to hold two
    // problems at once and show which is reported.
    void check_data()
    {
        QTest::addColumn<payload::LocalEvent>("event");
        QTest::addColumn<int>("problem"); // -1: none
        QTest::newRow("sound timed") << timedEvent() << -1;
        QTest::newRow("sound all-day") << allDayEvent() << -1;

        payload::LocalEvent e = timedEvent();
        e.title = QString();
        QTest::newRow("empty title") << e << int(LocalEventProblem::emptyTitle);
        // Not empty as given, but cleaning leaves nothing of it, and the check judges the cleaned
        // title.
        e.title = QStringLiteral("\u0001\u200B \u0007\t");
        QTest::newRow("title of controls and spaces") << e << int(LocalEventProblem::emptyTitle);
        e = timedEvent();
        e.title = repeated(QStringLiteral("e\u0301"), 500);
        QTest::newRow("title of 500 clusters") << e << -1;
        e.title = repeated(QStringLiteral("e\u0301"), 501);
        QTest::newRow("title of 501 clusters") << e << int(LocalEventProblem::titleTooLong);
        e = timedEvent();
        e.location = repeated(QStringLiteral("x"), 1001);
        QTest::newRow("long location") << e << int(LocalEventProblem::locationTooLong);
        // The location is still 1001 characters long here, so both problems are present and the
        // title wins.
        e.title = QStringLiteral(" ");
        QTest::newRow("empty title reported first") << e << int(LocalEventProblem::emptyTitle);
        e = timedEvent();
        // The raw text has 1002 characters, but the zero-width space and the line break at the
        // ends are cleaned away, leaving exactly the 1000 allowed.
        e.location = QStringLiteral("\u200B") + repeated(QStringLiteral("x"), 1000) + u'\n';
        QTest::newRow("location counted after cleaning") << e << -1;
        e = timedEvent();
        e.details = repeated(QStringLiteral("y"), 20001);
        QTest::newRow("long details") << e << int(LocalEventProblem::detailsTooLong);

        e = allDayEvent();
        e.endDate = e.startDate;
        QTest::newRow("all-day ending on its start") << e << int(LocalEventProblem::endNotAfterStart);
        // The date does not exist, as 2023 is no leap year, and it would also lie before the
        // start; the bad date is reported, not the order.
        e.endDate = QStringLiteral("2023-02-29");
        QTest::newRow("all-day invalid date before order") << e << int(LocalEventProblem::badTime);
        e = allDayEvent();
        e.timeZone = QStringLiteral("Nowhere/Zone");
        QTest::newRow("all-day zone not looked at") << e << -1;

        e = timedEvent();
        e.endAt = e.startAt;
        QTest::newRow("timed ending at its start") << e << int(LocalEventProblem::endNotAfterStart);
        // From here the faults stack up: the end still equals the start, then the zone is unknown,
        // then the end leaves the supported range by one millisecond. The reports show the order:
        // range, zone, start and end.
        e.timeZone = QStringLiteral("Nowhere/Zone");
        QTest::newRow("unknown zone before order") << e << int(LocalEventProblem::badTimeZone);
        e.endAt = 253402300799001;
        QTest::newRow("instant out of range before zone") << e << int(LocalEventProblem::badTime);
        e = timedEvent();
        e.timeZone.reset();
        // The expected result depends on the machine: the missing zone is filled with the
        // system's, which passes if isKnownZone accepts it and gives badTimeZone otherwise.
        const bool systemZoneKnown = payload::isKnownZone(payload::systemZone());
        QTest::newRow("missing zone filled from the system")
            << e << (systemZoneKnown ? -1 : int(LocalEventProblem::badTimeZone));
    }
    void check()
    {
        QFETCH(payload::LocalEvent, event);
        QFETCH(int, problem);
        const auto found = payload::checkLocalEvent(event);
        QCOMPARE(found ? int(*found) : -1, problem);
        // isValidLocalEvent has to agree with checkLocalEvent on each row, so the two cannot drift
        // apart.
        QCOMPARE(payload::isValidLocalEvent(event), problem == -1);
    }

    void normalizeCleansWithoutCutting()
    {
        payload::LocalEvent event = timedEvent();
        // The break becomes a space, the isolate is dropped and the ends are trimmed. Location has
        // nothing left and becomes absent, while details keep their inner LF, with the CR before
        // it turned into a space.
        event.title = QStringLiteral("  Team\nsync\u2066  ");
        event.location = QStringLiteral("\u200B ");
        event.details = QStringLiteral("\r\nAgenda:\r\n- one\u0000\n");
        event.timeZone.reset();
        const QString longTitle = repeated(QStringLiteral("z"), 900);
        const payload::LocalEvent cleaned = payload::normalizeLocalEvent(event);
        QCOMPARE(cleaned.title, QStringLiteral("Team sync"));
        QVERIFY(!cleaned.location);
        QCOMPARE(cleaned.details, std::optional<QString>(QStringLiteral("Agenda: \n- one")));
        QCOMPARE(cleaned.timeZone, std::optional<QString>(payload::systemZone()));

        // 900 clusters exceed the 500 that checkLocalEvent allows, yet the title stays whole, so
        // the excess can be reported instead of text being lost unnoticed.
        event.title = longTitle;
        QCOMPARE(payload::normalizeLocalEvent(event).title, longTitle);

        // A title of nothing but a control character ends up empty, and the system zone is not
        // filled in for an all-day event as it was for the timed one.
        payload::LocalEvent allDay = allDayEvent();
        allDay.title = QStringLiteral("\u0001");
        const payload::LocalEvent cleanedAllDay = payload::normalizeLocalEvent(allDay);
        QCOMPARE(cleanedAllDay.title, QString());
        QVERIFY(!cleanedAllDay.timeZone);
    }
};

VELM_TEST_GUILESS_MAIN(PayloadEventTest)

#include "tst_payload_event.moc"

} // namespace tst_payload_event

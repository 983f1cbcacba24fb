// Google Calendar and Microsoft Graph answers read into calendars and event pages, from pages
// recorded by hand from the providers' API reference; date-time texts checked against Python.

#include "calendar/providers/providerjson.h"
#include "calendar/providers/syncerror.h"
#include "document/localdate.h"
#include "document/timecodec.h"
#include "sync/transport/jsonreaders.h"
#include "fakeprovider.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>
#include <functional>

namespace tst_providerjson {

using namespace velm;
using calendar::EventStatus;

namespace {

// Every reader under test takes this connection id, and it must come back both as connectionId and
// as the first part of an event key, as in "conn-1/ops/" followed by the event's id.
const QString conn = QStringLiteral("conn-1");
// The readers get the fetch time as an argument, so a fixed value lets a test compare fetchedAt
// exactly instead of against the running clock.
constexpr qint64 fetched = 1772400000000; // 2026-03-01T21:20:00Z

// The parse result is dereferenced without a check, so the text must be an instant that
// parseIsoUtc reads. Use it only with literals known to be valid.
qint64 utc(const char *text)
{
    return *time::parseIsoUtc(QString::fromLatin1(text));
}

// Looks an event up by the provider's own id, not by its key, so the checks don't depend on the
// order of the page. The pointer leads into page.events and holds only while that page lives
// unchanged. Null means that no event has the id, and if two shared it the first would be
// returned.
const calendar::Event *find(const calendar::EventPage &page, const QString &id)
{
    for (const calendar::Event &event : page.events) {
        if (event.providerEventId == id)
            return &event;
    }
    return nullptr;
}

// Like utc(), it dereferences the parse result without a check, so it takes only literals that are
// real calendar days with a four-digit year.
tasks::LocalDate date(const char *text)
{
    return *tasks::parseLocalDate(QString::fromLatin1(text));
}

// The reading as first written, a code point at a time, which the reader must still match.
QString plainHtmlToText(const QString &html)
{
    QString out;
    // Working on code points lets a letter outside the BMP count as one letter after '<', as in
    // "a<\U0001D400x>b", which reads as "ab". toUcs4 also turns a lone surrogate half into U+FFFD,
    // so such a text comes out changed even when it has no markup.
    const QList<uint> points = html.toUcs4();
    bool inTag = false;
    // Holds what has followed the opening '<', in its original case, until either '>' closes the
    // tag or the text runs out and the characters have to be given back.
    QList<uint> collected;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const uint c = points[i];
        if (!inTag) {
            // A '<' opens a tag only before a letter, a slash or an exclamation mark. In "x < y"
            // it stays as text, and in "end<" there is no next character to judge, so it stays
            // there too. The length test must come first, as points[i + 1] would otherwise be read
            // past the end.
            if (c == '<' && i + 1 < points.size()) {
                const uint next = points[i + 1];
                if (QChar::isLetter(next) || next == '/' || next == '!') {
                    inTag = true;
                    // Only the '<' is used up here. The character after it is looked at again in
                    // the next round and becomes the first one collected, so the tag's name
                    // arrives whole.
                    collected.clear();
                    continue;
                }
            }
            out.append(QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1));
            continue;
        }
        // The first '>' ends the tag, even one inside a quoted attribute value. Outside a tag the
        // same character never gets here, because the branch above has already copied it as text.
        if (c == '>') {
            inTag = false;
            QString tag = QString::fromUcs4(reinterpret_cast<const char32_t *>(collected.constData()), collected.size())
                              .toLower();
            // Slashes and spaces are cut from both ends, so "/p", "br/" and "br /" become "p",
            // "br" and "br". That is why a closing tag breaks the line just as the opening one
            // does. A tag made of slashes alone becomes empty and matches nothing below.
            qsizetype from = 0, to = tag.size();
            while (from < to && (tag[from] == u'/' || tag[from] == u' '))
                ++from;
            while (to > from && (tag[to - 1] == u'/' || tag[to - 1] == u' '))
                --to;
            tag = tag.mid(from, to - from);
            // These are tests of how the tag begins, not of its whole name: "pre" counts as "p"
            // and "link" as "li", and each gives a line break. Attributes need no parsing for the
            // same reason. All other tags and comments vanish without leaving anything in their
            // place.
            if (tag.startsWith(QStringLiteral("br")) || tag.startsWith(u'p') || tag.startsWith(QStringLiteral("div")) ||
                tag.startsWith(QStringLiteral("li")))
                out.append(u'\n');
            continue;
        }
        // Whatever is not '>' is collected, a further '<' included, so "<b<i>" is one tag and not
        // two.
        collected.append(c);
    }
    // A tag still open at the end was no tag after all, so the '<' and the collected characters go
    // back in. "text <b class" therefore comes out as it went in, with its case kept, since
    // lowering happens only when a tag closes.
    if (inTag) {
        out.append(u'<');
        out.append(QString::fromUcs4(reinterpret_cast<const char32_t *>(collected.constData()), collected.size()));
    }
    // Entities are replaced after the tags are gone, so "&lt;b&gt;" ends as the text "<b>" and is
    // not dropped as a tag. A non-breaking space becomes an ordinary one.
    out.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    out.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    out.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    // The ampersand has to be last. "&amp;lt;" then gives "&lt;"; replaced first, it would make a
    // new "&lt;" that the earlier steps would turn into "<".
    out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return out;
}

// Python's reading of ISO date-times: epoch ms (floor), or "none" when it refuses the text.
const char isoProgram[] = R"PY(
import sys, datetime
epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
for line in sys.stdin:
    text = line.strip()
    try:
        value = datetime.datetime.fromisoformat(text)
        if value.tzinfo is None:
            print("none")
        else:
            print((value - epoch) // datetime.timedelta(milliseconds=1))
    except (ValueError, OverflowError):
        print("none")
)PY";

// A page's reading by both readers of Google events: the page, or nothing when the reader
// refused the body with SyncError rejected.
std::optional<calendar::EventPage> readOrRefuse(const std::function<calendar::EventPage()> &read)
{
    try {
        return read();
    } catch (const calendar::SyncError &error) {
        // Only a rejected body counts as a refusal. A SyncError of another kind is thrown on, so
        // it fails the test instead of passing for two readers that agree.
        if (error.kind() != calendar::SyncError::rejected)
            throw;
        return std::nullopt;
    }
}

// Two pages are the same only if their events and id lists match in order as well as in content,
// and their tokens too. The warnings name the first event that differs, because the callers check
// only the returned bool and would otherwise report no more than a failed condition.
bool samePage(const calendar::EventPage &a, const calendar::EventPage &b)
{
    // The sizes must match before the loop, which uses one index for both lists.
    if (a.events.size() != b.events.size()) {
        qWarning("%zu events against %zu", a.events.size(), b.events.size());
        return false;
    }
    for (size_t i = 0; i < a.events.size(); ++i) {
        if (!(a.events[i] == b.events[i])) {
            qWarning("event %zu (%s) differs", i, qPrintable(a.events[i].providerEventId));
            return false;
        }
    }
    return a.deletedIds == b.deletedIds && a.untimedIds == b.untimedIds &&
           a.cancelledOccurrenceIds == b.cancelledOccurrenceIds && a.nextPage == b.nextPage &&
           a.nextCursor == b.nextCursor;
}

// Wraps raw item text in a page that has a next page token. The text is neither checked nor
// escaped, so a row can break the JSON on purpose, and several items are given with their commas.
// As a C string it ends at the first zero byte.
QByteArray itemsPage(const char *items)
{
    return QByteArray(R"({"nextPageToken":"n2","items":[)") + items + "]}";
}

// Keys of members no reader asks for, and of known ones in the wrong place. Keys with escapes
// are left to the tree reader, which the table covers.
const QStringList memberKeys{QStringLiteral("id"), QStringLiteral("summary"), QStringLiteral("date"),
                             QStringLiteral("kind"), QStringLiteral("caf\u00e9"), QString()};

// A random JSON value of any type, for members whose type the readers must check.
QJsonValue randomValue(QRandomGenerator &random, const QStringList &texts, int depth = 0)
{
    // Cases 5 and 6 are the containers. From depth 3 on only 0 to 4 can be drawn, which makes the
    // recursion end: a value has at most three containers inside one another, with plain values
    // below them.
    switch (random.bounded(depth > 2 ? 5 : 7)) {
    case 0:
        return QJsonValue(QJsonValue::Null);
    case 1:
        return random.bounded(2) == 1;
    case 2:
        // Eighths from -125 to 124.875 are exact in binary and take at most three decimals, so
        // they are written without an exponent or a long row of digits, either of which would send
        // the body to the tree reader.
        return double(random.bounded(-1000, 1000)) / 8;
    // Two of the cases give a text, so strings come up twice as often as null, booleans or
    // numbers.
    case 3:
    case 4:
        return texts.at(random.bounded(texts.size()));
    case 5: {
        QJsonArray array;
        for (int i = random.bounded(3); i > 0; --i)
            array.append(randomValue(random, texts, depth + 1));
        return array;
    }
    default: {
        QJsonObject object;
        // Inserting a key that is already there replaces its value, so an object may end up with
        // one member after two rounds. Repeated keys thus can't arise here; the table covers them
        // with hand-written bodies.
        for (int i = random.bounded(3); i > 0; --i)
            object.insert(memberKeys.at(random.bounded(memberKeys.size())), randomValue(random, texts, depth + 1));
        return object;
    }
    }
}

// Mostly the given value, sometimes a value of any other type, sometimes absent.
void maybeInsert(QJsonObject &object, const QString &key, const QJsonValue &usual, QRandomGenerator &random,
                 const QStringList &texts)
{
    // Of ten rolls, 0 to 5 give the usual value, 6 and 7 a random one, and 8 and 9 leave the
    // member out. The random value may happen to be a text as well, so the type is not sure to be
    // wrong.
    const quint32 roll = random.bounded(10);
    if (roll < 6)
        object.insert(key, usual);
    else if (roll < 8)
        object.insert(key, randomValue(random, texts));
}

// Name and mail address are dropped or replaced independently of each other, so there are persons
// with both, with one and with neither. The name can also be an empty text when the list of texts
// has one.
QJsonObject randomPerson(QRandomGenerator &random, const QStringList &texts)
{
    QJsonObject person;
    maybeInsert(person, QStringLiteral("displayName"), texts.at(random.bounded(texts.size())), random, texts);
    maybeInsert(person, QStringLiteral("email"), QStringLiteral("p%1@example.com").arg(random.bounded(50)), random,
                texts);
    return person;
}

// Builds one item for the comparison of the two Google readers. It need not be a sensible event:
// no expected result is worked out for it, and all that counts is that both readers make the same
// of it. Adding or moving a random draw changes all the items that follow for the same seed.
QJsonObject randomGoogleItem(QRandomGenerator &random, const QStringList &texts, int n)
{
    // "Cancelled" differs from a known status only in its case, so both readers must treat the
    // capital the same way.
    static const QStringList statuses{QStringLiteral("confirmed"), QStringLiteral("tentative"),
                                      QStringLiteral("cancelled"), QStringLiteral("Cancelled")};
    // By the rules in dateTimeRules_data the first four of these can be read, among them hour 24
    // and an offset without a colon. The last two can't: one has no offset and the other names 30
    // February.
    static const QStringList times{QStringLiteral("2026-03-02T10:00:00Z"), QStringLiteral("2026-03-02T10:00:00+01:00"),
                                   QStringLiteral("2026-03-02T24:00:00Z"), QStringLiteral("2026-03-02T10:00:00.25-0130"),
                                   QStringLiteral("2026-03-02T10:00:00"), QStringLiteral("2026-02-30T10:00:00Z")};
    // The last entry names a thirteenth month and has the form of a date without being one.
    static const QStringList dates{QStringLiteral("2026-03-02"), QStringLiteral("2026-03-05"),
                                   QStringLiteral("2026-13-01")};
    // One known zone, one name that exists nowhere, and one in the style of Windows, which the
    // Graph test expects to be dropped.
    static const QStringList zones{QStringLiteral("Europe/Berlin"), QStringLiteral("Nowhere/Else"),
                                   QStringLiteral("W. Europe Standard Time")};
    const auto pick = [&random](const QStringList &from) { return from.at(random.bounded(from.size())); };
    QJsonObject item;
    // The id is the one member that is always there. About one in twenty is a number, which makes
    // the readers skip the item; the others are "e" and the item's number, and so differ within a
    // page.
    item.insert(QStringLiteral("id"), random.bounded(20) == 0 ? QJsonValue(n) : QJsonValue(QStringLiteral("e%1").arg(n)));
    maybeInsert(item, QStringLiteral("status"), pick(statuses), random, texts);
    // Makes the value for a start, an end or an original start. One in four is meant as a day and
    // the rest as an instant, never both in one object, and either may still be missing. As each
    // call draws afresh, an event can start with a day and end with an instant, or end before it
    // starts.
    const auto time = [&] {
        QJsonObject value;
        if (random.bounded(4) == 0)
            maybeInsert(value, QStringLiteral("date"), pick(dates), random, texts);
        else
            maybeInsert(value, QStringLiteral("dateTime"), pick(times), random, texts);
        maybeInsert(value, QStringLiteral("timeZone"), pick(zones), random, texts);
        return value;
    };
    // The argument is built before maybeInsert rolls, so its random draws are used up even when
    // the member is left out.
    maybeInsert(item, QStringLiteral("start"), time(), random, texts);
    maybeInsert(item, QStringLiteral("end"), time(), random, texts);
    // Rare on purpose of the roll: one in three items gets this far and maybeInsert then keeps the
    // usual text in six of ten cases, so about one item in five belongs to one of five series.
    if (random.bounded(3) == 0)
        maybeInsert(item, QStringLiteral("recurringEventId"), QStringLiteral("series%1").arg(random.bounded(5)), random,
                    texts);
    if (random.bounded(3) == 0)
        maybeInsert(item, QStringLiteral("originalStartTime"), time(), random, texts);
    for (const char *key : {"summary", "location", "description", "etag", "hangoutLink"})
        maybeInsert(item, QString::fromLatin1(key), pick(texts), random, texts);
    // Up to three entry points, of which several may be video. That puts the choice between them,
    // and between them and hangoutLink, to the test. The array must be filled before it is put
    // into conferenceData, since the object takes a copy of it as it is then.
    QJsonArray entryPoints;
    for (int i = random.bounded(4); i > 0; --i) {
        QJsonObject entry;
        maybeInsert(entry, QStringLiteral("entryPointType"),
                    random.bounded(2) == 1 ? QStringLiteral("video") : QStringLiteral("phone"), random, texts);
        maybeInsert(entry, QStringLiteral("uri"), QStringLiteral("https://meet.example/%1").arg(random.bounded(9)),
                    random, texts);
        entryPoints.append(entry);
    }
    maybeInsert(item, QStringLiteral("conferenceData"), QJsonObject{{QStringLiteral("entryPoints"), entryPoints}},
                random, texts);
    maybeInsert(item, QStringLiteral("organizer"), randomPerson(random, texts), random, texts);
    QJsonArray attendees;
    // About one attendee in six is a value of any type instead of a person, so both readers must
    // pass over the same ones and keep the order of the rest.
    for (int i = random.bounded(4); i > 0; --i)
        attendees.append(random.bounded(6) == 0 ? randomValue(random, texts) : QJsonValue(randomPerson(random, texts)));
    maybeInsert(item, QStringLiteral("attendees"), attendees, random, texts);
    // The leading "x" turns even known names into unknown ones, such as "xid" or "xsummary", and
    // the empty key into "x". These members therefore never overwrite one set above and must
    // change nothing in the result.
    for (int i = random.bounded(3); i > 0; --i)
        item.insert(QStringLiteral("x") + pick(memberKeys), randomValue(random, texts));
    return item;
}

// Pads to two digits, so 7 becomes "07". The date-time texts need fixed widths, and a single digit
// would make them invalid for the wrong reason.
QString two(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

// The slots fall into three groups: recorded pages checked against values written out here, tables
// of single rules, and generated input on which two readings must agree. Qt Test runs each private
// slot as a test and takes a slot ending in _data as the table for the one named without it, so
// the two names must change together.
class TestProviderJson : public QObject {
    Q_OBJECT

private slots:
    void googleCalendars()
    {
        const auto [first, token] = calendar::parseGoogleCalendars(
            testing::recordedPage(QStringLiteral("google-calendarlist-1.json")), conn);
        // The expected token has a plus and an equals sign, which mean something else in a query
        // string. The reader hands the token over as plain text and leaves any escaping to whoever
        // builds the next request.
        QCOMPARE(token, std::optional<QString>(QStringLiteral("EjwKOmNhbGVuZGFy+page=2")));
        QCOMPARE(first.size(), 3); // the item with a number id and the string item are skipped
        // "selected" false but "primary" true: shown.
        QCOMPARE(first[0].calendarId, QStringLiteral("ana.lopez@example.com"));
        QVERIFY(first[0].selected);
        QCOMPARE(first[0].color, std::optional<QString>(QStringLiteral("#9FE1E7")));
        QCOMPARE(first[0].connectionId, conn);
        // summaryOverride wins over summary.
        QCOMPARE(first[1].name, QStringLiteral("Ops (mine)"));
        QVERIFY(first[1].selected);
        // Neither selected nor primary: hidden; no colour.
        QCOMPARE(first[2].name, QStringLiteral("Holidays in Germany"));
        QVERIFY(!first[2].selected);
        // A missing colour is an empty optional, not an empty text.
        QVERIFY(!first[2].color);

        const auto [second, none] = calendar::parseGoogleCalendars(
            testing::recordedPage(QStringLiteral("google-calendarlist-2.json")), conn);
        // Without a token there is no further page, and that is how the end of the list shows.
        QVERIFY(!none);
        QCOMPARE(second.size(), 1);
        // A summary that is no string: the id names it; a colour that isn't one is dropped.
        QCOMPARE(second[0].name, QStringLiteral("c_1b2f@group.calendar.google.com"));
        QVERIFY(!second[0].color);
    }

    void googleEvents()
    {
        const calendar::EventPage page = calendar::parseGoogleEvents(
            testing::recordedPage(QStringLiteral("google-events-1.json")), conn, QStringLiteral("ops"), fetched);
        // The first page leads on to another page and so has no cursor; the last page further down
        // has the cursor and no next page.
        QCOMPARE(page.nextPage, std::optional<QString>(QStringLiteral("CigKGmQ2a2M1/dHA+bmQ=")));
        QVERIFY(!page.nextCursor);
        // Items without a usable time are sorted into three lists by why they lack one: a
        // cancelled occurrence of a series, a deleted single event, and an event that isn't
        // cancelled but has no time. None of them is among the four events counted below.
        QCOMPARE(page.cancelledOccurrenceIds, QStringList{QStringLiteral("weekly1on1_20260309T090000Z")});
        QCOMPARE(page.deletedIds, QStringList{QStringLiteral("deletedsingle")});
        QCOMPARE(page.untimedIds, QStringList{QStringLiteral("notime")});
        QCOMPARE(page.events.size(), size_t(4));

        const calendar::Event *review = find(page, QStringLiteral("7kq2m1v0b3c4d5e6f7g8h9i0j1"));
        // A failed QVERIFY returns from the slot, so the lines after it never follow a null
        // pointer.
        QVERIFY(review);
        // The key joins connection, calendar and event id with slashes, which keeps equal event
        // ids from different calendars apart.
        QCOMPARE(review->key, QStringLiteral("conn-1/ops/7kq2m1v0b3c4d5e6f7g8h9i0j1"));
        QCOMPARE(review->calendarId, QStringLiteral("ops"));
        QCOMPARE(review->title, QStringLiteral("Planning review"));
        // Start and end are instants in UTC milliseconds; the zone's name is kept beside them and
        // doesn't shift them.
        QCOMPARE(review->time.startAt, utc("2026-03-02T09:00:00Z"));
        QCOMPARE(review->time.endAt, utc("2026-03-02T10:30:00Z"));
        QCOMPARE(review->time.timeZone, std::optional<QString>(QStringLiteral("Europe/Berlin")));
        // The last video entry point wins over hangoutLink and the first one.
        QCOMPARE(review->conferenceUrl, std::optional<QString>(QStringLiteral("https://meet.google.com/xyz-uvwx-rst")));
        QCOMPARE(review->organizer, std::optional<QString>(QStringLiteral("Lena Berg")));
        // One text stands for each attendee, a name or a mail address, and their order counts. The
        // outer brackets are needed because the preprocessor would otherwise split the macro's
        // arguments at the comma inside the braces.
        QCOMPARE(review->attendees, (QList<QString>{QStringLiteral("ana.lopez@example.com"), QStringLiteral("Tom Reed")}));
        QCOMPARE(review->details,
                 std::optional<QString>(QStringLiteral("Agenda:\nBudget & staffing\nBring the draft"))); // trimmed by the clean-up
        // The quotation marks are part of the revision and must be kept with it.
        QCOMPARE(review->revision, std::optional<QString>(QStringLiteral("\"3421345678901000\"")));
        QCOMPARE(review->location, std::optional<QString>(QStringLiteral("Room 4.12")));
        QCOMPARE(review->fetchedAt, fetched);
        QCOMPARE(review->status, EventStatus::confirmed);

        const calendar::Event *offsite = find(page, QStringLiteral("allday20260302"));
        QVERIFY(offsite);
        // An all-day event is held as days, with an end that is the day after the last one: 2
        // March alone runs from 2 March to 3 March.
        QVERIFY(offsite->time.allDay);
        QCOMPARE(offsite->time.startDate, date("2026-03-02"));
        QCOMPARE(offsite->time.endDate, date("2026-03-03")); // an end on the start day is raised
        QCOMPARE(offsite->status, EventStatus::tentative);

        // A cancelled occurrence that still carries a time stays an event, marked cancelled.
        const calendar::Event *cancelled = find(page, QStringLiteral("weekly1on1_20260316T090000Z"));
        QVERIFY(cancelled);
        QCOMPARE(cancelled->status, EventStatus::cancelled);
        QCOMPARE(cancelled->seriesId, std::optional<QString>(QStringLiteral("weekly1on1")));
        // The original start stays the text the provider sent, offset included, and is not turned
        // into an instant.
        QCOMPARE(cancelled->originalStart, std::optional<QString>(QStringLiteral("2026-03-16T10:00:00+01:00")));

        // An end before the start ends at the start; an unknown zone is dropped.
        const calendar::Event *backwards = find(page, QStringLiteral("backwards"));
        QVERIFY(backwards);
        QCOMPARE(backwards->time.endAt, backwards->time.startAt);
        QVERIFY(!backwards->time.timeZone);

        const calendar::EventPage last = calendar::parseGoogleEvents(
            testing::recordedPage(QStringLiteral("google-events-2.json")), conn, QStringLiteral("ops"), fetched);
        QCOMPARE(last.nextCursor, std::optional<QString>(QStringLiteral("CPDAlvWDx70CEPDAlvWDx70CGAU=+x")));
        QVERIFY(!last.nextPage);
        QCOMPARE(last.events.size(), size_t(1));
        QCOMPARE(last.events[0].time.endDate, date("2026-03-05")); // no end: one day
    }

    void graphCalendars()
    {
        const auto [calendars, next] =
            calendar::parseGraphCalendars(testing::recordedPage(QStringLiteral("graph-calendars.json")), conn);
        // Here the next page is a whole address with its query, not a token as with Google, and it
        // is kept unchanged.
        QCOMPARE(next, std::optional<QString>(QStringLiteral("https://graph.microsoft.com/v1.0/me/calendars?$top=100&$skip=100")));
        QCOMPARE(calendars.size(), 3);
        QVERIFY(calendars[0].selected);
        QCOMPARE(calendars[0].color, std::optional<QString>(QStringLiteral("#FF8C00")));
        QVERIFY(!calendars[1].selected);
        QVERIFY(!calendars[1].color); // empty hexColor
        QVERIFY(!calendars[2].selected); // no isDefaultCalendar
        QCOMPARE(calendars[2].color, std::optional<QString>(QStringLiteral("#1A2B3C")));
    }

    void graphEvents()
    {
        const calendar::EventPage page = calendar::parseGraphEvents(
            testing::recordedPage(QStringLiteral("graph-delta-1.json")), conn, QStringLiteral("cal"), fetched);
        QVERIFY(page.nextPage->startsWith(QStringLiteral("https://graph.microsoft.com/v1.0/me/calendars/")));
        QVERIFY(!page.nextCursor);
        // A removed entry only gives its id for deletion, while an entry without a start goes to
        // the untimed ids in the next check. Neither becomes an event.
        QCOMPARE(page.deletedIds, QStringList{QStringLiteral("AAMkADk0MGFkREMOVED=")});
        QCOMPARE(page.untimedIds, QStringList{QStringLiteral("AAMkADk0MGFkNOSTART=")});
        QVERIFY(page.cancelledOccurrenceIds.isEmpty());
        QCOMPARE(page.events.size(), size_t(4));

        const calendar::Event *review = find(page, QStringLiteral("AAMkADk0MGFkODE3="));
        QVERIFY(review);
        QCOMPARE(review->time.startAt, utc("2026-03-02T09:30:00Z")); // no offset: UTC
        QCOMPARE(review->time.endAt, utc("2026-03-02T10:30:00Z"));
        QVERIFY(!review->time.timeZone); // a Windows zone name the zone database doesn't know
        QCOMPARE(review->status, EventStatus::confirmed);
        QCOMPARE(review->location, std::optional<QString>(QStringLiteral("Conf Room 12")));
        // The percent escapes in the meeting address stay as they are; decoding them would make it
        // another address.
        QCOMPARE(review->conferenceUrl,
                 std::optional<QString>(QStringLiteral("https://teams.microsoft.com/l/meetup-join/19%3ameeting_abc%40thread.v2/0")));
        QCOMPARE(review->organizer, std::optional<QString>(QStringLiteral("Sam Diaz")));
        QCOMPARE(review->attendees, (QList<QString>{QStringLiteral("Ana Lopez"), QStringLiteral("guest@fabrikam.com")}));
        QCOMPARE(review->details, std::optional<QString>(QStringLiteral("Let's go over the numbers.")));
        QCOMPARE(review->revision, std::optional<QString>(QStringLiteral("EZ9r3czxY0m2jz8c45czkwAAFXcvIw==")));
        QVERIFY(!review->seriesId); // null is no string

        const calendar::Event *holiday = find(page, QStringLiteral("AAMkADk0MGFkODE4="));
        QVERIFY(holiday);
        QVERIFY(holiday->time.allDay);
        QCOMPARE(holiday->time.startDate, date("2026-03-02"));
        QCOMPARE(holiday->time.endDate, date("2026-03-03"));
        QCOMPARE(holiday->status, EventStatus::confirmed); // "Tentative" differs in case

        const calendar::Event *hold = find(page, QStringLiteral("AAMkADk0MGFkODE5="));
        QCOMPARE(hold->status, EventStatus::tentative);
        // The series id is a text here, unlike in the first event, where the member is null and
        // gives nothing.
        QCOMPARE(hold->seriesId, std::optional<QString>(QStringLiteral("AAMkADk0MGFkSERIES=")));
        QCOMPARE(hold->originalStart, std::optional<QString>(QStringLiteral("2026-03-05T15:00:00Z")));

        const calendar::Event *off = find(page, QStringLiteral("AAMkADk0MGFkODIw="));
        QCOMPARE(off->status, EventStatus::cancelled);
        QCOMPARE(off->time.startAt, utc("2026-03-06T13:00:00Z")); // an offset is kept

        const calendar::EventPage last = calendar::parseGraphEvents(
            testing::recordedPage(QStringLiteral("graph-delta-2.json")), conn, QStringLiteral("cal"), fetched);
        // The delta link is the cursor for the next sync, and only the part that marks it as one
        // is compared.
        QVERIFY(last.nextCursor->contains(QStringLiteral("$deltatoken=")));
        // A page without events is still a valid answer and its cursor counts, so an empty list
        // must not be taken for a failure.
        QVERIFY(last.events.empty());
    }

    // Each body goes to all four readers, so a row must be wrong for Google, which looks for
    // "items", and for Graph, which looks for "value". Rows that have a list at all therefore
    // carry both names.
    void bodiesWithoutTheList_data()
    {
        // The name and type given to a column must be the same as in the QFETCH that reads it, or
        // the test stops when it fetches the value.
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not JSON") << QByteArray("<html>busy</html>");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("no list") << QByteArray("{\"kind\":\"calendar#events\"}");
        QTest::newRow("list not an array") << QByteArray("{\"items\":{},\"value\":{}}");
        // Both lists are present and empty, so the 200 nested arrays are the only ground for
        // refusing the body.
        QTest::newRow("too deep") << QByteArray("{\"items\":[],\"value\":[],\"x\":") + QByteArray(200, '[') +
                                         QByteArray(200, ']') + "}";
    }

    void bodiesWithoutTheList()
    {
        QFETCH(QByteArray, body);
        // True only for a SyncError of the kind rejected. A reading that succeeds or an error of
        // another kind gives false, and an exception of another type isn't caught here at all.
        const auto rejected = [](const std::function<void()> &read) {
            try {
                read();
            } catch (const calendar::SyncError &error) {
                return error.kind() == calendar::SyncError::rejected;
            }
            return false;
        };
        // The fetch time of 0 plays no part, as no page should come out of these calls.
        QVERIFY(rejected([&] { calendar::parseGoogleEvents(body, conn, QStringLiteral("c"), 0); }));
        QVERIFY(rejected([&] { calendar::parseGoogleCalendars(body, conn); }));
        QVERIFY(rejected([&] { calendar::parseGraphEvents(body, conn, QStringLiteral("c"), 0); }));
        QVERIFY(rejected([&] { calendar::parseGraphCalendars(body, conn); }));
    }

    // An event at the end of the year 9999 is kept only when the texts its days or instants are
    // stored as read back; one reaching past it is refused like an event without a time.
    void eventsAtTheEndOfTheYear9999_data()
    {
        // The rows cover both providers, days and instants, on either side of the limit. An empty
        // end stands for a missing member and is used only in a Google row.
        QTest::addColumn<bool>("graph");
        QTest::addColumn<bool>("allDay");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("kept");
        // The day itself still has a four-digit year, but the end of an all-day event is the day
        // after, and 10000-01-01 doesn't fit the stored form. With no end given the reader arrives
        // at the same day, so the next row is refused too.
        QTest::newRow("google last day") << false << true << "9999-12-31" << "10000-01-01" << false;
        QTest::newRow("google last day, no end") << false << true << "9999-12-31" << "" << false;
        QTest::newRow("google day before") << false << true << "9999-12-30" << "9999-12-31" << true;
        // 23:00 at five hours behind UTC is 04:00 UTC on the first day of the year 10000, so the
        // start is already too late although its text says 9999.
        QTest::newRow("google timed into 10000") << false << false << "9999-12-31T23:00:00-05:00"
                                                 << "9999-12-31T23:30:00-05:00" << false;
        // Here the start fits and only the end, 04:30 UTC on the next day, is past the limit. The
        // whole event is refused; its end isn't cut back.
        QTest::newRow("google timed ends in 10000") << false << false << "9999-12-31T22:00:00Z"
                                                    << "9999-12-31T23:30:00-05:00" << false;
        QTest::newRow("google timed last hour") << false << false << "9999-12-31T22:00:00Z" << "9999-12-31T23:00:00Z"
                                                << true;
        QTest::newRow("graph last day") << true << true << "9999-12-31T00:00:00.0000000"
                                        << "10000-01-01T00:00:00.0000000" << false;
        QTest::newRow("graph day before") << true << true << "9999-12-30T00:00:00.0000000"
                                          << "9999-12-31T00:00:00.0000000" << true;
        QTest::newRow("graph timed last hour") << true << false << "9999-12-31T22:00:00.0000000"
                                               << "9999-12-31T23:00:00.0000000" << true;
    }

    void eventsAtTheEndOfTheYear9999()
    {
        QFETCH(bool, graph);
        QFETCH(bool, allDay);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(bool, kept);
        // Subject and summary are both set, so the same item serves either provider's reader.
        QJsonObject item{{QStringLiteral("id"), QStringLiteral("edge")}, {QStringLiteral("subject"), QStringLiteral("Edge")},
                         {QStringLiteral("summary"), QStringLiteral("Edge")}};
        calendar::EventPage page;
        if (graph) {
            // Graph writes days and instants alike under "dateTime" and tells them apart by
            // isAllDay, while in the Google branch the member's name, "date" or "dateTime", makes
            // the difference.
            item.insert(QStringLiteral("isAllDay"), allDay);
            item.insert(QStringLiteral("start"), QJsonObject{{QStringLiteral("dateTime"), start}});
            item.insert(QStringLiteral("end"), QJsonObject{{QStringLiteral("dateTime"), end}});
            page = calendar::parseGraphEvents(
                QJsonDocument(QJsonObject{{QStringLiteral("value"), QJsonArray{item}}}).toJson(), conn,
                QStringLiteral("cal"), fetched);
        } else {
            const QString key = allDay ? QStringLiteral("date") : QStringLiteral("dateTime");
            item.insert(QStringLiteral("status"), QStringLiteral("confirmed"));
            item.insert(QStringLiteral("start"), QJsonObject{{key, start}});
            // An empty text would be a bad end, not a missing one, so the member is left out
            // altogether.
            if (!end.isEmpty())
                item.insert(QStringLiteral("end"), QJsonObject{{key, end}});
            page = calendar::parseGoogleEvents(
                QJsonDocument(QJsonObject{{QStringLiteral("items"), QJsonArray{item}}}).toJson(), conn,
                QStringLiteral("ops"), fetched);
        }
        QCOMPARE(page.events.size(), size_t(kept ? 1 : 0));
        // A refused event isn't lost without a trace: its id has to appear among the untimed ones.
        QCOMPARE(page.untimedIds, kept ? QStringList() : QStringList{QStringLiteral("edge")});
        if (!kept)
            return;
        const calendar::EventTime &time = page.events[0].time;
        QCOMPARE(time.allDay, allDay);
        if (allDay) {
            // Writing the day out and reading it back must give the same day, which is the
            // condition for keeping an event this late.
            QCOMPARE(tasks::parseLocalDate(time.startDate.toString()), std::optional(time.startDate));
            QCOMPARE(tasks::parseLocalDate(time.endDate.toString()), std::optional(time.endDate));
            // All the all-day rows that are kept end on this day, so the limit itself is shown to
            // be allowed.
            QCOMPARE(time.endDate, date("9999-12-31"));
        } else {
            // The local variable named time doesn't hide the namespace, because a name before "::"
            // is looked up only among namespaces and types.
            QCOMPARE(time::parseIsoUtc(time::isoUtc(time.startAt)), std::optional(time.startAt));
            QCOMPARE(time::parseIsoUtc(time::isoUtc(time.endAt)), std::optional(time.endAt));
            // Both kept timed rows end at this instant.
            QCOMPARE(time.endAt, utc("9999-12-31T23:00:00Z"));
        }
    }

    void dateTimeRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("assumeUtc");
        QTest::addColumn<QString>("expected"); // ISO UTC, or empty for nothing
        QTest::newRow("offset") << "2026-03-02T10:00:00+01:00" << false << "2026-03-02T09:00:00.000Z";
        // An offset behind UTC is added to reach it: 10:00 and 1:30 make 11:30. The single digit
        // after the dot means tenths, so .5 is 500 ms and not 5.
        QTest::newRow("half fraction, offset without colon") << "2026-03-02T10:00:00.5-0130" << false
                                                             << "2026-03-02T11:30:00.500Z";
        // Hour 24 means midnight at the end of the day, so it moves on to the next date, and in
        // the row below to the next year. It is allowed only if minutes, seconds and fraction are
        // all zero.
        QTest::newRow("hour 24") << "2026-03-02T24:00:00Z" << false << "2026-03-03T00:00:00.000Z";
        QTest::newRow("hour 24 zero fraction") << "2026-12-31T24:00:00.000000Z" << false << "2027-01-01T00:00:00.000Z";
        QTest::newRow("hour 24 and a second") << "2026-03-02T24:00:01Z" << false << "";
        // The fraction is below a millisecond and would vanish if it were cut first, so the check
        // for hour 24 has to look at all its digits.
        QTest::newRow("hour 24 and a fraction") << "2026-03-02T24:00:00.0001Z" << false << "";
        QTest::newRow("no seconds") << "2026-03-02T10:00Z" << false << "";
        QTest::newRow("no offset") << "2026-03-02T10:00:00" << false << "";
        QTest::newRow("no offset, UTC assumed") << "2026-03-02T10:00:00.0000000" << true << "2026-03-02T10:00:00.000Z";
        QTest::newRow("offset kept when UTC assumed") << "2026-03-02T10:00:00-05:00" << true << "2026-03-02T15:00:00.000Z";
        // Digits past the third are cut and never rounded: .123999999 stays at 123 ms, where
        // rounding would give 124.
        QTest::newRow("fraction cut") << "2026-03-02T10:00:00.123999999Z" << false << "2026-03-02T10:00:00.123Z";
        QTest::newRow("dot without digits") << "2026-03-02T10:00:00.Z" << false << "";
        QTest::newRow("offset hour 24") << "2026-03-02T10:00:00+24:00" << false << "";
        QTest::newRow("offset minute 60") << "2026-03-02T10:00:00+01:60" << false << "";
        QTest::newRow("lower-case z") << "2026-03-02T10:00:00z" << false << "";
        QTest::newRow("30 February") << "2026-02-30T10:00:00Z" << false << "";
        QTest::newRow("year 0") << "0000-01-01T00:00:00Z" << false << "";
        // U+0660 is a digit by its Unicode class, and QChar::isDigit would accept it, but
        // date-time texts may use only the digits 0 to 9.
        QTest::newRow("Arabic-Indic digit") << QStringLiteral("2026-03-02T1\u0660:00:00Z") << false << "";
        QTest::newRow("leap day") << "2024-02-29T23:59:59.999Z" << false << "2024-02-29T23:59:59.999Z";
    }

    void dateTimeRules()
    {
        QFETCH(QString, text);
        QFETCH(bool, assumeUtc);
        QFETCH(QString, expected);
        const std::optional<qint64> got = calendar::parseDateTimeText(text, assumeUtc);
        // An empty expected text says that the reader must refuse the input, which is different
        // from reading it as some instant.
        if (expected.isEmpty())
            QVERIFY(!got);
        else
            QCOMPARE(got, time::parseIsoUtc(expected));
        // A missing text gives nothing, whether or not UTC would be assumed for it.
        QVERIFY(!calendar::parseDateTimeText(std::nullopt, assumeUtc));
    }

    // Generated texts with either offset form and 0 to 9 fraction digits, valid and not, read the
    // way Python's fromisoformat reads them.
    void dateTimeAgainstPython()
    {
        // With a fixed seed the run repeats its texts, so a failure can be reproduced.
        QRandomGenerator random(20260302);
        QStringList texts;
        for (int i = 0; i < 1500; ++i) {
            // The upper bound is excluded, so years run from 2 to 9998. An offset of up to 23:59
            // can move an instant over the turn of the year, and this margin keeps it within the
            // years 1 to 9999 that Python's datetime covers.
            const int year = random.bounded(2, 9999);
            const int month = random.bounded(1, 13);
            // Days go up to 31 in every month, so now and then there is a date such as 31 April
            // that both sides must refuse.
            const int day = random.bounded(1, 32);
            const int hour = random.bounded(0, 24);
            const int minute = random.bounded(0, 60);
            const int second = random.bounded(0, 60);
            QString text = QStringLiteral("%1-%2-%3T%4:%5:%6")
                               .arg(year, 4, 10, QLatin1Char('0'))
                               .arg(two(month), two(day), two(hour), two(minute), two(second));
            // Zero digits means no dot either, as a dot without digits isn't a valid form.
            const int fraction = random.bounded(0, 10);
            if (fraction > 0) {
                text += u'.';
                for (int d = 0; d < fraction; ++d)
                    text += QChar(u'0' + random.bounded(0, 10));
            }
            const int form = random.bounded(0, 3);
            const QString sign = random.bounded(0, 2) ? QStringLiteral("+") : QStringLiteral("-");
            // The offset stays within a day, at most 23:59. It is drawn even for texts ending in
            // Z, where it isn't used.
            const int oh = random.bounded(0, 24), om = random.bounded(0, 60);
            if (form == 0)
                text += u'Z';
            else if (form == 1)
                text += sign + two(oh) + u':' + two(om);
            else
                text += sign + two(oh) + two(om);
            texts.append(text);
        }
        // All texts go to a single Python process, one to a line, which is much quicker than
        // starting it 1500 times. Answers are matched to texts by position only, so the program
        // has to print exactly one line for each.
        const testing::PythonRun run =
            testing::runPython(QString::fromLatin1(isoProgram), {}, texts.join(u'\n').toUtf8() + '\n');
        QVERIFY2(run.ok, qPrintable(run.error));
        // The output is trimmed first because its last line break would otherwise add an empty
        // answer after the split.
        const QList<QByteArray> answers = run.output.trimmed().split('\n');
        QCOMPARE(answers.size(), texts.size());
        int read = 0;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const std::optional<qint64> got = calendar::parseDateTimeText(texts[i], false);
            // Python rounds down to the millisecond and the reader cuts digits, which comes to the
            // same even before 1970: 1969-12-31T23:59:59.9999Z is a tenth of a millisecond before
            // zero, giving -1 by rounding down, and .999 of that second is also -1.
            const std::optional<qint64> expected =
                answers[i] == "none" ? std::nullopt : std::optional<qint64>(answers[i].toLongLong());
            QVERIFY2(got == expected, qPrintable(texts[i] + QStringLiteral(" python ") + QString::fromLatin1(answers[i])));
            read += got ? 1 : 0;
        }
        QVERIFY(read > 1000); // most generated texts are dates, so the comparison covers readings
    }

    void plainText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::newRow("less than a letter") << "a<b" << "a<b";
        QTest::newRow("spaced less than") << "x < y" << "x < y";
        QTest::newRow("br") << "line<br/>next" << "line\nnext";
        // The space after '<' keeps this from being a tag, so the text stays whole, its upper case
        // included.
        QTest::newRow("BR upper case with spaces") << "a< BR >b" << "a< BR >b";
        // Each of the four tags gives one line break, so two stand between the words and one at
        // either end. No break is merged or trimmed at this stage.
        QTest::newRow("closing p and div") << "<p>one</p><div>two</div>" << "\none\n\ntwo\n";
        // The list's own tag adds nothing, but the opening and closing tag of each item both break
        // the line.
        QTest::newRow("list items") << "<ul><li>a</li><li>b</li></ul>" << "\na\n\nb\n";
        QTest::newRow("other tags dropped") << "<b>bold</b> <a href=\"x\">link</a>" << "bold link";
        QTest::newRow("comment") << "a<!-- c -->b" << "ab";
        QTest::newRow("pre starts with p") << "<pre>x</pre>" << "\nx\n";
        QTest::newRow("open tag at the end") << "text <b class" << "text <b class";
        QTest::newRow("entities") << "&lt;&gt;&quot;&#39;&nbsp;&amp;" << "<>\"' &";
        // Only one layer of escaping is taken off: the ampersand comes out of "&amp;" and the
        // "lt;" after it stays text.
        QTest::newRow("entity order") << "&amp;lt;" << "&lt;";
        QTest::newRow("other entities kept") << "&eacute;&#233;" << "&eacute;&#233;";
        QTest::newRow("non-BMP letter opens a tag") << QStringLiteral("a<\U0001D400x>b") << "ab";
        QTest::newRow("last character") << "end<" << "end<";
    }

    void plainText()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(calendar::htmlToPlainText(html), text);
    }

    // Random texts built from the pieces that matter to the reader: brackets before letters,
    // slashes and marks, tag names in either case, entities and their fragments, a capital I
    // with a dot (two units once in lower case), pairs and lone halves of surrogates.
    void plainTextMatchesThePlainReading()
    {
        // Neighbouring pieces can join into something new. "&" before "amp;" makes an entity,
        // "&amp;" before "lt;" tests the order of replacement, and the halves 0xD835 and 0xDC00 in
        // a row make the letter U+1D400, which can open a tag.
        const QStringList pieces{QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("/"), QStringLiteral("!"),
                                 QStringLiteral(" "), QStringLiteral("br"), QStringLiteral("BR"), QStringLiteral("p"),
                                 QStringLiteral("Div"), QStringLiteral("li"), QStringLiteral("x"), QStringLiteral("&"),
                                 QStringLiteral("&amp;"), QStringLiteral("&lt;"), QStringLiteral("&gt;"),
                                 QStringLiteral("&quot;"), QStringLiteral("&#39;"), QStringLiteral("&nbsp;"),
                                 QStringLiteral("amp;"), QStringLiteral("lt;"), QStringLiteral("\u0130"),
                                 QStringLiteral("\u00e9"), QStringLiteral("\U0001D400"), QString(QChar(0xD835)),
                                 QString(QChar(0xDC00)), QString(QChar(0xFFFD)), QStringLiteral("\n")};
        QRandomGenerator random(20261214);
        int tags = 0;
        for (int round = 0; round < 20000; ++round) {
            QString html;
            const int count = int(random.bounded(1, 14));
            for (int i = 0; i < count; ++i)
                html += pieces.at(random.bounded(pieces.size()));
            const QString expected = plainHtmlToText(html);
            QCOMPARE(calendar::htmlToPlainText(html), expected);
            // Adds one for each text that the plain reading changes, by a tag, an entity or a lone
            // surrogate half.
            tags += expected != html;
        }
        QVERIFY(tags > 5000); // most texts are changed by the reading, so the comparison covers it
    }

    // The walk over the body against the reading through the JSON tree: the same page, or the
    // same refusal, and the walk gives up exactly on the bodies outside its part of JSON.
    void walkAgreesWithTheTree_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Says whether the walk itself must return a page, not whether the body is good: valid
        // JSON can be outside its part too. What parseGoogleEvents then gives is measured against
        // the tree reader, not against this column.
        QTest::addColumn<bool>("walked");
        QTest::newRow("recorded page 1") << testing::recordedPage(QStringLiteral("google-events-1.json")) << true;
        QTest::newRow("recorded page 2") << testing::recordedPage(QStringLiteral("google-events-2.json")) << true;
        QTest::newRow("empty items") << QByteArray("{\"items\":[],\"nextSyncToken\":\"s\"}") << true;
        QTest::newRow("white space") << QByteArray(" \r\n\t{ \"items\" :\r\n[ { \"id\" : \"a\" ,\t\"start\":{\"date\":"
                                                   "\"2026-03-02\"} } ] , \"nextPageToken\" : \"x\" }\n")
                                     << true;
        QTest::newRow("escapes") << itemsPage("{\"id\":\"a\\/b\",\"summary\":\"say \\\"hi\\\"\\\\\\n\\tnow \\u00e9\\u4e2d\",\"start\":{\"date\":\"2026-03-02\"},\"description\":\"x\\u003cbr\\u003ey\"}")
                                 << true;
        // Raw characters of two, three and four bytes are all walked. The last one is U+1F600, the
        // same character that a row below writes as two surrogate escapes, where the walk gives
        // up.
        QTest::newRow("utf-8") << itemsPage("{\"id\":\"caf\xc3\xa9\",\"summary\":\"\xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80\","
                                            "\"start\":{\"date\":\"2026-03-02\"}}")
                               << true;
        // A known member of the wrong type is no reason to give up. The walk must pass over it and
        // end with the same event as the tree reader, down to attendees and entry points.
        QTest::newRow("other types") << itemsPage("{\"id\":\"a\",\"summary\":5,\"status\":[\"cancelled\"],\"start\":\"2026-03-02\",\"end\":{\"date\":7}},\n            {\"id\":\"b\",\"start\":{\"dateTime\":\"2026-03-02T10:00:00Z\",\"timeZone\":3},\"organizer\":[\"x\"],\"attendees\":{\"email\":\"a@b.c\"},\n             \"conferenceData\":{\"entryPoints\":{\"uri\":\"https://meet.example/1\"}},\"location\":null,\"etag\":true},\n            {\"id\":\"c\",\"start\":{\"dateTime\":\"2026-03-02T10:00:00Z\"},\"attendees\":[5,null,{\"email\":4},{\"displayName\":\"\",\"email\":\"e@x.y\"}],\n             \"conferenceData\":{\"entryPoints\":[{\"entryPointType\":\"video\",\"uri\":1},{\"entryPointType\":\"Video\",\"uri\":\"https://meet.example/2\"}]}}")
                                     << true;
        // Items that are no objects, or have no text as id, are skipped one by one without
        // spoiling the rest of the page.
        QTest::newRow("skipped items") << itemsPage("5,\"x\",null,[{\"id\":\"q\"}],{\"id\":7,\"start\":{\"date\":\"2026-03-02\"}},{\"summary\":\"no id\"},\n            {\"id\":\"kept\",\"start\":{\"date\":\"2026-03-02\"}}")
                                       << true;
        QTest::newRow("cancelled without time") << itemsPage("{\"id\":\"a\",\"status\":\"cancelled\",\"recurringEventId\":null},\n            {\"id\":\"b\",\"status\":\"cancelled\",\"originalStartTime\":5},{\"id\":\"c\",\"status\":\"cancelled\"},{\"id\":\"d\"}")
                                                << true;
        // "kind" comes twice and is still walked, since no reader asks for it; only a repeated
        // member that matters sends the body to the tree. The large number has 15 digits, and the
        // row "long number" shows that 16 are too many.
        QTest::newRow("unknown members") << itemsPage("{\"kind\":\"calendar#event\",\"kind\":\"again\",\"id\":\"a\",\"reminders\":{\"useDefault\":true,\n            \"overrides\":[{\"method\":\"popup\",\"minutes\":10}]},\"sequence\":-0,\"ratio\":0.5,\"big\":123456789012345,\"start\":{\"date\":\"2026-03-02\"}}")
                                         << true;
        QTest::newRow("tokens of other types") << QByteArray("{\"items\":[],\"nextPageToken\":5,\"nextSyncToken\":null}") << true;

        // Outside the walk's part: the tree reader decides.
        QTest::newRow("repeated summary") << itemsPage("{\"id\":\"a\",\"summary\":\"one\",\"summary\":\"two\",\"start\":{\"date\":\"2026-03-02\"}}")
                                          << false;
        // Repeats count inside a nested object as well as in the item itself.
        QTest::newRow("repeated date") << itemsPage("{\"id\":\"a\",\"start\":{\"date\":\"2026-03-02\",\"date\":\"2026-03-04\"}}") << false;
        QTest::newRow("repeated items") << QByteArray("{\"items\":[{\"id\":\"a\"}],\"items\":[]}") << false;
        // Once unescaped the key is "id", so a walk comparing raw bytes would miss the event's id
        // without noticing.
        QTest::newRow("escaped key") << itemsPage("{\"i\\u0064\":\"a\",\"start\":{\"date\":\"2026-03-02\"}}") << false;
        QTest::newRow("surrogate escapes") << itemsPage("{\"id\":\"a\",\"summary\":\"\\ud83d\\ude00\",\"start\":{\"date\":\"2026-03-02\"}}")
                                           << false;
        QTest::newRow("lone surrogate escape") << itemsPage("{\"id\":\"a\",\"summary\":\"x\\udc00\",\"start\":{\"date\":\"2026-03-02\"}}")
                                               << false;
        QTest::newRow("nul escape") << itemsPage("{\"id\":\"a\",\"summary\":\"x\\u0000y\",\"start\":{\"date\":\"2026-03-02\"}}") << false;
        QTest::newRow("raw control character") << itemsPage("{\"id\":\"a\",\"summary\":\"x\x01y\",\"start\":{\"date\":\"2026-03-02\"}}")
                                               << false;
        // The byte 0xC3 announces a two-byte character, but "(" can't continue one.
        QTest::newRow("bad utf-8") << itemsPage("{\"id\":\"a\",\"summary\":\"x\xc3(y\",\"start\":{\"date\":\"2026-03-02\"}}") << false;
        // These three bytes would spell U+D800, a surrogate half, which UTF-8 doesn't allow. The
        // next row has well-formed bytes for U+FFFF, and the walk leaves that to the tree as well.
        QTest::newRow("encoded surrogate") << itemsPage("{\"id\":\"a\",\"summary\":\"x\xed\xa0\x80\",\"start\":{\"date\":\"2026-03-02\"}}")
                                           << false;
        QTest::newRow("noncharacter") << itemsPage("{\"id\":\"a\",\"summary\":\"x\xef\xbf\xbf\",\"start\":{\"date\":\"2026-03-02\"}}")
                                      << false;
        QTest::newRow("exponent") << itemsPage("{\"id\":\"a\",\"weight\":1e3,\"start\":{\"date\":\"2026-03-02\"}}") << false;
        QTest::newRow("long number") << itemsPage("{\"id\":\"a\",\"weight\":1234567890123456,\"start\":{\"date\":\"2026-03-02\"}}") << false;
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf") + itemsPage("{\"id\":\"a\"}") << false;
        // The joined bytes are a temporary that lives until the whole expression ends, and
        // itemsPage has copied them by then. With 100 levels here and 200 in the next row, the
        // walk gives up on both, whatever the tree reader makes of either.
        QTest::newRow("deep member") << itemsPage(("{\"id\":\"a\",\"start\":{\"date\":\"2026-03-02\"},\"x\":" + QByteArray(100, '[') +
                                                   QByteArray(100, ']') + "}")
                                                      .constData())
                                     << false;
        QTest::newRow("too deep") << itemsPage(("{\"id\":\"a\",\"x\":" + QByteArray(200, '[') + QByteArray(200, ']') + "}").constData())
                                  << false;
        // From here on the bodies are broken JSON or have no list of items. The walk must not
        // return the events it has already read when the fault comes only later, as in the rows
        // with something after the closing brace.
        QTest::newRow("trailing comma") << itemsPage("{\"id\":\"a\"},") << false;
        QTest::newRow("trailing member comma") << itemsPage("{\"id\":\"a\",}") << false;
        QTest::newRow("leading zero") << itemsPage("{\"id\":\"a\",\"n\":01}") << false;
        QTest::newRow("bare word") << itemsPage("{\"id\":\"a\",\"n\":nul}") << false;
        QTest::newRow("garbage after") << QByteArray("{\"items\":[]} x") << false;
        QTest::newRow("two values") << QByteArray("{\"items\":[]}{\"items\":[]}") << false;
        QTest::newRow("cut short") << QByteArray("{\"items\":[{\"id\":\"a\"") << false;
        QTest::newRow("items no array") << QByteArray("{\"items\":{\"id\":\"a\"}}") << false;
        QTest::newRow("no items") << QByteArray("{\"nextPageToken\":\"a\"}") << false;
        QTest::newRow("array root") << QByteArray("[{\"items\":[]}]") << false;
        QTest::newRow("empty body") << QByteArray() << false;
    }

    void walkAgreesWithTheTree()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, walked);
        const QString cal = QStringLiteral("cal");
        // Giving up shows as an empty optional, not as an exception, so the call isn't wrapped in
        // readOrRefuse like the other two.
        const std::optional<calendar::EventPage> walk = calendar::walkGoogleEvents(body, conn, cal, fetched);
        QCOMPARE(walk.has_value(), walked);
        const std::optional<calendar::EventPage> tree =
            readOrRefuse([&] { return calendar::parseGoogleEventsFromTree(body, conn, cal, fetched); });
        const std::optional<calendar::EventPage> read =
            readOrRefuse([&] { return calendar::parseGoogleEvents(body, conn, cal, fetched); });
        // Page or refusal has to agree first; only then can read be dereferenced whenever tree has
        // a page.
        QCOMPARE(read.has_value(), tree.has_value());
        if (tree)
            QVERIFY(samePage(*read, *tree));
        // A walked page also requires that the tree reader accepts the body, so the walk may never
        // be the more lenient of the two.
        if (walk) {
            QVERIFY(tree);
            QVERIFY(samePage(*walk, *tree));
        }
    }

    // Random pages: members of every type, texts with quotes, backslashes, controls, markup and
    // characters beyond the BMP, compact and indented.
    void walkAgreesOnRandomPages()
    {
        const QStringList plainTexts{QStringLiteral("Planning"), QString(), QStringLiteral("  padded  "),
                                     QStringLiteral("say \"hi\" \\ now"), QStringLiteral("line\nbreak\ttab"),
                                     QStringLiteral("a<br/>b &amp; c<p>d</p>"), QStringLiteral("caf\u00e9 \u6771\u4eac"),
                                     QStringLiteral("\U0001F600 face"), QStringLiteral("id"), QStringLiteral("summary"),
                                     QStringLiteral("https://meet.google.com/abc-defg-hij")};
        // A control character is written as an escape that the walk leaves to the tree reader.
        const QStringList withBell = plainTexts + QStringList{QStringLiteral("bell\u0007")};
        QRandomGenerator random(20261215);
        int walkedPages = 0;
        int events = 0;
        for (int round = 0; round < 400; ++round) {
            // Rounds 0, 4, 8 and so on may draw the bell, which makes 100 of the 400. The other
            // 300 must all be walked, and that is where the bound on walkedPages below comes from.
            const QStringList &texts = round % 4 == 0 ? withBell : plainTexts;
            QJsonArray items;
            // A page has 0 to 11 entries, about one in fifteen a random value instead of an item.
            // The falling counter also numbers the items, so their ids differ.
            for (int i = random.bounded(12); i > 0; --i)
                items.append(random.bounded(15) == 0 ? randomValue(random, texts) : QJsonValue(randomGoogleItem(random, texts, i)));
            QJsonObject root{{QStringLiteral("items"), items}};
            maybeInsert(root, QStringLiteral("nextPageToken"), QStringLiteral("p+/="), random, texts);
            maybeInsert(root, QStringLiteral("nextSyncToken"), QStringLiteral("s=="), random, texts);
            // The indented form puts line breaks and spaces between the parts, so the walk has to
            // skip white space in all kinds of places.
            const QByteArray body =
                QJsonDocument(root).toJson(random.bounded(2) == 1 ? QJsonDocument::Compact : QJsonDocument::Indented);
            // The list is always there and always an array, so no refusal is expected and an
            // exception here should fail the test.
            const calendar::EventPage tree = calendar::parseGoogleEventsFromTree(body, conn, QStringLiteral("cal"), fetched);
            QVERIFY(samePage(calendar::parseGoogleEvents(body, conn, QStringLiteral("cal"), fetched), tree));
            if (const std::optional<calendar::EventPage> walk =
                    calendar::walkGoogleEvents(body, conn, QStringLiteral("cal"), fetched)) {
                QVERIFY(samePage(*walk, tree));
                ++walkedPages;
            }
            // Counted from the tree's pages, so the final check shows that the comparison covered
            // real events and not just empty pages and skipped items.
            events += int(tree.events.size());
        }
        // Every page without the bell is walked.
        QVERIFY(walkedPages >= 300);
        QVERIFY2(events > 300, qPrintable(QString::number(events)));
    }

    void jsonAccess()
    {
        const QJsonValue object = QJsonObject{{QStringLiteral("a"), QJsonObject{{QStringLiteral("b"), 5}}}};
        QCOMPARE(storage::jsonMember(storage::jsonMember(object, QStringLiteral("a")), QStringLiteral("b")),
                 QJsonValue(5));
        // Asking a number for a member gives undefined, as does asking an undefined value in the
        // next check. A path of members can therefore be followed to its end with a single test
        // there.
        QVERIFY(storage::jsonMember(QJsonValue(3), QStringLiteral("a")).isUndefined());
        QVERIFY(storage::jsonMember(storage::jsonMember(object, QStringLiteral("x")), QStringLiteral("y")).isUndefined());
        // The number is passed over and the first text is taken, even though it is empty: an empty
        // text counts as present and the "x" after it isn't reached.
        QCOMPARE(calendar::firstString({QJsonValue(5), QJsonValue(QString()), QJsonValue(QStringLiteral("x"))}),
                 std::optional<QString>(QString()));
        QVERIFY(!calendar::firstString({QJsonValue(5), QJsonValue(QJsonValue::Null)}));
    }
};

VELM_TEST_GUILESS_MAIN(TestProviderJson)

#include "tst_providerjson.moc"

} // namespace tst_providerjson

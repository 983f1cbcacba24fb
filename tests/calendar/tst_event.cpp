/*
 * Checks the calendar's event model: keys and connection ids, the text forms of statuses and
 * providers, the cleaning of fetched texts, and equality. Two checks compare the program with a
 * second implementation, connection ids with Python's hashlib and cleaned texts with a plain C++
 * version kept here. Their inputs come from random generators with fixed seeds, so a failure
 * repeats on the next run. The event tests mostly start from one small sample event and change the
 * fields they are about.
 */
#include "pythonoracle.h"
#include "calendar/event.h"
#include "document/text.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

namespace tst_event {

using namespace velm;
using calendar::ConnectionState;
using calendar::EventStatus;
using calendar::Provider;

namespace {

// The connection id computed from hashlib, each question a JSON array [provider, address].
const QByteArray connectionIdProgram = R"(
import sys, json, hashlib
for line in sys.stdin:
    provider, account = json.loads(line)
    d = bytearray(hashlib.sha256((provider + "\n" + account.lower()).encode("utf-8")).digest()[:16])
    d[6] = (d[6] & 0x0F) | 0x50
    d[8] = (d[8] & 0x3F) | 0x80
    h = d.hex()
    print(h[:8] + "-" + h[8:12] + "-" + h[12:16] + "-" + h[16:20] + "-" + h[20:])
)";

// Has the three id parts, a title and a time, but no key: normalizeEvent builds that from the
// parts, here "c1/primary/e1". The optional texts stay absent, so a test sees only what it sets
// itself.
calendar::Event fetchedEvent()
{
    calendar::Event event;
    event.connectionId = QStringLiteral("c1");
    event.calendarId = QStringLiteral("primary");
    event.providerEventId = QStringLiteral("e1");
    event.title = QStringLiteral("Planning");
    event.time = calendar::EventTime::timed(1000, 2000, QStringLiteral("UTC"));
    return event;
}

// Text cleaning as it was before texts that need nothing were handed back shared: every
// character mapped into a new text, then trimmed and cut.
std::optional<QString> plainCleanText(const std::optional<QString> &input, qint64 limit, bool keepLineBreaks)
{
    // An absent text stays absent. A text that cleans to nothing also comes back absent, so
    // callers cannot tell the two apart.
    if (!input)
        return std::nullopt;
    QString out;
    for (qsizetype i = 0; i < input->size(); ++i) {
        // Works on single UTF-16 units. That is enough because every character treated specially
        // below fits in one unit, and the halves of a surrogate pair are copied one after the
        // other.
        const char16_t c = input->at(i).unicode();
        // Breaks and tabs turn into spaces rather than vanish, so that "Ann\tLee" does not become
        // "AnnLee". With keepLineBreaks only the line feed survives: a carriage return and line
        // feed pair becomes a space and a line feed.
        if (c == 0x000A)
            out.append(keepLineBreaks ? u'\n' : u' ');
        else if (c == 0x0009 || c == 0x000D || c == 0x0085 || c == 0x2028 || c == 0x2029)
            out.append(u' ');
        else if (c <= 0x001F || (c >= 0x007F && c <= 0x009F) || (c >= 0x202A && c <= 0x202E) || c == 0x2060
                 || (c >= 0x2066 && c <= 0x2069) || c == 0x200B || c == 0xFEFF)
            continue;
        else
            out.append(QChar(c));
    }
    // Trimming has to follow the mapping, since dropped characters can hide spaces at the edges: a
    // space, a zero-width space and a space only become blank once the middle one is gone.
    const QString trimmed = text::trimSpaces(out, true);
    if (trimmed.isEmpty())
        return std::nullopt;
    // The limit counts grapheme clusters, the characters a reader sees, not UTF-16 units, and
    // applies after trimming. An e with a combining accent therefore counts as one and is not cut
    // apart.
    if (text::graphemeCount(trimmed) > limit)
        return text::truncateGraphemes(trimmed, limit);
    return trimmed;
}

} // namespace

class TestEvent : public QObject {
    Q_OBJECT

private slots:
    void keysJoinTheirPartsUnescaped()
    {
        // Since slashes inside a part are not escaped, the parts "a", "b" and "c/d" would give
        // this same key. A key can be compared as a whole, but its parts cannot be read back from
        // it with certainty.
        QCOMPARE(calendar::eventKey(QStringLiteral("a"), QStringLiteral("b/c"), QStringLiteral("d")),
                 QStringLiteral("a/b/c/d"));
        const calendar::Event event;
        QCOMPARE(event.key, QString());
        QVERIFY(!calendar::isLocalEventKey(event.key));
    }

    // Two separate questions are asked of each key: whether it has the built-in calendar's prefix,
    // and whether a well-formed UUID follows it. The rows for the bare prefix and for "abc" are
    // local but have no id.
    void localEventIds_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("id"); // empty: no id
        QTest::newRow("lower-case uuid") << "local/velmora/0190a5b2-7c3d-7e4f-8a9b-0c1d2e3f4a5b" << true
                                         << "0190a5b2-7c3d-7e4f-8a9b-0c1d2e3f4a5b";
        // Hex digits of either case are accepted, and the id is returned exactly as written, so
        // two spellings of one UUID remain different texts.
        QTest::newRow("upper-case uuid kept as it is")
            << "local/velmora/0190A5B2-7C3D-7E4F-8A9B-0C1D2E3F4A5B" << true
            << "0190A5B2-7C3D-7E4F-8A9B-0C1D2E3F4A5B";
        QTest::newRow("bare prefix") << "local/velmora/" << true << "";
        QTest::newRow("not a uuid") << "local/velmora/abc" << true << "";
        // The prefix is matched with its case, so a capital L makes the key foreign even though
        // its UUID is valid.
        QTest::newRow("capital L") << "Local/velmora/0190a5b2-7c3d-7e4f-8a9b-0c1d2e3f4a5b" << false << "";
        QTest::newRow("other calendar") << "local/work/0190a5b2-7c3d-7e4f-8a9b-0c1d2e3f4a5b" << false << "";
        QTest::newRow("fetched") << "5a1c/primary/0190a5b2-7c3d-7e4f-8a9b-0c1d2e3f4a5b" << false << "";
    }
    void localEventIds()
    {
        QFETCH(QString, key);
        QFETCH(bool, local);
        QFETCH(QString, id);
        QCOMPARE(calendar::isLocalEventKey(key), local);
        const auto found = calendar::localEventId(key);
        // An id must be present exactly when the row names one; the text is compared only if there
        // is one to read.
        QCOMPARE(found.has_value(), !id.isEmpty());
        if (found)
            QCOMPARE(*found, id);
    }

    void localCalendar()
    {
        const calendar::CalendarInfo info = calendar::localCalendarInfo();
        QCOMPARE(info.connectionId, QStringLiteral("local"));
        QCOMPARE(info.calendarId, QStringLiteral("velmora"));
        QCOMPARE(info.name, QStringLiteral("Velmora calendar"));
        QCOMPARE(info.color, std::optional<QString>(QStringLiteral("#2E9E5B")));
        QVERIFY(info.selected);
    }

    void localEventsByTheirSourceFields_data()
    {
        QTest::addColumn<QString>("connectionId");
        QTest::addColumn<QString>("calendarId");
        QTest::addColumn<bool>("local");
        QTest::newRow("default") << "" << "" << false;
        QTest::newRow("built-in") << "local" << "velmora" << true;
        QTest::newRow("other calendar") << "local" << "work" << false;
        QTest::newRow("other case") << "Local" << "velmora" << false;
        QTest::newRow("fetched") << "abc" << "velmora" << false;
    }

    void localEventsByTheirSourceFields()
    {
        QFETCH(QString, connectionId);
        QFETCH(QString, calendarId);
        QFETCH(bool, local);
        calendar::Event event;
        // Only the two source fields are set and no key is built, so isLocalEvent has to give its
        // answer from them alone.
        event.connectionId = connectionId;
        event.calendarId = calendarId;
        QCOMPARE(calendar::isLocalEvent(event), local);
        if (connectionId.isEmpty())
            QVERIFY(event.key.isEmpty());
        // The key the program builds from the same fields says the same.
        QCOMPARE(calendar::isLocalEventKey(calendar::eventKey(connectionId, calendarId, QStringLiteral("x"))), local);
    }

    // Every text goes through all three parsers, so a word meant for one also shows what the
    // others do with a word they do not know: the status falls back to 0 (confirmed), the state to
    // 2 (failing), and the provider to none. Matching is exact, so a capital letter or a trailing
    // space makes a word unknown.
    void texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("provider"); // -1: none
        QTest::newRow("confirmed") << "confirmed" << 0 << 2 << -1;
        QTest::newRow("tentative") << "tentative" << 1 << 2 << -1;
        QTest::newRow("cancelled") << "cancelled" << 2 << 2 << -1;
        QTest::newRow("Cancelled") << "Cancelled" << 0 << 2 << -1;
        QTest::newRow("Tentative") << "Tentative" << 0 << 2 << -1;
        QTest::newRow("connected") << "connected" << 0 << 0 << -1;
        QTest::newRow("needsReconnect") << "needsReconnect" << 0 << 1 << -1;
        QTest::newRow("needsreconnect") << "needsreconnect" << 0 << 2 << -1;
        QTest::newRow("failing") << "failing" << 0 << 2 << -1;
        QTest::newRow("empty") << "" << 0 << 2 << -1;
        QTest::newRow("google") << "google" << 0 << 2 << 0;
        QTest::newRow("microsoft") << "microsoft" << 0 << 2 << 1;
        QTest::newRow("Google") << "Google" << 0 << 2 << -1;
        QTest::newRow("google with space") << "google " << 0 << 2 << -1;
    }
    void texts()
    {
        QFETCH(QString, text);
        QFETCH(int, status);
        QFETCH(int, state);
        QFETCH(int, provider);
        QCOMPARE(int(calendar::parseEventStatus(text)), status);
        QCOMPARE(int(calendar::parseConnectionState(text)), state);
        const auto parsed = calendar::parseProvider(text);
        // The optional provider is folded into the int column, where -1 stands for none.
        QCOMPARE(parsed ? int(*parsed) : -1, provider);
    }

    void namesRoundTripAndOutOfRangeValues()
    {
        for (const auto s : {EventStatus::confirmed, EventStatus::tentative, EventStatus::cancelled})
            QCOMPARE(calendar::parseEventStatus(calendar::eventStatusName(s)), s);
        for (const auto s : {ConnectionState::connected, ConnectionState::needsReconnect,
                             ConnectionState::failing})
            QCOMPARE(calendar::parseConnectionState(calendar::connectionStateName(s)), s);
        // Values outside the enums still get a name. For a connection state this fallback is
        // "connected", whereas an unknown text parses as failing, so the two directions do not
        // share a default.
        QCOMPARE(calendar::eventStatusName(EventStatus(7)), QStringLiteral("confirmed"));
        QCOMPARE(calendar::connectionStateName(ConnectionState(-1)), QStringLiteral("connected"));
        QCOMPARE(calendar::providerName(Provider::google), QStringLiteral("google"));
        // Any provider value other than google that is tried here is named as microsoft, in the
        // stored name and the display name alike.
        QCOMPARE(calendar::providerName(Provider(5)), QStringLiteral("microsoft"));
        QCOMPARE(calendar::providerDisplayName(Provider::google), QStringLiteral("Google Calendar"));
        QCOMPARE(calendar::providerDisplayName(Provider::microsoft), QStringLiteral("Microsoft Outlook"));
        QCOMPARE(calendar::providerDisplayName(Provider(3)), QStringLiteral("Microsoft Outlook"));
    }

    void connectionIdsFollowProviderAndCaseOnly()
    {
        // The id depends on the provider and the lower-cased address. Case differences give the
        // same id, but spaces count: an address with a leading space gets another one, so trimming
        // is up to the caller.
        const QString a = calendar::connectionId(Provider::google, QStringLiteral("Ann@Example.com"));
        QCOMPARE(calendar::connectionId(Provider::google, QStringLiteral("ann@example.COM")), a);
        QVERIFY(calendar::connectionId(Provider::microsoft, QStringLiteral("ann@example.com")) != a);
        QVERIFY(calendar::connectionId(Provider::google, QStringLiteral(" ann@example.com")) != a);
        // 32 hex digits and four dashes.
        QCOMPARE(a.size(), 36);
    }

    // Compared with hashlib over generated addresses: mixed case, non-ASCII letters and a
    // leading space; and every id carries the version and variant characters.
    void connectionIdsAgreeWithHashlib()
    {
        // Every letter here is a single UTF-16 unit, so picking by index never yields half a
        // character. Letters outside ASCII are included to check that the program and Python
        // lower-case them alike.
        const QString pool = QStringLiteral("abcXYZ019._-+@ ÄöÜéÎøЖжΩω日本");
        QRandomGenerator random(72);
        QList<std::pair<Provider, QString>> cases;
        // The provider alternates, and every fifth address starts with a space.
        for (int i = 0; i < 300; ++i) {
            QString account = i % 5 == 0 ? QStringLiteral(" ") : QString();
            const int length = 1 + random.bounded(30);
            for (int j = 0; j < length; ++j)
                account += pool.at(random.bounded(int(pool.size())));
            cases.append({i % 2 ? Provider::microsoft : Provider::google, account});
        }
        // The empty address is added by hand, because the loop makes addresses of at least one
        // character.
        cases.append({Provider::google, QString()});
        QList<QByteArray> questions;
        // The Python program reads one question per line, so the JSON must be compact. The JSON
        // quoting also carries spaces and non-ASCII letters over unchanged.
        for (const auto &[provider, account] : cases)
            questions.append(QJsonDocument(QJsonArray{calendar::providerName(provider), account})
                                 .toJson(QJsonDocument::Compact));
        const QList<QByteArray> answers = testing::askPython(connectionIdProgram, questions);
        // Must come before the loop, which takes answers by the index of the case.
        QCOMPARE(answers.size(), cases.size());
        for (qsizetype i = 0; i < cases.size(); ++i) {
            const QString id = calendar::connectionId(cases[i].first, cases[i].second);
            QVERIFY2(id.toLatin1() == answers[i], questions[i] + " gives " + id.toUtf8());
            // In the form 8-4-4-4-12, index 14 starts the third group and index 19 the fourth. The
            // first is always 5, the version. The second carries the variant in its top two bits:
            // a byte 0xFF becomes 0xBF and gives b, a byte 0x00 becomes 0x80 and gives 8, so only
            // 8, 9, a and b can occur.
            QCOMPARE(id.at(14), QChar(u'5'));
            QVERIFY2(QStringLiteral("89ab").contains(id.at(19)), qPrintable(id));
        }
    }

    // A colour is kept only as # and six ASCII hex digits, and is stored in upper case. Anything
    // else becomes absent instead of being repaired.
    void calendarInfoCleansNameAndColour_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("color"); // "-": absent
        QTest::addColumn<QString>("cleanName");
        QTest::addColumn<QString>("cleanColor"); // "-": absent
        QTest::newRow("plain") << "Work" << "#2e9e5b" << "Work" << "#2E9E5B";
        // The name holds nothing but spaces, a tab, a control and a zero-width character, so
        // cleaning empties it and the fallback name "Calendar" is used.
        QTest::newRow("blank name") << " \t\u0001\u200b " << "#ABCDEF" << "Calendar" << "#ABCDEF";
        QTest::newRow("line breaks") << "Team\nrota" << "-" << "Team rota" << "-";
        QTest::newRow("six characters") << "A" << "#2E9E5" << "A" << "-";
        QTest::newRow("no hash") << "A" << "2E9E5B0" << "A" << "-";
        QTest::newRow("not hex") << "A" << "#2E9G5B" << "A" << "-";
        QTest::newRow("eight characters") << "A" << "#2E9E5BF" << "A" << "-";
        // Seven characters long and ending in a digit by Unicode's rules, but not an ASCII one, so
        // a general digit test would wrongly accept it.
        QTest::newRow("fullwidth digit") << "A" << "#2E9E5\uff11" << "A" << "-";
    }
    void calendarInfoCleansNameAndColour()
    {
        QFETCH(QString, name);
        QFETCH(QString, color);
        QFETCH(QString, cleanName);
        QFETCH(QString, cleanColor);
        const auto given = color == QLatin1String("-") ? std::nullopt : std::optional<QString>(color);
        const calendar::CalendarInfo info(QStringLiteral("c"), QStringLiteral("k"), name, given, false);
        QCOMPARE(info.connectionId, QStringLiteral("c"));
        QCOMPARE(info.calendarId, QStringLiteral("k"));
        QCOMPARE(info.name, cleanName);
        QCOMPARE(info.color, cleanColor == QLatin1String("-") ? std::nullopt
                                                              : std::optional<QString>(cleanColor));
        QVERIFY(!info.selected);
    }

    void calendarNamesAreCutAt200Clusters()
    {
        // One plain letter is one cluster and one UTF-16 unit, so size() can stand for the cluster
        // count here and in the other length checks.
        const QString long_ = QString(250, u'n');
        QCOMPARE(calendar::CalendarInfo(QString(), QString(), long_, std::nullopt).name.size(), 200);
    }

    void normalizeEventCleansEveryText()
    {
        calendar::Event event = fetchedEvent();
        // The key passed in is ignored: normalizeEvent rebuilds it from the three id parts.
        event.key = QStringLiteral("stale");
        event.title = QStringLiteral("  Weekly\nsync\u202e ");
        // Blank once cleaned, so the optional location becomes absent. A blank title becomes an
        // empty text instead, because the title is not optional.
        event.location = QStringLiteral(" \n ");
        event.organizer = QStringLiteral("Ann\tLee");
        // Of the texts cleaned here only the details keep their line breaks; the title's break
        // turns into a space.
        event.details = QStringLiteral("Line one\nLine two\u0007");
        event.conferenceUrl = QStringLiteral("https://meet.example.com/a b");
        event.seriesId = QStringLiteral("s1");
        event.revision = QStringLiteral("r9");
        event.fetchedAt = 55;
        event.removedAt = 66;
        // One entry is blank to show the order of the steps. The list is cut to 200 entries first
        // and blanks are dropped afterwards, leaving 199 that end with p199. Dropping blanks first
        // would leave 200 that end with p200.
        for (int i = 0; i < 250; ++i)
            event.attendees.append(i == 3 ? QStringLiteral("   ") : QStringLiteral("p%1").arg(i));
        const calendar::Event clean = calendar::normalizeEvent(event);
        QCOMPARE(clean.key, QStringLiteral("c1/primary/e1"));
        QCOMPARE(clean.title, QStringLiteral("Weekly sync"));
        QCOMPARE(clean.location, std::nullopt);
        QCOMPARE(clean.organizer, std::optional<QString>(QStringLiteral("Ann Lee")));
        QCOMPARE(clean.details, std::optional<QString>(QStringLiteral("Line one\nLine two")));
        QCOMPARE(clean.conferenceUrl, std::optional<QString>(QStringLiteral("https://meet.example.com/a%20b")));
        QCOMPARE(clean.attendees.size(), 199); // the first 200, one of them blank
        QCOMPARE(clean.attendees.first(), QStringLiteral("p0"));
        QCOMPARE(clean.attendees.at(3), QStringLiteral("p4"));
        QCOMPARE(clean.attendees.last(), QStringLiteral("p199"));
        // The series, revision, timestamps and time pass through unchanged.
        QCOMPARE(clean.seriesId, event.seriesId);
        QCOMPARE(clean.revision, event.revision);
        QCOMPARE(clean.fetchedAt, 55);
        QCOMPARE(clean.removedAt, std::optional<qint64>(66));
        QCOMPARE(clean.time, event.time);
    }

    void normalizeEventCutsLongTextsAndRefusesUnsafeLinks()
    {
        // Each text is longer than its limit: 500 for title and location, 300 for the organizer
        // and each attendee, 2000 for the details.
        calendar::Event event = fetchedEvent();
        event.title = QString(600, u't');
        event.location = QString(600, u'l');
        event.organizer = QString(400, u'o');
        event.details = QString(2500, u'd');
        event.attendees = {QString(400, u'a')};
        // A link with plain http is dropped altogether, not rewritten to https; the test above
        // shows an https link being kept.
        event.conferenceUrl = QStringLiteral("http://meet.example.com/");
        const calendar::Event clean = calendar::normalizeEvent(event);
        QCOMPARE(clean.title.size(), 500);
        QCOMPARE(clean.location->size(), 500);
        QCOMPARE(clean.organizer->size(), 300);
        QCOMPARE(clean.details->size(), 2000);
        QCOMPARE(clean.attendees.first().size(), 300);
        QCOMPARE(clean.conferenceUrl, std::nullopt);
        event.title = QStringLiteral(" \u200b ");
        QCOMPARE(calendar::normalizeEvent(event).title, QString());
    }

    // Seeded texts, most of them needing nothing and some with controls, breaks, format
    // characters, edge spaces and lengths past the limits: each text of a normalised event is
    // what the plain cleaning gives.
    void normalizedTextsMatchThePlainCleaning()
    {
        const QString pool = QStringLiteral("abc XYZ 12 .,-\u00e9\u0416\U0001F600\t\n\r\u0085\u2028\u200b\u202e\u2066"
                                            "\ufeff\u0001\u007f\u0301 ");
        QRandomGenerator random(7700);
        // Never leaves half a surrogate pair: picking the first half adds the second too, and
        // picking the second half takes it back off. A text can therefore end one unit longer than
        // the length drawn.
        const auto text = [&](int most, bool plainOnly) {
            QString out;
            const int length = random.bounded(most);
            while (out.size() < length) {
                const qsizetype at = random.bounded(int(plainOnly ? 16 : pool.size()));
                out += pool.at(at);
                if (pool.at(at).isHighSurrogate())
                    out += pool.at(at + 1);
                else if (pool.at(at).isLowSurrogate())
                    out.chop(1);
            }
            return out;
        };
        // Counts the titles that cleaning left as they were. The bounds at the end, over 300 and
        // under 2700 of 3000, make sure that both untouched and changed texts were really
        // compared.
        int unchanged = 0;
        for (int i = 0; i < 3000; ++i) {
            const bool plainOnly = random.bounded(2) == 0;
            calendar::Event event = fetchedEvent();
            // Every 50th title may reach 699 units, beyond the limit of 500. The organizer and
            // details get the same treatment at their own intervals, so cutting is tried without
            // slowing every round.
            event.title = text(i % 50 == 0 ? 700 : 40, plainOnly);
            event.location = text(30, plainOnly);
            event.organizer = text(i % 70 == 0 ? 400 : 20, plainOnly);
            // The third attendee is always empty and must be dropped, while the others keep their
            // order.
            event.attendees = {text(20, plainOnly), text(20, plainOnly), QString()};
            event.details = text(i % 40 == 0 ? 2600 : 80, plainOnly);
            const calendar::Event clean = calendar::normalizeEvent(event);
            // The plain version reports a blank text as absent, so it is turned into the empty
            // text a title holds. The optional fields below are compared directly.
            QCOMPARE(clean.title, plainCleanText(event.title, 500, false).value_or(QString()));
            QCOMPARE(clean.location, plainCleanText(event.location, 500, false));
            QCOMPARE(clean.organizer, plainCleanText(event.organizer, 300, false));
            QCOMPARE(clean.details, plainCleanText(event.details, 2000, true));
            QList<QString> attendees;
            for (const QString &attendee : event.attendees) {
                if (const std::optional<QString> cleaned = plainCleanText(attendee, 300, false))
                    attendees.append(*cleaned);
            }
            QCOMPARE(clean.attendees, attendees);
            unchanged += clean.title == event.title;
        }
        QVERIFY(unchanged > 300 && unchanged < 2700);
    }

    void eventTimeEquality()
    {
        using calendar::EventTime;
        const tasks::LocalDate d1{2024, 3, 1};
        const tasks::LocalDate d2{2024, 3, 2};
        EventTime a = EventTime::forDays(d1, d2);
        EventTime b = a;
        b.startAt = 5;
        b.endAt = 9;
        b.timeZone = QStringLiteral("UTC");
        QCOMPARE(a, b); // all-day times compare their dates only
        QVERIFY(!(a == EventTime::forDays(d1, d1)));
        // A timed time and an all-day time are never equal here, whatever their other fields hold.
        QVERIFY(!(EventTime::timed(0, 0) == a));
        QVERIFY(!(EventTime::timed(10, 20, QStringLiteral("UTC")) == EventTime::timed(10, 20)));
        QCOMPARE(EventTime::timed(10, 20), EventTime::timed(10, 20));
        // Zones are compared by their id text, so two ids for the same clock still make the times
        // different.
        QVERIFY(!(EventTime::timed(10, 20, QStringLiteral("UTC"))
                  == EventTime::timed(10, 20, QStringLiteral("Etc/UTC"))));
        QVERIFY(!(EventTime::timed(10, 20) == EventTime::timed(10, 21)));
        EventTime c = EventTime::timed(10, 20);
        c.startDate = d1; // the unused dates of a timed time are not compared
        QCOMPARE(c, EventTime::timed(10, 20));
    }

    void eventEqualityUsesEveryField()
    {
        const calendar::Event a = fetchedEvent();
        QCOMPARE(a, fetchedEvent());
        calendar::Event b = a;
        // Zero is a removal time that is present, which differs from having none, so the value
        // must not be tested as if zero meant unset.
        b.removedAt = 0;
        QVERIFY(!(a == b));
        b = a;
        // An empty location that is present is not the same as an absent one. normalizeEvent turns
        // the first into the second, so events should be normalised before they are compared.
        b.location = QString();
        QVERIFY(!(a == b));
        b = a;
        b.attendees = {QStringLiteral("x")};
        QVERIFY(!(a == b));
        const calendar::Event defaults;
        QCOMPARE(defaults.status, EventStatus::confirmed);
        QCOMPARE(defaults.time, calendar::EventTime::timed(0, 0));
        // Checked separately because equality of timed times ignores the dates, so the line above
        // would pass with any start date. The extra parentheses keep the commas inside the braces
        // from splitting the macro's arguments.
        QCOMPARE(defaults.time.startDate, (tasks::LocalDate{1970, 1, 1}));
    }

    void eventsTravelInVariants()
    {
        const calendar::Event event = fetchedEvent();
        const QVariant value = QVariant::fromValue(event);
        QCOMPARE(value.value<calendar::Event>(), event);
        // The meta type's name includes its namespaces, so code that looks the type up by name has
        // to spell it in full.
        QCOMPARE(QByteArray(QMetaType::fromType<calendar::Event>().name()),
                 QByteArray("velm::calendar::Event"));
    }
};

VELM_TEST_GUILESS_MAIN(TestEvent)

#include "tst_event.moc"

} // namespace tst_event

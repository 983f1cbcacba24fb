// The Google and Graph adapters against a fake provider that answers by URL: the requests they
// send, paging, the token's one retry, where the token may go, the account lookup, and the
// OAuth descriptors with the Google revocation.

#include "calendar/providers/adapters.h"
#include "calendar/providers/descriptors.h"
#include "calendar/providers/syncerror.h"
#include "document/timecodec.h"
#include "fakeprovider.h"
#include "storage/oauth.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <QUrlQuery>

namespace tst_adapters {

using namespace velm;
using calendar::SyncError;
using testing::answer;
using testing::recordedPage;

namespace {

const QString google = QStringLiteral("https://www.googleapis.com/calendar/v3");
const QString graph = QStringLiteral("https://graph.microsoft.com/v1.0");
// The start carries 250 milliseconds on purpose: the URLs expected below have whole seconds, so
// the adapters must drop the fraction.
const calendar::TimeWindow window{*time::parseIsoUtc(QStringLiteral("2026-02-01T23:00:00.250Z")),
                                  *time::parseIsoUtc(QStringLiteral("2026-06-01T22:00:00Z"))};
// Both adapters get this constant as their clock, so an event's fetchedAt can be compared exactly.
constexpr qint64 clockNow = 1772400000000;

// Both adapters share one provider and one token source, so the request and invalidation counts
// cover the two together. The provider and the tokens must stay declared before the adapters,
// whose initializers read them. Each test builds its own rig, so its first token is "token-1".
struct Rig {
    std::shared_ptr<testing::FakeProvider> provider = std::make_shared<testing::FakeProvider>();
    std::shared_ptr<testing::CountingTokens> tokens = std::make_shared<testing::CountingTokens>();
    calendar::GoogleAdapter googleAdapter{QStringLiteral("conn"), tokens, provider, [] { return clockNow; }, google};
    calendar::GraphAdapter graphAdapter{QStringLiteral("conn"), tokens, provider, [] { return clockNow; }, graph};
};

// The kind of the SyncError the call throws, -1 when it returns; the message must not show the
// token or the body.
int failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const SyncError &error) {
        const QString what = QString::fromUtf8(error.what());
        // The refusal bodies in these tests hold such words, so finding one in the message means
        // that the body or the token leaked into it. The result -2 differs from the -1 of a call
        // that returned. An exception of another type is not caught here and leaves the function.
        if (what.contains(QStringLiteral("token-")) || what.contains(QStringLiteral("error")))
            return -2;
        return error.kind();
    }
    return -1;
}

// The value stays percent-encoded, as it stands in the URL; a missing parameter gives an empty
// string.
QString queryValue(const QString &url, const QString &name)
{
    return QUrlQuery(QUrl(url)).queryItemValue(name, QUrl::FullyEncoded);
}

// Reads one JSON pair of unescaped characters and text per line and prints the quoted text. JSON
// keeps a tab or quotation mark inside its line, and quoting leaves plain ASCII without line
// breaks, so answers and questions stay in step.
const char quoteProgram[] = R"PY(
import sys, json
from urllib.parse import quote
for line in sys.stdin:
    safe, text = json.loads(line)
    print(quote(text, safe=safe))
)PY";

} // namespace

class TestAdapters : public QObject {
    Q_OBJECT

private slots:
    void googleCalendarPages()
    {
        Rig rig;
        // The second page's URL starts with both prefixes and the longer one wins, while the first
        // request has no pageToken and fits only the shorter. The order of the two calls doesn't
        // matter.
        rig.provider->route(google + QStringLiteral("/users/me/calendarList?maxResults=250&pageToken="),
                            {answer(200, recordedPage(QStringLiteral("google-calendarlist-2.json")))});
        rig.provider->route(google + QStringLiteral("/users/me/calendarList?maxResults=250"),
                            {answer(200, recordedPage(QStringLiteral("google-calendarlist-1.json")))});
        const std::vector<calendar::CalendarInfo> calendars = rig.googleAdapter.calendars();
        QCOMPARE(calendars.size(), size_t(4));
        const QList<sync::HttpRequest> sent = rig.provider->requests();
        QCOMPARE(sent.size(), 2);
        // The plus and equals signs of the page token must go out as %2B and %3D; a bare plus in a
        // query is often read as a space.
        QCOMPARE(rig.provider->urls().at(1),
                 google + QStringLiteral("/users/me/calendarList?maxResults=250&pageToken=EjwKOmNhbGVuZGFy%2Bpage%3D2"));
        for (const sync::HttpRequest &request : sent) {
            QCOMPARE(request.method, QByteArray("GET"));
            QCOMPARE(request.timeout, 30000);
            QCOMPARE(testing::headerOf(request, "Authorization"), QByteArray("Bearer token-1"));
            // The Prefer header belongs to the Graph adapter alone, as the Graph link test below
            // checks.
            QVERIFY(testing::headerOf(request, "Prefer").isEmpty());
            QVERIFY(request.body.isEmpty());
        }
        QCOMPARE(rig.googleAdapter.provider(), calendar::Provider::google);
        QVERIFY(rig.googleAdapter.supportsIncrementalSync());
    }

    void googleEventRequests_data()
    {
        QTest::addColumn<QString>("calendarId");
        QTest::addColumn<QString>("cursor");
        QTest::addColumn<QString>("pageToken");
        QTest::addColumn<QString>("expected");
        const QString base = google + QStringLiteral("/calendars/");
        const QString fixed = QStringLiteral("/events?singleEvents=true&showDeleted=true&maxResults=250");
        // A request carries either these times or a syncToken, since Google doesn't accept timeMin
        // and timeMax together with a sync token. The rows with a cursor therefore leave them out.
        const QString times = QStringLiteral("&timeMin=2026-02-01T23:00:00Z&timeMax=2026-06-01T22:00:00Z");
        // Unescaped, the slash would split the id into two path segments and the # would start a
        // fragment. The "cursor" row shows the opposite case: an ampersand is allowed in a path
        // segment and stays as it is.
        QTest::newRow("window") << "a/b#c" << "" << "" << base + "a%2Fb%23c" + fixed + times;
        QTest::newRow("e-mail id") << "ana.lopez@example.com" << "" << "" << base + "ana.lopez@example.com" + fixed + times;
        QTest::newRow("cursor") << "c&d" << "CPjY+q=/x" << "" << base + "c&d" + fixed + "&syncToken=CPjY%2Bq%3D/x";
        QTest::newRow("cursor and page") << "cal" << "tok" << "p a+g=e#1"
                                         << base + "cal" + fixed + "&syncToken=tok&pageToken=p%20a%2Bg%3De%231";
        QTest::newRow("window and page") << "cal" << "" << "next" << base + "cal" + fixed + times + "&pageToken=next";
        QTest::newRow("non-ASCII id") << QStringLiteral("K\u00fcche") << "" << "" << base + "K%C3%BCche" + fixed + times;
    }

    void googleEventRequests()
    {
        QFETCH(QString, calendarId);
        QFETCH(QString, cursor);
        QFETCH(QString, pageToken);
        QFETCH(QString, expected);
        Rig rig;
        // The short prefix answers every request below the base address, so a wrongly built URL
        // still gets a page and shows up in the comparison of URLs instead of as a 404.
        rig.provider->route(google, {answer(200, recordedPage(QStringLiteral("google-events-2.json")))});
        // The data rows write "no cursor" and "no page" as empty strings, while the adapter takes
        // an empty optional for them.
        const calendar::EventPage page = rig.googleAdapter.events(
            calendarId, window, cursor.isEmpty() ? std::nullopt : std::optional<QString>(cursor),
            pageToken.isEmpty() ? std::nullopt : std::optional<QString>(pageToken));
        QCOMPARE(rig.provider->urls(), QStringList{expected});
        QCOMPARE(page.events.size(), size_t(1));
        QCOMPARE(page.events[0].calendarId, calendarId);
        QCOMPARE(page.events[0].fetchedAt, clockNow);
        // Checks the data row itself: the times are in the expected URL exactly when no cursor was
        // given.
        QCOMPARE(queryValue(expected, QStringLiteral("timeMin")).isEmpty(), !cursor.isEmpty());
    }

    void percentEncodingsAgainstPython()
    {
        // The fixed seed gives the same texts on every run, so a mismatch can be repeated.
        QRandomGenerator random(77);
        const QString alphabet = QStringLiteral("aZ09-._~!$&'()*+,;=:@/?#[]%\" <>\\^`{|}\u00e9\u4e2d\U0001F600\t");
        // Picking whole code points keeps the emoji in one piece; picking QString units could take
        // half of its surrogate pair, which has no UTF-8 form.
        const QList<uint> points = alphabet.toUcs4();
        QStringList texts;
        for (int i = 0; i < 300; ++i) {
            QList<char32_t> chosen;
            // The upper bound is exclusive, so a text has 1 to 11 code points.
            for (int n = random.bounded(1, 12); n > 0; --n)
                chosen.append(char32_t(points.at(random.bounded(int(points.size())))));
            texts.append(QString::fromUcs4(chosen.constData(), chosen.size()));
        }
        // These are the characters each encoder leaves alone, beyond the letters, digits and
        // "_.-~" that Python's quote never escapes. A path segment keeps & + = but escapes the
        // slash and question mark. A query value does the reverse, because & + = have a meaning of
        // their own there.
        const QString pathSafe = QStringLiteral("!$&'()*+,;=:@");
        const QString querySafe = QStringLiteral("!$'()*,/:;?@");
        QByteArray questions;
        for (const QString &text : texts) {
            for (const QString &safe : {pathSafe, querySafe})
                questions += QJsonDocument(QJsonArray{safe, text}).toJson(QJsonDocument::Compact) + '\n';
        }
        const testing::PythonRun run = testing::runPython(QString::fromLatin1(quoteProgram), {}, questions);
        QVERIFY2(run.ok, qPrintable(run.error));
        const QList<QByteArray> answers = run.output.split('\n');
        // Two questions for each of the 300 texts make 600 lines, and the split after the last
        // line break adds an empty piece, so the size is only checked from below.
        QVERIFY(answers.size() >= 2 * texts.size());
        for (qsizetype i = 0; i < texts.size(); ++i) {
            // The questions were written path first, then query, so text i has its answers at 2i
            // and 2i + 1; text 3 has them at 6 and 7.
            QCOMPARE(calendar::encodePathSegment(texts[i]), QString::fromLatin1(answers[2 * i]));
            QCOMPARE(calendar::encodeQueryValue(texts[i]), QString::fromLatin1(answers[2 * i + 1]));
        }
    }

    void graphCalendarsFollowOnlyTrustedLinks_data()
    {
        QTest::addColumn<QString>("nextLink");
        // The count tells whether the link was followed: 2 when it was, 1 when the listing stopped
        // after the first page.
        QTest::addColumn<int>("requests");
        QTest::newRow("same host") << graph + "/me/calendars?$top=100&$skip=100" << 2;
        QTest::newRow("other host") << "https://graph.example.net/v1.0/me/calendars?$skip=100" << 1;
        QTest::newRow("other port") << "https://graph.microsoft.com:8443/v1.0/me/calendars" << 1;
        QTest::newRow("plain http") << "http://graph.microsoft.com/v1.0/me/calendars" << 1;
        QTest::newRow("look-alike host") << "https://graph.microsoft.com.example.net/v1.0/x" << 1;
        // The path also differs here, with beta in place of v1.0, and the link is still followed:
        // scheme, host and port decide, and the host is compared without regard to case.
        QTest::newRow("host in other case") << "https://GRAPH.Microsoft.com/beta/me/calendars" << 2;
        // The port lies above 65535, so QUrl can't parse the link, and it must be dropped like a
        // foreign one.
        QTest::newRow("not a URL") << "https://graph.microsoft.com:99999/x" << 1;
    }

    void graphCalendarsFollowOnlyTrustedLinks()
    {
        QFETCH(QString, nextLink);
        QFETCH(int, requests);
        Rig rig;
        QJsonObject first = QJsonDocument::fromJson(recordedPage(QStringLiteral("graph-calendars.json"))).object();
        // Replaces a next link the recorded page may already hold, so the row's link is the one
        // the adapter sees.
        first.insert(QStringLiteral("@odata.nextLink"), nextLink);
        const QByteArray second = "{\"value\":[{\"id\":\"late\",\"name\":\"Late\",\"isDefaultCalendar\":false}]}";
        rig.provider->respond = [&](const sync::HttpRequest &request) {
            // Only the opening request has top=100 without a skip. The "same host" link has both
            // and gets the second page. A foreign link would be answered as well, so following one
            // shows as a second request and a fourth calendar.
            if (request.url.toEncoded().contains("top=100") && !request.url.toEncoded().contains("skip"))
                return answer(200, QJsonDocument(first).toJson());
            return answer(200, second);
        };
        const std::vector<calendar::CalendarInfo> calendars = rig.graphAdapter.calendars();
        QCOMPARE(rig.provider->count(), requests);
        // A link that isn't followed is no error: the call still returns the three calendars of
        // the first page. The second page adds one more.
        QCOMPARE(calendars.size(), size_t(requests == 2 ? 4 : 3));
        const QList<sync::HttpRequest> sent = rig.provider->requests();
        QCOMPARE(sent.first().url.toEncoded(), QByteArray("https://graph.microsoft.com/v1.0/me/calendars?$top=100"));
        for (const sync::HttpRequest &request : sent) {
            QCOMPARE(request.url.host(), QStringLiteral("graph.microsoft.com"));
            // QUrl gives -1 when the URL names no port, so the token went only to the default one.
            QCOMPARE(request.url.port(), -1);
            QCOMPARE(testing::headerOf(request, "Prefer"),
                     QByteArray("outlook.timezone=\"UTC\", odata.maxpagesize=100"));
        }
    }

    void graphEventLinks_data()
    {
        QTest::addColumn<QString>("cursor");
        QTest::addColumn<QString>("pageToken");
        QTest::addColumn<QString>("expected");
        // Graph's cursors and page tokens are whole URLs, and a first listing is built from the
        // calendar id and the window. The links below name calendar x while the test asks for a/b,
        // so a request for x proves that the link was used as it came.
        const QString fresh = graph + QStringLiteral("/me/calendars/a%2Fb/calendarView/delta?startDateTime="
                                                     "2026-02-01T23:00:00Z&endDateTime=2026-06-01T22:00:00Z");
        const QString delta = graph + QStringLiteral("/me/calendars/x/calendarView/delta?$deltatoken=abc");
        const QString next = graph + QStringLiteral("/me/calendars/x/calendarView/delta?$skiptoken=def");
        QTest::newRow("first listing") << "" << "" << fresh;
        QTest::newRow("cursor") << delta << "" << delta;
        QTest::newRow("page wins over cursor") << delta << next << next;
        QTest::newRow("cursor on another host") << "https://evil.example/v1.0/delta?$deltatoken=abc" << "" << fresh;
        // The cursor in this row would be acceptable, yet it isn't used once the page link is
        // refused: the listing starts again from the window.
        QTest::newRow("page on another port") << delta << "https://graph.microsoft.com:444/x" << fresh;
    }

    void graphEventLinks()
    {
        QFETCH(QString, cursor);
        QFETCH(QString, pageToken);
        QFETCH(QString, expected);
        Rig rig;
        // Any https address is answered, so a request to another host or port would succeed here
        // and be caught by the comparison of URLs.
        rig.provider->route(QStringLiteral("https://"), {answer(200, recordedPage(QStringLiteral("graph-delta-2.json")))});
        const calendar::EventPage page = rig.graphAdapter.events(
            QStringLiteral("a/b"), window, cursor.isEmpty() ? std::nullopt : std::optional<QString>(cursor),
            pageToken.isEmpty() ? std::nullopt : std::optional<QString>(pageToken));
        QCOMPARE(rig.provider->urls(), QStringList{expected});
        QVERIFY(page.nextCursor);
        QCOMPARE(testing::headerOf(rig.provider->requests().first(), "Authorization"), QByteArray("Bearer token-1"));
    }

    void refusedTokenRetriedOnce_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("invalidations");
        QTest::newRow("401 then 200") << QList<int>{401, 200} << -1 << 2 << 1;
        // The third answer would succeed, so an adapter that tried more than once again would
        // return a page instead of failing as unauthorized.
        QTest::newRow("401 twice") << QList<int>{401, 401, 200} << int(SyncError::unauthorized) << 2 << 1;
        // A 403 without the consent details counts as a refused token and gets the same single
        // retry as a 401. The consent case has its own test below.
        QTest::newRow("plain 403 then 200") << QList<int>{403, 200} << -1 << 2 << 1;
        QTest::newRow("429 not retried") << QList<int>{429, 200} << int(SyncError::rateLimited) << 1 << 0;
        QTest::newRow("500 not retried") << QList<int>{500, 200} << int(SyncError::unavailable) << 1 << 0;
        // These failures don't concern the token, so it must not be invalidated: a new one
        // wouldn't help, and the success waiting as second answer must stay unused.
        QTest::newRow("410 not retried") << QList<int>{410, 200} << int(SyncError::cursorExpired) << 1 << 0;
    }

    void refusedTokenRetriedOnce()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(int, kind);
        QFETCH(int, requests);
        QFETCH(int, invalidations);
        Rig rig;
        QList<sync::HttpResponse> answers;
        for (int status : statuses)
            answers.append(answer(status, status == 200 ? recordedPage(QStringLiteral("google-events-2.json"))
                                                        : QByteArray("{\"error\":\"token-1\"}")));
        rig.provider->route(google, answers);
        calendar::EventPage page;
        QCOMPARE(failureOf([&] { page = rig.googleAdapter.events(QStringLiteral("c"), window, std::nullopt, std::nullopt); }),
                 kind);
        QCOMPARE(rig.provider->count(), requests);
        QCOMPARE(rig.tokens->invalidations, invalidations);
        if (kind == -1) {
            QCOMPARE(page.events.size(), size_t(1));
            // The first request used "token-1"; the invalidation moves the source on, so the retry
            // must ask for the token again and send "token-2" rather than reuse the one it had.
            QCOMPARE(testing::headerOf(rig.provider->requests().last(), "Authorization"), QByteArray("Bearer token-2"));
        }
    }

    void adminConsentNotRetried()
    {
        Rig rig;
        // The single answer repeats, so a retry would raise the count to 2. The body is what sets
        // this 403 apart from the plain one above: a new token can't supply an administrator's
        // consent, so the token stays valid.
        rig.provider->route(graph, {answer(403, recordedPage(QStringLiteral("graph-403-consent.json")))});
        QCOMPARE(failureOf([&] { rig.graphAdapter.calendars(); }), int(SyncError::adminConsentRequired));
        QCOMPARE(rig.provider->count(), 1);
        QCOMPARE(rig.tokens->invalidations, 0);
    }

    void failuresBecomeSyncErrors_data()
    {
        QTest::addColumn<int>("transportKind");
        QTest::addColumn<int>("storageKind");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        // In the two kind columns, -1 means that this failure isn't staged in the row.
        QTest::newRow("offline") << int(sync::TransportError::offline) << -1 << QByteArray() << int(SyncError::unavailable);
        QTest::newRow("cancelled") << int(sync::TransportError::cancelled) << -1 << QByteArray() << int(SyncError::unavailable);
        QTest::newRow("no tokens") << -1 << int(sync::StorageError::authenticationRequired) << QByteArray()
                                   << int(SyncError::unauthorized);
        QTest::newRow("token rate limited") << -1 << int(sync::StorageError::rateLimited) << QByteArray()
                                            << int(SyncError::rateLimited);
        // The status is 200, so the failure comes from reading the body. The body holds the
        // token's text, which must not reach the message.
        QTest::newRow("not JSON") << -1 << -1 << QByteArray("<html>token-1</html>") << int(SyncError::rejected);
    }

    void failuresBecomeSyncErrors()
    {
        QFETCH(int, transportKind);
        QFETCH(int, storageKind);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        Rig rig;
        if (transportKind >= 0)
            rig.provider->fail(QStringLiteral("https://"), transportKind);
        else
            rig.provider->route(QStringLiteral("https://"), {answer(200, body)});
        if (storageKind >= 0)
            rig.tokens->failure = [storageKind] { throw sync::StorageError(storageKind); };
        // Both adapters must turn the same cause into the same kind, through different calls: a
        // calendar list for Google and an event page for Graph.
        QCOMPARE(failureOf([&] { rig.googleAdapter.calendars(); }), kind);
        QCOMPARE(failureOf([&] { rig.graphAdapter.events(QStringLiteral("c"), window, std::nullopt, std::nullopt); }), kind);
        // The token is fetched before anything is sent, so without one neither adapter reaches the
        // provider.
        if (storageKind >= 0)
            QCOMPARE(rig.provider->count(), 0);
    }

    void endlessCalendarListsEnd_data()
    {
        QTest::addColumn<bool>("graphProvider");
        QTest::newRow("Google repeats its page token") << false;
        QTest::newRow("Graph repeats its next link") << true;
    }

    void endlessCalendarListsEnd()
    {
        QFETCH(bool, graphProvider);
        Rig rig;
        // The link stays on Graph's own host, so it is followed each time; a foreign one would end
        // the listing after one page without an error.
        const QByteArray page = graphProvider
                                    ? QByteArray("{\"@odata.nextLink\":\"https://graph.microsoft.com/v1.0/me/calendars?$skip=1\",\"value\":[]}")
                                    : QByteArray("{\"nextPageToken\":\"same\",\"items\":[]}");
        rig.provider->route(QStringLiteral("https://"), {answer(200, page)});
        QCOMPARE(failureOf([&] {
                     if (graphProvider)
                         rig.graphAdapter.calendars();
                     else
                         rig.googleAdapter.calendars();
                 }),
                 int(SyncError::rejected));
        // The listing ends by a limit on pages, not by noticing the repeated token, so exactly
        // that many requests go out. It then fails as rejected instead of returning a partial
        // list.
        QCOMPARE(rig.provider->count(), calendar::kMostPages);
    }

    void accountLookup_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("account");
        QTest::newRow("mail null, principal name trimmed") << 200 << recordedPage(QStringLiteral("graph-me.json"))
                                                            << "Ana.Lopez@contoso.onmicrosoft.com";
        QTest::newRow("mail") << 200 << QByteArray("{\"mail\":\"a@contoso.com\",\"userPrincipalName\":\"b@contoso.com\"}")
                              << "a@contoso.com";
        // Mail comes first, but a value of spaces counts as missing, so the principal name is
        // used.
        QTest::newRow("blank mail") << 200 << QByteArray("{\"mail\":\"  \",\"userPrincipalName\":\"b@contoso.com\"}")
                                    << "b@contoso.com";
        QTest::newRow("both blank") << 200 << QByteArray("{\"mail\":\"\",\"userPrincipalName\":\" \"}") << "";
        QTest::newRow("number") << 200 << QByteArray("{\"mail\":5}") << "";
        QTest::newRow("not an object") << 200 << QByteArray("[\"a@b.c\"]") << "";
        // The body holds a usable address, but with a refused status it must be ignored.
        QTest::newRow("401") << 401 << QByteArray("{\"mail\":\"a@contoso.com\"}") << "";
        QTest::newRow("unreadable") << 200 << QByteArray("{") << "";
    }

    void accountLookup()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, account);
        testing::FakeProvider provider;
        provider.route(graph + QStringLiteral("/me"), {answer(status, body)});
        const std::optional<QString> got = calendar::graphAccountEmail(QStringLiteral("at"), provider, graph);
        // A missing account and an empty one compare equal here, so the rows with "" accept
        // either.
        QCOMPARE(got.value_or(QString()), account);
        // A single URL is expected in every row, so the lookup isn't repeated even after a 401. It
        // gets the token as plain text and has no source to ask for a new one.
        QCOMPARE(provider.urls(), QStringList{graph + QStringLiteral("/me?$select=mail,userPrincipalName")});
        QCOMPARE(testing::headerOf(provider.requests().first(), "Authorization"), QByteArray("Bearer at"));

        testing::FakeProvider offline;
        offline.fail(QStringLiteral("https://"), sync::TransportError::offline);
        // A transport failure must end as "no account" and not as an exception, which nothing here
        // would catch.
        QVERIFY(!calendar::graphAccountEmail(QStringLiteral("at"), offline, graph));
    }

    void descriptors()
    {
        const storage::OAuthConfig g = calendar::googleOAuthConfig(QStringLiteral("gid"), QStringLiteral("gsecret"));
        QCOMPARE(g.authorizeUrl, QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")));
        QCOMPARE(g.tokenUrl, QUrl(QStringLiteral("https://oauth2.googleapis.com/token")));
        QCOMPARE(g.revokeUrl, std::optional<QUrl>(QUrl(QStringLiteral("https://oauth2.googleapis.com/revoke"))));
        QCOMPARE(g.clientId, QStringLiteral("gid"));
        QCOMPARE(g.clientSecret, std::optional<QString>(QStringLiteral("gsecret")));
        QCOMPARE(g.scope, QStringLiteral("openid email https://www.googleapis.com/auth/calendar.calendarlist.readonly "
                                         "https://www.googleapis.com/auth/calendar.events.readonly"));
        // The map compares without regard to insertion order, while the scope lists below must
        // also match in order. Google gives a refresh token when access_type is offline; Microsoft
        // ties it to the offline_access scope instead, so that stands in its scope string.
        QCOMPARE(g.extraParameters, (std::map<QString, QString>{{QStringLiteral("access_type"), QStringLiteral("offline")},
                                                                {QStringLiteral("prompt"), QStringLiteral("consent")}}));
        QCOMPARE(g.requiredScopes, (QStringList{QStringLiteral("https://www.googleapis.com/auth/calendar.calendarlist.readonly"),
                                                QStringLiteral("https://www.googleapis.com/auth/calendar.events.readonly")}));
        QCOMPARE(g.sufficientScopes, (QStringList{QStringLiteral("https://www.googleapis.com/auth/calendar.readonly"),
                                                  QStringLiteral("https://www.googleapis.com/auth/calendar")}));
        QVERIFY(!g.scopeOnRefresh);
        QVERIFY(!g.fixedPort);
        QVERIFY(g.redirectPath.isEmpty());
        // Without a secret the field must stay unset, not become an empty string.
        QVERIFY(!calendar::googleOAuthConfig(QStringLiteral("gid"), std::nullopt).clientSecret);

        const storage::OAuthConfig m = calendar::microsoftOAuthConfig(QStringLiteral("mid"));
        QCOMPARE(m.authorizeUrl, QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize")));
        QCOMPARE(m.tokenUrl, QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token")));
        // Microsoft's descriptor has no revocation address, and the revocation test below expects
        // that nothing is sent for that provider.
        QVERIFY(!m.revokeUrl);
        QCOMPARE(m.clientId, QStringLiteral("mid"));
        QVERIFY(!m.clientSecret);
        QCOMPARE(m.scope, QStringLiteral("openid email profile offline_access https://graph.microsoft.com/Calendars.Read "
                                         "https://graph.microsoft.com/User.Read"));
        QCOMPARE(m.extraParameters, (std::map<QString, QString>{{QStringLiteral("response_mode"), QStringLiteral("query")},
                                                                {QStringLiteral("prompt"), QStringLiteral("select_account")}}));
        QVERIFY(m.requiredScopes.isEmpty());
        QVERIFY(m.sufficientScopes.isEmpty());
        QVERIFY(m.scopeOnRefresh);
    }

    void revocation_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("refresh");
        QTest::addColumn<QByteArray>("body");
        // As a form value the token has its slashes escaped too, which encodeQueryValue would
        // leave alone. In the next row the space becomes %20 and not a plus.
        QTest::newRow("refresh token") << int(calendar::Provider::google) << "1//r+t=" << QByteArray("token=1%2F%2Fr%2Bt%3D");
        QTest::newRow("access token only") << int(calendar::Provider::google) << "" << QByteArray("token=ya29.a%20b");
        // The empty body marks the row where no request may be sent.
        QTest::newRow("Microsoft") << int(calendar::Provider::microsoft) << "r" << QByteArray();
    }

    void revocation()
    {
        QFETCH(int, provider);
        QFETCH(QString, refresh);
        QFETCH(QByteArray, body);
        storage::OAuthTokens tokens;
        tokens.accessToken = QStringLiteral("ya29.a b");
        // The access token is set in every row, so the first row also shows that the refresh token
        // is preferred when there is one.
        if (!refresh.isEmpty())
            tokens.refreshToken = refresh;
        // Revoking makes one attempt and ignores the result: 400 and 503 must neither throw nor
        // lead to a second request.
        for (int status : {200, 400, 503}) {
            testing::FakeProvider fake;
            fake.route(QStringLiteral("https://"), {answer(status)});
            calendar::revokeGoogleToken(calendar::Provider(provider), tokens, fake);
            if (body.isEmpty()) {
                QCOMPARE(fake.count(), 0);
                continue;
            }
            QCOMPARE(fake.count(), 1);
            const sync::HttpRequest sent = fake.requests().first();
            QCOMPARE(sent.method, QByteArray("POST"));
            QCOMPARE(sent.url, QUrl(QStringLiteral("https://oauth2.googleapis.com/revoke")));
            QCOMPARE(sent.body, body);
            QCOMPARE(testing::headerOf(sent, "Content-Type"), QByteArray("application/x-www-form-urlencoded"));
            // The token travels in the form body alone, not as a bearer header too.
            QVERIFY(testing::headerOf(sent, "Authorization").isEmpty());
        }
        testing::FakeProvider offline;
        offline.fail(QStringLiteral("https://"), sync::TransportError::offline);
        calendar::revokeGoogleToken(calendar::Provider(provider), tokens, offline); // swallowed
    }
};

VELM_TEST_GUILESS_MAIN(TestAdapters)

#include "tst_adapters.moc"

} // namespace tst_adapters

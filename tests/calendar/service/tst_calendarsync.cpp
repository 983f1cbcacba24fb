// Connecting, reconnecting and removing calendar accounts, and refreshing their calendars into a
// real library through the Google and Graph adapters over a fake provider: cursors and their
// windows, page limits, partial failures, back-off, extra weeks, cancels and overtaken refreshes,
// also from two threads with a library connection each.

#include "calendar/service/calendarsync.h"
#include "document/localdate.h"
#include "document/timecodec.h"
#include "document/zones.h"
#include "fakeprovider.h"
#include "pythonoracle.h"
#include "store/core/library.h"
#include "zoneoracle.h"
#include "tests/testmain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <QUrlQuery>

namespace tst_calendarsync {

using namespace velm;
using calendar::Connection;
using calendar::ConnectionState;
using calendar::Provider;
using calendar::SyncError;
using testing::answer;

namespace {

// Both are the real services' base addresses. A route given to the fake provider holds just the
// beginning of an address, so the adapters may append their query parameters and still reach it.
const QString google = QStringLiteral("https://www.googleapis.com/calendar/v3");
const QString graph = QStringLiteral("https://graph.microsoft.com/v1.0");
// The connection's id is derived from the provider and this name. The kill test relies on that:
// the parent works out the id of a connection that the child process made.
const QString account = QStringLiteral("ana@example.com");
// 7 × 24 × 3600 × 1000 ms, the greatest age at which cursorAge still expects a stored cursor to be
// used.
constexpr qint64 sevenDays = 604800000;

QByteArray calendarList(const QList<std::pair<QString, QString>> &calendars)
{
    QJsonArray items;
    for (const auto &[id, name] : calendars)
        items.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("summary"), name},
                                 {QStringLiteral("selected"), true}});
    return QJsonDocument(QJsonObject{{QStringLiteral("items"), items}}).toJson();
}

// One page with a single event that lasts an hour. A page carries either a next-page token or a
// sync token: nextPage wins, so the default sync token appears just on the last page of a listing.
// With both empty the page has neither.
QByteArray eventsPage(const QString &title, qint64 start, const QString &id = QStringLiteral("e1"),
                      const std::optional<QString> &nextPage = std::nullopt,
                      const std::optional<QString> &syncToken = QStringLiteral("sync-1"))
{
    const QString from = time::isoUtc(start), to = time::isoUtc(start + 3600000);
    QJsonObject root{{QStringLiteral("items"),
                      QJsonArray{QJsonObject{{QStringLiteral("id"), id},
                                             {QStringLiteral("summary"), title},
                                             {QStringLiteral("start"), QJsonObject{{QStringLiteral("dateTime"), from}}},
                                             {QStringLiteral("end"), QJsonObject{{QStringLiteral("dateTime"), to}}}}}}};
    if (nextPage)
        root.insert(QStringLiteral("nextPageToken"), *nextPage);
    else if (syncToken)
        root.insert(QStringLiteral("nextSyncToken"), *syncToken);
    return QJsonDocument(root).toJson();
}

// The part that full and incremental listings share. Tests append "&syncToken=" or "&timeMin=" to
// give the two kinds different answers. The id goes in unescaped, so it has to be one that needs
// no percent-encoding, like "a1".
QString eventsUrl(const QString &calendarId)
{
    return google + QStringLiteral("/calendars/") + calendarId +
           QStringLiteral("/events?singleEvents=true&showDeleted=true&maxResults=250");
}


// Carries the library's path to the child process. Its mere presence makes calendarsyncMain run
// the child instead of the tests.
constexpr char childVariable[] = "VELMORA_CALENDAR_SYNC_CHILD";

// The child of the kill test: refreshes one account with two calendars again and again, each
// refresh bringing new titles and a new cursor, until it is killed.
int refreshUntilKilled(const QString &path)
{
    // Changes only between two refreshes, so both calendars get the same number within one
    // refresh.
    std::atomic<int> generation{0};
    auto provider = std::make_shared<testing::FakeProvider>();
    provider->respond = [&](const sync::HttpRequest &request) {
        if (!request.url.path().endsWith(QStringLiteral("/events")))
            return answer(200, calendarList({{"a1", "Alpha"}, {"b2", "Beta"}}));
        // The number goes into the titles and the cursor of one answer: generation 7 gives three
        // events titled "v7" and the cursor "c7". The parent compares the two to see whether they
        // were stored together.
        const QString g = QString::number(generation.load());
        QJsonArray items;
        // The ids e0 to e2 stay the same from one generation to the next, so a refresh rewrites
        // the three events instead of adding more, and the parent can expect exactly three.
        for (int i = 0; i < 3; ++i)
            items.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("e%1").arg(i)},
                                     {QStringLiteral("summary"), QStringLiteral("v") + g},
                                     {QStringLiteral("start"), QJsonObject{{QStringLiteral("date"), QStringLiteral("2026-03-03")}}}});
        return answer(200, QJsonDocument(QJsonObject{{QStringLiteral("items"), items},
                                                     {QStringLiteral("nextSyncToken"), QStringLiteral("c") + g}})
                               .toJson());
    };
    // The child's clock stands still. The window therefore never moves, and the cursor of the
    // previous refresh stays young enough to be used.
    const qint64 now = *time::parseIsoUtc(QStringLiteral("2026-03-02T12:00:00Z"));
    auto library = store::Library::open(path, [now] { return now; });
    calendar::CalendarSync sync(library.get());
    sync.transport = provider;
    sync.clock = [now] { return now; };
    sync.zone = QTimeZone("Europe/Berlin");
    sync.configurationLookup = [](Provider) { return std::optional(calendar::googleOAuthConfig(QStringLiteral("g"), std::nullopt)); };
    sync.signInFunction = [](const storage::OAuthConfig &, sync::HttpTransport &) {
        storage::OAuthTokens tokens;
        tokens.accessToken = QStringLiteral("at");
        tokens.expiresAt = 4102444800000;
        tokens.account = account;
        return tokens;
    };
    // Connecting includes a first refresh, which stores generation 0. Whenever the parent kills
    // the child after "ready", both calendars already have events and a cursor.
    const Connection c = sync.connectAccount(Provider::google);
    QTextStream out(stdout);
    out << "ready\n";
    // Without the flush the line would stay in the stream's buffer, and the parent, which waits
    // for it before it starts counting down to the kill, would see nothing.
    out.flush();
    QElapsedTimer running;
    running.start();
    // Ends the child by itself after a minute if the parent is gone and nobody kills it.
    while (running.elapsed() < 60000) {
        ++generation;
        sync.refresh(c);
    }
    return 0;
}

} // namespace

// QTest runs init() before and cleanup() after each data row, so a row starts with an empty
// library, vault and request log. m_signIn is the exception: it isn't reset, and a test sets it,
// directly or through connectGoogle(), before it connects.
class TestCalendarSync : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    // Atomic because twoThreadsOneConnection reads the time from two worker threads, through
    // clock() and in the provider's answers.
    std::atomic<qint64> m_now{0};
    std::unique_ptr<store::Library> m_library;
    std::shared_ptr<testing::FakeProvider> m_provider;
    std::shared_ptr<storage::MemoryVault> m_vault;
    // Shared by all objects from makeSync(). A refresh in one of them can thus tell that a newer
    // refresh of the same connection has started in another, even on a different thread.
    std::shared_ptr<calendar::Tickets> m_tickets;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::unique_ptr<calendar::CalendarSync> m_sync;
    // Read at each configuration lookup, so a test can take the OAuth client away after an account
    // was connected, without building a new CalendarSync.
    bool m_configured = true;
    // Called through the fixture at sign-in time, not copied into the CalendarSync. Replacing it
    // between two calls changes who signs in next.
    std::function<storage::OAuthTokens()> m_signIn;
    const QTimeZone m_zone = QTimeZone("Europe/Berlin");

    // The returned function reads m_now when it is called. Moving m_now therefore moves the time
    // for the library and the sync object together.
    std::function<qint64()> clock()
    {
        return [this] { return m_now.load(); };
    }

    // The result keeps a plain pointer to the library, which must outlive it. The provider, vault,
    // tickets and cancel flag are shared with the fixture, so two sync objects differ only in
    // their library connection.
    std::unique_ptr<calendar::CalendarSync> makeSync(store::Library *library)
    {
        auto sync = std::make_unique<calendar::CalendarSync>(library);
        sync->transport = m_provider;
        sync->tokenVault = m_vault;
        sync->clock = clock();
        sync->zone = m_zone;
        sync->configurationLookup = [this](Provider p) -> std::optional<storage::OAuthConfig> {
            if (!m_configured)
                return std::nullopt;
            return p == Provider::google ? calendar::googleOAuthConfig(QStringLiteral("gid"), std::nullopt)
                                         : calendar::microsoftOAuthConfig(QStringLiteral("mid"));
        };
        sync->signInFunction = [this](const storage::OAuthConfig &, sync::HttpTransport &) { return m_signIn(); };
        sync->tickets = m_tickets;
        sync->cancelFlag = m_cancel;
        // Reads the connections that the library already holds. twoThreadsOneConnection needs
        // this: it dereferences connection(c.id) on a new object that has connected nothing
        // itself.
        sync->reloadConnections();
        return sync;
    }

    // Without a name in who, the tokens stand for a sign-in that doesn't say which account it was
    // for. The expiry lies far beyond the tests' clock, so a token is never renewed because of its
    // age, only after a refusal.
    static storage::OAuthTokens tokensFor(const std::optional<QString> &who, const QString &access = QStringLiteral("at-1"))
    {
        storage::OAuthTokens tokens;
        tokens.accessToken = access;
        tokens.refreshToken = QStringLiteral("rt");
        tokens.expiresAt = 4102444800000; // 2100
        tokens.account = who;
        return tokens;
    }

    // One Google account with the calendars "Alpha" (a1) and "Beta" (b2), each answering one event.
    Connection connectGoogle(const QList<std::pair<QString, QString>> &calendars = {{"a1", "Alpha"}, {"b2", "Beta"}})
    {
        // The routes must be in place before connectAccount(), which lists the calendars and
        // fetches their events as part of connecting.
        m_provider->route(google + QStringLiteral("/users/me/calendarList"), {answer(200, calendarList(calendars))});
        for (const auto &[id, name] : calendars)
            m_provider->route(eventsUrl(id), {answer(200, eventsPage(name, m_now + 3600000))});
        m_signIn = [] { return tokensFor(account); };
        const Connection made = m_sync->connectAccount(Provider::google);
        // Forgets the recorded requests, so that the counts in a test start at 0. The routes stay:
        // a later refresh still gets the answers set above unless the test replaces them.
        m_provider->clear();
        return made;
    }

    // Reads the library and not the sync object's own list, so the tests check what was really
    // written. An unknown id gives a default Connection, whose fields then fail the comparison.
    Connection stored(const QString &id)
    {
        for (const Connection &c : m_library->calendarConnections()) {
            if (c.id == id)
                return c;
        }
        return {};
    }

    // Counts pages, not calendars: a listing of 200 pages adds 200. Requests for the calendar list
    // or for a token don't match "/events?" and are left out.
    int eventRequests()
    {
        int n = 0;
        for (const QString &url : m_provider->urls())
            n += url.contains(QStringLiteral("/events?")) ? 1 : 0;
        return n;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_path = m_dir->filePath(QStringLiteral("velmora.sqlite3"));
        m_now = *time::parseIsoUtc(QStringLiteral("2026-03-02T12:00:00Z"));
        m_library = store::Library::open(m_path, clock());
        m_provider = std::make_shared<testing::FakeProvider>();
        m_vault = std::make_shared<storage::MemoryVault>();
        m_tickets = std::make_shared<calendar::Tickets>();
        m_cancel = std::make_shared<std::atomic<bool>>(false);
        m_configured = true;
        // Comes last because makeSync() copies the shared pointers made above; built earlier, the
        // sync object would hold the previous test's provider and vault, or null ones.
        m_sync = makeSync(m_library.get());
    }

    // The reverse of the order in init(). The sync object points into the library, and the library
    // has its file open in the temporary directory, which some platforms refuse to delete while a
    // file in it is open.
    void cleanup()
    {
        m_sync.reset();
        m_library.reset();
        m_dir.reset();
    }

    // ---- connections ----

    void sameAccountTwiceIsOneConnection()
    {
        const Connection first = connectGoogle();
        QCOMPARE(first.id, calendar::connectionId(Provider::google, account));
        QCOMPARE(first.state, ConnectionState::connected);
        QCOMPARE(first.lastSuccess, std::optional<qint64>(m_now.load()));
        QCOMPARE(m_library->calendarEvents(first.id, QStringLiteral("a1")).size(), 1);
        QCOMPARE(m_library->calendarCursor(first.id, QStringLiteral("a1")), std::optional<QString>(QStringLiteral("sync-1")));

        m_sync->setState(first, ConnectionState::failing, QStringLiteral("Couldn't refresh; showing saved events."));
        // The second sign-in succeeds but the refresh after it can't. What changes in the stored
        // connection is then the work of the sign-in alone.
        m_provider->fail(google + QStringLiteral("/users/me/calendarList"), sync::TransportError::offline);
        // Moves the time so that a wrongly renewed lastSuccess would differ from the first one.
        m_now += 1000;
        // The same address in other letter case has to lead to the same connection id. Otherwise
        // the user would get the account's calendars twice.
        m_signIn = [] { return tokensFor(QStringLiteral("ANA@example.com"), QStringLiteral("at-2")); };
        const Connection again = m_sync->connectAccount(Provider::google);
        QCOMPARE(again.id, first.id);
        QCOMPARE(m_library->calendarConnections().size(), 1);
        QCOMPARE(stored(first.id).account, account); // the first name stays
        QCOMPARE(stored(first.id).lastSuccess, first.lastSuccess); // kept: the refresh failed
        QCOMPARE(m_vault->load(first.id)->accessToken, QStringLiteral("at-2"));
    }

    // An empty expected name means that the sign-in must be refused. lookupStatus is the answer of
    // Graph's /me. The Google row sets it to 200 and is still refused, since a Google sign-in
    // doesn't ask Graph for a name.
    void accountNobodyNamesIsRefused_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<int>("lookupStatus");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Google without an account") << int(Provider::google) << 200 << "";
        QTest::newRow("Microsoft, lookup fails") << int(Provider::microsoft) << 500 << "";
        QTest::newRow("Microsoft, lookup names it") << int(Provider::microsoft) << 200 << "ana@contoso.com";
    }

    void accountNobodyNamesIsRefused()
    {
        QFETCH(int, provider);
        QFETCH(int, lookupStatus);
        QFETCH(QString, expected);
        // An earlier, named connection and its tokens must survive a refused one.
        const Connection earlier = connectGoogle({{"a1", "Alpha"}});
        m_provider->route(graph + QStringLiteral("/me?"),
                          {answer(lookupStatus, "{\"mail\":\"ana@contoso.com\",\"userPrincipalName\":\"x\"}")});
        m_provider->route(graph + QStringLiteral("/me/calendars"), {answer(200, "{\"value\":[]}")});
        m_signIn = [] { return tokensFor(std::nullopt, QStringLiteral("other")); };
        // Both outcomes share one body. A row that should be refused but connects fails on the
        // comparison with its empty name, and a row that should connect but throws fails on
        // expected.isEmpty().
        try {
            const Connection made = m_sync->connectAccount(Provider(provider));
            QCOMPARE(made.account, expected);
            QCOMPARE(made.id, calendar::connectionId(Provider::microsoft, expected));
            // The first request after connectGoogle() cleared the log is the account lookup. It
            // has to carry the new sign-in's token, not that of the connection already stored.
            QCOMPARE(testing::headerOf(m_provider->requests().first(), "Authorization"), QByteArray("Bearer other"));
        } catch (const SyncError &error) {
            QVERIFY(expected.isEmpty());
            QCOMPARE(error.kind(), int(SyncError::unavailable));
            QCOMPARE(QByteArray(error.what()), QByteArray("account"));
            QCOMPARE(m_library->calendarConnections().size(), 1);
            // The refused sign-in leaves nothing behind in the vault: the earlier id is the sole
            // key and still has its own token.
            QCOMPARE(m_vault->keys(), QStringList{earlier.id});
            QCOMPARE(m_vault->load(earlier.id)->accessToken, QStringLiteral("at-1"));
        }
    }

    void reconnect_data()
    {
        QTest::addColumn<QString>("signedIn");
        QTest::addColumn<int>("oauthKind"); // -1: accepted
        QTest::newRow("letter case differs") << "Ana@Example.COM" << -1;
        QTest::newRow("another account") << "bob@example.com" << int(storage::OAuthError::wrongAccount);
        // -2 stands for a SyncError. A sign-in that names nobody is reported differently from one
        // that names the wrong account, which throws an OAuthError.
        QTest::newRow("unknown account") << "" << -2;
    }

    void reconnect()
    {
        QFETCH(QString, signedIn);
        QFETCH(int, oauthKind);
        const Connection c = connectGoogle();
        // Starts from a state and an error sentence that an accepted sign-in must clear and a
        // refused one must leave alone.
        m_sync->setState(c, ConnectionState::needsReconnect, QStringLiteral("Sign in again to keep this calendar up to date."));
        m_signIn = [&] {
            return tokensFor(signedIn.isEmpty() ? std::nullopt : std::optional<QString>(signedIn), QStringLiteral("at-new"));
        };
        int thrown = -1;
        QString detail;
        try {
            m_sync->reconnect(c);
        } catch (const storage::OAuthError &error) {
            thrown = error.kind();
            detail = error.detail();
        } catch (const SyncError &) {
            thrown = -2;
        }
        QCOMPARE(thrown, oauthKind);
        if (oauthKind == -1) {
            QCOMPARE(m_vault->load(c.id)->accessToken, QStringLiteral("at-new"));
            QCOMPARE(stored(c.id).state, ConnectionState::connected);
            QVERIFY(!stored(c.id).lastError);
        } else {
            // The tokens are checked against the connection's account before they are stored.
            // Otherwise the connection would go on with another person's calendars under the old
            // name.
            QCOMPARE(m_vault->load(c.id)->accessToken, QStringLiteral("at-1"));
            QCOMPARE(stored(c.id).state, ConnectionState::needsReconnect);
            if (oauthKind == storage::OAuthError::wrongAccount)
                QCOMPARE(detail, signedIn);
        }
    }

    // Connecting and refreshing report a missing client differently: connectAccount() throws
    // before it stores anything, whereas refresh() returns normally and writes the state and a
    // sentence for the user into the connection.
    void notConfigured()
    {
        m_configured = false;
        m_signIn = [] { return tokensFor(account); };
        try {
            m_sync->connectAccount(Provider::google);
            QFAIL("connected without a client");
        } catch (const SyncError &error) {
            QCOMPARE(error.kind(), int(SyncError::notConfigured));
        }
        QVERIFY(m_library->calendarConnections().isEmpty());
        QVERIFY(m_vault->keys().isEmpty());

        m_configured = true;
        const Connection c = connectGoogle();
        m_configured = false;
        m_sync->refresh(c);
        QCOMPARE(stored(c.id).state, ConnectionState::needsReconnect);
        QCOMPARE(stored(c.id).lastError, std::optional<QString>(QStringLiteral("Set up Google Calendar in Settings › Calendar.")));
        // The configuration is looked up before the first request, so nothing is sent, although
        // the vault still holds usable tokens.
        QCOMPARE(m_provider->count(), 0);
    }

    void disconnect_data()
    {
        QTest::addColumn<bool>("withTokens");
        QTest::addColumn<bool>("keepEvents");
        QTest::newRow("tokens, keep events") << true << true;
        QTest::newRow("no tokens, drop events") << false << false;
    }

    void disconnect()
    {
        QFETCH(bool, withTokens);
        QFETCH(bool, keepEvents);
        const Connection c = connectGoogle();
        if (!withTokens)
            m_vault->remove(c.id);
        // Removing a connection has to draw a new ticket. A refresh still running for it then
        // finds itself overtaken and drops its writes, instead of bringing events back for an
        // account that is gone.
        const int before = m_tickets->current(c.id);
        // The removed tokens are handed back to the caller; a connection that had none in the
        // vault gives an empty result and is removed all the same.
        const std::optional<storage::OAuthTokens> removed = m_sync->disconnect(c.id, keepEvents);
        QCOMPARE(removed.has_value(), withTokens);
        QVERIFY(m_tickets->current(c.id) > before);
        QVERIFY(m_sync->connections().isEmpty());
        QVERIFY(m_library->calendarConnections().isEmpty());
        QVERIFY(!m_vault->load(c.id));
    }

    // ---- refresh ----

    void cursorAge_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("incremental");
        // The age is the distance from the end of the window the cursor was made for to the end of
        // today's window. The limit is inclusive: 604800000 ms still refreshes incrementally,
        // 604800001 ms lists in full.
        QTest::newRow("7 days") << sevenDays << true;
        QTest::newRow("7 days and 1 ms") << sevenDays + 1 << false;
        QTest::newRow("current") << qint64(0) << true;
    }

    void cursorAge()
    {
        QFETCH(qint64, age);
        QFETCH(bool, incremental);
        const Connection c = connectGoogle({{"a1", "Alpha"}});
        const qint64 end = calendar::syncWindow(m_now, m_zone).end;
        // Changes no events and just replaces the cursor and its window end. The cursor contains
        // "+" and "=" on purpose: a bare "+" in a query can be read as a space, so it must arrive
        // as "%2B".
        m_library->applyCalendarChanges({}, c.id, QStringLiteral("a1"), QStringLiteral("old+tok="), false, end - age);
        m_provider->route(eventsUrl(QStringLiteral("a1")),
                          {answer(200, eventsPage(QStringLiteral("Alpha"), m_now, QStringLiteral("e1"), std::nullopt,
                                                  QStringLiteral("new")))});
        m_sync->refresh(c);
        const QString url = m_provider->urls().last();
        QCOMPARE(url.contains(QStringLiteral("&syncToken=old%2Btok%3D")), incremental);
        // A request carries either the cursor or the time window, never both, hence the opposite
        // expectations.
        QCOMPARE(url.contains(QStringLiteral("&timeMin=")), !incremental);
        QCOMPARE(m_library->calendarCursor(c.id, QStringLiteral("a1")), std::optional<QString>(QStringLiteral("new")));
        // An incremental refresh leaves the window end; a full one renews it.
        QCOMPARE(m_library->calendarCursorWindowEnd(c.id, QStringLiteral("a1")),
                 std::optional<qint64>(incremental ? end - age : end));
    }

    void expiredCursorListsInFull()
    {
        const Connection c = connectGoogle({{"a1", "Alpha"}});
        m_now += 2 * 86400000LL; // the window moved by two days; the cursor is still used
        const qint64 end = calendar::syncWindow(m_now, m_zone).end;
        QVERIFY(*m_library->calendarCursorWindowEnd(c.id, QStringLiteral("a1")) < end);
        // Status 410 is how the service says that a cursor has expired. These two routes divide
        // the requests by their query, so the incremental request is turned down while the full
        // listing gets through.
        m_provider->route(eventsUrl(QStringLiteral("a1")) + QStringLiteral("&syncToken="), {answer(410)});
        m_provider->route(eventsUrl(QStringLiteral("a1")) + QStringLiteral("&timeMin="),
                          {answer(200, eventsPage(QStringLiteral("Again"), m_now, QStringLiteral("e2"), std::nullopt,
                                                  QStringLiteral("fresh")))});
        m_sync->refresh(c);
        // One refused incremental request and one full listing, both within the same refresh. The
        // user sees no failure in between.
        QCOMPARE(eventRequests(), 2);
        QCOMPARE(m_library->calendarCursor(c.id, QStringLiteral("a1")), std::optional<QString>(QStringLiteral("fresh")));
        QCOMPARE(m_library->calendarCursorWindowEnd(c.id, QStringLiteral("a1")), std::optional<qint64>(end));
        // The full listing removed the event it no longer lists.
        const QList<calendar::Event> events = m_library->calendarEvents(c.id, QStringLiteral("a1"));
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().title, QStringLiteral("Again"));
        QCOMPARE(stored(c.id).state, ConnectionState::connected);
    }

    void pageLimit_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<bool>("fails");
        QTest::newRow("200 pages") << 200 << false;
        // The limit counts the pages read and not whether the listing has ended. Page 201 has no
        // next-page token and would complete the listing, yet it is still one too many.
        QTest::newRow("201st page is the last") << 201 << true;
    }

    void pageLimit()
    {
        QFETCH(int, pages);
        QFETCH(bool, fails);
        const Connection c = connectGoogle({{"a1", "Alpha"}});
        // Takes the stored cursor away, so the refresh has to list the calendar in full.
        m_library->applyCalendarChanges({}, c.id, QStringLiteral("a1"), std::nullopt, false, std::nullopt);
        m_provider->respond = [&](const sync::HttpRequest &request) {
            // The page token is simply the number of the page. The first request has none and gets
            // page 1, which names "2" as the next. With 200 pages, the request with token "200"
            // gets no further token and a sync token instead.
            const QString token = QUrlQuery(request.url).queryItemValue(QStringLiteral("pageToken"));
            const int n = token.isEmpty() ? 1 : token.toInt();
            if (!request.url.path().endsWith(QStringLiteral("/events")))
                return sync::HttpResponse{};
            return answer(200, eventsPage(QStringLiteral("p"), m_now, QStringLiteral("e%1").arg(n),
                                          n < pages ? std::optional<QString>(QString::number(n + 1)) : std::nullopt));
        };
        m_sync->refresh(c);
        // In the failing row this is 201: the page beyond the limit is still fetched, and only
        // then is the listing given up.
        QCOMPARE(eventRequests(), pages);
        const Connection after = stored(c.id);
        if (fails) {
            QCOMPARE(after.state, ConnectionState::failing);
            QCOMPARE(after.lastError, std::optional<QString>(QStringLiteral("Couldn't refresh; showing saved events.")));
            // The only calendar failed, which counts as a failure of the connection and starts the
            // back-off at 60 seconds. Compare oneOfTwoCalendarsFails, where it doesn't.
            QCOMPARE(m_sync->failureCount(c.id), 1);
            QCOMPARE(m_sync->notBefore(c.id), m_now + 60000);
            QCOMPARE(m_library->calendarEvents(c.id, QStringLiteral("a1")).size(), 1); // nothing of the listing
        } else {
            QCOMPARE(after.state, ConnectionState::connected);
            // The events are e1 to e200. The first of them is the one connectGoogle() stored,
            // which is rewritten, so the total is 200 and not 201.
            QCOMPARE(m_library->calendarEvents(c.id, QStringLiteral("a1")).size(), pages);
        }
    }

    void oneOfTwoCalendarsFails()
    {
        const Connection c = connectGoogle();
        m_provider->fail(eventsUrl(QStringLiteral("b2")), sync::TransportError::offline);
        m_sync->refresh(c);
        QCOMPARE(stored(c.id).state, ConnectionState::failing);
        QCOMPARE(stored(c.id).lastError,
                 std::optional<QString>(QStringLiteral("Couldn't refresh 1 of 2 calendars; showing saved events for those.")));
        // A partial failure is shown to the user but doesn't start the back-off, because the other
        // calendar came through and the account is evidently reachable.
        QCOMPARE(m_sync->failureCount(c.id), 0);
        QCOMPARE(m_sync->notBefore(c.id), qint64(0));
        // The sync object's own copy has to agree with the library, since refreshes and callers go
        // by that copy.
        QCOMPARE(m_sync->connection(c.id)->state, ConnectionState::failing);
    }

    void rateLimitStopsTheLoop()
    {
        const Connection c = connectGoogle();
        // Both calendars would be refused, yet only a1 is asked. The limit applies to the account,
        // so asking for b2 as well would just be one more request the service doesn't want.
        for (const QString &id : {QStringLiteral("a1"), QStringLiteral("b2")})
            m_provider->route(eventsUrl(id), {answer(429, {}, {{"Retry-After", "120"}})});
        m_sync->refresh(c);
        QCOMPARE(eventRequests(), 1);
        QCOMPARE(m_provider->urls().last().contains(QStringLiteral("/calendars/a1/")), true);
        QCOMPARE(stored(c.id).state, ConnectionState::failing);
        QCOMPARE(stored(c.id).lastError,
                 std::optional<QString>(QStringLiteral("The calendar service asked to slow down; retrying later.")));
        // Retry-After is in seconds: 120 becomes 120000 ms from now, in place of the usual 60
        // seconds of a first failure.
        QCOMPARE(m_sync->notBefore(c.id), m_now + 120000);

        m_provider->clear();
        // One millisecond before the wait is over, an automatic refresh does nothing; at exactly
        // notBefore it goes ahead.
        m_now += 119999;
        m_sync->refreshAll(false);
        QCOMPARE(m_provider->count(), 0);
        m_now += 1;
        m_sync->refreshAll(false);
        QCOMPARE(eventRequests(), 1);
        // Still limited: the next automatic refresh waits again, a forced one doesn't.
        QCOMPARE(m_sync->notBefore(c.id), m_now + 120000);
        m_provider->clear();
        m_sync->refreshAll(false);
        QCOMPARE(m_provider->count(), 0);
        m_sync->refreshAll(true);
        QCOMPARE(eventRequests(), 1);
    }

    // The wait starts at 60 seconds, doubles with each failure in a row and stops at an hour. The
    // 6th gives 60 × 32 = 1920; the 7th would give 3840 and is cut to 3600, as are the later ones.
    void backOff_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("1st") << 1 << qint64(60);
        QTest::newRow("3rd") << 3 << qint64(240);
        QTest::newRow("6th") << 6 << qint64(1920);
        QTest::newRow("7th") << 7 << qint64(3600);
        QTest::newRow("9th") << 9 << qint64(3600);
    }

    void backOff()
    {
        QFETCH(int, failures);
        QFETCH(qint64, seconds);
        const Connection c = connectGoogle({{"a1", "Alpha"}});
        m_provider->fail(eventsUrl(QStringLiteral("a1")), sync::TransportError::offline);
        for (int i = 0; i < failures; ++i) {
            // Moves by the longest possible wait, so that each round lies outside the wait of the
            // round before.
            m_now += 3600000;
            m_sync->refresh(*m_sync->connection(c.id));
        }
        QCOMPARE(m_sync->failureCount(c.id), failures);
        QCOMPARE(m_sync->notBefore(c.id), m_now + seconds * 1000);
        QCOMPARE(stored(c.id).state, ConnectionState::failing);
        // A success clears the back-off.
        m_provider->route(eventsUrl(QStringLiteral("a1")), {answer(200, eventsPage(QStringLiteral("Alpha"), m_now))});
        // The clock hasn't moved, so this call falls inside the wait and is carried out
        // nevertheless. notBefore holds back refreshAll(false), not a refresh asked for by
        // connection.
        m_sync->refresh(c);
        QCOMPARE(m_sync->failureCount(c.id), 0);
        QCOMPARE(m_sync->notBefore(c.id), qint64(0));
        QCOMPARE(stored(c.id).state, ConnectionState::connected);
    }

    void refusedAuthorisationAsksToSignIn_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<int>("refreshStatus");
        QTest::addColumn<QByteArray>("refreshBody");
        const QByteArray renewed("{\"access_token\":\"at-2\",\"token_type\":\"Bearer\",\"expires_in\":3600}");
        QTest::newRow("401 twice") << 401 << QByteArray() << "Sign in again to keep this calendar up to date." << 200 << renewed;
        QTest::newRow("401, refresh token refused") << 401 << QByteArray() << "Sign in again to keep this calendar up to date."
                                                   << 400 << QByteArray("{\"error\":\"invalid_grant\"}");
        // Here the row's sentence is the one that must not appear: the connection is Google's, so
        // the check below expects the plain request to sign in again.
        QTest::newRow("consent code sent by Google") << 403 << QByteArray("AADSTS65001") << calendar::adminConsentText() << 200 << renewed;
    }

    void refusedAuthorisationAsksToSignIn()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, sentence);
        QFETCH(int, refreshStatus);
        QFETCH(QByteArray, refreshBody);
        const Connection c = connectGoogle({{"a1", "Alpha"}});
        // The single answer is repeated for later requests, so the retry with the renewed token is
        // refused too.
        m_provider->route(google + QStringLiteral("/users/me/calendarList"), {answer(status, body)});
        // The first refusal spends the refresh token once before the user is asked to sign in.
        m_provider->route(QStringLiteral("https://oauth2.googleapis.com/token"), {answer(refreshStatus, refreshBody)});
        // A Graph body naming a consent code only counts for Microsoft; Google treats it as refused.
        m_sync->refresh(c);
        QCOMPARE(stored(c.id).state, ConnectionState::needsReconnect);
        QCOMPARE(stored(c.id).lastError,
                 std::optional<QString>(status == 401 ? sentence : QStringLiteral("Sign in again to keep this calendar up to date.")));
        // No wait is set, since time alone doesn't help here; the connection stays as it is until
        // somebody signs in.
        QCOMPARE(m_sync->notBefore(c.id), qint64(0));
        if (status == 401) {
            qsizetype listings = 0;
            for (const sync::HttpRequest &request : m_provider->requests())
                listings += request.url.path().endsWith(QStringLiteral("/calendarList"));
            // With a renewed token the listing is tried a second time, hence two requests. When
            // the refresh token itself is refused there is nothing to retry with, and it stays at
            // one.
            QCOMPARE(listings, refreshStatus == 200 ? 2 : 1);
        }
    }

    // A next link to another host is never followed with the token: each request starts the
    // listing over, so an endless one ends at the page limit.
    void graphListingRestartsOnUntrustedLinks()
    {
        m_provider->route(graph + QStringLiteral("/me/calendars/cal/calendarView/delta"),
                          {answer(200, "{\"@odata.nextLink\":\"https://graph.example.net/v1.0/next\",\"value\":[]}")});
        auto tokens = std::make_shared<testing::CountingTokens>();
        calendar::GraphAdapter adapter(QStringLiteral("m"), tokens, m_provider, clock(), graph);
        try {
            // Called directly, without refresh(), which would turn the error into a state and a
            // sentence and hide its kind.
            m_sync->fetchPages(adapter, QStringLiteral("cal"), calendar::syncWindow(m_now, m_zone), std::nullopt);
            QFAIL("an endless listing ended");
        } catch (const SyncError &error) {
            QCOMPARE(error.kind(), int(SyncError::rejected));
        }
        // The page beyond the limit is requested before the listing is rejected, the same count as
        // in pageLimit.
        QCOMPARE(m_provider->count(), calendar::kMostPages + 1);
        for (const sync::HttpRequest &request : m_provider->requests())
            QCOMPARE(request.url.host(), QStringLiteral("graph.microsoft.com"));
    }

    void microsoftAdminConsent()
    {
        m_provider->route(graph + QStringLiteral("/me/calendars?"),
                          {answer(200, "{\"value\":[{\"id\":\"cal\",\"name\":\"Calendar\",\"isDefaultCalendar\":true}]}")});
        // The list of calendars and the events of one calendar are told apart by what follows
        // "calendars": a "?" for the list, "/cal/" for the events.
        m_provider->route(graph + QStringLiteral("/me/calendars/cal/"), {answer(200, testing::recordedPage(QStringLiteral("graph-delta-2.json")))});
        m_signIn = [] { return tokensFor(QStringLiteral("ana@contoso.com")); };
        const Connection c = m_sync->connectAccount(Provider::microsoft);
        QCOMPARE(stored(c.id).state, ConnectionState::connected);
        // Graph's cursor is a complete delta link rather than a bare token, so it begins with the
        // scheme.
        QCOMPARE(m_library->calendarCursor(c.id, QStringLiteral("cal"))->left(5), QStringLiteral("https"));
        // The account was connected and working; now the same listing is refused because an
        // administrator has to consent. Asking the user to sign in again wouldn't help, so the
        // connection gets a sentence of its own.
        m_provider->route(graph + QStringLiteral("/me/calendars?"),
                          {answer(403, testing::recordedPage(QStringLiteral("graph-403-consent.json")))});
        m_sync->refresh(c);
        QCOMPARE(stored(c.id).state, ConnectionState::needsReconnect);
        QCOMPARE(stored(c.id).lastError, std::optional<QString>(calendar::adminConsentText()));
    }

    void noShownCalendarSucceeds()
    {
        const Connection c = connectGoogle({{"a1", "Alpha"}});
        m_sync->setCalendarShown(c.id, QStringLiteral("a1"), false);
        // Makes the new lastSuccess differ from the one set while connecting, which proves that
        // this refresh recorded a success although it fetched no events.
        m_now += 5000;
        m_sync->refresh(c);
        QCOMPARE(eventRequests(), 0);
        QCOMPARE(stored(c.id).state, ConnectionState::connected);
        QCOMPARE(stored(c.id).lastSuccess, std::optional<qint64>(m_now.load()));
    }

    // ---- weeks outside the window ----

    void extraWeeks()
    {
        // A Berlin week that holds the end of summer time, 92 days ahead.
        m_now = *time::parseIsoUtc(QStringLiteral("2026-07-20T10:00:00Z"));
        // The event stored while connecting starts an hour after m_now and is one of the two
        // counted further down.
        const Connection c = connectGoogle({{"a1", "Alpha"}});
        const tasks::LocalDate today{2026, 7, 20};
        // The week's two midnights come from Python's time zone data and not from the code under
        // test, so an error in the zone handling can't confirm itself.
        const QList<QByteArray> bounds = testing::askPython(
            testing::kZoneOracleProgram, {"midnight Europe/Berlin " + testing::dateArgs(tasks::LocalDate{2026, 10, 19}),
                                          "midnight Europe/Berlin " + testing::dateArgs(tasks::LocalDate{2026, 10, 26})});
        QCOMPARE(bounds.size(), 2);
        // The week has 169 hours. An end computed as start plus 7 × 24 hours would fall at 23:00
        // on the Sunday and miss the last hour.
        QCOMPARE(bounds[1].toLongLong() - bounds[0].toLongLong(), 7 * 86400000LL + 3600000); // 25-hour Sunday

        m_sync->ensureRange(tasks::addDays(today, 91)); // its midnight is the window's end
        QCOMPARE(m_provider->count(), 0);
        // The window also covers the past, so a day 30 days back needs no request of its own.
        m_sync->ensureRange(tasks::addDays(today, -30));
        QCOMPARE(m_provider->count(), 0);

        m_provider->route(eventsUrl(QStringLiteral("a1")),
                          {answer(200, eventsPage(QStringLiteral("Far"), bounds[0].toLongLong() + 3600000, QStringLiteral("far")))});
        // A single day is asked for, but the request covers its whole week, Monday 19 to Monday 26
        // October at local midnight.
        m_sync->ensureRange(tasks::addDays(today, 92)); // Tuesday 2026-10-20
        QCOMPARE(eventRequests(), 1);
        const QUrlQuery query(QUrl(m_provider->urls().last()));
        QCOMPARE(time::parseIsoUtc(query.queryItemValue(QStringLiteral("timeMin"))), std::optional<qint64>(bounds[0].toLongLong()));
        QCOMPARE(time::parseIsoUtc(query.queryItemValue(QStringLiteral("timeMax"))), std::optional<qint64>(bounds[1].toLongLong()));
        QVERIFY(!query.hasQueryItem(QStringLiteral("syncToken")));
        // An extra week only adds events. It isn't treated as a full listing of the calendar,
        // which would have removed the event stored while connecting because this answer doesn't
        // contain it.
        QCOMPARE(m_library->calendarEvents(c.id, QStringLiteral("a1")).size(), 2);
        // The stored cursor and its window stay.
        QCOMPARE(m_library->calendarCursor(c.id, QStringLiteral("a1")), std::optional<QString>(QStringLiteral("sync-1")));

        // A fetched week is remembered for an hour, by week and not by day: day 95 is the Friday
        // of the week that was fetched for the Tuesday. At 3599999 ms nothing is requested, at
        // 3600000 ms it is fetched again.
        m_now += 3599999;
        m_sync->ensureRange(tasks::addDays(today, 95)); // same week, within the hour
        QCOMPARE(eventRequests(), 1);
        m_now += 1;
        m_sync->ensureRange(tasks::addDays(today, 95));
        QCOMPARE(eventRequests(), 2);
    }

    // Killed while refreshes write: each calendar holds the changes and the cursor of one and the
    // same refresh.
    void killedDuringRefreshes()
    {
        // Closes this process's library before a child writes to the same file. cleanup() copes
        // with that, as resetting an empty pointer does nothing.
        m_sync.reset();
        m_library.reset();
        for (int round = 0; round < 3; ++round) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(childVariable), m_path);
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Starts this same test program again; the variable set above turns it into the child.
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted());
            // Also stops waiting when the child has exited early. The comparison after it then
            // fails at once instead of after a minute.
            QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running, 60000);
            QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
            // 50, 147 and 244 ms, so that the kills hit different points of the refresh loop.
            QThread::msleep(50 + 97 * round);
            // Ends the process without letting it finish a write or close the library. What
            // remains on disk is what the transactions guarantee.
            child.kill();
            QVERIFY(child.waitForFinished());

            auto reopened = store::Library::open(m_path, clock());
            const QString id = calendar::connectionId(Provider::google, account);
            for (const QString &calendarId : {QStringLiteral("a1"), QStringLiteral("b2")}) {
                const std::optional<QString> cursor = reopened->calendarCursor(id, calendarId);
                // A cursor must exist, because the child had finished its first refresh before it
                // reported ready.
                QVERIFY(cursor && cursor->startsWith(u'c'));
                const QList<calendar::Event> events = reopened->calendarEvents(id, calendarId);
                QCOMPARE(events.size(), 3);
                // Compares within one calendar only. The kill may fall between the two, leaving a1
                // at "c8" with titles "v8" and b2 at "c7" with "v7", which is correct.
                for (const calendar::Event &event : events)
                    QCOMPARE(event.title, QStringLiteral("v") + cursor->mid(1));
            }
        }
    }

    // ---- cancels and overtaken refreshes ----

    void cancelWritesNothing()
    {
        const Connection c = connectGoogle({{"a1", "Alpha"}});
        m_now += 1000;
        m_provider->route(eventsUrl(QStringLiteral("a1")), {answer(200, eventsPage(QStringLiteral("Late"), m_now, QStringLiteral("late")))});
        // Cancels while the answer is on its way: the request has gone out and its page still
        // arrives, but must not be written.
        m_provider->beforeAnswer = [&](const sync::HttpRequest &request) {
            if (request.url.path().endsWith(QStringLiteral("/events")))
                m_sync->cancel();
        };
        m_sync->refresh(c);
        QCOMPARE(m_library->calendarEvents(c.id, QStringLiteral("a1")).size(), 1);
        // A cancelled refresh is neither a success nor a failure, so the time of the last success
        // and the state both stay.
        QCOMPARE(stored(c.id).lastSuccess, c.lastSuccess);
        QCOMPARE(stored(c.id).state, ConnectionState::connected);
        m_provider->beforeAnswer = nullptr;
        m_provider->clear();
        // The cancel stays in force: later refreshes, even a forced one, end before their first
        // request.
        m_sync->refresh(c);
        m_sync->refreshAll(true);
        QCOMPARE(m_provider->count(), 0);
    }

    void overtakenRefreshWritesNothing()
    {
        const Connection c = connectGoogle({{"a1", "Alpha"}});
        m_now += 1000;
        // The request fails on purpose. Without the newer ticket this would write the failing
        // state and count a failure, so the checks below show that an overtaken refresh doesn't
        // even record its error.
        m_provider->fail(eventsUrl(QStringLiteral("a1")), sync::TransportError::offline);
        m_provider->beforeAnswer = [&](const sync::HttpRequest &request) {
            if (request.url.path().endsWith(QStringLiteral("/events")))
                m_tickets->next(c.id); // another refresh of the connection starts
        };
        m_sync->refresh(c);
        QCOMPARE(stored(c.id).state, ConnectionState::connected);
        QVERIFY(!stored(c.id).lastError);
        QCOMPARE(m_sync->failureCount(c.id), 0);
    }

    // A sign-in thread and the calendar worker refresh one connection at once, each with its own
    // library connection on the one file: the older refresh drops its writes and neither meets a
    // locked database.
    void twoThreadsOneConnection()
    {
        const Connection c = connectGoogle({{"a1", "Alpha"}});
        m_now += 1000;
        // They fix the order. The older refresh reports from inside its events request and stays
        // there until the newer one has finished, so it always comes to its writes last.
        QSemaphore olderWaiting, newerDone;
        QThread *older = nullptr;
        m_provider->respond = [&](const sync::HttpRequest &request) {
            if (!request.url.path().endsWith(QStringLiteral("/events")))
                return sync::HttpResponse{};
            // The provider is shared by both threads and recognises the older refresh by its
            // thread. The pointer is assigned before that thread starts.
            const bool isOlder = QThread::currentThread() == older;
            if (isOlder) {
                olderWaiting.release();
                newerDone.acquire();
            }
            return answer(200, eventsPage(isOlder ? QStringLiteral("older") : QStringLiteral("newer"), m_now,
                                          isOlder ? QStringLiteral("o") : QStringLiteral("n"), std::nullopt,
                                          isOlder ? QStringLiteral("older-cursor") : QStringLiteral("newer-cursor")));
        };
        // An exception can't leave a thread's function and reach the test, so it is caught there
        // and passed on as a flag.
        std::atomic<bool> olderThrew{false}, newerThrew{false};
        // Each thread opens its own library connection, as the worker and a sign-in thread do.
        const auto refreshOnItsOwn = [&](std::atomic<bool> &threw) {
            return QThread::create([&] {
                try {
                    auto library = store::Library::open(m_path, clock());
                    auto sync = makeSync(library.get());
                    sync->refresh(*sync->connection(c.id));
                } catch (...) {
                    threw = true;
                }
            });
        };
        older = refreshOnItsOwn(olderThrew);
        older->start();
        // From here on the older refresh has drawn its ticket and is waiting for its answer.
        // Starting the newer one sooner could give it the lower ticket.
        QVERIFY(olderWaiting.tryAcquire(1, 60000));
        QThread *newer = refreshOnItsOwn(newerThrew);
        newer->start();
        // The newer refresh writes and finishes while the older one is still in its request. That
        // works only if a refresh holds no write transaction while it waits for the network.
        QVERIFY(newer->wait(60000));
        newerDone.release();
        QVERIFY(older->wait(60000));
        delete older;
        delete newer;
        QVERIFY(!olderThrew);
        QVERIFY(!newerThrew);
        const QList<calendar::Event> events = m_library->calendarEvents(c.id, QStringLiteral("a1"));
        QStringList titles;
        for (const calendar::Event &e : events) {
            // Removed events can still be in the list, marked with the time of their removal, and
            // don't count as shown.
            if (!e.removedAt)
                titles.append(e.title);
        }
        QVERIFY(titles.contains(QStringLiteral("newer")));
        QVERIFY(!titles.contains(QStringLiteral("older")));
        // The cursor must come from the refresh that wrote the events. With the older cursor, the
        // next incremental refresh would start from the wrong point.
        QCOMPARE(m_library->calendarCursor(c.id, QStringLiteral("a1")), std::optional<QString>(QStringLiteral("newer-cursor")));
        QCOMPARE(stored(c.id).state, ConnectionState::connected);
        QVERIFY(!stored(c.id).lastError);
    }
};

// The program has two roles, and the variable is checked first, so that a child never runs the
// tests and starts children of its own.
static int calendarsyncMain(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(childVariable)) {
        QCoreApplication app(argc, argv);
        return refreshUntilKilled(qEnvironmentVariable(childVariable));
    }
    QCoreApplication app(argc, argv);
    TestCalendarSync test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(calendarsyncMain)

#include "tst_calendarsync.moc"

} // namespace tst_calendarsync

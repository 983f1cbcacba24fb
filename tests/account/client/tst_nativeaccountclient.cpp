// The account client against a scripted service in this process, with a clock the test sets:
// callbacks, token answers, renewal before expiry and after a refusal (once however many threads
// ask), a refused renewal that ends the sign-in, a sign-out during a renewal, status mapping,
// settings uploads that conflict, the base address and the sealing addresses.

#include "account/client/nativeaccountclient.h"
#include "document/json.h"
#include "storage/credentials.h"
#include "sync/transport/httptransport.h"
#include "tests/testmain.h"

#include <QTest>
#include <QThread>
#include <QUrlQuery>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tst_nativeaccountclient {

using namespace velm;
using storage::AccountCredentials;
using storage::AccountError;
using storage::AccountIdentity;
using storage::NativeAccountClient;
using storage::SettingEntry;
using storage::SettingsMap;

namespace {

// The client's clock in milliseconds. Expiry times in the tests are given relative to it, so no
// result depends on the real time.
constexpr qint64 startTime = 1765900000000;

sync::HttpResponse answer(int status, const QByteArray &body = {})
{
    sync::HttpResponse response;
    response.status = status;
    response.body = body;
    return response;
}

// The service: a handler per request, every request kept; it can hold requests until released.
struct Service : sync::HttpTransport {
    std::mutex mutex;
    std::condition_variable changed;
    QList<sync::HttpRequest> sent;
    // Set by the test before a request needs it. When no request is expected it can stay empty,
    // since calling an empty std::function throws std::bad_function_call.
    std::function<sync::HttpResponse(const sync::HttpRequest &)> handler;
    bool held = false;

    sync::HttpResponse send(const sync::HttpRequest &request) override
    {
        std::function<sync::HttpResponse(const sync::HttpRequest &)> handle;
        {
            std::unique_lock lock(mutex);
            // The request is recorded before it is held, so waitForCount() can tell the test that
            // a request is under way and not yet answered.
            sent.append(request);
            changed.notify_all();
            // Waiting gives the mutex up, so requests() and count() work while a request is held,
            // and other threads can add theirs.
            changed.wait(lock, [this] { return !held; });
            // Copied under the lock and called outside it. Handlers can then run on several
            // threads at once and may use this service without blocking themselves.
            handle = handler;
        }
        return handle(request);
    }

    void release()
    {
        std::lock_guard lock(mutex);
        held = false;
        changed.notify_all();
    }

    // The count is the total since the service was made, not the number of new requests. The
    // result is false when ten seconds pass without reaching it.
    bool waitForCount(qsizetype count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return sent.size() >= count; });
    }

    QList<sync::HttpRequest> requests()
    {
        std::lock_guard lock(mutex);
        return sent;
    }

    qsizetype count(const QString &path)
    {
        std::lock_guard lock(mutex);
        // Compares the path alone, without host or query, so the path has to include the "/base"
        // of the fixture.
        return std::count_if(sent.begin(), sent.end(), [&](const sync::HttpRequest &r) { return r.url.path() == path; });
    }
};

QMap<QString, QString> formOf(const QByteArray &body)
{
    QMap<QString, QString> form;
    const QUrlQuery query(QString::fromUtf8(body));
    // Names and values are fully decoded before they are compared. A name that appears twice keeps
    // its last value in the map.
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded))
        form.insert(name, value);
    return form;
}

QByteArray tokenAnswer(const QString &access, const QString &refresh, const QByteArray &extra = {})
{
    // The extra text goes in unchanged before the closing brace, so it must begin with a comma,
    // such as ,"expires_in":600. Tokens are not escaped either and must hold no quotes.
    return "{\"access_token\":\"" + access.toUtf8() + R"(","refresh_token":")" + refresh.toUtf8()
           + "\",\"account\":{\"id\":\"u-1\",\"displayName\":\"Ada\",\"email\":\"ada@example.com\"}" + extra + "}";
}

// A signed-in record whose tokens, "old" and "refresh-old", differ from those that
// renewingService() gives out, so a test can tell which one a request carried.
AccountCredentials stored(qint64 expiresAt, const QString &access = QStringLiteral("old"),
                          const QString &refresh = QStringLiteral("refresh-old"))
{
    AccountCredentials credentials;
    credentials.accessToken = access;
    credentials.refreshToken = refresh;
    credentials.expiresAt = expiresAt;
    credentials.account = AccountIdentity(QStringLiteral("u-1"), QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
    return credentials;
}

// The order of the members counts: the client is built from the vault, the service and the clock,
// so they come first. The clock function keeps a pointer to this object, which therefore must stay
// where it is.
struct Fixture {
    std::shared_ptr<storage::MemoryAccountVault> vault = std::make_shared<storage::MemoryAccountVault>();
    std::shared_ptr<Service> service = std::make_shared<Service>();
    // Atomic because the client may ask for the time on a thread that a test started.
    std::atomic<qint64> now{startTime};
    // The address has no final slash on purpose. signInAddress checks that the client adds it, and
    // the paths below then begin with "/base/".
    NativeAccountClient client{QUrl(QStringLiteral("https://account.test/base")), vault, service,
                               [this] { return now.load(); }};
};

QByteArray authorization(const sync::HttpRequest &request)
{
    // Header names are compared without regard to case and the first match counts. An empty result
    // means that the header was not sent.
    for (const auto &[name, value] : request.headers) {
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QByteArray header(const sync::HttpRequest &request, const QByteArray &wanted)
{
    for (const auto &[name, value] : request.headers) {
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// The service's answers to a request for the account's data: tokens renewed to "fresh", and the
// data request answered by its bearer token.
sync::HttpResponse renewingService(const sync::HttpRequest &request, std::atomic<int> &renewals)
{
    if (request.url.path().endsWith(u"native/token")) {
        // Atomic because the service calls its handler outside its lock, so two renewals could be
        // counted at the same moment.
        ++renewals;
        return answer(200, tokenAnswer(QStringLiteral("fresh"), QStringLiteral("refresh-new")));
    }
    // Only the renewed token is accepted. A client that sent its request again with "old" would
    // get a second 401.
    return answer(authorization(request) == "Bearer fresh" ? 200 : 401, "{}");
}

// Gives -1 when the call succeeds, otherwise the error's code. The detail is written only on
// failure, so on success the caller's string keeps what it had.
template<typename F>
int failureCode(F &&call, QString *detail = nullptr)
{
    try {
        call();
    } catch (const AccountError &error) {
        if (detail)
            *detail = error.detail;
        return error.code;
    }
    return -1;
}

} // namespace

// Each test builds its own client and service, so they share no state. Codes appear as numbers: 0
// when the service cannot be reached or is busy, 1 signed out, 2 refused, 5 a callback that is not
// for this sign-in, 6 an unusable answer and 7 a conflict that was not settled.
class TestNativeAccountClient : public QObject {
    Q_OBJECT

private slots:
    void signInAddress()
    {
        Fixture f;
        QCOMPARE(f.client.baseUrl(), QUrl(QStringLiteral("https://account.test/base/")));
        const NativeAccountClient::SignIn signIn = f.client.beginSignIn(true);
        // Verifier and state both have 64 characters but must be drawn separately. The state
        // travels in the address, so an equal verifier would be disclosed with it.
        QCOMPARE(signIn.verifier.size(), 64);
        QCOMPARE(signIn.state.size(), 64);
        QVERIFY(signIn.state != signIn.verifier);
        QCOMPARE(signIn.authorizeUrl.path(), QStringLiteral("/base/native/authorize"));
        const QList<std::pair<QString, QString>> items = QUrlQuery(signIn.authorizeUrl).queryItems(QUrl::FullyDecoded);
        QStringList names;
        for (const auto &[name, value] : items)
            names.append(name);
        QCOMPARE(names, (QStringList{"client_id", "redirect_uri", "response_type", "code_challenge",
                                     "code_challenge_method", "state", "prompt"}));
        // Looks at the encoded address, because the decoded items above would look the same if the
        // colon and slashes of the callback had been left as they were.
        QVERIFY(signIn.authorizeUrl.toEncoded().contains("redirect_uri=velmora%3A%2F%2Faccount%2Fcallback"));
        QVERIFY(!f.client.beginSignIn(false).authorizeUrl.toEncoded().contains("prompt"));
        // Beginning a sign-in only makes an address. Nothing is sent or stored until finishSignIn,
        // so an abandoned sign-in leaves no trace.
        QVERIFY(f.service->requests().isEmpty());
        QVERIFY(!f.vault->load());
    }

    void callbacks_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("code");
        // Holds the authorization code in rows that succeed (-1) and the error's detail in the
        // others.
        QTest::addColumn<QString>("result");
        const QString error100(100, u'e');
        QTest::newRow("good") << "velmora://account/callback?code=c1&state=S" << -1 << "c1";
        // Spaces around the address are dropped, and scheme and host match in either case. The
        // path, as "path case" shows, has to match exactly.
        QTest::newRow("upper scheme and host") << "  VELMORA://ACCOUNT/callback?code=c1&state=S  " << -1 << "c1";
        QTest::newRow("first of two codes") << "velmora://account/callback?code=c1&code=c2&state=S" << -1 << "c1";
        // Percent escapes are decoded once: %2B becomes a plus sign and %20 a space. The order of
        // the items does not matter.
        QTest::newRow("encoded code") << "velmora://account/callback?state=S&code=a%2Bb%20c" << -1 << "a+b c";
        QTest::newRow("path case") << "velmora://account/Callback?code=c1&state=S" << 5 << "";
        QTest::newRow("other path") << "velmora://account/callback/x?code=c1&state=S" << 5 << "";
        QTest::newRow("other host") << "velmora://note/callback?code=c1&state=S" << 5 << "";
        QTest::newRow("other state") << "velmora://account/callback?code=c1&state=T" << 5 << "";
        // With two states the first decides, as with two codes, so a right one added at the end
        // does not rescue the callback.
        QTest::newRow("first state counts") << "velmora://account/callback?code=c1&state=T&state=S" << 5 << "";
        QTest::newRow("no state") << "velmora://account/callback?code=c1" << 5 << "";
        // The state is checked before the error is read. An error meant for another sign-in gives
        // 5 and no detail, not the 2 of the next row.
        QTest::newRow("error of another sign-in") << "velmora://account/callback?error=denied&state=T" << 5 << "";
        QTest::newRow("error") << "velmora://account/callback?error=access_denied&state=S" << 2 << "access_denied";
        // The reason comes from outside the program, so its length is limited: of 100 characters
        // 64 are kept.
        QTest::newRow("long error") << "velmora://account/callback?state=S&error=" + error100 << 2 << error100.left(64);
        // The state matches, so the callback does belong to this sign-in, but without a usable
        // code it gives 6. An empty code counts as missing.
        QTest::newRow("no code") << "velmora://account/callback?state=S" << 6 << "";
        QTest::newRow("empty code") << "velmora://account/callback?state=S&code=" << 6 << "";
    }

    void callbacks()
    {
        QFETCH(QString, url);
        QFETCH(int, code);
        QFETCH(QString, result);
        QString detail;
        QString got;
        // parseCallback is static and gets the expected state, "S", as an argument, so these rows
        // need neither a client nor a service.
        const int failed = failureCode([&] { got = NativeAccountClient::parseCallback(url, QStringLiteral("S")); }, &detail);
        QCOMPARE(failed, code);
        QCOMPARE(code == -1 ? got : detail, result);
    }

    void finishSignIn()
    {
        Fixture f;
        const NativeAccountClient::SignIn signIn = f.client.beginSignIn(false);
        f.service->handler = [](const sync::HttpRequest &) {
            return answer(200, tokenAnswer(QStringLiteral("a1"), QStringLiteral("r1"), R"(,"expires_in":600)"));
        };
        const AccountIdentity who =
            f.client.finishSignIn(signIn, QStringLiteral("velmora://account/callback?code=the-code&state=") + signIn.state);
        QCOMPARE(who.id, QStringLiteral("u-1"));
        const QList<sync::HttpRequest> sent = f.service->requests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].method, QByteArray("POST"));
        QCOMPARE(sent[0].url, QUrl(QStringLiteral("https://account.test/base/native/token")));
        QCOMPARE(sent[0].timeout, 30000);
        // A sign-in has no access token yet, and the request proves itself by the code and the
        // verifier in its form.
        QVERIFY(authorization(sent[0]).isEmpty());
        QCOMPARE(header(sent[0], "Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        const QMap<QString, QString> form = formOf(sent[0].body);
        QCOMPARE(form.value("grant_type"), QStringLiteral("authorization_code"));
        QCOMPARE(form.value("code"), QStringLiteral("the-code"));
        QCOMPARE(form.value("code_verifier"), signIn.verifier);
        QCOMPARE(form.value("client_id"), QStringLiteral("velmora-windows"));
        QCOMPARE(form.value("redirect_uri"), QStringLiteral("velmora://account/callback"));
        const std::optional<AccountCredentials> kept = f.vault->load();
        QVERIFY(kept);
        QCOMPARE(kept->accessToken, QStringLiteral("a1"));
        // "expires_in" is in seconds and the stored time in milliseconds: 600 seconds become
        // startTime + 600000.
        QCOMPARE(kept->expiresAt, startTime + 600000);
        QVERIFY(f.client.isSignedIn());
        QCOMPARE(f.client.account(), std::optional(who));

        // A callback of another sign-in sends nothing.
        QCOMPARE(failureCode([&] { f.client.finishSignIn(signIn, QStringLiteral("velmora://account/callback?code=x&state=other")); }),
                 5);
        // The count is still 1, so the state was compared before the code could leave the program.
        QCOMPARE(f.service->requests().size(), 1);
    }

    void vaultRefusesSignIn()
    {
        // A vault that cannot write, as when a keyring is locked. The service's answer is good in
        // this test, so the failure can come only from save() returning false.
        struct Refusing : storage::MemoryAccountVault {
            bool save(const AccountCredentials &) override { return false; }
        };
        auto service = std::make_shared<Service>();
        service->handler = [](const sync::HttpRequest &) { return answer(200, tokenAnswer("a", "r")); };
        NativeAccountClient client(QUrl(QStringLiteral("https://account.test/")), std::make_shared<Refusing>(), service);
        const NativeAccountClient::SignIn signIn = client.beginSignIn(false);
        QString detail;
        QCOMPARE(failureCode([&] { client.finishSignIn(signIn, "velmora://account/callback?code=c&state=" + signIn.state); },
                             &detail),
                 2);
        // The sign-in is reported as refused, with "credentials" as the detail, and is not left to
        // work until the program ends.
        QCOMPARE(detail, QStringLiteral("credentials"));
    }

    void tokenAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<qint64>("lifetime");
        // Lifetimes are kept between 60 and 86400 seconds: 10 is raised to 60 and, in the next
        // row, 100000 is lowered to 86400.
        QTest::newRow("expires 10") << 200 << tokenAnswer("a", "r", R"(,"expires_in":10)") << -1 << "" << qint64(60);
        QTest::newRow("expires 100000") << 200 << tokenAnswer("a", "r", R"(,"expires_in":100000)") << -1 << ""
                                        << qint64(86400);
        // One hour is used when the lifetime is missing. The next two rows show the same for 99.5
        // and for "900" in quotes: a value that is not a whole number is not rounded or converted.
        QTest::newRow("expires missing") << 200 << tokenAnswer("a", "r") << -1 << "" << qint64(3600);
        QTest::newRow("expires fractional") << 200 << tokenAnswer("a", "r", R"(,"expires_in":99.5)") << -1 << ""
                                            << qint64(3600);
        QTest::newRow("expires text") << 200 << tokenAnswer("a", "r", R"(,"expires_in":"900")") << -1 << ""
                                      << qint64(3600);
        // An answer with status 200 still has to hold an access token, a refresh token and an
        // account with an id. If one is missing the code is 6 and nothing is stored.
        QTest::newRow("no refresh token") << 200 << QByteArray(R"({"access_token":"a","account":{"id":"u"}})") << 6
                                          << "" << qint64(0);
        QTest::newRow("no account") << 200 << QByteArray(R"({"access_token":"a","refresh_token":"r"})") << 6 << ""
                                    << qint64(0);
        QTest::newRow("array") << 200 << QByteArray("[]") << 6 << "" << qint64(0);
        // 193 arrays inside each other, one level more than the 192 that remoteSettings() allows
        // when it parses.
        QTest::newRow("too deep") << 200 << QByteArray(193, '[') + QByteArray(193, ']') << 6 << "" << qint64(0);
        // The padding alone is 1 MiB, so with the tokens around it the body is over the limit. It
        // is otherwise a valid answer, so only its size can cause the 6.
        QTest::newRow("over 1 MiB")
            << 200 << tokenAnswer("a", "r", ",\"pad\":\"" + QByteArray(1024 * 1024, 'p') + "\"") << 6 << ""
            << qint64(0);
        // For a 400 the "error" field becomes the detail, cut to 64 characters in the next row. A
        // body without a readable reason gives "unauthorized".
        QTest::newRow("400 reason") << 400 << QByteArray(R"({"error":"invalid_client"})") << 2 << "invalid_client"
                                    << qint64(0);
        QTest::newRow("400 long reason") << 400 << "{\"error\":\"" + QByteArray(100, 'x') + "\"}" << 2
                                         << QString(64, u'x') << qint64(0);
        QTest::newRow("400 without reason") << 400 << QByteArray("nope") << 2 << "unauthorized" << qint64(0);
        // A 401 gives "unauthorized" whatever its body says, unlike the 400 above with the same
        // body.
        QTest::newRow("401") << 401 << QByteArray(R"({"error":"invalid_client"})") << 2 << "unauthorized" << qint64(0);
        // Too many requests and a service that is down both give 0, as a lost connection does:
        // trying later may help, and the sign-in itself was not refused.
        QTest::newRow("429") << 429 << QByteArray() << 0 << "" << qint64(0);
        QTest::newRow("503") << 503 << QByteArray() << 0 << "" << qint64(0);
        // A redirect is not followed with the form in hand. It counts as an unusable answer.
        QTest::newRow("302") << 302 << QByteArray() << 6 << "" << qint64(0);
        QTest::newRow("404") << 404 << QByteArray() << 6 << "" << qint64(0);
    }

    void tokenAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(QString, detail);
        QFETCH(qint64, lifetime);
        Fixture f;
        f.service->handler = [&](const sync::HttpRequest &) { return answer(status, body); };
        const NativeAccountClient::SignIn signIn = f.client.beginSignIn(false);
        QString got;
        QCOMPARE(failureCode([&] { f.client.finishSignIn(signIn, "velmora://account/callback?code=c&state=" + signIn.state); },
                             &got),
                 code);
        QCOMPARE(got, detail);
        // A sign-in that failed must leave the vault empty, or isSignedIn() would report an
        // account that was never accepted.
        if (code == -1)
            QCOMPARE(f.vault->load()->expiresAt, startTime + lifetime * 1000);
        else
            QVERIFY(!f.vault->load());
    }

    void renewalMargin_data()
    {
        QTest::addColumn<qint64>("left");
        QTest::addColumn<bool>("renewed");
        // The margin is two minutes and includes its edge: with exactly 120000 ms left the token
        // is renewed, with one more it is used as it is.
        QTest::newRow("120000 ms left") << qint64(120000) << true;
        QTest::newRow("120001 ms left") << qint64(120001) << false;
        QTest::newRow("expired") << qint64(-5) << true;
    }

    void renewalMargin()
    {
        QFETCH(qint64, left);
        QFETCH(bool, renewed);
        Fixture f;
        f.vault->save(stored(startTime + left));
        std::atomic<int> renewals = 0;
        f.service->handler = [&](const sync::HttpRequest &request) {
            // The data request is answered 200 whichever token it carries, so a renewal in this
            // test can come only from the clock and never from a refusal.
            if (request.url.path().endsWith(u"native/token"))
                return renewingService(request, renewals);
            return answer(200, "{}");
        };
        const sync::HttpResponse response = f.client.send(sync::HttpRequest("GET", QUrl("https://account.test/base/api/me"), 30000));
        QCOMPARE(response.status, 200);
        QCOMPARE(renewals.load(), renewed ? 1 : 0);
        const QList<sync::HttpRequest> sent = f.service->requests();
        // The last request is the data request. After a renewal it must carry the new token, since
        // the old one was the reason to renew.
        QCOMPARE(authorization(sent.last()), renewed ? QByteArray("Bearer fresh") : QByteArray("Bearer old"));
        if (renewed) {
            const QMap<QString, QString> form = formOf(sent.first().body);
            // Compares the whole form, so an added field would fail the test as well as a missing
            // one.
            QCOMPARE(form, (QMap<QString, QString>{{"grant_type", "refresh_token"},
                                                   {"refresh_token", "refresh-old"},
                                                   {"client_id", "velmora-windows"}}));
            QCOMPARE(f.vault->load()->refreshToken, QStringLiteral("refresh-new"));
        }
    }

    void refusedOnce()
    {
        Fixture f;
        // An hour is left, so the clock gives no reason to renew. The three requests are the
        // refused one, the renewal and the repeat with the fresh token.
        f.vault->save(stored(startTime + 3600000));
        std::atomic<int> renewals = 0;
        f.service->handler = [&](const sync::HttpRequest &request) { return renewingService(request, renewals); };
        QCOMPARE(f.client.send(sync::HttpRequest("GET", QUrl("https://account.test/base/api/me"), 30000)).status, 200);
        QCOMPARE(renewals.load(), 1);
        QCOMPARE(f.service->requests().size(), 3);

        // Refused twice: no third try.
        Fixture g;
        g.vault->save(stored(startTime + 3600000));
        g.service->handler = [&](const sync::HttpRequest &request) {
            if (request.url.path().endsWith(u"native/token"))
                return answer(200, tokenAnswer("fresh", "refresh-new"));
            // Refuses even the fresh token. Without a limit of one renewal for a request the
            // client would go round between 401 and renewal.
            return answer(401);
        };
        QString detail;
        QCOMPARE(failureCode([&] { g.client.send(sync::HttpRequest("GET", QUrl("https://account.test/base/api/me"), 30000)); },
                             &detail),
                 2);
        // The second 401 does not come back as a status but is thrown as a refusal, so callers of
        // send() need not handle 401 themselves.
        QCOMPARE(detail, QStringLiteral("unauthorized"));
        QCOMPARE(g.service->requests().size(), 3);
    }

    void otherStatusesComeBack_data()
    {
        QTest::addColumn<int>("status");
        // These statuses go back to the caller as they are: no exception, no renewal and no
        // repeat. A 409, for one, carries the settings that an upload has to merge.
        QTest::newRow("403") << 403;
        QTest::newRow("500") << 500;
        QTest::newRow("409") << 409;
    }

    void otherStatusesComeBack()
    {
        QFETCH(int, status);
        Fixture f;
        f.vault->save(stored(startTime + 3600000));
        f.service->handler = [&](const sync::HttpRequest &) { return answer(status); };
        QCOMPARE(f.client.send(sync::HttpRequest("GET", QUrl("https://account.test/base/api/me"), 30000)).status, status);
        QCOMPARE(f.service->requests().size(), 1);
    }

    void signedOutAndTransportFailures()
    {
        Fixture f;
        // With an empty vault the call fails before anything is sent. The handler is not set yet,
        // so a request would end in another kind of exception.
        QCOMPARE(failureCode([&] { f.client.send(sync::HttpRequest()); }), 1);
        QVERIFY(f.service->requests().isEmpty());
        f.vault->save(stored(startTime + 3600000));
        // Pairs of TransportError kind and expected code. Kind 2 alone has a code of its own, 4,
        // and the other three become 0.
        for (const auto &[kind, code] : std::initializer_list<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 4}, {3, 0}}) {
            // The variable is captured under a new initializer because a structured binding cannot
            // be captured directly before C++20. The return type is written out because the body
            // only throws.
            f.service->handler = [kind = kind](const sync::HttpRequest &) -> sync::HttpResponse {
                throw sync::TransportError(kind, QStringLiteral("detail"));
            };
            // Filled beforehand to show that the detail really is set to empty. The transport's
            // own text must not reach the caller.
            QString detail = QStringLiteral("unset");
            QCOMPARE(failureCode([&] { f.client.send(sync::HttpRequest()); }, &detail), code);
            QVERIFY(detail.isEmpty());
        }
    }

    // Two threads see a token about to expire: one renewal between them.
    void oneRenewalForTwoThreads()
    {
        Fixture f;
        // One second is well inside the two-minute margin, so both threads find that a renewal is
        // due.
        f.vault->save(stored(startTime + 1000));
        std::atomic<int> renewals = 0;
        f.service->handler = [&](const sync::HttpRequest &request) { return renewingService(request, renewals); };
        // Held before the first thread starts, so that its renewal cannot finish before the second
        // thread has begun.
        f.service->held = true;
        std::atomic<int> ok = 0;
        std::thread first([&] {
            if (f.client.send(sync::HttpRequest("GET", QUrl("https://account.test/base/api/me"), 30000)).status == 200)
                ++ok;
        });
        QVERIFY(f.service->waitForCount(1)); // the first renewal is in flight
        std::thread second([&] {
            if (f.client.send(sync::HttpRequest("GET", QUrl("https://account.test/base/api/me"), 30000)).status == 200)
                ++ok;
        });
        // Gives the second thread time to arrive while the renewal is under way. If it comes later
        // it finds the fresh token stored, so a slow machine does not make the test fail.
        QThread::msleep(100);
        f.service->release();
        first.join();
        second.join();
        QCOMPARE(ok.load(), 2);
        // The second thread waits for the first one's renewal and uses its result. A second
        // renewal would send a refresh token that had already been used.
        QCOMPARE(renewals.load(), 1);
        QCOMPARE(f.service->count(QStringLiteral("/base/native/token")), 1);
    }

    void refusedRenewal_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("signsOut");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");
        // Only "invalid_grant" and a 401 say that the refresh token is no longer valid. They end
        // the sign-in, which gives code 1, an empty vault and one call of the handler.
        QTest::newRow("invalid_grant") << 400 << QByteArray(R"({"error":"invalid_grant"})") << true << 1 << "";
        QTest::newRow("401") << 401 << QByteArray() << true << 1 << "";
        // Another reason with the same status 400 keeps the sign-in, as does the 503 below,
        // because the refresh token may still work later.
        QTest::newRow("other reason") << 400 << QByteArray(R"({"error":"temporarily_unavailable"})") << false << 2
                                      << "temporarily_unavailable";
        QTest::newRow("503") << 503 << QByteArray() << false << 0 << "";
    }

    void refusedRenewal()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, signsOut);
        QFETCH(int, code);
        QFETCH(QString, detail);
        Fixture f;
        // The token expires at the present moment, so send() starts with a renewal. An empty
        // request will do, because it is never reached when the renewal fails.
        f.vault->save(stored(startTime));
        int handled = 0;
        f.client.setSignedOutHandler([&] { ++handled; });
        f.service->handler = [&](const sync::HttpRequest &) { return answer(status, body); };
        QString got;
        QCOMPARE(failureCode([&] { f.client.send(sync::HttpRequest()); }, &got), code);
        QCOMPARE(got, detail);
        QCOMPARE(handled, signsOut ? 1 : 0);
        QCOMPARE(f.vault->load().has_value(), !signsOut);
        // A cleared handler is not called.
        f.client.setSignedOutHandler({});
        // Stored again because the first part may have cleared the vault, and without a record no
        // renewal would be tried and the handler could not be tested.
        f.vault->save(stored(startTime));
        failureCode([&] { f.client.send(sync::HttpRequest()); });
        QCOMPARE(handled, signsOut ? 1 : 0);
    }

    // A new sign-in made while the old one's renewal was refused stays.
    void refusalKeepsANewerSignIn()
    {
        Fixture f;
        f.vault->save(stored(startTime));
        int handled = 0;
        f.client.setSignedOutHandler([&] { ++handled; });
        f.service->handler = [&](const sync::HttpRequest &) {
            // The newer sign-in is stored while the old one's renewal is waiting for its answer,
            // so the refusal arrives when the vault already holds another refresh token.
            f.vault->save(stored(startTime + 3600000, "other", "refresh-other"));
            return answer(400, R"({"error":"invalid_grant"})");
        };
        // The call still fails as signed out, since the sign-in it began with is gone. The handler
        // stays silent and the newer record is kept because the refusal concerned "refresh-old".
        QCOMPARE(failureCode([&] { f.client.send(sync::HttpRequest()); }), 1);
        QCOMPARE(handled, 0);
        QCOMPARE(f.vault->load()->refreshToken, QStringLiteral("refresh-other"));
    }

    void signOutDuringRenewal_data()
    {
        // Both vaults have to pass, since each has its own way of replacing a record only if it is
        // still there.
        QTest::addColumn<bool>("credentialStore");
        QTest::newRow("memory vault") << false;
        QTest::newRow("credential-store vault") << true;
    }

    // Signed out on another thread while a renewal is under way: the renewed record is not
    // written back.
    void signOutDuringRenewal()
    {
        QFETCH(bool, credentialStore);
        std::shared_ptr<storage::AccountVault> vault = std::make_shared<storage::MemoryAccountVault>();
        if (credentialStore) {
            // An in-memory backend, set before the vault is used, keeps this row out of the
            // desktop's real credential store. The last line of the test takes it away again.
            storage::setCredentialBackend(std::make_shared<storage::MemoryCredentialBackend>());
            vault = std::make_shared<storage::CredentialAccountVault>(QStringLiteral("test.account"));
        }
        auto service = std::make_shared<Service>();
        NativeAccountClient client(QUrl("https://account.test/"), vault, service, [] { return startTime; });
        vault->save(stored(startTime));
        std::atomic<int> renewals = 0;
        service->handler = [&](const sync::HttpRequest &request) { return renewingService(request, renewals); };
        service->held = true;
        std::atomic<int> code = -1;
        std::thread worker([&] { code = failureCode([&] { client.send(sync::HttpRequest()); }); });
        // Waits until the renewal request has arrived. Clearing the vault sooner would only test a
        // call made while signed out.
        QVERIFY(service->waitForCount(1));
        vault->clear();
        service->release();
        worker.join();
        // The service did grant new tokens, but the record they belong to is gone, so the call
        // fails as signed out and the tokens are not used.
        QCOMPARE(code.load(), 1);
        QVERIFY(!vault->load());
        // Looks at the store itself as well, so that parts of a record left under this target
        // would show even if load() did not return them.
        if (credentialStore)
            QVERIFY(storage::listCredentials(QStringLiteral("test.account")).isEmpty());
        QCOMPARE(renewals.load(), 1);
        storage::setCredentialBackend(nullptr);
    }

    // The same race with the clear landing between the renewal's own read and its write.
    void signOutBetweenReadAndReplace()
    {
        // Makes a narrow race certain: it signs out at a chosen read, without threads or waiting.
        // load() is const, so the counter and the clear go through const_cast.
        struct ClearingVault : storage::MemoryAccountVault {
            std::atomic<int> loads = 0;
            int clearOnLoad = 0;
            std::optional<AccountCredentials> load() const override
            {
                std::optional<AccountCredentials> got = MemoryAccountVault::load();
                if (++const_cast<ClearingVault *>(this)->loads == clearOnLoad)
                    const_cast<ClearingVault *>(this)->clear();
                // Returns the record read before the clear, so the caller goes on believing that
                // it is still signed in. Only the step that replaces the record can notice the
                // change.
                return got;
            }
        };
        auto vault = std::make_shared<ClearingVault>();
        auto service = std::make_shared<Service>();
        std::atomic<int> renewals = 0;
        service->handler = [&](const sync::HttpRequest &request) { return renewingService(request, renewals); };
        NativeAccountClient client(QUrl("https://account.test/"), vault, service, [] { return startTime; });
        vault->save(stored(startTime));
        vault->clearOnLoad = 3; // send's read, the renewal's read, then its check before replace
        QCOMPARE(failureCode([&] { client.send(sync::HttpRequest()); }), 1);
        // Names the base class to get past the override, so that this look at the vault is neither
        // counted nor able to clear it.
        QVERIFY(!vault->MemoryAccountVault::load());
    }

    void profile()
    {
        Fixture f;
        f.vault->save(stored(startTime + 3600000));
        f.service->handler = [](const sync::HttpRequest &request) {
            // The profile names its fields "username" and "name", where the token answer has "id"
            // and "displayName". The client has to accept both forms.
            if (request.url.path() == u"/base/api/me")
                return answer(200, R"({"username":"u-1","name":"Ada L.","email":"ada@example.org"})");
            return answer(404);
        };
        const AccountIdentity me = f.client.me();
        QCOMPARE(me.displayName, QStringLiteral("Ada L."));
        // me() also updates the stored account: the name was "Ada" and is now "Ada L.", so
        // account() is right without asking the service again.
        QCOMPARE(f.vault->load()->account, me);
        QCOMPARE(header(f.service->requests().first(), "Accept"), QByteArray("application/json"));
        // Another account's profile leaves the stored one alone.
        f.service->handler = [](const sync::HttpRequest &) { return answer(200, R"({"id":"u-2","displayName":"Bob"})"); };
        // The caller does get the profile of "u-2", but it is not stored, because the tokens in
        // the vault belong to "u-1".
        QCOMPARE(f.client.me().id, QStringLiteral("u-2"));
        QCOMPARE(f.vault->load()->account, me);
        f.service->handler = [](const sync::HttpRequest &) { return answer(200, R"({"displayName":"No id"})"); };
        // A name without an id cannot be tied to an account, so the answer is unusable although
        // its status is 200.
        QCOMPARE(failureCode([&] { f.client.me(); }), 6);
        f.service->handler = [](const sync::HttpRequest &) { return answer(404); };
        QCOMPARE(failureCode([&] { f.client.me(); }), 6);
    }

    void statusMapping_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        QTest::newRow("100") << 100 << 6;
        QTest::newRow("304") << 304 << 6;
        // Here a 400 is an unusable answer, code 6. The token request treats it differently and
        // gives 2 with the service's reason.
        QTest::newRow("400") << 400 << 6;
        QTest::newRow("401") << 401 << 2;
        QTest::newRow("404") << 404 << 6;
        QTest::newRow("429") << 429 << 0;
        QTest::newRow("500") << 500 << 0;
        QTest::newRow("599") << 599 << 0;
    }

    void statusMapping()
    {
        QFETCH(int, status);
        QFETCH(int, code);
        QCOMPARE(storage::accountFailure(status).code, code);
        // The exception's text is the same for each status, so callers have to go by the code.
        // Comparing byte arrays checks the characters and not the addresses.
        QCOMPARE(QByteArray(storage::accountFailure(status).what()), QByteArray("account"));
    }

    void signOutsAndDeletion()
    {
        Fixture f;
        f.vault->save(stored(startTime + 3600000));
        f.service->handler = [](const sync::HttpRequest &) { return answer(204); };
        f.client.deleteAccount();
        // The local record goes once the service has confirmed the deletion. The 500 further down
        // shows that it stays when the request fails.
        QVERIFY(!f.vault->load());
        sync::HttpRequest sent = f.service->requests().last();
        QCOMPARE(sent.method, QByteArray("DELETE"));
        QCOMPARE(sent.url.path(), QStringLiteral("/base/api/account"));
        QCOMPARE(sent.body, QByteArray(R"({"confirm":"delete"})"));
        // Twenty bytes means that the JSON is written without spaces.
        QCOMPARE(sent.body.size(), 20);

        f.vault->save(stored(startTime + 3600000));
        f.client.signOutEverywhere();
        QVERIFY(!f.vault->load());
        sent = f.service->requests().last();
        QCOMPARE(sent.url.path(), QStringLiteral("/base/api/account/signout-everywhere"));
        QCOMPARE(sent.body, QByteArray("{}"));
        QCOMPARE(header(sent, "Content-Type"), QByteArray("application/json"));

        f.vault->save(stored(startTime + 3600000));
        f.service->handler = [](const sync::HttpRequest &) { return answer(500); };
        // Both calls fail with 0 and leave the vault as it was, so the person is still signed in
        // and can try again.
        QCOMPARE(failureCode([&] { f.client.deleteAccount(); }), 0);
        QCOMPARE(failureCode([&] { f.client.signOutEverywhere(); }), 0);
        QVERIFY(f.vault->load());

        // revoke: the token given, nothing else, and no failure for the network.
        f.service->handler = [](const sync::HttpRequest &) -> sync::HttpResponse { throw sync::TransportError(0); };
        f.client.revoke(QStringLiteral("gone"));
        sent = f.service->requests().last();
        QCOMPARE(sent.url.path(), QStringLiteral("/base/native/signout"));
        QCOMPARE(sent.timeout, 10000);
        QCOMPARE(sent.headers.size(), 1);
        // The request carries the token given as the argument, not "old" from the vault, and has
        // no other header. The stored record is left alone.
        QCOMPARE(authorization(sent), QByteArray("Bearer gone"));
        QVERIFY(f.vault->load());
    }

    void probe_data()
    {
        QTest::addColumn<int>("status");
        // Expected value of Reachability as a number: 0 is reachable, 1 is not.
        QTest::addColumn<int>("reachable");
        // A 400 shows that the service is there: the bare sign-in address lacks its parameters and
        // is refused. A 404 or 503 also comes from a server but does not count as the account
        // service working.
        QTest::newRow("400") << 400 << 0;
        QTest::newRow("204") << 204 << 0;
        QTest::newRow("404") << 404 << 1;
        QTest::newRow("503") << 503 << 1;
        // No HTTP status is negative, so -1 tells the handler below to throw a timeout.
        QTest::newRow("no network") << -1 << 1;
    }

    void probe()
    {
        QFETCH(int, status);
        QFETCH(int, reachable);
        Fixture f;
        f.service->handler = [&](const sync::HttpRequest &) -> sync::HttpResponse {
            if (status < 0)
                throw sync::TransportError(sync::TransportError::timedOut);
            return answer(status);
        };
        QCOMPARE(int(f.client.probe(8000)), reachable);
        const sync::HttpRequest sent = f.service->requests().first();
        QCOMPARE(sent.url, QUrl(QStringLiteral("https://account.test/base/native/authorize")));
        QCOMPARE(sent.timeout, 8000);
        // The vault is empty here, so probing also has to work without a sign-in.
        QVERIFY(authorization(sent).isEmpty());
    }

    void remoteSettings()
    {
        QByteArray many = R"({"version":4,"settings":{)";
        // The keys run from k1000 to k1119. Having the same number of digits, they sort as text in
        // the order of their numbers.
        for (int k = 0; k < 120; ++k)
            many += "\"k" + QByteArray::number(1000 + k) + "\":{\"value\":1,\"updated\":1},";
        // "long" holds 511 characters, 513 with the quotes JSON puts around it, and is refused for
        // its length. "9bad" is refused for its key, and "nullOne" is valid but sorts last.
        many += "\"appearance\":{\"value\":\"dark\",\"updated\":2},\"long\":{\"value\":\"" + QByteArray(511, 'x')
                + "\",\"updated\":1},\"9bad\":{\"value\":1,\"updated\":1},\"nullOne\":{\"value\":null,\"updated\":1}}}";
        const storage::RemoteSettings remote = storage::readRemoteSettings(*json::parse(many, 192));
        QCOMPARE(remote.version, qint64(4));
        // At most 100 entries are kept, in the order of their keys: "appearance" and the 99 from
        // k1000 to k1098. The refused "9bad" sorts before them but takes up no place.
        QCOMPARE(remote.entries.size(), size_t(100));
        QVERIFY(remote.entries.count(QStringLiteral("appearance")));
        QVERIFY(!remote.entries.count(QStringLiteral("long")));
        QVERIFY(!remote.entries.count(QStringLiteral("9bad")));
        QVERIFY(!remote.entries.count(QStringLiteral("nullOne"))); // cut by the cap, after k1000..k1098
        // A missing version reads as 0 and settings of the wrong type as no entries. Neither is an
        // error.
        QCOMPARE(storage::readRemoteSettings(*json::parse(R"({"settings":[]})", 8)).version, qint64(0));
        QVERIFY(storage::readRemoteSettings(*json::parse(R"({"settings":[]})", 8)).entries.empty());
    }

    // A later time wins; equal times go to the greater value whichever side holds it, so that the
    // service and every device pick the same entry.
    void overlayBreaksTiesOnTheValues_data()
    {
        QTest::addColumn<QJsonValue>("base");
        QTest::addColumn<qint64>("baseTime");
        QTest::addColumn<QJsonValue>("incoming");
        QTest::addColumn<qint64>("incomingTime");
        QTest::addColumn<QJsonValue>("merged");
        QTest::newRow("later incoming") << QJsonValue(1) << qint64(8) << QJsonValue(2) << qint64(9) << QJsonValue(2);
        QTest::newRow("earlier incoming") << QJsonValue(1) << qint64(9) << QJsonValue(2) << qint64(8) << QJsonValue(1);
        QTest::newRow("tie, base greater") << QJsonValue("light") << qint64(5) << QJsonValue("dark") << qint64(5)
                                           << QJsonValue("light");
        QTest::newRow("tie, incoming greater") << QJsonValue("dark") << qint64(5) << QJsonValue("light") << qint64(5)
                                               << QJsonValue("light");
        QTest::newRow("tie, numbers") << QJsonValue(20) << qint64(387) << QJsonValue(18) << qint64(387) << QJsonValue(20);
        QTest::newRow("tie, booleans") << QJsonValue(false) << qint64(5) << QJsonValue(true) << qint64(5) << QJsonValue(true);
        // The values are compared as text, where "1" is the beginning of "10" and so the smaller
        // one.
        QTest::newRow("tie, a prefix is smaller") << QJsonValue(10) << qint64(5) << QJsonValue(1) << qint64(5) << QJsonValue(10);
        QTest::newRow("tie, equal") << QJsonValue(4) << qint64(5) << QJsonValue(4) << qint64(5) << QJsonValue(4);
    }
    void overlayBreaksTiesOnTheValues()
    {
        QFETCH(QJsonValue, base);
        QFETCH(qint64, baseTime);
        QFETCH(QJsonValue, incoming);
        QFETCH(qint64, incomingTime);
        QFETCH(QJsonValue, merged);
        // "c" is on one side only and has time 0. It must come through whichever map is the base.
        const SettingsMap one{{QStringLiteral("a"), {base, baseTime}}};
        const SettingsMap two{{QStringLiteral("a"), {incoming, incomingTime}}, {QStringLiteral("c"), {QJsonValue(3), 0}}};
        const SettingsMap overlaid = storage::overlaySettings(one, two);
        QCOMPARE(overlaid.at(QStringLiteral("a")).value, merged);
        QCOMPARE(overlaid.at(QStringLiteral("c")).value, QJsonValue(3));
        // The other way round gives the same entry, and the same as the device copy's merge.
        QCOMPARE(storage::overlaySettings(two, one), overlaid);
        QCOMPARE(storage::mergeSettings(one, two), overlaid);
    }

    void settingsUploads_data()
    {
        QTest::addColumn<int>("attempts");
        // Body of the 409 that answers the first upload. Empty means that the first upload is
        // accepted.
        QTest::addColumn<QByteArray>("conflict");
        QTest::addColumn<int>("puts");
        QTest::addColumn<int>("code");
        // The service already holds the very entry being sent, under version 13. The client takes
        // that copy as its result and does not upload a second time.
        const QByteArray same = R"({"version":13,"settings":{"appearance":{"value":"dark","updated":10}}})";
        const QByteArray other = R"({"version":13,"settings":{"vimMode":{"value":true,"updated":3}}})";
        QTest::newRow("accepted") << 3 << QByteArray() << 1 << -1;
        QTest::newRow("service holds it all") << 3 << same << 1 << -1;
        QTest::newRow("merged and sent again") << 3 << other << 2 << -1;
        QTest::newRow("one attempt") << 1 << other << 1 << 7;
        // The first upload is sent even when zero attempts are asked for, so the result equals
        // that of one attempt.
        QTest::newRow("zero attempts") << 0 << other << 1 << 7;
        // A conflict answer that cannot be read leaves nothing to merge, so it ends at once with 6
        // although attempts remain.
        QTest::newRow("conflict not an object") << 3 << QByteArray("[]") << 1 << 6;
    }

    void settingsUploads()
    {
        QFETCH(int, attempts);
        QFETCH(QByteArray, conflict);
        QFETCH(int, puts);
        QFETCH(int, code);
        Fixture f;
        f.vault->save(stored(startTime + 3600000));
        int put = 0;
        f.service->handler = [&](const sync::HttpRequest &) {
            // Only the first request meets the conflict. The later ones are accepted with version
            // 14.
            if (++put == 1 && !conflict.isEmpty())
                return answer(409, conflict);
            return answer(200, R"({"version":14})");
        };
        const SettingsMap mine{{QStringLiteral("appearance"), {QJsonValue("dark"), 10}}};
        storage::RemoteSettings result;
        QCOMPARE(failureCode([&] { result = f.client.pushSettings(mine, 12, attempts); }), code);
        const QList<sync::HttpRequest> sent = f.service->requests();
        // Counts all requests, so it also shows that the client does not fetch the settings
        // between the conflict and the second try.
        QCOMPARE(sent.size(), puts);
        QCOMPARE(sent[0].method, QByteArray("PUT"));
        QCOMPARE(sent[0].url.path(), QStringLiteral("/base/api/settings"));
        QCOMPARE(header(sent[0], "If-Match"), QByteArray("\"12\""));
        QCOMPARE(sent[0].body, QByteArray(R"({"settings":{"appearance":{"updated":10,"value":"dark"}}})"));
        // The rows that fail have no result to look at.
        if (code != -1)
            return;
        if (puts == 2) {
            // The second upload names the version from the conflict answer, 13 and not 12, and its
            // entries are "appearance" from here and "vimMode" from the service.
            QCOMPARE(header(sent[1], "If-Match"), QByteArray("\"13\""));
            QCOMPARE(result.version, qint64(14));
            QCOMPARE(result.entries.size(), size_t(2));
        } else {
            // Version 14 comes from an accepted upload, 13 from the copy that the service already
            // held.
            QCOMPARE(result.version, conflict.isEmpty() ? qint64(14) : qint64(13));
            QCOMPARE(result.entries, mine);
        }
    }

    void fetchSettings()
    {
        Fixture f;
        f.vault->save(stored(startTime + 3600000));
        f.service->handler = [](const sync::HttpRequest &) {
            return answer(200, R"({"version":"7","settings":{"vimMode":{"value":true,"updated":3}}})");
        };
        const storage::RemoteSettings remote = f.client.fetchSettings();
        // The version came as the text "7", which is not taken for a number and gives 0. The
        // entries beside it are still read.
        QCOMPARE(remote.version, qint64(0));
        QCOMPARE(remote.entries.at(QStringLiteral("vimMode")), (SettingEntry{QJsonValue(true), 3}));
        f.service->handler = [](const sync::HttpRequest &) { return answer(200, "not json"); };
        QCOMPARE(failureCode([&] { f.client.fetchSettings(); }), 6);
    }

    void baseAddress_data()
    {
        QTest::addColumn<QString>("builtIn");
        QTest::addColumn<QByteArray>("dataDir");
        QTest::addColumn<QByteArray>("accountUrl");
        QTest::addColumn<QString>("expected"); // empty: no account service
        const QString built = QStringLiteral("https://account.example/v1");
        QTest::newRow("no override") << built << QByteArray() << QByteArray() << "https://account.example/v1/";
        // The address in the environment counts only together with a data folder, so a variable
        // left over from a test cannot send an ordinary run elsewhere.
        QTest::newRow("URL without data folder") << built << QByteArray() << QByteArray("http://127.0.0.1:9/")
                                                 << "https://account.example/v1/";
        // A final slash is added when it is missing. Without it "acct" would be replaced when a
        // relative path such as "native/token" is resolved.
        QTest::newRow("both") << built << QByteArray("/tmp/d") << QByteArray("http://127.0.0.1:9/acct") << "http://127.0.0.1:9/acct/";
        // QUrl writes the scheme in lower case, so the expected address differs from the one
        // given.
        QTest::newRow("https kept") << built << QByteArray("/tmp/d") << QByteArray("HTTPS://example.test/") << "https://example.test/";
        QTest::newRow("host only") << built << QByteArray("/tmp/d") << QByteArray("http://example.test") << "http://example.test/";
        // Only http and https with a host replace the built-in address. This one and the next are
        // ignored, and the built-in address is used as if nothing had been set.
        QTest::newRow("ftp") << built << QByteArray("/tmp/d") << QByteArray("ftp://example.test/") << "https://account.example/v1/";
        QTest::newRow("no host") << built << QByteArray("/tmp/d") << QByteArray("https:///path") << "https://account.example/v1/";
        // A folder that is set but empty counts as not set. QByteArray("") is empty but not null,
        // and baseAddress() uses that difference to tell "set to nothing" from "not set".
        QTest::newRow("empty data folder") << built << QByteArray("") << QByteArray("http://127.0.0.1:9/")
                                           << "https://account.example/v1/";
        // A copy built without an address has no account service, unless a test run gives one.
        QTest::newRow("none built in") << QString() << QByteArray() << QByteArray() << "";
        QTest::newRow("none built in, URL without data folder")
            << QString() << QByteArray() << QByteArray("http://127.0.0.1:9/") << "";
        QTest::newRow("none built in, test run") << QString() << QByteArray("/tmp/d") << QByteArray("http://127.0.0.1:9/a")
                                                 << "http://127.0.0.1:9/a/";
        QTest::newRow("none built in, ftp") << QString() << QByteArray("/tmp/d") << QByteArray("ftp://example.test/") << "";
        // Blanks alone and, in the next row, a word without a host are no address, so the copy has
        // no account service.
        QTest::newRow("blank built in") << QStringLiteral("  ") << QByteArray() << QByteArray() << "";
        QTest::newRow("built in without host") << QStringLiteral("account") << QByteArray() << QByteArray() << "";
    }

    void baseAddress()
    {
        QFETCH(QString, builtIn);
        QFETCH(QByteArray, dataDir);
        QFETCH(QByteArray, accountUrl);
        QFETCH(QString, expected);
        // Removes what the surrounding environment may have set, or the rows without an override
        // would not test what they say.
        qunsetenv("VELMORA_DATA_DIR");
        qunsetenv("VELMORA_ACCOUNT_URL");
        if (!dataDir.isNull())
            qputenv("VELMORA_DATA_DIR", dataDir);
        if (!accountUrl.isNull())
            qputenv("VELMORA_ACCOUNT_URL", accountUrl);
        const QUrl got = storage::accountBaseUrl(builtIn);
        // Taken away before the comparisons, because a failing QCOMPARE leaves the function at
        // once and would hand the variables to the next test.
        qunsetenv("VELMORA_DATA_DIR");
        qunsetenv("VELMORA_ACCOUNT_URL");
        QCOMPARE(got, expected.isEmpty() ? QUrl() : QUrl(expected));
        QCOMPARE(got.isEmpty(), expected.isEmpty());
    }

    // A test run's address gives a copy built without one its account service.
    void testRunHasAnAccountService()
    {
        qputenv("VELMORA_DATA_DIR", "/tmp/d");
        qputenv("VELMORA_ACCOUNT_URL", "http://127.0.0.1:9/acct");
        // The result is kept and checked only after the variables are gone, for the same reason as
        // in baseAddress().
        const bool overridden = storage::hasAccountService();
        qunsetenv("VELMORA_DATA_DIR");
        qunsetenv("VELMORA_ACCOUNT_URL");
        QVERIFY(overridden);
    }

    void sealingAddresses()
    {
        const QUrl base(QStringLiteral("https://account.test/v1/"));
        QCOMPARE(storage::sealingDevicesUrl(base).toString(), QStringLiteral("https://account.test/v1/api/sealing-devices"));
        QCOMPARE(storage::sealingKeysUrl(base).toString(), QStringLiteral("https://account.test/v1/api/sealing-keys"));
        QCOMPARE(storage::peopleSealingKeysUrl(base).toString(),
                 QStringLiteral("https://account.test/v1/api/people/sealing-keys"));
        QCOMPARE(storage::settingsUrl(base).toString(), QStringLiteral("https://account.test/v1/api/settings"));
        const QUrl key = storage::sealingKeyUrl(base, QStringLiteral("a/b+c d~\u00e9"));
        QCOMPARE(key.toEncoded(), QByteArray("https://account.test/v1/api/sealing-keys/a%2Fb%2Bc%20d~%C3%A9"));
        // Four slashes, for v1, api, sealing-keys and the id. A fifth would mean that the slash
        // inside the id had split it into two steps of the path.
        QCOMPARE(key.path(QUrl::FullyEncoded).count(u'/'), 4);
    }
};

VELM_TEST_GUILESS_MAIN(TestNativeAccountClient)

#include "tst_nativeaccountclient.moc"

} // namespace tst_nativeaccountclient

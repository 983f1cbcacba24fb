// Access tokens renewed with their refresh token: once per key however many threads ask, after
// invalidate, with the failures mapped to what storage clients act on, and without bringing back
// an entry removed during the renewal. Tokens in the credential store keep to their own names.

#include "storage/credentials.h"
#include "storage/oauth.h"
#include "storage/tokensource.h"
#include "sync/transport/storageerror.h"
#include "tests/testmain.h"

#include <QTest>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tst_tokensource {

using namespace velm;
using storage::OAuthError;

namespace {

// A token endpoint whose answer a test sets; it can hold every request until released, and runs
// a hook when a request arrives.
struct Endpoint : sync::HttpTransport {
    // Guards sent and held, which threads in send share with the test. A test that looks at sent
    // while a renewal may be running takes it too.
    std::mutex mutex;
    // Signals two different things: a request was added to sent, or held was lowered. Because
    // waiters for both share it, each wait passes its own predicate and notify_all is used.
    std::condition_variable changed;
    QList<sync::HttpRequest> sent;
    sync::HttpResponse response;
    std::optional<sync::TransportError> failure;
    bool held = false;
    std::function<void()> onRequest;

    // Records the request and announces it before waiting, so a test can see that it has arrived
    // while its answer is still held back.
    sync::HttpResponse send(const sync::HttpRequest &request) override
    {
        std::unique_lock lock(mutex);
        sent.append(request);
        changed.notify_all();
        // The wait gives up the mutex while it blocks, which is what lets release, count and a
        // waiting test get in.
        changed.wait(lock, [this] { return !held; });
        // The hook runs after the request is recorded and before any answer leaves, with the mutex
        // still held. It must not call count or release: they lock the same mutex, which is not
        // recursive.
        if (onRequest)
            onRequest();
        // A failure that is set wins over response, so a test need not clear the default answer
        // from init.
        if (failure)
            throw *failure;
        return response;
    }

    void release()
    {
        // Held is lowered under the mutex so that a thread in send can't miss the change between
        // testing held and going to sleep.
        std::lock_guard lock(mutex);
        held = false;
        changed.notify_all();
    }

    // Takes the mutex, so it can be asked from the test's thread while another thread is inside
    // send.
    qsizetype count()
    {
        std::lock_guard lock(mutex);
        return sent.size();
    }
};

sync::HttpResponse answer(int status, const QByteArray &body, QList<std::pair<QByteArray, QByteArray>> headers = {})
{
    sync::HttpResponse r;
    r.status = status;
    r.body = body;
    r.headers = std::move(headers);
    return r;
}

// What a call threw, flattened for comparing. A kind of -1 means that nothing was thrown, which
// the two-thread test relies on.
struct Failure {
    int kind = -1;
    QString message;
    double retryAfter = 0;
};

// Runs the call and turns a StorageError into a Failure. An exception of another type is not
// caught here and goes on to the caller, so a transport error that was left unmapped would not
// pass as a result.
Failure failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const sync::StorageError &error) {
        return {error.kind(), error.message(), error.retryAfter()};
    }
    return {};
}

// Builds a whole entry with a fixed account, so that tests can compare everything stored and not
// just the access token. Passing nullopt as refresh gives an entry that can't be renewed.
storage::OAuthTokens tokens(const QString &access, qint64 expiresAt, const std::optional<QString> &refresh = QStringLiteral("r1"))
{
    return {access, refresh, expiresAt, QStringLiteral("u@example.com")};
}

} // namespace

class TestTokenSource : public QObject {
    Q_OBJECT

    std::shared_ptr<storage::MemoryVault> m_vault;
    std::shared_ptr<Endpoint> m_endpoint;
    // The clock the sources read, in milliseconds. It stands still during a test; tokens are made
    // valid or expired by placing their expiry around it.
    qint64 m_now = 1000000;
    // Keeps counting across test functions and data rows, since Qt Test runs them all on one
    // object.
    int m_keyNumber = 0;
    QString m_key;

    // Each call makes a new source over the same key, vault, endpoint and clock, so two calls give
    // independent sources that share one stored entry. The token address is set whatever the
    // config holds; the client id is filled in only where it is empty.
    std::shared_ptr<storage::RefreshingTokenSource> source(storage::OAuthConfig config = {})
    {
        if (config.clientId.isEmpty())
            config.clientId = QStringLiteral("client");
        config.tokenUrl = QUrl(QStringLiteral("https://id.example/token"));
        return std::make_shared<storage::RefreshingTokenSource>(m_key, config, m_vault, m_endpoint,
                                                               [this] { return m_now; });
    }

private slots:
    // Runs before each test function and each data row. A new endpoint also drops any hold, hook
    // or failure set by the test before.
    void init()
    {
        m_vault = std::make_shared<storage::MemoryVault>();
        m_endpoint = std::make_shared<Endpoint>();
        // The lifetime is in seconds: 3600 is 3600000 ms, yet the renewal test expects an expiry
        // 3540000 ms after now. The source therefore stores the expiry a minute early.
        m_endpoint->response = answer(200, R"({"access_token":"fresh","expires_in":3600})");
        // The refresh locks live as long as the process: each test refreshes its own key.
        m_key = QStringLiteral("key%1").arg(++m_keyNumber);
    }

    void nothingStoredMeansSignInAgain()
    {
        const Failure failure = failureOf([&] { source()->token(); });
        QCOMPARE(failure.kind, int(sync::StorageError::authenticationRequired));
        QCOMPARE(failure.message, QString());
        // Without an entry there is nothing to send, so the error has to come from the source
        // itself.
        QCOMPARE(m_endpoint->count(), 0);
    }

    void aValidTokenIsHandedOut()
    {
        // One millisecond left is enough. The minute of margin is taken off when an answer is
        // stored, not again when the token is read.
        m_vault->store(m_key, tokens(QStringLiteral("stored"), m_now + 1));
        QCOMPARE(source()->token(), QStringLiteral("stored"));
        QCOMPARE(m_endpoint->count(), 0);
    }

    // The rows compare the body byte by byte: fields in alphabetical order, a space written as
    // %20, and the scope and the secret present only when they are configured.
    void anExpiredTokenIsRenewedAndKept_data()
    {
        QTest::addColumn<bool>("scopeOnRefresh");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QByteArray>("form");
        QTest::newRow("plain") << false << QString() << QByteArray("client_id=client&grant_type=refresh_token&refresh_token=r1");
        QTest::newRow("scope on refresh") << true << QString()
                                          << QByteArray("client_id=client&grant_type=refresh_token&refresh_token=r1&scope=a%20b");
        QTest::newRow("client secret") << false << QStringLiteral("s")
                                       << QByteArray("client_id=client&client_secret=s&grant_type=refresh_token&refresh_token=r1");
    }

    void anExpiredTokenIsRenewedAndKept()
    {
        QFETCH(bool, scopeOnRefresh);
        QFETCH(QString, secret);
        QFETCH(QByteArray, form);
        // An expiry equal to the clock already counts as expired; with the test above, the
        // boundary lies between m_now and m_now + 1.
        m_vault->store(m_key, tokens(QStringLiteral("old"), m_now));
        storage::OAuthConfig config;
        // The scope is set in every row, so the rows without scopeOnRefresh show that it is left
        // out and not merely missing from the config.
        config.scope = QStringLiteral("a b");
        config.scopeOnRefresh = scopeOnRefresh;
        // An empty secret leaves clientSecret unset, and the expected form then has no
        // client_secret field at all.
        if (!secret.isEmpty())
            config.clientSecret = secret;
        QCOMPARE(source(config)->token(), QStringLiteral("fresh"));
        QCOMPARE(m_endpoint->count(), 1);
        QCOMPARE(m_endpoint->sent[0].body, form);
        QCOMPARE(m_endpoint->sent[0].url, QUrl(QStringLiteral("https://id.example/token")));
        // The answer had no refresh token or account: those stored stay.
        QCOMPARE(m_vault->load(m_key), std::optional<storage::OAuthTokens>(tokens(QStringLiteral("fresh"), m_now + 3540000)));
    }

    // Two threads ask with the token expired: one request goes out, and both get its token.
    void twoThreadsSpendTheRefreshTokenOnce()
    {
        m_vault->store(m_key, tokens(QStringLiteral("old"), m_now - 1));
        // Raised before the first thread starts. Otherwise that thread could finish its renewal
        // before the second one asks, and the two would never compete.
        m_endpoint->held = true;
        // Two sources, as two providers of one connection would hold.
        const auto first = source();
        const auto second = source();
        // Each thread writes only its own elements, and they are read after the joins, so they
        // need no lock.
        QString got[2];
        Failure failed[2];
        std::thread a([&] { failed[0] = failureOf([&] { got[0] = first->token(); }); });
        {
            // Waits until the first thread's request has reached the endpoint, so its renewal is
            // surely under way when the second thread starts. The predicate also covers a request
            // that came before this wait began.
            std::unique_lock lock(m_endpoint->mutex);
            QVERIFY(m_endpoint->changed.wait_for(lock, std::chrono::seconds(10), [&] { return !m_endpoint->sent.isEmpty(); }));
        }
        std::thread b([&] { failed[1] = failureOf([&] { got[1] = second->token(); }); });
        // The second thread waits for the refresh lock; give it time to get there.
        QThread::msleep(100);
        // The first thread now gets its answer and stores it; the second is to find the renewed
        // entry instead of spending r1 again.
        m_endpoint->release();
        a.join();
        b.join();
        QCOMPARE(failed[0].kind, -1);
        QCOMPARE(failed[1].kind, -1);
        QCOMPARE(got[0], QStringLiteral("fresh"));
        QCOMPARE(got[1], QStringLiteral("fresh"));
        // The count is the real check. The endpoint gives every request the same answer, so both
        // threads would read fresh even if two requests had gone out.
        QCOMPARE(m_endpoint->count(), 1);
    }

    void invalidateRenewsAnUnexpiredToken()
    {
        // Ten minutes are left on the token, so a request can come only from invalidate and not
        // from the expiry.
        m_vault->store(m_key, tokens(QStringLiteral("refused"), m_now + 600000));
        const auto tokenSource = source();
        // The result tells whether the token was already marked: false the first time, true the
        // second. Marking it twice still leads to a single renewal.
        QVERIFY(!tokenSource->invalidate());
        QVERIFY(tokenSource->invalidate());
        QCOMPARE(tokenSource->token(), QStringLiteral("fresh"));
        QCOMPARE(m_endpoint->count(), 1);
        // Renewed: the flag is down again, and the new token is handed out as it is.
        QCOMPARE(tokenSource->token(), QStringLiteral("fresh"));
        QCOMPARE(m_endpoint->count(), 1);
        QVERIFY(!tokenSource->invalidate());
    }

    // Each row gives an answer from the endpoint and the StorageError it must become. An empty
    // retryAfterHeader means that the header is not sent.
    void failuresOfTheRenewal_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("retryAfterHeader");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("retryAfter");
        const int auth = sync::StorageError::authenticationRequired;
        const int unavailable = sync::StorageError::unavailable;
        QTest::newRow("refused 400") << 400 << QByteArray(R"({"error":"invalid_grant"})") << QByteArray() << auth << "" << 0.0;
        QTest::newRow("401") << 401 << QByteArray() << QByteArray() << auth << "" << 0.0;
        QTest::newRow("admin consent") << 400 << QByteArray("AADSTS65001") << QByteArray() << auth << "" << 0.0;
        QTest::newRow("rate limited") << 429 << QByteArray() << QByteArray("7") << int(sync::StorageError::rateLimited) << "" << 7.0;
        // A 503 is treated like a 429. Without a Retry-After header the wait is 60 seconds, where
        // the row above takes its 7 from the header.
        QTest::newRow("503") << 503 << QByteArray() << QByteArray() << int(sync::StorageError::rateLimited) << "" << 60.0;
        QTest::newRow("server error") << 502 << QByteArray() << QByteArray() << unavailable << "token refresh" << 0.0;
        QTest::newRow("not found") << 404 << QByteArray() << QByteArray() << unavailable << "token refresh" << 0.0;
        // Status 200 is not enough: a body without access_token counts as a failed renewal and
        // must not overwrite the entry.
        QTest::newRow("no access token") << 200 << QByteArray(R"({"token":"x"})") << QByteArray() << unavailable << "token refresh" << 0.0;
    }

    void failuresOfTheRenewal()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, retryAfterHeader);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(double, retryAfter);
        const storage::OAuthTokens stored = tokens(QStringLiteral("old"), m_now);
        m_vault->store(m_key, stored);
        QList<std::pair<QByteArray, QByteArray>> headers;
        // The header is left out rather than sent empty, so that the 503 row tests the default
        // wait.
        if (!retryAfterHeader.isEmpty())
            headers.append({"Retry-After", retryAfterHeader});
        m_endpoint->response = answer(status, body, headers);
        const Failure failure = failureOf([&] { source()->token(); });
        QCOMPARE(failure.kind, kind);
        QCOMPARE(failure.message, message);
        QCOMPARE(failure.retryAfter, retryAfter);
        // Whatever the failure, the entry stays exactly as it was, refresh token included, even
        // where the user is told to sign in again.
        QCOMPARE(m_vault->load(m_key), std::optional<storage::OAuthTokens>(stored));
    }

    void transportFailuresAsStorageErrors_data()
    {
        QTest::addColumn<int>("transportKind");
        QTest::newRow("offline") << int(sync::TransportError::offline);
        QTest::newRow("timed out") << int(sync::TransportError::timedOut);
        QTest::newRow("cancelled") << int(sync::TransportError::cancelled);
        QTest::newRow("failed") << int(sync::TransportError::failed);
    }

    void transportFailuresAsStorageErrors()
    {
        QFETCH(int, transportKind);
        m_vault->store(m_key, tokens(QStringLiteral("old"), m_now));
        m_endpoint->failure = sync::TransportError(transportKind, QStringLiteral("detail"));
        // The expected error comes from the mapping function itself. The test shows that the
        // source applies that mapping, not that the mapping has particular values.
        const sync::StorageError expected = sync::storageErrorFromTransport(*m_endpoint->failure);
        const Failure failure = failureOf([&] { source()->token(); });
        QCOMPARE(failure.kind, expected.kind());
        QCOMPARE(failure.message, expected.message());
    }

    // A relay's own storage error reaches the caller as it is.
    void aRelaysFailurePassesThrough()
    {
        // Stands in for the token endpoint and fails on every exchange with a kind that the
        // source's own failures in these tests don't use, so the error can be recognised on the
        // way out.
        struct Relay : storage::AccountTokenRelay {
            QByteArray exchange(const std::map<QString, QString> &) override
            {
                throw sync::StorageError(sync::StorageError::accountSignInRequired, QStringLiteral("relay"));
            }
        };
        m_vault->store(m_key, tokens(QStringLiteral("old"), m_now));
        storage::OAuthConfig config;
        config.relay = std::make_shared<Relay>();
        const Failure failure = failureOf([&] { source(config)->token(); });
        QCOMPARE(failure.kind, int(sync::StorageError::accountSignInRequired));
        QCOMPARE(failure.message, QStringLiteral("relay"));
        // With a relay set the endpoint is not asked, although source still fills in its address.
        QCOMPARE(m_endpoint->count(), 0);
    }

    void withoutARefreshTokenNothingIsSent()
    {
        // Expired and with no refresh token: there is nothing to renew with, so the user has to
        // sign in.
        m_vault->store(m_key, tokens(QStringLiteral("old"), m_now, std::nullopt));
        QCOMPARE(failureOf([&] { source()->token(); }).kind, int(sync::StorageError::authenticationRequired));
        QCOMPARE(m_endpoint->count(), 0);
    }

    // Signing out while the renewal is under way: it ends as sign in again and leaves no entry.
    void removedDuringTheRenewal()
    {
        m_vault->store(m_key, tokens(QStringLiteral("old"), m_now));
        // The hook fires inside send, after the source has read the entry and before it gets the
        // answer. The endpoint still answers with a good token, which must be dropped and not
        // stored.
        m_endpoint->onRequest = [this] { m_vault->remove(m_key); };
        QCOMPARE(failureOf([&] { source()->token(); }).kind, int(sync::StorageError::authenticationRequired));
        QCOMPARE(m_endpoint->count(), 1);
        QCOMPARE(m_vault->load(m_key), std::nullopt);
        QVERIFY(m_vault->keys().isEmpty());
    }

    // The credential store's vault: its entries' names, and keys that never list chunk entries
    // of a long token.
    void credentialVaultEntries()
    {
        auto backend = std::make_shared<storage::MemoryCredentialBackend>();
        // The backend is set outside any one vault: the vault below and readCredential both reach
        // it without being handed it.
        storage::setCredentialBackend(backend);
        storage::CredentialVault vault(QStringLiteral("com.velmora.storage"));
        // Long enough that the vault splits it over several credentials, while the short tokens
        // below fit in one.
        const storage::OAuthTokens longOne{QString(6000, u'a'), QStringLiteral("r"), 5, std::nullopt};
        // Replacing needs an existing entry and reports false without one; store creates it. That
        // difference keeps a removed entry from coming back.
        QVERIFY(!vault.replace(QStringLiteral("box"), longOne));
        QVERIFY(vault.store(QStringLiteral("box"), longOne));
        QVERIFY(vault.store(QStringLiteral("dropbox"), tokens(QStringLiteral("d"), 1)));
        // The pieces carry the key's name followed by # and are counted by that prefix. They must
        // not show up in keys, which lists box once.
        QCOMPARE(backend->targets(QStringLiteral("com.velmora.storage/tokens.box#")).size(), 3);
        QCOMPARE(vault.keys(), (QStringList{QStringLiteral("box"), QStringLiteral("dropbox")}));
        QCOMPARE(vault.load(QStringLiteral("box")), std::optional<storage::OAuthTokens>(longOne));
        QCOMPARE(storage::readCredential(QStringLiteral("com.velmora.storage/tokens.dropbox")),
                 std::optional<QByteArray>(tokens(QStringLiteral("d"), 1).toJson()));
        // Going from a long token to a short one has to clear the old pieces as well: the prefix
        // without # then matches just the main entry.
        QVERIFY(vault.replace(QStringLiteral("box"), tokens(QStringLiteral("short"), 2)));
        QCOMPARE(backend->targets(QStringLiteral("com.velmora.storage/tokens.box")).size(), 1);
        vault.remove(QStringLiteral("box"));
        QCOMPARE(vault.keys(), QStringList{QStringLiteral("dropbox")});
        QVERIFY(backend->targets(QStringLiteral("com.velmora.storage/tokens.box")).isEmpty());
        storage::setCredentialBackend(nullptr);
    }
};

VELM_TEST_GUILESS_MAIN(TestTokenSource)

#include "tst_tokensource.moc"

} // namespace tst_tokensource

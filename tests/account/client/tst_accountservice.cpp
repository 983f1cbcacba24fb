// The account client over the network against a stand-in for the account service: a Python web
// server on 127.0.0.1 written from the client's endpoint table, RFC 6749 and RFC 7636. The server
// reads the sign-in address and the token forms with urllib's parse_qsl, checks the PKCE verifier
// against the challenge with hashlib, and keeps the account's settings with versions, answering
// 409 when another device came first. The credentials live in a real desktop keyring.

#include "account/client/nativeaccountclient.h"
#include "storage/credentials.h"
#include "storage/oauth.h"
#include "sync/transport/httptransport.h"
#include "tests/account/client/accountfake.h"
#include "tests/keyringsession.h"
#include "tests/sync/transport/httpfake.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

namespace tst_accountservice {

using namespace velm;
using storage::AccountError;
using storage::NativeAccountClient;
using storage::SettingEntry;
using storage::SettingsMap;

namespace {

// Everything logged between initTestCase and cleanupTestCase ends up here, and the list is not
// emptied between tests. Qt may call a message handler from any thread, so each access takes
// capturedMutex.
QStringList capturedMessages;
QMutex capturedMutex;
// Holds what qInstallMessageHandler returned in initTestCase. capture() passes messages on through
// it, so they still reach the handler that was there before.
QtMessageHandler previousHandler = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        // The inner block ends the lock before the message is passed on. The mutex is not
        // recursive, so a log line written by the next handler on this thread would otherwise
        // block here.
        QMutexLocker lock(&capturedMutex);
        capturedMessages.append(message);
    }
    previousHandler(type, context, message);
}

// Turns an expected failure into a number that QCOMPARE can check: the code of the AccountError,
// or -1 when the call returns normally. Another type of exception passes through and fails the
// test.
template<typename F>
int failureCode(F &&call)
{
    try {
        call();
    } catch (const AccountError &error) {
        return error.code;
    }
    return -1;
}

} // namespace

// One server, one keyring and one client serve all the tests. What keeps them apart is init(),
// which empties the vault and puts the server's version, conflicts and token lifetime back.
class TestAccountService : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    testing::KeyringSession m_keyring;
    testing::HttpFake m_fake;
    std::shared_ptr<sync::NetworkTransport> m_transport = std::make_shared<sync::NetworkTransport>();
    // Shared with m_client, so a test can read the tokens that the client stored and clear them
    // from outside it.
    std::shared_ptr<storage::CredentialAccountVault> m_vault;
    std::unique_ptr<NativeAccountClient> m_client;

    // Tests call m_fake.take() after their setup, so that this list holds the requests of the step
    // under test alone. The exact counts below depend on that.
    QList<QJsonObject> requests(int atLeast) { return m_fake.take(atLeast); }

    void control(const QJsonObject &settings)
    {
        // Goes through the bare transport and not through m_client, so it works when nobody is
        // signed in and cannot set off a token renewal.
        sync::HttpRequest request("POST", QUrl(QStringLiteral("http://127.0.0.1:%1/control").arg(m_fake.port("a"))), 10000);
        request.body = QJsonDocument(settings).toJson(QJsonDocument::Compact);
        QCOMPARE(m_transport->send(request).status, 200);
    }

    // Signs in as a browser would: the sign-in address opened, the service's callback handed back.
    void signIn()
    {
        // The same SignIn object has to reach finishSignIn: it carries the verifier and the state
        // that belong to this address. The true argument adds the "prompt" item that
        // signInWithPkce checks.
        const NativeAccountClient::SignIn pending = m_client->beginSignIn(true);
        const sync::HttpResponse page = m_transport->send(sync::HttpRequest("GET", pending.authorizeUrl, 10000));
        QCOMPARE(page.status, 200);
        const QString callback = QJsonDocument::fromJson(page.body).object().value("callback").toString();
        QVERIFY(callback.startsWith(QLatin1String("velmora://account/callback?")));
        m_client->finishSignIn(pending, callback);
    }

private slots:
    void initTestCase()
    {
        // The order of the steps matters: the keyring runs before a vault uses it, the server
        // starts before its port goes into the address, and both variables are set before
        // accountBaseUrl() reads them.
        QString error;
        QVERIFY2(m_keyring.start(&error), qPrintable(error));
        QVERIFY(m_folder.isValid());
        error = m_fake.start(m_folder.path(), testing::accountFakeScript);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The data folder is needed as well as the address, because accountBaseUrl() ignores
        // VELMORA_ACCOUNT_URL when no data folder is set.
        qputenv("VELMORA_DATA_DIR", m_folder.path().toUtf8());
        qputenv("VELMORA_ACCOUNT_URL", QStringLiteral("http://127.0.0.1:%1/acct").arg(m_fake.port("a")).toUtf8());
        m_vault = std::make_shared<storage::CredentialAccountVault>(storage::credentialTarget(QStringLiteral("com.velmora.account")));
        // init() clears this vault before each test, so its target has to be a test entry. A
        // failure here stops the test functions from running.
        QVERIFY(m_vault->target().contains(QLatin1String(".test-")));
        m_client = std::make_unique<NativeAccountClient>(storage::accountBaseUrl(), m_vault, m_transport);
        previousHandler = qInstallMessageHandler(capture);
    }

    void cleanupTestCase()
    {
        // If initTestCase stopped early, previousHandler is still null, and installing null gives
        // Qt's default handler back.
        qInstallMessageHandler(previousHandler);
        // The vault does not exist when initTestCase failed before creating it.
        if (m_vault)
            m_vault->clear();
    }

    void init()
    {
        m_vault->clear();
        control({{"version", 0}, {"conflicts", 0}, {"expires_in", 3600}});
        // Drops the requests recorded so far, the control call above included, so that a test
        // counts from zero.
        m_fake.take();
    }

    void signInWithPkce()
    {
        // The address was given as "/acct". The client adds the final slash, without which a
        // relative path would replace "acct" when resolved.
        QCOMPARE(m_client->baseUrl().path(), QStringLiteral("/acct/"));
        signIn();
        const QList<QJsonObject> seen = requests(2);
        QCOMPARE(seen.size(), 2);
        QStringList names;
        // Each item of the query is a pair of name and value. Taking the names as a list checks
        // their order too, and the fixed positions 1 and 6 below rely on that order.
        for (const QJsonValue &pair : seen[0].value("query").toArray())
            names.append(pair.toArray().at(0).toString());
        QCOMPARE(names, (QStringList{"client_id", "redirect_uri", "response_type", "code_challenge",
                                     "code_challenge_method", "state", "prompt"}));
        const QJsonArray query = seen[0].value("query").toArray();
        QCOMPARE(query.at(1).toArray().at(1).toString(), QStringLiteral("velmora://account/callback"));
        QCOMPARE(query.at(6).toArray().at(1).toString(), QStringLiteral("create"));
        QCOMPARE(seen[1].value("grant").toString(), QStringLiteral("authorization_code"));
        QCOMPARE(seen[1].value("form").toArray(),
                 (QJsonArray{"client_id", "code", "code_verifier", "grant_type", "redirect_uri"}));
        QVERIFY(seen[1].value("verified").toBool());
        QCOMPARE(seen[1].value("type").toString(), QStringLiteral("application/x-www-form-urlencoded"));
        QVERIFY(m_client->isSignedIn());
        const std::optional<storage::AccountIdentity> who = m_client->account();
        QVERIFY(who);
        QCOMPARE(who->id, QStringLiteral("acct-1"));
        QCOMPARE(who->displayName, QStringLiteral("Ada Lovelace")); // the zero-width space is gone
        QCOMPARE(m_client->probe(8000), storage::Reachability::reachable);
    }

    void aWrongVerifierIsRefused()
    {
        NativeAccountClient::SignIn pending = m_client->beginSignIn(false);
        const sync::HttpResponse page = m_transport->send(sync::HttpRequest("GET", pending.authorizeUrl, 10000));
        const QString callback = QJsonDocument::fromJson(page.body).object().value("callback").toString();
        // Only the verifier changes and the state still matches, so the callback is accepted here
        // and the refusal has to come from the service's answer to the token request.
        pending.verifier = storage::oauth::randomToken();
        QCOMPARE(failureCode([&] { m_client->finishSignIn(pending, callback); }), int(AccountError::refused));
        QVERIFY(!m_client->isSignedIn());
        const QList<QJsonObject> seen = requests(2);
        QVERIFY(!seen.last().value("verified").toBool());
    }

    void renewedWhenRefusedThenSignedOutWhenRenewalIsRefused()
    {
        signIn();
        const QString firstRefresh = m_vault->load()->refreshToken;
        // The stored expiry is still an hour away, so the client sees no reason to renew by the
        // clock. The 401 alone must set off the renewal, which makes three requests: me, token, me
        // again.
        control({{"expireAccess", true}});
        m_fake.take();
        QCOMPARE(m_client->me().id, QStringLiteral("acct-1"));
        QList<QJsonObject> seen = requests(3);
        QCOMPARE(seen.size(), 3);
        QCOMPARE(seen[1].value("grant").toString(), QStringLiteral("refresh_token"));
        QCOMPARE(seen[1].value("form").toArray(), (QJsonArray{"client_id", "grant_type", "refresh_token"}));
        // The service gives a new refresh token with each renewal, and the client has to store it
        // in place of the one it used.
        QVERIFY(m_vault->load()->refreshToken != firstRefresh);

        int signedOut = 0;
        m_client->setSignedOutHandler([&] { ++signedOut; });
        // With the refresh token forgotten too, the renewal itself is refused: the call fails as
        // signed out, the vault is emptied and the handler runs once.
        control({{"expireAccess", true}, {"forgetRefresh", true}});
        QCOMPARE(failureCode([&] { m_client->me(); }), int(AccountError::signedOut));
        QCOMPARE(signedOut, 1);
        QVERIFY(!m_client->isSignedIn());
        // The handler refers to a local variable of this test while m_client lives on, so it has
        // to be removed before the function returns.
        m_client->setSignedOutHandler({});
    }

    void settingsConflictsAreMerged()
    {
        signIn();
        control({{"version", 12}});
        const SettingsMap mine{{QStringLiteral("appearance"), {QJsonValue("dark"), 100}}};
        m_fake.take();
        storage::RemoteSettings result = m_client->pushSettings(mine, 12, 3);
        QCOMPARE(result.version, qint64(13));
        QList<QJsonObject> seen = requests(1);
        QCOMPARE(seen.last().value("ifMatch").toString(), QStringLiteral("\"12\""));
        // A QJsonObject writes its keys in sorted order, which is why "updated" comes before
        // "value" in the expected text.
        QCOMPARE(seen.last().value("body").toString(),
                 QStringLiteral(R"({"settings":{"appearance":{"updated":100,"value":"dark"}}})"));

        // Another device writes first: the client merges its entry in and tries again.
        control({{"conflicts", 1}});
        const SettingsMap more{{QStringLiteral("appearance"), {QJsonValue("light"), 200}}};
        result = m_client->pushSettings(more, 13, 3);
        // The other device's write takes version 13 to 14 and adds "otherDevice14". The client's
        // upload for 13 gets a 409, and its second one, for 14, makes version 15.
        QCOMPARE(result.version, qint64(15));
        QCOMPARE(result.entries.size(), size_t(2)); // ours, and the other device's entry
        const storage::RemoteSettings fetched = m_client->fetchSettings();
        QCOMPARE(fetched.version, qint64(15));
        QCOMPARE(fetched.entries.at(QStringLiteral("appearance")), (SettingEntry{QJsonValue("light"), 200}));
        QCOMPARE(fetched.entries.at(QStringLiteral("otherDevice14")), (SettingEntry{QJsonValue(14), 5}));

        // Always another device first: three tries, then a conflict.
        control({{"conflicts", 10}});
        m_fake.take();
        const SettingsMap newer{{QStringLiteral("textSize"), {QJsonValue(16), 300}}};
        QCOMPARE(failureCode([&] { m_client->pushSettings(newer, 15, 3); }), int(AccountError::conflict));
        int puts = 0;
        // The comparison adds 1 for each PUT and 0 for another method.
        for (const QJsonObject &request : requests(3))
            puts += request.value("method").toString() == QLatin1String("PUT");
        QCOMPARE(puts, 3);

        // Refused, but the service already holds everything sent: its copy comes back, no retry.
        control({{"conflicts", 1}});
        m_fake.take();
        // Version 0 is long out of date, but "appearance" with time 200 was stored by the second
        // upload above, so merging would add nothing to the service's copy.
        const storage::RemoteSettings held = m_client->pushSettings(more, 0, 3);
        QCOMPARE(held.entries.at(QStringLiteral("appearance")), (SettingEntry{QJsonValue("light"), 200}));
        QCOMPARE(requests(1).size(), 1);
    }

    void deleteAndSignOutEverywhere()
    {
        signIn();
        m_fake.take();
        m_client->deleteAccount();
        QVERIFY(!m_client->isSignedIn());
        QList<QJsonObject> seen = requests(1);
        QCOMPARE(seen.last().value("method").toString(), QStringLiteral("DELETE"));
        QCOMPARE(seen.last().value("body").toString(), QStringLiteral(R"({"confirm":"delete"})"));

        // Deleting the account emptied the vault, so the second half needs a sign-in of its own.
        signIn();
        m_client->signOutEverywhere();
        QVERIFY(!m_client->isSignedIn());
        QCOMPARE(failureCode([&] { m_client->me(); }), int(AccountError::signedOut));
    }

    void revokeEndsTheToken()
    {
        signIn();
        const QString token = m_vault->load()->accessToken;
        m_client->revoke(token);
        // Sent without the client, which would answer a 401 by renewing the token and so hide the
        // result.
        sync::HttpRequest request("GET", storage::settingsUrl(m_client->baseUrl()), 10000);
        request.setHeader("Authorization", "Bearer " + token.toUtf8());
        QCOMPARE(m_transport->send(request).status, 401);
    }

    // Nothing the client did while signing in, renewing and syncing wrote a token or a code to
    // the log.
    void noSecretInTheLog()
    {
        signIn();
        // Copies the tokens of the sign-in, and after the forced renewal those of the renewed
        // record, so that both generations are searched for.
        const storage::AccountCredentials credentials = *m_vault->load();
        control({{"expireAccess", true}});
        m_client->me();
        const storage::AccountCredentials renewed = *m_vault->load();
        QMutexLocker lock(&capturedMutex);
        for (const QString &message : std::as_const(capturedMessages)) {
            for (const QString &secret : {credentials.accessToken, credentials.refreshToken, renewed.accessToken,
                                          renewed.refreshToken})
                QVERIFY2(!message.contains(secret), qPrintable(message));
        }
    }
};

VELM_TEST_GUILESS_MAIN(TestAccountService)

#include "tst_accountservice.moc"

} // namespace tst_accountservice

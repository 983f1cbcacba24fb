/*
 * Drives AccountTokenRelay against a local Python fake of the account service and checks what
 * reaches the service and how each failure comes back. A relay sends through a TestAccountClient,
 * which puts the request on a real network transport to the fake; relayed() then flattens the
 * answer or the exception into an Outcome that can be compared. The test functions share one fake
 * server, so each takes the requests it caused; one left behind would be counted by a later
 * function. Scripted answers have to be queued before the exchange that should meet them.
 */
#include "storage/accountclient.h"
#include "storage/oauth.h"
#include "sync/transport/httptransport.h"
#include "sync/transport/storageerror.h"
#include "tests/sync/transport/httpfake.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QTest>

namespace tst_accounttokenrelay {

using namespace velm;

namespace {

// The account client as the relay sees one: it sends with the account's bearer token and, when
// the service refuses it, renews it once and sends again.
class TestAccountClient : public storage::AccountClient {
public:
    explicit TestAccountClient(QUrl base) : m_base(std::move(base)) {}
    bool isSignedIn() const override { return signedIn; }
    QUrl baseUrl() const override { return m_base; }
    sync::HttpResponse send(const sync::HttpRequest &request) override
    {
        // Thrown before anything is sent, so an unreachable service leaves no request at the fake.
        if (unreachable)
            throw storage::AccountError(storage::AccountError::unreachable);
        for (int attempt = 0; attempt < 2; ++attempt) {
            // A fresh copy for each attempt, because the caller's request is const and the token
            // differs between attempts.
            sync::HttpRequest sent = request;
            sent.setHeader(QByteArrayLiteral("Authorization"), "Bearer acct-" + QByteArray::number(generation));
            const sync::HttpResponse response = m_transport.send(sent);
            if (response.status != 401)
                return response;
            // Stands in for renewing the token: with generation 1, the first attempt carries
            // "Bearer acct-1" and the second "Bearer acct-2". The new generation stays for later
            // sends. A second 401 raises it once more and ends in the refused error below.
            ++generation;
        }
        throw storage::AccountError(storage::AccountError::refused);
    }

    // Public so that a test can change the account's state while the relay already holds the
    // client.
    bool signedIn = true;
    bool unreachable = false;
    int generation = 1;

private:
    QUrl m_base;
    sync::NetworkTransport m_transport;
};

struct Outcome {
    QByteArray body;
    QString what; // "storage <kind> <message>", "oauth <kind>" or empty
};

// Only the two error types that the relay's callers handle are turned into text. An AccountError
// from the client is not caught here, so a relay that let one through would fail the test instead
// of yielding an Outcome.
Outcome relayed(storage::AccountTokenRelay &relay, const std::map<QString, QString> &form)
{
    try {
        return {relay.exchange(form), {}};
    } catch (const sync::StorageError &error) {
        // The kind is printed as its enum number. With an empty message the text still ends in the
        // space after the number, which is why expected values such as "storage %1 " keep it.
        return {{}, QStringLiteral("storage %1 %2").arg(error.kind()).arg(error.message())};
    } catch (const storage::OAuthError &error) {
        return {{}, QStringLiteral("oauth %1").arg(error.kind())};
    }
}

// The code holds a space, a plus and an ampersand to prove the form encoding: unescaped, the
// ampersand would split the field and the plus would be read back as a space.
const std::map<QString, QString> codeGrant{{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                           {QStringLiteral("code"), QStringLiteral("c o+d&e")},
                                           {QStringLiteral("redirect_uri"), QStringLiteral("http://127.0.0.1:53682/")},
                                           {QStringLiteral("client_id"), QStringLiteral("box-id")},
                                           {QStringLiteral("code_verifier"), QStringLiteral("verifier")}};

} // namespace

class AccountTokenRelayTest : public QObject {
    Q_OBJECT

    testing::PythonServer server;

    QUrl base() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/acct/").arg(server.ports.value("port").toInt()));
    }
    // Scripts the fake's next answers, used in order; once they run out it grants tokens again. A
    // failed QCOMPARE here leaves only this helper, not the test function that called it.
    void queue(const QJsonArray &answers)
    {
        sync::NetworkTransport transport;
        sync::HttpRequest request(QByteArrayLiteral("POST"),
                                  QUrl(QStringLiteral("http://127.0.0.1:%1/control").arg(server.ports.value("port").toInt())),
                                  30000);
        request.body = QJsonDocument(QJsonObject{{QStringLiteral("answers"), answers}}).toJson();
        QCOMPARE(transport.send(request).status, 200);
    }

private slots:
    void initTestCase()
    {
        // launch() returns the reason for a failure, and an empty string when the server is up.
        const QString failed = server.launch({QStringLiteral(VELMORA_RELAY_FAKE)});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    // The grant goes to the account service's relay path as the provider's token endpoint would
    // get it, without any client secret; the answer comes back unchanged.
    void postsTheGrant()
    {
        auto client = std::make_shared<TestAccountClient>(base());
        storage::AccountTokenRelay relay;
        QVERIFY(!relay.signedIn());
        relay.setClient(client);
        QVERIFY(relay.signedIn());
        std::map<QString, QString> form = codeGrant;
        form[QStringLiteral("client_secret")] = QStringLiteral("never-sent");
        const Outcome outcome = relayed(relay, form);
        QCOMPARE(outcome.what, QString());
        QVERIFY(outcome.body.contains("box-access-1"));
        const QList<QJsonObject> seen = server.take(1);
        QCOMPARE(seen.size(), 1);
        const QJsonObject request = seen.front();
        QCOMPARE(request.value("path").toString(), QStringLiteral("/acct/api/storage/box/token"));
        QCOMPARE(request.value("type").toString(), QStringLiteral("application/x-www-form-urlencoded"));
        QCOMPARE(request.value("accept").toString(), QStringLiteral("application/json"));
        QCOMPARE(request.value("auth").toString(), QStringLiteral("Bearer acct-1"));
        QJsonObject fields;
        for (const QJsonValue &pair : request.value("form").toArray())
            fields.insert(pair.toArray().at(0).toString(), pair.toArray().at(1));
        // Six fields went into the relay and five arrive, the missing one being client_secret.
        QCOMPARE(fields.size(), 5);
        for (const auto &[name, value] : codeGrant)
            QCOMPARE(fields.value(name).toString(), value);
        QVERIFY(!fields.contains("client_secret"));

        // The OAuth code sends through the relay when the configuration names it.
        storage::OAuthConfig config;
        // A token endpoint that must not be contacted: the tokens can only come from the fake if
        // the relay takes precedence over tokenUrl.
        config.tokenUrl = QUrl(QStringLiteral("http://127.0.0.1:9/never"));
        config.relay = std::make_shared<storage::AccountTokenRelay>(QStringLiteral("api/storage/box/token"), client);
        sync::NetworkTransport transport;
        QVERIFY(storage::oauth::requestTokens(codeGrant, config, transport).contains("box-refresh-1"));
        QCOMPARE(server.take(1).size(), 1);
    }

    void answers_data()
    {
        QTest::addColumn<QJsonArray>("answers");
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("requests");
        // A value, not an array: a list of one array would copy that array under clang and nest it
        // under GCC.
        const auto answer = [](int status, const QJsonValue &body) { return QJsonValue(QJsonArray{status, body}); };
        QTest::newRow("not set up") << QJsonArray{answer(404, QJsonObject{{"error", "not_found"}})}
                                    << QStringLiteral("storage %1 not set up at Velmora's account service")
                                           .arg(sync::StorageError::unavailable)
                                    << 1;
        QTest::newRow("invalid grant") << QJsonArray{answer(400, QJsonObject{{"error", "invalid_grant"}})}
                                       << QStringLiteral("oauth %1").arg(storage::OAuthError::unauthorized) << 1;
        // Both attempts of the client are refused, so its AccountError has to surface as a storage
        // error asking for sign-in, after two requests.
        QTest::newRow("refused twice") << QJsonArray{answer(401, QJsonObject{}), answer(401, QJsonObject{})}
                                       << QStringLiteral("storage %1 ").arg(sync::StorageError::accountSignInRequired)
                                       << 2;
        // Only one 401 is queued, so the retry gets the fake's normal grant: no error, but two
        // requests.
        QTest::newRow("refused once") << QJsonArray{answer(401, QJsonObject{})} << QString() << 2;
        QTest::newRow("too many") << QJsonArray{answer(429, QJsonObject{})}
                                  << QStringLiteral("oauth %1").arg(storage::OAuthError::rateLimited) << 1;
        QTest::newRow("busy") << QJsonArray{answer(503, QJsonObject{})}
                              << QStringLiteral("oauth %1").arg(storage::OAuthError::rateLimited) << 1;
    }
    void answers()
    {
        QFETCH(QJsonArray, answers);
        QFETCH(QString, what);
        QFETCH(int, requests);
        queue(answers);
        storage::AccountTokenRelay relay(QStringLiteral("api/storage/box/token"),
                                         std::make_shared<TestAccountClient>(base()));
        const Outcome outcome = relayed(relay, codeGrant);
        QCOMPARE(outcome.what, what);
        // The count shows whether a retry took place, which the outcome alone does not tell.
        QCOMPARE(server.take(requests).size(), requests);
    }

    void withoutTheAccount()
    {
        auto client = std::make_shared<TestAccountClient>(base());
        storage::AccountTokenRelay relay(QStringLiteral("api/storage/box/token"), client);
        // TestAccountClient::send does not look at signedIn, so the relay itself has to stop here;
        // otherwise the request would go through and return tokens.
        client->signedIn = false;
        QVERIFY(!relay.signedIn());
        QCOMPARE(relayed(relay, codeGrant).what,
                 QStringLiteral("storage %1 ").arg(sync::StorageError::accountSignInRequired));
        client->signedIn = true;
        client->unreachable = true;
        QCOMPARE(relayed(relay, codeGrant).what, QStringLiteral("storage %1 ").arg(sync::StorageError::offline));
        // The client taken away was still set to unreachable, so getting the sign-in error instead
        // of offline shows that the relay no longer asks it.
        relay.setClient({});
        QCOMPARE(relayed(relay, codeGrant).what,
                 QStringLiteral("storage %1 ").arg(sync::StorageError::accountSignInRequired));
        // None of the three failed exchanges may have reached the service.
        QCOMPARE(server.take().size(), 0);
    }
};

VELM_TEST_MAIN(AccountTokenRelayTest)

#include "tst_accounttokenrelay.moc"

} // namespace tst_accounttokenrelay

// Form posts to token endpoints with their status handling, the admin-consent codes, the vaults'
// replace, and the access token handed out from a vault.

#include "storage/credentials.h"
#include "storage/oauth.h"
#include "storage/tokensource.h"
#include "sync/transport/storageerror.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_oauth {

using namespace velm;
using storage::OAuthError;

namespace {

struct OneAnswer : sync::HttpTransport {
    sync::HttpResponse response;
    QList<sync::HttpRequest> sent;
    sync::HttpResponse send(const sync::HttpRequest &request) override
    {
        sent.append(request);
        return response;
    }
};

sync::HttpResponse answer(int status, const QByteArray &body = {}, QList<std::pair<QByteArray, QByteArray>> headers = {})
{
    sync::HttpResponse r;
    r.status = status;
    r.body = body;
    r.headers = std::move(headers);
    return r;
}

} // namespace

class TestOAuth : public QObject {
    Q_OBJECT

private slots:
    void formEncoding()
    {
        const std::map<QString, QString> form{{QStringLiteral("b"), QStringLiteral("x y")},
                                              {QStringLiteral("a"), QStringLiteral("\u00e9+=&~")}};
        QCOMPARE(storage::oauth::formEncode(form), QByteArray("a=%C3%A9%2B%3D%26~&b=x%20y"));
    }

    void postedForms_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind"); // -1: the body comes back
        QTest::addColumn<double>("retry");
        QTest::addColumn<QString>("detail");
        QTest::newRow("200") << 200 << QByteArray("{}") << -1 << 0.0 << "";
        QTest::newRow("400 consent") << 400 << QByteArray("error AADSTS90094: admin") << int(OAuthError::adminConsentRequired) << 0.0 << "";
        QTest::newRow("400 unlisted then listed") << 400 << QByteArray("AADSTS7000215 AADSTS65001") << int(OAuthError::adminConsentRequired) << 0.0 << "";
        QTest::newRow("400 unlisted") << 400 << QByteArray("AADSTS70008") << int(OAuthError::unauthorized) << 0.0 << "";
        QTest::newRow("401") << 401 << QByteArray() << int(OAuthError::unauthorized) << 0.0 << "";
        QTest::newRow("403 rate") << 403 << QByteArray("userRateLimitExceeded") << int(OAuthError::rateLimited) << 60.0 << "";
        QTest::newRow("403 daily") << 403 << QByteArray("dailyLimitExceeded") << int(OAuthError::rateLimited) << 3600.0 << "";
        QTest::newRow("403 plain") << 403 << QByteArray() << int(OAuthError::unauthorized) << 0.0 << "";
        QTest::newRow("503") << 503 << QByteArray() << int(OAuthError::rateLimited) << 60.0 << "";
        QTest::newRow("502") << 502 << QByteArray() << int(OAuthError::transient) << 0.0 << "server 502";
        QTest::newRow("404") << 404 << QByteArray() << int(OAuthError::invalidResponse) << 0.0 << "";
    }

    void postedForms()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(double, retry);
        QFETCH(QString, detail);
        OneAnswer transport;
        transport.response = answer(status, body);
        int got = -1;
        try {
            QCOMPARE(storage::oauth::postForm(QUrl(QStringLiteral("https://id.example/token")),
                                              {{QStringLiteral("token"), QStringLiteral("t")}}, transport),
                     body);
        } catch (const OAuthError &error) {
            got = error.kind();
            QCOMPARE(error.retryAfter(), retry);
            QCOMPARE(error.detail(), detail);
            QCOMPARE(QByteArray(error.what()), QByteArray(storage::oauthErrorKindName(kind)));
        }
        QCOMPARE(got, kind);
        QCOMPARE(transport.sent.size(), 1);
        QCOMPARE(transport.sent[0].method, QByteArray("POST"));
        QCOMPARE(transport.sent[0].body, QByteArray("token=t"));
        QCOMPARE(transport.sent[0].timeout, 30000);
        QCOMPARE(transport.sent[0].headers,
                 (QList<std::pair<QByteArray, QByteArray>>{{"Content-Type", "application/x-www-form-urlencoded"}}));
    }

    void retryAfterBounds_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<double>("retry");
        QTest::newRow("7200") << QByteArray("7200") << 3600.0;
        QTest::newRow("0") << QByteArray("0") << 1.0;
        QTest::newRow("missing") << QByteArray() << 60.0;
    }

    void retryAfterBounds()
    {
        QFETCH(QByteArray, header);
        QFETCH(double, retry);
        QList<std::pair<QByteArray, QByteArray>> headers;
        if (!header.isEmpty())
            headers.append({"Retry-After", header});
        try {
            storage::oauth::checkProviderStatus(answer(503, {}, headers));
            QFAIL("accepted a 503");
        } catch (const OAuthError &error) {
            QCOMPARE(error.kind(), int(OAuthError::rateLimited));
            QCOMPARE(error.retryAfter(), retry);
        }
    }

    void adminConsentCodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("consent");
        QTest::newRow("65001") << "AADSTS65001" << true;
        QTest::newRow("90095 in a sentence") << "Error: AADSTS90095: needs approval" << true;
        QTest::newRow("900941") << "AADSTS900941" << true;
        QTest::newRow("9009410") << "AADSTS9009410" << false;
        QTest::newRow("huge number") << "AADSTS99999999999999999990094" << false;
        QTest::newRow("no digits") << "AADSTS" << false;
        QTest::newRow("Arabic-Indic digits") << QStringLiteral("AADSTS\u0666\u0665\u0660\u0660\u0661") << false;
        QTest::newRow("lower case") << "aadsts65001" << false;
        QTest::newRow("second occurrence") << "AADSTS1 and AADSTS90094" << true;
    }

    void adminConsentCodes()
    {
        QFETCH(QString, text);
        QFETCH(bool, consent);
        QCOMPARE(storage::oauth::needsAdminConsent(text), consent);
    }

    void memoryVaultReplace()
    {
        storage::MemoryVault vault;
        storage::OAuthTokens tokens;
        tokens.accessToken = QStringLiteral("a");
        QVERIFY(!vault.replace(QStringLiteral("k"), tokens));
        QVERIFY(!vault.load(QStringLiteral("k")));
        QVERIFY(vault.store(QStringLiteral("k"), tokens));
        tokens.accessToken = QStringLiteral("b");
        QVERIFY(vault.replace(QStringLiteral("k"), tokens));
        QCOMPARE(vault.load(QStringLiteral("k"))->accessToken, QStringLiteral("b"));
    }

    void tokenSource()
    {
        auto vault = std::make_shared<storage::MemoryVault>();
        auto transport = std::make_shared<OneAnswer>();
        qint64 now = 1000;
        storage::RefreshingTokenSource source(QStringLiteral("k"), storage::OAuthConfig{}, vault, transport,
                                              [&] { return now; });
        const auto failure = [&]() -> int {
            try {
                source.token();
            } catch (const sync::StorageError &error) {
                return error.kind();
            }
            return -1;
        };
        QCOMPARE(failure(), int(sync::StorageError::authenticationRequired)); // nothing stored
        storage::OAuthTokens tokens;
        tokens.accessToken = QStringLiteral("access");
        tokens.refreshToken = QStringLiteral("refresh");
        tokens.expiresAt = 2000;
        vault->store(QStringLiteral("k"), tokens);
        QCOMPARE(source.token(), QStringLiteral("access"));
        now = 2000; // expired
        QCOMPARE(failure(), int(sync::StorageError::authenticationRequired));
        now = 1999;
        QVERIFY(!source.invalidate());
        QVERIFY(source.invalidate());
        QCOMPARE(failure(), int(sync::StorageError::authenticationRequired));
        QVERIFY(transport->sent.isEmpty()); // nothing is sent in the token's name
    }
};

VELM_TEST_GUILESS_MAIN(TestOAuth)

#include "tst_oauth.moc"

} // namespace tst_oauth

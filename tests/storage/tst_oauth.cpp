// Form posts to token endpoints with their status handling, the admin-consent codes, PKCE and
// form encoding against RFC 7636 and Python's urllib, ID tokens made by Python, token answers and
// the stored token record, granted scopes, and the vaults' replace.

#include "storage/credentials.h"
#include "storage/oauth.h"
#include "storage/tokensource.h"
#include "sync/transport/storageerror.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <array>

namespace tst_oauth {

using namespace velm;
using storage::OAuthError;

namespace {

// Drives the OAuth helpers, the token records and the in-memory vault from Qt Test slots, where a
// slot ending in _data fills the rows on which the slot of the same name then runs. OneAnswer
// stands in for the network: it keeps each request it is given and hands back one preset response,
// so a test can compare what was sent as well as what came of the answer. Failures arrive as
// OAuthError, whose kind, wait and detail are compared. Fixed expectations are mixed with values
// computed by Python, so the encoder and decoder aren't judged by their own output.
struct OneAnswer : sync::HttpTransport {
    sync::HttpResponse response;
    QList<sync::HttpRequest> sent;
    sync::HttpResponse send(const sync::HttpRequest &request) override
    {
        // The request is kept before the caller sees the answer, so it can be inspected even when
        // the caller then throws over the status. postedForms relies on this in its error rows.
        sent.append(request);
        return response;
    }
};

// With just a status this gives an empty body and no headers, which is how the rows on bare status
// codes are built.
sync::HttpResponse answer(int status, const QByteArray &body = {}, QList<std::pair<QByteArray, QByteArray>> headers = {})
{
    sync::HttpResponse r;
    r.status = status;
    r.body = body;
    r.headers = std::move(headers);
    return r;
}

} // namespace

// The slots share no state: each builds its own transport, config or vault, so they can run alone
// or in another order. QCOMPARE and QVERIFY return from the slot on failure, which leaves the
// later checks of that row unrun.
class TestOAuth : public QObject {
    Q_OBJECT

private slots:
    void formEncoding()
    {
        // The map sorts by key, so a is sent before b although it is listed second. The é goes out
        // as its two UTF-8 bytes, %C3%A9; +, = and & are escaped because a form reader would take
        // them for a blank or for separators; ~ stays; a space becomes %20, not +.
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
        // The first code, 7000215, doesn't ask for consent, but 65001 after it does, so the search
        // has to go on past a code it rejects. The next row has just an unlisted code and ends as
        // unauthorized, like a plain 401.
        QTest::newRow("400 unlisted then listed") << 400 << QByteArray("AADSTS7000215 AADSTS65001") << int(OAuthError::adminConsentRequired) << 0.0 << "";
        QTest::newRow("400 unlisted") << 400 << QByteArray("AADSTS70008") << int(OAuthError::unauthorized) << 0.0 << "";
        QTest::newRow("401") << 401 << QByteArray() << int(OAuthError::unauthorized) << 0.0 << "";
        // A 403 is told apart by its body: the user rate limit gives a wait of 60, the daily limit
        // one of 3600, and an empty body leaves it unauthorized.
        QTest::newRow("403 rate") << 403 << QByteArray("userRateLimitExceeded") << int(OAuthError::rateLimited) << 60.0 << "";
        QTest::newRow("403 daily") << 403 << QByteArray("dailyLimitExceeded") << int(OAuthError::rateLimited) << 3600.0 << "";
        QTest::newRow("403 plain") << 403 << QByteArray() << int(OAuthError::unauthorized) << 0.0 << "";
        // 503 counts as a limit, with a wait of 60 when the answer names none, while 502 is
        // transient, has no wait and carries the status in its detail.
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
        // -1 is also the kind of the row that succeeds. It stays when postForm returns, so a row
        // that expects an error fails at the comparison after the try block if nothing was thrown.
        int got = -1;
        try {
            QCOMPARE(storage::oauth::postForm(QUrl(QStringLiteral("https://id.example/token")),
                                              {{QStringLiteral("token"), QStringLiteral("t")}}, transport),
                     body);
        } catch (const OAuthError &error) {
            got = error.kind();
            QCOMPARE(error.retryAfter(), retry);
            QCOMPARE(error.detail(), detail);
            // The exception's text is just the name of its kind; anything more specific, such as
            // the server's status, is in detail().
            QCOMPARE(QByteArray(error.what()), QByteArray(storage::oauthErrorKindName(kind)));
        }
        QCOMPARE(got, kind);
        // These checks hold for the error rows too: one request per call, so postForm doesn't
        // retry by itself, even after a transient status. The header list is compared whole, so an
        // extra header fails as well.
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
        // The server's wait is kept within 1 to 3600: 7200 comes down to 3600 and 0 goes up to 1,
        // so a caller neither stalls for hours nor retries at once. Without the header the wait is
        // 60.
        QTest::newRow("7200") << QByteArray("7200") << 3600.0;
        QTest::newRow("0") << QByteArray("0") << 1.0;
        QTest::newRow("missing") << QByteArray() << 60.0;
    }

    void retryAfterBounds()
    {
        QFETCH(QByteArray, header);
        QFETCH(double, retry);
        QList<std::pair<QByteArray, QByteArray>> headers;
        // An empty column means that the header is left out, which is another case than a header
        // with an empty value.
        if (!header.isEmpty())
            headers.append({"Retry-After", header});
        try {
            storage::oauth::checkProviderStatus(answer(503, {}, headers));
            // Without this, a call that returned normally would skip the catch block and the row
            // would pass with nothing checked.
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
        // 900941 is listed although it begins with 90094, and 9009410 isn't although it begins
        // with both. The whole run of digits has to match; comparing prefixes would report
        // unrelated errors as missing consent.
        QTest::newRow("900941") << "AADSTS900941" << true;
        QTest::newRow("9009410") << "AADSTS9009410" << false;
        // More digits than a 64-bit integer holds, ending in a listed code. It has to come out as
        // unlisted, not overflow into a match.
        QTest::newRow("huge number") << "AADSTS99999999999999999990094" << false;
        QTest::newRow("no digits") << "AADSTS" << false;
        // These digits spell 65001, a listed code, but not in ASCII. QChar::isDigit accepts them,
        // so a scan built on it could take this text for the code.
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

    void pkceOfRfc7636AppendixB()
    {
        // The challenge is the SHA-256 of the verifier's text in URL-safe base64 without padding:
        // 32 bytes give 43 characters. Plain base64, with its +, / and final =, would fail this
        // comparison.
        QCOMPARE(storage::oauth::pkceChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    }

    void randomTokens()
    {
        const QString a = storage::oauth::randomToken();
        const QString b = storage::oauth::randomToken();
        // 48 random bytes are 16 groups of three, and each group gives four base64 characters, so
        // a token has 64 and needs no padding.
        QCOMPARE(a.size(), 64);
        QVERIFY(a != b);
        static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]{64}$"));
        QVERIFY(alphabet.match(a).hasMatch());
        // fromBase64 skips characters outside its alphabet by default, so the size proves
        // something because the pattern above has already ruled such characters out.
        QCOMPARE(QByteArray::fromBase64(a.toLatin1(), QByteArray::Base64UrlEncoding).size(), 48);
    }

    // Random text of every plane, with the characters URLs care about, encoded as urllib does.
    void formEncodingAgainstPython()
    {
        // The fixed seed gives the same 200 values on each run, so a failing one can be
        // reproduced.
        QRandomGenerator random(133);
        const QString specials = QStringLiteral(" !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\u00e9\u20ac");
        QStringList values;
        QByteArray input;
        for (int i = 0; i < 200; ++i) {
            QString value;
            // The length runs from 0 to 11, so an empty value, which must encode to nothing after
            // v=, is possible too.
            const int length = random.bounded(12);
            for (int j = 0; j < length; ++j) {
                switch (random.bounded(4)) {
                case 0: value += QChar(char16_t(0x20 + random.bounded(0x5f))); break;
                case 1: value += specials[random.bounded(specials.size())]; break;
                // The range ends at U+D6FF, below the surrogates, because a lone surrogate has no
                // UTF-8 form and the two sides couldn't be compared on it.
                case 2: value += QChar(char16_t(0xa0 + random.bounded(0xd700 - 0xa0))); break;
                // Characters from U+10000 up are two QChars but one character of four UTF-8 bytes.
                // An encoder that converted each QChar by itself would fail on them.
                default: value += QString::fromUcs4(std::array<char32_t, 1>{char32_t(0x10000 + random.bounded(0xf0000))}.data(), 1);
                }
            }
            values.append(value);
            // QJsonDocument takes an array or object at the top, hence the array of one. Compact
            // JSON has no raw line break, so each value is exactly one line for the script to
            // read.
            input += QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact) + '\n';
        }
        const testing::PythonRun run = testing::runPython(
            QStringLiteral("import sys, json, urllib.parse\n"
                           "for line in sys.stdin:\n"
                           "    print(urllib.parse.quote(json.loads(line)[0], safe='-._~'))\n"),
            {}, input);
        QVERIFY2(run.ok, qPrintable(run.error));
        const QList<QByteArray> expected = run.output.split('\n');
        // The loop counts values rather than lines, since the split leaves an empty item after the
        // last newline.
        for (int i = 0; i < values.size(); ++i)
            QCOMPARE(storage::oauth::formEncode({{QStringLiteral("v"), values[i]}}), "v=" + expected[i]);
    }

    // ID tokens made by Python's base64.urlsafe_b64encode, with and without their padding.
    void accountsOfIdTokens()
    {
        const testing::PythonRun run = testing::runPython(QStringLiteral(
            "import base64, json\n"
            "def part(b, pad):\n"
            "    t = base64.urlsafe_b64encode(b).decode()\n"
            "    return t if pad else t.rstrip('=')\n"
            "cases = [\n"
            "  (b'{\"email\":\"ann@example.com\",\"preferred_username\":\"ann\"}', 'ann@example.com'),\n"
            "  (b'{\"preferred_username\":\"b\\u00e9a\"}', 'b\\u00e9a'),\n"
            "  (b'{\"email\":\"\",\"preferred_username\":\"c\"}', ''),\n"
            "  (b'{\"email\":5,\"preferred_username\":\"d\"}', 'd'),\n"
            "  (b'{\"sub\":\"1\"}', None),\n"
            "  (b'[\"ann@example.com\"]', None),\n"
            "  (b'not json', None),\n"
            "  (b'{\"email\":\"\\u00fcser+1@example.com\"}', '\\u00fcser+1@example.com'),\n"
            "]\n"
            "for payload, account in cases:\n"
            "    for pad in (True, False):\n"
            "        token = part(b'{\"alg\":\"none\"}', pad) + '.' + part(payload, pad) + '.sig'\n"
            "        print(json.dumps([token, account]))\n"));
        QVERIFY2(run.ok, qPrintable(run.error));
        int checked = 0;
        for (const QByteArray &line : run.output.split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonArray pair = QJsonDocument::fromJson(line).array();
            // JSON null stands for no account and must stay distinct from the empty account that
            // an empty email gives.
            const std::optional<QString> expected =
                pair[1].isNull() ? std::nullopt : std::optional<QString>(pair[1].toString());
            QCOMPARE(storage::oauth::accountFromIdToken(pair[0].toString()), expected);
            ++checked;
        }
        // Eight payloads, each with and without padding. The count keeps the loop from passing
        // when the script printed too little.
        QCOMPARE(checked, 16);
        QCOMPARE(storage::oauth::accountFromIdToken(QStringLiteral("onepart")), std::nullopt);
    }

    void tokenAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("withPrevious");
        QTest::addColumn<qint64>("expiresIn"); // ms after now; -1: badResponse
        QTest::addColumn<QString>("refresh");  // "-": none
        QTest::addColumn<QString>("account");  // "-": none
        // The expiry is set 60 s early but at least 60 s ahead: 3600 s gives 3540000 ms, 120 s
        // gives 60000, and 30 s is raised to 60000 instead of ending in the past.
        QTest::newRow("30 s") << QByteArray(R"({"access_token":"a","expires_in":30})") << false << 60000ll << "-" << "-";
        QTest::newRow("3600 s") << QByteArray(R"({"access_token":"a","expires_in":3600,"refresh_token":"r"})") << false << 3540000ll << "r" << "-";
        // A lifetime that is missing, text or a fraction isn't an error; it counts as 3600 s,
        // hence 3540000 in these rows.
        QTest::newRow("missing") << QByteArray(R"({"access_token":"a"})") << false << 3540000ll << "-" << "-";
        QTest::newRow("as text") << QByteArray(R"({"access_token":"a","expires_in":"30"})") << false << 3540000ll << "-" << "-";
        QTest::newRow("fraction") << QByteArray(R"({"access_token":"a","expires_in":30.5})") << false << 3540000ll << "-" << "-";
        QTest::newRow("empty token") << QByteArray(R"({"access_token":""})") << false << 3540000ll << "-" << "-";
        // An answer without a refresh token or ID token keeps the earlier refresh token and
        // account. Dropping them would leave nothing to refresh with next time.
        QTest::newRow("keeps previous") << QByteArray(R"({"access_token":"a","expires_in":120})") << true << 60000ll << "old-r" << "old@example.com";
        QTest::newRow("replaces previous") << QByteArray(R"({"access_token":"a","refresh_token":"new-r","id_token":"x.eyJlbWFpbCI6Im5ld0BleGFtcGxlLmNvbSJ9"})") << true << 3540000ll << "new-r" << "new@example.com";
        // From here on access_token isn't a string in a top-level object, which is badResponse;
        // the empty string above still passes.
        QTest::newRow("token a number") << QByteArray(R"({"access_token":5})") << false << -1ll << "-" << "-";
        QTest::newRow("no token") << QByteArray(R"({"error":"invalid_grant"})") << false << -1ll << "-" << "-";
        QTest::newRow("an array") << QByteArray(R"([{"access_token":"a"}])") << false << -1ll << "-" << "-";
        QTest::newRow("not JSON") << QByteArray("<html>") << false << -1ll << "-" << "-";
    }

    void tokenAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, withPrevious);
        QFETCH(qint64, expiresIn);
        QFETCH(QString, refresh);
        QFETCH(QString, account);
        std::optional<storage::OAuthTokens> previous;
        if (withPrevious)
            previous = storage::OAuthTokens{QStringLiteral("old"), QStringLiteral("old-r"), 5, QStringLiteral("old@example.com")};
        // A fixed time instead of the clock makes the expiry comparison exact to the millisecond.
        const qint64 now = 1700000000000;
        try {
            const storage::OAuthTokens tokens = storage::OAuthTokens::fromTokenResponse(body, now, previous);
            // Fails a row that expects badResponse but got tokens; the catch block checks the
            // reverse.
            QVERIFY(expiresIn >= 0);
            QCOMPARE(tokens.expiresAt - now, expiresIn);
            QCOMPARE(tokens.refreshToken.value_or(QStringLiteral("-")), refresh);
            QCOMPARE(tokens.account.value_or(QStringLiteral("-")), account);
        } catch (const OAuthError &error) {
            QCOMPARE(error.kind(), int(OAuthError::badResponse));
            QCOMPARE(expiresIn, -1ll);
        }
    }

    void storedRecords_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<qint64>("expiresAt");
        QTest::newRow("full") << QByteArray(R"({"accessToken":"a","account":"u@example.com","expiresAt":1700000000000,"refreshToken":"r"})") << true << 1700000000000ll;
        // A record without an expiry still reads, with 0, a time long past. The access token is
        // the member that has to be there and be a string.
        QTest::newRow("expiry missing") << QByteArray(R"({"accessToken":"a"})") << true << 0ll;
        QTest::newRow("empty token") << QByteArray(R"({"accessToken":"","expiresAt":1})") << true << 1ll;
        QTest::newRow("token a number") << QByteArray(R"({"accessToken":1})") << false << 0ll;
        QTest::newRow("not an object") << QByteArray(R"(["a"])") << false << 0ll;
        QTest::newRow("damaged") << QByteArray(R"({"accessToken":"a")") << false << 0ll;
        // The nesting is in a member the record doesn't use, yet the whole record is refused.
        QTest::newRow("too deep") << QByteArray(R"({"accessToken":"a","x":[[[[[[[[1]]]]]]]]})") << false << 0ll;
    }

    void storedRecords()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, reads);
        QFETCH(qint64, expiresAt);
        const std::optional<storage::OAuthTokens> tokens = storage::OAuthTokens::fromJson(stored);
        QCOMPARE(tokens.has_value(), reads);
        if (tokens)
            QCOMPARE(tokens->expiresAt, expiresAt);
    }

    void storedFormIsCanonical()
    {
        storage::OAuthTokens tokens{QStringLiteral("a\u00e9"), QStringLiteral("r"), 1700000000123, QStringLiteral("u@example.com")};
        // Members are sorted by name and é is written as raw UTF-8. The raw literal holds the
        // escape as six plain characters, which replace turns into the bytes C3 A9.
        QCOMPARE(tokens.toJson(),
                 QByteArray(R"({"accessToken":"a\u00e9","account":"u@example.com","expiresAt":1700000000123,"refreshToken":"r"})")
                     .replace("\\u00e9", "\xc3\xa9"));
        QCOMPARE(storage::OAuthTokens::fromJson(tokens.toJson()), std::optional<storage::OAuthTokens>(tokens));
        // Absent optional members are left out, not written as null.
        const storage::OAuthTokens bare{QStringLiteral("a"), std::nullopt, 7, std::nullopt};
        QCOMPARE(bare.toJson(), QByteArray(R"({"accessToken":"a","expiresAt":7})"));
    }

    void grantedScopes_data()
    {
        QTest::addColumn<QStringList>("required");
        QTest::addColumn<QStringList>("sufficient");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("granted");
        const QStringList cal{QStringLiteral("cal")};
        QTest::newRow("nothing required") << QStringList() << QStringList() << QByteArray(R"({"scope":"x"})") << true;
        QTest::newRow("another granted") << cal << QStringList() << QByteArray(R"({"scope":"other"})") << false;
        // An answer that names no scope, or one that isn't text as in the last row, counts as
        // granted; just a scope list that lacks something refuses.
        QTest::newRow("no scope") << cal << QStringList() << QByteArray(R"({"access_token":"a"})") << true;
        QTest::newRow("granted among blanks") << cal << QStringList() << QByteArray(R"({"scope":"  a\tcal\n"})") << true;
        QTest::newRow("case differs") << cal << QStringList() << QByteArray(R"({"scope":"CAL"})") << false;
        // One sufficient scope is enough by itself. Without one, all the required scopes must be
        // there, in whatever order.
        QTest::newRow("one sufficient") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << QStringList{QStringLiteral("all")} << QByteArray(R"({"scope":"all"})") << true;
        QTest::newRow("all required") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << QStringList{QStringLiteral("all")} << QByteArray(R"({"scope":"b a"})") << true;
        QTest::newRow("one missing") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << QStringList() << QByteArray(R"({"scope":"a"})") << false;
        QTest::newRow("scope a number") << cal << QStringList() << QByteArray(R"({"scope":5})") << true;
    }

    void grantedScopes()
    {
        QFETCH(QStringList, required);
        QFETCH(QStringList, sufficient);
        QFETCH(QByteArray, body);
        QFETCH(bool, granted);
        storage::OAuthConfig config;
        config.requiredScopes = required;
        config.sufficientScopes = sufficient;
        QCOMPARE(storage::oauth::checkGrantedScopes(body, config), granted);
    }

    void tokenRequests_data()
    {
        QTest::addColumn<QString>("secret"); // "-": none
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("secret") << "s p" << QByteArray("client_id=c&client_secret=s%20p&grant_type=x");
        // An empty secret is treated like none: client_secret isn't sent at all, rather than sent
        // with an empty value.
        QTest::newRow("empty secret") << "" << QByteArray("client_id=c&grant_type=x");
        QTest::newRow("no secret") << "-" << QByteArray("client_id=c&grant_type=x");
    }

    void tokenRequests()
    {
        QFETCH(QString, secret);
        QFETCH(QByteArray, sent);
        storage::OAuthConfig config;
        config.tokenUrl = QUrl(QStringLiteral("https://id.example/token"));
        if (secret != u"-")
            config.clientSecret = secret;
        OneAnswer transport;
        transport.response = answer(200, "{}");
        const std::map<QString, QString> form{{QStringLiteral("grant_type"), QStringLiteral("x")},
                                              {QStringLiteral("client_id"), QStringLiteral("c")}};
        QCOMPARE(storage::oauth::requestTokens(form, config, transport), QByteArray("{}"));
        QCOMPARE(transport.sent.size(), 1);
        QCOMPARE(transport.sent[0].url, config.tokenUrl);
        QCOMPARE(transport.sent[0].body, sent);
    }

    // A relay gets the form as it is (no secret added) and nothing goes to the endpoint.
    void tokenRequestsThroughTheRelay()
    {
        struct Relay : storage::AccountTokenRelay {
            std::map<QString, QString> got;
            QByteArray exchange(const std::map<QString, QString> &form) override
            {
                got = form;
                return "relayed";
            }
        };
        // The test keeps its own pointer beside the one in the config, so it can read what the
        // relay got after the call.
        auto relay = std::make_shared<Relay>();
        storage::OAuthConfig config;
        config.clientSecret = QStringLiteral("secret");
        config.relay = relay;
        OneAnswer transport;
        const std::map<QString, QString> form{{QStringLiteral("grant_type"), QStringLiteral("x")}};
        QCOMPARE(storage::oauth::requestTokens(form, config, transport), QByteArray("relayed"));
        QCOMPARE(relay->got, form);
        QVERIFY(transport.sent.isEmpty());
    }

    void memoryVaultReplace()
    {
        storage::MemoryVault vault;
        storage::OAuthTokens tokens;
        tokens.accessToken = QStringLiteral("a");
        // Replacing a key that isn't stored is refused and must not create it, which the load
        // after it confirms. So an update can't bring back an entry that has been removed.
        QVERIFY(!vault.replace(QStringLiteral("k"), tokens));
        QVERIFY(!vault.load(QStringLiteral("k")));
        QVERIFY(vault.store(QStringLiteral("k"), tokens));
        tokens.accessToken = QStringLiteral("b");
        QVERIFY(vault.replace(QStringLiteral("k"), tokens));
        QCOMPARE(vault.load(QStringLiteral("k"))->accessToken, QStringLiteral("b"));
    }

};

VELM_TEST_GUILESS_MAIN(TestOAuth)

#include "tst_oauth.moc"

} // namespace tst_oauth

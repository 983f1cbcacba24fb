// CloudKit requests: the address and the tokens in it, the web-auth token that rotates with the
// answers, CloudKit's codes and statuses as storage errors with their retry delays, the links it
// hands out, who is signed in, the token in the sign-in callback and percent-decoding (held to
// Python's urllib), and two sessions of one stored token that never overlap on the stand-in.

#include "sync/providers/cloudkit.h"
#include "tests/sync/providers/cloudkitfake.h"
#include "tests/testmain.h"

#include <QProcess>
#include <QTest>
#include <QThread>

namespace tst_cloudkit {

using namespace velm::sync;
using velm::testing::CloudKitFake;
using velm::testing::storageFailure;

namespace {

// Keeps the last request and answers with the response it is given.
class RecordingTransport : public HttpTransport {
public:
    // Logs the request before anything else, so a test can still look at it when the call goes on
    // to throw. The same response is returned on each call.
    HttpResponse send(const HttpRequest &request) override
    {
        requests.append(request);
        if (failWith >= 0)
            throw TransportError(failWith, QStringLiteral("detail"));
        return response;
    }
    QList<HttpRequest> requests;
    HttpResponse response;
    // Below zero means answer with the response; zero or more is the code of the TransportError to
    // throw instead.
    int failWith = -1;
};

// Ends in a slash here; the "base without slash" row of requestAddress covers the other form.
const QUrl base(QStringLiteral("https://api.example.com/database/1/"));

// A session whose request mutex is shared with others made from the same stored token.
class SharedMutexSession : public MemoryCloudKitSession {
public:
    // The token goes to the base class alone. The two overrides below read and write m_store,
    // which starts out null, so a test must assign it before the session makes its first request.
    SharedMutexSession(std::mutex &shared, const QString &token) : MemoryCloudKitSession(CloudKitFake::apiToken(), token), m_shared(shared) {}
    // Hands out the caller's mutex, so a request on one session waits for a request on the other.
    std::mutex &requestMutex() override { return m_shared; }
    // The fake rotates the token: both sessions must see the other's latest one, as sessions over
    // one stored token do.
    std::optional<QString> webAuthToken() const override
    {
        // Takes no lock. Threads that share m_store depend on the request mutex being held around
        // the read here and the write in setWebAuthToken.
        return *m_store;
    }
    void setWebAuthToken(const std::optional<QString> &token) override { *m_store = token; }
    // One optional for both sessions: the pointer is shared, so a token set through one is what
    // the other reads next.
    std::shared_ptr<std::optional<QString>> m_store;

private:
    // A reference, so the mutex has to outlive the session.
    std::mutex &m_shared;
};

// Python's answers, one JSON value a line, for one input line each.
QList<QJsonValue> python(const QString &perLine, const QStringList &inputs)
{
    // perLine is the body of the Python function answer(text), so its lines must be indented by
    // two spaces and end in a return. If Python can't run or fails midway, the list comes back
    // short or empty, which is why callers compare its size with their inputs before they index
    // it.
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-c"),
                   QStringLiteral("import base64, json, sys, urllib.parse\n"
                                  "def answer(text):\n") +
                       perLine +
                       QStringLiteral("\nfor line in sys.stdin.read().split('\\n'):\n"
                                      "  if line:\n"
                                      "    print(json.dumps(answer(json.loads(line))))\n")});
    QByteArray lines;
    // A QJsonDocument holds an array or an object but no bare string, so each input is wrapped in
    // an array and the brackets are cut off: ["a"] becomes "a". JSON escapes newlines inside
    // strings, so an input stays on one line, and an empty input is still sent as two quotes.
    for (const QString &input : inputs)
        lines += QJsonDocument(QJsonArray{input}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + '\n';
    process.write(lines);
    // The script reads its input to the end before it answers, so without closing the channel it
    // would wait for more and the call below would run into its 30 seconds.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    QList<QJsonValue> out;
    // Puts the brackets back around each line to parse it, the reverse of what was done to the
    // inputs. The empty piece after the last newline is skipped; a Python None arrives as a JSON
    // null.
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            out.append(QJsonDocument::fromJson("[" + line + "]").array().first());
    }
    return out;
}

} // namespace

class CloudKitTest : public QObject {
    Q_OBJECT

private slots:
    // The API token "k y" and the web token "w+/=x" hold characters that change meaning in a
    // query. They must arrive as k%20y and w%2B%2F%3Dx: a bare + could be read as a space, and a
    // bare = or / is left to the reader's rules.
    void requestAddress_data()
    {
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<std::optional<QString>>("webToken");
        QTest::addColumn<QString>("expected");
        const QString path = QStringLiteral("/database/1/iCloud.com.velmora/production/private/records/lookup");
        QTest::newRow("with token") << "https://api.example.com/database/1/" << std::optional<QString>(QStringLiteral("w+/=x"))
                                    << "https://api.example.com" + path + "?ckAPIToken=k%20y&ckWebAuthToken=w%2B%2F%3Dx";
        QTest::newRow("no token") << "https://api.example.com/database/1/" << std::optional<QString>()
                                  << "https://api.example.com" + path + "?ckAPIToken=k%20y";
        // A token that is present but empty counts as none: the parameter is left out rather than
        // sent with no value.
        QTest::newRow("empty token") << "https://api.example.com/database/1/" << std::optional<QString>(QString())
                                     << "https://api.example.com" + path + "?ckAPIToken=k%20y";
        // Plain relative resolution would drop the last segment, "1", of a base that has no final
        // slash. The expected address keeps it.
        QTest::newRow("base without slash") << "https://api.example.com/database/1" << std::optional<QString>()
                                            << "https://api.example.com" + path + "?ckAPIToken=k%20y";
    }
    void requestAddress()
    {
        QFETCH(QString, baseUrl);
        QFETCH(std::optional<QString>, webToken);
        QFETCH(QString, expected);
        MemoryCloudKitSession session(QStringLiteral("k y"), webToken);
        RecordingTransport transport;
        // A 200 with an empty body is a valid answer and gives an empty JSON object, checked at
        // the end.
        transport.response.status = 200;
        const CloudKitResponse response = cloudKitRequest(session, transport, QUrl(baseUrl), "private",
                                                          QStringLiteral("records/lookup"),
                                                          QJsonValue(QJsonObject{{"b", 1}, {"a", "x"}}));
        QCOMPARE(transport.requests.size(), 1);
        const HttpRequest &sent = transport.requests.first();
        // Compares the encoded bytes, because a readable form of the address may show %20 as a
        // space and hide a difference in escaping.
        QCOMPARE(QString::fromLatin1(sent.url.toEncoded()), expected);
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.timeout, 60000);
        // The keys were given as b, a but are sent as a, b: QJsonObject keeps its keys sorted, so
        // the body is the same whatever the order of insertion.
        QCOMPARE(sent.body, QByteArray("{\"a\":\"x\",\"b\":1}"));
        // The whole list is compared, so an extra header fails the test too.
        QCOMPARE(sent.headers, (QList<std::pair<QByteArray, QByteArray>>{{"Content-Type", "text/plain"}}));
        QVERIFY(response.json.isEmpty());
    }

    // The missing body is what selects GET. No Content-Type goes out with it, and the database
    // name "public" lands in the path where the test above has "private".
    void requestWithoutBodyIsGet()
    {
        MemoryCloudKitSession session(QStringLiteral("k"), std::nullopt);
        RecordingTransport transport;
        transport.response.status = 200;
        transport.response.body = "{\"userRecordName\":\"_u\"}";
        const CloudKitResponse response =
            cloudKitRequest(session, transport, base, "public", QStringLiteral("users/caller"), std::nullopt);
        QCOMPARE(transport.requests.first().method, QByteArray("GET"));
        QVERIFY(transport.requests.first().body.isEmpty());
        QVERIFY(transport.requests.first().headers.isEmpty());
        QCOMPARE(transport.requests.first().url.path(),
                 QStringLiteral("/database/1/iCloud.com.velmora/production/public/users/caller"));
        QCOMPARE(response.json.value("userRecordName").toString(), QStringLiteral("_u"));
    }

    // Both tokens travel in the query of the address, so an error text that quoted the address
    // would give them away. Each token contains "secret", which lets one search cover both.
    void transportFailureKeepsTokensOutOfTheError()
    {
        MemoryCloudKitSession session(QStringLiteral("api-secret"), QStringLiteral("web-secret"));
        RecordingTransport transport;
        transport.failWith = TransportError::failed;
        try {
            cloudKitRequest(session, transport, base, "private", QStringLiteral("records/lookup"), QJsonValue(QJsonObject()));
            QFAIL("no error");
        } catch (const StorageError &error) {
            QCOMPARE(error.kind(), int(StorageError::unavailable));
            // describe() and what() are separate texts, so both are searched.
            QVERIFY(!error.describe().contains(QLatin1String("secret")));
            QVERIFY(!QString::fromUtf8(error.what()).contains(QLatin1String("secret")));
        }
        // No answer came, so there is nothing to rotate to and the stored token has to survive.
        QCOMPARE(session.webAuthToken(), std::optional<QString>(QStringLiteral("web-secret")));
    }

    // A header value replaces the stored token if it is 1 to 16384 bytes of visible ASCII;
    // otherwise "old" stays. The rows stand on both sides of the limit: 16384 bytes are taken,
    // 16385 are not.
    void tokenRotation_data()
    {
        QTest::addColumn<QList<QByteArray>>("values");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");
        QTest::newRow("new token") << QList<QByteArray>{"fresh-1"} << 200 << "fresh-1";
        // The token rotates on failed answers as well. Skipping it there would leave the session
        // with a token the service has already replaced.
        QTest::newRow("on an error answer") << QList<QByteArray>{"fresh-2"} << 500 << "fresh-2";
        QTest::newRow("first of two") << QList<QByteArray>{"one", "two"} << 200 << "one";
        QTest::newRow("space") << QList<QByteArray>{"a b"} << 200 << "old";
        QTest::newRow("empty") << QList<QByteArray>{""} << 200 << "old";
        QTest::newRow("control byte") << QList<QByteArray>{"a\tb"} << 200 << "old";
        QTest::newRow("high byte") << QList<QByteArray>{"a\xc3\xa9"} << 200 << "old";
        QTest::newRow("16384 bytes") << QList<QByteArray>{QByteArray(16384, 'x')} << 200 << QString(16384, u'x');
        QTest::newRow("16385 bytes") << QList<QByteArray>{QByteArray(16385, 'x')} << 200 << "old";
        // Only the first header is considered. A usable second one doesn't make up for a bad
        // first, unlike the callback address, where an empty ckWebAuthToken is passed over for the
        // next.
        QTest::newRow("first unusable, second ignored") << QList<QByteArray>{"a b", "good"} << 200 << "old";
    }
    void tokenRotation()
    {
        QFETCH(QList<QByteArray>, values);
        QFETCH(int, status);
        QFETCH(QString, expected);
        MemoryCloudKitSession session(QStringLiteral("k"), QStringLiteral("old"));
        RecordingTransport transport;
        transport.response.status = status;
        for (const QByteArray &value : values)
            transport.response.headers.append({"x-apple-cloudkit-web-auth-token", value});
        // An error status is returned and not thrown: the row with 500 gets past this call to the
        // comparison below.
        cloudKitRequest(session, transport, base, "private", QStringLiteral("records/lookup"), QJsonValue(QJsonObject()));
        QCOMPARE(session.webAuthToken(), std::optional<QString>(expected));
    }

    // The body is HTML, so no code can be read from it and the status alone must give
    // AUTHENTICATION_REQUIRED. Turning that code into an error also clears the session's token, so
    // that the next request doesn't send the refused one again.
    void status421ClearsTheToken()
    {
        MemoryCloudKitSession session(QStringLiteral("k"), QStringLiteral("old"));
        RecordingTransport transport;
        transport.response.status = 421;
        transport.response.body = "<html>sign in</html>";
        const CloudKitResponse response =
            cloudKitRequest(session, transport, base, "private", QStringLiteral("records/lookup"), QJsonValue(QJsonObject()));
        const std::optional<QString> code = cloudKitErrorCode(response.json, response);
        QCOMPARE(code, std::optional<QString>(QStringLiteral("AUTHENTICATION_REQUIRED")));
        const StorageError error = cloudKitError(session, *code, response.json, response);
        QCOMPARE(error.kind(), int(StorageError::authenticationRequired));
        QCOMPARE(session.webAuthToken(), std::nullopt);
        // The clearing must also be the last entry in the session's token history, not just the
        // current value.
        QCOMPARE(session.tokenHistory().back(), std::nullopt);
    }

    // A kind of -1 marks a row with no error code. Messages carry the code for corrupt,
    // permissionDenied and unavailable, and are empty for conflict, quotaExceeded, rateLimited and
    // authenticationRequired.
    void errorCodes_data()
    {
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<int>("status");
        QTest::addColumn<std::optional<QString>>("code");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        using C = std::optional<QString>;
        QTest::newRow("success") << QJsonObject() << 200 << C() << -1 << "";
        // Only ASCII letters, digits and underscores are kept from a code, since it ends up in the
        // message. The space, "!", "<", ">", "-" and "é" fall out here, leaving NOTFOUNDb_1.
        QTest::newRow("cleaned") << QJsonObject{{"serverErrorCode", "NOT FOUND!<b>-é_1"}} << 200 << C("NOTFOUNDb_1")
                                 << int(StorageError::corrupt) << "CloudKit NOTFOUNDb_1";
        // An empty code is still a code: the result is an error, not a success, even though
        // cleaning left nothing of its text.
        QTest::newRow("nothing left") << QJsonObject{{"serverErrorCode", "!!"}} << 200 << C("")
                                      << int(StorageError::corrupt) << "CloudKit ";
        // 60 letters go in and 48 come out, which bounds the length of the message.
        QTest::newRow("cut at 48") << QJsonObject{{"serverErrorCode", QString(60, u'A')}} << 200 << C(QString(48, u'A'))
                                   << int(StorageError::corrupt) << "CloudKit " + QString(48, u'A');
        // A code that isn't a string counts as absent, and with status 200 that means success.
        QTest::newRow("code not text") << QJsonObject{{"serverErrorCode", 5}} << 200 << C() << -1 << "";
        QTest::newRow("ACCESS_DENIED") << QJsonObject{{"serverErrorCode", "ACCESS_DENIED"}} << 200 << C("ACCESS_DENIED")
                                       << int(StorageError::permissionDenied) << "CloudKit ACCESS_DENIED";
        QTest::newRow("QUOTA") << QJsonObject{{"serverErrorCode", "QUOTA_EXCEEDED"}} << 200 << C("QUOTA_EXCEEDED")
                               << int(StorageError::quotaExceeded) << "";
        QTest::newRow("EXISTS") << QJsonObject{{"serverErrorCode", "EXISTS"}} << 200 << C("EXISTS")
                                << int(StorageError::conflict) << "";
        QTest::newRow("ATOMIC_ERROR") << QJsonObject{{"serverErrorCode", "ATOMIC_ERROR"}} << 200 << C("ATOMIC_ERROR")
                                      << int(StorageError::conflict) << "";
        QTest::newRow("ZONE_NOT_FOUND") << QJsonObject{{"serverErrorCode", "ZONE_NOT_FOUND"}} << 200
                                        << C("ZONE_NOT_FOUND") << int(StorageError::corrupt) << "CloudKit ZONE_NOT_FOUND";
        // For a code that isn't known, the status decides the kind: 502 makes it unavailable,
        // while the unknown codes at 200 above are corrupt. The code itself still comes from the
        // answer.
        QTest::newRow("unknown at 502") << QJsonObject{{"serverErrorCode", "ODD"}} << 502 << C("ODD")
                                        << int(StorageError::unavailable) << "CloudKit ODD";
        // From here on the answer holds no code, so one is made from the status. A status without
        // a name of its own gives HTTP_ and its number, as with 418 and 302 at the end.
        QTest::newRow("400") << QJsonObject() << 400 << C("BAD_REQUEST") << int(StorageError::corrupt) << "CloudKit BAD_REQUEST";
        QTest::newRow("401") << QJsonObject() << 401 << C("AUTHENTICATION_FAILED") << int(StorageError::authenticationRequired) << "";
        QTest::newRow("403") << QJsonObject() << 403 << C("ACCESS_DENIED") << int(StorageError::permissionDenied) << "CloudKit ACCESS_DENIED";
        QTest::newRow("404") << QJsonObject() << 404 << C("NOT_FOUND") << int(StorageError::corrupt) << "CloudKit NOT_FOUND";
        QTest::newRow("409") << QJsonObject() << 409 << C("CONFLICT") << int(StorageError::conflict) << "";
        QTest::newRow("412") << QJsonObject() << 412 << C("VALIDATING_REFERENCE_ERROR") << int(StorageError::corrupt)
                             << "CloudKit VALIDATING_REFERENCE_ERROR";
        QTest::newRow("413") << QJsonObject() << 413 << C("QUOTA_EXCEEDED") << int(StorageError::quotaExceeded) << "";
        QTest::newRow("429") << QJsonObject() << 429 << C("THROTTLED") << int(StorageError::rateLimited) << "";
        QTest::newRow("500") << QJsonObject() << 500 << C("INTERNAL_ERROR") << int(StorageError::unavailable) << "CloudKit INTERNAL_ERROR";
        QTest::newRow("503") << QJsonObject() << 503 << C("TRY_AGAIN_LATER") << int(StorageError::rateLimited) << "";
        QTest::newRow("418") << QJsonObject() << 418 << C("HTTP_418") << int(StorageError::corrupt) << "CloudKit HTTP_418";
        QTest::newRow("302") << QJsonObject() << 302 << C("HTTP_302") << int(StorageError::corrupt) << "CloudKit HTTP_302";
    }
    void errorCodes()
    {
        QFETCH(QJsonObject, result);
        QFETCH(int, status);
        QFETCH(std::optional<QString>, code);
        QFETCH(int, kind);
        QFETCH(QString, message);
        CloudKitResponse response;
        response.status = status;
        QCOMPARE(cloudKitErrorCode(result, response), code);
        // Rows without a code end here, because cloudKitError needs one to work on.
        if (!code)
            return;
        MemoryCloudKitSession session(QStringLiteral("k"), QStringLiteral("t"));
        const StorageError error = cloudKitError(session, *code, result, response);
        QCOMPARE(error.kind(), kind);
        QCOMPARE(error.message(), message);
        QCOMPARE(error.detail(), std::nullopt);
        // The token is dropped for authenticationRequired alone. Clearing it for a quota, conflict
        // or throttling error would sign the user out over a passing problem.
        QCOMPARE(session.webAuthToken().has_value(), kind != StorageError::authenticationRequired);
    }

    // A numeric retryAfter above zero in the answer comes first, then a Retry-After header that is
    // a number above zero, then 60 seconds. What is found is held between 1 and 3600: 0.2 becomes
    // 1 and 7200 becomes 3600.
    void retryDelays_data()
    {
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<double>("seconds");
        QTest::newRow("given") << QJsonObject{{"retryAfter", 30}} << QByteArray() << 30.0;
        // Zero means not given, so it isn't raised to 1: the header's 12 is used, and a zero in
        // the header falls through to 60 in the same way.
        QTest::newRow("zero falls back to the header") << QJsonObject{{"retryAfter", 0}} << QByteArray("12") << 12.0;
        QTest::newRow("held at 3600") << QJsonObject{{"retryAfter", 7200}} << QByteArray() << 3600.0;
        QTest::newRow("raised to 1") << QJsonObject{{"retryAfter", 0.2}} << QByteArray() << 1.0;
        QTest::newRow("text ignored") << QJsonObject{{"retryAfter", "5"}} << QByteArray("7") << 7.0;
        QTest::newRow("no header") << QJsonObject() << QByteArray() << 60.0;
        QTest::newRow("header zero") << QJsonObject() << QByteArray("0") << 60.0;
        // The date form of Retry-After isn't worked out; it counts as no number and gives the
        // default.
        QTest::newRow("header date") << QJsonObject() << QByteArray("Wed, 21 Oct 2026 07:28:00 GMT") << 60.0;
        QTest::newRow("header huge") << QJsonObject() << QByteArray("100000") << 3600.0;
    }
    void retryDelays()
    {
        QFETCH(QJsonObject, result);
        QFETCH(QByteArray, header);
        QFETCH(double, seconds);
        CloudKitResponse response;
        response.status = 429;
        // An empty value in the table stands for an answer without the header.
        if (!header.isEmpty())
            response.headers.append({"Retry-After", header});
        QCOMPARE(cloudKitRetryAfter(result, response), seconds);
        MemoryCloudKitSession session(QStringLiteral("k"), std::nullopt);
        // The delay has been checked on its own; now the same answer goes the way a real error
        // does, from code to StorageError, and must bring out the same number of seconds.
        result.insert(QStringLiteral("serverErrorCode"), QStringLiteral("THROTTLED"));
        const StorageError error = cloudKitError(session, *cloudKitErrorCode(result, response), result, response);
        QCOMPARE(error.kind(), int(StorageError::rateLimited));
        QCOMPARE(error.retryAfter(), seconds);
    }

    // Asset transfers are judged by the HTTP status, with no CloudKit code involved. The message
    // names the operation and the status, and a delay other than 0 comes only with rateLimited: 5
    // from the header, or the default of 60.
    void assetTransferErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("retry");
        QTest::newRow("404") << 404 << QByteArray() << int(StorageError::corrupt) << "CloudKit download 404" << 0.0;
        QTest::newRow("500") << 500 << QByteArray() << int(StorageError::unavailable) << "CloudKit download 500" << 0.0;
        QTest::newRow("429") << 429 << QByteArray("5") << int(StorageError::rateLimited) << "" << 5.0;
        QTest::newRow("503 no header") << 503 << QByteArray() << int(StorageError::rateLimited) << "" << 60.0;
    }
    void assetTransferErrors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, header);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(double, retry);
        HttpResponse response;
        response.status = status;
        if (!header.isEmpty())
            response.headers.append({"Retry-After", header});
        // No session is passed in, so a failed transfer can't touch the web-auth token.
        const StorageError error = cloudKitHttpError(response, "download");
        QCOMPARE(error.kind(), kind);
        QCOMPARE(error.message(), message);
        QCOMPARE(error.retryAfter(), retry);
    }

    void links_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("loopback");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << QJsonValue("https://cvws.icloud-content.com/B/x?o=1") << false << true;
        QTest::newRow("http") << QJsonValue("http://cvws.icloud-content.com/B/x") << false << false;
        QTest::newRow("http loopback not allowed") << QJsonValue("http://127.0.0.1:8/x") << false << false;
        QTest::newRow("http loopback allowed") << QJsonValue("http://127.0.0.1:8/x") << true << true;
        QTest::newRow("http localhost") << QJsonValue("http://localhost:8/x") << true << false;
        QTest::newRow("user info") << QJsonValue("https://user:pw@example.com/x") << false << false;
        QTest::newRow("no host") << QJsonValue("https:///x") << false << false;
        QTest::newRow("file") << QJsonValue("file:///etc/passwd") << true << false;
        QTest::newRow("empty") << QJsonValue("") << false << false;
        QTest::newRow("number") << QJsonValue(5) << false << false;
        // The prefix is 20 characters long, so this link has 16404.
        QTest::newRow("too long") << QJsonValue("https://example.com/" + QString(16384, u'a')) << false << false;
    }
    void links()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, loopback);
        QFETCH(bool, accepted);
        // storageFailure gives kind -1 when nothing was thrown, so an accepted link shows as -1.
        const auto failure = storageFailure([&] { checkCloudKitLink(value, loopback); });
        if (accepted) {
            QCOMPARE(failure.kind, -1);
        } else {
            QCOMPARE(failure.kind, int(StorageError::corrupt));
            // The message is fixed and repeats no part of the refused link.
            QCOMPARE(failure.message, QStringLiteral("CloudKit link"));
        }
    }

    // There are three outcomes: no address when someone is signed in, the address of the sign-in
    // page when nobody is, and an error for the rest. An empty page with kind -1 is the first of
    // these.
    void caller_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("loopback");
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("kind");
        QTest::newRow("signed in") << 200 << QByteArray("{\"userRecordName\":\"_u\"}") << false << "" << -1;
        QTest::newRow("sign-in page") << 421
                                      << QByteArray("{\"serverErrorCode\":\"AUTHENTICATION_REQUIRED\",\"redirectURL\":\"https://idmsa.apple.com/x\"}")
                                      << false << "https://idmsa.apple.com/x" << -1;
        // The sign-in page goes through the same link rules as in links(), so plain http is
        // corrupt here and accepted in the next row, where loopback is allowed.
        QTest::newRow("http page") << 421
                                   << QByteArray("{\"serverErrorCode\":\"AUTHENTICATION_REQUIRED\",\"redirectURL\":\"http://127.0.0.1:9/x\"}")
                                   << false << "" << int(StorageError::corrupt);
        QTest::newRow("http loopback page") << 421
                                            << QByteArray("{\"serverErrorCode\":\"AUTHENTICATION_REQUIRED\",\"redirectURL\":\"http://127.0.0.1:9/x\"}")
                                            << true << "http://127.0.0.1:9/x" << -1;
        QTest::newRow("no page") << 421 << QByteArray("{\"serverErrorCode\":\"AUTHENTICATION_REQUIRED\"}") << false << ""
                                 << int(StorageError::authenticationRequired);
        // A page is only handed out for AUTHENTICATION_REQUIRED. With AUTHENTICATION_FAILED the
        // answer is an error although it carries a redirectURL.
        QTest::newRow("failed with a page") << 401
                                            << QByteArray("{\"serverErrorCode\":\"AUTHENTICATION_FAILED\",\"redirectURL\":\"https://idmsa.apple.com/x\"}")
                                            << false << "" << int(StorageError::authenticationRequired);
        QTest::newRow("throttled") << 503 << QByteArray() << false << "" << int(StorageError::rateLimited);
    }
    void caller()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, loopback);
        QFETCH(QString, page);
        QFETCH(int, kind);
        MemoryCloudKitSession session(QStringLiteral("k"), std::nullopt);
        RecordingTransport transport;
        transport.response.status = status;
        transport.response.body = body;
        std::optional<QUrl> answer;
        const auto failure = storageFailure([&] { answer = cloudKitCaller(session, transport, {base, loopback}); });
        QCOMPARE(failure.kind, kind);
        QCOMPARE(transport.requests.first().method, QByteArray("GET"));
        // A signed-in answer has no address, which value_or turns into an empty one to match the
        // table's "". When an error was thrown, answer was never set, so only the kind is
        // compared.
        if (kind < 0)
            QCOMPARE(answer.value_or(QUrl()).toString(), page);
    }

    void callerOnTheStandIn()
    {
        CloudKitFake fake;
        const QString failed = fake.start(QStringLiteral(VELMORA_CLOUDKIT_FAKE));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        auto signedIn = fake.session();
        const QString before = *signedIn->webAuthToken();
        QCOMPARE(cloudKitCaller(*signedIn, *std::make_shared<NetworkTransport>(), fake.endpoint()), std::nullopt);
        QVERIFY(signedIn->webAuthToken() != before);
        QCOMPARE(signedIn->webAuthToken(), std::optional<QString>(fake.webToken()));

        // Without a token the call doesn't fail: it returns the sign-in page.
        MemoryCloudKitSession nobody(CloudKitFake::apiToken(), std::nullopt);
        NetworkTransport transport;
        const std::optional<QUrl> page = cloudKitCaller(nobody, transport, fake.endpoint());
        QCOMPARE(page.value_or(QUrl()).host(), QStringLiteral("idmsa.apple.com"));
        const QJsonObject request = fake.requests().last();
        QCOMPARE(request.value("database").toString(), QStringLiteral("public"));
        QVERIFY(!request.value("query").toString().contains(QLatin1String("ckWebAuthToken")));
    }

    // ckWebAuthToken is preferred over ckSession wherever the two stand in the query. A value
    // counts only if it decodes cleanly to 1 to 16384 visible ASCII characters, the same limits as
    // for the rotating header; otherwise the search goes on.
    void callbackToken_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<QString>>("token");
        using T = std::optional<QString>;
        QTest::newRow("web auth") << "velmora://icloud?ckWebAuthToken=abc%2Bd" << T("abc+d");
        QTest::newRow("session before web auth") << "velmora://icloud?ckSession=s1&ckWebAuthToken=w1" << T("w1");
        QTest::newRow("session only") << "velmora://icloud?x=1&ckSession=s1" << T("s1");
        // The empty first value is passed over and w2 is taken. In the next row both are usable,
        // and the first wins.
        QTest::newRow("first usable counts") << "velmora://icloud?ckWebAuthToken=&ckWebAuthToken=w2" << T("w2");
        QTest::newRow("first occurrence") << "velmora://icloud?ckWebAuthToken=w1&ckWebAuthToken=w2" << T("w1");
        QTest::newRow("broken escape at the end") << "velmora://icloud?ckWebAuthToken=abc%4" << T();
        // A broken escape makes only its own value unusable, so the session token still serves.
        QTest::newRow("broken escape, session used") << "velmora://icloud?ckWebAuthToken=abc%4&ckSession=s" << T("s");
        QTest::newRow("after #") << "velmora://icloud?a=1#ckWebAuthToken=w" << T();
        // The query starts at the first "?" even if a "#" comes before it. Python's urlsplit would
        // see a fragment and no query here, so this address isn't among those compared with
        // Python.
        QTest::newRow("query after #") << "velmora://icloud#x?ckWebAuthToken=w" << T("w");
        QTest::newRow("no query") << "velmora://icloud" << T();
        // A plus is kept as it is and not read as a space, since tokens may contain one.
        QTest::newRow("plus stays") << "velmora://icloud?ckWebAuthToken=a+b" << T("a+b");
        // The escape is valid, but the decoded value has a space in it, so it is refused after
        // decoding.
        QTest::newRow("space") << "velmora://icloud?ckWebAuthToken=a%20b" << T();
        QTest::newRow("non-ASCII") << "velmora://icloud?ckWebAuthToken=%C3%A9" << T();
        QTest::newRow("key case") << "velmora://icloud?CKWEBAUTHTOKEN=w" << T();
        QTest::newRow("= first") << "velmora://icloud?=w&ckSession=s" << T("s");
        QTest::newRow("16384") << "velmora://icloud?ckWebAuthToken=" + QString(16384, u'w') << T(QString(16384, u'w'));
        QTest::newRow("16385") << "velmora://icloud?ckWebAuthToken=" + QString(16385, u'w') << T();
    }
    void callbackToken()
    {
        QFETCH(QString, url);
        QFETCH(std::optional<QString>, token);
        // The address goes in as plain text, so its escapes reach the decoder as they were
        // written.
        QCOMPARE(webAuthTokenFromUrl(url), token);
    }

    // Python reads well-formed callbacks the same: urlsplit, then unquote without "+" to space.
    void callbackTokenAgreesWithPython()
    {
        // None of these addresses repeats a key or has a broken escape, where the two sides follow
        // different rules. The last shows both kinds of plus: a+b%2b gives a+b+.
        const QStringList urls{QStringLiteral("velmora://icloud?ckWebAuthToken=abc%2Bd%2F%3D&x=1"),
                               QStringLiteral("velmora://icloud/cb?ckSession=s1&ckWebAuthToken=w%7E1#frag"),
                               QStringLiteral("velmora://icloud?ckSession=s%21%40&y"),
                               QStringLiteral("velmora://icloud?ckWebAuthToken=a+b%2b")};
        // The script keeps the first value of each key and then prefers ckWebAuthToken. Strict
        // errors are asked for because unquote would otherwise put replacement characters in place
        // of bad UTF-8.
        const QList<QJsonValue> expected = python(
            QStringLiteral("  query = urllib.parse.urlsplit(text).query\n"
                           "  found = {}\n"
                           "  for part in query.split('&'):\n"
                           "    key, eq, value = part.partition('=')\n"
                           "    if eq and key and key not in found:\n"
                           "      found[key] = urllib.parse.unquote(value, errors='strict')\n"
                           "  return found.get('ckWebAuthToken', found.get('ckSession'))"),
            urls);
        QCOMPARE(expected.size(), urls.size());
        // Each address holds a token, so if ours came back without one, the empty string used
        // instead would differ from Python's answer.
        for (qsizetype i = 0; i < urls.size(); ++i)
            QCOMPARE(webAuthTokenFromUrl(urls.at(i)).value_or(QString()), expected.at(i).toString());
    }

    // No value means the text can't be decoded: an escape is broken or the bytes aren't valid
    // UTF-8. Nothing is repaired or replaced, so a caller can tell a bad name from a good one.
    void percentDecoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("decoded");
        using T = std::optional<QString>;
        QTest::newRow("slash") << "a%2Fb" << T("a/b");
        QTest::newRow("lower hex") << "a%2fb" << T("a/b");
        QTest::newRow("two-byte") << "%C3%A9t%C3%A9" << T(QStringLiteral("été"));
        QTest::newRow("literal non-ASCII") << QStringLiteral("é%20x") << T(QStringLiteral("é x"));
        // The first two bytes of a three-byte character.
        QTest::newRow("cut short multi-byte") << "%E2%82" << T();
        QTest::newRow("lone continuation") << "%80" << T();
        // A two-byte spelling of "/", which strict UTF-8 forbids. Accepting it would let one
        // character have two encodings.
        QTest::newRow("overlong") << "%C0%AF" << T();
        // These bytes spell U+D800, half of a surrogate pair, which UTF-8 may not encode.
        QTest::newRow("surrogate") << "%ED%A0%80" << T();
        QTest::newRow("non-hex") << "%G1" << T();
        QTest::newRow("one char after %") << "ab%4" << T();
        QTest::newRow("% at the end") << "ab%" << T();
        QTest::newRow("plus") << "a+b" << T("a+b");
        // Empty text decodes to an empty string, which is not the same as failing.
        QTest::newRow("empty") << "" << T("");
        // The result is a string of length one that holds a null character; it must not be cut to
        // nothing.
        QTest::newRow("nul") << "%00" << T(QString(QChar(0)));
    }
    void percentDecoding()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, decoded);
        QCOMPARE(percentDecode(text), decoded);
    }

    void percentDecodingAgreesWithPython()
    {
        // The edges of UTF-8: %F0%9F%98%80 needs a surrogate pair in a QString, %EF%BB%BF is a
        // byte order mark that must be kept, and %F4%90%80%80 would be U+110000, just past the
        // last code point.
        const QStringList names{QStringLiteral("items%2Fnote%2Fa.json"), QStringLiteral("%C3%A9t%C3%A9%2F%F0%9F%98%80"),
                                QStringLiteral("%EF%BB%BFbom"), QStringLiteral("a%5Fb-c.d~e"),
                                QStringLiteral("%E2%82"), QStringLiteral("%ED%A0%80"), QStringLiteral("%C0%AF"),
                                QStringLiteral("%F4%90%80%80")};
        // unquote_to_bytes leaves broken escapes standing where percentDecode refuses them, so the
        // inputs have none; only the UTF-8 rules are compared. A decoding failure comes back as
        // None.
        const QList<QJsonValue> expected = python(
            QStringLiteral("  try:\n"
                           "    return urllib.parse.unquote_to_bytes(text).decode('utf-8')\n"
                           "  except UnicodeDecodeError:\n"
                           "    return None"),
            names);
        QCOMPARE(expected.size(), names.size());
        for (qsizetype i = 0; i < names.size(); ++i) {
            const std::optional<QString> ours = percentDecode(names.at(i));
            // Both sides must first agree on whether the text decodes at all, and only then on the
            // result.
            QCOMPARE(ours.has_value(), !expected.at(i).isNull());
            if (ours)
                QCOMPARE(*ours, expected.at(i).toString());
        }
    }

    // Two sessions of one stored token share its request mutex: on two threads their requests
    // never overlap at the stand-in, and each carries the token the other's last answer brought.
    void sharedMutexNeverOverlaps()
    {
        CloudKitFake fake;
        const QString failed = fake.start(QStringLiteral(VELMORA_CLOUDKIT_FAKE));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        fake.control(QStringLiteral("config"), {{"delay", 0.01}, {"log_requests", false}});
        // Declared before the sessions, which keep a reference to it, so it is destroyed after
        // them.
        std::mutex shared;
        auto store = std::make_shared<std::optional<QString>>(fake.webToken());
        SharedMutexSession first(shared, QString());
        SharedMutexSession second(shared, QString());
        // Both stores have to be set before the threads start, since reading the token
        // dereferences them. The empty tokens passed above are not used.
        first.m_store = store;
        second.m_store = store;
        // Counted from both threads, hence atomic.
        std::atomic<int> failures{0};
        const auto work = [&](CloudKitSession &session) {
            NetworkTransport transport;
            for (int i = 0; i < 25; ++i) {
                try {
                    if (cloudKitCaller(session, transport, fake.endpoint()))
                        ++failures;
                } catch (const StorageError &) {
                    ++failures;
                }
            }
        };
        // QThread::create copies its arguments; std::ref makes the thread work on the session
        // itself.
        std::unique_ptr<QThread> a(QThread::create(work, std::ref(first)));
        std::unique_ptr<QThread> b(QThread::create(work, std::ref(second)));
        a->start();
        b->start();
        QVERIFY(a->wait(60000));
        QVERIFY(b->wait(60000));
        QCOMPARE(failures.load(), 0);
        QCOMPARE(fake.state().value("overlaps").toInt(), 0);
        QCOMPARE(*store, std::optional<QString>(fake.webToken()));
    }
};

// The moc output is included after this because the Q_OBJECT class is declared in a .cpp file;
// without it the class would have no meta-object for Qt Test to find the slots in.
VELM_TEST_GUILESS_MAIN(CloudKitTest)
#include "tst_cloudkit.moc"

} // namespace tst_cloudkit

// The request and response records, the transport's and the storage error, and how token-source
// failures reach web-service clients.

#include "sync/transport/httptransport.h"
#include "sync/transport/storageerror.h"
#include "tests/testmain.h"

#include <QTcpServer>
#include <QTest>

namespace tst_httptransport {

using namespace velm::sync;

namespace {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// Runs fail before it hands out its token, so a test chooses which exception leaves token(). While
// fail is unset, the token is "t".
struct ThrowingSource : AccessTokenSource {
    std::function<void()> fail;
    QString token() override
    {
        // Calling an empty std::function throws std::bad_function_call, so this check is what lets
        // a fresh source succeed.
        if (fail)
            fail();
        return QStringLiteral("t");
    }
    bool invalidate() override { return false; }
};

} // namespace

// Slots whose names end in _data fill a table, and Qt Test runs the slot of the matching name once
// per row, fetching columns by name. The tests need no outside server: they work on plain values,
// apart from the cancel test, which aims at a closed port on this machine.
class TestHttpTransport : public QObject {
    Q_OBJECT

private slots:
    void setHeaderReplacesAnyCase()
    {
        HttpRequest request(QByteArrayLiteral("POST"), QUrl(QStringLiteral("https://example.com/x")), 1234);
        QCOMPARE(request.timeout, 1234);
        QVERIFY(request.headers.isEmpty());
        request.setHeader("Content-Type", "text/plain");
        request.setHeader("Accept", "*/*");
        request.setHeader("content-TYPE", "application/json");
        // The old "Content-Type" entry is gone and the new one stands at the end, in the spelling
        // of the last call. The list is in parentheses because its commas would otherwise split
        // the macro's arguments.
        QCOMPARE(request.headers, (QList<std::pair<QByteArray, QByteArray>>{{"Accept", "*/*"}, {"content-TYPE", "application/json"}}));
    }

    void retryAfter_data()
    {
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<double>("seconds");
        using H = QList<std::pair<QByteArray, QByteArray>>;
        QTest::newRow("120") << H{{"Retry-After", "120"}} << 120.0;
        QTest::newRow("spaces and fraction") << H{{"retry-after", "  1.5 "}} << 1.5;
        // 60.0 in this table is the fallback that the test passes to retryAfter(), not something
        // read from the header. A negative wait, a date and a missing header all end there.
        QTest::newRow("negative") << H{{"Retry-After", "-5"}} << 60.0;
        QTest::newRow("date") << H{{"Retry-After", "Fri, 31 Dec 2027 23:59:59 GMT"}} << 60.0;
        QTest::newRow("missing") << H{{"Content-Type", "x"}} << 60.0;
        QTest::newRow("first wins") << H{{"RETRY-AFTER", "7"}, {"Retry-After", "9"}} << 7.0;
        QTest::newRow("infinite") << H{{"Retry-After", "inf"}} << 60.0;
    }

    void retryAfter()
    {
        QFETCH(Headers, headers);
        QFETCH(double, seconds);
        HttpResponse response;
        response.status = 429;
        response.headers = headers;
        QCOMPARE(response.retryAfter(60), seconds);
    }

    void headerLookup()
    {
        HttpResponse response;
        response.headers = {{"Location", "a"}, {"location", "b"}};
        // With duplicates the first entry wins, whatever the case of either name; a name that is
        // absent gives an empty value.
        QCOMPARE(response.header("LOCATION"), QByteArray("a"));
        QVERIFY(response.header("Etag").isEmpty());
    }

    void storageErrors_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("described");
        QTest::newRow("corrupt item") << int(StorageError::corrupt) << "item" << "corrupt(item)";
        QTest::newRow("offline") << int(StorageError::offline) << "" << "offline";
        // The kind is a plain int, so a number outside the enumeration can be constructed; it is
        // described by the general word "storage".
        QTest::newRow("outside the list") << 12 << "" << "storage";
        QTest::newRow("account sign-in") << int(StorageError::accountSignInRequired) << "" << "accountSignInRequired";
    }

    void storageErrors()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(QString, described);
        const StorageError error(kind, message);
        QCOMPARE(error.describe(), described);
        // what() carries the name without the message: "corrupt(item)" is cut at the parenthesis
        // to "corrupt". Descriptions without a parenthesis are compared whole.
        QCOMPARE(QString::fromLatin1(error.what()), described.section(u'(', 0, 0));
    }

    void transportToStorage_data()
    {
        QTest::addColumn<int>("transportKind");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<int>("storageKind");
        QTest::addColumn<QString>("message");
        // The detail "network 3" is dropped on the way, since the kind already says offline.
        QTest::newRow("offline") << int(TransportError::offline) << "network 3" << int(StorageError::offline) << "";
        QTest::newRow("timed out") << int(TransportError::timedOut) << "" << int(StorageError::offline) << "";
        // Cancelling shares its kind with being offline, so the message is all that tells the two
        // apart.
        QTest::newRow("cancelled") << int(TransportError::cancelled) << "" << int(StorageError::offline) << "cancelled";
        QTest::newRow("tls") << int(TransportError::failed) << "tls" << int(StorageError::unavailable) << "tls";
        QTest::newRow("failed without detail") << int(TransportError::failed) << "" << int(StorageError::unavailable)
                                               << "network";
    }

    void transportToStorage()
    {
        QFETCH(int, transportKind);
        QFETCH(QString, detail);
        QFETCH(int, storageKind);
        QFETCH(QString, message);
        const StorageError error = storageErrorFromTransport(TransportError(transportKind, detail));
        QCOMPARE(error.kind(), storageKind);
        QCOMPARE(error.message(), message);
        QCOMPARE(error.retryAfter(), 0.0);
    }

    void fetchingTokens()
    {
        ThrowingSource source;
        QCOMPARE(fetchAccessToken(source), QStringLiteral("t"));
        // Sets the failure, fetches once and returns the kind and message of the StorageError, or
        // -1 if nothing was thrown. Another exception type would escape and fail the test. The
        // failure stays set afterwards, which is why the plain success is checked first.
        const auto kindOf = [&](std::function<void()> fail) {
            source.fail = std::move(fail);
            try {
                fetchAccessToken(source);
            } catch (const StorageError &error) {
                return std::make_pair(error.kind(), error.message());
            }
            return std::make_pair(-1, QString());
        };
        // A StorageError from the source comes through with its kind and message unchanged.
        QCOMPARE(kindOf([] { throw StorageError(StorageError::rateLimited, QStringLiteral("x")); }),
                 std::make_pair(int(StorageError::rateLimited), QStringLiteral("x")));
        QCOMPARE(kindOf([] { throw TransportError(TransportError::cancelled); }),
                 std::make_pair(int(StorageError::offline), QStringLiteral("cancelled")));
        // Other exceptions get a fixed message, so the text of what(), which here holds a token,
        // does not reach the caller.
        QCOMPARE(kindOf([] { throw std::runtime_error("refresh_token=secret"); }),
                 std::make_pair(int(StorageError::unavailable), QStringLiteral("token refresh")));
    }

    // Cancelling stops every send before it goes out, until the flag is cleared again.
    void networkTransportCancels()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        // The port is read before close(), because serverPort() returns 0 once the server has
        // stopped listening. After that nothing answers there and connecting is refused.
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
        closed.close();
        NetworkTransport transport;
        const HttpRequest request(QByteArrayLiteral("GET"), url, 1000);
        const auto kindOf = [&] {
            try {
                transport.send(request);
            } catch (const TransportError &error) {
                return error.kind();
            }
            return -1;
        };
        // The same request fails as offline before the cancel, so the different kind after it can
        // only come from the flag.
        QCOMPARE(kindOf(), int(TransportError::offline));
        transport.cancel();
        QVERIFY(transport.isCancelled());
        QCOMPARE(kindOf(), int(TransportError::cancelled));
        transport.clearCancel();
        QCOMPARE(kindOf(), int(TransportError::offline));
    }

    void resolvingUrls_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("url");
        QTest::newRow("slash added") << "https://api.box.com/2.0" << "folders/0" << QByteArray("https://api.box.com/2.0/folders/0");
        QTest::newRow("slash not doubled") << "https://api.box.com/2.0/" << "folders/0" << QByteArray("https://api.box.com/2.0/folders/0");
        // Decoding "%2F" would turn one segment, "x%2Fy", into two and name another resource.
        QTest::newRow("encoded segment kept") << "https://h.example/a%20b/" << "x%2Fy?q=1"
                                              << QByteArray("https://h.example/a%20b/x%2Fy?q=1");
        QTest::newRow("UTF-8 of the path") << "https://h.example" << "ü" << QByteArray("https://h.example/%C3%BC");
    }

    void resolvingUrls()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QByteArray, url);
        QCOMPARE(resolveUrl(QUrl(base), path).toEncoded(), url);
    }

    void percentEncoding()
    {
        QCOMPARE(percentEncode(QStringLiteral("AZaz09-._~")), QStringLiteral("AZaz09-._~"));
        QCOMPARE(percentEncode(QStringLiteral("a b/c?d=e&f#g+%")), QStringLiteral("a%20b%2Fc%3Fd%3De%26f%23g%2B%25"));
        // The emoji is two UTF-16 units in a QString but one character of four UTF-8 bytes, F0 9F
        // 98 80, so the pair has to be encoded together.
        QCOMPARE(percentEncode(QStringLiteral("Zoë 😀")), QStringLiteral("Zo%C3%AB%20%F0%9F%98%80"));
        QCOMPARE(percentEncode(QString()), QString());
    }

    void conflictErrors()
    {
        const StorageError known = velm::storage::conflictError(QStringLiteral("rev-7"));
        QCOMPARE(known.kind(), int(StorageError::conflict));
        QVERIFY(known.message().isEmpty());
        // The revision travels in detail() while the message stays empty; without a revision,
        // detail() holds no value rather than an empty text.
        QCOMPARE(known.detail(), std::optional<QString>(QStringLiteral("rev-7")));
        QCOMPARE(known.retryAfter(), 0.0);
        QVERIFY(!velm::storage::conflictError(std::nullopt).detail());
    }
};

VELM_TEST_GUILESS_MAIN(TestHttpTransport)

#include "tst_httptransport.moc"

} // namespace tst_httptransport

// The network transport against a real web server on this machine: redirects as curl follows
// them, time-outs, cancellation, cookies, the proxy, TLS, body limits, bearer tokens and two
// threads at once.

#include "sync/transport/httptransport.h"
#include "sync/transport/storageerror.h"
#include "tests/sync/transport/httpfake.h"
#include "tests/residentmemory.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <thread>

namespace tst_networktransport {

using namespace velm::sync;
using velm::testing::HttpFake;

namespace {

struct Outcome {
    std::optional<HttpResponse> response;
    int kind = -1;
    QString detail;
};

Outcome attempt(HttpTransport &transport, const HttpRequest &request)
{
    Outcome outcome;
    try {
        outcome.response = transport.send(request);
    } catch (const TransportError &error) {
        outcome.kind = error.kind();
        outcome.detail = error.detail();
    }
    return outcome;
}

QString quoted(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// What a hop saw, as the comparison with curl reads it.
QStringList hopsOf(const QList<QJsonObject> &requests)
{
    QStringList hops;
    for (const QJsonObject &request : requests) {
        hops.append(QStringLiteral("%1 %2 body=%3 auth=%4")
                        .arg(request.value("server").toString(), request.value("method").toString(),
                             request.value("body").toString(),
                             request.value("auth").isNull() ? QStringLiteral("none")
                                                            : request.value("auth").toString()));
    }
    return hops;
}

// Hands out "stale" until it is invalidated, then "good" (or "stale" again when it stays stale).
struct Tokens : AccessTokenSource {
    bool staysStale = false;
    int invalidated = 0;
    QString token() override
    {
        return invalidated && !staysStale ? QStringLiteral("good") : QStringLiteral("stale");
    }
    bool invalidate() override { return invalidated++ > 0; }
};

using velm::testing::resetPeak;
using velm::testing::statusBytes;

// How much the process grew, at its peak, while the request was sent on a thread of its own:
// that thread's connections go with it, so an answer given up on the way is not still being
// read when the next is measured.
qint64 peakGrowthOf(HttpTransport &transport, const HttpRequest &request, Outcome &outcome)
{
    if (!resetPeak())
        return -1;
    const qint64 before = statusBytes("VmRSS");
    std::unique_ptr<QThread> thread(QThread::create([&] { outcome = attempt(transport, request); }));
    thread->start();
    thread->wait();
    return before > 0 ? statusBytes("VmHWM") - before : -1;
}

int closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort(); // closed again when server goes
}

} // namespace

class NetworkTransportTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    HttpFake fake;

    QString at(const char *server, const QString &path,
               const QString &host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("http://%1:%2%3").arg(host).arg(fake.port(server)).arg(path);
    }

    HttpRequest get(const QString &url, int timeout = 20000) const
    {
        return HttpRequest(QByteArrayLiteral("GET"), QUrl(url), timeout);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        const QString failed = fake.start(folder.path());
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    void init() { fake.take(); }

    void returnsEveryStatusAsAnAnswer_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("404") << "/status/404" << 404;
        QTest::newRow("500") << "/status/500" << 500;
        QTest::newRow("300") << "/loc/300?/end" << 300;
        QTest::newRow("304") << "/loc/304?/end" << 304;
        QTest::newRow("301 without Location") << "/status/301" << 301;
        QTest::newRow("204") << "/status/204" << 204;
    }

    void returnsEveryStatusAsAnAnswer()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        NetworkTransport transport;
        const Outcome outcome = attempt(transport, get(at("a", path)));
        QVERIFY2(outcome.response, qPrintable(outcome.detail));
        QCOMPARE(outcome.response->status, status);
        QCOMPARE(fake.take(1).size(), 1); // nothing was followed
    }

    void sendsItsOwnUserAgentUnlessGivenOne()
    {
        NetworkTransport transport;
        QVERIFY(attempt(transport, get(at("a", "/end"))).response);
        HttpRequest own = get(at("a", "/end"));
        own.setHeader("user-agent", "Other/2");
        QVERIFY(attempt(transport, own).response);
        const QList<QJsonObject> seen = fake.take(2);
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[0].value("agent").toString(), QString("Velmora/1.0.0 (Windows)"));
        QCOMPARE(seen[1].value("agent").toString(), QString("Other/2"));
    }

    void bodiesAndHeadersArrive()
    {
        NetworkTransport transport;
        HttpRequest post(QByteArrayLiteral("POST"), QUrl(at("a", "/echo")), 20000);
        const Outcome empty = attempt(transport, post);
        QVERIFY(empty.response);
        post.method = "PATCH";
        post.body = "änderung";
        post.setHeader("X-Velmora-Test", "kept");
        const Outcome patched = attempt(transport, post);
        QVERIFY(patched.response);
        QCOMPARE(patched.response->body, QByteArray("PATCH /echo änderung"));
        const QList<QJsonObject> seen = fake.take(2);
        QCOMPARE(seen[0].value("length").toString(), QString("0")); // an empty POST still carries a body
        QCOMPARE(seen[1].value("custom").toString(), QString("kept"));

        const Outcome headers = attempt(transport, get(at("a", "/headers")));
        QVERIFY(headers.response);
        QCOMPARE(headers.response->header("x-one"), QByteArray("1"));
        QCOMPARE(headers.response->body, QByteArray("h"));
    }

    // Chains of redirects of a POST with a body and a bearer token: each hop sees the method, body
    // and "Authorization" that curl -L sends it.
    void redirectsAsCurlDoes_data()
    {
        QTest::addColumn<QStringList>("chain"); // "status server host" per hop, then "server host" at the end
        QTest::newRow("307 308") << QStringList{"307 a 127.0.0.1", "308 a 127.0.0.1", "a 127.0.0.1"};
        QTest::newRow("301") << QStringList{"301 a localhost", "a localhost"};
        QTest::newRow("302") << QStringList{"302 a localhost", "a localhost"};
        QTest::newRow("303") << QStringList{"303 a localhost", "a localhost"};
        QTest::newRow("302 to another port") << QStringList{"302 a localhost", "b localhost"};
        QTest::newRow("307 to another port") << QStringList{"307 a localhost", "b localhost"};
        QTest::newRow("308 to another host") << QStringList{"308 a localhost", "a 127.0.0.1"};
        QTest::newRow("307 host in other letters")
            << QStringList{"307 a localhost", "308 a LocalHost", "a LOCALHOST"};
        QTest::newRow("all five") << QStringList{"301 a localhost", "302 a LOCALHOST", "307 a localhost",
                                                 "303 a localhost", "308 b localhost", "b LocalHost"};
        QTest::newRow("308 307 across ports")
            << QStringList{"308 a localhost", "307 b localhost", "b localhost"};
    }

    void redirectsAsCurlDoes()
    {
        QFETCH(QStringList, chain);
        const QStringList last = chain.last().split(' ');
        QString url = at(last[0].toLatin1(), "/end", last[1]);
        for (qsizetype k = chain.size() - 2; k >= 0; --k) {
            const QStringList hop = chain[k].split(' ');
            url = at(hop[1].toLatin1(), QStringLiteral("/r/%1/%2").arg(hop[0], quoted(url)), hop[2]);
        }
        NetworkTransport transport;
        HttpRequest post(QByteArrayLiteral("POST"), QUrl(url), 20000);
        post.setHeader("Content-Type", "application/json");
        post.setHeader("Authorization", "Bearer abc");
        post.body = R"({"n":1})";
        const Outcome outcome = attempt(transport, post);
        QVERIFY2(outcome.response, qPrintable(outcome.detail));
        QCOMPARE(outcome.response->status, 200);
        QCOMPARE(outcome.response->body, QByteArray("end"));
        const QStringList ours = hopsOf(fake.take(int(chain.size())));

        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {"-sS", "-o", "/dev/null", "-L", "--noproxy", "*", "-H", "Content-Type: application/json",
                    "-H", "Authorization: Bearer abc", "--data-binary", R"({"n":1})", url});
        QVERIFY(curl.waitForFinished(30000));
        QCOMPARE(curl.exitCode(), 0);
        const QStringList curls = hopsOf(fake.take(int(chain.size())));
        QCOMPARE(ours.size(), chain.size());
        QCOMPARE(ours, curls);
    }

    void redirectRules()
    {
        NetworkTransport transport;
        // A 302 to a POST with JSON: a GET without body or type. A 307 to a PUT: the same PUT.
        HttpRequest post(QByteArrayLiteral("POST"), QUrl(at("a", "/r/302/%2Fend")), 20000);
        post.setHeader("Content-Type", "application/json");
        post.setHeader("X-Velmora-Test", "custom");
        post.body = "{}";
        QVERIFY(attempt(transport, post).response);
        HttpRequest put = post;
        put.method = "PUT";
        put.url = QUrl(at("a", "/r/307/%2Fend"));
        QVERIFY(attempt(transport, put).response);
        HttpRequest head(QByteArrayLiteral("HEAD"), QUrl(at("a", "/r/303/%2Fend")), 20000);
        const Outcome headed = attempt(transport, head);
        QVERIFY2(headed.response, qPrintable(headed.detail));
        QCOMPARE(headed.response->status, 200);
        HttpRequest get301 = get(at("a", "/r/301/%2Fend"));
        QVERIFY(attempt(transport, get301).response);
        const QList<QJsonObject> seen = fake.take(8);
        QCOMPARE(seen.size(), 8);
        QCOMPARE(seen[1].value("method").toString(), QString("GET"));
        QCOMPARE(seen[1].value("body").toString(), QString());
        QVERIFY(seen[1].value("type").isNull());
        QVERIFY(seen[1].value("length").isNull());
        QCOMPARE(seen[1].value("custom").toString(), QString("custom"));
        QCOMPARE(seen[3].value("method").toString(), QString("PUT"));
        QCOMPARE(seen[3].value("body").toString(), QString("{}"));
        QCOMPARE(seen[3].value("type").toString(), QString("application/json"));
        QCOMPARE(seen[3].value("custom").toString(), QString("custom"));
        QCOMPARE(seen[4].value("method").toString(), QString("HEAD"));
        QCOMPARE(seen[5].value("method").toString(), QString("GET"));
        QCOMPARE(seen[7].value("method").toString(), QString("GET"));

        // Once the origin changed, "Authorization" stays behind, also when the chain comes back.
        const QString back = at("b", "/r/307/" + quoted(at("a", "/end")));
        HttpRequest token = get(at("a", "/r/307/" + quoted(back)));
        token.setHeader("Authorization", "Bearer abc");
        QVERIFY(attempt(transport, token).response);
        const QStringList hops = hopsOf(fake.take(3));
        QCOMPARE(hops, (QStringList{"a GET body= auth=Bearer abc", "b GET body= auth=none",
                                    "a GET body= auth=none"}));

        // A relative Location resolves against the request's URL.
        QCOMPARE(attempt(transport, get(at("a", "/loc/302?../echo"))).response->body,
                 QByteArray("GET /echo "));
    }

    void redirectLimitsAndRefusals_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("detail"); // empty: followed
        QTest::newRow("ten") << "/count/10"
                             << "";
        QTest::newRow("eleven") << "/count/11"
                                << "redirects";
        QTest::newRow("ftp") << "/loc/302?ftp://127.0.0.1/x"
                             << "redirect";
        QTest::newRow("no scheme we speak") << "/loc/307?file:///etc/passwd"
                                            << "redirect";
        QTest::newRow("invalid") << "/loc/302?http://[127.0.0.1/x"
                                 << "redirect";
    }

    void redirectLimitsAndRefusals()
    {
        QFETCH(QString, path);
        QFETCH(QString, detail);
        NetworkTransport transport;
        const Outcome outcome = attempt(transport, get(at("a", path)));
        if (detail.isEmpty()) {
            QVERIFY2(outcome.response, qPrintable(outcome.detail));
            QCOMPARE(outcome.response->body, QByteArray("counted"));
            QCOMPARE(fake.take(11).size(), 11);
        } else {
            QVERIFY(!outcome.response);
            QCOMPARE(outcome.kind, int(TransportError::failed));
            QCOMPARE(outcome.detail, detail);
            QCOMPARE(QByteArray(TransportError(outcome.kind).what()), QByteArray("transport failed"));
        }
    }

    // The time-out bounds silence, and the deadline the whole exchange.
    void timeOuts()
    {
        NetworkTransport transport;
        for (int timeout : {0, -5}) {
            const Outcome outcome = attempt(transport, get(at("a", "/slow/300"), timeout));
            QCOMPARE(outcome.kind, int(TransportError::timedOut));
            QVERIFY(outcome.detail.isEmpty());
        }
        HttpRequest dripping = get(at("a", "/drip/14/100"), 600);
        dripping.deadline = 5000;
        const Outcome drip = attempt(transport, dripping);
        QVERIFY2(drip.response, qPrintable(drip.detail));
        QCOMPARE(drip.response->body, QByteArray(14, 'd'));
        HttpRequest stalling = get(at("a", "/stall/2000"), 600);
        stalling.deadline = 5000;
        const Outcome stall = attempt(transport, stalling);
        QCOMPARE(stall.kind, int(TransportError::timedOut));
        QVERIFY(stall.detail.isEmpty());
    }

    // However steadily an answer drips, it is given up at its deadline, which is the time-out's
    // unless the request says otherwise; a body that moves faster than the slowest rate buys the
    // time it takes.
    void deadlines_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("deadline");
        QTest::addColumn<bool>("through");
        QTest::addColumn<int>("within"); // ms the exchange takes at most
        QTest::newRow("a drip past the time-out") << "/drip/40/100" << 1000 << 0 << false << 2500;
        QTest::newRow("a drip past the deadline") << "/drip/40/100" << 20000 << 1000 << false << 2500;
        QTest::newRow("a drip inside the deadline") << "/drip/10/100" << 20000 << 5000 << true << 5000;
        // 2 MiB in 2 s, ten times the slowest rate, under a deadline of a quarter of that.
        QTest::newRow("a large body moving") << "/flow/20/104857/100" << 20000 << 500 << true << 8000;
        // 8 KiB in 2 s, an eighth of the slowest rate.
        QTest::newRow("a large body crawling") << "/flow/20/400/100" << 20000 << 500 << false << 1500;
    }

    void deadlines()
    {
        QFETCH(QString, path);
        QFETCH(int, timeout);
        QFETCH(int, deadline);
        QFETCH(bool, through);
        QFETCH(int, within);
        NetworkTransport transport;
        HttpRequest request = get(at("a", path), timeout);
        request.deadline = deadline;
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = attempt(transport, request);
        const qint64 took = clock.elapsed();
        QVERIFY2(took < within, qPrintable(QString::number(took)));
        if (through) {
            QVERIFY2(outcome.response, qPrintable(outcome.detail));
            QCOMPARE(outcome.response->status, 200);
            return;
        }
        QVERIFY(!outcome.response);
        QCOMPARE(outcome.kind, int(TransportError::timedOut));
        QCOMPARE(outcome.detail, QString("deadline"));
        QVERIFY(took >= std::max(deadline, deadline ? 0 : timeout));
        // Storage takes it as offline, for the pass to try again later.
        QCOMPARE(storageErrorFromTransport(TransportError(outcome.kind, outcome.detail)).kind(),
                 int(StorageError::offline));
    }

    void cancelling()
    {
        NetworkTransport transport;
        transport.cancel();
        const Outcome before = attempt(transport, get(at("a", "/end")));
        QCOMPARE(before.kind, int(TransportError::cancelled));
        QVERIFY(before.detail.isEmpty());
        QVERIFY(fake.take().isEmpty()); // nothing reached the server
        transport.clearCancel();
        QVERIFY(attempt(transport, get(at("a", "/end"))).response);
        fake.take(1);

        // Mid-request, from another thread: the waiting send gives up long before the answer.
        std::thread canceller([&transport] {
            QThread::msleep(300);
            transport.cancel();
        });
        QElapsedTimer clock;
        clock.start();
        const Outcome during = attempt(transport, get(at("a", "/slow/8000")));
        const qint64 waited = clock.elapsed();
        canceller.join();
        QCOMPARE(during.kind, int(TransportError::cancelled));
        QVERIFY2(waited < 4000, qPrintable(QString::number(waited)));
        QCOMPARE(attempt(transport, get(at("a", "/end"))).kind, int(TransportError::cancelled));
        transport.clearCancel();
    }

    void neitherKeepsNorSendsCookies()
    {
        NetworkTransport transport;
        const Outcome set = attempt(transport, get(at("a", "/cookie")));
        QVERIFY(set.response);
        QVERIFY(set.response->header("Set-Cookie").contains("session=secret"));
        HttpRequest again = get(at("a", "/end"));
        QVERIFY(attempt(transport, again).response);
        QVERIFY(attempt(transport, get(at("a", "/cookie"))).response);
        for (const QJsonObject &seen : fake.take(3))
            QVERIFY(seen.value("cookie").isNull());
    }

    void failuresBelowHttp()
    {
        NetworkTransport transport;
        const Outcome refused =
            attempt(transport, get(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort())));
        QCOMPARE(refused.kind, int(TransportError::offline));
        QCOMPARE(refused.detail, QString("network 1"));
        QCOMPARE(QByteArray(TransportError(refused.kind).what()), QByteArray("offline"));
        const Outcome huge = attempt(transport, get(at("a", "/huge")));
        QCOMPARE(huge.kind, int(TransportError::failed));
        QCOMPARE(huge.detail, QString("too large"));
    }

    // A status line is no promise of a whole answer: a proxy that drops the connection, a reset
    // and a body that won't unpack leave part of one, which must never pass for the whole.
    void answersCutShortAreFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        QTest::newRow("closed after 144 of 4000 bytes")
            << "/short" << int(TransportError::offline) << "network 2";
        QTest::newRow("reset after 144 of 4000 bytes")
            << "/reset" << int(TransportError::offline) << "network 2";
        QTest::newRow("gzip that doesn't unpack")
            << "/gzip/bad" << int(TransportError::failed) << "network 399";
        QTest::newRow("gzip cut half-way") << "/gzip/cut" << int(TransportError::failed) << "network 399";
        QTest::newRow("deflate that doesn't unpack") << "/deflate/bad" << int(TransportError::failed)
                                                     << "network 399";
    }

    void answersCutShortAreFailures()
    {
        QFETCH(QString, path);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        NetworkTransport transport;
        const Outcome outcome = attempt(transport, get(at("a", path)));
        QVERIFY2(!outcome.response, outcome.response ? outcome.response->body.constData() : "");
        QCOMPARE(outcome.kind, kind);
        QCOMPARE(outcome.detail, detail);
        // Storage sees a failure to try again later, not a corrupt repository.
        const StorageError mapped = storageErrorFromTransport(TransportError(outcome.kind, outcome.detail));
        QVERIFY(mapped.kind() == StorageError::offline || mapped.kind() == StorageError::unavailable);

        // The connection is not poisoned: the next request on the same thread gets its answer.
        const Outcome next = attempt(transport, get(at("a", "/end")));
        QVERIFY2(next.response, qPrintable(next.detail));
        QCOMPARE(next.response->body, QByteArray("end"));
    }

    // Chunked framing says where a body ends, over any Content-Length. An answer that also
    // promises more than its chunks hold contradicts itself, and a listing cut to a chunk's end
    // would read as whole: it is taken as cut short, to be asked again. One that promises no more
    // than came is read by its chunks.
    void chunkedAnswersUnderAContentLength_data()
    {
        QTest::addColumn<QString>("length");
        QTest::addColumn<bool>("whole");
        QTest::newRow("no Content-Length") << "none" << true;
        QTest::newRow("the same length") << "40" << true;
        QTest::newRow("a smaller one") << "10" << true;
        QTest::newRow("a larger one") << "4000" << false;
    }

    void chunkedAnswersUnderAContentLength()
    {
        QFETCH(QString, length);
        QFETCH(bool, whole);
        NetworkTransport transport;
        const Outcome outcome = attempt(transport, get(at("a", QStringLiteral("/chunked/") + length)));
        if (whole) {
            QVERIFY2(outcome.response, qPrintable(outcome.detail));
            QCOMPARE(outcome.response->body, QByteArray(R"({"entries": [], "has_more": false})") + QByteArray(6, ' '));
        } else {
            QVERIFY2(!outcome.response, outcome.response ? outcome.response->body.constData() : "");
            QCOMPARE(outcome.kind, int(TransportError::offline));
            QCOMPARE(outcome.detail, QString("network 2"));
        }
        const Outcome next = attempt(transport, get(at("a", "/end")));
        QVERIFY2(next.response, qPrintable(next.detail));
        QCOMPARE(next.response->body, QByteArray("end"));
    }

    // An answer past the largest the request takes is refused however it comes: announced,
    // chunked, or packed small; one at the largest comes whole.
    void answersPastTheirLargest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("largest");
        QTest::addColumn<bool>("through");
        const qint64 mebibyte = 1024 * 1024;
        QTest::newRow("announced, at the largest") << "/big/1048576/length" << mebibyte << true;
        QTest::newRow("announced, a byte past") << "/big/1048577/length" << mebibyte << false;
        // Refused on its word, before the body comes (which it never does).
        QTest::newRow("announced past, no body") << "/promise/1048577/3000" << mebibyte << false;
        QTest::newRow("chunked, at the largest") << "/big/1048576/chunked" << mebibyte << true;
        QTest::newRow("chunked, a byte past") << "/big/1048577/chunked" << mebibyte << false;
        // 1.28 MB unpacked from about 6 KB.
        QTest::newRow("packed, unpacking past") << "/gzip/good/x/5000" << mebibyte << false;
        QTest::newRow("packed, unpacking inside") << "/gzip/good/x/5000" << 2 * mebibyte << true;
        QTest::newRow("no largest: the largest body") << "/big/9000000/chunked" << qint64(0) << true;
    }

    void answersPastTheirLargest()
    {
        QFETCH(QString, path);
        QFETCH(qint64, largest);
        QFETCH(bool, through);
        NetworkTransport transport;
        HttpRequest request = get(at("a", path));
        request.largestAnswer = largest;
        const Outcome outcome = attempt(transport, request);
        if (through) {
            QVERIFY2(outcome.response, qPrintable(outcome.detail));
            QVERIFY(outcome.response->body.size() <= (largest ? largest : largestBody));
            return;
        }
        QVERIFY(!outcome.response);
        QCOMPARE(outcome.kind, int(TransportError::failed));
        QCOMPARE(outcome.detail, QString("too large"));
        // No answer at all, and the same again if asked again: storage takes it as corrupt.
        const StorageError mapped = storageErrorFromTransport(TransportError(outcome.kind, outcome.detail));
        QCOMPARE(mapped.kind(), int(StorageError::corrupt));
        QCOMPARE(mapped.message(), QString("too large"));
    }

    // An answer is given up at the largest the request takes, holding no more than that: 600 MiB
    // of zeros packed into 600 KB, or 400 MB of plain body, under a largest of 8 MiB, never take
    // the process 64 MiB past where it was. (Each is under the largest body, so only the count
    // kept while the answer arrives can stop it in time.)
    void answersHoldNoMoreThanTheirLargest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("packed") << "/bomb/600";
        QTest::newRow("announced") << "/big/400000000/length";
        QTest::newRow("chunked") << "/big/400000000/chunked";
    }

    void answersHoldNoMoreThanTheirLargest()
    {
        QFETCH(QString, path);
        NetworkTransport transport;
        HttpRequest request = get(at("a", path), 60000);
        request.largestAnswer = largestJsonAnswer;
        Outcome outcome;
        const qint64 grown = peakGrowthOf(transport, request, outcome);
        QCOMPARE(outcome.detail, QString("too large"));
        QVERIFY2(grown >= 0 && grown < 64 * 1024 * 1024, qPrintable(QString::number(grown)));
    }

    // A service that tells a body's size in its headers has the body held to that, never more
    // than the request's own largest, and a body far past it given up holding no more than that.
    void headersMayNarrowTheLargest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("largest");
        QTest::addColumn<bool>("through");
        QTest::newRow("told the size") << "/sized/1000/1000" << qint64(0) << true;
        QTest::newRow("told less") << "/sized/999/1000" << qint64(0) << false;
        QTest::newRow("told nothing") << "/sized/none/1000" << qint64(0) << true;
        QTest::newRow("told nothing, past the largest") << "/sized/none/1000" << qint64(999) << false;
        QTest::newRow("told more than the largest") << "/sized/2000/1000" << qint64(999) << false;
        QTest::newRow("told none") << "/sized/0/1" << qint64(0) << false;
        QTest::newRow("told a little, sent a lot") << "/sized/1048576/400000000" << qint64(0) << false;
    }

    void headersMayNarrowTheLargest()
    {
        QFETCH(QString, path);
        QFETCH(qint64, largest);
        QFETCH(bool, through);
        NetworkTransport transport;
        HttpRequest request = get(at("a", path), 60000);
        request.largestAnswer = largest;
        request.largestOnHeaders = [](const HttpResponse &head) -> std::optional<qint64> {
            bool ok = false;
            const qint64 told = head.header("X-Size").toLongLong(&ok);
            return ok ? std::optional(told) : std::nullopt;
        };
        Outcome outcome;
        const qint64 grown = peakGrowthOf(transport, request, outcome);
        QVERIFY2(grown >= 0 && grown < 64 * 1024 * 1024, qPrintable(QString::number(grown)));
        if (through) {
            QVERIFY2(outcome.response, qPrintable(outcome.detail));
            QCOMPARE(outcome.response->body.size(), path.section('/', 3).toLongLong());
            return;
        }
        QVERIFY(!outcome.response);
        QCOMPARE(outcome.detail, QString("too large"));
    }

    void packedAnswersArriveUnpacked_data()
    {
        QByteArray bytes;
        for (int i = 0; i < 256; ++i)
            bytes.append(char(i));
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("gzip") << "/gzip/good" << QByteArray("unpacked ").repeated(100);
        QTest::newRow("deflate") << "/deflate/good" << QByteArray("unpacked ").repeated(100);
        QTest::newRow("two gzip members") << "/gzip/members" << QByteArray("unpacked ").repeated(100);
        QTest::newRow("1.2 MB gzip") << "/gzip/good/x/5000" << bytes.repeated(5000);
    }

    void packedAnswersArriveUnpacked()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, plain);
        NetworkTransport transport;
        const Outcome outcome = attempt(transport, get(at("a", path)));
        QVERIFY2(outcome.response, qPrintable(outcome.detail));
        QCOMPARE(outcome.response->body.size(), plain.size());
        QVERIFY(outcome.response->body == plain);
    }

    // Unpacking keeps every byte and makes none up, over bodies of a seed's choosing packed by
    // Python's gzip and zlib (VELMORA_TRANSPORT_SEED replays a seed).
    void packedAnswersKeepEveryByte()
    {
        bool fixed = false;
        quint32 seed = qEnvironmentVariable("VELMORA_TRANSPORT_SEED").toUInt(&fixed);
        if (!fixed)
            seed = QRandomGenerator::global()->generate();
        qInfo("seed %u (VELMORA_TRANSPORT_SEED=%u replays it)", seed, seed);
        QRandomGenerator random(seed);
        NetworkTransport transport;
        for (int i = 0; i < 16; ++i) {
            const char *encoding = i % 2 ? "deflate" : "gzip";
            const int size = random.bounded(i < 4 ? 64 : 400000);
            const QString path = QStringLiteral("/packed/%1/%2/%3").arg(QLatin1String(encoding)).arg(random.generate()).arg(size);
            const Outcome outcome = attempt(transport, get(at("a", path)));
            QVERIFY2(outcome.response, qPrintable(path + u' ' + outcome.detail));
            QCOMPARE(outcome.response->body.size(), outcome.response->header("X-Plain-Length").toLongLong());
            QCOMPARE(QCryptographicHash::hash(outcome.response->body, QCryptographicHash::Sha256).toHex(),
                     outcome.response->header("X-Plain-Sha256"));
        }
    }

    void sendsWithBearerTokens()
    {
        NetworkTransport transport;
        int built = 0;
        const auto request = [&] {
            ++built;
            HttpRequest made = get(at("a", "/auth"));
            made.setHeader("authorization", "Basic leftover");
            return made;
        };
        Tokens refreshed;
        const HttpResponse welcome = sendAuthorized(transport, refreshed, request);
        QCOMPARE(welcome.status, 200);
        QCOMPARE(refreshed.invalidated, 1);
        QCOMPARE(built, 2);
        QCOMPARE(hopsOf(fake.take(2)),
                 (QStringList{"a GET body= auth=Bearer stale", "a GET body= auth=Bearer good"}));

        Tokens stale;
        stale.staysStale = true;
        try {
            sendAuthorized(transport, stale, request);
            QFAIL("two refusals went through");
        } catch (const StorageError &error) {
            QCOMPARE(error.kind(), int(StorageError::authenticationRequired));
            QVERIFY(error.message().isEmpty());
            QVERIFY(!error.detail());
        }
        QCOMPARE(stale.invalidated, 2);
        QCOMPARE(fake.take(2).size(), 2);

        Tokens any;
        const HttpResponse forbidden =
            sendAuthorized(transport, any, [&] { return get(at("a", "/status/403")); });
        QCOMPARE(forbidden.status, 403);
        QCOMPARE(any.invalidated, 0);

        try {
            sendAuthorized(transport, any,
                           [&] { return get(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort())); });
            QFAIL("a refused connection went through");
        } catch (const StorageError &error) {
            QCOMPARE(error.kind(), int(StorageError::offline));
        }
    }

    void twoThreadsAtOnce()
    {
        NetworkTransport transport;
        QStringList failures[2];
        QThread *threads[2];
        for (int t = 0; t < 2; ++t) {
            threads[t] = QThread::create([this, &transport, &failures, t] {
                for (int k = 0; k < 25; ++k) {
                    const QString path = QStringLiteral("/echo?t%1k%2").arg(t).arg(k);
                    const Outcome outcome = attempt(transport, get(at(t ? "b" : "a", path)));
                    if (!outcome.response || outcome.response->body != ("GET " + path + " ").toUtf8())
                        failures[t].append(path + " " + outcome.detail);
                }
            });
            threads[t]->start();
        }
        for (QThread *thread : threads) {
            QVERIFY(thread->wait(60000));
            delete thread;
        }
        QVERIFY2(failures[0].isEmpty() && failures[1].isEmpty(),
                 qPrintable((failures[0] + failures[1]).join("; ")));
        QCOMPARE(fake.take(50).size(), 50);
    }

    // A made-up host goes through the system's proxy; this machine never does.
    void loopbackBypassesTheProxy()
    {
        qputenv("http_proxy", at("proxy", "/").toLatin1());
        NetworkTransport transport;
        const Outcome far = attempt(transport, get(QStringLiteral("http://velmora-test.invalid/x")));
        QVERIFY2(far.response, qPrintable(far.detail));
        QCOMPARE(far.response->body, QByteArray("via proxy http://velmora-test.invalid/x"));
        for (const QString &url : {at("a", "/end"), at("a", "/end", "localhost"),
                                   QStringLiteral("http://[::1]:%1/end").arg(fake.port("v6"))}) {
            const Outcome near = attempt(transport, get(url));
            QVERIFY2(near.response, qPrintable(url + " " + near.detail));
            QCOMPARE(near.response->body, QByteArray("end"));
        }
        qunsetenv("http_proxy");
        QCOMPARE(hopsOf(fake.take(4)), (QStringList{"proxy GET body= auth=none", "a GET body= auth=none",
                                                    "a GET body= auth=none", "v6 GET body= auth=none"}));
    }

    // Certificates are checked: an unknown one fails as "tls" until it is trusted. Then https is
    // never left for http, while http may move up to https.
    void tls()
    {
        NetworkTransport transport;
        // The manager keeps a connection per host for a while, with the TLS settings it was made
        // with, so the untrusted try goes to another name for the same server.
        const Outcome untrusted =
            attempt(transport, get(QStringLiteral("https://127.0.0.1:%1/end").arg(fake.port("tls"))));
        const QString secure = QStringLiteral("https://localhost:%1").arg(fake.port("tls"));
        QCOMPARE(untrusted.kind, int(TransportError::failed));
        QCOMPARE(untrusted.detail, QString("tls"));

        const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = original;
        trusting.addCaCertificates(QSslCertificate::fromPath(fake.certificate));
        QSslConfiguration::setDefaultConfiguration(trusting);
        const Outcome trusted = attempt(transport, get(secure + "/end"));
        const Outcome down = attempt(transport, get(secure + "/r/302/" + quoted(at("a", "/end"))));
        const Outcome up = attempt(transport, get(at("a", "/r/301/" + quoted(secure + "/end"))));
        QSslConfiguration::setDefaultConfiguration(original);
        QVERIFY2(trusted.response, qPrintable(trusted.detail));
        QCOMPARE(trusted.response->body, QByteArray("end"));
        QCOMPARE(down.kind, int(TransportError::failed));
        QCOMPARE(down.detail, QString("redirect"));
        QVERIFY2(up.response, qPrintable(up.detail));
        QCOMPARE(up.response->body, QByteArray("end"));
    }
};

VELM_TEST_GUILESS_MAIN(NetworkTransportTest)

#include "tst_networktransport.moc"

} // namespace tst_networktransport

// The browser sign-in's loopback listener and flow, with QTcpSocket clients as the browser:
// what is answered, what is queued and what ends the sign-in; and the whole flow with curl as the
// browser against an authorization server in Python (RFC 6749 section 4.1 with RFC 7636) that
// checks the verifier against the challenge with hashlib.

#include "storage/loopback.h"
#include "storage/oauth.h"
#include "sync/transport/httptransport.h"
#include "tests/testmain.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <atomic>
#include <mutex>

namespace tst_loopback {

using namespace velm;
using storage::OAuthError;

namespace {

// Token answers as a fixed reply, remembering what was posted.
struct TokenEndpoint : sync::HttpTransport {
    // send() runs on the sign-in's thread. The tests read sent without this lock, which holds only
    // because they do so after finish() has returned true and that thread has ended.
    std::mutex mutex;
    QList<sync::HttpRequest> sent;
    sync::HttpResponse response;
    sync::HttpResponse send(const sync::HttpRequest &request) override
    {
        std::lock_guard lock(mutex);
        sent.append(request);
        return response;
    }
};

// Test-only HTTP over Qt's network access, on the calling thread.
struct NetworkTransport : sync::HttpTransport {
    // The manager is made anew in each call, so it belongs to whichever thread calls, here the
    // sign-in's. The local event loop turns Qt's asynchronous reply into the blocking call that
    // HttpTransport expects.
    sync::HttpResponse send(const sync::HttpRequest &request) override
    {
        QNetworkAccessManager manager;
        QNetworkRequest out(request.url);
        for (const auto &[name, value] : request.headers)
            out.setRawHeader(name, value);
        QNetworkReply *reply = manager.sendCustomRequest(out, request.method, request.body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        sync::HttpResponse response;
        // The attribute is missing when no HTTP answer arrived, and toInt() then gives 0. An error
        // status such as 400 is still an answer and is returned with its body; 0 alone becomes a
        // TransportError.
        response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        response.body = reply->readAll();
        reply->deleteLater();
        if (response.status == 0)
            throw sync::TransportError(sync::TransportError::failed);
        return response;
    }
};

storage::OAuthConfig config()
{
    storage::OAuthConfig c;
    c.authorizeUrl = QUrl(QStringLiteral("https://id.example/authorize"));
    c.tokenUrl = QUrl(QStringLiteral("https://id.example/token"));
    c.clientId = QStringLiteral("client id");
    c.scope = QStringLiteral("cal.read offline");
    // prompt is listed first here, yet theAuthorizationUrl expects access_type=offline before
    // prompt=consent, so the order in the URL doesn't follow this list.
    c.extraParameters = {{QStringLiteral("prompt"), QStringLiteral("consent")},
                         {QStringLiteral("access_type"), QStringLiteral("offline")}};
    return c;
}

// Each call gives a separate endpoint. A test that wants to look at what was posted keeps its own
// pointer and sets it as the sign-in's transport.
std::shared_ptr<TokenEndpoint> endpoint()
{
    auto e = std::make_shared<TokenEndpoint>();
    e->response.status = 200;
    e->response.body = R"({"access_token":"at","refresh_token":"rt","expires_in":3600})";
    return e;
}

// One sign-in on a thread of its own; the test plays the browser from its own thread.
struct SignIn {
    // The qualified name is needed: inside the struct, plain config is this member and hides the
    // function.
    storage::OAuthConfig config = tst_loopback::config();
    std::shared_ptr<sync::HttpTransport> transport = endpoint();
    int timeoutMs = 20000;
    bool withBrowser = true;
    // The flow gets a pointer to this flag, so a test may set it before start() or while the
    // thread is running.
    std::atomic<bool> cancel = false;

    // Guards opened alone, the one result read while the thread still runs. tokens, failure and
    // detail are written without it and may be read only after finish() has returned true.
    std::mutex mutex;
    std::optional<QUrl> opened;
    std::optional<storage::OAuthTokens> tokens;
    // Stays -1 unless an OAuthError was caught; otherwise it holds the error's kind as an int, so
    // that QCOMPARE can print and compare it.
    int failure = -1;
    QString detail;
    // Declared last and so destroyed first, before the members that its function reaches through
    // this.
    std::unique_ptr<QThread> thread;

    void start()
    {
        // The function captures this and reads config, transport and timeoutMs on the new thread,
        // so a test sets these before start() and keeps the SignIn in place until the thread ends.
        thread.reset(QThread::create([this] {
            const auto open = [this](const QUrl &url) {
                std::lock_guard lock(mutex);
                opened = url;
            };
            try {
                // With withBrowser false the flow gets an empty std::function and opened stays
                // unset, so url(), port() and state() would have nothing to wait for.
                tokens = storage::oauth::signIn(config, *transport, withBrowser ? open : std::function<void(const QUrl &)>(),
                                                timeoutMs, &cancel);
            } catch (const OAuthError &error) {
                failure = error.kind();
                detail = error.detail();
            }
        }));
        thread->start();
    }

    // The authorization URL the browser was sent to.
    QUrl url()
    {
        // Polls 400 times, 25 ms apart, so about 10 s, for the other thread to hand over the URL.
        // After that an empty URL comes back, from which port() gives 0 and state() an empty
        // string.
        for (int i = 0; i < 400; ++i) {
            {
                std::lock_guard lock(mutex);
                if (opened)
                    return *opened;
            }
            QThread::msleep(25);
        }
        return {};
    }

    quint16 port() { return quint16(QUrlQuery(url()).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)
                                    .section(u':', 2).section(u'/', 0, 0).toUInt()); }
    QString state() { return QUrlQuery(url()).queryItemValue(QStringLiteral("state")); }

    // False means the thread was still running after ms milliseconds, and its results must not be
    // read then.
    bool finish(int ms = 20000) { return thread->wait(ms); }
    bool running() { return thread->isRunning(); }
};

// A browser's request, sent in the pieces given; the whole answer.
QByteArray browse(quint16 port, const QList<QByteArray> &pieces, int pauseMs = 0)
{
    // All the waits below block the calling thread without running its event loop. A test whose
    // own thread must keep handling events therefore calls this from another thread.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // This and the early-answer text contain no title, so titleOf() makes them an empty string and
    // the caller's comparison fails.
    if (!socket.waitForConnected(5000))
        return "<no connection>";
    // Each piece is written out before the next one, so the listener can see them apart. With
    // pauseMs set, a quiet pause is the good outcome between pieces; after the last piece there is
    // no pause, since the answer is due.
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        socket.write(pieces[i]);
        socket.waitForBytesWritten(5000);
        // Nothing is answered before the request line is whole.
        if (pauseMs && i + 1 < pieces.size() && socket.waitForReadyRead(pauseMs))
            return "<answered early>";
    }
    // Reads until the listener closes the connection or 5 s pass with nothing new. The last
    // readAll() picks up bytes that arrived together with the close, after which the loop
    // condition is already false.
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    return answer + socket.readAll();
}

// The target is sent as it stands, so callers write escapes such as %20 themselves.
QByteArray get(quint16 port, const QString &target)
{
    return browse(port, {"GET " + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
}

QString titleOf(const QByteArray &answer)
{
    const qsizetype start = answer.indexOf("<title>");
    const qsizetype end = answer.indexOf("</title>");
    // 7 is the length of the opening tag. In "<title>ab</title>" start is 0 and end is 9, so two
    // characters from position 7 are taken. Without both tags in order the result is an empty
    // string.
    return start < 0 || end < start ? QString() : QString::fromUtf8(answer.mid(start + 7, end - start - 7));
}

// A title alone doesn't tell whether the sign-in ended: a POST with the right state gets this one
// while the flow goes on waiting, and a callback without a code gets the next one and ends the
// flow with badResponse.
const QString connected = QStringLiteral("Velmora is connected");
const QString nothing = QStringLiteral("Nothing to do here");
const QString notConnected = QStringLiteral("Velmora wasn't connected");

} // namespace

// Where SignIn runs the flow on its own thread, a test can usually block in get() directly. The
// tests that build a LoopbackServer, or keep a timer running, move the blocking client to another
// thread and wait with QTRY macros, which keep this thread's events going.
class TestLoopback : public QObject {
    Q_OBJECT

private slots:
    void theAuthorizationUrl()
    {
        storage::OAuthConfig c = config();
        const QUrl url = storage::oauth::authorizeUrl(c, QStringLiteral("http://127.0.0.1:5/"), QStringLiteral("st"),
                                                      QStringLiteral("ch"));
        // Spaces must come out as %20, not as a plus sign, and the colons and slashes inside
        // redirect_uri must be escaped, or it would not survive as a single parameter.
        QCOMPARE(url.toString(QUrl::FullyEncoded),
                 QStringLiteral("https://id.example/authorize?client_id=client%20id&response_type=code"
                                "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2F&scope=cal.read%20offline&state=st"
                                "&code_challenge=ch&code_challenge_method=S256&access_type=offline&prompt=consent"));
        // The challenge is still passed in; the setting alone must keep both code_challenge and
        // code_challenge_method out of the URL.
        c.usePkce = false;
        QVERIFY(!storage::oauth::authorizeUrl(c, QStringLiteral("r"), QStringLiteral("s"), QStringLiteral("ch"))
                     .toString()
                     .contains(QStringLiteral("code_challenge")));
    }

    // Stray requests get a page and leave the sign-in waiting; the right callback ends it.
    void strayRequestsKeepTheSignInWaiting()
    {
        SignIn signIn;
        auto tokens = endpoint();
        signIn.transport = tokens;
        signIn.start();
        const quint16 port = signIn.port();
        QVERIFY(port > 0);
        const QString state = signIn.state();
        QCOMPARE(state.size(), 64);
        // None of these three carries the right state: the first has no query, the second a wrong
        // state and the third a code without a state.
        QCOMPARE(titleOf(get(port, QStringLiteral("/favicon.ico"))), nothing);
        QCOMPARE(titleOf(get(port, QStringLiteral("/?state=wrong&code=c"))), nothing);
        QCOMPARE(titleOf(get(port, QStringLiteral("/?code=c"))), nothing);
        // A POST with the right state and a code is answered but never examined.
        QCOMPARE(titleOf(browse(port, {"POST /?state=" + state.toUtf8() + "&code=posted HTTP/1.1\r\n\r\n"})), connected);
        // Gives the flow time to end if it had wrongly accepted one of the requests above; without
        // the pause, running() could be true merely because the thread had not got there yet.
        QThread::msleep(200);
        QVERIFY(signIn.running());
        // To arg() the %20 looks like place marker number 20, but one call fills only the lowest
        // marker, %1, so the escape reaches the listener unchanged.
        const QByteArray answer = get(port, QStringLiteral("/?state=%1&code=the%20code").arg(state));
        QVERIFY(answer.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "));
        QVERIFY(answer.contains("\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n<!doctype html>"));
        QCOMPARE(titleOf(answer), connected);
        QVERIFY(answer.contains("<div class=\"mark\">\xe2\x9c\x93</div>"));
        QVERIFY(signIn.finish());
        QCOMPARE(signIn.failure, -1);
        QCOMPARE(signIn.tokens->accessToken, QStringLiteral("at"));
        // Five requests were answered before this point, yet one exchange was made; the check on
        // code below shows that it was not for the posted one.
        QCOMPARE(tokens->sent.size(), 1);
        const QUrlQuery form(QString::fromUtf8(tokens->sent[0].body));
        // The code travels as the%20code, is decoded by the flow and encoded again for the form.
        // Decoding the form once must give the plain text back, which would fail if an escape were
        // kept or doubled.
        QCOMPARE(form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded), QStringLiteral("the code"));
        QCOMPARE(form.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
        // The token request has to repeat the redirect_uri of the authorization request exactly,
        // here without a slash at the end.
        QCOMPARE(form.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded),
                 QStringLiteral("http://127.0.0.1:%1").arg(port));
        // The verifier sent is the one the challenge was made from.
        const QString verifier = form.queryItemValue(QStringLiteral("code_verifier"));
        QCOMPARE(verifier.size(), 64);
        QCOMPARE(storage::oauth::pkceChallenge(verifier),
                 QUrlQuery(signIn.url()).queryItemValue(QStringLiteral("code_challenge")));
    }

    void aRequestLineInPieces()
    {
        SignIn signIn;
        signIn.start();
        const quint16 port = signIn.port();
        const QByteArray state = signIn.state().toUtf8();
        // The cuts fall inside the words state and code, so a listener that parsed each piece by
        // itself would find neither. browse() listens for 150 ms after the first and the second
        // piece and reports any answer that comes too soon.
        const QByteArray answer = browse(port, {"GET /?sta", "te=" + state + "&co", "de=c HTTP/1.1\r\n\r\n"}, 150);
        QCOMPARE(titleOf(answer), connected);
        QVERIFY(signIn.finish());
        QCOMPARE(signIn.failure, -1);
    }

    // A request line without its end is taken whole at 16,384 bytes; more is never read.
    void aRequestLineCutAtTheLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("16384") << 16384;
        QTest::newRow("100000") << 100000;
    }

    void aRequestLineCutAtTheLimit()
    {
        QFETCH(int, size);
        SignIn signIn;
        auto tokens = endpoint();
        signIn.transport = tokens;
        signIn.start();
        QByteArray request = "GET /?state=" + signIn.state().toUtf8() + "&code=c&pad=";
        // Fills the request up to exactly size bytes, with no line end. The text so far is 12 + 64
        // + 12 = 88 bytes, so the 16384 row adds 16,296. State and code stand before the padding
        // and so survive the cut.
        request += QByteArray(size - request.size(), 'a');
        QCOMPARE(titleOf(browse(signIn.port(), {request})), connected);
        QVERIFY(signIn.finish());
        QCOMPARE(signIn.failure, -1);
    }

    void answersFromTheProvider_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        QTest::newRow("denied") << "error=access_denied" << notConnected << int(OAuthError::denied) << "access_denied";
        // The provider's error text is cut to 64 characters before it becomes the detail, so 300
        // come in and 64 are expected.
        QTest::newRow("a long error") << QStringLiteral("error=") + QString(300, u'e') << notConnected << int(OAuthError::denied)
                                      << QString(64, u'e');
        // The AADSTS90094 in the description decides the kind, although error itself says
        // invalid_request; the detail is empty in this case.
        QTest::newRow("admin consent") << "error=invalid_request&error_description=AADSTS90094%3A%20approve" << notConnected
                                       << int(OAuthError::adminConsentRequired) << "";
        // The page is the one for stray requests, but the state is right, so unlike them this ends
        // the sign-in. An empty code, in the next row, counts the same as a missing one.
        QTest::newRow("no code") << "scope=x" << nothing << int(OAuthError::badResponse) << "";
        QTest::newRow("empty code") << "code=" << nothing << int(OAuthError::badResponse) << "";
    }

    void answersFromTheProvider()
    {
        QFETCH(QString, query);
        QFETCH(QString, title);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        SignIn signIn;
        auto tokens = endpoint();
        signIn.transport = tokens;
        signIn.start();
        const QByteArray answer = get(signIn.port(), QStringLiteral("/?state=%1&%2").arg(signIn.state(), query));
        QCOMPARE(titleOf(answer), title);
        QVERIFY(signIn.finish());
        QCOMPARE(signIn.failure, kind);
        QCOMPARE(signIn.detail, detail);
        // No token request may go out when the callback brought no usable code.
        QVERIFY(tokens->sent.isEmpty());
    }

    void withoutPkce()
    {
        SignIn signIn;
        signIn.config.usePkce = false;
        auto tokens = endpoint();
        signIn.transport = tokens;
        signIn.start();
        QVERIFY(!signIn.url().toString().contains(QStringLiteral("code_challenge")));
        get(signIn.port(), QStringLiteral("/?state=%1&code=c").arg(signIn.state()));
        QVERIFY(signIn.finish());
        QCOMPARE(tokens->sent.size(), 1);
        QVERIFY(!tokens->sent[0].body.contains("code_verifier"));
    }

    void endingWithoutACallback_data()
    {
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("browser");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<int>("kind");
        QTest::newRow("no time") << 0 << true << false << int(OAuthError::timedOut);
        // Even with the flag set before the thread starts, the browser is expected to be opened
        // once; the test compares opened with the browser column.
        QTest::newRow("cancelled at once") << 20000 << true << true << int(OAuthError::cancelled);
        // Nobody learns the address without an opener, so the 300 ms simply run out. The error
        // must be a timeout, not a failure to open.
        QTest::newRow("no browser") << 300 << false << false << int(OAuthError::timedOut);
    }

    void endingWithoutACallback()
    {
        QFETCH(int, timeoutMs);
        QFETCH(bool, browser);
        QFETCH(bool, cancelled);
        QFETCH(int, kind);
        SignIn signIn;
        signIn.timeoutMs = timeoutMs;
        signIn.withBrowser = browser;
        signIn.cancel = cancelled;
        signIn.start();
        QVERIFY(signIn.finish());
        QCOMPARE(signIn.failure, kind);
        // The browser is opened even when no time is left.
        QCOMPARE(signIn.opened.has_value(), browser);
    }

    void cancelledWhileWaiting()
    {
        SignIn signIn;
        signIn.start();
        // port() returns once the URL has been handed to the browser, so the cancellation below
        // falls after that step, unlike in the "cancelled at once" row.
        QVERIFY(signIn.port() > 0);
        signIn.cancel = true;
        // 2 s is far less than the sign-in's own 20 s, so a flow that ignored the flag until its
        // timeout would fail here.
        QVERIFY(signIn.finish(2000));
        QCOMPARE(signIn.failure, int(OAuthError::cancelled));
    }

    void twoSignInsOnOneFixedPort()
    {
        SignIn first;
        first.start();
        // Waiting for the first URL makes sure the first listener holds the port before the second
        // asks for it.
        const quint16 port = first.port();
        SignIn second;
        second.config.fixedPort = port;
        second.start();
        QVERIFY(second.finish());
        QCOMPARE(second.failure, int(OAuthError::listenerFailed));
        // The listener has to be up before the browser is sent anywhere, so a failed one must
        // leave opened unset.
        QVERIFY(!second.opened);
        // Nothing will call back to the first sign-in, so it is cancelled to let its thread end
        // before the SignIn is destroyed.
        first.cancel = true;
        QVERIFY(first.finish());
    }

    // More than 20 callbacks before any is examined: the rest are answered but dropped.
    void theQueueHoldsTwenty()
    {
        storage::oauth::LoopbackServer server;
        QVERIFY(server.listen(0));
        const quint16 port = server.port();
        std::atomic<int> answered = 0;
        // get() blocks, so the client has its own thread while the QTRY wait below keeps this one
        // handling events. The requests go one after another, which fixes the order in the queue.
        std::unique_ptr<QThread> browser(QThread::create([&] {
            for (int i = 0; i < 25; ++i) {
                if (titleOf(get(port, QStringLiteral("/?n=%1").arg(i))) == u"Return to Velmora")
                    ++answered;
            }
        }));
        browser->start();
        QTRY_VERIFY_WITH_TIMEOUT(browser->isFinished(), 20000);
        QCOMPARE(answered.load(), 25);
        // The oldest targets are kept, in order: n=0 to n=19 come out and n=20 to n=24 are gone,
        // although all 25 clients got their page. An empty queue then gives nullopt.
        for (int i = 0; i < 20; ++i)
            QCOMPARE(server.takeTarget(), std::optional<QString>(QStringLiteral("/?n=%1").arg(i)));
        QCOMPARE(server.takeTarget(), std::nullopt);
    }

    // At most 32 connections are held; a silent one is closed after 3 s, and then room is made.
    void connectionsAreLimitedAndSilentOnesClosed()
    {
        storage::oauth::LoopbackServer server;
        QVERIFY(server.listen(0));
        const quint16 port = server.port();
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 33; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(idle.back()->waitForConnected(5000));
        }
        // The 33rd is closed by the listener; the others stay open.
        QTRY_COMPARE_WITH_TIMEOUT(idle.back()->state(), QAbstractSocket::UnconnectedState, 5000);
        // Leaves time for a wrong close to show, yet is short against the 3 s after which silent
        // connections are closed.
        QTest::qWait(500);
        for (int i = 0; i < 32; ++i)
            QCOMPARE(idle[size_t(i)]->state(), QAbstractSocket::ConnectedState);
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(idle.begin(), idle.end(), [](const auto &s) {
                                     return s->state() == QAbstractSocket::UnconnectedState;
                                 }),
                                 15000);
        // A fresh request after the closes shows that they gave the slots back.
        std::atomic<bool> served = false;
        std::unique_ptr<QThread> browser(QThread::create([&] { served = !titleOf(get(port, QStringLiteral("/?x=1"))).isEmpty(); }));
        browser->start();
        QTRY_VERIFY_WITH_TIMEOUT(browser->isFinished(), 10000);
        QVERIFY(served);
    }

    // Forty local connections that trickle a request in, a byte a second, fill every slot; each is
    // closed when its time is up however busy it keeps, and the real callback gets in long before
    // the sign-in would give up.
    void tricklingConnectionsDontKeepTheCallbackOut()
    {
        SignIn signIn;
        // Twice the 15 s for which the client below keeps retrying, so the sign-in's own timeout
        // can't be what decides the test.
        signIn.timeoutMs = 30000;
        signIn.start();
        const quint16 port = signIn.port();
        const QByteArray state = signIn.state().toUtf8();
        QVERIFY(port != 0);

        std::vector<std::unique_ptr<QTcpSocket>> slow;
        // 40 is eight more than the 32 slots, so some are waiting or refused from the start.
        for (int i = 0; i < 40; ++i) {
            slow.push_back(std::make_unique<QTcpSocket>());
            slow.back()->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(slow.back()->waitForConnected(5000));
        }
        // Has no line end, so the request line stays unfinished however many bytes arrive. It is
        // 33 bytes long, and the index wraps round after that many ticks.
        const QByteArray trickle = "GET /?state=stale&code=c HTTP/1.1";
        int sent = 0;
        QTimer drip;
        drip.setInterval(1000);
        QObject::connect(&drip, &QTimer::timeout, [&] {
            for (const auto &socket : slow)
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(trickle.mid(sent % trickle.size(), 1));
            // Counts ticks, not bytes: in one tick every open connection gets the same character.
            ++sent;
        });
        drip.start();
        QTest::qWait(300);

        QElapsedTimer clock;
        clock.start();
        std::atomic<bool> served = false;
        std::unique_ptr<QThread> browser(QThread::create([&] {
            // The browser is refused while the slots are full; the user reloads the page.
            while (!served && clock.elapsed() < 15000) {
                // A refused connection gives no title and so counts as not served, which leads to
                // another try 250 ms later.
                served = titleOf(get(port, "/?state=" + QString::fromUtf8(state) + "&code=c")) == connected;
                if (!served)
                    QThread::msleep(250);
            }
        }));
        browser->start();
        // Besides waiting, this runs the event loop that fires drip; a plain wait on the thread
        // would stop the trickle and turn the connections into silent ones.
        QTRY_VERIFY_WITH_TIMEOUT(browser->isFinished(), 20000);
        QVERIFY2(served, "the callback was kept out by the trickling connections");
        QVERIFY(signIn.finish());
        QCOMPARE(signIn.failure, -1);
        QVERIFY(signIn.tokens);
        // The slots were held by trickling connections, not by silent ones.
        QVERIFY(sent >= 2);
    }

    // curl plays the browser against an authorization server in Python that redirects with a
    // code and the state and gives tokens only for the verifier of the challenge it was shown.
    void theWholeFlowWithCurlAndPython_data()
    {
        QTest::addColumn<bool>("pkce");
        QTest::newRow("with PKCE") << true;
        QTest::newRow("without PKCE") << false;
    }

    void theWholeFlowWithCurlAndPython()
    {
        QFETCH(bool, pkce);
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"PY(
import base64, hashlib, http.server, json, sys, urllib.parse
codes = {}
def b64(b): return base64.urlsafe_b64encode(b).decode().rstrip('=')
class Server(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(u.query))
        code = 'code-' + str(len(codes))
        codes[code] = (q.get('code_challenge'), q.get('code_challenge_method'), q['redirect_uri'], q['client_id'])
        target = q['redirect_uri'] + '?' + urllib.parse.urlencode({'code': code, 'state': q['state']})
        self.send_response(302); self.send_header('Location', target); self.end_headers()
    def do_POST(self):
        body = self.rfile.read(int(self.headers['Content-Length'])).decode()
        f = dict(urllib.parse.parse_qsl(body))
        challenge, method, redirect, client = codes.pop(f.get('code'), (None, None, None, None))
        ok = f.get('grant_type') == 'authorization_code' and redirect == f.get('redirect_uri') and client == f.get('client_id')
        if challenge is not None:
            ok = ok and method == 'S256' and b64(hashlib.sha256(f.get('code_verifier', '').encode()).digest()) == challenge
        else:
            ok = ok and 'code_verifier' not in f
        if ok:
            token = b64(b'{}') + '.' + b64(json.dumps({'email': 'ann@example.com'}).encode()) + '.x'
            answer = {'access_token': 'at-1', 'refresh_token': 'rt-1', 'expires_in': 3600, 'id_token': token}
            self.send_response(200)
        else:
            answer = {'error': 'invalid_grant'}
            self.send_response(400)
        data = json.dumps(answer).encode()
        self.send_header('Content-Type', 'application/json'); self.send_header('Content-Length', str(len(data)))
        self.end_headers(); self.wfile.write(data)
server = http.server.HTTPServer(('127.0.0.1', 0), Server)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY")});
        QVERIFY(python.waitForStarted());
        // The script prints its port after the server socket is bound and listening, so once this
        // line is here the address can be used.
        QVERIFY(python.waitForReadyRead(10000));
        const int serverPort = python.readLine().trimmed().toInt();
        QVERIFY(serverPort > 0);

        SignIn signIn;
        signIn.config.usePkce = pkce;
        signIn.config.authorizeUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/authorize").arg(serverPort));
        signIn.config.tokenUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/token").arg(serverPort));
        signIn.transport = std::make_shared<NetworkTransport>();
        signIn.start();
        const QUrl url = signIn.url();
        QVERIFY(url.isValid());
        QProcess curl;
        // With -L curl follows the server's 302 to the loopback listener, so its output is the
        // listener's page. The fully encoded form keeps the spaces in the client id and the scope
        // as %20.
        curl.start(QStringLiteral("curl"), {QStringLiteral("-sL"), url.toString(QUrl::FullyEncoded)});
        QVERIFY(curl.waitForFinished(20000));
        QCOMPARE(curl.exitCode(), 0);
        QCOMPARE(titleOf(curl.readAllStandardOutput()), connected);
        // Must come before python is killed: the page can reach curl while the token request is
        // still to be made, and that request needs the server.
        QVERIFY(signIn.finish());
        python.kill();
        python.waitForFinished();
        // In the PKCE row success means that the SHA-256 of the verifier matched the challenge; in
        // the other row it means that no verifier was sent, since the script refuses one it has no
        // challenge for.
        QCOMPARE(signIn.failure, -1);
        QCOMPARE(signIn.tokens->accessToken, QStringLiteral("at-1"));
        QCOMPARE(signIn.tokens->refreshToken, std::optional<QString>(QStringLiteral("rt-1")));
        // The account comes from the email claim in the middle part of the id_token that the
        // script builds.
        QCOMPARE(signIn.tokens->account, std::optional<QString>(QStringLiteral("ann@example.com")));
    }
};

VELM_TEST_GUILESS_MAIN(TestLoopback)

#include "tst_loopback.moc"

} // namespace tst_loopback

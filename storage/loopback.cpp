/*
 * Runs a browser sign-in through a short-lived loopback HTTP listener and turns the redirect into
 * tokens. signIn starts the listener before it builds the authorization address, because the
 * redirect URI contains the port. Socket handlers answer requests and queue their targets; they
 * run while waitForCallback turns an event loop on the same thread, so the queue needs no lock.
 * callbackCode examines a queued target twice, first for the page the browser shows and then for
 * the sign-in itself, so the two agree.
 */
#include "storage/loopback.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace velm::storage::oauth {

namespace {

// Bounds how late cancel is noticed: setting the atomic doesn't wake an event loop.
constexpr int sliceMs = 50;
constexpr qsizetype errorCodeLimit = 64;

// What a connection has sent and whether it was answered is kept on the socket itself, so it goes
// away with the socket.
const char receivedProperty[] = "received";
const char answeredProperty[] = "answered";

// Keeps a missing parameter (nothing) apart from one present but empty (an empty string).
std::optional<QString> queryValue(const QString &query, const QString &name)
{
    const QUrlQuery items(query);
    if (!items.hasQueryItem(name))
        return std::nullopt;
    return items.queryItemValue(name, QUrl::FullyDecoded);
}

void checkCallbackError(const QString &query)
{
    const std::optional<QString> error = queryValue(query, QStringLiteral("error"));
    if (!error)
        return;
    const QString description = queryValue(query, QStringLiteral("error_description")).value_or(QString());
    // Tested before the general case, which would otherwise report a missing administrator
    // approval as a plain denial.
    if (needsAdminConsent(QString(*error + u' ' + description)))
        throw OAuthError(OAuthError::adminConsentRequired);
    throw OAuthError(OAuthError::denied, error->left(errorCodeLimit));
}

// Waits for a queued target, running this thread's events in short slices.
std::optional<QString> waitForCallback(LoopbackServer &server, int timeoutMs, const std::atomic<bool> *cancel)
{
    QElapsedTimer timer;
    timer.start();
    // The queue is looked at before cancel and the time limit, so a target that has already
    // arrived is returned even if either applies by then.
    while (!server.hasTarget()) {
        if (cancel && cancel->load())
            throw OAuthError(OAuthError::cancelled);
        const qint64 remaining = timeoutMs - timer.elapsed();
        if (remaining < 1)
            return std::nullopt;
        QEventLoop loop;
        // With 400 ms remaining the slice is 50 ms, with 20 ms it is 20. A target arriving doesn't
        // end the slice; it is picked up when the slice is over.
        QTimer::singleShot(int(std::min<qint64>(remaining, sliceMs)), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return server.takeTarget();
}

QString encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

LoopbackServer::LoopbackServer() : m_server(std::make_unique<QTcpServer>())
{
    QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(),
                     [this] { acceptConnections(); });
}

LoopbackServer::~LoopbackServer()
{
    m_server->close();
}

bool LoopbackServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress(QHostAddress::LocalHost), port);
}

quint16 LoopbackServer::port() const
{
    // 0 until listen has succeeded, so signIn reads it only afterwards.
    return m_server->serverPort();
}

void LoopbackServer::setPage(std::function<QByteArray(const QString &)> page)
{
    m_page = std::move(page);
}

std::optional<QString> LoopbackServer::takeTarget()
{
    if (m_queue.isEmpty())
        return std::nullopt;
    return m_queue.takeFirst();
}

void LoopbackServer::acceptConnections()
{
    // Takes every waiting connection, as one signal may stand for several.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Refused connections are dropped before the counter goes up and before the handler that
        // lowers it is attached, so the two stay in step.
        if (!socket->peerAddress().isLoopback() || m_open >= connectionLimit) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_open;
        // A slot is freed when the socket object is destroyed, not when it disconnects.
        // deleteLater does that once events run again.
        QObject::connect(socket, &QObject::destroyed, m_server.get(), [this] { --m_open; });
        // Counted from the connection, not from its last byte: one byte a second would otherwise
        // keep a slot forever.
        auto *deadline = new QTimer(socket);
        // The timer is the socket's child, so it is deleted with it and can't fire for a socket
        // that is gone.
        deadline->setSingleShot(true);
        deadline->setInterval(requestDeadlineMs);
        QObject::connect(deadline, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        deadline->start();
        QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] { answerRequest(socket); });
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that came with the connection are there already.
        if (socket->bytesAvailable() > 0)
            answerRequest(socket);
    }
}

// Called for each batch of bytes. It collects them until the request line is complete, answers
// once, and queues the target if it looks like a callback.
void LoopbackServer::answerRequest(QTcpSocket *socket)
{
    // Headers and anything else after the request line are drained and dropped, so one connection
    // queues at most one target.
    if (socket->property(answeredProperty).toBool()) {
        socket->readAll();
        return;
    }
    QByteArray received = socket->property(receivedProperty).toByteArray();
    // Never asks for a negative size, since only data shorter than the limit is stored below. With
    // 16,000 bytes stored, at most 384 more are read.
    received += socket->read(requestLimit - received.size());
    // What lies beyond the limit is never looked at.
    socket->readAll();
    // At the limit waiting ends even without a line end, and all that was received is taken as the
    // line.
    if (!received.contains("\r\n") && received.size() < requestLimit) {
        socket->setProperty(receivedProperty, received);
        return;
    }
    socket->setProperty(answeredProperty, true);
    socket->setProperty(receivedProperty, QVariant());
    const qsizetype end = received.indexOf("\r\n");
    // "GET /?code=a&state=b HTTP/1.1" gives "/?code=a&state=b" as the second piece. A line without
    // a space leaves the target empty; it still gets a page but isn't queued.
    const QList<QByteArray> pieces = (end < 0 ? received : received.left(end)).split(' ');
    const QString target = pieces.size() >= 2 ? QString::fromUtf8(pieces[1]) : QString();
    const QByteArray page = m_page ? m_page(target)
                                   : loopbackPage(QStringLiteral("Return to Velmora"),
                                                  QStringLiteral("You can close this tab."), QString());
    // The length is that of the UTF-8 bytes, not of the characters, as Content-Length requires.
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                  + QByteArray::number(page.size())
                  + "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + page);
    // Out now: the sign-in may go on to the code exchange, and then close the listener, before
    // this thread runs its events again.
    socket->flush();
    socket->disconnectFromHost();
    // Other requests a browser makes by itself, such as for "/favicon.ico", get a page but take no
    // place in the queue. When the queue is full the new target is dropped and the older ones
    // stay.
    if (pieces.size() >= 2 && pieces[0] == "GET" && target.startsWith(QStringLiteral("/?"))
        && m_queue.size() < queueLimit)
        m_queue.append(target);
}

// The three texts go into the HTML unescaped, so they must be fixed texts or already escaped,
// never parts of a request.
QByteArray loopbackPage(const QString &title, const QString &text, const QString &mark)
{
    QString page = QStringLiteral("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>") + title
                 + QStringLiteral(
                       "</title><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><style>"
                       "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
                       "font:15px \"Segoe UI\",system-ui,sans-serif;background:#f5f5f7;color:#1d1d1f}"
                       "main{text-align:center;padding:40px;max-width:420px}"
                       ".mark{font-size:44px;line-height:1;margin-bottom:12px;color:#2e9e5b}"
                       "h1{font-size:22px;margin:0 0 8px}"
                       "p{margin:0;color:#6e6e73}"
                       "@media (prefers-color-scheme:dark){body{background:#1d1d1f;color:#f5f5f7}p{color:#a1a1a6}}"
                       "</style></head><body><main><div class=\"mark\">")
                 + mark + QStringLiteral("</div><h1>") + title + QStringLiteral("</h1><p>") + text
                 + QStringLiteral("</p>\n</main></body></html>");
    return page.toUtf8();
}

// The state is checked before anything else is believed. If the error came first, any local
// request with "error=" in it could end the sign-in; this way it counts as a mismatch, which
// signIn ignores. A target without "?" has an empty query and ends the same way.
QString callbackCode(const QString &target, const QString &expectedState)
{
    const qsizetype question = target.indexOf(u'?');
    const QString query = question < 0 ? QString() : target.mid(question + 1);
    const std::optional<QString> state = queryValue(query, QStringLiteral("state"));
    if (!state || *state != expectedState)
        throw OAuthError(OAuthError::stateMismatch);
    checkCallbackError(query);
    const std::optional<QString> code = queryValue(query, QStringLiteral("code"));
    if (!code || code->isEmpty())
        throw OAuthError(OAuthError::badResponse);
    return *code;
}

// state, challenge and the names of the extra parameters are inserted without encoding, so they
// must already be fit for a query.
QUrl authorizeUrl(const OAuthConfig &config, const QString &redirectUri, const QString &state,
                  const QString &challenge)
{
    QString query = QStringLiteral("client_id=") + encoded(config.clientId) + QStringLiteral("&response_type=code")
                  + QStringLiteral("&redirect_uri=") + encoded(redirectUri) + QStringLiteral("&scope=")
                  + encoded(config.scope) + QStringLiteral("&state=") + state;
    if (config.usePkce)
        query += QStringLiteral("&code_challenge=") + challenge + QStringLiteral("&code_challenge_method=S256");
    for (const auto &[name, value] : config.extraParameters)
        query += u'&' + name + u'=' + encoded(value);
    QUrl url = config.authorizeUrl;
    // Replaces any query the configured address already had; fixed parameters belong in
    // extraParameters.
    url.setQuery(query, QUrl::TolerantMode);
    return url;
}

// redirectUri must be the very string sent in the authorization request, as OAuth compares the
// two, and verifier the one whose challenge was sent there.
OAuthTokens exchangeCode(const QString &code, const QString &verifier, const QString &redirectUri,
                         const OAuthConfig &config, sync::HttpTransport &transport, qint64 nowMs)
{
    std::map<QString, QString> form{{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                    {QStringLiteral("code"), code},
                                    {QStringLiteral("redirect_uri"), redirectUri},
                                    {QStringLiteral("client_id"), config.clientId}};
    if (config.usePkce)
        form[QStringLiteral("code_verifier")] = verifier;
    const QByteArray body = requestTokens(form, config, transport);
    const OAuthTokens tokens = OAuthTokens::fromTokenResponse(body, nowMs, std::nullopt);
    // Tokens that arrived are still withheld if the granted scopes don't satisfy the check.
    if (!checkGrantedScopes(body, config))
        throw OAuthError(OAuthError::scopesNotGranted);
    return tokens;
}

OAuthTokens signIn(const OAuthConfig &config, sync::HttpTransport &transport,
                   const std::function<void(const QUrl &)> &openBrowser, int timeoutMs,
                   const std::atomic<bool> *cancel)
{
    const QString verifier = randomToken();
    const QString state = randomToken();
    LoopbackServer server;
    if (!server.listen(config.fixedPort.value_or(0)))
        throw OAuthError(OAuthError::listenerFailed);
    // Runs inside a socket handler, so OAuthError is turned into a page here: Qt doesn't support
    // exceptions passing through signal delivery. The state is captured by value.
    server.setPage([state](const QString &target) {
        try {
            callbackCode(target, state);
            return loopbackPage(QStringLiteral("Velmora is connected"),
                                QStringLiteral("You can close this tab. Velmora is finishing the setup."),
                                QStringLiteral("\u2713"));
        } catch (const OAuthError &error) {
            if (error.kind() == OAuthError::denied)
                return loopbackPage(QStringLiteral("Velmora wasn't connected"),
                                    QStringLiteral("Access wasn't allowed, so nothing was changed. You can close this tab."),
                                    QStringLiteral("\u2013"));
            if (error.kind() == OAuthError::adminConsentRequired)
                return loopbackPage(QStringLiteral("Velmora wasn't connected"),
                                    QStringLiteral("Your organization has to approve Velmora first. Ask your IT "
                                                   "administrator, then try again. You can close this tab."),
                                    QStringLiteral("\u2013"));
            // A wrong state or a missing code gets this neutral page, which tells the requester
            // nothing about the sign-in.
            return loopbackPage(QStringLiteral("Nothing to do here"), QStringLiteral("You can close this tab."), QString());
        }
    });
    // The address is written out because the listener is bound to IPv4 only, while "localhost" may
    // lead to ::1.
    const QString redirectUri = QStringLiteral("http://127.0.0.1:%1").arg(server.port()) + config.redirectPath;
    if (openBrowser)
        openBrowser(authorizeUrl(config, redirectUri, state, pkceChallenge(verifier)));
    // One clock for the whole wait, so stray requests don't extend it: with a limit of 120,000 ms,
    // one arriving after 30,000 leaves 90,000.
    QElapsedTimer timer;
    timer.start();
    while (true) {
        const qint64 remaining = qint64(timeoutMs) - timer.elapsed();
        if (remaining <= 0)
            throw OAuthError(OAuthError::timedOut);
        const std::optional<QString> target = waitForCallback(server, int(remaining), cancel);
        if (!target)
            throw OAuthError(OAuthError::timedOut);
        QString code;
        try {
            code = callbackCode(*target, state);
        } catch (const OAuthError &error) {
            // A stray or stale request doesn't end the sign-in.
            if (error.kind() == OAuthError::stateMismatch)
                continue;
            // The state was right, so this is the provider's real answer and waiting longer would
            // bring nothing.
            throw;
        }
        // timeoutMs and cancel cover the wait only; neither is passed on to the exchange.
        return exchangeCode(code, verifier, redirectUri, config, transport, QDateTime::currentMSecsSinceEpoch());
    }
}

} // namespace velm::storage::oauth

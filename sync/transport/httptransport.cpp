#include "sync/transport/httptransport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>

#include <cmath>
#include <zlib.h>

namespace velm::sync {

namespace {

const char *transportText(int kind)
{
    switch (kind) {
    case TransportError::offline:
        return "offline";
    case TransportError::timedOut:
        return "timed out";
    case TransportError::cancelled:
        return "cancelled";
    default:
        return "transport failed";
    }
}

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    headers.removeIf([&](const std::pair<QByteArray, QByteArray> &h) { return sameName(h.first, name); });
    headers.append({name, value});
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

double HttpResponse::retryAfter(double fallback) const
{
    for (const auto &[key, value] : headers) {
        if (!sameName(key, QByteArrayLiteral("Retry-After")))
            continue;
        bool ok = false;
        const double seconds = value.trimmed().toDouble(&ok);
        return ok && seconds >= 0 && std::isfinite(seconds) ? seconds : fallback;
    }
    return fallback;
}

TransportError::TransportError(int kind, const QString &detail, QList<std::pair<QByteArray, QByteArray>> headers)
    : std::runtime_error(transportText(kind)), m_kind(kind), m_detail(detail), m_headers(std::move(headers))
{
}

namespace {

const QByteArray userAgent = QByteArrayLiteral("Velmora/1.0.0 (Windows)");
constexpr int maxRedirects = 10;
constexpr int cancelPollMs = 100;
// What Qt's network thread may read ahead of the body taken here. Without a limit it reads as
// fast as the peer sends, hundreds of MB past the largest answer before the first look at it.
constexpr qint64 readAhead = 256 * 1024;

// Tokens and session ids travel in cookies of some services; none is ever kept or sent.
class NoCookies : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// The system's proxy, except for this machine: the sign-in's loopback listener and local
// services must never be reached through a proxy.
class SystemProxies : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        const QString host = query.peerHostName();
        if (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1") ||
            host == QLatin1String("[::1]"))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return QNetworkProxyFactory::systemProxyForQuery(query);
    }
};

QThreadStorage<QNetworkAccessManager *> &threadManagers()
{
    static QThreadStorage<QNetworkAccessManager *> managers;
    return managers;
}

// One manager per thread, made on the thread's first request and deleted when the thread ends.
// The main thread's would only go after the application object, when Qt's TLS backend is gone
// and its connections' TLS state can no longer be freed, so it goes with the application.
QNetworkAccessManager &threadManager()
{
    QThreadStorage<QNetworkAccessManager *> &managers = threadManagers();
    if (!managers.hasLocalData()) {
        auto *manager = new QNetworkAccessManager;
        manager->setCookieJar(new NoCookies(manager));
        manager->setProxyFactory(new SystemProxies);
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        managers.setLocalData(manager);
        const QCoreApplication *application = QCoreApplication::instance();
        if (application && QThread::currentThread() == application->thread())
            qAddPostRoutine([] { threadManagers().setLocalData(nullptr); });
    }
    return *managers.localData();
}

int portOf(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() &&
           a.host(QUrl::FullyDecoded).compare(b.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0 &&
           portOf(a) == portOf(b);
}

int failureKind(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return TransportError::offline;
    default:
        return TransportError::failed;
    }
}

// Errors that only the connection gives. An answer's status brings errors of its own (404 is
// "content not found", 407 "proxy authentication required"), and those are the status's to say.
bool brokeOffAfterStatus(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    return (code > 0 && code < 100) ||
           (code > 100 && code < 200 && error != QNetworkReply::ProxyAuthenticationRequiredError) ||
           error == QNetworkReply::ProtocolFailure;
}

// A body that stopped before its Content-Length (counted in the bytes as sent, before any
// unpacking); HEAD, 1xx, 204 and 304 carry none. Chunked framing ends a body over any
// Content-Length, but a chunked answer that promises more than its chunks held contradicts
// itself, and a listing cut at a chunk's end would pass for whole: it counts as cut short too.
bool shorterThanAnnounced(const HttpRequest &request, const HttpResponse &response)
{
    if (request.method == "HEAD" || response.status < 200 || response.status == 204 || response.status == 304)
        return false;
    bool ok = false;
    const qint64 announced = response.header(QByteArrayLiteral("Content-Length")).trimmed().toLongLong(&ok);
    return ok && announced >= 0 && response.body.size() < announced;
}

enum class Unpacking { done, damaged, tooLarge };

// The body of a gzip or deflate stream, or nothing when it is damaged, stops early or unpacks to
// more than `largest` (told apart in `outcome`); it never holds more than that. Qt's own
// unpacking hands a damaged stream over as an empty or partial body without a word, so the
// transport asks for packed answers and unpacks them itself.
std::optional<QByteArray> unpacked(const QByteArray &packed, bool gzip, qint64 largest, Unpacking &outcome)
{
    outcome = Unpacking::damaged;
    z_stream stream{};
    if (inflateInit2(&stream, gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK)
        return std::nullopt;
    const std::unique_ptr<z_stream, int (*)(z_stream *)> ending(&stream, inflateEnd);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    stream.avail_in = uInt(packed.size());
    QByteArray out;
    QByteArray chunk(65536, Qt::Uninitialized);
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
        stream.avail_out = uInt(chunk.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END)
            return std::nullopt;
        const qsizetype produced = chunk.size() - qsizetype(stream.avail_out);
        if (out.size() + produced > largest) {
            outcome = Unpacking::tooLarge;
            return std::nullopt;
        }
        out.append(chunk.constData(), produced);
        if (result == Z_STREAM_END) {
            // A gzip body may hold several members one after the other.
            if (stream.avail_in == 0) {
                outcome = Unpacking::done;
                return out;
            }
            if (!gzip || inflateReset(&stream) != Z_OK)
                return std::nullopt;
        } else if (stream.avail_in == 0 && stream.avail_out != 0) {
            return std::nullopt; // all read, and the stream never ended
        }
    }
}

// The body as the service meant it, unpacked from the encoding it was sent in.
std::optional<QByteArray> decodedBody(const HttpResponse &response, qint64 largest, Unpacking &outcome)
{
    outcome = Unpacking::done;
    const QByteArray encoding = response.header(QByteArrayLiteral("Content-Encoding")).trimmed().toLower();
    if (encoding.isEmpty() || encoding == "identity" || response.body.isEmpty())
        return response.body;
    if (encoding == "gzip" || encoding == "x-gzip")
        return unpacked(response.body, true, largest, outcome);
    if (encoding == "deflate")
        return unpacked(response.body, false, largest, outcome);
    outcome = Unpacking::damaged;
    return std::nullopt; // not an encoding the transport asked for
}

// One request and its answer, without following redirects.
HttpResponse sendOnce(const HttpRequest &request, const std::atomic<bool> &cancelled)
{
    QNetworkRequest out(request.url);
    out.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    out.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    out.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    out.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    out.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    out.setRawHeader(QByteArrayLiteral("User-Agent"), userAgent);
    // Asked for here, packed answers come as sent and are unpacked below, where a damaged one shows.
    out.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("gzip, deflate"));
    for (const auto &[name, value] : request.headers)
        out.setRawHeader(name, value);

    QNetworkAccessManager &manager = threadManager();
    const bool bodiless = request.body.isEmpty() &&
                          (request.method == "GET" || request.method == "HEAD" || request.method == "DELETE");
    // Qt reads the answer to a custom "HEAD" as if a body followed, so HEAD goes its own way.
    QNetworkReply *reply = request.method == "HEAD" && request.body.isEmpty() ? manager.head(out)
                           : bodiless ? manager.sendCustomRequest(out, request.method)
                                      : manager.sendCustomRequest(out, request.method, request.body);
    // Released however this ends, exceptions included.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply, [](QNetworkReply *r) {
        r->deleteLater();
    });
    // Set before the request leaves this thread, so the network thread reads no further ahead.
    reply->setReadBufferSize(readAhead);
    // The body in the pieces it came in, joined once it is whole: grown in place, it would be
    // copied at each doubling.
    QByteArrayList pieces;
    qint64 taken = 0;

    qint64 largest = request.largestAnswer > 0 ? std::min(request.largestAnswer, largestBody) : largestBody;
    // What the answer's headers say of its size, once they have come.
    const auto narrowToHeaders = [&] {
        if (!request.largestOnHeaders || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() <= 0)
            return;
        HttpResponse head;
        head.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        head.headers = reply->rawHeaderPairs();
        if (const std::optional<qint64> told = request.largestOnHeaders(head))
            largest = std::min(largest, std::max<qint64>(*told, 0));
    };
    const qint64 deadline = request.deadline > 0 ? request.deadline : std::max(request.timeout, 1);
    enum class Stop { none, timedOut, overDeadline, cancelled, tooLarge };
    Stop stop = Stop::none;
    if (!reply->isFinished()) {
        QElapsedTimer clock;
        clock.start();
        qint64 sent = 0;
        qint64 received = 0;
        QEventLoop loop;
        QTimer silence;
        silence.setSingleShot(true);
        silence.setInterval(std::max(request.timeout, 1));
        QTimer poll;
        poll.setInterval(cancelPollMs);
        const auto abortWith = [&](Stop why) {
            if (stop == Stop::none)
                stop = why;
            reply->abort();
        };
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(&silence, &QTimer::timeout, &loop, [&] { abortWith(Stop::timedOut); });
        // The time the bytes moved so far would take at the slowest rate is the exchange's too.
        const auto overDeadline = [&] { return clock.elapsed() > deadline + (sent + received) * 1000 / slowestRate; };
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (cancelled.load())
                abortWith(Stop::cancelled);
            else if (overDeadline())
                abortWith(Stop::overDeadline);
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 bytes, qint64 total) {
            received = bytes;
            // An answer that says it is larger is given up before its body comes.
            if (total > largest)
                abortWith(Stop::tooLarge);
            else
                silence.start();
        });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
            narrowToHeaders();
            if (taken > largest)
                abortWith(Stop::tooLarge);
        });
        // Taken as it comes, so that the network thread reads on, and counted.
        QObject::connect(reply, &QIODevice::readyRead, &loop, [&] {
            if (stop != Stop::none)
                return;
            pieces.append(reply->readAll());
            taken += pieces.last().size();
            if (taken > largest)
                abortWith(Stop::tooLarge);
        });
        QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, [&](qint64 bytes, qint64) {
            sent = bytes;
            silence.start();
        });
        silence.start();
        poll.start();
        if (!reply->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // An answer given up after its headers came may have moved the service's session on in them.
    QList<std::pair<QByteArray, QByteArray>> cameHeaders;
    if (stop != Stop::none && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() > 0)
        cameHeaders = reply->rawHeaderPairs();
    switch (stop) {
    case Stop::cancelled:
        throw TransportError(TransportError::cancelled, {}, cameHeaders);
    case Stop::timedOut:
        throw TransportError(TransportError::timedOut, {}, cameHeaders);
    case Stop::overDeadline:
        throw TransportError(TransportError::timedOut, QStringLiteral("deadline"), cameHeaders);
    case Stop::tooLarge:
        throw TransportError(TransportError::failed, QStringLiteral("too large"), cameHeaders);
    case Stop::none:
        break;
    }

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() > 0) {
        // A status says the answer began, not that all of it came: a connection that closed or
        // reset on the way, or a body that would not unpack, leaves only part of what was sent.
        HttpResponse response;
        response.status = status.toInt();
        for (const auto &pair : reply->rawHeaderPairs())
            response.headers.append(pair);
        if (brokeOffAfterStatus(error))
            throw TransportError(failureKind(error), QStringLiteral("network %1").arg(int(error)), response.headers);
        if (taken <= largest)
            pieces.append(reply->readAll());
        response.body = pieces.join();
        pieces.clear();
        // An answer that ended between two looks at its progress.
        if (response.body.size() > largest)
            throw TransportError(TransportError::failed, QStringLiteral("too large"), response.headers);
        if (shorterThanAnnounced(request, response))
            throw TransportError(TransportError::offline,
                                 QStringLiteral("network %1").arg(int(QNetworkReply::RemoteHostClosedError)),
                                 response.headers);
        Unpacking unpacking = Unpacking::done;
        std::optional<QByteArray> body = decodedBody(response, largest, unpacking);
        if (unpacking == Unpacking::tooLarge)
            throw TransportError(TransportError::failed, QStringLiteral("too large"), response.headers);
        if (!body)
            throw TransportError(TransportError::failed,
                                 QStringLiteral("network %1").arg(int(QNetworkReply::ProtocolFailure)),
                                 response.headers);
        response.body = std::move(*body);
        return response;
    }
    if (error == QNetworkReply::SslHandshakeFailedError)
        throw TransportError(TransportError::failed, QStringLiteral("tls"));
    throw TransportError(failureKind(error), QStringLiteral("network %1").arg(int(error)));
}

} // namespace

HttpResponse NetworkTransport::send(const HttpRequest &request)
{
    HttpRequest working = request;
    for (int redirects = 0;; ++redirects) {
        if (isCancelled())
            throw TransportError(TransportError::cancelled);
        HttpResponse response = sendOnce(working, *m_cancelled);
        const QByteArray location = response.header(QByteArrayLiteral("Location"));
        const int status = response.status;
        if (location.isEmpty() || (status != 301 && status != 302 && status != 303 && status != 307 && status != 308))
            return response;
        if (redirects == maxRedirects)
            throw TransportError(TransportError::failed, QStringLiteral("redirects"));

        const QUrl target = working.url.resolved(QUrl::fromEncoded(location, QUrl::TolerantMode));
        const QString scheme = target.scheme();
        if (!target.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
            (working.url.scheme() == QLatin1String("https") && scheme != QLatin1String("https")))
            throw TransportError(TransportError::failed, QStringLiteral("redirect"));
        const auto isNamed = [](const QByteArray &wanted) {
            return [wanted](const std::pair<QByteArray, QByteArray> &header) { return sameName(header.first, wanted); };
        };
        if (!sameOrigin(working.url, target))
            working.headers.removeIf(isNamed(QByteArrayLiteral("Authorization")));
        const bool keepsMethod = working.method == "GET" || working.method == "HEAD";
        if (status == 303 || ((status == 301 || status == 302) && !keepsMethod)) {
            working.method = QByteArrayLiteral("GET");
            working.body.clear();
            working.headers.removeIf(isNamed(QByteArrayLiteral("Content-Type")));
        }
        working.url = target;
    }
}

void NetworkTransport::cancel()
{
    m_cancelled->store(true);
}

void NetworkTransport::clearCancel()
{
    m_cancelled->store(false);
}

bool NetworkTransport::isCancelled() const
{
    return m_cancelled->load();
}

QUrl resolveUrl(const QUrl &base, const QString &path)
{
    QByteArray text = base.toEncoded(QUrl::FullyEncoded);
    if (!text.endsWith('/'))
        text.append('/');
    text.append(path.toUtf8());
    return QUrl::fromEncoded(text, QUrl::TolerantMode);
}

QString percentEncode(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace velm::sync

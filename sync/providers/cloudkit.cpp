/*
 * Sends single requests to CloudKit's web services and turns their answers into the storage
 * layer's errors. cloudKitRequest builds the address from the session, sends it and stores a token
 * that came back; cloudKitErrorCode then reduces the answer to a code, and cloudKitError maps that
 * code to a StorageError and may clear the session's token. cloudKitCaller runs this chain once to
 * learn whether a sign-in is needed. The web-auth token in the session is the state that
 * successive requests share. Other functions check text from outside: tokens, links and the query
 * of the sign-in callback.
 */
#include "sync/providers/cloudkit.h"

#include "document/json.h"
#include "sync/transport/jsonreaders.h"

#include <QStringDecoder>
#include <algorithm>

namespace velm::sync {

namespace cloudkit {

constexpr int jsonDepthLimit = 192;
constexpr int requestTimeout = 60000;
// Shared by isCloudKitToken, the token header check in cloudKitRequest and the length check in
// checkCloudKitLink, so a change moves all three.
constexpr qsizetype tokenLimit = 16384;
constexpr qsizetype codeLimit = 48;

bool isTokenByte(uint c)
{
    return c >= 0x21 && c <= 0x7E;
}

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace cloudkit

QString cloudKitContainer()
{
    return QStringLiteral("iCloud.com.velmora");
}

QString cloudKitEnvironment()
{
    return QStringLiteral("production");
}

// The initial token is not entered in the history, which starts with the first setWebAuthToken
// call.
MemoryCloudKitSession::MemoryCloudKitSession(const QString &apiToken, const std::optional<QString> &webAuthToken)
    : m_apiToken(apiToken), m_webAuthToken(webAuthToken)
{}

QString MemoryCloudKitSession::containerIdentifier() const
{
    return cloudKitContainer();
}

QString MemoryCloudKitSession::environment() const
{
    return cloudKitEnvironment();
}

QString MemoryCloudKitSession::apiToken() const
{
    return m_apiToken;
}

std::optional<QString> MemoryCloudKitSession::webAuthToken() const
{
    // A separate mutex from m_requestMutex, because cloudKitRequest reads and stores the token
    // while it holds that one, and locking a std::mutex twice on one thread is undefined.
    std::lock_guard lock(m_tokenMutex);
    return m_webAuthToken;
}

void MemoryCloudKitSession::setWebAuthToken(const std::optional<QString> &token)
{
    std::lock_guard lock(m_tokenMutex);
    m_webAuthToken = token;
    m_history.push_back(token);
}

std::mutex &MemoryCloudKitSession::requestMutex()
{
    return m_requestMutex;
}

std::vector<std::optional<QString>> MemoryCloudKitSession::tokenHistory() const
{
    std::lock_guard lock(m_tokenMutex);
    return m_history;
}

bool isCloudKitToken(QStringView text)
{
    if (text.isEmpty() || text.size() > cloudkit::tokenLimit)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return cloudkit::isTokenByte(c.unicode()); });
}

CloudKitResponse cloudKitRequest(CloudKitSession &session, HttpTransport &transport, const QUrl &baseUrl,
                                 const char *database, const QString &operation,
                                 const std::optional<QJsonValue> &body)
{
    // Callers must not already hold this mutex. It is released on return, so cloudKitError, called
    // afterwards, runs outside it.
    std::lock_guard lock(session.requestMutex());

    QByteArray address = baseUrl.toEncoded(QUrl::FullyEncoded);
    if (!address.endsWith('/'))
        address += '/';
    // Gives for example "iCloud.com.velmora/production/public/users/caller" after the base
    // address. Database and operation are inserted unescaped so that the slash in "users/caller"
    // survives; they must already be fit for a URL.
    address += percentEncode(session.containerIdentifier()).toLatin1() + '/' +
               percentEncode(session.environment()).toLatin1() + '/' + database + '/' + operation.toLatin1() +
               "?ckAPIToken=" + percentEncode(session.apiToken()).toLatin1();
    // Read after the lock is taken, so that a token stored by the previous request is seen. It is
    // escaped below because a valid token may contain "&" or "+", which have a meaning of their
    // own in a query.
    const std::optional<QString> webAuth = session.webAuthToken();
    if (webAuth && !webAuth->isEmpty())
        address += "&ckWebAuthToken=" + percentEncode(*webAuth).toLatin1();

    HttpRequest request(body ? QByteArrayLiteral("POST") : QByteArrayLiteral("GET"),
                        QUrl::fromEncoded(address, QUrl::TolerantMode), cloudkit::requestTimeout);
    request.largestAnswer = largestJsonAnswer;
    if (body) {
        request.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/plain"));
        request.body = json::compact(*body);
    }

    // Looks at the first header of that name and stops there, usable or not; a dropped value
    // leaves the session's token as it was.
    const auto takeTurnedToken = [&session](const QList<std::pair<QByteArray, QByteArray>> &headers) {
        for (const auto &[name, value] : headers) {
            if (name.compare("X-Apple-CloudKit-Web-Auth-Token", Qt::CaseInsensitive) != 0)
                continue;
            // Only a value CloudKit could have handed out replaces the token; anything else is dropped.
            const bool usable = !value.isEmpty() && value.size() <= cloudkit::tokenLimit &&
                                std::all_of(value.begin(), value.end(),
                                            [](char c) { return cloudkit::isTokenByte(uchar(c)); });
            if (usable)
                session.setWebAuthToken(QString::fromLatin1(value));
            break;
        }
    };

    HttpResponse answer;
    try {
        answer = transport.send(request);
    } catch (const TransportError &error) {
        // An answer cut short after its headers still turned the token over: the old one is spent.
        takeTurnedToken(error.headers());
        throw storageErrorFromTransport(error);
    }

    CloudKitResponse response;
    response.status = answer.status;
    response.headers = std::move(answer.headers);
    response.body = std::move(answer.body);
    // Uses response.headers because answer.headers has been moved from. It runs before the status
    // is looked at, since a failed request can turn the token over as well.
    takeTurnedToken(response.headers);

    // Malformed JSON, nesting beyond the limit or a value that is not an object leaves json empty.
    // That is no failure here: cloudKitErrorCode then goes by the status.
    if (const std::optional<QJsonValue> parsed = json::parse(response.body, cloudkit::jsonDepthLimit);
        parsed && parsed->isObject())
        response.json = parsed->toObject();
    return response;
}

QString cloudKitCodeForStatus(int status)
{
    // Yields the same names that storageErrorForCloudKit compares against. An unlisted status
    // keeps its number: 502 becomes "HTTP_502" and ends as unavailable, 418 becomes "HTTP_418" and
    // ends as corrupt.
    switch (status) {
    case 400:
        return QStringLiteral("BAD_REQUEST");
    case 401:
        return QStringLiteral("AUTHENTICATION_FAILED");
    case 403:
        return QStringLiteral("ACCESS_DENIED");
    case 404:
        return QStringLiteral("NOT_FOUND");
    case 409:
        return QStringLiteral("CONFLICT");
    case 412:
        return QStringLiteral("VALIDATING_REFERENCE_ERROR");
    case 413:
        return QStringLiteral("QUOTA_EXCEEDED");
    case 421:
        return QStringLiteral("AUTHENTICATION_REQUIRED");
    case 429:
        return QStringLiteral("THROTTLED");
    case 500:
        return QStringLiteral("INTERNAL_ERROR");
    case 503:
        return QStringLiteral("TRY_AGAIN_LATER");
    default:
        return QStringLiteral("HTTP_%1").arg(status);
    }
}

std::optional<QString> cloudKitErrorCode(const QJsonObject &result, const CloudKitResponse &response)
{
    const QJsonValue server = result.value(QLatin1String("serverErrorCode"));
    // The server's code wins over the status, so a failed record inside a 200 answer is still
    // reported. Cleaning keeps odd characters out of error messages: "NOT FOUND!" becomes
    // "NOTFOUND". A code with nothing left is returned as an empty string and still counts as an
    // error.
    if (server.isString()) {
        QString code;
        for (const QChar c : server.toString()) {
            const char16_t u = c.unicode();
            if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_')
                code.append(c);
            if (code.size() == cloudkit::codeLimit)
                break;
        }
        return code;
    }
    if (response.status < 200 || response.status > 299)
        return cloudKitCodeForStatus(response.status);
    return std::nullopt;
}

namespace cloudkit {

double heldDelay(double seconds)
{
    return std::clamp(seconds, 1.0, 3600.0);
}

double retryAfterOf(const QJsonObject &result, const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    const QJsonValue given = result.value(QLatin1String("retryAfter"));
    // Zero, a negative number or a value that isn't a number falls through to the header. A given
    // 0.2 is raised to 1 and 90000 is cut to 3600.
    if (given.isDouble() && given.toDouble() > 0)
        return heldDelay(given.toDouble());
    // A temporary response holding just the headers, to reuse the header parsing of HttpResponse.
    HttpResponse plain;
    plain.headers = headers;
    double fromHeader = plain.retryAfter(60);
    // Written as a negated comparison so that NaN is replaced by 60 too.
    if (!(fromHeader > 0))
        fromHeader = 60;
    return heldDelay(fromHeader);
}

} // namespace cloudkit

double cloudKitRetryAfter(const QJsonObject &result, const CloudKitResponse &response)
{
    return cloudkit::retryAfterOf(result, response.headers);
}

// Codes are compared before the status, and the order matters: TRY_AGAIN_LATER with status 503
// becomes rateLimited with its delay instead of plain unavailable. Codes that match nothing end as
// corrupt when the status is below 500.
StorageError storageErrorForCloudKit(const QString &code, int status, double retryAfter)
{
    if (code == QLatin1String("AUTHENTICATION_REQUIRED") || code == QLatin1String("AUTHENTICATION_FAILED"))
        return StorageError(StorageError::authenticationRequired);
    if (code == QLatin1String("ACCESS_DENIED"))
        return StorageError(StorageError::permissionDenied, QStringLiteral("CloudKit ACCESS_DENIED"));
    if (code == QLatin1String("QUOTA_EXCEEDED"))
        return StorageError(StorageError::quotaExceeded);
    if (code == QLatin1String("THROTTLED") || code == QLatin1String("TRY_AGAIN_LATER"))
        return StorageError(StorageError::rateLimited, {}, std::nullopt, retryAfter);
    if (code == QLatin1String("CONFLICT") || code == QLatin1String("EXISTS") || code == QLatin1String("ATOMIC_ERROR"))
        return StorageError(StorageError::conflict);
    if (status >= 500 || code == QLatin1String("INTERNAL_ERROR"))
        return StorageError(StorageError::unavailable, QStringLiteral("CloudKit ") + code);
    return StorageError(StorageError::corrupt, QStringLiteral("CloudKit ") + code);
}

StorageError cloudKitError(CloudKitSession &session, const QString &code, const QJsonObject &result,
                           const CloudKitResponse &response)
{
    StorageError error = storageErrorForCloudKit(code, response.status, cloudKitRetryAfter(result, response));
    // Without a token the next cloudKitRequest leaves ckWebAuthToken out, instead of sending a
    // rejected one again.
    if (error.kind() == StorageError::authenticationRequired)
        session.setWebAuthToken(std::nullopt);
    return error;
}

StorageError cloudKitHttpError(const HttpResponse &response, const char *what)
{
    // There is no JSON result to consult, so the delay comes from the header or the default.
    if (response.status == 429 || response.status == 503)
        return StorageError(StorageError::rateLimited, {}, std::nullopt, cloudkit::retryAfterOf({}, response.headers));
    return StorageError(response.status > 499 ? StorageError::unavailable : StorageError::corrupt,
                        QStringLiteral("CloudKit %1 %2").arg(QLatin1String(what)).arg(response.status));
}

QUrl checkCloudKitLink(const QJsonValue &value, bool allowLoopbackHttp)
{
    // A value that isn't a string becomes empty text and takes the same way to the throw as a
    // malformed address. The loopback exception compares the literal host, so "localhost" over
    // http is refused even when the exception is allowed.
    const QString text = value.isString() ? value.toString() : QString();
    if (!text.isEmpty() && text.size() <= cloudkit::tokenLimit) {
        const QUrl url = QUrl::fromEncoded(text.toUtf8(), QUrl::TolerantMode);
        if (url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty()) {
            if (url.scheme() == QLatin1String("https"))
                return url;
            if (allowLoopbackHttp && url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1"))
                return url;
        }
    }
    throw StorageError(StorageError::corrupt, QStringLiteral("CloudKit link"));
}

QJsonObject cloudKitZoneId()
{
    return {{QStringLiteral("zoneName"), QStringLiteral("Velmora")}};
}

std::optional<QUrl> cloudKitCaller(CloudKitSession &session, HttpTransport &transport,
                                   const CloudKitEndpoint &endpoint)
{
    const CloudKitResponse response =
        cloudKitRequest(session, transport, endpoint.baseUrl, "public", QStringLiteral("users/caller"), std::nullopt);
    const std::optional<QString> code = cloudKitErrorCode(response.json, response);
    if (!code)
        return std::nullopt;
    // Built before the redirect is examined, because cloudKitError also clears the token, which
    // has to happen when a sign-in page is returned as well. AUTHENTICATION_FAILED throws even if
    // a redirect is present, and a bad link throws its own corrupt error.
    const StorageError error = cloudKitError(session, *code, response.json, response);
    const QJsonValue redirect = response.json.value(QLatin1String("redirectURL"));
    if (*code == QLatin1String("AUTHENTICATION_REQUIRED") && redirect.isString())
        return checkCloudKitLink(redirect, endpoint.allowLoopbackHttp);
    throw error;
}

std::optional<QString> percentDecode(QStringView text)
{
    // Collects bytes first and decodes them together, since one character may span several
    // escapes: "a%C3%A9+" gives the bytes 61 C3 A9 2B and then "aé+". Unescaped stretches are
    // copied as whole runs from runStart.
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype runStart = 0;
    qsizetype i = 0;
    const auto flushRun = [&](qsizetype end) {
        if (end > runStart)
            bytes += text.sliced(runStart, end - runStart).toUtf8();
    };
    while (i < text.size()) {
        if (text.at(i) != u'%') {
            ++i;
            continue;
        }
        flushRun(i);
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = cloudkit::hexValue(text.at(i + 1).unicode());
        const int low = cloudkit::hexValue(text.at(i + 2).unicode());
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += char(high * 16 + low);
        i += 3;
        runStart = i;
    }
    flushRun(i);
    // ConvertInitialBom keeps a leading byte order mark in the text. Without it the mark would be
    // dropped, and the comparison below, which demands that the text encodes back to the same
    // bytes, would fail.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError() || decoded.toUtf8() != bytes)
        return std::nullopt;
    return decoded;
}

std::optional<QString> webAuthTokenFromUrl(QStringView url)
{
    const qsizetype question = url.indexOf(u'?');
    if (question < 0)
        return std::nullopt;
    // Works on the raw text and leaves escapes to percentDecode, so a "+" in a token is not turned
    // into a space. The fragment is cut off first, or it would stick to the last value.
    QStringView query = url.sliced(question + 1);
    if (const qsizetype hash = query.indexOf(u'#'); hash >= 0)
        query = query.first(hash);

    std::optional<QString> webAuth;
    std::optional<QString> session;
    for (const QStringView part : query.tokenize(u'&')) {
        // Splits at the first "=", so "ckSession=ab=" yields the value "ab=". Parts without a key
        // are skipped.
        const qsizetype equals = part.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QStringView key = part.first(equals);
        std::optional<QString> *slot = nullptr;
        if (key == u"ckWebAuthToken")
            slot = &webAuth;
        else if (key == u"ckSession")
            slot = &session;
        // The first usable value of each key wins. A value that fails to decode or isn't a token
        // leaves the slot empty, so a later duplicate can still fill it.
        if (slot == nullptr || slot->has_value())
            continue;
        const std::optional<QString> value = percentDecode(part.sliced(equals + 1));
        if (value && isCloudKitToken(*value))
            *slot = value;
    }
    return webAuth ? webAuth : session;
}

} // namespace velm::sync

#include "calendar/providers/adapters.h"

#include "calendar/providers/providerjson.h"
#include "calendar/providers/syncerror.h"
#include "document/json.h"
#include "document/timecodec.h"
#include "sync/transport/storageerror.h"

#include <QDateTime>
#include <QJsonObject>

namespace velm::calendar {

namespace {

constexpr int requestTimeout = 30000;

QString queryTime(qint64 instant)
{
    return time::isoUtc(instant).left(19) + u'Z';
}

Headers preferHeader()
{
    return {{QByteArrayLiteral("Prefer"), kGraphPreferHeader}};
}

QByteArray bearer(const QString &token)
{
    return QByteArrayLiteral("Bearer ") + token.toUtf8();
}

} // namespace

QByteArray getWithBearer(const QUrl &url, const Headers &extraHeaders, sync::AccessTokenSource &tokens,
                         sync::HttpTransport &transport, const ResponseCheck &check)
{
    for (int attempt = 0;; ++attempt) {
        sync::HttpRequest request(QByteArrayLiteral("GET"), url, requestTimeout);
        QString token;
        try {
            token = tokens.token();
        } catch (const std::exception &error) {
            throw toSyncError(error);
        }
        request.headers.append({QByteArrayLiteral("Authorization"), bearer(token)});
        for (const auto &header : extraHeaders)
            request.headers.append(header);
        sync::HttpResponse response;
        try {
            response = transport.send(request);
        } catch (const sync::TransportError &error) {
            throw toSyncError(error);
        }
        try {
            check(response);
        } catch (const SyncError &error) {
            if (error.kind() == SyncError::unauthorized && attempt == 0) {
                tokens.invalidate();
                continue;
            }
            throw;
        }
        return response.body;
    }
}

std::optional<QUrl> trustedGraphLink(const QString &link, const QString &baseUrl)
{
    const QUrl url(link, QUrl::StrictMode);
    const QUrl base(baseUrl, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme() != base.scheme() ||
        url.host(QUrl::FullyDecoded) != base.host(QUrl::FullyDecoded) || url.port() != base.port())
        return std::nullopt;
    return url;
}

QString encodePathSegment(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!$&'()*+,;=:@")));
}

QString encodeQueryValue(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!$'()*,/:;?@")));
}

std::optional<QString> graphAccountEmail(const QString &accessToken, sync::HttpTransport &transport,
                                         const QString &graphBaseUrl)
{
    try {
        sync::HttpRequest request(QByteArrayLiteral("GET"),
                                  QUrl(graphBaseUrl + QStringLiteral("/me?$select=mail,userPrincipalName")),
                                  requestTimeout);
        request.headers.append({QByteArrayLiteral("Authorization"), bearer(accessToken)});
        const sync::HttpResponse response = transport.send(request);
        if (response.status < 200 || response.status > 299)
            return std::nullopt;
        const std::optional<QJsonValue> root = json::parse(response.body, 192);
        if (!root || !root->isObject())
            return std::nullopt;
        for (const QString &key : {QStringLiteral("mail"), QStringLiteral("userPrincipalName")}) {
            const QJsonValue value = root->toObject().value(key);
            if (value.isString() && !value.toString().trimmed().isEmpty())
                return value.toString().trimmed();
        }
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

ProviderAdapter::ProviderAdapter(QString connectionId, std::shared_ptr<sync::AccessTokenSource> tokens,
                                 std::shared_ptr<sync::HttpTransport> transport, std::function<qint64()> clock,
                                 QString baseUrl)
    : m_connectionId(std::move(connectionId)), m_tokens(std::move(tokens)), m_transport(std::move(transport)),
      m_clock(std::move(clock)), m_baseUrl(std::move(baseUrl))
{
}

qint64 ProviderAdapter::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

QByteArray ProviderAdapter::get(const QUrl &url, const Headers &headers, const ResponseCheck &check)
{
    if (!m_tokens || !m_transport)
        throw SyncError(SyncError::notConfigured, 0, {});
    return getWithBearer(url, headers, *m_tokens, *m_transport, check);
}

std::vector<CalendarInfo> GoogleAdapter::calendars()
{
    std::vector<CalendarInfo> result;
    std::optional<QString> pageToken;
    for (int pages = 1;; ++pages) {
        if (pages > kMostPages)
            throw SyncError(SyncError::rejected, 0, {});
        QString url = m_baseUrl + QStringLiteral("/users/me/calendarList?maxResults=250");
        if (pageToken)
            url += QStringLiteral("&pageToken=") + encodeQueryValue(*pageToken);
        const auto [listed, next] = parseGoogleCalendars(get(QUrl(url), {}, checkGoogleResponse), m_connectionId);
        result.insert(result.end(), listed.begin(), listed.end());
        if (!next)
            return result;
        pageToken = next;
    }
}

EventPage GoogleAdapter::events(const QString &calendarId, const TimeWindow &window,
                                const std::optional<QString> &cursor, const std::optional<QString> &pageToken)
{
    QString url = m_baseUrl + QStringLiteral("/calendars/") + encodePathSegment(calendarId) +
                  QStringLiteral("/events?singleEvents=true&showDeleted=true&maxResults=250");
    if (cursor) {
        url += QStringLiteral("&syncToken=") + encodeQueryValue(*cursor);
    } else {
        url += QStringLiteral("&timeMin=") + encodeQueryValue(queryTime(window.start)) + QStringLiteral("&timeMax=") +
               encodeQueryValue(queryTime(window.end));
    }
    if (pageToken)
        url += QStringLiteral("&pageToken=") + encodeQueryValue(*pageToken);
    const QByteArray body = get(QUrl(url), {}, checkGoogleResponse);
    return parseGoogleEvents(body, m_connectionId, calendarId, now());
}

std::vector<CalendarInfo> GraphAdapter::calendars()
{
    std::vector<CalendarInfo> result;
    QUrl url(m_baseUrl + QStringLiteral("/me/calendars?$top=100"));
    for (int pages = 1;; ++pages) {
        if (pages > kMostPages)
            throw SyncError(SyncError::rejected, 0, {});
        const auto [listed, next] = parseGraphCalendars(get(url, preferHeader(), checkGraphResponse), m_connectionId);
        result.insert(result.end(), listed.begin(), listed.end());
        const std::optional<QUrl> trusted = next ? trustedGraphLink(*next, m_baseUrl) : std::nullopt;
        if (!trusted)
            return result;
        url = *trusted;
    }
}

EventPage GraphAdapter::events(const QString &calendarId, const TimeWindow &window,
                               const std::optional<QString> &cursor, const std::optional<QString> &pageToken)
{
    const std::optional<QString> link = pageToken ? pageToken : cursor;
    std::optional<QUrl> url = link ? trustedGraphLink(*link, m_baseUrl) : std::nullopt;
    if (!url) {
        url = QUrl(m_baseUrl + QStringLiteral("/me/calendars/") + encodePathSegment(calendarId) +
                   QStringLiteral("/calendarView/delta?startDateTime=") + encodeQueryValue(queryTime(window.start)) +
                   QStringLiteral("&endDateTime=") + encodeQueryValue(queryTime(window.end)));
    }
    const QByteArray body = get(*url, preferHeader(), checkGraphResponse);
    return parseGraphEvents(body, m_connectionId, calendarId, now());
}

} // namespace velm::calendar

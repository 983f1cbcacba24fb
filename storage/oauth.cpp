#include "storage/oauth.h"

#include "sync/transport/httptransport.h"

#include <QUrl>
#include <algorithm>
#include <cmath>

namespace velm::storage {

const char *oauthErrorKindName(int kind)
{
    static const char *const names[] = {"cancelled",      "timedOut",     "stateMismatch",        "denied",
                                        "badResponse",    "listenerFailed", "wrongAccount",      "adminConsentRequired",
                                        "unauthorized",   "rateLimited",  "transient",            "invalidResponse",
                                        "scopesNotGranted"};
    if (kind < 0 || kind >= int(std::size(names)))
        return "oauth";
    return names[kind];
}

OAuthError::OAuthError(int kind, const QString &detail, double retryAfter)
    : std::runtime_error(oauthErrorKindName(kind)), m_kind(kind), m_detail(detail), m_retryAfter(retryAfter)
{
}

namespace oauth {

namespace {

constexpr qsizetype consentBytes = 16384;
constexpr qsizetype markerBytes = 4096;

} // namespace

OAuthTokens signIn(const OAuthConfig &, sync::HttpTransport &, const std::function<void(const QString &)> &, int,
                   const std::shared_ptr<std::atomic<bool>> &cancelled)
{
    if (cancelled && cancelled->load())
        throw OAuthError(OAuthError::cancelled);
    throw OAuthError(OAuthError::listenerFailed);
}

QByteArray formEncode(const std::map<QString, QString> &form)
{
    QByteArray out;
    for (const auto &[name, value] : form) {
        if (!out.isEmpty())
            out.append('&');
        out.append(name.toUtf8());
        out.append('=');
        out.append(value.toUtf8().toPercentEncoding());
    }
    return out;
}

QByteArray postForm(const QUrl &url, const std::map<QString, QString> &form, sync::HttpTransport &transport)
{
    sync::HttpRequest request(QByteArrayLiteral("POST"), url, 30000);
    request.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.body = formEncode(form);
    const sync::HttpResponse response = transport.send(request);
    if (response.status == 400 || response.status == 401) {
        const QString head = QString::fromUtf8(response.body.left(consentBytes));
        throw OAuthError(needsAdminConsent(head) ? OAuthError::adminConsentRequired : OAuthError::unauthorized);
    }
    checkProviderStatus(response);
    return response.body;
}

void checkProviderStatus(const sync::HttpResponse &response)
{
    const int status = response.status;
    if (status >= 200 && status <= 299)
        return;
    if (status == 401)
        throw OAuthError(OAuthError::unauthorized);
    if (status == 403) {
        const QByteArray head = response.body.left(markerBytes);
        if (head.contains("rateLimitExceeded") || head.contains("userRateLimitExceeded"))
            throw OAuthError(OAuthError::rateLimited, {}, 60);
        for (const char *marker : {"dailyLimitExceeded", "quotaExceeded", "usageLimits", "limitExceeded"}) {
            if (head.contains(marker))
                throw OAuthError(OAuthError::rateLimited, {}, 3600);
        }
        throw OAuthError(OAuthError::unauthorized);
    }
    if (status == 429 || status == 503)
        throw OAuthError(OAuthError::rateLimited, {}, std::clamp(response.retryAfter(60), 1.0, 3600.0));
    if (status >= 500 && status <= 599)
        throw OAuthError(OAuthError::transient, QStringLiteral("server %1").arg(status));
    throw OAuthError(OAuthError::invalidResponse);
}

bool needsAdminConsent(QStringView text)
{
    static const QString marker = QStringLiteral("AADSTS");
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(marker, from);
        if (at < 0)
            return false;
        qsizetype end = at + marker.size();
        while (end < text.size() && text[end].unicode() >= u'0' && text[end].unicode() <= u'9')
            ++end;
        const QStringView digits = text.mid(at + marker.size(), end - at - marker.size());
        bool ok = false;
        const int code = digits.isEmpty() || digits.size() > 10 ? 0 : digits.toInt(&ok);
        if (ok && (code == 65001 || code == 90094 || code == 90095 || code == 900941))
            return true;
        from = end;
    }
}

} // namespace oauth

} // namespace velm::storage

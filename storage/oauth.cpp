/*
 * Requests OAuth tokens, turns the answers into OAuthTokens and maps failed answers to OAuthError
 * kinds. requestTokens hands the form to the configuration's relay or, with any client secret
 * added, to postForm, which encodes it, sends it and passes the answer through checkTokenResponse.
 * The body that comes back is what checkGrantedScopes and OAuthTokens::fromTokenResponse read,
 * while toJson and fromJson convert tokens to and from their stored form. Apart from constants,
 * the functions keep no state between calls.
 */
#include "storage/oauth.h"

#include "document/json.h"
#include "storage/credentials.h"
#include "sync/transport/httptransport.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velm::storage {

const char *oauthErrorKindName(int kind)
{
    // Indexed by OAuthError::Kind, so the order has to match the enum's numbers: 9 gives
    // "rateLimited". A new kind needs its name at the same position here.
    static const char *const names[] = {"cancelled",      "timedOut",     "stateMismatch",        "denied",
                                        "badResponse",    "listenerFailed", "wrongAccount",      "adminConsentRequired",
                                        "unauthorized",   "rateLimited",  "transient",            "invalidResponse",
                                        "scopesNotGranted"};
    // The OAuthError constructor takes a plain int, so a number outside the table gets a general
    // name instead of reading past the array.
    if (kind < 0 || kind >= int(std::size(names)))
        return "oauth";
    return names[kind];
}

OAuthError::OAuthError(int kind, const QString &detail, double retryAfter)
    : std::runtime_error(oauthErrorKindName(kind)), m_kind(kind), m_detail(detail), m_retryAfter(retryAfter)
{
}

OAuthTokens OAuthTokens::fromTokenResponse(const QByteArray &body, qint64 nowMs,
                                           const std::optional<OAuthTokens> &previous)
{
    const std::optional<QJsonValue> parsed = json::parse(body, 192);
    if (!parsed || !parsed->isObject() || !parsed->toObject().value(QStringLiteral("access_token")).isString())
        throw OAuthError(OAuthError::badResponse);
    const QJsonObject answer = parsed->toObject();
    const qint64 seconds = json::toInt64(answer.value(QStringLiteral("expires_in"))).value_or(3600);
    OAuthTokens tokens;
    tokens.accessToken = answer.value(QStringLiteral("access_token")).toString();
    const QJsonValue refresh = answer.value(QStringLiteral("refresh_token"));
    // An empty string is still a string and replaces the previous refresh token; the fallback is
    // for an answer that has no such string.
    if (refresh.isString())
        tokens.refreshToken = refresh.toString();
    else if (previous)
        tokens.refreshToken = previous->refreshToken;
    const QJsonValue idToken = answer.value(QStringLiteral("id_token"));
    if (idToken.isString())
        tokens.account = oauth::accountFromIdToken(idToken.toString());
    // Also reached when an ID token came but named no account.
    if (!tokens.account && previous)
        tokens.account = previous->account;
    // Saturating: a provider's huge or negative lifetime must not wrap the expiry.
    const qint64 lifetime = std::clamp<qint64>(seconds - 60, 60, std::numeric_limits<qint32>::max());
    // With expires_in 3600 the lifetime is 3540 s, so 3,540,000 ms are added; with 30 the
    // difference is -30 and is raised to 60 s. The upper clamp keeps the product near 2.1e12, far
    // inside qint64.
    tokens.expiresAt = nowMs + lifetime * 1000;
    return tokens;
}

QByteArray OAuthTokens::toJson() const
{
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, far above present
    // epoch milliseconds.
    QJsonObject o{{QStringLiteral("accessToken"), accessToken}, {QStringLiteral("expiresAt"), double(expiresAt)}};
    if (refreshToken)
        o.insert(QStringLiteral("refreshToken"), *refreshToken);
    if (account)
        o.insert(QStringLiteral("account"), *account);
    return json::compact(o);
}

std::optional<OAuthTokens> OAuthTokens::fromJson(const QByteArray &bytes)
{
    const std::optional<QJsonValue> parsed = json::parse(bytes, 8);
    if (!parsed || !parsed->isObject())
        return std::nullopt;
    const QJsonObject o = parsed->toObject();
    // Only the access token is required; an optional member of the wrong type is read as absent.
    if (!o.value(QStringLiteral("accessToken")).isString())
        return std::nullopt;
    OAuthTokens tokens;
    tokens.accessToken = o.value(QStringLiteral("accessToken")).toString();
    tokens.expiresAt = json::toInt64(o.value(QStringLiteral("expiresAt"))).value_or(0);
    if (o.value(QStringLiteral("refreshToken")).isString())
        tokens.refreshToken = o.value(QStringLiteral("refreshToken")).toString();
    if (o.value(QStringLiteral("account")).isString())
        tokens.account = o.value(QStringLiteral("account")).toString();
    return tokens;
}

namespace oauth {

namespace {

// Bounds how much of a 400 or 401 body is searched for consent codes, as markerBytes does for the
// quota markers of a 403. Text beyond the bound isn't seen.
constexpr qsizetype consentBytes = 16384;
constexpr qsizetype markerBytes = 4096;

} // namespace

QString randomToken()
{
    // 12 words of 4 bytes make 48 bytes, a multiple of 3, so the base64 text is exactly 64
    // characters with nothing to pad.
    quint32 words[12];
    QRandomGenerator::system()->fillRange(words);
    QByteArray bytes(reinterpret_cast<const char *>(words), sizeof words);
    // A plain memset of an array that is no longer read may be optimised away; explicit_bzero may
    // not. The QByteArray holds its own copy and is wiped separately once it is encoded.
    explicit_bzero(words, sizeof words);
    const QString token = base64Url(bytes);
    wipe(bytes);
    return token;
}

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString pkceChallenge(const QString &verifier)
{
    // The 32 hash bytes become 43 characters.
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

QByteArray formEncode(const std::map<QString, QString> &form)
{
    QByteArray out;
    // Names go out as they are, so they must need no escaping. {"code": "a b", "state": "x"} gives
    // code=a%20b&state=x.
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
    request.largestAnswer = sync::largestJsonAnswer;
    request.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.body = formEncode(form);
    return checkTokenResponse(transport.send(request));
}

QByteArray checkTokenResponse(const sync::HttpResponse &response)
{
    // Handled before checkProviderStatus, which would report a 400 as invalidResponse and doesn't
    // look for consent codes.
    if (response.status == 400 || response.status == 401) {
        const QString head = QString::fromUtf8(response.body.left(consentBytes));
        throw OAuthError(needsAdminConsent(head) ? OAuthError::adminConsentRequired : OAuthError::unauthorized);
    }
    checkProviderStatus(response);
    return response.body;
}

QByteArray requestTokens(const std::map<QString, QString> &form, const OAuthConfig &config,
                         sync::HttpTransport &transport)
{
    // The relay gets the form as the caller built it; the configuration's client secret isn't
    // added on this path and the transport isn't used.
    if (config.relay)
        return config.relay->exchange(form);
    // The secret goes into a copy, so the caller's form never holds it.
    std::map<QString, QString> sent = form;
    if (config.clientSecret && !config.clientSecret->isEmpty())
        sent[QStringLiteral("client_secret")] = *config.clientSecret;
    return postForm(config.tokenUrl, sent, transport);
}

std::optional<QString> accountFromIdToken(const QString &idToken)
{
    // A JWT is header.payload.signature; only the payload, the second part, is read.
    const QStringList parts = idToken.split(u'.');
    if (parts.size() < 2)
        return std::nullopt;
    // Padding may be missing and stray characters are skipped.
    const QByteArray payload =
        QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding);
    const std::optional<QJsonValue> parsed = json::parse(payload, 16);
    if (!parsed || !parsed->isObject())
        return std::nullopt;
    const QJsonObject claims = parsed->toObject();
    if (claims.value(QStringLiteral("email")).isString())
        return claims.value(QStringLiteral("email")).toString();
    if (claims.value(QStringLiteral("preferred_username")).isString())
        return claims.value(QStringLiteral("preferred_username")).toString();
    return std::nullopt;
}

bool checkGrantedScopes(const QByteArray &body, const OAuthConfig &config)
{
    if (config.requiredScopes.isEmpty())
        return true;
    const std::optional<QJsonValue> parsed = json::parse(body, 192);
    // OAuth lets a provider leave out "scope" when it granted just what was asked for, so a
    // missing one isn't a refusal. A body that is no object passes here too; fromTokenResponse
    // rejects it.
    if (!parsed || !parsed->isObject() || !parsed->toObject().value(QStringLiteral("scope")).isString())
        return true;
    return scopesSatisfy(parsed->toObject().value(QStringLiteral("scope")).toString(), config);
}

bool scopesSatisfy(const QString &granted, const OAuthConfig &config)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList scopes = granted.split(blanks, Qt::SkipEmptyParts);
    // One sufficient scope outweighs missing required ones. With required a and b and sufficient
    // c, "a c" passes and "a" fails.
    for (const QString &scope : config.sufficientScopes) {
        if (scopes.contains(scope))
            return true;
    }
    for (const QString &scope : config.requiredScopes) {
        if (!scopes.contains(scope))
            return false;
    }
    return true;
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
        // The search is case-sensitive, so "rateLimitExceeded" isn't found inside
        // "userRateLimitExceeded" and both are listed. These are tested first: a body that also
        // has a longer-lasting quota marker gets the shorter wait.
        if (head.contains("rateLimitExceeded") || head.contains("userRateLimitExceeded"))
            throw OAuthError(OAuthError::rateLimited, {}, 60);
        for (const char *marker : {"dailyLimitExceeded", "quotaExceeded", "usageLimits", "limitExceeded"}) {
            if (head.contains(marker))
                throw OAuthError(OAuthError::rateLimited, {}, 3600);
        }
        throw OAuthError(OAuthError::unauthorized);
    }
    // A provider's wait of 0 becomes 1 and one of 86400 becomes 3600. As 503 is taken here, the
    // 5xx case below doesn't see it.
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
    // A text can name several codes, so a code that doesn't match only moves the search on: in
    // "AADSTS50011 AADSTS65001" the second one decides.
    while (true) {
        const qsizetype at = text.indexOf(marker, from);
        if (at < 0)
            return false;
        qsizetype end = at + marker.size();
        while (end < text.size() && text[end].unicode() >= u'0' && text[end].unicode() <= u'9')
            ++end;
        const QStringView digits = text.mid(at + marker.size(), end - at - marker.size());
        bool ok = false;
        // The whole run of digits is compared, so 900949 isn't taken for 90094. Longer runs than
        // 10 digits, and shorter ones that overflow int, leave ok false.
        const int code = digits.isEmpty() || digits.size() > 10 ? 0 : digits.toInt(&ok);
        if (ok && (code == 65001 || code == 90094 || code == 90095 || code == 900941))
            return true;
        // Always past the marker just found, even when no digits follow it, so the loop ends.
        from = end;
    }
}

} // namespace oauth

} // namespace velm::storage

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace velm::sync {
class HttpTransport;
struct HttpResponse;
}

// OAuth clients and tokens, the form posts to token endpoints, and the browser sign-in that gets
// tokens for a client.
namespace velm::storage {

struct OAuthConfig {
    QUrl authorizeUrl;
    QUrl tokenUrl;
    std::optional<QUrl> revokeUrl;
    QString clientId;
    std::optional<QString> clientSecret; // sent when present and not empty
    QString scope;                       // space-separated
    // Further parameters of the authorization request, such as access_type or prompt.
    std::map<QString, QString> extraParameters;
    std::optional<quint16> fixedPort;
    QString redirectPath;
    bool usePkce = true;
    // Token refreshes send the scope too (Microsoft's platform asks for it).
    bool scopeOnRefresh = false;
    QStringList requiredScopes;   // must all be granted
    QStringList sufficientScopes; // any one granted is enough

    friend bool operator==(const OAuthConfig &, const OAuthConfig &) = default;
};

struct OAuthTokens {
    QString accessToken;
    std::optional<QString> refreshToken;
    qint64 expiresAt = 0; // epoch ms
    std::optional<QString> account; // the signed-in account's address when the answer names it

    friend bool operator==(const OAuthTokens &, const OAuthTokens &) = default;
};

// what() is the kind's name; the detail never holds a token or a body.
class OAuthError : public std::runtime_error {
public:
    enum Kind : int {
        cancelled = 0,
        timedOut = 1,
        stateMismatch = 2,
        denied = 3,
        badResponse = 4,
        listenerFailed = 5,
        wrongAccount = 6,
        adminConsentRequired = 7,
        unauthorized = 8,
        rateLimited = 9,
        transient = 10,
        invalidResponse = 11,
        scopesNotGranted = 12,
    };
    OAuthError(int kind, const QString &detail = {}, double retryAfter = 0);
    int kind() const { return m_kind; }
    // For wrongAccount: the account that signed in; for denied the provider's error code.
    const QString &detail() const { return m_detail; }
    const QString &account() const { return m_detail; }
    double retryAfter() const { return m_retryAfter; }

private:
    int m_kind;
    QString m_detail;
    double m_retryAfter;
};

const char *oauthErrorKindName(int kind);

namespace oauth {

// The authorization-code sign-in through the user's browser. This build has no loopback
// receiver yet: a sign-in cancelled before it starts fails as cancelled, any other as
// listenerFailed. It never opens the browser and never returns tokens it didn't get.
OAuthTokens signIn(const OAuthConfig &config, sync::HttpTransport &transport,
                   const std::function<void(const QString &)> &openBrowser, int timeLimitMs,
                   const std::shared_ptr<std::atomic<bool>> &cancelled);

// The fields in name order, values percent-encoded (a space as %20), joined by "&".
QByteArray formEncode(const std::map<QString, QString> &form);

// POSTs the form as application/x-www-form-urlencoded and returns the answer's body. A 400 or
// 401 fails as adminConsentRequired or unauthorized, other failures as checkProviderStatus says;
// a transport failure passes through.
QByteArray postForm(const QUrl &url, const std::map<QString, QString> &form, sync::HttpTransport &transport);

// Throws OAuthError for any status outside 200-299: 401 unauthorized, 403 rate-limited by the
// markers of its first 4096 bytes else unauthorized, 429/503 rateLimited, 5xx transient,
// anything else invalidResponse.
void checkProviderStatus(const sync::HttpResponse &response);

// Whether the text names one of the Microsoft identity platform's codes that mean an
// administrator has to approve the application.
bool needsAdminConsent(QStringView text);

} // namespace oauth

} // namespace velm::storage

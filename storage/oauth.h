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
#include <mutex>
#include <optional>
#include <stdexcept>

namespace velm::sync {
class HttpTransport;
struct HttpResponse;
}

// OAuth clients and tokens, and the form posts to token endpoints (the browser sign-in that gets
// tokens for a client is storage/loopback.h).
namespace velm::storage {

class AccountClient;

// Sends a token request through the account service instead of the provider's token endpoint
// (for providers whose client secret only the service holds); the answer's body, or a
// sync::StorageError / OAuthError. The client changes as the account signs in and out; a request
// is sent on the caller's thread without holding the lock.
class AccountTokenRelay {
public:
    static constexpr const char *boxPath = "api/storage/box/token";

    explicit AccountTokenRelay(const QString &path = QString::fromLatin1(boxPath),
                               std::shared_ptr<AccountClient> client = {});
    virtual ~AccountTokenRelay();

    void setClient(std::shared_ptr<AccountClient> client);
    std::shared_ptr<AccountClient> client() const;
    bool signedIn() const;
    const QString &path() const { return m_path; }

    // Posts the form (never a client secret) to the account service's relay path.
    virtual QByteArray exchange(const std::map<QString, QString> &form);

private:
    QString m_path;
    mutable std::mutex m_mutex;
    std::shared_ptr<AccountClient> m_client;
};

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
    // When set, token requests go through it instead of tokenUrl.
    std::shared_ptr<AccountTokenRelay> relay;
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

    // A token endpoint's answer read at nowMs: the token counts as expired a minute early, and
    // never sooner than a minute from now. Without a new refresh token or account, previous's
    // are kept. badResponse unless the answer is an object with a string "access_token".
    static OAuthTokens fromTokenResponse(const QByteArray &body, qint64 nowMs,
                                         const std::optional<OAuthTokens> &previous);
    // The stored form: compact canonical JSON, absent members left out.
    QByteArray toJson() const;
    // Nothing for a record that doesn't parse; a missing expiry reads as 0 (expired).
    static std::optional<OAuthTokens> fromJson(const QByteArray &bytes);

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

// 48 random bytes from the system's secure generator as 64 base64url characters.
QString randomToken();
// base64url without padding.
QString base64Url(const QByteArray &bytes);
// The S256 challenge of a PKCE verifier: base64url of the SHA-256 of its UTF-8 bytes.
QString pkceChallenge(const QString &verifier);

// The fields in name order, values percent-encoded (a space as %20), joined by "&".
QByteArray formEncode(const std::map<QString, QString> &form);

// POSTs the form as application/x-www-form-urlencoded and returns the answer's body. A 400 or
// 401 fails as adminConsentRequired or unauthorized, other failures as checkProviderStatus says;
// a transport failure passes through.
QByteArray postForm(const QUrl &url, const std::map<QString, QString> &form, sync::HttpTransport &transport);

// The status handling of postForm for an answer got elsewhere (through the account relay).
QByteArray checkTokenResponse(const sync::HttpResponse &response);

// Through the configuration's relay when it has one, else posted to its token endpoint with its
// client secret when that is set and not empty.
QByteArray requestTokens(const std::map<QString, QString> &form, const OAuthConfig &config,
                         sync::HttpTransport &transport);

// The "email" of an ID token's payload, else its "preferred_username"; the signature isn't
// checked (the token came straight from the provider's endpoint).
std::optional<QString> accountFromIdToken(const QString &idToken);

// Whether an answer's granted "scope" satisfies the configuration; an answer without one passes.
bool checkGrantedScopes(const QByteArray &body, const OAuthConfig &config);
bool scopesSatisfy(const QString &granted, const OAuthConfig &config);

// Throws OAuthError for any status outside 200-299: 401 unauthorized, 403 rate-limited by the
// markers of its first 4096 bytes else unauthorized, 429/503 rateLimited, 5xx transient,
// anything else invalidResponse.
void checkProviderStatus(const sync::HttpResponse &response);

// Whether the text names one of the Microsoft identity platform's codes that mean an
// administrator has to approve the application.
bool needsAdminConsent(QStringView text);

} // namespace oauth

} // namespace velm::storage

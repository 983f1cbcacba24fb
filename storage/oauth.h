#pragma once

#include <QString>
#include <QStringList>
#include <QList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace velm::sync {
class HttpTransport;
}

// OAuth clients and tokens, and the browser sign-in that gets tokens for a client.
namespace velm::storage {

struct OAuthConfig {
    QString authorizationUrl;
    QString tokenUrl;
    QString clientId;
    std::optional<QString> clientSecret;
    QStringList scopes;
    // Further parameters of the authorization request, such as access_type or prompt.
    QList<std::pair<QString, QString>> extraParameters;

    friend bool operator==(const OAuthConfig &, const OAuthConfig &) = default;
};

struct OAuthTokens {
    QString accessToken;
    std::optional<QString> refreshToken;
    qint64 expiresAt = 0; // epoch ms
    std::optional<QString> account; // the signed-in account's address when the answer names it

    friend bool operator==(const OAuthTokens &, const OAuthTokens &) = default;
};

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
    OAuthError(Kind kind, const std::string &text, const QString &account = {})
        : std::runtime_error(text), m_kind(kind), m_account(account)
    {
    }
    Kind kind() const { return m_kind; }
    // For wrongAccount: the account that signed in.
    const QString &account() const { return m_account; }

private:
    Kind m_kind;
    QString m_account;
};

namespace oauth {

// The authorization-code sign-in through the user's browser. This build has no loopback
// receiver yet: a sign-in cancelled before it starts fails as cancelled, any other as
// listenerFailed. It never opens the browser and never returns tokens it didn't get.
OAuthTokens signIn(const OAuthConfig &config, sync::HttpTransport &transport,
                   const std::function<void(const QString &)> &openBrowser, int timeLimitMs,
                   const std::shared_ptr<std::atomic<bool>> &cancelled);

} // namespace oauth

} // namespace velm::storage

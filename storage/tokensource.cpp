#include "storage/tokensource.h"

#include <QDateTime>
#include <QHash>

#include <mutex>

namespace velm::storage {

namespace {

// One lock per vault key for the life of the process, taken before the vault's own.
std::shared_ptr<std::mutex> refreshLock(const QString &key)
{
    static std::mutex guard;
    static QHash<QString, std::shared_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    std::shared_ptr<std::mutex> &entry = locks[key];
    if (!entry)
        entry = std::make_shared<std::mutex>();
    return entry;
}

// Where no transport was given a request can't go out; a relay needs none.
struct NoTransport : sync::HttpTransport {
    sync::HttpResponse send(const sync::HttpRequest &) override
    {
        throw sync::TransportError(sync::TransportError::failed);
    }
};

// The answer's bytes hold tokens: they go when the refresh ends, whichever way it ends.
struct WipedOnExit {
    QByteArray &bytes;
    ~WipedOnExit() { wipe(bytes); }
};

[[noreturn]] void signInAgain()
{
    throw sync::StorageError(sync::StorageError::authenticationRequired);
}

} // namespace

RefreshingTokenSource::RefreshingTokenSource(const QString &key, const OAuthConfig &config,
                                             std::shared_ptr<TokenVault> vault,
                                             std::shared_ptr<sync::HttpTransport> transport,
                                             std::function<qint64()> clock)
    : m_key(key), m_config(config), m_vault(std::move(vault)), m_transport(std::move(transport)),
      m_clock(clock ? std::move(clock) : std::function<qint64()>(&QDateTime::currentMSecsSinceEpoch))
{
}

QString RefreshingTokenSource::token()
{
    const std::optional<OAuthTokens> stored = m_vault ? m_vault->load(m_key) : std::nullopt;
    if (!stored)
        signInAgain();
    if (!m_invalidated.load() && m_clock() < stored->expiresAt)
        return stored->accessToken;
    try {
        const QString fresh = refresh(stored->accessToken);
        m_invalidated.exchange(false);
        return fresh;
    } catch (const OAuthError &error) {
        switch (error.kind()) {
        case OAuthError::adminConsentRequired:
        case OAuthError::unauthorized:
            signInAgain();
        case OAuthError::rateLimited:
            throw sync::StorageError(sync::StorageError::rateLimited, {}, std::nullopt, error.retryAfter());
        default:
            throw sync::StorageError(sync::StorageError::unavailable, QStringLiteral("token refresh"));
        }
    } catch (const sync::TransportError &error) {
        throw sync::storageErrorFromTransport(error);
    }
}

QString RefreshingTokenSource::refresh(const QString &staleToken)
{
    const std::shared_ptr<std::mutex> lock = refreshLock(m_key);
    std::lock_guard held(*lock);
    const std::optional<OAuthTokens> current = m_vault->load(m_key);
    if (!current)
        signInAgain();
    // Another caller renewed the token while this one waited for the lock.
    if (current->accessToken != staleToken && m_clock() < current->expiresAt)
        return current->accessToken;
    if (!current->refreshToken)
        throw OAuthError(OAuthError::unauthorized);
    std::map<QString, QString> form{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                    {QStringLiteral("refresh_token"), *current->refreshToken},
                                    {QStringLiteral("client_id"), m_config.clientId}};
    if (m_config.scopeOnRefresh)
        form[QStringLiteral("scope")] = m_config.scope;
    static NoTransport none;
    QByteArray body = oauth::requestTokens(form, m_config, m_transport ? *m_transport : none);
    const WipedOnExit wiped{body};
    const OAuthTokens fresh = OAuthTokens::fromTokenResponse(body, m_clock(), current);
    // Signed out meanwhile: the new tokens are dropped rather than bringing the entry back.
    if (!m_vault->replace(m_key, fresh))
        signInAgain();
    return fresh.accessToken;
}

bool RefreshingTokenSource::invalidate()
{
    return m_invalidated.exchange(true);
}

} // namespace velm::storage

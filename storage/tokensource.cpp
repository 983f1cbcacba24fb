#include "storage/tokensource.h"

#include <QDateTime>

namespace velm::storage {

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
        throw sync::StorageError(sync::StorageError::authenticationRequired);
    if (!m_invalidated.load() && m_clock() < stored->expiresAt)
        return stored->accessToken;
    throw sync::StorageError(sync::StorageError::authenticationRequired);
}

bool RefreshingTokenSource::invalidate()
{
    return m_invalidated.exchange(true);
}

} // namespace velm::storage

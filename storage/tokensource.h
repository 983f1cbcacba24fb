#pragma once

#include "storage/credentials.h"
#include "storage/oauth.h"
#include "sync/transport/storageerror.h"

#include <atomic>
#include <functional>
#include <memory>

// The access token of one vault entry, for the clients of OAuth-protected web services.
namespace velm::storage {

// Hands out the stored access token while it is valid. Renewing it with the refresh token isn't
// part of this build yet: a token that has expired or was refused fails as
// authenticationRequired, so the user is asked to sign in again instead of being shown errors.
class RefreshingTokenSource : public sync::AccessTokenSource {
public:
    RefreshingTokenSource(const QString &key, const OAuthConfig &config, std::shared_ptr<TokenVault> vault,
                          std::shared_ptr<sync::HttpTransport> transport, std::function<qint64()> clock = {});

    QString token() override;
    bool invalidate() override;

private:
    QString m_key;
    OAuthConfig m_config;
    std::shared_ptr<TokenVault> m_vault;
    std::shared_ptr<sync::HttpTransport> m_transport;
    std::function<qint64()> m_clock;
    std::atomic<bool> m_invalidated = false;
};

} // namespace velm::storage

#pragma once

#include "storage/credentials.h"
#include "storage/oauth.h"
#include "sync/transport/storageerror.h"

#include <atomic>
#include <functional>
#include <memory>

// The access token of one vault entry, for the clients of OAuth-protected web services.
namespace velm::storage {

// Hands out the stored access token while it is valid and otherwise renews it once with the
// refresh token, storing the new tokens back. Renewals of one key are serialised across every
// source in the process, so a refresh token is spent once however many threads ask. Failures
// come as sync::StorageError: authenticationRequired when the user has to sign in again.
class RefreshingTokenSource : public sync::AccessTokenSource {
public:
    RefreshingTokenSource(const QString &key, const OAuthConfig &config, std::shared_ptr<TokenVault> vault,
                          std::shared_ptr<sync::HttpTransport> transport, std::function<qint64()> clock = {});

    QString token() override;
    bool invalidate() override;

private:
    QString refresh(const QString &staleToken);

    QString m_key;
    OAuthConfig m_config;
    std::shared_ptr<TokenVault> m_vault;
    std::shared_ptr<sync::HttpTransport> m_transport;
    std::function<qint64()> m_clock;
    std::atomic<bool> m_invalidated = false;
};

} // namespace velm::storage

#include "storage/oauth.h"

namespace velm::storage::oauth {

OAuthTokens signIn(const OAuthConfig &, sync::HttpTransport &, const std::function<void(const QString &)> &, int,
                   const std::shared_ptr<std::atomic<bool>> &cancelled)
{
    if (cancelled && cancelled->load())
        throw OAuthError(OAuthError::cancelled, "The sign-in was cancelled.");
    throw OAuthError(OAuthError::listenerFailed, "Signing in through the browser isn't available in this build.");
}

} // namespace velm::storage::oauth

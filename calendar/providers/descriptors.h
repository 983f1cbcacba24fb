#pragma once

#include "calendar/event.h"
#include "storage/oauth.h"

#include <optional>

namespace velm::sync {
class HttpTransport;
}

// The OAuth clients of the two calendar providers, and giving a Google grant back.
namespace velm::calendar {

storage::OAuthConfig googleOAuthConfig(const QString &clientId, const std::optional<QString> &clientSecret);
storage::OAuthConfig microsoftOAuthConfig(const QString &clientId);

// Asks Google to forget a grant after its connection is gone; Microsoft grants are left alone.
// Failures are swallowed: nothing of the connection is left to clean up.
void revokeGoogleToken(Provider provider, const storage::OAuthTokens &tokens, sync::HttpTransport &transport);

} // namespace velm::calendar

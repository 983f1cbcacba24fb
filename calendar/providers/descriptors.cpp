#include "calendar/providers/descriptors.h"

namespace velm::calendar {

namespace {

const QString googleScopeRoot = QStringLiteral("https://www.googleapis.com/auth/");
const QString graphResource = QStringLiteral("https://graph.microsoft.com/");

} // namespace

storage::OAuthConfig googleOAuthConfig(const QString &clientId, const std::optional<QString> &clientSecret)
{
    const QStringList required{googleScopeRoot + QStringLiteral("calendar.calendarlist.readonly"),
                               googleScopeRoot + QStringLiteral("calendar.events.readonly")};
    storage::OAuthConfig config;
    config.authorizeUrl = QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
    config.tokenUrl = QUrl(QStringLiteral("https://oauth2.googleapis.com/token"));
    config.revokeUrl = QUrl(QStringLiteral("https://oauth2.googleapis.com/revoke"));
    config.clientId = clientId;
    config.clientSecret = clientSecret;
    config.scope = (QStringList{QStringLiteral("openid"), QStringLiteral("email")} + required).join(u' ');
    config.extraParameters = {{QStringLiteral("access_type"), QStringLiteral("offline")},
                              {QStringLiteral("prompt"), QStringLiteral("consent")}};
    config.requiredScopes = required;
    config.sufficientScopes = {googleScopeRoot + QStringLiteral("calendar.readonly"),
                               googleScopeRoot + QStringLiteral("calendar")};
    return config;
}

storage::OAuthConfig microsoftOAuthConfig(const QString &clientId)
{
    storage::OAuthConfig config;
    config.authorizeUrl = QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize"));
    config.tokenUrl = QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token"));
    config.clientId = clientId;
    config.scope = QStringList{QStringLiteral("openid"), QStringLiteral("email"), QStringLiteral("profile"),
                               QStringLiteral("offline_access"), graphResource + QStringLiteral("Calendars.Read"),
                               graphResource + QStringLiteral("User.Read")}
                       .join(u' ');
    config.extraParameters = {{QStringLiteral("response_mode"), QStringLiteral("query")},
                              {QStringLiteral("prompt"), QStringLiteral("select_account")}};
    config.scopeOnRefresh = true;
    return config;
}

void revokeGoogleToken(Provider provider, const storage::OAuthTokens &tokens, sync::HttpTransport &transport)
{
    if (provider != Provider::google)
        return;
    const std::optional<QUrl> url = googleOAuthConfig(QString(), std::nullopt).revokeUrl;
    if (!url)
        return;
    try {
        storage::oauth::postForm(*url, {{QStringLiteral("token"), tokens.refreshToken.value_or(tokens.accessToken)}},
                                 transport);
    } catch (...) {
    }
}

} // namespace velm::calendar

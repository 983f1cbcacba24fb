/*
 * Talks to the account service: browser sign-in, token renewal, the profile, account-wide actions
 * and the synced settings. Sign-in runs from beginSignIn through the browser's callback to
 * finishSignIn, which exchanges the code for tokens and saves them in the vault. Calls that need
 * the account go through send(), which adds the access token, renews it when it is about to expire
 * or is refused, and repeats the request once. The vault is the shared state; it is read afresh
 * rather than cached, since other threads may sign out or renew meanwhile. Failures leave as
 * AccountError, except in revoke() and probe(), which absorb transport errors.
 */
#include "account/client/nativeaccountclient.h"

#include "document/json.h"
#include "storage/credentials.h"
#include "storage/oauth.h"
#include "sync/transport/httptransport.h"

#include <QDateTime>
#include <QJsonObject>
#include <QUrlQuery>

#include <algorithm>

#ifndef VELMORA_ACCOUNT_SERVICE_URL
#define VELMORA_ACCOUNT_SERVICE_URL ""
#endif

namespace velm::storage {

namespace {

constexpr int apiTimeoutMs = 30000;
constexpr int signOutTimeoutMs = 10000;
constexpr qint64 defaultLifetimeSeconds = 3600;
constexpr qint64 shortestLifetimeSeconds = 60;
constexpr qint64 longestLifetimeSeconds = 86400;
constexpr qsizetype longestReason = 64;
constexpr int answerDepthLimit = 192;
// Answers are a few hundred bytes; a larger one is not read at all.
constexpr qsizetype longestAnswer = 1024 * 1024;

const QByteArray jsonType = QByteArrayLiteral("application/json");

// Limits text from the service to 64 UTF-16 units. If the cut falls inside a surrogate pair, the
// leftover high half is dropped too, leaving 63.
QString reasonText(const QString &text)
{
    QString reason = text.left(longestReason);
    if (!reason.isEmpty() && reason.back().isHighSurrogate())
        reason.chop(1);
    return reason;
}

// The body as a JSON object, or nothing for an oversized body, bad JSON, or another type.
std::optional<QJsonObject> answerObject(const QByteArray &body)
{
    // Checked before parsing, so an oversized body costs no parse. Callers see it as they see bad
    // JSON.
    if (body.size() > longestAnswer)
        return std::nullopt;
    const std::optional<QJsonValue> parsed = json::parse(body, answerDepthLimit);
    if (!parsed || !parsed->isObject())
        return std::nullopt;
    return parsed->toObject();
}

bool succeeded(int status)
{
    return status >= 200 && status <= 299;
}

sync::HttpRequest jsonRequest(const char *method, const QUrl &url, int timeout)
{
    sync::HttpRequest request(QByteArray(method), url, timeout);
    request.setHeader(QByteArrayLiteral("Accept"), jsonType);
    return request;
}

void setBearer(sync::HttpRequest &request, const QString &token)
{
    request.setHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());
}

bool sameSettings(const SettingsMap &a, const SettingsMap &b)
{
    return a == b;
}

} // namespace

NativeAccountClient::NativeAccountClient(const QUrl &baseUrl, std::shared_ptr<AccountVault> vault,
                                         std::shared_ptr<sync::HttpTransport> transport, std::function<qint64()> clock)
    : m_baseUrl(baseUrl), m_vault(std::move(vault)), m_transport(std::move(transport)), m_clock(std::move(clock))
{
    // Relative addresses replace whatever follows the base's last slash. With the base path
    // "/velm", "api/me" would resolve to "/api/me"; with "/velm/" it becomes "/velm/api/me".
    QString path = m_baseUrl.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        m_baseUrl.setPath(path + u'/', QUrl::StrictMode);
}

qint64 NativeAccountClient::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

QUrl NativeAccountClient::endpoint(const char *path) const
{
    return sync::resolveUrl(m_baseUrl, QString::fromLatin1(path));
}

bool NativeAccountClient::isSignedIn() const
{
    // A stored record is all this asks for. It makes no request, so an expired or refused token
    // still counts as signed in until a renewal fails.
    return m_vault->load().has_value();
}

QUrl NativeAccountClient::baseUrl() const
{
    return m_baseUrl;
}

// Sends once, without a token, and turns transport errors into account errors. A cancelled request
// keeps its own code so that callers can tell it from a service that is out of reach.
sync::HttpResponse NativeAccountClient::transportSend(const sync::HttpRequest &request)
{
    try {
        return m_transport->send(request);
    } catch (const sync::TransportError &error) {
        throw AccountError(error.kind() == sync::TransportError::cancelled ? AccountError::cancelled
                                                                           : AccountError::unreachable);
    }
}

sync::HttpResponse NativeAccountClient::send(const sync::HttpRequest &request)
{
    const std::optional<AccountCredentials> credentials = m_vault->load();
    if (!credentials)
        throw AccountError(AccountError::signedOut);
    // Renewed ahead of time once no more than refreshMarginMs is left, so that a token does not
    // run out on its way to the service.
    QString token = credentials->expiresAt - now() > refreshMarginMs
                        ? credentials->accessToken
                        : refreshCredentials(credentials->accessToken).accessToken;
    sync::HttpRequest copy = request;
    setBearer(copy, token);
    sync::HttpResponse response = transportSend(copy);
    // The token can be refused before its stated expiry. Passing the refused token lets
    // refreshCredentials see whether another thread has already replaced it, in which case the
    // stored one is used without a new request.
    if (response.status == 401) {
        const AccountCredentials fresh = refreshCredentials(token);
        setBearer(copy, fresh.accessToken);
        response = transportSend(copy);
        // A fresh token that is refused as well ends the attempt, since a further renewal would
        // just loop. The stored record stays in place here.
        if (response.status == 401)
            throw AccountError(AccountError::refused, QStringLiteral("unauthorized"));
    }
    return response;
}

NativeAccountClient::SignIn NativeAccountClient::beginSignIn(bool createAccount) const
{
    SignIn signIn;
    // The verifier stays in the returned value, and the address carries just its challenge. The
    // service can match the two when finishSignIn sends the verifier, so the same SignIn must be
    // kept until then.
    signIn.verifier = oauth::randomToken();
    signIn.state = oauth::randomToken();
    const QString challenge = oauth::pkceChallenge(signIn.verifier);
    QList<std::pair<QString, QString>> items{{QStringLiteral("client_id"), QString::fromLatin1(clientId)},
                                             {QStringLiteral("redirect_uri"), QString::fromLatin1(redirectUri)},
                                             {QStringLiteral("response_type"), QStringLiteral("code")},
                                             {QStringLiteral("code_challenge"), challenge},
                                             {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                                             {QStringLiteral("state"), signIn.state}};
    if (createAccount)
        items.append({QStringLiteral("prompt"), QStringLiteral("create")});
    QStringList query;
    // Values are encoded by hand, and strict mode below takes the query as already encoded.
    for (const auto &[name, value] : items)
        query.append(name + u'=' + sync::percentEncode(value));
    signIn.authorizeUrl = nativeAuthorizeUrl(m_baseUrl);
    signIn.authorizeUrl.setQuery(query.join(u'&'), QUrl::StrictMode);
    return signIn;
}

QString NativeAccountClient::parseCallback(const QString &url, const QString &expectedState)
{
    const QUrl callback(url.trimmed(), QUrl::StrictMode);
    // Scheme and host are compared without regard to case, the path exactly: "/callback/" with a
    // slash at its end is refused.
    if (!callback.isValid() || callback.scheme().compare(QLatin1String("velmora"), Qt::CaseInsensitive) != 0
        || callback.host().compare(QLatin1String("account"), Qt::CaseInsensitive) != 0
        || callback.path(QUrl::FullyDecoded) != QLatin1String("/callback"))
        throw AccountError(AccountError::invalidCallback);
    const QUrlQuery query(callback);
    const auto first = [&](const QString &name) -> std::optional<QString> {
        // When a parameter is repeated, the first value counts.
        const QStringList values = query.allQueryItemValues(name, QUrl::FullyDecoded);
        if (values.isEmpty())
            return std::nullopt;
        return values.first();
    };
    const std::optional<QString> state = first(QStringLiteral("state"));
    // The state comes before the error and the code, so a callback that belongs to another sign-in
    // attempt is reported as invalidCallback whatever else it says.
    if (!state || *state != expectedState)
        throw AccountError(AccountError::invalidCallback);
    if (const std::optional<QString> error = first(QStringLiteral("error")))
        throw AccountError(AccountError::refused, reasonText(*error));
    const std::optional<QString> code = first(QStringLiteral("code"));
    if (!code || code->isEmpty())
        throw AccountError(AccountError::badResponse);
    return *code;
}

AccountIdentity NativeAccountClient::finishSignIn(const SignIn &signIn, const QString &callbackUrl)
{
    // Throws before any request is made if the callback does not belong to this sign-in or brings
    // no code.
    const QString code = parseCallback(callbackUrl, signIn.state);
    const QJsonObject answer = postToken({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                          {QStringLiteral("code"), code},
                                          {QStringLiteral("code_verifier"), signIn.verifier},
                                          {QStringLiteral("client_id"), QString::fromLatin1(clientId)},
                                          {QStringLiteral("redirect_uri"), QString::fromLatin1(redirectUri)}});
    // No earlier record is passed, so the answer must name the account itself.
    const AccountCredentials credentials = parseTokenResponse(answer, std::nullopt);
    // save() and not replace(), because a first sign-in has no record to write over. If the store
    // does not keep it, the sign-in fails rather than seeming to work until the next start.
    if (!m_vault->save(credentials))
        throw AccountError(AccountError::refused, QStringLiteral("credentials"));
    return credentials.account;
}

QJsonObject NativeAccountClient::postToken(const std::map<QString, QString> &form)
{
    sync::HttpRequest request(QByteArrayLiteral("POST"), endpoint("native/token"), apiTimeoutMs);
    request.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QByteArrayLiteral("Accept"), jsonType);
    request.body = oauth::formEncode(form);
    // Goes through transportSend and not send(): a renewal ends up here, and send() could ask for
    // another renewal while refreshCredentials still holds its lock.
    const sync::HttpResponse response = transportSend(request);
    wipe(request.body);
    if (succeeded(response.status)) {
        const std::optional<QJsonObject> answer = answerObject(response.body);
        if (!answer)
            throw AccountError(AccountError::badResponse);
        return *answer;
    }
    if (response.status == 401)
        throw AccountError(AccountError::refused, QStringLiteral("unauthorized"));
    if (response.status == 400) {
        // An oversized body has to be caught first. answerObject would return nothing for it, the
        // reason would become "unauthorized", and refreshCredentials would take that as the end of
        // the sign-in.
        if (response.body.size() > longestAnswer)
            throw AccountError(AccountError::badResponse);
        const std::optional<QJsonObject> answer = answerObject(response.body);
        const QJsonValue error = answer ? answer->value(QStringLiteral("error")) : QJsonValue();
        // refreshCredentials acts on this text: "invalid_grant" or "unauthorized" ends the
        // sign-in, while another reason, such as "invalid_request", leaves the record stored.
        throw AccountError(AccountError::refused,
                           error.isString() ? reasonText(error.toString()) : QStringLiteral("unauthorized"));
    }
    throw accountFailure(response.status);
}

AccountCredentials NativeAccountClient::parseTokenResponse(const QJsonObject &answer,
                                                           const std::optional<AccountCredentials> &previous) const
{
    AccountCredentials credentials;
    const QJsonValue access = answer.value(QStringLiteral("access_token"));
    const QJsonValue refresh = answer.value(QStringLiteral("refresh_token"));
    credentials.accessToken = access.isString() ? access.toString() : QString();
    credentials.refreshToken = refresh.isString() ? refresh.toString() : QString();
    std::optional<AccountIdentity> account = readAccountIdentity(answer.value(QStringLiteral("account")));
    // An answer to a renewal may leave the account out, and the stored one then carries over. At
    // sign-in there is no earlier record and the answer is refused.
    if (!account && previous)
        account = previous->account;
    // A renewal must bring a new refresh token: the old one is never used twice.
    if (credentials.accessToken.isEmpty() || credentials.refreshToken.isEmpty() || !account)
        throw AccountError(AccountError::badResponse);
    credentials.account = *account;
    // A missing lifetime counts as 3600 seconds, and a given one is held between 60 and 86400: 5
    // becomes 60, and 1000000 becomes 86400. The bounds also keep the multiplication by 1000 from
    // overflowing.
    const qint64 seconds = std::clamp(json::toInt64(answer.value(QStringLiteral("expires_in"))).value_or(defaultLifetimeSeconds),
                                      shortestLifetimeSeconds, longestLifetimeSeconds);
    credentials.expiresAt = now() + seconds * 1000;
    return credentials;
}

AccountCredentials NativeAccountClient::refreshCredentials(const QString &staleAccessToken)
{
    // Held across the network call, so renewals run one after another. Threads that waited find
    // the new token in the vault and return it, instead of sending the refresh token that the
    // first one used up.
    std::lock_guard refreshLock(m_refreshMutex);
    const std::optional<AccountCredentials> stored = m_vault->load();
    if (!stored)
        throw AccountError(AccountError::signedOut);
    // Another thread renewed the record after this one read it.
    if (stored->accessToken != staleAccessToken && stored->expiresAt - now() > refreshMarginMs)
        return *stored;
    QJsonObject answer;
    try {
        answer = postToken({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                            {QStringLiteral("refresh_token"), stored->refreshToken},
                            {QStringLiteral("client_id"), QString::fromLatin1(clientId)}});
    } catch (const AccountError &error) {
        // These two reasons mean the refresh token is no longer accepted. Other failures, such as
        // an unreachable service, go on to the caller with the record kept, so a later call can
        // try again.
        if (error.code != AccountError::refused
            || (error.detail != QLatin1String("invalid_grant") && error.detail != QLatin1String("unauthorized")))
            throw;
        // Only the sign-in that was refused ends: a new sign-in made meanwhile stays.
        const std::optional<AccountCredentials> current = m_vault->load();
        if (current && current->refreshToken == stored->refreshToken) {
            m_vault->clear();
            // The handler is copied under its own lock and called outside it, so it may set
            // another handler without deadlock. It runs on the requesting thread while refreshLock
            // is still held, so it should not start a call that leads to a renewal.
            std::function<void()> handler;
            {
                std::lock_guard handlerLock(m_handlerMutex);
                handler = m_signedOutHandler;
            }
            if (handler)
                handler();
        }
        throw AccountError(AccountError::signedOut);
    }
    const AccountCredentials fresh = parseTokenResponse(answer, stored);
    // The request took time, so the vault is read again. An empty vault means a sign-out came
    // first, and the new tokens are dropped. A different refresh token means a new sign-in came
    // first, and its record is returned and left as it is.
    const std::optional<AccountCredentials> current = m_vault->load();
    if (!current)
        throw AccountError(AccountError::signedOut);
    if (current->refreshToken != stored->refreshToken)
        return *current;
    // replace() and not save(), which covers a sign-out in the short gap after the check above:
    // nothing is written and the caller hears signedOut.
    if (!m_vault->replace(fresh))
        throw AccountError(AccountError::signedOut);
    return fresh;
}

QJsonObject NativeAccountClient::getJson(const QUrl &url)
{
    const sync::HttpResponse response = send(jsonRequest("GET", url, apiTimeoutMs));
    if (!succeeded(response.status))
        throw accountFailure(response.status);
    const std::optional<QJsonObject> answer = answerObject(response.body);
    if (!answer)
        throw AccountError(AccountError::badResponse);
    return *answer;
}

AccountIdentity NativeAccountClient::me()
{
    // The service's answer is read by the same rules as a stored record, so one without a usable
    // id is a bad response.
    const std::optional<AccountIdentity> identity = readAccountIdentity(getJson(endpoint("api/me")));
    if (!identity)
        throw AccountError(AccountError::badResponse);
    std::optional<AccountCredentials> stored = m_vault->load();
    // The ids must match, because a different account may have signed in while the request ran,
    // and its record must not get this name. Without a difference the store is not written.
    if (stored && stored->account.id == identity->id
        && (stored->account.displayName != identity->displayName || stored->account.email != identity->email)) {
        stored->account = *identity;
        // The tokens stay as they were loaded. Whether the write succeeded is not passed on, since
        // the caller gets the fetched identity either way.
        m_vault->replace(*stored);
    }
    return *identity;
}

std::optional<AccountCredentials> NativeAccountClient::storedCredentials() const
{
    return m_vault->load();
}

// Ends the sign-in on this device alone; the service is not told. revoke() does that with a token
// the caller took beforehand.
void NativeAccountClient::forgetCredentials()
{
    m_vault->clear();
}

std::optional<AccountIdentity> NativeAccountClient::readAccount(bool &unreadable) const
{
    // Nothing with unreadable true means the store did not answer, so it is no proof of being
    // signed out. Nothing with unreadable false means there is no usable record.
    const std::optional<AccountCredentials> stored = m_vault->read(unreadable);
    if (!stored)
        return std::nullopt;
    return stored->account;
}

std::optional<AccountIdentity> NativeAccountClient::account() const
{
    const std::optional<AccountCredentials> stored = m_vault->load();
    if (!stored)
        return std::nullopt;
    return stored->account;
}

// Takes the token as an argument, so it still works after the vault was cleared. It bypasses
// send(), which would need a stored record and might renew it. The answer's status is not looked
// at, and the shorter timeout limits how long a sign-out waits.
void NativeAccountClient::revoke(const QString &accessToken)
{
    sync::HttpRequest request(QByteArrayLiteral("POST"), endpoint("native/signout"), signOutTimeoutMs);
    setBearer(request, accessToken);
    try {
        m_transport->send(request);
    } catch (const sync::TransportError &) {
        // The sign-in ends on this PC whether or not the service heard of it.
    }
}

void NativeAccountClient::signOutEverywhere()
{
    sync::HttpRequest request = jsonRequest("POST", endpoint("api/account/signout-everywhere"), apiTimeoutMs);
    request.setHeader(QByteArrayLiteral("Content-Type"), jsonType);
    request.body = QByteArrayLiteral("{}");
    const sync::HttpResponse response = send(request);
    if (!succeeded(response.status))
        throw accountFailure(response.status);
    // Reached after the service agreed. On any failure above, an exception leaves the record in
    // place and the user signed in, so the action can be repeated.
    m_vault->clear();
}

void NativeAccountClient::deleteAccount()
{
    sync::HttpRequest request = jsonRequest("DELETE", endpoint("api/account"), apiTimeoutMs);
    request.setHeader(QByteArrayLiteral("Content-Type"), jsonType);
    // The service is sent the word of confirmation in the body; asking the user is left to the
    // caller.
    request.body = json::compact(QJsonObject{{QStringLiteral("confirm"), QStringLiteral("delete")}});
    const sync::HttpResponse response = send(request);
    if (!succeeded(response.status))
        throw accountFailure(response.status);
    // As with signing out everywhere, the local record goes once the service has reported success,
    // not before.
    m_vault->clear();
}

Reachability NativeAccountClient::probe(int timeoutMs)
{
    try {
        const sync::HttpResponse response =
            m_transport->send(jsonRequest("GET", nativeAuthorizeUrl(m_baseUrl), timeoutMs));
        // The request carries none of the sign-in parameters, so 400 is a fitting answer from a
        // working service and counts as reachable. A 404 or a 503 does not. No token is sent, so
        // this works signed out.
        return response.status == 400 || succeeded(response.status) ? Reachability::reachable
                                                                    : Reachability::unreachable;
    } catch (const sync::TransportError &) {
        return Reachability::unreachable;
    }
}

RemoteSettings NativeAccountClient::fetchSettings()
{
    return readRemoteSettings(getJson(settingsUrl(m_baseUrl)));
}

NativeAccountClient::SettingsPut NativeAccountClient::putSettings(const SettingsMap &entries, qint64 version)
{
    sync::HttpRequest request = jsonRequest("PUT", settingsUrl(m_baseUrl), apiTimeoutMs);
    request.setHeader(QByteArrayLiteral("Content-Type"), jsonType);
    // The version goes out as a quoted entity tag, as If-Match requires: version 7 is sent as "7"
    // with its quotes. The write is thereby tied to the copy this device last saw.
    request.setHeader(QByteArrayLiteral("If-Match"), '"' + QByteArray::number(version) + '"');
    request.body = json::compact(QJsonObject{{QStringLiteral("settings"), writeSettingEntries(entries)}});
    const sync::HttpResponse response = send(request);
    SettingsPut put;
    if (succeeded(response.status)) {
        const std::optional<QJsonObject> answer = answerObject(response.body);
        const std::optional<qint64> accepted =
            answer ? json::toInt64(answer->value(QStringLiteral("version"))) : std::nullopt;
        // A success without a version is a bad response, because the next upload would have
        // nothing to base itself on.
        if (!accepted)
            throw AccountError(AccountError::badResponse);
        put.accepted = true;
        put.version = *accepted;
        return put;
    }
    // A conflict is not thrown but returned with the service's current copy, which pushSettings
    // needs for merging.
    if (response.status == 409) {
        const std::optional<QJsonObject> answer = answerObject(response.body);
        if (!answer)
            throw AccountError(AccountError::badResponse);
        put.remote = readRemoteSettings(*answer);
        return put;
    }
    throw accountFailure(response.status);
}

RemoteSettings NativeAccountClient::pushSettings(const SettingsMap &entries, qint64 version, int attempts)
{
    // A count below 2, zero and negatives included, still gives one attempt.
    const int allowed = attempts >= 2 ? attempts : 1;
    SettingsMap sending = entries;
    for (int attempt = 0; attempt < allowed; ++attempt) {
        const SettingsPut put = putSettings(sending, version);
        // Returns what was actually sent, which after a conflict also holds entries from the
        // service, so the caller must merge the result and not assume its own entries came back.
        if (put.accepted)
            return {sending, put.version};
        // Suppose version 4 is sent while the service is at 6. The conflict brings copy 6, the
        // entries being sent are laid over it where they win, and the next round sends the result
        // with version 6.
        const SettingsMap merged = overlaySettings(put.remote.entries, sending);
        // If the merge adds nothing to the service's copy, that copy is the result and another
        // upload would change nothing.
        if (sameSettings(merged, put.remote.entries))
            return put.remote;
        sending = merged;
        version = put.remote.version;
    }
    // Reached when each permitted attempt met a copy changed yet again. The entries are not lost,
    // since the caller still has its own.
    throw AccountError(AccountError::conflict);
}

void NativeAccountClient::setSignedOutHandler(std::function<void()> handler)
{
    // refreshCredentials reads the handler from whichever thread makes a request, hence the lock.
    // A call already under way may still run the old handler from its copy.
    std::lock_guard lock(m_handlerMutex);
    m_signedOutHandler = std::move(handler);
}

QUrl accountBaseUrl()
{
    return accountBaseUrl(QStringLiteral(VELMORA_ACCOUNT_SERVICE_URL));
}

bool hasAccountService()
{
    return !accountBaseUrl().isEmpty();
}

QUrl accountBaseUrl(const QString &builtIn)
{
    const QString dataDir = qEnvironmentVariable("VELMORA_DATA_DIR");
    QUrl url(qEnvironmentVariable("VELMORA_ACCOUNT_URL"), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    // The address from the environment counts only when VELMORA_DATA_DIR is set as well and it is
    // an http or https address with a host. Otherwise the built-in one is used.
    if (dataDir.isEmpty() || !url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty())
        url = QUrl(builtIn.trimmed(), QUrl::TolerantMode);
    // An address that can't be one counts as none, rather than a service no request could reach.
    if (url.isEmpty() || !url.isValid() || url.host().isEmpty())
        return {};
    const QString path = url.path(QUrl::FullyEncoded);
    // The path ends in a slash for the same reason as in the client's constructor, so the address
    // can also be handed straight to the URL helpers below.
    if (!path.endsWith(u'/'))
        url.setPath(path + u'/', QUrl::StrictMode);
    return url;
}

AccountError accountFailure(int status)
{
    // Too many requests and server errors are passing conditions and read as unreachable, so a 503
    // during a renewal does not end the sign-in. Other codes without a case of their own, such as
    // 404, become a bad response.
    if (status == 429 || status >= 500)
        return AccountError(AccountError::unreachable);
    if (status == 401)
        return AccountError(AccountError::refused, QStringLiteral("unauthorized"));
    return AccountError(AccountError::badResponse);
}

SettingsMap overlaySettings(const SettingsMap &base, const SettingsMap &incoming)
{
    // Two devices that changed a key in the same millisecond each hold their own value. Were a
    // tie to go to whichever side is incoming, each would keep its value against the service's
    // and upload it again at every connect, and neither would ever show the other's. Breaking the
    // tie on the values, as the device and repository copies do, picks the same one everywhere.
    SettingsMap merged = base;
    // Keys found on one side alone are kept. With base a=10, b=20 and incoming b=15, c=5 as
    // stamps, the result has a, the base's newer b, and c.
    for (const auto &[key, entry] : incoming) {
        const auto found = merged.find(key);
        if (found == merged.end())
            merged.emplace(key, entry);
        else if (entryWins(entry, found->second))
            found->second = entry;
    }
    return merged;
}

RemoteSettings readRemoteSettings(const QJsonValue &value)
{
    // A value that is not an object reads as an empty one, which gives version 0 rather than an
    // error.
    const QJsonObject object = value.toObject();
    RemoteSettings remote;
    remote.version = json::toInt64(object.value(QStringLiteral("version"))).value_or(0);
    remote.entries = readSettingEntries(object.value(QStringLiteral("settings")));
    return remote;
}

QUrl nativeAuthorizeUrl(const QUrl &base)
{
    return sync::resolveUrl(base, QStringLiteral("native/authorize"));
}

QUrl settingsUrl(const QUrl &base)
{
    return sync::resolveUrl(base, QStringLiteral("api/settings"));
}

QUrl sealingDevicesUrl(const QUrl &base)
{
    return sync::resolveUrl(base, QStringLiteral("api/sealing-devices"));
}

QUrl sealingKeysUrl(const QUrl &base)
{
    return sync::resolveUrl(base, QStringLiteral("api/sealing-keys"));
}

QUrl peopleSealingKeysUrl(const QUrl &base)
{
    return sync::resolveUrl(base, QStringLiteral("api/people/sealing-keys"));
}

QUrl sealingKeyUrl(const QUrl &base, const QString &keyId)
{
    // The id becomes one path segment, so it is encoded: a raw "/" or "?" in it would change which
    // address is meant.
    return sync::resolveUrl(base, QStringLiteral("api/sealing-keys/") + sync::percentEncode(keyId));
}

} // namespace velm::storage

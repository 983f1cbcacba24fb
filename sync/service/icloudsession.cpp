/*
 * Runs the iCloud web sign-in and then serves the token it earned to CloudKit requests.
 * signInWithBrowser obtains the page address, opens the wait, starts the browser and turns the
 * callback into an OAuthTokens record. VaultCloudKitSession reads and renews such a record in the
 * vault under its key, and sessions with equal keys share one request mutex.
 */
#include "sync/service/icloudsession.h"

#include "storage/credentials.h"
#include "sync/service/icloudcallback.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <map>

namespace velm::storage::icloud {

// The registry mutex guards the map alone and is released on return; the caller gets the key's
// mutex unlocked. Entries are never erased, so a key keeps the same mutex until the process ends.
std::shared_ptr<std::mutex> sessionLock(const QString &key)
{
    static std::mutex registryMutex;
    static std::map<QString, std::shared_ptr<std::mutex>> registry;
    std::lock_guard lock(registryMutex);
    std::shared_ptr<std::mutex> &entry = registry[key];
    if (!entry)
        entry = std::make_shared<std::mutex>();
    return entry;
}

VaultCloudKitSession::VaultCloudKitSession(const QString &key, std::shared_ptr<TokenVault> vault,
                                           const QString &apiToken)
    : m_key(key), m_vault(std::move(vault)), m_apiToken(apiToken), m_lock(sessionLock(key))
{
}

QString VaultCloudKitSession::containerIdentifier() const
{
    return sync::cloudKitContainer();
}

QString VaultCloudKitSession::environment() const
{
    return sync::cloudKitEnvironment();
}

QString VaultCloudKitSession::apiToken() const
{
    return m_apiToken;
}

// Reads the vault on each call and keeps no copy, so a token written by another session of the
// same key is seen at the next call. An empty access token counts as none.
std::optional<QString> VaultCloudKitSession::webAuthToken() const
{
    const std::optional<OAuthTokens> record = m_vault->load(m_key);
    if (!record || record->accessToken.isEmpty())
        return std::nullopt;
    return record->accessToken;
}

void VaultCloudKitSession::setWebAuthToken(const std::optional<QString> &token)
{
    if (!token || token->isEmpty()) {
        m_vault->remove(m_key);
        return;
    }
    // Loads the whole record so that its other fields survive the replacement. An unchanged token
    // causes no vault write.
    std::optional<OAuthTokens> record = m_vault->load(m_key);
    if (!record || record->accessToken == *token)
        return;
    record->accessToken = *token;
    m_vault->replace(m_key, *record);
}

std::mutex &VaultCloudKitSession::requestMutex()
{
    return *m_lock;
}

QString webAccessHint()
{
    return QCoreApplication::translate(
        "Storage", "iCloud works from Windows only when Access iCloud Data on the Web is on and Advanced Data "
                   "Protection is off. Check both on your iPhone in Settings › your name › iCloud (on a Mac: "
                   "System Settings › your name › iCloud), then try again.");
}

namespace {

// Far enough ahead that a web-auth token is never renewed by time (9999-12-31T23:59:59Z).
constexpr qint64 neverExpires = 253402300799000;

struct CloseWait {
    std::shared_ptr<CallbackWait> wait;
    ~CloseWait()
    {
        if (wait)
            wait->close();
    }
};

} // namespace

OAuthTokens signInWithBrowser(const QString &apiToken, sync::HttpTransport &transport, const SignInContext &context,
                              const std::shared_ptr<CallbackWait> &wait, int timeoutMs,
                              const std::atomic<bool> *cancel, const sync::CloudKitEndpoint &endpoint)
{
    // Declared before the first check so that every exit, by return or by exception, closes the
    // wait. That is also why CloseWait accepts a null wait.
    const CloseWait closing{wait};
    const QString token = apiToken.trimmed();
    if (token.isEmpty())
        throw sync::StorageError(sync::StorageError::notConfigured, QString());
    if (!wait)
        throw sync::StorageError(sync::StorageError::notConfigured, QString());
    QElapsedTimer timer;
    timer.start();
    sync::MemoryCloudKitSession session(token, std::nullopt);
    const std::optional<QUrl> page = sync::cloudKitCaller(session, transport, endpoint);
    // The address was checked as CloudKit's links are: https with a host.
    if (!page)
        throw OAuthError(OAuthError::badResponse);
    // Callbacks count from here: one that came before answered no page of this sign-in.
    wait->pageOpened();
    if (context.openBrowser)
        context.openBrowser(*page);
    // The budget covers the CloudKit request and the browser start too: with timeoutMs 60000 and
    // 5000 ms spent, 55000 remain for the callback. What is left never exceeds timeoutMs, so it
    // fits an int.
    const qint64 left = qint64(timeoutMs) - timer.elapsed();
    if (left <= 0)
        throw OAuthError(OAuthError::timedOut);
    const std::optional<QString> url = waitForCallback(*wait, int(left), cancel);
    if (!url)
        throw OAuthError(OAuthError::timedOut);
    const std::optional<QString> webAuthToken = sync::webAuthTokenFromUrl(*url);
    if (!webAuthToken)
        throw OAuthError(OAuthError::denied, QStringLiteral("web access"));
    OAuthTokens tokens;
    tokens.accessToken = *webAuthToken;
    tokens.expiresAt = neverExpires;
    return tokens;
}

} // namespace velm::storage::icloud

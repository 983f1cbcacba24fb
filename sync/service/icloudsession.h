#pragma once

#include "storage/oauth.h"
#include "sync/providers/cloudkit.h"

#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace velm::storage {

class TokenVault;

namespace icloud {
class CallbackWait;
}

// What a sign-in gets besides its client configuration.
struct SignInContext {
    std::function<void(const QUrl &)> openBrowser;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<sync::HttpTransport> transport;
    // iCloud only: where the browser's callback arrives.
    std::shared_ptr<icloud::CallbackWait> callbackWait;
};

namespace icloud {

// The process-wide request lock of a token key: every session of one key, old or new, gets the
// same one, so two providers of one place never send one web-auth token twice.
std::shared_ptr<std::mutex> sessionLock(const QString &key);

// The iCloud session of a connected place: the web-auth token lives in the storage token vault
// under the place's credential id, as the access token of its record.
class VaultCloudKitSession : public sync::CloudKitSession {
public:
    VaultCloudKitSession(const QString &key, std::shared_ptr<TokenVault> vault, const QString &apiToken);

    QString containerIdentifier() const override;
    QString environment() const override;
    QString apiToken() const override;
    std::optional<QString> webAuthToken() const override;
    // A new token replaces only an existing record's access token; a sign-out's record, once
    // removed, stays removed.
    void setWebAuthToken(const std::optional<QString> &token) override;
    std::mutex &requestMutex() override;

private:
    QString m_key;
    std::shared_ptr<TokenVault> m_vault;
    QString m_apiToken;
    std::shared_ptr<std::mutex> m_lock;
};

// The sentence that tells how iCloud lets another system in.
QString webAccessHint();

// Asks CloudKit where to sign in, has the page opened, and waits for Apple's callback; the
// web-auth token it carries comes back as a never-expiring access token. The wait is closed
// however it ends.
OAuthTokens signInWithBrowser(const QString &apiToken, sync::HttpTransport &transport, const SignInContext &context,
                              const std::shared_ptr<CallbackWait> &wait, int timeoutMs,
                              const std::atomic<bool> *cancel, const sync::CloudKitEndpoint &endpoint);

} // namespace icloud
} // namespace velm::storage

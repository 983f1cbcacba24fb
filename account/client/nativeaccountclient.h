#pragma once

#include "account/client/accountcredentials.h"
#include "storage/accountclient.h"
#include "storage/settingentries.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace velm::sync {
class HttpTransport;
}

// The client of the program's own account service: the browser sign-in with PKCE that comes back
// through "velmora://account/callback", the account's tokens and their renewal, sign-out, the
// profile, deletion, and the account's copy of the synced settings. Every call is synchronous and
// meant for worker threads, several at once.
namespace velm::storage {

enum class Reachability : int {
    reachable = 0,
    unreachable = 1,
};

struct RemoteSettings {
    SettingsMap entries;
    qint64 version = 0;
};

class NativeAccountClient : public AccountClient {
public:
    // What the caller keeps between beginSignIn and finishSignIn.
    struct SignIn {
        QUrl authorizeUrl;
        QString state;
        QString verifier;
    };

    static constexpr const char *clientId = "velmora-windows";
    static constexpr const char *redirectUri = "velmora://account/callback";
    // A token that expires within this many ms is renewed before it is used.
    static constexpr qint64 refreshMarginMs = 120000;

    // An empty clock reads the system time.
    NativeAccountClient(const QUrl &baseUrl, std::shared_ptr<AccountVault> vault,
                        std::shared_ptr<sync::HttpTransport> transport, std::function<qint64()> clock = {});

    bool isSignedIn() const override;
    QUrl baseUrl() const override;
    sync::HttpResponse send(const sync::HttpRequest &request) override;

    // A new sign-in's address, state and verifier; nothing is stored and nothing is sent.
    SignIn beginSignIn(bool createAccount) const;
    // The code of a callback of the pending sign-in. AccountError invalidCallback when the line
    // is not the callback or carries another (or no) state, whatever else it says.
    static QString parseCallback(const QString &url, const QString &expectedState);
    // Exchanges the callback's code and keeps the account's credentials.
    AccountIdentity finishSignIn(const SignIn &signIn, const QString &callbackUrl);
    // The profile from the service; the stored name and address follow it.
    AccountIdentity me();
    std::optional<AccountIdentity> account() const;
    // The same, telling a vault that could not be read (unreadable true) from one without a record.
    std::optional<AccountIdentity> readAccount(bool &unreadable) const;
    // The stored record as it is, and its removal, for a sign-out on this PC.
    std::optional<AccountCredentials> storedCredentials() const;
    void forgetCredentials();
    // Asks the service to end that token's sign-in; transport failures are swallowed and the
    // answer is not looked at. The vault is left to the caller.
    void revoke(const QString &accessToken);
    void signOutEverywhere();
    void deleteAccount();
    Reachability probe(int timeoutMs);
    RemoteSettings fetchSettings();
    // Uploads the entries over the given version; on a conflict merges the service's copy in and
    // tries again, attempts times in all (at least once). AccountError conflict when it still
    // conflicts after the last.
    RemoteSettings pushSettings(const SettingsMap &entries, qint64 version, int attempts);
    // Called, on the thread that found out, when the service refuses the refresh token and the
    // stored sign-in ends; it must not call back into the client. Empty clears it.
    void setSignedOutHandler(std::function<void()> handler);

private:
    struct SettingsPut {
        bool accepted = false;
        qint64 version = 0;       // when accepted
        RemoteSettings remote;    // when refused
    };

    qint64 now() const;
    QUrl endpoint(const char *path) const;
    sync::HttpResponse transportSend(const sync::HttpRequest &request);
    QJsonObject postToken(const std::map<QString, QString> &form);
    AccountCredentials parseTokenResponse(const QJsonObject &answer,
                                          const std::optional<AccountCredentials> &previous) const;
    AccountCredentials refreshCredentials(const QString &staleAccessToken);
    QJsonObject getJson(const QUrl &url);
    SettingsPut putSettings(const SettingsMap &entries, qint64 version);

    QUrl m_baseUrl;
    std::shared_ptr<AccountVault> m_vault;
    std::shared_ptr<sync::HttpTransport> m_transport;
    std::function<qint64()> m_clock;
    std::mutex m_refreshMutex;
    std::mutex m_handlerMutex;
    std::function<void()> m_signedOutHandler;
};

// The service's address: VELMORA_ACCOUNT_URL when VELMORA_DATA_DIR is set too and it is an http
// or https URL with a host, else the one this copy was built with; its path always ends with "/".
// Empty when there is neither: this copy has no account service.
QUrl accountBaseUrl();
// The same over another built-in address (an empty one: none).
QUrl accountBaseUrl(const QString &builtIn);
// Whether this run has an account service to talk to.
bool hasAccountService();
// The error of an unexpected status: 429 and 5xx unreachable, 401 refused "unauthorized", any
// other badResponse.
AccountError accountFailure(int status);
// base with every incoming entry that is new or wins over base's (entryWins: the later time, on
// equal times the greater value), so that both sides of an exchange pick the same entry.
SettingsMap overlaySettings(const SettingsMap &base, const SettingsMap &incoming);
// The version and entries of the service's settings answer, with the limits of the device's own
// copy, so that what the account keeps reads back the same after a restart.
RemoteSettings readRemoteSettings(const QJsonValue &value);

QUrl nativeAuthorizeUrl(const QUrl &base);
QUrl settingsUrl(const QUrl &base);
QUrl sealingDevicesUrl(const QUrl &base);
QUrl sealingKeysUrl(const QUrl &base);
QUrl peopleSealingKeysUrl(const QUrl &base);
// The key id percent-encoded as one path segment.
QUrl sealingKeyUrl(const QUrl &base, const QString &keyId);

} // namespace velm::storage

#pragma once

#include "storage/credentials.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace velm::store {
class Library;
}

// Calendar sign-ins kept inside the encrypted library instead of the desktop keyring while the
// mode is on, and the library's switch for readable exports.
namespace velm::app::highrisk {

using TokenMap = QHash<QString, storage::OAuthTokens>;

// Any thread may call it; the library is written only on the application's thread.
class SealedTokenVault : public storage::TokenVault {
public:
    // The library outlives the vault.
    explicit SealedTokenVault(store::Library &library);

    std::optional<storage::OAuthTokens> load(const QString &key) override;
    bool store(const QString &key, const storage::OAuthTokens &tokens) override;
    bool replace(const QString &key, const storage::OAuthTokens &tokens) override;
    void remove(const QString &key) override;
    QStringList keys() override;

private:
    void persist();

    store::Library &library;
    std::mutex mutex;
    TokenMap tokens;
};

// Members that don't read as tokens are dropped; anything that isn't an object reads as empty.
TokenMap readTokenMap(store::Library &library);
TokenMap tokenMapFromJson(const QString &text);
// Nothing for an empty map.
std::optional<QString> tokenMapJson(const TokenMap &map);
// An empty map removes the key; failures are ignored.
void writeTokenMap(store::Library &library, const TokenMap &map);

// "hrsm.exportsAllowed" holds exactly "1". What the library throws reaches the caller.
bool exportsAllowed(store::Library &library);
void setExportsAllowed(store::Library &library, bool allowed);

inline constexpr char calendarTokensKey[] = "hrsm.calendarTokens";
inline constexpr char storageKey[] = "hrsm.storage";
inline constexpr char exportsAllowedKey[] = "hrsm.exportsAllowed";

} // namespace velm::app::highrisk

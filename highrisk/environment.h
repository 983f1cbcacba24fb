#pragma once

#include "highrisk/keys/credentialrules.h"
#include "vault/crypto/primitives.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace velm::seal {
class SecretStore;
class LimiterClock;
} // namespace velm::seal
namespace velm::storage {
class TokenVault;
}
namespace velm::hrsm {
class DeviceBindingStore;
class KeyDerivation;
class Keyring;
} // namespace velm::hrsm

// Every outside service High-Risk Security Mode uses, the mode's folders inside the data folder,
// and the clean-up that leaves no readable trace of the notes outside the encrypted libraries.
namespace velm::app::highrisk {

// The mode's messages in the user's language.
QString tr(const char *text);

struct Environment {
    // Bindings, the key ring's journal and its attempts record.
    std::shared_ptr<seal::SecretStore> secrets;
    // May throw (no usable bound-key provider).
    std::function<std::shared_ptr<hrsm::DeviceBindingStore>(std::shared_ptr<seal::SecretStore>)> bindingStores;
    std::shared_ptr<seal::LimiterClock> clock;
    crypto::Argon2Parameters argon2;
    // The stretching of credentials; empty for Argon2id through libsodium.
    std::shared_ptr<const hrsm::KeyDerivation> derivation;
    // The account check of set-up: a message when set-up must not go on. Empty: no check.
    std::function<std::optional<QString>()> accountPasswordCheck;
    // Sign-ins of the plain side, which the mode keeps inside the library instead.
    std::shared_ptr<storage::TokenVault> storageTokens;
    std::shared_ptr<storage::TokenVault> calendarTokens;
    // The application's settings, for the account's cached settings.
    std::shared_ptr<QSettings> settings;
    // Empty: the temporary folder is left alone.
    QString tempFolder;

    static Environment forApp();
};

// The program's one environment, made on first use.
const Environment &appEnvironment();

struct Config {
    int version = 1;
    hrsm::CredentialKind credentialKind = hrsm::CredentialKind::passcode;
};

QString hrsmFolder(const QString &dataFolder);
QString setupFolder(const QString &dataFolder);
QString turningOffMarker(const QString &dataFolder);
QString vaultFolder(const QString &dataFolder);
bool hasKeys(const QString &dataFolder);

// Nothing for a missing, unreadable, oversized or malformed file.
std::optional<Config> readConfig(const QString &folder);
// Throws SecurityModeError verificationFailed "config".
void writeConfig(const Config &config, const QString &folder);

std::unique_ptr<hrsm::Keyring> makeKeyring(const QString &folder, const Environment &environment,
                                           std::shared_ptr<hrsm::DeviceBindingStore> bindings);
// The bound-key store, or software keys when it can't be had: for key rings made only to erase.
std::shared_ptr<hrsm::DeviceBindingStore> bindingStoreOrSoftware(const Environment &environment);

// The largest config.json and storage file read.
inline constexpr qint64 configLimit = 4096;
inline constexpr qint64 storageFileLimit = 1048576;

void wipeLeftovers(const QString &dataFolder, const Environment &environment);
// The storage configuration files ("storage*.json") by name, each up to its first MiB.
QMap<QString, QByteArray> readStorageFiles(const QString &dataFolder);
void removeStorageFiles(const QString &dataFolder);
void clearTokens(const std::shared_ptr<storage::TokenVault> &vault);
// Drops the library's place from the account's cached settings.
void forgetLibraryLocation(QSettings &settings);
// Nothing on this system: no desktop indexer reads the data folder by default.
void excludeFromIndexing(const QString &dataFolder);

// What every launch of a library in the mode removes before it asks for the credential.
void cleanUpAtLaunch(const QString &dataFolder, const Environment &environment);

} // namespace velm::app::highrisk

#pragma once

#include "platform/keyprovider.h"
#include "sealing/devicekeys.h"
#include "sealing/secretstore.h"

#include <QString>

#include <memory>

// The key provider of computers without a TPM: each named key's private scalar lies in a file of
// its own, sealed with AES-256-GCM under a per-user wrapping key kept in the secret store, so the
// files alone give nothing away. Files are 0600 in a 0700 folder, written whole or not at all, and
// never reached through a symbolic link.
namespace velm::seal {

class SoftwareKeyProvider : public platform::keys::KeyProvider {
public:
    // Checks the folder (made when missing) and reads or makes the wrapping key; null, with the
    // status, when either fails.
    static std::shared_ptr<SoftwareKeyProvider>
    open(const QString &folder, const std::shared_ptr<SecretStore> &secrets, quint32 &status);

    quint32 createKey(const char *algorithm, const QString &name,
                      std::unique_ptr<platform::keys::ProviderKey> &key) override;
    quint32 openKey(const QString &name, std::unique_ptr<platform::keys::ProviderKey> &key) override;
    quint32 deleteKey(const QString &name) override;

    SoftwareKeyProvider(QString folder, QByteArray wrappingKey);
    ~SoftwareKeyProvider() override;

private:
    QString pathOf(const QString &name) const;

    QString folder;
    QByteArray wrappingKey;
};

// The name of the wrapping key in its secret store.
inline constexpr char softwareWrappingKeyName[] = "software.wrapping";
// $XDG_DATA_HOME/velmora-keys.
QString softwareKeyFolder();

// The TPM for 0 (which never opens here) and, for 1, the software provider in softwareKeyFolder()
// with its wrapping key in the desktop keyring.
KeyProviderOpener systemKeyProviders();

} // namespace velm::seal

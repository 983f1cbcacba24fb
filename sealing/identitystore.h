#pragma once

#include "sealing/devicekeys.h"
#include "sealing/secretstore.h"
#include "sealing/softwarekeyprovider.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// This device's one sealing identity: a random id with an agreement key and a signing key,
// persisted in a key provider (the TPM when it works, else the software provider), proved to work
// before it is kept, recorded as "sealing.identity" in the secret store and reopened on later runs.
namespace velm::seal {

enum KeyStorage : int { tpm = 0, software = 1, memory = 2 };

struct SealingIdentity {
    QByteArray id;
    qint64 created = 0;
    int storage = KeyStorage::software;
    std::shared_ptr<AgreementKey> agreementKey;
    std::shared_ptr<SigningKey> signingKey;
};

class SealingIdentityStore {
public:
    // Placement: 0 the TPM first, then the software provider; 1 the TPM only; 2 the software
    // provider only.
    SealingIdentityStore(std::shared_ptr<SecretStore> secrets, QString keyPrefix, int placement,
                         KeyProviderOpener providers = systemKeyProviders());

    // The stored identity with its keys open, or none. Throws SealedNoteError identityUnreadable
    // (damaged record, keys gone) or keysUnavailable (provider failing), and SecretStoreError.
    std::optional<SealingIdentity> load();
    // Discards any stored identity and makes a new one. Throws SealedNoteError keysUnavailable and
    // SecretStoreError; nothing is left behind when it throws.
    SealingIdentity create();
    // An unreadable identity is not replaced here: the error reaches the caller.
    SealingIdentity loadOrCreate();

private:
    void discard();

    std::shared_ptr<SecretStore> secrets;
    QString keyPrefix;
    int placement;
    KeyProviderOpener providers;
};

// Empty when both keys compute correctly, else a short English reason.
QString checkSealingKeys(const std::shared_ptr<AgreementKey> &agreement,
                         const std::shared_ptr<SigningKey> &signing);

// Makes, checks and returns persisted keys in one provider (0 TPM, 1 software); none, with the
// reason in error and no keys left behind, when that fails.
std::optional<SealingIdentity> makePersistedKeys(const KeyProviderOpener &providers, int where,
                                                 const QString &agreementName, const QString &signingName,
                                                 const QByteArray &id, qint64 created, QString &error);

} // namespace velm::seal

#pragma once

#include "platform/heldfiles.h"
#include "store/workingcopy/workingcopy.h"
#include "vault/crypto/manifest.h"
#include "vault/vaultstore.h"

#include <QByteArray>
#include <QString>

#include <memory>

// Opening an encrypted library: a secret proves itself against the manifest, and the vault folder
// becomes an in-memory working copy with sealed attachment files, locked against every other
// process for as long as it is open.
namespace velm::vault {

class PinKeeper;

struct OpenedVault {
    std::shared_ptr<VaultStore> store;
    std::shared_ptr<store::WorkingCopy> workingCopy;
    // Locked; the vault stays locked for as long as any holder keeps it, and no longer than the
    // process lives, however it ends.
    std::shared_ptr<platform::HeldLock> lockFile;
    quint32 skippedEntries = 0;
    // The files are older than what this device saw last.
    bool rolledBack = false;
    // Writes the newest pin now; opening keeps it at most a second behind the journal, and the
    // session calls this before it locks.
    std::shared_ptr<PinKeeper> pins;
};

// Whether the folder holds a vault.json; the file isn't read.
bool isEncrypted(const QString &folder);
// Throws VaultError "no vault", or the manifest reader's CryptoError.
crypto::VaultManifest readManifest(const QString &folder);

// Each proves the secret (CryptoError authenticationFailed when it doesn't open the vault) and
// returns the vault's store, not yet loaded.
std::shared_ptr<VaultStore> unlockWithPassphrase(const QString &folder, const QString &passphrase);
std::shared_ptr<VaultStore> unlockWithRecoveryKey(const QString &folder, QByteArrayView recoveryKey);
std::shared_ptr<VaultStore> unlockWithDeviceKey(const QString &folder, QByteArrayView rootKey);

// newGeneration: the folder was just restored from a backup, so the first snapshot starts a new
// generation. Throws VaultError (kind 1 "the encrypted library is open already" when another
// holder has the lock) and what loading the journal and building the working copy throw.
OpenedVault openVault(std::shared_ptr<VaultStore> store, VaultPins &pins, bool newGeneration);

// Pins a vault as the journal grows: at every snapshot, and otherwise at most once a second, so
// that a busy library doesn't rewrite the user's settings at every commit.
class PinKeeper {
public:
    explicit PinKeeper(VaultPins pins);
    ~PinKeeper();
    PinKeeper(const PinKeeper &) = delete;
    PinKeeper &operator=(const PinKeeper &) = delete;

    void appended(const crypto::VaultManifest &manifest, quint64 sequence, bool snapshot);
    // Writes a pin held back by the throttle.
    void flush();

    // Milliseconds of a monotonic clock; tests replace it.
    std::function<qint64()> clock;

private:
    std::mutex mutex;
    VaultPins pins;
    std::optional<qint64> lastWritten;
    std::optional<std::pair<crypto::VaultManifest, quint64>> held;
};

} // namespace velm::vault

#pragma once

#include "store/workingcopy/workingcopy.h"
#include "vault/crypto/recoverykey.h"

#include <QString>

#include <functional>

// Encrypted backups of the open library, their restore, and re-encryption under new keys. Each
// builds beside what it replaces, reads the result back and only then renames it into place.
namespace velm::vault {

class VaultStore;

// The three lines of "READ ME.txt", each ended by CR LF.
QByteArray backupReadMe();

// Writes the backup into "<target>.partial" and renames it to the target once it was read back;
// a failure removes only the partial folder. Returns the number of attachment files copied.
// Throws VaultError kind 1 "exists" when the target or its partial folder exists.
int writeEncryptedBackup(store::WorkingCopy &workingCopy, VaultStore &vaultStore, const QString &target);
// A readable manifest and at least one snapshot, in a folder that isn't a partial backup.
bool isEncryptedBackup(const QString &folder);
// Installs the backup as this device's library; the next launch removes the readable one.
void restoreEncryptedBackup(const QString &dataFolder, const QString &backupFolder);
// The empty "restored" marker of a vault that came from a backup.
bool isRestored(const QString &vaultFolder);
void clearRestored(const QString &vaultFolder);
// Given the new recovery key once the re-encrypted copy was read back, before that copy replaces
// the vault: true once the user holds the key (it was shown and its saving confirmed). The old
// keys stop working only after that, so a user is never left with a library that no key they
// were shown opens, whenever the program stops.
using KeepRecoveryKey = std::function<bool(const crypto::RecoveryKey &)>;
// Re-encrypts the open library under new keys and a new passphrase; returns the new recovery key.
// The caller has written pending changes, paused the working copy's writes and released the
// vault's lock file. When keep answers false (or throws) the copy is removed and the vault stays
// as it was: VaultError kind 1 "the new recovery key wasn't kept".
crypto::RecoveryKey replaceKeys(const QString &dataFolder, store::WorkingCopy &workingCopy, VaultStore &vaultStore,
                                const QString &passphrase, const KeepRecoveryKey &keep);

// Largest file a backup may hand to a restore: more than any snapshot or sealed attachment.
inline constexpr qint64 largestBackupFile = qint64(2) << 30;

} // namespace velm::vault

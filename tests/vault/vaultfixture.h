#pragma once

// Vaults for the vault store's tests: keys and manifests made without waiting for Argon2id where
// no passphrase slot is needed, and a helper that catches the vault's exception.

#include "store/workingcopy/workingcopy.h"
#include "vault/crypto/keymanager.h"
#include "vault/manifeststore.h"
#include "vault/vaultstore.h"

#include <QString>

#include <functional>
#include <memory>

namespace velm::vault::testing {

// A vault without key slots under a fresh random root key.
crypto::keymanager::ManifestAndKeys slotlessVault();
// One vault with a passphrase and a recovery slot, made once per test program.
const crypto::keymanager::Created &vaultWithSlots();
// The passphrase of vaultWithSlots().
QString fixturePassphrase();

struct CaughtError {
    bool thrown = false;
    int kind = -1;
    QString text;
    QString type; // "VaultError", "CryptoError" or "other"
};
CaughtError catchError(const std::function<void()> &call);

QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);

// A small library image: notes and tags with AUTOINCREMENT ids and a counter row; a user version
// from 1 to 23 makes opening it keep a schema backup.
QByteArray libraryImage(int userVersion = 0);

// A new vault in the folder, as turning encryption on leaves it: vault.json and a first snapshot.
void createVault(const QString &folder, const crypto::keymanager::ManifestAndKeys &vault, const QByteArray &image);

struct OpenedVault {
    std::shared_ptr<VaultManifestStore> manifests;
    std::shared_ptr<VaultStore> store;
    LoadedJournal loaded;
    std::shared_ptr<store::WorkingCopy> copy;
};
// Reads the folder back as opening a vault does: the journal loaded, entries that don't continue
// the chain moved aside with a new generation to follow, and the working copy built.
OpenedVault openVault(const QString &folder, const crypto::VaultKeys &keys);

// Every "n16.vlv" name of the journal folder, in order.
QStringList journalFiles(const QString &folder);

} // namespace velm::vault::testing

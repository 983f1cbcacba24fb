#pragma once

// Vaults for the vault store's tests: keys and manifests made without waiting for Argon2id where
// no passphrase slot is needed, and a helper that catches the vault's exception.

#include "vault/crypto/keymanager.h"

#include <QString>

#include <functional>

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

} // namespace velm::vault::testing

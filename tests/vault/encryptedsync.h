#pragma once

// Libraries that sync through an encrypting provider over a repository in memory or a folder: one
// vault's keys shared by every device, as joining a library leaves them.

#include "store/core/library.h"
#include "sync/pass/syncengine.h"
#include "tests/store/clockedlibrary.h"
#include "vault/crypto/keymanager.h"
#include "vault/encryptingprovider.h"
#include "vault/manifeststore.h"

#include <memory>

namespace velm::vault::testing {

struct EncryptedDevice {
    velm::testing::ClockedLibrary library;
    QString name;
    std::shared_ptr<VaultManifestStore> manifests;
    std::shared_ptr<EncryptingStorageProvider> provider;

    // The store is this device's own copy of the manifest.
    EncryptedDevice(const QString &deviceName, const crypto::VaultKeys &keys, const crypto::VaultManifest &manifest,
                    std::shared_ptr<sync::StorageProvider> inner);

    // reconcile, the pass, and the conversion when reconcile asks for it, as the sync worker runs
    // them; the read cache cleared at the end.
    sync::SyncReport sync(const QString &target = QStringLiteral("primary"));
    // A pass alone, after reconcile ran once.
    sync::SyncReport pass(const QString &target = QStringLiteral("primary"));
    QString note(const QString &title, const QString &body);
    QString noteText(const QString &id);
};

// One pass of the engine over the provider as it is, without reconciling: over a bare provider,
// the readable layout that a library without encryption syncs.
sync::SyncReport passOver(store::Library &library, sync::StorageProvider &provider,
                          const QString &target = QStringLiteral("primary"));
// An attachment of those bytes.
store::Resource addResource(store::Library &library, const QByteArray &bytes);

} // namespace velm::vault::testing

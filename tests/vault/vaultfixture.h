#pragma once

// Vaults for the vault store's tests: keys and manifests made without waiting for Argon2id where
// no passphrase slot is needed, and a helper that catches the vault's exception.

#include "store/workingcopy/workingcopy.h"
#include "vault/crypto/keymanager.h"
#include "vault/manifeststore.h"
#include "vault/opening.h"
#include "vault/vaultstore.h"

#include <QProcessEnvironment>
#include <QSqlDatabase>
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

struct ReopenedVault {
    std::shared_ptr<VaultManifestStore> manifests;
    std::shared_ptr<VaultStore> store;
    LoadedJournal loaded;
    std::shared_ptr<store::WorkingCopy> copy;
};
// Reads the folder back as opening a vault does: the journal loaded, entries that don't continue
// the chain moved aside with a new generation to follow, and the working copy built.
ReopenedVault openVault(const QString &folder, const crypto::VaultKeys &keys);

// Every "n16.vlv" name of the journal folder, in order.
QStringList journalFiles(const QString &folder);

// A plain library in the data folder as the program keeps it: notes whose titles and text, and
// attachments whose bytes, all carry the token. The first attachment spans two stream chunks.
// Returns the attachments' SHA-256 texts.
QStringList makePlainLibrary(const QString &dataFolder, const QString &token, int notes = 4, int attachments = 3);

// What a library holds whatever its form: the digests of its tables, and the attachments it names
// whose files are missing or don't open to bytes of their SHA-256.
struct LibraryState {
    std::vector<std::pair<QString, QString>> tables;
    QStringList attachments;
    QStringList badAttachments;
};
LibraryState plainState(const QString &dataFolder);
// The working copy's rows, its attachments read through its own cipher and folder.
LibraryState copyState(store::WorkingCopy &copy);

// Turns the data folder's plain library into a vault of those keys, as the next launch leaves it.
void encryptDataFolder(const QString &dataFolder, const crypto::VaultManifest &manifest, const crypto::VaultKeys &keys);
// Opens <data>/vault with the root key of the keys.
vault::OpenedVault openDataVault(const QString &dataFolder, const crypto::VaultKeys &keys, VaultPins &pins);
// What a caller does before it changes the library's form: pending changes written, writes
// paused, the vault's lock let go.
void releaseForChange(vault::OpenedVault &opened);

// Copies a folder with everything in it; false when anything failed.
bool copyTree(const QString &from, const QString &to);
// Every file below the folder, as paths relative to it, sorted.
QStringList filesBelow(const QString &folder);

// For a kill test's child: the vault's keys handed over in its environment, and read there.
void putKeys(QProcessEnvironment &environment, const crypto::VaultKeys &keys, const char *rootVariable,
             const char *workspaceVariable);
crypto::VaultKeys keysFromEnvironment(const char *rootVariable, const char *workspaceVariable);
// One save of a kill test's child, in one transaction of the library image's tables: a note
// titled title with a random body of bodyBytes, counted in the counter row, then the statement
// also when given. "committed <title>" is printed once the commit returned; false, with "ERROR
// commit" on standard error, when it failed.
bool saveCountedNote(QSqlDatabase &db, const QString &title, int bodyBytes, const QString &also = QString());
// The titles a child printed as committed.
QStringList committedTitles(const QByteArray &output);
// The notes' titles of a vault reopened after a kill, checked: each title a child reported
// committed is there, once, and the counter counts every note the children added (the image's two
// not counted), so that no commit stands half or twice. Empty, with the test failed, when not.
QStringList titlesKeptAfterKills(store::WorkingCopy &copy, const QStringList &reported, int round);

} // namespace velm::vault::testing

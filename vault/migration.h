#pragma once

#include "store/workingcopy/workingcopy.h"
#include "vault/crypto/manifest.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Moving a library between its plain form (velmora.sqlite3 and resources) and its encrypted form
// (the vault folder) without ever leaving the user with neither: the new form is built beside the
// old one under a temporary name, read back, and only then renamed into place. The record file
// encryption-migration.json says which change is under way, and the next launch finishes or undoes
// whatever a crash interrupted. Every function runs on the caller's thread and throws on failure.
namespace velm::vault {

class VaultStore;

QString libraryFile(const QString &dataFolder);
QString resourcesFolder(const QString &dataFolder);
QString thumbnailsFolder(const QString &dataFolder);
QString vaultFolder(const QString &dataFolder);
QString vaultNewFolder(const QString &dataFolder);
QString vaultOldFolder(const QString &dataFolder);
QString vaultDisabledFolder(const QString &dataFolder);
QString libraryNewFile(const QString &dataFolder);
QString resourcesNewFolder(const QString &dataFolder);
QString migrationFile(const QString &dataFolder);
QString manifestFile(const QString &vaultFolder);

// A plain attachment: resources/<xx>/<sha256>.
struct AttachmentFile {
    QString sha256;
    QString path;
};
// Only lower-case 64-digit names under the two-digit folder they begin with count; in the order
// the file system lists them.
QList<AttachmentFile> attachmentFiles(const QString &folder);

void writeMigrationRecord(const QString &dataFolder, const QString &direction, const QString &phase);
// Empty when there is no readable record.
QString migrationDirection(const QString &dataFolder);

// The web clipper's notebook list names every notebook and its id in the clear: it goes the moment
// a vault becomes the library, before the lock screen is ever shown. True when it is gone.
bool removeClipNotebookList(const QString &dataFolder);

struct SpaceCheck {
    qint64 libraryBytes = 0;
    qint64 attachmentCount = 0;
    qint64 attachmentBytes = 0;
    qint64 freeBytes = 0;
};
SpaceCheck checkSpace(const QString &dataFolder);

// Whether an image read back holds the rows of the image it was made from, as comparing both
// images' checkSnapshot digests says. Those digests depend on the bytes alone, so a byte-for-byte
// copy is not digested at all; any other copy is, and so is the image then. The caller has passed
// the image through checkSnapshotIntegrity. Throws as checkSnapshot does.
bool imageMatches(const QByteArray &readBack, const QByteArray &image);
// The same for a library file written from the image, which is compared a block at a time and
// read whole only when it differs.
bool fileMatchesImage(const QString &path, const QByteArray &image);

// The largest library (file and write-ahead log) that can be encrypted.
inline constexpr qint64 largestLibraryToEncrypt = 0x60000000;

// newKeysUndone: new keys were made but killed before the vault was switched to them; the old
// keys still open it.
enum class MigrationOutcome { none = 0, encryptionFinished = 1, decryptionFinished = 2, rolledBack = 3, newKeysUndone = 4 };

using MigrationProgress = std::function<void(double fraction, const QString &text)>;

// Builds, checks and installs the vault. The plain library stays until the next launch; the lock
// that comes back keeps its file from taking writes meanwhile, and the caller holds it until the
// program restarts.
[[nodiscard]] std::unique_ptr<store::LibraryFileLock> enableEncryption(const QString &dataFolder,
                                                                       const crypto::VaultManifest &manifest,
                                                                       const crypto::VaultKeys &keys,
                                                                       const MigrationProgress &progress = {});
// The caller has written pending changes, paused the working copy's writes and released the
// vault's lock file. The vault waits in vault.disabled until the next launch.
void disableEncryption(const QString &dataFolder, store::WorkingCopy &workingCopy, VaultStore &vaultStore,
                       const MigrationProgress &progress = {});
// After a change threw: true when it took effect all the same (a restart finishes it); false when
// nothing changed, with what the attempt left behind removed.
bool pendingMigration(const QString &dataFolder);
// At launch, before anything opens the library.
MigrationOutcome recoverMigration(const QString &dataFolder);

} // namespace velm::vault

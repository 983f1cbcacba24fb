#include "vault/backups.h"

#include "vault/blobcipher.h"
#include "vault/crypto/packing.h"
#include "vault/crypto/primitives.h"
#include "vault/crypto/keymanager.h"
#include "vault/fileops.h"
#include "vault/manifeststore.h"
#include "vault/migration.h"
#include "vault/opening.h"
#include "vault/vaulterror.h"
#include "vault/vaultstore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <thread>
#include <vector>

namespace velm::vault {

namespace {

const QString partialSuffix = QStringLiteral(".partial");
const QString restoredName = QStringLiteral("restored");
const QString readMeName = QStringLiteral("READ ME.txt");
const QString resourceQuery = QStringLiteral("SELECT DISTINCT sha256 FROM resources");

// The SHA-256 of every 1 MiB chunk of an image, taken as the image is read for its snapshot: what
// the snapshot read back must hold once the image may have changed.
class ChunkDigests {
public:
    // The image, read as before, each chunk's digest kept as it goes by. The reader lives as long
    // as both.
    store::ImageReader reading(const store::ImageReader &image)
    {
        size = image.size;
        digests.assign(size_t((quint64(size) + chunk - 1) / chunk), QByteArray());
        return {size, [this, &image](qint64 offset, char *into, qsizetype length) {
                    if (!image.read(offset, into, length))
                        return false;
                    // The snapshot reads whole chunks; anything else is only passed on.
                    if (offset % qint64(chunk) == 0 && (length == qsizetype(chunk) || offset + length == size))
                        digests[size_t(offset / qint64(chunk))] = crypto::sha256(QByteArrayView(into, length));
                    return true;
                }};
    }
    quint64 length() const { return quint64(size); }
    bool matches(quint64 offset, QByteArrayView piece) const
    {
        const size_t index = size_t(offset / chunk);
        return offset % chunk == 0 && index < digests.size() && !digests[index].isEmpty() &&
               (piece.size() == qsizetype(chunk) || offset + quint64(piece.size()) == quint64(size)) &&
               crypto::sha256(piece) == digests[index];
    }

private:
    static constexpr quint64 chunk = crypto::packing::chunkSize;
    qint64 size = 0;
    std::vector<QByteArray> digests;
};

bool hasSnapshot(const QString &folder)
{
    for (const QString &name : QDir(folder).entryList({QStringLiteral("snapshot-*.vlv")}, QDir::Files | QDir::NoSymLinks)) {
        if (name.size() == 9 + 16 + 4 &&
            std::all_of(name.begin() + 9, name.begin() + 25, [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return true;
    }
    return false;
}

int writeBackupInto(store::WorkingCopy &workingCopy, VaultStore &vaultStore, const QString &folder)
{
    const std::shared_ptr<VaultManifestStore> live = vaultStore.manifestStore();
    const crypto::VaultManifest manifest = live->manifest();
    writeVaultFile(manifestFile(folder), manifest.toJson());
    VaultStore backup(folder, VaultManifestStore::inMemory(live->keys(), manifest));
    // One moment's image, sealed while writes go on: what a write replaces of it is kept until the
    // seal is done, so the library is never copied whole and nobody waits for the seal. Its
    // integrity is checked meanwhile, and each chunk's digest is taken as it is sealed, so that the
    // snapshot is read back against them.
    QStringList attachments;
    ChunkDigests digests;
    workingCopy.withImage([&](const store::HeldImage &image) {
        attachments = image.query(resourceQuery);
        std::exception_ptr integrity;
        std::thread checking([&] {
            try {
                image.checkIntegrity();
            } catch (...) {
                integrity = std::current_exception();
            }
        });
        try {
            backup.writeSnapshotFrom(digests.reading(image.image));
        } catch (...) {
            checking.join();
            throw;
        }
        checking.join();
        if (integrity)
            std::rethrow_exception(integrity);
    });

    const std::shared_ptr<VaultBlobCipher> cipher = vaultStore.blobCipher();
    int copied = 0;
    attachments.removeIf([](const QString &sha256) { return !isContentAddress(sha256); });
    for (const QString &sha256 : attachments) {
        const QString stored = cipher->storedName(sha256);
        const QString source = sealedFilePath(vaultStore.folder(), stored);
        if (!QFileInfo::exists(source))
            continue;
        if (!copyFile(source, sealedFilePath(folder, stored), largestBackupFile))
            throw VaultError(VaultError::unavailable, QStringLiteral("an attachment couldn't be copied"));
        copied += 1;
    }
    writeVaultFile(QDir(folder).filePath(readMeName), backupReadMe());

    // Read back in pieces against the digests, never whole beside the working copy.
    VaultStore check(folder, VaultManifestStore::inMemory(live->keys(), manifest));
    if (!check.newestSnapshotHolds(digests.length(), [&](quint64 offset, QByteArrayView chunk) {
            return digests.matches(offset, chunk);
        }))
        throw VaultError(VaultError::damaged, QStringLiteral("the backup doesn't match"));
    return copied;
}

// Every plain, non-hidden file below the folder that stays inside it; no symbolic link is
// followed or copied.
QStringList backupFiles(const QString &folder)
{
    const QString root = QFileInfo(folder).canonicalFilePath();
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isFile() || info.isHidden())
            continue;
        const QString canonical = info.canonicalFilePath();
        if (root.isEmpty() || !canonical.startsWith(root + QLatin1Char('/')))
            continue;
        const QString relative = canonical.mid(root.size() + 1);
        // A hidden folder on the way hides what is in it.
        if (relative.split(QLatin1Char('/')).front().startsWith(QLatin1Char('.')) ||
            relative.contains(QStringLiteral("/.")))
            continue;
        files.append(relative);
    }
    files.sort();
    return files;
}

} // namespace

QByteArray backupReadMe()
{
    return QByteArrayLiteral(
        "This folder is an encrypted Velmora backup. Everything in it is encrypted: it can be\r\n"
        "opened only with the vault passphrase or the recovery key, in Velmora (Settings >\r\n"
        "Privacy & Security > Restore Encrypted Backup...). It contains no passphrase or key.\r\n");
}

int writeEncryptedBackup(store::WorkingCopy &workingCopy, VaultStore &vaultStore, const QString &target)
{
    const QString finalFolder = QDir::cleanPath(target);
    const QString partial = finalFolder + partialSuffix;
    const auto present = [](const QString &path) { return QFileInfo(path).exists() || QFileInfo(path).isSymLink(); };
    if (present(finalFolder) || present(partial))
        throw VaultError(VaultError::unavailable, QStringLiteral("exists"));
    if (!QDir().mkpath(partial))
        throw VaultError(VaultError::unavailable, QStringLiteral("the vault's folder can't be made"));
    try {
        const int copied = writeBackupInto(workingCopy, vaultStore, partial);
        flushNewCopy({partial});
        if (!renamePath(partial, finalFolder))
            throw VaultError(VaultError::unavailable, QStringLiteral("the backup couldn't be put in place"));
        return copied;
    } catch (...) {
        removePath(partial);
        throw;
    }
}

bool isEncryptedBackup(const QString &folder)
{
    // One that was still being written, or whose writer was stopped, is not a backup yet.
    if (QDir::cleanPath(folder).endsWith(partialSuffix))
        return false;
    readManifest(folder);
    return hasSnapshot(folder);
}

void restoreEncryptedBackup(const QString &dataFolder, const QString &backupFolder)
{
    if (!isEncryptedBackup(backupFolder))
        throw VaultError(VaultError::damaged, QStringLiteral("not an encrypted backup"));
    if (QFileInfo::exists(manifestFile(vaultFolder(dataFolder))))
        throw VaultError(VaultError::unavailable, QStringLiteral("the library is encrypted already"));
    const QString building = vaultNewFolder(dataFolder);
    removePath(building);
    writeMigrationRecord(dataFolder, QStringLiteral("enable"), QStringLiteral("working"));
    if (!QDir().mkpath(building))
        throw VaultError(VaultError::unavailable, QStringLiteral("the vault's folder can't be made"));
    const QDir source(backupFolder);
    const QDir into(building);
    for (const QString &relative : backupFiles(backupFolder)) {
        if (relative == readMeName || relative.endsWith(QLatin1String(".lock")))
            continue;
        if (!copyFile(source.filePath(relative), into.filePath(relative), largestBackupFile)) {
            // Nothing that size or shape was ever written by a backup; leaving it out keeps a
            // folder from elsewhere from filling the disk.
            const QFileInfo info(source.filePath(relative));
            if (info.isSymLink() || info.size() > largestBackupFile)
                continue;
            throw VaultError(VaultError::unavailable, QStringLiteral("the backup couldn't be copied"));
        }
    }
    writeVaultFile(into.filePath(restoredName), QByteArray());
    flushNewCopy({building});
    if (!renamePath(building, vaultFolder(dataFolder)))
        throw VaultError(VaultError::unavailable, QStringLiteral("the backup couldn't be put in place"));
    removeClipNotebookList(dataFolder);
    writeMigrationRecord(dataFolder, QStringLiteral("enable"), QStringLiteral("committed"));
}

bool isRestored(const QString &vault)
{
    return QFileInfo::exists(QDir(vault).filePath(restoredName));
}

void clearRestored(const QString &vault)
{
    removePath(QDir(vault).filePath(restoredName));
}

crypto::RecoveryKey replaceKeys(const QString &dataFolder, store::WorkingCopy &workingCopy, VaultStore &vaultStore,
                                const QString &passphrase, const KeepRecoveryKey &keep)
{
    const std::shared_ptr<VaultManifestStore> live = vaultStore.manifestStore();
    const crypto::keymanager::Created renewed =
        crypto::keymanager::rekey(live->manifest(), live->keys(), passphrase, {65536, 3, 1, 0x13});
    const QString building = vaultNewFolder(dataFolder);
    removePath(building);
    if (!QDir().mkpath(building))
        throw VaultError(VaultError::unavailable, QStringLiteral("the vault's folder can't be made"));
    writeVaultFile(manifestFile(building), renewed.manifest.toJson());
    VaultStore next(building, VaultManifestStore::inFolder(renewed.keys, renewed.manifest, building));
    // Writes are paused: the working copy's own bytes are sealed, queried and read back against
    // where it keeps them, never copied.
    const store::ImageReader image = workingCopy.pausedReader();
    next.writeSnapshotFrom(image);

    const std::shared_ptr<VaultBlobCipher> oldCipher = vaultStore.blobCipher();
    VaultBlobCipher newCipher(renewed.keys);
    QStringList attachments = workingCopy.query(resourceQuery);
    attachments.removeIf([](const QString &sha256) { return !isContentAddress(sha256); });
    for (const QString &sha256 : attachments) {
        const QString source = sealedFilePath(vaultStore.folder(), oldCipher->storedName(sha256));
        if (!QFileInfo::exists(source))
            continue;
        // Opened and sealed again a chunk at a time: an attachment is never held whole.
        QFile sealed(source);
        if (!sealed.open(QIODevice::ReadOnly))
            throw VaultError(VaultError::unavailable, QStringLiteral("a file can't be read"));
        writeNewFile(sealedFilePath(building, newCipher.storedName(sha256)),
                     [&](const auto &write) { newCipher.resealFile(sha256, *oldCipher, sealed, write); });
    }

    // Read back in pieces, under the new keys, against the image.
    VaultStore check(building, VaultManifestStore::inFolder(renewed.keys, renewed.manifest, building));
    if (!check.newestSnapshotHolds(image))
        throw VaultError(VaultError::damaged, QStringLiteral("the re-encrypted copy doesn't match"));

    flushNewCopy({building});
    bool kept = false;
    try {
        kept = keep && keep(renewed.recoveryKey);
    } catch (...) {
        removePath(building);
        throw;
    }
    if (!kept) {
        removePath(building);
        throw VaultError(VaultError::unavailable, QStringLiteral("the new recovery key wasn't kept"));
    }
    const QString vault = vaultStore.folder();
    const QString old = vaultOldFolder(dataFolder);
    removePath(old);
    if (!renamePath(vault, old))
        throw VaultError(VaultError::unavailable, QStringLiteral("the vault couldn't be swapped"));
    if (!renamePath(building, vault)) {
        renamePath(old, vault);
        throw VaultError(VaultError::unavailable, QStringLiteral("the vault couldn't be swapped"));
    }
    removePath(old);
    return renewed.recoveryKey;
}

} // namespace velm::vault

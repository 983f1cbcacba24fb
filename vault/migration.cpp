#include "vault/migration.h"

#include "document/json.h"
#include "document/timecodec.h"
#include "vault/blobcipher.h"
#include "vault/fileops.h"
#include "vault/manifeststore.h"
#include "vault/vaulterror.h"
#include "vault/vaultstore.h"
#include "webclip/core/clipfolders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QStorageInfo>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace velm::vault {

namespace {

constexpr qint64 largestRecord = 4096;
const QString enableDirection = QStringLiteral("enable");
const QString disableDirection = QStringLiteral("disable");

QString inData(const QString &dataFolder, const char *name)
{
    return QDir(dataFolder).filePath(QString::fromLatin1(name));
}

bool isLowerHex(QStringView text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

void report(const MigrationProgress &progress, double fraction, const char *text)
{
    if (progress)
        progress(fraction, QCoreApplication::translate("velm::vault::Migration", text));
}

qint64 sizeOf(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

const QStringList libraryFileSuffixes{QString(), QStringLiteral("-wal"), QStringLiteral("-shm"),
                                      QStringLiteral("-journal")};

// The plain library: its file with the files SQLite keeps beside it, attachments and thumbnails.
// True when all of it is gone.
bool removePlainLibrary(const QString &dataFolder)
{
    bool removed = true;
    for (const QString &suffix : libraryFileSuffixes)
        removed = removePath(libraryFile(dataFolder) + suffix) && removed;
    removed = removePath(resourcesFolder(dataFolder)) && removed;
    return removePath(thumbnailsFolder(dataFolder)) && removed;
}

// The readable copy that turning encryption off builds, with the file it is written through.
bool removeReadableCopy(const QString &dataFolder)
{
    bool removed = removePath(libraryNewFile(dataFolder));
    removed = removePath(libraryNewFile(dataFolder) + QStringLiteral(".writing")) && removed;
    return removePath(resourcesNewFolder(dataFolder)) && removed;
}

bool removeSchemaCopies(const QString &dataFolder)
{
    bool removed = true;
    const QDir data(dataFolder);
    for (const QString &name : data.entryList({QStringLiteral("velmora.sqlite3.backup-v*")},
                                              QDir::Files | QDir::Hidden | QDir::System))
        removed = removePath(data.filePath(name)) && removed;
    return removed;
}

// The checks that read back what a change has already written run beside the work that writes
// the rest, in order, on a thread of their own. They write nothing: every file step stays on the
// caller's thread, in the order the launch-time recovery is tested against.
class ReadBackChecks {
public:
    ReadBackChecks() : worker([this] { run(); }) {}
    ~ReadBackChecks()
    {
        {
            std::lock_guard guard(mutex);
            closing = true;
            queue.clear();
        }
        wake.notify_all();
        worker.join();
    }
    ReadBackChecks(const ReadBackChecks &) = delete;
    ReadBackChecks &operator=(const ReadBackChecks &) = delete;

    // Rethrows a check that already failed, so that no more is written for a copy that is lost.
    void add(std::function<void()> check)
    {
        {
            std::lock_guard guard(mutex);
            if (failure)
                std::rethrow_exception(failure);
            queue.push_back(std::move(check));
        }
        wake.notify_all();
    }

    // Waits for every check; the first that failed is rethrown as it was thrown.
    void finish()
    {
        std::unique_lock guard(mutex);
        done.wait(guard, [this] { return (queue.empty() && !busy) || failure; });
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    void run()
    {
        std::unique_lock guard(mutex);
        for (;;) {
            wake.wait(guard, [this] { return closing || !queue.empty(); });
            if (closing)
                return;
            std::function<void()> check = std::move(queue.front());
            queue.pop_front();
            busy = true;
            guard.unlock();
            std::exception_ptr thrown;
            try {
                check();
            } catch (...) {
                thrown = std::current_exception();
            }
            // What the check held (an image, a file's bytes) goes before the next one starts.
            check = nullptr;
            guard.lock();
            busy = false;
            if (thrown && !failure) {
                failure = thrown;
                queue.clear();
            }
            done.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<std::function<void()>> queue;
    std::exception_ptr failure;
    bool busy = false;
    bool closing = false;
    std::thread worker;
};

} // namespace

QString libraryFile(const QString &dataFolder) { return inData(dataFolder, "velmora.sqlite3"); }
QString resourcesFolder(const QString &dataFolder) { return inData(dataFolder, "resources"); }
QString thumbnailsFolder(const QString &dataFolder) { return inData(dataFolder, "thumbnails"); }
QString vaultFolder(const QString &dataFolder) { return inData(dataFolder, "vault"); }
QString vaultNewFolder(const QString &dataFolder) { return inData(dataFolder, "vault.new"); }
QString vaultOldFolder(const QString &dataFolder) { return inData(dataFolder, "vault.old"); }
QString vaultDisabledFolder(const QString &dataFolder) { return inData(dataFolder, "vault.disabled"); }
QString libraryNewFile(const QString &dataFolder) { return inData(dataFolder, "velmora.sqlite3.new"); }
QString resourcesNewFolder(const QString &dataFolder) { return inData(dataFolder, "resources.new"); }
QString migrationFile(const QString &dataFolder) { return inData(dataFolder, "encryption-migration.json"); }
QString manifestFile(const QString &vault) { return QDir(vault).filePath(QStringLiteral("vault.json")); }

QList<AttachmentFile> attachmentFiles(const QString &folder)
{
    QList<AttachmentFile> files;
    const QDir root(folder);
    for (const QString &sub : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                                             QDir::NoSort)) {
        if (sub.size() != 2 || !isLowerHex(sub))
            continue;
        const QDir inner(root.filePath(sub));
        for (const QString &name :
             inner.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::NoSort)) {
            if (name.size() == 64 && isLowerHex(name) && name.startsWith(sub))
                files.append({name, inner.filePath(name)});
        }
    }
    return files;
}

void writeMigrationRecord(const QString &dataFolder, const QString &direction, const QString &phase)
{
    const QJsonObject record{{QStringLiteral("direction"), direction},
                             {QStringLiteral("phase"), phase},
                             {QStringLiteral("startedAt"), time::isoUtc(QDateTime::currentMSecsSinceEpoch())}};
    writeVaultFile(migrationFile(dataFolder), json::compact(record));
}

QString migrationDirection(const QString &dataFolder)
{
    QFile file(migrationFile(dataFolder));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const auto parsed = json::parse(file.read(largestRecord), 8);
    if (!parsed || !parsed->isObject())
        return QString();
    const QJsonValue direction = parsed->toObject().value(QLatin1String("direction"));
    return direction.isString() ? direction.toString() : QString();
}

bool imageMatches(const QByteArray &readBack, const QByteArray &image)
{
    return readBack == image || store::checkSnapshot(readBack) == store::checkSnapshot(image);
}

bool fileMatchesImage(const QString &path, const QByteArray &image)
{
    return fileHolds(path, image) || store::checkSnapshot(readWholeFile(path)) == store::checkSnapshot(image);
}

SpaceCheck checkSpace(const QString &dataFolder)
{
    SpaceCheck check;
    check.libraryBytes = sizeOf(libraryFile(dataFolder)) + sizeOf(libraryFile(dataFolder) + QStringLiteral("-wal"));
    for (const AttachmentFile &file : attachmentFiles(resourcesFolder(dataFolder))) {
        check.attachmentCount += 1;
        check.attachmentBytes += sizeOf(file.path);
    }
    check.freeBytes = QStorageInfo(dataFolder).bytesAvailable();
    return check;
}

std::unique_ptr<store::LibraryFileLock> enableEncryption(const QString &dataFolder, const crypto::VaultManifest &manifest,
                                                         const crypto::VaultKeys &keys,
                                                         const MigrationProgress &progress)
{
    const QString vault = vaultFolder(dataFolder);
    const QString building = vaultNewFolder(dataFolder);
    if (QFileInfo::exists(manifestFile(vault)))
        throw VaultError(VaultError::unavailable, QStringLiteral("the library is encrypted already"));
    if (checkSpace(dataFolder).libraryBytes > largestLibraryToEncrypt)
        throw VaultError(VaultError::unavailable, QStringLiteral("too large"));
    removePath(vaultDisabledFolder(dataFolder));
    writeMigrationRecord(dataFolder, enableDirection, QStringLiteral("working"));
    removePath(building);
    if (!QDir().mkpath(building))
        throw VaultError(VaultError::unavailable, QStringLiteral("the vault's folder can't be made"));
    writeVaultFile(manifestFile(building), manifest.toJson());
    const auto vaultStore = std::make_shared<VaultStore>(building, VaultManifestStore::inFolder(keys, manifest, building));
    report(progress, 0.02, "Encrypting the notes");

    // Taken before the image: a write that came after it would be lost with the plain file, so
    // from here on writes fail instead.
    std::unique_ptr<store::LibraryFileLock> lock = store::LibraryFileLock::take(libraryFile(dataFolder));
    // SQLite's own serialization, lent rather than copied: the library is in memory once.
    std::shared_ptr<store::SerializedImage> image = lock->image();
    vaultStore->writeSnapshot(image->bytes());

    // The snapshot is proved while the attachments are sealed: the copy read back must hold the
    // image byte for byte (decrypted and unpacked piece by piece, never whole), and the image must
    // pass its integrity check. The image goes with the check that last needs it.
    ReadBackChecks checks;
    checks.add([image, &keys, building] {
        const std::optional<crypto::VaultManifest> readBack = readManifestIfPresent(building);
        if (!readBack)
            throw VaultError(VaultError::damaged, QStringLiteral("the encrypted copy doesn't match"));
        VaultStore check(building, VaultManifestStore::inFolder(keys, *readBack, building));
        if (!check.newestSnapshotHolds(image->bytes()))
            throw VaultError(VaultError::damaged, QStringLiteral("the encrypted copy doesn't match"));
        image->checkIntegrity();
    });
    image.reset();

    const QList<AttachmentFile> attachments = attachmentFiles(resourcesFolder(dataFolder));
    const auto cipher = std::make_shared<VaultBlobCipher>(keys);
    const qsizetype count = attachments.size();
    for (qsizetype i = 0; i < count; ++i) {
        report(progress, 0.05 + 0.8 * double(i) / double(std::max<qsizetype>(count, 1)), "Encrypting attachments");
        const AttachmentFile &attachment = attachments[i];
        const QString target = sealedFilePath(building, cipher->storedName(attachment.sha256));
        // Read and sealed in pieces: an attachment is never held whole.
        QFile plain(attachment.path);
        if (!plain.open(QIODevice::ReadOnly))
            throw VaultError(VaultError::unavailable, QStringLiteral("a file can't be read"));
        const qint64 length = plain.size();
        if (sizeOf(target) != cipher->sealedSize(length)) {
            writeNewFile(target, [&](const auto &write) { cipher->sealFile(attachment.sha256, plain, length, write); });
        }
        // Read back from the file once it is in place, opened and its content's SHA-256 compared
        // with its name, while the next one is sealed.
        checks.add([cipher, sha256 = attachment.sha256, target] {
            QFile sealed(target);
            if (!sealed.open(QIODevice::ReadOnly))
                throw VaultError(VaultError::unavailable, QStringLiteral("a file can't be read"));
            cipher->checkFile(sha256, sealed);
        });
    }

    report(progress, 0.88, "Checking the encrypted copy");
    writeMigrationRecord(dataFolder, enableDirection, QStringLiteral("verifying"));
    checks.finish();

    report(progress, 0.97, "Turning encryption on");
    // The copy's files were not flushed one by one: all of them reach the disk here, before the
    // rename makes the copy the library.
    flushNewCopy({building});
    if (!renamePath(building, vault))
        throw VaultError(VaultError::unavailable, QStringLiteral("the encrypted copy couldn't be put in place"));
    removeClipNotebookList(dataFolder);
    try {
        writeMigrationRecord(dataFolder, enableDirection, QStringLiteral("committed"));
    } catch (const VaultError &) {
        // The vault is in place: the next launch finishes the change whatever the record says.
    }
    report(progress, 1.0, "Done");
    return lock;
}

void disableEncryption(const QString &dataFolder, store::WorkingCopy &workingCopy, VaultStore &vaultStore,
                       const MigrationProgress &progress)
{
    const QString newLibrary = libraryNewFile(dataFolder);
    const QString newResources = resourcesNewFolder(dataFolder);
    writeMigrationRecord(dataFolder, disableDirection, QStringLiteral("working"));
    removeReadableCopy(dataFolder);
    report(progress, 0.05, "Decrypting the notes");
    // Writes are paused, so the working copy's own bytes stay as they are: the file is written,
    // checked and queried from where the copy keeps them, never from a copy of them.
    const store::ImageReader image = workingCopy.pausedReader();
    writeNewFile(newLibrary, [&](const auto &write) {
        QByteArray piece(qsizetype(std::min<qint64>(image.size, qint64(1) << 20)), Qt::Uninitialized);
        for (qint64 at = 0; at < image.size; at += piece.size()) {
            const qsizetype size = qsizetype(std::min<qint64>(piece.size(), image.size - at));
            if (!image.read(at, piece.data(), size))
                throw VaultError(VaultError::unavailable, QStringLiteral("a file can't be read"));
            write(QByteArrayView(piece.constData(), size));
        }
    });
    const QStringList attachments = workingCopy.query(QStringLiteral("SELECT DISTINCT sha256 FROM resources"));

    // The library file is proved while the attachments are opened: the working copy must pass its
    // integrity check and the file read back must hold its bytes exactly.
    ReadBackChecks checks;
    checks.add([&workingCopy, image, newLibrary] {
        workingCopy.checkIntegrity();
        if (!fileHolds(newLibrary, image))
            throw VaultError(VaultError::damaged, QStringLiteral("the readable copy doesn't match"));
    });

    const std::shared_ptr<VaultBlobCipher> cipher = vaultStore.blobCipher();
    report(progress, 0.5, "Decrypting attachments");
    for (const QString &sha256 : attachments) {
        // Only names of the content-address form can become file names.
        if (!isContentAddress(sha256))
            continue;
        const QString source = sealedFilePath(vaultStore.folder(), cipher->storedName(sha256));
        if (!QFileInfo::exists(source))
            continue;
        QFile sealed(source);
        if (!sealed.open(QIODevice::ReadOnly))
            throw VaultError(VaultError::unavailable, QStringLiteral("a file can't be read"));
        // Opened in pieces; a file that doesn't prove whole at its end is never put in place.
        writeNewFile(QDir(newResources).filePath(sha256.left(2) + QLatin1Char('/') + sha256),
                     [&](const auto &write) { cipher->openFile(sha256, sealed, write); });
    }

    report(progress, 0.9, "Checking the readable copy");
    writeMigrationRecord(dataFolder, disableDirection, QStringLiteral("verifying"));
    checks.finish();

    // Flushed once, before anything of the vault's readable form is removed.
    flushNewCopy({newLibrary, newResources});
    for (const QString &suffix : libraryFileSuffixes)
        removePath(libraryFile(dataFolder) + suffix);
    removePath(resourcesFolder(dataFolder));
    const QString library = libraryFile(dataFolder);
    bool placed = renamePath(newLibrary, library);
    if (placed && QFileInfo::exists(newResources))
        placed = renamePath(newResources, resourcesFolder(dataFolder));
    if (placed)
        placed = renamePath(vaultStore.folder(), vaultDisabledFolder(dataFolder));
    if (!placed)
        throw VaultError(VaultError::unavailable, QStringLiteral("the readable copy couldn't be put in place"));
    try {
        writeMigrationRecord(dataFolder, disableDirection, QStringLiteral("committed"));
    } catch (const VaultError &) {
        // The vault has left its place: the next launch finishes the change.
    }
    report(progress, 1.0, "Done");
}

bool pendingMigration(const QString &dataFolder)
{
    const QString direction = migrationDirection(dataFolder);
    const bool vaultInPlace = QFileInfo::exists(manifestFile(vaultFolder(dataFolder)));
    if (direction == enableDirection && vaultInPlace)
        return true;
    if (direction == disableDirection && !vaultInPlace)
        return true;
    // With a vault in place, a readable library beside it can only be this attempt's copy.
    if (direction == disableDirection)
        removePlainLibrary(dataFolder);
    removePath(vaultNewFolder(dataFolder));
    removeReadableCopy(dataFolder);
    removePath(migrationFile(dataFolder));
    return false;
}

bool removeClipNotebookList(const QString &dataFolder)
{
    return removePath(app::clipNotebooksFile(dataFolder));
}

MigrationOutcome recoverMigration(const QString &dataFolder)
{
    const QString vault = vaultFolder(dataFolder);
    const QString old = vaultOldFolder(dataFolder);
    if (QFileInfo::exists(old)) {
        if (QFileInfo::exists(manifestFile(vault)))
            removePath(old);
        else
            renamePath(old, vault);
    }

    const QString direction = migrationDirection(dataFolder);
    const bool vaultInPlace = QFileInfo::exists(manifestFile(vault));
    // The record goes last, and only once everything before it is gone: a launch that can't finish
    // the clean-up tries again next time.
    const auto done = [&](bool removed, MigrationOutcome outcome) {
        if (removed)
            removePath(migrationFile(dataFolder));
        return outcome;
    };
    if (direction == enableDirection) {
        if (vaultInPlace) {
            bool removed = removePlainLibrary(dataFolder);
            removed = removeClipNotebookList(dataFolder) && removed;
            removed = removeSchemaCopies(dataFolder) && removed;
            removed = removePath(vaultNewFolder(dataFolder)) && removed;
            return done(removed, MigrationOutcome::encryptionFinished);
        }
        return done(removePath(vaultNewFolder(dataFolder)), MigrationOutcome::rolledBack);
    }
    if (direction == disableDirection) {
        if (!vaultInPlace && QFileInfo::exists(libraryFile(dataFolder)))
            return done(removePath(vaultDisabledFolder(dataFolder)), MigrationOutcome::decryptionFinished);
        bool removed = removeReadableCopy(dataFolder);
        // With the vault still in place, a readable library beside it is this attempt's copy.
        if (vaultInPlace)
            removed = removePlainLibrary(dataFolder) && removed;
        return done(removed, MigrationOutcome::rolledBack);
    }
    if (vaultInPlace) {
        // New keys that were killed before the swap leave their copy behind without a record: the
        // user chose a new passphrase that doesn't open anything, and is told so.
        const bool newKeys = QFileInfo::exists(manifestFile(vaultNewFolder(dataFolder)));
        removePath(vaultNewFolder(dataFolder));
        if (newKeys)
            return MigrationOutcome::newKeysUndone;
    } else if (QFileInfo::exists(vaultDisabledFolder(dataFolder))) {
        removePath(vaultDisabledFolder(dataFolder));
    }
    return MigrationOutcome::none;
}

} // namespace velm::vault

/*
 * Builds an encrypted library for benchmarks and returns its folder, reusing one already encrypted
 * for the same sizes. A build goes from plain to encrypted: the generated notes and tasks are
 * copied in, attachments are added, and only then is the folder encrypted. The passphrase counts
 * only during a build, so a reused folder keeps the one it was made with.
 */
#include "bench/encryptedlibrary.h"

#include "bench/librarygenerator.h"
#include "bench/machineload.h"
#include "store/core/library.h"
#include "vault/crypto/keymanager.h"
#include "vault/crypto/primitives.h"
#include "vault/migration.h"
#include "vault/opening.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <stdexcept>

namespace velm::bench {

QString keptEncryptedLibrary(const QString &passphrase)
{
    static QString folder;
    if (!folder.isEmpty())
        return folder;
    const int notes = sizeSetting("VELMORA_BENCH_NOTES", 100000);
    const int attachments = sizeSetting("VELMORA_BENCH_ATTACHMENTS", 1000);
    folder = benchFilePath(QStringLiteral("unlockhandover-%1-%2").arg(notes).arg(attachments));
    if (vault::isEncrypted(vault::vaultFolder(folder)))
        return folder;
    // A folder that isn't encrypted by now is cleared completely, also because QFile::copy refuses
    // to overwrite an existing file.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    {
        GeneratedLibrary &generated = cachedLibrary(notes);
        addTasks(generated);
        // The path is copied out because the reference may not outlive the release.
        const QString source = generated.path;
        releaseCachedLibraries();
        if (!QFile::copy(source, vault::libraryFile(folder)))
            throw std::runtime_error("the generated library couldn't be copied");
    }
    {
        std::unique_ptr<store::Library> library = store::Library::open(vault::libraryFile(folder));
        // The fixed seed repeats the attachment sizes, from 1024 to 205823 bytes.
        QRandomGenerator random(11);
        library->transaction([&] {
            for (int i = 0; i < attachments; ++i) {
                QByteArray bytes(1024 + qsizetype(random.bounded(200 * 1024)), Qt::Uninitialized);
                random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
                QBuffer buffer(&bytes);
                library->addResource(buffer, QStringLiteral("a%1.bin").arg(i), QStringLiteral("a"), QString(), QString());
            }
        });
    }
    const crypto::keymanager::Created made =
        crypto::keymanager::create(passphrase, crypto::randomUuid(), {65536, 3, 1, 0x13});
    // The returned result is dropped at once, before recoverMigration works on the same folder.
    vault::enableEncryption(folder, made.manifest, made.keys).reset();
    vault::recoverMigration(folder);
    return folder;
}

} // namespace velm::bench

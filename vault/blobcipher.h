#pragma once

#include "store/workingcopy/workingcopy.h"
#include "vault/crypto/stream.h"
#include "vault/crypto/vaultkeys.h"

#include <QIODevice>

// How an encrypted library keeps its attachment files: each is one attachment stream sealed for
// the object id of "blob:" and its SHA-256, and named by that object id, so that a file name says
// nothing about the content and differs from vault to vault.
namespace velm::vault {

class VaultBlobCipher : public store::BlobCipher {
public:
    explicit VaultBlobCipher(const crypto::VaultKeys &keys);
    ~VaultBlobCipher() override;

    // 64 lower-case hexadecimal digits.
    QString storedName(const QString &sha256Hex) override;
    // -1 above 1 GiB.
    qint64 sealedSize(qint64 plainLength) override;
    QByteArray seal(const QString &sha256Hex, const QByteArray &plain) override;
    // Throws CryptoError for a stream that doesn't open, VaultError "attachment" for content that
    // isn't what its name says.
    QByteArray open(const QString &sha256Hex, const QByteArray &sealed) override;

    // The same over files, in pieces: the plain file's length bytes are read and sealed as they
    // come, and a sealed file is opened (or only checked) without being held whole. openFile hands
    // out each piece that opened, but throws at the end when the whole is not what its name says:
    // the caller then drops what it was given.
    void sealFile(const QString &sha256Hex, QIODevice &plain, qint64 length, const crypto::stream::Writer &write);
    void openFile(const QString &sha256Hex, QIODevice &sealed, const crypto::stream::Writer &write);
    void checkFile(const QString &sha256Hex, QIODevice &sealed);
    // A file sealed by another cipher (the vault's keys before new ones) opened and sealed again
    // under this one's, a chunk at a time; throws as openFile does.
    void resealFile(const QString &sha256Hex, VaultBlobCipher &sealedBy, QIODevice &sealed,
                    const crypto::stream::Writer &write);

private:
    QByteArray objectId(const QString &sha256Hex) const;

    const crypto::VaultKeys keys;
};

} // namespace velm::vault

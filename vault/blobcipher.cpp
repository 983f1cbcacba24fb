/*
 * Encrypts and decrypts attachments that are addressed by the SHA-256 of their plain bytes. The
 * address goes through a keyed MAC to give an object id, which in hex names the stored file and in
 * raw form goes into sealing and opening. The whole-buffer and streaming paths both hash what they
 * decrypt and throw "damaged" unless it equals the address. No state beyond the keys is kept
 * between calls.
 */
#include "vault/blobcipher.h"

#include "vault/crypto/primitives.h"
#include "vault/crypto/stream.h"
#include "vault/vaulterror.h"

#include <QFileDevice>

namespace velm::vault {

VaultBlobCipher::VaultBlobCipher(const crypto::VaultKeys &keys) : keys(keys) {}

// The keys wipe themselves.
VaultBlobCipher::~VaultBlobCipher() = default;

QByteArray VaultBlobCipher::objectId(const QString &sha256Hex) const
{
    // The MAC runs over the hex text itself, so the same digest in upper case would give another
    // id; toHex() writes lower case, which the later comparisons need too.
    return keys.nameMac(QStringLiteral("blob:") + sha256Hex);
}

QString VaultBlobCipher::storedName(const QString &sha256Hex)
{
    return QString::fromLatin1(objectId(sha256Hex).toHex());
}

qint64 VaultBlobCipher::sealedSize(qint64 plainLength)
{
    if (plainLength < 0 || quint64(plainLength) > crypto::stream::largestAttachment)
        return -1;
    // Rounds up, with at least one chunk even for an empty attachment: at 64 KiB chunks, 0 and
    // 65536 bytes take one, 65537 takes two.
    const qint64 chunks = std::max<qint64>(1, (plainLength + crypto::stream::chunkSize - 1) / crypto::stream::chunkSize);
    return chunks * crypto::stream::chunkOverhead + plainLength + crypto::stream::headerSize;
}

QByteArray VaultBlobCipher::seal(const QString &sha256Hex, const QByteArray &plain)
{
    return crypto::stream::sealBytes(plain, objectId(sha256Hex), keys);
}

QByteArray VaultBlobCipher::open(const QString &sha256Hex, const QByteArray &sealed)
{
    QByteArray plain = crypto::stream::openBytes(sealed, objectId(sha256Hex), keys);
    if (QString::fromLatin1(crypto::sha256(plain).toHex()) != sha256Hex)
        throw VaultError(VaultError::damaged, QStringLiteral("attachment"));
    return plain;
}

void VaultBlobCipher::sealFile(const QString &sha256Hex, QIODevice &plain, qint64 length,
                               const crypto::stream::Writer &write)
{
    if (length < 0)
        throw VaultError(VaultError::unavailable, QStringLiteral("a file can't be read"));
    const auto *file = qobject_cast<const QFileDevice *>(&plain);
    crypto::stream::seal(
        quint64(length), objectId(sha256Hex), keys,
        [&](qsizetype maximum) {
            QByteArray piece = plain.read(maximum);
            // read() returns an empty array both at the end and on failure; only the device's
            // error state tells them apart, and only file devices have one.
            if (file && file->error() != QFileDevice::NoError)
                throw VaultError(VaultError::unavailable, QStringLiteral("a file can't be read"));
            return piece;
        },
        write, crypto::randomUuid());
}

void VaultBlobCipher::openFile(const QString &sha256Hex, QIODevice &sealed, const crypto::stream::Writer &write)
{
    // Sealed data may begin partway into the device, so the stream's offsets count from here.
    const qint64 start = sealed.pos();
    const qint64 size = sealed.size() - start;
    crypto::Sha256Pieces hash;
    crypto::stream::open(
        quint64(qMax<qint64>(size, 0)), objectId(sha256Hex), keys,
        [&](quint64 offset, qsizetype count) {
            if (!sealed.seek(start + qint64(offset)))
                return QByteArray();
            return sealed.read(count);
        },
        [&](QByteArrayView piece) {
            hash.add(piece);
            write(piece);
        });
    // The digest is complete only after the last piece went to write, so output isn't confirmed
    // until this call returns.
    if (QString::fromLatin1(hash.result().toHex()) != sha256Hex)
        throw VaultError(VaultError::damaged, QStringLiteral("attachment"));
}

void VaultBlobCipher::resealFile(const QString &sha256Hex, VaultBlobCipher &sealedBy, QIODevice &sealed,
                                 const crypto::stream::Writer &write)
{
    const qint64 start = sealed.pos();
    crypto::stream::Opener opener(
        quint64(qMax<qint64>(sealed.size() - start, 0)), sealedBy.objectId(sha256Hex), sealedBy.keys,
        [&](quint64 offset, qsizetype count) {
            if (!sealed.seek(start + qint64(offset)))
                return QByteArray();
            return sealed.read(count);
        });
    crypto::Sha256Pieces hash;
    QByteArray piece;
    bool ended = false;
    crypto::stream::seal(
        opener.length(), objectId(sha256Hex), keys,
        [&](qsizetype maximum) {
            // The opener's chunks are the sealer's: both cut at the same 64 KiB.
            if (ended || !opener.next(piece) || piece.size() > maximum) {
                // Latched, so the opener isn't asked again after it ends, fails or yields an
                // oversized piece.
                ended = true;
                return QByteArray();
            }
            hash.add(piece);
            return piece;
        },
        write, crypto::randomUuid());
    crypto::wipe(piece);
    // Proves the old copy held the right bytes; the newly sealed output isn't read back here.
    if (QString::fromLatin1(hash.result().toHex()) != sha256Hex)
        throw VaultError(VaultError::damaged, QStringLiteral("attachment"));
}

void VaultBlobCipher::checkFile(const QString &sha256Hex, QIODevice &sealed)
{
    openFile(sha256Hex, sealed, [](QByteArrayView) {});
}

} // namespace velm::vault

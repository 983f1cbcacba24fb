#include "vault/blobcipher.h"

#include "vault/crypto/primitives.h"
#include "vault/crypto/stream.h"
#include "vault/vaulterror.h"

namespace velm::vault {

VaultBlobCipher::VaultBlobCipher(const crypto::VaultKeys &keys) : keys(keys) {}

// The keys wipe themselves.
VaultBlobCipher::~VaultBlobCipher() = default;

QByteArray VaultBlobCipher::objectId(const QString &sha256Hex) const
{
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

} // namespace velm::vault

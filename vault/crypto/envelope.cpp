#include "vault/crypto/envelope.h"

#include "vault/crypto/packing.h"
#include "vault/crypto/vaultkeys.h"

#include <string>

namespace velm::crypto::envelope {

namespace {

constexpr char magic[] = "VLVE";
constexpr quint8 formatVersion = 1;
constexpr quint8 aesGcmSuite = 1;
constexpr qsizetype objectIdSize = 32;
constexpr qsizetype nonceSize = 12;
constexpr qsizetype keyNonceAt = headerSize;                 // 76
constexpr qsizetype wrappedKeyAt = keyNonceAt + nonceSize;   // 88
constexpr qsizetype wrappedKeySize = 48;
constexpr qsizetype contentNonceAt = wrappedKeyAt + wrappedKeySize; // 136
constexpr qsizetype sealedAt = contentNonceAt + nonceSize;   // 148

} // namespace

Header readHeader(QByteArrayView envelope)
{
    if (envelope.size() < smallestEnvelope)
        throw CryptoError::malformed("short envelope");
    if (envelope.first(4) != QByteArrayView(magic, 4))
        throw CryptoError::malformed("not an envelope");
    ByteReader reader(envelope.first(headerSize));
    reader.bytes(4);
    const quint8 version = reader.u8();
    if (version != formatVersion)
        throw CryptoError::unsupported("envelope version " + std::to_string(version));
    const quint8 suite = reader.u8();
    if (suite != aesGcmSuite)
        throw CryptoError::unsupported("algorithm suite " + std::to_string(suite));
    Header header;
    header.type = reader.u8();
    if (header.type < repositoryItem || header.type > journalEntry)
        throw CryptoError::unsupported("envelope type");
    const quint8 flags = reader.u8();
    if (flags & ~quint8(1))
        throw CryptoError::unsupported("envelope flags");
    header.packed = flags & 1;
    header.workspaceId = *uuidFromBytes(reader.bytes(16));
    header.objectId = reader.bytes(objectIdSize);
    header.envelopeId = *uuidFromBytes(reader.bytes(16));
    header.epoch = reader.u32();
    return header;
}

QByteArray seal(QByteArrayView content, quint8 type, QByteArrayView objectId, const VaultKeys &keys,
                const QUuid &envelopeId)
{
    const QByteArray keyNonce = randomBytes(nonceSize);
    const QByteArray contentNonce = randomBytes(nonceSize);
    const Key contentKey = Key::random();
    if (type == attachment)
        throw CryptoError::unsupported("attachments use the stream envelope");
    if (objectId.size() != objectIdSize)
        throw CryptoError::malformed("object ID");

    const bool packed = type == snapshot;
    QByteArray packedBody;
    if (packed)
        packedBody = packing::pack(content);
    const QByteArrayView body = packed ? QByteArrayView(packedBody) : content;

    QByteArray prefix;
    prefix.reserve(sealedAt);
    prefix.append(magic, 4);
    prefix.append(char(formatVersion));
    prefix.append(char(aesGcmSuite));
    prefix.append(char(type));
    prefix.append(char(packed ? 1 : 0));
    prefix.append(uuidBytes(keys.workspaceId));
    prefix.append(objectId);
    prefix.append(uuidBytes(envelopeId));
    appendU32(prefix, keys.epoch);

    QByteArray keyBytes = contentKey.toByteArray();
    QByteArray wrapped;
    try {
        wrapped = aesGcmSeal(keyBytes, keys.wrap, keyNonce, prefix);
    } catch (...) {
        wipe(keyBytes);
        throw;
    }
    wipe(keyBytes);
    prefix.append(keyNonce);
    prefix.append(wrapped);
    prefix.append(contentNonce);

    QByteArray sealed = aesGcmSeal(body, contentKey, contentNonce, prefix);
    QByteArray out;
    out.reserve(prefix.size() + sealed.size());
    out.append(prefix);
    out.append(sealed);
    return out;
}

Opened open(QByteArrayView envelope, quint8 expectedType, QByteArrayView expectedObjectId, const VaultKeys &keys)
{
    const Header header = readHeader(envelope);
    if (header.type != expectedType || header.workspaceId != keys.workspaceId || header.epoch != keys.epoch)
        throw CryptoError::authenticationFailed();
    if (!equalConstantTime(header.objectId, expectedObjectId))
        throw CryptoError::authenticationFailed();

    QByteArray keyBytes = aesGcmOpen(envelope.sliced(wrappedKeyAt, wrappedKeySize), keys.wrap,
                                     envelope.sliced(keyNonceAt, nonceSize), envelope.first(headerSize));
    if (keyBytes.size() != Key::size) {
        wipe(keyBytes);
        throw CryptoError::malformed("content key");
    }
    const Key contentKey = Key::fromBytes(keyBytes);
    wipe(keyBytes);

    QByteArray body = aesGcmOpen(envelope.sliced(sealedAt), contentKey, envelope.sliced(contentNonceAt, nonceSize),
                                 envelope.first(sealedAt));
    Opened opened;
    if (header.packed) {
        try {
            opened.content = packing::unpack(body);
        } catch (...) {
            wipe(body);
            throw;
        }
        wipe(body);
    } else {
        opened.content = std::move(body);
    }
    opened.type = header.type;
    opened.workspaceId = header.workspaceId;
    opened.objectId = header.objectId;
    opened.envelopeId = header.envelopeId;
    opened.epoch = header.epoch;
    opened.packed = header.packed;
    return opened;
}

} // namespace velm::crypto::envelope

/*
 * Seals content into one run of bytes and opens it again, with two layers of AES-GCM: a fresh
 * random key encrypts the content, and the vault's wrap key encrypts that key. sealedPrefix builds
 * what comes before the encrypted body for the whole and the piecewise sealers alike, and
 * contentKeyOf checks the header and unwraps the key for every opener. The piecewise readers run
 * through readPieces, which hands out plaintext before the tag at the end is checked, so its
 * result decides whether those pieces count.
 */
#include "vault/crypto/envelope.h"

#include "vault/crypto/packing.h"
#include "vault/crypto/vaultkeys.h"

#include <sodium.h>

#include <cstring>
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
// The 32-byte content key and its 16-byte GCM tag. The body then starts at byte 148, and as an
// empty body still carries a 16-byte tag, the smallest envelope has 164 bytes.
constexpr qsizetype wrappedKeySize = 48;
constexpr qsizetype contentNonceAt = wrappedKeyAt + wrappedKeySize; // 136
constexpr qsizetype sealedAt = contentNonceAt + nonceSize;   // 148
constexpr qsizetype gcmTagSize = 16;

} // namespace

namespace {

// The header's fields from bytes that hold at least the header.
Header headerFields(QByteArrayView envelope)
{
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
    // Accepts 1 to 3, so an attachment's 5 is refused on reading just as sealedPrefix refuses it
    // on sealing.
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

} // namespace

Header readHeader(QByteArrayView envelope)
{
    if (envelope.size() < smallestEnvelope)
        throw CryptoError::malformed("short envelope");
    return headerFields(envelope);
}

namespace {

// The part before the sealed body: the header, the wrapped content key and the content's nonce.
QByteArray sealedPrefix(quint8 type, QByteArrayView objectId, const VaultKeys &keys, const QUuid &envelopeId,
                        const Key &contentKey, QByteArrayView contentNonce)
{
    // sealContentTo calls this before its first write, so a refused type or object id leaves
    // nothing written.
    if (type == attachment)
        throw CryptoError::unsupported("attachments use the stream envelope");
    if (objectId.size() != objectIdSize)
        throw CryptoError::malformed("object ID");
    const QByteArray keyNonce = randomBytes(nonceSize);
    const bool packed = type == snapshot;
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
        // At this point prefix holds exactly the 76 header bytes, and these are the associated
        // data contentKeyOf gives when it unwraps the key. The nonce and the wrapped key may
        // therefore be appended only afterwards.
        wrapped = aesGcmSeal(keyBytes, keys.wrap, keyNonce, prefix);
    } catch (...) {
        wipe(keyBytes);
        throw;
    }
    wipe(keyBytes);
    // With these three the prefix reaches 148 bytes, and the sealers pass all of it as associated
    // data for the body. The body's tag thus also covers the wrapped key and both nonces.
    prefix.append(keyNonce);
    prefix.append(wrapped);
    prefix.append(contentNonce);
    return prefix;
}

} // namespace

QByteArray seal(QByteArrayView content, quint8 type, QByteArrayView objectId, const VaultKeys &keys,
                const QUuid &envelopeId)
{
    const QByteArray contentNonce = randomBytes(nonceSize);
    const Key contentKey = Key::random();
    const QByteArray prefix = sealedPrefix(type, objectId, keys, envelopeId, contentKey, contentNonce);

    // Has to agree with sealedPrefix, which has already set the packed flag in the header: open
    // decides by that flag, not by the type, whether to unpack.
    const bool packed = type == snapshot;
    QByteArray packedBody;
    if (packed)
        packedBody = packing::pack(content);
    const QByteArrayView body = packed ? QByteArrayView(packedBody) : content;

    QByteArray sealed = aesGcmSeal(body, contentKey, contentNonce, prefix);
    QByteArray out;
    out.reserve(prefix.size() + sealed.size());
    out.append(prefix);
    out.append(sealed);
    return out;
}

namespace {

// Writes in envelope order: the prefix, then whatever body passes to encrypt, then the tag. If
// body or write throws, no tag follows, so what write already got can't open and has to be
// dropped.
void sealContentTo(quint8 type, QByteArrayView objectId, const VaultKeys &keys, const QUuid &envelopeId,
                   const std::function<void(QByteArrayView piece)> &write,
                   const std::function<void(const std::function<void(QByteArrayView)> &encrypt)> &body)
{
    const QByteArray contentNonce = randomBytes(nonceSize);
    const Key contentKey = Key::random();
    const QByteArray prefix = sealedPrefix(type, objectId, keys, envelopeId, contentKey, contentNonce);
    write(prefix);
    AesGcmPieces cipher(AesGcmPieces::sealing, contentKey, contentNonce, prefix);
    QByteArray scratch;
    const auto encrypt = [&](QByteArrayView piece) {
        if (scratch.size() < piece.size())
            scratch.resize(piece.size());
        cipher.update(piece.data(), scratch.data(), piece.size());
        write(QByteArrayView(scratch.constData(), piece.size()));
    };
    body(encrypt);
    write(cipher.finishSeal());
}

} // namespace

void sealTo(QByteArrayView content, quint8 type, QByteArrayView objectId, const VaultKeys &keys,
            const QUuid &envelopeId, const std::function<void(QByteArrayView piece)> &write)
{
    sealContentTo(type, objectId, keys, envelopeId, write, [&](const auto &encrypt) {
        if (type == snapshot) {
            packing::packTo(content, encrypt);
            return;
        }
        // The cipher runs on from piece to piece, so where the content is cut doesn't show in the
        // sealed bytes. Empty content skips the loop and gives 148 + 16 = 164 bytes.
        for (qsizetype at = 0; at < content.size(); at += qsizetype(packing::chunkSize))
            encrypt(content.sliced(at, qMin<qsizetype>(packing::chunkSize, content.size() - at)));
    });
}

void sealTo(const packing::ContentReader &content, quint8 type, QByteArrayView objectId, const VaultKeys &keys,
            const QUuid &envelopeId, const std::function<void(QByteArrayView piece)> &write)
{
    sealContentTo(type, objectId, keys, envelopeId, write, [&](const auto &encrypt) {
        if (type == snapshot) {
            packing::packTo(content, encrypt);
            return;
        }
        QByteArray piece(qsizetype(qMin<quint64>(packing::chunkSize, content.length)), Qt::Uninitialized);
        for (quint64 at = 0; at < content.length; at += packing::chunkSize) {
            const qsizetype size = qsizetype(qMin<quint64>(packing::chunkSize, content.length - at));
            // By now the prefix, and perhaps earlier pieces, have gone to write, so a failed read
            // leaves the caller with an unfinished envelope to discard. The buffer may hold
            // plaintext and is wiped before the throw.
            if (!content.read(at, piece.data(), size)) {
                wipe(piece);
                throw CryptoError::systemFailure("the content couldn't be read");
            }
            encrypt(QByteArrayView(piece.constData(), size));
        }
        wipe(piece);
    });
}

namespace {

// The header's checks against what the caller expects, then the content key unwrapped.
Key contentKeyOf(QByteArrayView envelope, const Header &header, quint8 expectedType, QByteArrayView expectedObjectId,
                 const VaultKeys &keys)
{
    if (header.type != expectedType || header.workspaceId != keys.workspaceId || header.epoch != keys.epoch)
        throw CryptoError::authenticationFailed();
    if (!equalConstantTime(header.objectId, expectedObjectId))
        throw CryptoError::authenticationFailed();
    // Any changed header byte makes this fail, the flags and the envelope id included, though
    // neither is compared above. The envelope may be just its first 148 bytes, as in readPieces:
    // nothing past the wrapped key is touched.
    QByteArray keyBytes = aesGcmOpen(envelope.sliced(wrappedKeyAt, wrappedKeySize), keys.wrap,
                                     envelope.sliced(keyNonceAt, nonceSize), envelope.first(headerSize));
    if (keyBytes.size() != Key::size) {
        wipe(keyBytes);
        throw CryptoError::malformed("content key");
    }
    const Key contentKey = Key::fromBytes(keyBytes);
    wipe(keyBytes);
    return contentKey;
}

Opened withHeader(QByteArray content, const Header &header)
{
    Opened opened;
    opened.content = std::move(content);
    opened.type = header.type;
    opened.workspaceId = header.workspaceId;
    opened.objectId = header.objectId;
    opened.envelopeId = header.envelopeId;
    opened.epoch = header.epoch;
    opened.packed = header.packed;
    return opened;
}

} // namespace

Opened open(QByteArrayView envelope, quint8 expectedType, QByteArrayView expectedObjectId, const VaultKeys &keys)
{
    const Header header = readHeader(envelope);
    const Key contentKey = contentKeyOf(envelope, header, expectedType, expectedObjectId, keys);
    // The tag is checked over the whole body before unpack sees any of it. readPieces can't keep
    // that order and treats unpacking errors differently for that reason.
    QByteArray body = aesGcmOpen(envelope.sliced(sealedAt), contentKey, envelope.sliced(contentNonceAt, nonceSize),
                                 envelope.first(sealedAt));
    if (!header.packed)
        return withHeader(std::move(body), header);
    QByteArray content;
    try {
        content = packing::unpack(body);
    } catch (...) {
        wipe(body);
        throw;
    }
    wipe(body);
    return withHeader(std::move(content), header);
}

namespace {

// Reads the envelope from the device to its end, decrypting and unpacking in pieces, and hands each
// piece of content to take(offset, piece) in order; take answers false to stop. True only when
// every piece was taken and the envelope proved whole at its end: until then a piece taken is
// unproved. Throws CryptoError for an envelope that isn't this one.
bool readPieces(QIODevice &device, quint8 expectedType, QByteArrayView expectedObjectId, const VaultKeys &keys,
                const std::function<bool(quint64 offset, QByteArrayView piece)> &take, Header *opened = nullptr)
{
    const qint64 size = device.size() - device.pos();
    if (size < smallestEnvelope)
        return false;
    const QByteArray prefix = device.read(sealedAt);
    if (prefix.size() != sealedAt)
        return false;
    const Header header = headerFields(prefix);
    const Key contentKey = contentKeyOf(prefix, header, expectedType, expectedObjectId, keys);
    if (opened)
        *opened = header;
    AesGcmPieces cipher(AesGcmPieces::opening, contentKey, QByteArrayView(prefix).sliced(contentNonceAt, nonceSize),
                        prefix);

    bool going = true;
    quint64 taken = 0;
    // Keeps its own offset into the content. If the unpacker yields more chunks after take has
    // answered false, they stop here, because the loop looks at going only between blocks.
    const auto hand = [&](QByteArrayView piece) {
        if (going)
            going = take(taken, piece);
        taken += quint64(piece.size());
    };
    packing::Unpacker unpacker([&](quint64, QByteArrayView chunk) { hand(chunk); });
    // The tag isn't part of the body and is left for the end. With 1,164 bytes remaining on the
    // device, 1,164 - 148 - 16 = 1,000 are decrypted.
    qint64 left = size - sealedAt - gcmTagSize;
    QByteArray block(qsizetype(packing::chunkSize), Qt::Uninitialized);
    try {
        while (left > 0 && going) {
            const qint64 got = device.read(block.data(), qMin<qint64>(left, block.size()));
            if (got <= 0) {
                going = false;
                break;
            }
            cipher.update(block.constData(), block.data(), qsizetype(got));
            left -= got;
            if (header.packed)
                unpacker.feed(QByteArrayView(block.constData(), qsizetype(got)));
            else
                hand(QByteArrayView(block.constData(), qsizetype(got)));
        }
        if (going && header.packed)
            unpacker.finish();
    } catch (const CryptoError &) {
        // Damaged packed data reaches the unpacker before the tag can expose it, so its error just
        // means that the envelope isn't whole. A CryptoError thrown by take ends here too; other
        // exceptions pass on to the caller.
        going = false;
    }
    wipe(block);
    if (!going)
        return false;
    // Only this tag proves the pieces already handed out. Bytes after it, such as ones appended
    // during the read, make atEnd false and the envelope is refused.
    const QByteArray tag = device.read(gcmTagSize);
    return device.atEnd() && cipher.finishOpen(tag);
}

// Nothing decrypted leaves this call: the pieces are compared with the content and wiped.
// matches(offset, piece): whether the content holds piece at offset.
bool holdsOrThrows(QIODevice &device, quint8 expectedType, QByteArrayView expectedObjectId, const VaultKeys &keys,
                   quint64 contentLength, const std::function<bool(quint64 offset, QByteArrayView piece)> &matches)
{
    quint64 compared = 0;
    // The length test comes first, so matches is never asked about bytes past the content's end:
    // with 100 bytes of content, a piece of 60 at offset 60 would end at 120 and stops the read.
    // An envelope holding only the first 80 bytes passes piece by piece and fails on the final
    // comparison of 80 with 100.
    const auto compare = [&](quint64 offset, QByteArrayView piece) {
        compared = offset + quint64(piece.size());
        return compared <= contentLength && matches(offset, piece);
    };
    return readPieces(device, expectedType, expectedObjectId, keys, compare) && compared == contentLength;
}

} // namespace

Header openTo(QIODevice &device, quint8 expectedType, QByteArrayView expectedObjectId, const VaultKeys &keys,
              const std::function<void(QByteArrayView piece)> &content)
{
    Header header;
    const auto take = [&](quint64, QByteArrayView piece) {
        content(piece);
        return true;
    };
    // take never stops the read, so false comes from a short, cut or damaged envelope or from a
    // CryptoError that content threw. An envelope under 164 bytes is therefore
    // authenticationFailed here, while open calls it malformed.
    if (!readPieces(device, expectedType, expectedObjectId, keys, take, &header))
        throw CryptoError::authenticationFailed();
    return header;
}

bool holds(QIODevice &device, quint8 expectedType, QByteArrayView expectedObjectId, const VaultKeys &keys,
           QByteArrayView content)
{
    try {
        return holdsOrThrows(device, expectedType, expectedObjectId, keys, quint64(content.size()),
                             [&](quint64 offset, QByteArrayView piece) {
                                 return std::memcmp(piece.data(), content.data() + offset, size_t(piece.size())) == 0;
                             });
    } catch (const CryptoError &) {
        return false;
    }
}

bool holds(QIODevice &device, quint8 expectedType, QByteArrayView expectedObjectId, const VaultKeys &keys,
           const packing::ContentReader &content)
{
    QByteArray expected;
    // A piece the reader can't supply counts as a difference. The buffer grows to the largest
    // piece seen and holds the caller's plaintext, hence the wipe before returning.
    const auto matches = [&](quint64 offset, QByteArrayView piece) {
        if (expected.size() < piece.size())
            expected.resize(piece.size());
        return content.read(offset, expected.data(), piece.size()) &&
               std::memcmp(piece.data(), expected.constData(), size_t(piece.size())) == 0;
    };
    bool held = false;
    try {
        held = holdsOrThrows(device, expectedType, expectedObjectId, keys, content.length, matches);
    } catch (const CryptoError &) {
        held = false;
    }
    wipe(expected);
    return held;
}

bool holds(QIODevice &device, quint8 expectedType, QByteArrayView expectedObjectId, const VaultKeys &keys,
           quint64 contentLength, const std::function<bool(quint64 offset, QByteArrayView piece)> &matches)
{
    try {
        return holdsOrThrows(device, expectedType, expectedObjectId, keys, contentLength, matches);
    } catch (const CryptoError &) {
        return false;
    }
}

Opened open(QByteArray &&envelope, quint8 expectedType, QByteArrayView expectedObjectId, const VaultKeys &keys)
{
    // Takes the bytes over, so the caller has given up the envelope even when this throws. If
    // another QByteArray still shares them, data() below detaches first and that copy stays
    // sealed.
    QByteArray owned = std::move(envelope);
    const Header header = readHeader(owned);
    const Key contentKey = contentKeyOf(owned, header, expectedType, expectedObjectId, keys);
    // Decrypted where it lies: a snapshot's worth of fresh memory costs more to touch than the
    // cipher costs to run. The nonce and the associated data lie before the part that changes.
    char *data = owned.data();
    // sealedSize still counts the tag and length doesn't: an envelope of 1,164 bytes gives 1,016
    // and 1,000. readHeader has made sure of at least 164 bytes, so length can't be negative.
    const qsizetype sealedSize = owned.size() - sealedAt;
    const qsizetype length = sealedSize - gcmTagSize;
    aesGcmOpenInPlace(data + sealedAt, sealedSize, contentKey, QByteArrayView(data + contentNonceAt, nonceSize),
                      QByteArrayView(data, sealedAt));
    if (!header.packed) {
        // The ranges overlap once the content is longer than 148 bytes, so this can't be memcpy.
        // For a length of 1,000, bytes 148 to 1,147 move to 0 to 999, and the last 164 bytes are
        // then zeroed.
        std::memmove(data, data + sealedAt, size_t(length));
        // What stays past the content is a copy of its end: no plaintext is left behind it.
        sodium_memzero(data + length, size_t(owned.size() - length));
        owned.truncate(length);
        return withHeader(std::move(owned), header);
    }
    QByteArray content;
    try {
        content = packing::unpack(QByteArrayView(data + sealedAt, length));
    } catch (...) {
        wipe(owned);
        throw;
    }
    wipe(owned);
    return withHeader(std::move(content), header);
}

} // namespace velm::crypto::envelope

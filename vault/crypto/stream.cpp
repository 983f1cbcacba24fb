/*
 * Seals attachment content into a chunked stream and opens it again. Sealing builds the header,
 * wraps a fresh stream key under the vault's wrap key, then pushes chunks while reading one piece
 * ahead, which is how it knows the last one. Opener reverses this: its constructor checks the
 * header and unwraps the key, and next pulls the chunks in order through one secret-stream state,
 * so none can be skipped or opened twice. The open functions drive an Opener, and the in-memory
 * variants lend their views to the streaming ones.
 */
#include "vault/crypto/stream.h"

#include "vault/crypto/vaultkeys.h"

#include <sodium.h>

#include <cstring>
#include <memory>
#include <string>

namespace velm::crypto::stream {

namespace {

constexpr char streamMagic[] = "VLVA";
constexpr quint8 streamVersion = 1;
constexpr quint8 secretStreamSuite = 2;
constexpr quint8 attachmentType = 5;
// The first 88 bytes are authenticated when the stream key is wrapped: 4 of magic, 4 single-byte
// fields, 16 + 32 + 16 of ids, 4 of epoch, 4 of chunk size and 8 of length. The nonce, the wrapped
// key and the secret-stream header follow at 88, 100 and 148.
constexpr qsizetype boundHeaderSize = 88;
constexpr qsizetype keyNonceAt = 88;
constexpr qsizetype wrappedKeyAt = 100;
constexpr qsizetype wrappedKeySize = 48;
constexpr qsizetype secretStreamHeaderAt = 148;
constexpr qsizetype objectIdSize = 32;

// 172 - 148 leaves 24 bytes for libsodium's own header; a library with other sizes fails to
// compile here rather than shifting the layout.
static_assert(crypto_secretstream_xchacha20poly1305_HEADERBYTES == headerSize - secretStreamHeaderAt);
static_assert(crypto_secretstream_xchacha20poly1305_ABYTES == chunkOverhead);

// Wipes the secret-stream state however the call ends.
struct StreamState {
    crypto_secretstream_xchacha20poly1305_state state;
    ~StreamState() { sodium_memzero(&state, sizeof state); }
};

// The additional data of chunk i: the whole header, then i as 8 bytes big-endian.
struct ChunkData {
    unsigned char bytes[headerSize + 8];
    explicit ChunkData(QByteArrayView header) { std::memcpy(bytes, header.data(), headerSize); }
    void setIndex(quint64 index)
    {
        // Fills from the last byte backwards, so index 258 ends in the bytes 1 and 2. The copied
        // header in front stays as it is between chunks.
        for (int i = 7; i >= 0; --i, index >>= 8)
            bytes[headerSize + i] = static_cast<unsigned char>(index & 0xFF);
    }
};

quint64 chunkCount(quint64 length)
{
    // Empty content still takes one chunk, since the FINAL tag needs a chunk to sit on. The rest
    // rounds up: 65536 bytes give 1 chunk, 65537 give 2.
    return length == 0 ? 1 : (length + chunkSize - 1) / chunkSize;
}

void requireSodiumForStreams()
{
    if (!sodiumReady())
        throw CryptoError::systemFailure("libsodium unavailable");
}

} // namespace

quint64 sealedSize(quint64 length)
{
    // 65537 bytes of content give 172 + 65537 + 2 * 17 = 65743. Opener compares the stored size
    // with this exactly, so both sides must count chunks alike.
    return quint64(headerSize) + length + quint64(chunkOverhead) * chunkCount(length);
}

Header readHeader(QByteArrayView bytes)
{
    if (bytes.size() < headerSize)
        throw CryptoError::malformed("short attachment");
    if (bytes.first(4) != QByteArrayView(streamMagic, 4))
        throw CryptoError::malformed("not an attachment envelope");
    ByteReader reader(bytes.first(boundHeaderSize));
    reader.bytes(4);
    const quint8 version = reader.u8();
    if (version != streamVersion)
        throw CryptoError::unsupported("attachment version " + std::to_string(version));
    const quint8 suite = reader.u8();
    if (suite != secretStreamSuite)
        throw CryptoError::unsupported("algorithm suite " + std::to_string(suite));
    if (reader.u8() != attachmentType)
        throw CryptoError::unsupported("type");
    if (reader.u8() != 0)
        throw CryptoError::unsupported("flags");
    Header header;
    header.workspaceId = *uuidFromBytes(reader.bytes(16));
    header.objectId = reader.bytes(objectIdSize);
    header.envelopeId = *uuidFromBytes(reader.bytes(16));
    header.epoch = reader.u32();
    if (reader.u32() != quint32(chunkSize))
        throw CryptoError::unsupported("chunk size");
    header.length = reader.u64();
    // Checked before sealedSize sees the value, whose sums could wrap around for a length near the
    // top of 64 bits.
    if (header.length > largestAttachment)
        throw CryptoError::parametersOutOfBounds("attachment length");
    return header;
}

void seal(quint64 length, QByteArrayView objectId, const VaultKeys &keys, const SealingReader &read,
          const Writer &write, const QUuid &envelopeId)
{
    requireSodiumForStreams();
    if (objectId.size() != objectIdSize)
        throw CryptoError::malformed("object ID");
    if (length > largestAttachment)
        throw CryptoError::parametersOutOfBounds("attachment too large");

    QByteArray header;
    header.reserve(headerSize);
    header.append(streamMagic, 4);
    header.append(char(streamVersion));
    header.append(char(secretStreamSuite));
    header.append(char(attachmentType));
    header.append('\0');
    header.append(uuidBytes(keys.workspaceId));
    header.append(objectId);
    header.append(uuidBytes(envelopeId));
    appendU32(header, keys.epoch);
    appendU32(header, quint32(chunkSize));
    appendU64(header, length);

    StreamState state;
    {
        QByteArray streamKey = randomBytes(Key::size);
        try {
            const Key key = Key::fromBytes(streamKey);
            // The header holds just its first 88 bytes at this point, and these are the associated
            // data. Appending the nonce or the wrapped key earlier would bind other bytes than
            // Opener passes to aesGcmOpen.
            const SealedPair wrapped = sealWithRandomNonce(streamKey, keys.wrap, header);
            header.append(wrapped.nonce);
            header.append(wrapped.ciphertext);
            // Grows the header from 148 to 172 bytes, so that init_push has room to write its 24
            // bytes in place.
            header.resize(headerSize);
            if (crypto_secretstream_xchacha20poly1305_init_push(
                    &state.state, reinterpret_cast<unsigned char *>(header.data()) + secretStreamHeaderAt, key.data())
                != 0)
                throw CryptoError::systemFailure("stream setup");
        } catch (...) {
            wipe(streamKey);
            throw;
        }
        wipe(streamKey);
    }
    write(header);

    // Copied only now that all 172 bytes are final, because each chunk authenticates the whole
    // header.
    ChunkData additional(header);
    QByteArray output(chunkSize + chunkOverhead, Qt::Uninitialized);
    QByteArray current = read(chunkSize);
    quint64 total = 0;
    // One piece is read ahead because the tag of a chunk depends on whether another follows. For
    // 70000 bytes the reads give 65536, 4464 and nothing, so chunk 0 is a MESSAGE and chunk 1 the
    // FINAL one. Empty content skips the second read and seals one empty FINAL chunk.
    for (quint64 i = 0;; ++i) {
        QByteArray next;
        if (!current.isEmpty())
            next = read(chunkSize);
        total += quint64(current.size());
        // Runs before the push, whose output buffer has room for one full chunk and no more.
        if (current.size() > chunkSize || total > length)
            throw CryptoError::malformed("the source is longer than its length");
        const bool last = next.isEmpty();
        if (last && total != length)
            throw CryptoError::malformed("the source is shorter than its length");
        // Opener works out each piece's size from the length alone, so every chunk before the last
        // must be full.
        if (!last && current.size() < chunkSize)
            throw CryptoError::malformed("a short read before the end");
        additional.setIndex(i);
        unsigned long long written = 0;
        const unsigned char tag = last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                       : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
        if (crypto_secretstream_xchacha20poly1305_push(
                &state.state, reinterpret_cast<unsigned char *>(output.data()), &written,
                reinterpret_cast<const unsigned char *>(current.constData()), quint64(current.size()),
                additional.bytes, sizeof additional.bytes, tag)
                != 0
            || written != quint64(current.size()) + chunkOverhead)
            throw CryptoError::systemFailure("stream encryption");
        write(QByteArrayView(output.constData(), qsizetype(written)));
        if (last)
            break;
        current = std::move(next);
    }
}

// What next carries from chunk to chunk. offset, remaining and index move together once a chunk
// has opened, so they describe the next chunk to read.
struct Opener::State {
    StreamState stream;
    QByteArray header;
    OpeningReader read;
    quint64 streamSize = 0;
    quint64 length = 0;
    quint64 offset = headerSize;
    quint64 remaining = 0;
    quint64 index = 0;
    bool ended = false;
};

Opener::Opener(quint64 streamSize, QByteArrayView expectedObjectId, const VaultKeys &keys, OpeningReader read)
    : state(std::make_unique<State>())
{
    requireSodiumForStreams();
    state->read = std::move(read);
    state->streamSize = streamSize;
    state->header = state->read(0, headerSize);
    const QByteArray &header = state->header;
    const Header parsed = readHeader(header);
    if (header.size() != headerSize)
        throw CryptoError::authenticationFailed();
    // The header must name this vault, this epoch and the object asked for, so a stream stored
    // under another object's name is refused before its key is unwrapped.
    if (parsed.workspaceId != keys.workspaceId || parsed.epoch != keys.epoch
        || !equalConstantTime(parsed.objectId, expectedObjectId))
        throw CryptoError::authenticationFailed();
    if (streamSize != sealedSize(parsed.length))
        throw CryptoError::authenticationFailed();
    state->length = state->remaining = parsed.length;

    QByteArray streamKey = aesGcmOpen(QByteArrayView(header).sliced(wrappedKeyAt, wrappedKeySize), keys.wrap,
                                      QByteArrayView(header).sliced(keyNonceAt, 12),
                                      QByteArrayView(header).first(boundHeaderSize));
    if (streamKey.size() != Key::size) {
        wipe(streamKey);
        throw CryptoError::authenticationFailed();
    }
    const int started = crypto_secretstream_xchacha20poly1305_init_pull(
        &state->stream.state, reinterpret_cast<const unsigned char *>(header.constData()) + secretStreamHeaderAt,
        reinterpret_cast<const unsigned char *>(streamKey.constData()));
    wipe(streamKey);
    if (started != 0)
        throw CryptoError::authenticationFailed();
}

Opener::~Opener() = default;

quint64 Opener::length() const
{
    return state->length;
}

bool Opener::next(QByteArray &content)
{
    if (state->ended)
        return false;
    const qsizetype piece = qsizetype(qMin<quint64>(state->remaining, chunkSize));
    const QByteArray sealed = state->read(state->offset, piece + chunkOverhead);
    content.resize(piece);
    // Clears whatever plaintext content holds and ends the opener, so the secret-stream state
    // isn't pulled from again after a failure.
    auto fail = [&]() -> CryptoError {
        sodium_memzero(content.data(), size_t(content.size()));
        content.clear();
        state->ended = true;
        return CryptoError::authenticationFailed();
    };
    if (sealed.size() != piece + chunkOverhead)
        throw fail();
    ChunkData additional(state->header);
    additional.setIndex(state->index);
    unsigned long long pulled = 0;
    unsigned char tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(
            &state->stream.state, reinterpret_cast<unsigned char *>(content.data()), &pulled, &tag,
            reinterpret_cast<const unsigned char *>(sealed.constData()), quint64(sealed.size()), additional.bytes,
            sizeof additional.bytes)
            != 0
        || pulled != quint64(piece))
        throw fail();
    state->offset += quint64(piece) + chunkOverhead;
    state->remaining -= quint64(piece);
    state->index += 1;
    // The tag must agree with the length: FINAL exactly when the content is used up, MESSAGE
    // before that. A chunk that authenticates with the wrong tag is still refused and its content
    // wiped.
    if (state->remaining == 0) {
        if (tag != crypto_secretstream_xchacha20poly1305_TAG_FINAL || state->offset != state->streamSize)
            throw fail();
        state->ended = true;
    } else if (tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE) {
        throw fail();
    }
    return true;
}

void open(quint64 streamSize, QByteArrayView expectedObjectId, const VaultKeys &keys, const OpeningReader &read,
          const Writer &write)
{
    Opener opener(streamSize, expectedObjectId, keys, read);
    QByteArray content;
    try {
        // content is one buffer used again for each chunk, so a view given to write holds only
        // until write returns.
        while (opener.next(content))
            write(content);
    } catch (...) {
        wipe(content);
        throw;
    }
    wipe(content);
}

QByteArray open(quint64 streamSize, QByteArrayView expectedObjectId, const VaultKeys &keys, const OpeningReader &read)
{
    QByteArray content;
    try {
        open(streamSize, expectedObjectId, keys, read, [&](QByteArrayView piece) {
            // Reserved at the first piece, when the header has been checked and a chunk has
            // opened. The stream size is at least the content length, so later appends fit without
            // moving the plaintext.
            if (content.isEmpty())
                content.reserve(qsizetype(qMin<quint64>(streamSize, largestAttachment)));
            content.append(piece);
        });
    } catch (...) {
        wipe(content);
        throw;
    }
    if (content.isNull())
        content = QByteArray("");
    return content;
}

QByteArray sealBytes(QByteArrayView content, QByteArrayView objectId, const VaultKeys &keys)
{
    QByteArray out;
    if (quint64(content.size()) <= largestAttachment)
        out.reserve(qsizetype(sealedSize(quint64(content.size()))));
    qsizetype at = 0;
    seal(
        quint64(content.size()), objectId, keys,
        [&](qsizetype maximum) {
            const qsizetype count = qMin(maximum, content.size() - at);
            // The view outlives the pieces, so they are lent rather than copied.
            const QByteArray piece = QByteArray::fromRawData(content.data() + at, count);
            at += count;
            return piece;
        },
        [&](QByteArrayView piece) { out.append(piece); }, randomUuid());
    return out;
}

QByteArray openBytes(QByteArrayView stream, QByteArrayView objectId, const VaultKeys &keys)
{
    return open(quint64(stream.size()), objectId, keys, [&](quint64 offset, qsizetype count) {
        if (offset >= quint64(stream.size()))
            return QByteArray();
        // The view outlives every use of the piece, so it is lent rather than copied.
        const qsizetype available = qMin<qsizetype>(count, stream.size() - qsizetype(offset));
        return QByteArray::fromRawData(stream.data() + offset, available);
    });
}

} // namespace velm::crypto::stream

#pragma once

#include "vault/crypto/primitives.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QUuid>

#include <functional>
#include <memory>

// An attachment stream ("VLVA"): the content cut into 64 KiB chunks, each sealed with libsodium's
// XChaCha20-Poly1305 secret stream under a random key that is wrapped under the vault's wrap key.
// Every chunk carries its number, the last one the FINAL tag, so a truncated, reordered or
// extended stream does not open; the header binds vault, epoch, object id and exact length.
namespace velm::crypto {

class VaultKeys;

namespace stream {

inline constexpr qsizetype headerSize = 172;
inline constexpr qsizetype chunkSize = 65536;
inline constexpr qsizetype chunkOverhead = 17;
inline constexpr quint64 largestAttachment = 1073741824; // 1 GiB

struct Header {
    QUuid workspaceId;
    QByteArray objectId; // 32 bytes
    QUuid envelopeId;
    quint32 epoch = 0;
    quint64 length = 0;
};

// Given a maximum count, the next bytes of the source (at most that many); empty at its end.
using SealingReader = std::function<QByteArray(qsizetype maximum)>;
// Receives the 172-byte header, then each sealed chunk in order.
using Writer = std::function<void(QByteArrayView piece)>;
// Given an offset and a count, the stored stream's bytes there; fewer only at its end.
using OpeningReader = std::function<QByteArray(quint64 offset, qsizetype count)>;

// The stored size of a stream of that content length.
quint64 sealedSize(quint64 length);

QByteArray sealBytes(QByteArrayView content, QByteArrayView objectId, const VaultKeys &keys);
QByteArray openBytes(QByteArrayView stream, QByteArrayView objectId, const VaultKeys &keys);

// When it throws, the writer may already hold the header and earlier chunks: the caller drops them.
void seal(quint64 length, QByteArrayView objectId, const VaultKeys &keys, const SealingReader &read,
          const Writer &write, const QUuid &envelopeId);
// Every failure past the header's form is authenticationFailed.
QByteArray open(quint64 streamSize, QByteArrayView expectedObjectId, const VaultKeys &keys, const OpeningReader &read);
// The same, handing each chunk's content to write as soon as its chunk has opened: a stream cut
// short or extended is found only at its end, so the caller keeps what it was given until the call
// returns, and drops it when it throws.
void open(quint64 streamSize, QByteArrayView expectedObjectId, const VaultKeys &keys, const OpeningReader &read,
          const Writer &write);
// Checks the form only.
Header readHeader(QByteArrayView bytes);

// Opens a stream one chunk at a time, for content to be handed on as it comes (sealed again
// under other keys, say) rather than held whole. The constructor checks the header and throws as
// open does; so does next, which gives each chunk's content in order once it opened, and false
// after the final one. A stream cut short or extended is found at its last chunk.
class Opener {
public:
    Opener(quint64 streamSize, QByteArrayView expectedObjectId, const VaultKeys &keys, OpeningReader read);
    ~Opener();
    Opener(const Opener &) = delete;
    Opener &operator=(const Opener &) = delete;

    quint64 length() const;
    bool next(QByteArray &content);

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace stream
} // namespace velm::crypto

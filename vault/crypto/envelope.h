#pragma once

#include "vault/crypto/packing.h"
#include "vault/crypto/primitives.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QUuid>

#include <functional>

// A content envelope ("VLVE") holds one journal entry, snapshot or repository item at rest: its
// own random content key wrapped under the vault's wrap key, and the content sealed under that
// key. The header binds both to the vault, its root-key epoch, the kind of object and the object's
// id, so an envelope moved anywhere else fails to open.
namespace velm::crypto {

class VaultKeys;

namespace envelope {

enum Type : quint8 {
    repositoryItem = 1,
    snapshot = 2, // always packed
    journalEntry = 3,
    attachment = 5, // attachment streams; refused here
};

inline constexpr qsizetype headerSize = 76;
inline constexpr qsizetype smallestEnvelope = 164;

struct Header {
    quint8 type = 0;
    QUuid workspaceId;
    QByteArray objectId; // 32 bytes
    QUuid envelopeId;
    quint32 epoch = 0;
    bool packed = false;
};

struct Opened {
    QByteArray content;
    quint8 type = 0;
    QUuid workspaceId;
    QByteArray objectId;
    QUuid envelopeId;
    quint32 epoch = 0;
    bool packed = false;
};

QByteArray seal(QByteArrayView content, quint8 type, QByteArrayView objectId, const VaultKeys &keys,
                const QUuid &envelopeId);
// The bytes seal gives, handed to write in order and in pieces: a snapshot is packed and
// encrypted as it goes, never held whole in packed or sealed form.
void sealTo(QByteArrayView content, quint8 type, QByteArrayView objectId, const VaultKeys &keys,
            const QUuid &envelopeId, const std::function<void(QByteArrayView piece)> &write);
// Whether the envelope read from the device opens as open would open it and holds exactly the
// content, read, decrypted and unpacked in pieces. The device is read from where it is to its end.
bool holds(QIODevice &device, quint8 expectedType, QByteArrayView expectedObjectId, const VaultKeys &keys,
           QByteArrayView content);
// The same two for content read a piece at a time where it lies: the same bytes, never held whole.
void sealTo(const packing::ContentReader &content, quint8 type, QByteArrayView objectId, const VaultKeys &keys,
            const QUuid &envelopeId, const std::function<void(QByteArrayView piece)> &write);
bool holds(QIODevice &device, quint8 expectedType, QByteArrayView expectedObjectId, const VaultKeys &keys,
           const packing::ContentReader &content);
// The same for content known only by its length and a test of each piece: matches(offset, piece)
// answers whether the content holds piece at offset. A snapshot's pieces are its whole chunks.
bool holds(QIODevice &device, quint8 expectedType, QByteArrayView expectedObjectId, const VaultKeys &keys,
           quint64 contentLength, const std::function<bool(quint64 offset, QByteArrayView piece)> &matches);
// The envelope read from the device to its end, decrypted and unpacked in pieces that are handed
// to content in order: the content is never held whole. Everything handed over stays unproved
// until the call returns; a throw (CryptoError, or whatever content threw) means all of it is to
// be dropped. Returns the envelope's header.
Header openTo(QIODevice &device, quint8 expectedType, QByteArrayView expectedObjectId, const VaultKeys &keys,
              const std::function<void(QByteArrayView piece)> &content);
// Anything but the expected type, object, vault and epoch, or damaged bytes past the header's
// form, is authenticationFailed.
Opened open(QByteArrayView envelope, quint8 expectedType, QByteArrayView expectedObjectId, const VaultKeys &keys);
// The same, decrypting in the envelope's own bytes rather than a second buffer of their size; they
// are wiped or become the content, and nothing unverified leaves the call.
Opened open(QByteArray &&envelope, quint8 expectedType, QByteArrayView expectedObjectId, const VaultKeys &keys);
// Checks the form only; uses no key.
Header readHeader(QByteArrayView envelope);

} // namespace envelope
} // namespace velm::crypto

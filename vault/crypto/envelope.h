#pragma once

#include "vault/crypto/primitives.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QUuid>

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

#pragma once

#include "sealing/devicekeys.h"
#include "sealing/identitystore.h"
#include "sealing/limiter.h"
#include "vault/crypto/primitives.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// One note with its files, sealed into a single .velmseal file for up to 32 recipient devices under
// a PIN. The header names nobody: real slots stand at random places among decoys of the same form,
// and the body is padded so that its size says little. A reader checks every byte strictly before
// anything grows with the input, finds its own slot without the PIN, tries the PIN under the
// wrong-attempt limit, and gets the note whole or not at all. Every failure is a SealedNoteError;
// a CryptoError passes only where a primitive itself failed.
namespace velm::seal {

inline constexpr qint64 maxSealedFileSize = 52'428'800;

namespace sealednote {

struct Note {
    QString title;
    // 0 a text note, 1 a paper note.
    qint32 kind = 0;
    // The document as JSON text; an object.
    QByteArray document;
    qint64 created = 0;
    qint64 updated = 0;
};

struct Resource {
    QString id;
    QString mime;
    QString name;
    QByteArray data;
};

} // namespace sealednote

struct SealingSender {
    QString email;
    QString name;
    SealingIdentity identity;
};

// One recipient device: its key id in base64url and its 65-byte points.
struct RecipientKey {
    QString id;
    QByteArray agreement;
    QByteArray signing;
};

// Every random value of one sealing, drawn before the writer runs, so that the writer itself is
// a function of its inputs.
struct SealingRandomness {
    struct Ephemeral {
        std::shared_ptr<AgreementKey> first;
        std::shared_ptr<AgreementKey> second;
        QByteArray wrapNonce;
    };
    struct Decoy {
        QByteArray epk;
        QByteArray mask;
        QByteArray tag;
        QByteArray wrap;
        QByteArray mac;
    };

    QByteArray fileId;
    QByteArray salt;
    crypto::Key contentKey;
    QByteArray bodyNonce;
    std::vector<Ephemeral> ephemerals;
    std::vector<int> positions;
    std::vector<Decoy> decoys;

    static SealingRandomness generate(int recipients);
};

enum class SenderCheck : int { verified = 0, noKeys = 1, notVerified = 2 };

// What every sealing writes: 64 MiB, three passes.
inline constexpr crypto::Argon2Parameters sealingPinCost{65536, 3, 1, 19};

QByteArray sealNote(const sealednote::Note &note, const QList<sealednote::Resource> &resources,
                    const SealingSender &sender, const QList<RecipientKey> &recipients, const QString &pin);
QByteArray sealNoteWith(const sealednote::Note &note, const QList<sealednote::Resource> &resources,
                        const SealingSender &sender, const QList<RecipientKey> &recipients, const QString &pin,
                        const SealingRandomness &randomness, qint64 sentMs, const crypto::Argon2Parameters &cost);

// A parsed file; it never changes, and may be searched and opened any number of times.
class SealedFile {
public:
    struct Slot {
        QByteArray tag;
        QByteArray epk;
        QByteArray mask;
        QByteArray wrapNonce;
        QByteArray wrapCiphertext;
    };

    struct Sender {
        QString email;
        QString name;
        // The sender's identity id in base64url.
        QString key;
    };

    struct Opened {
        QByteArray id;
        Sender sender;
        qint64 sent = 0;
        sealednote::Note note;
        QList<sealednote::Resource> resources;
        // The prefix and the body proper: what the sender MAC covers after its label.
        QByteArray signedRegion;
        QByteArray mac;
        SealingIdentity identity;
    };

    static SealedFile parse(const QByteArray &bytes);

    // Needs no PIN: one agreement per slot.
    std::optional<int> findSlot(const SealingIdentity &identity) const;
    // No key for a wrong PIN and for a damaged slot alike, and never a reason.
    std::optional<crypto::Key> unwrapContentKey(int slot, const SealingIdentity &identity,
                                                const crypto::Key &pinKey) const;
    // Counts the attempt before the PIN is tried; a right PIN clears the count.
    Opened open(const SealingIdentity &identity, const QString &pin, SealedNoteLimiter &limiter) const;
    // The body under a content key already recovered.
    Opened openBody(const crypto::Key &contentKey, int slot, const SealingIdentity &identity) const;
    // The body's plaintext read on its own, for slot k; throws what the body parse finds, before
    // openBody turns it into damaged. Reached directly by tests and the fuzz target.
    Opened readBody(QByteArray plaintext, int slot, const SealingIdentity &identity) const;

    QByteArray bytes;
    QByteArray fileId;
    crypto::Argon2Parameters cost;
    QByteArray salt;
    QByteArray bodyNonce;
    std::vector<Slot> keySlots;
    qsizetype bodyOffset = 0;
};

SenderCheck verifySender(const SealedFile::Opened &opened, const QList<RecipientKey> &keys);

// At most one byte more than a file may have, so that an over-long file shows as one.
QByteArray readSealedBytes(QIODevice &device);

// The size the padded plaintext of x bytes takes.
qint64 padmeSize(qint64 x);

// A field of a received note made fit to show: no control, format or unassigned characters, white
// space runs as one space, trimmed, at most limit grapheme clusters.
QString displayText(const QString &text, int limit);
// A title made fit as a file name, or the fallback when nothing is left of it.
QString safeFileName(const QString &text, const QString &fallback);

} // namespace velm::seal

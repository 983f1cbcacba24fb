/*
 * Builds repeatable inputs for sealing tests by turning short text seeds into keys, ids, nonces
 * and sample content. A seed is hashed to a P-256 scalar, the scalar gives the public point, and
 * both are packed into a private blob that becomes the agreement key. Devices and the per-slot
 * randomness are assembled from such keys and from HKDF output, with a different suffix in the
 * seed for each purpose so that no two values of one set coincide. Signing keys are the exception:
 * they are generated afresh, so whatever holds them or their signatures differs between runs.
 */
#pragma once

// Sealed-note files made from fixed inputs: software keys from scalars the tests know (so that
// Python can redo every agreement), randomness drawn from a seed, and a small note with files.

#include "sealing/devicekeys.h"
#include "sealing/identitystore.h"
#include "sealing/sealedfile.h"
#include "sealing/sealingtext.h"
#include "vault/crypto/primitives.h"

#include <QtEndian>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <memory>

namespace velm::testing {

// Keeps the raw scalar beside the key object, so that a test can hand it to another implementation
// and repeat an agreement there.
struct KnownKey {
    QByteArray scalar; // 32 bytes
    std::shared_ptr<seal::SoftwareAgreementKey> key;
    QByteArray point() const { return key->publicKey(); }
};

// The point of a scalar through OpenSSL's own arithmetic; empty for a scalar out of range.
inline QByteArray pointOfScalar(const QByteArray &scalar)
{
    // Multiplies the curve's generator by the scalar, read as a big-endian number. A zero scalar
    // gives the point at infinity, which encodes to one byte instead of 65, so the result is
    // empty.
    EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BIGNUM *d = BN_bin2bn(reinterpret_cast<const unsigned char *>(scalar.constData()), int(scalar.size()), nullptr);
    EC_POINT *point = EC_POINT_new(group);
    QByteArray out(65, '\0');
    const bool ok = EC_POINT_mul(group, point, d, nullptr, nullptr, nullptr) == 1 &&
                    EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED,
                                       reinterpret_cast<unsigned char *>(out.data()), 65, nullptr) == 65;
    EC_POINT_free(point);
    BN_free(d);
    EC_GROUP_free(group);
    return ok ? out : QByteArray();
}

// The same key for the same seed on every run.
inline KnownKey knownKey(const QByteArray &seed)
{
    KnownKey known;
    known.scalar = crypto::sha256(QByteArray("velmora test key ") + seed);
    const QByteArray point = pointOfScalar(known.scalar);
    // The blob is a 4-byte magic, the coordinate size 32 in little-endian order, X and Y, then the
    // scalar: 8 + 64 + 32 = 104 bytes. The point's leading 0x04 is not part of it, hence mid(1).
    QByteArray blob(8, '\0');
    qToLittleEndian<quint32>(seal::ecdhPrivateMagic, blob.data());
    qToLittleEndian<quint32>(32, blob.data() + 4);
    blob.append(point.mid(1)).append(known.scalar);
    known.key = seal::SoftwareAgreementKey::fromPrivateBlob(blob);
    return known;
}

// HKDF gives at most 8,160 bytes at once; larger sizes are blocks of it under numbered seeds.
inline QByteArray seededBytes(const QByteArray &seed, int size)
{
    constexpr int block = 8160;
    if (size <= block)
        return crypto::hkdfSha256(seed, {}, "velmora test bytes", size);
    // For 10,000 bytes this takes 8,160 under "block 0" and 1,840 under "block 1". The short path
    // uses the bare seed, so a short result is not a prefix of a long one.
    QByteArray out;
    out.reserve(size);
    for (int i = 0; out.size() < size; ++i)
        out.append(crypto::hkdfSha256(seed + " block " + QByteArray::number(i), {}, "velmora test bytes",
                                      std::min(block, size - int(out.size()))));
    return out;
}

inline seal::SealingIdentity identityOf(const KnownKey &key, const QByteArray &seed)
{
    seal::SealingIdentity identity;
    identity.id = seededBytes("identity " + seed, 16);
    identity.created = 1'700'000'000'000;
    identity.storage = seal::KeyStorage::memory;
    identity.agreementKey = key.key;
    identity.signingKey = seal::SoftwareSigningKey::generate();
    return identity;
}

struct Device {
    KnownKey key;
    seal::SealingIdentity identity;
    seal::RecipientKey recipient;
};

inline Device device(const QByteArray &name)
{
    Device d;
    d.key = knownKey("device " + name);
    d.identity = identityOf(d.key, name);
    d.recipient.id = seal::toBase64Url(d.identity.id);
    d.recipient.agreement = d.key.point();
    d.recipient.signing = d.identity.signingKey->publicKey();
    return d;
}

// Randomness from a seed; the positions are given, each real slot's keys are known keys.
inline seal::SealingRandomness fixedRandomness(const QByteArray &seed, const std::vector<int> &positions,
                                               int slotCount)
{
    // The first positions.size() slots get real keys and the rest become decoys: two positions
    // with a slotCount of 5 give two ephemerals and three decoys.
    seal::SealingRandomness r;
    r.fileId = seededBytes(seed + " file", 16);
    r.salt = seededBytes(seed + " salt", 16);
    r.contentKey = crypto::Key::fromBytes(seededBytes(seed + " content", 32));
    r.bodyNonce = seededBytes(seed + " nonce", 12);
    for (size_t i = 0; i < positions.size(); ++i) {
        const QByteArray n = QByteArray::number(qulonglong(i));
        seal::SealingRandomness::Ephemeral e;
        e.first = knownKey(seed + " first " + n).key;
        e.second = knownKey(seed + " second " + n).key;
        e.wrapNonce = seededBytes(seed + " wrap nonce " + n, 12);
        r.ephemerals.push_back(e);
    }
    r.positions = positions;
    for (int i = 0; i < slotCount - int(positions.size()); ++i) {
        const QByteArray n = QByteArray::number(i);
        seal::SealingRandomness::Decoy d;
        // Decoy points come from real scalars, so they lie on the curve as a genuine slot's points
        // do.
        d.epk = knownKey(seed + " decoy epk " + n).point();
        d.mask = knownKey(seed + " decoy mask " + n).point();
        d.tag = seededBytes(seed + " decoy tag " + n, 16);
        d.wrap = seededBytes(seed + " decoy wrap " + n, 60);
        d.mac = seededBytes(seed + " decoy mac " + n, 32);
        r.decoys.push_back(d);
    }
    return r;
}

inline seal::sealednote::Note smallNote()
{
    seal::sealednote::Note note;
    note.title = QStringLiteral("Quarterly \"plan\" \u00e9t\u00e9");
    note.kind = 0;
    note.document = QByteArrayLiteral(" {\"blocks\":[{\"text\":\"Secret note text \\u00e9\"}],\"v\":1}\n");
    note.created = 1'699'999'000'123;
    note.updated = 1'700'000'000'456;
    return note;
}

inline QList<seal::sealednote::Resource> smallResources()
{
    // The second resource is empty and its name holds a slash and a colon, which covers
    // zero-length content and names that cannot be used directly as file names.
    return {
        {QStringLiteral("res-1"), QStringLiteral("image/png"), QStringLiteral("photo.png"),
         seededBytes("resource one", 3000)},
        {QStringLiteral("res-2"), QStringLiteral("application/pdf"), QStringLiteral("a/b:c.pdf"), QByteArray()},
        {QStringLiteral("res-3"), QStringLiteral("text/plain"), QStringLiteral("notes.txt"),
         QByteArray("plain words\n")},
    };
}

inline constexpr qint64 fixedSentMs = 1'700'000'100'789;
// The cheapest cost a reader accepts.
inline constexpr crypto::Argon2Parameters testCost{65536, 3, 1, 19};

} // namespace velm::testing

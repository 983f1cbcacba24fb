#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Public-point arithmetic on NIST P-256 and RFC 9380 hashing of byte strings onto the curve,
// written out in full so that it runs in constant time on the values it handles: some of them
// come from a PIN. Points cross these functions only in the 65-byte uncompressed form.
namespace velm::crypto::p256 {

// The one validity test for points from elsewhere: 65 bytes, 0x04, both coordinates below p, on
// the curve.
bool isPoint(QByteArrayView encoded);

// Throw malformed "not a P-256 point" for an argument that is not a point (a is decoded first);
// empty when the result is the point at infinity.
std::optional<QByteArray> add(QByteArrayView a, QByteArrayView b);
std::optional<QByteArray> subtract(QByteArrayView a, QByteArrayView b);

// hash_to_curve of the suite P256_XMD:SHA-256_SSWU_RO_; each caller has its own tag.
QByteArray hashToCurve(QByteArrayView message, QByteArrayView dst);
// expand_message_xmd with SHA-256; length 1 to 8160, tag 1 to 255 bytes.
QByteArray expandMessageXmd(QByteArrayView message, QByteArrayView dst, int length);

} // namespace velm::crypto::p256

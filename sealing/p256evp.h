#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <openssl/types.h>

#include <memory>

// P-256 keys through OpenSSL's EVP interface, shared by the in-memory keys and the software key
// provider. Points are the 65-byte uncompressed form, scalars 32 bytes big-endian, signatures
// r then s (not DER).
namespace velm::seal::evp {

struct PkeyFree {
    void operator()(EVP_PKEY *key) const;
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Throws CryptoError systemFailure "key generation".
Pkey generate();
// Throws CryptoError systemFailure "public key export".
QByteArray publicPoint(EVP_PKEY *key);
// 32 bytes; secret: the caller wipes it. Throws CryptoError systemFailure "private key export".
QByteArray privateScalar(EVP_PKEY *key);
// Null unless the scalar lies in 1..n-1 and gives exactly that point.
Pkey fromScalar(QByteArrayView scalar, QByteArrayView point);
// Null unless the point is a valid P-256 point.
Pkey fromPoint(QByteArrayView point);
// The 32-byte x coordinate of the shared point; empty on failure.
QByteArray derive(EVP_PKEY *own, EVP_PKEY *peer);
// r and s of an ECDSA signature of the 32-byte digest; empty on failure.
QByteArray signDigest(EVP_PKEY *key, QByteArrayView digest);
bool verifyDigest(EVP_PKEY *key, QByteArrayView digest, QByteArrayView signature);

} // namespace velm::seal::evp

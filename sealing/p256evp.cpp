/*
 * Turns raw P-256 bytes into OpenSSL keys and back, and runs ECDH and ECDSA on them. Keys come
 * from generate, fromScalar or fromPoint, the last two sharing fromData; the operations then
 * borrow a key as a raw pointer and leave it to its owner. Each operation sets up its own context,
 * so nothing is kept between calls. Generation and export throw on failure, while imports answer
 * null, derive and signDigest an empty array, and verifyDigest false, so callers must test those
 * results.
 */
#include "sealing/p256evp.h"

#include "vault/crypto/p256.h"
#include "vault/crypto/primitives.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

namespace velm::seal::evp {

namespace {

struct CtxFree {
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// BN_clear_free zeroes the number before releasing it, since these can hold private scalars.
struct BnFree {
    void operator()(BIGNUM *bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct SigFree {
    void operator()(ECDSA_SIG *sig) const { ECDSA_SIG_free(sig); }
};
using Sig = std::unique_ptr<ECDSA_SIG, SigFree>;

constexpr char groupName[] = "prime256v1";

// An empty scalar makes a public key, any other a key pair. Whether scalar and point belong
// together isn't tested here; fromScalar does that afterwards.
Pkey fromData(QByteArrayView scalar, QByteArrayView point)
{
    OSSL_PARAM_BLD *builder = OSSL_PARAM_BLD_new();
    if (!builder)
        return nullptr;
    // Declared outside the if because the builder keeps only a pointer to the number until
    // OSSL_PARAM_BLD_to_param copies it; freed earlier, it would be read after its release.
    Bn d;
    bool ok = OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, groupName, 0) &&
              OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                               size_t(point.size()));
    if (ok && !scalar.isEmpty()) {
        d.reset(BN_secure_new());
        ok = d &&
             BN_bin2bn(reinterpret_cast<const unsigned char *>(scalar.data()), int(scalar.size()), d.get()) &&
             OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_PRIV_KEY, d.get());
    }
    OSSL_PARAM *params = ok ? OSSL_PARAM_BLD_to_param(builder) : nullptr;
    OSSL_PARAM_BLD_free(builder);
    if (!params)
        return nullptr;
    Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY *key = nullptr;
    const int selection = scalar.isEmpty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params) != 1)
        key = nullptr;
    // A scalar pushed from secure memory went into secure memory, which is cleared on free.
    OSSL_PARAM_free(params);
    return Pkey(key);
}

} // namespace

void PkeyFree::operator()(EVP_PKEY *key) const
{
    EVP_PKEY_free(key);
}

Pkey generate()
{
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", groupName));
    if (!key)
        throw crypto::CryptoError::systemFailure("key generation");
    return key;
}

QByteArray publicPoint(EVP_PKEY *key)
{
    // 65 bytes are 0x04, then x and y of 32 bytes each. The test below turns away a compressed
    // export, which would be 33 bytes and begin with 0x02 or 0x03.
    QByteArray point(65, '\0');
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY,
                                        reinterpret_cast<unsigned char *>(point.data()), size_t(point.size()),
                                        &length) != 1 ||
        length != 65 || point[0] != 0x04)
        throw crypto::CryptoError::systemFailure("public key export");
    return point;
}

QByteArray privateScalar(EVP_PKEY *key)
{
    BIGNUM *raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1)
        throw crypto::CryptoError::systemFailure("private key export");
    // EVP_PKEY_get_bn_param allocates the number for the caller, so it is owned at once and
    // cleared on every way out.
    const Bn d(raw);
    QByteArray scalar(32, '\0');
    // Padded to the full 32 bytes: a scalar whose top byte is zero would otherwise come out as 31.
    if (BN_bn2binpad(d.get(), reinterpret_cast<unsigned char *>(scalar.data()), 32) != 32) {
        crypto::wipe(scalar);
        throw crypto::CryptoError::systemFailure("private key export");
    }
    return scalar;
}

Pkey fromScalar(QByteArrayView scalar, QByteArrayView point)
{
    if (scalar.size() != 32 || !crypto::p256::isPoint(point))
        return nullptr;
    Pkey key = fromData(scalar, point);
    if (!key)
        return nullptr;
    // The pairwise check proves that the scalar is in range and gives this very point.
    Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx || EVP_PKEY_pairwise_check(ctx.get()) != 1)
        return nullptr;
    return key;
}

Pkey fromPoint(QByteArrayView point)
{
    if (!crypto::p256::isPoint(point))
        return nullptr;
    return fromData({}, point);
}

QByteArray derive(EVP_PKEY *own, EVP_PKEY *peer)
{
    Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
    QByteArray secret(32, '\0');
    // Passed in as the room available, it comes back as the bytes written; anything but 32 counts
    // as failure, and a partial secret is wiped.
    size_t length = size_t(secret.size());
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
        EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char *>(secret.data()), &length) != 1 ||
        length != 32) {
        crypto::wipe(secret);
        return {};
    }
    return secret;
}

QByteArray signDigest(EVP_PKEY *key, QByteArrayView digest)
{
    Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    // A P-256 signature in DER takes at most 72 bytes: 2 for the sequence header and twice 2 + 33,
    // the 33rd byte being a zero in front of a number with its top bit set.
    unsigned char der[80];
    size_t length = sizeof der;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_sign(ctx.get(), der, &length, reinterpret_cast<const unsigned char *>(digest.data()),
                      size_t(digest.size())) != 1)
        return {};
    const unsigned char *cursor = der;
    const Sig sig(d2i_ECDSA_SIG(nullptr, &cursor, long(length)));
    if (!sig)
        return {};
    QByteArray out(64, '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(out.data());
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), bytes, 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), bytes + 32, 32) != 32)
        return {};
    return out;
}

bool verifyDigest(EVP_PKEY *key, QByteArrayView digest, QByteArrayView signature)
{
    if (signature.size() != 64)
        return false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(signature.data());
    Sig sig(ECDSA_SIG_new());
    BIGNUM *r = BN_bin2bn(bytes, 32, nullptr);
    BIGNUM *s = BN_bin2bn(bytes + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes over r and s only when it succeeds, so they are freed by hand on this
    // path alone; BN_free accepts null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char *der = nullptr;
    const int length = i2d_ECDSA_SIG(sig.get(), &der);
    if (length <= 0)
        return false;
    Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    const bool ok =
        ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
        EVP_PKEY_verify(ctx.get(), der, size_t(length),
                        reinterpret_cast<const unsigned char *>(digest.data()), size_t(digest.size())) == 1;
    OPENSSL_free(der);
    return ok;
}

} // namespace velm::seal::evp

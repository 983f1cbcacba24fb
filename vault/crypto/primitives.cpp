/*
 * Wraps libsodium and OpenSSL so that callers pass byte views and get back values or a
 * CryptoError. Derivation is layered: Key::derive runs hkdfSha256, which runs hmacSha256 once to
 * extract and once more for each 32-byte output block. AES-GCM has two routes over one context
 * builder: whole buffers go through gcmSealInto and gcmOpenInto, while AesGcmPieces keeps a
 * context open across update calls and ends with finishSeal or finishOpen. On both routes
 * associated data goes in before content and the tag is settled last. The codecs at the end handle
 * big-endian integers, UUIDs and hex.
 */
#include "vault/crypto/primitives.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <cstring>
#include <memory>
#include <string>

namespace velm::crypto {

namespace {

constexpr qsizetype tagSize = 16;
constexpr qsizetype nonceSize = 12;
// Adding the 16-byte tag gives 2147483647, the largest int, so a size within this limit can be
// cast to the int that EVP takes.
constexpr qsizetype largestPlaintext = 0x7FFFFFEF;
// HKDF numbers its 32-byte blocks with one byte starting at 1, so 255 blocks, or 8160 bytes, is
// the most it can produce.
constexpr qint32 hkdfLongest = 255 * 32;

void requireSodium()
{
    if (!sodiumReady())
        throw CryptoError::systemFailure("libsodium unavailable");
}

const unsigned char *bytesOf(QByteArrayView view)
{
    // libsodium and OpenSSL want a valid pointer even for zero bytes.
    static const unsigned char none = 0;
    return view.isEmpty() ? &none : reinterpret_cast<const unsigned char *>(view.data());
}

unsigned char *bytesOf(QByteArray &array)
{
    return reinterpret_cast<unsigned char *>(array.data());
}

// Fetched once per process; a failure is final, as with libsodium's readiness.
const EVP_CIPHER *aesGcmCipher()
{
    static EVP_CIPHER *const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Returns a context with key and nonce set, ready for associated data. EVP reads 12 bytes from the
// nonce pointer without knowing the view's length, so the length must be checked beforehand;
// gcmOpenInto leaves that to its own callers.
CipherContext keyedContext(const Key &key, QByteArrayView nonce, bool encrypt)
{
    const EVP_CIPHER *cipher = aesGcmCipher();
    if (!cipher)
        throw CryptoError::systemFailure("AES-GCM unavailable");
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        throw CryptoError::systemFailure("AES key setup");
    // The default GCM nonce length is the 12 bytes every caller passes.
    const int ok = encrypt ? EVP_EncryptInit_ex2(context.get(), cipher, key.data(), bytesOf(nonce), nullptr)
                           : EVP_DecryptInit_ex2(context.get(), cipher, key.data(), bytesOf(nonce), nullptr);
    if (ok != 1)
        throw CryptoError::systemFailure("AES key setup");
    return context;
}

} // namespace

// ---- Key

Key &Key::operator=(const Key &other)
{
    // The copy overwrites the old key in place. Because copy operations and a destructor are
    // declared there is no implicit move: a moved-from key is copied and still zeroes itself when
    // destroyed.
    bytes = other.bytes;
    return *this;
}

Key::~Key()
{
    // sodium_memzero is not optimised away, as a plain memset on a dying object may be.
    sodium_memzero(bytes.data(), bytes.size());
}

Key Key::fromBytes(QByteArrayView source)
{
    if (source.size() != size)
        throw CryptoError::malformed("key length");
    Key key;
    std::memcpy(key.bytes.data(), source.data(), size);
    return key;
}

Key Key::random()
{
    QByteArray fresh = randomBytes(size);
    Key key = fromBytes(fresh);
    wipe(fresh);
    return key;
}

Key Key::derive(const Key &input, QByteArrayView salt, QByteArrayView info)
{
    QByteArray derived = hkdfSha256(input.view(), salt, info, size);
    Key key = fromBytes(derived);
    wipe(derived);
    return key;
}

QByteArray Key::mac(QByteArrayView message, const Key &key)
{
    return hmacSha256(message, key.view());
}

bool Key::operator==(const Key &other) const
{
    return sodium_memcmp(bytes.data(), other.bytes.data(), size) == 0;
}

// ---- Argon2 parameters

void Argon2Parameters::check() const
{
    if (version != 19)
        throw CryptoError::unsupported("Argon2 version " + std::to_string(version));
    // libsodium's crypto_pwhash has no parallelism argument and works with one lane, so argon2id()
    // could not honour another value.
    if (parallelism != 1)
        throw CryptoError::parametersOutOfBounds("Argon2id parallelism must be 1");
    // memoryKiB is signed, so a negative value fails the lower bound. The unsigned cast affects
    // just the message: -1 would be reported as 4294967295 KiB.
    if (memoryKiB < 65536 || memoryKiB > 1048576)
        throw CryptoError::parametersOutOfBounds("Argon2id memory " + std::to_string(quint32(memoryKiB)) + " KiB");
    if (iterations < 3 || iterations > 16)
        throw CryptoError::parametersOutOfBounds("Argon2id iterations " + std::to_string(iterations));
}

// ---- Randomness, wiping, comparison

bool sodiumReady()
{
    // sodium_init returns 0 on first success, 1 when already initialised and -1 on failure, so 0
    // and 1 both count as ready. The static keeps the first answer: a failure is not retried.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QByteArray randomBytes(qsizetype count)
{
    if (count <= 0)
        return {};
    if (!sodiumReady())
        throw CryptoError::systemFailure("random bytes unavailable");
    QByteArray out(count, Qt::Uninitialized);
    randombytes_buf(out.data(), size_t(count));
    return out;
}

QUuid randomUuid()
{
    QByteArray bytes = randomBytes(16);
    // Stamps version 4 into the high nibble of byte 6 and the RFC 4122 variant into the top two
    // bits of byte 8; the other 122 bits stay random. For example 0xAB in byte 6 becomes 0x4B, and
    // 0xFF in byte 8 becomes 0xBF.
    bytes[6] = char((quint8(bytes[6]) & 0x0F) | 0x40);
    bytes[8] = char((quint8(bytes[8]) & 0x3F) | 0x80);
    return QUuid::fromRfc4122(bytes);
}

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty()) {
        // data() detaches a shared copy first, so this zeroes the bytes this array owns.
        sodium_memzero(bytes.data(), size_t(bytes.size()));
    }
    bytes.clear();
}

bool equalConstantTime(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    // Empty views may carry a null pointer, so they are settled before sodium_memcmp is called.
    if (a.isEmpty())
        return true;
    return sodium_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

// ---- Hashes and derivation

QByteArray sha256(QByteArrayView data)
{
    // OpenSSL's, which uses the processor's SHA instructions where it has them: libsodium's is
    // portable C, several times slower on every attachment read back.
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), size_t(data.size()), bytesOf(digest), &length, EVP_sha256(), nullptr) != 1 ||
        length != 32)
        throw CryptoError::systemFailure("SHA-256");
    return digest;
}

struct Sha256Pieces::Context {
    struct Free {
        void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> digest{EVP_MD_CTX_new()};
};

Sha256Pieces::Sha256Pieces() : context(std::make_unique<Context>())
{
    if (!context->digest || EVP_DigestInit_ex(context->digest.get(), EVP_sha256(), nullptr) != 1)
        throw CryptoError::systemFailure("SHA-256");
}

// Defaulted here because unique_ptr can delete Context only where the type is complete, and the
// header just declares it.
Sha256Pieces::~Sha256Pieces() = default;

void Sha256Pieces::add(QByteArrayView piece)
{
    if (!piece.isEmpty() && EVP_DigestUpdate(context->digest.get(), piece.data(), size_t(piece.size())) != 1)
        throw CryptoError::systemFailure("SHA-256");
}

// Finalising ends the computation and the context is not started again, so call this once, after
// the last add().
QByteArray Sha256Pieces::result()
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context->digest.get(), bytesOf(digest), &length) != 1 || length != 32)
        throw CryptoError::systemFailure("SHA-256");
    return digest;
}

QByteArray hmacSha256(QByteArrayView message, QByteArrayView key)
{
    requireSodium();
    crypto_auth_hmacsha256_state state;
    QByteArray out(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha256_init(&state, bytesOf(key), size_t(key.size()));
    crypto_auth_hmacsha256_update(&state, bytesOf(message), quint64(message.size()));
    crypto_auth_hmacsha256_final(&state, bytesOf(out));
    // The state was computed from the key, so it is cleared like the key.
    sodium_memzero(&state, sizeof state);
    return out;
}

// Extract, then expand. The first HMAC condenses ikm into prk under the salt; each output block is
// the HMAC under prk of the previous block, info and a counter. For length 48 the loop makes two
// blocks, 64 bytes, and truncate keeps the first 48; length 0 skips the loop and returns an empty
// array.
QByteArray hkdfSha256(QByteArrayView ikm, QByteArrayView salt, QByteArrayView info, qint32 length)
{
    if (length < 0 || length > hkdfLongest)
        throw CryptoError::parametersOutOfBounds("HKDF length");
    static const char zeroSalt[32] = {};
    QByteArray prk = hmacSha256(ikm, salt.isEmpty() ? QByteArrayView(zeroSalt, 32) : salt);
    QByteArray out;
    out.reserve(length);
    QByteArray block;
    QByteArray message;
    quint8 counter = 1;
    try {
        while (out.size() < length) {
            // wipe() released the buffer in the last round, so room is reserved again. Reserving
            // the full size keeps the appends from reallocating and leaving a copy of the block in
            // freed memory.
            message.reserve(block.size() + info.size() + 1);
            message.append(block).append(info).append(char(counter));
            wipe(block);
            block = hmacSha256(message, prk);
            wipe(message);
            out.append(block);
            ++counter;
        }
    } catch (...) {
        // hmacSha256 or an allocation can throw midway, when these hold key material; unwinding
        // alone would free them without zeroing.
        wipe(prk);
        wipe(block);
        wipe(message);
        wipe(out);
        throw;
    }
    wipe(prk);
    wipe(block);
    out.truncate(length);
    return out;
}

Key argon2id(QByteArrayView passphrase, QByteArrayView salt, const Argon2Parameters &parameters)
{
    parameters.check();
    // crypto_pwhash takes the salt without a length and reads 16 bytes from it.
    if (salt.size() != 16)
        throw CryptoError::parametersOutOfBounds("Argon2id salt must be 16 bytes");
    requireSodium();
    unsigned char out[Key::size];
    // iterations is passed as the operations limit, and memory goes in as bytes: 65536 KiB becomes
    // 67108864.
    const int result = crypto_pwhash(out, sizeof out, reinterpret_cast<const char *>(bytesOf(passphrase)),
                                     quint64(passphrase.size()), bytesOf(salt), parameters.iterations,
                                     size_t(parameters.memoryKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13);
    if (result != 0) {
        sodium_memzero(out, sizeof out);
        throw CryptoError::systemFailure("not enough memory for key derivation");
    }
    Key key = Key::fromBytes(QByteArrayView(out, sizeof out));
    sodium_memzero(out, sizeof out);
    return key;
}

// ---- AES-256-GCM

namespace {

// Encrypts size bytes from source into target (the same place or apart) and writes the tag after
// them; false on any failure of the cipher.
bool gcmSealInto(const unsigned char *source, unsigned char *target, qsizetype size, const Key &key,
                 QByteArrayView nonce, QByteArrayView associatedData)
{
    if (nonce.size() != nonceSize)
        throw CryptoError::malformed("nonce length");
    if (size > largestPlaintext)
        throw CryptoError::parametersOutOfBounds("content too large");
    CipherContext context = keyedContext(key, nonce, true);
    int written = 0;
    int ignored = 0;
    bool ok = true;
    // A null output pointer tells EVP that this is associated data: authenticated but not
    // encrypted. It must be given before the first content byte.
    if (!associatedData.isEmpty())
        ok = EVP_EncryptUpdate(context.get(), nullptr, &ignored, bytesOf(associatedData), int(associatedData.size())) == 1;
    if (ok && size > 0)
        ok = EVP_EncryptUpdate(context.get(), target, &written, source, int(size)) == 1;
    // Final has to run before the tag can be fetched. GCM holds nothing back, so Final adds no
    // bytes and the tag lands at target + size, which is why target needs size + 16 bytes.
    return ok && EVP_EncryptFinal_ex(context.get(), target + written, &ignored) == 1 && ignored == 0
        && written == size && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, int(tagSize), target + written) == 1;
}

} // namespace

QByteArray aesGcmSeal(QByteArrayView plaintext, const Key &key, QByteArrayView nonce, QByteArrayView associatedData)
{
    QByteArray out;
    // For a bad nonce or an oversized plaintext out stays unallocated, and gcmSealInto throws the
    // specific error before it touches the target.
    if (nonce.size() == nonceSize && plaintext.size() <= largestPlaintext)
        out = QByteArray(plaintext.size() + tagSize, Qt::Uninitialized);
    if (!gcmSealInto(bytesOf(plaintext), bytesOf(out), plaintext.size(), key, nonce, associatedData)) {
        wipe(out);
        throw CryptoError::systemFailure("encryption");
    }
    return out;
}

void aesGcmSealInPlace(char *data, qsizetype size, const Key &key, QByteArrayView nonce, QByteArrayView associatedData)
{
    auto *bytes = reinterpret_cast<unsigned char *>(data);
    if (!gcmSealInto(bytes, bytes, size, key, nonce, associatedData)) {
        // The buffer may be part plaintext, part ciphertext by now, so content and tag space are
        // both zeroed; the caller can't retry from it.
        sodium_memzero(data, size_t(size) + size_t(tagSize));
        throw CryptoError::systemFailure("encryption");
    }
}

namespace {

// Decrypts length bytes from source into target (the same place or apart) against the tag; false
// when the tag or the cipher fails, and then target may hold unverified bytes.
bool gcmOpenInto(const unsigned char *source, unsigned char *target, qsizetype length, const unsigned char *tagAt,
                 const Key &key, QByteArrayView nonce, QByteArrayView associatedData)
{
    CipherContext context = keyedContext(key, nonce, false);
    int written = 0;
    int ignored = 0;
    // OpenSSL wants a writable tag buffer although it only reads it.
    unsigned char tag[tagSize];
    std::memcpy(tag, tagAt, tagSize);
    bool ok = EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, int(tagSize), tag) == 1;
    if (ok && !associatedData.isEmpty())
        ok = EVP_DecryptUpdate(context.get(), nullptr, &ignored, bytesOf(associatedData), int(associatedData.size())) == 1;
    if (ok && length > 0)
        ok = EVP_DecryptUpdate(context.get(), target, &written, source, int(length)) == 1;
    return ok && EVP_DecryptFinal_ex(context.get(), target + written, &ignored) == 1 && ignored == 0 && written == length;
}

} // namespace

QByteArray aesGcmOpen(QByteArrayView sealed, const Key &key, QByteArrayView nonce, QByteArrayView associatedData)
{
    // Keeps length below from going negative. Exactly 16 bytes is valid: an empty plaintext whose
    // tag is still checked.
    if (nonce.size() != nonceSize || sealed.size() < tagSize)
        throw CryptoError::malformed("short ciphertext");
    const qsizetype length = sealed.size() - tagSize;
    QByteArray out(length, Qt::Uninitialized);
    // For 100 sealed bytes, 84 are ciphertext and the tag starts at offset 84. A wrong key, nonce,
    // associated data or ciphertext byte ends in the same exception, so the caller can't tell
    // which it was.
    if (!gcmOpenInto(bytesOf(sealed), bytesOf(out), length, bytesOf(sealed) + length, key, nonce, associatedData)) {
        wipe(out);
        throw CryptoError::authenticationFailed();
    }
    return out;
}

void aesGcmOpenInPlace(char *data, qsizetype size, const Key &key, QByteArrayView nonce, QByteArrayView associatedData)
{
    if (nonce.size() != nonceSize || size < tagSize)
        throw CryptoError::malformed("short ciphertext");
    const qsizetype length = size - tagSize;
    auto *bytes = reinterpret_cast<unsigned char *>(data);
    if (!gcmOpenInto(bytes, bytes, length, bytes + length, key, nonce, associatedData)) {
        sodium_memzero(data, size_t(size));
        throw CryptoError::authenticationFailed();
    }
}

SealedPair sealWithRandomNonce(QByteArrayView plaintext, const Key &key, QByteArrayView associatedData)
{
    SealedPair pair;
    // GCM loses its protection when a nonce repeats under one key, so each call draws a new one
    // and returns it, because opening needs the same 12 bytes.
    pair.nonce = randomBytes(nonceSize);
    pair.ciphertext = aesGcmSeal(plaintext, key, pair.nonce, associatedData);
    return pair;
}

struct AesGcmPieces::Context {
    CipherContext cipher;
};

AesGcmPieces::AesGcmPieces(Direction direction, const Key &key, QByteArrayView nonce, QByteArrayView associatedData)
    : direction(direction)
{
    if (nonce.size() != nonceSize)
        throw CryptoError::malformed("nonce length");
    context = std::make_unique<Context>(Context{keyedContext(key, nonce, direction == sealing)});
    int ignored = 0;
    if (!associatedData.isEmpty()) {
        const int ok = direction == sealing
            ? EVP_EncryptUpdate(context->cipher.get(), nullptr, &ignored, bytesOf(associatedData), int(associatedData.size()))
            : EVP_DecryptUpdate(context->cipher.get(), nullptr, &ignored, bytesOf(associatedData), int(associatedData.size()));
        if (ok != 1)
            throw CryptoError::systemFailure("encryption");
    }
}

AesGcmPieces::~AesGcmPieces() = default;

void AesGcmPieces::update(const char *source, char *target, qsizetype size)
{
    if (size <= 0)
        return;
    // The sum runs over all pieces and is raised before the check, so once the limit is passed
    // every later non-empty update throws too. A size that gets through also fits the int casts
    // below.
    total += size;
    if (total > largestPlaintext)
        throw CryptoError::parametersOutOfBounds("content too large");
    int written = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(source);
    auto *out = reinterpret_cast<unsigned char *>(target);
    const int ok = direction == sealing ? EVP_EncryptUpdate(context->cipher.get(), out, &written, in, int(size))
                                        : EVP_DecryptUpdate(context->cipher.get(), out, &written, in, int(size));
    // GCM is a stream cipher: every byte given comes out at once.
    if (ok != 1 || written != size)
        throw CryptoError::systemFailure("encryption");
}

// Call it once, after the last update(). The direction test comes first, so an opening object
// throws without its context being touched.
QByteArray AesGcmPieces::finishSeal()
{
    unsigned char rest[16];
    int ignored = 0;
    QByteArray tag(tagSize, Qt::Uninitialized);
    if (direction != sealing || EVP_EncryptFinal_ex(context->cipher.get(), rest, &ignored) != 1 || ignored != 0
        || EVP_CIPHER_CTX_ctrl(context->cipher.get(), EVP_CTRL_AEAD_GET_TAG, int(tagSize), tag.data()) != 1)
        throw CryptoError::systemFailure("encryption");
    return tag;
}

// The tag reaches the cipher just here, so a reader may come upon it after the content. A wrong
// direction, a wrong tag length and a failed check all return false without throwing, so the
// result must be looked at.
bool AesGcmPieces::finishOpen(QByteArrayView tag)
{
    if (direction != opening || tag.size() != tagSize)
        return false;
    unsigned char expected[tagSize];
    std::memcpy(expected, tag.data(), tagSize);
    unsigned char rest[16];
    int ignored = 0;
    return EVP_CIPHER_CTX_ctrl(context->cipher.get(), EVP_CTRL_AEAD_SET_TAG, int(tagSize), expected) == 1
        && EVP_DecryptFinal_ex(context->cipher.get(), rest, &ignored) == 1 && ignored == 0;
}

// ---- Byte codecs

QByteArray ByteReader::bytes(qint64 count)
{
    // A negative count is refused as well. The result is a copy and outlives the borrowed bytes;
    // count 0 gives an empty array.
    if (count < 0 || count > remaining())
        throw CryptoError::malformed("truncated");
    QByteArray out(data.data() + pos, qsizetype(count));
    pos += count;
    return out;
}

quint64 ByteReader::unsignedOf(int width)
{
    if (remaining() < width)
        throw CryptoError::malformed("truncated");
    quint64 value = 0;
    // Each step shifts the earlier bytes up by eight bits: 0x01 then 0x02 gives 0x0102, or 258.
    // The quint8 cast stops bytes above 0x7F from being sign-extended into the value.
    for (int i = 0; i < width; ++i)
        value = (value << 8) | quint8(data[pos + i]);
    pos += width;
    return value;
}

quint8 ByteReader::u8()
{
    return quint8(unsignedOf(1));
}

quint16 ByteReader::u16()
{
    return quint16(unsignedOf(2));
}

quint32 ByteReader::u32()
{
    return quint32(unsignedOf(4));
}

quint64 ByteReader::u64()
{
    return unsignedOf(8);
}

void ByteReader::finish() const
{
    if (pos != data.size())
        throw CryptoError::malformed("trailing bytes");
}

namespace {

void appendBigEndian(QByteArray &out, quint64 value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
}

} // namespace

void appendU16(QByteArray &out, quint16 value)
{
    appendBigEndian(out, value, 2);
}

void appendU32(QByteArray &out, quint32 value)
{
    appendBigEndian(out, value, 4);
}

void appendU64(QByteArray &out, quint64 value)
{
    appendBigEndian(out, value, 8);
}

QByteArray bigEndianU64(quint64 value)
{
    QByteArray out;
    appendU64(out, value);
    return out;
}

void appendShortBytes(QByteArray &out, QByteArrayView bytes)
{
    // The length has to fit its single byte, 255 at most. Throwing before the first append leaves
    // out unchanged; an empty view writes one zero byte.
    if (bytes.size() >= 256)
        throw CryptoError::malformed("short byte string");
    out.append(char(bytes.size()));
    out.append(bytes);
}

// ---- Text conversions

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(const QString &text)
{
    // QUuid::fromString also accepts braces and answers bad text with a null UUID, so the
    // 8-4-4-4-12 shape is checked by hand first. Both letter cases pass.
    if (text.size() != 36)
        return std::nullopt;
    for (int i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return std::nullopt;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(text);
}

std::optional<QUuid> uuidFromBytes(QByteArrayView bytes)
{
    if (bytes.size() != 16)
        return std::nullopt;
    return QUuid::fromRfc4122(bytes);
}

QByteArray uuidBytes(const QUuid &id)
{
    return id.toRfc4122();
}

std::optional<QByteArray> fromHex(const QString &text)
{
    // An even length makes text[i + 1] valid in the loop. Empty text gives an empty array, not
    // nullopt.
    if (text.size() % 2 != 0)
        return std::nullopt;
    auto nibble = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    };
    QByteArray out;
    out.reserve(text.size() / 2);
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i].unicode());
        const int low = nibble(text[i + 1].unicode());
        if (high < 0 || low < 0)
            return std::nullopt;
        out.append(char(high * 16 + low));
    }
    return out;
}

} // namespace velm::crypto

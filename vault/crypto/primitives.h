#pragma once

#include "vault/crypto/cryptoerror.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

// The bottom layer of the crypto library: every key, hash, derivation, cipher and binary codec
// above it goes through these functions. libsodium does hashing, Argon2id, random bytes and
// wiping; OpenSSL's EVP does AES-256-GCM. Every failure is a CryptoError.
namespace velm::crypto {

// Exactly 32 secret bytes held inside the object, so copying never allocates; every instance,
// copies included, zeroes its bytes when it is destroyed.
class Key {
public:
    static constexpr int size = 32;

    Key() = default;
    Key(const Key &other) = default;
    Key &operator=(const Key &other);
    ~Key();

    // Throws malformed "key length" unless the view holds exactly 32 bytes.
    static Key fromBytes(QByteArrayView bytes);
    static Key random();
    // HKDF-SHA-256 of the key's bytes, 32 bytes long.
    static Key derive(const Key &input, QByteArrayView salt, QByteArrayView info);
    // HMAC-SHA-256 of the message under the key.
    static QByteArray mac(QByteArrayView message, const Key &key);

    QByteArrayView view() const { return QByteArrayView(bytes.data(), size); }
    const unsigned char *data() const { return bytes.data(); }
    // A heap copy of the bytes; the caller wipes it.
    QByteArray toByteArray() const { return QByteArray(reinterpret_cast<const char *>(bytes.data()), size); }
    // Constant-time comparison.
    bool operator==(const Key &other) const;

private:
    std::array<unsigned char, size> bytes{};
};

// Argon2id cost. Accepted: version 19 (Argon2 1.3), parallelism 1, 64 MiB to 1 GiB, 3 to 16 passes.
struct Argon2Parameters {
    qint32 memoryKiB = 65536;
    quint32 iterations = 3;
    quint8 parallelism = 1;
    quint8 version = 19;

    // Throws unsupported for a version other than 19, parametersOutOfBounds for the rest, in the
    // order version, parallelism, memory, iterations.
    void check() const;

    bool operator==(const Argon2Parameters &) const = default;
};

struct SealedPair {
    QByteArray nonce;      // 12 bytes
    QByteArray ciphertext; // ciphertext followed by the 16-byte tag
};

bool sodiumReady();

QByteArray randomBytes(qsizetype count);
QUuid randomUuid();
// Zeroes the bytes, then empties the array.
void wipe(QByteArray &bytes);
bool equalConstantTime(QByteArrayView a, QByteArrayView b);

QByteArray sha256(QByteArrayView data);
// The same digest over a message that comes in pieces.
class Sha256Pieces {
public:
    Sha256Pieces();
    ~Sha256Pieces();
    Sha256Pieces(const Sha256Pieces &) = delete;
    Sha256Pieces &operator=(const Sha256Pieces &) = delete;
    void add(QByteArrayView piece);
    QByteArray result();

private:
    struct Context;
    std::unique_ptr<Context> context;
};
// Note the order: message first, key second.
QByteArray hmacSha256(QByteArrayView message, QByteArrayView key);
// RFC 5869 with SHA-256; length 0 to 8160, an empty salt means 32 zero bytes.
QByteArray hkdfSha256(QByteArrayView ikm, QByteArrayView salt, QByteArrayView info, qint32 length);
Key argon2id(QByteArrayView passphrase, QByteArrayView salt, const Argon2Parameters &parameters);

// AES-256-GCM: 12-byte nonce, the output is the ciphertext followed by the 16-byte tag.
QByteArray aesGcmSeal(QByteArrayView plaintext, const Key &key, QByteArrayView nonce, QByteArrayView associatedData);
// The same over size bytes at data, in place, the tag written after them: data must have room for
// size + 16 bytes. A large file is then sealed without a second buffer of its size.
void aesGcmSealInPlace(char *data, qsizetype size, const Key &key, QByteArrayView nonce, QByteArrayView associatedData);
QByteArray aesGcmOpen(QByteArrayView sealed, const Key &key, QByteArrayView nonce, QByteArrayView associatedData);
// The same over the size bytes at data (ciphertext and tag), decrypted where they lie: the
// plaintext is the first size - 16 bytes. On failure all size bytes are wiped before the throw, so
// nothing unverified stays behind.
void aesGcmOpenInPlace(char *data, qsizetype size, const Key &key, QByteArrayView nonce, QByteArrayView associatedData);
SealedPair sealWithRandomNonce(QByteArrayView plaintext, const Key &key, QByteArrayView associatedData);

// AES-256-GCM over a message that comes in pieces, for content too large to hold twice. Sealing
// gives the same bytes as aesGcmSeal over the joined pieces. Opening hands out plaintext before
// the tag is checked: a caller may only compare or count it until finishOpen has said yes.
class AesGcmPieces {
public:
    enum Direction { sealing, opening };
    AesGcmPieces(Direction direction, const Key &key, QByteArrayView nonce, QByteArrayView associatedData);
    ~AesGcmPieces();
    AesGcmPieces(const AesGcmPieces &) = delete;
    AesGcmPieces &operator=(const AesGcmPieces &) = delete;

    // Encrypts (or decrypts) size bytes from source into target, which may be the same place.
    void update(const char *source, char *target, qsizetype size);
    // Sealing: the 16-byte tag.
    QByteArray finishSeal();
    // Opening: whether the whole message matched its tag.
    bool finishOpen(QByteArrayView tag);

private:
    struct Context;
    std::unique_ptr<Context> context;
    Direction direction;
    qint64 total = 0;
};

// Big-endian reading over borrowed bytes; a failed read leaves the position where it was.
class ByteReader {
public:
    explicit ByteReader(QByteArrayView data) : data(data) {}

    QByteArray bytes(qint64 count);
    quint8 u8();
    quint16 u16();
    quint32 u32();
    quint64 u64();
    // Throws malformed "trailing bytes" unless everything was read.
    void finish() const;

    qint64 position() const { return pos; }
    qint64 remaining() const { return data.size() - pos; }

private:
    quint64 unsignedOf(int width);

    QByteArrayView data;
    qint64 pos = 0;
};

void appendU16(QByteArray &out, quint16 value);
void appendU32(QByteArray &out, quint32 value);
void appendU64(QByteArray &out, quint64 value);
QByteArray bigEndianU64(quint64 value);
// One length byte, then the bytes; 256 bytes or more throw malformed "short byte string".
void appendShortBytes(QByteArray &out, QByteArrayView bytes);

// 36 characters, upper case, no braces.
QString uuidText(const QUuid &id);
std::optional<QUuid> parseUuid(const QString &text);
std::optional<QUuid> uuidFromBytes(QByteArrayView bytes);
// RFC 4122 byte order.
QByteArray uuidBytes(const QUuid &id);
std::optional<QByteArray> fromHex(const QString &text);

} // namespace velm::crypto

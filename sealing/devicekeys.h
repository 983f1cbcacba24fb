#pragma once

#include "platform/keyprovider.h"
#include "sealing/p256evp.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

// P-256 agreement (ECDH) and signing (ECDSA) keys of sealed notes: software keys that live only in
// memory, and persisted keys held by a key provider for this device's lasting identity. Points are
// 65 bytes uncompressed, signatures 64 bytes r then s, agreement results the 32-byte big-endian x.
namespace velm::seal {

class AgreementKey {
public:
    virtual ~AgreementKey() = default;
    virtual QByteArray publicKey() const = 0;
    // Throws CryptoError malformed "not a P-256 point" for a peer that is not a valid point.
    virtual QByteArray agree(QByteArrayView peerPoint) = 0;
};

class SigningKey {
public:
    virtual ~SigningKey() = default;
    virtual QByteArray publicKey() const = 0;
    // ECDSA over SHA-256 of the message.
    virtual QByteArray sign(QByteArrayView message) = 0;
};

// The magics of the key blobs: public and private ECDH, public ECDSA.
inline constexpr quint32 ecdhPublicMagic = 0x314B4345;
inline constexpr quint32 ecdhPrivateMagic = 0x324B4345;
inline constexpr quint32 ecdsaPublicMagic = 0x31534345;

class SoftwareAgreementKey : public AgreementKey {
public:
    static std::shared_ptr<SoftwareAgreementKey> generate();
    // From the 104-byte private blob (header, X, Y, d); throws CryptoError malformed
    // "not a P-256 key" for any other size, a wrong header, or a d that does not give X, Y.
    static std::shared_ptr<SoftwareAgreementKey> fromPrivateBlob(QByteArrayView blob);
    // The 104-byte private blob; secret: the caller wipes it.
    QByteArray privateBlob() const;

    QByteArray publicKey() const override { return point; }
    QByteArray agree(QByteArrayView peerPoint) override;

    explicit SoftwareAgreementKey(evp::Pkey key);

private:
    evp::Pkey key;
    QByteArray point;
};

class SoftwareSigningKey : public SigningKey {
public:
    static std::shared_ptr<SoftwareSigningKey> generate();

    QByteArray publicKey() const override { return point; }
    QByteArray sign(QByteArrayView message) override;

    explicit SoftwareSigningKey(evp::Pkey key);

private:
    evp::Pkey key;
    QByteArray point;
};

std::pair<std::shared_ptr<AgreementKey>, std::shared_ptr<SigningKey>> generateSoftwareKeys();
// The public point of a key made and dropped at once: a random valid point.
QByteArray randomPublicPoint();

// The point of a 72-byte public blob (4-byte magic, 4-byte size 32, X, Y; little-endian header).
// Throws CryptoError systemFailure "key blob" (too short) or "key blob size"; the magic is not checked.
QByteArray pointFromPublicBlob(QByteArrayView blob);
// The public blob of a point the caller has checked.
QByteArray publicBlobFromPoint(QByteArrayView point, quint32 magic);
void reverseBytes(QByteArray &bytes);

// Never throws.
bool verifySignature(QByteArrayView publicPoint, QByteArrayView message, QByteArrayView signature);

// "Velmora.Sealing", kept apart for test runs as the secret stores are.
QString sealingKeyPrefix();
// what + " 0x" + the status in lower-case hex without leading zeros.
QString describeStatus(const char *what, quint32 status);

// Key providers by place: 0 the TPM, 1 the software provider. A null result leaves the opening
// status in the argument.
using KeyProviderOpener =
    std::function<std::shared_ptr<platform::keys::KeyProvider>(int where, quint32 &status)>;

// A key persisted in a provider, its provider kept open while the key lives.
struct PersistedKey {
    std::shared_ptr<platform::keys::KeyProvider> provider;
    std::unique_ptr<platform::keys::ProviderKey> key;
    QByteArray point;
};

// Null, with the reason in error, when the provider cannot make the key or export its point; a key
// made but not usable is deleted again.
std::unique_ptr<PersistedKey> createPersistedKey(std::shared_ptr<platform::keys::KeyProvider> provider,
                                                 const char *algorithm, const QString &name, QString &error);
// Null when the key cannot be opened; missing says whether the provider knows no such key.
std::unique_ptr<PersistedKey> openPersistedKey(std::shared_ptr<platform::keys::KeyProvider> provider,
                                               const QString &name, bool &missing);
// Deletes the key if it exists; nothing is reported.
void deletePersistedKey(const KeyProviderOpener &providers, int where, const QString &name);

std::shared_ptr<AgreementKey> persistedAgreementKey(std::unique_ptr<PersistedKey> key);
std::shared_ptr<SigningKey> persistedSigningKey(std::unique_ptr<PersistedKey> key);

} // namespace velm::seal

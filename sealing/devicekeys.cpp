/*
 * Makes and uses P-256 key pairs behind two interfaces, one for agreement and one for signing.
 * Software keys work on an evp::Pkey in memory, while persisted keys pass the work to a provider's
 * key and check what comes back. A persisted key starts in createPersistedKey or openPersistedKey,
 * gets its public point in withPoint, and is then wrapped to serve as either kind. A failed
 * agreement or signature throws, while a persisted key that can't be made or opened comes back as
 * null. The blob helpers convert between 65-byte points and blobs with a little-endian header.
 */
#include "sealing/devicekeys.h"

#include "sealing/secretstore.h"
#include "vault/crypto/p256.h"
#include "vault/crypto/primitives.h"

#include <QtEndian>

#include <algorithm>

namespace velm::seal {

namespace {

// 4 bytes of magic, 4 of size, then 32 each for X, Y and d: 8 + 96 = 104.
constexpr qsizetype privateBlobSize = 104;

void appendLittleEndian32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

[[noreturn]] void notAPoint()
{
    throw crypto::CryptoError::malformed("not a P-256 point");
}

[[noreturn]] void notAKey()
{
    throw crypto::CryptoError::malformed("not a P-256 key");
}

// The point was exported when the key was made or opened, so publicKey needs no call to the
// provider.
class PersistedAgreementKey : public AgreementKey {
public:
    explicit PersistedAgreementKey(std::unique_ptr<PersistedKey> key) : key(std::move(key)) {}
    QByteArray publicKey() const override { return key->point; }
    QByteArray agree(QByteArrayView peerPoint) override
    {
        // Tested before the provider sees it, so a bad peer throws malformed and not systemFailure
        // with a provider status.
        if (!crypto::p256::isPoint(peerPoint))
            notAPoint();
        QByteArray secret;
        const quint32 status = key->key->agree(peerPoint, secret);
        if (status != platform::keys::statusSuccess)
            throw crypto::CryptoError::systemFailure(describeStatus("key agreement", status).toStdString());
        // A success status with another length is still refused; the bytes are wiped first because
        // they may be secret.
        if (secret.size() != 32) {
            crypto::wipe(secret);
            throw crypto::CryptoError::systemFailure(describeStatus("raw secret", status).toStdString());
        }
        return secret;
    }

private:
    std::unique_ptr<PersistedKey> key;
};

class PersistedSigningKey : public SigningKey {
public:
    explicit PersistedSigningKey(std::unique_ptr<PersistedKey> key) : key(std::move(key)) {}
    QByteArray publicKey() const override { return key->point; }
    QByteArray sign(QByteArrayView message) override
    {
        QByteArray signature;
        // The provider signs the 32-byte digest, not the message. SoftwareSigningKey hashes the
        // same way, so verifySignature serves both kinds.
        const quint32 status = key->key->signHash(crypto::sha256(message), signature);
        if (status != platform::keys::statusSuccess || signature.size() != 64)
            throw crypto::CryptoError::systemFailure(describeStatus("signing", status).toStdString());
        return signature;
    }

private:
    std::unique_ptr<PersistedKey> key;
};

// The provider's key with its point, or null with the export's status.
std::unique_ptr<PersistedKey> withPoint(std::shared_ptr<platform::keys::KeyProvider> provider,
                                        std::unique_ptr<platform::keys::ProviderKey> key)
{
    QByteArray point;
    if (key->exportPublic(point) != platform::keys::statusSuccess || !crypto::p256::isPoint(point))
        return nullptr;
    // Members are destroyed in reverse order of declaration, so the key goes before its hold on
    // the provider.
    return std::unique_ptr<PersistedKey>(new PersistedKey{std::move(provider), std::move(key), point});
}

} // namespace

// The point is read through this->key because the parameter has already been moved from. This
// relies on key being declared before point in the class, since members are initialised in that
// order.
SoftwareAgreementKey::SoftwareAgreementKey(evp::Pkey key)
    : key(std::move(key)), point(evp::publicPoint(this->key.get()))
{}

std::shared_ptr<SoftwareAgreementKey> SoftwareAgreementKey::generate()
{
    return std::make_shared<SoftwareAgreementKey>(evp::generate());
}

std::shared_ptr<SoftwareAgreementKey> SoftwareAgreementKey::fromPrivateBlob(QByteArrayView blob)
{
    // The size is tested first, so both header reads stay inside the blob.
    if (blob.size() != privateBlobSize || qFromLittleEndian<quint32>(blob.data()) != ecdhPrivateMagic ||
        qFromLittleEndian<quint32>(blob.data() + 4) != 32)
        notAKey();
    QByteArray copy = blob.toByteArray();
    // X and Y fill bytes 8 to 71 and d bytes 72 to 103; 0x04 marks an uncompressed point.
    const QByteArray point = char(0x04) + copy.mid(8, 64);
    QByteArray scalar = copy.mid(72, 32);
    evp::Pkey key = evp::fromScalar(scalar, point);
    // Both local copies are wiped before the null test, so a refused key leaves neither behind.
    // The caller's blob is not touched.
    crypto::wipe(scalar);
    crypto::wipe(copy);
    if (!key)
        notAKey();
    return std::make_shared<SoftwareAgreementKey>(std::move(key));
}

QByteArray SoftwareAgreementKey::privateBlob() const
{
    QByteArray blob;
    // Room for the whole blob up front keeps the buffer from moving as it grows, which would leave
    // copies of d in freed memory.
    blob.reserve(privateBlobSize);
    appendLittleEndian32(blob, ecdhPrivateMagic);
    appendLittleEndian32(blob, 32);
    blob.append(point.mid(1));
    QByteArray scalar = evp::privateScalar(key.get());
    blob.append(scalar);
    crypto::wipe(scalar);
    return blob;
}

QByteArray SoftwareAgreementKey::agree(QByteArrayView peerPoint)
{
    const evp::Pkey peer = evp::fromPoint(peerPoint);
    if (!peer)
        notAPoint();
    QByteArray secret = evp::derive(key.get(), peer.get());
    if (secret.size() != 32)
        throw crypto::CryptoError::systemFailure("key agreement");
    return secret;
}

SoftwareSigningKey::SoftwareSigningKey(evp::Pkey key)
    : key(std::move(key)), point(evp::publicPoint(this->key.get()))
{}

std::shared_ptr<SoftwareSigningKey> SoftwareSigningKey::generate()
{
    return std::make_shared<SoftwareSigningKey>(evp::generate());
}

QByteArray SoftwareSigningKey::sign(QByteArrayView message)
{
    const QByteArray signature = evp::signDigest(key.get(), crypto::sha256(message));
    // Any other length counts as a failure, an empty result included.
    if (signature.size() != 64)
        throw crypto::CryptoError::systemFailure("signing");
    return signature;
}

std::pair<std::shared_ptr<AgreementKey>, std::shared_ptr<SigningKey>> generateSoftwareKeys()
{
    return {SoftwareAgreementKey::generate(), SoftwareSigningKey::generate()};
}

QByteArray randomPublicPoint()
{
    return SoftwareAgreementKey::generate()->publicKey();
}

QByteArray pointFromPublicBlob(QByteArrayView blob)
{
    // Longer input is accepted, so a 104-byte private blob gives its point too. Only the layout is
    // checked, not whether X and Y lie on the curve.
    if (blob.size() < 72)
        throw crypto::CryptoError::systemFailure("key blob");
    if (qFromLittleEndian<quint32>(blob.data() + 4) != 32)
        throw crypto::CryptoError::systemFailure("key blob size");
    return char(0x04) + blob.sliced(8, 64).toByteArray();
}

QByteArray publicBlobFromPoint(QByteArrayView point, quint32 magic)
{
    QByteArray blob;
    blob.reserve(72);
    appendLittleEndian32(blob, magic);
    appendLittleEndian32(blob, 32);
    // Drops the 0x04 prefix; the point must have at least 65 bytes, since sliced needs its range
    // to exist.
    blob.append(point.sliced(1, 64));
    return blob;
}

void reverseBytes(QByteArray &bytes)
{
    std::reverse(bytes.begin(), bytes.end());
}

bool verifySignature(QByteArrayView publicPoint, QByteArrayView message, QByteArrayView signature)
{
    if (signature.size() != 64 || !crypto::p256::isPoint(publicPoint))
        return false;
    // Anything derived from std::exception while loading the point or verifying counts as a
    // signature that does not hold.
    try {
        const evp::Pkey key = evp::fromPoint(publicPoint);
        return key && evp::verifyDigest(key.get(), crypto::sha256(message), signature);
    } catch (const std::exception &) {
        return false;
    }
}

QString sealingKeyPrefix()
{
    return secretTargetPrefix(QStringLiteral("Velmora.Sealing"));
}

QString describeStatus(const char *what, quint32 status)
{
    // For example, "create" with status 255 gives "create 0xff".
    return QString::fromLatin1(what) + QStringLiteral(" 0x") + QString::number(status, 16);
}

std::unique_ptr<PersistedKey> createPersistedKey(std::shared_ptr<platform::keys::KeyProvider> provider,
                                                 const char *algorithm, const QString &name, QString &error)
{
    std::unique_ptr<platform::keys::ProviderKey> key;
    const quint32 status = provider->createKey(algorithm, name, key);
    if (status != platform::keys::statusSuccess || !key) {
        error = describeStatus("create", status);
        return nullptr;
    }
    // The provider is passed as a copy because it is needed again below to delete the key.
    std::unique_ptr<PersistedKey> persisted = withPoint(provider, std::move(key));
    if (!persisted) {
        error = QStringLiteral("public key export");
        provider->deleteKey(name);
    }
    return persisted;
}

std::unique_ptr<PersistedKey> openPersistedKey(std::shared_ptr<platform::keys::KeyProvider> provider,
                                               const QString &name, bool &missing)
{
    std::unique_ptr<platform::keys::ProviderKey> key;
    const quint32 status = provider->openKey(name, key);
    // Set on every path. Null with missing false means the key may still exist but could not be
    // opened or its point not exported, so it must not be taken as gone.
    missing = status == platform::keys::statusBadKeyset || status == platform::keys::statusNoKey;
    if (status != platform::keys::statusSuccess || !key)
        return nullptr;
    return withPoint(std::move(provider), std::move(key));
}

void deletePersistedKey(const KeyProviderOpener &providers, int where, const QString &name)
{
    quint32 status = 0;
    // Any place other than 1 counts as 0. If that provider does not open, nothing is deleted.
    if (const std::shared_ptr<platform::keys::KeyProvider> provider = providers(where == 1 ? 1 : 0, status))
        provider->deleteKey(name);
}

// The wrappers don't test for null, so a null from createPersistedKey or openPersistedKey must be
// handled before it gets here.
std::shared_ptr<AgreementKey> persistedAgreementKey(std::unique_ptr<PersistedKey> key)
{
    return std::make_shared<PersistedAgreementKey>(std::move(key));
}

std::shared_ptr<SigningKey> persistedSigningKey(std::unique_ptr<PersistedKey> key)
{
    return std::make_shared<PersistedSigningKey>(std::move(key));
}

} // namespace velm::seal

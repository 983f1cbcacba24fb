#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

// Stores of named, persisted P-256 keys of the current user that compute with their keys but never
// hand out the private part: there is no export. Every call answers with a status in the codes the
// program's texts name (0 for success), as the key storage providers of other systems do.
namespace velm::platform::keys {

inline constexpr quint32 statusSuccess = 0;
inline constexpr quint32 statusBadData = 0x80090005;
inline constexpr quint32 statusNoKey = 0x8009000D;
inline constexpr quint32 statusBadKeyset = 0x80090016;
inline constexpr quint32 statusFailure = 0x80090020;
inline constexpr quint32 statusInvalidParameter = 0x80090027;
inline constexpr quint32 statusNotSupported = 0x80090029;
inline constexpr quint32 statusDeviceNotFound = 0x80090035;

// Algorithm names of the keys a provider makes.
inline constexpr char ecdhP256[] = "ECDH_P256";
inline constexpr char ecdsaP256[] = "ECDSA_P256";

// One opened key.
class ProviderKey {
public:
    virtual ~ProviderKey() = default;
    // The 65-byte uncompressed public point.
    virtual quint32 exportPublic(QByteArray &point) = 0;
    // ECDH with a peer's 65-byte point: the 32-byte x coordinate, big-endian.
    virtual quint32 agree(QByteArrayView peerPoint, QByteArray &secret) = 0;
    // ECDSA of a 32-byte SHA-256 digest: r then s, 32 bytes each, big-endian.
    virtual quint32 signHash(QByteArrayView digest, QByteArray &signature) = 0;
};

class KeyProvider {
public:
    virtual ~KeyProvider() = default;
    // Makes and persists a new key of the algorithm, replacing any key of the same name.
    virtual quint32 createKey(const char *algorithm, const QString &name,
                              std::unique_ptr<ProviderKey> &key) = 0;
    // statusBadKeyset when there is no key of that name.
    virtual quint32 openKey(const QString &name, std::unique_ptr<ProviderKey> &key) = 0;
    // statusBadKeyset when there is no key of that name.
    virtual quint32 deleteKey(const QString &name) = 0;
};

// The computer's TPM. No TPM provider is built here, so it never opens (statusDeviceNotFound), and
// callers fall back to the software provider; keys are never claimed to be in hardware.
std::shared_ptr<KeyProvider> openTpmProvider(quint32 &status);

} // namespace velm::platform::keys

#pragma once

// Providers for the sealing tests: the software provider in a folder of the test's own with its
// wrapping key in memory, and providers that refuse or compute wrongly, to drive the fallbacks.

#include "platform/keyprovider.h"
#include "sealing/devicekeys.h"
#include "sealing/softwarekeyprovider.h"

#include <QTemporaryDir>

namespace velm::testing {

// Per line of a private scalar in hex, Python's cryptography answers with the key's point in hex.
inline constexpr char scalarPointScript[] = R"(
import sys
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives import serialization
for line in sys.stdin:
    key = ec.derive_private_key(int(line, 16), ec.SECP256R1())
    print(key.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint).hex())
)";

// Answers every agreement and signature with wrong bytes of the right size.
class WrongKey : public platform::keys::ProviderKey {
public:
    WrongKey(std::unique_ptr<platform::keys::ProviderKey> inner, bool wrongAgreement, bool wrongSignature)
        : inner(std::move(inner)), wrongAgreement(wrongAgreement), wrongSignature(wrongSignature)
    {}
    quint32 exportPublic(QByteArray &point) override { return inner->exportPublic(point); }
    quint32 agree(QByteArrayView peer, QByteArray &secret) override
    {
        const quint32 status = inner->agree(peer, secret);
        if (wrongAgreement && !secret.isEmpty())
            secret[0] = char(secret[0] ^ 1);
        return status;
    }
    quint32 signHash(QByteArrayView digest, QByteArray &signature) override
    {
        const quint32 status = inner->signHash(digest, signature);
        if (wrongSignature && !signature.isEmpty())
            signature[40] = char(signature[40] ^ 1);
        return status;
    }

private:
    std::unique_ptr<platform::keys::ProviderKey> inner;
    bool wrongAgreement;
    bool wrongSignature;
};

// A provider that counts what it is asked; its new keys may compute wrongly, as a broken TPM's might.
class WrongProvider : public platform::keys::KeyProvider {
public:
    explicit WrongProvider(std::shared_ptr<platform::keys::KeyProvider> inner, bool wrongAgreement = false,
                           bool wrongSignature = false)
        : inner(std::move(inner)), wrongAgreement(wrongAgreement), wrongSignature(wrongSignature)
    {}
    quint32 createKey(const char *algorithm, const QString &name,
                      std::unique_ptr<platform::keys::ProviderKey> &key) override
    {
        const quint32 status = inner->createKey(algorithm, name, key);
        if (key && (wrongAgreement || wrongSignature))
            key = std::make_unique<WrongKey>(std::move(key), wrongAgreement, wrongSignature);
        created.append(name);
        return status;
    }
    quint32 openKey(const QString &name, std::unique_ptr<platform::keys::ProviderKey> &key) override
    {
        return inner->openKey(name, key);
    }
    quint32 deleteKey(const QString &name) override
    {
        deleted.append(name);
        return inner->deleteKey(name);
    }

    QStringList created;
    QStringList deleted;

private:
    std::shared_ptr<platform::keys::KeyProvider> inner;
    bool wrongAgreement;
    bool wrongSignature;
};

struct SoftwareProviderFixture {
    QTemporaryDir home;
    std::shared_ptr<seal::MemorySecretStore> secrets = std::make_shared<seal::MemorySecretStore>();

    QString folder() const { return home.filePath(QStringLiteral("velmora-keys")); }
    std::shared_ptr<seal::SoftwareKeyProvider> open()
    {
        quint32 status = 0;
        auto provider = seal::SoftwareKeyProvider::open(folder(), secrets, status);
        return status == 0 ? provider : nullptr;
    }
};

} // namespace velm::testing

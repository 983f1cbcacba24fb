#pragma once

#include "platform/boundkeys.h"
#include "sealing/devicekeys.h"
#include "sealing/secretstore.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>
#include <string>

// P-256 keys that can't leave this computer, under which every key envelope of the mode is bound.
// A key exists outside the process only as a blob in a secret store, under "binding." and the
// binding's name: the computer's bound-key provider's opaque blob, or for software stores the
// private blob. Failures of the provider are SecurityModeError tpmUnavailable with the call's
// word and status; secret-store failures pass through unchanged.
namespace velm::hrsm {

class DeviceBindingKey {
public:
    virtual ~DeviceBindingKey() = default;
    // The big-endian X coordinate of the shared point; CryptoError malformed "not a P-256 point"
    // for a peer that isn't one.
    virtual QByteArray agree(QByteArrayView peerPoint) const = 0;
    // 65 bytes, uncompressed.
    virtual QByteArray publicKey() const = 0;
};

using BindingKey = std::shared_ptr<const DeviceBindingKey>;

class DeviceBindingStore {
public:
    virtual ~DeviceBindingStore() = default;
    virtual bool isHardware() const = 0;
    virtual BindingKey create(const QString &name) = 0;
    // Null when there is no entry.
    virtual BindingKey load(const QString &name) = 0;
    // Rewrites an existing entry, with a new key when fresh is set and with the old one otherwise;
    // bindingMissing when there is no entry, it vanished meanwhile, or no usable key is left.
    virtual BindingKey replace(const QString &name, bool fresh) = 0;
    virtual void remove(const QString &name) = 0;
};

// The secret-store name of a binding.
QString bindingEntryName(const QString &name);

// The word, " 0x" and the status in lower-case hex without leading zeros.
std::string statusDetail(const char *what, quint32 status);

class TpmKey;

class TpmBindingStore : public DeviceBindingStore {
public:
    // The opened provider, shared by the store and every key made from it (a key may outlive the store).
    struct Provider {
        std::shared_ptr<const platform::boundkeys::Provider> handle;
        quint32 status = 0;
        Provider();
    };

    // Opens the provider; tpmUnavailable "provider 0x..." when it can't be.
    explicit TpmBindingStore(std::shared_ptr<seal::SecretStore> secrets);

    bool isHardware() const override;
    BindingKey create(const QString &name) override;
    BindingKey load(const QString &name) override;
    BindingKey replace(const QString &name, bool fresh) override;
    void remove(const QString &name) override;

private:
    std::shared_ptr<seal::SecretStore> secrets;
    std::shared_ptr<const Provider> provider;
};

class TpmKey : public DeviceBindingKey {
public:
    // Frees the key when its public point can't be had.
    TpmKey(std::shared_ptr<const TpmBindingStore::Provider> provider, std::unique_ptr<platform::boundkeys::Key> key);

    QByteArray agree(QByteArrayView peerPoint) const override;
    QByteArray publicKey() const override { return publicPoint; }

private:
    std::shared_ptr<const TpmBindingStore::Provider> provider;
    std::unique_ptr<platform::boundkeys::Key> key;
    QByteArray publicPoint;
};

struct CreatedTpmKey {
    std::shared_ptr<const TpmKey> key;
    QByteArray blob; // secret: the caller wipes it
};

QByteArray exportTpmKey(const TpmBindingStore::Provider &provider, const platform::boundkeys::Key &key,
                        platform::boundkeys::BlobType type, const char *what);
CreatedTpmKey createTpmKey(const std::shared_ptr<const TpmBindingStore::Provider> &provider);
std::shared_ptr<const TpmKey> loadTpmKey(const std::shared_ptr<const TpmBindingStore::Provider> &provider,
                                         QByteArrayView blob);
// Null instead of any failure.
std::shared_ptr<const TpmKey> tryLoadTpmKey(const std::shared_ptr<const TpmBindingStore::Provider> &provider,
                                            QByteArrayView blob);

class SoftwareBindingStore : public DeviceBindingStore {
public:
    explicit SoftwareBindingStore(std::shared_ptr<seal::SecretStore> secrets) : secrets(std::move(secrets)) {}

    bool isHardware() const override { return false; }
    BindingKey create(const QString &name) override;
    BindingKey load(const QString &name) override;
    BindingKey replace(const QString &name, bool fresh) override;
    void remove(const QString &name) override;

private:
    std::shared_ptr<seal::SecretStore> secrets;
};

// Empty when this computer can carry the mode's bound keys, else the reason.
std::optional<QString> probeTpm();
// The store of this computer's bound keys, after the probe passed; tpmUnavailable with the probe's
// reason otherwise.
std::shared_ptr<DeviceBindingStore> makeTpmBindingStore(std::shared_ptr<seal::SecretStore> secrets);
// What binds the keys, for the device check's report.
QString tpmPlatformType();

} // namespace velm::hrsm

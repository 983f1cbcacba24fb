#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

// A vault's root key kept on this device for quick unlock, bound to the vault's workspace id and
// epoch, and handed out only after the user was confirmed.
namespace velm::storage {

class DeviceKeyStore {
public:
    virtual ~DeviceKeyStore() = default;
    virtual bool store(const QByteArray &key, const QUuid &vaultId, quint32 epoch) = 0;
    virtual std::optional<QByteArray> read(const QUuid &vaultId, quint32 epoch, const QString &prompt) = 0;
    virtual void remove(const QUuid &vaultId) = 0;
    virtual bool check(const QUuid &vaultId, quint32 epoch) = 0;
};

// Keys in the credential store: entry "<prefix>/device.<32 hex digits of the id>" holding "VLDK",
// the epoch (4 bytes, big-endian) and the 32-byte key.
class CredentialDeviceKeyStore : public DeviceKeyStore {
public:
    using Verifier = std::function<bool(const QString &prompt)>;

    // Without a way to confirm the user, a stored key could be read back by any program of the
    // user's and by no one asking first: the store then keeps nothing. confirmable says whether
    // that way exists (the system's check by default).
    CredentialDeviceKeyStore(const QString &prefix, Verifier verifier, std::function<bool()> confirmable = {});

    // False, and nothing kept, while the user can't be confirmed.
    bool store(const QByteArray &key, const QUuid &vaultId, quint32 epoch) override;
    // Nothing (and no prompt) unless a valid key of the epoch is there; then nothing unless the
    // verifier confirms the user. The caller wipes the key.
    std::optional<QByteArray> read(const QUuid &vaultId, quint32 epoch, const QString &prompt) override;
    void remove(const QUuid &vaultId) override;
    // Whether a valid key of the epoch is there; nothing is shown.
    bool check(const QUuid &vaultId, quint32 epoch) override;

    QString entry(const QUuid &vaultId) const;

private:
    QString m_prefix;
    Verifier m_verifier;
    std::function<bool()> m_confirmable;
};

} // namespace velm::storage

#pragma once

#include "sealing/knownlist.h"
#include "sealing/secretstore.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// The device lists this device last accepted: the signed-in account's own (by account id) and
// those of the people a note was sealed for or received from (by normalised e-mail address), so
// that a list replaced, rolled back or changed by an unknown device is noticed, also after a restart.
namespace velm::storage {

// Where the pins lie: one opaque entry.
class SealingPinStorage {
public:
    virtual ~SealingPinStorage() = default;
    // Nothing when no entry was ever written; throws when the storage cannot be reached.
    virtual std::optional<QByteArray> read() = 0;
    // Replaces the entry; throws when the storage cannot be reached or refuses the value.
    virtual void write(const QByteArray &bytes) = 0;
};

// The secret "sealing.pins" of the sealing secret store. An entry too long for one secret is split
// over "sealing.pins#<id>.<i>" as credentials are: the new parts first, then the head that names
// them, then the old parts go, so a crash at any moment leaves the old entry or the new one whole.
// The store's errors pass through; an entry over 64 parts is refused with code 87.
class SecretStorePinStorage : public SealingPinStorage {
public:
    explicit SecretStorePinStorage(std::shared_ptr<seal::SecretStore> store) : store(std::move(store)) {}
    std::optional<QByteArray> read() override;
    void write(const QByteArray &bytes) override;

private:
    std::shared_ptr<seal::SecretStore> store;
};

class MemorySealingPinStorage : public SealingPinStorage {
public:
    std::optional<QByteArray> read() override;
    void write(const QByteArray &bytes) override;
    // While set, every call fails as a keyring that is not there does (1312).
    void setUnavailable(bool value);

private:
    bool unavailable = false;
    std::mutex mutex;
    std::optional<QByteArray> data;
};

inline constexpr char pinsSecretName[] = "sealing.pins";
// The longest entry the pins are kept to, whatever the storage: what 64 parts of a secret hold.
// Beyond it the contacts' pins checked longest ago are dropped, never the own account's.
qsizetype pinsEntryLimit();

class SealingPins {
public:
    explicit SealingPins(std::shared_ptr<SealingPinStorage> storage) : storage(std::move(storage)) {}

    // The caller normalises the address first: keys are compared exactly.
    std::optional<seal::KnownDeviceList> contact(const QString &email);
    // Pins, or forgets with an empty value.
    void setContact(const QString &email, const std::optional<seal::KnownDeviceList> &list);
    std::optional<seal::KnownDeviceList> own(const QString &accountId);
    void setOwn(const QString &accountId, const std::optional<seal::KnownDeviceList> &list);

private:
    using PinMap = std::map<QString, seal::KnownDeviceList>;
    using PendingMap = std::map<QString, std::optional<seal::KnownDeviceList>>;
    struct Pins {
        PinMap contacts;
        PinMap own;
    };

    bool load();
    void save();
    std::optional<seal::KnownDeviceList> get(PinMap Pins::*map, const PendingMap &pending, const QString &key);
    void set(PinMap Pins::*map, PendingMap &pending, const QString &key, const std::optional<seal::KnownDeviceList> &list);

    std::shared_ptr<SealingPinStorage> storage;
    std::mutex mutex;
    std::optional<Pins> cache;
    PendingMap pendingContacts;
    PendingMap pendingOwn;
};

// The stored entry's pins, dropping what does not read; for the pins' own reader and its fuzz target.
std::pair<std::map<QString, seal::KnownDeviceList>, std::map<QString, seal::KnownDeviceList>>
readPinsEntry(const QByteArray &bytes);

} // namespace velm::storage

/*
 * Keeps the pinned device lists of contacts and of the own accounts in memory and writes them to
 * the secret store as one JSON entry. The first access that reaches the store fills the cache;
 * until then changes wait in pending maps, which are replayed over what the store holds once it
 * can be read. Each later change writes the whole entry again. The four public accessors take the
 * mutex, and load, save, get and set rely on it being held.
 */
#include "sealing/sealingpins.h"

#include "document/json.h"
#include "storage/credentials.h"

#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>
#include <typeinfo>

Q_LOGGING_CATEGORY(velmSealedPins, "velm.sealed")

namespace velm::storage {

namespace {

constexpr int pinsJsonDepth = 192;

// The secret store seen as the entries that split credentials are written over. Reads throw as
// the store does; a refused write answers false and keeps the store's code for the caller.
class PinEntries : public CredentialBackend {
public:
    // Keeps a reference, so the store must outlive this object; the callers below create one for a
    // single read or write.
    explicit PinEntries(seal::SecretStore &store) : store(store) {}
    bool available() const override { return true; }
    std::optional<QByteArray> read(const QString &target) override { return store.read(target); }
    bool write(const QString &target, const QByteArray &bytes) override
    {
        try {
            store.write(target, bytes);
            return true;
        } catch (const seal::SecretStoreError &error) {
            // Kept because the credential functions see only true or false;
            // SecretStorePinStorage::write puts this code into its own exception.
            failure = error.code();
            return false;
        }
    }
    // Stray parts are left for the next write to clear.
    void remove(const QString &target) override
    {
        try {
            store.remove(target);
        } catch (const seal::SecretStoreError &) {
        }
    }
    QStringList targets(const QString &prefix) override
    {
        // A store that cannot list its names counts as having none, so tidying up does not fail
        // the whole operation.
        try {
            return store.names(prefix);
        } catch (const seal::SecretStoreError &) {
            return {};
        }
    }

    // Reported when a write fails without the store having refused one.
    int failure = seal::secretStoreMissing;

private:
    seal::SecretStore &store;
};

// A value that is not an object gives an empty map, and an entry that cannot be read is skipped
// without losing the others.
std::map<QString, seal::KnownDeviceList> readPinMap(const QJsonValue &value)
{
    std::map<QString, seal::KnownDeviceList> out;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::optional<seal::KnownDeviceList> known = seal::KnownDeviceList::fromJson(it.value()))
            out.emplace(it.key(), std::move(*known));
    }
    return out;
}

QJsonObject pinMapJson(const std::map<QString, seal::KnownDeviceList> &pins)
{
    QJsonObject object;
    for (const auto &[key, known] : pins)
        object.insert(key, known.toJson());
    return object;
}

QByteArray pinsEntry(const std::map<QString, seal::KnownDeviceList> &contacts,
                     const std::map<QString, seal::KnownDeviceList> &own)
{
    return velm::json::compact(
        QJsonObject{{QStringLiteral("contacts"), pinMapJson(contacts)}, {QStringLiteral("own"), pinMapJson(own)}});
}

} // namespace

// The largest entry that fits when split into the greatest number of parts. save measures against
// it before writing.
qsizetype pinsEntryLimit()
{
    return credentialMaxChunks * credentialChunkBytes;
}

std::optional<QByteArray> SecretStorePinStorage::read()
{
    PinEntries entries(*store);
    return readCredential(entries, QString::fromLatin1(pinsSecretName));
}

// Turns the false of the credential functions back into an exception: a value that is too long
// gets its own code, anything else the code the store gave.
void SecretStorePinStorage::write(const QByteArray &bytes)
{
    PinEntries entries(*store);
    if (!writeCredential(entries, QString::fromLatin1(pinsSecretName), bytes))
        throw seal::SecretStoreError(lastCredentialError == credentialValueTooLong ? seal::secretValueTooLarge
                                                                                   : entries.failure);
}

std::optional<QByteArray> MemorySealingPinStorage::read()
{
    std::lock_guard lock(mutex);
    if (unavailable)
        throw seal::SecretStoreError(seal::secretStoreMissing);
    return data;
}

// A refused write leaves the earlier bytes in place, and they can be read again once the storage
// is available.
void MemorySealingPinStorage::write(const QByteArray &bytes)
{
    std::lock_guard lock(mutex);
    if (unavailable)
        throw seal::SecretStoreError(seal::secretStoreMissing);
    data = bytes;
}

void MemorySealingPinStorage::setUnavailable(bool value)
{
    std::lock_guard lock(mutex);
    unavailable = value;
}

// Bytes that do not parse, and a missing section, give empty maps and no error.
std::pair<std::map<QString, seal::KnownDeviceList>, std::map<QString, seal::KnownDeviceList>>
readPinsEntry(const QByteArray &bytes)
{
    const std::optional<QJsonValue> parsed = velm::json::parse(bytes, pinsJsonDepth);
    const QJsonObject object = parsed ? parsed->toObject() : QJsonObject();
    return {readPinMap(object.value(QStringLiteral("contacts"))), readPinMap(object.value(QStringLiteral("own")))};
}

// Returns true once the cache is filled and does not read the store again after that. A failed
// read leaves the cache unset, so the next access tries again.
bool SealingPins::load()
{
    if (cache)
        return true;
    std::optional<QByteArray> bytes;
    try {
        bytes = storage->read();
    } catch (...) {
        // Not reachable now (no keyring, or a locked one): changes wait in the pending maps.
        return false;
    }
    Pins pins;
    // No entry yet is a normal start with empty maps, unlike a failed read, which returned above.
    if (bytes) {
        auto [contacts, own] = readPinsEntry(*bytes);
        pins.contacts = std::move(contacts);
        pins.own = std::move(own);
    }
    cache = std::move(pins);
    if (!pendingContacts.empty() || !pendingOwn.empty()) {
        // Waiting changes are newer than the stored ones and win. With A and B stored, and a new A
        // and a removal of B waiting, the cache ends with the new A alone.
        for (auto &[pending, map] : {std::pair{&pendingContacts, &cache->contacts}, std::pair{&pendingOwn, &cache->own}}) {
            for (const auto &[key, value] : *pending) {
                if (value)
                    (*map)[key] = *value;
                else
                    map->erase(key);
            }
            pending->clear();
        }
        // Writes the replayed changes at once; the pending maps are already empty, and the cache
        // now holds them.
        save();
    }
    return true;
}

// Needs a filled cache. A failed write is logged and not thrown: the cache keeps the change, and
// the next save writes everything again.
void SealingPins::save()
{
    QByteArray bytes = pinsEntry(cache->contacts, cache->own);
    if (bytes.size() > pinsEntryLimit()) {
        // Past what the store keeps, the contacts checked longest ago make room, oldest first.
        std::vector<std::pair<qint64, QString>> byAge;
        for (const auto &[key, known] : cache->contacts)
            byAge.emplace_back(known.checked, key);
        // With contacts checked at 300, 100 and 200, the one at 100 goes first, then 200. Equal
        // times keep the order of the map.
        std::stable_sort(byAge.begin(), byAge.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        int dropped = 0;
        for (const auto &[checked, key] : byAge) {
            // The entry is built again after every removal, so no more contacts go than needed.
            // Own lists are never dropped; if they alone are too large, the write is still tried.
            if (bytes.size() <= pinsEntryLimit())
                break;
            cache->contacts.erase(key);
            ++dropped;
            bytes = pinsEntry(cache->contacts, cache->own);
        }
        qCWarning(velmSealedPins, "SEALING_PINS_DROPPED %d", dropped);
    }
    try {
        storage->write(bytes);
    } catch (const seal::SecretStoreError &error) {
        qCWarning(velmSealedPins, "SEALING_PINS_NOT_SAVED %s %d", typeid(error).name(), error.code());
    } catch (const std::exception &error) {
        qCWarning(velmSealedPins, "SEALING_PINS_NOT_SAVED %s", typeid(error).name());
    }
}

// While the store cannot be read, only changes made since the start are visible. A waiting removal
// reads the same as no pin.
std::optional<seal::KnownDeviceList> SealingPins::get(PinMap Pins::*map, const PendingMap &pending, const QString &key)
{
    if (load()) {
        const PinMap &pins = (*cache).*map;
        const auto it = pins.find(key);
        return it == pins.end() ? std::nullopt : std::optional(it->second);
    }
    const auto it = pending.find(key);
    return it == pending.end() ? std::nullopt : it->second;
}

// A missing list means removal. load runs first, so earlier waiting changes are applied before
// this one.
void SealingPins::set(PinMap Pins::*map, PendingMap &pending, const QString &key,
                      const std::optional<seal::KnownDeviceList> &list)
{
    if (load()) {
        PinMap &pins = (*cache).*map;
        if (list)
            pins[key] = *list;
        else
            pins.erase(key);
        save();
        return;
    }
    // A removal is stored as an empty value and not left out; otherwise the stored pin would come
    // back when the store can be read again.
    pending[key] = list;
}

std::optional<seal::KnownDeviceList> SealingPins::contact(const QString &email)
{
    // Reading needs the lock too, since it can load the cache, replay waiting changes and save.
    std::lock_guard lock(mutex);
    return get(&Pins::contacts, pendingContacts, email);
}

void SealingPins::setContact(const QString &email, const std::optional<seal::KnownDeviceList> &list)
{
    std::lock_guard lock(mutex);
    set(&Pins::contacts, pendingContacts, email, list);
}

// Filed under the account id, apart from the contacts, so the own list is not affected when old
// contacts make room.
std::optional<seal::KnownDeviceList> SealingPins::own(const QString &accountId)
{
    std::lock_guard lock(mutex);
    return get(&Pins::own, pendingOwn, accountId);
}

void SealingPins::setOwn(const QString &accountId, const std::optional<seal::KnownDeviceList> &list)
{
    std::lock_guard lock(mutex);
    set(&Pins::own, pendingOwn, accountId, list);
}

} // namespace velm::storage

#include "highrisk/keys/inventory.h"

#include "storage/credentials.h"

#include <algorithm>

namespace velm::hrsm {

std::vector<SecretInventory::Entry> CredentialInventory::entries()
{
    const QString start = prefix + u'/';
    const std::optional<QList<platform::secrets::Item>> items = storage::credentialBackend()->items(start);
    if (!items)
        throw seal::SecretStoreError(seal::secretStoreMissing);
    std::vector<Entry> out;
    out.reserve(size_t(items->size()));
    for (const platform::secrets::Item &item : *items)
        out.push_back({item.target.mid(start.size()), item.size, item.modified});
    std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    return out;
}

void CredentialInventory::removeAll()
{
    for (const Entry &entry : entries())
        store.remove(entry.name);
}

std::optional<QByteArray> MemoryInventory::read(const QString &name)
{
    std::lock_guard lock(mutex);
    const auto it = values.find(name);
    if (it == values.end())
        return std::nullopt;
    return it->second.bytes;
}

void MemoryInventory::write(const QString &name, const QByteArray &bytes)
{
    std::lock_guard lock(mutex);
    values[name] = Stored{bytes, QDateTime::currentDateTimeUtc()};
}

void MemoryInventory::remove(const QString &name)
{
    std::lock_guard lock(mutex);
    values.erase(name);
}

std::vector<SecretInventory::Entry> MemoryInventory::entries()
{
    std::lock_guard lock(mutex);
    std::vector<Entry> out;
    out.reserve(values.size());
    for (const auto &[name, stored] : values)
        out.push_back({name, stored.bytes.size(), stored.written});
    return out;
}

void MemoryInventory::removeAll()
{
    std::lock_guard lock(mutex);
    values.clear();
}

} // namespace velm::hrsm

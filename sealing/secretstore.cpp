/*
 * Keeps small named byte values behind one interface, either in the desktop keyring or in a hash
 * in memory. The keyring store turns each name into a prefixed target and hands the work to
 * storage::credentialBackend(). Its read, write and remove turn a failed backend call into a
 * SecretStoreError, so an absent name and an unavailable keyring stay apart for the caller. The
 * memory store holds its mutex through each whole call instead.
 */
#include "sealing/secretstore.h"

#include "storage/credentials.h"

namespace velm::seal {

SecretStoreError::SecretStoreError(int code) : std::runtime_error("secret store unavailable"), errorCode(code)
{}

std::optional<QByteArray> CredentialSecretStore::read(const QString &name)
{
    bool failed = false;
    // The flag carries failure separately, because an empty optional already means that the name
    // is not stored.
    std::optional<QByteArray> value = storage::credentialBackend()->lookup(target(name), failed);
    if (failed)
        throw SecretStoreError(secretStoreMissing);
    return value;
}

void CredentialSecretStore::write(const QString &name, const QByteArray &bytes)
{
    // Tested before the backend is called, so a refused value leaves the stored entry as it was:
    // 2560 bytes pass, 2561 throw code 87.
    if (bytes.size() > secretValueLimit)
        throw SecretStoreError(secretValueTooLarge);
    if (!storage::credentialBackend()->write(target(name), bytes))
        throw SecretStoreError(secretStoreMissing);
}

void CredentialSecretStore::remove(const QString &name)
{
    if (!storage::credentialBackend()->erase(target(name)))
        throw SecretStoreError(secretStoreMissing);
}

QStringList SecretStore::names(const QString &)
{
    return {};
}

QStringList CredentialSecretStore::names(const QString &startingWith)
{
    QStringList out;
    // The target of an empty name is the prefix with its slash, so with prefix "p" the found
    // "p/a.b" is listed as "a.b".
    const QString own = target(QString());
    for (const QString &found : storage::credentialBackend()->targets(target(startingWith)))
        out.append(found.mid(own.size()));
    out.sort();
    return out;
}

std::optional<QByteArray> MemorySecretStore::read(const QString &name)
{
    std::lock_guard lock(mutex);
    const auto it = values.constFind(name);
    if (it == values.cend())
        return std::nullopt;
    return *it;
}

void MemorySecretStore::write(const QString &name, const QByteArray &bytes)
{
    std::lock_guard lock(mutex);
    values.insert(name, bytes);
}

void MemorySecretStore::remove(const QString &name)
{
    std::lock_guard lock(mutex);
    values.remove(name);
}

QStringList MemorySecretStore::names(const QString &startingWith)
{
    std::lock_guard lock(mutex);
    QStringList out;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.key().startsWith(startingWith))
            out.append(it.key());
    }
    // QHash iterates in no fixed order; sorting gives the order the interface promises.
    out.sort();
    return out;
}

QString secretTargetPrefix(const QString &name)
{
    return storage::credentialTarget(name);
}

} // namespace velm::seal

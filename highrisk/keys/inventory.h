#pragma once

#include "sealing/secretstore.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

// Secret stores that can also say what they hold: each entry's name, size and last-written time.
// The device check lists one before and after each unlock to show what an unlock changes.
namespace velm::hrsm {

class SecretInventory : public seal::SecretStore {
public:
    struct Entry {
        QString name;
        qint64 size = 0;
        std::optional<QDateTime> lastWritten; // UTC
    };

    // Sorted by name.
    virtual std::vector<Entry> entries() = 0;
    virtual void removeAll() = 0;
};

// The desktop keyring's entries under one target prefix, each named prefix + "/" + name. Listing
// failures throw SecretStoreError.
class CredentialInventory : public SecretInventory {
public:
    explicit CredentialInventory(const QString &targetPrefix) : store(targetPrefix), prefix(targetPrefix) {}

    std::optional<QByteArray> read(const QString &name) override { return store.read(name); }
    void write(const QString &name, const QByteArray &bytes) override { store.write(name, bytes); }
    void remove(const QString &name) override { store.remove(name); }
    std::vector<Entry> entries() override;
    void removeAll() override;

private:
    seal::CredentialSecretStore store;
    QString prefix;
};

// Entries in memory, each write stamped with the time it happened.
class MemoryInventory : public SecretInventory {
public:
    std::optional<QByteArray> read(const QString &name) override;
    void write(const QString &name, const QByteArray &bytes) override;
    void remove(const QString &name) override;
    std::vector<Entry> entries() override;
    void removeAll() override;

private:
    struct Stored {
        QByteArray bytes;
        QDateTime written;
    };
    std::mutex mutex;
    std::map<QString, Stored> values;
};

} // namespace velm::hrsm

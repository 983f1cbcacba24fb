#pragma once

#include "platform/secretservice.h"
#include "storage/oauth.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>

// Secrets kept outside the library: the desktop's credential store by target name. Values of any
// length are kept, split over entries of at most 2,560 bytes; a reader sees the old value or the
// new one whole, never a mix. Without a credential store nothing is read and writes fail with
// lastCredentialError 1312; tests put an in-memory store in its place.
namespace velm::storage {

// One entry's bytes, as the system keeps them.
class CredentialBackend {
public:
    virtual ~CredentialBackend() = default;
    virtual bool available() const = 0;
    virtual std::optional<QByteArray> read(const QString &target) = 0;
    virtual bool write(const QString &target, const QByteArray &bytes) = 0;
    virtual void remove(const QString &target) = 0;
    virtual QStringList targets(const QString &prefix) = 0;
    // A read that tells a missing entry (no value, failed false) from a store that did not answer
    // (failed true). Stores that always answer keep this form.
    virtual std::optional<QByteArray> lookup(const QString &target, bool &failed)
    {
        failed = false;
        return read(target);
    }
    // True when the entry is gone afterwards, also when there was none.
    virtual bool erase(const QString &target)
    {
        remove(target);
        return true;
    }
    // The entries under the prefix with their sizes and write times, sorted by target; nothing
    // when the store did not answer. Stores that keep no times list none.
    virtual std::optional<QList<platform::secrets::Item>> items(const QString &prefix);
};

// Entries in memory only, for tests and for runs that must not touch the user's store.
class MemoryCredentialBackend : public CredentialBackend {
public:
    bool available() const override { return true; }
    std::optional<QByteArray> read(const QString &target) override;
    bool write(const QString &target, const QByteArray &bytes) override;
    void remove(const QString &target) override;
    QStringList targets(const QString &prefix) override;
    // Times to the millisecond: every write moves them, also one of the same bytes.
    std::optional<QList<platform::secrets::Item>> items(const QString &prefix) override;

private:
    struct Entry {
        QByteArray bytes;
        QDateTime written;
    };
    std::mutex m_mutex;
    QHash<QString, Entry> m_entries;
};

// Replaces the process's credential store; null puts back the desktop's.
void setCredentialBackend(std::shared_ptr<CredentialBackend> backend);
std::shared_ptr<CredentialBackend> credentialBackend();

// The largest entry the store keeps, and so the most value bytes one entry carries after its
// one-byte mark.
inline constexpr qsizetype credentialEntryLimit = 2560;
inline constexpr qsizetype credentialChunkBytes = credentialEntryLimit - 1;
inline constexpr int credentialMaxChunks = 64;
// Error codes of a failed write, as the program's logs name them.
inline constexpr quint32 credentialStoreMissing = 1312;
inline constexpr quint32 credentialValueTooLong = 87;

// The code of the last failed writeCredential on this thread; 0 after one that succeeded.
extern thread_local quint32 lastCredentialError;

// The target prefix of a service: the name itself, or the name + ".test-" + 12 hex digits of the
// data folder's hash for runs over another data folder (VELMORA_DATA_DIR set), so that test runs
// never meet the user's entries, nor each other's.
QString credentialTarget(const QString &serviceName);
// The whole value, or nothing: a damaged or half-present chunk set reads as absent.
std::optional<QByteArray> readCredential(const QString &target);
// True when the whole value is kept. A value over 64 chunks (163,776 bytes) is refused
// (lastCredentialError 87) before anything is written.
bool writeCredential(const QString &target, const QByteArray &value);
// The same two over another store of entries; what it throws passes through.
std::optional<QByteArray> readCredential(CredentialBackend &backend, const QString &target);
bool writeCredential(CredentialBackend &backend, const QString &target, const QByteArray &value);
// The one entry; chunks of a long value stay.
void deleteCredential(const QString &target);
// The entry and every chunk of it.
void removeCredential(const QString &target);
// Target names starting with the prefix; chunk entries ("#" in the name) included.
QStringList listCredentials(const QString &prefix);

// Overwrites the bytes with zeros where they lie (a shared copy is left to its other owners).
void wipe(QByteArray &bytes);

// OAuth tokens by key.
class TokenVault {
public:
    virtual ~TokenVault() = default;
    virtual std::optional<OAuthTokens> load(const QString &key) = 0;
    // Whether the tokens were kept.
    virtual bool store(const QString &key, const OAuthTokens &tokens) = 0;
    // Overwrites only an entry that is there; false, and nothing kept, when there is none, so a
    // refresh that ends after a sign-out can't bring the tokens back.
    virtual bool replace(const QString &key, const OAuthTokens &tokens) = 0;
    virtual void remove(const QString &key) = 0;
    virtual QStringList keys() = 0;
};

class MemoryVault : public TokenVault {
public:
    std::optional<OAuthTokens> load(const QString &key) override;
    bool store(const QString &key, const OAuthTokens &tokens) override;
    bool replace(const QString &key, const OAuthTokens &tokens) override;
    void remove(const QString &key) override;
    QStringList keys() override;

private:
    std::mutex m_mutex;
    QHash<QString, OAuthTokens> m_tokens;
};

// Tokens in the credential store, one entry per key named "<prefix>/tokens.<key>". Keys must not
// hold "#", which marks chunk entries.
class CredentialVault : public TokenVault {
public:
    explicit CredentialVault(const QString &prefix) : m_prefix(prefix) {}
    std::optional<OAuthTokens> load(const QString &key) override;
    bool store(const QString &key, const OAuthTokens &tokens) override;
    bool replace(const QString &key, const OAuthTokens &tokens) override;
    void remove(const QString &key) override;
    QStringList keys() override;

private:
    QString entry(const QString &key) const;

    QString m_prefix;
    std::mutex m_mutex;
};

} // namespace velm::storage

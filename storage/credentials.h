#pragma once

#include "storage/oauth.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>

// Secrets kept outside the library: the system's credential store by target name. Until the
// desktop's secret service is wired in, the store answers that it is unavailable (nothing read,
// nothing written); tests put an in-memory store in its place.
namespace velm::storage {

class CredentialBackend {
public:
    virtual ~CredentialBackend() = default;
    virtual bool available() const = 0;
    virtual std::optional<QByteArray> read(const QString &target) = 0;
    virtual bool write(const QString &target, const QByteArray &bytes) = 0;
    virtual void remove(const QString &target) = 0;
    virtual QStringList targets(const QString &prefix) = 0;
};

// Entries in memory only, for tests and for runs that must not touch the user's store.
class MemoryCredentialBackend : public CredentialBackend {
public:
    bool available() const override { return true; }
    std::optional<QByteArray> read(const QString &target) override;
    bool write(const QString &target, const QByteArray &bytes) override;
    void remove(const QString &target) override;
    QStringList targets(const QString &prefix) override;

private:
    std::mutex m_mutex;
    QHash<QString, QByteArray> m_entries;
};

// Replaces the process's credential store; null puts back the default one.
void setCredentialBackend(std::shared_ptr<CredentialBackend> backend);
std::shared_ptr<CredentialBackend> credentialBackend();

// The target prefix of a service: the name itself, or a variant of it for runs over another
// data folder (VELMORA_DATA_DIR set), so that test runs never meet the user's entries.
QString credentialTarget(const QString &serviceName);
std::optional<QByteArray> readCredential(const QString &target);
bool writeCredential(const QString &target, const QByteArray &bytes);
void removeCredential(const QString &target);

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

// Tokens in the credential store, one entry per key under "<prefix>/<key>".
class CredentialVault : public TokenVault {
public:
    explicit CredentialVault(const QString &prefix) : m_prefix(prefix) {}
    std::optional<OAuthTokens> load(const QString &key) override;
    bool store(const QString &key, const OAuthTokens &tokens) override;
    bool replace(const QString &key, const OAuthTokens &tokens) override;
    void remove(const QString &key) override;
    QStringList keys() override;

private:
    QString m_prefix;
};

} // namespace velm::storage

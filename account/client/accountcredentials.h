#pragma once

#include "account/client/accountidentity.h"

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QString>
#include <mutex>
#include <optional>

// The signed-in account: one record of the service's tokens and who they belong to, kept in the
// desktop's credential store.
namespace velm::storage {

struct AccountCredentials {
    QString accessToken;
    QString refreshToken;
    qint64 expiresAt = 0; // ms since the epoch
    AccountIdentity account;

    // The stored form: compact canonical JSON of {"accessToken", "refreshToken", "expiresAt",
    // "account": {"id", "displayName", "email"}}.
    QByteArray toJson() const;
    // Nothing for text that doesn't parse or lacks a token, the expiry or the account.
    static std::optional<AccountCredentials> fromJson(const QByteArray &bytes);

    friend bool operator==(const AccountCredentials &, const AccountCredentials &) = default;
};

// The account object of a stored record or of a service answer: the id from "id" when that
// member is there (whatever its type), else "username"; the name from "displayName" when that
// member is there, else "name". Nothing without a string id of 1 to 256 UTF-16 units.
std::optional<AccountIdentity> readAccountIdentity(const QJsonValue &value);

// The store of the one credentials record. Every operation is atomic with respect to the others.
class AccountVault {
public:
    virtual ~AccountVault() = default;
    virtual std::optional<AccountCredentials> load() const = 0;
    // The record, telling a store that did not answer (unreadable true: a locked keyring, no
    // Secret Service) from one that holds none. Stores that always answer keep this form.
    virtual std::optional<AccountCredentials> read(bool &unreadable) const
    {
        unreadable = false;
        return load();
    }
    // Stores the record whether or not one is stored; whether it was kept.
    virtual bool save(const AccountCredentials &credentials) = 0;
    // Stores the record only over one that is stored now, so that a refresh or a profile update
    // that ends after a sign-out never brings the record back; false, and nothing written, when
    // none is.
    virtual bool replace(const AccountCredentials &credentials) = 0;
    virtual void clear() = 0;
};

// The record as one credential-store entry named service + "/session".
class CredentialAccountVault : public AccountVault {
public:
    explicit CredentialAccountVault(const QString &serviceName);
    std::optional<AccountCredentials> load() const override;
    std::optional<AccountCredentials> read(bool &unreadable) const override;
    bool save(const AccountCredentials &credentials) override;
    bool replace(const AccountCredentials &credentials) override;
    void clear() override;

    const QString &target() const { return m_target; }

private:
    bool write(const AccountCredentials &credentials);

    QString m_target;
    mutable std::mutex m_mutex;
};

// The record in memory only, for a run that must leave the credential store alone.
class MemoryAccountVault : public AccountVault {
public:
    MemoryAccountVault() = default;
    // Signed in as the record given, when one is.
    explicit MemoryAccountVault(std::optional<AccountCredentials> credentials)
        : m_credentials(std::move(credentials))
    {
    }
    std::optional<AccountCredentials> load() const override;
    bool save(const AccountCredentials &credentials) override;
    bool replace(const AccountCredentials &credentials) override;
    void clear() override;

private:
    mutable std::mutex m_mutex;
    std::optional<AccountCredentials> m_credentials;
};

} // namespace velm::storage

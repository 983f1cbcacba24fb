/*
 * Turns the signed-in account's record into JSON and back, and keeps that one record in a vault,
 * either the credential store or memory. A vault's public operations take its mutex, which is not
 * recursive, so code that already holds it goes through the private write() rather than save(). In
 * the credential-store vault a record travels as bytes: toJson before writing, fromJson after
 * reading, with the byte buffers wiped once used. Reading a service answer shares
 * readAccountIdentity with reading a stored record.
 */
#include "account/client/accountcredentials.h"

#include "document/json.h"
#include "storage/credentials.h"

#include <QJsonObject>

namespace velm::storage {

namespace {

constexpr int storedDepthLimit = 192;
constexpr qsizetype maxAccountIdLength = 256;

// A member of the wrong type comes back as an empty string, so callers test for emptiness alone
// and need no type check.
QString stringOrEmpty(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

} // namespace

QByteArray AccountCredentials::toJson() const
{
    // The expiry goes out as a double, the number type of JSON in Qt. Milliseconds since the epoch
    // are around 1.7e12, far below 2^53, so the value survives the round trip exactly.
    const QJsonObject object{{QStringLiteral("accessToken"), accessToken},
                             {QStringLiteral("refreshToken"), refreshToken},
                             {QStringLiteral("expiresAt"), double(expiresAt)},
                             {QStringLiteral("account"), account.toJson()}};
    return json::compact(object);
}

std::optional<AccountCredentials> AccountCredentials::fromJson(const QByteArray &bytes)
{
    const std::optional<QJsonValue> parsed = json::parse(bytes, storedDepthLimit);
    if (!parsed || !parsed->isObject())
        return std::nullopt;
    const QJsonObject object = parsed->toObject();
    AccountCredentials credentials;
    credentials.accessToken = stringOrEmpty(object.value(QStringLiteral("accessToken")));
    credentials.refreshToken = stringOrEmpty(object.value(QStringLiteral("refreshToken")));
    const std::optional<qint64> expiresAt = json::toInt64(object.value(QStringLiteral("expiresAt")));
    const std::optional<AccountIdentity> account = readAccountIdentity(object.value(QStringLiteral("account")));
    // The record is taken whole or not at all: half a record could neither authorise a request nor
    // be renewed. An empty token counts as a missing one, while an empty display name or e-mail is
    // accepted.
    if (credentials.accessToken.isEmpty() || credentials.refreshToken.isEmpty() || !expiresAt || !account)
        return std::nullopt;
    credentials.expiresAt = *expiresAt;
    credentials.account = *account;
    return credentials;
}

std::optional<AccountIdentity> readAccountIdentity(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    // The choice rests on presence, not on usefulness: with "id" 7 and "username" "ann" the number
    // gives an empty id and the result is nothing, not "ann".
    const QJsonValue idValue = object.contains(QStringLiteral("id")) ? object.value(QStringLiteral("id"))
                                                                      : object.value(QStringLiteral("username"));
    const QString id = stringOrEmpty(idValue);
    // An id of 256 units passes and one of 257 is refused. It is not shortened, because a
    // shortened id could match a different account.
    if (id.isEmpty() || id.size() > maxAccountIdLength)
        return std::nullopt;
    const QJsonValue nameValue = object.contains(QStringLiteral("displayName"))
                                     ? object.value(QStringLiteral("displayName"))
                                     : object.value(QStringLiteral("name"));
    return AccountIdentity(id, stringOrEmpty(nameValue), stringOrEmpty(object.value(QStringLiteral("email"))));
}

CredentialAccountVault::CredentialAccountVault(const QString &serviceName)
    : m_target(serviceName + QStringLiteral("/session"))
{
}

std::optional<AccountCredentials> CredentialAccountVault::load() const
{
    // Held over both the read and the parse, so a save() or clear() on another thread comes wholly
    // before or after.
    std::lock_guard lock(m_mutex);
    std::optional<QByteArray> bytes = readCredential(m_target);
    if (!bytes)
        return std::nullopt;
    std::optional<AccountCredentials> credentials = AccountCredentials::fromJson(*bytes);
    // These bytes hold both tokens in plain text. The wipe clears this buffer; the strings in the
    // returned record still carry them.
    wipe(*bytes);
    return credentials;
}

std::optional<AccountCredentials> CredentialAccountVault::read(bool &unreadable) const
{
    unreadable = false;
    {
        // This lock lives in its own block because load() below takes the same mutex, and holding
        // it across that call would deadlock. A clear() that slips in between makes load() return
        // nothing with unreadable false, just as if no record had been there.
        std::lock_guard lock(m_mutex);
        bool failed = false;
        // Asks the backend directly for its failed flag, which the optional from readCredential
        // does not carry. The bytes found here serve as a sign of presence and are wiped at once.
        std::optional<QByteArray> entry = credentialBackend()->lookup(m_target, failed);
        if (entry)
            wipe(*entry);
        if (failed) {
            unreadable = true;
            return std::nullopt;
        }
        if (!entry)
            return std::nullopt;
    }
    // The entry is there: read it whole, chunks and all.
    return load();
}

// The caller must hold m_mutex; save() and replace() both do.
bool CredentialAccountVault::write(const AccountCredentials &credentials)
{
    QByteArray bytes = credentials.toJson();
    const bool kept = writeCredential(m_target, bytes);
    wipe(bytes);
    return kept;
}

bool CredentialAccountVault::save(const AccountCredentials &credentials)
{
    std::lock_guard lock(m_mutex);
    return write(credentials);
}

bool CredentialAccountVault::replace(const AccountCredentials &credentials)
{
    // One lock spans the check and the write. Were it released between them, a clear() could run
    // there and the write would bring the signed-out record back.
    std::lock_guard lock(m_mutex);
    // Present is enough, whatever it holds: a record that no longer parses is still this PC's
    // sign-in, and a refresh may write over it.
    std::optional<QByteArray> stored = readCredential(m_target);
    if (!stored)
        return false;
    wipe(*stored);
    return write(credentials);
}

void CredentialAccountVault::clear()
{
    std::lock_guard lock(m_mutex);
    removeCredential(m_target);
}

std::optional<AccountCredentials> MemoryAccountVault::load() const
{
    std::lock_guard lock(m_mutex);
    return m_credentials;
}

bool MemoryAccountVault::save(const AccountCredentials &credentials)
{
    std::lock_guard lock(m_mutex);
    m_credentials = credentials;
    return true;
}

bool MemoryAccountVault::replace(const AccountCredentials &credentials)
{
    // The check and the assignment share one lock, as in the credential-store vault, so a clear()
    // cannot fall between them.
    std::lock_guard lock(m_mutex);
    if (!m_credentials)
        return false;
    m_credentials = credentials;
    return true;
}

void MemoryAccountVault::clear()
{
    std::lock_guard lock(m_mutex);
    m_credentials.reset();
}

} // namespace velm::storage

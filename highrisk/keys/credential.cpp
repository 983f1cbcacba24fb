/*
 * Turns typed text into normalized UTF-8 in guarded memory and stretches such bytes with Argon2id.
 * The constructor fills the buffer once, bytes() and text() read it, and wipe() ends its life,
 * whether called early or by the destructor. The lock function is the one state shared between
 * credentials, and a change reaches those made afterwards.
 */
#include "highrisk/keys/credential.h"

#include <sodium.h>

#include <atomic>
#include <cstring>

namespace velm::hrsm {

namespace {

std::atomic<Credential::LockFunction> lockFunction{nullptr};

int lockMemory(void *address, std::size_t length)
{
    if (const Credential::LockFunction function = lockFunction.load())
        return function(address, length);
    return sodium_mlock(address, length);
}

} // namespace

void Credential::setLockFunction(LockFunction function)
{
    lockFunction.store(function);
}

Credential::Credential(const QString &text, CredentialKind kind) : credentialKind(kind)
{
    if (!crypto::sodiumReady() || text.isEmpty())
        return;
    // Form C gives the same bytes for a composed and a decomposed accent, so either way of typing
    // derives the same key.
    QByteArray utf8 = text.normalized(QString::NormalizationForm_C).toUtf8();
    if (!utf8.isEmpty()) {
        // Without guarded memory the credential stays empty, and an empty credential opens nothing.
        data = sodium_malloc(std::size_t(utf8.size()));
        if (data) {
            locked = lockMemory(data, std::size_t(utf8.size())) == 0;
            std::memcpy(data, utf8.constData(), std::size_t(utf8.size()));
            byteCount = std::size_t(utf8.size());
        }
        // Runs even when the allocation failed, so the unguarded UTF-8 copy is cleared on both
        // paths.
        sodium_memzero(utf8.data(), std::size_t(utf8.size()));
    }
}

Credential::~Credential()
{
    wipe();
}

// The view points into the guarded memory and dangles after wipe().
QByteArrayView Credential::bytes() const
{
    if (!data)
        return {};
    return QByteArrayView(static_cast<const char *>(data), qsizetype(byteCount));
}

QString Credential::text() const
{
    return QString::fromUtf8(bytes());
}

void Credential::wipe()
{
    if (data) {
        sodium_memzero(data, byteCount);
        // Freeing unlocks the pages too.
        sodium_free(data);
    }
    data = nullptr;
    byteCount = 0;
    locked = false;
}

QString kindName(int kind)
{
    return kind == int(CredentialKind::pin) ? QStringLiteral("numeric") : QStringLiteral("alphanumeric");
}

std::optional<CredentialKind> kindFromName(const QString &name)
{
    if (name == u"numeric")
        return CredentialKind::pin;
    if (name == u"alphanumeric")
        return CredentialKind::passcode;
    return std::nullopt;
}

crypto::Key LibsodiumKeyDerivation::derive(QByteArrayView passphrase, QByteArrayView salt,
                                           const crypto::Argon2Parameters &parameters) const
{
    return crypto::argon2id(passphrase, salt, parameters);
}

} // namespace velm::hrsm

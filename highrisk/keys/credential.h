#pragma once

#include "highrisk/keys/credentialrules.h"
#include "vault/crypto/primitives.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <optional>

// A typed PIN or passcode while one operation needs it, and the stretching it goes through before
// it meets a device key.
namespace velm::hrsm {

// The UTF-8 bytes of the text in form C, held only in guarded memory (guard pages, kept out of core
// dumps) that is locked in RAM when the system allows it, and wiped when released. Made right before
// the call that needs it and dropped right after; never shared between threads.
class Credential {
public:
    Credential(const QString &text, CredentialKind kind);
    ~Credential();
    Credential(const Credential &) = delete;
    Credential &operator=(const Credential &) = delete;

    CredentialKind kind() const { return credentialKind; }
    // Empty when the text was empty or no guarded memory could be had.
    QByteArrayView bytes() const;
    QString text() const;
    qsizetype size() const { return qsizetype(byteCount); }
    bool holdsMemory() const { return data != nullptr; }
    // Whether the memory is locked in RAM; an unlocked credential works all the same.
    bool isLocked() const { return locked; }

    // Zeroes and frees the memory; the credential is empty afterwards.
    void wipe();

    // Stands in for the system's memory locking (0 on success), so tests can see the credential
    // work unlocked where the system would always lock. Null restores the system's.
    using LockFunction = int (*)(void *address, std::size_t length);
    static void setLockFunction(LockFunction function);

private:
    CredentialKind credentialKind;
    void *data = nullptr;
    std::size_t byteCount = 0;
    bool locked = false;
};

// "numeric" for a PIN, "alphanumeric" for anything else.
QString kindName(int kind);
inline QString kindName(CredentialKind kind) { return kindName(int(kind)); }
// Exact names only.
std::optional<CredentialKind> kindFromName(const QString &name);

class KeyDerivation {
public:
    virtual ~KeyDerivation() = default;
    virtual crypto::Key derive(QByteArrayView passphrase, QByteArrayView salt,
                               const crypto::Argon2Parameters &parameters) const = 0;
};

// Argon2id through libsodium, the stretching every key ring uses.
class LibsodiumKeyDerivation : public KeyDerivation {
public:
    crypto::Key derive(QByteArrayView passphrase, QByteArrayView salt,
                       const crypto::Argon2Parameters &parameters) const override;
};

} // namespace velm::hrsm

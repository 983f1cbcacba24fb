#pragma once

// What the key ring's tests share: a cheap stretch that counts its runs, secret stores that count
// and fail their writes on demand, a store in files that outlives a killed process, and a clock
// the test moves.

#include "highrisk/keys/credential.h"
#include "highrisk/keys/credentialpairs.h"
#include "highrisk/keys/devicebinding.h"
#include "highrisk/keys/keyring.h"
#include "sealing/limiter.h"
#include "sealing/secretstore.h"
#include "tests/limiterclock.h"
#include "vault/crypto/primitives.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>

namespace velm::testing::keyring {

// HKDF in place of Argon2id: the same inputs give the same key, at a fraction of the cost.
class CheapDerivation : public hrsm::KeyDerivation {
public:
    crypto::Key derive(QByteArrayView passphrase, QByteArrayView salt,
                       const crypto::Argon2Parameters &parameters) const override
    {
        ++runs;
        QByteArray info("test stretch ");
        info.append(QByteArray::number(parameters.memoryKiB) + ' ' + QByteArray::number(parameters.iterations));
        QByteArray out = crypto::hkdfSha256(passphrase, salt, info, 32);
        crypto::Key key = crypto::Key::fromBytes(out);
        crypto::wipe(out);
        return key;
    }
    mutable std::atomic<int> runs{0};
};

// The variable that makes KillingDerivation end its process.
constexpr char killVariable[] = "VELMORA_KEYRING_KILL";

// The stretch runs only after the attempt was counted: killing the process there is a kill
// right after the count reached the keyring.
class KillingDerivation : public CheapDerivation {
public:
    crypto::Key derive(QByteArrayView passphrase, QByteArrayView salt,
                       const crypto::Argon2Parameters &parameters) const override
    {
        if (qEnvironmentVariableIsSet(killVariable))
            std::raise(SIGKILL);
        return CheapDerivation::derive(passphrase, salt, parameters);
    }
};

// Counts what passes through to the store beneath; the n-th write from the arming on fails.
class CountingStore : public seal::SecretStore {
public:
    explicit CountingStore(std::shared_ptr<seal::SecretStore> inner = std::make_shared<seal::MemorySecretStore>())
        : inner(std::move(inner))
    {}
    std::optional<QByteArray> read(const QString &name) override
    {
        ++reads;
        return inner->read(name);
    }
    void write(const QString &name, const QByteArray &bytes) override
    {
        ++writes;
        if (failAt > 0 && --failAt == 0)
            throw seal::SecretStoreError(seal::secretStoreMissing);
        inner->write(name, bytes);
    }
    void remove(const QString &name) override { inner->remove(name); }

    std::shared_ptr<seal::SecretStore> inner;
    int reads = 0;
    int writes = 0;
    // The write that fails, counted from 1; 0 for none.
    int failAt = 0;
};

// One file per entry, replaced in one step, so a killed writer leaves the old value or the new one.
class FileSecretStore : public seal::SecretStore {
public:
    explicit FileSecretStore(QString folder) : folder(std::move(folder)) { QDir().mkpath(this->folder); }
    std::optional<QByteArray> read(const QString &name) override
    {
        QFile file(path(name));
        if (!file.exists())
            return std::nullopt;
        if (!file.open(QIODevice::ReadOnly))
            throw seal::SecretStoreError(seal::secretStoreMissing);
        return file.readAll();
    }
    void write(const QString &name, const QByteArray &bytes) override
    {
        QSaveFile file(path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw seal::SecretStoreError(seal::secretStoreMissing);
    }
    void remove(const QString &name) override { QFile::remove(path(name)); }

private:
    QString path(const QString &name) const { return folder + u'/' + name; }
    QString folder;
};

using FakeClock = testing::FakeLimiterClock;

// The smallest cost an envelope may carry.
inline crypto::Argon2Parameters lowCost()
{
    return crypto::Argon2Parameters{65536, 3, 1, 19};
}

inline seal::FailurePolicy appPolicy()
{
    return seal::FailurePolicy{seal::FailurePolicy::decaying, 30, 600.0};
}

// A key ring over the folder, its secrets under the prefix, whose stretch ends the process when
// killVariable is set.
inline std::unique_ptr<hrsm::Keyring> killableKeyring(const QString &folder, std::shared_ptr<seal::LimiterClock> clock,
                                                      const QString &storePrefix)
{
    auto secrets = std::make_shared<seal::CredentialSecretStore>(storePrefix);
    return std::make_unique<hrsm::Keyring>(folder, std::make_shared<hrsm::SoftwareBindingStore>(secrets), secrets,
                                           std::move(clock), appPolicy(), std::make_shared<KillingDerivation>(),
                                           lowCost());
}

// A child's one unlock of (folder, PIN[, store prefix]): prints the status and the wait.
inline int unlockOnceAsChild(const QStringList &arguments, const QString &defaultPrefix)
{
    const std::unique_ptr<hrsm::Keyring> keyring = killableKeyring(
        arguments.value(0), std::make_shared<seal::SystemLimiterClock>(), arguments.value(2, defaultPrefix));
    const hrsm::Credential credential(arguments.value(1), hrsm::CredentialKind::pin);
    const hrsm::UnlockResult result = keyring->unlock(credential);
    std::printf("%d %f\n", int(result.status), result.wait.value_or(-1.0));
    std::fflush(stdout);
    return 0;
}

// Runs this test program again as the child childVariable names: what it printed, or "killed"
// when it was to end itself inside the stretch.
inline QByteArray unlockInAChild(const char *childVariable, const QStringList &arguments, bool kill)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
    if (kill)
        environment.insert(QString::fromLatin1(killVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForStarted() || !child.waitForFinished(60000))
        return "did not run";
    if (kill)
        return child.exitStatus() == QProcess::CrashExit ? QByteArray("killed") : QByteArray("not killed");
    return child.readAllStandardOutput().trimmed();
}

struct Pins {
    QString privateText = hrsm::suggestCredential(hrsm::CredentialKind::pin, {});
    QString secondText = hrsm::suggestCredential(hrsm::CredentialKind::pin, privateText);
};

} // namespace velm::testing::keyring

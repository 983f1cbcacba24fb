#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <stdexcept>

// Small named secrets that outlive the program but never lie in ordinary files: this device's
// sealing identity, the wrong-PIN records and the pinned device lists.
namespace velm::seal {

// what() is always "secret store unavailable"; code() names the failed call as the logs read it:
// 1312 without a desktop keyring (or with one that stayed locked), 87 for a value too large.
class SecretStoreError : public std::runtime_error {
public:
    explicit SecretStoreError(int code);
    int code() const { return errorCode; }

private:
    int errorCode;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // No value when the name is not stored.
    virtual std::optional<QByteArray> read(const QString &name) = 0;
    // Stores or replaces the value.
    virtual void write(const QString &name, const QByteArray &bytes) = 0;
    // Removing a name that is not stored succeeds.
    virtual void remove(const QString &name) = 0;
    // The stored names that start with the text, sorted. A store that cannot list answers with
    // none: values split over several names then leave stray parts behind after a crash.
    virtual QStringList names(const QString &startingWith);
};

// The largest value one entry keeps; a larger one is refused, never split.
inline constexpr qsizetype secretValueLimit = 2560;
inline constexpr int secretValueTooLarge = 87;
inline constexpr int secretStoreMissing = 1312;

// Each value as one entry of the desktop keyring, named prefix + "/" + name, holding the bytes as
// they are.
class CredentialSecretStore : public SecretStore {
public:
    explicit CredentialSecretStore(QString targetPrefix) : prefix(std::move(targetPrefix)) {}
    std::optional<QByteArray> read(const QString &name) override;
    void write(const QString &name, const QByteArray &bytes) override;
    void remove(const QString &name) override;
    QStringList names(const QString &startingWith) override;

private:
    QString target(const QString &name) const { return prefix + u'/' + name; }

    QString prefix;
};

// Values in memory only, for throwaway devices; never fails.
class MemorySecretStore : public SecretStore {
public:
    std::optional<QByteArray> read(const QString &name) override;
    void write(const QString &name, const QByteArray &bytes) override;
    void remove(const QString &name) override;
    QStringList names(const QString &startingWith) override;

private:
    std::mutex mutex;
    QHash<QString, QByteArray> values;
};

// The name itself, or for runs over another data folder (VELMORA_DATA_DIR set) the name + ".test-"
// + 12 hex digits of that folder, so that test runs never meet the installation's secrets.
QString secretTargetPrefix(const QString &name);

} // namespace velm::seal

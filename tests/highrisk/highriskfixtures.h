#pragma once

// What the mode's tests share: an environment over files that outlive a killed process (secrets,
// sign-ins, settings, a temporary folder), software-bound keys at the smallest stretching cost,
// and a launch as the program makes one (interrupted changes settled, then the gate).

#include "highrisk/environment.h"
#include "highrisk/gate.h"
#include "highrisk/keys/devicebinding.h"
#include "storage/credentials.h"
#include "store/core/library.h"
#include "tests/highrisk/keys/keyringfixtures.h"
#include "vault/migration.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSettings>

#include <functional>
#include <memory>
#include <variant>

namespace velm::testing::highrisk {

// Sign-ins as one file per key, each replaced in one step.
class FileTokenVault : public storage::TokenVault {
public:
    explicit FileTokenVault(QString folder) : folder(std::move(folder)) { QDir().mkpath(this->folder); }
    std::optional<storage::OAuthTokens> load(const QString &key) override
    {
        QFile file(path(key));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return storage::OAuthTokens::fromJson(file.readAll());
    }
    bool store(const QString &key, const storage::OAuthTokens &tokens) override
    {
        if (beforeWrite)
            beforeWrite();
        QSaveFile file(path(key));
        const QByteArray bytes = tokens.toJson();
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    }
    bool replace(const QString &key, const storage::OAuthTokens &tokens) override
    {
        return QFile::exists(path(key)) && store(key, tokens);
    }
    void remove(const QString &key) override
    {
        if (beforeWrite)
            beforeWrite();
        QFile::remove(path(key));
    }
    QStringList keys() override { return QDir(folder).entryList(QDir::Files); }

    std::function<void()> beforeWrite;

private:
    QString path(const QString &key) const { return folder + u'/' + key; }
    QString folder;
};

// Calls a hook before every write or removal of the store beneath.
class HookedSecretStore : public seal::SecretStore {
public:
    explicit HookedSecretStore(std::shared_ptr<seal::SecretStore> inner) : inner(std::move(inner)) {}
    std::optional<QByteArray> read(const QString &name) override { return inner->read(name); }
    void write(const QString &name, const QByteArray &bytes) override
    {
        if (beforeWrite)
            beforeWrite();
        inner->write(name, bytes);
    }
    void remove(const QString &name) override
    {
        if (beforeWrite)
            beforeWrite();
        inner->remove(name);
    }
    QStringList names(const QString &startingWith) override { return inner->names(startingWith); }

    std::shared_ptr<seal::SecretStore> inner;
    std::function<void()> beforeWrite;
};

struct TestEnvironment {
    app::highrisk::Environment environment;
    std::shared_ptr<HookedSecretStore> secrets;
    std::shared_ptr<keyring::FakeClock> clock;
    std::shared_ptr<FileTokenVault> storageTokens;
    std::shared_ptr<FileTokenVault> calendarTokens;
    // Set: the bound-key store can't be had.
    std::shared_ptr<bool> noBoundKeys = std::make_shared<bool>(false);
};

// Everything under base: "secrets", "storage-tokens", "calendar-tokens", "settings.ini", "tmp".
inline TestEnvironment makeEnvironment(const QString &base)
{
    TestEnvironment made;
    made.secrets = std::make_shared<HookedSecretStore>(
        std::make_shared<keyring::FileSecretStore>(base + QStringLiteral("/secrets")));
    made.clock = std::make_shared<keyring::FakeClock>();
    made.storageTokens = std::make_shared<FileTokenVault>(base + QStringLiteral("/storage-tokens"));
    made.calendarTokens = std::make_shared<FileTokenVault>(base + QStringLiteral("/calendar-tokens"));
    QDir().mkpath(base + QStringLiteral("/tmp"));

    app::highrisk::Environment &environment = made.environment;
    environment.secrets = made.secrets;
    environment.bindingStores = [noBound = made.noBoundKeys](std::shared_ptr<seal::SecretStore> secrets)
        -> std::shared_ptr<hrsm::DeviceBindingStore> {
        if (*noBound)
            throw std::runtime_error("no bound keys here");
        return std::make_shared<hrsm::SoftwareBindingStore>(std::move(secrets));
    };
    environment.clock = made.clock;
    environment.argon2 = keyring::lowCost();
    // The same key for the same inputs, without Argon2id's time: a kill test launches hundreds of times.
    environment.derivation = std::make_shared<keyring::CheapDerivation>();
    environment.storageTokens = made.storageTokens;
    environment.calendarTokens = made.calendarTokens;
    environment.settings = std::make_shared<QSettings>(base + QStringLiteral("/settings.ini"), QSettings::IniFormat);
    environment.tempFolder = base + QStringLiteral("/tmp");
    return made;
}

// A launch: the vault layer settles an interrupted change of the library's form, then the gate
// settles the mode's own and opens, or says the folder is plain.
inline std::unique_ptr<app::highrisk::Gate> launch(const QString &dataFolder,
                                                   const app::highrisk::Environment &environment)
{
    vault::recoverMigration(dataFolder);
    return app::highrisk::Gate::open(dataFolder, environment);
}

// Two PINs the strength rules take, the same in every process of a test.
inline const QString privatePin = QStringLiteral("583016274951");
inline const QString secondPin = QStringLiteral("927461038265");

// The library's note titles, sorted.
inline QStringList titles(store::Library &library)
{
    QStringList list;
    for (const store::NoteSummary &note : library.scopeNotes(store::Scope{}))
        list.append(note.title);
    list.sort();
    return list;
}

inline storage::OAuthTokens tokens(const QString &word)
{
    storage::OAuthTokens made;
    made.accessToken = QStringLiteral("access-") + word;
    made.refreshToken = QStringLiteral("refresh-") + word;
    made.expiresAt = 1'800'000'000'000;
    made.account = QStringLiteral("someone@example.org");
    return made;
}

} // namespace velm::testing::highrisk

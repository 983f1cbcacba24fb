#pragma once

// Places for the storage operations' tests: folders standing in for any kind of provider, an
// account each place reports, a browser sign-in the test answers, and a host that records the
// pages it was asked to open.

#include "storage/credentials.h"
#include "sync/providers/folderprovider.h"
#include "sync/service/icloudsession.h"
#include "sync/service/syncservice.h"
#include "sync/transport/storageerror.h"
#include "store/core/library.h"
#include "sync/service/storagesettings.h"
#include "tests/pythonoracle.h"
#include "tests/sync/service/servicejobs.h"
#include "tests/sync/service/synctesthost.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace velm::testing {

// A folder that answers with the account the test gave it, and can fail as a cloud would.
class AccountFolder : public sync::FolderStorageProvider {
public:
    AccountFolder(const QString &path, sync::ProviderKind kind, sync::ProviderAccount who)
        : FolderStorageProvider(path, kind), who(std::move(who))
    {
    }
    sync::ProviderAccount account() override
    {
        if (accountFailure >= 0)
            throw sync::StorageError(accountFailure);
        FolderStorageProvider::account();
        return who;
    }
    std::optional<sync::RemoteFile> read(const QString &path) override
    {
        if (offline)
            throw sync::StorageError(sync::StorageError::offline);
        return FolderStorageProvider::read(path);
    }
    // The pull's reads of many files go through read() above too, one after another.
    std::vector<sync::ReadOutcome> readMany(const QStringList &paths) override
    {
        return StorageProvider::readMany(paths);
    }
    QString write(const QString &path, const QByteArray &bytes, const sync::WriteCondition &condition) override
    {
        if (offline)
            throw sync::StorageError(sync::StorageError::offline);
        // A lost write that claims success, as a faulty service might.
        if (path.startsWith(QLatin1String("items/note/")) && dropItemWrites.fetch_sub(1) > 0)
            return revisionOf(bytes);
        return FolderStorageProvider::write(path, bytes, condition);
    }

    sync::ProviderAccount who;
    std::atomic<int> accountFailure = -1;
    std::atomic<bool> offline = false;
    std::atomic<int> dropItemWrites = 0;
};

// Each place is a folder named after its kind and root; the account is the test's to choose.
struct Places {
    QString folder(sync::ProviderKind kind, const QString &root) const
    {
        return dir.filePath(sync::providerKindText(kind) + u'-' + (root.isEmpty() ? QStringLiteral("default") : root));
    }
    std::shared_ptr<AccountFolder> provider(const storage::ProviderConfiguration &place)
    {
        const QString path = folder(place.kind, place.storageRoot.value_or(QString()));
        std::shared_ptr<AccountFolder> &made = made_[path];
        if (!made)
            made = std::make_shared<AccountFolder>(path, place.kind, account);
        // Whoever signs in now is who the place answers with.
        made->who = account;
        return made;
    }
    void install(storage::SyncService &service)
    {
        service.providerOverride = [this](const storage::ProviderConfiguration &place)
            -> std::shared_ptr<sync::StorageProvider> {
            if (place.kind == sync::ProviderKind::local)
                return nullptr;
            if (unmakeable.contains(place.kind))
                throw sync::StorageError(unmakeableError);
            return provider(place);
        };
        service.builtInKey = [this](sync::ProviderKind kind) {
            return kind == sync::ProviderKind::iCloud ? iCloudToken : QStringLiteral("test-client");
        };
    }

    QTemporaryDir dir;
    sync::ProviderAccount account{QStringLiteral("franz@example.com"), QStringLiteral("id-franz")};
    QString iCloudToken;
    QList<sync::ProviderKind> unmakeable;
    // How an unmakeable place fails: as one this copy can't serve, unless a test says otherwise.
    int unmakeableError = sync::StorageError::notConfigured;

private:
    QHash<QString, std::shared_ptr<AccountFolder>> made_;
};

// The browser's side of a sign-in: each sign-in opens its page and waits until the test lets it
// end or, unless told to ignore it, until it is cancelled.
class Browser {
public:
    std::function<storage::OAuthTokens(const storage::OAuthConfig &, const storage::SignInContext &)> signIn()
    {
        return [this](const storage::OAuthConfig &, const storage::SignInContext &context) {
            const int index = started++;
            if (context.openBrowser)
                context.openBrowser(QUrl(QStringLiteral("https://sign-in.example/%1").arg(index)));
            std::unique_lock lock(mutex);
            while (!released.count(index)) {
                if (!ignoreCancel && context.cancel && context.cancel->load())
                    throw storage::OAuthError(storage::OAuthError::cancelled);
                condition.wait_for(lock, std::chrono::milliseconds(10));
            }
            storage::OAuthTokens tokens;
            tokens.accessToken = QStringLiteral("access-%1").arg(index);
            tokens.refreshToken = QStringLiteral("refresh-%1").arg(index);
            tokens.expiresAt = 4'000'000'000'000;
            return tokens;
        };
    }
    void release(int index)
    {
        {
            std::lock_guard lock(mutex);
            released.insert(index);
        }
        condition.notify_all();
    }

    std::atomic<int> started = 0;
    std::atomic<bool> ignoreCancel = false;

private:
    std::mutex mutex;
    std::condition_variable condition;
    std::set<int> released;
};

// What a Python script kept beside the tests printed as JSON; an empty object when it failed.
inline QJsonObject pythonAnswer(const char *scriptPath, const QStringList &arguments)
{
    QFile script(QString::fromUtf8(scriptPath));
    const QString text = script.open(QIODevice::ReadOnly) ? QString::fromUtf8(script.readAll()) : QString();
    const PythonRun run = runPython(text, arguments);
    if (!run.ok)
        qWarning("%s", qPrintable(run.error));
    return QJsonDocument::fromJson(run.output).object();
}

// Records the pages it was asked to open.
class PageHost : public SyncTestHost {
public:
    using SyncTestHost::SyncTestHost;
    bool openSignInPage(const QUrl &url) override
    {
        pages.append(url);
        if (opener)
            opener(url);
        return true;
    }
    QList<QUrl> pages;
    std::function<void(const QUrl &)> opener;
};

// What a storage operation reported.
struct Outcome {
    bool done = false;
    std::optional<storage::Failure> failure;
    std::optional<storage::ProviderConfiguration> place;

    bool ended() const { return done || failure.has_value(); }
    std::function<void()> onDone()
    {
        return [this] { done = true; };
    }
    std::function<void(const storage::Failure &)> onFailure()
    {
        return [this](const storage::Failure &failed) { failure = failed; };
    }
    std::function<void(const storage::ProviderConfiguration &)> onConnected()
    {
        return [this](const storage::ProviderConfiguration &connected) {
            place = connected;
            done = true;
        };
    }
};

// A data folder with a library of some notes, a started service whose places are folders, and a
// browser the test answers.
struct StorageDevice {
    explicit StorageDevice(int notes, const std::optional<storage::StorageSettings> &chosen = std::nullopt) : host(QString())
    {
        host.path = data.filePath(QStringLiteral("velmora.sqlite3"));
        library = store::Library::open(host.path);
        for (int k = 0; k < notes; ++k)
            library->createNote({}, QStringLiteral("Note %1").arg(k));
        if (chosen)
            storage::saveStorageSettings(location(), *chosen);
        service = std::make_unique<storage::SyncService>(data.path());
        vault = std::make_shared<storage::MemoryVault>();
        service->tokenVault = vault;
        places.install(*service);
        service->oauthSignIn = browser.signIn();
        service->start(&host);
        settle();
    }
    ~StorageDevice()
    {
        service->stop();
        service.reset();
    }

    storage::StorageSettingsLocation location() const { return storage::storageSettingsPath(data.path()); }
    void settle()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!service->syncing, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!storage::SyncServiceJobs::jobRunning(*service), 20000);
    }
    // A place connected earlier: its tokens are in the vault.
    storage::ProviderConfiguration connected(sync::ProviderKind kind, const QString &credential,
                                             const std::optional<sync::ProviderAccount> &account = std::nullopt)
    {
        storage::ProviderConfiguration place;
        place.kind = kind;
        place.storageRoot = QString();
        place.credentialID = credential;
        place.account = account ? account : places.account;
        storage::OAuthTokens tokens;
        tokens.accessToken = QStringLiteral("old-") + credential;
        tokens.expiresAt = 4'000'000'000'000;
        vault->store(credential, tokens);
        return place;
    }
    int notes() const { return library->libraryStats().notes; }
    // A pass asked for by the user after the work under way: true when it brought nothing.
    bool passBringsNothing()
    {
        settle();
        const qsizetype reports = host.reports.size();
        bool passed = false;
        service->syncNow(true, [&] { passed = true; });
        return QTest::qWaitFor([&] { return passed; }, 20000) && host.reports.size() == reports;
    }

    QTemporaryDir data;
    testing::PageHost host;
    std::unique_ptr<store::Library> library;
    testing::Places places;
    testing::Browser browser;
    std::shared_ptr<storage::MemoryVault> vault;
    std::unique_ptr<storage::SyncService> service;
};

} // namespace velm::testing

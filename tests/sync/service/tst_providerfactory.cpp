/*
 * Checks how the sync service turns a kind of storage place, together with build keys, settings
 * and secrets, into OAuth configurations, providers and the sentences shown to the user. The
 * Factory fixture ties the service's hooks to plain members, so a test changes what the service is
 * told by changing a member between two calls. The address test goes furthest: it starts a
 * sign-in, catches the address meant for the browser, cancels, and has a Python process take the
 * address apart. Refusals arrive as exceptions, which a helper turns into numbers that can be
 * compared.
 */
#include "sync/service/syncservice.h"

#include "storage/accountclient.h"
#include "storage/credentials.h"
#include "storage/loopback.h"
#include "storage/oauth.h"
#include "sync/providers/boxprovider.h"
#include "sync/providers/dropboxprovider.h"
#include "sync/providers/folderprovider.h"
#include "sync/providers/icloudprovider.h"
#include "sync/providers/onedriveprovider.h"
#include "sync/service/icloudsession.h"
#include "sync/transport/storageerror.h"
#include "vault/crypto/keymanager.h"
#include "vault/crypto/primitives.h"
#include "vault/encryptingprovider.h"
#include "vault/manifeststore.h"
#include "tests/sync/service/servicejobs.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace tst_providerfactory {

using namespace velm;
using sync::ProviderKind;

namespace {

// Reads an address the way a server would: urllib.parse splits it and parse_qsl reads its query.
QJsonObject parsedByPython(const QUrl &url)
{
    QProcess python;
    // The address travels as an argument of its own, without a shell, so its ampersands and
    // percent signs arrive unchanged as sys.argv[1]. A malformed query field (strict_parsing) or a
    // repeated name (the assertion) ends Python with a nonzero exit code. Without the assertion,
    // dict(q) would keep the last of two equal names and hide the repetition.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json, sys, urllib.parse\n"
                                 "u = urllib.parse.urlsplit(sys.argv[1])\n"
                                 "q = urllib.parse.parse_qsl(u.query, keep_blank_values=True, strict_parsing=True)\n"
                                 "names = [n for n, _ in q]\n"
                                 "assert len(names) == len(set(names)), 'a parameter twice'\n"
                                 "print(json.dumps({'scheme': u.scheme, 'host': u.hostname, 'path': u.path, "
                                 "'query': dict(q)}))\n"),
                  QString::fromLatin1(url.toEncoded())});
    // A Python that can't start, one still running after 30 seconds and one that exits with an
    // error all give an empty object. The caller needs no separate check: its first comparison, of
    // the scheme with https, fails on that.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// The authorisation address a sign-in with the configuration opens; the sign-in is then cancelled.
std::optional<QUrl> openedAddress(const storage::OAuthConfig &config)
{
    // A round that ends with listenerFailed is followed by a pause of 250 ms and a new try, so a
    // port that stays busy is given up after about 20 × 250 ms = 5 seconds. Cancellation and other
    // sign-in errors leave the loop at once.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Address and flag are made anew in each round: a flag left set by an earlier round would
        // cancel the next sign-in before it had an address to report. Both are declared outside
        // the try block because the callback writes to them by reference and the handler reads the
        // address.
        std::optional<QUrl> opened;
        std::atomic<bool> cancel = false;
        sync::NetworkTransport transport;
        try {
            storage::oauth::signIn(
                config, transport,
                [&](const QUrl &url) {
                    // The address is stored before the flag is set, so whoever sees the flag also
                    // finds the address in place.
                    opened = url;
                    cancel = true;
                },
                30000, &cancel);
        } catch (const storage::OAuthError &error) {
            // Cancellation is the expected end here, since only the callback sets the flag and it
            // has stored the address by then.
            if (error.kind() == storage::OAuthError::cancelled)
                return opened;
            // An error that waiting can't cure gives no address, which the caller's QVERIFY
            // reports. Exceptions of other types aren't caught and pass through to the test.
            if (error.kind() != storage::OAuthError::listenerFailed)
                return std::nullopt;
        }
        // The fixed port is busy with another test's sign-in for a moment.
        QTest::qWait(250);
    }
    return std::nullopt;
}

// Each call makes a vault of its own from 32 fresh random bytes and a random UUID. Keys and
// manifest are taken from the same creation, so they belong together; nothing is read from an
// existing vault.
std::shared_ptr<vault::VaultManifestStore> newVault()
{
    const crypto::keymanager::ManifestAndKeys made =
        crypto::keymanager::createForRootKey(crypto::randomBytes(32), crypto::randomUuid());
    return vault::VaultManifestStore::inMemory(made.keys, made.manifest);
}

// The default credential keeps a missing credential from being the reason for a refusal, so a test
// can look at one cause at a time. Passing std::nullopt explicitly isn't the same as leaving the
// argument out: it makes a configuration without any credential.
storage::ProviderConfiguration place(ProviderKind kind, std::optional<QString> credential = QStringLiteral("k.1"))
{
    storage::ProviderConfiguration configuration;
    configuration.kind = kind;
    configuration.credentialID = std::move(credential);
    configuration.storageRoot = QStringLiteral("Library");
    return configuration;
}

// Returns the kind of the StorageError the call threw, whichever it was, or -1 when the call
// returned normally; it is the caller who compares the result with notConfigured. The message is
// written only when something was thrown, so after a normal return it still holds its old text.
// Exceptions of other types pass through.
int notConfigured(const std::function<void()> &call, QString *message = nullptr)
{
    try {
        call();
    } catch (const sync::StorageError &error) {
        if (message)
            *message = error.message();
        return error.kind();
    }
    return -1;
}

// Gives the service an account that counts as signed in without a server behind it. Sending throws
// at once, so a test that came to depend on a real answer from the account would fail rather than
// wait for the network.
class SignedIn : public storage::AccountClient {
public:
    bool isSignedIn() const override { return true; }
    QUrl baseUrl() const override { return QUrl(QStringLiteral("http://127.0.0.1:9/")); }
    sync::HttpResponse send(const sync::HttpRequest &) override { throw storage::AccountError(0); }
};

// A service without a data folder whose build keys, settings and Box secret the test sets.
struct Factory {
    // The hooks capture this, so a Factory has to stay where it was built: a copy or a moved one
    // would carry lambdas that still read the first object. They are set in the constructor's
    // body, when all members exist, although the service is declared before the members they read.
    Factory()
    {
        service.tokenVault = std::make_shared<storage::MemoryVault>();
        // QHash::value returns a default QString for a key that was never inserted, so a kind or
        // setting the test didn't mention reads as empty. The lookup happens at each call, which
        // lets a test insert, replace or clear entries after the service was built.
        service.builtInKey = [this](ProviderKind kind) { return builtIn.value(int(kind)); };
        service.settingValue = [this](const QString &key) { return settings.value(key); };
        // Box gets whatever the member holds at that moment: no value, a null string or a real
        // secret. Other kinds get no value even while a secret is set, so one fixture can serve
        // rows of different kinds.
        service.clientSecret = [this](ProviderKind kind) -> std::optional<QString> {
            if (kind != ProviderKind::box)
                return std::nullopt;
            return secret;
        };
    }
    storage::SyncService service{std::nullopt};
    QHash<int, QString> builtIn;
    QHash<QString, QString> settings;
    std::optional<QString> secret;
};

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot named like it. QFETCH finds a column by its name and type, so a column that is
// renamed or given another type has to change in both slots.
class ProviderFactoryTest : public QObject {
    Q_OBJECT

private slots:
    // The order of precedence is the build's id, then the setting, then nothing, and each
    // candidate is trimmed before it is judged. With both present, " built-in-id " gives
    // "built-in-id"; once the build's id is only spaces, the setting "  set-id \n" gives "set-id";
    // once that is blank too, there is no id.
    void builtInIdWinsOverTheSetting()
    {
        Factory factory;
        factory.settings.insert(QStringLiteral("storageBoxClientID"), QStringLiteral("  set-id \n"));
        factory.builtIn.insert(int(ProviderKind::box), QStringLiteral(" built-in-id "));
        QCOMPARE(factory.service.clientId(ProviderKind::box), QStringLiteral("built-in-id"));
        factory.builtIn.insert(int(ProviderKind::box), QStringLiteral("  "));
        QCOMPARE(factory.service.clientId(ProviderKind::box), QStringLiteral("set-id"));
        factory.settings.insert(QStringLiteral("storageBoxClientID"), QStringLiteral(" \t "));
        QCOMPARE(factory.service.clientId(ProviderKind::box), std::nullopt);

        // Each kind reads a setting under its own name, and the names don't follow one pattern:
        // Dropbox's ends in AppKey, the others in ClientID.
        factory.settings.insert(QStringLiteral("storageDropboxAppKey"), QStringLiteral("dbkey"));
        factory.settings.insert(QStringLiteral("storageOneDriveClientID"), QStringLiteral("msid"));
        QCOMPARE(factory.service.clientId(ProviderKind::dropbox), QStringLiteral("dbkey"));
        QCOMPARE(factory.service.clientId(ProviderKind::oneDrive), QStringLiteral("msid"));
        // iCloud's token is no client id.
        factory.builtIn.insert(int(ProviderKind::iCloud), QStringLiteral("token"));
        QCOMPARE(factory.service.clientId(ProviderKind::iCloud), std::nullopt);
        // The same hook supplies both sorts of value, so the entry just refused as a client id has
        // to come out here unchanged.
        QCOMPARE(factory.service.cloudKitApiToken(), QStringLiteral("token"));
    }

    // A Box configuration carries either the client secret or the relay, not both, and the secret
    // decides which. The client id is needed in either case.
    void boxSecretOrRelay()
    {
        Factory factory;
        factory.builtIn.insert(int(ProviderKind::box), QStringLiteral("box-id"));
        factory.secret = QStringLiteral("s3cret");
        std::optional<storage::OAuthConfig> config = factory.service.oauthConfig(ProviderKind::box);
        QVERIFY(config);
        QCOMPARE(config->clientSecret, QStringLiteral("s3cret"));
        QVERIFY(!config->relay);
        QCOMPARE(config->clientId, QStringLiteral("box-id"));

        // The optional now has a value, but that value is a null string. It has to count as no
        // secret: the configuration leaves clientSecret unset and takes the relay instead.
        factory.secret = QString();
        config = factory.service.oauthConfig(ProviderKind::box);
        QVERIFY(config);
        QVERIFY(!config->clientSecret);
        QVERIFY(config->relay);
        // This compares pointers, so the configuration must refer to the service's own relay and
        // not to one like it. That matters because setAccountClient gives its client to the
        // service's relay, as canUse checks.
        QCOMPARE(config->relay, factory.service.tokenRelay);
        QCOMPARE(factory.service.tokenRelay->path(), QStringLiteral("api/storage/box/token"));

        // Without its id Box gets no configuration, although the relay is still there to take the
        // secret's place.
        factory.builtIn.clear();
        QVERIFY(!factory.service.oauthConfig(ProviderKind::box));
        QVERIFY(!factory.service.oauthConfig(ProviderKind::iCloud));
    }

    // Local needs nothing; Dropbox, OneDrive and iCloud need the value registered for their kind;
    // Box needs an id and, besides that, either a secret or an account client. The builtIn column
    // is entered under the row's own kind, so it stands for an app key, a client id or a token
    // depending on the row.
    void canUse_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("builtIn");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("accountClient");
        QTest::addColumn<bool>("usable");
        QTest::newRow("local") << int(ProviderKind::local) << QString() << QString() << false << true;
        // Connecting without an app key could only fail, so Dropbox isn't offered without one.
        QTest::newRow("dropbox without a key") << int(ProviderKind::dropbox) << QString() << QString() << false << false;
        QTest::newRow("dropbox") << int(ProviderKind::dropbox) << QStringLiteral("key") << QString() << false << true;
        QTest::newRow("onedrive without an id") << int(ProviderKind::oneDrive) << QString() << QString() << false << false;
        QTest::newRow("onedrive") << int(ProviderKind::oneDrive) << QStringLiteral("id") << QString() << false << true;
        // Secret and account client are both present here, so only the missing id can explain the
        // refusal.
        QTest::newRow("box without an id") << int(ProviderKind::box) << QString() << QStringLiteral("s") << true << false;
        QTest::newRow("box with a secret") << int(ProviderKind::box) << QStringLiteral("id") << QStringLiteral("s")
                                           << false << true;
        QTest::newRow("box, relay without a client") << int(ProviderKind::box) << QStringLiteral("id") << QString()
                                                     << false << false;
        QTest::newRow("box, relay with a client") << int(ProviderKind::box) << QStringLiteral("id") << QString()
                                                  << true << true;
        QTest::newRow("icloud without a token") << int(ProviderKind::iCloud) << QString() << QString() << false << false;
        QTest::newRow("icloud") << int(ProviderKind::iCloud) << QStringLiteral("t") << QString() << false << true;
        // This row and the next supply a key and an account client and still expect a refusal,
        // which shows that these kinds are turned down for what they are and not for something
        // they lack.
        QTest::newRow("orrindale") << int(ProviderKind::orrindaleCloud) << QStringLiteral("t") << QString() << true
                                   << false;
        QTest::newRow("folder") << int(ProviderKind::folder) << QStringLiteral("t") << QString() << true << false;
    }
    void canUse()
    {
        QFETCH(int, kind);
        QFETCH(QString, builtIn);
        QFETCH(QString, secret);
        QFETCH(bool, accountClient);
        QFETCH(bool, usable);
        Factory factory;
        factory.builtIn.insert(kind, builtIn);
        // The optional is set in every row, with an empty text where the row names no secret. The
        // relay rows therefore also depend on an empty secret being treated like a missing one.
        factory.secret = secret;
        if (accountClient)
            factory.service.setAccountClient(std::make_shared<SignedIn>());
        QCOMPARE(factory.service.canUse(ProviderKind(kind)), usable);
        // Signing out of the account takes the relay's client away again.
        factory.service.setAccountClient({});
        QVERIFY(!factory.service.tokenRelay->client());
    }

    // A kind this copy can't connect for want of a key says so before the click, and where the key
    // goes when the user can give one; every kind that can be connected says nothing.
    void missingKeys_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("builtIn");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("accountClient");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("advanced"); // the sentence points to the Advanced fields
        QTest::newRow("local") << int(ProviderKind::local) << QString() << QString() << false << "" << false;
        QTest::newRow("dropbox without a key") << int(ProviderKind::dropbox) << QString() << QString() << false
                                               << "Needs an app key" << true;
        QTest::newRow("dropbox") << int(ProviderKind::dropbox) << QStringLiteral("k") << QString() << false << "" << false;
        QTest::newRow("onedrive without an id") << int(ProviderKind::oneDrive) << QString() << QString() << false
                                                << "Needs a client ID" << true;
        QTest::newRow("box without an id") << int(ProviderKind::box) << QString() << QString() << true
                                           << "Needs a client ID" << true;
        // Box is judged in two steps. A missing id is named first, even with an account client at
        // hand, as in the row above; once the id is there, a missing secret counts only while
        // there is no account client to take its place.
        QTest::newRow("box without secret or account") << int(ProviderKind::box) << QStringLiteral("id") << QString()
                                                       << false << "Needs a client secret" << true;
        QTest::newRow("box through the account") << int(ProviderKind::box) << QStringLiteral("id") << QString()
                                                 << true << "" << false;
        QTest::newRow("box with a secret") << int(ProviderKind::box) << QStringLiteral("id") << QStringLiteral("s")
                                           << false << "" << false;
        // The last column is false although a key is missing: the token comes with the build and
        // not from the user, so pointing to the settings would lead nowhere.
        QTest::newRow("icloud without a token") << int(ProviderKind::iCloud) << QString() << QString() << false
                                                << "Not in this copy" << false;
        QTest::newRow("orrindale") << int(ProviderKind::orrindaleCloud) << QString() << QString() << true << "" << false;
    }
    void missingKeys()
    {
        QFETCH(int, kind);
        QFETCH(QString, builtIn);
        QFETCH(QString, secret);
        QFETCH(bool, accountClient);
        QFETCH(QString, state);
        QFETCH(bool, advanced);
        Factory factory;
        factory.builtIn.insert(kind, builtIn);
        factory.secret = secret;
        if (accountClient)
            factory.service.setAccountClient(std::make_shared<SignedIn>());
        const QString text = factory.service.missingKeyText(ProviderKind(kind));
        QCOMPARE(factory.service.missingKeyState(ProviderKind(kind)), state);
        // Short label and full sentence appear together or not at all. The check further down runs
        // one way only: a label means the kind can't be used, but a kind without a label may still
        // be unusable, as the last row's kind is in canUse_data.
        QCOMPARE(text.isEmpty(), state.isEmpty());
        QCOMPARE(text.contains(QStringLiteral("Settings › Storage & Sync › Advanced")), advanced);
        // Said only of what can't be connected.
        if (!state.isEmpty())
            QVERIFY(!factory.service.canUse(ProviderKind(kind)));
        factory.service.setAccountClient({});
    }

    // A provider comes about when the place names a credential and the kind's key is present;
    // local is made with no key entered. Each cast looks into a temporary shared pointer, which
    // lives until the end of its statement, so the object is still there while the cast inspects
    // it.
    void providersByKind()
    {
        Factory factory;
        factory.builtIn.insert(int(ProviderKind::dropbox), QStringLiteral("dbkey"));
        factory.builtIn.insert(int(ProviderKind::oneDrive), QStringLiteral("msid"));
        factory.builtIn.insert(int(ProviderKind::box), QStringLiteral("boxid"));
        factory.builtIn.insert(int(ProviderKind::iCloud), QStringLiteral("token"));
        storage::SyncService &service = factory.service;
        QVERIFY(dynamic_cast<sync::LocalStorageProvider *>(service.makeProvider(place(ProviderKind::local)).get()));
        QVERIFY(dynamic_cast<sync::DropboxStorageProvider *>(service.makeProvider(place(ProviderKind::dropbox)).get()));
        QVERIFY(dynamic_cast<sync::OneDriveStorageProvider *>(service.makeProvider(place(ProviderKind::oneDrive)).get()));
        QVERIFY(dynamic_cast<sync::BoxStorageProvider *>(service.makeProvider(place(ProviderKind::box)).get()));
        QVERIFY(dynamic_cast<sync::ICloudStorageProvider *>(service.makeProvider(place(ProviderKind::iCloud)).get()));

        // Starts with a text of its own so that the first comparison below proves the helper
        // replaced it with the thrown error's empty message; an empty start would match even if
        // nothing had been written.
        QString message = QStringLiteral("x");
        // No credential id: nothing to sign in with, also for iCloud with its API token.
        for (const ProviderKind kind : {ProviderKind::dropbox, ProviderKind::oneDrive, ProviderKind::box, ProviderKind::iCloud}) {
            QCOMPARE(notConfigured([&] { service.makeProvider(place(kind, std::nullopt)); }, &message),
                     int(sync::StorageError::notConfigured));
            QCOMPARE(message, QString());
        }
        // Now it is the other way round: the places keep their default credential and the keys are
        // gone, so the missing key alone causes the refusal.
        factory.builtIn.clear();
        QCOMPARE(notConfigured([&] { service.makeProvider(place(ProviderKind::dropbox)); }),
                 int(sync::StorageError::notConfigured));
        QCOMPARE(notConfigured([&] { service.makeProvider(place(ProviderKind::iCloud)); }),
                 int(sync::StorageError::notConfigured));
    }

    // The service builds neither of these two kinds itself and answers notConfigured, even for a
    // place with a credential. A folder provider can come only from the override, which is how a
    // test puts a directory in the place of a cloud.
    void folderOnlyThroughTheOverride()
    {
        Factory factory;
        QTemporaryDir repository;
        for (const ProviderKind kind : {ProviderKind::folder, ProviderKind::orrindaleCloud})
            QCOMPARE(notConfigured([&] { factory.service.makeProvider(place(kind)); }),
                     int(sync::StorageError::notConfigured));
        auto folder = std::make_shared<sync::FolderStorageProvider>(repository.path());
        // The override is asked first and answers for one kind. It hands out the same shared
        // pointer each time, so the comparison below is one of identity: the service must return
        // that very provider, not a wrapper around it.
        factory.service.providerOverride = [&](const storage::ProviderConfiguration &configuration)
            -> std::shared_ptr<sync::StorageProvider> {
            return configuration.kind == ProviderKind::folder ? folder : nullptr;
        };
        QCOMPARE(factory.service.makeProvider(place(ProviderKind::folder)), folder);
        // An empty answer falls through to the factory.
        QVERIFY(dynamic_cast<sync::LocalStorageProvider *>(factory.service.makeProvider(place(ProviderKind::local)).get()));
    }

    // The same Dropbox place is made twice, before and after the vault keys are set, so the keys
    // are the only difference between the plain provider and the encrypting one. Local stays plain
    // even with keys set.
    void encryptedLibraryWrapsSyncingPlaces()
    {
        Factory factory;
        factory.builtIn.insert(int(ProviderKind::dropbox), QStringLiteral("dbkey"));
        QVERIFY(!dynamic_cast<vault::EncryptingStorageProvider *>(
            factory.service.makeSyncProvider(place(ProviderKind::dropbox)).get()));
        factory.service.setVaultKeys(newVault());
        // The result is kept in a shared pointer of its own because the next lines look inside it:
        // inner() returns a reference to the wrapped provider, which has to stay alive until its
        // type has been checked.
        auto sealed = std::dynamic_pointer_cast<vault::EncryptingStorageProvider>(
            factory.service.makeSyncProvider(place(ProviderKind::dropbox)));
        QVERIFY(sealed);
        QVERIFY(dynamic_cast<sync::DropboxStorageProvider *>(&sealed->inner()));
        QVERIFY(dynamic_cast<sync::LocalStorageProvider *>(factory.service.makeSyncProvider(place(ProviderKind::local)).get()));
    }

    // Pins down the fixed parts of each provider's endpoints, so a mistyped path shows up here and
    // not at a user's sign-in. Box differs from the others: it has a revoke address, and
    // providerOAuthConfig refuses it, so its configuration comes from boxOAuthConfig.
    void configurations()
    {
        const storage::OAuthConfig box = storage::boxOAuthConfig(QStringLiteral("id"));
        QCOMPARE(box.authorizeUrl.path(), QStringLiteral("/api/oauth2/authorize"));
        QCOMPARE(box.tokenUrl.path(), QStringLiteral("/oauth2/token"));
        QCOMPARE(box.revokeUrl->path(), QStringLiteral("/oauth2/revoke"));
        const std::optional<storage::OAuthConfig> dropbox = storage::providerOAuthConfig(ProviderKind::dropbox, QStringLiteral("id"));
        QCOMPARE(dropbox->tokenUrl.path(), QStringLiteral("/oauth2/token"));
        QVERIFY(!dropbox->revokeUrl);
        const std::optional<storage::OAuthConfig> microsoft = storage::providerOAuthConfig(ProviderKind::oneDrive, QStringLiteral("id"));
        QCOMPARE(microsoft->tokenUrl.path(), QStringLiteral("/common/oauth2/v2.0/token"));
        QVERIFY(!storage::providerOAuthConfig(ProviderKind::box, QStringLiteral("id")));
        QVERIFY(!storage::providerOAuthConfig(ProviderKind::iCloud, QStringLiteral("id")));
        // At this level no configuration holds a secret or a relay, Box's included. The service's
        // oauthConfig adds one of them to Box's, as boxSecretOrRelay shows.
        for (const storage::OAuthConfig &config : {box, *dropbox, *microsoft}) {
            QVERIFY(!config.scopeOnRefresh);
            QVERIFY(!config.clientSecret);
            QVERIFY(!config.relay);
            QCOMPARE(config.authorizeUrl.scheme(), QStringLiteral("https"));
        }
        // The closing slash is part of what is expected. When a relative URL is resolved, it
        // replaces everything after the base's last slash: "files" against /2.0/ gives /2.0/files,
        // but against /2.0 it gives /files.
        QCOMPARE(storage::boxApiUrls().first.path(), QStringLiteral("/2.0/"));
        QCOMPARE(storage::boxApiUrls().second.path(), QStringLiteral("/api/2.0/"));
        QCOMPARE(storage::dropboxApiUrls().first.path(), QStringLiteral("/2/"));
        QCOMPARE(storage::dropboxApiUrls().second.path(), QStringLiteral("/2/"));
        QCOMPARE(storage::graphApiUrl().path(), QStringLiteral("/v1.0/"));
        // Only the ending is fixed, so the part in front of it may change without breaking this
        // test.
        QVERIFY(storage::boxClientSecretTarget().endsWith(QLatin1String("/box.client-secret")));
    }

    // What the browser is sent to, read by Python as the provider would read it.
    void authorisationAddresses_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("extraName");
        QTest::addColumn<QString>("extraValue");
        QTest::addColumn<bool>("fixedRedirect");
        QTest::addColumn<bool>("pkce");
        // Box has no extra parameter, which the empty name tells the test to skip. It is also the
        // one row without PKCE.
        QTest::newRow("box") << int(ProviderKind::box) << QStringLiteral("root_readwrite") << QString() << QString()
                             << true << false;
        // The extra parameter is how Dropbox is asked for a refresh token. OneDrive is asked for
        // the same through offline_access in its scope, and its extra parameter settles how the
        // answer comes back.
        QTest::newRow("dropbox") << int(ProviderKind::dropbox)
                                 << QStringLiteral("account_info.read files.metadata.read files.content.read "
                                                   "files.content.write")
                                 << QStringLiteral("token_access_type") << QStringLiteral("offline") << true << true;
        QTest::newRow("onedrive") << int(ProviderKind::oneDrive)
                                  << QStringLiteral("openid email profile offline_access User.Read "
                                                    "Files.ReadWrite.AppFolder")
                                  << QStringLiteral("response_mode") << QStringLiteral("query") << false << true;
    }
    void authorisationAddresses()
    {
        QFETCH(int, kind);
        QFETCH(QString, scope);
        QFETCH(QString, extraName);
        QFETCH(QString, extraValue);
        QFETCH(bool, fixedRedirect);
        QFETCH(bool, pkce);
        Factory factory;
        factory.builtIn.insert(kind, QStringLiteral("client-1"));
        // Set for every row, but the fixture's hook passes it on for Box alone. It gives the check
        // for client_secret below something to find if a secret ever slipped into the address.
        factory.secret = QStringLiteral("secret");
        const std::optional<storage::OAuthConfig> config = factory.service.oauthConfig(ProviderKind(kind));
        QVERIFY(config);
        const std::optional<QUrl> opened = openedAddress(*config);
        QVERIFY(opened);
        const QJsonObject parsed = parsedByPython(*opened);
        QCOMPARE(parsed.value("scheme").toString(), QStringLiteral("https"));
        // Compared with the configuration and not with a literal, since the configurations test
        // already fixes the paths themselves.
        QCOMPARE(parsed.value("path").toString(), config->authorizeUrl.path());
        const QJsonObject query = parsed.value("query").toObject();
        QCOMPARE(query.value("client_id").toString(), QStringLiteral("client-1"));
        QCOMPARE(query.value("scope").toString(), scope);
        // The address passes through the browser, where history and logs can keep it, so the
        // secret belongs in the token request only.
        QVERIFY(!query.contains("client_secret"));
        const QString redirect = query.value("redirect_uri").toString();
        if (fixedRedirect) {
            // Sign-ins with a fixed redirect share this one port, which is why openedAddress has
            // to be ready for a busy one.
            QCOMPARE(redirect, QStringLiteral("http://127.0.0.1:53682/"));
        } else {
            // Here the port is picked at run time, so the test can only ask that there is one:
            // QUrl::port returns -1 for an address without it. Rebuilding the text from the port,
            // for example 50123, proves that nothing follows it, not even the slash that ends the
            // fixed form.
            const QUrl url(redirect);
            QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
            QVERIFY(url.port() > 0);
            QCOMPARE(url.path(), QString());
            QCOMPARE(redirect, QStringLiteral("http://127.0.0.1:%1").arg(url.port()));
        }
        if (!extraName.isEmpty())
            QCOMPARE(query.value(extraName).toString(), extraValue);
        // Both parameters go together. A name absent from the query reads as an empty string, so
        // Box's row also proves that no challenge method is sent without a challenge.
        QCOMPARE(query.contains("code_challenge"), pkce);
        QCOMPARE(query.value("code_challenge_method").toString(), pkce ? QStringLiteral("S256") : QString());
    }

    void failureTexts_data()
    {
        // An exception_ptr keeps the type of what it holds, so storage, sign-in and transport
        // errors can share one column. make_exception_ptr wraps them without the row having to
        // throw and catch.
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        const auto storageError = [](int kind, const QString &message = {}) {
            return std::make_exception_ptr(sync::StorageError(kind, message));
        };
        const auto oauthError = [](int kind, const QString &detail = {}) {
            return std::make_exception_ptr(storage::OAuthError(kind, detail));
        };
        // The kinds are plain ints because the column was declared as int: Qt Test compares the
        // type of each value with its column when the row is filled, and an enum value wouldn't
        // match.
        const int dropbox = int(ProviderKind::dropbox);
        const int box = int(ProviderKind::box);
        const int iCloud = int(ProviderKind::iCloud);
        const int oneDrive = int(ProviderKind::oneDrive);
        QTest::newRow("offline") << storageError(sync::StorageError::offline) << dropbox
                                 << QStringLiteral("Couldn't reach Dropbox. Check your internet connection and try again.");
        // A timeout from the transport layer has to read exactly like the offline error above,
        // only with the other provider's name.
        QTest::newRow("transport timeout") << std::make_exception_ptr(sync::TransportError(sync::TransportError::timedOut))
                                           << box
                                           << QStringLiteral("Couldn't reach Box. Check your internet connection and try again.");
        QTest::newRow("full") << storageError(sync::StorageError::quotaExceeded) << box
                              << QStringLiteral("Your Box storage is full.");
        // The hint is taken from the function that supplies it, so its wording can change without
        // touching this row.
        QTest::newRow("icloud refused") << storageError(sync::StorageError::permissionDenied) << iCloud
                                        << QStringLiteral("iCloud didn't let Velmora open your data from Windows. ") +
                                               storage::icloud::webAccessHint();
        QTest::newRow("unavailable") << storageError(sync::StorageError::unavailable, QStringLiteral("503 busy")) << box
                                     << QStringLiteral("Box isn't working right now. Try again later. (503 busy)");
        QTest::newRow("unavailable, no message") << storageError(sync::StorageError::unavailable) << box
                                                 << QStringLiteral("Box isn't working right now. Try again later. ()");
        // A copy without a provider's key says where the user can enter one (this build has none).
        QTest::newRow("icloud not configured")
            << storageError(sync::StorageError::notConfigured) << iCloud
            << QStringLiteral("This copy of Velmora has no iCloud API token, so it can't connect to iCloud. The token "
                              "is set with VELMORA_CLOUDKIT_API_TOKEN when Velmora is built.");
        QTest::newRow("dropbox not configured")
            << storageError(sync::StorageError::notConfigured) << dropbox
            << QStringLiteral("This build of Velmora isn't registered with Dropbox. Enter your own Dropbox app key "
                              "under Settings › Storage & Sync › Advanced.");
        QTest::newRow("onedrive not configured")
            << storageError(sync::StorageError::notConfigured) << oneDrive
            << QStringLiteral("This build of Velmora isn't registered with OneDrive. Enter your own app's OneDrive "
                              "client ID under Settings › Storage & Sync › Advanced.");
        QTest::newRow("box not configured")
            << storageError(sync::StorageError::notConfigured) << box
            << QStringLiteral("This build of Velmora isn't registered with Box. Enter your own Box app's client ID "
                              "and client secret under Settings › Storage & Sync › Advanced.");
        // The error's message works as a switch here: with the same kind, notConfigured, the word
        // "account" selects another sentence than the row above. Code that throws this error for
        // Box must keep that exact word.
        QTest::newRow("box without the account's relay")
            << storageError(sync::StorageError::notConfigured, QStringLiteral("account")) << box
            << QStringLiteral("Without its client secret, Box signs in through a Velmora account, which this copy of "
                              "Velmora can't use. Enter your Box app's client secret under Settings › Storage & Sync › "
                              "Advanced.");
        QTest::newRow("account") << storageError(sync::StorageError::accountSignInRequired) << box
                                 << QStringLiteral("Sign in to your Velmora account to use Box (Settings › Account).");
        QTest::newRow("cancelled") << oauthError(storage::OAuthError::cancelled) << box
                                   << QStringLiteral("Sign-in was cancelled.");
        QTest::newRow("wrong account") << oauthError(storage::OAuthError::wrongAccount, QStringLiteral("ada@example.com"))
                                       << oneDrive
                                       << QStringLiteral("You signed in as ada@example.com, not the account Velmora "
                                                         "uses. To use that account, choose Change Storage.");
        // The detail is the same as in the row above, yet iCloud's sentence leaves it out and
        // speaks only of another Apple Account.
        QTest::newRow("wrong apple account") << oauthError(storage::OAuthError::wrongAccount, QStringLiteral("ada@example.com"))
                                             << iCloud
                                             << QStringLiteral("You signed in with another Apple Account, not the one "
                                                               "Velmora uses. To use that account, choose Change Storage.");
        QTest::newRow("denied") << oauthError(storage::OAuthError::denied) << dropbox
                                << QStringLiteral("Access wasn't allowed in Dropbox, so nothing was changed.");
        QTest::newRow("listener") << oauthError(storage::OAuthError::listenerFailed) << box
                                  << QStringLiteral("Velmora couldn't receive Box's answer. If another copy of Velmora "
                                                    "is signing in, close it and try again.");
        // Conflict has no sentence of its own. It falls to the general one, which carries the
        // kind's name and the message in its brackets: conflict and 412 become "conflict(412)".
        QTest::newRow("conflict is generic") << storageError(sync::StorageError::conflict, QStringLiteral("412")) << box
                                             << QStringLiteral("Couldn't connect to Box. Try again. (conflict(412))");
        QTest::newRow("state mismatch") << oauthError(storage::OAuthError::stateMismatch) << dropbox
                                        << QStringLiteral("Couldn't connect to Dropbox. Try again. (sign-in state)");
        // A null exception_ptr must not be rethrown, as std::rethrow_exception requires one that
        // holds an exception. failureText therefore has to recognise it and still give a usable
        // sentence.
        QTest::newRow("nothing") << std::exception_ptr() << dropbox
                                 << QStringLiteral("Couldn't connect to Dropbox. Try again. (unknown)");
    }
    void failureTexts()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(int, kind);
        QFETCH(QString, text);
        QCOMPARE(storage::failureText(error, ProviderKind(kind)), text);
    }
};

// The macro stands inside the namespace, so the class needs no qualification. Because the Q_OBJECT
// class is defined in a .cpp file, its moc output is included after it, where the class is
// complete.
VELM_TEST_MAIN(ProviderFactoryTest)

#include "tst_providerfactory.moc"

} // namespace tst_providerfactory

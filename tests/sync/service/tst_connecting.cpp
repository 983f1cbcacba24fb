/*
 * Checks how the service turns a sign-in into a connected place, and what it leaves behind when
 * that fails, is cancelled or is not allowed. A connection runs from connectProvider to a page
 * held open by the test browser; once that is released, the tokens go to the vault, the place is
 * tested, and one of the two callbacks gets the result. The service has a single signInState,
 * signInUrl and signInCancel, so overlapping sign-ins must not clear each other's values. Further
 * tests ask whether a place holds a library and check that a busy service refuses changes.
 */
#include "sync/service/syncservice.h"

#include "storage/builtinclients.h"
#include "storage/credentials.h"
#include "sync/service/storagesettings.h"
#include "tests/sync/service/servicejobs.h"
#include "tests/sync/service/storagefixture.h"
#include "tests/testmain.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace tst_connecting {

using namespace velm;
using storage::SyncServiceJobs;
using testing::Outcome;

namespace {

// A service without a data folder whose places are folders and whose browser the test answers.
struct Connecting {
    // The body runs once all fields exist, so the fakes can be hooked into a finished service.
    // They have to be in place before the first call that signs in or makes a provider. The vault
    // is kept here as well, so a test can look at the tokens the service stored.
    Connecting() : host(QString())
    {
        vault = std::make_shared<storage::MemoryVault>();
        service.tokenVault = vault;
        places.install(service);
        service.oauthSignIn = browser.signIn();
        SyncServiceJobs::setHost(service, &host);
    }
    // The service was given a plain pointer to the host, so the pointer is taken back before the
    // fields are destroyed.
    ~Connecting() { SyncServiceJobs::setHost(service, nullptr); }

    testing::Places places;
    testing::Browser browser;
    testing::PageHost host;
    std::shared_ptr<storage::MemoryVault> vault;
    // Declared last and so destroyed first, while the places, the browser and the host it calls
    // still exist.
    storage::SyncService service{std::nullopt};
};

} // namespace

// Each slot builds its own service and vault, so no sign-in or token carries over to another test
// or row.
class ConnectingTest : public QObject {
    Q_OBJECT

private slots:
    // Kinds that have no sign-in, and iCloud without the build's token, fail before any thread
    // starts, with the kind's own sentence, and store nothing.
    void refusesWithoutSigningIn_data()
    {
        // The kind travels through the table as an int and is cast back for the call. The sentence
        // is a fragment that the whole message has to contain.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("local") << int(sync::ProviderKind::local) << QStringLiteral("isn't registered with Local");
        QTest::newRow("folder") << int(sync::ProviderKind::folder) << QStringLiteral("isn't registered with Folder");
        QTest::newRow("iCloud") << int(sync::ProviderKind::iCloud) << QStringLiteral("has no iCloud API token");
        QTest::newRow("box without the account") << int(sync::ProviderKind::box)
                                                 << QStringLiteral("Box signs in through a Velmora account");
    }
    void refusesWithoutSigningIn()
    {
        QFETCH(int, kind);
        QFETCH(QString, sentence);
        Connecting c;
        // Taking the client secret away is what makes the Box row fail; the other rows have causes
        // of their own.
        c.service.clientSecret = [](sync::ProviderKind) { return std::nullopt; };
        Outcome outcome;
        c.service.connectProvider(sync::ProviderKind(kind), outcome.onConnected(), outcome.onFailure());
        // Checked without waiting, as the refusal must be delivered before connectProvider
        // returns.
        QVERIFY(outcome.failure);
        QVERIFY2(outcome.failure->message.contains(sentence), qPrintable(outcome.failure->message));
        QVERIFY(outcome.failure->storageError());
        QCOMPARE(SyncServiceJobs::detachedCount(c.service), 0);
        QCOMPARE(c.browser.started.load(), 0);
        QVERIFY(!c.service.signInState);
        QVERIFY(c.vault->keys().isEmpty());
    }

    // A successful connection: the page is shown while the browser is open, the place is tested
    // with a probe that is cleaned away, and the place comes back with a fresh credential id, an
    // empty root, the app folder and the account the provider named.
    void connectsAPlace()
    {
        Connecting c;
        // Collects the progress values in order. Each pairs the kind with a stage, 0 while the
        // page is open and 1 for the step after it; an empty value means that no sign-in is under
        // way.
        QList<std::optional<std::pair<sync::ProviderKind, int>>> stages;
        QObject::connect(&c.service, &storage::SyncService::changed, [&] {
            // The signal can fire without a new stage, so a value equal to the last one recorded
            // is skipped.
            if (stages.isEmpty() || stages.back() != c.service.signInState)
                stages.append(c.service.signInState);
        });
        Outcome outcome;
        c.service.connectProvider(sync::ProviderKind::dropbox, outcome.onConnected(), outcome.onFailure());
        // The browser is still held at this point, so the checks up to the release look at a
        // sign-in in progress.
        QTRY_VERIFY(c.service.signInUrl.has_value());
        QCOMPARE(*c.service.signInUrl, QUrl(QStringLiteral("https://sign-in.example/0")));
        QCOMPARE(c.host.pages, QList<QUrl>{QUrl(QStringLiteral("https://sign-in.example/0"))});
        QCOMPARE(c.service.signInState, std::make_pair(sync::ProviderKind::dropbox, 0));
        c.browser.release(0);
        QTRY_VERIFY(outcome.ended());
        QVERIFY2(!outcome.failure, qPrintable(outcome.failure ? outcome.failure->message : QString()));
        const storage::ProviderConfiguration &place = *outcome.place;
        QCOMPARE(place.kind, sync::ProviderKind::dropbox);
        QCOMPARE(place.storageRoot, std::optional<QString>(QString()));
        // The id is the kind, a dot and a part that differs for each connection, so the test can
        // compare no more than the start.
        QVERIFY(place.credentialID && place.credentialID->startsWith(QStringLiteral("dropbox.")));
        // The expected folder depends on the build: an identifier that is blank after trimming
        // must come back as no app folder at all, not as an empty name.
        const QString appFolder = storage::builtInAppIdentifier().trimmed();
        QCOMPARE(place.appFolder, appFolder.isEmpty() ? std::nullopt : std::optional<QString>(appFolder));
        QCOMPARE(place.account, c.places.account);
        QCOMPARE(c.vault->keys(), QStringList{*place.credentialID});
        QCOMPARE(c.vault->load(*place.credentialID)->accessToken, QStringLiteral("access-0"));
        // All three progress fields are cleared together, or the next connection would begin with
        // the page or the cancel handle of a finished one.
        QVERIFY(!c.service.signInState);
        QVERIFY(!c.service.signInUrl);
        QVERIFY(!c.service.signInCancel);
        QCOMPARE(stages.back(), std::nullopt);
        // Stage 1 can pass between two looks of a polling macro, so it is searched for in the
        // recorded list.
        QVERIFY(stages.contains(std::make_pair(sync::ProviderKind::dropbox, 1)));
        // Hidden files are listed as well, because the check file's name, .velm-check, starts with
        // a dot and would otherwise go unnoticed if it were left behind.
        QCOMPARE(QDir(c.places.folder(sync::ProviderKind::dropbox, QString())).entryList(QDir::Files | QDir::Hidden),
                 QStringList());
    }

    // Cancelling after the browser already delivered the tokens still ends the sign-in as
    // cancelled, and nothing stays in the vault.
    void cancelAfterTheTokensArrived()
    {
        Connecting c;
        // Makes the test browser hand over its tokens even though the sign-in was cancelled, so
        // the service has to notice the cancel itself.
        c.browser.ignoreCancel = true;
        Outcome outcome;
        c.service.connectProvider(sync::ProviderKind::dropbox, outcome.onConnected(), outcome.onFailure());
        QTRY_COMPARE(c.browser.started.load(), 1);
        // The order matters: cancelling before the release means that the tokens arrive in a
        // sign-in that has already been given up.
        c.service.cancelSignIn();
        c.browser.release(0);
        QTRY_VERIFY(outcome.ended());
        QVERIFY(outcome.failure);
        QCOMPARE(outcome.failure->message, QStringLiteral("Sign-in was cancelled."));
        QVERIFY(outcome.failure->oauthError());
        // The kind lets a caller tell a cancel from a real failure without reading the message.
        QCOMPARE(outcome.failure->oauthError()->kind(), int(storage::OAuthError::cancelled));
        QVERIFY(c.vault->keys().isEmpty());
        QVERIFY(!c.service.signInState);
    }

    // Two connections of one kind get two credential ids; the one whose place can't be written
    // removes its own tokens and leaves the other's.
    void twoConnectionsKeepTheirOwnTokens()
    {
        Connecting c;
        Outcome first;
        c.service.connectProvider(sync::ProviderKind::dropbox, first.onConnected(), first.onFailure());
        // Nothing waits for the browser to start here, so the release may come before the sign-in
        // asks for it; the index ties the two together.
        c.browser.release(0);
        QTRY_VERIFY(first.ended());
        QVERIFY(first.place);

        // Set once the first connection has succeeded, so it is the second one that meets the
        // denied permission.
        c.places.provider(*first.place)->accountFailure = sync::StorageError::permissionDenied;
        Outcome second;
        // This has to come before the call that logs. Qt Test then swallows the warning once, and
        // fails the test if it never appears.
        QTest::ignoreMessage(QtWarningMsg, "PROVIDER_CONNECT_FAILED dropbox permissionDenied");
        c.service.connectProvider(sync::ProviderKind::dropbox, second.onConnected(), second.onFailure());
        c.browser.release(1);
        QTRY_VERIFY(second.ended());
        QVERIFY(second.failure);
        QCOMPARE(second.failure->message, QStringLiteral("Dropbox didn't let Velmora write its folder."));
        // The failed connection had received tokens too, so a clean-up by kind instead of by
        // credential id would show here as a missing first entry.
        QCOMPARE(c.vault->keys(), QStringList{*first.place->credentialID});
    }

    // Whether a place holds a library: a readable descriptor says yes; no descriptor, a network
    // that is down and a kind that can't be made all say no.
    void holdsLibrary_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("expected");
        QTest::newRow("descriptor") << QStringLiteral("descriptor") << true;
        QTest::newRow("empty") << QStringLiteral("empty") << false;
        QTest::newRow("offline") << QStringLiteral("offline") << false;
        QTest::newRow("unmakeable") << QStringLiteral("unmakeable") << false;
    }
    void holdsLibrary()
    {
        QFETCH(QString, situation);
        QFETCH(bool, expected);
        Connecting c;
        storage::ProviderConfiguration place;
        place.kind = sync::ProviderKind::oneDrive;
        place.credentialID = QStringLiteral("oneDrive.1");
        const auto provider = c.places.provider(place);
        // Three of the four rows have a descriptor. The offline and unmakeable rows therefore
        // expect false although a library is there: what can't be read counts as no. The write
        // comes before the provider goes offline.
        if (situation != QLatin1String("empty"))
            provider->write(QStringLiteral("velm.json"), QByteArrayLiteral("{}"), sync::WriteCondition{});
        provider->offline = situation == QLatin1String("offline");
        if (situation == QLatin1String("unmakeable"))
            c.places.unmakeable.append(place.kind);
        // Stays empty until the callback runs, which keeps an answer of false apart from no answer
        // yet.
        std::optional<bool> answer;
        c.service.holdsLibrary(place, [&](bool found) { answer = found; });
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, expected);
    }

    // A sign-in that was cancelled and replaced by a newer one ends without touching the newer
    // one's progress: the newer one can still finish, or be cancelled itself.
    void newerSignInOutlivesTheOlder_data()
    {
        QTest::addColumn<bool>("cancelNewer");
        QTest::newRow("completes") << false;
        QTest::newRow("cancels") << true;
    }
    void newerSignInOutlivesTheOlder()
    {
        QFETCH(bool, cancelNewer);
        Connecting c;
        // Keeps the older sign-in open in the browser after its cancel, so that the two overlap.
        c.browser.ignoreCancel = true;
        Outcome older;
        c.service.connectProvider(sync::ProviderKind::dropbox, older.onConnected(), older.onFailure());
        QTRY_VERIFY(c.service.signInUrl.has_value());
        // Cancelling frees the service for another sign-in at once, although the older one has not
        // ended yet.
        c.service.cancelSignIn();
        Outcome newer;
        c.service.connectProvider(sync::ProviderKind::oneDrive, newer.onConnected(), newer.onFailure());
        // The address ends in the index of the sign-in, so a 1 shows that the newer one has taken
        // over the shared fields.
        QTRY_COMPARE(c.service.signInUrl, std::optional<QUrl>(QUrl(QStringLiteral("https://sign-in.example/1"))));

        // The older sign-in ends while the newer one is still open. Its clean-up must recognise
        // that the state, the address and the cancel handle are no longer its own.
        c.browser.release(0);
        QTRY_VERIFY(older.ended());
        QCOMPARE(older.failure->message, QStringLiteral("Sign-in was cancelled."));
        QCOMPARE(c.service.signInState, std::make_pair(sync::ProviderKind::oneDrive, 0));
        QCOMPARE(c.service.signInUrl, std::optional<QUrl>(QUrl(QStringLiteral("https://sign-in.example/1"))));
        QVERIFY(c.service.signInCancel);

        // This works only if the older sign-in left the cancel handle alone; otherwise the call
        // would have nothing to act on and the newer one's tokens would be stored.
        if (cancelNewer)
            c.service.cancelSignIn();
        c.browser.release(1);
        QTRY_VERIFY(newer.ended());
        if (cancelNewer) {
            QVERIFY(newer.failure && newer.failure->oauthError());
            QVERIFY(c.vault->keys().isEmpty());
        } else {
            QVERIFY(newer.place);
            QCOMPARE(c.vault->keys(), QStringList{*newer.place->credentialID});
        }
        QVERIFY(!c.service.signInState);
        QVERIFY(!c.service.signInUrl);
    }

    // In High-Risk Security Mode every storage-changing operation refuses at once, with no cause,
    // and nothing is stored or signed in to.
    void busyStorageRefusesEveryChange_data()
    {
        QTest::addColumn<QString>("operation");
        for (const char *name : {"connectProvider", "adopt", "addRedundantStorage", "migrate", "reconnect", "startOver"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void busyStorageRefusesEveryChange()
    {
        QFETCH(QString, operation);
        QTemporaryDir data;
        storage::ProviderConfiguration current;
        current.kind = sync::ProviderKind::dropbox;
        current.credentialID = QStringLiteral("dropbox.1");
        // Saved before the service is constructed, so the service starts with a choice that a
        // refused operation could damage.
        storage::saveStorageSettings(storage::storageSettingsPath(data.path()), storage::makeStorageSettings(current));
        // The file is read inside a lambda so that it is closed again before the service starts.
        // Comparing raw bytes also catches a rewrite that has the same meaning.
        const QByteArray before = [&] {
            QFile file(storage::storageSettingsPath(data.path()).file);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        testing::Places places;
        testing::Browser browser;
        storage::SyncService service(data.path());
        auto vault = std::make_shared<storage::MemoryVault>();
        service.tokenVault = vault;
        places.install(service);
        service.oauthSignIn = browser.signIn();
        // Switched on last, once the service is fully set up, so that the flag is the reason for
        // each refusal that follows.
        service.storageBusy = true;

        storage::ProviderConfiguration other;
        other.kind = sync::ProviderKind::box;
        other.credentialID = QStringLiteral("box.1");
        Outcome outcome;
        // A name added to the table needs a branch of its own here, because one that matches
        // nothing falls through to startOver.
        if (operation == QLatin1String("connectProvider"))
            service.connectProvider(sync::ProviderKind::dropbox, outcome.onConnected(), outcome.onFailure());
        else if (operation == QLatin1String("adopt"))
            service.adopt(other, false, outcome.onDone(), outcome.onFailure());
        else if (operation == QLatin1String("addRedundantStorage"))
            service.addRedundantStorage(sync::ProviderKind::box, outcome.onDone(), outcome.onFailure());
        else if (operation == QLatin1String("migrate"))
            service.migrate(other, false, [&](const sync::MigrationSummary &) { outcome.done = true; }, outcome.onFailure());
        else if (operation == QLatin1String("reconnect"))
            service.reconnect(outcome.onDone(), outcome.onFailure());
        else
            service.startOver(outcome.onDone(), outcome.onFailure());
        QVERIFY(outcome.failure);
        QCOMPARE(outcome.failure->message, QStringLiteral("Storage can't be changed right now."));
        QVERIFY(!outcome.failure->cause);
        QVERIFY(!outcome.done);
        // Something that must not happen can't be awaited, so the event loop runs for a moment to
        // let a late sign-in or job show up in the counts below.
        QTest::qWait(20);
        QCOMPARE(browser.started.load(), 0);
        QCOMPARE(SyncServiceJobs::detachedCount(service), 0);
        QCOMPARE(service.storage()->primary, current);
        QFile file(storage::storageSettingsPath(data.path()).file);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }
};

VELM_TEST_MAIN(ConnectingTest)

#include "tst_connecting.moc"

} // namespace tst_connecting

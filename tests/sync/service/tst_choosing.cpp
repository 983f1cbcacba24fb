/*
 * Puts a sync service on a test device through the choice of where notes are stored: taking a
 * first place, adding and dropping a redundant copy, signing in again, starting over, and saving
 * over a damaged file. Apart from the damaged-file test, each test builds a Device and hands the
 * service the callbacks of an Outcome, which records how the call ended. Calls that work in the
 * background are awaited with the QTRY macros, while early refusals are checked right after the
 * call. The checks then hold the service's own state against the settings file, the token vault
 * and the library's sync meta, because a change has to reach all of them.
 */
#include "sync/service/syncservice.h"

#include "storage/credentials.h"
#include "store/core/library.h"
#include "sync/pass/syncengine.h"
#include "sync/service/storagesettings.h"
#include "tests/pythonoracle.h"
#include "tests/sync/service/servicejobs.h"
#include "tests/sync/service/storagefixture.h"
#include "tests/testmain.h"
#include "vault/encryptingprovider.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace tst_choosing {

using namespace velm;
using storage::SyncServiceJobs;
using testing::Outcome;

namespace {

using Device = testing::StorageDevice;

// The files of the storage choice as Python's json reads them; no file holds any of the tokens.
QJsonObject storageFiles(const QString &folder, const QStringList &tokens)
{
    // The folder goes first and the tokens follow as further arguments; with an empty list, as the
    // damaged-file test passes, the folder is the sole argument.
    return testing::pythonAnswer(VELMORA_STORAGE_FILES_CHECK, QStringList{folder} + tokens);
}

} // namespace

// Qt Test runs the private slots one by one, and a slot ending in _data fills the table for its
// namesake, which then runs once per row. The class has no fields, so no state passes from one
// slot or row to the next.
class ChoosingTest : public QObject {
    Q_OBJECT

private slots:
    // An empty library adopts a place at once, without a copy; the choice is saved.
    void adoptingWithAnEmptyLibrary()
    {
        // Before the device: its service says it changed once more as it stops.
        bool sawAdoption = false;
        // The argument is the number of notes in the device's library. Locals are destroyed in
        // reverse order, so the flag that the lambda captures by reference is still alive while
        // the device goes down.
        Device d(0);
        // The |= makes the flag stick: an adoption state that came and went between two checks is
        // still noticed at the end.
        QObject::connect(d.service.get(), &storage::SyncService::changed, [&] { sawAdoption |= d.service->adoption.has_value(); });
        const storage::ProviderConfiguration place = d.connected(sync::ProviderKind::dropbox, QStringLiteral("dropbox.a"));
        // The repository an encrypted library synced before its storage setting was lost: taken as
        // it is, the new place must not be refused as that repository's impostor.
        const QString kept = vault::repositoryIdKey(QStringLiteral("primary"));
        // Written before the adoption starts, so its absence afterwards shows that adopting
        // removed it.
        d.library->setSyncMeta(kept, QStringLiteral("0E984725-C51C-4BF4-9960-E1C80E27ABA0"));
        Outcome outcome;
        d.service->adopt(place, false, outcome.onDone(), outcome.onFailure());
        QTRY_VERIFY(outcome.ended());
        QVERIFY(outcome.done);
        QVERIFY(!d.library->syncMeta(kept));
        QVERIFY(!sawAdoption);
        // Compared in the service here and read back from disk next, since a choice held in memory
        // alone would be lost at the next start.
        QCOMPARE(d.service->storage()->primary, place);
        QCOMPARE(storage::loadStorageSettings(d.location()).settings.primary, place);
        QVERIFY(d.service->primaryProvider());
    }

    // With notes, the adoption shows the copy's phase and counts; the copy becomes the primary's
    // state, so the next pass has nothing to bring.
    void adoptingWithNotesCopiesThem()
    {
        // Before the device: its service says it changed once more as it stops.
        QList<storage::MigrationState> seen;
        Device d(50);
        QObject::connect(d.service.get(), &storage::SyncService::changed, [&] {
            // The signal also fires when no adoption runs, so the optional is tested first. The
            // state is copied out because the service has cleared its own by the time the checks
            // run.
            if (d.service->adoption)
                seen.append(*d.service->adoption);
        });
        const storage::ProviderConfiguration place = d.connected(sync::ProviderKind::dropbox, QStringLiteral("dropbox.a"));
        Outcome outcome;
        d.service->adopt(place, false, outcome.onDone(), outcome.onFailure());
        // The limit is an upper bound and not a delay: the macro returns as soon as the outcome
        // has ended. The default of five seconds could be too short for copying 50 notes.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 60000);
        QVERIFY2(outcome.done, qPrintable(outcome.failure ? outcome.failure->message : QString()));
        QVERIFY(!seen.isEmpty());
        // The first state a listener gets must already name the copying phase and the destination,
        // so progress can be shown from the first signal on.
        QCOMPARE(seen.front().phase, sync::MigrationPhase::copying);
        QCOMPARE(seen.front().to, place);
        // One state with the full count is enough, because earlier ones may come before the items
        // are counted. It asks for at least 50, so items other than the notes may be part of the
        // total.
        QVERIFY(std::any_of(seen.begin(), seen.end(), [](const storage::MigrationState &s) { return s.itemsTotal >= 50; }));
        QVERIFY(!d.service->adoption);
        // This record belongs to the sync state of the target called primary. Its presence shows
        // that the copy's state was taken over, and the next check shows the effect.
        QVERIFY(d.library->syncMeta(QStringLiteral("primary.pushed")).has_value());
        QVERIFY(d.passBringsNothing());
        QCOMPARE(d.service->status.kind, storage::SyncStatus::Kind::synced);
    }

    // A place that holds another library: refused unless the caller allows adding to it.
    void adoptingAnotherLibrary_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::newRow("refused") << false;
        QTest::newRow("allowed") << true;
    }
    void adoptingAnotherLibrary()
    {
        QFETCH(bool, allow);
        Device d(3);
        const storage::ProviderConfiguration place = d.connected(sync::ProviderKind::oneDrive, QStringLiteral("oneDrive.a"));
        {
            // The inner scope releases the other library and then deletes its folder, in that
            // order because the folder was declared first. What remains of it is what it wrote to
            // the place.
            QTemporaryDir otherDir;
            auto other = store::Library::open(otherDir.filePath(QStringLiteral("other.sqlite3")));
            other->createNote({}, QStringLiteral("Theirs"));
            sync::SyncOptions options;
            options.target = QStringLiteral("primary");
            // The engine and the provider pointer are temporaries that live until the end of this
            // statement, so the raw pointer stays valid for the whole run. The place must hold the
            // other library before adopt is called.
            sync::SyncEngine(other.get(), d.places.provider(place).get(), options).run();
        }
        Outcome outcome;
        d.service->adopt(place, allow, outcome.onDone(), outcome.onFailure());
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 60000);
        // A refusal must leave no trace: no choice in the service, no adoption state and no
        // settings file.
        if (!allow) {
            QVERIFY(outcome.failure);
            QCOMPARE(outcome.failure->message,
                     QStringLiteral("That place already holds other Velmora notes. Nothing was switched; choose it "
                                    "again to add your notes to them."));
            QVERIFY(!d.service->storage());
            QVERIFY(!d.service->adoption);
            QVERIFY(!QFile::exists(d.location().file));
        } else {
            QVERIFY(outcome.done);
            QCOMPARE(d.service->storage()->primary, place);
            // The device's 3 notes plus the one called Theirs make 4. The count is awaited because
            // the other library's note may arrive after the adoption has reported that it is done.
            QTRY_COMPARE_WITH_TIMEOUT(d.notes(), 4, 20000);
        }
    }

    // A redundant copy at the primary's own place is refused and its new tokens removed; another
    // place becomes the copy and is written by the pass that follows.
    void redundantCopy_data()
    {
        QTest::addColumn<bool>("samePlace");
        QTest::newRow("the primary's place") << true;
        QTest::newRow("another place") << false;
    }
    void redundantCopy()
    {
        QFETCH(bool, samePlace);
        Device d(2);
        const storage::ProviderConfiguration primary = d.connected(sync::ProviderKind::box, QStringLiteral("box.a"));
        // The primary is set directly instead of being adopted, and the device is settled first,
        // so work started by this step does not mix with the redundant copy's.
        d.service->applySettings(storage::makeStorageSettings(primary));
        d.settle();
        // Box is refused before any sign-in when there is no client secret, and the same-place row
        // has to get as far as signing in.
        d.service->clientSecret = [](sync::ProviderKind) { return std::optional<QString>(QStringLiteral("secret")); };
        if (!samePlace)
            d.places.account = sync::ProviderAccount{QStringLiteral("other@example.com"), QStringLiteral("id-other")};
        Outcome outcome;
        d.service->addRedundantStorage(samePlace ? sync::ProviderKind::box : sync::ProviderKind::dropbox,
                                       outcome.onDone(), outcome.onFailure());
        // The test browser holds a sign-in open until release is called with its index, counted
        // from 0, so the test decides when the sign-in completes.
        QTRY_COMPARE(d.browser.started.load(), 1);
        d.browser.release(0);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 60000);
        if (samePlace) {
            QVERIFY(outcome.failure);
            QCOMPARE(outcome.failure->message,
                     QStringLiteral("That is where your notes already are. Choose another place for the copy."));
            // The refused sign-in had already brought tokens, so the vault must be back to the
            // primary's single entry.
            QCOMPARE(d.vault->keys(), QStringList{QStringLiteral("box.a")});
            QVERIFY(!d.service->storage()->secondary);
        } else {
            QVERIFY2(outcome.done, qPrintable(outcome.failure ? outcome.failure->message : QString()));
            QVERIFY(d.service->storage()->secondary);
            QCOMPARE(d.service->storage()->secondary->account, d.places.account);
            QVERIFY(d.service->redundantStatus);
            QCOMPARE(d.service->redundantStatus->kind, storage::SyncStatus::Kind::synced);
            QCOMPARE(storage::loadStorageSettings(d.location()).settings.secondary, d.service->storage()->secondary);

            // Removal takes effect within the call: the choice, the status and the tokens are
            // checked directly after it, with no event loop run in between.
            d.service->removeRedundantStorage();
            QVERIFY(!d.service->storage()->secondary);
            QVERIFY(!d.service->redundantStatus);
            QCOMPARE(d.vault->keys(), QStringList{QStringLiteral("box.a")});
        }
    }

    // iCloud can't hold a copy: refused before any sign-in with a sentence about the copy.
    void redundantCopyOfAKindThatCantHoldOne()
    {
        Device d(0);
        d.service->useLocalStorage();
        // With a token set, a refusal for a missing iCloud API token is ruled out, so the sentence
        // below has to come from the rule about copies.
        d.places.iCloudToken = QStringLiteral("api-token");
        Outcome outcome;
        d.service->addRedundantStorage(sync::ProviderKind::iCloud, outcome.onDone(), outcome.onFailure());
        // Not awaited: the failure has to arrive inside the call itself.
        QVERIFY(outcome.failure);
        QCOMPARE(outcome.failure->message, QStringLiteral("iCloud can't hold a redundant copy. Choose another place."));
        QCOMPARE(d.browser.started.load(), 0);
    }

    // Signing in again: another account is refused and the old tokens stay; without an account id
    // any account is taken; the temporary entry never stays.
    void reconnecting_data()
    {
        QTest::addColumn<QString>("knownId");
        QTest::addColumn<bool>("accepted");
        // The known id belongs to the saved choice, while the sign-in reports id-other in each
        // row. So id-franz differs and is refused, id-other matches, and the last row has no id to
        // compare, which lets the account through.
        QTest::newRow("another account") << QStringLiteral("id-franz") << false;
        QTest::newRow("the same account") << QStringLiteral("id-other") << true;
        QTest::newRow("no account id") << QString() << true;
    }
    void reconnecting()
    {
        QFETCH(QString, knownId);
        QFETCH(bool, accepted);
        Device d(0);
        const storage::ProviderConfiguration primary = d.connected(
            sync::ProviderKind::oneDrive, QStringLiteral("oneDrive.a"),
            sync::ProviderAccount{QStringLiteral("franz@example.com"),
                                  knownId.isEmpty() ? std::nullopt : std::optional<QString>(knownId)});
        d.service->applySettings(storage::makeStorageSettings(primary));
        d.settle();
        // Set after the primary was connected, so the saved choice keeps its account and the new
        // sign-in alone reports this one. The label must reach the failure message unchanged,
        // angle brackets included.
        d.places.account = sync::ProviderAccount{QStringLiteral("Other <b>One</b>"), QStringLiteral("id-other")};
        Outcome outcome;
        d.service->reconnect(outcome.onDone(), outcome.onFailure());
        QTRY_COMPARE(d.browser.started.load(), 1);
        d.browser.release(0);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 20000);
        // The list of ids is the same in both outcomes, since reconnecting keeps the credential
        // id. The tokens behind it tell them apart: access-0 comes from the first browser sign-in,
        // and old-oneDrive.a was there before.
        QCOMPARE(d.vault->keys(), QStringList{QStringLiteral("oneDrive.a")});
        if (accepted) {
            QVERIFY2(outcome.done, qPrintable(outcome.failure ? outcome.failure->message : QString()));
            QCOMPARE(d.vault->load(QStringLiteral("oneDrive.a"))->accessToken, QStringLiteral("access-0"));
        } else {
            QVERIFY(outcome.failure);
            QCOMPARE(outcome.failure->message,
                     QStringLiteral("You signed in as Other <b>One</b>, not the account Velmora uses. To use that "
                                    "account, choose Change Storage."));
            QCOMPARE(d.vault->load(QStringLiteral("oneDrive.a"))->accessToken, QStringLiteral("old-oneDrive.a"));
        }
    }

    // Starting over is refused while a move copies, allowed once it failed: the old choice is kept
    // aside, no token of its places stays, and the files hold no token.
    void startingOver()
    {
        Device d(1);
        const storage::ProviderConfiguration primary = d.connected(sync::ProviderKind::dropbox, QStringLiteral("dropbox.a"));
        const storage::ProviderConfiguration copy =
            d.connected(sync::ProviderKind::oneDrive, QStringLiteral("oneDrive.b"),
                        sync::ProviderAccount{QStringLiteral("b"), QStringLiteral("id-b")});
        d.service->applySettings(storage::makeStorageSettings(primary, copy));
        d.settle();
        // Copied by value, because starting over clears the service's choice and the file set
        // aside is later compared with it.
        const storage::StorageSettings chosen = *d.service->storage();

        // Planting the state by hand holds the move in its copying phase without running one.
        d.service->migration = storage::MigrationState(primary, copy, sync::MigrationPhase::copying);
        Outcome refused;
        d.service->startOver(refused.onDone(), refused.onFailure());
        QVERIFY(refused.failure);
        QCOMPARE(refused.failure->message, QStringLiteral("Wait for the sync under way to finish, then try again."));
        QCOMPARE(refused.failure->storageError()->kind(), int(sync::StorageError::conflict));

        // Nothing but the phase changes between the two calls, so it alone turns the refusal into
        // success.
        d.service->migration->phase = sync::MigrationPhase::failed;
        Outcome outcome;
        d.service->startOver(outcome.onDone(), outcome.onFailure());
        QTRY_VERIFY(outcome.ended());
        QVERIFY(outcome.done);
        QVERIFY(!d.service->storage());
        QVERIFY(!d.service->migration);
        QCOMPARE(d.service->status.kind, storage::SyncStatus::Kind::onThisPc);
        QVERIFY(d.vault->keys().isEmpty());
        QVERIFY(!d.service->primaryProvider());
        QVERIFY(!d.library->syncMeta(QStringLiteral("primary.pushed")));
        // The device stores each place's token as old- plus its credential id, so these are the
        // strings that the files must not contain.
        const QJsonObject files =
            storageFiles(d.data.path(), {QStringLiteral("old-dropbox.a"), QStringLiteral("old-oneDrive.b")});
        QVERIFY(!files.value("files").toObject().contains(QStringLiteral("storage.json")));
        QCOMPARE(files.value("files").toObject().value(QStringLiteral("storage.previous.json")).toObject(), chosen.toJson());
    }

    // A choice saved over a damaged file leaves exactly one dated damaged copy beside it.
    void savingOverADamagedFile()
    {
        // There is no Device here, because the damaged file has to exist before the service is
        // constructed.
        QTemporaryDir data;
        QFile damaged(storage::storageSettingsPath(data.path()).file);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // The text breaks off after the key, so it is not valid JSON and the load reports a
        // failure.
        damaged.write("{\"primary\": ");
        damaged.close();
        storage::SyncService service(data.path());
        service.tokenVault = std::make_shared<storage::MemoryVault>();
        QCOMPARE(service.storageLoad().status, storage::StorageSettingsLoad::failed);
        service.useLocalStorage();
        const QJsonObject files = storageFiles(data.path(), {});
        QCOMPARE(files.value("damaged").toArray().size(), 1);
        QCOMPARE(files.value("files").toObject().value(QStringLiteral("storage.json")).toObject().value("primary").toObject().value("kind").toString(),
                 QStringLiteral("local"));
        // Local storage equals a default-made configuration, so this also shows that no account or
        // credential is attached to it.
        QCOMPARE(service.storage()->primary, storage::ProviderConfiguration{});
    }
};

// The moc output is included below because the Q_OBJECT class is defined in a source file; without
// it the class's meta object would be missing at link time.
VELM_TEST_MAIN(ChoosingTest)

#include "tst_choosing.moc"

} // namespace tst_choosing

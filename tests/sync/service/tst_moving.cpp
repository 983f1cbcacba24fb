/*
 * Tests moving a library from one storage place to another through SyncService::migrate. Most
 * tests build a StorageDevice, sync it with an old place, run a Move and then compare the
 * service's state, the saved settings file, the token vault and the library's sync records, which
 * have to agree. Failures are provoked by faults or foreign notes at the destination. For a kill
 * in mid-move, killedWhileMoving starts this same test program again with moveChild, which kills
 * itself at a given step, and then opens the child's data as the next start would.
 */
#include "sync/service/syncservice.h"

#include "storage/credentials.h"
#include "store/core/library.h"
#include "sync/migration/migrationengine.h"
#include "sync/pass/syncengine.h"
#include "sync/service/storagesettings.h"
#include "tests/pythonoracle.h"
#include "tests/sync/service/servicejobs.h"
#include "tests/sync/service/storagefixture.h"
#include "tests/testmain.h"
#include "vault/crypto/keymanager.h"
#include "vault/crypto/primitives.h"
#include "vault/encryptingprovider.h"
#include "vault/manifeststore.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <csignal>

namespace tst_moving {

using namespace velm;
using storage::SyncServiceJobs;
using testing::Outcome;
using Device = testing::StorageDevice;

namespace {

// The text a start is expected to give a move that was cut off before the switch, both in the
// service and in the settings file.
const QString interrupted = QStringLiteral("The change of storage was interrupted.");

// The root is a bare name such as "old"; the providerOverride of the killed-move tests puts it
// under their temporary directory. Parent and child build their places here, so the configurations
// compare equal across the two processes.
storage::ProviderConfiguration folderPlace(const QString &root)
{
    storage::ProviderConfiguration place;
    place.kind = sync::ProviderKind::folder;
    place.storageRoot = root;
    return place;
}

// What Python finds in a folder repository for the library's notes.
QJsonObject repositoryCheck(const QString &folder, const QStringList &noteIds)
{
    // The folder goes first and the note ids follow as separate arguments. A check outside the C++
    // sync code means that a mistake shared by its writer and reader can't hide a missing note.
    return testing::pythonAnswer(VELMORA_MOVED_CHECK, QStringList{folder} + noteIds);
}

QStringList noteIds(store::Library &library)
{
    QStringList ids;
    for (const store::SyncItemRef &item : library.allSyncItems())
        if (item.kind == sync::Kind::note)
            ids.append(item.id);
    return ids;
}

// Runs a move the way the tests want it: the outcome, and the move's states as the service showed them.
struct Move {
    Outcome outcome;
    std::optional<sync::MigrationSummary> summary;
    void run(storage::SyncService &service, const storage::ProviderConfiguration &target, bool allowOther = false)
    {
        service.migrate(
            target, allowOther,
            [this](const sync::MigrationSummary &done) {
                summary = done;
                outcome.done = true;
            },
            outcome.onFailure());
        // On a timeout this macro returns from run() alone, not from the test, so callers still
        // have to check the outcome. Either a success or a failure ends the wait.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 60000);
    }
};

} // namespace

class MovingTest : public QObject {
    Q_OBJECT

private slots:
    // A move between two places: copied, proved, switched; the old place's tokens go, the next
    // pass has nothing to bring, and the old repository is left as it was.
    void movesTheLibrary()
    {
        Device d(20);
        const storage::ProviderConfiguration old = d.connected(sync::ProviderKind::dropbox, QStringLiteral("dropbox.a"));
        d.service->applySettings(storage::makeStorageSettings(old));
        d.settle();
        storage::ProviderConfiguration target = d.connected(sync::ProviderKind::oneDrive, QStringLiteral("oneDrive.b"));
        QList<sync::MigrationPhase> phases;
        QString moveId;
        // The proof's count as the window last saw it before the switch.
        std::pair<int, int> verified{-1, -1};
        // Connected before the move begins so that the first phase is seen. After a successful
        // move the service holds no migration any more, which is why the id, the phases and the
        // count are copied out while it runs.
        QObject::connect(d.service.get(), &storage::SyncService::changed, [&] {
            if (d.service->migration)
                moveId = d.service->migration->id;
            // Overwritten at each signal during the check, so the last report wins. If none came,
            // the pair stays at -1 and the demand for at least 20 items fails.
            if (d.service->migration && d.service->migration->phase == sync::MigrationPhase::verifying)
                verified = {d.service->migration->itemsDone, d.service->migration->itemsTotal};
            // Only a change of phase is recorded. A phase can still appear more than once in the
            // list, since pulling and copying may take turns.
            if (d.service->migration && (phases.isEmpty() || phases.back() != d.service->migration->phase))
                phases.append(d.service->migration->phase);
        });
        Move move;
        move.run(*d.service, target);
        QVERIFY2(move.outcome.done, qPrintable(move.outcome.failure ? move.outcome.failure->message : QString()));
        QVERIFY(move.summary->items >= 20);
        QCOMPARE(phases.front(), sync::MigrationPhase::pulling);
        // The window is handed the engine's reports newest-only, a few dozen a second, so a copy
        // of twenty notes can begin and end between two of them (the engine's own test holds it
        // to every phase). What the window does see keeps the move's order: pulls and pushes
        // alternate until the check of the copy begins, and from there the move only goes on.
        for (qsizetype i = 1; i < phases.size(); ++i) {
            // Pairs that start before verifying are skipped. From verifying on each phase must be
            // greater than the one before it: verifying then committing passes, while a return
            // from verifying to an earlier phase fails.
            if (phases.at(i - 1) >= sync::MigrationPhase::verifying)
                QVERIFY2(phases.at(i) > phases.at(i - 1), qPrintable(QStringLiteral("%1 after %2")
                                                                         .arg(int(phases.at(i)))
                                                                         .arg(int(phases.at(i - 1)))));
        }
        QCOMPARE(phases.back(), sync::MigrationPhase::committing);
        QVERIFY(verified.second >= 20);
        QCOMPARE(verified.first, verified.second);
        QCOMPARE(d.service->storage()->primary, target);
        QVERIFY(!d.service->migration);
        // Memory and file are checked separately, because the file is what the next start will
        // read: the new place must be saved there and the finished move must be gone from it.
        QVERIFY(!storage::loadStorageSettings(d.location()).settings.migration);
        QCOMPARE(storage::loadStorageSettings(d.location()).settings.primary, target);
        QCOMPARE(d.vault->keys(), QStringList{QStringLiteral("oneDrive.b")});
        QVERIFY(d.library->syncMeta(QStringLiteral("primary.pushed")));
        // The copy's state became the primary's.
        QVERIFY(!moveId.isEmpty());
        // The id has to be known first: with an empty one the key would name no real move, and its
        // absence would prove nothing.
        QVERIFY(!d.library->syncMeta(QStringLiteral("migration-") + moveId + QStringLiteral(".pushed")));
        QVERIFY(d.passBringsNothing());
        const QJsonObject check =
            repositoryCheck(d.places.folder(sync::ProviderKind::oneDrive, QString()), noteIds(*d.library));
        QCOMPARE(check.value("missing").toArray().size(), 0);
    }

    // Moving to where the library already is writes nothing.
    void movingToTheSamePlace()
    {
        Device d(1);
        const storage::ProviderConfiguration old = d.connected(sync::ProviderKind::dropbox, QStringLiteral("dropbox.a"));
        d.service->applySettings(storage::makeStorageSettings(old));
        d.settle();
        // The file's bytes are taken before the move and compared afterwards, which also catches a
        // rewrite that leaves the settings equal in meaning but different in text.
        const QByteArray before = [&] {
            QFile file(d.location().file);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        storage::ProviderConfiguration same = old;
        // Only the credential differs. A new sign-in to the same place doesn't make it another
        // place, so the move has to be turned down.
        same.credentialID = QStringLiteral("dropbox.again");
        Move move;
        move.run(*d.service, same);
        QCOMPARE(move.outcome.failure->message, QStringLiteral("The move didn't finish. Nothing was switched."));
        QFile file(d.location().file);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        // Unlike the failures further down, this one leaves no failed move behind to be dismissed.
        QVERIFY(!d.service->migration);
    }

    // Failures before the switch: the old place stays and syncs again, the move is recorded as
    // failed with its sentence, and the target's tokens are released.
    void failuresLeaveTheOldChoice_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("three items missing") << QStringLiteral("drop")
                                             << QStringLiteral("The copy couldn't be verified (3 items missing). "
                                                               "Nothing was switched.");
        QTest::newRow("offline while copying") << QStringLiteral("offline")
                                               << QStringLiteral("The connection was lost. Nothing was switched.");
        QTest::newRow("another library") << QStringLiteral("other")
                                         << QStringLiteral("That place already holds other Velmora notes. Nothing was "
                                                           "switched; choose it again to add your notes to them.");
    }
    void failuresLeaveTheOldChoice()
    {
        QFETCH(QString, fault);
        QFETCH(QString, sentence);
        Device d(10);
        const storage::ProviderConfiguration old = d.connected(sync::ProviderKind::dropbox, QStringLiteral("dropbox.a"));
        d.service->applySettings(storage::makeStorageSettings(old));
        d.settle();
        const storage::ProviderConfiguration target = d.connected(sync::ProviderKind::box, QStringLiteral("box.b"));
        const auto destination = d.places.provider(target);
        // Three dropped item writes are what the row's sentence counts as "3 items missing", so
        // the number here and the one in the sentence must change together.
        if (fault == QLatin1String("drop"))
            destination->dropItemWrites = 3;
        else if (fault == QLatin1String("offline"))
            destination->offline = true;
        else {
            // An unrelated library syncs one note to the destination first, under the same target
            // name "primary" that a real device would use. The library and its directory go at the
            // end of this block; what it wrote stays at the destination.
            QTemporaryDir otherDir;
            auto other = store::Library::open(otherDir.filePath(QStringLiteral("other.sqlite3")));
            other->createNote({}, QStringLiteral("Theirs"));
            sync::SyncOptions options;
            options.target = QStringLiteral("primary");
            sync::SyncEngine(other.get(), destination.get(), options).run();
        }
        // Has to come before the move, as it applies to messages still to come. The test also
        // fails if the warning never appears, so this line checks that the failure is logged. The
        // pattern fixes only the start of the text.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^MIGRATION_FAILED ")));
        Move move;
        move.run(*d.service, target);
        QVERIFY(move.outcome.failure);
        QCOMPARE(move.outcome.failure->message, sentence);
        QCOMPARE(d.service->storage()->primary, old);
        QVERIFY(d.service->migration);
        QCOMPARE(d.service->migration->phase, sync::MigrationPhase::failed);
        QCOMPARE(d.service->migration->failure, std::optional<QString>(sentence));
        const storage::StorageSettings saved = storage::loadStorageSettings(d.location()).settings;
        QCOMPARE(saved.primary, old);
        QCOMPARE(saved.migration->phase, sync::MigrationPhase::failed);
        // One key left means two things: the target's tokens were released, and those of the old
        // place, which is still in use, were kept.
        QCOMPARE(d.vault->keys(), QStringList{QStringLiteral("dropbox.a")});
        QVERIFY(d.service->primaryProvider());
        QVERIFY(d.service->status.kind != storage::SyncStatus::Kind::movingNotes);

        // The failed move can be dismissed; the file then names none.
        d.service->dismissFailedMove();
        QVERIFY(!d.service->migration);
        QVERIFY(!storage::loadStorageSettings(d.location()).settings.migration);
        QCOMPARE(storage::loadStorageSettings(d.location()).settings.primary, old);

        // Starting over is allowed once the move failed.
        Outcome over;
        d.service->startOver(over.onDone(), over.onFailure());
        QTRY_VERIFY(over.ended());
        QVERIFY(over.done);
    }

    // A move that meets encryption on one side says what it found: an encrypted library's move
    // into another library's place, and a readable library's into a place of encrypted notes.
    void encryptionMetOnTheWay_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("encrypted into another library's place")
            << true
            << QStringLiteral("That place already holds other Velmora notes. Nothing was switched; choose an empty place "
                              "for your encrypted notes.");
        QTest::newRow("readable into encrypted notes")
            << false << QStringLiteral("Notes there are encrypted, and this library isn't. Nothing was switched.");
    }
    void encryptionMetOnTheWay()
    {
        QFETCH(bool, encrypted);
        QFETCH(QString, sentence);
        Device d(4);
        // Each call makes a new random root key and id, so vaults from two calls have nothing in
        // common.
        const auto vaultOf = [] {
            const crypto::keymanager::ManifestAndKeys made =
                crypto::keymanager::createForRootKey(crypto::randomBytes(32), crypto::randomUuid());
            return vault::VaultManifestStore::inMemory(made.keys, made.manifest);
        };
        // The keys are handed over before the settings are applied, so the service already has
        // them when the old place gets its first sync.
        if (encrypted)
            d.service->setVaultKeys(vaultOf());
        const storage::ProviderConfiguration old = d.connected(sync::ProviderKind::dropbox, QStringLiteral("dropbox.a"));
        d.service->applySettings(storage::makeStorageSettings(old));
        d.settle();
        const storage::ProviderConfiguration target = d.connected(sync::ProviderKind::box, QStringLiteral("box.b"));
        const auto destination = d.places.provider(target);
        QTemporaryDir otherDir;
        auto other = store::Library::open(otherDir.filePath(QStringLiteral("other.sqlite3")));
        other->createNote({}, QStringLiteral("Theirs"));
        sync::SyncOptions options;
        options.target = QStringLiteral("primary");
        // The foreign library is the opposite of the one under test: readable when ours is
        // encrypted, encrypted when ours is readable. In the second case the engine writes through
        // the sealing provider, which is given its ledger and a prepared repository before the
        // run.
        if (encrypted) {
            sync::SyncEngine(other.get(), destination.get(), options).run();
        } else {
            vault::EncryptingStorageProvider sealed(destination, vaultOf());
            sealed.setLedger(other.get());
            sealed.prepareRepository();
            sync::SyncEngine(other.get(), &sealed, options).run();
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^MIGRATION_FAILED ")));
        Move move;
        move.run(*d.service, target);
        QVERIFY(move.outcome.failure);
        QCOMPARE(move.outcome.failure->message, sentence);
        QCOMPARE(d.service->storage()->primary, old);
        QCOMPARE(d.vault->keys(), QStringList{QStringLiteral("dropbox.a")});
        // Still four: the note "Theirs" at the destination wasn't pulled in, which would have made
        // five.
        QCOMPARE(d.notes(), 4);
    }

    // Moving to this PC: no copy, the old place read to the end, the primary's state forgotten.
    void movingToThisPc()
    {
        Device d(5);
        const storage::ProviderConfiguration old = d.connected(sync::ProviderKind::dropbox, QStringLiteral("dropbox.a"));
        d.service->applySettings(storage::makeStorageSettings(old));
        d.settle();
        // Makes sure the record exists before the move, so that its absence afterwards shows the
        // move removed it.
        QVERIFY(d.library->syncMeta(QStringLiteral("primary.pushed")));
        Move move;
        // A default-constructed configuration stands for this PC: no provider and no credential.
        move.run(*d.service, storage::ProviderConfiguration{});
        QVERIFY2(move.outcome.done, qPrintable(move.outcome.failure ? move.outcome.failure->message : QString()));
        QCOMPARE(d.service->storage()->primary, storage::ProviderConfiguration{});
        QVERIFY(!d.library->syncMeta(QStringLiteral("primary.pushed")));
        QVERIFY(d.vault->keys().isEmpty());
        QVERIFY(!d.service->primaryProvider());
        QCOMPARE(d.service->status.kind, storage::SyncStatus::Kind::onThisPc);
        QCOMPARE(d.notes(), 5);
    }

    // Moving to the place of the redundant copy: the new choice has no copy, and the old copy's
    // tokens go with the old primary's.
    void movingToTheRedundantPlace()
    {
        Device d(3);
        const storage::ProviderConfiguration old = d.connected(sync::ProviderKind::dropbox, QStringLiteral("dropbox.a"));
        const storage::ProviderConfiguration copy =
            d.connected(sync::ProviderKind::oneDrive, QStringLiteral("oneDrive.b"));
        d.service->applySettings(storage::makeStorageSettings(old, copy));
        d.settle();
        // The target is the copy's place under a credential of its own, as after a second sign-in.
        // The tokens are duplicated under the new key so that it has an entry in the vault. At the
        // end only that key may remain: the old primary's and the old copy's are both gone.
        storage::ProviderConfiguration target = copy;
        target.credentialID = QStringLiteral("oneDrive.c");
        d.vault->store(QStringLiteral("oneDrive.c"), *d.vault->load(QStringLiteral("oneDrive.b")));
        Move move;
        move.run(*d.service, target);
        QVERIFY2(move.outcome.done, qPrintable(move.outcome.failure ? move.outcome.failure->message : QString()));
        QCOMPARE(d.service->storage()->primary, target);
        QVERIFY(!d.service->storage()->secondary);
        QCOMPARE(d.vault->keys(), QStringList{QStringLiteral("oneDrive.c")});
    }

    // A move killed at each step: the next start shows the old choice with the interruption, or
    // the finished switch; every note is there and the next pass leaves none out of the repository.
    void killedWhileMoving_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("switched");
        QTest::newRow("pulling") << QStringLiteral("pulling") << false;
        QTest::newRow("copying") << QStringLiteral("copying") << false;
        QTest::newRow("verifying") << QStringLiteral("verifying") << false;
        // The row names the state the child dies in. When the service shows committing, the file
        // must already name the new place, so the next start finds the switch made. "renamed" is a
        // later point within the same phase.
        QTest::newRow("switch saved") << QStringLiteral("committing") << true;
        QTest::newRow("state renamed, move still in the file") << QStringLiteral("renamed") << true;
    }
    void killedWhileMoving()
    {
        QFETCH(QString, step);
        QFETCH(bool, switched);
        constexpr int notes = 30;
        QTemporaryDir data;
        QTemporaryDir places;
        const QString path = data.filePath(QStringLiteral("velmora.sqlite3"));
        const storage::ProviderConfiguration old = folderPlace(QStringLiteral("old"));
        const storage::ProviderConfiguration target = folderPlace(QStringLiteral("new"));
        {
            // This block closes the library and finishes the first sync before the child process
            // opens the same database file.
            auto library = store::Library::open(path);
            for (int k = 0; k < notes; ++k) {
                const QString id = library->createNote({}, QStringLiteral("Note %1").arg(k)).id;
                Q_UNUSED(id);
                // Notes 0, 5, 10, 15, 20 and 25 bring an attachment, each with different bytes.
                // That makes six blobs, the notes / 5 compared at the end.
                if (k % 5 == 0) {
                    QBuffer buffer;
                    buffer.setData(QByteArray("attachment ") + QByteArray::number(k));
                    buffer.open(QIODevice::ReadOnly);
                    library->addResource(buffer, QStringLiteral("a.bin"), QString(), QString(), QString());
                }
            }
            sync::FolderStorageProvider first(places.filePath(QStringLiteral("old")));
            sync::SyncOptions options;
            options.target = QStringLiteral("primary");
            sync::SyncEngine(library.get(), &first, options).run();
            // Written directly, without a service, so the child starts as a device that already
            // syncs with "old".
            storage::saveStorageSettings(storage::storageSettingsPath(data.path()), storage::makeStorageSettings(old));
        }

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELMORA_MOVE_CHILD"), step);
        environment.insert(QStringLiteral("VELMORA_MOVE_DATA"), data.path());
        environment.insert(QStringLiteral("VELMORA_MOVE_PLACES"), places.path());
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The child is this same executable, told to run moveChild alone. The step and the two
        // directories reach it through the environment set above.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("sync/service/tst_moving"), QStringLiteral("moveChild")});
        QVERIFY(child.waitForFinished(120000));
        // The child has to die by a signal. If its move ended, or moveChild was skipped, it would
        // exit normally and this check would fail instead of testing an ordinary finish.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        testing::SyncTestHost host(path);
        storage::SyncService service(data.path());
        service.tokenVault = std::make_shared<storage::MemoryVault>();
        const QString root = places.path();
        // Maps a folder place to a directory under the temporary root, so "new" becomes
        // places/new. moveChild uses the same mapping; the two must stay alike, or parent and
        // child would look at different repositories.
        service.providerOverride = [root](const storage::ProviderConfiguration &place) -> std::shared_ptr<sync::StorageProvider> {
            if (place.kind != sync::ProviderKind::folder)
                return nullptr;
            return std::make_shared<sync::FolderStorageProvider>(root + u'/' + place.storageRoot.value_or(QString()));
        };
        // Checked before start(): the old choice and the interruption are already known from
        // loading the settings, without any sync.
        if (!switched) {
            QCOMPARE(service.storage()->primary, old);
            QCOMPARE(service.migration->phase, sync::MigrationPhase::failed);
            QCOMPARE(service.migration->failure, std::optional<QString>(interrupted));
        }
        service.start(&host);
        // After a switch the rest of the commit is finished by this start, so the wait also covers
        // the move's removal. Without a switch the failed move stays on record, and waiting for it
        // to go would time out.
        QTRY_VERIFY_WITH_TIMEOUT(!service.syncing && !SyncServiceJobs::jobRunning(service) &&
                                     (!switched || !service.migration),
                                 30000);
        const storage::StorageSettings saved = storage::loadStorageSettings(storage::storageSettingsPath(data.path())).settings;
        if (switched) {
            QCOMPARE(service.storage()->primary, target);
            QVERIFY(!saved.migration);
            QCOMPARE(saved.primary, target);
        } else {
            QCOMPARE(saved.primary, old);
            QCOMPARE(saved.migration->failure, std::optional<QString>(interrupted));
        }
        bool passed = false;
        service.syncNow(true, [&] { passed = true; });
        QTRY_VERIFY_WITH_TIMEOUT(passed, 30000);
        // Stopped before the library is opened a second time for counting, so the counts are taken
        // when the service is no longer at work on it.
        service.stop();
        auto library = store::Library::open(path);
        // Exactly 30: a lost note would give fewer, and one brought back twice under a new id
        // would give more.
        QCOMPARE(library->libraryStats().notes, notes);
        const QStringList ids = noteIds(*library);
        QCOMPARE(ids.size(), notes);
        // The repository examined is the one the library now uses, "new" after a switch and "old"
        // otherwise. It must hold all the notes and six readable attachments, whatever the kill
        // left half done.
        const QJsonObject check = repositoryCheck(places.filePath(switched ? QStringLiteral("new") : QStringLiteral("old")), ids);
        QCOMPARE(check.value("missing").toArray(), QJsonArray());
        QCOMPARE(check.value("badBlobs").toArray(), QJsonArray());
        QCOMPARE(check.value("blobs").toInt(), notes / 5);
    }

    // The child of killedWhileMoving: moves its library from "old" to "new" and dies at the step
    // it was given. Skipped when run on its own.
    void moveChild()
    {
        const QString step = qEnvironmentVariable("VELMORA_MOVE_CHILD");
        // An ordinary run of the whole test program also reaches this slot, where no step is set.
        if (step.isEmpty())
            QSKIP("run by killedWhileMoving");
        const QString data = qEnvironmentVariable("VELMORA_MOVE_DATA");
        const QString root = qEnvironmentVariable("VELMORA_MOVE_PLACES");
        const QString path = data + QStringLiteral("/velmora.sqlite3");
        testing::SyncTestHost host(path);
        storage::SyncService service(data);
        service.tokenVault = std::make_shared<storage::MemoryVault>();
        service.providerOverride = [root](const storage::ProviderConfiguration &place) -> std::shared_ptr<sync::StorageProvider> {
            if (place.kind != sync::ProviderKind::folder)
                return nullptr;
            return std::make_shared<sync::FolderStorageProvider>(root + u'/' + place.storageRoot.value_or(QString()));
        };
        service.start(&host);
        // The first sync is over before the handler is connected and the move begins, so the kill
        // can't fall into the work of the start.
        QTRY_VERIFY_WITH_TIMEOUT(!service.syncing && !SyncServiceJobs::jobRunning(service), 30000);
        const std::optional<sync::MigrationPhase> phase = storage::migrationPhaseFromText(step);
        bool waiting = false;
        // Runs inside the service's own signal, so the process dies at the moment the state is
        // shown. SIGKILL can't be caught: no destructor runs and no pending write is completed.
        QObject::connect(&service, &storage::SyncService::changed, [&] {
            if (!service.migration || waiting)
                return;
            if (phase && service.migration->phase == *phase)
                std::raise(SIGKILL);
            if (step == QLatin1String("renamed") && service.migration->phase == sync::MigrationPhase::committing) {
                // Further signals may arrive during committing; the flag keeps them from setting
                // up a second poll.
                waiting = true;
                // Once the commit's library step ran, and before its completion saves the file.
                const QString marker = QStringLiteral("migration-") + service.migration->id + QStringLiteral(".pushed");
                // Runs once the signal handler has returned, hence the captures by value. It opens
                // the library anew and looks every millisecond until the marker is gone, the sign
                // that the copy's records were renamed. While it loops, this thread handles no
                // other events, so a completion queued to it can't save the file first.
                QTimer::singleShot(0, [path, marker] {
                    auto own = store::Library::open(path);
                    while (own->syncMeta(marker))
                        QThread::msleep(1);
                    std::raise(SIGKILL);
                });
            }
        });
        bool ended = false;
        // Success and failure both count as an end, because either one means the kill didn't
        // happen. The QFAIL below then makes the child exit normally, which the parent's check for
        // a crash reports.
        service.migrate(folderPlace(QStringLiteral("new")), false, [&](const sync::MigrationSummary &) { ended = true; },
                        [&](const storage::Failure &) { ended = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ended, 60000);
        QFAIL("the move ended without reaching its step");
    }
};

VELM_TEST_MAIN(MovingTest)

#include "tst_moving.moc"

} // namespace tst_moving

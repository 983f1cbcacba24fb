/*
 * Checks what the sync service makes of a finished pass: the status and its words, the waiting
 * times, the log lines and what the host is told. Most of the tests build a SyncOutcome by hand
 * with failedPass or goodPass and give it to a Bench, whose service runs no pass and reads a clock
 * the test owns, so exact times can be compared. The two conflict tests use Conflicted instead,
 * with a real library, a folder as storage and a started service, and wait for its jobs to end.
 * One test calls failureDetail directly, without a service.
 */
#include "sync/service/syncservice.h"

#include "sync/service/icloudsession.h"
#include "storage/credentials.h"
#include "storage/oauth.h"
#include "store/core/library.h"
#include "store/core/storeerror.h"
#include "sync/providers/folderprovider.h"
#include "sync/transport/storageerror.h"
#include "vault/crypto/keymanager.h"
#include "vault/crypto/primitives.h"
#include "vault/encryptingprovider.h"
#include "vault/manifeststore.h"
#include "tests/sync/service/servicejobs.h"
#include "tests/sync/service/synctesthost.h"
#include "tests/testmain.h"

#include <QTemporaryDir>
#include <QTest>

namespace tst_syncoutcomes {

using namespace velm;
using storage::SyncOutcome;
using storage::SyncServiceJobs;
using storage::SyncStatus;

namespace {

// In milliseconds, as the expected times show: a provider delay of 2.5 s must end at start + 2500.
constexpr qint64 start = 1'800'000'000'000;

// Takes values of any copyable type, not only exception classes, so that a test can also hand over
// an int, which a handler for std::exception doesn't catch.
template <typename Error>
std::exception_ptr failure(Error error)
{
    return std::make_exception_ptr(std::move(error));
}

// A pass that tried the primary storage and failed. primarySummary is left as SyncOutcome makes
// it, and conflicts gets an empty list, so no conflict has a part in the resulting status.
SyncOutcome failedPass(std::exception_ptr error, int pending = 0)
{
    SyncOutcome outcome;
    outcome.primaryAttempted = true;
    outcome.primaryError = std::move(error);
    outcome.pendingChanges = pending;
    outcome.conflicts = QList<store::SyncConflict>{};
    return outcome;
}

// A pass whose primary storage succeeded: the summary is present even when it counts nothing.
// Callers add what they test on top, such as a secondary error or a change of the vault's secrets.
SyncOutcome goodPass(int pulled = 0, int pending = 0)
{
    SyncOutcome outcome;
    outcome.primaryAttempted = true;
    outcome.primarySummary = sync::SyncReport{};
    outcome.primarySummary->pulled = pulled;
    outcome.pendingChanges = pending;
    outcome.conflicts = QList<store::SyncConflict>{};
    return outcome;
}

// A data folder whose "storage.json" names Dropbox (and a redundant copy when asked), a service
// over it whose clock the test moves, and a window-less host; no pass runs.
struct Bench {
    // The settings must be on disk before the service is made over the same folder, since the
    // tests rely on it knowing its storage: the expected messages name Dropbox, or Box for a copy
    // of that kind.
    explicit Bench(std::optional<sync::ProviderKind> secondaryKind = std::nullopt) : host(QString())
    {
        storage::ProviderConfiguration first;
        first.kind = sync::ProviderKind::dropbox;
        first.credentialID = QStringLiteral("dropbox.1");
        std::optional<storage::ProviderConfiguration> second;
        if (secondaryKind) {
            second = storage::ProviderConfiguration{};
            second->kind = *secondaryKind;
            second->credentialID = QStringLiteral("copy.1");
        }
        storage::saveStorageSettings(storage::storageSettingsPath(dir.path()),
                                     storage::makeStorageSettings(first, second));
        service = std::make_unique<storage::SyncService>(dir.path());
        service->tokenVault = std::make_shared<storage::MemoryVault>();
        // The lambda reads now through this at each call, so a test moves the time by writing to
        // now, and a Bench has to stay at the address where it was built.
        service->clock = [this] { return now; };
        // The host is put in directly, without start(), which Conflicted uses to get a first pass
        // going.
        SyncServiceJobs::setHost(*service, &host);
    }

    void hand(SyncOutcome outcome) { SyncServiceJobs::handOutcome(*service, std::move(outcome)); }

    // Members are destroyed from last to first: the service goes before the clock value, the host
    // and the folder it was given.
    QTemporaryDir dir;
    testing::SyncTestHost host;
    qint64 now = start;
    std::unique_ptr<storage::SyncService> service;
};

// Makes fresh random keys with each call, so a vault from here shares nothing with a manifest the
// test made itself.
std::shared_ptr<vault::VaultManifestStore> newVault()
{
    const crypto::keymanager::ManifestAndKeys made =
        crypto::keymanager::createForRootKey(crypto::randomBytes(32), crypto::randomUuid());
    return vault::VaultManifestStore::inMemory(made.keys, made.manifest);
}

// A library with one note in conflict with another device's version (titled as given), synced to
// a folder by a started service whose first pass has ended.
struct Conflicted {
    explicit Conflicted(const QString &otherTitle) : host(dir.filePath(QStringLiteral("velmora.sqlite3")))
    {
        library = store::Library::open(host.path);
        noteId = library->createNote({}, QStringLiteral("Mine")).id;
        // The other version starts as this note's own payload with just the title replaced, so the
        // two differ in a known way, and it is recorded as coming from a device called Laptop.
        store::SyncItem other = library->itemPayload(sync::Kind::note, noteId);
        QJsonObject payload = other.payload.toObject();
        payload.insert(QStringLiteral("title"), otherTitle);
        other.payload = payload;
        library->recordConflict(other, QStringLiteral("Laptop"));
        storage::ProviderConfiguration folder;
        folder.kind = sync::ProviderKind::folder;
        storage::saveStorageSettings(storage::storageSettingsPath(dir.path()), storage::makeStorageSettings(folder));
        service = std::make_unique<storage::SyncService>(dir.path());
        // Whatever configuration the service asks for, it gets a provider on the temporary
        // repository folder; that is why the saved settings can name the folder kind without a
        // path.
        service->providerOverride = [this](const storage::ProviderConfiguration &) {
            return std::make_shared<sync::FolderStorageProvider>(repository.path());
        };
        service->start(&host);
        // Both must be over, the pass and the job on the worker, so that a test can count flushes
        // or queue a job without the first pass getting in between.
        QTRY_VERIFY_WITH_TIMEOUT(!service->syncing && !SyncServiceJobs::jobRunning(*service), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(service->conflicts().size() == 1, 20000);
    }

    // dir comes before host because host's initializer takes its path from it. At destruction both
    // folders outlive the service and the open library.
    QTemporaryDir dir;
    QTemporaryDir repository;
    testing::SyncTestHost host;
    std::unique_ptr<store::Library> library;
    QString noteId;
    std::unique_ptr<storage::SyncService> service;
};

} // namespace

// A test that needs a service builds its own, so no failure count, waiting time or status carries
// over from one test or data row to the next.
class SyncOutcomesTest : public QObject {
    Q_OBJECT

private slots:
    void offlineCountsWhatWaits()
    {
        Bench bench;
        // A waiting time is put in first, to show that going offline clears it: offline has its
        // own time, 30 s ahead, and doesn't count as a failure.
        bench.service->backoffUntil = start + 5;
        bench.hand(failedPass(failure(sync::StorageError(sync::StorageError::offline)), 3));
        // SyncStatus lists its kind, the number of waiting changes, a time that these tests expect
        // only with synced, and a message.
        QCOMPARE(bench.service->status, (SyncStatus{SyncStatus::Kind::offline, 3, 0, {}}));
        QCOMPARE(bench.service->offlineUntil, start + 30000);
        QVERIFY(!bench.service->backoffUntil);
        QCOMPARE(bench.service->failureCount, 0);
    }

    void rateLimitWaitsWhatTheProviderAsks_data()
    {
        QTest::addColumn<int>("pending");
        QTest::addColumn<SyncStatus>("expected");
        // A rate limit isn't shown as a problem: the status only tells whether changes wait.
        QTest::newRow("nothing waits") << 0 << SyncStatus{SyncStatus::Kind::readyToSync, 0, 0, {}};
        QTest::newRow("two wait") << 2 << SyncStatus{SyncStatus::Kind::changesWaiting, 2, 0, {}};
    }
    void rateLimitWaitsWhatTheProviderAsks()
    {
        QFETCH(int, pending);
        QFETCH(SyncStatus, expected);
        Bench bench;
        // The last argument is the provider's delay in seconds: 2.5 becomes 2500 ms from the
        // clock's present time. It goes to backoffUntil, while offlineUntil stays empty.
        bench.hand(failedPass(failure(sync::StorageError(sync::StorageError::rateLimited, {}, std::nullopt, 2.5)),
                              pending));
        QCOMPARE(bench.service->status, expected);
        QCOMPARE(bench.service->backoffUntil, start + 2500);
        QVERIFY(!bench.service->offlineUntil);
    }

    void unexplainedFailuresBackOff()
    {
        Bench bench;
        // Seconds, doubled with each failure in a row up to one hour: after 1920 the next step
        // would be 3840, so it is cut to 3600 and stays there.
        const QList<qint64> waits{60, 120, 240, 480, 960, 1920, 3600, 3600};
        for (const qint64 wait : waits) {
            // An announcement covers one message only, and one that never comes fails the test, so
            // each turn announces its own.
            QTest::ignoreMessage(QtWarningMsg, "SYNC_FAILED corrupt item");
            bench.hand(failedPass(failure(sync::StorageError(sync::StorageError::corrupt, QStringLiteral("corrupt item")))));
            // The clock stands still, so each wait counts from start and not from the end of the
            // wait before.
            QCOMPARE(bench.service->backoffUntil, start + wait * 1000);
            QCOMPARE(bench.service->status, (SyncStatus{SyncStatus::Kind::syncProblem, 0, 0,
                                                        QStringLiteral("Couldn't sync. Changes stay on this PC and sync later.")}));
        }
        // One good pass forgets the whole row of failures: the next failure below waits 60 s
        // again, not an hour.
        bench.hand(goodPass());
        QCOMPARE(bench.service->failureCount, 0);
        QVERIFY(!bench.service->backoffUntil);
        QCOMPARE(bench.service->status, (SyncStatus{SyncStatus::Kind::synced, 0, start, {}}));
        QTest::ignoreMessage(QtWarningMsg, "SYNC_FAILED unknown");
        // An int carries no text and no class name, so the log says unknown; it still gets the
        // ordinary first wait.
        bench.hand(failedPass(failure(42)));
        QCOMPARE(bench.service->backoffUntil, start + 60000);
    }

    void failuresWithTheirOwnWords_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("wait"); // 0: none set
        // The start of the text picks the level in the test: SYNC_FAILED is a warning, other text
        // an info message, and empty means that no warning may come.
        QTest::addColumn<QString>("log");

        // The kind of error is the same as in the next row; only the text tells a full disk, and
        // it has to be recognised in capitals too. The wait is two and a half minutes, and no
        // warning is logged.
        QTest::newRow("disk full in capitals")
            << failure(store::StoreError(store::StoreError::databaseFailure, QStringLiteral("DATABASE OR DISK IS FULL")))
            << QStringLiteral("This PC's disk is full. Free up some space; nothing was lost.") << qint64(150000)
            << QString();
        // The log names the type of the exception in its mangled form, not the text of the error.
        QTest::newRow("another database failure")
            << failure(store::StoreError(store::StoreError::databaseFailure, QStringLiteral("disk I/O error")))
            << QStringLiteral("Couldn't sync. Changes stay on this PC and sync later.") << qint64(60000)
            << QStringLiteral("SYNC_FAILED N4velm5store10StoreErrorE");
        // This row and the next expect no waiting time at all, unlike the other failures in this
        // table.
        QTest::newRow("quota") << failure(sync::StorageError(sync::StorageError::quotaExceeded))
                               << QStringLiteral("Your Dropbox storage is full. Changes stay on this PC.") << qint64(0)
                               << QString();
        QTest::newRow("refused folder") << failure(sync::StorageError(sync::StorageError::permissionDenied))
                                        << QStringLiteral("Dropbox refused access to the Velmora folder.") << qint64(0)
                                        << QString();
        // Logged as information and not as a warning, but with the ordinary first wait of one
        // minute.
        QTest::newRow("account") << failure(sync::StorageError(sync::StorageError::accountSignInRequired))
                                 << QStringLiteral("Sign in to your Velmora account to use Dropbox (Settings › "
                                                   "Account). Changes stay on this PC.")
                                 << qint64(60000) << QStringLiteral("ACCOUNT_SIGN_IN_REQUIRED");
        QTest::newRow("damaged encrypted file")
            << failure(vault::EncryptedRepositoryError(vault::EncryptedRepositoryError::damagedFile))
            << QStringLiteral("An encrypted file at Dropbox is damaged.") << qint64(1800000) << QString();
        // This row and the next have the same kind and an empty detail; only the third argument
        // differs. With "repository" the user is told of the replaced copy and the wait is half an
        // hour, with "encrypted file" it is the general sentence and one minute.
        QTest::newRow("encrypted repository under another id")
            << failure(
                   sync::StorageError(sync::StorageError::corrupt, QString(), QStringLiteral("repository")))
            << QStringLiteral(
                   "The encrypted notes in Dropbox were replaced by another copy, so Velmora can't tell "
                   "whether they are older than those on this PC. Nothing was written there, and your "
                   "notes stay on this PC. To sync with that copy anyway, choose Start Over\u2026 in "
                   "Storage settings and set up the storage again.")
            << qint64(1800000) << QStringLiteral("SYNC_FAILED repository");
        // The third argument isn't logged here, so the expected line ends in the blank after
        // SYNC_FAILED.
        QTest::newRow("another damaged file")
            << failure(sync::StorageError(sync::StorageError::corrupt, QString(),
                                          QStringLiteral("encrypted file")))
            << QStringLiteral("Couldn't sync. Changes stay on this PC and sync later.") << qint64(60000)
            << QStringLiteral("SYNC_FAILED ");
        // The half hour and the missing warning set this apart from the next row, which is the
        // same exception class with another kind.
        QTest::newRow("newer version") << failure(sync::SyncError(sync::SyncError::newerVersion))
                                       << QStringLiteral("Notes there were saved by a newer version of Velmora. Update "
                                                         "Velmora on this PC to keep syncing; nothing was changed.")
                                       << qint64(1800000) << QString();
        QTest::newRow("another library") << failure(sync::SyncError(sync::SyncError::anotherLibrary))
                                         << QStringLiteral("Couldn't sync. Changes stay on this PC and sync later.")
                                         << qint64(60000) << QStringLiteral("SYNC_FAILED N4velm4sync9SyncErrorE");
        QTest::newRow("sign-in answer") << failure(storage::OAuthError(storage::OAuthError::badResponse))
                                        << QStringLiteral("Couldn't sync. Changes stay on this PC and sync later.")
                                        << qint64(60000) << QStringLiteral("SYNC_FAILED sign-in answer");
    }
    void failuresWithTheirOwnWords()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, text);
        QFETCH(qint64, wait);
        QFETCH(QString, log);
        Bench bench;
        // Messages have to be announced before the outcome is handed over, since the service logs
        // while it takes it in.
        if (log.startsWith(QLatin1String("SYNC_FAILED")))
            QTest::ignoreMessage(QtWarningMsg, log.toLocal8Bit().constData());
        else if (!log.isEmpty())
            QTest::ignoreMessage(QtInfoMsg, log.toLocal8Bit().constData());
        // The pattern matches any text, so a warning that wasn't announced above fails the row;
        // that is how rows with an empty log show that none is written.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        bench.hand(failedPass(error));
        QCOMPARE(bench.service->status, (SyncStatus{SyncStatus::Kind::syncProblem, 0, 0, text}));
        // A wait of 0 in the row stands for no waiting time, which is an empty optional and not a
        // time equal to start.
        QCOMPARE(bench.service->backoffUntil, wait ? std::optional<qint64>(start + wait) : std::nullopt);
    }

    // A file where the storage folder must be is said with the folder and the file, not as a
    // failure without a reason, and logged as the folder out of reach.
    void aFileWhereTheFolderMustBe()
    {
        Bench bench;
        QTest::ignoreMessage(QtWarningMsg, "SYNC_FAILED unavailable(folder)");
        // The three arguments are the kind, the detail that the log shows in brackets, and the
        // path that the message quotes.
        bench.hand(failedPass(failure(sync::StorageError(sync::StorageError::unavailable, QStringLiteral("folder"),
                                                         QStringLiteral("/home/me/notes.txt")))));
        QCOMPARE(bench.service->status.kind, SyncStatus::Kind::syncProblem);
        const QString text = bench.service->status.message;
        // The message is checked in two parts, with the folder's name between them left open.
        QVERIFY2(text.startsWith(QStringLiteral("Velmora can't reach the folder \u201c")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\u201c/home/me/notes.txt\u201d is a file, not a folder. Changes stay on "
                                              "this PC")),
                 qPrintable(text));
        QCOMPARE(bench.service->backoffUntil, std::optional<qint64>(start + 60000));
        // Another unavailable storage keeps its own words.
        QTest::ignoreMessage(QtWarningMsg, "SYNC_FAILED unavailable(lock)");
        // The same kind with another detail and no path falls back to the general sentence, so the
        // kind alone doesn't decide the words.
        bench.hand(failedPass(failure(sync::StorageError(sync::StorageError::unavailable, QStringLiteral("lock")))));
        QCOMPARE(bench.service->status.message, QStringLiteral("Couldn't sync. Changes stay on this PC and sync later."));
    }

    void signInAgainIsLogged()
    {
        Bench bench;
        QTest::ignoreMessage(QtInfoMsg, "AUTH_EXPIRED");
        // Logged as information, with a status of its own instead of syncProblem, and without a
        // waiting time.
        bench.hand(failedPass(failure(sync::StorageError(sync::StorageError::authenticationRequired))));
        QCOMPARE(bench.service->status.kind, SyncStatus::Kind::signInAgain);
        QVERIFY(!bench.service->backoffUntil);
    }

    // The account sign-in problem is the one retryNow answers at once.
    void accountProblemIsRetried()
    {
        Bench bench;
        QTest::ignoreMessage(QtInfoMsg, "ACCOUNT_SIGN_IN_REQUIRED");
        bench.hand(failedPass(failure(sync::StorageError(sync::StorageError::accountSignInRequired))));
        // The wait has to exist first, or its absence after retryNow would prove nothing. The
        // clock doesn't move in between, so it is the call that clears it and not the passing of
        // time.
        QVERIFY(bench.service->backoffUntil);
        bench.service->retryNow();
        QVERIFY(!bench.service->backoffUntil);
    }

    void encryptedElsewhere()
    {
        const crypto::keymanager::ManifestAndKeys made =
            crypto::keymanager::createForRootKey(crypto::randomBytes(32), crypto::randomUuid());
        // One outcome serves both halves: it fails as too new and carries a manifest. What the
        // service says of it depends on whether it has vault keys itself.
        SyncOutcome outcome = failedPass(failure(sync::SyncError(sync::SyncError::newerVersion)));
        outcome.repositoryManifest = made.manifest;

        Bench readable;
        // hand takes the outcome by value, so this one is still whole for the sealed bench below.
        readable.hand(outcome);
        QCOMPARE(readable.service->status,
                 (SyncStatus{SyncStatus::Kind::syncProblem, 0, 0,
                             QStringLiteral("Your notes at Dropbox were encrypted on another device. To keep syncing, "
                                            "turn on encryption here with the same passphrase (Settings › Privacy & "
                                            "Security).")}));
        // A full hour, against the half hour of a plain newer version.
        QCOMPARE(readable.service->backoffUntil, start + 3600000);
        QVERIFY(readable.service->encryptedElsewhere);
        QCOMPARE(readable.service->encryptedElsewhere->workspaceID, made.manifest.workspaceID);
        // The good pass comes a little later on the clock and clears what was remembered of the
        // other device's encryption.
        readable.now += 10;
        readable.hand(goodPass());
        QVERIFY(!readable.service->encryptedElsewhere);

        Bench sealed;
        // These keys come from another random root key than the manifest: that the service has
        // keys at all is enough for it to show the newer-version message.
        sealed.service->setVaultKeys(newVault());
        sealed.hand(outcome);
        QVERIFY(!sealed.service->encryptedElsewhere);
        QCOMPARE(sealed.service->backoffUntil, start + 1800000);
        QVERIFY(sealed.service->status.message.startsWith(QLatin1String("Notes there were saved by a newer version")));
    }

    void whatAPassBroughtIsShown()
    {
        Bench bench;
        // Nothing was pulled, so the host gets no report, although the pass was good.
        bench.hand(goodPass());
        QCOMPARE(bench.host.reports.size(), 0);
        SyncOutcome partial = failedPass(failure(sync::StorageError(sync::StorageError::offline)));
        // What a pass pulled before it failed is in partialSummary. It has to reach the host even
        // though the pass ended offline, or changes already taken in would go unshown.
        partial.partialSummary = sync::SyncReport{};
        partial.partialSummary->pulled = 2;
        bench.hand(partial);
        QCOMPARE(bench.host.reports.size(), 1);
        QCOMPARE(bench.host.reports.front().pulled, 2);
        bench.hand(goodPass(1));
        QCOMPARE(bench.host.reports.size(), 2);
    }

    void movingOutranksTheOutcome()
    {
        Bench bench;
        storage::ProviderConfiguration to;
        to.kind = sync::ProviderKind::box;
        // The move is set on the service directly; from then on both a good and a failed pass
        // leave the status at movingNotes.
        SyncServiceJobs::setMigration(*bench.service, storage::MigrationState(bench.service->storage()->primary, to,
                                                                              sync::MigrationPhase::copying));
        bench.hand(goodPass());
        QCOMPARE(bench.service->status.kind, SyncStatus::Kind::movingNotes);
        // The failure is still logged; only the status keeps the move in front.
        QTest::ignoreMessage(QtWarningMsg, "SYNC_FAILED unknown");
        bench.hand(failedPass(failure(7)));
        QCOMPARE(bench.service->status.kind, SyncStatus::Kind::movingNotes);
    }

    void vaultNotices_data()
    {
        // An empty optional and the value 1 both lead to no notice; 2 and 4 each have their own
        // text.
        QTest::addColumn<std::optional<qint32>>("secrets");
        // With -1 and with 0 nothing is said; the notice on encryption comes with the count of 5.
        QTest::addColumn<qint32>("encrypted");
        QTest::addColumn<qint32>("unreadable");
        QTest::addColumn<QStringList>("informed");
        QTest::newRow("nothing") << std::optional<qint32>(1) << -1 << 0 << QStringList{};
        QTest::newRow("passphrase elsewhere")
            << std::optional<qint32>(2) << -1 << 0
            << QStringList{QStringLiteral("The vault passphrase or recovery key was changed on another device. Use the "
                                          "new one to unlock your notes from now on.")};
        QTest::newRow("both changed")
            << std::optional<qint32>(4) << -1 << 0
            << QStringList{QStringLiteral("The vault's secrets were also changed on another device at the same time. "
                                          "Where both devices changed the same one (the passphrase, or the recovery "
                                          "key), this PC's applies on all of them; a change of the other was kept.")};
        QTest::newRow("converted") << std::optional<qint32>() << 5 << 0
                                   << QStringList{QStringLiteral("Your notes at Dropbox are encrypted now. Its version "
                                                                 "history may keep earlier readable versions for a while.")};
        // One unreadable file adds a part to the notice, with "file" in the singular, and the
        // sentence on the version history stays.
        QTest::newRow("one left") << std::optional<qint32>() << 5 << 1
                                  << QStringList{QStringLiteral("Your notes at Dropbox are encrypted now, except 1 "
                                                                "readable file Velmora couldn't read there to take "
                                                                "first; they were left as they are. Its version history "
                                                                "may keep earlier readable versions for a while.")};
        QTest::newRow("none converted") << std::optional<qint32>() << 0 << 0 << QStringList{};
    }
    void vaultNotices()
    {
        QFETCH(std::optional<qint32>, secrets);
        QFETCH(qint32, encrypted);
        QFETCH(qint32, unreadable);
        QFETCH(QStringList, informed);
        Bench bench;
        SyncOutcome outcome = goodPass();
        outcome.vaultSecretsChange = secrets;
        outcome.encryptedCount = encrypted;
        outcome.unreadableCount = unreadable;
        bench.hand(outcome);
        // The whole list is compared, so a notice too many fails the row as much as a missing one.
        QCOMPARE(bench.host.informed, informed);
    }

    void redundantCopy_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<SyncStatus>("expected");
        // Some texts hold characters outside ASCII, such as the › in the account row, so they are
        // read as UTF-8.
        const auto problem = [](const char *text) {
            return SyncStatus{SyncStatus::Kind::syncProblem, 0, 0, QString::fromUtf8(text)};
        };
        // A null pointer is how an outcome says that the copy was written: its status is then
        // synced at the clock's time.
        QTest::newRow("written") << std::exception_ptr() << SyncStatus{SyncStatus::Kind::synced, 0, start, {}};
        QTest::newRow("offline") << failure(sync::StorageError(sync::StorageError::offline))
                                 << SyncStatus{SyncStatus::Kind::offline, 0, 0, {}};
        QTest::newRow("sign in") << failure(sync::StorageError(sync::StorageError::authenticationRequired))
                                 << SyncStatus{SyncStatus::Kind::signInAgain, 0, 0, {}};
        QTest::newRow("full") << failure(sync::StorageError(sync::StorageError::quotaExceeded))
                              << problem("Your Box storage is full.");
        QTest::newRow("refused") << failure(sync::StorageError(sync::StorageError::permissionDenied))
                                 << problem("Box refused access to its folder.");
        QTest::newRow("account") << failure(sync::StorageError(sync::StorageError::accountSignInRequired))
                                 << problem("Sign in to your Velmora account to use Box (Settings › Account).");
        // A conflict at the copy gets the same sentence as the unknown exception in the last row.
        QTest::newRow("conflict") << failure(sync::StorageError(sync::StorageError::conflict))
                                  << problem("Couldn't update the redundant copy. It's tried again with the next sync.");
        QTest::newRow("readable there")
            << failure(vault::EncryptedRepositoryError(vault::EncryptedRepositoryError::readable))
            << problem("That place holds readable Velmora notes; your encrypted notes aren't mixed with them. Choose "
                       "an empty folder.");
        // For the copy this failure has its own words, while for the primary storage it gets the
        // general sentence.
        QTest::newRow("another library") << failure(sync::SyncError(sync::SyncError::anotherLibrary))
                                         << problem("That location holds another Velmora library; nothing was written "
                                                    "there.");
        QTest::newRow("newer") << failure(sync::SyncError(sync::SyncError::newerVersion))
                               << problem("Notes there were saved by a newer version of Velmora. Update Velmora on this "
                                          "PC to keep syncing; nothing was changed.");
        QTest::newRow("anything") << failure(std::runtime_error("x"))
                                  << problem("Couldn't update the redundant copy. It's tried again with the next sync.");
    }
    void redundantCopy()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(SyncStatus, expected);
        // With Box as the copy and Dropbox as the primary, a message that named the wrong place
        // would show up here.
        Bench bench(sync::ProviderKind::box);
        SyncOutcome outcome = goodPass();
        outcome.secondaryAttempted = true;
        outcome.secondaryError = error;
        // No message is announced, so each of these failures has to pass without a warning, unlike
        // many failures of the primary storage.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        bench.hand(outcome);
        QCOMPARE(bench.service->redundantStatus, expected);
        // A failed copy shows only in redundantStatus: the primary stays synced, and the failure
        // count that goes with longer waits stays at 0.
        QCOMPARE(bench.service->status, (SyncStatus{SyncStatus::Kind::synced, 0, start, {}}));
        QCOMPARE(bench.service->failureCount, 0);
    }

    void failureDetails_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("detail");
        QTest::newRow("null") << std::exception_ptr() << QStringLiteral("unknown");
        // A storage error is named by its kind with the detail in brackets, or by the kind alone
        // when there is none. Corrupt, two rows down, differs: its detail stands by itself.
        QTest::newRow("rate limited 429")
            << failure(sync::StorageError(sync::StorageError::rateLimited, QStringLiteral("429")))
            << QStringLiteral("rateLimited(429)");
        QTest::newRow("bare kind") << failure(sync::StorageError(sync::StorageError::unavailable))
                                   << QStringLiteral("unavailable");
        QTest::newRow("corrupt") << failure(sync::StorageError(sync::StorageError::corrupt, QStringLiteral("item file")))
                                 << QStringLiteral("item file");
        // A transport error without text becomes network; with text, as in the next row, the text
        // is used.
        QTest::newRow("network") << failure(sync::TransportError(sync::TransportError::failed))
                                 << QStringLiteral("network");
        QTest::newRow("transport") << failure(sync::TransportError(sync::TransportError::timedOut, QStringLiteral("timeout")))
                                   << QStringLiteral("timeout");
        QTest::newRow("state") << failure(storage::OAuthError(storage::OAuthError::stateMismatch))
                               << QStringLiteral("sign-in state");
        // The error carries an address, and the detail must not repeat it: only the name of the
        // kind may appear.
        QTest::newRow("wrong account, no address")
            << failure(storage::OAuthError(storage::OAuthError::wrongAccount, QStringLiteral("ada@example.com")))
            << QString::fromLatin1(storage::oauthErrorKindName(storage::OAuthError::wrongAccount));
        // Exceptions of other classes are given by their mangled type name and not by what(), so
        // the word inside stays out of the detail.
        QTest::newRow("other") << failure(std::invalid_argument("secret")) << QStringLiteral("St16invalid_argument");
        QTest::newRow("not an exception") << failure(12) << QStringLiteral("unknown");
    }
    void failureDetails()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, detail);
        QCOMPARE(storage::failureDetail(error), detail);
    }

    // Settling conflicts runs on the worker, after the pass queued before it.
    void conflictsAreSettledOnTheWorker()
    {
        Conflicted library(QStringLiteral("First"));
        storage::SyncService &service = *library.service;
        testing::SyncTestHost &host = library.host;
        const QString first = library.noteId;
        // The open conflict decides the status, even though the pass has ended.
        QTRY_COMPARE_WITH_TIMEOUT(service.status.kind, SyncStatus::Kind::conflictsToReview, 20000);

        // Without a host nothing happens.
        service.stop();
        // With a host, useOtherVersion flushes it at once, as the next test shows, so an unchanged
        // count tells that the call did nothing.
        const int flushes = host.flushes;
        service.useOtherVersion(service.conflicts().front());
        QCOMPARE(host.flushes, flushes);
        service.start(&host);
        QTRY_VERIFY_WITH_TIMEOUT(!service.syncing && !SyncServiceJobs::jobRunning(service), 20000);

        // A conflict that names nothing applicable.
        store::SyncConflict missing = service.conflicts().front();
        missing.id = QStringLiteral("no-such-conflict");
        service.useOtherVersion(missing);
        // One message in all is expected, be it a warning or an error, and no item may be reported
        // as changed.
        QTRY_COMPARE_WITH_TIMEOUT(host.warnings.size() + host.errors.size(), 1, 20000);
        QVERIFY(host.changedItems.isEmpty());

        // The last conflict kept as this device has it.
        QSignalSpy changed(&service, &storage::SyncService::changed);
        // Takes the kind and id of the item, where useOtherVersion takes the conflict itself.
        service.keepThisVersion(sync::Kind::note, first);
        QTRY_VERIFY_WITH_TIMEOUT(service.conflicts().isEmpty(), 20000);
        QCOMPARE(service.status.kind, SyncStatus::Kind::synced);
        QVERIFY(!changed.isEmpty());
        // Looks into the library through the test's own handle: the conflict must be gone from the
        // stored data and not only from the service's list.
        QVERIFY(library.library->conflicts().empty());
    }

    void otherVersionReplacesTheItemAndSyncs()
    {
        Conflicted library(QStringLiteral("Theirs"));
        storage::SyncService &service = *library.service;
        testing::SyncTestHost &host = library.host;
        const QString noteId = library.noteId;
        QTRY_COMPARE_WITH_TIMEOUT(service.conflicts().size(), 1, 20000);
        // Taken before the call, so that a different lastPassStart later on shows a new pass and
        // not the first one.
        const std::optional<qint64> passBefore = service.lastPassStart;
        const int flushes = host.flushes;
        service.useOtherVersion(service.conflicts().front());
        // Compared without waiting, because the flush happens inside the call; the replacement
        // itself comes later from the worker, so the next check has to wait.
        QCOMPARE(host.flushes, flushes + 1);
        QTRY_COMPARE_WITH_TIMEOUT(host.changedItems.size(), 1, 20000);
        QVERIFY(host.warnings.isEmpty());
        // The replaced item goes out with a pass of its own.
        QTRY_VERIFY_WITH_TIMEOUT(service.lastPassStart != passBefore, 20000);

        // A library that can't be opened: the job fails and says so.
        testing::SyncTestHost broken(library.dir.filePath(QStringLiteral("missing/folder/velmora.sqlite3")));
        // The service is stopped before it gets another host, and what start() sets going has to
        // end before the job is asked for.
        service.stop();
        service.start(&broken);
        QTRY_VERIFY_WITH_TIMEOUT(!service.syncing && !SyncServiceJobs::jobRunning(service), 20000);
        // This conflict is made by hand, and its id needs no match: the job already fails when it
        // opens the library.
        service.useOtherVersion(store::SyncConflict{QStringLiteral("c"), sync::Kind::note, noteId, {}, {}, {}});
        // The exact list is compared: one error with this text and no other, although the service
        // has been running on the broken library since start().
        QTRY_COMPARE_WITH_TIMEOUT(broken.errors, QStringList{QStringLiteral("Couldn't use the other version")}, 20000);
    }
};

VELM_TEST_MAIN(SyncOutcomesTest)

#include "tst_syncoutcomes.moc"

} // namespace tst_syncoutcomes

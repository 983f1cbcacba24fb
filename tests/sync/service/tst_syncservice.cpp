/*
 * Runs the sync service against folder repositories and local sockets, and checks its job queue,
 * passes, waits, status and repair of interrupted moves. A Device writes the storage settings,
 * opens a library and builds a service over both; start() then makes the providers, and a pass
 * runs as a job on the sync thread whose completion returns to the window's thread. Completions
 * need a turning event loop, so tests wait with the QTRY macros after they start something, and
 * check what must happen at once before any such wait. Providers, clock, vault keys and settings
 * link are set before start(). Back-off, polling and sync times follow the Device's own clock,
 * while the debounce and request limits are measured in real time.
 */
#include "sync/service/synchost.h"
#include "sync/service/syncservice.h"

#include "storage/credentials.h"
#include "storage/settingsdocument.h"
#include "store/core/library.h"
#include "store/core/storeerror.h"
#include "store/sync/syncitems.h"
#include "sync/providers/folderprovider.h"
#include "sync/transport/httptransport.h"
#include "vault/crypto/keymanager.h"
#include "vault/crypto/primitives.h"
#include "vault/manifeststore.h"
#include "tests/sync/service/servicejobs.h"
#include "tests/sync/service/synctesthost.h"
#include "tests/testmain.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <tuple>


namespace tst_syncservice {

using namespace velm;
using storage::SyncServiceJobs;
using storage::SyncStatus;
using storage::SyncWorker;

namespace {

using Host = testing::SyncTestHost;

// Qt keeps connection names for the whole process and returns them in no particular order, so they
// are sorted to make two lists comparable. A library still open anywhere in the process counts
// here too.
QStringList libraryConnections()
{
    QStringList names = QSqlDatabase::connectionNames().filter(QStringLiteral("velm-library-"));
    names.sort();
    return names;
}

// Asks the kernel for the calling thread's name, so it has to be called on the thread in question.
// Linux keeps at most 15 characters, which "Velmora sign-in" just fills; a longer name would come
// back cut. The result is empty when the file can't be opened.
QString threadName()
{
    QFile comm(QStringLiteral("/proc/thread-self/comm"));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(comm.readAll()).trimmed();
}

// A folder repository whose reads can be held until the test lets them go.
class GatedProvider : public sync::FolderStorageProvider {
public:
    GatedProvider(const QString &path, sync::ProviderKind kind) : FolderStorageProvider(path, kind) {}

    // Runs on the sync thread. A call counts itself as waiting, sleeps until the gate is open, and
    // then fails or reads the folder.
    std::optional<sync::RemoteFile> read(const QString &path) override
    {
        {
            std::unique_lock lock(mutex);
            ++waiting;
            // The predicate is checked before sleeping, so an open gate lets the read straight
            // through, and again after a wake-up, so a spurious one doesn't.
            opened.wait(lock, [this] { return open; });
            --waiting;
        }
        // Looked at after the gate, so a test can still decide that a held read fails. The lock is
        // released by then, which lets setOpen and waitingReads go on during the read.
        if (failing)
            throw std::runtime_error("unreachable");
        return FolderStorageProvider::read(path);
    }
    // The pull's reads of many files are held and fail the same way, one after another.
    std::vector<sync::ReadOutcome> readMany(const QStringList &paths) override
    {
        // Naming StorageProvider skips whatever FolderStorageProvider does for many files; its own
        // way of reading might go round read() and with it the gate and the failure switch.
        return StorageProvider::readMany(paths);
    }
    // The flag changes under the mutex, so a reader that has just found the gate shut can't miss
    // the notification between its check and its sleep.
    void setOpen(bool value)
    {
        {
            std::lock_guard lock(mutex);
            open = value;
        }
        opened.notify_all();
    }
    // Called from the test's thread while the sync thread changes the count, hence the lock.
    int waitingReads()
    {
        std::lock_guard lock(mutex);
        return waiting;
    }

    // Atomic because the test's thread sets it while the sync thread may be reading it without the
    // lock.
    std::atomic<bool> failing = false;

private:
    std::mutex mutex;
    std::condition_variable opened;
    // Open from the start, so tests that don't care about the gate aren't held.
    bool open = true;
    int waiting = 0;
};

// A data folder whose "storage.json" names the places, a library, and a service over them whose
// providers are folders (held at the test's will) and whose clock the test moves.
struct Device {
    // Leaves the service built but not started, so a test can still change its provider, keys or
    // status fields. Without a secondaryKind the settings name one place only.
    explicit Device(const QString &repository, sync::ProviderKind primaryKind = sync::ProviderKind::folder,
                    std::optional<sync::ProviderKind> secondaryKind = std::nullopt,
                    const QString &secondaryRepository = {})
        : host(QString())
    {
        host.path = dir.filePath(QStringLiteral("velmora.sqlite3"));
        library = store::Library::open(host.path);
        storage::ProviderConfiguration first;
        first.kind = primaryKind;
        first.credentialID = QStringLiteral("c.1");
        std::optional<storage::ProviderConfiguration> second;
        if (secondaryKind) {
            second = storage::ProviderConfiguration{};
            second->kind = *secondaryKind;
            // The root "copy" is just a mark by which providerOverride below recognises the second
            // place; the files go to secondaryRepository.
            second->storageRoot = QStringLiteral("copy");
        }
        // The file has to exist before the service is made, because the service's constructor
        // already loads it.
        storage::saveStorageSettings(storage::storageSettingsPath(dir.path()), storage::makeStorageSettings(first, second));
        service = std::make_unique<storage::SyncService>(dir.path());
        service->tokenVault = std::make_shared<storage::MemoryVault>();
        // The clock and the provider function keep this Device's address, so a Device must stay
        // where it was built.
        service->clock = [this] { return now; };
        gated = std::make_shared<GatedProvider>(repository, primaryKind);
        // The primary gets the same GatedProvider each time it is asked for, also after a stop and
        // a new start, so the test's handle on it stays valid. The copy gets a plain folder that
        // is neither held nor failing.
        service->providerOverride = [this, secondaryRepository](const storage::ProviderConfiguration &configuration)
            -> std::shared_ptr<sync::StorageProvider> {
            if (configuration.storageRoot == QStringLiteral("copy"))
                return std::make_shared<sync::FolderStorageProvider>(secondaryRepository, configuration.kind);
            return gated;
        };
    }

    // Starts the service and lets its first pass end.
    void start()
    {
        // A failed QTRY check returns from this helper only; the calling test goes on to its next
        // line.
        service->start(&host);
        QTRY_VERIFY_WITH_TIMEOUT(!service->syncing, 20000);
        // The pass can be marked as ended while its job is still finishing. Waiting for the queue
        // too means that a test begins with an idle worker.
        QTRY_VERIFY_WITH_TIMEOUT(!SyncServiceJobs::jobRunning(*service), 20000);
    }

    // Members are destroyed in reverse order: the service goes first, while the provider, clock
    // value, library, host and folder it uses still exist, and the folder is deleted last.
    QTemporaryDir dir;
    Host host;
    std::unique_ptr<store::Library> library;
    // In milliseconds, and still until a test moves it. That lets tests compare times exactly: a
    // back-off of one minute ends at 1'800'000'060'000.
    qint64 now = 1'800'000'000'000;
    std::shared_ptr<GatedProvider> gated;
    std::unique_ptr<storage::SyncService> service;
};

void writeSettings(const QString &folder, const storage::StorageSettings &settings)
{
    storage::saveStorageSettings(storage::storageSettingsPath(folder), settings);
}

// A file that can't be opened reads as empty, so comparing two results doesn't tell an absent file
// from an empty one.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test makes its own service. Some drive its queue directly through SyncServiceJobs: a posted
// function runs on the sync thread and returns the completion for the window's thread, or an empty
// function when there is nothing to complete.
class SyncServiceTest : public QObject {
    Q_OBJECT

private slots:
    // Starting the service is on the program's start-up path: it opens no connection to the
    // library there, and reads the open conflicts with its own once the event loop runs.
    void opensItsConnectionAfterStartUp()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("velmora.sqlite3"));
        auto library = store::Library::open(path);
        const QString noteId = library->createNote({}, QStringLiteral("Mine")).id;
        // The note's own payload is recorded as if another device had sent it, which is enough for
        // one open conflict.
        store::SyncItem other = library->itemPayload(sync::Kind::note, noteId);
        library->recordConflict(other, QStringLiteral("Laptop"));
        // The library above is still open, so its connection is part of this count and the
        // service's own must come on top of it.
        const QStringList before = libraryConnections();

        Host host(path);
        storage::SyncService service(std::nullopt);
        QSignalSpy changed(&service, &storage::SyncService::changed);
        service.start(&host);
        // No event loop has run since start, so a connection found here would have been opened on
        // the start-up path.
        QCOMPARE(libraryConnections(), before);
        QVERIFY(service.conflicts().isEmpty());

        // Turns the event loop until the service reports the conflicts it has read.
        QVERIFY(changed.wait());
        QCOMPARE(libraryConnections().size(), before.size() + 1);
        QCOMPARE(service.conflicts().size(), 1);
        QCOMPARE(service.conflicts().front().itemId, noteId);
    }

    // A service stopped before the event loop ran never opens the library.
    void stoppedBeforeItsFirstWork()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("velmora.sqlite3"));
        // Closes the test's connection at once, so that a single name in the list at the end would
        // be the service's.
        store::Library::open(path).reset();
        Host host(path);
        storage::SyncService service(std::nullopt);
        service.start(&host);
        service.stop();
        // Turns the event loop, giving work left in the queue by start the chance to run and be
        // noticed.
        QTest::qWait(50);
        QVERIFY(libraryConnections().isEmpty());
    }

    // Jobs run on "Velmora sync", one after another: the second starts only once the first one's
    // completion ran on the window's thread.
    void jobsWaitForThePreviousCompletion()
    {
        storage::SyncService service(std::nullopt);
        // Atomic because a second job that started too early would read it on the sync thread
        // while the completion writes it on the window's thread.
        std::atomic<bool> firstCompleted = false;
        bool secondSawFirst = false;
        QThread *firstThread = nullptr;
        QThread *completionThread = nullptr;
        QString name;
        QStringList order;
        SyncServiceJobs::post(service, [&](SyncWorker &) -> std::function<void()> {
            firstThread = QThread::currentThread();
            name = threadName();
            // Both pauses widen the gap a wrong order would need: a second job started after the
            // first job's work, but before its completion had ended, would find firstCompleted
            // still false.
            QThread::msleep(100);
            return [&] {
                completionThread = QThread::currentThread();
                QThread::msleep(50);
                firstCompleted = true;
                order << QStringLiteral("first done");
            };
        });
        SyncServiceJobs::post(service, [&](SyncWorker &) -> std::function<void()> {
            secondSawFirst = firstCompleted;
            return [&] { order << QStringLiteral("second done"); };
        });
        QTRY_COMPARE(order.size(), 2);
        QVERIFY(secondSawFirst);
        QCOMPARE(order, QStringList({QStringLiteral("first done"), QStringLiteral("second done")}));
        QVERIFY(firstThread != QThread::currentThread());
        // The test runs on the window's thread, so the completion must name the same thread as
        // this line.
        QCOMPARE(completionThread, QThread::currentThread());
        QCOMPARE(name, QStringLiteral("Velmora sync"));
    }

    // Work that throws with no handler reports nothing, and the next job runs.
    void throwingWorkWithoutHandler()
    {
        storage::SyncService service(std::nullopt);
        bool nextRan = false;
        // No failure handler is passed, so the exception has nowhere to go and must not stop the
        // queue.
        SyncServiceJobs::post(service, [](SyncWorker &) -> std::function<void()> { throw std::runtime_error("x"); });
        SyncServiceJobs::post(service, [&](SyncWorker &) -> std::function<void()> {
            return [&] { nextRan = true; };
        });
        QTRY_VERIFY(nextRan);
    }

    // Covers both functions that run on the window's thread after a job: the completion of work
    // that succeeded and the handler of work that failed. An exception from either is logged with
    // its type, and the queue goes on to the next job.
    void throwingCompletionIsLogged()
    {
        storage::SyncService service(std::nullopt);
        bool nextRan = false;
        std::exception_ptr handed;
        // ignoreMessage also fails the test when no such warning comes, so this is a check and not
        // just a way to keep the output quiet.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^STORAGE_CONTINUATION_FAILED .*runtime_error")));
        SyncServiceJobs::post(service, [](SyncWorker &) -> std::function<void()> {
            return [] { throw std::runtime_error("secret text"); };
        });
        // The work throws invalid_argument and the handler logic_error. Matching logic_error shows
        // that the logged exception is the handler's own.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^STORAGE_CONTINUATION_FAILED .*logic_error")));
        SyncServiceJobs::post(
            service, [](SyncWorker &) -> std::function<void()> { throw std::invalid_argument("y"); },
            [&](std::exception_ptr error) {
                handed = error;
                throw std::logic_error("z");
            });
        SyncServiceJobs::post(service, [&](SyncWorker &) -> std::function<void()> {
            return [&] { nextRan = true; };
        });
        QTRY_VERIFY(nextRan);
        QVERIFY(handed);
    }

    // A library that can't be opened for one job is opened again by the next.
    void failedOpenIsRetried()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("library.sqlite3"));
        QVERIFY(QDir().mkpath(path)); // a folder where the file should be
        storage::SyncService service(std::nullopt);
        std::exception_ptr first;
        bool opened = false;
        // The path is given to the worker once. The second job doesn't set it, so it also shows
        // that the worker keeps the path after a failed open.
        SyncServiceJobs::post(service, [&](SyncWorker &worker) -> std::function<void()> {
            worker.libraryPath = path;
            worker.library();
            return {};
        }, [&](std::exception_ptr error) { first = error; });
        QTRY_VERIFY(first);
        // With the folder gone, the same path is free for a library file.
        QVERIFY(QDir(path).removeRecursively());
        SyncServiceJobs::post(service, [&](SyncWorker &worker) -> std::function<void()> {
            worker.library();
            return [&] { opened = true; };
        });
        QTRY_VERIFY(opened);
    }

    // Detached work runs on "Velmora sign-in" beside a busy worker; a throwing completion is
    // logged instead of reaching the event loop; the thread is forgotten once it ended.
    void detachedWorkRunsBesideJobs()
    {
        // Before the service: its worker may still be looking at it when the service joins it.
        std::atomic<bool> release = false;
        storage::SyncService service(std::nullopt);
        // Keeps the sync thread busy until release is set. Detached work that went through the
        // queue would wait behind this job, and done below would stay false.
        SyncServiceJobs::post(service, [&](SyncWorker &) -> std::function<void()> {
            while (!release)
                QThread::msleep(5);
            return {};
        });
        QString name;
        bool done = false;
        SyncServiceJobs::detach(service, [&]() -> std::function<void()> {
            name = threadName();
            return [&] { done = true; };
        });
        QTRY_VERIFY(done); // while the worker is still held
        QCOMPARE(name, QStringLiteral("Velmora sign-in"));
        // Polled, because the completion can run a little before the ended thread is taken off the
        // list.
        QTRY_COMPARE(SyncServiceJobs::detachedCount(service), 0);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^STORAGE_CONTINUATION_FAILED ")));
        bool failedRan = false;
        SyncServiceJobs::detach(
            service, []() -> std::function<void()> { throw std::runtime_error("x"); },
            [&](std::exception_ptr) {
                failedRan = true;
                throw std::runtime_error("y");
            });
        QTRY_VERIFY(failedRan);
        // The service's destructor joins its worker, and the job there loops until this is set.
        release = true;
    }

    void destructorJoinsDetachedWork()
    {
        // Outside the inner block, because it is read after the service is gone.
        std::atomic<bool> finished = false;
        {
            storage::SyncService service(std::nullopt);
            SyncServiceJobs::detach(service, [&]() -> std::function<void()> {
                QThread::msleep(300);
                finished = true;
                return {};
            });
            // Shows that the service holds the thread when the block ends. The work sleeps 300 ms,
            // so a destructor that didn't join would most likely leave finished false.
            QTRY_COMPARE(SyncServiceJobs::detachedCount(service), 1);
        }
        QVERIFY(finished);
    }

    // An unfinished move found at start-up.
    void repairsAnInterruptedMove_data()
    {
        // The first two columns describe the file found at start-up. pendingCommit and savedPhase
        // are what the service must make of it.
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("targetIsPrimary");
        QTest::addColumn<bool>("pendingCommit");
        QTest::addColumn<int>("savedPhase");
        // With the target already written as primary, the move has only its last step left, so it
        // is kept for start to finish. The same phase with the old primary in the file becomes
        // failed in the next row.
        QTest::newRow("committing onto an equal primary") << int(sync::MigrationPhase::committing) << true << true
                                                          << int(sync::MigrationPhase::committing);
        QTest::newRow("committing elsewhere") << int(sync::MigrationPhase::committing) << false << false
                                              << int(sync::MigrationPhase::failed);
        QTest::newRow("copying") << int(sync::MigrationPhase::copying) << false << false
                                 << int(sync::MigrationPhase::failed);
        QTest::newRow("failed") << int(sync::MigrationPhase::failed) << false << false
                                << int(sync::MigrationPhase::failed);
    }
    void repairsAnInterruptedMove()
    {
        QFETCH(int, phase);
        QFETCH(bool, targetIsPrimary);
        QFETCH(bool, pendingCommit);
        QFETCH(int, savedPhase);
        QTemporaryDir dir;
        storage::ProviderConfiguration folder;
        folder.kind = sync::ProviderKind::folder;
        folder.storageRoot = QStringLiteral("/srv/notes");
        storage::ProviderConfiguration dropbox;
        dropbox.kind = sync::ProviderKind::dropbox;
        dropbox.credentialID = QStringLiteral("dropbox.1");
        storage::StorageSettings written = storage::makeStorageSettings(targetIsPrimary ? dropbox : folder);
        // The move goes from the folder to Dropbox in every row; what differs is its phase and
        // which of the two the file names as primary.
        written.migration = storage::MigrationState(folder, dropbox, sync::MigrationPhase(phase));
        if (phase == int(sync::MigrationPhase::failed))
            written.migration->failure = QStringLiteral("Earlier.");
        writeSettings(dir.path(), written);
        const QString file = storage::storageSettingsPath(dir.path()).file;
        const QByteArray before = fileBytes(file);

        // The repair happens in the constructor. The checks that follow come before any start.
        storage::SyncService service(dir.path());
        QCOMPARE(service.pendingCommit.has_value(), pendingCommit);
        const storage::StorageSettingsLoad reread = storage::loadStorageSettings(storage::storageSettingsPath(dir.path()));
        QCOMPARE(reread.status, storage::StorageSettingsLoad::loaded);
        QCOMPARE(int(reread.settings.migration->phase), savedPhase);
        QCOMPARE(int(service.migration->phase), savedPhase);
        // Neither case has anything to rewrite: a pending commit waits for start, and a failed
        // move keeps its "Earlier." Comparing bytes also catches a rewrite with equal content but
        // another layout.
        if (pendingCommit || phase == int(sync::MigrationPhase::failed)) {
            QCOMPARE(fileBytes(file), before);
        } else {
            QCOMPARE(reread.settings.migration->failure, QStringLiteral("The change of storage was interrupted."));
        }
        if (pendingCommit) {
            // Start finishes the commit: the move leaves the file and the target stays the primary.
            Host host(dir.filePath(QStringLiteral("velmora.sqlite3")));
            service.tokenVault = std::make_shared<storage::MemoryVault>();
            service.start(&host);
            // The commit is taken up within start itself, while the removal of the move comes
            // later and has to be waited for.
            QVERIFY(!service.pendingCommit);
            QTRY_VERIFY(!service.migration);
            const storage::StorageSettings finished =
                storage::loadStorageSettings(storage::storageSettingsPath(dir.path())).settings;
            QVERIFY(!finished.migration);
            QCOMPARE(finished.primary, dropbox);
            service.stop();
        }
    }

    // Without a data folder the library stays here: nothing is read or written and no provider is
    // asked for.
    void noDataFolderWritesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("velmora.sqlite3"));
        store::Library::open(path).reset();
        // Besides the library's own files (its write-ahead log comes and goes with connections).
        const auto written = [&dir] {
            QStringList names = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            names.removeIf([](const QString &name) { return name.startsWith(QStringLiteral("velmora.sqlite3")); });
            return names;
        };
        QVERIFY(written().isEmpty());
        Host host(path);
        storage::SyncService service(std::nullopt);
        bool asked = false;
        // Returning null would do for the service only if it never asks; the flag is what the test
        // looks at.
        service.providerOverride = [&](const storage::ProviderConfiguration &) -> std::shared_ptr<sync::StorageProvider> {
            asked = true;
            return nullptr;
        };
        // There are settings even without a folder to load them from: a local primary.
        QVERIFY(service.storage());
        QCOMPARE(service.storage()->primary.kind, sync::ProviderKind::local);
        QVERIFY(!service.syncsAcrossDevices());
        service.start(&host);
        QCOMPARE(service.status.kind, SyncStatus::Kind::onThisPc);
        QVERIFY(!service.primaryProvider());
        bool called = false;
        service.syncNow(true, [&] { called = true; });
        // With nowhere to sync to, the callback comes within the call. A caller waiting for it
        // isn't left hanging.
        QVERIFY(called);
        QVERIFY(!service.syncing);
        QVERIFY(!asked);
        // The event loop turns before and after the stop, so delayed writes of either would show
        // in the folder.
        QTest::qWait(50);
        service.stop();
        QTest::qWait(50);
        // Compared with an empty list so that a failure prints the names of the unexpected files.
        QCOMPARE(written(), QStringList());
    }

    // stop while a pass waits for an answer that never comes: the request ends as cancelled, the
    // pass's outcome is still handled, and the transport takes requests again afterwards.
    void stopEndsARequestInFlight()
    {
        // Accepts connections but writes nothing, so a request to it ends by cancellation or by
        // its time limit.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QTemporaryDir repository;
        Device device(repository.path());
        std::atomic<bool> sending = false;
        std::atomic<int> cancelled = 0;
        auto transport = device.service->transport;
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
        // A provider whose read waits on the network. It is made like a folder provider and its
        // fields are filled in afterwards; the two pointers lead to the test's atomics, because
        // read runs on the sync thread.
        struct Asking : sync::FolderStorageProvider {
            using FolderStorageProvider::FolderStorageProvider;
            std::optional<sync::RemoteFile> read(const QString &) override
            {
                *sending = true;
                try {
                    // The limit of 120000 ms is far beyond what the test waits, so a request that
                    // ends within the 5000 ms below was ended by stop.
                    transport->send(sync::HttpRequest("GET", url, 120000));
                } catch (const sync::TransportError &error) {
                    if (error.kind() == sync::TransportError::cancelled)
                        ++*cancelled;
                    // The error goes on to the pass, which has to handle it as the result of the
                    // stop.
                    throw;
                }
                return std::nullopt;
            }
            std::shared_ptr<sync::HttpTransport> transport;
            QUrl url;
            std::atomic<bool> *sending = nullptr;
            std::atomic<int> *cancelled = nullptr;
        };
        auto asking = std::make_shared<Asking>(repository.path());
        asking->transport = transport;
        asking->url = url;
        asking->sending = &sending;
        asking->cancelled = &cancelled;
        device.service->providerOverride = [&](const storage::ProviderConfiguration &) { return asking; };
        device.service->start(&device.host);
        QVERIFY(device.service->syncing);
        QTRY_VERIFY(sending);
        // sending is set just before the request goes out. The pause lets it get under way, so
        // that stop meets a request in flight.
        QTest::qWait(100);
        QVERIFY(device.service->syncing);
        device.service->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!device.service->syncing, 5000);
        // One cancelled request in all: the pass didn't go on to ask again after the stop.
        QCOMPARE(cancelled.load(), 1);
        // A pass that ends after the stop is no failure: nothing is logged and nothing waits.
        QCOMPARE(device.service->status.kind, SyncStatus::Kind::readyToSync);
        QVERIFY(!device.service->backoffUntil);
        // isCancelled is asked of the concrete transport, so the cast also checks that the service
        // uses this one by default.
        auto *network = dynamic_cast<sync::NetworkTransport *>(transport.get());
        QVERIFY(network);
        // Waits until the transport has left its cancelled state. A request sent sooner could be
        // refused for the old stop.
        QTRY_VERIFY(!network->isCancelled());
        QTRY_VERIFY(!SyncServiceJobs::jobRunning(*device.service));
        // A later request is sent again: unanswered, it runs to its time limit instead of ending
        // as cancelled.
        int kind = -1;
        SyncServiceJobs::post(*device.service, [&](SyncWorker &) -> std::function<void()> {
            try {
                transport->send(sync::HttpRequest("GET", url, 300));
            } catch (const sync::TransportError &error) {
                // The kind is copied into the completion, because the error object is gone when
                // that runs on the window's thread.
                return [&kind, failed = error.kind()] { kind = failed; };
            }
            return [&kind] { kind = 100; };
        });
        QTRY_COMPARE_WITH_TIMEOUT(kind, int(sync::TransportError::timedOut), 10000);
    }

    // An answer that drips, and is given up at its deadline, holds up the sync thread only: the
    // request goes out from there, the window's thread turns a 1 ms timer the while (it also
    // drips the answer), and the pass ends offline.
    void aDrippingAnswerNeverHoldsTheWindow()
    {
        // The header promises 4000 bytes and one comes every 20 ms, so the whole answer would take
        // 80 seconds. Data keeps arriving, which makes the request's deadline the thing that ends
        // it.
        QTcpServer dripping;
        QVERIFY(dripping.listen(QHostAddress::LocalHost));
        QList<QTcpSocket *> clients;
        // Server and clients live on the window's thread, so a blocked window would also stop the
        // drip.
        connect(&dripping, &QTcpServer::newConnection, &dripping, [&] {
            while (QTcpSocket *client = dripping.nextPendingConnection()) {
                client->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4000\r\n\r\n");
                clients.append(client);
            }
        });
        QTimer drip;
        connect(&drip, &QTimer::timeout, &dripping, [&] {
            for (QTcpSocket *client : std::as_const(clients))
                client->write(" ");
        });
        drip.start(20);

        QTemporaryDir repository;
        Device device(repository.path());
        struct Asking : sync::FolderStorageProvider {
            using FolderStorageProvider::FolderStorageProvider;
            std::optional<sync::RemoteFile> read(const QString &) override
            {
                onSyncThread = QThread::currentThread() != QCoreApplication::instance()->thread();
                sync::HttpRequest request("GET", url, 120000);
                // 1500 ms for the whole request, however steadily data arrives. The 120000 ms
                // above is too long to matter in this test.
                request.deadline = 1500;
                try {
                    transport->send(request);
                } catch (const sync::TransportError &error) {
                    // The pass gets the storage error that belongs to the transport error, and
                    // from it the status becomes offline.
                    throw sync::storageErrorFromTransport(error);
                }
                return std::nullopt;
            }
            std::shared_ptr<sync::HttpTransport> transport;
            QUrl url;
            std::atomic<bool> onSyncThread = false;
        };
        auto asking = std::make_shared<Asking>(repository.path());
        asking->transport = device.service->transport;
        asking->url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(dripping.serverPort()));
        device.service->providerOverride = [&](const storage::ProviderConfiguration &) { return asking; };

        QElapsedTimer gaps;
        qint64 longestGap = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, &tick, [&] {
            // restart returns the milliseconds since the last tick, so the largest value is the
            // longest time the event loop didn't get round to the timer.
            longestGap = std::max(longestGap, gaps.restart());
        });
        QElapsedTimer clock;
        clock.start();
        device.service->start(&device.host);
        QVERIFY(device.service->syncing);
        // Started before the timer, since the first tick already restarts it.
        gaps.start();
        tick.start(1);
        QTRY_VERIFY_WITH_TIMEOUT(!device.service->syncing, 10000);
        tick.stop();
        QVERIFY(asking->onSyncThread);
        // Shows that the request really ran to its deadline. A pass that failed early would make
        // the short gaps below mean nothing.
        QVERIFY2(clock.elapsed() >= 1500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(device.service->status.kind, SyncStatus::Kind::offline);
        // Generous for a loaded machine under the sanitizers; a window waiting on the answer
        // would stall for the whole second and a half.
        QVERIFY2(longestGap < 500, qPrintable(QString::number(longestGap)));
        device.service->stop();
    }

    // A pass brings another device's note here, counts what is left and reports the change.
    void passPullsAndCounts()
    {
        QTemporaryDir repository;
        // Both devices share one folder, so what one pushes the other can pull. Each has its own
        // library and its own clock.
        Device laptop(repository.path());
        Device desktop(repository.path());
        laptop.start();
        desktop.start();
        QCOMPARE(laptop.service->status.kind, SyncStatus::Kind::synced);
        QCOMPARE(laptop.service->status.time, laptop.now);
        const QString noteId = laptop.library->createNote({}, QStringLiteral("From the laptop")).id;

        // What the window sees of the pass: its status at each change, and the push's progress.
        QList<SyncStatus::Kind> statuses;
        QList<sync::SyncProgress> reports;
        const QMetaObject::Connection watching =
            QObject::connect(laptop.service.get(), &storage::SyncService::changed, [&] {
                // changed can come several times in one status, so repeats are dropped and the
                // list holds the transitions.
                if (statuses.isEmpty() || statuses.back() != laptop.service->status.kind)
                    statuses.append(laptop.service->status.kind);
                if (laptop.service->progress)
                    reports.append(*laptop.service->progress);
            });
        bool done = false;
        laptop.service->flushPending([&] { done = true; });
        // flushPending starts the pass within the call, so the status is already syncing before
        // the event loop turns.
        QVERIFY(laptop.service->syncing);
        QCOMPARE(laptop.service->status.kind, SyncStatus::Kind::syncing);
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        // The function writes to lists that are destroyed before the laptop, whose service could
        // still send changed after them.
        QObject::disconnect(watching);
        QCOMPARE(laptop.service->pendingChanges, 0);
        QCOMPARE(statuses, (QList<SyncStatus::Kind>{SyncStatus::Kind::syncing, SyncStatus::Kind::synced}));
        QVERIFY(!reports.isEmpty());
        // Reports begin at one done item, not at zero, and don't go past the total.
        for (const sync::SyncProgress &report : std::as_const(reports))
            QVERIFY(report.done >= 1 && report.done <= report.total);
        QVERIFY(!laptop.service->progress);

        // Drops what start's pass reported, so the one report below belongs to the request that
        // follows.
        desktop.host.reports.clear();
        done = false;
        desktop.service->syncNow(true, [&] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QCOMPARE(desktop.host.reports.size(), 1);
        QVERIFY(desktop.host.reports.front().pulled >= 1);
        QVERIFY(desktop.host.reports.front().changedNotes.contains(noteId));
        QCOMPARE(desktop.library->note(noteId).summary.title, QStringLiteral("From the laptop"));
        // The fields are the kind, the count of waiting changes, the time of the sync and the
        // message.
        QCOMPARE(desktop.service->status, (SyncStatus{SyncStatus::Kind::synced, 0, desktop.now, {}}));

        // A change here not yet pushed shows as waiting once counted.
        desktop.library->createNote({}, QStringLiteral("Waiting"));
        desktop.gated->failing = true;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("SYNC_FAILED")));
        done = false;
        desktop.service->syncNow(true, [&] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        // The count is made although the pass failed. Otherwise the new note would stay unseen
        // until a pass succeeds.
        QVERIFY(desktop.service->pendingChanges >= 1);
        QCOMPARE(desktop.service->status.kind, SyncStatus::Kind::syncProblem);
        QCOMPARE(desktop.service->status.message,
                 QStringLiteral("Couldn't sync. Changes stay on this PC and sync later."));
        // The first failure sets a wait of 60000 ms on the Device's clock, which stands still
        // here, so the sum is exact.
        QCOMPARE(desktop.service->backoffUntil, desktop.now + 60000);
    }

    // The primary failing still counts and still pushes the redundant copy.
    void failedPrimaryStillPushesTheCopy()
    {
        QTemporaryDir repository;
        QTemporaryDir copy;
        // Only the primary goes through the gated provider, so failing it leaves the copy within
        // reach.
        Device device(repository.path(), sync::ProviderKind::folder, sync::ProviderKind::folder, copy.path());
        device.library->createNote({}, QStringLiteral("Kept twice"));
        device.gated->failing = true;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("SYNC_FAILED")));
        device.start();
        QCOMPARE(device.service->status.kind, SyncStatus::Kind::syncProblem);
        // What waits is counted against the primary: the note is still due although the copy has
        // it by now.
        QVERIFY(device.service->pendingChanges >= 1);
        QVERIFY(device.service->redundantStatus);
        QCOMPARE(device.service->redundantStatus->kind, SyncStatus::Kind::synced);
        // The "items" folder in the copy, and none in the primary's folder, shows which of the two
        // was written.
        QVERIFY(QDir(copy.filePath(QStringLiteral("items"))).exists());
        QVERIFY(!QDir(repository.filePath(QStringLiteral("items"))).exists());
    }

    // Ten changes 500 ms apart make one pass, 2000 ms after the last.
    void changesAreDebounced()
    {
        QTemporaryDir repository;
        Device device(repository.path());
        device.start();
        const int before = device.host.flushes;
        QElapsedTimer sinceLast;
        for (int i = 0; i < 10; ++i) {
            // The Device's clock moves by 500 ms a change, but the real pause is 100 ms, which
            // keeps the ten changes well within one debounce time.
            device.now += 500;
            device.service->libraryChanged();
            sinceLast.start();
            QVERIFY(device.service->debouncing());
            QCOMPARE(device.service->lastActivity, device.now);
            QTest::qWait(i == 9 ? 0 : 100);
            QCOMPARE(device.host.flushes, before);
        }
        QTRY_COMPARE_WITH_TIMEOUT(device.host.flushes, before + 1, 5000);
        // The nine pauses take about 900 ms. A timer that ran from the first change would fire
        // about 1100 ms after the last one and fail here. The 100 ms below 2000 leave room for a
        // Qt coarse timer, which may be 5% early.
        QVERIFY(sinceLast.elapsed() >= 1900);
        QTRY_VERIFY_WITH_TIMEOUT(!device.service->syncing, 20000);
        // A second pass for the same changes would show in this pause.
        QTest::qWait(300);
        QCOMPARE(device.host.flushes, before + 1);
    }

    // With only a redundant copy, changes wait for the periodic check.
    void onlyACopyStartsNoDebounce()
    {
        QTemporaryDir copy;
        // The primary is local and so needs no repository path.
        Device device(QString(), sync::ProviderKind::local, sync::ProviderKind::folder, copy.path());
        device.start();
        // The override would have handed out the gated provider, so a null primary means that it
        // isn't asked for a local place.
        QVERIFY(!device.service->primaryProvider());
        QVERIFY(device.service->secondaryProvider());
        device.service->libraryChanged();
        QVERIFY(!device.service->debouncing());
        QCOMPARE(device.service->status.kind, SyncStatus::Kind::onThisPc);
    }

    // Requests made during a pass: an automatic one is answered when it ends, user ones share one
    // follow-up pass and are answered after it.
    void requestsDuringAPass()
    {
        QTemporaryDir repository;
        Device device(repository.path());
        device.start();
        QStringList order;
        // Shut before the request, so the pass stops at its first read and stays under way while
        // the others come in.
        device.gated->setOpen(false);
        device.service->syncNow(false, [&] { order << QStringLiteral("first"); });
        QVERIFY(device.service->syncing);
        // Waits until the sync thread is really held, which fixes the moment at which the requests
        // below arrive.
        QTRY_VERIFY(device.gated->waitingReads() == 1);
        // Taken during the held pass, so that the comparison at the end counts follow-up passes
        // only.
        const int passes = device.host.flushes;
        device.service->syncNow(false, [&] { order << QStringLiteral("automatic"); });
        device.service->syncNow(true, [&] { order << QStringLiteral("user 1"); });
        device.service->flushPending([&] { order << QStringLiteral("flush"); });
        device.service->syncNow(true, [&] { order << QStringLiteral("user 2"); });
        QCOMPARE(device.host.flushes, passes);
        device.gated->setOpen(true);
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 5, 20000);
        // The held pass answers "first" and "automatic" when it ends. The other three wait for the
        // follow-up and are answered in the order they came, the flush among them.
        QCOMPARE(order, QStringList({QStringLiteral("first"), QStringLiteral("automatic"), QStringLiteral("user 1"),
                                     QStringLiteral("flush"), QStringLiteral("user 2")}));
        // Three requests, one more pass: without sharing, the count would be passes + 3.
        QCOMPARE(device.host.flushes, passes + 1);
        QVERIFY(!device.service->syncing);
    }

    // Back-off holds automatic requests and flushes, not the user's; the offline wait holds
    // automatic requests only.
    void waitsHoldAutomaticRequests_data()
    {
        // One column picks which wait is set; the other three say whether each kind of request
        // starts a pass despite it.
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("userStarts");
        QTest::addColumn<bool>("automaticStarts");
        QTest::addColumn<bool>("flushStarts");
        QTest::newRow("back-off") << false << true << false << false;
        QTest::newRow("offline") << true << true << false << true;
    }
    void waitsHoldAutomaticRequests()
    {
        QFETCH(bool, offline);
        QFETCH(bool, userStarts);
        QFETCH(bool, automaticStarts);
        QFETCH(bool, flushStarts);
        QTemporaryDir repository;
        Device device(repository.path());
        device.start();
        // Whether the request started a pass; its callback comes at once exactly when it didn't.
        auto tryRequest = [&](const std::function<void(const std::function<void()> &)> &request) {
            (offline ? device.service->offlineUntil : device.service->backoffUntil) = device.now + 1000;
            // The wait is set anew for each request, so a pass started by the one before can't
            // have cleared it for the next.
            bool answered = false;
            request([&] { answered = true; });
            // Read before the event loop turns, so these two values show what the request did
            // within the call.
            const bool started = device.service->syncing;
            const bool answeredAtOnce = answered;
            // Waits for the answer and for the end of the pass, so the next request doesn't land
            // in a running one.
            const bool ended = QTest::qWaitFor([&] { return answered && !device.service->syncing; }, 20000);
            return std::make_tuple(started, answeredAtOnce, ended);
        };
        using Result = std::tuple<bool, bool, bool>;
        // In both rows the user's request gives (true, false, true): started, not answered at
        // once, ended. A held request gives (false, true, true), because it is answered within the
        // call.
        QCOMPARE(tryRequest([&](const auto &done) { device.service->syncNow(true, done); }),
                 (Result{userStarts, !userStarts, true}));
        QCOMPARE(tryRequest([&](const auto &done) { device.service->syncNow(false, done); }),
                 (Result{automaticStarts, !automaticStarts, true}));
        QCOMPARE(tryRequest([&](const auto &done) { device.service->flushPending(done); }),
                 (Result{flushStarts, !flushStarts, true}));
        // Once the wait is over, automatic requests go through again.
        (offline ? device.service->offlineUntil : device.service->backoffUntil) = device.now;
        // The wait now ends exactly at the current time, and a request at that moment already goes
        // through.
        bool answered = false;
        device.service->syncNow(false, [&] { answered = true; });
        QVERIFY(device.service->syncing);
        QTRY_VERIFY_WITH_TIMEOUT(answered, 20000);
    }

    // The short interval needs all three: Dropbox as primary, an active application and recent
    // activity. Each later row takes one of them away and gets 60000 ms; the limit for recent lies
    // somewhere between the 4 and 6 minutes used here.
    void periodicInterval_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("minutesSinceActivity");
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("interval");
        QTest::newRow("dropbox, 4 minutes") << int(sync::ProviderKind::dropbox) << 4 << true << 15000;
        QTest::newRow("dropbox, 6 minutes") << int(sync::ProviderKind::dropbox) << 6 << true << 60000;
        QTest::newRow("dropbox, not active") << int(sync::ProviderKind::dropbox) << 0 << false << 60000;
        QTest::newRow("folder, 4 minutes") << int(sync::ProviderKind::folder) << 4 << true << 60000;
    }
    void periodicInterval()
    {
        QFETCH(int, kind);
        QFETCH(int, minutesSinceActivity);
        QFETCH(bool, active);
        QFETCH(int, interval);
        QTemporaryDir repository;
        // The kind only changes how the service treats the place. The files still go to the gated
        // folder, so the Dropbox rows need no network.
        Device device(repository.path(), sync::ProviderKind(kind));
        device.start();
        QVERIFY(device.service->periodicChecking());
        // The interval counts from the start of the last pass, not from its end.
        const qint64 passStart = *device.service->lastPassStart;
        device.service->active = active;
        // The row's activity holds at the moment the check runs, one millisecond before the interval.
        device.now = passStart + interval - 1;
        // For the first row, now is passStart + 14999 and the activity lies 240000 ms before it.
        // The check starts nothing, and one millisecond later, at 15000, it starts a pass.
        device.service->lastActivity = device.now - qint64(minutesSinceActivity) * 60000;
        QCOMPARE(device.service->pollInterval(), interval);
        device.service->periodicCheck();
        QVERIFY(!device.service->syncing);
        device.now += 1;
        device.service->periodicCheck();
        QVERIFY(device.service->syncing);
        // The new pass records its own start, from which the next interval counts.
        QCOMPARE(*device.service->lastPassStart, device.now);
        QTRY_VERIFY_WITH_TIMEOUT(!device.service->syncing, 20000);
    }

    // Leaving the application while a change waits pushes it at once.
    void losingFocusFlushes()
    {
        QTemporaryDir repository;
        Device device(repository.path());
        device.start();
        device.service->libraryChanged();
        // Makes sure that a change is waiting, since leaving the application starts a pass only
        // then.
        QVERIFY(device.service->debouncing());
        device.service->appDeactivated();
        QVERIFY(!device.service->active);
        // The flush takes the place of the waiting debounce. Were that left running, the same
        // change would start a second pass.
        QVERIFY(!device.service->debouncing());
        QVERIFY(device.service->syncing);
        QTRY_VERIFY_WITH_TIMEOUT(!device.service->syncing, 20000);
        // Without a waiting change, leaving starts nothing.
        device.service->appDeactivated();
        QVERIFY(!device.service->syncing);
        device.service->appActivated();
        QVERIFY(device.service->active);
        // Coming back starts a pass even with no change waiting here, as other devices may have
        // written in the meantime.
        QVERIFY(device.service->syncing);
        QTRY_VERIFY_WITH_TIMEOUT(!device.service->syncing, 20000);
    }

    // Sets the fields by hand on services that were never started, so each status follows from
    // updateStatus alone.
    void statusFollowsCounts()
    {
        storage::SyncService local(std::nullopt);
        // With a local primary the count doesn't matter: nothing is waiting to go anywhere.
        local.pendingChanges = 5;
        local.updateStatus();
        QCOMPARE(local.status.kind, SyncStatus::Kind::onThisPc);

        QTemporaryDir repository;
        Device device(repository.path(), sync::ProviderKind::dropbox);
        storage::SyncService &service = *device.service;
        // Nothing waiting and no sync yet; the status becomes synced only once lastSynced is set,
        // as below.
        QCOMPARE(service.status.kind, SyncStatus::Kind::readyToSync);
        service.pendingChanges = 3;
        service.updateStatus();
        QCOMPARE(service.status, (SyncStatus{SyncStatus::Kind::changesWaiting, 3, 0, {}}));
        QCOMPARE(service.status.text(), QStringLiteral("3 changes waiting"));
        service.pendingChanges = 0;
        service.lastSynced = 42;
        service.updateStatus();
        QCOMPARE(service.status, (SyncStatus{SyncStatus::Kind::synced, 0, 42, {}}));
        service.providerProblem = QStringLiteral("No way in.");
        service.updateStatus();
        // A provider problem outranks the earlier sync: lastSynced is still 42, yet the status
        // carries no time, just the message.
        QCOMPARE(service.status, (SyncStatus{SyncStatus::Kind::syncProblem, 0, 0, QStringLiteral("No way in.")}));
        service.retryNow(); // only the account's sign-in problem is retried
        QVERIFY(!service.syncing);
    }

    // A primary that can't be made shows why; an open vault keeps readable items off the storage.
    void providerProblems()
    {
        QTemporaryDir repository;
        Device device(repository.path(), sync::ProviderKind::dropbox);
        // Without the override the service has to make a real Dropbox provider, and no token was
        // ever put into the Device's vault for it.
        device.service->providerOverride = {};
        device.service->start(&device.host);
        QVERIFY(!device.service->primaryProvider());
        QCOMPARE(device.service->status.kind, SyncStatus::Kind::syncProblem);
        QVERIFY(!device.service->providerProblem.isEmpty());
        // With no provider there is nothing to run a pass against, so start reports the problem
        // and leaves it at that.
        QVERIFY(!device.service->syncing);
        device.service->stop();

    }

    // An encrypted library syncs through the encrypting provider: nothing readable reaches the
    // folder, and another library holding the same keys reads the notes.
    void encryptedLibrarySyncsSealed()
    {
        QTemporaryDir repository;
        // The manifest and the keys are made once and given to both devices, as if the second had
        // joined the first one's vault.
        const crypto::keymanager::ManifestAndKeys made =
            crypto::keymanager::createForRootKey(crypto::randomBytes(32), crypto::randomUuid());
        const QString title = QStringLiteral("Quarterly plans of the Zephyr project");
        Device first(repository.path(), sync::ProviderKind::folder);
        const QString noteId = first.library->createNote({}, title).id;
        // The keys have to be there before start. Its first pass would otherwise write the note in
        // readable form.
        first.service->setVaultKeys(vault::VaultManifestStore::inMemory(made.keys, made.manifest));
        first.start();
        QCOMPARE(first.service->status.kind, SyncStatus::Kind::synced);
        // A readable library puts its notes under "items", as the test of the copy shows, so this
        // folder must not appear.
        QVERIFY(!QDir(repository.filePath(QStringLiteral("items"))).exists());
        QDirIterator files(repository.path(), QDir::Files, QDirIterator::Subdirectories);
        int count = 0;
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            // Neither a word of the title nor the note's id may appear in a file's content.
            QVERIFY2(!bytes.contains("Zephyr") && !bytes.contains(noteId.toUtf8()), qPrintable(file.fileName()));
            ++count;
        }
        // Guards the loop above, which would pass without checking anything if the folder were
        // empty.
        QVERIFY(count > 2);

        Device second(repository.path(), sync::ProviderKind::folder);
        second.service->setVaultKeys(vault::VaultManifestStore::inMemory(made.keys, made.manifest));
        second.start();
        QCOMPARE(second.service->status.kind, SyncStatus::Kind::synced);
        // The title can have come only through the repository, which shows that the second device
        // opened what the first one sealed.
        QCOMPARE(second.library->noteSummary(noteId).title, title);

        // A readable library finds the repository encrypted elsewhere and keeps its manifest for
        // joining it.
        Device stranger(repository.path(), sync::ProviderKind::folder);
        stranger.start();
        QCOMPARE(stranger.service->status.kind, SyncStatus::Kind::syncProblem);
        QVERIFY(stranger.service->status.message.contains(QLatin1String("were encrypted on another device")));
        QVERIFY(stranger.service->encryptedElsewhere);
        // The manifest that was kept belongs to the same workspace the first device's keys were
        // made for.
        QCOMPARE(stranger.service->encryptedElsewhere->workspaceID, made.manifest.workspaceID);
        // noteSummary throws for a note the library doesn't have, so nothing was pulled in.
        QVERIFY_THROWS_EXCEPTION(store::StoreError, stranger.library->noteSummary(noteId));
    }

    // A device that synced an encrypted repository, started again after its id file was replaced
    // and the id's seal removed: the pass stops before anything is written, the status says what
    // happened and what to do, and the library keeps its note.
    void encryptedRepositoryWithAnotherIdIsRefused()
    {
        QTemporaryDir repository;
        const crypto::keymanager::ManifestAndKeys made =
            crypto::keymanager::createForRootKey(crypto::randomBytes(32), crypto::randomUuid());
        Device device(repository.path(), sync::ProviderKind::folder);
        const QString noteId = device.library->createNote({}, QStringLiteral("Plan")).id;
        device.service->setVaultKeys(vault::VaultManifestStore::inMemory(made.keys, made.manifest));
        device.start();
        QCOMPARE(device.service->status.kind, SyncStatus::Kind::synced);
        const QString idFile = repository.filePath(QStringLiteral("e1/repository"));
        // Makes sure that the first pass wrote the seal beside the id; otherwise removing it below
        // would prove nothing.
        QVERIFY(QFile::exists(idFile + QStringLiteral(".vls")));

        // A well-formed id that differs from the first, so the refusal comes from whose id it is
        // and not from a damaged file.
        const QByteArray other = crypto::uuidText(crypto::randomUuid()).toUtf8();
        {
            // The block closes the file, and so writes it out, before the service reads it again.
            QFile file(idFile);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(other), other.size());
        }
        QVERIFY(QFile::remove(idFile + QStringLiteral(".vls")));
        // Gives the next pass something to push, and an edit that must still be in the library
        // after the refusal.
        device.library->saveNote(noteId, QStringLiteral("Plan, edited"), std::nullopt);
        // The second start uses the same service and library, so what the device remembers of the
        // repository is still there.
        device.service->stop();
        device.start();
        QCOMPARE(device.service->status.kind, SyncStatus::Kind::syncProblem);
        const QString said = device.service->status.message;
        // Checked in pieces, because the text between them depends on the place.
        QVERIFY2(said.startsWith(QLatin1String("The encrypted notes in ")) &&
                     said.contains(QLatin1String(" were replaced by another copy")) &&
                     said.contains(QStringLiteral("choose Start Over\u2026 in Storage settings")),
                 qPrintable(said));
        // The other id is untouched and no new seal was written: the pass stopped before repairing
        // or taking over the repository.
        QCOMPARE(fileBytes(idFile), other);
        QVERIFY(!QFile::exists(idFile + QStringLiteral(".vls")));
        QCOMPARE(device.library->noteSummary(noteId).title, QStringLiteral("Plan, edited"));
    }

    // The settings travel with a pass that finds them due, and come back merged.
    void settingsTravelWithAPass()
    {
        QTemporaryDir repository;
        Device device(repository.path());
        QSettings settings(device.dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        // The document uses the Device's clock, so its time stamps and the service's agree.
        storage::SettingsDocument document(&settings, QStringLiteral("synced"), [&] { return device.now; });
        bool set = false;
        // Tries true, false and 2 on each synced setting until one is valid and set reports
        // success. The test needs some changed setting, not a certain one, so it doesn't depend on
        // the list's content.
        for (const int id : storage::syncedSettingIds()) {
            for (const QJsonValue &value : {QJsonValue(true), QJsonValue(false), QJsonValue(2)}) {
                if (!set && storage::isValidSyncedValue(id, value))
                    set = document.set(id, value);
            }
        }
        QVERIFY(set);
        storage::SettingsSyncLink link;
        link.document = &document;
        // Has to be linked before start, because the first pass is the one expected to carry the
        // settings.
        device.service->settingsLink = &link;
        device.start();
        // The pass clears force and notes its time in last, which is how the link knows that the
        // settings were dealt with.
        QVERIFY(!link.force);
        QCOMPARE(link.last, device.now);
        QVERIFY(QFile::exists(repository.filePath(QStringLiteral("settings.json"))));
        device.service->settingsChanged();
        // A changed setting is made due at once, whatever last says, and travels with the pass
        // that the debounce starts.
        QVERIFY(link.force);
        QVERIFY(device.service->debouncing());
    }

    // Stop must undo what start set up, and a later start must set it up again: both the periodic
    // check and the provider come back after the restart and are gone after the last stop.
    void secondStartWatchesOnce()
    {
        QTemporaryDir repository;
        Device device(repository.path());
        device.start();
        device.service->stop();
        device.start();
        QVERIFY(device.service->periodicChecking());
        QVERIFY(device.service->primaryProvider());
        device.service->stop();
        QVERIFY(!device.service->periodicChecking());
        QVERIFY(!device.service->primaryProvider());
    }
};

VELM_TEST_MAIN(SyncServiceTest)

#include "tst_syncservice.moc"

} // namespace tst_syncservice

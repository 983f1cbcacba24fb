/*
 * Keeps a local library in step with a primary storage place and an optional redundant copy, and
 * turns the result of each pass into a status for the window. Passes and conflict actions are
 * queued as jobs that run one at a time on a worker thread, which has its own library connection;
 * what follows a job runs back on the service's thread, where the status, waits and counts change.
 * A pass starts from a request, a periodic check, a debounced change or a return of the network,
 * and its outcome decides how long automatic passes are held back. The service needs start before
 * it can sync, and stop cancels transfers and drops the providers until the next start.
 */
#include "sync/service/syncservice.h"

#include "storage/credentials.h"
#include "storage/loopback.h"
#include "storage/settingsdocument.h"
#include "storage/settingsfile.h"
#include "store/core/library.h"
#include "storage/accountclient.h"
#include "store/core/storeerror.h"
#include "sync/service/icloudcallback.h"
#include "sync/service/icloudsession.h"
#include "sync/service/serviceinternal.h"
#include "sync/service/synchost.h"
#include "vault/encryptingprovider.h"
#include "sync/transport/httptransport.h"
#include "sync/transport/storageerror.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QNetworkInformation>
#include <QThread>
#include <QTimer>

#include <typeinfo>

namespace velm::storage {

Q_LOGGING_CATEGORY(storageLog, "velm.storage")

namespace {

// The periodic timer only asks whether a pass is due, and the two intervals below decide that.
// With a 15-second interval and a tick every 5 seconds, a pass therefore starts roughly 15 to 20
// seconds after the last one did.
constexpr int periodicMs = 5000;
constexpr int quickIntervalMs = 15000;
constexpr int slowIntervalMs = 60000;
// All of these are milliseconds: activity counts as recent for five minutes, and the vault wait is
// half an hour. The waits hold back automatic passes, while a pass the user asks for through
// syncNow ignores them.
constexpr qint64 recentActivityMs = 300000;
constexpr qint64 offlineWaitMs = 30000;
constexpr qint64 accountWaitMs = 60000;
constexpr qint64 vaultWaitMs = 1800000;
constexpr qint64 diskFullWaitMs = 150000;
constexpr qint64 encryptedElsewhereWaitMs = 3600000;
constexpr int countLimit = 10000;

// Empty callbacks are skipped. The caller passes a list it has already taken out of the service,
// so a callback may register new waiters without changing the list being walked.
void callAll(const QList<std::function<void()>> &callbacks)
{
    for (const std::function<void()> &callback : callbacks) {
        if (callback)
            callback();
    }
}

using Next = std::function<void()>;

// What the work returned, or what it threw.
std::pair<Next, std::exception_ptr> runCatching(const std::function<Next()> &work)
{
    // An exception can't cross from one thread to another by itself, and one that left the
    // worker's event loop would end the program. It is caught here and carried as a pointer, so
    // exactly one half of the pair tells what happened.
    try {
        return {work(), nullptr};
    } catch (...) {
        return {nullptr, std::current_exception()};
    }
}

// Runs on the service's thread what follows a job or detached work. An exception left to Qt's
// event loop would end the program: it is logged by its type's name, never its message.
void runContinuation(const Next &next, const std::exception_ptr &error,
                     const std::function<void(std::exception_ptr)> &failed)
{
    // The failure handler runs inside the same try, so a handler that throws is logged too. An
    // error without a handler is dropped silently, which is what callers passing {} choose.
    try {
        if (!error) {
            if (next)
                next();
        } else if (failed) {
            failed(error);
        }
    } catch (const std::exception &thrown) {
        qCWarning(storageLog, "STORAGE_CONTINUATION_FAILED %s", typeid(thrown).name());
    }
}

} // namespace

// The count has a meaning for three kinds only: waiting changes, waiting changes while offline,
// and open conflicts. One has its own sentence in each case, because the number is put into the
// text by arg and not by a plural form.
QString SyncStatus::text() const
{
    switch (kind) {
    case Kind::onThisPc:
        return QObject::tr("On this PC");
    case Kind::readyToSync:
        return QObject::tr("Ready to sync");
    case Kind::syncing:
        return QObject::tr("Syncing…");
    case Kind::synced:
        return QObject::tr("Synced");
    case Kind::changesWaiting:
        return count == 1 ? QObject::tr("1 change waiting") : QObject::tr("%1 changes waiting").arg(count);
    case Kind::offline:
        // The redundant copy's offline status carries no count, so it reads as plain "Offline", as
        // does a primary with nothing waiting.
        if (count == 0)
            return QObject::tr("Offline");
        return count == 1 ? QObject::tr("Offline — 1 change waiting to sync")
                          : QObject::tr("Offline — %1 changes waiting to sync").arg(count);
    case Kind::signInAgain:
        return QObject::tr("Sign in again to sync");
    case Kind::conflictsToReview:
        return count == 1 ? QObject::tr("1 conflict to review") : QObject::tr("%1 conflicts to review").arg(count);
    case Kind::syncProblem:
        return QObject::tr("Sync problem");
    case Kind::movingNotes:
        return QObject::tr("Moving your notes…");
    }
    // Reached only by a value outside the listed kinds.
    return {};
}

// Being offline or having changes waiting is left out, since the next passes can clear those
// without the user.
bool SyncStatus::needsAttention() const
{
    return kind == Kind::signInAgain || kind == Kind::conflictsToReview || kind == Kind::syncProblem;
}

// Each count is read in its own try, so a failure of one doesn't lose the other. A count that
// couldn't be read stays unset, and takeCounts then keeps the earlier number instead of showing
// zero.
PendingCounts countPending(store::Library &library)
{
    PendingCounts counts;
    try {
        bool ok = false;
        // The mark belongs to the primary, so changes still missing from the redundant copy are
        // not counted. Without a mark, or with one that is no number, counting begins at 0, as for
        // a library that has never been pushed.
        qint64 pushed = library.syncMeta(QStringLiteral("primary.pushed")).value_or(QStringLiteral("0")).toLongLong(&ok);
        if (!ok)
            pushed = 0;
        counts.pendingChanges = int(library.changesSince(pushed, countLimit).items.size());
    } catch (const std::exception &) {
    }
    try {
        const std::vector<store::SyncConflict> open = library.conflicts();
        counts.conflicts = QList<store::SyncConflict>(open.begin(), open.end());
    } catch (const std::exception &) {
    }
    return counts;
}

// The worker.

SyncWorker::SyncWorker() = default;
SyncWorker::~SyncWorker() = default;

// Opens the library at its first use, so that the connection is made on the worker's thread by the
// job that needs it. The reference lasts until closeLibrary, so a job must not keep it beyond its
// own run.
store::Library &SyncWorker::library()
{
    if (!m_library) {
        // Thrown inside a job, this reaches the job's failure handler like any other error.
        if (libraryPath.isEmpty())
            throw sync::StorageError(sync::StorageError::notConfigured, QStringLiteral("library"));
        m_library = store::Library::open(libraryPath);
    }
    return *m_library;
}

// The path is kept, so the next call of library opens the same file again. It must run on the
// worker's thread, as a job there may be using the connection.
void SyncWorker::closeLibrary()
{
    m_library.reset();
}

// The service.

SyncService::SyncService(const std::optional<QString> &dataFolder, QObject *parent)
    : QObject(parent), folder(dataFolder)
{
    // Without a data folder the service works with a default record in memory that counts as
    // loaded, and with no location set nothing is written for it.
    if (folder) {
        settingsLocation = storageSettingsPath(*folder);
        settings = loadStorageSettings(*settingsLocation);
    } else {
        settings.status = StorageSettingsLoad::loaded;
        settings.settings = makeStorageSettings(ProviderConfiguration{});
        settings.message.clear();
    }
    tokenVault = std::make_shared<CredentialVault>(credentialTarget(QStringLiteral("com.velmora.storage")));
    transport = std::make_shared<sync::NetworkTransport>();
    cloudKitEndpoint = sync::CloudKitEndpoint{cloudKitApiUrl(), false};
    // The sign-in ends with an address handed back from the browser, so it can't begin without
    // something to wait for that address. The service's own transport is used when the context
    // brings none.
    iCloudSignIn = [this](const QString &apiToken, const SignInContext &context) {
        if (!context.callbackWait)
            throw sync::StorageError(sync::StorageError::notConfigured, QString());
        sync::HttpTransport &through = context.transport ? *context.transport : *transport;
        return icloud::signInWithBrowser(apiToken, through, context, context.callbackWait, signInWaitMs,
                                         context.cancel.get(), cloudKitEndpoint);
    };
    // Captures nothing of the service, so unlike the iCloud sign-in it has no transport to fall
    // back on and refuses a context without one.
    oauthSignIn = [](const OAuthConfig &config, const SignInContext &context) {
        if (!context.transport)
            throw sync::StorageError(sync::StorageError::notConfigured, QString());
        return oauth::signIn(config, *context.transport, context.openBrowser, signInWaitMs, context.cancel.get());
    };
    tokenRelay = std::make_shared<AccountTokenRelay>(QString::fromLatin1(AccountTokenRelay::boxPath));

    // A move cut short: a commit that already made the target the primary is finished by start;
    // any other unfinished phase can't be resumed and is recorded as failed.
    if (settings.status == StorageSettingsLoad::loaded && settings.settings.migration) {
        MigrationState &move = *settings.settings.migration;
        // For a move from the local place to Box, a committing phase with Box already recorded as
        // primary means the switch was saved and only the rest is left to do. With the local place
        // still recorded, the same phase counts as interrupted. The comparison covers every field
        // of the place, so it is stricter than isPrimary.
        if (move.phase == sync::MigrationPhase::committing && move.to == settings.settings.primary) {
            pendingCommit = move;
        } else if (move.phase != sync::MigrationPhase::failed) {
            move.phase = sync::MigrationPhase::failed;
            move.failure = tr("The change of storage was interrupted.");
            if (settingsLocation) {
                try {
                    saveStorageSettings(*settingsLocation, settings.settings);
                } catch (const std::exception &) {
                    // The failed phase is kept in memory and written with the next save.
                }
            }
        }
    }
    // Copied after the repair above, so that an interrupted move is seen as failed here too. The
    // status that follows would otherwise say the notes are still being moved.
    if (settings.status == StorageSettingsLoad::loaded)
        migration = settings.settings.migration;
    updateStatus();

    // Neither object gets a parent: a QObject with a parent can't be moved to another thread, and
    // the destructor has to choose the moment when both are deleted.
    thread = new QThread;
    worker = new SyncWorker;
    worker->moveToThread(thread);
    SyncWorker *threadWorker = worker;
    // The direct connection runs this on the ending thread itself, so the library is closed where
    // it was used. A queued call would be addressed to an event loop that has already ended.
    connect(thread, &QThread::finished, worker, [threadWorker] { threadWorker->closeLibrary(); },
            Qt::DirectConnection);
    thread->setObjectName(QStringLiteral("Velmora sync"));
    thread->start(QThread::InheritPriority);

    // Only created here; start sets it going and stop halts it.
    periodicTimer = new QTimer(this);
    periodicTimer->setInterval(periodicMs);
    connect(periodicTimer, &QTimer::timeout, this, &SyncService::periodicCheck);
    debounceTimer = new QTimer(this);
    // A single shot that libraryChanged restarts, so a run of quick edits leads to one pass after
    // the last of them.
    debounceTimer->setSingleShot(true);
    connect(debounceTimer, &QTimer::timeout, this, [this] { flushPending(); });

    // Start-up counts as activity, which lets the quick polling interval apply during the first
    // five minutes.
    lastActivity = now();
}

SyncService::~SyncService()
{
    // Running work is told to give up before anything is waited for: the network requests are
    // cancelled and a sign-in's cancel flag is set. In the other order the waits below could last
    // as long as a transfer or an open sign-in page.
    stopped = true;
    if (auto *network = dynamic_cast<sync::NetworkTransport *>(transport.get()))
        network->cancel();
    if (signInCancel)
        signInCancel->exchange(true);
    // Quitting takes effect once the running job returns to the event loop. Jobs still in the
    // service's own queue never reach the worker and are dropped with the service.
    thread->quit();
    thread->wait();
    for (const QPointer<QThread> &detached : std::as_const(detachedThreads)) {
        // The pointer is null when the thread object is already gone. A thread that has finished,
        // but whose finished handler hasn't run yet, is still here and is deleted now.
        if (detached) {
            detached->wait();
            delete detached.data();
        }
    }
    // The worker lives on the thread, so it may be deleted from here only after that thread has
    // ended.
    delete worker;
    delete thread;
}

qint64 SyncService::now() const
{
    // A clock that was set takes the place of the system's, and it must give milliseconds as well,
    // since the waits are added to its value.
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

std::optional<StorageSettings> SyncService::storage() const
{
    // A missing or failed load still carries the default record. Giving nothing keeps that record
    // from passing for the user's own choice of storage.
    if (settings.status != StorageSettingsLoad::loaded)
        return std::nullopt;
    return settings.settings;
}

std::optional<sync::ProviderKind> SyncService::primaryKind() const
{
    if (settings.status != StorageSettingsLoad::loaded)
        return std::nullopt;
    return settings.settings.primary.kind;
}

// False without loaded settings, and for a kind whose capabilities don't include other devices. In
// both cases installProviders makes no primary provider.
bool SyncService::syncsAcrossDevices() const
{
    const std::optional<sync::ProviderKind> kind = primaryKind();
    return kind && (sync::providerCapabilities(*kind) & sync::ProviderCapability::acrossDevices);
}

void SyncService::setVaultKeys(std::shared_ptr<vault::VaultManifestStore> keys)
{
    // Providers already installed are not remade here. Whether keys are present also decides in
    // handleOutcome if a repository encrypted elsewhere is shown as such.
    m_vaultKeys = std::move(keys);
}

// The relay gets the same client, so that both change together. Null is passed on as it comes.
void SyncService::setAccountClient(std::shared_ptr<AccountClient> client)
{
    m_accountClient = std::move(client);
    if (tokenRelay)
        tokenRelay->setClient(m_accountClient);
    emit changed();
}

// False when no sign-in is waiting for an address, or when the waiting one doesn't take this
// address.
bool SyncService::handleICloudCallback(const QString &url)
{
    return callbackWait && callbackWait->deliver(url);
}

// Jobs.

void SyncService::post(Work work, Failed failed)
{
    // To be called on the service's thread. Jobs run in the order they are posted and one at a
    // time, and start and stop rely on this to place their work before or after a pass.
    jobs.emplace_back(std::move(work), std::move(failed));
    runNextJob();
}

void SyncService::runNextJob()
{
    // Only one job is handed to the worker at a time, and the rest wait here. jobFinished calls
    // this again for the next one.
    if (jobRunning || jobs.empty())
        return;
    auto [work, failed] = std::move(jobs.front());
    jobs.pop_front();
    jobRunning = true;
    // The service outlives the worker's thread (its destructor waits for it), and a call queued to
    // a service being destroyed is dropped with it, so the plain pointer is safe on that thread.
    SyncService *service = this;
    SyncWorker *jobWorker = worker;
    // Two queued calls make the round trip: the first runs the work on the worker's thread, the
    // second brings its continuation or error back to the service's thread. The work gets the
    // worker itself, while the continuation gets nothing and must have captured what it needs.
    QMetaObject::invokeMethod(
        worker,
        [service, jobWorker, work = std::move(work), failed = std::move(failed)] {
            auto [next, error] = runCatching([&] { return work(*jobWorker); });
            QMetaObject::invokeMethod(
                service, [service, next = std::move(next), error = error, failed] { service->jobFinished(next, error, failed); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void SyncService::jobFinished(const std::function<void()> &next, std::exception_ptr error, const Failed &failed)
{
    // Cleared before the continuation runs, so that a job posted from within it can start at once.
    // The runNextJob below then finds a job running and returns. A continuation that throws a
    // standard exception is logged and doesn't stop the queue.
    jobRunning = false;
    runContinuation(next, error, failed);
    runNextJob();
}

// Gives the work a thread of its own, because something that waits for the user, such as a
// sign-in, would hold up every job behind it. The work gets no worker, so it has no library to
// use, and several can run side by side.
void SyncService::detach(DetachedWork work, Failed failed)
{
    // As for jobs: the destructor waits for detached threads too.
    SyncService *service = this;
    QThread *detached = QThread::create([service, work = std::move(work), failed = std::move(failed)] {
        auto [next, error] = runCatching(work);
        QMetaObject::invokeMethod(
            service, [next = std::move(next), error = error, failed] { runContinuation(next, error, failed); },
            Qt::QueuedConnection);
    });
    detached->setObjectName(QStringLiteral("Velmora sign-in"));
    detachedThreads.append(QPointer<QThread>(detached));
    // Connected before the thread starts, so that even very short work is cleaned up. The list
    // entry goes first, which leaves the destructor only the threads it still has to deal with.
    connect(detached, &QThread::finished, this, [this, detached] {
        detachedThreads.removeAll(QPointer<QThread>(detached));
        detached->deleteLater();
    });
    detached->start();
}

// Providers.

void SyncService::installProviders()
{
    // start clears the flag before calling this, so a call that comes after stop can't bring the
    // providers back.
    if (stopped)
        return;
    secondary.reset();
    if (settings.status == StorageSettingsLoad::loaded) {
        const StorageSettings &loaded = settings.settings;
        // While a move is unfinished neither place gets a provider, and syncNow then has nothing
        // to sync. This keeps an ordinary pass from writing to a place whose notes are just being
        // copied. A failed move no longer blocks syncing.
        if (loaded.migration && loaded.migration->phase != sync::MigrationPhase::failed) {
            primary.reset();
            return;
        }
        // A redundant copy whose provider can't be made is left out, and the primary goes on
        // without it.
        if (loaded.secondary && host) {
            try {
                secondary = makeSyncProvider(*loaded.secondary);
            } catch (const std::exception &) {
                secondary.reset();
            }
        }
    }
    providerProblem.clear();
    // A primary that doesn't reach other devices needs no provider. A pass can then still run for
    // the redundant copy alone.
    if (syncsAcrossDevices() && host) {
        try {
            primary = makeSyncProvider(settings.settings.primary);
        } catch (const std::exception &) {
            primary.reset();
            // Kept apart from the status, because updateStatus works the status out anew and would
            // otherwise lose the reason.
            providerProblem = failureText(std::current_exception(), settings.settings.primary.kind);
            status = SyncStatus{SyncStatus::Kind::syncProblem, 0, 0, providerProblem};
        }
    } else {
        primary.reset();
    }
}

// Life.

void SyncService::start(SyncHost *syncHost)
{
    // The host and the cleared flag come first, since both installProviders and syncNow do nothing
    // useful without them.
    host = syncHost;
    stopped = false;
    const QString path = host ? host->libraryPath() : QString();
    post(
        [path](SyncWorker &jobWorker) -> std::function<void()> {
            // Posted ahead of any pass, so the first pass opens the right library. An unchanged
            // path leaves an open connection alone.
            if (jobWorker.libraryPath != path)
                jobWorker.closeLibrary();
            jobWorker.libraryPath = path;
            return {};
        },
        {});
    // Must come before the providers are installed: as long as the record holds an unfinished
    // move, installProviders makes none.
    runPendingCommit();
    installProviders();
    periodicTimer->start();
    watchReachability();
    emit changed();
    syncNow(false);
    // The open conflicts are read once the event loop runs, so that the service's own connection
    // to the library opens after the window shows rather than on the start-up path.
    QTimer::singleShot(0, this, [this] {
        // The host may be gone again by the time this runs, if stop was called in between.
        if (host)
            refreshCounts([this] {
                // A pass's outcome, a failure among them, is newer than these counts' status.
                if (!lastPassStart)
                    updateStatus();
                emit changed();
            });
    });
}

void SyncService::watchReachability()
{
    if (watchingReachability)
        return;
    // Set before loading, so a system without reachability support is asked once and not at every
    // start. The periodic checks work without it.
    watchingReachability = true;
    if (!QNetworkInformation::load(QNetworkInformation::Feature::Reachability) || !QNetworkInformation::instance())
        return;
    // The connection outlives stop, after which syncNow returns because the service is stopped.
    // That is why a second start must not connect again.
    connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                if (reachability == QNetworkInformation::Reachability::Online)
                    syncNow(false);
            });
}

void SyncService::stop()
{
    stopped = true;
    // A shared pointer of its own, so the job below clears the same transport that is cancelled
    // here, even if the member is replaced meanwhile.
    std::shared_ptr<sync::NetworkTransport> network = std::dynamic_pointer_cast<sync::NetworkTransport>(transport);
    if (network)
        network->cancel();
    periodicTimer->stop();
    debounceTimer->stop();
    // Continuations still on their way check the host before using it, so none of them calls a
    // window that may be closing. A running pass has its own copies of the providers.
    host = nullptr;
    primary.reset();
    secondary.reset();
    // Queued behind the pass that is being cancelled, so the cancel stays in force until that pass
    // has ended. A start that follows at once posts its jobs after this one and finds the
    // transport usable again.
    post(
        [network](SyncWorker &jobWorker) -> std::function<void()> {
            jobWorker.closeLibrary();
            if (network)
                network->clearCancel();
            return {};
        },
        {});
    emit changed();
}

// Passes.

void SyncService::syncNow(bool userRequested, const std::function<void()> &done)
{
    // Remembered even if no pass starts now; the next pass that has a settings document uses it
    // up.
    if (userRequested)
        forceSettingsExchange = true;
    // The running pass may already be past the point the user cares about, so a user's request
    // queues another one and waits for that. An automatic request is content with the running pass
    // and joins its waiters.
    if (syncing) {
        if (userRequested) {
            passQueued = true;
            passQueuedByUser = true;
            if (done)
                nextWaiters.append(done);
        } else if (done) {
            currentWaiters.append(done);
        }
        return;
    }
    const qint64 time = now();
    // With a back-off that ends in 60 seconds, a periodic check does nothing, while a request by
    // the user at the same moment starts a pass.
    const bool heldBack = !userRequested && ((backoffUntil && *backoffUntil > time) || (offlineUntil && *offlineUntil > time));
    // The callback is called even when no pass starts. It means that the request is settled, not
    // that anything was synced.
    if (stopped || (!primary && !secondary) || heldBack) {
        if (done)
            done();
        return;
    }
    startSync(done ? QList<std::function<void()>>{done} : QList<std::function<void()>>{});
}

// Sends changes that are waiting. Unlike syncNow it queues a second pass when one is running,
// since the running one may have missed the newest edits, and it tries even within the offline
// wait. It does respect a back-off, both here and, as the queued pass isn't marked as the user's,
// in endOfPass.
void SyncService::flushPending(const std::function<void()> &done)
{
    if (syncing) {
        passQueued = true;
        if (done)
            nextWaiters.append(done);
        return;
    }
    if (stopped || (!primary && !secondary) || (backoffUntil && *backoffUntil > now())) {
        if (done)
            done();
        return;
    }
    startSync(done ? QList<std::function<void()>>{done} : QList<std::function<void()>>{});
}

void SyncService::libraryChanged()
{
    lastActivity = now();
    // Starting a running timer begins its wait again. Without a primary no pass is hurried, and a
    // redundant copy gets the change at a later periodic check.
    if (primary && !stopped)
        debounceTimer->start(std::max(debounceMs, 0));
}

void SyncService::settingsChanged()
{
    // Set before the change is announced, because startSync reads and clears this mark when the
    // pass begins.
    if (settingsLink)
        settingsLink->force = true;
    libraryChanged();
}

void SyncService::appActivated()
{
    active = true;
    // Updated before the pass is asked for, so that polling returns to the quick interval as well.
    lastActivity = now();
    syncNow(false);
}

void SyncService::appDeactivated()
{
    active = false;
    // Edits still waiting for the debounce are sent now, since the program may be closed or
    // suspended while in the background.
    if (debounceTimer->isActive()) {
        debounceTimer->stop();
        flushPending();
    }
}

bool SyncService::debouncing() const
{
    return debounceTimer->isActive();
}

bool SyncService::periodicChecking() const
{
    return periodicTimer->isActive();
}

// Quick polling needs an active window, activity within five minutes, a provider with quick
// changes and no wish for slow polling. An edit two minutes ago thus gives 15 seconds, and one six
// minutes ago gives 60.
int SyncService::pollInterval() const
{
    const std::optional<sync::ProviderKind> kind = primaryKind();
    const bool quick = active && now() - lastActivity < recentActivityMs && kind &&
                       (sync::providerCapabilities(*kind) & sync::ProviderCapability::quickChanges) &&
                       !(preferSlowPolling && preferSlowPolling());
    return quick ? quickIntervalMs : slowIntervalMs;
}

void SyncService::periodicCheck()
{
    // Measured from the start of the last pass, whether it succeeded or not. An attempt that was
    // held back doesn't move that time, so it is repeated at each tick until the wait is over.
    if (!lastPassStart || now() - *lastPassStart >= pollInterval())
        syncNow(false);
}

// Used both to set the status and, in retryNow, to recognise it, so both must get the text from
// here. The fallback kind only serves the wording when no settings are loaded.
QString SyncService::accountSignInText() const
{
    const sync::ProviderKind kind = primaryKind().value_or(sync::ProviderKind::box);
    return failureText(std::make_exception_ptr(sync::StorageError(sync::StorageError::accountSignInRequired, QString())),
                       kind) +
           tr(" Changes stay on this %1.").arg(deviceNoun);
}

QString SyncService::failedPassText() const
{
    return tr("Couldn't sync. Changes stay on this %1 and sync later.").arg(deviceNoun);
}

void SyncService::retryNow()
{
    // Acts only while the missing account sign-in is what the status shows, and the comparison
    // includes the text. A wait set for another problem is left to run out.
    if (status == SyncStatus{SyncStatus::Kind::syncProblem, 0, 0, accountSignInText()}) {
        backoffUntil.reset();
        syncNow(false);
    }
}

// Callers have checked that no pass is running and that there is a provider. Everything the worker
// needs is gathered here on the service's thread and captured by value, so the job doesn't read
// members that may change meanwhile.
void SyncService::startSync(QList<std::function<void()>> waiters)
{
    lastPassStart = now();
    syncing = true;
    currentWaiters = std::move(waiters);
    // These copies keep the providers alive if stop or installProviders drops the members during
    // the pass.
    std::shared_ptr<sync::StorageProvider> passPrimary = primary;
    std::shared_ptr<sync::StorageProvider> passSecondary = secondary;
    progress.reset();
    // A pass for the redundant copy alone leaves the main status as it is.
    if (passPrimary)
        status = SyncStatus{SyncStatus::Kind::syncing, 0, 0, {}};
    emit changed();
    // Before the job is posted, so that text still held by the window can be in the library when
    // the worker reads it.
    if (host)
        host->flushPendingEdits();

    std::optional<SettingsMap> entries;
    // The entries are read only when an exchange is due or forced. Both marks are cleared as the
    // pass starts, and handleOutcome sets the link's mark again when the exchange itself fails.
    if (passPrimary && settingsLink && settingsLink->document &&
        (forceSettingsExchange || settingsLink->due(now()))) {
        forceSettingsExchange = false;
        settingsLink->force = false;
        entries = settingsLink->document->entries();
    }

    QPointer<SyncService> service(this);
    const std::function<qint64()> passClock = clock;
    SyncService *receiver = this;
    const auto relay = ProgressRelay<sync::SyncProgress>::make(this, [receiver](const sync::SyncProgress &report) {
        // A report can arrive after its pass has ended, and it must not bring the progress back.
        if (receiver->syncing) {
            receiver->progress = report;
            emit receiver->changed();
        }
    });
    post(
        [service, passPrimary, passSecondary, entries, passClock,
         relay](SyncWorker &jobWorker) -> std::function<void()> {
            // The worker fills this in and the continuation reads it only after the job has
            // returned, so the two threads don't use it at the same time.
            auto outcome = std::make_shared<SyncOutcome>();
            store::Library &library = jobWorker.library();
            const auto nowMs = [&passClock] { return passClock ? passClock() : QDateTime::currentMSecsSinceEpoch(); };
            if (passPrimary) {
                outcome->primaryAttempted = true;
                // Null for a provider without encryption. The steps for the vault manifest, the
                // conversion of readable files and the read cache then fall away.
                auto *sealed = dynamic_cast<vault::EncryptingStorageProvider *>(passPrimary.get());
                sync::SyncOptions options;
                options.target = QStringLiteral("primary");
                options.mode = sync::SyncOptions::pullAndPush;
                options.documentSchema = 19;
                options.progress = relay->reporter();
                // The counters are recorded ahead of the mark for pushed changes. The other way
                // round, an interruption in between would leave changes marked as pushed without
                // their counters.
                if (sealed)
                    options.beforeRecordingPushed = [sealed] { sealed->recordCounters(); };
                // Declared outside the try, so that takeOutcome can still tell what a failed run
                // had already done.
                sync::SyncEngine engine(&library, passPrimary.get(), options);
                try {
                    bool convert = false;
                    if (sealed) {
                        // The manifest is reconciled before the engine touches the place, and this
                        // also tells whether readable files are left to convert.
                        const vault::EncryptingStorageProvider::ReconcileResult reconciled =
                            sealed->reconcile(&library, options.target, true, nowMs());
                        outcome->vaultSecretsChange = reconciled.manifestResult;
                        convert = reconciled.conversionPending;
                    }
                    outcome->primarySummary = engine.run();
                    // Conversion comes after the run, so a run that throws leaves the readable
                    // files as they are.
                    if (convert) {
                        outcome->encryptedCount = sealed->convertReadable(&library, options.target);
                        outcome->unreadableCount = sealed->lastConversionCount();
                    }
                } catch (...) {
                    outcome->primaryError = std::current_exception();
                    // A conversion can fail after a successful run. Dropping the summary makes the
                    // whole pass count as failed, while the partial summary below still tells the
                    // window what was pulled.
                    outcome->primarySummary.reset();
                    // To a provider without encryption, a repository encrypted on another device
                    // can look like one from a newer version. Finding a vault manifest there tells
                    // the two apart, so handleOutcome can ask for encryption to be turned on and
                    // not for an update.
                    if (!sealed) {
                        try {
                            std::rethrow_exception(outcome->primaryError);
                        } catch (const sync::SyncError &newer) {
                            if (newer.kind() == sync::SyncError::newerVersion) {
                                try {
                                    outcome->repositoryManifest = vault::readRemoteManifest(*passPrimary);
                                } catch (const std::exception &) {
                                    // Without a readable manifest the newer-version failure stands.
                                }
                            }
                        } catch (...) {
                        }
                    }
                }
                // Files opened to learn their names stay cached only for the length of a pass.
                if (sealed)
                    sealed->clearReadCache();
                outcome->partialSummary = engine.takeOutcome();
                // Settings follow only a successful pass. A failure here is recorded separately
                // and doesn't turn the synced notes into a failed pass.
                if (outcome->primarySummary && entries) {
                    try {
                        SettingsMap merged = *entries;
                        outcome->settingsExchange = syncSettingsFile(*passPrimary, merged).entries;
                    } catch (const std::exception &error) {
                        outcome->settingsFailed = true;
                        qCInfo(storageLog, "SETTINGS_NOT_SYNCED %s", typeid(error).name());
                    }
                }
            }
            // Counted after the primary's push, so the number tells what is still waiting,
            // including edits made during the pass.
            const PendingCounts counts = countPending(library);
            outcome->pendingChanges = counts.pendingChanges;
            outcome->conflicts = counts.conflicts;
            // Runs even when the primary has failed, so trouble at one place doesn't keep changes
            // from the other.
            if (passSecondary) {
                outcome->secondaryAttempted = true;
                auto *sealed = dynamic_cast<vault::EncryptingStorageProvider *>(passSecondary.get());
                try {
                    sync::SyncOptions options;
                    // A target name of its own keeps this copy's progress apart from the
                    // primary's, whose mark countPending reads.
                    options.target = QStringLiteral("secondary");
                    options.mode = sync::SyncOptions::pushOnly;
                    options.documentSchema = 19;
                    if (sealed)
                        options.beforeRecordingPushed = [sealed] { sealed->recordCounters(); };
                    bool convert = false;
                    if (sealed)
                        convert = sealed->reconcile(&library, options.target, false, nowMs()).conversionPending;
                    sync::SyncEngine(&library, passSecondary.get(), options).run();
                    if (convert)
                        sealed->convertReadable(&library, options.target);
                } catch (...) {
                    // Kept apart from the primary's error, so it changes only the status of the
                    // redundant copy.
                    outcome->secondaryError = std::current_exception();
                }
                if (sealed)
                    sealed->clearReadCache();
            }
            return [service, outcome, relay] {
                // The outcome ends the pass's progress.
                relay->close(false);
                if (service)
                    service->handleOutcome(outcome);
            };
        },
        [service, attempted = bool(passPrimary), relay](std::exception_ptr error) {
            // Reached when the job fails outside the inner handlers, for example because the
            // library can't be opened. The outcome then has no counts, so the earlier ones stay,
            // and the redundant copy's status is not touched.
            relay->close(false);
            auto outcome = std::make_shared<SyncOutcome>();
            outcome->primaryAttempted = attempted;
            outcome->primaryError = error;
            if (service)
                service->handleOutcome(outcome);
        });
}

QString SyncService::primaryName(const QString &none) const
{
    const std::optional<sync::ProviderKind> kind = primaryKind();
    return kind ? providerDisplayName(*kind) : none;
}

void SyncService::handleOutcome(const std::shared_ptr<SyncOutcome> &outcome)
{
    // Must be cleared before endOfPass, which may start the queued pass.
    syncing = false;
    progress.reset();
    const qint64 time = now();
    // The pass was probably cut off by stop, so its errors say nothing about the storage and are
    // not shown. The status falls back to the counts already known.
    if (stopped) {
        status = pendingChanges > 0 ? SyncStatus{SyncStatus::Kind::changesWaiting, pendingChanges, 0, {}}
                                    : SyncStatus{SyncStatus::Kind::readyToSync, 0, 0, {}};
    } else {
        if (outcome->primaryAttempted) {
            // Taken before the status is chosen, because both the success and the failure branches
            // put these numbers into it.
            takeCounts(PendingCounts{outcome->pendingChanges, outcome->conflicts});
            if (outcome->primarySummary && !outcome->primaryError) {
                const sync::SyncReport &summary = *outcome->primarySummary;
                if (settingsLink) {
                    if (outcome->settingsExchange)
                        settingsLink->applyPulled(*outcome->settingsExchange, time);
                    else if (outcome->settingsFailed)
                        settingsLink->force = true;
                }
                arrivingChanges = summary.deferred;
                encryptedElsewhere.reset();
                if (host && outcome->vaultSecretsChange) {
                    if (*outcome->vaultSecretsChange == 2)
                        host->inform(tr("The vault passphrase or recovery key was changed on %1. Use the new one to "
                                        "unlock your notes from now on.")
                                         .arg(otherDevice));
                    else if (*outcome->vaultSecretsChange == 4)
                        host->inform(tr("The vault's secrets were also changed on %1 at the same time. Where both "
                                        "devices changed the same one (the passphrase, or the recovery key), this "
                                        "%2's applies on all of them; a change of the other was kept.")
                                         .arg(otherDevice, deviceNoun));
                }
                if (host && (outcome->encryptedCount > 0 || outcome->unreadableCount > 0)) {
                    const QString name = primaryName(tr("the provider"));
                    if (outcome->unreadableCount > 0)
                        host->inform(tr("Your notes at %1 are encrypted now, except %2 readable %3 Velmora couldn't "
                                        "read there to take first; they were left as they are. Its version history "
                                        "may keep earlier readable versions for a while.")
                                         .arg(name, QString::number(outcome->unreadableCount),
                                              outcome->unreadableCount == 1 ? tr("file") : tr("files")));
                    else
                        host->inform(tr("Your notes at %1 are encrypted now. Its version history may keep earlier "
                                        "readable versions for a while.")
                                         .arg(name));
                }
                lastSynced = time;
                // A success ends both waits and resets the failure count, so the next failure
                // starts again with the shortest back-off.
                backoffUntil.reset();
                offlineUntil.reset();
                failureCount = 0;
                if (host && (summary.pulled > 0 || summary.conflicts > 0))
                    host->libraryChangedBySync(summary);
                // What needs the user comes first: with 2 open conflicts and 3 changes waiting,
                // the status is "2 conflicts to review".
                if (!openConflicts.isEmpty())
                    status = SyncStatus{SyncStatus::Kind::conflictsToReview, int(openConflicts.size()), 0, {}};
                else if (pendingChanges > 0)
                    status = SyncStatus{SyncStatus::Kind::changesWaiting, pendingChanges, 0, {}};
                else
                    status = SyncStatus{SyncStatus::Kind::synced, 0, *lastSynced, {}};
            } else if (outcome->repositoryManifest && !m_vaultKeys) {
                // Retrying can't help until encryption is turned on here, so automatic passes are
                // held back for an hour. A request by the user still goes through.
                encryptedElsewhere = outcome->repositoryManifest;
                backoffUntil = time + encryptedElsewhereWaitMs;
                status = SyncStatus{SyncStatus::Kind::syncProblem, 0, 0,
                                    tr("Your notes at %1 were encrypted on %2. To keep syncing, turn on encryption "
                                       "here with the same passphrase (Settings › Privacy & Security).")
                                        .arg(primaryName(tr("the provider")), otherDevice)};
            } else {
                handlePrimaryFailure(outcome->primaryError);
                if (settingsLink && outcome->settingsFailed)
                    settingsLink->force = true;
            }
            // A pass that failed halfway may already have changed the library, and the window must
            // show those changes although the pass counts as failed.
            if (!outcome->primarySummary && outcome->partialSummary && host &&
                (outcome->partialSummary->pulled > 0 || outcome->partialSummary->conflicts > 0))
                host->libraryChangedBySync(*outcome->partialSummary);
            // Comes last, so that an unfinished move hides whatever status the pass has just set.
            if (settings.status == StorageSettingsLoad::loaded && settings.settings.migration &&
                settings.settings.migration->phase != sync::MigrationPhase::failed)
                status = SyncStatus{SyncStatus::Kind::movingNotes, 0, 0, {}};
        } else {
            // Only the redundant copy was synced: the counts are refreshed and the main status
            // stays.
            takeCounts(PendingCounts{outcome->pendingChanges, outcome->conflicts});
        }
        if (outcome->secondaryAttempted)
            redundantStatus = secondaryStatus(outcome->secondaryError, time);
    }
    // Also reached when stopped, so that callers waiting for the pass are always answered.
    endOfPass();
}

// Gives the redundant copy's status and, on success, records the time. It sets no wait of its own,
// because the copy is tried along with each pass.
SyncStatus SyncService::secondaryStatus(const std::exception_ptr &error, qint64 time)
{
    if (!error) {
        lastRedundantSync = time;
        return SyncStatus{SyncStatus::Kind::synced, 0, time, {}};
    }
    const sync::ProviderKind kind = settings.status == StorageSettingsLoad::loaded && settings.settings.secondary
                                        ? settings.settings.secondary->kind
                                        : sync::ProviderKind::box;
    const QString name = providerDisplayName(kind);
    const auto problem = [](const QString &text) { return SyncStatus{SyncStatus::Kind::syncProblem, 0, 0, text}; };
    const QString retried = tr("Couldn't update the redundant copy. It's tried again with the next sync.");
    try {
        // Rethrowing is how a stored exception can be sorted by its type. What no handler turns
        // into a text of its own ends in the general sentence at the bottom.
        std::rethrow_exception(error);
    } catch (const sync::StorageError &storage) {
        switch (storage.kind()) {
        case sync::StorageError::offline:
            return SyncStatus{SyncStatus::Kind::offline, 0, 0, {}};
        case sync::StorageError::authenticationRequired:
            return SyncStatus{SyncStatus::Kind::signInAgain, 0, 0, {}};
        case sync::StorageError::quotaExceeded:
            return problem(tr("Your %1 storage is full.").arg(name));
        case sync::StorageError::permissionDenied:
            return problem(tr("%1 refused access to its folder.").arg(name));
        case sync::StorageError::accountSignInRequired:
            return problem(failureText(error, kind));
        default:
            return problem(retried);
        }
    } catch (const vault::EncryptedRepositoryError &sealed) {
        return problem(vaultErrorText(sealed.kind(), name));
    } catch (const sync::SyncError &refused) {
        if (refused.kind() == sync::SyncError::anotherLibrary)
            return problem(tr("That location holds another Velmora library; nothing was written there."));
        return problem(tr("Notes there were saved by a newer version of Velmora. Update Velmora on this %1 to keep "
                          "syncing; nothing was changed.")
                           .arg(deviceNoun));
    } catch (...) {
    }
    return problem(retried);
}

// Sets the status and the next wait from the error, which must not be null because it is rethrown.
// A case that returns has settled both, and one that breaks falls through to the general failure
// at the end.
void SyncService::handlePrimaryFailure(const std::exception_ptr &error)
{
    const qint64 time = now();
    const QString name = primaryName(tr("cloud"));
    const auto problem = [](const QString &text) { return SyncStatus{SyncStatus::Kind::syncProblem, 0, 0, text}; };
    const auto backOff = [&] {
        ++failureCount;
        // The first failure gives 2 × 30 = 60 seconds, the second 120, the sixth 1920. The seventh
        // would give 3840 and is cut to 3600, and the limit of 7 keeps the shift from growing with
        // a long run of failures.
        const int doublings = std::min(failureCount, 7);
        backoffUntil = time + std::min<qint64>((qint64(1) << doublings) * 30, 3600) * 1000;
    };
    try {
        std::rethrow_exception(error);
    } catch (const sync::StorageError &storage) {
        switch (storage.kind()) {
        case sync::StorageError::offline:
            status = SyncStatus{SyncStatus::Kind::offline, pendingChanges, 0, {}};
            // Being offline is no fault of the storage, so it adds nothing to the failure count
            // and uses its own short wait, which flushPending ignores.
            backoffUntil.reset();
            offlineUntil = time + offlineWaitMs;
            return;
        case sync::StorageError::authenticationRequired:
            status = SyncStatus{SyncStatus::Kind::signInAgain, 0, 0, {}};
            qCInfo(storageLog, "AUTH_EXPIRED");
            return;
        case sync::StorageError::rateLimited:
            // Not shown as a problem, since the service only asked for patience. It gives the wait
            // in seconds, so 30 becomes 30000 milliseconds.
            status = pendingChanges > 0 ? SyncStatus{SyncStatus::Kind::changesWaiting, pendingChanges, 0, {}}
                                        : SyncStatus{SyncStatus::Kind::readyToSync, 0, 0, {}};
            backoffUntil = time + qint64(storage.retryAfter() * 1000);
            return;
        case sync::StorageError::quotaExceeded:
            status = problem(tr("Your %1 storage is full. Changes stay on this %2.").arg(name, deviceNoun));
            return;
        case sync::StorageError::permissionDenied:
            if (primaryKind() == sync::ProviderKind::iCloud)
                status = problem(tr("iCloud refused access from this %1. %2").arg(deviceNoun, icloud::webAccessHint()));
            else
                status = problem(tr("%1 refused access to the Velmora folder.").arg(name));
            return;
        case sync::StorageError::accountSignInRequired:
            // The text must be the one from accountSignInText, as retryNow looks for it to end
            // this wait early once the account is signed in.
            status = problem(accountSignInText());
            backoffUntil = time + accountWaitMs;
            qCInfo(storageLog, "ACCOUNT_SIGN_IN_REQUIRED");
            return;
        case sync::StorageError::unavailable:
            // A file where the storage folder (or one above it) must be: nothing there can be read,
            // and it is no damage to the notes' copy either. Said with both paths.
            if (storage.message() == QLatin1String("folder") && storage.detail()) {
                const QString folder = settings.status == StorageSettingsLoad::loaded
                                           ? settings.settings.primary.locationText()
                                           : name;
                status = problem(tr("Velmora can't reach the folder \u201c%1\u201d: \u201c%2\u201d is a file, not a "
                                    "folder. Changes stay on this %3 and sync once the folder can be reached.")
                                     .arg(folder, *storage.detail(), deviceNoun));
                backOff();
                qCWarning(storageLog, "SYNC_FAILED %s", failureDetail(error).toLocal8Bit().constData());
                return;
            }
            break;
        case sync::StorageError::corrupt:
            // The encrypted repository's own id was replaced: what its files are can no longer be
            // told from older copies, so nothing goes there until the user chooses.
            if (storage.detail() == QLatin1String("repository")) {
                status =
                    problem(tr("The encrypted notes in %1 were replaced by another copy, so Velmora can't "
                               "tell whether they are older than those on this %2. Nothing was written "
                               "there, and your notes stay on this %2. To sync with that copy anyway, choose "
                               "Start Over\u2026 in Storage settings and set up the storage again.")
                                .arg(name, deviceNoun));
                backoffUntil = time + vaultWaitMs;
                qCWarning(storageLog, "SYNC_FAILED repository");
                return;
            }
            break;
        default:
            break;
        }
    } catch (const vault::EncryptedRepositoryError &sealed) {
        status = problem(vaultErrorText(sealed.kind(), name));
        backoffUntil = time + vaultWaitMs;
        return;
    } catch (const sync::SyncError &refused) {
        if (refused.kind() == sync::SyncError::newerVersion) {
            status = problem(tr("Notes there were saved by a newer version of Velmora. Update Velmora on this %1 to "
                                "keep syncing; nothing was changed.")
                                 .arg(deviceNoun));
            backoffUntil = time + vaultWaitMs;
            return;
        }
    } catch (const store::StoreError &storeError) {
        // The code also covers other database failures, so a full disk is recognised by SQLite's
        // own message for it. Anything else gets the general text.
        if (storeError.code() == store::StoreError::databaseFailure &&
            storeError.message().contains(QLatin1String("database or disk is full"), Qt::CaseInsensitive)) {
            status = problem(tr("This %1's disk is full. Free up some space; nothing was lost.").arg(deviceNoun));
            backoffUntil = time + diskFullWaitMs;
            return;
        }
    } catch (...) {
    }
    // What the cases above left open ends here, with a wait that grows from one failure to the
    // next.
    status = problem(failedPassText());
    backOff();
    qCWarning(storageLog, "SYNC_FAILED %s", failureDetail(error).toLocal8Bit().constData());
}

void SyncService::endOfPass()
{
    emit changed();
    // Both lists are taken out before any callback runs, so a callback that asks for another sync
    // adds to a fresh list. Clearing makes sure the moved-from list is empty.
    QList<std::function<void()>> waiters = std::move(currentWaiters);
    currentWaiters.clear();
    if (passQueued) {
        const bool byUser = passQueuedByUser;
        passQueued = false;
        passQueuedByUser = false;
        QList<std::function<void()>> queued = std::move(nextWaiters);
        nextWaiters.clear();
        // A queued pass that the user asked for starts in spite of a back-off, and one queued by
        // flushPending waits for it. If it doesn't start, its waiters are called now with the
        // others and not left hanging.
        if (!stopped && (primary || secondary) && (byUser || !backoffUntil || *backoffUntil <= now()))
            startSync(std::move(queued));
        else
            waiters.append(queued);
    }
    // Called after the queued pass has started, so an automatic request made in a callback joins
    // that pass.
    callAll(waiters);
}

void SyncService::takeCounts(const PendingCounts &counts)
{
    // An unset count means that reading it failed, and the last known value is better than a false
    // zero.
    if (counts.pendingChanges)
        pendingChanges = *counts.pendingChanges;
    if (counts.conflicts)
        openConflicts = *counts.conflicts;
}

// The callback runs on failure too, with the counts as they were, so callers can rely on it to
// finish their update.
void SyncService::refreshCounts(const std::function<void()> &done)
{
    QPointer<SyncService> service(this);
    post(
        [service, done](SyncWorker &jobWorker) -> std::function<void()> {
            const PendingCounts counts = countPending(jobWorker.library());
            return [service, done, counts] {
                if (service)
                    service->takeCounts(counts);
                if (done)
                    done();
            };
        },
        [done](std::exception_ptr) {
            if (done)
                done();
        });
}

// Works the status out from what is known, the first matching state winning. It knows nothing of a
// pass's failure and would wipe it out, so callers first check that the current status may be
// replaced.
void SyncService::updateStatus()
{
    if (settings.status != StorageSettingsLoad::loaded)
        return;
    const StorageSettings &loaded = settings.settings;
    const bool across = syncsAcrossDevices();
    if (!providerProblem.isEmpty() && across)
        status = SyncStatus{SyncStatus::Kind::syncProblem, 0, 0, providerProblem};
    else if (loaded.migration && loaded.migration->phase != sync::MigrationPhase::failed)
        status = SyncStatus{SyncStatus::Kind::movingNotes, 0, 0, {}};
    else if (!across)
        status = SyncStatus{SyncStatus::Kind::onThisPc, 0, 0, {}};
    else if (!openConflicts.isEmpty())
        status = SyncStatus{SyncStatus::Kind::conflictsToReview, int(openConflicts.size()), 0, {}};
    else if (pendingChanges > 0)
        status = SyncStatus{SyncStatus::Kind::changesWaiting, pendingChanges, 0, {}};
    else if (lastSynced)
        status = SyncStatus{SyncStatus::Kind::synced, 0, *lastSynced, {}};
    else
        status = SyncStatus{SyncStatus::Kind::readyToSync, 0, 0, {}};
}

// Conflicts.

QList<store::SyncConflict> SyncService::conflicts() const
{
    return conflictSource ? conflictSource() : openConflicts;
}

void SyncService::conflictsChanged()
{
    refreshCounts([this] {
        // Only a status about conflicts depends on the new count. A running pass or a failure
        // keeps its own.
        if (status.kind == SyncStatus::Kind::conflictsToReview)
            updateStatus();
        emit changed();
    });
}

void SyncService::useOtherVersion(const store::SyncConflict &conflict)
{
    if (!host)
        return;
    // Done first, so that an edit still held by the window isn't saved over the chosen version
    // afterwards.
    host->flushPendingEdits();
    QPointer<SyncService> service(this);
    post(
        [service, conflict](SyncWorker &jobWorker) -> std::function<void()> {
            store::Library &library = jobWorker.library();
            // False means the version couldn't be put in place yet. The conflict then stays open,
            // and the user can try again after another pass.
            if (!library.useConflictVersion(conflict.id)) {
                return [service] {
                    if (service && service->host)
                        service->host->warn(tr("That version refers to something not on this %1 yet. Try "
                                               "again after the next sync.")
                                                .arg(service->deviceNoun));
                };
            }
            const PendingCounts counts = countPending(library);
            return [service, conflict, counts] {
                if (!service)
                    return;
                // The window is told about the item before the counts and status change, and only
                // if stop hasn't taken it away meanwhile.
                if (service->host)
                    service->host->itemChangedBySync(conflict);
                service->takeCounts(counts);
                if (service->status.kind == SyncStatus::Kind::conflictsToReview)
                    service->updateStatus();
                emit service->changed();
                // The replaced item goes out with the next pass.
                service->syncNow(false);
            };
        },
        [service](std::exception_ptr) {
            if (service && service->host)
                service->host->showError(tr("Couldn't use the other version"));
        });
}

// Resolves the conflicts of the item while leaving its content alone, so unlike useOtherVersion it
// needs no window and asks for no pass. If the job fails, the counts and the status stay as they
// were.
void SyncService::keepThisVersion(sync::Kind kind, const QString &itemId)
{
    QPointer<SyncService> service(this);
    post(
        [service, kind, itemId](SyncWorker &jobWorker) -> std::function<void()> {
            store::Library &library = jobWorker.library();
            library.resolveConflicts(kind, itemId);
            const PendingCounts counts = countPending(library);
            return [service, counts] {
                if (!service)
                    return;
                service->takeCounts(counts);
                if (service->status.kind == SyncStatus::Kind::conflictsToReview)
                    service->updateStatus();
                emit service->changed();
            };
        },
        {});
}

} // namespace velm::storage

// Moving the library to another place: a last pass with the old place, a copy and its proof, then
// the switch, saved so that a crash either leaves the old choice or is finished at the next start.

#include "sync/service/syncservice.h"

#include "storage/credentials.h"
#include "store/core/library.h"
#include "sync/migration/migrationengine.h"
#include "sync/service/serviceinternal.h"
#include "sync/service/synchost.h"
#include "sync/transport/storageerror.h"
#include "vault/encryptingprovider.h"

#include <QCoreApplication>
#include <QDateTime>

namespace velm::storage {

namespace {

// The translation context is spelled out because this is a free function, while the texts are
// filed under SyncService.
QString moveText(const char *source)
{
    return QCoreApplication::translate("velm::storage::SyncService", source);
}

// Wraps one configuration as a primary so that isPrimary decides, the same test migrate uses to
// refuse a move to the current place. The two checks therefore can't drift apart.
bool samePlace(const ProviderConfiguration &one, const ProviderConfiguration &other)
{
    StorageSettings holder;
    holder.primary = one;
    return holder.isPrimary(other);
}

} // namespace

// Rethrows the error to pick a sentence by its type. A handler that finds no fitting kind doesn't
// return, so control drops to the general sentence at the end; a null pointer ends there too, as
// nothing is thrown.
QString moveFailureText(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const EncryptedPlaceError &) {
        return moveText("Notes there are encrypted, and this library isn't. Nothing was switched.");
    } catch (const vault::EncryptedRepositoryError &sealed) {
        // An encrypted library never shares its place with another library's notes, readable or not.
        if (sealed.kind() == vault::EncryptedRepositoryError::readable ||
            sealed.kind() == vault::EncryptedRepositoryError::anotherLibrary)
            return moveText("That place already holds other Velmora notes. Nothing was switched; choose an empty place "
                            "for your encrypted notes.");
    } catch (const sync::MigrationError &failure) {
        if (failure.kind() != sync::MigrationError::verificationFailed)
            return moveText("That place already holds other Velmora notes. Nothing was switched; choose it again to add "
                        "your notes to them.");
        // Both values go in through one arg call, which replaces the markers in a single pass, so
        // a "%1" inside the detail text stays as it is. A count of 3 with the detail "notes" reads
        // "(3 notes)".
        return moveText("The copy couldn't be verified (%1 %2). Nothing was switched.")
            .arg(QString::number(failure.count()), failure.detail());
    } catch (const sync::StorageError &storage) {
        switch (storage.kind()) {
        case sync::StorageError::offline:
            return moveText("The connection was lost. Nothing was switched.");
        case sync::StorageError::authenticationRequired:
            return moveText("Sign-in expired. Nothing was switched.");
        case sync::StorageError::quotaExceeded:
            return moveText("The new storage is full. Nothing was switched.");
        case sync::StorageError::accountSignInRequired:
            return moveText("Sign in to your Velmora account first (Settings › Account). Nothing was switched.");
        default:
            break;
        }
    } catch (const sync::SyncError &refused) {
        if (refused.kind() == sync::SyncError::newerVersion)
            return moveText("Notes there were saved by a newer version of Velmora. Nothing was switched.");
    } catch (...) {
    }
    return moveText("The move didn't finish. Nothing was switched.");
}

// Runs the engine and sharpens one refusal. A plain provider may report newerVersion where the
// place really holds an encrypted vault, so the manifest is looked for before the error is passed
// on. Other errors, a missing destination and a destination that already encrypts go through
// unchanged.
sync::MigrationSummary runMove(sync::MigrationEngine &engine, sync::StorageProvider *destination)
{
    try {
        return engine.run();
    } catch (const sync::SyncError &refused) {
        if (refused.kind() != sync::SyncError::newerVersion || !destination ||
            dynamic_cast<vault::EncryptingStorageProvider *>(destination))
            throw;
        std::optional<crypto::VaultManifest> manifest;
        try {
            manifest = vault::readRemoteManifest(*destination);
        } catch (const std::exception &) {
            // Not a vault that can be read: the refusal stands as it was.
        }
        // The inner handler has ended by now, so the bare throw passes on the engine's SyncError
        // and not the error from reading the manifest.
        if (!manifest)
            throw;
        throw EncryptedPlaceError();
    }
}

// Saves before it touches any member: when the save throws, memory still holds the old settings
// and the caller can simply report the error. Without a settings location the move is recorded in
// memory alone.
void SyncService::recordMigration(StorageSettings base, std::optional<MigrationState> move)
{
    base.migration = move;
    if (settingsLocation)
        saveStorageSettings(*settingsLocation, base);
    settings.status = StorageSettingsLoad::loaded;
    settings.settings = std::move(base);
    settings.message.clear();
    migration = std::move(move);
}

void SyncService::migrate(const ProviderConfiguration &target, bool allowOtherLibrary,
                          std::function<void(const sync::MigrationSummary &)> done,
                          std::function<void(const Failure &)> failed)
{
    if (refuseWhileBusy(failed))
        return;
    const auto refuse = [&failed](std::exception_ptr error) {
        if (failed)
            failed(Failure{moveFailureText(error), error});
    };
    if (settings.status != StorageSettingsLoad::loaded || !host)
        return refuse(std::make_exception_ptr(sync::StorageError(sync::StorageError::notConfigured)));
    if (settings.settings.isPrimary(target))
        return refuse(std::make_exception_ptr(sync::StorageError(sync::StorageError::conflict)));
    // The record of an earlier move is about to be replaced, and with it the mention of that
    // move's target. Its credentials are given up here, unless the new target uses the same
    // credential id and still needs them.
    if (settings.settings.migration && settings.settings.migration->to.credentialID != target.credentialID)
        forgetUnusedCredentials(settings.settings.migration->to);

    StorageSettings base = settings.settings;
    base.migration.reset();
    const ProviderConfiguration from = base.primary;
    // Recorded as pulling before any work starts, with the old place still as primary. A crash
    // during the copy thus leaves a file that names the old place.
    const MigrationState move(from, target, sync::MigrationPhase::pulling);
    try {
        recordMigration(base, move);
    } catch (...) {
        // A plain refusal is enough here, since the providers are still installed and no member
        // has changed. After the two resets below, failures have to go through failMove, which
        // installs the providers again.
        return refuse(std::current_exception());
    }
    primary.reset();
    secondary.reset();
    status = SyncStatus{SyncStatus::Kind::movingNotes, 0, 0, {}};
    emit changed();
    qCInfo(storageLog, "MIGRATION_STARTED %s to %s", qPrintable(providerKindName(from.kind)),
           qPrintable(providerKindName(target.kind)));
    host->flushPendingEdits();

    std::shared_ptr<sync::StorageProvider> source;
    std::shared_ptr<sync::StorageProvider> destination;
    try {
        // A place that doesn't sync across gets no provider, so either pointer may stay null. The
        // casts in the job then yield null as well, and the steps for encrypted places are
        // skipped.
        if (syncsAcross(from.kind))
            source = makeSyncProvider(from);
        if (syncsAcross(target.kind))
            destination = makeSyncProvider(target);
    } catch (...) {
        failMove(base, move, target, std::current_exception(), failed);
        return;
    }

    SyncService *service = this;
    const std::shared_ptr<CopyProgressRelay> relay = progressInto(service, &SyncService::migration);
    // The first function does the copy with the worker's library. The function it returns makes
    // the switch and touches the service's own members, which the copy itself leaves alone except
    // through the relay.
    post(
        [service, source, destination, move, allowOtherLibrary, base, target, done, failed,
         relay](SyncWorker &jobWorker) -> std::function<void()> {
            store::Library &library = jobWorker.library();
            if (auto *sealed = dynamic_cast<vault::EncryptingStorageProvider *>(destination.get())) {
                sealed->setLedger(&library);
                sealed->prepareRepository();
            }
            if (auto *sealed = dynamic_cast<vault::EncryptingStorageProvider *>(source.get()))
                sealed->reconcile(&library, QStringLiteral("primary"), true, QDateTime::currentMSecsSinceEpoch());
            sync::MigrationEngine engine(&library, source.get(), destination.get(), move.id, allowOtherLibrary,
                                         copyReporter(relay), std::nullopt);
            const sync::MigrationSummary summary = runMove(engine, destination.get());
            return [service, summary, move, base, target, done, failed, relay] {
                // Closing the relay hands over the last progress report, which goes into the
                // service's migration member. It has to come first, or that report could overwrite
                // the committing state set below.
                relay->close();
                // The switch: the new place becomes the primary in one save, the move recorded as
                // committing until the library's own state has followed.
                MigrationState committing = move;
                committing.phase = sync::MigrationPhase::committing;
                // A secondary that is the target itself is dropped, or one place would hold both
                // roles. With primary A and secondary B, a move to B ends with primary B and no
                // secondary; a move to C keeps B.
                std::optional<ProviderConfiguration> kept = base.secondary;
                if (kept && samePlace(*kept, target))
                    kept.reset();
                StorageSettings next = makeStorageSettings(target, kept);
                next.migration = committing;
                try {
                    if (service->settingsLocation)
                        saveStorageSettings(*service->settingsLocation, next);
                } catch (...) {
                    // The save failed, so the service's members still describe the old place, and
                    // the move is recorded as failed on top of the old settings.
                    service->failMove(base, move, target, std::current_exception(), failed);
                    return;
                }
                service->settings.status = StorageSettingsLoad::loaded;
                service->settings.settings = next;
                service->settings.message.clear();
                service->migration = committing;
                emit service->changed();
                std::shared_ptr<TokenVault> vault = service->tokenVault;
                service->finishCommit(
                    committing,
                    [base, kept, vault, summary, done] {
                        // The old credentials are removed in this callback, after the library's
                        // state has followed the switch. If the commit can't be finished, they are
                        // still in the vault.
                        qCInfo(storageLog, "MIGRATION_COMMITTED");
                        if (base.secondary && base.secondary->credentialID && !kept && vault)
                            vault->remove(*base.secondary->credentialID);
                        if (base.primary.credentialID) {
                            if (vault)
                                vault->remove(*base.primary.credentialID);
                            qCInfo(storageLog, "PROVIDER_DISCONNECTED %s",
                                   qPrintable(providerKindName(base.primary.kind)));
                        }
                        if (done)
                            done(summary);
                    },
                    [service, committing, failed](const Failure &failure) {
                        // The new place is already saved as primary, so failMove, which restores
                        // the old one, would be wrong here. The commit is kept for
                        // runPendingCommit, and the status goes on showing the move.
                        service->pendingCommit = committing;
                        service->status = SyncStatus{SyncStatus::Kind::movingNotes, 0, 0, {}};
                        emit service->changed();
                        qCWarning(storageLog, "MIGRATION_FINISH_FAILED");
                        if (failed)
                            failed(failure);
                    });
            };
        },
        [service, base, move, target, failed, relay](std::exception_ptr error) {
            relay->close();
            service->failMove(base, move, target, error, failed);
        });
}

// Makes the library's sync records match a switch that is already saved, then clears the recorded
// move. It may run again for the same move, after a failure or at the next start, so each library
// step has to bear repetition.
void SyncService::finishCommit(const MigrationState &move, std::function<void()> done,
                               std::function<void(const Failure &)> failed)
{
    // These values are read before the job is posted, so the worker's function uses copies and
    // never reads the service's settings.
    const bool across = syncsAcross(move.to.kind);
    const bool keepsSecondary = settings.status == StorageSettingsLoad::loaded && settings.settings.secondary;
    const bool sealed = m_vaultKeys != nullptr;
    // The move's id keeps its sync state apart from the primary's: an id of "7f3" gives the target
    // "migration-7f3" and the push marker "migration-7f3.pushed".
    const QString marker = QStringLiteral("migration-") + move.id;
    SyncService *service = this;
    post(
        [service, across, keepsSecondary, sealed, marker, done](SyncWorker &jobWorker) -> std::function<void()> {
            store::Library &library = jobWorker.library();
            if (across) {
                // Without the push marker the copy's state already became the primary's.
                if (library.syncMeta(marker + QStringLiteral(".pushed"))) {
                    library.moveSyncTarget(marker, QStringLiteral("primary"));
                    if (sealed)
                        library.setSyncMeta(sealedName(QStringLiteral("primary")), QStringLiteral("1"));
                }
            } else {
                // The new place doesn't sync across, so the state kept for the old primary
                // describes nothing any more and is cleared.
                library.clearSyncTarget(QStringLiteral("primary"));
            }
            if (!keepsSecondary)
                library.clearSyncTarget(QStringLiteral("secondary"));
            return [service, done] {
                // Works on a copy of the settings as they are now, not as they were when the job
                // was posted, so a change made in between isn't undone.
                if (service->settings.status == StorageSettingsLoad::loaded) {
                    StorageSettings finished = service->settings.settings;
                    finished.migration.reset();
                    service->migration.reset();
                    try {
                        service->applySettings(finished);
                    } catch (const std::exception &) {
                        // The next start finishes the commit again and finds nothing left to move.
                        service->settings.settings = finished;
                        service->installProviders();
                        service->updateStatus();
                        emit service->changed();
                    }
                }
                if (done)
                    done();
            };
        },
        [failed](std::exception_ptr error) {
            if (failed)
                failed(Failure{moveFailureText(error), error});
        });
}

// Returns the service to the old place. The base settings still name the old primary; the move is
// attached to them as failed, with its reason, so that it can be shown and later dismissed.
void SyncService::failMove(StorageSettings base, MigrationState move, const ProviderConfiguration &target,
                           std::exception_ptr cause, const std::function<void(const Failure &)> &failed)
{
    move.phase = sync::MigrationPhase::failed;
    move.failure = moveFailureText(cause);
    forgetUnusedCredentials(target);
    base.migration = move;
    if (settingsLocation) {
        try {
            saveStorageSettings(*settingsLocation, base);
        } catch (const std::exception &) {
            // The failed move is kept in memory; the old place is named by the file either way.
        }
    }
    settings.status = StorageSettingsLoad::loaded;
    settings.settings = base;
    settings.message.clear();
    migration = move;
    // Needed because migrate dropped both providers before the copy began; without it the old
    // place would have none.
    installProviders();
    updateStatus();
    emit changed();
    qCWarning(storageLog, "MIGRATION_FAILED %s", failureDetail(cause).toLocal8Bit().constData());
    if (failed)
        failed(Failure{moveFailureText(cause), cause});
}

// Takes up a commit that failed after the switch. Syncing resumes whether this attempt succeeds or
// not, since resume serves as both callbacks.
void SyncService::runPendingCommit()
{
    if (!pendingCommit)
        return;
    // Copied before the reset, which destroys the stored value. Clearing it first also means that
    // a second call finds nothing and doesn't post the same commit twice.
    const MigrationState move = *pendingCommit;
    pendingCommit.reset();
    const auto resume = [this] {
        installProviders();
        updateStatus();
        emit changed();
        syncNow(false);
    };
    finishCommit(move, resume, [resume](const Failure &) {
        qCWarning(storageLog, "MIGRATION_FINISH_FAILED");
        resume();
    });
}

void SyncService::dismissFailedMove()
{
    if (settings.status != StorageSettingsLoad::loaded)
        return;
    // A move under way is not the user's to forget: only a failed one is dismissed.
    if (settings.settings.migration && settings.settings.migration->phase != sync::MigrationPhase::failed)
        return;
    if (migration)
        forgetUnusedCredentials(migration->to);
    // The record is removed from a copy and the copy is saved first. Memory follows only when the
    // save succeeded, so the file and the members agree about whether the failed move is still
    // there.
    StorageSettings kept = settings.settings;
    kept.migration.reset();
    try {
        if (settingsLocation)
            saveStorageSettings(*settingsLocation, kept);
        settings.settings = kept;
        migration.reset();
    } catch (const std::exception &) {
        // The failed move stays recorded.
    }
    updateStatus();
    emit changed();
}

} // namespace velm::storage

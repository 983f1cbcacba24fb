// Choosing where the library lives: adopting a connected place, keeping the notes on this PC, the
// redundant copy, signing in again and starting over.

#include "sync/service/syncservice.h"

#include "document/ids.h"
#include "storage/credentials.h"
#include "store/core/library.h"
#include "sync/migration/migrationengine.h"
#include "sync/service/serviceinternal.h"
#include "sync/service/synchost.h"
#include "sync/transport/storageerror.h"
#include "vault/encryptingprovider.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace velm::storage {

namespace {

// Changes where the library is kept: it takes up a place, falls back to this PC, adds or drops the
// second copy, renews a sign-in and forgets the whole choice. Changed settings go through
// applySettings, which saves them, rebuilds the providers and starts a sync if there is a primary.
// Methods that need the library post a job to the sync worker; the job returns a closure that
// finishes the change, and an error handler undoes what was begun. New tokens are stored before
// the settings name them, so a path that gives up a new place also drops its credential.
Failure failureOf(const QString &message, std::exception_ptr cause)
{
    return Failure{message, std::move(cause)};
}

} // namespace

// Saves first and changes the members afterwards, so an exception from the save leaves the
// settings in memory and the installed providers as they were. Callers that report failures wrap
// this call in a try block.
void SyncService::applySettings(const StorageSettings &chosen)
{
    if (settingsLocation) {
        // Only a file that exists but failed to load is set aside. Without the rename, the save
        // below would write the new settings under that same name.
        if (settings.status == StorageSettingsLoad::failed && QFile::exists(settingsLocation->file)) {
            // The damaged file stays beside the new one, named for when it was set aside.
            QString stamp = QDateTime::fromMSecsSinceEpoch(now(), Qt::UTC).toString(Qt::ISODate);
            // Windows allows no colon in a file name, so the time part T10:20:30Z becomes
            // T10-20-30Z.
            stamp.replace(u':', u'-');
            QFile::rename(settingsLocation->file,
                          QDir(settingsLocation->folder).filePath(QStringLiteral("storage.damaged-%1.json").arg(stamp)));
        }
        saveStorageSettings(*settingsLocation, chosen);
    }
    settings.status = StorageSettingsLoad::loaded;
    settings.settings = chosen;
    settings.message.clear();
    // The member follows the saved settings, so choosing settings without a migration also ends
    // the one held here.
    migration = chosen.migration;
    qCInfo(storageLog, "PROVIDER_CONFIGURED %s", qPrintable(providerKindName(chosen.primary.kind)));
    installProviders();
    updateStatus();
    emit changed();
    // Tested after installProviders, which is what decides whether there is a primary to sync
    // with. A library kept on this PC can stop here.
    if (primary)
        syncNow(false);
}

void SyncService::useLocalStorage()
{
    // A default configuration stands for this PC; adopt names it as the source of its move too.
    // Nothing is caught, so an exception from applySettings reaches the caller.
    applySettings(makeStorageSettings(ProviderConfiguration{}));
}

// Makes an already connected place the primary. All successful routes end in finish: at once when
// there is no host or the kind isn't synced across, otherwise after a worker job. The settings
// change only in finish, so a copy that fails leaves the earlier choice in force.
void SyncService::adopt(const ProviderConfiguration &place, bool allowOtherLibrary, std::function<void()> done,
                        std::function<void(const Failure &)> failed)
{
    if (refuseWhileBusy(failed))
        return;
    SyncService *service = this;
    // Captures copies, because it may run long after adopt has returned. The done callback is
    // called outside the try block, so an exception it throws isn't reported as settings that
    // couldn't be applied.
    const auto finish = [service, place, done, failed] {
        try {
            service->applySettings(makeStorageSettings(place));
        } catch (...) {
            if (failed)
                failed(failureOf(moveFailureText(std::current_exception()), std::current_exception()));
            return;
        }
        if (done)
            done();
    };
    if (!host || !syncsAcross(place.kind)) {
        finish();
        return;
    }
    std::shared_ptr<sync::StorageProvider> provider;
    try {
        // Built before the job is posted, so a configuration that can't give a provider is refused
        // before the library or the adoption state is touched.
        provider = makeSyncProvider(place);
    } catch (...) {
        if (failed)
            failed(failureOf(failureText(std::current_exception(), place.kind), std::current_exception()));
        return;
    }
    const QString moveId = ids::newId();
    const std::shared_ptr<CopyProgressRelay> relay = progressInto(service, &SyncService::adoption);
    post(
        [service, provider, place, moveId, allowOtherLibrary, finish,
         relay](SyncWorker &jobWorker) -> std::function<void()> {
            store::Library &library = jobWorker.library();
            // A library with 3 notes is copied to the place before the settings name it; one with
            // 0 notes skips the engine and takes the place as it stands.
            if (library.libraryStats().notes > 0) {
                // The job doesn't write the service's members itself. It queues this call, and the
                // adoption state is set on the service's own thread.
                QMetaObject::invokeMethod(
                    service,
                    [service, place] {
                        service->adoption = MigrationState(ProviderConfiguration{}, place, sync::MigrationPhase::copying);
                        emit service->changed();
                    },
                    Qt::QueuedConnection);
                // The cast gives null for a provider that doesn't encrypt, which then needs
                // neither ledger nor preparation. For an encrypting one both steps must come
                // before the engine gets the provider, with the ledger first.
                auto *sealed = dynamic_cast<vault::EncryptingStorageProvider *>(provider.get());
                if (sealed) {
                    sealed->setLedger(&library);
                    sealed->prepareRepository();
                }
                sync::MigrationEngine engine(&library, nullptr, provider.get(), moveId, allowOtherLibrary,
                                             copyReporter(relay), std::nullopt);
                runMove(engine, provider.get());
                // The sync records kept under the engine's own target name become those of the
                // primary. An exception from runMove skips this line, so an unfinished copy never
                // takes the primary's name.
                library.moveSyncTarget(engine.target(), QStringLiteral("primary"));
                // Stored as "primary.sealed" with the value 1, and only for a place that encrypts.
                if (sealed)
                    library.setSyncMeta(sealedName(QStringLiteral("primary")), QStringLiteral("1"));
            } else {
                // Nothing is moved, so the place is taken as it is: the repository this library
                // synced before (its storage setting lost, say) is no reason to refuse another one.
                library.setSyncMeta(vault::repositoryIdKey(QStringLiteral("primary")), std::nullopt);
            }
            return [service, finish, relay] {
                // The relay is closed before the state it reports into is reset, so that late
                // progress doesn't land in an adoption that is over. The settings are applied
                // last.
                relay->close();
                service->adoption.reset();
                finish();
            };
        },
        [service, failed, relay](std::exception_ptr error) {
            relay->close();
            service->adoption.reset();
            emit service->changed();
            if (failed)
                failed(failureOf(moveFailureText(error), error));
        });
}

// Connects a new place and makes it the secondary. The sign-in comes first, then the library's old
// records for a secondary are cleared, then the settings are saved and a sync is started. The done
// callback is handed to that sync.
void SyncService::addRedundantStorage(sync::ProviderKind kind, std::function<void()> done,
                                      std::function<void(const Failure &)> failed)
{
    if (refuseWhileBusy(failed))
        return;
    const std::exception_ptr notConfigured =
        std::make_exception_ptr(sync::StorageError(sync::StorageError::notConfigured, QString()));
    if (settings.status != StorageSettingsLoad::loaded) {
        if (failed)
            failed(failureOf(failureText(notConfigured, kind), notConfigured));
        return;
    }
    // Capabilities are bit flags; a kind without the redundantCopy bit is refused before the user
    // is sent through a sign-in.
    if (!(sync::providerCapabilities(kind) & sync::ProviderCapability::redundantCopy)) {
        if (failed)
            failed(failureOf(tr("%1 can't hold a redundant copy. Choose another place.").arg(providerDisplayName(kind)),
                             notConfigured));
        return;
    }
    SyncService *service = this;
    connectProvider(
        kind,
        [service, done, failed](const ProviderConfiguration &place) {
            std::shared_ptr<TokenVault> vault = service->tokenVault;
            // The settings are tested again because they may have changed during the sign-in, and
            // only now is the account known well enough to tell whether the place is the primary
            // itself.
            if (service->settings.status != StorageSettingsLoad::loaded || service->settings.settings.isPrimary(place)) {
                // Connecting has already stored tokens under this id, and no settings will name
                // them, so they would be left behind in the vault.
                if (vault && place.credentialID)
                    vault->remove(*place.credentialID);
                if (failed)
                    failed(failureOf(tr("That is where your notes already are. Choose another place for the copy."),
                                     std::make_exception_ptr(sync::StorageError(sync::StorageError::conflict))));
                return;
            }
            const QString unchanged = tr("The storage settings couldn't be changed.");
            const auto apply = [service, place, done, failed, unchanged] {
                // Read when the closure runs, not when it is made, so changes to the settings made
                // while the worker job was waiting are kept.
                StorageSettings chosen = service->settings.settings;
                chosen.secondary = place;
                try {
                    service->applySettings(chosen);
                } catch (...) {
                    // Not a plain removal: if applySettings threw after taking over the new
                    // settings, they already name this credential and it must stay.
                    service->forgetUnusedCredentials(place);
                    if (failed)
                        failed(failureOf(unchanged, std::current_exception()));
                    return;
                }
                service->syncNow(true, done);
            };
            if (!service->host) {
                apply();
                return;
            }
            service->post(
                [apply](SyncWorker &jobWorker) -> std::function<void()> {
                    // Records about an earlier secondary must not be taken for the state of the
                    // new place. They are cleared before the settings name it.
                    jobWorker.library().clearSyncTarget(QStringLiteral("secondary"));
                    return apply;
                },
                [vault, place, failed, unchanged](std::exception_ptr error) {
                    // The apply closure hasn't run on this path, so no settings name the
                    // credential and it can be removed without a check.
                    if (vault && place.credentialID)
                        vault->remove(*place.credentialID);
                    if (failed)
                        failed(failureOf(unchanged, error));
                });
        },
        failed);
}

void SyncService::removeRedundantStorage()
{
    if (settings.status != StorageSettingsLoad::loaded || !settings.settings.secondary)
        return;
    // A copy, since applySettings replaces the settings it comes from and the credential id and
    // kind are needed afterwards.
    const ProviderConfiguration dropped = *settings.settings.secondary;
    StorageSettings chosen = settings.settings;
    chosen.secondary.reset();
    applySettings(chosen);
    // The tokens go after the new settings are saved. If saving throws, the settings still name
    // the place and its credential is still there.
    if (dropped.credentialID && tokenVault)
        tokenVault->remove(*dropped.credentialID);
    // applySettings has already emitted changed with the old redundant status in place, hence the
    // second signal below.
    redundantStatus.reset();
    qCInfo(storageLog, "PROVIDER_DISCONNECTED %s", qPrintable(providerKindName(dropped.kind)));
    emit changed();
}

// Renews the primary's tokens without changing the settings. The sign-in works on a trial
// configuration with a temporary credential, and the new tokens replace the old ones only after
// the account has been checked.
void SyncService::reconnect(std::function<void()> done, std::function<void(const Failure &)> failed)
{
    if (refuseWhileBusy(failed))
        return;
    const bool loaded = settings.status == StorageSettingsLoad::loaded;
    const sync::ProviderKind kind = loaded ? settings.settings.primary.kind : sync::ProviderKind::local;
    const auto refuse = [&](int errorKind) {
        const std::exception_ptr error = std::make_exception_ptr(sync::StorageError(errorKind, QString()));
        if (failed)
            failed(failureOf(failureText(error, kind), error));
    };
    if (!loaded || !settings.settings.primary.credentialID)
        return refuse(sync::StorageError::notConfigured);
    const ProviderConfiguration place = settings.settings.primary;
    const std::optional<OAuthConfig> config = oauthConfig(kind);
    // iCloud is judged by canUse, as it signs in without an OAuth configuration; the other kinds
    // need one.
    if (kind == sync::ProviderKind::iCloud ? !canUse(kind) : !config)
        return refuse(sync::StorageError::notConfigured);
    if (config && config->relay && !config->relay->signedIn())
        return refuse(sync::StorageError::accountSignInRequired);

    // For the credential "x.17" the trial uses "x.17.reconnect", so a cancelled or failed sign-in
    // never overwrites the tokens under "x.17".
    const QString temporary = *place.credentialID + QStringLiteral(".reconnect");
    ProviderConfiguration trial = place;
    trial.credentialID = temporary;
    SyncService *service = this;
    std::shared_ptr<TokenVault> vault = tokenVault;
    signInAndValidate(
        kind, config.value_or(OAuthConfig{}), trial, temporary,
        [service, vault, place, temporary, kind, done, failed](const sync::ProviderAccount &account) {
            // The tokens are read out before the temporary entry is removed, and the entry goes
            // whether or not the account turns out to match.
            const std::optional<OAuthTokens> tokens = vault ? vault->load(temporary) : std::nullopt;
            if (vault)
                vault->remove(temporary);
            // Account ids are compared exactly as the service gave them.
            if (place.account && place.account->accountId && account.accountId &&
                *place.account->accountId != *account.accountId) {
                const std::exception_ptr error =
                    std::make_exception_ptr(OAuthError(OAuthError::wrongAccount, account.label));
                if (failed)
                    failed(failureOf(failureText(error, kind), error));
                return;
            }
            // Stored under the id the settings already name, so no settings need saving. The
            // providers are then installed anew and a sync is started.
            if (tokens && vault)
                vault->store(*place.credentialID, *tokens);
            service->installProviders();
            service->status = SyncStatus{SyncStatus::Kind::readyToSync, 0, 0, {}};
            emit service->changed();
            service->syncNow(true, done);
        },
        [vault, temporary, failed](const Failure &failure) {
            if (vault)
                vault->remove(temporary);
            if (failed)
                failed(failure);
        });
}

// Forgets the choice of storage and returns to the state before one was made. The library's sync
// records go first, on the worker, then settings, credentials and counters in finish.
void SyncService::startOver(std::function<void()> done, std::function<void(const Failure &)> failed)
{
    if (refuseWhileBusy(failed))
        return;
    // A migration that has failed doesn't block starting over; one in any other phase does, as
    // does a running sync.
    if (syncing || (migration && migration->phase != sync::MigrationPhase::failed)) {
        if (failed)
            failed(failureOf(tr("Wait for the sync under way to finish, then try again."),
                             std::make_exception_ptr(sync::StorageError(sync::StorageError::conflict))));
        return;
    }
    if (host)
        host->flushPendingEdits();
    // With the providers gone, no sync can use them while the job waits. Each failure path below
    // therefore calls installProviders to bring them back.
    primary.reset();
    secondary.reset();
    SyncService *service = this;
    const QString unchanged = tr("The storage settings couldn't be changed.");
    const auto finish = [service, done, failed, unchanged] {
        QStringList credentials;
        try {
            // May throw, so it comes before anything in finish is cleared; the settings and
            // credentials are then still whole for installProviders.
            if (service->settingsLocation)
                keepPreviousStorageSettings(*service->settingsLocation);
            if (service->settings.status == StorageSettingsLoad::loaded) {
                const StorageSettings &loaded = service->settings.settings;
                if (loaded.primary.credentialID)
                    credentials.append(*loaded.primary.credentialID);
                if (loaded.secondary && loaded.secondary->credentialID)
                    credentials.append(*loaded.secondary->credentialID);
            }
        } catch (...) {
            service->installProviders();
            if (failed)
                failed(failureOf(unchanged, std::current_exception()));
            return;
        }
        if (service->tokenVault) {
            // The ids were collected above because the next step empties the settings they came
            // from.
            for (const QString &credential : std::as_const(credentials))
                service->tokenVault->remove(credential);
        }
        service->settings = StorageSettingsLoad{};
        service->migration.reset();
        service->redundantStatus.reset();
        service->lastSynced.reset();
        service->lastRedundantSync.reset();
        service->backoffUntil.reset();
        service->offlineUntil.reset();
        service->failureCount = 0;
        service->pendingChanges = 0;
        service->arrivingChanges = 0;
        service->openConflicts.clear();
        service->status = SyncStatus{SyncStatus::Kind::onThisPc, 0, 0, {}};
        qCInfo(storageLog, "STORAGE_CHOICE_RESET");
        emit service->changed();
        if (done)
            done();
    };
    if (!host) {
        finish();
        return;
    }
    post(
        [finish](SyncWorker &jobWorker) -> std::function<void()> {
            store::Library &library = jobWorker.library();
            // Both names are cleared whatever the settings hold, so a place chosen later starts
            // without records from an earlier one.
            library.clearSyncTarget(QStringLiteral("primary"));
            library.clearSyncTarget(QStringLiteral("secondary"));
            return finish;
        },
        [service, failed, unchanged](std::exception_ptr error) {
            service->installProviders();
            if (failed)
                failed(failureOf(unchanged, error));
        });
}

} // namespace velm::storage

// Connecting a place: the browser sign-in on a thread of its own, the tokens kept in the vault,
// and the place's own check.

#include "sync/service/syncservice.h"

#include "document/ids.h"
#include "storage/builtinclients.h"
#include "storage/credentials.h"
#include "sync/service/icloudcallback.h"
#include "sync/service/icloudsession.h"
#include "sync/service/serviceinternal.h"
#include "sync/service/synchost.h"
#include "sync/transport/storageerror.h"

namespace velm::storage {

namespace {

// Signs in to a storage place and proves that it works before anyone relies on it. A connection
// passes its checks, runs the sign-in on a detached thread, stores the tokens, asks the provider
// for its account and then reports back through closures. One shared flag ties these steps
// together: its value says whether the sign-in was cancelled, and its identity says whether it is
// still the current one. The settings aren't changed here; callers receive a place and decide what
// to do with it.
template <typename T>
std::optional<T> causeOf(const std::exception_ptr &cause)
{
    if (!cause)
        return std::nullopt;
    try {
        std::rethrow_exception(cause);
    } catch (const T &error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

// An exception_ptr can't be inspected directly, so the cause is rethrown and caught by type. A
// null cause, such as refuseWhileBusy gives, or an error of another type yields nothing.
std::optional<OAuthError> Failure::oauthError() const
{
    return causeOf<OAuthError>(cause);
}

std::optional<sync::StorageError> Failure::storageError() const
{
    return causeOf<sync::StorageError>(cause);
}

QString providerKindName(sync::ProviderKind kind)
{
    const QString text = sync::providerKindText(kind);
    return text.isEmpty() ? QStringLiteral("storage") : text;
}

// Turns "primary" into "primary.sealed", the name under which adopt notes that the place encrypts.
QString sealedName(const QString &target)
{
    return target + QStringLiteral(".sealed");
}

// Returns true after it has already reported the refusal, so the caller must simply return and not
// call failed again.
bool SyncService::refuseWhileBusy(const std::function<void(const Failure &)> &failed)
{
    if (!storageBusy)
        return false;
    if (failed)
        failed(Failure{tr("Storage can't be changed right now."), nullptr});
    return true;
}

void SyncService::forgetUnusedCredentials(const ProviderConfiguration &place)
{
    if (!place.credentialID)
        return;
    if (settings.status == StorageSettingsLoad::loaded) {
        const StorageSettings &loaded = settings.settings;
        // Compares optionals: a primary without a credential never equals the id held here, which
        // is known to be set. One match in either place keeps the tokens.
        if (loaded.primary.credentialID == place.credentialID ||
            (loaded.secondary && loaded.secondary->credentialID == place.credentialID))
            return;
    }
    if (tokenVault)
        tokenVault->remove(*place.credentialID);
}

// Checks that the kind can be used, signs in under a fresh credential id and passes the finished
// place to connected. From then on the tokens belong to that callback, which must remove them if
// it doesn't use the place.
void SyncService::connectProvider(sync::ProviderKind kind,
                                  std::function<void(const ProviderConfiguration &)> connected,
                                  std::function<void(const Failure &)> failed)
{
    if (refuseWhileBusy(failed))
        return;
    const auto refuse = [&](int errorKind, const QString &message) {
        const std::exception_ptr error = std::make_exception_ptr(sync::StorageError(errorKind, message));
        if (failed)
            failed(Failure{failureText(error, kind), error});
    };
    const std::optional<OAuthConfig> config = oauthConfig(kind);
    // Must come before the general canUse test, which would refuse with an empty message and lose
    // the "account" detail.
    if (kind == sync::ProviderKind::box && config && !canUse(kind))
        return refuse(sync::StorageError::notConfigured, QStringLiteral("account"));
    if (!canUse(kind))
        return refuse(sync::StorageError::notConfigured, QString());
    // iCloud has a sign-in of its own and is let through; the other kinds need both the
    // tokenSignIn bit and a configuration.
    if (kind != sync::ProviderKind::iCloud &&
        (!(sync::providerCapabilities(kind) & sync::ProviderCapability::tokenSignIn) || !config))
        return refuse(sync::StorageError::notConfigured, QString());
    if (config && config->relay && !config->relay->signedIn())
        return refuse(sync::StorageError::accountSignInRequired, QString());

    // A new id for each connection, so connecting a second place of the same kind doesn't
    // overwrite the tokens of the first.
    const QString credentialId = sync::providerKindText(kind) + u'.' + ids::newId();
    ProviderConfiguration place;
    place.kind = kind;
    place.storageRoot = QString();
    place.credentialID = credentialId;
    if (kind == sync::ProviderKind::dropbox) {
        const QString appFolder = builtInAppIdentifier().trimmed();
        if (!appFolder.isEmpty())
            place.appFolder = appFolder;
    }
    std::shared_ptr<TokenVault> vault = tokenVault;
    signInAndValidate(
        kind, config.value_or(OAuthConfig{}), place, credentialId,
        [place, kind, connected](const sync::ProviderAccount &account) mutable {
            place.account = account;
            qCInfo(storageLog, "PROVIDER_CONNECTED %s", qPrintable(providerKindName(kind)));
            if (connected)
                connected(place);
        },
        [vault, credentialId, kind, failed](const Failure &failure) {
            // The tokens may already have been stored when the account check failed, so the entry
            // is removed whatever the error was.
            if (vault)
                vault->remove(credentialId);
            qCWarning(storageLog, "PROVIDER_CONNECT_FAILED %s %s", qPrintable(providerKindName(kind)),
                      failureDetail(failure.cause).toLocal8Bit().constData());
            if (failed)
                failed(failure);
        });
}

// Runs one sign-in from start to end. The tokens are stored before the provider is asked for its
// account, and on failure they stay in the vault: removing them is the work of the caller's failed
// callback.
void SyncService::signInAndValidate(sync::ProviderKind kind, const OAuthConfig &config,
                                    const ProviderConfiguration &place, const QString &credentialId,
                                    std::function<void(const sync::ProviderAccount &)> done,
                                    std::function<void(const Failure &)> failed)
{
    std::shared_ptr<sync::StorageProvider> provider;
    try {
        provider = makeSyncProvider(place);
    } catch (...) {
        endSignIn();
        if (failed)
            failed(Failure{failureText(std::current_exception(), kind), std::current_exception()});
        return;
    }
    // Atomic because cancelSignIn sets it while the sign-in thread reads it. Replacing
    // signInCancel makes an earlier sign-in stale, since its flag no longer compares equal.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    signInCancel = flag;
    // Stage 0 lasts until the tokens arrive, stage 1 while they are stored and the account is
    // checked.
    signInState = std::make_pair(kind, 0);
    emit changed();

    SyncService *service = this;
    SignInContext context;
    // Called on the sign-in thread; a queued call to a service being destroyed is dropped with it.
    context.openBrowser = [service, flag](const QUrl &url) {
        QMetaObject::invokeMethod(
            service,
            [service, flag, url] {
                // A sign-in that was replaced or cancelled opens no page.
                if (service->signInCancel != flag || flag->load())
                    return;
                service->signInUrl = url;
                emit service->changed();
                if (service->host)
                    service->host->openSignInPage(url);
            },
            Qt::QueuedConnection);
    };
    context.cancel = flag;
    context.transport = transport;
    if (kind == sync::ProviderKind::iCloud) {
        // An earlier wait is closed before its pointer is replaced; afterwards the service could
        // no longer reach it.
        if (callbackWait)
            callbackWait->close();
        callbackWait = std::make_shared<icloud::CallbackWait>();
        context.callbackWait = callbackWait;
    }
    // Copies for the sign-in thread, so that it needn't read members the service may change
    // meanwhile.
    const auto browserSignIn = oauthSignIn;
    const auto appleSignIn = iCloudSignIn;
    const QString apiToken = kind == sync::ProviderKind::iCloud ? cloudKitApiToken() : QString();
    std::shared_ptr<TokenVault> vault = tokenVault;

    detach(
        [service, kind, config, context, browserSignIn, appleSignIn, apiToken, vault, credentialId, provider, flag,
         done]() -> std::function<void()> {
            OAuthTokens tokens;
            if (kind == sync::ProviderKind::iCloud) {
                // Calling an empty std::function would throw bad_function_call; this gives an
                // error that failureText can explain by kind.
                if (!appleSignIn)
                    throw sync::StorageError(sync::StorageError::notConfigured, QString());
                tokens = appleSignIn(apiToken, context);
            } else {
                if (!browserSignIn)
                    throw sync::StorageError(sync::StorageError::notConfigured, QString());
                tokens = browserSignIn(config, context);
            }
            // Tokens that arrive after the user gave up are not kept.
            if (flag->load())
                throw OAuthError(OAuthError::cancelled);
            QMetaObject::invokeMethod(
                service,
                [service, kind, flag] {
                    if (service->signInCancel != flag)
                        return;
                    service->signInState = std::make_pair(kind, 1);
                    emit service->changed();
                },
                Qt::QueuedConnection);
            // The tokens are read back as well, so a store that reports success but returns
            // nothing still counts as a failure. Without a vault kept is false, and the null
            // pointer is never used.
            const bool kept = vault && vault->store(credentialId, tokens);
            if (!kept || !vault->load(credentialId))
                throw sync::StorageError(sync::StorageError::permissionDenied, QString());
            // This is the real check of the place: an exception here ends in the failed callback
            // although the sign-in itself succeeded.
            const sync::ProviderAccount account = provider->account();
            return [service, flag, account, done] {
                // The sign-in state is cleared before done runs, so a callback that starts another
                // sign-in doesn't have its state wiped afterwards.
                service->finishSignIn(flag);
                if (done)
                    done(account);
            };
        },
        [service, kind, flag, failed](std::exception_ptr error) {
            service->finishSignIn(flag);
            if (failed)
                failed(Failure{failureText(error, kind), error});
        });
}

void SyncService::finishSignIn(const std::shared_ptr<std::atomic<bool>> &flag)
{
    // A newer sign-in started meanwhile: its progress, page and wait stay its own.
    if (signInCancel == flag)
        endSignIn();
}

// Doesn't set the cancel flag, but once signInCancel is null the calls still queued by that
// sign-in find their flag unequal and do nothing.
void SyncService::endSignIn()
{
    signInState.reset();
    signInUrl.reset();
    signInCancel.reset();
    if (callbackWait) {
        callbackWait->close();
        callbackWait.reset();
    }
    emit changed();
}

// Only raises the flag. The progress state stays until the sign-in thread ends and its error
// handler calls finishSignIn.
void SyncService::cancelSignIn()
{
    if (signInCancel)
        signInCancel->exchange(true);
}

void SyncService::reopenSignInPage()
{
    // The address is known only from the time the sign-in thread asked for the page until
    // endSignIn; outside that span nothing happens.
    if (signInUrl && host)
        host->openSignInPage(*signInUrl);
}

// Answers whether the place has a velm.json, without looking into it. False also covers a place
// that couldn't be built or read, so it doesn't prove that the place is empty.
void SyncService::holdsLibrary(const ProviderConfiguration &place, std::function<void(bool)> answer)
{
    std::shared_ptr<sync::StorageProvider> provider;
    try {
        provider = makeSyncProvider(place);
    } catch (const std::exception &) {
        if (answer)
            answer(false);
        return;
    }
    detach(
        [provider, answer]() -> std::function<void()> {
            bool found = false;
            try {
                found = provider->read(QStringLiteral("velm.json")).has_value();
            } catch (const std::exception &) {
                found = false;
            }
            return [answer, found] {
                if (answer)
                    answer(found);
            };
        },
        [answer](std::exception_ptr) {
            if (answer)
                answer(false);
        });
}

} // namespace velm::storage

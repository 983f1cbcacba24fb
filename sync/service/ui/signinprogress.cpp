/*
 * Answers what the sign-in windows ask about a running sign-in. One SignInSource, shared by the
 * whole process, is looked up on each call: a function set in it takes the question, and an empty
 * one leaves it to the service's own sign-in. The two checks at the end use neither and read only
 * the cause inside a Failure.
 */
#include "sync/service/ui/signinprogress.h"

#include "sync/service/syncservice.h"

namespace velm::app {

SignInSource &signInSource()
{
    static SignInSource source;
    return source;
}

std::optional<SignInProgress> signInProgress(const storage::SyncService &service)
{
    const SignInSource &source = signInSource();
    // Each function is tested by itself, so a source may set progress alone and leave the rest to
    // the service.
    if (source.progress)
        return source.progress(service);
    if (!service.signInState)
        return std::nullopt;
    return SignInProgress{service.signInState->first, service.signInState->second};
}

bool hasSignInPage(const storage::SyncService &service)
{
    const SignInSource &source = signInSource();
    if (source.pageToReopen)
        return source.pageToReopen(service);
    return service.signInState && service.signInUrl;
}

std::optional<QUrl> signInPageAddress(const storage::SyncService &service)
{
    const SignInSource &source = signInSource();
    if (source.pageAddress)
        return source.pageAddress(service);
    // An address still held in signInUrl doesn't count once no sign-in is running.
    if (!service.signInState)
        return std::nullopt;
    return service.signInUrl;
}

void reopenSignInPage(storage::SyncService &service)
{
    if (const SignInSource &source = signInSource(); source.reopenPage)
        source.reopenPage(service);
    else
        service.reopenSignInPage();
}

void cancelSignIn(storage::SyncService &service)
{
    if (const SignInSource &source = signInSource(); source.cancel)
        source.cancel(service);
    else
        service.cancelSignIn();
}

bool isSignInCancelled(const storage::Failure &failure)
{
    const std::optional<storage::OAuthError> cause = failure.oauthError();
    return cause && cause->kind() == storage::OAuthError::cancelled;
}

bool retryCanHelp(const storage::Failure &failure)
{
    const std::optional<sync::StorageError> cause = failure.storageError();
    // A failure without a storage error counts as worth retrying.
    return !cause || cause->kind() != sync::StorageError::notConfigured;
}

} // namespace velm::app

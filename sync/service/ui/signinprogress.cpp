#include "sync/service/ui/signinprogress.h"

namespace velm::app {

SignInSource &signInSource()
{
    static SignInSource source;
    return source;
}

std::optional<SignInProgress> signInProgress(const storage::SyncService &service)
{
    const SignInSource &source = signInSource();
    return source.progress ? source.progress(service) : std::nullopt;
}

bool hasSignInPage(const storage::SyncService &service)
{
    const SignInSource &source = signInSource();
    return source.pageToReopen && source.pageToReopen(service);
}

void reopenSignInPage(storage::SyncService &service)
{
    if (const SignInSource &source = signInSource(); source.reopenPage)
        source.reopenPage(service);
}

void cancelSignIn(storage::SyncService &service)
{
    if (const SignInSource &source = signInSource(); source.cancel)
        source.cancel(service);
}

} // namespace velm::app

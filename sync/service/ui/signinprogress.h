#pragma once

#include "sync/transport/storageprovider.h"

#include <QUrl>

#include <functional>
#include <optional>

namespace velm::storage {
class SyncService;
struct Failure;
}

namespace velm::app {

// A provider sign-in as the sign-in windows follow it: its kind, and its stage (0: the browser
// sign-in is under way, 1: access was granted and the place is being checked).
struct SignInProgress {
    sync::ProviderKind kind = sync::ProviderKind::local;
    int stage = 0;
};

// Where the sign-in windows read a running sign-in and ask it to reopen its page or stop: the sync
// service's own sign-in, unless a test sets these to follow a sign-in of its own.
struct SignInSource {
    std::function<std::optional<SignInProgress>(const storage::SyncService &)> progress;
    std::function<bool(const storage::SyncService &)> pageToReopen;
    std::function<std::optional<QUrl>(const storage::SyncService &)> pageAddress;
    std::function<void(storage::SyncService &)> reopenPage;
    std::function<void(storage::SyncService &)> cancel;
};
SignInSource &signInSource();

std::optional<SignInProgress> signInProgress(const storage::SyncService &service);
bool hasSignInPage(const storage::SyncService &service);
// The address of the sign-in page the browser was asked to open, for the user to copy when no
// browser shows it.
std::optional<QUrl> signInPageAddress(const storage::SyncService &service);
void reopenSignInPage(storage::SyncService &service);
void cancelSignIn(storage::SyncService &service);
// Whether a storage operation failed because the user cancelled its sign-in, in the browser or here:
// nothing to tell the user.
bool isSignInCancelled(const storage::Failure &failure);
// Whether trying the same again may end otherwise: not when this copy lacks what the provider needs.
bool retryCanHelp(const storage::Failure &failure);

} // namespace velm::app

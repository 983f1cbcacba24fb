/*
 * Turns HTTP status codes and exceptions from calendar requests into one error type, SyncError,
 * and turns sign-in failures into text for the user. The two response checks return normally on a
 * 2xx status and otherwise throw, the Graph check looking for missing admin consent before it
 * hands over to the Google one. toSyncError does the same sorting for exceptions that are already
 * in flight, but returns its result instead of throwing it. No state is kept between calls.
 */
#include "calendar/providers/syncerror.h"

#include "storage/oauth.h"
#include "sync/transport/storageerror.h"

#include <algorithm>

namespace velm::calendar {

namespace {

// Upper bounds on how much of an error body is searched; a marker that starts beyond them has no
// effect on the result.
constexpr qsizetype markerBytes = 4096;
constexpr qsizetype consentBytes = 16384;

// A case-sensitive byte search without JSON parsing, so a marker counts wherever it stands in the
// head.
bool bodyHolds(const QByteArray &head, const char *marker)
{
    return head.contains(marker);
}

} // namespace

// An empty text is replaced, so what() always has something to show.
SyncError::SyncError(int kind, double retryAfter, const QString &text)
    : std::runtime_error(text.isEmpty() ? std::string("calendar sync") : text.toStdString()), m_kind(kind),
      m_retryAfter(retryAfter)
{
}

void checkGoogleResponse(const sync::HttpResponse &response)
{
    const int status = response.status;
    if (status >= 200 && status <= 299)
        return;
    if (status == 401)
        throw SyncError(SyncError::unauthorized, 0, {});
    if (status == 410)
        throw SyncError(SyncError::cursorExpired, 0, {});
    // Must precede the 5xx test, or 503 would end as unavailable and lose its wait. The clamp
    // turns a wait of 0 into 1 and one of 7200 into 3600.
    if (status == 429 || status == 503)
        throw SyncError(SyncError::rateLimited, std::clamp(response.retryAfter(60), 1.0, 3600.0), {});
    if (status == 403) {
        const QByteArray head = response.body.left(markerBytes);
        // Both spellings are needed: the capital R in "userRateLimitExceeded" keeps it from
        // matching "rateLimitExceeded". This test runs before the quota markers because a body
        // that also holds "usageLimits" would otherwise wait 3600 instead of 60.
        if (bodyHolds(head, "rateLimitExceeded") || bodyHolds(head, "userRateLimitExceeded"))
            throw SyncError(SyncError::rateLimited, 60, {});
        for (const char *marker : {"dailyLimitExceeded", "quotaExceeded", "usageLimits", "limitExceeded"}) {
            if (bodyHolds(head, marker))
                throw SyncError(SyncError::rateLimited, 3600, {});
        }
        // A 403 without a known limit marker counts as refused access.
        throw SyncError(SyncError::unauthorized, 0, {});
    }
    if (status >= 500 && status <= 599)
        throw SyncError(SyncError::unavailable, 0, QStringLiteral("server %1").arg(status));
    // What is left, such as 404 or a 3xx status, lands here.
    throw SyncError(SyncError::rejected, 0, {});
}

void checkGraphResponse(const sync::HttpResponse &response)
{
    // Has to run first, since the shared check would report the same 401 or 403 as plain
    // unauthorized or as a rate limit.
    if ((response.status == 401 || response.status == 403) &&
        storage::oauth::needsAdminConsent(QString::fromUtf8(response.body.left(consentBytes))))
        throw SyncError(SyncError::adminConsentRequired, 0, {});
    checkGoogleResponse(response);
}

// Tries the known exception types in turn and falls back to unavailable, so a caller gets a
// SyncError for whatever it caught.
SyncError toSyncError(const std::exception &error)
{
    // Returned as it is, which keeps kind, wait and text.
    if (const auto *sync = dynamic_cast<const SyncError *>(&error))
        return *sync;
    if (const auto *storage = dynamic_cast<const sync::StorageError *>(&error)) {
        switch (storage->kind()) {
        case sync::StorageError::authenticationRequired:
        case sync::StorageError::accountSignInRequired:
            return SyncError(SyncError::unauthorized, 0, {});
        case sync::StorageError::rateLimited:
            // Only a lower bound here, unlike the response check: 0 becomes 1, but 7200 stays
            // 7200.
            return SyncError(SyncError::rateLimited, std::max(storage->retryAfter(), 1.0), {});
        default:
            return SyncError(SyncError::unavailable, 0, storage->describe());
        }
    }
    if (const auto *oauth = dynamic_cast<const storage::OAuthError *>(&error)) {
        switch (oauth->kind()) {
        case storage::OAuthError::adminConsentRequired:
            return SyncError(SyncError::adminConsentRequired, 0, {});
        case storage::OAuthError::unauthorized:
            return SyncError(SyncError::unauthorized, 0, {});
        case storage::OAuthError::rateLimited:
            return SyncError(SyncError::rateLimited, std::max(oauth->retryAfter(), 1.0), {});
        default:
            return SyncError(SyncError::unavailable, 0, {});
        }
    }
    if (dynamic_cast<const sync::TransportError *>(&error))
        return SyncError(SyncError::unavailable, 0, QStringLiteral("network"));
    return SyncError(SyncError::unavailable, 0, {});
}

QString adminConsentText()
{
    return QStringLiteral("Your organization has to approve Velmora before it can read this Outlook calendar. "
                          "Ask your IT administrator to allow Velmora for your account.");
}

// Works on the exception as thrown, not on the result of toSyncError, which would fold cancelled,
// timedOut and others into unavailable and lose their wording.
QString signInErrorText(const std::exception &error, Provider provider)
{
    const QString name = providerDisplayName(provider);
    const QString generic = QStringLiteral("Couldn't connect to %1. Check your connection and try again.").arg(name);
    if (const auto *oauth = dynamic_cast<const storage::OAuthError *>(&error)) {
        switch (oauth->kind()) {
        case storage::OAuthError::cancelled:
            return QStringLiteral("Sign-in was cancelled.");
        case storage::OAuthError::timedOut:
            return QStringLiteral("The sign-in wasn't finished in time. Try again when you're ready.");
        case storage::OAuthError::stateMismatch:
        case storage::OAuthError::badResponse:
            return QStringLiteral("%1 sign-in didn't complete. Check the client ID and try again.").arg(name);
        case storage::OAuthError::denied:
            return provider == Provider::microsoft
                       ? QStringLiteral("%1 didn't allow access. For a work or school account, your organization "
                                        "may have to approve Velmora first.")
                             .arg(name)
                       : QStringLiteral("%1 didn't allow access.").arg(name);
        case storage::OAuthError::listenerFailed:
            return QStringLiteral("Couldn't receive the sign-in response. Try again.");
        case storage::OAuthError::wrongAccount:
            // The placeholder takes the error's detail here, not the provider name.
            return QStringLiteral("You signed in as %1. To add that account, use Connect; to reconnect this one, "
                                  "sign in with it.")
                .arg(oauth->detail());
        case storage::OAuthError::adminConsentRequired:
            return adminConsentText();
        case storage::OAuthError::unauthorized:
            return QStringLiteral("%1 refused access.").arg(name);
        case storage::OAuthError::scopesNotGranted:
            return QStringLiteral("Velmora needs both Google Calendar permissions to show your calendars. Sign in "
                                  "again and leave both ticked.");
        default:
            return generic;
        }
    }
    if (const auto *sync = dynamic_cast<const SyncError *>(&error)) {
        switch (sync->kind()) {
        case SyncError::notConfigured:
            return QStringLiteral("Enter a client ID for %1 first.").arg(name);
        case SyncError::unauthorized:
            return QStringLiteral("%1 refused access.").arg(name);
        case SyncError::adminConsentRequired:
            return adminConsentText();
        default:
            // Leaves only the switch; these kinds share the generic text below with exceptions of
            // other types.
            break;
        }
    }
    return generic;
}

} // namespace velm::calendar

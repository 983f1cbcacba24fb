#pragma once

#include "calendar/event.h"

#include <QString>
#include <exception>
#include <stdexcept>

namespace velm::sync {
struct HttpResponse;
}

// The one failure of the calendar's provider side. Its kind says what the sync does next: ask the
// user to sign in again, wait, start a calendar over, or report a failure. The message is a short
// diagnostic ("network", "server 502"); it never holds a token or a body, and users never see it.
namespace velm::calendar {

class SyncError : public std::runtime_error {
public:
    enum Kind : int {
        notConfigured = 0,
        unauthorized = 1,
        cursorExpired = 2,
        rateLimited = 3,
        unavailable = 4,
        rejected = 5,
        adminConsentRequired = 6,
    };
    SyncError(int kind, double retryAfter, const QString &text);
    int kind() const { return m_kind; }
    double retryAfter() const { return m_retryAfter; }

private:
    int m_kind;
    double m_retryAfter;
};

// Return for an acceptable answer; throw the SyncError the status and body call for.
void checkGoogleResponse(const sync::HttpResponse &response);
void checkGraphResponse(const sync::HttpResponse &response);

// Token-source, OAuth, storage and transport failures as the sync acts on them.
SyncError toSyncError(const std::exception &error);

// The sentence shown for a failed sign-in.
QString signInErrorText(const std::exception &error, Provider provider);
QString adminConsentText();

} // namespace velm::calendar

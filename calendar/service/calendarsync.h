#pragma once

#include "calendar/event.h"
#include "document/localdate.h"
#include "storage/credentials.h"
#include "storage/oauth.h"
#include "sync/transport/httptransport.h"

#include <QHash>
#include <QList>
#include <QTimeZone>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace velm::store {
class Library;
}

// The connected calendar accounts as one library connection sees them, with sign-in, removal
// and refresh. This build has no Google or Graph adapter: a refresh fetches nothing unless an
// adapter factory is set, and signing in fails without an OAuth client and a sign-in that works.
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

// Refresh generations per connection, shared by every sync of one service: a newer refresh, a
// disconnect or a cancel makes an older refresh drop its results.
class Tickets {
public:
    int next(const QString &connectionId);
    int current(const QString &connectionId);
    void invalidateAll();

private:
    std::mutex m_mutex;
    QHash<QString, int> m_generations;
};

// A provider's calendars and events for one connection.
class Adapter {
public:
    virtual ~Adapter() = default;
    virtual QList<CalendarInfo> listCalendars() = 0;
    // The events of one calendar in [from, to).
    virtual EventChanges fetchEvents(const CalendarInfo &calendar, qint64 from, qint64 to) = 0;
};

class CalendarSync {
public:
    explicit CalendarSync(store::Library *library);

    std::shared_ptr<storage::TokenVault> tokenVault = std::make_shared<storage::MemoryVault>();
    std::shared_ptr<sync::HttpTransport> transport;
    std::function<qint64()> clock;
    QTimeZone zone = QTimeZone::systemTimeZone();
    std::function<std::shared_ptr<Adapter>(const Connection &)> adapterFactory;
    std::function<std::optional<storage::OAuthConfig>(Provider)> configurationLookup;
    std::function<storage::OAuthTokens(const storage::OAuthConfig &, sync::HttpTransport &)> signInFunction;
    std::shared_ptr<Tickets> tickets = std::make_shared<Tickets>();
    std::shared_ptr<std::atomic<bool>> cancelFlag = std::make_shared<std::atomic<bool>>(false);

    void reloadConnections();
    const QList<Connection> &connections() const { return m_connections; }
    const QList<CalendarInfo> &calendars() const { return m_calendars; }
    std::optional<Connection> connection(const QString &id) const;
    std::optional<qint64> latestSuccess() const;
    std::shared_ptr<Adapter> makeAdapter(const Connection &connection) const;

    Connection connectAccount(Provider provider);
    void reconnect(const Connection &connection);
    std::optional<storage::OAuthTokens> disconnect(const QString &connectionId, bool keepEvents);
    void setCalendarShown(const QString &connectionId, const QString &calendarId, bool shown);

    // Lists the connection's calendars and fetches the loaded window of its shown ones, through
    // its adapter; failures are recorded on the connection. Without an adapter nothing happens.
    void refresh(const Connection &connection);
    void refreshAll(bool force);
    // A day outside the loaded window: the Monday-to-Monday week around it, from every connection.
    void ensureRange(const tasks::LocalDate &day);
    void cancel();
    bool cancelled() const { return cancelFlag->load(); }

private:
    qint64 now() const;
    void fetch(const Connection &connection, qint64 from, qint64 to);

    store::Library *m_library;
    QList<Connection> m_connections;
    QList<CalendarInfo> m_calendars;
    QHash<QString, qint64> m_notBefore;
};

// From 00:00 of the day 30 days before the instant's day to 00:00 of the day 91 days after it.
std::pair<qint64, qint64> syncWindow(qint64 instant, const QTimeZone &zone);

// The sentence shown for a failed sign-in.
QString signInErrorText(const std::exception &error, Provider provider);

storage::OAuthConfig googleOAuthConfig(const QString &clientId, const std::optional<QString> &clientSecret);
storage::OAuthConfig microsoftOAuthConfig(const QString &clientId);

// Asks Google to forget a grant after its connection is gone; Microsoft grants are left alone.
// Failures are swallowed: nothing of the connection is left to clean up.
void revokeGoogleToken(Provider provider, const storage::OAuthTokens &tokens, sync::HttpTransport &transport);

} // namespace velm::calendar

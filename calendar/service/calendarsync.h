#pragma once

#include "calendar/event.h"
#include "calendar/eventpage.h"
#include "calendar/merge.h"
#include "calendar/providers/adapters.h"
#include "calendar/providers/descriptors.h"
#include "calendar/providers/syncerror.h"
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
#include <vector>

namespace velm::store {
class Library;
}

// The connected calendar accounts as one library connection sees them: sign-in, removal, and
// refreshing their calendars into the library from stored cursors, with back-off after failures.
// One instance serves one thread; instances on several threads share the tickets and the cancel
// flag, so the older of two refreshes of a connection, or any refresh after a cancel, writes
// nothing.
namespace velm::calendar {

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
    QString googleApiRoot = kGoogleCalendarBase;
    QString graphApiRoot = kGraphBase;
    std::shared_ptr<Tickets> tickets = std::make_shared<Tickets>();
    std::shared_ptr<std::atomic<bool>> cancelFlag = std::make_shared<std::atomic<bool>>(false);

    void reloadConnections();
    const QList<Connection> &connections() const { return m_connections; }
    const QList<CalendarInfo> &calendars() const { return m_calendars; }
    std::optional<Connection> connection(const QString &id) const;
    std::optional<qint64> latestSuccess() const;
    std::shared_ptr<Adapter> makeAdapter(const Connection &connection) const;

    // Signs in and stores a connected connection whose first refresh has run, or throws.
    Connection connectAccount(Provider provider);
    void reconnect(const Connection &connection);
    // Removes the connection and gives back the tokens it had, for revoking.
    std::optional<storage::OAuthTokens> disconnect(const QString &connectionId, bool keepEvents);
    void setCalendarShown(const QString &connectionId, const QString &calendarId, bool shown);
    void setState(const Connection &connection, ConnectionState state, const QString &error);
    void markSucceeded(const Connection &connection);

    // Lists the connection's calendars and brings each shown one up to date; failures are
    // recorded on the connection, never thrown.
    void refresh(const Connection &connection);
    void refreshAll(bool force);
    // A day outside the sync window: its Monday-to-Monday week, at most once an hour.
    void ensureRange(const tasks::LocalDate &day);
    void cancel();
    bool cancelled() const { return cancelFlag->load(); }

    // One calendar: incrementally from its cursor while that is fresh enough, else in full.
    void refreshCalendar(const QString &calendarId, const QString &connectionId, Adapter &adapter,
                         const std::function<bool()> &stillCurrent);
    // Every page of one listing; more than kMostPages fail as rejected.
    std::vector<EventPage> fetchPages(Adapter &adapter, const QString &calendarId, const TimeWindow &window,
                                      const std::optional<QString> &cursor);

    // Back-off state, for the service's status and for tests.
    qint64 notBefore(const QString &connectionId) const { return m_notBefore.value(connectionId, 0); }
    int failureCount(const QString &connectionId) const { return m_failures.value(connectionId, 0); }

private:
    qint64 now() const;
    storage::OAuthTokens signIn(Provider provider);
    void resolveAccount(storage::OAuthTokens &tokens, Provider provider) const;
    void recordFailure(const Connection &connection, const SyncError &error);

    store::Library *m_library;
    QList<Connection> m_connections;
    QList<CalendarInfo> m_calendars;
    QHash<QString, qint64> m_notBefore;
    QHash<QString, int> m_failures;
    QHash<QString, qint64> m_weeksFetched;
};

} // namespace velm::calendar

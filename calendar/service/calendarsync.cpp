/*
 * Keeps the library's copy of remote calendars up to date. A refresh takes a ticket for its
 * connection, builds an adapter, replaces the calendar list, then lists and merges the events of
 * each selected calendar, by cursor where one is still usable. Every write of events first checks
 * that the ticket is still the newest and nothing was cancelled, so an overtaken listing is
 * dropped. Failures of a refresh end up as the connection's state and, for some kinds, a wait that
 * refreshAll respects. Connections and calendars are also held in memory and need
 * reloadConnections after the library changes.
 */
#include "calendar/service/calendarsync.h"

#include "document/zones.h"
#include "storage/tokensource.h"
#include "store/core/library.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <exception>

namespace velm::calendar {

namespace {

constexpr qint64 cursorSlackMs = 604800000; // a cursor stays in use while its window ends within 7 days
// One hour: a week fetched by ensureRange is left alone for this long.
constexpr qint64 weekRefetchMs = 3600000;

// Doubles with each failure up to an hour: 1 failure gives 60 s, 2 give 120 s, 6 give 1920 s, and
// from 7 on the 3840 s are cut to 3600. Capping the exponent at 7 also keeps the shift in range
// however long the failures go on.
qint64 backOffSeconds(int failures)
{
    return std::min<qint64>((qint64(1) << std::min(failures, 7)) * 30, 3600);
}

} // namespace

// Makes the caller the newest holder for this connection; whoever compares an older number with
// current() then finds it outdated. The first ticket is 1, since a missing entry starts at 0.
int Tickets::next(const QString &connectionId)
{
    std::lock_guard lock(m_mutex);
    return ++m_generations[connectionId];
}

int Tickets::current(const QString &connectionId)
{
    std::lock_guard lock(m_mutex);
    return m_generations.value(connectionId, 0);
}

// Outdates the tickets of connections that have an entry. One that was never ticketed stays at 0,
// so a holder of 0 has to look at the cancel flag as well, as ensureRange does.
void Tickets::invalidateAll()
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_generations.begin(); it != m_generations.end(); ++it)
        ++it.value();
}

CalendarSync::CalendarSync(store::Library *library) : m_library(library) {}

qint64 CalendarSync::now() const
{
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

// Both lists are read in full before either member is replaced, so a read that throws leaves the
// previous pair in place and still matching.
void CalendarSync::reloadConnections()
{
    QList<Connection> connections = m_library->calendarConnections();
    QList<CalendarInfo> calendars;
    for (const Connection &c : connections)
        calendars.append(m_library->calendars(c.id));
    m_connections = std::move(connections);
    m_calendars = std::move(calendars);
}

std::optional<Connection> CalendarSync::connection(const QString &id) const
{
    for (const Connection &c : m_connections) {
        if (c.id == id)
            return c;
    }
    return std::nullopt;
}

std::optional<qint64> CalendarSync::latestSuccess() const
{
    std::optional<qint64> latest;
    for (const Connection &c : m_connections) {
        if (c.lastSuccess && (!latest || *c.lastSuccess > *latest))
            latest = c.lastSuccess;
    }
    return latest;
}

// An injected factory wins over everything else. Without one, a missing configuration or transport
// gives null, which refresh turns into needsReconnect and ensureRange skips.
std::shared_ptr<Adapter> CalendarSync::makeAdapter(const Connection &connection) const
{
    if (adapterFactory)
        return adapterFactory(connection);
    const std::optional<storage::OAuthConfig> config =
        configurationLookup ? configurationLookup(connection.provider) : std::nullopt;
    if (!config || !transport)
        return nullptr;
    auto tokens = std::make_shared<storage::RefreshingTokenSource>(connection.id, *config, tokenVault, transport, clock);
    if (connection.provider == Provider::microsoft)
        return std::make_shared<GraphAdapter>(connection.id, tokens, transport, clock, graphApiRoot);
    return std::make_shared<GoogleAdapter>(connection.id, tokens, transport, clock, googleApiRoot);
}

// Throws instead of returning incomplete tokens: connectAccount and reconnect dereference the
// account without a check of their own, relying on the refusal at the end.
storage::OAuthTokens CalendarSync::signIn(Provider provider)
{
    const std::optional<storage::OAuthConfig> config =
        configurationLookup ? configurationLookup(provider) : std::nullopt;
    if (!config || !signInFunction || !transport)
        throw SyncError(SyncError::notConfigured, 0, QString());
    storage::OAuthTokens tokens = signInFunction(*config, *transport);
    resolveAccount(tokens, provider);
    // An account nobody can name would share its connection id with every other unnamed one and
    // replace their tokens and events, so it is refused before anything is stored.
    if (!tokens.account || tokens.account->trimmed().isEmpty())
        throw SyncError(SyncError::unavailable, 0, QStringLiteral("account"));
    return tokens;
}

// Asks Graph for the address only when a Microsoft sign-in came back without an account. If that
// finds none either, the account stays unset and signIn refuses it.
void CalendarSync::resolveAccount(storage::OAuthTokens &tokens, Provider provider) const
{
    if (provider != Provider::microsoft || (tokens.account && !tokens.account->isEmpty()) || !transport)
        return;
    if (const std::optional<QString> email = graphAccountEmail(tokens.accessToken, *transport, graphApiRoot))
        tokens.account = email;
}

// A failed first refresh doesn't undo the connection: refresh records the failure as state instead
// of throwing it, and the returned connection carries that state.
Connection CalendarSync::connectAccount(Provider provider)
{
    const storage::OAuthTokens tokens = signIn(provider);
    const QString account = *tokens.account;
    const QString id = connectionId(provider, account);
    // The tokens are stored and read back before the connection is saved, so a vault that can't
    // keep them leaves no connection without credentials behind.
    if (!tokenVault->store(id, tokens) || !tokenVault->load(id))
        throw SyncError(SyncError::unavailable, 0, QStringLiteral("credentials"));
    Connection made;
    // Connecting a known account again starts from its loaded entry, so its other fields, such as
    // the last success, are carried over.
    if (const std::optional<Connection> loaded = connection(id)) {
        made = *loaded;
    } else {
        made.id = id;
        made.provider = provider;
        made.account = account;
    }
    made.state = ConnectionState::connected;
    made.lastError.reset();
    m_library->saveCalendarConnection(made);
    m_notBefore.remove(id);
    reloadConnections();
    refresh(made);
    return connection(id).value_or(made);
}

void CalendarSync::reconnect(const Connection &existing)
{
    const storage::OAuthTokens tokens = signIn(existing.provider);
    // Checked before the vault is touched, so signing in with another account leaves the existing
    // tokens as they were. Case is ignored: "Ann@x" and "ann@x" count as the same account.
    if (tokens.account->toLower() != existing.account.toLower())
        throw storage::OAuthError(storage::OAuthError::wrongAccount, *tokens.account);
    tokenVault->store(existing.id, tokens);
    Connection renewed = existing;
    renewed.state = ConnectionState::connected;
    renewed.lastError.reset();
    m_library->setCalendarConnectionStatus(renewed);
    m_notBefore.remove(existing.id);
    reloadConnections();
    refresh(renewed);
}

// Returns the tokens that were in the vault, or nothing if there were none, because after this
// call they can't be read from there any more.
std::optional<storage::OAuthTokens> CalendarSync::disconnect(const QString &connectionId, bool keepEvents)
{
    // Comes first so that a refresh still under way with the same tickets fails its check and
    // doesn't write events back for the removed connection.
    tickets->next(connectionId);
    m_connections.removeIf([&](const Connection &c) { return c.id == connectionId; });
    std::optional<storage::OAuthTokens> tokens = tokenVault->load(connectionId);
    tokenVault->remove(connectionId);
    m_library->removeCalendarConnection(connectionId, !keepEvents);
    reloadConnections();
    return tokens;
}

// Saves the choice but fetches nothing; a newly shown calendar gets its events with the next
// refresh.
void CalendarSync::setCalendarShown(const QString &connectionId, const QString &calendarId, bool shown)
{
    m_library->setCalendarSelected(connectionId, calendarId, shown);
    reloadConnections();
}

// Starts from the stored row, since the caller's copy may be older than the library's, and changes
// just state and error. If the library throws, the new state is still kept in memory, so reporting
// a failure doesn't raise another one.
void CalendarSync::setState(const Connection &given, ConnectionState state, const QString &error)
{
    Connection updated = connection(given.id).value_or(given);
    try {
        for (const Connection &stored : m_library->calendarConnections()) {
            if (stored.id == given.id)
                updated = stored;
        }
        updated.state = state;
        updated.lastError = error;
        m_library->setCalendarConnectionStatus(updated);
    } catch (const std::exception &) {
        updated.state = state;
        updated.lastError = error;
    }
    for (Connection &loaded : m_connections) {
        if (loaded.id == updated.id)
            loaded = updated;
    }
}

// Unlike setState, lets a library error through; refresh catches it and records the refresh as
// failed.
void CalendarSync::markSucceeded(const Connection &given)
{
    Connection updated = connection(given.id).value_or(given);
    for (const Connection &stored : m_library->calendarConnections()) {
        if (stored.id == given.id)
            updated = stored;
    }
    updated.state = ConnectionState::connected;
    updated.lastError.reset();
    updated.lastSuccess = now();
    m_library->setCalendarConnectionStatus(updated);
    for (Connection &loaded : m_connections) {
        if (loaded.id == updated.id)
            loaded = updated;
    }
}

// Returns the complete listing or throws, so callers never merge part of one. The result holds at
// least one page, which is why they may call back() on it unchecked.
std::vector<EventPage> CalendarSync::fetchPages(Adapter &adapter, const QString &calendarId, const TimeWindow &window,
                                                const std::optional<QString> &cursor)
{
    std::vector<EventPage> pages;
    std::optional<QString> pageToken;
    while (true) {
        // A cancel drops the refresh anyway; stopping here keeps a long listing from outliving it.
        if (cancelled())
            throw SyncError(SyncError::unavailable, 0, QStringLiteral("cancelled"));
        pages.push_back(adapter.events(calendarId, window, cursor, pageToken));
        // Tested after the page is added: exactly kMostPages pages pass if the last one names no
        // successor, and one more rejects the whole listing.
        if (int(pages.size()) > kMostPages)
            throw SyncError(SyncError::rejected, 0, {});
        if (!pages.back().nextPage)
            return pages;
        pageToken = pages.back().nextPage;
    }
}

void CalendarSync::refreshCalendar(const QString &calendarId, const QString &connectionId, Adapter &adapter,
                                   const std::function<bool()> &stillCurrent)
{
    const TimeWindow window = syncWindow(now(), zone);
    const bool incremental = adapter.supportsIncrementalSync();
    if (incremental) {
        const std::optional<QString> cursor = m_library->calendarCursor(connectionId, calendarId);
        const std::optional<qint64> cursorEnd = m_library->calendarCursorWindowEnd(connectionId, calendarId);
        // The window moves on with the clock while the cursor keeps the end it was saved with. If
        // that end is day 100, a window ending on day 106 still uses the cursor (106 - 7 = 99),
        // but one ending on day 108 needs a full listing (101).
        if (cursor && cursorEnd && *cursorEnd >= window.end - cursorSlackMs) {
            try {
                std::vector<EventPage> pages = fetchPages(adapter, calendarId, window, cursor);
                // Read before the pages are moved into the merge, which may leave them empty; the
                // full listing below does the same.
                const std::optional<QString> nextCursor = pages.back().nextCursor;
                const EventChanges changes = mergeEventPages(std::move(pages), connectionId, calendarId);
                // When the service sends no new cursor, the one just used is kept, so the next
                // refresh can still be incremental.
                if (stillCurrent())
                    m_library->applyCalendarChanges(changes, connectionId, calendarId, nextCursor ? nextCursor : cursor,
                                                    false, std::nullopt);
                return;
            } catch (const SyncError &error) {
                // An expired cursor falls through to the full listing below, which replaces it.
                // Other errors go to refresh, since a full listing is no answer to them.
                if (error.kind() != SyncError::cursorExpired)
                    throw;
            }
        }
    }
    std::vector<EventPage> pages = fetchPages(adapter, calendarId, window, std::nullopt);
    const std::optional<QString> nextCursor = pages.back().nextCursor;
    const QList<Event> stored = m_library->calendarEvents(connectionId, calendarId);
    // The merge takes the listed events out of the pages instead of copying all of them.
    const EventChanges changes = mergeWindowPages(std::move(pages), window, stored, connectionId, calendarId, zone);
    if (stillCurrent())
        m_library->applyCalendarChanges(changes, connectionId, calendarId, incremental ? nextCursor : std::nullopt,
                                        false, window.end);
}

// Sign-in problems set no wait, because retrying early costs little and the state already asks the
// user to act. Rate limits use the service's own delay and don't count as failures; everything
// else counts up and backs off.
void CalendarSync::recordFailure(const Connection &connection, const SyncError &error)
{
    switch (error.kind()) {
    case SyncError::notConfigured:
    case SyncError::unauthorized:
        setState(connection, ConnectionState::needsReconnect,
                 QStringLiteral("Sign in again to keep this calendar up to date."));
        break;
    case SyncError::rateLimited:
        setState(connection, ConnectionState::failing,
                 QStringLiteral("The calendar service asked to slow down; retrying later."));
        // Seconds to milliseconds: a delay of 2.5 becomes 2500.
        m_notBefore.insert(connection.id, now() + qint64(std::trunc(error.retryAfter() * 1000)));
        break;
    case SyncError::adminConsentRequired:
        setState(connection, ConnectionState::needsReconnect, adminConsentText());
        break;
    default: {
        setState(connection, ConnectionState::failing, QStringLiteral("Couldn't refresh; showing saved events."));
        const int failures = m_failures.value(connection.id, 0) + 1;
        m_failures.insert(connection.id, failures);
        m_notBefore.insert(connection.id, now() + backOffSeconds(failures) * 1000);
        break;
    }
    }
}

// Taking a ticket outdates earlier refreshes of the same connection. Errors from listing or
// storing are caught and recorded, so callers learn the outcome from the connection's state.
void CalendarSync::refresh(const Connection &connection)
{
    if (cancelled())
        return;
    const QString id = connection.id;
    const int ticket = tickets->next(id);
    const std::shared_ptr<Tickets> shared = tickets;
    const std::shared_ptr<std::atomic<bool>> flag = cancelFlag;
    // Holds its own shared copies of the tickets and the flag, and is true only while nobody
    // cancelled and no newer ticket was drawn.
    const std::function<bool()> stillCurrent = [shared, flag, id, ticket] {
        return !flag->load() && shared->current(id) == ticket;
    };
    const std::shared_ptr<Adapter> adapter = makeAdapter(connection);
    if (!adapter) {
        setState(connection, ConnectionState::needsReconnect,
                 QStringLiteral("Set up %1 in Settings › Calendar.").arg(providerDisplayName(connection.provider)));
        return;
    }
    try {
        const std::vector<CalendarInfo> listed = adapter->calendars();
        if (!stillCurrent())
            return;
        m_library->replaceCalendars(id, QList<CalendarInfo>(listed.begin(), listed.end()));
        QList<CalendarInfo> shown;
        // Read back from the library because the user's choice of shown calendars is stored there,
        // not in the adapter's list.
        for (const CalendarInfo &info : m_library->calendars(id)) {
            if (info.selected)
                shown.append(info);
        }
        std::exception_ptr firstFailure;
        int failed = 0;
        for (const CalendarInfo &info : shown) {
            try {
                refreshCalendar(info.calendarId, id, *adapter, stillCurrent);
            } catch (const SyncError &error) {
                // A rate limit ends the loop, as asking for the remaining calendars would meet the
                // same limit. Other errors cost just the one calendar, and the rest are still
                // tried.
                if (error.kind() == SyncError::rateLimited)
                    throw;
                if (!firstFailure)
                    firstFailure = std::current_exception();
                ++failed;
            } catch (const std::exception &) {
                if (!firstFailure)
                    firstFailure = std::current_exception();
                ++failed;
            }
        }
        if (!stillCurrent())
            return;
        // With no calendar shown, failed is 0 and the refresh counts as a success; testing this
        // first also means firstFailure is set when it is rethrown. With 3 shown, 1 failure gives
        // the partial message without a wait, while 3 failures go to recordFailure.
        if (failed == 0) {
            m_failures.remove(id);
            m_notBefore.remove(id);
            markSucceeded(connection);
        } else if (failed == shown.size()) {
            std::rethrow_exception(firstFailure);
        } else {
            setState(connection, ConnectionState::failing,
                     QStringLiteral("Couldn't refresh %1 of %2 calendars; showing saved events for those.")
                         .arg(failed)
                         .arg(shown.size()));
        }
        if (!cancelled())
            reloadConnections();
    } catch (const std::exception &error) {
        // A cancelled or overtaken refresh leaves the state alone, so its error can't cover the
        // result of the newer one.
        if (!stillCurrent())
            return;
        recordFailure(connection, toSyncError(error));
    }
}

void CalendarSync::refreshAll(bool force)
{
    if (cancelled())
        return;
    // Ids are collected first because refresh replaces m_connections, which would break a loop
    // running over it. Each one is looked up again, as it may be gone by its turn.
    QStringList ids;
    for (const Connection &c : m_connections)
        ids.append(c.id);
    for (const QString &id : ids) {
        if (cancelled())
            return;
        const std::optional<Connection> c = connection(id);
        if (!c)
            continue;
        // A forced refresh ignores the wait; connections without one read as 0 and pass.
        if (!force && now() < m_notBefore.value(id, 0))
            continue;
        refresh(*c);
    }
}

// Fetches the week around a day outside the regular sync window, for connected accounts only.
// Failures leave the connection's state unchanged.
void CalendarSync::ensureRange(const tasks::LocalDate &day)
{
    const TimeWindow window = syncWindow(now(), zone);
    const qint64 midnight = tasks::localTimeToMs(day, 0, 0, zone);
    if (midnight >= window.start && midnight <= window.end)
        return;
    // A day of weekday 4 goes back 3 days to weekday 1. Both ends are local midnights, not a fixed
    // number of hours apart, so a week with a clock change is still covered exactly.
    const tasks::LocalDate monday = tasks::addDays(day, 1 - tasks::weekday(day));
    const TimeWindow week{tasks::localTimeToMs(monday, 0, 0, zone),
                          tasks::localTimeToMs(tasks::addDays(monday, 7), 0, 0, zone)};
    const QList<Connection> all = m_connections;
    for (const Connection &c : all) {
        if (c.state != ConnectionState::connected)
            continue;
        // Keyed by the Monday, so all seven days of a week share one fetch per connection.
        const QString weekKey = c.id + u'/' + monday.toString();
        const auto fetched = m_weeksFetched.constFind(weekKey);
        if (fetched != m_weeksFetched.cend() && now() - *fetched < weekRefetchMs)
            continue;
        const std::shared_ptr<Adapter> adapter = makeAdapter(c);
        if (!adapter)
            continue;
        // Reads the ticket without drawing a new one, so this fetch doesn't push aside a running
        // refresh but gives way to one that starts meanwhile.
        const int ticket = tickets->current(c.id);
        bool complete = true;
        for (const CalendarInfo &info : m_library->calendars(c.id)) {
            if (!info.selected)
                continue;
            try {
                const std::vector<EventPage> pages = fetchPages(*adapter, info.calendarId, week, std::nullopt);
                const QList<Event> stored = m_library->calendarEvents(c.id, info.calendarId);
                const EventChanges changes = mergeWindowPages(pages, week, stored, c.id, info.calendarId, zone);
                if (cancelled() || tickets->current(c.id) != ticket)
                    return;
                m_library->applyCalendarChanges(changes, c.id, info.calendarId, std::nullopt, true, std::nullopt);
            } catch (const std::exception &) {
                complete = false;
            }
        }
        // A week with any failed calendar isn't marked, so the next call tries it again without
        // waiting the hour.
        if (complete)
            m_weeksFetched.insert(weekKey, now());
    }
}

// The flag stops loops before their next page or connection; the raised tickets outdate results
// already being fetched.
void CalendarSync::cancel()
{
    cancelFlag->exchange(true);
    tickets->invalidateAll();
}

} // namespace velm::calendar

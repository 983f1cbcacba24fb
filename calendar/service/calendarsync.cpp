#include "calendar/service/calendarsync.h"

#include "document/zones.h"
#include "store/core/library.h"

#include <QDateTime>
#include <QUrlQuery>

namespace velm::calendar {

namespace {

constexpr int windowDaysBack = 30;
constexpr int windowDaysAhead = 91;

QString displayName(Provider provider)
{
    return providerDisplayName(provider);
}

} // namespace

SyncError::SyncError(int kind, double retryAfter, const QString &text)
    : std::runtime_error(text.isEmpty() ? std::string("calendar sync") : text.toStdString()), m_kind(kind),
      m_retryAfter(retryAfter)
{
}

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

std::shared_ptr<Adapter> CalendarSync::makeAdapter(const Connection &connection) const
{
    // The Google and Graph adapters aren't part of this build; only a factory gives one.
    return adapterFactory ? adapterFactory(connection) : nullptr;
}

Connection CalendarSync::connectAccount(Provider provider)
{
    const std::optional<storage::OAuthConfig> config =
        configurationLookup ? configurationLookup(provider) : std::nullopt;
    if (!config || !signInFunction || !transport)
        throw SyncError(SyncError::notConfigured, 0, QString());
    const storage::OAuthTokens tokens = signInFunction(*config, *transport);
    const QString account = tokens.account && !tokens.account->isEmpty() ? *tokens.account : displayName(provider);
    const QString id = connectionId(provider, account);
    if (!tokenVault->store(id, tokens) || !tokenVault->load(id))
        throw SyncError(SyncError::unavailable, 0, QStringLiteral("credentials"));
    Connection made;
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
    const std::optional<storage::OAuthConfig> config =
        configurationLookup ? configurationLookup(existing.provider) : std::nullopt;
    if (!config || !signInFunction || !transport)
        throw SyncError(SyncError::notConfigured, 0, QString());
    const storage::OAuthTokens tokens = signInFunction(*config, *transport);
    if (tokens.account && !tokens.account->isEmpty() &&
        tokens.account->toLower() != existing.account.toLower())
        throw storage::OAuthError(storage::OAuthError::wrongAccount, "another account signed in", *tokens.account);
    tokenVault->store(existing.id, tokens);
    Connection renewed = existing;
    renewed.state = ConnectionState::connected;
    renewed.lastError.reset();
    m_library->setCalendarConnectionStatus(renewed);
    m_notBefore.remove(existing.id);
    reloadConnections();
    refresh(renewed);
}

std::optional<storage::OAuthTokens> CalendarSync::disconnect(const QString &connectionId, bool keepEvents)
{
    tickets->next(connectionId);
    m_connections.removeIf([&](const Connection &c) { return c.id == connectionId; });
    std::optional<storage::OAuthTokens> tokens = tokenVault->load(connectionId);
    tokenVault->remove(connectionId);
    m_library->removeCalendarConnection(connectionId, !keepEvents);
    reloadConnections();
    return tokens;
}

void CalendarSync::setCalendarShown(const QString &connectionId, const QString &calendarId, bool shown)
{
    m_library->setCalendarSelected(connectionId, calendarId, shown);
    reloadConnections();
}

void CalendarSync::fetch(const Connection &connection, qint64 from, qint64 to)
{
    if (cancelled())
        return;
    const std::shared_ptr<Adapter> adapter = makeAdapter(connection);
    if (!adapter)
        return;
    const int ticket = tickets->next(connection.id);
    const auto current = [&] { return !cancelled() && tickets->current(connection.id) == ticket; };
    try {
        const QList<CalendarInfo> listed = adapter->listCalendars();
        if (!current())
            return;
        m_library->replaceCalendars(connection.id, listed);
        for (const CalendarInfo &info : m_library->calendars(connection.id)) {
            if (!info.selected)
                continue;
            EventChanges changes = adapter->fetchEvents(info, from, to);
            if (!current())
                return;
            for (Event &event : changes.events)
                event = normalizeEvent(event);
            m_library->applyCalendarChanges(changes, connection.id, info.calendarId, std::nullopt, true, std::nullopt);
        }
    } catch (const std::exception &error) {
        if (!current())
            return;
        Connection failed = connection;
        failed.state = ConnectionState::failing;
        failed.lastError = QStringLiteral("Couldn't refresh %1.").arg(displayName(connection.provider));
        try {
            m_library->setCalendarConnectionStatus(failed);
        } catch (const std::exception &) {
        }
    }
}

void CalendarSync::refresh(const Connection &connection)
{
    const auto [from, to] = syncWindow(now(), zone);
    fetch(connection, from, to);
}

void CalendarSync::refreshAll(bool force)
{
    if (cancelled())
        return;
    const qint64 time = now();
    const QList<Connection> all = m_connections;
    for (const Connection &c : all) {
        if (cancelled())
            return;
        if (!force && m_notBefore.value(c.id, 0) > time)
            continue;
        refresh(c);
    }
}

void CalendarSync::ensureRange(const tasks::LocalDate &day)
{
    const auto [windowStart, windowEnd] = syncWindow(now(), zone);
    const qint64 midnight = tasks::localTimeToMs(day, 0, 0, zone);
    if (midnight >= windowStart && midnight <= windowEnd)
        return;
    const tasks::LocalDate monday = tasks::addDays(day, 1 - tasks::weekday(day));
    const qint64 from = tasks::localTimeToMs(monday, 0, 0, zone);
    const qint64 to = tasks::localTimeToMs(tasks::addDays(monday, 7), 0, 0, zone);
    const QList<Connection> all = m_connections;
    for (const Connection &c : all)
        fetch(c, from, to);
}

void CalendarSync::cancel()
{
    cancelFlag->exchange(true);
    tickets->invalidateAll();
}

std::pair<qint64, qint64> syncWindow(qint64 instant, const QTimeZone &zone)
{
    const tasks::LocalDate today = tasks::localDayAt(instant, zone);
    return {tasks::localTimeToMs(tasks::addDays(today, -windowDaysBack), 0, 0, zone),
            tasks::localTimeToMs(tasks::addDays(today, windowDaysAhead), 0, 0, zone)};
}

QString signInErrorText(const std::exception &error, Provider provider)
{
    const QString name = displayName(provider);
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
            return QStringLiteral("You signed in as %1. To add that account, use Connect; to reconnect this one, "
                                  "sign in with it.")
                .arg(oauth->account());
        case storage::OAuthError::unauthorized:
            return QStringLiteral("%1 refused access.").arg(name);
        default:
            break;
        }
    } else if (const auto *sync = dynamic_cast<const SyncError *>(&error)) {
        if (sync->kind() == SyncError::notConfigured)
            return QStringLiteral("Enter a client ID for %1 first.").arg(name);
        if (sync->kind() == SyncError::unauthorized)
            return QStringLiteral("%1 refused access.").arg(name);
    }
    return QStringLiteral("Couldn't connect to %1. Check your connection and try again.").arg(name);
}

storage::OAuthConfig googleOAuthConfig(const QString &clientId, const std::optional<QString> &clientSecret)
{
    storage::OAuthConfig config;
    config.authorizationUrl = QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth");
    config.tokenUrl = QStringLiteral("https://oauth2.googleapis.com/token");
    config.clientId = clientId;
    config.clientSecret = clientSecret;
    config.scopes = kGoogleReadScopes;
    config.extraParameters = {{QStringLiteral("access_type"), QStringLiteral("offline")},
                              {QStringLiteral("prompt"), QStringLiteral("consent")}};
    return config;
}

storage::OAuthConfig microsoftOAuthConfig(const QString &clientId)
{
    storage::OAuthConfig config;
    config.authorizationUrl = QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
    config.tokenUrl = QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token");
    config.clientId = clientId;
    config.scopes = kMicrosoftScopes.split(u' ');
    config.extraParameters = {{QStringLiteral("prompt"), QStringLiteral("select_account")}};
    return config;
}

void revokeGoogleToken(Provider provider, const storage::OAuthTokens &tokens, sync::HttpTransport &transport)
{
    if (provider != Provider::google)
        return;
    try {
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("token"), tokens.refreshToken.value_or(tokens.accessToken));
        sync::HttpRequest request;
        request.method = QByteArrayLiteral("POST");
        request.url = QUrl(QStringLiteral("https://oauth2.googleapis.com/revoke"));
        request.headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded")}};
        request.body = form.toString(QUrl::FullyEncoded).toUtf8();
        transport.send(request);
    } catch (...) {
    }
}

} // namespace velm::calendar

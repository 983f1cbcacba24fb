#pragma once

#include "calendar/event.h"
#include "calendar/eventpage.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velm::sync {
class AccessTokenSource;
class HttpTransport;
struct HttpResponse;
}

// The code that talks to a calendar provider's web API for one connected account. Calls block;
// each returns a complete answer or throws SyncError, writes nothing and reads the time only
// through its clock.
namespace velm::calendar {

class Adapter {
public:
    virtual ~Adapter() = default;
    virtual Provider provider() const = 0;
    // Whether stored cursors may be used for this provider's listings.
    virtual bool supportsIncrementalSync() const = 0;
    // Every calendar of the account.
    virtual std::vector<CalendarInfo> calendars() = 0;
    // One page of a calendar's events: the changes since the cursor, or with none everything in
    // the window; the page token continues a listing.
    virtual EventPage events(const QString &calendarId, const TimeWindow &window, const std::optional<QString> &cursor,
                             const std::optional<QString> &pageToken) = 0;
};

using Headers = QList<std::pair<QByteArray, QByteArray>>;
using ResponseCheck = std::function<void(const sync::HttpResponse &)>;

// A GET with the source's bearer token. A refused token (the check says unauthorized) is
// invalidated and the request sent once more.
QByteArray getWithBearer(const QUrl &url, const Headers &extraHeaders, sync::AccessTokenSource &tokens,
                         sync::HttpTransport &transport, const ResponseCheck &check);

// The link as a URL when it points to the base's scheme, host and port, so that following it
// can't hand the token to anyone else; nothing otherwise.
std::optional<QUrl> trustedGraphLink(const QString &link, const QString &baseUrl);

// Percent-encodings of a path segment (a calendar id) and of a query value (tokens, times).
QString encodePathSegment(const QString &text);
QString encodeQueryValue(const QString &text);

// The signed-in Microsoft account's address; nothing on any failure.
std::optional<QString> graphAccountEmail(const QString &accessToken, sync::HttpTransport &transport,
                                         const QString &graphBaseUrl);

// Shared by both adapters: who they serve and how they reach the provider.
class ProviderAdapter : public Adapter {
public:
    ProviderAdapter(QString connectionId, std::shared_ptr<sync::AccessTokenSource> tokens,
                    std::shared_ptr<sync::HttpTransport> transport, std::function<qint64()> clock, QString baseUrl);
    bool supportsIncrementalSync() const override { return true; }

protected:
    qint64 now() const;
    QByteArray get(const QUrl &url, const Headers &headers, const ResponseCheck &check);

    QString m_connectionId;
    std::shared_ptr<sync::AccessTokenSource> m_tokens;
    std::shared_ptr<sync::HttpTransport> m_transport;
    std::function<qint64()> m_clock;
    QString m_baseUrl;
};

// Google Calendar API version 3.
class GoogleAdapter : public ProviderAdapter {
public:
    using ProviderAdapter::ProviderAdapter;
    Provider provider() const override { return Provider::google; }
    std::vector<CalendarInfo> calendars() override;
    EventPage events(const QString &calendarId, const TimeWindow &window, const std::optional<QString> &cursor,
                     const std::optional<QString> &pageToken) override;
};

// Microsoft Graph version 1.0.
class GraphAdapter : public ProviderAdapter {
public:
    using ProviderAdapter::ProviderAdapter;
    Provider provider() const override { return Provider::microsoft; }
    std::vector<CalendarInfo> calendars() override;
    EventPage events(const QString &calendarId, const TimeWindow &window, const std::optional<QString> &cursor,
                     const std::optional<QString> &pageToken) override;
};

// The most pages one listing may take; a provider that keeps sending next pages past it is
// treated as broken instead of holding the worker forever.
inline constexpr int kMostPages = 200;

} // namespace velm::calendar

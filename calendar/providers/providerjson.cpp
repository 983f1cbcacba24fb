#include "calendar/providers/providerjson.h"

#include "calendar/providers/jsonwalk.h"
#include "calendar/providers/syncerror.h"
#include "document/json.h"
#include "document/localdate.h"
#include "document/payload.h"
#include "sync/transport/jsonreaders.h"

#include <QJsonObject>
#include <array>
#include <functional>

namespace velm::calendar {

using storage::jsonMember;
using storage::optionalStringFromJson;

namespace {

constexpr int jsonDepth = 192;
constexpr qint64 dayMs = 86400000;

bool isDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

std::optional<int> digits(const QString &text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        if (i >= text.size() || !isDigit(text[i]))
            return std::nullopt;
        value = value * 10 + (text[i].unicode() - u'0');
    }
    return value;
}

std::optional<tasks::LocalDate> dateOf(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return tasks::parseLocalDate(*text);
}

// The library stores days and instants of the years 1 to 9999 only: an event that reaches past them
// would be written and never read back, so it is refused here like one without a time.
std::optional<EventTime> allDayFrom(const tasks::LocalDate &start, const std::optional<tasks::LocalDate> &end)
{
    if (tasks::dayNumber(start) >= tasks::lastDayNumber)
        return std::nullopt; // its end, the day after, is in the year 10000
    const tasks::LocalDate dayAfter = tasks::addDays(start, 1);
    tasks::LocalDate last = end.value_or(dayAfter);
    if (last < dayAfter)
        last = dayAfter;
    return EventTime::forDays(start, last);
}

std::optional<EventTime> timedFrom(const std::optional<QString> &startText, const std::optional<QString> &endText,
                                   bool assumeUtc, const std::optional<QString> &zone)
{
    const std::optional<qint64> start = parseDateTimeText(startText, assumeUtc);
    if (!start)
        return std::nullopt;
    qint64 end = parseDateTimeText(endText, assumeUtc).value_or(*start);
    if (end < *start)
        end = *start;
    if (!time::isSupportedMs(*start) || !time::isSupportedMs(end))
        return std::nullopt;
    std::optional<QString> zoneId;
    if (zone && payload::isKnownZone(*zone))
        zoneId = zone;
    return EventTime::timed(*start, end, zoneId);
}

QList<QString> attendeesOf(const QJsonValue &list, const std::function<std::optional<QString>(const QJsonValue &)> &name)
{
    QList<QString> out;
    if (!list.isArray())
        return out;
    for (const QJsonValue &attendee : list.toArray()) {
        if (const std::optional<QString> text = name(attendee))
            out.append(*text);
    }
    return out;
}

QJsonObject pageRoot(const QByteArray &body, const QString &listKey)
{
    const std::optional<QJsonValue> root = json::parse(body, jsonDepth);
    if (!root || !root->isObject() || !root->toObject().value(listKey).isArray())
        throw SyncError(SyncError::rejected, 0, {});
    return root->toObject();
}

// Whether a tag's text, without its angle brackets, names br, p (pre too), div or li.
bool tagBreaksLine(const QString &collected)
{
    qsizetype from = 0;
    while (from < collected.size() && (collected[from] == u'/' || collected[from] == u' '))
        ++from;
    // The names are at most three letters long, and lower case maps each character alone, so
    // the first three units decide.
    const QString lower = QStringView(collected).mid(from, 3).toString().toLower();
    return lower.startsWith(QStringLiteral("br")) || lower.startsWith(u'p') || lower.startsWith(QStringLiteral("div")) ||
           lower.startsWith(QStringLiteral("li"));
}

// The six entities in one pass. A decoded character is never part of an entity, so this reads
// as replacing each entity in turn, "&amp;" last, would.
QString decodeEntities(const QString &text)
{
    if (!text.contains(u'&'))
        return text;
    static const std::array<std::pair<QLatin1String, char16_t>, 6> entities{{
        {QLatin1String("&nbsp;"), u' '},
        {QLatin1String("&lt;"), u'<'},
        {QLatin1String("&gt;"), u'>'},
        {QLatin1String("&quot;"), u'"'},
        {QLatin1String("&#39;"), u'\''},
        {QLatin1String("&amp;"), u'&'},
    }};
    QString out;
    out.reserve(text.size());
    const QStringView view(text);
    qsizetype done = 0;
    for (qsizetype at = text.indexOf(u'&'); at >= 0; at = text.indexOf(u'&', at)) {
        bool matched = false;
        for (const auto &[name, character] : entities) {
            if (view.mid(at).startsWith(name)) {
                out.append(view.mid(done, at - done));
                out.append(QChar(character));
                at += name.size();
                done = at;
                matched = true;
                break;
            }
        }
        if (!matched)
            ++at;
    }
    out.append(view.mid(done));
    return out;
}

QJsonArray itemsOf(const QJsonObject &root, const QString &listKey)
{
    QJsonArray items;
    for (const QJsonValue &item : root.value(listKey).toArray()) {
        if (item.isObject() && item.toObject().value(QStringLiteral("id")).isString())
            items.append(item);
    }
    return items;
}

// The texts a Google item's time is read from; each present only when it is a JSON string.
struct GoogleTimes {
    std::optional<QString> startDate;
    std::optional<QString> startDateTime;
    std::optional<QString> startZone;
    std::optional<QString> endDate;
    std::optional<QString> endDateTime;
};

std::optional<EventTime> googleTimeOf(const GoogleTimes &times)
{
    if (const std::optional<tasks::LocalDate> day = dateOf(times.startDate))
        return allDayFrom(*day, dateOf(times.endDate));
    return timedFrom(times.startDateTime, times.endDateTime, false, times.startZone);
}

// What one Google item gives, whichever reader took it from the body. Texts are present only
// when the member was a JSON string; the two flags say whether the member was there at all.
struct GoogleItem {
    QString id;
    std::optional<QString> status;
    GoogleTimes times;
    bool hasRecurringEventId = false;
    std::optional<QString> recurringEventId;
    bool hasOriginalStartTime = false;
    std::optional<QString> originalStart;
    std::optional<QString> summary;
    std::optional<QString> location;
    std::optional<QString> hangoutLink;
    std::optional<QString> videoLink; // the last "video" entry point's uri
    std::optional<QString> organizer;
    QList<QString> attendees;
    std::optional<QString> description;
    std::optional<QString> etag;
};

void addGoogleItem(EventPage &page, GoogleItem &&item, const QString &connectionId, const QString &calendarId,
                   qint64 fetchedAt)
{
    const EventStatus status = parseEventStatus(item.status.value_or(QString()));
    const std::optional<EventTime> time = googleTimeOf(item.times);
    if (!time) {
        if (status != EventStatus::cancelled)
            page.untimedIds.append(item.id);
        else if (item.hasRecurringEventId || item.hasOriginalStartTime)
            page.cancelledOccurrenceIds.append(item.id);
        else
            page.deletedIds.append(item.id);
        return;
    }
    Event event;
    event.connectionId = connectionId;
    event.calendarId = calendarId;
    event.providerEventId = std::move(item.id);
    event.seriesId = std::move(item.recurringEventId);
    event.originalStart = std::move(item.originalStart);
    event.title = std::move(item.summary).value_or(QString());
    event.time = *time;
    event.status = status;
    event.location = std::move(item.location);
    event.conferenceUrl = item.videoLink ? std::move(item.videoLink) : std::move(item.hangoutLink);
    event.organizer = std::move(item.organizer);
    event.attendees = std::move(item.attendees);
    if (item.description)
        event.details = htmlToPlainText(*item.description);
    event.revision = std::move(item.etag);
    event.fetchedAt = fetchedAt;
    page.events.push_back(normalizeEvent(std::move(event)));
}

// Marks a member as read; a second member of the same name gives the walk up, since the tree
// reader's choice among repeated keys is its own.
bool firstTime(JsonWalk &walk, unsigned &seen, unsigned bit)
{
    if (seen & bit) {
        walk.fail();
        return false;
    }
    seen |= bit;
    return true;
}

// One string member the walk looks for in an object, and where it goes; a null target skips it.
struct WantedString {
    QByteArrayView key;
    std::optional<QString> *into;
};

// Reads the wanted string members of the object the walk stands at, each at most once; other
// values are skipped. False (the value skipped) when it is no object.
bool walkStrings(JsonWalk &walk, std::initializer_list<WantedString> wanted)
{
    if (!walk.enterObject()) {
        walk.skipValue();
        return false;
    }
    unsigned seen = 0;
    QByteArrayView key;
    while (walk.nextMember(key)) {
        unsigned bit = 1;
        const WantedString *match = nullptr;
        for (const WantedString &one : wanted) {
            if (one.into && key == one.key) {
                match = &one;
                break;
            }
            bit <<= 1;
        }
        if (match && firstTime(walk, seen, bit))
            *match->into = walk.readString();
        else
            walk.skipValue();
    }
    return true;
}

// The first string of two members ("displayName" and "email", "dateTime" and "date") of the
// object the walk stands at.
std::optional<QString> walkFirstOfTwo(JsonWalk &walk, QByteArrayView first, QByteArrayView second)
{
    std::optional<QString> a, b;
    walkStrings(walk, {{first, &a}, {second, &b}});
    return a ? a : b;
}

void walkTime(JsonWalk &walk, std::optional<QString> &date, std::optional<QString> &dateTime,
              std::optional<QString> *zone)
{
    walkStrings(walk, {{"date", &date}, {"dateTime", &dateTime}, {"timeZone", zone}});
}

void walkConference(JsonWalk &walk, std::optional<QString> &videoLink)
{
    if (!walk.enterObject()) {
        walk.skipValue();
        return;
    }
    unsigned seen = 0;
    QByteArrayView key;
    while (walk.nextMember(key)) {
        if (key != "entryPoints" || !firstTime(walk, seen, 1) || !walk.enterArray()) {
            walk.skipValue();
            continue;
        }
        while (walk.nextElement()) {
            std::optional<QString> type, uri;
            if (walkStrings(walk, {{"entryPointType", &type}, {"uri", &uri}}) && type
                && *type == QLatin1String("video") && uri)
                videoLink = std::move(uri);
        }
    }
}

// One element of "items"; false when it is no object or has no string "id" (it is skipped).
bool walkGoogleItem(JsonWalk &walk, GoogleItem &item)
{
    if (!walk.enterObject()) {
        walk.skipValue();
        return false;
    }
    enum : unsigned {
        id = 1u << 0, status = 1u << 1, start = 1u << 2, end = 1u << 3, recurring = 1u << 4, original = 1u << 5,
        summary = 1u << 6, location = 1u << 7, hangout = 1u << 8, conference = 1u << 9, organizer = 1u << 10,
        attendees = 1u << 11, description = 1u << 12, etag = 1u << 13
    };
    unsigned seen = 0;
    std::optional<QString> idText;
    QByteArrayView key;
    while (walk.nextMember(key)) {
        if (key == "id" && firstTime(walk, seen, id)) {
            idText = walk.readString();
        } else if (key == "status" && firstTime(walk, seen, status)) {
            item.status = walk.readString();
        } else if (key == "start" && firstTime(walk, seen, start)) {
            walkTime(walk, item.times.startDate, item.times.startDateTime, &item.times.startZone);
        } else if (key == "end" && firstTime(walk, seen, end)) {
            walkTime(walk, item.times.endDate, item.times.endDateTime, nullptr);
        } else if (key == "recurringEventId" && firstTime(walk, seen, recurring)) {
            item.hasRecurringEventId = true;
            item.recurringEventId = walk.readString();
        } else if (key == "originalStartTime" && firstTime(walk, seen, original)) {
            item.hasOriginalStartTime = true;
            item.originalStart = walkFirstOfTwo(walk, "dateTime", "date");
        } else if (key == "summary" && firstTime(walk, seen, summary)) {
            item.summary = walk.readString();
        } else if (key == "location" && firstTime(walk, seen, location)) {
            item.location = walk.readString();
        } else if (key == "hangoutLink" && firstTime(walk, seen, hangout)) {
            item.hangoutLink = walk.readString();
        } else if (key == "conferenceData" && firstTime(walk, seen, conference)) {
            walkConference(walk, item.videoLink);
        } else if (key == "organizer" && firstTime(walk, seen, organizer)) {
            item.organizer = walkFirstOfTwo(walk, "displayName", "email");
        } else if (key == "attendees" && firstTime(walk, seen, attendees)) {
            if (!walk.enterArray()) {
                walk.skipValue();
                continue;
            }
            while (walk.nextElement()) {
                if (std::optional<QString> name = walkFirstOfTwo(walk, "displayName", "email"))
                    item.attendees.append(std::move(*name));
            }
        } else if (key == "description" && firstTime(walk, seen, description)) {
            item.description = walk.readString();
        } else if (key == "etag" && firstTime(walk, seen, etag)) {
            item.etag = walk.readString();
        } else {
            walk.skipValue();
        }
    }
    if (!idText)
        return false;
    item.id = std::move(*idText);
    return true;
}

} // namespace

QJsonArray pageItems(const QByteArray &body, const QString &listKey)
{
    return itemsOf(pageRoot(body, listKey), listKey);
}

std::optional<QString> firstString(std::initializer_list<QJsonValue> values)
{
    for (const QJsonValue &value : values) {
        if (value.isString())
            return value.toString();
    }
    return std::nullopt;
}

std::optional<qint64> parseDateTimeText(const std::optional<QString> &given, bool assumeUtc)
{
    if (!given)
        return std::nullopt;
    QString text = *given;
    if (assumeUtc && !text.endsWith(u'Z') && !text.contains(u'+') && !text.mid(10).contains(u'-'))
        text.append(u'Z');
    if (text.size() <= 19 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' ||
        text[16] != u':')
        return std::nullopt;
    const std::optional<int> year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2),
                             hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    qsizetype at = 19;
    int millis = 0;
    bool fractionZero = true;
    if (text[at] == u'.') {
        ++at;
        const qsizetype first = at;
        while (at < text.size() && isDigit(text[at])) {
            const int digit = text[at].unicode() - u'0';
            if (at - first < 3)
                millis = millis * 10 + digit;
            if (digit != 0)
                fractionZero = false;
            ++at;
        }
        const qsizetype count = at - first;
        if (count == 0)
            return std::nullopt;
        for (qsizetype i = count; i < 3; ++i)
            millis *= 10;
    }
    const QString rest = text.mid(at);
    int offsetMinutes = 0;
    if (rest != QStringLiteral("Z")) {
        const bool colon = rest.size() == 6;
        if (!(colon || rest.size() == 5) || (rest[0] != u'+' && rest[0] != u'-') || (colon && rest[3] != u':'))
            return std::nullopt;
        const std::optional<int> oh = digits(rest, 1, 2), om = digits(rest, colon ? 4 : 3, 2);
        if (!oh || !om || *oh > 23 || *om > 59)
            return std::nullopt;
        offsetMinutes = (*oh * 60 + *om) * (rest[0] == u'-' ? -1 : 1);
    }
    if (*year <= 0)
        return std::nullopt;
    const std::optional<tasks::LocalDate> date = tasks::makeLocalDate(*year, *month, *day);
    if (!date || *minute > 59 || *second > 59)
        return std::nullopt;
    bool nextDay = false;
    if (*hour == 24) {
        if (*minute != 0 || *second != 0 || !fractionZero)
            return std::nullopt;
        nextDay = true;
    } else if (*hour > 23) {
        return std::nullopt;
    }
    const qint64 days = tasks::dayNumber(*date) + (nextDay ? 1 : 0);
    const int hours = nextDay ? 0 : *hour;
    return days * dayMs + qint64(hours) * 3600000 + qint64(*minute) * 60000 + qint64(*second) * 1000 + millis -
           qint64(offsetMinutes) * 60000;
}

QString htmlToPlainText(const QString &html)
{
    // One pass over the UTF-16 text, copying runs as they stand: a description comes with every
    // event of a page, and building a string per character cost more than reading the JSON.
    const qsizetype size = html.size();
    const char16_t *s = reinterpret_cast<const char16_t *>(html.utf16());
    QString out;
    out.reserve(size);
    QString collected;
    bool inTag = false;
    // The code point at i and its length; a lone surrogate reads as U+FFFD, as toUcs4 reads it.
    const auto codePointAt = [s, size](qsizetype i, int &length) -> char32_t {
        const char16_t c = s[i];
        length = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(s[i + 1])) {
            length = 2;
            return QChar::surrogateToUcs4(c, s[i + 1]);
        }
        return QChar::isSurrogate(c) ? char32_t(0xFFFD) : char32_t(c);
    };
    const auto appendPoint = [](QString &to, const char16_t *at, int length, char32_t point) {
        if (point == 0xFFFD && length == 1 && *at != 0xFFFD)
            to.append(QChar(0xFFFD));
        else
            to.append(reinterpret_cast<const QChar *>(at), length);
    };
    for (qsizetype i = 0; i < size;) {
        int length = 1;
        const char32_t c = codePointAt(i, length);
        const char16_t *at = s + i;
        i += length;
        if (!inTag) {
            if (c == u'<' && i < size) {
                int nextLength = 1;
                const char32_t next = codePointAt(i, nextLength);
                if (QChar::isLetter(next) || next == u'/' || next == u'!') {
                    inTag = true;
                    collected.clear();
                    continue;
                }
            }
            appendPoint(out, at, length, c);
            continue;
        }
        if (c == u'>') {
            inTag = false;
            if (tagBreaksLine(collected))
                out.append(u'\n');
            continue;
        }
        appendPoint(collected, at, length, c);
    }
    if (inTag) {
        out.append(u'<');
        out.append(collected);
    }
    return decodeEntities(out);
}

std::pair<QList<CalendarInfo>, std::optional<QString>> parseGoogleCalendars(const QByteArray &body,
                                                                             const QString &connectionId)
{
    const QJsonObject root = pageRoot(body, QStringLiteral("items"));
    QList<CalendarInfo> calendars;
    for (const QJsonValue &item : itemsOf(root, QStringLiteral("items"))) {
        const QString id = jsonMember(item, QStringLiteral("id")).toString();
        const bool selected = jsonMember(item, QStringLiteral("selected")) == QJsonValue(true) ||
                              jsonMember(item, QStringLiteral("primary")) == QJsonValue(true);
        const std::optional<QString> color = optionalStringFromJson(jsonMember(item, QStringLiteral("backgroundColor")));
        const QString name = firstString({jsonMember(item, QStringLiteral("summaryOverride")),
                                          jsonMember(item, QStringLiteral("summary"))})
                                 .value_or(id);
        calendars.append(CalendarInfo(connectionId, id, name, color, selected));
    }
    return {calendars, optionalStringFromJson(root.value(QStringLiteral("nextPageToken")))};
}

std::optional<EventTime> googleEventTime(const QJsonValue &start, const QJsonValue &end)
{
    GoogleTimes times;
    times.startDate = optionalStringFromJson(jsonMember(start, QStringLiteral("date")));
    times.startDateTime = optionalStringFromJson(jsonMember(start, QStringLiteral("dateTime")));
    times.startZone = optionalStringFromJson(jsonMember(start, QStringLiteral("timeZone")));
    times.endDate = optionalStringFromJson(jsonMember(end, QStringLiteral("date")));
    times.endDateTime = optionalStringFromJson(jsonMember(end, QStringLiteral("dateTime")));
    return googleTimeOf(times);
}

// When the walk gives up, the tree reader decides, failure included.
std::optional<EventPage> walkGoogleEvents(const QByteArray &body, const QString &connectionId,
                                          const QString &calendarId, qint64 fetchedAt)
{
    JsonWalk walk(body);
    if (!walk.enterObject())
        return std::nullopt;
    EventPage page;
    // A page holds at most the 250 items the adapter asks for.
    page.events.reserve(250);
    enum : unsigned { items = 1, nextPage = 2, nextCursor = 4 };
    unsigned seen = 0;
    bool listed = false;
    QByteArrayView key;
    while (walk.nextMember(key)) {
        if (key == "items" && firstTime(walk, seen, items)) {
            if (!walk.enterArray())
                return std::nullopt;
            listed = true;
            while (walk.nextElement()) {
                GoogleItem item;
                if (walkGoogleItem(walk, item) && !walk.failed())
                    addGoogleItem(page, std::move(item), connectionId, calendarId, fetchedAt);
            }
        } else if (key == "nextPageToken" && firstTime(walk, seen, nextPage)) {
            page.nextPage = walk.readString();
        } else if (key == "nextSyncToken" && firstTime(walk, seen, nextCursor)) {
            page.nextCursor = walk.readString();
        } else {
            walk.skipValue();
        }
    }
    if (!listed || !walk.atEnd())
        return std::nullopt;
    return page;
}

EventPage parseGoogleEventsFromTree(const QByteArray &body, const QString &connectionId, const QString &calendarId,
                                    qint64 fetchedAt)
{
    const QJsonObject root = pageRoot(body, QStringLiteral("items"));
    const QJsonArray items = root.value(QStringLiteral("items")).toArray();
    EventPage page;
    // Reserved whole: growing copies every event read so far, and frees large blocks each time.
    page.events.reserve(size_t(items.size()));
    for (const QJsonValue &itemValue : items) {
        if (!itemValue.isObject())
            continue;
        const QJsonObject object = itemValue.toObject();
        const QJsonValue idValue = object.value(QLatin1String("id"));
        if (!idValue.isString())
            continue;
        GoogleItem item;
        item.id = idValue.toString();
        item.status = optionalStringFromJson(object.value(QLatin1String("status")));
        const QJsonValue start = object.value(QLatin1String("start"));
        const QJsonValue end = object.value(QLatin1String("end"));
        item.times.startDate = optionalStringFromJson(jsonMember(start, QStringLiteral("date")));
        item.times.startDateTime = optionalStringFromJson(jsonMember(start, QStringLiteral("dateTime")));
        item.times.startZone = optionalStringFromJson(jsonMember(start, QStringLiteral("timeZone")));
        item.times.endDate = optionalStringFromJson(jsonMember(end, QStringLiteral("date")));
        item.times.endDateTime = optionalStringFromJson(jsonMember(end, QStringLiteral("dateTime")));
        item.hasRecurringEventId = object.contains(QLatin1String("recurringEventId"));
        item.recurringEventId = optionalStringFromJson(object.value(QLatin1String("recurringEventId")));
        const QJsonValue original = object.value(QLatin1String("originalStartTime"));
        item.hasOriginalStartTime = !original.isUndefined();
        item.originalStart = firstString({jsonMember(original, QStringLiteral("dateTime")),
                                          jsonMember(original, QStringLiteral("date"))});
        item.summary = optionalStringFromJson(object.value(QLatin1String("summary")));
        item.location = optionalStringFromJson(object.value(QLatin1String("location")));
        item.hangoutLink = optionalStringFromJson(object.value(QLatin1String("hangoutLink")));
        const QJsonValue entryPoints =
            jsonMember(object.value(QLatin1String("conferenceData")), QStringLiteral("entryPoints"));
        if (entryPoints.isArray()) {
            for (const QJsonValue &entry : entryPoints.toArray()) {
                const QJsonValue type = jsonMember(entry, QStringLiteral("entryPointType"));
                const QJsonValue uri = jsonMember(entry, QStringLiteral("uri"));
                if (type.isString() && type.toString() == QStringLiteral("video") && uri.isString())
                    item.videoLink = uri.toString();
            }
        }
        const QJsonValue organizer = object.value(QLatin1String("organizer"));
        item.organizer = firstString(
            {jsonMember(organizer, QStringLiteral("displayName")), jsonMember(organizer, QStringLiteral("email"))});
        item.attendees = attendeesOf(object.value(QLatin1String("attendees")), [](const QJsonValue &a) {
            return firstString({jsonMember(a, QStringLiteral("displayName")), jsonMember(a, QStringLiteral("email"))});
        });
        item.description = optionalStringFromJson(object.value(QLatin1String("description")));
        item.etag = optionalStringFromJson(object.value(QLatin1String("etag")));
        addGoogleItem(page, std::move(item), connectionId, calendarId, fetchedAt);
    }
    page.nextPage = optionalStringFromJson(root.value(QStringLiteral("nextPageToken")));
    page.nextCursor = optionalStringFromJson(root.value(QStringLiteral("nextSyncToken")));
    return page;
}

EventPage parseGoogleEvents(const QByteArray &body, const QString &connectionId, const QString &calendarId,
                            qint64 fetchedAt)
{
    if (std::optional<EventPage> page = walkGoogleEvents(body, connectionId, calendarId, fetchedAt))
        return std::move(*page);
    return parseGoogleEventsFromTree(body, connectionId, calendarId, fetchedAt);
}

std::pair<QList<CalendarInfo>, std::optional<QString>> parseGraphCalendars(const QByteArray &body,
                                                                            const QString &connectionId)
{
    const QJsonObject root = pageRoot(body, QStringLiteral("value"));
    QList<CalendarInfo> calendars;
    for (const QJsonValue &item : itemsOf(root, QStringLiteral("value"))) {
        const QString id = jsonMember(item, QStringLiteral("id")).toString();
        std::optional<QString> color = optionalStringFromJson(jsonMember(item, QStringLiteral("hexColor")));
        if (color && color->isEmpty())
            color.reset();
        const bool selected = jsonMember(item, QStringLiteral("isDefaultCalendar")) == QJsonValue(true);
        const QString name = optionalStringFromJson(jsonMember(item, QStringLiteral("name"))).value_or(id);
        calendars.append(CalendarInfo(connectionId, id, name, color, selected));
    }
    return {calendars, optionalStringFromJson(root.value(QStringLiteral("@odata.nextLink")))};
}

std::optional<EventTime> graphEventTime(const QJsonValue &item)
{
    const std::optional<QString> startText =
        optionalStringFromJson(jsonMember(jsonMember(item, QStringLiteral("start")), QStringLiteral("dateTime")));
    const std::optional<QString> endText =
        optionalStringFromJson(jsonMember(jsonMember(item, QStringLiteral("end")), QStringLiteral("dateTime")));
    if (jsonMember(item, QStringLiteral("isAllDay")) == QJsonValue(true)) {
        const std::optional<tasks::LocalDate> start =
            startText ? tasks::parseLocalDate(QStringView(*startText).left(10)) : std::nullopt;
        if (!start)
            return std::nullopt;
        return allDayFrom(*start, endText ? tasks::parseLocalDate(QStringView(*endText).left(10)) : std::nullopt);
    }
    return timedFrom(startText, endText, true, optionalStringFromJson(jsonMember(item, QStringLiteral("originalStartTimeZone"))));
}

EventPage parseGraphEvents(const QByteArray &body, const QString &connectionId, const QString &calendarId,
                           qint64 fetchedAt)
{
    const QJsonObject root = pageRoot(body, QStringLiteral("value"));
    const QJsonArray items = itemsOf(root, QStringLiteral("value"));
    EventPage page;
    page.events.reserve(size_t(items.size()));
    for (const QJsonValue &item : items) {
        const QString id = jsonMember(item, QStringLiteral("id")).toString();
        if (item.toObject().contains(QStringLiteral("@removed"))) {
            page.deletedIds.append(id);
            continue;
        }
        const std::optional<EventTime> time = graphEventTime(item);
        if (!time) {
            page.untimedIds.append(id);
            continue;
        }
        Event event;
        event.connectionId = connectionId;
        event.calendarId = calendarId;
        event.providerEventId = id;
        event.seriesId = optionalStringFromJson(jsonMember(item, QStringLiteral("seriesMasterId")));
        event.originalStart = optionalStringFromJson(jsonMember(item, QStringLiteral("originalStart")));
        event.title = optionalStringFromJson(jsonMember(item, QStringLiteral("subject"))).value_or(QString());
        event.time = *time;
        if (jsonMember(item, QStringLiteral("isCancelled")) == QJsonValue(true))
            event.status = EventStatus::cancelled;
        else if (jsonMember(item, QStringLiteral("showAs")) == QJsonValue(QStringLiteral("tentative")))
            event.status = EventStatus::tentative;
        event.location = optionalStringFromJson(jsonMember(jsonMember(item, QStringLiteral("location")), QStringLiteral("displayName")));
        event.conferenceUrl = firstString({jsonMember(jsonMember(item, QStringLiteral("onlineMeeting")),
                                                      QStringLiteral("joinUrl")),
                                           jsonMember(item, QStringLiteral("onlineMeetingUrl"))});
        const QJsonValue address = jsonMember(jsonMember(item, QStringLiteral("organizer")), QStringLiteral("emailAddress"));
        event.organizer =
            firstString({jsonMember(address, QStringLiteral("name")), jsonMember(address, QStringLiteral("address"))});
        event.attendees = attendeesOf(jsonMember(item, QStringLiteral("attendees")), [](const QJsonValue &a) {
            const QJsonValue email = jsonMember(a, QStringLiteral("emailAddress"));
            return firstString({jsonMember(email, QStringLiteral("name")), jsonMember(email, QStringLiteral("address"))});
        });
        event.details = optionalStringFromJson(jsonMember(item, QStringLiteral("bodyPreview")));
        event.revision = optionalStringFromJson(jsonMember(item, QStringLiteral("changeKey")));
        event.fetchedAt = fetchedAt;
        page.events.push_back(normalizeEvent(std::move(event)));
    }
    page.nextPage = optionalStringFromJson(root.value(QStringLiteral("@odata.nextLink")));
    page.nextCursor = optionalStringFromJson(root.value(QStringLiteral("@odata.deltaLink")));
    return page;
}

} // namespace velm::calendar

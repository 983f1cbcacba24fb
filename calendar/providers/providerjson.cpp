#include "calendar/providers/providerjson.h"

#include "calendar/providers/syncerror.h"
#include "document/json.h"
#include "document/localdate.h"
#include "document/payload.h"

#include <QJsonObject>
#include <array>
#include <functional>

namespace velm::calendar {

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

std::optional<QString> stringOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    return std::nullopt;
}

std::optional<tasks::LocalDate> dateOf(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return tasks::parseLocalDate(*text);
}

EventTime allDayFrom(const tasks::LocalDate &start, const std::optional<tasks::LocalDate> &end)
{
    const tasks::LocalDate dayAfter = tasks::addDays(start, 1);
    tasks::LocalDate last = end.value_or(dayAfter);
    if (last < dayAfter)
        last = dayAfter;
    return EventTime::forDays(start, last);
}

std::optional<EventTime> timedFrom(const std::optional<QString> &startText, const std::optional<QString> &endText,
                                   bool assumeUtc, const QJsonValue &zone)
{
    const std::optional<qint64> start = parseDateTimeText(startText, assumeUtc);
    if (!start)
        return std::nullopt;
    qint64 end = parseDateTimeText(endText, assumeUtc).value_or(*start);
    if (end < *start)
        end = *start;
    std::optional<QString> zoneId;
    if (zone.isString() && payload::isKnownZone(zone.toString()))
        zoneId = zone.toString();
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

} // namespace

QJsonArray pageItems(const QByteArray &body, const QString &listKey)
{
    return itemsOf(pageRoot(body, listKey), listKey);
}

QJsonValue jsonMember(const QJsonValue &value, const QString &key)
{
    if (!value.isObject())
        return QJsonValue(QJsonValue::Undefined);
    return value.toObject().value(key);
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
        const std::optional<QString> color = stringOf(jsonMember(item, QStringLiteral("backgroundColor")));
        const QString name = firstString({jsonMember(item, QStringLiteral("summaryOverride")),
                                          jsonMember(item, QStringLiteral("summary"))})
                                 .value_or(id);
        calendars.append(CalendarInfo(connectionId, id, name, color, selected));
    }
    return {calendars, stringOf(root.value(QStringLiteral("nextPageToken")))};
}

std::optional<EventTime> googleEventTime(const QJsonValue &start, const QJsonValue &end)
{
    if (const std::optional<tasks::LocalDate> day = dateOf(stringOf(jsonMember(start, QStringLiteral("date")))))
        return allDayFrom(*day, dateOf(stringOf(jsonMember(end, QStringLiteral("date")))));
    return timedFrom(stringOf(jsonMember(start, QStringLiteral("dateTime"))),
                     stringOf(jsonMember(end, QStringLiteral("dateTime"))), false,
                     jsonMember(start, QStringLiteral("timeZone")));
}

EventPage parseGoogleEvents(const QByteArray &body, const QString &connectionId, const QString &calendarId,
                            qint64 fetchedAt)
{
    const QJsonObject root = pageRoot(body, QStringLiteral("items"));
    const QJsonArray items = root.value(QStringLiteral("items")).toArray();
    EventPage page;
    // Reserved whole: growing copies every event read so far, and frees large blocks each time.
    page.events.reserve(size_t(items.size()));
    for (const QJsonValue &itemValue : items) {
        // Each item's object is taken once; its members are read from it directly.
        if (!itemValue.isObject())
            continue;
        const QJsonObject item = itemValue.toObject();
        const QJsonValue idValue = item.value(QLatin1String("id"));
        if (!idValue.isString())
            continue;
        const QString id = idValue.toString();
        const QJsonValue statusValue = item.value(QLatin1String("status"));
        const EventStatus status = parseEventStatus(statusValue.isString() ? statusValue.toString() : QString());
        const std::optional<EventTime> time =
            googleEventTime(item.value(QLatin1String("start")), item.value(QLatin1String("end")));
        if (!time) {
            if (status != EventStatus::cancelled)
                page.untimedIds.append(id);
            else if (item.contains(QLatin1String("recurringEventId")) || item.contains(QLatin1String("originalStartTime")))
                page.cancelledOccurrenceIds.append(id);
            else
                page.deletedIds.append(id);
            continue;
        }
        std::optional<QString> link = stringOf(item.value(QLatin1String("hangoutLink")));
        const QJsonValue conference = item.value(QLatin1String("conferenceData"));
        if (conference.isObject()) {
            const QJsonValue entryPoints = conference.toObject().value(QLatin1String("entryPoints"));
            if (entryPoints.isArray()) {
                for (const QJsonValue &entry : entryPoints.toArray()) {
                    const QJsonValue type = jsonMember(entry, QStringLiteral("entryPointType"));
                    const QJsonValue uri = jsonMember(entry, QStringLiteral("uri"));
                    if (type.isString() && type.toString() == QStringLiteral("video") && uri.isString())
                        link = uri.toString();
                }
            }
        }
        Event event;
        event.connectionId = connectionId;
        event.calendarId = calendarId;
        event.providerEventId = id;
        event.seriesId = stringOf(item.value(QLatin1String("recurringEventId")));
        const QJsonValue original = item.value(QLatin1String("originalStartTime"));
        if (original.isObject()) {
            const QJsonObject originalObject = original.toObject();
            event.originalStart = firstString(
                {originalObject.value(QLatin1String("dateTime")), originalObject.value(QLatin1String("date"))});
        }
        event.title = stringOf(item.value(QLatin1String("summary"))).value_or(QString());
        event.time = *time;
        event.status = status;
        event.location = stringOf(item.value(QLatin1String("location")));
        event.conferenceUrl = std::move(link);
        const QJsonValue organizer = item.value(QLatin1String("organizer"));
        if (organizer.isObject()) {
            const QJsonObject organizerObject = organizer.toObject();
            event.organizer = firstString(
                {organizerObject.value(QLatin1String("displayName")), organizerObject.value(QLatin1String("email"))});
        }
        event.attendees = attendeesOf(item.value(QLatin1String("attendees")), [](const QJsonValue &a) -> std::optional<QString> {
            if (!a.isObject())
                return std::nullopt;
            const QJsonObject attendee = a.toObject();
            return firstString({attendee.value(QLatin1String("displayName")), attendee.value(QLatin1String("email"))});
        });
        if (const std::optional<QString> description = stringOf(item.value(QLatin1String("description"))))
            event.details = htmlToPlainText(*description);
        event.revision = stringOf(item.value(QLatin1String("etag")));
        event.fetchedAt = fetchedAt;
        page.events.push_back(normalizeEvent(std::move(event)));
    }
    page.nextPage = stringOf(root.value(QStringLiteral("nextPageToken")));
    page.nextCursor = stringOf(root.value(QStringLiteral("nextSyncToken")));
    return page;
}

std::pair<QList<CalendarInfo>, std::optional<QString>> parseGraphCalendars(const QByteArray &body,
                                                                            const QString &connectionId)
{
    const QJsonObject root = pageRoot(body, QStringLiteral("value"));
    QList<CalendarInfo> calendars;
    for (const QJsonValue &item : itemsOf(root, QStringLiteral("value"))) {
        const QString id = jsonMember(item, QStringLiteral("id")).toString();
        std::optional<QString> color = stringOf(jsonMember(item, QStringLiteral("hexColor")));
        if (color && color->isEmpty())
            color.reset();
        const bool selected = jsonMember(item, QStringLiteral("isDefaultCalendar")) == QJsonValue(true);
        const QString name = stringOf(jsonMember(item, QStringLiteral("name"))).value_or(id);
        calendars.append(CalendarInfo(connectionId, id, name, color, selected));
    }
    return {calendars, stringOf(root.value(QStringLiteral("@odata.nextLink")))};
}

std::optional<EventTime> graphEventTime(const QJsonValue &item)
{
    const std::optional<QString> startText =
        stringOf(jsonMember(jsonMember(item, QStringLiteral("start")), QStringLiteral("dateTime")));
    const std::optional<QString> endText =
        stringOf(jsonMember(jsonMember(item, QStringLiteral("end")), QStringLiteral("dateTime")));
    if (jsonMember(item, QStringLiteral("isAllDay")) == QJsonValue(true)) {
        const std::optional<tasks::LocalDate> start =
            startText ? tasks::parseLocalDate(QStringView(*startText).left(10)) : std::nullopt;
        if (!start)
            return std::nullopt;
        return allDayFrom(*start, endText ? tasks::parseLocalDate(QStringView(*endText).left(10)) : std::nullopt);
    }
    return timedFrom(startText, endText, true, jsonMember(item, QStringLiteral("originalStartTimeZone")));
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
        event.seriesId = stringOf(jsonMember(item, QStringLiteral("seriesMasterId")));
        event.originalStart = stringOf(jsonMember(item, QStringLiteral("originalStart")));
        event.title = stringOf(jsonMember(item, QStringLiteral("subject"))).value_or(QString());
        event.time = *time;
        if (jsonMember(item, QStringLiteral("isCancelled")) == QJsonValue(true))
            event.status = EventStatus::cancelled;
        else if (jsonMember(item, QStringLiteral("showAs")) == QJsonValue(QStringLiteral("tentative")))
            event.status = EventStatus::tentative;
        event.location = stringOf(jsonMember(jsonMember(item, QStringLiteral("location")), QStringLiteral("displayName")));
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
        event.details = stringOf(jsonMember(item, QStringLiteral("bodyPreview")));
        event.revision = stringOf(jsonMember(item, QStringLiteral("changeKey")));
        event.fetchedAt = fetchedAt;
        page.events.push_back(normalizeEvent(std::move(event)));
    }
    page.nextPage = stringOf(root.value(QStringLiteral("@odata.nextLink")));
    page.nextCursor = stringOf(root.value(QStringLiteral("@odata.deltaLink")));
    return page;
}

} // namespace velm::calendar

/*
 * Converts the library manifest of an archive between JSON bytes and Manifest structs, checking
 * records on the way in. readManifest parses the bytes, tests the format name and version, and
 * hands the root to parseManifest, which runs one reader per list through readList. Readers throw
 * Invalid when a required value is missing or malformed, and readManifest turns that into a status
 * and a message; readRule and readTaskDate return nullopt instead and leave the decision to their
 * caller. manifestObject builds the same layout from the structs for writeManifest to print. Both
 * directions repeat the key names and fixed strings, so a change on one side needs its match on
 * the other.
 */
#include "transfer/archive/manifest.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/localdate.h"
#include "document/parse.h"
#include "document/text.h"
#include "document/timecodec.h"
#include "store/notes/notebooks.h"
#include "transfer/archive/timezones.h"

#include <QJsonArray>
#include <limits>

namespace velm::archive {

namespace {

// Anything that is not an object becomes an empty one, so later lookups just find nothing. The
// readers can then treat a malformed element like one with every key missing, and their required
// fields do the rejecting.
QJsonObject asObject(const QJsonValue &value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

// Invalid carries the key as its text, so the message in ReadResult names the missing field. An
// empty string passes, since the test is on the JSON type alone.
QString requiredString(const QJsonValue &element, const QString &key)
{
    if (!element.isObject())
        throw Invalid(key);
    const QJsonValue value = element.toObject().value(key);
    if (!value.isString())
        throw Invalid(key);
    return value.toString();
}

// A value that is a string but no UUID fails with the same key as a missing one.
QString requiredId(const QJsonValue &element, const QString &key)
{
    QString id = requiredString(element, key);
    if (!ids::isUuid(id))
        throw Invalid(key);
    return id;
}

// A value of the wrong type counts as absent, so a number or null under the key gives nullopt and
// no error. Callers that need the value must test for it themselves.
std::optional<QString> optionalString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QString stringOrEmpty(const QJsonObject &object, const QString &key)
{
    return optionalString(object, key).value_or(QString());
}

// Gives nullopt both for a value that is not a string and for text that parseIsoUtc cannot read,
// so callers cannot tell the two apart.
std::optional<qint64> readTime(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return time::parseIsoUtc(value.toString());
}

std::optional<qint64> optionalTime(const QJsonObject &object, const QString &key)
{
    return readTime(object.value(key));
}

// Nullopt covers a missing key as well as a value json::toInt64 does not accept. Callers pick a
// default with value_or or reject the record.
std::optional<qint64> whole(const QJsonObject &object, const QString &key)
{
    return json::toInt64(object.value(key));
}

// True needs a real JSON true. A missing key, 1 or the string "true" gives false, which is the
// default wanted for isPinned, allDay and flagged.
bool flag(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isBool() && value.toBool();
}

// True unless the value is exactly false.
bool flagOn(const QJsonObject &object, const QString &key)
{
    // A missing key yields an undefined value and so counts as true: a series without "active" or
    // a reminder without "enabled" is read as switched on. The string "false" and the number 0
    // count as true as well.
    const QJsonValue value = object.value(key);
    return !(value.isBool() && !value.toBool());
}

// A missing list is read as empty, which lets a manifest leave out lists it has no records for. A
// key that is present with another type, null included, is an error named after the list.
QJsonArray arrayAt(const QJsonObject &root, const QString &key)
{
    if (!root.contains(key))
        return {};
    const QJsonValue value = root.value(key);
    if (!value.isArray())
        throw Invalid(key);
    return value.toArray();
}

QString safePathOrThrow(const QJsonValue &element, const QString &key)
{
    const QString file = requiredString(element, key);
    // The error says "path" whatever the key is, so an unacceptable path can be told from a
    // missing one, which requiredString reports under the key.
    if (!safeRelativePath(file))
        throw Invalid(QStringLiteral("path"));
    return file;
}

// An unset value leaves the key out and writes no null. The readers take a missing key as unset,
// so the record comes back the same.
void putOptional(QJsonObject &object, const QString &key, const std::optional<QString> &value)
{
    if (value)
        object.insert(key, *value);
}

void putOptionalTime(QJsonObject &object, const QString &key, const std::optional<qint64> &value)
{
    if (value)
        object.insert(key, time::isoUtc(*value));
}

NotebookRecord readNotebook(const QJsonValue &element)
{
    NotebookRecord record;
    record.id = requiredId(element, QStringLiteral("id"));
    record.name = requiredString(element, QStringLiteral("name"));
    // asObject cannot hide a bad element here, because requiredId has already thrown for anything
    // that is not an object.
    record.stack = optionalString(asObject(element), QStringLiteral("stack"));
    return record;
}

TagRecord readTag(const QJsonValue &element)
{
    TagRecord record;
    record.id = requiredId(element, QStringLiteral("id"));
    record.name = requiredString(element, QStringLiteral("name"));
    const QJsonObject object = asObject(element);
    // The parent is kept as plain text with no UUID test and no lookup among the other tags, so
    // code using parentId must cope with an id that matches none.
    record.parentId = optionalString(object, QStringLiteral("parentId"));
    // A colour that cannot be normalised is dropped and the tag is kept, since a colour is not
    // worth failing the whole manifest for.
    if (const auto color = optionalString(object, QStringLiteral("color")))
        record.color = normalizeColor(*color);
    return record;
}

NoteRecord readNote(const QJsonValue &element)
{
    const QJsonObject object = asObject(element);
    NoteRecord record;
    // Tag ids are optional and read leniently: a missing or mistyped list gives no tags, and
    // entries that are not strings are skipped. Order and duplicates are kept as they stand.
    const QJsonValue tagIds = object.value(QStringLiteral("tagIds"));
    if (tagIds.isArray()) {
        for (const QJsonValue &tagId : tagIds.toArray()) {
            if (tagId.isString())
                record.tagIds.append(tagId.toString());
        }
    }
    // The order of checks decides which error is reported. A missing createdAt throws "createdAt",
    // while one that is text but unreadable ends in "note dates" without updatedAt being looked
    // at. Dates come before ids, so a note with both wrong reports its date.
    const auto created = time::parseIsoUtc(requiredString(element, QStringLiteral("createdAt")));
    std::optional<qint64> updated;
    if (created)
        updated = time::parseIsoUtc(requiredString(element, QStringLiteral("updatedAt")));
    if (!created || !updated)
        throw Invalid(QStringLiteral("note dates"));
    record.createdAt = *created;
    record.updatedAt = *updated;
    record.id = requiredId(element, QStringLiteral("id"));
    record.notebookId = requiredId(element, QStringLiteral("notebookId"));
    record.title = stringOrEmpty(object, QStringLiteral("title"));
    // A deletedAt that cannot be read is treated as unset, so such a note is read as not deleted.
    record.deletedAt = optionalTime(object, QStringLiteral("deletedAt"));
    record.isPinned = flag(object, QStringLiteral("isPinned"));
    record.file = safePathOrThrow(element, QStringLiteral("file"));
    return record;
}

ResourceRecord readResource(const QJsonValue &element)
{
    const QJsonObject object = asObject(element);
    ResourceRecord record;
    record.id = requiredId(element, QStringLiteral("id"));
    record.filename = stringOrEmpty(object, QStringLiteral("filename"));
    record.sha256 = requiredString(element, QStringLiteral("sha256"));
    // The size falls back to 0 when it is absent or not a whole number, so 0 can mean an unknown
    // size as well as an empty resource.
    record.byteSize = whole(object, QStringLiteral("byteSize")).value_or(0);
    record.file = safePathOrThrow(element, QStringLiteral("file"));
    record.role = optionalString(object, QStringLiteral("role"));
    return record;
}

SeriesRecord readSeries(const QJsonValue &element)
{
    const QJsonObject object = asObject(element);
    // readRule and readTaskDate return nullopt for anything they reject, and both parts are needed
    // for a series, so either failure is raised as "series". Tasks treat the same nullopt from
    // readTaskDate as simply having no date.
    const auto rule = readRule(object.value(QStringLiteral("rule")));
    const auto anchor = readTaskDate(object.value(QStringLiteral("anchor")));
    if (!rule || !anchor)
        throw Invalid(QStringLiteral("series"));
    SeriesRecord record;
    record.rule = *rule;
    record.anchor = *anchor;
    record.id = requiredId(element, QStringLiteral("id"));
    record.active = flagOn(object, QStringLiteral("active"));
    return record;
}

QJsonObject writeSeries(const SeriesRecord &record)
{
    return QJsonObject{{QStringLiteral("id"), record.id},
                       {QStringLiteral("rule"), writeRule(record.rule)},
                       {QStringLiteral("anchor"), writeTaskDate(record.anchor)},
                       {QStringLiteral("active"), record.active}};
}

LocalEventRecord readLocalEvent(const QJsonValue &element)
{
    const QJsonObject object = asObject(element);
    LocalEventRecord record;
    // allDay selects which pair of fields is required. With true, startDate and endDate must be
    // calendar dates; otherwise, including when the key is missing, startAt and endAt must be
    // readable times. Fields of the other form are ignored, and writeLocalEvent makes the same
    // choice.
    record.allDay = flag(object, QStringLiteral("allDay"));
    if (record.allDay) {
        const auto start = optionalString(object, QStringLiteral("startDate"));
        const auto end = optionalString(object, QStringLiteral("endDate"));
        if (!start || !end || !isDateText(*start) || !isDateText(*end))
            throw Invalid(QStringLiteral("local event dates"));
        record.startDate = *start;
        record.endDate = *end;
    } else {
        const auto start = optionalTime(object, QStringLiteral("startAt"));
        const auto end = optionalTime(object, QStringLiteral("endAt"));
        if (!start || !end)
            throw Invalid(QStringLiteral("local event times"));
        record.startAt = *start;
        record.endAt = *end;
        // Only a timed event takes a zone, and it is stored as given, without the isTimeZoneId
        // test that readTaskDate applies.
        record.timeZone = optionalString(object, QStringLiteral("timeZone"));
    }
    const auto created = optionalTime(object, QStringLiteral("createdAt"));
    const auto updated = optionalTime(object, QStringLiteral("updatedAt"));
    // This shares its message with the all-day check above, so "local event dates" can point to
    // the creation times of a timed event too.
    if (!created || !updated)
        throw Invalid(QStringLiteral("local event dates"));
    record.createdAt = *created;
    record.updatedAt = *updated;
    record.id = requiredId(element, QStringLiteral("id"));
    record.title = requiredString(element, QStringLiteral("title"));
    record.location = optionalString(object, QStringLiteral("location"));
    record.details = optionalString(object, QStringLiteral("details"));
    // An event without a usable revision starts at 1, whereas sizes and positions elsewhere
    // default to 0.
    record.revision = whole(object, QStringLiteral("revision")).value_or(1);
    record.deletedAt = optionalTime(object, QStringLiteral("deletedAt"));
    return record;
}

// The link is checked for well-formed ids only. Whether the note and the event exist is not looked
// at here.
EventLinkRecord readEventLink(const QJsonValue &element)
{
    const QJsonObject object = asObject(element);
    const auto created = optionalTime(object, QStringLiteral("createdAt"));
    if (!created)
        throw Invalid(QStringLiteral("link dates"));
    EventLinkRecord record;
    record.createdAt = *created;
    record.id = requiredId(element, QStringLiteral("id"));
    record.noteId = requiredId(element, QStringLiteral("noteId"));
    record.eventId = requiredId(element, QStringLiteral("eventId"));
    record.deletedAt = optionalTime(object, QStringLiteral("deletedAt"));
    return record;
}

QJsonObject writeEventLink(const EventLinkRecord &record)
{
    QJsonObject object{{QStringLiteral("id"), record.id},
                       {QStringLiteral("noteId"), record.noteId},
                       {QStringLiteral("eventId"), record.eventId},
                       {QStringLiteral("createdAt"), time::isoUtc(record.createdAt)}};
    putOptionalTime(object, QStringLiteral("deletedAt"), record.deletedAt);
    return object;
}

// Record has to be named by the caller because it cannot be deduced from the arguments. A throw
// from the reader passes straight through, so one bad element abandons the whole list and with it
// the manifest.
template <typename Record, typename Reader>
QList<Record> readList(const QJsonObject &root, const QString &key, Reader reader)
{
    QList<Record> records;
    const QJsonArray array = arrayAt(root, key);
    records.reserve(array.size());
    for (const QJsonValue &element : array)
        records.append(reader(element));
    return records;
}

template <typename Record, typename Writer> QJsonArray writeList(const QList<Record> &records, Writer writer)
{
    QJsonArray array;
    for (const Record &record : records)
        array.append(writer(record));
    return array;
}

// Throws Invalid with the first broken rule, in the order the lists are read.
Manifest parseManifest(const QJsonObject &root, qint64 now)
{
    Manifest manifest;
    // Here now stands in for a creation time that is missing or unreadable, so this field cannot
    // make a manifest invalid.
    manifest.createdAt = optionalTime(root, QStringLiteral("createdAt")).value_or(now);
    manifest.notebooks = readList<NotebookRecord>(root, QStringLiteral("notebooks"), readNotebook);
    manifest.tags = readList<TagRecord>(root, QStringLiteral("tags"), readTag);
    manifest.notes = readList<NoteRecord>(root, QStringLiteral("notes"), readNote);
    manifest.resources = readList<ResourceRecord>(root, QStringLiteral("resources"), readResource);
    manifest.signatures = readList<SignatureRecord>(root, QStringLiteral("signatures"), readSignature);
    manifest.tasks = readList<TaskRecord>(root, QStringLiteral("tasks"), readTask);
    manifest.reminders = readList<ReminderRecord>(root, QStringLiteral("reminders"), readReminder);
    manifest.series = readList<SeriesRecord>(root, QStringLiteral("series"), readSeries);
    manifest.localEvents = readList<LocalEventRecord>(root, QStringLiteral("localEvents"), readLocalEvent);
    manifest.localEventLinks = readList<EventLinkRecord>(root, QStringLiteral("localEventLinks"), readEventLink);
    return manifest;
}

// Covers the control characters below 0x20 and from 0x7F to 0x9F. The range overlaps
// isLineBreakOrTab at 0x09 to 0x0D and 0x85, so cleanLine has to ask that function first, or words
// on either side of a line break would run together.
bool isCleanedAway(char32_t c)
{
    return (c < 0x20) || (c >= 0x7F && c <= 0x9F);
}

bool isLineBreakOrTab(char32_t c)
{
    return c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028
        || c == 0x2029;
}

} // namespace

// Accepts a path only if it stays below the folder it is joined to and reads the same on platforms
// with different separators. It returns the path unchanged: nothing is repaired, so "notes/a.json"
// passes and "notes/../a.json" is refused. The file system is not consulted.
std::optional<QString> safeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // The limit counts UTF-8 bytes, not characters: 200 characters of three bytes each make 600
    // and are refused.
    if (path.toUtf8().size() > 512)
        return std::nullopt;
    // On Windows a backslash separates folders and a colon marks a drive, as in "C:x", so either
    // could lead elsewhere there even though the split below looks at '/' alone.
    if (path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char(':')))
        return std::nullopt;
    // split keeps empty parts, so a doubled or trailing slash is refused too: "a//b" gives "a",
    // "", "b" and "a/" gives "a", "".
    for (const QStringView part : QStringView(path).split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == u"." || part == u"..")
            return std::nullopt;
    }
    return path;
}

// The store signals a colour it cannot read with an empty string; this turns that into nullopt so
// that writers leave the key out.
std::optional<QString> normalizeColor(const QString &color)
{
    // The store keeps tag colours in exactly this form, so both read colours one way.
    const QString normal = store::normalizeTagColor(color);
    if (normal.isEmpty())
        return std::nullopt;
    return normal;
}

// Accepts exactly YYYY-MM-DD with a day that exists. "2024-02-29" passes, while "2023-02-29" and
// "2024-2-29" fail, the last one on its length.
bool isDateText(const QString &text)
{
    if (text.size() != 10 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-'))
        return false;
    // The digits are tested one by one because toInt alone would take a sign: "+202-01-01" has the
    // right length and dashes but is no date. It also limits the text to ASCII digits.
    for (const qsizetype i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return false;
    }
    const int year = text.mid(0, 4).toInt();
    const int month = text.mid(5, 2).toInt();
    const int day = text.mid(8, 2).toInt();
    // The month range is tested before daysInMonth is called, so that function sees months 1 to 12
    // only. Year 0000 is refused.
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= tasks::daysInMonth(month, year);
}

// Makes one line of text: line breaks and tabs become spaces, other control characters vanish, and
// at most 1000 graphemes remain. "a", tab, "b", 0x07 comes out as "a b". Runs of spaces inside are
// kept, so a CR LF pair leaves two.
QString cleanLine(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Walking code points instead of UTF-16 units keeps a surrogate pair together when it is
    // copied across.
    for (const char32_t c : text.toUcs4()) {
        if (isLineBreakOrTab(c))
            out.append(QLatin1Char(' '));
        else if (!isCleanedAway(c))
            out.append(QString::fromUcs4(&c, 1));
    }
    // Trimmed again after the cut, so a title read twice reads the same.
    return text::trimBlank(text::truncateGraphemes(text::trimBlank(out), 1000));
}

// Every failure throws the same "signature" text, unlike the notebook and note readers, which name
// the field.
SignatureRecord readSignature(const QJsonValue &value)
{
    const Invalid broken(QStringLiteral("signature"));
    if (!value.isObject())
        throw broken;
    const QJsonObject object = value.toObject();
    SignatureRecord record;
    const auto id = optionalString(object, QStringLiteral("id"));
    const auto resourceId = optionalString(object, QStringLiteral("resourceId"));
    if (!id || !ids::isUuid(*id) || !resourceId || !ids::isUuid(*resourceId))
        throw broken;
    record.id = *id;
    record.resourceId = *resourceId;
    record.name = stringOrEmpty(object, QStringLiteral("name")).trimmed();
    if (record.name.isEmpty())
        record.name = QStringLiteral("Signature");
    const auto width = whole(object, QStringLiteral("width"));
    const auto height = whole(object, QStringLiteral("height"));
    // A size must be present and positive; zero is refused along with negative numbers, so later
    // code may divide by either side.
    if (!width || !height || *width <= 0 || *height <= 0)
        throw broken;
    record.width = *width;
    record.height = *height;
    record.position = whole(object, QStringLiteral("position")).value_or(0);
    const auto created = optionalTime(object, QStringLiteral("createdAt"));
    const auto updated = optionalTime(object, QStringLiteral("updatedAt"));
    if (!created || !updated)
        throw broken;
    record.createdAt = *created;
    record.updatedAt = *updated;
    record.deletedAt = optionalTime(object, QStringLiteral("deletedAt"));
    return record;
}

QJsonObject writeSignature(const SignatureRecord &record)
{
    QJsonObject object{{QStringLiteral("id"), record.id},
                       {QStringLiteral("name"), record.name},
                       {QStringLiteral("resourceId"), record.resourceId},
                       {QStringLiteral("width"), double(record.width)},
                       {QStringLiteral("height"), double(record.height)},
                       {QStringLiteral("position"), double(record.position)},
                       {QStringLiteral("createdAt"), time::isoUtc(record.createdAt)},
                       {QStringLiteral("updatedAt"), time::isoUtc(record.updatedAt)}};
    putOptionalTime(object, QStringLiteral("deletedAt"), record.deletedAt);
    return object;
}

// Reads a task date in one of two forms: a calendar day, or an exact time under "at". Both need a
// known zone. On success either date.date is set or at holds the time, and writeTaskDate tells
// them apart by date.date.
std::optional<TaskDateRecord> readTaskDate(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto zone = optionalString(object, QStringLiteral("zone"));
    if (!zone || zone->isEmpty() || !isTimeZoneId(*zone))
        return std::nullopt;
    TaskDateRecord date;
    date.zone = *zone;
    // The day wins when both forms are present, and "at" is then not looked at. A malformed day is
    // no failure in itself: reading goes on to "at" and returns nullopt if that is unusable too.
    if (const auto day = optionalString(object, QStringLiteral("date")); day && isDateText(*day)) {
        date.date = *day;
        return date;
    }
    const auto at = optionalTime(object, QStringLiteral("at"));
    if (!at)
        return std::nullopt;
    // The stored time is in milliseconds and the bounds are in seconds, hence the division.
    // 253402300799999 gives 253402300799 and is accepted; one millisecond more gives 253402300800
    // and is refused.
    const qint64 seconds = *at / 1000;
    if (seconds < -62135596800LL || seconds > 253402300799LL)
        return std::nullopt;
    date.at = *at;
    return date;
}

// Writes one form, never both. A date that has a day loses nothing, because at is not filled in by
// readTaskDate in that case.
QJsonObject writeTaskDate(const TaskDateRecord &date)
{
    QJsonObject object{{QStringLiteral("zone"), date.zone}};
    if (date.date)
        object.insert(QStringLiteral("date"), *date.date);
    else
        object.insert(QStringLiteral("at"), time::isoUtc(date.at));
    return object;
}

// Reads a repeat rule in two passes: first the fields the frequency needs, then the ranges. Any
// missing, mistyped or out-of-range part makes the whole rule nullopt, since a half-read rule
// would repeat on the wrong days. Fields belonging to another frequency are ignored.
std::optional<RuleRecord> readRule(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto frequency = optionalString(object, QStringLiteral("frequency"));
    if (!frequency)
        return std::nullopt;
    RuleRecord rule;
    rule.frequency = *frequency;
    if (rule.frequency == u"weekly") {
        const QJsonValue days = object.value(QStringLiteral("days"));
        if (!days.isArray())
            return std::nullopt;
        for (const QJsonValue &day : days.toArray()) {
            // One bad day number rejects the rule instead of being skipped, unlike the tag ids of
            // a note. An empty list gets through this loop and is caught further down.
            const auto number = json::toInt64(day);
            if (!number || *number < 1 || *number > 7)
                return std::nullopt;
            rule.days.insert(int(*number));
        }
    } else if (rule.frequency == u"monthly") {
        const auto day = whole(object, QStringLiteral("day"));
        if (!day)
            return std::nullopt;
        rule.day = *day;
    } else if (rule.frequency == u"yearly") {
        const auto month = whole(object, QStringLiteral("month"));
        const auto day = whole(object, QStringLiteral("day"));
        if (!month || !day)
            return std::nullopt;
        rule.month = *month;
        rule.day = *day;
    } else if (rule.frequency != u"daily" && rule.frequency != u"weekdays") {
        return std::nullopt;
    }
    const auto interval = whole(object, QStringLiteral("interval"));
    const auto mode = optionalString(object, QStringLiteral("mode"));
    // Interval and mode have no defaults, so a rule that leaves either out is refused.
    if (!interval || !mode || (*mode != u"schedule" && *mode != u"afterCompletion"))
        return std::nullopt;
    rule.interval = *interval;
    rule.mode = *mode;
    const QJsonValue until = object.value(QStringLiteral("until"));
    // A null until or count means no limit, the same as a missing key, but a value of the wrong
    // type is an error and not ignored.
    if (!until.isUndefined() && !until.isNull()) {
        if (!until.isString() || !isDateText(until.toString()))
            return std::nullopt;
        rule.until = until.toString();
    }
    const QJsonValue count = object.value(QStringLiteral("count"));
    if (!count.isUndefined() && !count.isNull()) {
        const auto number = json::toInt64(count);
        // A rule may end on a date or after a number of repeats, not both. until has to be read
        // first for this test to see it.
        if (!number || *number < 1 || rule.until)
            return std::nullopt;
        rule.count = *number;
    }
    if (rule.interval < 1 || rule.interval > 999)
        return std::nullopt;
    if (rule.frequency == u"weekly" && rule.days.empty())
        return std::nullopt;
    // Day 31 is allowed although some months are shorter, so code that works out the dates has to
    // settle what happens in those months.
    if (rule.frequency == u"monthly" && (rule.day < 1 || rule.day > 31))
        return std::nullopt;
    // The day is checked against the year 2000, a leap year, so 29 February is accepted as a
    // yearly date and 30 February is not. The month range comes first, which also keeps the cast
    // to qint32 from cutting off a larger number.
    if (rule.frequency == u"yearly"
        && (rule.month < 1 || rule.month > 12 || rule.day < 1
            || rule.day > tasks::daysInMonth(qint32(rule.month), 2000)))
        return std::nullopt;
    return rule;
}

// Writes the fields that belong to the frequency and no others, the same choice readRule makes
// when it reads them back.
QJsonObject writeRule(const RuleRecord &rule)
{
    QJsonObject object{{QStringLiteral("frequency"), rule.frequency},
                       {QStringLiteral("interval"), double(rule.interval)},
                       {QStringLiteral("mode"), rule.mode}};
    if (rule.frequency == u"weekly") {
        QJsonArray days;
        for (const int day : rule.days)
            days.append(day);
        object.insert(QStringLiteral("days"), days);
    } else if (rule.frequency == u"monthly") {
        object.insert(QStringLiteral("day"), double(rule.day));
    } else if (rule.frequency == u"yearly") {
        object.insert(QStringLiteral("month"), double(rule.month));
        object.insert(QStringLiteral("day"), double(rule.day));
    }
    // until takes precedence, so at most one limit is written; readRule would refuse a rule with
    // both.
    if (rule.until)
        object.insert(QStringLiteral("until"), *rule.until);
    else if (rule.count)
        object.insert(QStringLiteral("count"), double(*rule.count));
    return object;
}

// Splits fields into two groups. Ids, status and creation time must be right or the task throws
// "task"; the rest fall back to unset or a default, so a damaged extra does not cost the user the
// task.
TaskRecord readTask(const QJsonValue &value)
{
    static const QStringList statuses{QStringLiteral("open"), QStringLiteral("waiting"),
                                      QStringLiteral("completed"), QStringLiteral("canceled")};
    const QJsonObject object = asObject(value);
    const auto id = optionalString(object, QStringLiteral("id"));
    const auto noteId = optionalString(object, QStringLiteral("noteId"));
    const auto blockId = optionalString(object, QStringLiteral("blockId"));
    const auto status = optionalString(object, QStringLiteral("status"));
    const auto created = optionalTime(object, QStringLiteral("createdAt"));
    // id and blockId must be UUIDs in lower case, which is stricter than the isUuid test used for
    // other records. noteId need only be a string. status must match one of the four names
    // exactly.
    if (!id || !ids::isLowercaseUuid(*id) || !noteId || !blockId || !ids::isLowercaseUuid(*blockId) || !status
        || !statuses.contains(*status) || !created)
        throw Invalid(QStringLiteral("task"));

    TaskRecord task;
    task.id = *id;
    task.noteId = *noteId;
    task.blockId = *blockId;
    task.status = *status;
    // A missing title becomes an empty one, and any title is reduced to a single line before it is
    // stored.
    task.title = cleanLine(stringOrEmpty(object, QStringLiteral("title")));
    if (object.contains(QStringLiteral("details"))) {
        // Details that do not parse as a document are dropped and the task is kept without them.
        doc::ParseResult parsed = doc::parse(object.value(QStringLiteral("details")));
        if (parsed.document)
            task.details = std::move(*parsed.document);
    }
    // A due date that readTaskDate refuses, for example for an unknown zone, leaves the task with
    // no due date.
    task.due = readTaskDate(object.value(QStringLiteral("due")));
    task.flagged = flag(object, QStringLiteral("flagged"));
    // A priority outside these three names is left unset, so code reading the struct need not
    // handle others. The assignee below is limited to "me" in the same way.
    if (const auto priority = optionalString(object, QStringLiteral("priority"));
        priority && (*priority == u"low" || *priority == u"medium" || *priority == u"high"))
        task.priority = priority;
    if (const auto assignee = optionalString(object, QStringLiteral("assignee")); assignee && *assignee == u"me")
        task.assignee = assignee;
    task.waitingOn = optionalString(object, QStringLiteral("waitingOn"));
    task.nextCheck = readTaskDate(object.value(QStringLiteral("nextCheck")));
    task.followUpOf = optionalString(object, QStringLiteral("followUpOf"));
    task.seriesId = optionalString(object, QStringLiteral("seriesId"));
    task.occurrenceKey = optionalString(object, QStringLiteral("occurrenceKey"));
    task.completedAt = optionalTime(object, QStringLiteral("completedAt"));
    task.deletedAt = optionalTime(object, QStringLiteral("deletedAt"));
    task.createdAt = *created;
    // Without a readable updatedAt the creation time is used, so the task counts as unchanged
    // since it was made.
    task.updatedAt = optionalTime(object, QStringLiteral("updatedAt")).value_or(*created);
    task.position = whole(object, QStringLiteral("position")).value_or(0);
    return task;
}

QJsonObject writeTask(const TaskRecord &task)
{
    QJsonObject object{{QStringLiteral("id"), task.id},
                       {QStringLiteral("noteId"), task.noteId},
                       {QStringLiteral("blockId"), task.blockId},
                       {QStringLiteral("title"), task.title},
                       {QStringLiteral("status"), task.status},
                       {QStringLiteral("flagged"), task.flagged},
                       {QStringLiteral("createdAt"), time::isoUtc(task.createdAt)},
                       {QStringLiteral("updatedAt"), time::isoUtc(task.updatedAt)},
                       {QStringLiteral("position"), double(task.position)}};
    // The optional parts are written only when set, matching readTask, which takes their absence
    // as unset.
    if (task.details)
        object.insert(QStringLiteral("details"), task.details->toJson());
    if (task.due)
        object.insert(QStringLiteral("due"), writeTaskDate(*task.due));
    if (task.nextCheck)
        object.insert(QStringLiteral("nextCheck"), writeTaskDate(*task.nextCheck));
    putOptional(object, QStringLiteral("priority"), task.priority);
    putOptional(object, QStringLiteral("assignee"), task.assignee);
    putOptional(object, QStringLiteral("waitingOn"), task.waitingOn);
    putOptional(object, QStringLiteral("followUpOf"), task.followUpOf);
    putOptional(object, QStringLiteral("seriesId"), task.seriesId);
    putOptional(object, QStringLiteral("occurrenceKey"), task.occurrenceKey);
    putOptionalTime(object, QStringLiteral("completedAt"), task.completedAt);
    putOptionalTime(object, QStringLiteral("deletedAt"), task.deletedAt);
    return object;
}

// The kind decides what else is required: "absolute" needs a time, "dueOffset" a whole number of
// minutes, "nextCheck" nothing more. An unknown or missing kind is refused, as there would be no
// way to tell when the reminder is due.
ReminderRecord readReminder(const QJsonValue &value)
{
    const Invalid broken(QStringLiteral("reminder"));
    const QJsonObject object = asObject(value);
    const auto id = optionalString(object, QStringLiteral("id"));
    const auto taskId = optionalString(object, QStringLiteral("taskId"));
    if (!id || !ids::isUuid(*id) || !taskId)
        throw broken;
    ReminderRecord reminder;
    reminder.id = *id;
    reminder.taskId = *taskId;
    const QString kind = stringOrEmpty(object, QStringLiteral("kind"));
    if (kind == u"absolute") {
        const auto at = optionalTime(object, QStringLiteral("at"));
        if (!at)
            throw broken;
        reminder.kind = ReminderRecord::absolute;
        reminder.at = *at;
    } else if (kind == u"dueOffset") {
        // Zero and negative minutes are accepted; no range is applied to the offset.
        const auto minutes = whole(object, QStringLiteral("minutes"));
        if (!minutes)
            throw broken;
        reminder.kind = ReminderRecord::dueOffset;
        reminder.minutes = *minutes;
    } else if (kind == u"nextCheck") {
        reminder.kind = ReminderRecord::nextCheck;
    } else {
        throw broken;
    }
    // A reminder that gives no time of day for date-only tasks gets 9:00. Each part defaults on
    // its own, so an hour of 14 with no minute gives 14:00.
    reminder.dateOnlyHour = whole(object, QStringLiteral("dateOnlyHour")).value_or(9);
    reminder.dateOnlyMinute = whole(object, QStringLiteral("dateOnlyMinute")).value_or(0);
    reminder.enabled = flagOn(object, QStringLiteral("enabled"));
    return reminder;
}

QJsonObject writeReminder(const ReminderRecord &reminder)
{
    // The array is indexed by reminder.kind, so its order must follow the values of the
    // enumerators. Adding or moving a kind means changing this array, the branches below and
    // readReminder together.
    static const QString kinds[] = {QStringLiteral("absolute"), QStringLiteral("dueOffset"),
                                    QStringLiteral("nextCheck")};
    QJsonObject object{{QStringLiteral("id"), reminder.id},
                       {QStringLiteral("taskId"), reminder.taskId},
                       {QStringLiteral("kind"), kinds[reminder.kind]},
                       {QStringLiteral("dateOnlyHour"), double(reminder.dateOnlyHour)},
                       {QStringLiteral("dateOnlyMinute"), double(reminder.dateOnlyMinute)},
                       {QStringLiteral("enabled"), reminder.enabled}};
    if (reminder.kind == ReminderRecord::absolute)
        object.insert(QStringLiteral("at"), time::isoUtc(reminder.at));
    else if (reminder.kind == ReminderRecord::dueOffset)
        object.insert(QStringLiteral("minutes"), double(reminder.minutes));
    return object;
}

// Writes dates or times according to allDay, which goes out as well because readLocalEvent relies
// on it to know which pair to require.
QJsonObject writeLocalEvent(const LocalEventRecord &event)
{
    QJsonObject object{{QStringLiteral("id"), event.id},
                       {QStringLiteral("title"), event.title},
                       {QStringLiteral("allDay"), event.allDay},
                       {QStringLiteral("revision"), double(event.revision)},
                       {QStringLiteral("createdAt"), time::isoUtc(event.createdAt)},
                       {QStringLiteral("updatedAt"), time::isoUtc(event.updatedAt)}};
    if (event.allDay) {
        object.insert(QStringLiteral("startDate"), event.startDate);
        object.insert(QStringLiteral("endDate"), event.endDate);
    } else {
        object.insert(QStringLiteral("startAt"), time::isoUtc(event.startAt));
        object.insert(QStringLiteral("endAt"), time::isoUtc(event.endAt));
        putOptional(object, QStringLiteral("timeZone"), event.timeZone);
    }
    putOptional(object, QStringLiteral("location"), event.location);
    putOptional(object, QStringLiteral("details"), event.details);
    putOptionalTime(object, QStringLiteral("deletedAt"), event.deletedAt);
    return object;
}

// Does not let Invalid escape: the caller learns the outcome from status. The tests run from
// general to specific, so bytes that are no manifest, a manifest too new to read and a broken one
// are told apart.
ReadResult readManifest(const QByteArray &bytes, qint64 now)
{
    ReadResult result;
    const auto parsed = json::parse(bytes, manifestNesting);
    // Returning here or at the format test leaves status at the value ReadResult starts with, and
    // message is not set.
    if (!parsed || !parsed->isObject())
        return result;
    const QJsonObject root = parsed->toObject();
    const QJsonValue format = root.value(QStringLiteral("format"));
    if (!format.isString() || format.toString() != u"velmora-library")
        return result;
    // A version that is missing or not a whole number counts as 0 and is not refused for that
    // alone.
    const qint64 version = json::toInt64(root.value(QStringLiteral("formatVersion"))).value_or(0);
    // This comes before any list is read, because a newer layout could otherwise be reported as a
    // broken manifest.
    if (version > formatVersion) {
        result.status = ReadStatus::newerFormat;
        // The version comes from the file and may not fit in qint32, so it is capped before the
        // cast: 3000000000 is reported as 2147483647 and does not wrap to a negative number.
        result.newerVersion = qint32(std::min<qint64>(version, std::numeric_limits<qint32>::max()));
        return result;
    }
    try {
        // The manifest is assigned once parseManifest has returned, so after a throw
        // result.manifest holds no partly read lists.
        result.manifest = parseManifest(root, now);
        result.status = ReadStatus::ok;
    } catch (const Invalid &invalid) {
        result.status = ReadStatus::invalid;
        result.message = invalid.text();
    }
    return result;
}

// Lists appear under the same keys parseManifest reads. Records are written as they are, with no
// checks, so a struct holding a bad id or path would produce a manifest that readManifest rejects.
QJsonObject manifestObject(const Manifest &manifest)
{
    QJsonObject root{{QStringLiteral("format"), QStringLiteral("velmora-library")},
                     {QStringLiteral("formatVersion"), formatVersion},
                     {QStringLiteral("documentSchemaVersion"), documentSchemaVersion},
                     {QStringLiteral("createdAt"), time::isoUtc(manifest.createdAt)}};
    root.insert(QStringLiteral("notebooks"), writeList(manifest.notebooks, [](const NotebookRecord &record) {
                    QJsonObject object{{QStringLiteral("id"), record.id}, {QStringLiteral("name"), record.name}};
                    putOptional(object, QStringLiteral("stack"), record.stack);
                    return object;
                }));
    root.insert(QStringLiteral("tags"), writeList(manifest.tags, [](const TagRecord &record) {
                    QJsonObject object{{QStringLiteral("id"), record.id}, {QStringLiteral("name"), record.name}};
                    // parentId and color are left out when unset, so a top-level tag has no
                    // parentId key at all.
                    putOptional(object, QStringLiteral("parentId"), record.parentId);
                    putOptional(object, QStringLiteral("color"), record.color);
                    return object;
                }));
    root.insert(QStringLiteral("notes"), writeList(manifest.notes, [](const NoteRecord &record) {
                    QJsonObject object{{QStringLiteral("id"), record.id},
                                       {QStringLiteral("notebookId"), record.notebookId},
                                       {QStringLiteral("title"), record.title},
                                       {QStringLiteral("createdAt"), time::isoUtc(record.createdAt)},
                                       {QStringLiteral("updatedAt"), time::isoUtc(record.updatedAt)},
                                       {QStringLiteral("isPinned"), record.isPinned},
                                       {QStringLiteral("tagIds"), QJsonArray::fromStringList(record.tagIds)},
                                       {QStringLiteral("file"), record.file}};
                    putOptionalTime(object, QStringLiteral("deletedAt"), record.deletedAt);
                    return object;
                }));
    root.insert(QStringLiteral("resources"), writeList(manifest.resources, [](const ResourceRecord &record) {
                    QJsonObject object{{QStringLiteral("id"), record.id},
                                       {QStringLiteral("filename"), record.filename},
                                       {QStringLiteral("sha256"), record.sha256},
                                       {QStringLiteral("byteSize"), double(record.byteSize)},
                                       {QStringLiteral("file"), record.file}};
                    putOptional(object, QStringLiteral("role"), record.role);
                    return object;
                }));
    // Signatures are the one list left out when empty. arrayAt reads the missing key as an empty
    // list, so nothing is lost on the way back; the other lists are written even with no records.
    if (!manifest.signatures.isEmpty())
        root.insert(QStringLiteral("signatures"), writeList(manifest.signatures, writeSignature));
    root.insert(QStringLiteral("tasks"), writeList(manifest.tasks, writeTask));
    root.insert(QStringLiteral("reminders"), writeList(manifest.reminders, writeReminder));
    root.insert(QStringLiteral("series"), writeList(manifest.series, writeSeries));
    root.insert(QStringLiteral("localEvents"), writeList(manifest.localEvents, writeLocalEvent));
    root.insert(QStringLiteral("localEventLinks"), writeList(manifest.localEventLinks, writeEventLink));
    return root;
}

QByteArray writeManifest(const Manifest &manifest)
{
    return json::pretty(manifestObject(manifest));
}

} // namespace velm::archive

/*
 * Moves tasks, reminders, repeating series and task dates between JSON and typed values, with the
 * checking done on the way in. A reader gives nothing when a member it depends on is missing or
 * malformed, while lesser members fall back to a default or stay unset. Dates of tasks and series
 * go through readTaskDate, which asks isKnownZone, and task details go through the strict document
 * parser. The writers check nothing, so normalizeTask is the gate for a task that was built or
 * changed in memory. The zone answers are the state shared between calls, and one mutex guards
 * them.
 */
#include "document/payload.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/parse.h"
#include "document/text.h"
#include "document/timecodec.h"
#include "document/localdate.h"

#include <QHash>
#include <QJsonArray>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTimeZone>
#include <algorithm>
#include <limits>
#include <set>

namespace velm::payload {

namespace {

// Held as qint64 so that a number read from JSON is compared at full width before it is narrowed
// to qint32.
constexpr qint64 int32Min = std::numeric_limits<qint32>::min();
constexpr qint64 int32Max = std::numeric_limits<qint32>::max();

// Present only when the member is a JSON string.
std::optional<QString> optionalString(const QJsonObject &object, const QString &name)
{
    const QJsonValue value = object.value(name);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// A missing member reads as undefined from QJsonObject::value, which is distinct from a stored
// null. Both count as "not given" here, whereas a member of the wrong type does not and can still
// be refused by the caller.
bool isMissingOrNull(const QJsonObject &object, const QString &name)
{
    const QJsonValue value = object.value(name);
    return value.isUndefined() || value.isNull();
}

std::optional<qint64> wholeNumber(const QJsonObject &object, const QString &name)
{
    return json::toInt64(object.value(name));
}

// The fallback stands in for a missing or unusable number, not for one out of range, which moves
// to the nearest bound. With fallback 9 and bounds -1 to 1000, a missing value gives 9 and 5000
// gives 1000. Both bounds must fit qint32, as the cast comes after the clamp.
qint32 clampedWhole(const QJsonObject &object, const QString &name, qint32 fallback, qint64 low, qint64 high)
{
    const auto value = wholeNumber(object, name);
    if (!value)
        return fallback;
    return qint32(std::clamp(*value, low, high));
}

// Used for flags that are off by default: a missing member, null, 1 or the text "true" all count
// as not true.
bool isExactlyTrue(const QJsonValue &value)
{
    return value.isBool() && value.toBool();
}

// The counterpart for flags that are on by default: callers negate it, so anything but a real JSON
// false leaves the flag on.
bool isExactlyFalse(const QJsonValue &value)
{
    return value.isBool() && !value.toBool();
}

// The match is exact and case-sensitive, so "Open" is refused, and readTask then refuses the whole
// task.
bool isStatus(const QString &status)
{
    return status == u"open" || status == u"waiting" || status == u"completed" || status == u"canceled";
}

// An absent value leaves the member out instead of writing null.
void putOptional(QJsonObject &object, const QString &name, const std::optional<QString> &value)
{
    if (value)
        object.insert(name, *value);
}

void putOptionalInstant(QJsonObject &object, const QString &name, const std::optional<qint64> &value)
{
    if (value)
        object.insert(name, time::isoUtc(*value));
}

std::optional<QString> reminderKindName(tasks::ReminderKind kind)
{
    switch (kind) {
    case tasks::ReminderKind::absolute:
        return QStringLiteral("absolute");
    case tasks::ReminderKind::dueOffset:
        return QStringLiteral("dueOffset");
    case tasks::ReminderKind::nextCheck:
        return QStringLiteral("nextCheck");
    }
    // Reached only by a value outside the enumerators. writeReminder then leaves out "kind", and
    // readReminder refuses an object without it. With no default case, compilers can warn when a
    // new enumerator is not handled above.
    return std::nullopt;
}

// The result is the parser's normalised tree written out again, not the input. Default options
// mean that headings and task nodes without a usable id are given one, so the output can differ
// from a valid input.
std::optional<QJsonObject> reparseDocument(const QJsonValue &value)
{
    const doc::ParseResult result = doc::parse(value, doc::ParseOptions{});
    if (!result.document)
        return std::nullopt;
    return result.document->toJson();
}

// The instant is checked only for dates with a time, because a date-only value does not use it and
// writeTaskDate leaves it out.
bool isSoundTaskDate(const tasks::TaskDate &date)
{
    return isKnownZone(date.zone) && (date.dateOnly || time::isSupportedMs(date.at));
}

// Dropped, turned into a space, or kept: the three fates of a character in the cleaners.
enum class Fate { drop, space, lineFeed, keep };

Fate cleanTextFate(char32_t c, bool keepLineBreaks)
{
    // The line feed has to be settled first, since it also lies in the control range that is
    // dropped below.
    if (c == 0x000A)
        return keepLineBreaks ? Fate::lineFeed : Fate::space;
    // Tab, carriage return and U+0085 lie inside the dropped ranges of the next test, so this one
    // must come before it; otherwise words on both sides would run together. A carriage return
    // becomes a space even when line breaks are kept, so "a\r\nb" maps to "a \nb".
    if (c == 0x0009 || c == 0x000D || c == 0x0085 || c == 0x2028 || c == 0x2029)
        return Fate::space;
    if (c <= 0x001F || (c >= 0x007F && c <= 0x009F))
        return Fate::drop;
    // These are invisible controls: the bidirectional embeddings and overrides, the word joiner,
    // and the bidirectional isolates. The zero width joiner U+200D is not among them, so joined
    // emoji stay whole.
    if ((c >= 0x202A && c <= 0x202E) || c == 0x2060 || (c >= 0x2066 && c <= 0x2069))
        return Fate::drop;
    if (c == 0x200B || c == 0xFEFF)
        return Fate::drop;
    return Fate::keep;
}

// Milder than cleanTextFate: invisible format characters such as U+200B are kept, and line feed,
// vertical tab and form feed become spaces, so a title is always one line. The space test must
// precede the control test, whose range includes the same characters.
Fate titleFate(char32_t c)
{
    if ((c >= 0x0009 && c <= 0x000D) || c == 0x0085 || c == 0x2028 || c == 0x2029)
        return Fate::space;
    if (c <= 0x001F || (c >= 0x007F && c <= 0x009F))
        return Fate::drop;
    return Fate::keep;
}

// Works in two passes: the first looks for a character that needs changing, and the second builds
// a new string if there is one. fateOf is asked about single UTF-16 units and has to answer keep
// for surrogates, because the first pass takes that for granted without asking.
template <typename FateOf> QString mapCodePoints(const QString &text, FateOf fateOf)
{
    // Most texts keep every character: they are handed back shared, without a copy.
    const bool allKept = std::all_of(text.cbegin(), text.cend(), [&](QChar ch) {
        return ch.isSurrogate() || fateOf(ch.unicode()) == Fate::keep;
    });
    if (allKept)
        return text;
    QString out;
    // Each input unit yields at most one output unit, so this reservation is enough for the whole
    // loop.
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        // A valid pair is copied as a unit, and the extra increment skips its low half. A lone
        // surrogate goes on to the switch, where both fate functions of this code keep it.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            // Every character that is dropped or replaced lies in the BMP.
            out.append(ch);
            out.append(text.at(++i));
            continue;
        }
        switch (fateOf(ch.unicode())) {
        case Fate::drop:
            break;
        case Fate::space:
            out.append(u' ');
            break;
        case Fate::lineFeed:
            out.append(u'\n');
            break;
        case Fate::keep:
            out.append(ch);
            break;
        }
    }
    return out;
}

QString cutToGraphemes(const QString &text, qint64 maxGraphemes)
{
    // A text has no more clusters than UTF-16 units, so short texts need no boundary walk.
    if (text.size() <= maxGraphemes)
        return text;
    if (text::graphemeCount(text) > maxGraphemes)
        return text::truncateGraphemes(text, maxGraphemes);
    return text;
}

} // namespace

// Inside the initialisers, id means the parameter, not the member. An empty id asks for a new one,
// and both timestamps start at the same instant. The title is stored as given; normalizeTitle is
// applied later by normalizeTask.
Task::Task(const QString &noteId, const QString &blockId, const QString &title, qint64 nowMs,
           const QString &id)
    : id(id.isEmpty() ? ids::newId() : id), noteId(noteId), blockId(blockId), title(title), createdAt(nowMs),
      updatedAt(nowMs)
{}

// Identity, status and creation time are required, and without any one of them there is no task.
// Other members that cannot be read are dropped or defaulted, so a bad due date costs the due date
// and not the task. noteId may be any string, while id and blockId must be lowercase UUIDs.
std::optional<Task> readTask(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto id = optionalString(o, QStringLiteral("id"));
    const auto noteId = optionalString(o, QStringLiteral("noteId"));
    const auto blockId = optionalString(o, QStringLiteral("blockId"));
    const auto status = optionalString(o, QStringLiteral("status"));
    const auto createdAt = optionalInstant(o, QStringLiteral("createdAt"));
    if (!id || !ids::isLowercaseUuid(*id) || !noteId || !blockId || !ids::isLowercaseUuid(*blockId) ||
        !status || !isStatus(*status) || !createdAt)
        return std::nullopt;

    Task task;
    task.id = *id;
    task.noteId = *noteId;
    task.blockId = *blockId;
    task.status = *status;
    task.createdAt = *createdAt;
    // A missing or unreadable update time falls back to the creation time, so the field always
    // holds a real instant.
    task.updatedAt = optionalInstant(o, QStringLiteral("updatedAt")).value_or(*createdAt);
    // A missing title becomes an empty one and the task is still read; it is normalizeTask that
    // refuses a task without a title.
    task.title = normalizeTitle(optionalString(o, QStringLiteral("title")).value_or(QString()));
    if (o.contains(QStringLiteral("details")))
        task.details = parseDetails(o.value(QStringLiteral("details")));
    if (o.contains(QStringLiteral("due")))
        task.due = readTaskDate(o.value(QStringLiteral("due")));
    if (o.contains(QStringLiteral("nextCheck")))
        task.nextCheck = readTaskDate(o.value(QStringLiteral("nextCheck")));
    task.flagged = isExactlyTrue(o.value(QStringLiteral("flagged")));
    const auto priority = optionalString(o, QStringLiteral("priority"));
    if (priority && (*priority == u"low" || *priority == u"medium" || *priority == u"high"))
        task.priority = priority;
    const auto assignee = optionalString(o, QStringLiteral("assignee"));
    if (assignee && *assignee == u"me")
        task.assignee = assignee;
    task.waitingOn = optionalString(o, QStringLiteral("waitingOn"));
    task.followUpOf = optionalString(o, QStringLiteral("followUpOf"));
    task.seriesId = optionalString(o, QStringLiteral("seriesId"));
    task.occurrenceKey = optionalString(o, QStringLiteral("occurrenceKey"));
    task.completedAt = optionalInstant(o, QStringLiteral("completedAt"));
    task.deletedAt = optionalInstant(o, QStringLiteral("deletedAt"));
    task.position = clampedWhole(o, QStringLiteral("position"), 0, int32Min, int32Max);
    return task;
}

// Members that readTask requires or defaults are always written, and optional ones only when set.
// The order of the inserts does not affect the output, as QJsonObject keeps its keys sorted.
QJsonObject writeTask(const Task &task)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), task.id);
    o.insert(QStringLiteral("noteId"), task.noteId);
    o.insert(QStringLiteral("blockId"), task.blockId);
    o.insert(QStringLiteral("title"), task.title);
    o.insert(QStringLiteral("status"), task.status);
    o.insert(QStringLiteral("createdAt"), time::isoUtc(task.createdAt));
    o.insert(QStringLiteral("updatedAt"), time::isoUtc(task.updatedAt));
    o.insert(QStringLiteral("flagged"), task.flagged);
    o.insert(QStringLiteral("position"), task.position);
    if (task.details)
        o.insert(QStringLiteral("details"), *task.details);
    if (task.due)
        o.insert(QStringLiteral("due"), writeTaskDate(*task.due));
    if (task.nextCheck)
        o.insert(QStringLiteral("nextCheck"), writeTaskDate(*task.nextCheck));
    putOptional(o, QStringLiteral("priority"), task.priority);
    putOptional(o, QStringLiteral("assignee"), task.assignee);
    putOptional(o, QStringLiteral("waitingOn"), task.waitingOn);
    putOptional(o, QStringLiteral("followUpOf"), task.followUpOf);
    putOptional(o, QStringLiteral("seriesId"), task.seriesId);
    putOptional(o, QStringLiteral("occurrenceKey"), task.occurrenceKey);
    putOptionalInstant(o, QStringLiteral("completedAt"), task.completedAt);
    putOptionalInstant(o, QStringLiteral("deletedAt"), task.deletedAt);
    return o;
}

// The same object as writeTask gives, but without the position. "deletedWith" is written only for
// a deleted task, so a value passed along with a live task is ignored.
QJsonObject writeTaskEntry(const Task &task, const std::optional<QString> &deletedWith)
{
    QJsonObject o = writeTask(task);
    o.remove(QStringLiteral("position"));
    if (task.deletedAt && deletedWith)
        o.insert(QStringLiteral("deletedWith"), *deletedWith);
    return o;
}

// Works on a copy and gives nothing where readTask would be lenient: an empty title, an unsound
// date or details that the parser refuses end the call. An assignee other than "me" and a
// waitingOn that cleans to nothing are merely unset.
std::optional<Task> normalizeTask(const Task &input)
{
    Task task = input;
    task.title = normalizeTitle(task.title);
    if (task.title.isEmpty())
        return std::nullopt;
    if (task.due && !isSoundTaskDate(*task.due))
        return std::nullopt;
    if (task.nextCheck && !isSoundTaskDate(*task.nextCheck))
        return std::nullopt;
    if (task.details) {
        task.details = reparseDocument(*task.details);
        if (!task.details)
            return std::nullopt;
    }
    if (task.assignee && *task.assignee != u"me")
        task.assignee.reset();
    if (task.waitingOn) {
        task.waitingOn = normalizeTitle(*task.waitingOn);
        if (task.waitingOn->isEmpty())
            task.waitingOn.reset();
    }
    return task;
}

// Besides id, taskId and kind, each kind needs its own data: "absolute" an instant, "dueOffset" a
// number of minutes, "nextCheck" nothing more. Members belonging to another kind are ignored.
std::optional<Reminder> readReminder(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto id = optionalString(o, QStringLiteral("id"));
    const auto taskId = optionalString(o, QStringLiteral("taskId"));
    const auto kind = optionalString(o, QStringLiteral("kind"));
    if (!id || !ids::isUuid(*id) || !taskId || !kind)
        return std::nullopt;

    Reminder reminder;
    reminder.id = *id;
    reminder.taskId = *taskId;
    if (*kind == u"absolute") {
        const auto at = optionalInstant(o, QStringLiteral("at"));
        if (!at)
            return std::nullopt;
        reminder.kind = tasks::ReminderKind::absolute;
        reminder.at = *at;
    } else if (*kind == u"dueOffset") {
        const auto minutes = wholeNumber(o, QStringLiteral("minutes"));
        // Out of range minutes refuse the reminder instead of being clamped, since a clamped
        // offset would make it ring at a different time from the one stored.
        if (!minutes || *minutes < int32Min || *minutes > int32Max)
            return std::nullopt;
        reminder.kind = tasks::ReminderKind::dueOffset;
        reminder.minutes = qint32(*minutes);
    } else if (*kind == u"nextCheck") {
        reminder.kind = tasks::ReminderKind::nextCheck;
    } else {
        return std::nullopt;
    }
    // A missing time of day reads as 9:00. The bounds are wider than a clock's, so an hour such as
    // -1 or 30 passes through unchanged; code that uses these two fields must expect that.
    reminder.dateOnlyHour = clampedWhole(o, QStringLiteral("dateOnlyHour"), 9, -1, 1000);
    reminder.dateOnlyMinute = clampedWhole(o, QStringLiteral("dateOnlyMinute"), 0, -1, 1000);
    reminder.enabled = !isExactlyFalse(o.value(QStringLiteral("enabled")));
    return reminder;
}

QJsonObject writeReminder(const Reminder &reminder)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), reminder.id);
    o.insert(QStringLiteral("taskId"), reminder.taskId);
    if (const auto kind = reminderKindName(reminder.kind))
        o.insert(QStringLiteral("kind"), *kind);
    if (reminder.kind == tasks::ReminderKind::absolute)
        o.insert(QStringLiteral("at"), time::isoUtc(reminder.at));
    if (reminder.kind == tasks::ReminderKind::dueOffset)
        o.insert(QStringLiteral("minutes"), reminder.minutes);
    o.insert(QStringLiteral("dateOnlyHour"), reminder.dateOnlyHour);
    o.insert(QStringLiteral("dateOnlyMinute"), reminder.dateOnlyMinute);
    o.insert(QStringLiteral("enabled"), reminder.enabled);
    return o;
}

// Both the rule and the anchor are required. The rule is kept in the normalised form that
// readRecurrenceRule builds, and the series is active unless "active" is exactly false.
std::optional<Series> readSeries(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto id = optionalString(o, QStringLiteral("id"));
    if (!id || !ids::isUuid(*id))
        return std::nullopt;
    const auto rule = readRecurrenceRule(o.value(QStringLiteral("rule")));
    const auto anchor = readTaskDate(o.value(QStringLiteral("anchor")));
    if (!rule || !anchor)
        return std::nullopt;
    return Series{*id, *rule, *anchor, !isExactlyFalse(o.value(QStringLiteral("active")))};
}

QJsonObject writeSeries(const Series &series)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), series.id);
    o.insert(QStringLiteral("rule"), series.rule);
    o.insert(QStringLiteral("anchor"), writeTaskDate(series.anchor));
    o.insert(QStringLiteral("active"), series.active);
    return o;
}

// Builds a fresh object from the checked members, so unknown members and those of another
// frequency do not survive. A rule is taken whole or refused; no member is clamped or defaulted.
std::optional<QJsonObject> readRecurrenceRule(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto frequency = optionalString(o, QStringLiteral("frequency"));
    if (!frequency)
        return std::nullopt;

    QJsonObject out;
    const auto inRange = [](const std::optional<qint64> &n, qint64 low, qint64 high) {
        return n && *n >= low && *n <= high;
    };
    if (*frequency == u"daily" || *frequency == u"weekdays") {
        out.insert(QStringLiteral("frequency"), *frequency);
    } else if (*frequency == u"weekly") {
        const QJsonValue days = o.value(QStringLiteral("days"));
        if (!days.isArray())
            return std::nullopt;
        // The ordered set sorts the days and removes duplicates, so [5, 1, 5] becomes [1, 5] and
        // equal rules have equal JSON. One day outside 1 to 7 refuses the whole rule, as does an
        // empty list.
        std::set<qint64> set;
        for (const QJsonValue &day : days.toArray()) {
            const auto n = json::toInt64(day);
            if (!inRange(n, 1, 7))
                return std::nullopt;
            set.insert(*n);
        }
        if (set.empty())
            return std::nullopt;
        QJsonArray sorted;
        for (const qint64 day : set)
            sorted.append(day);
        out.insert(QStringLiteral("frequency"), *frequency);
        out.insert(QStringLiteral("days"), sorted);
    } else if (*frequency == u"monthly") {
        const auto day = wholeNumber(o, QStringLiteral("day"));
        if (!inRange(day, 1, 31))
            return std::nullopt;
        out.insert(QStringLiteral("frequency"), *frequency);
        out.insert(QStringLiteral("day"), *day);
    } else if (*frequency == u"yearly") {
        const auto month = wholeNumber(o, QStringLiteral("month"));
        // The month must be known to be valid before the day is checked, because the limit for the
        // day is worked out from it.
        if (!inRange(month, 1, 12))
            return std::nullopt;
        // Checked against the leap year 2000 so that a rule on February 29 is allowed.
        const auto day = wholeNumber(o, QStringLiteral("day"));
        if (!inRange(day, 1, tasks::daysInMonth(qint32(*month), 2000)))
            return std::nullopt;
        out.insert(QStringLiteral("frequency"), *frequency);
        out.insert(QStringLiteral("month"), *month);
        out.insert(QStringLiteral("day"), *day);
    } else {
        return std::nullopt;
    }

    const auto interval = wholeNumber(o, QStringLiteral("interval"));
    const auto mode = optionalString(o, QStringLiteral("mode"));
    // Interval and mode have no defaults: a rule of any frequency without them is refused.
    if (!inRange(interval, 1, 999) || !mode || (*mode != u"schedule" && *mode != u"afterCompletion"))
        return std::nullopt;
    out.insert(QStringLiteral("interval"), *interval);
    out.insert(QStringLiteral("mode"), *mode);

    if (!isMissingOrNull(o, QStringLiteral("until"))) {
        const auto until = optionalString(o, QStringLiteral("until"));
        if (!until || !isIsoDate(*until))
            return std::nullopt;
        out.insert(QStringLiteral("until"), *until);
    }
    if (!isMissingOrNull(o, QStringLiteral("count"))) {
        const auto count = wholeNumber(o, QStringLiteral("count"));
        // A rule ends by date or by count, not both. The test looks at the output, so "until" has
        // to be handled first; an "until" of null was not copied and does not conflict with a
        // count.
        if (out.contains(QStringLiteral("until")) || !count || *count < 1)
            return std::nullopt;
        out.insert(QStringLiteral("count"), *count);
    }
    return out;
}

// The zone is needed in both forms. When both "date" and "at" are present, a valid date wins; a
// malformed one, such as "2023-02-29", is passed over and the instant is tried instead.
std::optional<tasks::TaskDate> readTaskDate(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto zone = optionalString(o, QStringLiteral("zone"));
    if (!zone || !isKnownZone(*zone))
        return std::nullopt;
    const auto date = optionalString(o, QStringLiteral("date"));
    if (date && isIsoDate(*date))
        return tasks::TaskDate{true, *date, 0, *zone};
    const auto at = optionalInstant(o, QStringLiteral("at"));
    if (!at || !time::isSupportedMs(*at))
        return std::nullopt;
    return tasks::TaskDate{false, QString(), *at, *zone};
}

// Writes exactly one of "date" and "at", which is how readTaskDate tells the two forms apart.
QJsonObject writeTaskDate(const tasks::TaskDate &date)
{
    QJsonObject o;
    if (date.dateOnly)
        o.insert(QStringLiteral("date"), date.date);
    else
        o.insert(QStringLiteral("at"), time::isoUtc(date.at));
    o.insert(QStringLiteral("zone"), date.zone);
    return o;
}

std::optional<QJsonObject> parseDetails(const QJsonValue &value)
{
    return reparseDocument(value);
}

// Missing members, members that are not strings and texts that parseIsoUtc refuses all give
// nothing, so a caller cannot tell these cases apart.
std::optional<qint64> optionalInstant(const QJsonObject &object, const QString &name)
{
    const auto text = optionalString(object, name);
    if (!text)
        return std::nullopt;
    return time::parseIsoUtc(*text);
}

bool isIsoDate(QStringView text)
{
    // The length is tested first, which makes the fixed positions below safe to index.
    if (text.size() != 10 || text.at(4) != u'-' || text.at(7) != u'-')
        return false;
    int digits[10] = {};
    for (int i = 0; i < 10; ++i) {
        if (i == 4 || i == 7)
            continue;
        const char16_t c = text.at(i).unicode();
        // Compares with ASCII digits only, so digits of other scripts are refused and the
        // subtraction below stays within 0 to 9.
        if (c < u'0' || c > u'9')
            return false;
        digits[i] = c - u'0';
    }
    // For "2024-02-29" this gives year 2024, month 2 and day 29, which passes because 2024 is a
    // leap year. Slots 4 and 7 of the array belong to the dashes and are not read. The month is
    // checked before daysInMonth is asked about it.
    const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    const int month = digits[5] * 10 + digits[6];
    const int day = digits[8] * 10 + digits[9];
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= tasks::daysInMonth(month, year);
}

namespace {

// Zone database names: segments of letters, digits, '_', '-' and '+', joined by '/'.
bool isZoneIdShape(const QByteArray &id)
{
    if (id.isEmpty() || id.size() > 64)
        return false;
    // True while the next character would open a segment. A slash in that state means a leading or
    // doubled slash, and ending in it means a trailing one, so "/Etc", "Etc//UTC" and "Etc/" are
    // refused.
    bool segmentStart = true;
    for (const char c : id) {
        if (c == '/') {
            if (segmentStart)
                return false;
            segmentStart = true;
            continue;
        }
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool other = (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '+';
        // A segment must open with a letter, while digits and signs may follow: "Etc/GMT+5" passes
        // and "Etc/+5" does not. Dots are not accepted anywhere, so ".." cannot occur.
        if (!letter && !(other && !segmentStart))
            return false;
        segmentStart = false;
    }
    return !segmentStart;
}

} // namespace

namespace {

// The answers of isKnownZone. Known ids are few, as the zone database names them; other texts are
// whatever a server sends, so only the latest of them are kept.
struct ZoneAnswers {
    QSet<QString> known;
    QSet<QString> unknown;
};

// The reference may be used only while zoneAnswerMutex is held, as the sets have no locking of
// their own.
ZoneAnswers &zoneAnswers()
{
    static ZoneAnswers answers;
    return answers;
}

// Held through the platform query so that each id is asked of the platform once while it is kept.
QMutex &zoneAnswerMutex()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

// Looks in the two sets first and asks the platform only about an id found in neither. A known id
// is not removed again, so a change of the zone database during the run does not alter that
// answer.
bool isKnownZone(const QString &zone)
{
    if (zone.isEmpty())
        return false;
    const QMutexLocker lock(&zoneAnswerMutex());
    ZoneAnswers &answers = zoneAnswers();
    if (answers.known.contains(zone))
        return true;
    if (answers.unknown.contains(zone))
        return false;
    const QByteArray id = zone.toUtf8();
    // Debian's Qt only lists the ids of zone.tab as available, which leaves out links such as
    // "US/Eastern" and the "Etc/" zones (this machine's own "Etc/UTC" among them), though the
    // zone database has them. Such an id is asked of the database itself, but only when it has
    // the shape of a zone name, so that no other text becomes a path under the database.
    const bool known = QTimeZone::isTimeZoneIdAvailable(id) || (isZoneIdShape(id) && QTimeZone(id).isValid());
    if (known) {
        answers.known.insert(zone);
    } else {
        // The set of unknown ids is emptied as a whole when it reaches its limit, before the new
        // one is added. This bounds the memory at the cost of asking again about ids that were
        // forgotten.
        if (answers.unknown.size() >= unknownZoneAnswersHeld)
            answers.unknown.clear();
        answers.unknown.insert(zone);
    }
    return known;
}

// Takes the same mutex as isKnownZone. QMutex is not recursive by default, so calling this with
// the mutex already held would deadlock.
qsizetype zoneAnswersHeld()
{
    const QMutexLocker lock(&zoneAnswerMutex());
    return zoneAnswers().known.size() + zoneAnswers().unknown.size();
}

// The id is passed on as the platform reports it, without going through isKnownZone.
QString systemZone()
{
    return QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

// Absent input and input with nothing left after cleaning both give nothing, so callers need not
// test for a blank text. The limit counts graphemes, not UTF-16 units.
std::optional<QString> cleanText(const std::optional<QString> &input, qint64 maxGraphemes,
                                 bool keepLineBreaks)
{
    if (!input)
        return std::nullopt;
    const QString mapped =
        mapCodePoints(*input, [&](char32_t c) { return cleanTextFate(c, keepLineBreaks); });
    // Trimming comes after mapping, because mapping can uncover spaces at the ends: a tab becomes
    // one, and a dropped U+200B may have stood in front of one.
    const QString trimmed = text::trimSpaces(mapped, true);
    if (trimmed.isEmpty())
        return std::nullopt;
    return cutToGraphemes(trimmed, maxGraphemes);
}

// Unlike cleanText, this gives an empty string when nothing is left, which callers test for.
// "Buy\nmilk" becomes "Buy milk", and the cut to 1000 graphemes comes last so that trimmed spaces
// do not count towards it.
QString normalizeTitle(const QString &text)
{
    const QString mapped = mapCodePoints(text, titleFate);
    return cutToGraphemes(text::trimSpaces(mapped, false), 1000);
}

} // namespace velm::payload

namespace velm::time {

// The bounds run from the start of year 1 to 23:59:59 on the last day of year 9999 in UTC, the
// years that fit a four-digit date. Both ends are included, but the milliseconds after that last
// whole second are not.
bool isSupportedMs(qint64 epochMs)
{
    return epochMs >= -62135596800000LL && epochMs <= 253402300799000LL;
}

} // namespace velm::time

/*
 * Selects, sorts and groups tasks for a view, and reads and writes the filters as JSON text. A run
 * fixes the moment and the folded search text once, tests each task against view, day bounds,
 * filters and text, then sorts the kept ones and splits them into groups. Counting uses the same
 * test without the sorting. The groups hold plain pointers into the caller's tasks, so those must
 * outlive the result. Title ordering shares one set of collators across the process, guarded by a
 * lock.
 */
#include "tasks/taskquery.h"

#include "document/json.h"
#include "document/taskdate.h"
#include "document/text.h"
#include "document/zones.h"
#include "tasks/taskrecord.h"
#include "tasks/tasksearch.h"

#include <QCollator>
#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <array>
#include <map>
#include <memory>

namespace velm::tasks {

namespace {

// Each of these tables is indexed by the number of its enum, so the order must follow the enum's.
// The names are also what the parse functions accept, so renaming one makes text saved under the
// old name unreadable.
constexpr std::array<const char *, 8> viewNames = {"today",   "upcoming", "overdue",   "flagged",
                                                   "allOpen", "waiting",  "followUps", "completed"};
constexpr std::array<const char *, 8> viewTitles = {
    QT_TRANSLATE_NOOP("velm::tasks::Query", "Today"),    QT_TRANSLATE_NOOP("velm::tasks::Query", "Upcoming"),
    QT_TRANSLATE_NOOP("velm::tasks::Query", "Overdue"),  QT_TRANSLATE_NOOP("velm::tasks::Query", "Flagged"),
    QT_TRANSLATE_NOOP("velm::tasks::Query", "All Open"), QT_TRANSLATE_NOOP("velm::tasks::Query", "Waiting For"),
    QT_TRANSLATE_NOOP("velm::tasks::Query", "Follow-ups"), QT_TRANSLATE_NOOP("velm::tasks::Query", "Completed")};
constexpr std::array<const char *, 6> dueFilterNames = {"overdue", "today", "tomorrow", "next7Days", "noDate", "range"};
constexpr std::array<const char *, 4> groupingNames = {"none", "dueDay", "note", "assignee"};
constexpr std::array<const char *, 5> sortKeyNames = {"due", "flag", "updated", "title", "priority"};
constexpr std::array<const char *, 4> levelNames = {"low", "medium", "high", "none"};

// Gives a null string for a number outside the table, which a cast enum value could hold.
template <std::size_t N>
QString nameAt(const std::array<const char *, N> &names, int index)
{
    if (index < 0 || std::size_t(index) >= N)
        return {};
    return QString::fromLatin1(names[std::size_t(index)]);
}

// Matches the exact spelling, case included, and turns the position into the enum value:
// "upcoming" is at 1 in the view names and gives View(1).
template <typename E, std::size_t N>
std::optional<E> parseName(const std::array<const char *, N> &names, const QString &name)
{
    for (std::size_t i = 0; i < N; ++i)
        if (name == QLatin1String(names[i]))
            return E(i);
    return std::nullopt;
}

// What one evaluation shares between the tasks it looks at.
struct Moment {
    qint64 now = 0;
    QTimeZone zone;
    LocalDate today;
};

// Computes today once, so every task in a list is judged against the same instant and the same
// day, even if midnight passes meanwhile.
Moment momentAt(qint64 nowMs, const QTimeZone &zone)
{
    return Moment{nowMs, zone, localDayAt(nowMs, zone)};
}

// For a due date not before now: whether its day, in the viewer's zone, comes after today. A time
// three days ahead or more falls on a later day in any zone whatever the offsets do, so only the
// few in between are looked up in the zone's rules: counting every view over thousands of tasks
// after each change is then cheap.
bool dueAfterToday(const TaskDate &due, const Moment &at)
{
    constexpr qint64 threeDaysMs = 3LL * 24 * 60 * 60 * 1000;
    if (!due.dateOnly && due.at >= at.now && due.at - at.now >= threeDaysMs)
        return true;
    return due.day(at.zone) > at.today;
}

// Tests everything in the filters except includeCompleted, which queryMatches applies when it
// decides which statuses a view admits. Deleted and canceled tasks never match.
bool filtersMatch(const Filters &filters, const payload::Task &task, const Moment &at, const RecurringTest &isRecurring)
{
    if (task.deletedAt || task.status == QLatin1String("canceled"))
        return false;
    const bool completed = task.status == QLatin1String("completed");
    if (filters.completedOnly && !completed)
        return false;
    // The caller's test decides what recurs when there is one; otherwise having a series id is
    // enough.
    if (filters.recurring && !(isRecurring ? isRecurring(task) : task.seriesId.has_value()))
        return false;
    if (filters.flagged && !task.flagged)
        return false;
    // An empty set means any priority. Tasks with no priority, or one of unknown spelling, have
    // the level none and match only if that level is chosen.
    if (!filters.priorities.empty() && !filters.priorities.contains(priorityLevel(task.priority)))
        return false;
    if (!filters.due)
        return true;
    if (*filters.due == DueFilter::noDate)
        return !task.due;
    if (!task.due)
        return false;
    // Overdue is decided by the instant, not the day, so a task due earlier today can already
    // match. It returns before the switch, as noDate does, which leaves only day comparisons
    // there.
    if (*filters.due == DueFilter::overdue)
        return task.due->isBefore(at.now) && !completed;
    const LocalDate day = task.due->day(at.zone);
    switch (*filters.due) {
    case DueFilter::today:
        return day == at.today;
    case DueFilter::tomorrow:
        return day == addDays(at.today, 1);
    case DueFilter::next7Days:
        // Seven days with today as the first: on 10 March this covers the 10th through the 16th.
        return at.today <= day && day <= addDays(at.today, 6);
    case DueFilter::range:
        // Both ends are included; a range whose end is before its start matches nothing.
        return filters.from <= day && day <= filters.through;
    default:
        return false;
    }
}

// Both ends are inclusive, and an unset end leaves that side open.
bool withinDays(const std::optional<LocalDate> &from, const std::optional<LocalDate> &through, const LocalDate &day)
{
    return (!from || *from <= day) && (!through || day <= *through);
}

// The search text as the query looks for it, trimmed and folded once for a whole list.
FoldedText needleOf(const Query &query)
{
    return FoldedText(text::trimSpaces(query.text, false));
}

// The one test behind run, count and matches, which keeps a view's count in step with its list.
// The text comparison comes last, so the possible lookup is made only for tasks that passed all
// the rest.
bool queryMatches(const Query &query, const payload::Task &task, const Moment &at, const TextLookup &lookup,
                  const FoldedText &needle)
{
    if (task.deletedAt)
        return false;
    if (query.noteIds && !query.noteIds->contains(task.noteId))
        return false;
    const bool bounded = query.fromDay || query.throughDay;
    if (query.view == View::completed) {
        if (task.status != QLatin1String("completed"))
            return false;
        // In the completed view the day bounds apply to the day of completion in the viewer's
        // zone; in the other views they apply to the due day. A task without the date in question
        // fails as soon as either bound is set.
        if (bounded && (!task.completedAt || !withinDays(query.fromDay, query.throughDay, localDayAt(*task.completedAt, at.zone))))
            return false;
    } else {
        // The open views take completed tasks only when the filters ask for them, and such a task
        // must still pass the view's own test.
        if (!isOpenStatus(task.status) && !(query.filters.includeCompleted && task.status == QLatin1String("completed")))
            return false;
        bool inView = false;
        switch (query.view) {
        case View::today:
            // Includes overdue tasks from earlier days as well as those due later today. Together
            // with upcoming it covers each dated task exactly once: what is overdue or not after
            // today lands here, the rest there.
            inView = task.due && (task.due->isBefore(at.now) || !dueAfterToday(*task.due, at));
            break;
        case View::upcoming:
            inView = task.due && !task.due->isBefore(at.now) && dueAfterToday(*task.due, at);
            break;
        case View::overdue:
            // Checks the status again, because includeCompleted may have let a completed task
            // through, and that is no longer overdue.
            inView = isOpenStatus(task.status) && task.due && task.due->isBefore(at.now);
            break;
        case View::flagged:
            inView = task.flagged;
            break;
        case View::allOpen:
            inView = true;
            break;
        case View::waiting:
            inView = task.status == QLatin1String("waiting");
            break;
        case View::followUps:
            inView = task.followUpOf.has_value();
            break;
        case View::completed:
            break;
        }
        if (!inView)
            return false;
        if (bounded && (!task.due || !withinDays(query.fromDay, query.throughDay, task.due->day(at.zone))))
            return false;
    }
    if (!filtersMatch(query.filters, task, at, query.isRecurring))
        return false;
    // The titles' folds are kept from one keystroke to the next: only the needle is new.
    if (needle.text.isEmpty() || textMatches(*foldedText(task.title), needle))
        return true;
    if (!lookup)
        return false;
    // The title did not match, so the caller's second text for the task is tried; no text means no
    // match.
    const std::optional<QString> second = lookup(task);
    return second && textMatches(*foldedText(*second), needle);
}

// Collators are costly to make and not safe to share unguarded: one per locale for the life of
// the process, used only under the lock.
QMutex collatorLock;

// The caller must hold collatorLock during this call and for as long as it uses the returned
// collator. Numeric mode puts "Item 2" before "Item 10".
QCollator &collatorFor(const QLocale &locale)
{
    static QHash<QString, std::shared_ptr<QCollator>> collators;
    const QString name = locale.bcp47Name();
    std::shared_ptr<QCollator> &collator = collators[name];
    if (!collator) {
        collator = std::make_shared<QCollator>(locale);
        collator->setNumericMode(true);
        collator->setCaseSensitivity(Qt::CaseSensitive);
    }
    return *collator;
}

// After the locale's order says two titles are equal: the title with the shorter digit run at
// the first pair of runs that differ in length comes first, then the code units decide.
int titleTieBreak(const QString &a, const QString &b)
{
    const QList<QStringView> runsA = digitRuns(a);
    const QList<QStringView> runsB = digitRuns(b);
    for (qsizetype i = 0; i < std::min(runsA.size(), runsB.size()); ++i)
        if (runsA[i].size() != runsB[i].size())
            return runsA[i].size() < runsB[i].size() ? -1 : 1;
    return QStringView(a).compare(QStringView(b), Qt::CaseSensitive);
}

int sign(qint64 value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// A task with its sort values worked out in advance. The instant is empty for a task without the
// relevant date; the title key is filled only when sorting by title, and only that comparison may
// read it.
struct SortEntry {
    const payload::Task *task = nullptr;
    std::optional<qint64> instant;
    std::optional<QCollatorSortKey> titleKey;
};

// The last resort of the sort orders: tasks with different ids never tie, so the result does not
// depend on the order of the input.
int byId(const SortEntry &a, const SortEntry &b)
{
    return QStringView(a.task->id).compare(QStringView(b.task->id), Qt::CaseSensitive);
}

// Earlier instants first, tasks without a date after all dated ones, equal instants by id.
int byDue(const SortEntry &a, const SortEntry &b)
{
    if (a.instant.has_value() != b.instant.has_value())
        return a.instant ? -1 : 1;
    if (a.instant && *a.instant != *b.instant)
        return *a.instant < *b.instant ? -1 : 1;
    return byId(a, b);
}

} // namespace

QString viewName(View view)
{
    return nameAt(viewNames, int(view));
}

QString viewTitle(View view)
{
    const int index = int(view);
    if (index < 0 || std::size_t(index) >= viewTitles.size())
        return {};
    // Translated at each call, so the current language applies. The context must be the same
    // string as in the QT_TRANSLATE_NOOP entries, or the translation is not found.
    return QCoreApplication::translate("velm::tasks::Query", viewTitles[std::size_t(index)]);
}

std::optional<View> parseView(const QString &name)
{
    return parseName<View>(viewNames, name);
}

QString dueFilterName(DueFilter filter)
{
    return nameAt(dueFilterNames, int(filter));
}

QString groupingName(Grouping grouping)
{
    return nameAt(groupingNames, int(grouping));
}

std::optional<Grouping> parseGrouping(const QString &name)
{
    return parseName<Grouping>(groupingNames, name);
}

QString sortKeyName(SortKey key)
{
    return nameAt(sortKeyNames, int(key));
}

std::optional<SortKey> parseSortKey(const QString &name)
{
    return parseName<SortKey>(sortKeyNames, name);
}

// Both a missing priority and an unknown word give none, so this does not fail on unexpected data.
PriorityLevel priorityLevel(const std::optional<QString> &priority)
{
    if (!priority)
        return PriorityLevel::none;
    return parseName<PriorityLevel>(levelNames, *priority).value_or(PriorityLevel::none);
}

bool Filters::matches(const payload::Task &task, qint64 nowMs, const QTimeZone &zone,
                      const RecurringTest &isRecurring) const
{
    return filtersMatch(*this, task, momentAt(nowMs, zone), isRecurring);
}

// Counts each chosen priority separately and a completedOnly filter once, though it implies
// includeCompleted. Recurring, completedOnly, a due filter and two priorities make 1 + 1 + 1 + 2 =
// 5.
int Filters::activeCount() const
{
    return int(recurring) + int(flagged) + int(completedOnly) + int(includeCompleted && !completedOnly) +
           int(due.has_value()) + int(priorities.size());
}

// Writes the JSON by hand with the keys in alphabetical order and no spaces, so equal filters give
// equal bytes. The due filter is an object with one key, such as {"today":{}}, and only the range
// has content inside; without a due filter the key is left out.
QByteArray Filters::toText() const
{
    const auto flag = [](bool value) { return value ? QByteArrayLiteral("true") : QByteArrayLiteral("false"); };
    QByteArray out = "{\"completedOnly\":" + flag(completedOnly);
    if (due) {
        out += ",\"due\":{\"" + dueFilterName(*due).toLatin1() + "\":";
        if (*due == DueFilter::range)
            out += "{\"from\":\"" + from.toString().toLatin1() + "\",\"through\":\"" + through.toString().toLatin1() +
                   "\"}";
        else
            out += "{}";
        out += '}';
    }
    out += ",\"flagged\":" + flag(flagged) + ",\"includeCompleted\":" + flag(includeCompleted) + ",\"priorities\":[";
    bool first = true;
    for (const PriorityLevel level : priorities) {
        if (!first)
            out += ',';
        first = false;
        out += '"' + QByteArray(levelNames[std::size_t(level)]) + '"';
    }
    out += "],\"recurring\":" + flag(recurring) + '}';
    return out;
}

// Refuses only text that is not a JSON object. Inside the object, missing or malformed parts fall
// back to the unfiltered default, so one bad part does not lose the others.
std::optional<Filters> Filters::fromText(const QByteArray &text)
{
    const std::optional<QJsonValue> parsed = json::parse(text.trimmed(), 192);
    if (!parsed || !parsed->isObject())
        return std::nullopt;
    const QJsonObject object = parsed->toObject();
    Filters filters;
    const auto isTrue = [&object](const char *key) {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isBool() && value.toBool();
    };
    filters.recurring = isTrue("recurring");
    filters.flagged = isTrue("flagged");
    filters.includeCompleted = isTrue("includeCompleted");
    filters.completedOnly = isTrue("completedOnly");
    // Without this an open view would drop completed tasks by status and open ones by filter, and
    // show nothing.
    if (filters.completedOnly)
        filters.includeCompleted = true;

    const QJsonValue due = object.value(QLatin1String("due"));
    if (due.isObject()) {
        const QJsonObject kinds = due.toObject();
        std::optional<DueFilter> found;
        // Exactly one known kind may be present. With both "today" and "tomorrow" the count is 2
        // and no due filter is set; unknown keys are not counted.
        int present = 0;
        for (std::size_t i = 0; i < dueFilterNames.size(); ++i)
            if (kinds.contains(QLatin1String(dueFilterNames[i]))) {
                ++present;
                found = DueFilter(i);
            }
        const QJsonValue body = found ? kinds.value(dueFilterName(*found)) : QJsonValue();
        if (present == 1 && body.isObject()) {
            if (*found == DueFilter::range) {
                const QJsonObject range = body.toObject();
                const QJsonValue fromValue = range.value(QLatin1String("from"));
                const QJsonValue throughValue = range.value(QLatin1String("through"));
                const std::optional<LocalDate> fromDay =
                    fromValue.isString() ? parseLocalDate(fromValue.toString()) : std::nullopt;
                const std::optional<LocalDate> throughDay =
                    throughValue.isString() ? parseLocalDate(throughValue.toString()) : std::nullopt;
                // A range needs both days; with only one readable the due filter stays unset.
                if (fromDay && throughDay) {
                    filters.due = DueFilter::range;
                    filters.from = *fromDay;
                    filters.through = *throughDay;
                }
            } else {
                filters.due = found;
            }
        }
    }

    const QJsonValue priorities = object.value(QLatin1String("priorities"));
    if (priorities.isArray()) {
        const QJsonArray array = priorities.toArray();
        const bool allText = std::all_of(array.begin(), array.end(), [](const QJsonValue &v) { return v.isString(); });
        // A single element that is not a string discards the whole list, while an unknown word
        // among strings is merely skipped.
        if (allText)
            for (const QJsonValue &value : array)
                if (const std::optional<PriorityLevel> level = parseName<PriorityLevel>(levelNames, value.toString()))
                    filters.priorities.insert(*level);
    }
    return filters;
}

// The prefix keeps the kinds apart, so a note's id cannot collide with a day or an assignee. A
// group with no assignee gives "assignee:" with nothing after it.
QString Group::key() const
{
    switch (kind) {
    case GroupKind::all:
        return QStringLiteral("all");
    case GroupKind::overdue:
        return QStringLiteral("overdue");
    case GroupKind::day:
        return QStringLiteral("day:") + day.toString();
    case GroupKind::noDate:
        return QStringLiteral("noDate");
    case GroupKind::note:
        return QStringLiteral("note:") + noteId;
    case GroupKind::assignee:
        return QStringLiteral("assignee:") + assignee.value_or(QString());
    }
    return {};
}

// For a single task. It works out the day and folds the search text at every call, so for a list
// run or count is cheaper.
bool Query::matches(const payload::Task &task, qint64 nowMs, const QTimeZone &zone, const TextLookup &lookup) const
{
    return queryMatches(*this, task, momentAt(nowMs, zone), lookup, needleOf(*this));
}

// Reorders the pointers in place; the tasks are not touched. The sort values are computed first,
// one entry per task, and the comparison then reads only those and the task's own fields.
void Query::sortTasks(QList<const payload::Task *> &tasks) const
{
    // Completed tasks are ordered by when they were completed rather than when they were due,
    // unless another key is chosen.
    const SortKey key = view == View::completed && sort == SortKey::due ? SortKey::updated : sort;
    std::vector<SortEntry> entries;
    entries.reserve(std::size_t(tasks.size()));
    for (const payload::Task *task : std::as_const(tasks)) {
        // In the waiting view the next check takes the place of the due date, also as the
        // tie-break for flag and priority.
        const std::optional<TaskDate> &date = view == View::waiting ? task->nextCheck : task->due;
        entries.push_back(SortEntry{task, date ? std::optional<qint64>(date->instant()) : std::nullopt, std::nullopt});
    }
    if (key == SortKey::title) {
        // One collation key per task instead of a collator call per comparison.
        QMutexLocker locked(&collatorLock);
        QCollator &collator = collatorFor(locale);
        // The keys are made from titles without leading zeros, as in titleOrder, so "Item 01" and
        // "Item 1" tie here and titleTieBreak settles them.
        for (SortEntry &entry : entries)
            entry.titleKey = collator.sortKey(stripLeadingZeros(entry.task->title));
    }
    const auto compare = [key](const SortEntry &a, const SortEntry &b) -> int {
        switch (key) {
        case SortKey::due:
            return byDue(a, b);
        case SortKey::flag:
            if (a.task->flagged != b.task->flagged)
                return a.task->flagged ? -1 : 1;
            return byDue(a, b);
        case SortKey::updated: {
            // The completion time if there is one, otherwise the last update; the most recent
            // comes first.
            const qint64 whenA = a.task->completedAt.value_or(a.task->updatedAt);
            const qint64 whenB = b.task->completedAt.value_or(b.task->updatedAt);
            if (whenA != whenB)
                return whenA > whenB ? -1 : 1;
            return byId(a, b);
        }
        case SortKey::title: {
            if (a.task->title == b.task->title)
                return byId(a, b);
            const int order = sign(a.titleKey->compare(*b.titleKey));
            return order != 0 ? order : titleTieBreak(a.task->title, b.task->title);
        }
        case SortKey::priority: {
            const qint32 rankA = priorityRank(a.task->priority);
            const qint32 rankB = priorityRank(b.task->priority);
            if (rankA != rankB)
                return rankA > rankB ? -1 : 1;
            return byDue(a, b);
        }
        }
        return byId(a, b);
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&compare](const SortEntry &a, const SortEntry &b) { return compare(a, b) < 0; });
    for (std::size_t i = 0; i < entries.size(); ++i)
        tasks[qsizetype(i)] = entries[i].task;
    // Reverses the finished order whole, tie-breaks included, so a descending due order puts tasks
    // without a date first.
    if (descending)
        std::reverse(tasks.begin(), tasks.end());
}

// The kept pointers lead into the caller's list, so the groups are valid only while that list
// lives unchanged.
QList<Group> Query::run(const QList<payload::Task> &tasks, qint64 nowMs, const QTimeZone &zone,
                        const TextLookup &lookup) const
{
    const Moment at = momentAt(nowMs, zone);
    const FoldedText needle = needleOf(*this);
    QList<const payload::Task *> kept;
    for (const payload::Task &task : tasks)
        if (queryMatches(*this, task, at, lookup, needle))
            kept.append(&task);
    return groupsOf(std::move(kept), nowMs, zone);
}

QList<Group> Query::run(const SharedTasks &tasks, qint64 nowMs, const QTimeZone &zone,
                        const TextLookup &lookup) const
{
    const Moment at = momentAt(nowMs, zone);
    const FoldedText needle = needleOf(*this);
    QList<const payload::Task *> kept;
    // Keeps raw pointers without a share in ownership; the caller must hold on to the shared tasks
    // while it uses the groups.
    for (const SharedTask &task : tasks)
        if (queryMatches(*this, *task, at, lookup, needle))
            kept.append(task.get());
    return groupsOf(std::move(kept), nowMs, zone);
}

QList<Group> Query::groupsOf(QList<const payload::Task *> kept, qint64 nowMs, const QTimeZone &zone) const
{
    sortTasks(kept);
    // Moves completed tasks behind the others while both parts keep their sort order. It must
    // follow the sort, whose reversal would otherwise bring them to the front. Since the groups
    // are filled in this order, it holds inside each group too.
    std::stable_partition(kept.begin(), kept.end(),
                          [](const payload::Task *task) { return task->status != QLatin1String("completed"); });

    QList<Group> groups;
    if (kept.isEmpty())
        return groups;
    switch (grouping) {
    case Grouping::none: {
        Group all;
        all.tasks = std::move(kept);
        groups.append(std::move(all));
        break;
    }
    case Grouping::dueDay: {
        Group overdue{GroupKind::overdue, {}, {}, {}, {}};
        Group noDate{GroupKind::noDate, {}, {}, {}, {}};
        // The map keeps the days ascending, so day groups run from early to late even when the
        // tasks inside them are sorted descending.
        std::map<LocalDate, Group> days;
        for (const payload::Task *task : std::as_const(kept)) {
            if (!task->due) {
                noDate.tasks.append(task);
            } else if (isOpenStatus(task->status) && task->due->isBefore(nowMs)) {
                // Only open tasks are overdue here; a completed task with a past due date goes to
                // the group of its due day.
                overdue.tasks.append(task);
            } else {
                const LocalDate day = task->due->day(zone);
                // Creates the group on the day's first task; setting the kind and day again for
                // later ones changes nothing.
                Group &group = days[day];
                group.kind = GroupKind::day;
                group.day = day;
                group.tasks.append(task);
            }
        }
        if (!overdue.tasks.isEmpty())
            groups.append(std::move(overdue));
        // The order is overdue first, then the days, then tasks without a date, and empty groups
        // are left out.
        for (auto &[day, group] : days)
            groups.append(std::move(group));
        if (!noDate.tasks.isEmpty())
            groups.append(std::move(noDate));
        break;
    }
    case Grouping::note: {
        // Remembers positions rather than pointers, because appending a group may move the others
        // in memory. Notes appear in the order of their first kept task, so the sort also decides
        // the order of the groups.
        QHash<QString, qsizetype> indexOf;
        for (const payload::Task *task : std::as_const(kept)) {
            auto found = indexOf.constFind(task->noteId);
            if (found == indexOf.cend()) {
                // The size before the append is the position the new group is about to get.
                found = indexOf.insert(task->noteId, groups.size());
                groups.append(Group{GroupKind::note, {}, task->noteId, {}, {}});
            }
            groups[*found].tasks.append(task);
        }
        break;
    }
    case Grouping::assignee: {
        Group mine{GroupKind::assignee, {}, {}, QStringLiteral("me"), {}};
        // Collects everything not assigned to "me": tasks with another assignee and tasks with
        // none.
        Group others{GroupKind::assignee, {}, {}, std::nullopt, {}};
        for (const payload::Task *task : std::as_const(kept))
            (task->assignee == QStringLiteral("me") ? mine : others).tasks.append(task);
        if (!mine.tasks.isEmpty())
            groups.append(std::move(mine));
        if (!others.tasks.isEmpty())
            groups.append(std::move(others));
        break;
    }
    }
    return groups;
}

// Gives the number of tasks run would return over all groups, without sorting or grouping them.
qsizetype Query::count(const QList<payload::Task> &tasks, qint64 nowMs, const QTimeZone &zone,
                       const TextLookup &lookup) const
{
    const Moment at = momentAt(nowMs, zone);
    const FoldedText needle = needleOf(*this);
    return std::count_if(tasks.begin(), tasks.end(),
                         [&](const payload::Task &task) { return queryMatches(*this, task, at, lookup, needle); });
}

qsizetype Query::count(const SharedTasks &tasks, qint64 nowMs, const QTimeZone &zone,
                       const TextLookup &lookup) const
{
    const Moment at = momentAt(nowMs, zone);
    const FoldedText needle = needleOf(*this);
    return std::count_if(tasks.begin(), tasks.end(),
                         [&](const SharedTask &task) { return queryMatches(*this, *task, at, lookup, needle); });
}

// Finds each unbroken run of digits, so "a12b7" gives "12" and "7". The views point into the given
// text, which must outlive them.
QList<QStringView> digitRuns(QStringView text)
{
    QList<QStringView> runs;
    qsizetype start = -1;
    // Goes one step past the end, where nothing counts as a digit, to close a run that ends the
    // text.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool digit = i < text.size() && text[i].isDigit();
        if (digit && start < 0)
            start = i;
        else if (!digit && start >= 0) {
            runs.append(text.mid(start, i - start));
            start = -1;
        }
    }
    return runs;
}

// Shortens every digit run by its leading zeros and copies the rest: "v1.05" becomes "v1.5".
QString stripLeadingZeros(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool runStart = text[i].isDigit() && (i == 0 || !text[i - 1].isDigit());
        if (runStart) {
            qsizetype end = i;
            while (end < text.size() && text[end].isDigit())
                ++end;
            qsizetype first = i;
            // Stops before the last digit, so "000" becomes "0" and a number never vanishes from
            // the title.
            while (first + 1 < end && text[first] == u'0')
                ++first;
            out += QStringView(text).mid(first, end - first);
            // The loop's own step then moves on to the first character after the run.
            i = end - 1;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Gives exactly -1, 0 or 1 by the locale's order alone. It takes the lock itself, and the mutex is
// not recursive, so calling it with collatorLock held would deadlock.
int compareTitles(const QString &a, const QString &b, const QLocale &locale)
{
    QMutexLocker locked(&collatorLock);
    return sign(collatorFor(locale).compare(a, b));
}

// The order that sorting by title follows, for two loose titles. Only identical titles give 0,
// where sortTasks goes on to compare ids.
int titleOrder(const QString &a, const QString &b, const QLocale &locale)
{
    if (a == b)
        return 0;
    const int order = compareTitles(stripLeadingZeros(a), stripLeadingZeros(b), locale);
    return order != 0 ? order : titleTieBreak(a, b);
}

} // namespace velm::tasks

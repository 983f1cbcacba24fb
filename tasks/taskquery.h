#pragma once

#include "document/localdate.h"
#include "document/payload.h"

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <optional>
#include <set>

// The smart lists: which tasks belong to a view and pass the user's filters and search text,
// in which order, and in which groups. Everything here is a pure function of its inputs.
namespace velm::tasks {

enum class View { today, upcoming, overdue, flagged, allOpen, waiting, followUps, completed };
enum class DueFilter { overdue, today, tomorrow, next7Days, noDate, range };
enum class Grouping { none, dueDay, note, assignee };
enum class SortKey { due, flag, updated, title, priority };
enum class PriorityLevel { low, medium, high, none };
enum class GroupKind { all, overdue, day, noDate, note, assignee };

// Names kept in the settings; empty for a number outside the table. The parse functions take
// only the exact names.
QString viewName(View view);
QString viewTitle(View view); // translated
std::optional<View> parseView(const QString &name);
QString dueFilterName(DueFilter filter);
QString groupingName(Grouping grouping);
std::optional<Grouping> parseGrouping(const QString &name);
QString sortKeyName(SortKey key);
std::optional<SortKey> parseSortKey(const QString &name);

// "low", "medium" and "high" give their level; no priority or any other text gives none.
PriorityLevel priorityLevel(const std::optional<QString> &priority);

// A task record as lists share it: a list that changes one task puts another record in its
// place, and whatever was made from the list before keeps reading the records it was made from.
using SharedTask = std::shared_ptr<const payload::Task>;
using SharedTasks = QList<SharedTask>;

using RecurringTest = std::function<bool(const payload::Task &)>;
using TextLookup = std::function<std::optional<QString>(const payload::Task &)>;

struct Filters {
    bool recurring = false;
    bool flagged = false;
    std::optional<DueFilter> due;
    LocalDate from;
    LocalDate through;
    std::set<PriorityLevel> priorities;
    bool completedOnly = false;
    bool includeCompleted = false;

    // isRecurring decides the recurring filter; without one a task repeats when it has a series.
    bool matches(const payload::Task &task, qint64 nowMs, const QTimeZone &zone,
                 const RecurringTest &isRecurring = {}) const;
    // The filters the tasks window counts in its "Filter (%1)" button.
    int activeCount() const;
    // Compact JSON with the keys in a fixed order, as the settings keep it.
    QByteArray toText() const;
    // Nothing when the text is not a JSON object; unknown or malformed parts fall back to off.
    static std::optional<Filters> fromText(const QByteArray &text);

    friend bool operator==(const Filters &, const Filters &) = default;
};

struct Group {
    GroupKind kind = GroupKind::all;
    LocalDate day;                   // of a day group
    QString noteId;                  // of a note group
    std::optional<QString> assignee; // "me" for the group of tasks assigned to me
    // In result order. They point into the list run() was given, which must outlive the group
    // and stay unchanged while it is read: copying thousands of records on every keystroke was
    // most of what listing them cost.
    QList<const payload::Task *> tasks;

    // What the tasks window remembers collapsed groups by.
    QString key() const;
};

struct Query {
    View view = View::today;
    QString text;
    std::optional<QSet<QString>> noteIds;
    std::optional<LocalDate> fromDay;
    std::optional<LocalDate> throughDay;
    SortKey sort = SortKey::due;
    bool descending = false;
    Grouping grouping = Grouping::none;
    Filters filters;
    RecurringTest isRecurring;
    QLocale locale;

    // The groups of the tasks that belong to the list at nowMs in the zone; lookup (may be
    // empty) gives a second text the search tries when the title does not match.
    QList<Group> run(const QList<payload::Task> &tasks, qint64 nowMs, const QTimeZone &zone,
                     const TextLookup &lookup = {}) const;
    // The groups would point into a list gone at the end of the call.
    QList<Group> run(QList<payload::Task> &&tasks, qint64 nowMs, const QTimeZone &zone,
                     const TextLookup &lookup = {}) const = delete;
    // The groups point into the shared records, which must outlive them.
    QList<Group> run(const SharedTasks &tasks, qint64 nowMs, const QTimeZone &zone,
                     const TextLookup &lookup = {}) const;
    // How many tasks run() lists, without ordering or grouping them.
    qsizetype count(const QList<payload::Task> &tasks, qint64 nowMs, const QTimeZone &zone,
                    const TextLookup &lookup = {}) const;
    qsizetype count(const SharedTasks &tasks, qint64 nowMs, const QTimeZone &zone,
                    const TextLookup &lookup = {}) const;
    bool matches(const payload::Task &task, qint64 nowMs, const QTimeZone &zone, const TextLookup &lookup = {}) const;
    // Sorted by the query's key with its tie-breaks, reversed when descending.
    void sortTasks(QList<const payload::Task *> &tasks) const;

private:
    // The tasks that matched, ordered and grouped.
    QList<Group> groupsOf(QList<const payload::Task *> kept, qint64 nowMs, const QTimeZone &zone) const;
};

// Digit runs (QChar::isDigit) in order.
QList<QStringView> digitRuns(QStringView text);
// Every digit run without its leading zeros; a run of zeros keeps one.
QString stripLeadingZeros(const QString &text);
// The locale's order with digit runs compared as numbers, case-sensitive.
int compareTitles(const QString &a, const QString &b, const QLocale &locale);
// The full title order of the title sort, short of the id tie-break: negative, zero or positive.
int titleOrder(const QString &a, const QString &b, const QLocale &locale);

} // namespace velm::tasks

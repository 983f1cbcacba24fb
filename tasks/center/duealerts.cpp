/*
 * Decides from tasks, reminders and logged deliveries which alerts to hand over, which scheduled
 * ones have gone stale and which were missed. Two routes lead there: dueAlerts() scans the
 * reminders in one go, while AlertIndex keeps decided entries in maps ordered by fire time and
 * reads the stretch a question covers. Both reach the log through a text key of reminder id and
 * generation, which DeliveryLog maps to a number and a first state. AlertIndex::refresh() reads
 * the log as it stands, so DeliveryLog::replace() has to run first. A rule changed in one route
 * must change in the other, or their answers part.
 */
#include "tasks/center/duealerts.h"

#include "tasks/reminderdelivery.h"

#include <algorithm>

namespace velm::tasks {

namespace {

// How far behind now a fire time may lie and still be handed over, in milliseconds. With now at
// 100000, an alert for 40000 is still handed over and one for 39999 is late.
constexpr qint64 lateLimitMs = 60000;

// The alert key written into a buffer the caller reuses, so that the keys only looked up (most
// of them: delivered long ago) cost no allocation. The same text as alertKey().
void writeKey(QString &out, const QString &reminderId, qint32 generation)
{
    out.resize(0);
    out.append(reminderId);
    out.append(u'#');
    // A 32-bit generation has at most ten digits; the sign is appended separately.
    char16_t digits[12];
    int n = 0;
    // Widened before it is negated, because the lowest 32-bit value has no positive counterpart in
    // 32 bits.
    qint64 value = generation;
    const bool negative = value < 0;
    if (negative)
        value = -value;
    // Digits come out lowest first and are read back from the end: 120 is stored as 0, 2, 1.
    // Testing after the body lets a generation of 0 still give one digit.
    do {
        digits[n++] = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value > 0);
    if (negative)
        out.append(u'-');
    while (n > 0)
        out.append(QChar(digits[--n]));
}

// When the reminder fires, with its task (set here): nothing when the task doesn't let it fire or
// it has no time to fire at.
std::optional<qint64> applyingFireTime(const payload::Reminder &reminder, const QHash<QString, payload::Task> &tasks,
                                       const payload::Task *&task)
{
    const auto found = tasks.constFind(reminder.taskId);
    if (found == tasks.cend() || !appliesTo(reminder, *found))
        return std::nullopt;
    // Set even when there turns out to be no fire time, so callers go by the returned value and
    // not by this pointer.
    task = &*found;
    return fireTime(reminder, *found);
}

// A key delivered or missed is never handed over again.
bool isFinal(DeliveryState state)
{
    return state == DeliveryState::delivered || state == DeliveryState::missed;
}

// Sorts positions first and then moves each alert once, since an alert carries a whole reminder
// and is costly to swap. Equal fire times fall back to the key by code unit, the order
// AlertIndex's maps keep too, so both routes list alerts alike.
void sortAlerts(QList<DueAlert> &alerts)
{
    QList<qsizetype> order(alerts.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (alerts[a].fireTime != alerts[b].fireTime)
            return alerts[a].fireTime < alerts[b].fireTime;
        return QStringView(alerts[a].key).compare(QStringView(alerts[b].key), Qt::CaseSensitive) < 0;
    });
    QList<DueAlert> sorted;
    sorted.reserve(alerts.size());
    for (const qsizetype i : order)
        sorted.append(std::move(alerts[i]));
    alerts = std::move(sorted);
}

} // namespace

// Numbers the keys in order of first appearance: rows keyed a#1, b#1, a#1 get the numbers 0, 1, 0,
// and firstStates ends up with two states. The rows are kept in the order given, which replace()
// relies on.
DeliveryLog::DeliveryLog(QList<store::ReminderDelivery> rows) : logRows(std::move(rows))
{
    rowKeys.reserve(logRows.size());
    rowNumbers.reserve(std::size_t(logRows.size()));
    keyNumbers.reserve(logRows.size());
    QString key;
    for (const store::ReminderDelivery &row : std::as_const(logRows)) {
        writeKey(key, row.reminderId, row.generation);
        // The first row of a key gives its number and its state; later rows only share them.
        auto found = keyNumbers.constFind(key);
        if (found == keyNumbers.cend()) {
            found = keyNumbers.insert(key, qsizetype(firstStates.size()));
            firstStates.push_back(row.state);
        }
        rowNumbers.push_back(*found);
        // The hash's own key is appended, so rows with the same key share one string's data.
        rowKeys.append(found.key());
        // This looks at the row's own state and not at the key's first one, so a key first seen as
        // canceled can still count as scheduled.
        if (row.state == DeliveryState::scheduled)
            addScheduled(found.key(), row.reminderId);
    }
}

// Keeps the set and the per-reminder lists in step: the key is listed only when the set grew, so
// two scheduled rows of one key list it once.
void DeliveryLog::addScheduled(const QString &key, const QString &reminderId)
{
    const qsizetype before = scheduled.size();
    scheduled.insert(key);
    if (scheduled.size() != before)
        scheduledByReminder[reminderId].append(key);
}

void DeliveryLog::removeScheduled(const QString &key)
{
    if (!scheduled.remove(key))
        return;
    // The last # ends the reminder id even if the id contains one, because only digits and a sign
    // can follow it: a#b#3 gives a#b.
    const QString reminderId = key.left(key.lastIndexOf(u'#'));
    const auto found = scheduledByReminder.find(reminderId);
    if (found == scheduledByReminder.end())
        return;
    found->removeAll(key);
    if (found->isEmpty())
        scheduledByReminder.erase(found);
}

// Merges the sorted new rows into the old ones in a single pass, which requires logRows to be in
// the order of the comparison below already. Untouched keys keep their number, state and scheduled
// mark.
void DeliveryLog::replace(const QSet<QString> &reminderIds, QList<store::ReminderDelivery> rows)
{
    if (reminderIds.isEmpty() && rows.isEmpty())
        return;
    const auto before = [](const store::ReminderDelivery &a, const store::ReminderDelivery &b) {
        if (a.fireAt != b.fireAt)
            return a.fireAt > b.fireAt;
        if (const int order = QStringView(a.reminderId).compare(QStringView(b.reminderId), Qt::CaseSensitive))
            return order < 0;
        return a.generation < b.generation;
    };
    // Stable, so rows that compare equal stay in the order given; when they share a key, that
    // order decides whose state counts as first.
    std::stable_sort(rows.begin(), rows.end(), before);

    QList<store::ReminderDelivery> mergedRows;
    QStringList mergedKeys;
    std::vector<qsizetype> mergedNumbers;
    const qsizetype size = logRows.size() + rows.size();
    mergedRows.reserve(size);
    mergedKeys.reserve(size);
    mergedNumbers.reserve(std::size_t(size));
    // The keys whose rows left or came: their first states and whether they are scheduled are
    // worked out again from the rows they have now.
    std::vector<bool> touched(firstStates.size(), false);
    QStringList touchedKeys;
    const auto touch = [&](qsizetype number, const QString &key) {
        if (!touched[std::size_t(number)]) {
            touched[std::size_t(number)] = true;
            touchedKeys.append(key);
        }
    };
    QString key;
    const auto take = [&](const store::ReminderDelivery &row) {
        writeKey(key, row.reminderId, row.generation);
        auto found = keyNumbers.constFind(key);
        if (found == keyNumbers.cend()) {
            found = keyNumbers.insert(key, qsizetype(firstStates.size()));
            firstStates.push_back(row.state);
            // Grows together with firstStates, so the new key's number is a valid index for
            // touch() just below.
            touched.push_back(false);
        }
        touch(*found, found.key());
        mergedRows.append(row);
        mergedKeys.append(found.key());
        mergedNumbers.push_back(*found);
    };
    qsizetype next = 0;
    for (qsizetype row = 0; row < logRows.size(); ++row) {
        const store::ReminderDelivery &kept = logRows.at(row);
        if (!reminderIds.isEmpty() && reminderIds.contains(kept.reminderId)) {
            // The row is dropped but its key is still noted, or its old first state and scheduled
            // mark would outlive it.
            touch(rowNumbers[std::size_t(row)], rowKeys.at(row));
            continue;
        }
        // The comparison is strict, so a kept row stays ahead of a new one that compares equal to
        // it, and its state remains the first.
        while (next < rows.size() && before(rows.at(next), kept))
            take(rows.at(next++));
        mergedRows.append(kept);
        mergedKeys.append(rowKeys.at(row));
        mergedNumbers.push_back(rowNumbers[std::size_t(row)]);
    }
    while (next < rows.size())
        take(rows.at(next++));

    // Every touched key leaves the scheduled set before any is added back, so a key that lost its
    // last scheduled row stays out.
    for (const QString &touchedKey : std::as_const(touchedKeys))
        removeScheduled(touchedKey);
    std::vector<bool> seen(firstStates.size(), false);
    for (qsizetype row = 0; row < mergedRows.size(); ++row) {
        const std::size_t number = std::size_t(mergedNumbers[std::size_t(row)]);
        if (!touched[number])
            continue;
        const store::ReminderDelivery &delivery = mergedRows.at(row);
        // The topmost merged row of a touched key sets its state, whether that row was kept or is
        // new.
        if (!seen[number]) {
            seen[number] = true;
            firstStates[number] = delivery.state;
        }
        if (delivery.state == DeliveryState::scheduled)
            addScheduled(mergedKeys.at(row), delivery.reminderId);
    }
    // A key left without rows is no longer in the log; its number is not given again.
    for (const QString &touchedKey : std::as_const(touchedKeys)) {
        // Its slot in firstStates stays, so the numbers stored for other rows keep their meaning
        // and keyCount() does not shrink. Should the key return in a later call, take() gives it a
        // fresh number at the end.
        const auto found = keyNumbers.constFind(touchedKey);
        if (found != keyNumbers.cend() && !seen[std::size_t(*found)])
            keyNumbers.erase(found);
    }
    logRows = std::move(mergedRows);
    rowKeys = std::move(mergedKeys);
    rowNumbers = std::move(mergedNumbers);
}

DueAlerts dueAlerts(const QHash<QString, payload::Task> &tasks, const QList<payload::Reminder> &reminders,
                    const QList<store::ReminderDelivery> &deliveries, qint64 nowMs, qint64 horizonMs)
{
    // The temporary log may go when the call ends: the alerts hold their own keys and point into
    // tasks, not into the log.
    return dueAlerts(tasks, reminders, DeliveryLog(deliveries), nowMs, horizonMs);
}

DueAlerts dueAlerts(const QHash<QString, payload::Task> &tasks, const QList<payload::Reminder> &reminders,
                    const DeliveryLog &log, qint64 nowMs, qint64 horizonMs)
{
    // Which logged keys an alert of this scan carries: their scheduled rows are not stale.
    std::vector<bool> current(std::size_t(log.keyCount()), false);

    DueAlerts result;
    QString key;
    const qint64 lateBefore = nowMs - lateLimitMs;
    for (const payload::Reminder &reminder : reminders) {
        const payload::Task *task = nullptr;
        const std::optional<qint64> fire = applyingFireTime(reminder, tasks, task);
        if (!fire)
            continue;
        const bool late = *fire < lateBefore;
        // Only an alert that isn't late is held to the horizon, whose end is included: with now at
        // 100000 and a horizon of 5000, 105000 passes and 105001 does not.
        if (!late && *fire > nowMs + horizonMs)
            continue;
        writeKey(key, reminder.id, reminder.generation);
        const qsizetype number = log.numberOf(key);
        // A key the log doesn't hold has no earlier state to stop it and no scheduled row to keep
        // from being stale.
        if (number >= 0) {
            const DeliveryState state = log.firstState(number);
            if (isFinal(state))
                continue;
            if (state == DeliveryState::canceled && late)
                continue;
            // Missed alerts get here too, so their scheduled rows are not reported as stale. Keys
            // skipped above stay unmarked, and any scheduled rows they have are reported.
            current[std::size_t(number)] = true;
        }
        (late ? result.missed : result.toSchedule).append(DueAlert{reminder, task, *fire, key});
    }

    // Goes row by row, so a key with two scheduled rows is listed twice.
    for (qsizetype row = 0; row < log.rows().size(); ++row)
        if (log.rows().at(row).state == DeliveryState::scheduled && !current[std::size_t(log.numberAt(row))])
            result.stale.append(log.keyAt(row));

    sortAlerts(result.toSchedule);
    sortAlerts(result.missed);
    return result;
}

void AlertIndex::rebuild(const QHash<QString, payload::Task> &tasks, const QList<payload::Reminder> &reminders,
                         const DeliveryLog &log)
{
    entries.clear();
    order.clear();
    scheduledOrder.clear();
    unscheduledOrder.clear();
    unmatched.clear();
    QSet<QString> all;
    all.reserve(reminders.size());
    for (const payload::Reminder &reminder : reminders)
        all.insert(reminder.id);
    // A reminder gone from the table may still have scheduled rows. Taking its id from the key
    // brings it into refresh(), which files those rows under unmatched.
    for (const QString &key : log.scheduledKeys())
        all.insert(key.left(key.lastIndexOf(u'#')));
    refresh(all, tasks, reminders, log);
}

void AlertIndex::forget(const QString &reminderId)
{
    unmatched.remove(reminderId);
    const auto found = entries.constFind(reminderId);
    if (found == entries.cend())
        return;
    // Copied before anything is erased: it is the search key for two maps, and it must equal the
    // place refresh() filed.
    const std::pair<qint64, QString> place{found->fireTime, found->key};
    order.erase(place);
    (found->scheduled ? scheduledOrder : unscheduledOrder).erase(place);
    entries.erase(found);
}

void AlertIndex::refresh(const QSet<QString> &reminderIds, const QHash<QString, payload::Task> &tasks,
                         const QList<payload::Reminder> &reminders, const DeliveryLog &log)
{
    if (reminderIds.isEmpty())
        return;
    // All the ids are taken out before any is decided, so a reminder that is gone or can no longer
    // fire simply isn't put back.
    for (const QString &id : reminderIds)
        forget(id);
    QString key;
    for (const payload::Reminder &reminder : reminders) {
        if (!reminderIds.contains(reminder.id))
            continue;
        // As dueAlerts() decides one reminder, leaving out only what depends on the clock.
        const payload::Task *task = nullptr;
        const std::optional<qint64> fire = applyingFireTime(reminder, tasks, task);
        if (!fire)
            continue;
        writeKey(key, reminder.id, reminder.generation);
        const qsizetype number = log.numberOf(key);
        // For a key not in the log, scheduled here only means neither final nor canceled. The
        // entry's own scheduled mark is looked up separately, from whether any row of the key is
        // scheduled.
        const DeliveryState state = number >= 0 ? log.firstState(number) : DeliveryState::scheduled;
        if (isFinal(state))
            continue;
        Entry entry{reminder, key, *fire, number >= 0 && state == DeliveryState::canceled,
                    log.scheduledKeys().contains(key)};
        const std::pair<qint64, QString> place{entry.fireTime, entry.key};
        order.emplace(place, reminder.id);
        (entry.scheduled ? scheduledOrder : unscheduledOrder).emplace(place, reminder.id);
        entries.insert(reminder.id, std::move(entry));
    }
    // The scheduled rows of these reminders that no alert carries.
    for (const QString &id : reminderIds) {
        // Rows of another generation end up here: with an entry for r#2, a scheduled r#1 is
        // unmatched. Without an entry, all the reminder's scheduled keys are.
        const auto found = entries.constFind(id);
        for (const QString &scheduledKey : log.scheduledKeysOf(id))
            if (found == entries.cend() || found->key != scheduledKey)
                unmatched[id].append(scheduledKey);
    }
}

bool AlertIndex::alertOf(const Entry &entry, const QHash<QString, payload::Task> &tasks, QList<DueAlert> &alerts) const
{
    // The tables are the ones the entries were decided from; a task not among them gives nothing.
    const auto task = tasks.constFind(entry.reminder.taskId);
    if (task == tasks.cend())
        return false;
    alerts.append(DueAlert{entry.reminder, &*task, entry.fireTime, entry.key});
    return true;
}

QList<DueAlert> AlertIndex::missed(const QHash<QString, payload::Task> &tasks, qint64 nowMs) const
{
    QList<DueAlert> alerts;
    const qint64 lateBefore = nowMs - lateLimitMs;
    // The earliest fire time comes first, so the walk can end at the first entry that isn't late.
    for (auto it = order.cbegin(); it != order.cend() && it->first.first < lateBefore; ++it) {
        // The lookup needs no check because forget() and refresh() change the maps and the entries
        // together.
        const Entry &entry = entries.find(it->second).value();
        if (!entry.canceled)
            alertOf(entry, tasks, alerts);
    }
    return alerts;
}

QList<DueAlert> AlertIndex::between(const QHash<QString, payload::Task> &tasks, qint64 fromMs, qint64 untilMs,
                                    qsizetype most, bool unscheduledOnly) const
{
    QList<DueAlert> alerts;
    const Order &walked = unscheduledOnly ? unscheduledOrder : order;
    // An empty key sorts before any written key, so alerts at exactly fromMs are included. The cap
    // counts alerts appended, so an entry whose task is not found uses up none of it.
    for (auto it = walked.lower_bound({fromMs, QString()});
         it != walked.cend() && it->first.first <= untilMs && (most < 0 || alerts.size() < most); ++it)
        alertOf(entries.find(it->second).value(), tasks, alerts);
    return alerts;
}

bool AlertIndex::isToSchedule(const QString &key, qint64 nowMs, qint64 horizonMs) const
{
    const auto found = entries.constFind(key.left(key.lastIndexOf(u'#')));
    // The whole key is compared because the reminder's entry may be of another generation.
    // Canceled entries need no test here, as only lateness rules them out and late ones fail
    // anyway.
    return found != entries.cend() && found->key == key && found->fireTime >= nowMs - lateLimitMs &&
           found->fireTime <= nowMs + horizonMs;
}

std::optional<qint64> AlertIndex::nextFireAfter(qint64 afterMs, qint64 untilMs) const
{
    // Starting at the next millisecond passes over every alert at afterMs itself, whatever its
    // key.
    const auto it = order.lower_bound({afterMs + 1, QString()});
    if (it == order.cend() || it->first.first > untilMs)
        return std::nullopt;
    return it->first.first;
}

QStringList AlertIndex::stale(const DeliveryLog &log, qint64 nowMs, qint64 horizonMs) const
{
    // The scheduled rows that may give no alert: those of no entry's key, those beyond the horizon
    // and the canceled ones gone late. Only they are looked for in the log.
    QSet<QString> candidates;
    for (auto it = unmatched.cbegin(); it != unmatched.cend(); ++it)
        for (const QString &key : it.value())
            candidates.insert(key);
    // One millisecond past the horizon, since an alert exactly at the horizon is still handed
    // over.
    for (auto it = scheduledOrder.lower_bound({nowMs + horizonMs + 1, QString()}); it != scheduledOrder.cend();
         ++it)
        candidates.insert(it->first.second);
    const qint64 lateBefore = nowMs - lateLimitMs;
    // A late entry that wasn't canceled counts as missed, not stale, so its key is left out.
    for (auto it = scheduledOrder.cbegin(); it != scheduledOrder.cend() && it->first.first < lateBefore; ++it)
        if (entries.find(it->second)->canceled)
            candidates.insert(it->first.second);
    QStringList keys;
    if (candidates.isEmpty())
        return keys;
    // The candidate set has no order of its own; walking the log restores row order and repeats a
    // key for each of its scheduled rows.
    for (qsizetype row = 0; row < log.rows().size(); ++row)
        if (log.rows().at(row).state == DeliveryState::scheduled && candidates.contains(log.keyAt(row)))
            keys.append(log.keyAt(row));
    return keys;
}

} // namespace velm::tasks

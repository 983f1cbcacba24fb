#pragma once

#include "document/payload.h"
#include "document/taskdate.h"

#include <QString>
#include <optional>
#include <utility>

class QTimeZone;

// When a reminder fires for its task, whether it still counts, how it reads, and what became of
// each of its generations. The reminder record itself lives with the other payload records.
namespace velm::tasks {

enum class DeliveryState : qint32 { scheduled = 0, delivered = 1, missed = 2, canceled = 3 };

// "scheduled", "delivered", "missed" or "canceled".
QString deliveryStateName(DeliveryState state);
// The state named exactly by the text; nothing for any other text.
std::optional<DeliveryState> parseDeliveryState(const QString &text);

// A new absolute reminder at 0: a day fires at 9:00, generation 1, enabled. An empty id makes a
// new one.
payload::Reminder newReminder(const QString &taskId, const QString &reminderId = {});
payload::Reminder absoluteReminder(const QString &taskId, qint64 at, const QString &reminderId = {});
// minutes is negative before the due value, positive after it.
payload::Reminder dueOffsetReminder(const QString &taskId, qint32 minutes, const QString &reminderId = {});
payload::Reminder nextCheckReminder(const QString &taskId, const QString &reminderId = {});
// Fires on a day at that many minutes after midnight; anything outside 0 to 1439 means 9:00.
payload::Reminder withDateOnlyMinutes(payload::Reminder reminder, qint32 minutes);

// An instant as it stands; a day at the reminder's date-only hour and minute in the day's own
// zone (an unreadable day counts as 1970-01-01).
qint64 dueInstant(const payload::Reminder &reminder, const TaskDate &date);
// The fire time ignoring any snooze; nothing when the task lacks the date the reminder follows.
std::optional<qint64> scheduledTime(const payload::Reminder &reminder, const payload::Task &task);
// The snooze time when set, else the scheduled time.
std::optional<qint64> fireTime(const payload::Reminder &reminder, const payload::Task &task);
// Enabled, on a task that is neither deleted nor finished; a next-check reminder only while the
// task is waiting.
bool appliesTo(const payload::Reminder &reminder, const payload::Task &task);
// How the reminder reads in lists: "1 day before (due day at 09:00)", "At the next check", or the
// short local date and time of an absolute one. The due-day part needs a task due on a day.
QString describeReminder(const payload::Reminder &reminder, const std::optional<payload::Task> &task);

// The reminder id, "#" and the generation: one key per firing, never reused.
QString alertKey(const payload::Reminder &reminder);
// Only the exact form: a UUID, one "#", and a decimal generation that fits 32 bits.
std::optional<std::pair<QString, qint32>> parseAlertKey(const QString &text);

// 15 minutes after now, or 9:00 of the next day in the zone.
qint64 snoozeUntil(bool tomorrow, qint64 nowMs, const QTimeZone &zone);
// "15 Minutes" or "Tomorrow at 9:00".
QString snoozeLabel(bool tomorrow);

} // namespace velm::tasks

#pragma once

#include "document/payload.h"

#include <QString>
#include <optional>

// When a reminder fires for its task, whether it still counts, and what became of each of its
// generations.
namespace velm::tasks {

enum class DeliveryState : qint32 { scheduled = 0, delivered = 1, missed = 2, canceled = 3 };

// "scheduled", "delivered", "missed" or "canceled".
QString deliveryStateName(DeliveryState state);
// The state named exactly by the text; nothing for any other text.
std::optional<DeliveryState> parseDeliveryState(const QString &text);

// The fire time ignoring any snooze; nothing when the task lacks the date the reminder follows.
// A day counts at the reminder's date-only hour and minute in the day's zone.
std::optional<qint64> scheduledTime(const payload::Reminder &reminder, const payload::Task &task);
// The snooze time when set, else the scheduled time.
std::optional<qint64> fireTime(const payload::Reminder &reminder, const payload::Task &task);
// Enabled, on a task that is neither deleted nor finished; a next-check reminder only while the
// task is waiting.
bool appliesTo(const payload::Reminder &reminder, const payload::Task &task);
// The reminder id, "#" and the generation: one key per firing, never reused.
QString alertKey(const payload::Reminder &reminder);

} // namespace velm::tasks

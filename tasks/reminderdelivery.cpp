#include "tasks/reminderdelivery.h"

#include "document/localdate.h"
#include "tasks/taskrecord.h"
#include "document/zones.h"

#include <array>

namespace velm::tasks {

namespace {

constexpr std::array<const char *, 4> stateNames = {"scheduled", "delivered", "missed", "canceled"};

std::optional<qint64> instantOf(const std::optional<TaskDate> &date, const payload::Reminder &reminder)
{
    if (!date)
        return std::nullopt;
    if (!date->dateOnly)
        return date->at;
    const std::optional<LocalDate> day = date->localDate();
    if (!day)
        return std::nullopt;
    return localTimeToMs(*day, reminder.dateOnlyHour, reminder.dateOnlyMinute, timeZone(date->zone));
}

} // namespace

QString deliveryStateName(DeliveryState state)
{
    const auto index = static_cast<std::size_t>(state);
    return index < stateNames.size() ? QString::fromLatin1(stateNames[index]) : QString();
}

std::optional<DeliveryState> parseDeliveryState(const QString &text)
{
    for (std::size_t i = 0; i < stateNames.size(); ++i) {
        if (text == QLatin1String(stateNames[i]))
            return static_cast<DeliveryState>(i);
    }
    return std::nullopt;
}

std::optional<qint64> scheduledTime(const payload::Reminder &reminder, const payload::Task &task)
{
    switch (reminder.kind) {
    case ReminderKind::absolute:
        return reminder.at;
    case ReminderKind::dueOffset: {
        const std::optional<qint64> due = instantOf(task.due, reminder);
        if (!due)
            return std::nullopt;
        return *due + qint64(reminder.minutes) * 60000;
    }
    case ReminderKind::nextCheck:
        return instantOf(task.nextCheck, reminder);
    }
    return std::nullopt;
}

std::optional<qint64> fireTime(const payload::Reminder &reminder, const payload::Task &task)
{
    if (reminder.snoozedUntil)
        return reminder.snoozedUntil;
    return scheduledTime(reminder, task);
}

bool appliesTo(const payload::Reminder &reminder, const payload::Task &task)
{
    if (!reminder.enabled || task.deletedAt || !isOpenStatus(task.status))
        return false;
    return reminder.kind != ReminderKind::nextCheck || task.status == QLatin1String("waiting");
}

QString alertKey(const payload::Reminder &reminder)
{
    return reminder.id + QLatin1Char('#') + QString::number(reminder.generation);
}

} // namespace velm::tasks

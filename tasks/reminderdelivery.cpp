/*
 * Works out the instant at which a reminder fires for its task, and converts delivery states and
 * alert keys to text and back. Every builder starts from newReminder and changes only the fields
 * its kind needs. fireTime takes a snooze first and otherwise asks scheduledTime, which resolves
 * the task's due or next-check date through dueInstant. Whether the reminder still counts is a
 * separate question for appliesTo: fireTime gives a time for a disabled reminder too. No function
 * here keeps state between calls.
 */
#include "tasks/reminderdelivery.h"

#include "document/ids.h"
#include "document/localdate.h"
#include "document/zones.h"
#include "platform/clocktime.h"
#include "tasks/taskrecord.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

#include <array>
#include <limits>

namespace velm::tasks {

namespace {

// Indexed by the numeric value of DeliveryState, so the order must match the enum; both
// conversions below rely on it.
constexpr std::array<const char *, 4> stateNames = {"scheduled", "delivered", "missed", "canceled"};
constexpr qint32 defaultDayMinutes = 9 * 60;
constexpr qint64 minuteMs = 60000;

QString reminderTr(const char *text)
{
    return QCoreApplication::translate("velm::tasks::Reminder", text);
}

QString twoDigits(qint32 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// "1 day", "25 hours", "90 minutes": the largest whole unit that divides the offset.
QString offsetAmount(qint64 minutes)
{
    // Days are tested before hours because a multiple of 1440 is also a multiple of 60: 2880 gives
    // "2 days", while 1500 falls through to "25 hours". Zero would read "0 days", so
    // describeReminder handles it before calling.
    if (minutes % 1440 == 0)
        return minutes == 1440 ? reminderTr("1 day") : reminderTr("%1 days").arg(minutes / 1440);
    if (minutes % 60 != 0)
        return minutes == 1 ? reminderTr("1 minute") : reminderTr("%1 minutes").arg(minutes);
    return minutes == 60 ? reminderTr("1 hour") : reminderTr("%1 hours").arg(minutes / 60);
}

// A decimal 32-bit number written with ASCII digits and an optional minus sign, nothing else.
std::optional<qint32> parseGeneration(QStringView text)
{
    bool negative = false;
    if (text.startsWith(u'-')) {
        negative = true;
        text = text.mid(1);
    }
    // The length is counted after the sign. Ten digits are enough for any 32-bit number and keep
    // the sum below far inside 64 bits.
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        // Compared with the ASCII range, so digits of other scripts, spaces, a plus sign and a
        // second minus are all refused.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (negative)
        value = -value;
    // Checked after the sign is applied, because the range is lopsided: -2147483648 passes and
    // 2147483648 does not.
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(value);
}

} // namespace

QString deliveryStateName(DeliveryState state)
{
    const auto index = static_cast<std::size_t>(state);
    // A negative value becomes a huge unsigned index, so this one comparison catches values
    // outside the enum on either side.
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

payload::Reminder newReminder(const QString &taskId, const QString &reminderId)
{
    payload::Reminder reminder;
    reminder.id = reminderId.isEmpty() ? ids::newId() : reminderId;
    reminder.taskId = taskId;
    reminder.kind = ReminderKind::absolute;
    reminder.at = 0;
    reminder.minutes = 0;
    reminder.dateOnlyHour = defaultDayMinutes / 60;
    reminder.dateOnlyMinute = defaultDayMinutes % 60;
    reminder.snoozedUntil.reset();
    reminder.generation = 1;
    reminder.enabled = true;
    return reminder;
}

payload::Reminder absoluteReminder(const QString &taskId, qint64 at, const QString &reminderId)
{
    payload::Reminder reminder = newReminder(taskId, reminderId);
    reminder.at = at;
    return reminder;
}

payload::Reminder dueOffsetReminder(const QString &taskId, qint32 minutes, const QString &reminderId)
{
    payload::Reminder reminder = newReminder(taskId, reminderId);
    reminder.kind = ReminderKind::dueOffset;
    reminder.minutes = minutes;
    return reminder;
}

payload::Reminder nextCheckReminder(const QString &taskId, const QString &reminderId)
{
    payload::Reminder reminder = newReminder(taskId, reminderId);
    reminder.kind = ReminderKind::nextCheck;
    return reminder;
}

payload::Reminder withDateOnlyMinutes(payload::Reminder reminder, qint32 minutes)
{
    // For example, 615 is stored as 10 and 15, and 1439 as 23 and 59.
    const qint32 m = minutes >= 0 && minutes < 1440 ? minutes : defaultDayMinutes;
    reminder.dateOnlyHour = m / 60;
    reminder.dateOnlyMinute = m % 60;
    return reminder;
}

qint64 dueInstant(const payload::Reminder &reminder, const TaskDate &date)
{
    if (!date.dateOnly)
        return date.at;
    const LocalDate day = date.localDate().value_or(LocalDate{});
    return localTimeToMs(day, reminder.dateOnlyHour, reminder.dateOnlyMinute, timeZone(date.zone));
}

std::optional<qint64> scheduledTime(const payload::Reminder &reminder, const payload::Task &task)
{
    switch (reminder.kind) {
    case ReminderKind::absolute:
        return reminder.at;
    case ReminderKind::dueOffset:
        if (!task.due)
            return std::nullopt;
        // The offset is elapsed time, not calendar days: -1440 goes back exactly 24 hours, so the
        // wall-clock time shifts if the clocks change in between. The product is 64-bit, as 30
        // days already make 2592000000 ms.
        return dueInstant(reminder, *task.due) + qint64(reminder.minutes) * minuteMs;
    case ReminderKind::nextCheck:
        if (!task.nextCheck)
            return std::nullopt;
        return dueInstant(reminder, *task.nextCheck);
    }
    return std::nullopt;
}

std::optional<qint64> fireTime(const payload::Reminder &reminder, const payload::Task &task)
{
    // A snooze wins even when the task has since lost the date the reminder follows.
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

QString describeReminder(const payload::Reminder &reminder, const std::optional<payload::Task> &task)
{
    switch (reminder.kind) {
    case ReminderKind::absolute:
        return platform::shortDateTime(QDateTime::fromMSecsSinceEpoch(reminder.at).toLocalTime());
    case ReminderKind::dueOffset: {
        QString suffix;
        // The hour and minute matter only for a due day; dueInstant ignores them when the due
        // value is an instant.
        if (task && task->due && task->due->dateOnly)
            suffix = reminderTr(" (due day at %1:%2)")
                         .arg(twoDigits(reminder.dateOnlyHour), twoDigits(reminder.dateOnlyMinute));
        // Widened before the sign is dropped below, since the lowest 32-bit value has no positive
        // counterpart in 32 bits.
        const qint64 m = reminder.minutes;
        if (m == 0)
            return reminderTr("At the due time") + suffix;
        return offsetAmount(m < 0 ? -m : m) + (m < 0 ? reminderTr(" before") : reminderTr(" after")) + suffix;
    }
    case ReminderKind::nextCheck:
        return reminderTr("At the next check");
    }
    return QString();
}

QString alertKey(const payload::Reminder &reminder)
{
    // The scheduler's keyOf builds the same text from a delivery row, and the two are compared as
    // strings, so both must keep one form. A raised generation gives a new key.
    return reminder.id + QLatin1Char('#') + QString::number(reminder.generation);
}

std::optional<std::pair<QString, qint32>> parseAlertKey(const QString &text)
{
    const qsizetype hash = text.indexOf(u'#');
    // A second "#" is refused here, so the split into id and generation has only one reading.
    if (hash < 0 || text.indexOf(u'#', hash + 1) >= 0)
        return std::nullopt;
    const QString id = text.left(hash);
    if (!ids::isUuid(id))
        return std::nullopt;
    const std::optional<qint32> generation = parseGeneration(QStringView(text).mid(hash + 1));
    if (!generation)
        return std::nullopt;
    return std::make_pair(id, *generation);
}

qint64 snoozeUntil(bool tomorrow, qint64 nowMs, const QTimeZone &zone)
{
    if (!tomorrow)
        return nowMs + 15 * minuteMs;
    // The step is one calendar day in the zone, not 24 hours, so 9:00 stays 9:00 across a clock
    // change. At 00:30 it means the following day, normally 32.5 hours ahead.
    return localTimeToMs(addDays(localDayAt(nowMs, zone), 1), 9, 0, zone);
}

QString snoozeLabel(bool tomorrow)
{
    // The times are written out in the labels, so they must change together with the values in
    // snoozeUntil.
    return tomorrow ? reminderTr("Tomorrow at 9:00") : reminderTr("15 Minutes");
}

} // namespace velm::tasks

#pragma once

#include "document/reminderkind.h"
#include "document/taskdate.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>
#include <optional>

// JSON records of tasks, reminders and repeating series, the recurrence-rule and task-date
// forms, and the checks and text cleaners these records share. The readers are the gate
// through which task data enters the library: a record whose identity fields are unsound is
// refused (nothing), while unusable optional members are dropped. Nothing here throws.
namespace velm::payload {

struct Task {
    Task() = default;
    // A new open task in a note's block, made and last changed at nowMs; an empty id is
    // replaced by a new one.
    Task(const QString &noteId, const QString &blockId, const QString &title, qint64 nowMs,
         const QString &id = QString());

    QString id;
    QString noteId;
    QString blockId;
    QString title;
    std::optional<QJsonObject> details;
    QString status = QStringLiteral("open");
    std::optional<tasks::TaskDate> due;
    bool flagged = false;
    std::optional<QString> priority;
    std::optional<QString> assignee;
    std::optional<QString> waitingOn;
    std::optional<tasks::TaskDate> nextCheck;
    std::optional<QString> followUpOf;
    std::optional<QString> seriesId;
    std::optional<QString> occurrenceKey;
    std::optional<qint64> completedAt;
    std::optional<qint64> deletedAt;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    qint32 revision = 1; // the store's counter; never part of the JSON
    qint32 position = 0;
    friend bool operator==(const Task &, const Task &) = default;
};

struct Reminder {
    QString id;
    QString taskId;
    tasks::ReminderKind kind = tasks::ReminderKind::absolute;
    qint64 at = 0;
    qint32 minutes = 0;
    qint32 dateOnlyHour = 9;
    qint32 dateOnlyMinute = 0;
    std::optional<qint64> snoozedUntil; // local state; never part of the JSON
    qint32 generation = 1;              // local state; never part of the JSON
    bool enabled = true;
    friend bool operator==(const Reminder &, const Reminder &) = default;
};

// A repeating series as sync items and archives carry it; the tasks layer turns it into its
// own series value with a parsed rule.
struct Series {
    QString id;
    QJsonObject rule; // normalised by readRecurrenceRule
    tasks::TaskDate anchor;
    bool active = true;
    friend bool operator==(const Series &, const Series &) = default;
};

std::optional<Task> readTask(const QJsonValue &value);
QJsonObject writeTask(const Task &task);
// The task as a sync item travels: without "position", with "deletedWith" only for a deleted
// task when a value is given.
QJsonObject writeTaskEntry(const Task &task, const std::optional<QString> &deletedWith);
// The stricter checks of the store before a task from outside is applied: non-empty title,
// known zones, instants in range, parseable details. Nothing when the task is refused.
std::optional<Task> normalizeTask(const Task &task);

std::optional<Reminder> readReminder(const QJsonValue &value);
QJsonObject writeReminder(const Reminder &reminder);

std::optional<Series> readSeries(const QJsonValue &value);
QJsonObject writeSeries(const Series &series);

// A new object holding only the members that belong to the rule's frequency, or nothing.
std::optional<QJsonObject> readRecurrenceRule(const QJsonValue &value);

std::optional<tasks::TaskDate> readTaskDate(const QJsonValue &value);
QJsonObject writeTaskDate(const tasks::TaskDate &date);

// A rich-text document, parsed and written back; nothing when it is not a valid document.
std::optional<QJsonObject> parseDetails(const QJsonValue &value);

// The member as an instant: a string that the time codec reads.
std::optional<qint64> optionalInstant(const QJsonObject &object, const QString &name);

// "YYYY-MM-DD" of a day that exists, years 1 to 9999.
bool isIsoDate(QStringView text);

// A time-zone id the platform knows. Answers are cached (see zoneAnswersHeld).
bool isKnownZone(const QString &zone);
// How many answers isKnownZone keeps: every known id it was asked about, and at most
// unknownZoneAnswersHeld of the others.
inline constexpr qsizetype unknownZoneAnswersHeld = 256;
qsizetype zoneAnswersHeld();
QString systemZone();

// Cleans one optional text field: control, bidirectional and zero-width characters dropped,
// line breaks kept as LF or turned into spaces, trimmed, cut to maxGraphemes clusters.
// Nothing when the input is absent or cleans to nothing.
std::optional<QString> cleanText(const std::optional<QString> &text, qint64 maxGraphemes,
                                 bool keepLineBreaks);

// A one-line title: controls dropped, breaks as spaces, trimmed, at most 1000 clusters. May be
// empty.
QString normalizeTitle(const QString &text);

} // namespace velm::payload

namespace velm::time {

// Whether an instant lies in the years 1 to 9999 (up to 9999-12-31T23:59:59.000Z).
bool isSupportedMs(qint64 epochMs);

} // namespace velm::time

#pragma once

#include "document/localdate.h"
#include "document/taskdate.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QString>
#include <optional>
#include <set>

namespace velm::payload {
struct Series;
}

// Repeat rules and the series of tasks they produce from an anchor date.
namespace velm::tasks {

struct RecurrenceRule {
    enum class Frequency : qint32 { daily = 0, weekdays = 1, weekly = 2, monthly = 3, yearly = 4 };
    enum class Mode : qint32 { schedule = 0, afterCompletion = 1 };
    enum class End : qint32 { never = 0, until = 1, count = 2 };

    Frequency frequency = Frequency::daily;
    std::set<qint32> days; // ISO weekdays, weekly rules only
    qint32 day = 1;
    qint32 month = 1;
    qint32 interval = 1;
    Mode mode = Mode::schedule;
    End end = End::never;
    LocalDate until;
    qint32 count = 0;

    // "daily", "weekdays", "weekly", "monthly" or "yearly" fitted to the anchor day; any other
    // name gives a daily rule.
    static RecurrenceRule defaultFor(const QString &frequencyName, const LocalDate &anchorDay);
    static RecurrenceRule weekly(const std::set<qint32> &days, qint32 interval);

    bool isValid() const;
    QJsonObject toJson() const;
    static std::optional<RecurrenceRule> fromJson(const QJsonValue &value);
    // A sentence such as "Every 2 weeks on Mon, Fri".
    QString describe() const;

    friend bool operator==(const RecurrenceRule &, const RecurrenceRule &) = default;
};

// "Mon" to "Sun" for 1 to 7; empty otherwise.
QString weekdayAbbreviation(qint32 weekday);

struct NextOccurrence {
    qint32 index = 0;
    TaskDate due;
    qint32 skipped = 0;
    friend bool operator==(const NextOccurrence &, const NextOccurrence &) = default;
};

// A rule and the due date of occurrence 0. Occurrence 0 is always the anchor; the rule's own
// dates after it follow.
struct Series {
    QString id;
    RecurrenceRule rule;
    TaskDate anchor;
    bool active = true;
    qint32 revision = 1;

    static std::optional<Series> fromJson(const payload::Series &record);

    std::optional<LocalDate> occurrence(qint32 n) const;
    TaskDate dueOf(const LocalDate &occurrenceDay) const;
    // The anchor's wall-clock time in its zone, for a timed anchor.
    std::optional<std::pair<qint32, qint32>> timeOfDay() const;
    // The first index after start whose occurrence is not due before the instant; nothing when
    // the series ends first.
    std::optional<qint32> firstIndexNotBefore(qint32 start, qint64 instantMs) const;
    // The occurrence that follows the finished one.
    std::optional<NextOccurrence> next(qint32 finished, qint64 completedAtMs, qint64 nowMs) const;

    // The rule's own k-th date counted from the anchor's day, and its weekly pattern.
    std::optional<LocalDate> ruleOccurrence(qint64 k) const;
    std::optional<LocalDate> weeklyOccurrence(qint64 k) const;

    friend bool operator==(const Series &, const Series &) = default;

private:
    LocalDate anchorDay() const;
    std::optional<LocalDate> occurrenceAt(qint64 n) const;
};

} // namespace velm::tasks

Q_DECLARE_METATYPE(velm::tasks::RecurrenceRule)

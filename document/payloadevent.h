#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// Events of the program's own local calendar: the JSON record, the clean-up of its texts and
// the check that decides whether an event may be stored.
namespace velm::payload {

struct LocalEvent {
    QString id;
    QString title;
    bool allDay = false;
    QString startDate;  // all-day events: first day, "YYYY-MM-DD"
    QString endDate;    // all-day events: the day after the last one
    qint64 startAt = 0; // timed events
    qint64 endAt = 0;   // timed events
    std::optional<QString> timeZone;
    std::optional<QString> location;
    std::optional<QString> details;
    qint32 revision = 1;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    std::optional<qint64> deletedAt;
    friend bool operator==(const LocalEvent &, const LocalEvent &) = default;
};

// The first rule an event breaks; the numbers are shown to callers as codes.
enum class LocalEventProblem : qint32 {
    emptyTitle = 0,
    titleTooLong = 1,
    locationTooLong = 2,
    detailsTooLong = 3,
    endNotAfterStart = 4,
    badTimeZone = 5,
    badTime = 6,
};

// Checks the form of the record only; order, zone and lengths are checkLocalEvent's work.
std::optional<LocalEvent> readLocalEvent(const QJsonValue &value);
QJsonObject writeLocalEvent(const LocalEvent &event);

// Texts cleaned without cutting them; a timed event without a zone gets the system's zone.
LocalEvent normalizeLocalEvent(const LocalEvent &event);
// Cleans a copy, then reports the first broken rule; nothing for a sound event.
std::optional<LocalEventProblem> checkLocalEvent(const LocalEvent &event);
bool isValidLocalEvent(const LocalEvent &event);

} // namespace velm::payload

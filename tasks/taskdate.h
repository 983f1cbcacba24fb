#pragma once

#include <QString>

// The due, next-check or anchor value of the task model: a calendar day or an instant, each
// belonging to an IANA time zone. Header-only so the payload records below this library can
// carry it.
namespace velm::tasks {

struct TaskDate {
    bool dateOnly = false;
    QString date;  // "yyyy-MM-dd" for a day, empty for an instant
    qint64 at = 0; // epoch milliseconds for an instant, 0 for a day
    QString zone;
    friend bool operator==(const TaskDate &, const TaskDate &) = default;
};

} // namespace velm::tasks

/*
 * Holds boolean choices in memory and announces each one that changes.
 */
#include "calendar/window/calendarpreferences.h"

namespace velm::app {

CalendarPreferences::CalendarPreferences(QObject *parent) : QObject(parent) {}

CalendarPreferences::~CalendarPreferences() = default;

bool CalendarPreferences::value(const QString &key) const
{
    return m_values.value(key, true);
}

void CalendarPreferences::setValue(const QString &key, bool value)
{
    // An unset key already reads as true, so setting it to true stores nothing.
    if (this->value(key) == value)
        return;
    m_values.insert(key, value);
    emit changed(key);
}

} // namespace velm::app

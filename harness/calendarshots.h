#pragma once

#include "harness/picturesteps.h"

#include <QString>
#include <QTimeZone>

namespace velm::payload {
struct LocalEvent;
}

namespace velm::store {
class Library;
}

namespace velm::tasks {
struct LocalDate;
}

namespace velm::app {

class MainWindow;

// The account, meeting link and people of the sample Google calendar.
inline constexpr char sampleCalendarAccount[] = "ines.varga@example.com";
inline constexpr char sampleMeetingLink[] = "https://meet.google.com/abc-defg-hij";

// A local event of the built-in calendar on the day at the time, in the zone, lasting minutes.
payload::LocalEvent sampleTimedEvent(const QString &title, const tasks::LocalDate &day, int hour, int minute,
                                     int minutes, const QTimeZone &zone);

// prefix + name (the name carries ".png"), after one event pass; a save that fails adds one.
WidgetShot calendarShot(const QString &folder, const QString &prefix, int &failures);

// Fills the calendar with a day of sample events (four local events, a Google account with two
// calendars and one synced event, written straight into the library), makes a meeting note, and
// takes the calendar window wide and narrow, a note with its event card beside the agenda, the
// new-event dialog and the Calendar settings tab. Returns how many pictures failed. The store's
// errors reach the caller.
int calendarScreenshots(MainWindow &window, store::Library &library, const QString &prefix, const QString &folder);

} // namespace velm::app

#pragma once

#include "calendar/event.h"
#include "document/blocks.h"

class QLocale;
class QTimeZone;

// Events enter notes as event cards, or as a meeting note that starts with the event's card and
// four sections to fill in.
namespace velm::calendar {

// A node block holding a "calendarEvent" card for the calendar link.
blocks::Block calendarEventNode(const QString &linkId, bool collapsed);
// The card, then "Agenda", "Notes", "Decisions" and "Action items", each heading followed by an
// empty paragraph. Every call gives the headings new anchor ids.
blocks::BlockList meetingNoteDocument(const QString &linkId);
// The event's title (or "Meeting"), an em dash and the event's day.
QString meetingNoteTitle(const Event &event, const QTimeZone &zone, const QLocale &locale);

} // namespace velm::calendar

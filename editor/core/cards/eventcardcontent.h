#pragma once

#include "calendar/eventprovider.h"

#include <QColor>
#include <QRectF>
#include <QString>
#include <vector>

class QPainter;
class QTimeZone;

// What an event card shows for the calendar's answer about one link, and where each piece sits
// inside the card. Pure functions of their arguments, the system time zone and the default
// locale, so the card painter and the screen reader describe a card the same way.
namespace velm::editor {

struct EventDetailLine {
    enum Kind : int { description = 0, location = 1, organizer = 2, attendees = 3, timeZone = 4, meetingLink = 5 };
    QString text;
    int kind = description;

    friend bool operator==(const EventDetailLine &, const EventDetailLine &) = default;
};

struct EventCardTexts {
    QString title;
    QString subtitle;
    QString badge; // may be empty
};

struct EventCardLayout {
    QRectF frame;
    QRectF chevron;
    QRectF menu;
    QRectF title;
    QRectF subtitle;
    QRectF joinButton; // empty without a meeting-link line
    std::vector<QRectF> lines;
};

// The lines of an expanded card, in the order shown; none while collapsed or not found.
// Attendees past the sixth and description lines past the fourth part are left out.
std::vector<EventDetailLine> eventDetailLines(const EventLookup &lookup, bool collapsed);
// As above, with the viewer's zone given rather than the system's.
std::vector<EventDetailLine> eventDetailLines(const EventLookup &lookup, bool collapsed, const QTimeZone &viewerZone);
EventCardTexts eventCardTexts(const EventLookup &lookup);
EventCardLayout eventCardLayout(const QRectF &card, const std::vector<EventDetailLine> &lines);
// The small outline icon of a detail line of kind 1 to 4; nothing for other kinds.
void drawDetailIcon(QPainter *painter, int kind, const QRectF &iconRect, const QColor &color);

// The meeting link an event may offer: only one the link check leaves exactly as it is.
std::optional<QString> joinableLink(const calendar::Event &event);

} // namespace velm::editor

/*
 * Turns the looked-up state of a calendar event into what its card shows: heading texts and a
 * badge, detail rows, the rectangles for both, and small line icons. The rows come first, since
 * the layout takes them as input and gives back one rectangle for each in the same order, so row i
 * of one belongs to row i of the other. A collapsed card, or an event that was not found, has no
 * rows, which leaves the layout with its heading parts alone. Nothing is kept between calls.
 */
#include "editor/core/cards/eventcardcontent.h"

#include "calendar/datetexts.h"
#include "calendar/meetinglink.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>
#include <algorithm>

namespace velm::editor {

namespace {

constexpr int maxAttendees = 6;
// Counts the pieces between line breaks before blank ones are dropped, so blank lines use up the
// limit: "a", "", "b", "c", "d" gives the three rows a, b and c.
constexpr int maxDescriptionParts = 4;

// The context string is part of the key for finding a translation; changing it here loses the
// translations stored under it.
QString tr(const char *text)
{
    return QCoreApplication::translate("velm::editor::EventCards", text);
}

} // namespace

std::optional<QString> joinableLink(const calendar::Event &event)
{
    if (!event.conferenceUrl)
        return std::nullopt;
    const std::optional<QString> safe = calendar::safeMeetingLink(event.conferenceUrl);
    // A link the check had to rewrite is not the one the invitation names: it is never offered.
    if (!safe || *safe != *event.conferenceUrl)
        return std::nullopt;
    return safe;
}

std::vector<EventDetailLine> eventDetailLines(const EventLookup &lookup, bool collapsed)
{
    return eventDetailLines(lookup, collapsed, QTimeZone::systemTimeZone());
}

// The order of the pushes is the order of the rows on the card. Absent fields add no row, so a
// row's kind has to be read from the line and not from its index.
std::vector<EventDetailLine> eventDetailLines(const EventLookup &lookup, bool collapsed, const QTimeZone &viewerZone)
{
    std::vector<EventDetailLine> lines;
    if (collapsed || lookup.state != EventLookup::found)
        return lines;
    const calendar::Event &event = lookup.event;
    if (event.location)
        lines.push_back({*event.location, EventDetailLine::location});
    if (const std::optional<QString> link = joinableLink(event))
        lines.push_back({*link, EventDetailLine::meetingLink});
    if (event.organizer)
        lines.push_back({tr("Organizer: %1").arg(*event.organizer), EventDetailLine::organizer});
    if (!event.attendees.isEmpty()) {
        // A shorter list comes back whole. With nine attendees, six names are shown and the text
        // ends in "and 3 more".
        const QStringList shown = QStringList(event.attendees).mid(0, maxAttendees);
        QString text = shown.join(QStringLiteral(", "));
        if (event.attendees.size() > maxAttendees)
            text += tr(" and %1 more").arg(event.attendees.size() - maxAttendees);
        lines.push_back({text, EventDetailLine::attendees});
    }
    if (const std::optional<QString> zone = calendar::otherZoneLabel(event.time, viewerZone))
        lines.push_back({tr("Time zone: %1").arg(*zone), EventDetailLine::timeZone});
    if (event.details) {
        const QStringList parts = event.details->split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < std::min<qsizetype>(parts.size(), maxDescriptionParts); ++i) {
            // Trimming also takes off the carriage return that a CRLF line break leaves at the end
            // of a piece.
            const QString part = parts[i].trimmed();
            if (!part.isEmpty())
                lines.push_back({part, EventDetailLine::description});
        }
    }
    return lines;
}

EventCardTexts eventCardTexts(const EventLookup &lookup)
{
    EventCardTexts texts;
    if (lookup.state == EventLookup::loading) {
        texts.title = tr("Calendar event");
        texts.subtitle = tr("Loading…");
        return texts;
    }
    if (lookup.state == EventLookup::missing) {
        texts.title = tr("Calendar event");
        texts.subtitle = tr("Not available on this PC or account");
        return texts;
    }
    if (lookup.state != EventLookup::found)
        return texts;
    const calendar::Event &event = lookup.event;
    texts.title = event.title.isEmpty() ? tr("Untitled event") : event.title;
    texts.subtitle = calendar::timeRangeText(event.time, QTimeZone::systemTimeZone(), QLocale());
    if (lookup.calendarName)
        texts.subtitle += QStringLiteral(" · ") + *lookup.calendarName;
    const bool removed = event.removedAt.has_value();
    // One badge at most, and the order decides which: a cancelled event that was also removed
    // reads "Canceled", and stale data is mentioned only when neither applies.
    if (event.status == calendar::EventStatus::cancelled)
        texts.badge = tr("Canceled");
    else if (removed)
        texts.badge = calendar::isLocalEvent(event) ? tr("Deleted") : tr("No longer in the calendar");
    else if (lookup.unavailable)
        texts.badge = tr("Not up to date");
    return texts;
}

// Rows are placed from the top edge without regard to the card's height, so the caller has to
// supply a card tall enough: with n rows the last one ends 48 + 18 * n below the top, which is 102
// for three.
EventCardLayout eventCardLayout(const QRectF &card, const std::vector<EventDetailLine> &lines)
{
    const double left = card.left();
    const double top = card.top();
    const double width = card.width();
    // The lower bound keeps the width positive on a very narrow card. A card 300 wide gives rows
    // of 260, ending 10 before its right edge.
    const double lineWidth = std::max(width - 40, 20.0);
    EventCardLayout layout;
    // The half-pixel inset centres a one-pixel outline on whole pixels when the card has whole
    // coordinates.
    layout.frame = card.adjusted(0.5, 0.5, -0.5, -0.5);
    layout.chevron = QRectF(left + 8, top + 6, 16, 18);
    layout.menu = QRectF(card.right() - 30, top + 5, 24, 20);
    layout.title = QRectF(left + 30, top + 5, std::max(width - 64, 20.0), 18);
    layout.subtitle = QRectF(left + 30, top + 24, lineWidth, 16);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double y = top + 50 + 18 * double(i);
        layout.lines.emplace_back(left + 30, y, lineWidth, 16);
        // Without a meeting link row the button keeps its default value.
        if (lines[i].kind == EventDetailLine::meetingLink)
            layout.joinButton = QRectF(left + 28, y - 2, 118, 20);
    }
    return layout;
}

void drawDetailIcon(QPainter *painter, int kind, const QRectF &iconRect, const QColor &color)
{
    // This range test relies on the enum's order, with location lowest and timeZone highest. Kinds
    // inside the range that have no case below draw nothing.
    if (kind < EventDetailLine::location || kind > EventDetailLine::timeZone)
        return;
    painter->save();
    painter->setBrush(Qt::NoBrush);
    QPen pen(color, 1.2);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    painter->setPen(pen);
    const double cx = iconRect.center().x();
    const double cy = iconRect.center().y();
    const double t = iconRect.top();
    const double b = iconRect.bottom();
    // The upper half of the ellipse in a rectangle: a head-and-shoulders outline.
    auto shoulders = [painter](const QRectF &rect) { painter->drawArc(rect, 0, 180 * 16); };
    switch (kind) {
    case EventDetailLine::location: {
        // The path starts at the lower tip, climbs the left side to the top and comes back down
        // the right, so it closes on its own.
        QPainterPath pin(QPointF(cx, b - 1));
        pin.cubicTo(QPointF(cx - 6, cy - 1), QPointF(cx - 4, t + 1), QPointF(cx, t + 1));
        pin.cubicTo(QPointF(cx + 4, t + 1), QPointF(cx + 6, cy - 1), QPointF(cx, b - 1));
        painter->drawPath(pin);
        painter->drawEllipse(QPointF(cx, cy - 2), 1.5, 1.5);
        break;
    }
    case EventDetailLine::organizer:
        painter->drawEllipse(QPointF(cx, t + 4.5), 2.5, 2.5);
        // Arc angles are in sixteenths of a degree, and only the upper half is drawn: this
        // rectangle is 10 high, but the outline covers just its top 5.
        shoulders(QRectF(cx - 5, t + 8, 10, 10));
        break;
    case EventDetailLine::attendees:
        painter->drawEllipse(QPointF(cx - 2.5, t + 4.5), 2.2, 2.2);
        painter->drawEllipse(QPointF(cx + 3, t + 5), 2, 2);
        shoulders(QRectF(cx - 7, t + 8, 9, 9));
        shoulders(QRectF(cx - 1, t + 8.5, 8, 8));
        break;
    case EventDetailLine::timeZone:
        painter->drawEllipse(QPointF(cx, cy), 5.5, 5.5);
        painter->drawEllipse(QPointF(cx, cy), 2.5, 5.5);
        painter->drawLine(QPointF(cx - 5.5, cy), QPointF(cx + 5.5, cy));
        break;
    default:
        break;
    }
    painter->restore();
}

} // namespace velm::editor

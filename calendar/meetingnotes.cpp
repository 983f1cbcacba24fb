/*
 * Builds the blocks of a new meeting note and the text of its title. The card carries only the
 * link id and a collapsed flag, so the event's own data stays out of the document and has to be
 * looked up by that id.
 */
#include "calendar/meetingnotes.h"

#include "calendar/datetexts.h"
#include "document/ids.h"
#include "document/zones.h"

#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>

namespace velm::calendar {

blocks::Block calendarEventNode(const QString &linkId, bool collapsed)
{
    blocks::Block block;
    block.kind = blocks::BlockKind::node;
    block.node = QJsonObject{
        {QStringLiteral("type"), QStringLiteral("calendarEvent")},
        {QStringLiteral("attrs"),
         QJsonObject{{QStringLiteral("linkId"), linkId}, {QStringLiteral("collapsed"), collapsed}}}};
    return block;
}

blocks::BlockList meetingNoteDocument(const QString &linkId)
{
    blocks::BlockList list;
    list.push_back(calendarEventNode(linkId, false));
    for (const QString &heading : {QStringLiteral("Agenda"), QStringLiteral("Notes"),
                                   QStringLiteral("Decisions"), QStringLiteral("Action items")}) {
        blocks::Block title;
        title.kind = blocks::BlockKind::heading;
        title.level = 2;
        title.anchorId = ids::newId();
        title.runs.append(blocks::Run{heading, {}, false});
        list.push_back(std::move(title));
        // A default-constructed block serves as the empty paragraph under the heading.
        list.push_back(blocks::Block{});
    }
    return list;
}

QString meetingNoteTitle(const Event &event, const QTimeZone &zone, const QLocale &locale)
{
    // All-day dates are taken as they are; a timed event's day depends on the zone: 23:30 UTC on 4
    // May is 5 May in +02:00.
    const tasks::LocalDate day =
        event.time.allDay ? event.time.startDate : tasks::localDayAt(event.time.startAt, zone);
    const QString name = event.title.isEmpty() ? QStringLiteral("Meeting") : event.title;
    return name + QStringLiteral(" \u2014 ") + formatDay(day, locale);
}

} // namespace velm::calendar

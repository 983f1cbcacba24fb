/*
 * Appends announcements to one process-wide list that tests read and clear.
 */
#include "platform/announcements.h"

namespace velm::platform {

namespace {

QList<RecordedAnnouncement> &recorded()
{
    static QList<RecordedAnnouncement> list;
    return list;
}

} // namespace

void updateAccessibility(AccessibleAnnouncementEvent *event)
{
    if (!event)
        return;
    // Copies what it needs, so the caller keeps the event; the QPointer turns null if the object
    // dies.
    recorded().append({event->object(), event->message()});
}

QList<RecordedAnnouncement> recordedAnnouncements()
{
    return recorded();
}

void clearRecordedAnnouncements()
{
    recorded().clear();
}

} // namespace velm::platform

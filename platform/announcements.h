#pragma once

#include <QList>
#include <QPointer>
#include <QString>

class QObject;

// Qt 6.4 has no QAccessibleAnnouncementEvent. This shim keeps the call shape of the newer API,
// so that callers read as they will once Qt has it: make the event for an object and hand it to
// updateAccessibility. Here nothing reaches the screen reader; each announcement is recorded so
// that tests can see what would have been said.
namespace velm::platform {

class AccessibleAnnouncementEvent {
public:
    enum Politeness { polite = 0, assertive = 1 };

    AccessibleAnnouncementEvent(QObject *object, const QString &message) : target(object), text(message) {}

    QObject *object() const { return target; }
    QString message() const { return text; }
    Politeness politeness() const { return level; }
    void setPoliteness(Politeness given) { level = given; }

private:
    QObject *target = nullptr;
    QString text;
    Politeness level = polite;
};

struct RecordedAnnouncement {
    QPointer<QObject> object;
    QString message;
};

// Sends the announcement to the desktop's screen reader (recorded only, see above).
void updateAccessibility(AccessibleAnnouncementEvent *event);

// What was announced since the last clear, oldest first.
QList<RecordedAnnouncement> recordedAnnouncements();
void clearRecordedAnnouncements();

} // namespace velm::platform

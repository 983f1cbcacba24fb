#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QDBusMessage;

namespace velm::platform {

// The desktop's notification service. Only ids this process was given and signals from the
// service's current owner ever reach the listeners.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DesktopNotifications() override;

    // Whether a notification service runs now; watched, not asked at each call.
    virtual bool isAvailable() const = 0;
    // Whether the service reads the body as markup, so that the caller must escape it.
    virtual bool bodyMarkup() const = 0;
    // Shows a notification; actions are pairs of action key and label ("default" is a click on
    // the notification itself). The service's id once it answered; nothing when it didn't.
    virtual std::optional<uint> notify(const QString &summary, const QString &body,
                                       const QStringList &actions) = 0;
    virtual void close(uint id) = 0;

signals:
    void actionInvoked(uint id, const QString &actionKey);
    void closed(uint id);
};

// The session bus's org.freedesktop.Notifications, one per process.
std::shared_ptr<DesktopNotifications> sessionNotifications();

// Marks up nothing: the text as the service's body markup shows it literally.
QString escapeBodyMarkup(const QString &text);

} // namespace velm::platform

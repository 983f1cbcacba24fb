#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velm::platform {
class DesktopNotifications;
}

namespace velm::app::toasts {

inline constexpr const char *appUserModelId = "Orrindale.Velmora";

// What a reminder toast asks for: the action ("open", "complete", "snooze15", "snoozeTomorrow",
// "chooseTime") and the alert key it applies to.
struct ReminderAction {
    QString action;
    QString key;
};

// One alert as it is handed to the desktop: its alert key, when it falls due, and its texts.
struct Toast {
    QString key;
    qint64 fireTime = 0; // epoch milliseconds
    QString title;
    QString body;
    friend bool operator==(const Toast &, const Toast &) = default;
};

// Where reminders go when the desktop can show them. Failures never surface as exceptions: an
// unavailable client sends every alert to the program's own notice.
class NotificationClient {
public:
    virtual ~NotificationClient();
    virtual bool isAvailable() = 0;
    // Keys of alerts waiting for their time.
    virtual QSet<QString> scheduledKeys() = 0;
    // Keys of alerts the desktop showed.
    virtual QSet<QString> deliveredKeys() = 0;
    // Replaces any alert of the same key; false when it could not be handed over.
    virtual bool schedule(const Toast &toast) = 0;
    virtual void withdraw(const QStringList &keys) = 0;
    virtual void withdrawAll() = 0;
};

// The process's client over the desktop's notification service.
std::shared_ptr<NotificationClient> client();
// Where the process's client sends the reminder URL of a clicked notification or button.
void setActivationHandler(std::function<void(const QString &url)> handler);

// A client over the given service. It keeps waiting alerts in the process, shows each at its time,
// and passes the URL of a clicked notification or button to activation. clock gives the wall
// clock (the system's when unset).
std::shared_ptr<NotificationClient> desktopClient(std::shared_ptr<platform::DesktopNotifications> service,
                                                  std::function<void(const QString &url)> activation,
                                                  std::function<qint64()> clock = {});

// "velmora://reminder?action=…&key=…" with the key percent-encoded.
QString reminderUrl(const QString &action, const QString &key);
// At most 1,000 code units of whole characters, without what XML can't hold, escaped.
QString xmlText(const QString &text);
// The alert as one line of toast XML: the open link, title, body and the four buttons.
QString toastXml(const Toast &toast);
// 0 when notifications can be shown, else 5; 1 to 4 belong to platforms that can say why not.
int notificationStatus();
QString statusText(int status);

// Gives the process the identity its toasts are shown under.
void setAppUserModelId();

// A quick test for the dispatcher; parseReminderUrl still decides.
bool isReminderUrl(const QString &text);
std::optional<ReminderAction> parseReminderUrl(const QString &text);

} // namespace velm::app::toasts

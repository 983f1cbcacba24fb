/*
 * Shows task reminders through the desktop's notification service and passes the user's answers
 * back as reminder URLs. An alert due later waits on a timer in the process; when it is due it
 * goes to the service, and the id that comes back is tied to the alert's key in both directions. A
 * button press travels the other way, from id to key to URL to the activation handler. One client,
 * owned by the application object, serves the whole process, while a separately built one belongs
 * to its caller and can be given its own service and clock.
 */
#include "platform/desktopnotifications.h"
#include "tasks/toasts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <map>

namespace velm::app::toasts {

namespace {

// The only actions that may reach the activation handler; invoked() drops other keys. Apart from
// "open", which the desktop sends as "default", they must match the keys that show() offers.
const QStringList actionNames = {QStringLiteral("open"), QStringLiteral("complete"), QStringLiteral("snooze15"),
                                 QStringLiteral("snoozeTomorrow"), QStringLiteral("chooseTime")};

// The desktop has no schedule of its own: waiting alerts live in the process and end with it,
// so the scheduler's first pass after a start takes them as withdrawn, never as shown.
class DesktopClient final : public QObject, public NotificationClient {
public:
    DesktopClient(std::shared_ptr<platform::DesktopNotifications> service,
                  std::function<void(const QString &)> activation, std::function<qint64()> clock, QObject *parent)
        : QObject(parent), service(std::move(service)), activation(std::move(activation)), clock(std::move(clock))
    {
        // Without a service nothing is connected, and isAvailable() stays false for good.
        if (!this->service)
            return;
        connect(this->service.get(), &platform::DesktopNotifications::actionInvoked, this,
                [this](uint id, const QString &actionKey) { invoked(id, actionKey); });
        // Only the way from id to key is dropped. The alert still counts as delivered after the
        // desktop has closed it, until it is withdrawn.
        connect(this->service.get(), &platform::DesktopNotifications::closed, this,
                [this](uint id) { keyOfId.remove(id); });
    }

    void setActivation(std::function<void(const QString &)> handler) { activation = std::move(handler); }

    bool isAvailable() override { return service && service->isAvailable(); }

    // Also holds the keys whose timer has run out but whose alert the desktop refused, since those
    // stay in the waiting map.
    QSet<QString> scheduledKeys() override
    {
        QSet<QString> keys;
        for (const auto &[key, timer] : waiting)
            keys.insert(key);
        return keys;
    }

    QSet<QString> deliveredKeys() override { return delivered; }

    // True means that the alert was shown or now waits. Any earlier timer for the same key is
    // dropped first, even when the service turns out to be unavailable, so a key never has two
    // timers.
    bool schedule(const Toast &toast) override
    {
        waiting.erase(toast.key);
        if (!isAvailable())
            return false;
        const qint64 delay = toast.fireTime - now();
        // An alert due within a second, or already overdue, is shown at once: a delay of 800 ms or
        // of -5000 ms both end here without a timer.
        if (delay <= 1000)
            return show(toast);
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        // The scheduler hands over at most two weeks ahead, well inside a timer's range.
        timer->setInterval(int(qMin<qint64>(delay, std::numeric_limits<int>::max())));
        QTimer *raw = timer.get();
        connect(raw, &QTimer::timeout, this, [this, toast, raw] {
            // An alert the desktop refused stays waiting, so that it is reported missed rather
            // than taken as shown.
            if (!show(toast))
                return;
            // The entry is removed only if it still holds this very timer, so a newer one put
            // under the same key would be left alone.
            const auto found = waiting.find(toast.key);
            if (found == waiting.end() || found->second.get() != raw)
                return;
            // The timer is inside its own signal: it goes once the signal returns.
            found->second.release()->deleteLater();
            waiting.erase(found);
        });
        timer->start();
        waiting[toast.key] = std::move(timer);
        return true;
    }

    // Takes a key out of every stage it may be in: still waiting, delivered, or on the screen.
    // Keys that are not known are passed over.
    void withdraw(const QStringList &keys) override
    {
        for (const QString &key : keys) {
            waiting.erase(key);
            delivered.remove(key);
            const auto found = shownIds.constFind(key);
            // The id is needed for the close and for the reverse entry, so the entry it is read
            // from goes last.
            if (found != shownIds.constEnd()) {
                if (service)
                    service->close(*found);
                keyOfId.remove(*found);
                shownIds.erase(found);
            }
        }
    }

    void withdrawAll() override
    {
        if (!isAvailable())
            return;
        waiting.clear();
        for (const uint id : std::as_const(shownIds))
            service->close(id);
        shownIds.clear();
        keyOfId.clear();
        delivered.clear();
    }

private:
    qint64 now() const { return clock ? clock() : QDateTime::currentMSecsSinceEpoch(); }

    // Records the alert as delivered only after the service has returned an id; a refusal leaves
    // all the maps as they were.
    bool show(const Toast &toast)
    {
        if (!isAvailable())
            return false;
        // The list runs in pairs, an action key followed by its label, so entries must be added
        // two at a time.
        QStringList actions{QStringLiteral("default"), QCoreApplication::translate("Toasts", "Open")};
        actions << QStringLiteral("complete") << QCoreApplication::translate("Toasts", "Mark Complete")
                << QStringLiteral("snooze15") << QCoreApplication::translate("Toasts", "Snooze 15 Minutes")
                << QStringLiteral("snoozeTomorrow") << QCoreApplication::translate("Toasts", "Tomorrow at 9:00")
                << QStringLiteral("chooseTime") << QCoreApplication::translate("Toasts", "Choose Time…");
        // The body is escaped only where the service reads markup; elsewhere the escapes would
        // appear as text.
        const QString body = service->bodyMarkup() ? platform::escapeBodyMarkup(toast.body) : toast.body;
        const std::optional<uint> id = service->notify(toast.title, body, actions);
        if (!id)
            return false;
        // When the key was shown before under another id, the old id is forgotten, so that a press
        // on the older notification no longer leads to this key.
        if (const auto old = shownIds.constFind(toast.key); old != shownIds.constEnd() && *old != *id)
            keyOfId.remove(*old);
        shownIds.insert(toast.key, *id);
        keyOfId.insert(*id, toast.key);
        delivered.insert(toast.key);
        return true;
    }

    void invoked(uint id, const QString &actionKey)
    {
        // An id without a key is not an alert of this client, or one that has been closed,
        // withdrawn or replaced, and is ignored.
        const auto found = keyOfId.constFind(id);
        if (found == keyOfId.constEnd() || !activation)
            return;
        const QString action = actionKey == QLatin1String("default") ? QStringLiteral("open") : actionKey;
        if (!actionNames.contains(action))
            return;
        activation(reminderUrl(action, *found));
    }

    std::shared_ptr<platform::DesktopNotifications> service;
    std::function<void(const QString &)> activation;
    std::function<qint64()> clock;
    // One timer for each key, owned here, so erasing an entry also stops its timer.
    std::map<QString, std::unique_ptr<QTimer>> waiting;
    // This map and keyOfId mirror each other while a notification is open; once it closes, only
    // this side remains.
    QHash<QString, uint> shownIds;
    QHash<uint, QString> keyOfId;
    QSet<QString> delivered;
};

// The pointer turns null when the application object deletes the client, and client() then builds
// a new one.
QPointer<DesktopClient> &processClient()
{
    static QPointer<DesktopClient> instance;
    return instance;
}

std::function<void(const QString &)> &processActivation()
{
    static std::function<void(const QString &)> handler;
    return handler;
}

} // namespace

std::shared_ptr<NotificationClient> desktopClient(std::shared_ptr<platform::DesktopNotifications> service,
                                                  std::function<void(const QString &url)> activation,
                                                  std::function<qint64()> clock)
{
    return std::make_shared<DesktopClient>(std::move(service), std::move(activation), std::move(clock), nullptr);
}

std::shared_ptr<NotificationClient> client()
{
    QPointer<DesktopClient> &instance = processClient();
    if (!instance)
        instance = new DesktopClient(platform::sessionNotifications(),
                                     [](const QString &url) {
                                         // The handler is looked up at each press, so it may be
                                         // set or replaced after the client was made.
                                         if (processActivation())
                                             processActivation()(url);
                                     },
                                     {}, QCoreApplication::instance());
    // The deleter does nothing because the application object owns the client; copies of this
    // pointer do not keep it alive.
    return std::shared_ptr<NotificationClient>(instance.data(), [](NotificationClient *) {});
}

void setActivationHandler(std::function<void(const QString &url)> handler)
{
    processActivation() = std::move(handler);
}

int notificationStatus()
{
    return client()->isAvailable() ? 0 : 5;
}

} // namespace velm::app::toasts

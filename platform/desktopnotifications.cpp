/*
 * Shows notifications through the session bus and passes their actions and closings on as signals.
 * The current owner of the service's name steers everything: without one nothing is sent, and a
 * change of owner resets what was known of the service. Ids returned by a successful call are
 * remembered, and incoming signals count only when they come from that owner and name one of those
 * ids. Calls block with a short timeout, and a service that failed to answer is skipped for a
 * while.
 */
#include "platform/desktopnotifications.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QVariantMap>

namespace velm::platform {

DesktopNotifications::~DesktopNotifications() = default;

QString escapeBodyMarkup(const QString &text)
{
    // Escapes angle brackets, ampersands and double quotes, so that a service rendering body
    // markup shows the text literally.
    return text.toHtmlEscaped();
}

namespace {

// Serves as both the bus name and the interface name in the calls and signal connections below.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// A service that doesn't answer within a second is left alone for a minute, so that a pass with
// many alerts due waits on the bus about a second in all, not a second per alert.
constexpr int kCallTimeoutMs = 1000;
constexpr qint64 kStalledMs = 60000;

class SessionNotifications final : public DesktopNotifications {
    Q_OBJECT
public:
    explicit SessionNotifications(QObject *parent) : DesktopNotifications(parent), bus(QDBusConnection::sessionBus())
    {
        // Without a session bus the owner stays empty, so isAvailable() is false and notify()
        // gives nothing.
        if (!bus.isConnected())
            return;
        // The watcher and signals are connected before the current owner is asked for, so a
        // service that starts in between isn't missed.
        watcher = new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString &, const QString &, const QString &newOwner) { ownerChanged(newOwner); });
        bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                    SLOT(onSignal(QDBusMessage)));
        bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                    SLOT(onSignal(QDBusMessage)));
        if (bus.interface()) {
            const auto reply = bus.interface()->serviceOwner(kService);
            if (reply.isValid())
                ownerChanged(reply.value());
        }
    }

    bool isAvailable() const override { return !owner.isEmpty(); }
    bool bodyMarkup() const override { return markup; }

    std::optional<uint> notify(const QString &summary, const QString &body, const QStringList &actions) override
    {
        // An absent service, a stalled one, an error reply and an unusable id all end in nullopt,
        // so the caller sees one kind of failure.
        if (owner.isEmpty())
            return std::nullopt;
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("velmora"));
        // The notification specification wants a byte here; a plain int would travel as a 32-bit
        // integer.
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
        // Order and types must match the Notify method of the specification. The 0 replaces no
        // earlier notification, and the -1 leaves the expiry time to the service.
        call << QStringLiteral("Velmora") << uint(0) << QString() << summary << body << actions << hints
             << int(-1);
        const QDBusMessage reply = callService(call);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        bool ok = false;
        const uint id = reply.arguments().constFirst().toUInt(&ok);
        if (!ok || id == 0)
            return std::nullopt;
        // Lets close() and onSignal() recognise the notification; an id that isn't recorded here
        // is ignored by both.
        ours.insert(id);
        return id;
    }

    void close(uint id) override
    {
        if (owner.isEmpty() || !ours.contains(id))
            return;
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
        call << id;
        // The id stays in the set until the service confirms with NotificationClosed, which then
        // also emits closed(). During a stall the request is dropped.
        callService(call);
    }

    // Connected by name: the bus hands the whole message, whose sender is checked here.
    Q_INVOKABLE void onSignal(const QDBusMessage &message)
    {
        // The sender of a signal is a unique bus name, as is the owner, so the two compare
        // directly. Both signals carry two arguments, the id first.
        if (owner.isEmpty() || message.service() != owner || message.arguments().size() < 2)
            return;
        bool ok = false;
        const uint id = message.arguments().at(0).toUInt(&ok);
        // The service may also announce other programs' notifications, whose ids aren't in the
        // set.
        if (!ok || !ours.contains(id))
            return;
        if (message.member() == QLatin1String("ActionInvoked")) {
            // The id is kept, since the closing of the notification is a separate signal.
            emit actionInvoked(id, message.arguments().at(1).toString());
        } else if (message.member() == QLatin1String("NotificationClosed")) {
            // Removed before the signal, so a slot that calls close() with this id sends nothing.
            ours.remove(id);
            emit closed(id);
        }
    }

private:
    QDBusMessage callService(const QDBusMessage &call)
    {
        // Answers with an error without touching the bus. After a timeout, a call 30 seconds later
        // fails at once, and one 61 seconds later goes out again.
        if (stalled.isValid() && stalled.elapsed() < kStalledMs)
            return call.createErrorReply(QDBusError::NoReply, QStringLiteral("The notification service is busy."));
        stalled.invalidate();
        const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        // Only a missing answer starts the pause; other errors show that the service still
        // responds.
        if (reply.type() == QDBusMessage::ErrorMessage &&
            (reply.errorName() == QDBusError::errorString(QDBusError::NoReply) ||
             reply.errorName() == QDBusError::errorString(QDBusError::Timeout)))
            stalled.start();
        return reply;
    }

    // Runs for the owner found at start and for each later change; an empty name means the service
    // has gone.
    void ownerChanged(const QString &newOwner)
    {
        // A new service knows none of the old one's notifications.
        if (newOwner != owner)
            ours.clear();
        owner = newOwner;
        markup = false;
        // A pause earned by the old service must not hold back the new one, and it would also make
        // the capabilities call below fail.
        stalled.invalidate();
        if (owner.isEmpty())
            return;
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities"));
        // If this fails, markup stays false and the service is treated as showing plain text.
        const QDBusMessage reply = callService(call);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            markup = reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
    }

    QDBusConnection bus;
    QDBusServiceWatcher *watcher = nullptr;
    QString owner;
    bool markup = false;
    QSet<uint> ours;
    QElapsedTimer stalled;
};

} // namespace

std::shared_ptr<DesktopNotifications> sessionNotifications()
{
    // Made on the GUI thread on first use and kept until the process ends.
    // Owned by the application, so that it goes with the bus connection it listens on.
    static QPointer<SessionNotifications> instance;
    if (!instance)
        instance = new SessionNotifications(QCoreApplication::instance());
    // The deleter does nothing because the application object owns the instance; dropping the last
    // shared pointer must not delete it.
    return std::shared_ptr<DesktopNotifications>(instance.data(), [](DesktopNotifications *) {});
}

} // namespace velm::platform

#include "desktopnotifications.moc"

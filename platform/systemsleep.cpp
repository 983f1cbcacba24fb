/*
 * Turns logind's D-Bus messages into Qt signals for sleep, wake-up, session lock and session
 * switch, and works out when the machine started. The sleep listener subscribes in its
 * constructor; the lock listener must first ask logind for its session's path and subscribes when
 * the reply comes. The two factory functions each hand out one shared listener, parented to the
 * application object, so that object should exist before the first call.
 */
#include "platform/systemsleep.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QPointer>

#include <time.h>

namespace velm::platform {

SystemSleep::~SystemSleep() = default;
SessionLock::~SessionLock() = default;

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");

class LogindSleep final : public SystemSleep {
    Q_OBJECT
public:
    explicit LogindSleep(QObject *parent) : SystemSleep(parent), bus(QDBusConnection::systemBus())
    {
        if (bus.isConnected())
            bus.connect(kService, QStringLiteral("/org/freedesktop/login1"),
                        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                        SLOT(onPrepareForSleep(QDBusMessage)));
    }

    Q_INVOKABLE void onPrepareForSleep(const QDBusMessage &message)
    {
        // PrepareForSleep carries one boolean, true before sleep and false after waking.
        // constFirst() needs a non-empty list, so a message without arguments is dropped.
        if (message.arguments().isEmpty())
            return;
        if (message.arguments().constFirst().toBool())
            emit sleeping();
        else
            emit resumed();
    }

private:
    QDBusConnection bus;
};

// The session's object is looked up once, without waiting: until logind answers, no lock is heard.
// Qt delivers a signal connected by service name only from that name's owner and for the object
// path asked for, so another program on the bus can't lock the notes, nor can another session.
class LogindSessionLock final : public SessionLock {
    Q_OBJECT
public:
    explicit LogindSessionLock(QObject *parent) : SessionLock(parent), bus(QDBusConnection::systemBus())
    {
        if (!bus.isConnected())
            return;
        const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
        const QString sessionId = qEnvironmentVariable("XDG_SESSION_ID");
        // With XDG_SESSION_ID set to "3", this asks GetSession("3"); when it is unset or empty,
        // GetSessionByPID is asked with this process's id.
        QDBusMessage ask = sessionId.isEmpty()
            ? QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/login1"), manager,
                                             QStringLiteral("GetSessionByPID"))
            : QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/login1"), manager,
                                             QStringLiteral("GetSession"));
        if (sessionId.isEmpty())
            ask.setArguments({QVariant::fromValue(quint32(QCoreApplication::applicationPid()))});
        else
            ask.setArguments({sessionId});
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
            // Scheduled before the early returns, so the watcher is freed on those paths too.
            call->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *call;
            if (reply.isError())
                return;
            const QString path = reply.value().path();
            if (path.isEmpty())
                return;
            bus.connect(kService, path, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"),
                        this, SLOT(onLock()));
            // One lock may arrive both as Lock and as a property change, so receivers of locked()
            // must bear a repeat.
            bus.connect(kService, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                        QStringLiteral("PropertiesChanged"), this, SLOT(onProperties(QDBusMessage)));
        });
    }

    Q_INVOKABLE void onLock() { emit locked(); }

    Q_INVOKABLE void onProperties(const QDBusMessage &message)
    {
        const QVariantList arguments = message.arguments();
        if (arguments.size() < 2 || arguments.at(0).toString() != QLatin1String("org.freedesktop.login1.Session"))
            return;
        // The nested map arrives still packed as a QDBusArgument, which qdbus_cast unpacks.
        const QVariantMap changed = qdbus_cast<QVariantMap>(arguments.at(1));
        const auto hint = changed.constFind(QStringLiteral("LockedHint"));
        // A property missing from the map did not change. LockedHint turning false sends nothing,
        // and neither does Active turning true.
        if (hint != changed.constEnd() && hint->toBool())
            emit locked();
        const auto active = changed.constFind(QStringLiteral("Active"));
        if (active != changed.constEnd() && !active->toBool())
            emit left();
    }

private:
    QDBusConnection bus;
};

} // namespace

std::shared_ptr<SessionLock> sessionLock()
{
    // The QPointer turns null when the application deletes its child, so a later call makes a new
    // listener instead of using a dangling pointer.
    static QPointer<LogindSessionLock> instance;
    if (!instance)
        instance = new LogindSessionLock(QCoreApplication::instance());
    // The empty deleter leaves ownership with the application: dropping the last shared_ptr
    // deletes nothing, and holding one does not keep the listener alive.
    return std::shared_ptr<SessionLock>(instance.data(), [](SessionLock *) {});
}

std::shared_ptr<SystemSleep> systemSleep()
{
    static QPointer<LogindSleep> instance;
    if (!instance)
        instance = new LogindSleep(QCoreApplication::instance());
    return std::shared_ptr<SystemSleep>(instance.data(), [](SystemSleep *) {});
}

qint64 bootTime()
{
    // CLOCK_BOOTTIME goes on while the machine sleeps, as the time since start must.
    timespec since{};
    if (clock_gettime(CLOCK_BOOTTIME, &since) != 0)
        return 0;
    // An uptime of 5 s and 250000000 ns counts as 5250 ms, taken off the present wall clock;
    // setting that clock therefore moves the result.
    return QDateTime::currentMSecsSinceEpoch() - (qint64(since.tv_sec) * 1000 + since.tv_nsec / 1000000);
}

} // namespace velm::platform

#include "systemsleep.moc"

#pragma once

// The freedesktop settings portal as its public interface describes it, on a session bus of the
// test's own: ReadAll takes a list of namespaces and answers every key of those it holds, and
// SettingChanged reports a change. It runs on a thread of its own, so that it answers whatever the
// test's thread is doing, and can be told to hang.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <vector>

namespace velm::testing {

using PortalSettings = QMap<QString, QVariantMap>;

// dbus-daemon on a bus of its own, made the session bus of this process, and an empty
// configuration folder, so that no GTK settings of the machine's user stand in for the portal's
// answers. Start it before anything asks Qt for the session bus.
class PrivateSessionBus {
public:
    ~PrivateSessionBus()
    {
        daemon.kill();
        daemon.waitForFinished();
    }

    bool start(QString *error)
    {
        if (!config.isValid()) {
            *error = QStringLiteral("no temporary folder for the configuration");
            return false;
        }
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted() || !daemon.waitForReadyRead(10000)) {
            *error = QStringLiteral("dbus-daemon did not start; scripts/install-deps installs dbus");
            return false;
        }
        address = daemon.readLine().trimmed();
        if (address.isEmpty()) {
            *error = QStringLiteral("dbus-daemon named no address");
            return false;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        return true;
    }

    QByteArray address;

private:
    QTemporaryDir config;
    QProcess daemon;
};

class FakeSettingsPortal : public QDBusVirtualObject {
public:
    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interface = QStringLiteral("org.freedesktop.portal.Settings");

    ~FakeSettingsPortal() override { stop(); }

    // Serves on a connection of its own to the bus at address, under the portal's name.
    bool start(const QByteArray &address)
    {
        qDBusRegisterMetaType<PortalSettings>();
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), connectionName);
        if (!bus.isConnected() || !bus.registerVirtualObject(path, this))
            return false;
        thread.start();
        // Registered first: moved afterwards, the calls reach it on its thread.
        moveToThread(&thread);
        return bus.registerService(service);
    }

    void stop()
    {
        release();
        if (!thread.isRunning())
            return;
        QDBusConnection::disconnectFromBus(connectionName);
        thread.quit();
        thread.wait();
    }

    // Leaves the bus and comes back under a new owner, as a portal that the desktop restarts
    // with the settings held.
    bool restart()
    {
        QDBusConnection bus(connectionName);
        bus.unregisterService(service);
        return bus.registerService(service);
    }

    void hold(const PortalSettings &settings)
    {
        QMutexLocker lock(&mutex);
        held = settings;
    }

    // Changes one value and reports it, as the portal does when the user changes a setting.
    void change(const QString &space, const QString &key, const QVariant &value)
    {
        {
            QMutexLocker lock(&mutex);
            held[space].insert(key, value);
        }
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, QStringLiteral("SettingChanged"));
        signal << space << key << QVariant::fromValue(QDBusVariant(value));
        QDBusConnection(connectionName).send(signal);
    }

    // A hanging portal takes calls and answers none of them until released.
    void hang()
    {
        QMutexLocker lock(&mutex);
        hanging = true;
    }

    void release()
    {
        std::vector<QDBusMessage> waiting;
        {
            QMutexLocker lock(&mutex);
            hanging = false;
            waiting.swap(unanswered);
        }
        for (const QDBusMessage &message : waiting)
            answer(message);
    }

    // ReadAll calls taken so far.
    int reads() const
    {
        QMutexLocker lock(&mutex);
        return taken;
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        if (message.interface() != interface || message.member() != QLatin1String("ReadAll"))
            return false;
        {
            QMutexLocker lock(&mutex);
            ++taken;
            if (hanging) {
                unanswered.push_back(message);
                return true;
            }
        }
        answer(message);
        return true;
    }

private:
    void answer(const QDBusMessage &message)
    {
        const QStringList spaces = message.arguments().value(0).toStringList();
        PortalSettings reply;
        {
            QMutexLocker lock(&mutex);
            for (auto it = held.cbegin(); it != held.cend(); ++it)
                if (spaces.contains(it.key()))
                    reply.insert(it.key(), it.value());
        }
        QDBusConnection(connectionName).send(message.createReply(QVariant::fromValue(reply)));
    }

    const QString connectionName = QStringLiteral("fake settings portal");
    QThread thread;
    mutable QMutex mutex;
    PortalSettings held;
    bool hanging = false;
    std::vector<QDBusMessage> unanswered;
    int taken = 0;
};

} // namespace velm::testing

/*
 * Runs a private D-Bus session as a child process and points this process's environment at it.
 * start() launches a shell inside the bus that prints the bus address and its own pid, then turns
 * into the daemon or a sleep. The address goes into the environment, and the pid is what stop()
 * signals later. The keyring form also waits until the secrets service has its name.
 */
#pragma once

// A desktop keyring of the test's own: dbus-run-session with gnome-keyring-daemon's secrets
// component, unlocked with a fixed password, in a temporary home, made the session bus of this
// process (and so of the processes it starts). Start it before anything asks for the session bus.
// With the bare form the bus runs without any service to start, so nothing answers for secrets.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/types.h>

namespace velm::testing {

class KeyringSession {
public:
    enum Form { keyring, bareBus };

    ~KeyringSession() { stop(); }

    // On false, *error holds the reason, so the pointer must be valid. A child that was already
    // launched may still be running then; stop() or the destructor ends it.
    bool start(QString *error, Form form = keyring)
    {
        if (!home.isValid()) {
            *error = QStringLiteral("no temporary home");
            return false;
        }
        const QString runtime = home.filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        // The XDG rules ask for a runtime directory that its owner alone can use.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        QStringList arguments;
        QString command = QStringLiteral("exec gnome-keyring-daemon --foreground --unlock --components=secrets");
        // The configuration lists no service directory, so the bus has nothing to activate on
        // request. The sleep keeps the bus up, as dbus-run-session ends with its command.
        if (form == bareBus) {
            const QString config = home.filePath(QStringLiteral("bus.conf"));
            QFile file(config);
            if (!file.open(QIODevice::WriteOnly)
                || file.write("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                              "<auth>EXTERNAL</auth><policy context=\"default\">"
                              "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                              "<allow own=\"*\"/></policy></busconfig>")
                       < 0) {
                *error = QStringLiteral("the bus configuration was not written");
                return false;
            }
            file.close();
            arguments << QStringLiteral("--config-file=") + config;
            command = QStringLiteral("exec sleep 3600");
        }
        // exec keeps the process id, so the number echoed by $$ is later that of the daemon or the
        // sleep.
        arguments << QStringLiteral("--") << QStringLiteral("sh") << QStringLiteral("-c")
                  << QStringLiteral("echo \"$DBUS_SESSION_BUS_ADDRESS\"; echo $$; ") + command;
        session.setProcessEnvironment(environment);
        session.start(QStringLiteral("dbus-run-session"), arguments);
        if (!session.waitForStarted()) {
            *error = QStringLiteral("dbus-run-session did not start; scripts/install-deps installs dbus");
            return false;
        }
        // The daemon reads the password from standard input up to its end, so the channel has to
        // be closed after it.
        session.write("velmora-test");
        session.closeWriteChannel();
        QByteArray lines;
        const QDeadlineTimer deadline(20000);
        while (lines.count('\n') < 2 && !deadline.hasExpired()) {
            session.waitForReadyRead(200);
            lines += session.readAllStandardOutput();
        }
        // Two whole lines split into three parts, the last one empty. Fewer parts mean that an
        // address or a pid is missing.
        const QList<QByteArray> parts = lines.split('\n');
        if (parts.size() < 3) {
            *error = QStringLiteral("dbus-run-session named no bus: %1").arg(QString::fromUtf8(session.readAllStandardError()));
            return false;
        }
        address = parts[0].trimmed();
        pid = parts[1].trimmed().toLongLong();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        if (form == bareBus)
            return true;
        // Secrets asked for before the daemon owns its name would start a second one.
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("keyringwait"));
        bool up = false;
        while (!up && !deadline.hasExpired()) {
            up = bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
            if (!up)
                QThread::msleep(50);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("keyringwait"));
        if (!up)
            *error = QStringLiteral("gnome-keyring-daemon did not come up; scripts/install-deps installs gnome-keyring: %1")
                         .arg(QString::fromUtf8(session.readAllStandardError()));
        return up;
    }

    // Ending the command lets dbus-run-session take its bus down by itself; killing it outright is
    // the fallback after 10 seconds. A second call finds no process and returns.
    void stop()
    {
        if (session.state() == QProcess::NotRunning)
            return;
        // kill() with 0 would signal the whole process group of the test, so a pid that was not
        // read is left out.
        if (pid > 0)
            ::kill(pid_t(pid), SIGTERM);
        if (!session.waitForFinished(10000)) {
            session.kill();
            session.waitForFinished();
        }
    }

    QByteArray address;

private:
    // Declared before session, so the directory is removed only after the process object is gone.
    QTemporaryDir home;
    QProcess session;
    qint64 pid = 0;
};

} // namespace velm::testing

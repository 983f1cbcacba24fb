#pragma once

// The real program started by a test on an X server of its own, with folders and a keyring bus of
// the test's own, and driven from outside: its controls found over AT-SPI by atspi_driver.py, as a
// screen reader finds them, keys and clicks through xdotool. Shared by the end-to-end tests of the
// program's flows that restart it.

#include "tests/apps/windows/xwindows.h"
#include "tests/keyringsession.h"
#include "windowtestbed.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <initializer_list>

#include <signal.h>

namespace velm::testing::program {

using namespace velm::testing::xwindows;

inline QString programPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(VELMORA_PROGRAM_FROM_TESTS));
}

// The first of the tools a program check needs that is neither on the PATH nor executable at the
// path given, or an empty text when all are there.
inline QString missingTool(std::initializer_list<const char *> tools)
{
    for (const char *tool : tools) {
        const QString name = QString::fromLatin1(tool);
        if (QStandardPaths::findExecutable(name).isEmpty() && !QFileInfo(name).isExecutable())
            return name;
    }
    return {};
}

inline qint64 windowPid(const QString &window)
{
    return QString::fromLatin1(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowpid"), window}).output)
        .trimmed()
        .toLongLong();
}

// The program's visible top-level windows.
inline QStringList windowsOf(qint64 pid)
{
    const Run found = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                       QStringLiteral("--pid"), QString::number(pid)});
    return QString::fromLatin1(found.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Files under folder (skipping the named sub-folders) that hold any of the words, with the word.
inline QStringList filesHolding(const QString &folder, const QList<QByteArray> &words, const QStringList &skipped = {})
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (std::any_of(skipped.begin(), skipped.end(),
                        [&](const QString &sub) { return relative.startsWith(sub + QLatin1Char('/')); }))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        for (const QByteArray &word : words)
            if (bytes.contains(word))
                found << path + QStringLiteral(": ") + QString::fromLatin1(word);
    }
    return found;
}

// The program as the test starts it, and every later start of it the test found by its windows:
// whatever ends a test early, none of them is left running.
struct ProgramRun {
    QProcess velmora;
    QList<qint64> started;
    ~ProgramRun()
    {
        for (qint64 pid : std::as_const(started))
            ::kill(pid_t(pid), SIGKILL);
        velmora.kill();
        velmora.waitForFinished();
    }
};

inline bool start(ProgramRun &run, const QProcessEnvironment &environment, const QString &output)
{
    run.velmora.setProcessEnvironment(environment);
    run.velmora.setProcessChannelMode(QProcess::MergedChannels);
    run.velmora.setStandardOutputFile(output, QIODevice::Append);
    run.velmora.start(programPath(), {});
    return run.velmora.waitForStarted();
}

// The keyring's own session bus, and the accessibility bus on it, which the program and the driver
// use. False with the reason in error when either didn't start.
inline bool startBuses(velm::testing::KeyringSession &keyring, QProcess &atspi, QString &error)
{
    if (!keyring.start(&error))
        return false;
    atspi.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
    if (!atspi.waitForStarted()) {
        error = QStringLiteral("scripts/install-deps installs at-spi2-core");
        return false;
    }
    // The program asks the launcher for the accessibility bus once, at start, and gives up on
    // accessibility for the whole run if no answer comes; on a loaded machine the launcher may
    // still be starting that bus. Ask it ourselves first and start nothing until it answers.
    const QString connection = QStringLiteral("a11ywait");
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(keyring.address), connection);
    const QDeadlineTimer deadline(60000);
    QString answer;
    while (answer.isEmpty() && !deadline.hasExpired() && atspi.state() == QProcess::Running) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusMessage reply = bus.call(call, QDBus::Block, int(std::max<qint64>(deadline.remainingTime(), 1)));
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            answer = reply.arguments().constFirst().toString();
        else
            QThread::msleep(50);
    }
    QDBusConnection::disconnectFromBus(connection);
    if (answer.isEmpty()) {
        error = QStringLiteral("at-spi-bus-launcher gave no accessibility bus within a minute");
        return false;
    }
    return true;
}

inline void stopAccessibilityBus(QProcess &atspi)
{
    atspi.terminate();
    if (!atspi.waitForFinished(5000)) {
        atspi.kill();
        atspi.waitForFinished();
    }
}

// The folders one run of the program keeps everything in, under its base folder, beside "data".
inline const QStringList &runFolders()
{
    static const QStringList folders{QStringLiteral("home"), QStringLiteral("config"), QStringLiteral("share"),
                                     QStringLiteral("cache"), QStringLiteral("tmp")};
    return folders;
}

// The program's environment for a run whose folders are under base, on the display, with the
// keyring's bus as both its session and its system bus; the storage is this PC.
inline QProcessEnvironment environment(const QString &display, const QString &base, const QByteArray &busAddress)
{
    const QDir folder(base);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_DATA_DIR"), folder.filePath(QStringLiteral("data")));
    velm::app::testbed::chooseThisPc(folder.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("HOME"), folder.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("TMPDIR"), folder.filePath(QStringLiteral("tmp")));
    // No logind here: the system bus is the test's own bus, where nobody owns its name.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromUtf8(busAddress));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(busAddress));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=true"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display);
    for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "VELMORA_SELF_TEST", "XDG_SESSION_ID"})
        env.remove(QLatin1String(name));
    // X11's keymap library hands strndup a buffer that is not NUL-terminated.
    QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    asan.replace(QStringLiteral("strict_string_checks=1"), QStringLiteral("strict_string_checks=0"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), asan);
    return env;
}

// Runs the driver's steps; the texts it read, or the reason it failed in error.
inline QStringList drive(const QJsonArray &steps, QString &error)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VELMORA_ATSPI_DRIVER), QStringLiteral("Velmora"),
                  QString::fromUtf8(QJsonDocument(steps).toJson(QJsonDocument::Compact))});
    if (!python.waitForFinished(240000)) {
        python.kill();
        python.waitForFinished();
        error = QStringLiteral("the driver did not finish");
        return {};
    }
    const QJsonDocument answer = QJsonDocument::fromJson(python.readAllStandardOutput());
    if (!answer.isObject()) {
        error = QStringLiteral("the driver failed: ") + QString::fromUtf8(python.readAllStandardError());
        return {};
    }
    const QJsonObject object = answer.object();
    if (object.contains(QLatin1String("error"))) {
        QStringList seen;
        for (const QJsonValue &line : object.value(QLatin1String("seen")).toArray())
            seen << line.toString();
        error = object.value(QLatin1String("error")).toString() + QStringLiteral("; on the bus: ") +
                seen.join(QStringLiteral("; "));
        return {};
    }
    QStringList read;
    for (const QJsonValue &text : object.value(QLatin1String("read")).toArray())
        read << text.toString();
    return read;
}

// A control for the driver: its role, and its name, whole or as "prefix" or "contains".
inline QJsonObject find(const QString &role, const QString &name, const QString &match = {})
{
    QJsonObject find{{QStringLiteral("role"), role}, {QStringLiteral("name"), name}};
    if (!match.isEmpty())
        find.insert(QStringLiteral("match"), match);
    return find;
}

inline QJsonObject step(const QString &what, const QJsonValue &value)
{
    return QJsonObject{{what, value}};
}

} // namespace velm::testing::program

#pragma once

// A screen reader's bus is the session bus: a test that reads the program over AT-SPI starts a
// session bus of its own (by running itself again under dbus-run-session), the accessibility bus
// on it, and an X server, so that nothing of the desktop it runs on is read or changed.

#include "tests/xserver.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <unistd.h>
#include <vector>

namespace velm::testing {

// Runs a pyatspi script over this program (the script's arguments follow the program's name) while
// the program goes on answering it; the script's JSON answer lands in out. False, with the reason
// in error, when the script can't run, doesn't finish in two minutes, fails or answers an error.
inline bool walkOverAtspi(const QString &script, const QString &applicationName, const QStringList &arguments,
                          QJsonObject &out, QString &error)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{script, applicationName} + arguments);
    if (!python.waitForStarted(10000)) {
        error = QStringLiteral("/usr/bin/python3 did not start: %1").arg(python.errorString());
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (python.state() != QProcess::NotRunning && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (python.state() != QProcess::NotRunning) {
        python.kill();
        python.waitForFinished();
        error = QStringLiteral("the script did not finish");
        return false;
    }
    const QByteArray output = python.readAllStandardOutput();
    const QJsonDocument document = QJsonDocument::fromJson(output);
    if (python.exitCode() != 0 || !document.isObject()) {
        error = QStringLiteral("the script failed (%1): %2 %3")
                    .arg(python.exitCode())
                    .arg(QString::fromUtf8(output), QString::fromUtf8(python.readAllStandardError()));
        return false;
    }
    out = document.object();
    if (out.contains(QLatin1String("error"))) {
        error = out.value(QLatin1String("error")).toString();
        return false;
    }
    // Let the program take in what the script changed before the test looks.
    QCoreApplication::processEvents();
    return true;
}

template <class Test>
int runOnOwnAccessibilityBus(int argc, char **argv, const QString &applicationName)
{
    if (qgetenv("VELMORA_ATSPI_BUS") != "own") {
        qputenv("VELMORA_ATSPI_BUS", "own");
        std::vector<char *> arguments{const_cast<char *>("dbus-run-session"), const_cast<char *>("--")};
        for (int i = 0; i < argc; ++i)
            arguments.push_back(argv[i]);
        arguments.push_back(nullptr);
        execvp("dbus-run-session", arguments.data());
        qCritical("dbus-run-session could not be run; scripts/install-deps installs dbus");
        return 1;
    }
    XServer server;
    if (!server.running()) {
        qCritical("%s", qPrintable(server.error()));
        return 1;
    }
    QProcess launcher;
    launcher.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
    if (!launcher.waitForStarted()) {
        qCritical("/usr/libexec/at-spi-bus-launcher did not start; scripts/install-deps installs at-spi2-core");
        return 1;
    }
    QThread::sleep(1);
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(applicationName);
        Test test;
        result = QTest::qExec(&test, argc, argv);
    }
    launcher.terminate();
    if (!launcher.waitForFinished(5000)) {
        launcher.kill();
        launcher.waitForFinished();
    }
    return result;
}

} // namespace velm::testing

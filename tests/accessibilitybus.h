#pragma once

// A screen reader's bus is the session bus: a test that reads the program over AT-SPI starts a
// session bus of its own (by running itself again under dbus-run-session), the accessibility bus
// on it, and an X server, so that nothing of the desktop it runs on is read or changed.

#include "tests/xserver.h"

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <unistd.h>
#include <vector>

namespace velm::testing {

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

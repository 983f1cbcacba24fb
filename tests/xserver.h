#pragma once

// An X server of the test's own (Xvfb), for the tests that need what only a real display gives:
// the primary selection, the accessibility bridge. It waits until the server listens, and sets
// DISPLAY and QT_QPA_PLATFORM=xcb for the QApplication made after it.

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTest>
#include <QThread>

namespace velm::testing {

class XServer {
public:
    XServer()
    {
        // A server that never takes a client is replaced by a new one; see answers().
        for (int attempt = 0; attempt < 3 && display_.isEmpty(); ++attempt)
            start();
    }

    ~XServer() { stop(); }

    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    bool running() const { return !display_.isEmpty(); }
    QString display() const { return display_; }
    QString error() const { return error_; }

private:
    void stop()
    {
        if (server_.state() == QProcess::NotRunning)
            return;
        server_.terminate();
        if (!server_.waitForFinished(5000)) {
            server_.kill();
            server_.waitForFinished();
        }
    }

    // Xvfb can name its display before it takes clients there: a program started on it too early
    // fails at once with "could not connect to display". A client that opens the display and reads
    // it says it is there.
    static bool answers(const QString &display)
    {
        const QString probe = QStandardPaths::findExecutable(QStringLiteral("xdpyinfo"));
        if (probe.isEmpty())
            return true;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            QProcess client;
            client.setStandardOutputFile(QProcess::nullDevice());
            client.setStandardErrorFile(QProcess::nullDevice());
            client.start(probe, {QStringLiteral("-display"), display});
            if (client.waitForFinished(10000) && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0)
                return true;
            QThread::msleep(200);
        }
        return false;
    }

    void start()
    {
        stop();
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            error_ = QStringLiteral("Xvfb is missing; scripts/install-deps installs it");
            return;
        }
        // Xvfb picks a free display itself and writes its number once it listens, so two tests
        // starting at once never race for one number.
        // -noreset: by default the server resets when its last client leaves, and the reset drops
        // every connection it has accepted but not yet set up. A test that polls the display with
        // short clients (xdotool, xdpyinfo) while the program starts could then see the program
        // fail at once with "could not connect to display"; on a loaded machine its connection
        // often falls in that gap.
        server_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!server_.waitForStarted()) {
            error_ = QStringLiteral("Xvfb did not start: %1").arg(server_.errorString());
            return;
        }
        QElapsedTimer timer;
        timer.start();
        while (server_.state() == QProcess::Running && !server_.canReadLine() && timer.elapsed() < 20000)
            server_.waitForReadyRead(200);
        const QString number = QString::fromLatin1(server_.readLine()).trimmed();
        bool ok = false;
        number.toInt(&ok);
        if (server_.state() == QProcess::Running && ok) {
            if (!answers(QLatin1Char(':') + number)) {
                error_ = QStringLiteral("the X server on :%1 took no client").arg(number);
                stop();
                return;
            }
            display_ = QLatin1Char(':') + number;
            qputenv("DISPLAY", display_.toUtf8());
            qputenv("QT_QPA_PLATFORM", "xcb");
            return;
        }
        error_ = QStringLiteral("no X server could be started");
    }

    QProcess server_;
    QString display_;
    QString error_;
};

// The main of a test class that needs a real display: its own server, then the application.
template <typename Test>
int runOnOwnXServer(int argc, char **argv)
{
    XServer server;
    if (!server.running()) {
        qCritical("%s", qPrintable(server.error()));
        return 1;
    }
    QApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace velm::testing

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

namespace velm::testing {

class XServer {
public:
    XServer()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            error_ = QStringLiteral("Xvfb is missing; scripts/install-deps installs it");
            return;
        }
        // Xvfb picks a free display itself and writes its number once it listens, so two tests
        // starting at once never race for one number.
        server_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp")});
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
            display_ = QLatin1Char(':') + number;
            qputenv("DISPLAY", display_.toUtf8());
            qputenv("QT_QPA_PLATFORM", "xcb");
            return;
        }
        error_ = QStringLiteral("no X server could be started");
    }

    ~XServer()
    {
        if (server_.state() == QProcess::NotRunning)
            return;
        server_.terminate();
        if (!server_.waitForFinished(5000)) {
            server_.kill();
            server_.waitForFinished();
        }
    }

    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    bool running() const { return !display_.isEmpty(); }
    QString display() const { return display_; }
    QString error() const { return error_; }

private:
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

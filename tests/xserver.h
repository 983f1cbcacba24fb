#pragma once

// An X server of the test's own (Xvfb), for the tests that need what only a real display gives:
// the primary selection, the accessibility bridge. It picks a free display number, waits until
// the server listens, and sets DISPLAY and QT_QPA_PLATFORM=xcb for the QApplication made after it.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>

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
        for (int number = 90 + int(QCoreApplication::applicationPid() % 100); number < 400; ++number) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) ||
                QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            server_.start(xvfb, {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"), QStringLiteral("0"),
                                 QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!server_.waitForStarted()) {
                error_ = QStringLiteral("Xvfb did not start: %1").arg(server_.errorString());
                return;
            }
            QElapsedTimer timer;
            timer.start();
            while (server_.state() == QProcess::Running && timer.elapsed() < 5000 &&
                   !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
                QThread::msleep(50);
            // Another test may have taken the number between the look and the start.
            if (server_.state() == QProcess::Running) {
                display_ = QStringLiteral(":%1").arg(number);
                qputenv("DISPLAY", display_.toUtf8());
                qputenv("QT_QPA_PLATFORM", "xcb");
                return;
            }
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

} // namespace velm::testing

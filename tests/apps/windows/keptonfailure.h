#pragma once

// What a test of the real program on an X server of its own leaves behind when a check fails: the
// program's output, a picture of the screen and the list of its windows with their titles, copied
// to a folder that outlives the test's temporary one, so that the next failure explains itself.
// Put one on the stack after the X server; it looks when it goes out of scope.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace velm::testing {

class KeptOnFailure {
public:
    KeptOnFailure(QString display, QStringList logs) : display_(std::move(display)), logs_(std::move(logs)) {}
    ~KeptOnFailure()
    {
        if (!QTest::currentTestFailed())
            return;
        const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                                   .filePath(QStringLiteral("velmora-failures/%1-%2-%3")
                                                 .arg(QString::fromLatin1(QTest::currentTestFunction()))
                                                 .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")))
                                                 .arg(QCoreApplication::applicationPid()));
        if (!QDir().mkpath(folder))
            return;
        for (const QString &log : logs_)
            QFile::copy(log, QDir(folder).filePath(QFileInfo(log).fileName()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        const auto save = [&](const QString &program, const QStringList &arguments, const QString &file) {
            QProcess process;
            process.setProcessEnvironment(env);
            process.setStandardOutputFile(QDir(folder).filePath(file));
            process.start(program, arguments);
            process.waitForFinished(20000);
        };
        save(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}, QStringLiteral("windows.txt"));
        save(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")},
             QStringLiteral("screen.png"));
        qWarning("the program's output and the screen are kept in %s", qPrintable(folder));
    }

    KeptOnFailure(const KeptOnFailure &) = delete;
    KeptOnFailure &operator=(const KeptOnFailure &) = delete;

private:
    QString display_;
    QStringList logs_;
};

} // namespace velm::testing

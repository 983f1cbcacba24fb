#pragma once

// The program checks of the harness: the real Velmora program, run by a Python driver beside the
// tests that judges it from outside and exits 0 when every check holds.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QTest>

namespace velm::testing {

inline QString velmoraProgramPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(VELMORA_PROGRAM_FROM_TESTS));
}

// Runs the driver with the program's path and the arguments; the test fails with the driver's
// output unless it ends with 0 within the time.
inline void runProgramDriver(const char *driver, const QStringList &arguments, int milliseconds)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/usr/bin/python3"),
                  QStringList{QString::fromLocal8Bit(driver), velmoraProgramPath()} + arguments);
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
    const bool finished = process.waitForFinished(milliseconds);
    if (!finished)
        process.kill();
    const QByteArray output = process.readAll();
    QVERIFY2(finished, output.constData());
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, output.constData());
}

} // namespace velm::testing

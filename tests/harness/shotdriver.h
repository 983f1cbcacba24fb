#pragma once

// What the tests that judge the real program's screenshot kinds from outside share: the program
// beside the test programs, and a Python driver run over it for one kind.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTest>

namespace velm::testing::shots {

inline QString programPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(VELMORA_PROGRAM_FROM_TESTS));
}

// Runs "python3 DRIVER PROGRAM KIND" for up to 1,700 s; the test fails with the driver's output
// unless it ends normally with 0.
inline void driveKind(const QString &driverScript, const QString &kind)
{
    QProcess driver;
    driver.setProcessChannelMode(QProcess::MergedChannels);
    driver.start(QStringLiteral("/usr/bin/python3"), {driverScript, programPath(), kind});
    QVERIFY2(driver.waitForStarted(), qPrintable(driver.errorString()));
    const bool finished = driver.waitForFinished(1'700'000);
    if (!finished)
        driver.kill();
    const QByteArray output = driver.readAll();
    QVERIFY2(finished, output.constData());
    QVERIFY2(driver.exitStatus() == QProcess::NormalExit && driver.exitCode() == 0, output.constData());
}

} // namespace velm::testing::shots

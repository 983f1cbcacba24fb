// The persistence self-test and the screenshot mode as a script runs them: the real Velmora program on an X server of the
// test's own, started again for each run by the Python driver beside this file.
#include "tests/testmain.h"
#include "tests/xserver.h"

#include <QDir>
#include <QProcess>
#include <QTest>

namespace tst_selftestprogram {

QString programPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(VELMORA_PROGRAM_FROM_TESTS));
}

class TestSelfTestProgram : public QObject {
    Q_OBJECT

    void drive(const QString &what)
    {
        QProcess driver;
        driver.setProcessChannelMode(QProcess::MergedChannels);
        driver.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(VELMORA_SELFTEST_DRIVER), programPath(), what});
        QVERIFY2(driver.waitForStarted(), qPrintable(driver.errorString()));
        const bool finished = driver.waitForFinished(1'500'000);
        if (!finished)
            driver.kill();
        const QByteArray output = driver.readAll();
        QVERIFY2(finished, output.constData());
        QVERIFY2(driver.exitStatus() == QProcess::NormalExit && driver.exitCode() == 0, output.constData());
    }

private slots:
    // Write, then verify in a new process; the refusals; nothing of the user's touched.
    void writeThenVerify() { drive(QStringLiteral("pair")); }
    // A write run killed at any moment leaves a library that opens, and that verifies or names one failure.
    void killedWrites() { drive(QStringLiteral("kill")); }
    // A screenshot run leaves its sample storage and settings in the data folder, and neither it nor
    // the self-test reaches the Secret Service.
    void screenshotRunStaysInItsFolder() { drive(QStringLiteral("shots")); }
};

int selfTestProgramMain(int argc, char **argv)
{
    return velm::testing::runOnOwnXServer<TestSelfTestProgram>(argc, argv);
}
VELM_TEST_OWN_MAIN(selfTestProgramMain)

#include "tst_selftestprogram.moc"

} // namespace tst_selftestprogram

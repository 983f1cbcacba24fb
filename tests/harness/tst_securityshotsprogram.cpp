// The look, vault, hrsm and account screenshot kinds as a documentation build runs them: the real Velmora
// program, judged from outside by the Python driver beside this file (network namespace, private
// session bus, the sample secrets nowhere on disk, the homes unchanged, the pictures' sizes and
// colours, the account kind's pairing codes read back by zbarimg).
#include "tests/testmain.h"

#include <QDir>
#include <QProcess>
#include <QTest>

namespace tst_securityshotsprogram {

QString programPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(VELMORA_PROGRAM_FROM_TESTS));
}

class TestSecurityShotsProgram : public QObject {
    Q_OBJECT

    void drive(const QString &kind)
    {
        QProcess driver;
        driver.setProcessChannelMode(QProcess::MergedChannels);
        driver.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(VELMORA_SECURITYSHOTS_DRIVER), programPath(), kind});
        QVERIFY2(driver.waitForStarted(), qPrintable(driver.errorString()));
        const bool finished = driver.waitForFinished(1'700'000);
        if (!finished)
            driver.kill();
        const QByteArray output = driver.readAll();
        QVERIFY2(finished, output.constData());
        QVERIFY2(driver.exitStatus() == QProcess::NormalExit && driver.exitCode() == 0, output.constData());
    }

private slots:
    void look() { drive(QStringLiteral("look")); }
    void vault() { drive(QStringLiteral("vault")); }
    void highRisk() { drive(QStringLiteral("hrsm")); }
    void account() { drive(QStringLiteral("account")); }
};

VELM_TEST_MAIN(TestSecurityShotsProgram)

#include "tst_securityshotsprogram.moc"

} // namespace tst_securityshotsprogram

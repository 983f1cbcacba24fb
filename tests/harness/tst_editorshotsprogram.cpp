// The paper, tables and vim screenshot kinds as a documentation build runs them: the real Velmora
// program, judged from outside by the Python driver beside this file (exit code, the number of
// pictures, pngcheck and identify).
#include "tests/testmain.h"

#include <QDir>
#include <QProcess>
#include <QTest>

namespace tst_editorshotsprogram {

QString programPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(VELMORA_PROGRAM_FROM_TESTS));
}

class TestEditorShotsProgram : public QObject {
    Q_OBJECT

    void drive(const QString &kind)
    {
        QProcess driver;
        driver.setProcessChannelMode(QProcess::MergedChannels);
        driver.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(VELMORA_EDITORSHOTS_DRIVER), programPath(), kind});
        QVERIFY2(driver.waitForStarted(), qPrintable(driver.errorString()));
        const bool finished = driver.waitForFinished(1'700'000);
        if (!finished)
            driver.kill();
        const QByteArray output = driver.readAll();
        QVERIFY2(finished, output.constData());
        QVERIFY2(driver.exitStatus() == QProcess::NormalExit && driver.exitCode() == 0, output.constData());
    }

private slots:
    void paper() { drive(QStringLiteral("paper")); }
    void tables() { drive(QStringLiteral("tables")); }
    void vim() { drive(QStringLiteral("vim")); }
};

VELM_TEST_MAIN(TestEditorShotsProgram)

#include "tst_editorshotsprogram.moc"

} // namespace tst_editorshotsprogram

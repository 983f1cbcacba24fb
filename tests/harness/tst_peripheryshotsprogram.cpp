// The clipboard, text and signatures screenshot kinds as a documentation build runs them: the real
// Velmora program with its PDF helper beside it, judged from outside by the Python driver beside this
// file (ImageMagick, pngcheck, poppler, Pillow).
#include "tests/testmain.h"

#include <QDir>
#include <QProcess>
#include <QTest>

namespace tst_peripheryshotsprogram {

QString programPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(VELMORA_PROGRAM_FROM_TESTS));
}

class TestPeripheryShotsProgram : public QObject {
    Q_OBJECT

    void drive(const QStringList &arguments)
    {
        QProcess driver;
        driver.setProcessChannelMode(QProcess::MergedChannels);
        driver.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(VELMORA_PERIPHERYSHOTS_DRIVER), programPath()} + arguments);
        QVERIFY2(driver.waitForStarted(), qPrintable(driver.errorString()));
        const bool finished = driver.waitForFinished(1'700'000);
        if (!finished)
            driver.kill();
        const QByteArray output = driver.readAll();
        QVERIFY2(finished, output.constData());
        QVERIFY2(driver.exitStatus() == QProcess::NormalExit && driver.exitCode() == 0, output.constData());
    }

private slots:
    void clipboard() { drive({QStringLiteral("clipboard")}); }
    void text() { drive({QStringLiteral("text")}); }
    void signatures() { drive({QStringLiteral("signatures")}); }
    // The card against the program started normally on an X server of its own.
    void textAgainstTheScreen() { drive({QStringLiteral("--screen"), QStringLiteral("text")}); }
};

VELM_TEST_MAIN(TestPeripheryShotsProgram)

#include "tst_peripheryshotsprogram.moc"

} // namespace tst_peripheryshotsprogram

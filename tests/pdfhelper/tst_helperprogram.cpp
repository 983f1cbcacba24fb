#include "pdffixtures.h"
#include "tests/testmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace tst_helperprogram {

// The built VelmoraPdf driven over its pipes by peer.py, which speaks the protocol with Python's
// struct and json and reads the pictures with Pillow.
class TestHelperProgram : public QObject {
    Q_OBJECT

private slots:
    void peerDrivesTheProgram();
};

void TestHelperProgram::peerDrivesTheProgram()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const char *kind : {"text", "encrypt 4", "encrypt 6", "security", "pages 12000", "noise"}) {
        QString name = QLatin1String(kind);
        name.replace(QLatin1Char(' '), QLatin1Char('-'));
        QVERIFY(velm::testing::makePdf(QLatin1String(kind), folder.filePath(name + QStringLiteral(".pdf"))));
    }
    const QString helper =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral(VELMORA_PDF_FROM_TESTS));
    QVERIFY2(QFileInfo(helper).isExecutable(), qPrintable(helper));
    QString peer = velm::testing::makePdfsScript();
    peer.replace(QStringLiteral("make_pdfs.py"), QStringLiteral("peer.py"));
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(QStringLiteral("/usr/bin/python3"), {peer, helper, folder.path()});
    QVERIFY(python.waitForFinished(240000));
    const QByteArray failures = python.readAllStandardOutput();
    QVERIFY2(python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0, failures.constData());
}

VELM_TEST_GUILESS_MAIN(TestHelperProgram)

#include "tst_helperprogram.moc"

} // namespace tst_helperprogram

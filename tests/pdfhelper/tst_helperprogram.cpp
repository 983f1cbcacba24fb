/*
 * Tests the built helper as a separate process, once through a Python peer and once from C++. The
 * C++ comparison sends framed JSON requests, waits for each answer before sending the next, and
 * holds it against what the document layer computes in this process for the same file. Both tests
 * write their PDF files into a temporary folder first, and the comparison adds files from corpora
 * on disk.
 */
#include "document/framing.h"
#include "pdffixtures.h"
#include "pdfhelper/pdfdocument.h"
#include "tests/testmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
    void confinedAnswersMatchTheDocumentLayer();
};

namespace {

// The path is taken relative to the test executable's folder, so the working directory doesn't
// matter.
QString helperProgram()
{
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QStringLiteral(VELMORA_PDF_FROM_TESTS));
}

// One exchange with the helper; an empty object when it said nothing more (it ended).
QJsonObject ask(QProcess &helper, const QJsonObject &request)
{
    helper.write(velm::webclip::frameMessage(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    QByteArray received;
    // Output can still be waiting after the helper has ended, so the loop goes on until that is
    // used up as well.
    while (helper.state() == QProcess::Running || helper.bytesAvailable() > 0) {
        received += helper.readAllStandardOutput();
        if (received.size() >= 4) {
            // The length comes first as four bytes, lowest first: 5, 1, 0, 0 means 5 + 256 = 261,
            // and the answer is complete at 265 bytes. The casts to quint8 keep bytes above 127
            // from turning negative where char is signed.
            const quint32 length = quint32(quint8(received[0])) | quint32(quint8(received[1])) << 8 |
                                   quint32(quint8(received[2])) << 16 | quint32(quint8(received[3])) << 24;
            // A partial frame stays in the buffer for the next round. Bytes after the frame would
            // be lost with it, so this relies on one answer to each request.
            if (received.size() >= qsizetype(length) + 4)
                return QJsonDocument::fromJson(received.mid(4, length)).object();
        }
        // Gives up after 60 seconds of silence, which the caller sees as the same empty object as
        // an ended helper.
        if (!helper.waitForReadyRead(60000) && helper.bytesAvailable() == 0)
            break;
    }
    return {};
}

} // namespace

// The confined program and the document layer in this unconfined process give the same
// answers over the helper's files, the fuzz corpus, the signing fixture and the signer's corpus:
// nothing the helper needs to open, measure, draw or read a page is refused it, fonts the pages
// name and memory made executable included.
void TestHelperProgram::confinedAnswersMatchTheDocumentLayer()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QStringList files;
    for (const char *kind : {"text", "encrypt 4", "dense 2", "sizes", "noise"}) {
        QString name = QLatin1String(kind);
        // "encrypt 4" becomes encrypt-4.pdf; the loop below picks the password by that word in the
        // path.
        name.replace(QLatin1Char(' '), QLatin1Char('-'));
        files << folder.filePath(name + QStringLiteral(".pdf"));
        QVERIFY(velm::testing::makePdf(QLatin1String(kind), files.last()));
    }
    const QDir corpus(QStringLiteral(VELMORA_FUZZ_CORPUS "/pdfdocument"));
    for (const QString &name : corpus.entryList(QDir::Files))
        files << corpus.filePath(name);
    files << QDir(QStringLiteral(VELMORA_FUZZ_CORPUS))
                 .absoluteFilePath(QStringLiteral("../../../fixtures/signatures/pdf/document.pdf"));
    // The signer's corpus: cairo's, img2pdf's and pikepdf's files with pictures, every rotation,
    // object and cross-reference streams, and damaged tables.
    const QString corpusFolder = folder.filePath(QStringLiteral("signing"));
    QVERIFY(QDir().mkpath(corpusFolder));
    QProcess corpusScript;
    corpusScript.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(VELMORA_SIGNING_CORPUS), corpusFolder});
    QVERIFY(corpusScript.waitForFinished(240000));
    QVERIFY2(corpusScript.exitCode() == 0, corpusScript.readAllStandardError().constData());
    const QJsonArray signing = QJsonDocument::fromJson(corpusScript.readAllStandardOutput()).array();
    // Keeps an empty or unparsable listing from passing as a corpus with nothing to compare.
    QVERIFY(signing.size() > 30);
    for (const QJsonValue &entry : signing)
        files << entry.toObject().value(QStringLiteral("path")).toString();

    // One process serves all the files, so each open also follows whatever the earlier files left
    // behind in it.
    QProcess helper;
    helper.setStandardErrorFile(QProcess::nullDevice());
    helper.start(helperProgram(), {});
    QVERIFY(helper.waitForStarted(10000));
    int drawn = 0;
    int readable = 0;
    for (const QString &file : files) {
        const QByteArray password = file.contains(QLatin1String("encrypt")) ? "user pass" : "";
        // The render and text requests below name a page but no file, so they depend on this open
        // having come first. Base64 carries the password's bytes through JSON unchanged.
        const QJsonObject opened = ask(
            helper, {{"op", "open"}, {"path", file}, {"password", QString::fromLatin1(password.toBase64())}});
        QVERIFY2(!opened.isEmpty(), qPrintable(file));
        const auto document = velm::pdf::readPdfFile(file, password, nullptr);
        // A file that neither side can open counts as agreement and is then skipped.
        QCOMPARE(opened.value("ok").toBool(), bool(document));
        if (!document)
            continue;
        ++readable;
        const QJsonArray pages = opened.value("pages").toArray();
        QCOMPARE(pages.size(), qsizetype(document->pageCount()));
        // At most the first three pages are compared, which bounds the time spent on long
        // documents.
        for (int page = 0; page < std::min(document->pageCount(), 3); ++page) {
            const QSizeF size = document->pageSize(page);
            QCOMPARE(pages.at(page).toArray().at(0).toDouble(), size.width());
            // Must stay equal to the width and height in the request below, or the two pictures
            // differ in size.
            const QSize pixels(120, 160);
            const QJsonObject drawing =
                ask(helper, {{"op", "render"}, {"page", page}, {"width", 120}, {"height", 160}});
            const QImage expected = document->render(page, pixels);
            // A page the document layer can't draw must be refused by the helper too.
            QCOMPARE(drawing.value("ok").toBool(), !expected.isNull());
            if (!expected.isNull()) {
                const QImage got = QImage::fromData(
                    QByteArray::fromBase64(drawing.value("png").toString().toLatin1()), "PNG");
                // Decoding a PNG may give another pixel format than rendering does, so both are
                // brought to one format before the pixels are compared.
                QCOMPARE(got.convertToFormat(QImage::Format_RGB32),
                         expected.convertToFormat(QImage::Format_RGB32));
                ++drawn;
            }
            const QJsonObject text = ask(helper, {{"op", "text"}, {"page", page}});
            QVERIFY(text.value("ok").toBool());
            QCOMPARE(text.value("text").toString(), document->text(page));
            // Only the number of lines is compared here, not their places.
            QCOMPARE(text.value("lines").toArray().size(), document->textLines(page).size());
        }
    }
    qInfo("compared %d files (%d of them readable, %d from the signer's corpus), %d pages drawn",
          int(files.size()), readable, int(signing.size()), drawn);
    // The comparisons above also pass when both sides fail alike, so a minimum of drawn pages
    // shows that real drawing took place.
    QVERIFY(drawn >= 60);
    // The end of its input is what tells the helper to stop; it must then exit by itself with code
    // 0.
    helper.closeWriteChannel();
    QVERIFY(helper.waitForFinished(30000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);
}

// Writes the files peer.py works on, then gives it the helper's path and the folder. The peer's
// exit code decides the result, and its standard output becomes the failure message.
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
    // Only the file name is swapped, so peer.py has to lie in the same folder as make_pdfs.py.
    peer.replace(QStringLiteral("make_pdfs.py"), QStringLiteral("peer.py"));
    QProcess python;
    // Errors go straight to the test's own error output, while standard output is still captured
    // for the message below.
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(QStringLiteral("/usr/bin/python3"), {peer, helper, folder.path()});
    QVERIFY(python.waitForFinished(240000));
    const QByteArray failures = python.readAllStandardOutput();
    QVERIFY2(python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0, failures.constData());
}

VELM_TEST_GUILESS_MAIN(TestHelperProgram)

#include "tst_helperprogram.moc"

} // namespace tst_helperprogram

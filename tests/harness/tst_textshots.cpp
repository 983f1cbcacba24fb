// The attachment-search pictures: the inspection report as poppler reads it, the sample notes, three
// pictures even when the jobs can't read the PDF, and nothing added when the report can't be written.
#include "harness/textshots.h"
#include "store/core/library.h"
#include "tests/harness/shotfixture.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace tst_textshots {

using namespace velm;
namespace shots = velm::testing::shots;

// Runs a command line tool to its end and returns its standard output read as UTF-8. A tool that
// can't start, runs longer than 60 seconds or exits with a code other than 0 gives a null string,
// so the callers' contains checks fail and no separate error path is needed.
QString popplerOutput(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60'000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

class TestTextShots : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Handed to freshLibrary, and read again afterwards to build the name of the database file.
    int libraries = 0;

    // Sorted, so a comparison doesn't depend on the order in which scopeNotes lists the notes.
    QStringList titles(store::Library &library) const
    {
        QStringList found;
        for (const store::NoteSummary &note : library.scopeNotes(store::Scope{}))
            found.append(note.title);
        found.sort();
        return found;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        shots::keepSettingsIn(dir);
    }

    // Writes the report alone, without a library, and reads it back with tools that share no code
    // with the writer.
    void theReportAsPopplerReadsIt()
    {
        const QString path = dir.filePath("report.pdf");
        QVERIFY(app::writeInspectionPdf(path));
        const QString info = popplerOutput("pdfinfo", {path});
        QVERIFY2(info.contains(QRegularExpression("Title:\\s+Quay 7 inspection report\\n")), qPrintable(info));
        QVERIFY2(info.contains(QRegularExpression("Pages:\\s+1\\n")), qPrintable(info));
        // A4 is 210 x 297 mm, about 595.28 x 841.89 points at 72 to the inch. The optional
        // decimals accept a width printed as 595 as well as 595.276.
        QVERIFY2(info.contains(QRegularExpression("Page size:\\s+595(\\.\\d+)? x 842(\\.\\d+)? pts \\(A4\\)")),
                 qPrintable(info));
        // The last argument "-" sends the text to standard output, the only stream popplerOutput
        // returns.
        const QString text = popplerOutput("pdftotext", {"-layout", path, "-"});
        for (const char *words : {"Quay 7 inspection report", "Mooring rings: all present", "bollard 17", "Berth 6",
                                  "port engineer"})
            QVERIFY2(text.contains(QString::fromLatin1(words)), qPrintable(text));
    }

    void aReportThatCantBeWrittenAddsNothing()
    {
        const std::unique_ptr<store::Library> library = shots::freshLibrary(dir, libraries);
        const QStringList before = titles(*library);
        // Nothing creates this folder, so the report has nowhere to go. The variable holds for the
        // whole process, which is why the next test sets its own.
        qputenv("VELMORA_DATA_DIR", dir.filePath("no/such/folder").toLocal8Bit());
        QTemporaryDir out;
        QCOMPARE(app::textScreenshots(*library, QString(), out.path(), [](QWidget &) {}), 1);
        QCOMPARE(titles(*library), before);
        QVERIFY(shots::readablePictures(out.path()).isEmpty());
    }

    void picturesEvenWhenTheJobsFail()
    {
        // No PDF helper sits beside the test program, so the report's jobs can't succeed here; the
        // whole road with the helper is the program's own run.
        const QString data = dir.filePath("data");
        // The folder has to exist before the run, or this test would end like the one above, with
        // no report written.
        QVERIFY(QDir().mkpath(data));
        qputenv("VELMORA_DATA_DIR", data.toLocal8Bit());
        const std::unique_ptr<store::Library> library = shots::freshLibrary(dir, libraries);
        // Built after freshLibrary has run, so the number is the one the counter holds for this
        // library.
        const QString databasePath = dir.filePath(QStringLiteral("library%1.sqlite3").arg(libraries));
        QTemporaryDir out;
        // Has to be announced before the call that logs it. QtTest also fails the test if the
        // warning doesn't come, so this line checks that no job was still running.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^text screenshots: jobs queued \\d+, running 0, "));
        int looked = 0;
        // The result is 1 although all three pictures are written: the failed jobs count as one
        // failure and don't stop the sequence.
        QCOMPARE(app::textScreenshots(*library, databasePath, out.path(), [&looked](QWidget &) { ++looked; }), 1);
        QCOMPARE(looked, 1);
        QCOMPARE(shots::readablePictures(out.path()),
                 (QStringList{"text-pdf-card.png", "text-search-phrase.png", "text-search.png"}));
        for (const QString &name : shots::readablePictures(out.path()))
            QCOMPARE(shots::pictureSize(out.filePath(name)), QSize(1360, 860));
        // The report is gone from the data folder afterwards; the checks at the end find its bytes
        // in the library.
        QVERIFY(!QFile::exists(QDir(data).filePath("Quay 7 inspection.pdf")));
        QCOMPARE(titles(*library), (QStringList{"Groceries", "Paint order", "Quay 7 paperwork"}));

        // Without the note the lambda gives an empty array, and the size check below stops the
        // test before a block is indexed.
        const QJsonArray blocks = [&] {
            for (const store::NoteSummary &note : library->scopeNotes(store::Scope{}))
                if (note.title == "Quay 7 paperwork")
                    return library->note(note.id).document.toJson().value("content").toArray();
            return QJsonArray();
        }();
        QCOMPARE(blocks.size(), 4);
        QCOMPARE(blocks[0].toObject().value("attrs").toObject().value("level").toInt(), 1);
        const QJsonObject attrs = blocks[2].toObject().value("attrs").toObject();
        QCOMPARE(attrs.value("filename").toString(), QStringLiteral("Quay 7 inspection.pdf"));
        // Follows the attachment from the block's resourceId to the resource, and from its sha256
        // to the stored bytes.
        const std::optional<store::Resource> pdf = library->resource(attrs.value("resourceId").toString());
        QVERIFY(pdf);
        const std::optional<QByteArray> bytes = library->fileBytes(pdf->sha256);
        QVERIFY(bytes && bytes->startsWith("%PDF-"));
    }
};

VELM_TEST_MAIN(TestTextShots)

#include "tst_textshots.moc"

} // namespace tst_textshots

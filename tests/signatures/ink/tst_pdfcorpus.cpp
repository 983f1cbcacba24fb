/*
 * Runs the PDF reader and the incremental writer over a corpus that a Python script generates, and
 * judges them by independent tools. initTestCase fills the corpus list that both tests then walk
 * through. One test compares page count, boxes and rotation with pdfinfo; the other appends
 * objects to each unencrypted file and has qpdf check the structure and pikepdf read the values
 * back. Both open files through openPages, which falls back to a rebuilding scan.
 */
#include "signatures/ink/incrementalwriter.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace tst_pdfcorpus {

using namespace velm::ink::pdf;

// Holds two corners, whereas the reader's pages give an origin and a size. Values stay at zero if
// pdfinfo prints no line for the page.
struct PageInfo {
    double box[4] = {0, 0, 0, 0}; // x1 y1 x2 y2 of the CropBox as pdfinfo shows it
    int rotate = 0;
};

// Returns standard output followed by standard error, so that a failed check can show the tool's
// messages. The exit code is -1 after a crash; callers that judge by the text alone leave the
// pointer out.
QByteArray runTool(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(240000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput() + process.readAllStandardError();
}

// pdfinfo (poppler) is the oracle of page count, boxes and rotation.
QList<PageInfo> pdfinfoPages(const QString &path)
{
    const QByteArray summary = runTool("pdfinfo", {path});
    const QRegularExpression countLine(QStringLiteral("Pages:\\s+(\\d+)"));
    // Without a match the captured text is empty and converts to 0. The empty list returned then
    // makes pagesMatchPdfinfo fail instead of comparing nothing.
    const int count = countLine.match(QString::fromLatin1(summary)).captured(1).toInt();
    QList<PageInfo> pages(count);
    if (count == 0)
        return pages;
    // The page range is given explicitly so that pdfinfo prints box and rotation lines for every
    // page.
    const QString text = QString::fromLatin1(runTool("pdfinfo", {"-box", "-f", "1", "-l", QString::number(count), path}));
    const QRegularExpression cropLine(QStringLiteral("Page\\s+(\\d+) CropBox:\\s+(\\S+)\\s+(\\S+)\\s+(\\S+)\\s+(\\S+)"));
    const QRegularExpression rotLine(QStringLiteral("Page\\s+(\\d+) rot:\\s+(\\d+)"));
    for (auto it = cropLine.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        // pdfinfo counts pages from 1 and the list from 0: a line for page 2 with rot 90 sets
        // entry 1.
        PageInfo &page = pages[match.captured(1).toInt() - 1];
        for (int i = 0; i < 4; ++i)
            page.box[i] = match.captured(2 + i).toDouble();
    }
    for (auto it = rotLine.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        pages[match.captured(1).toInt() - 1].rotate = match.captured(2).toInt();
    }
    return pages;
}

// The signer's order: the file as its table says, and rebuilt by a scan when its pages cannot be read.
std::vector<PdfFile::Page> openPages(const QByteArray &data, std::unique_ptr<PdfFile> &file)
{
    // The caller owns the file through the reference, because it needs it later for its flags and
    // for the writer.
    file = std::make_unique<PdfFile>(data, false);
    try {
        return file->pages();
    } catch (const Unreadable &) {
        // The reader may already have rebuilt the table on its own. A second scan would bring
        // nothing new then, so the exception goes on to the caller.
        if (file->rebuilt)
            throw;
    }
    file = std::make_unique<PdfFile>(data, true);
    return file->pages();
}

// Makes three pages of different sizes: A4, Letter in landscape, and 100 x 150 mm in portrait.
// Size and orientation are set before newPage because they take effect with the page that is
// started next.
void writeQtPdf(const QString &path)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    painter.fillRect(QRect(100, 100, 400, 200), Qt::black);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageOrientation(QPageLayout::Landscape);
    writer.newPage();
    painter.fillRect(QRect(100, 100, 200, 400), Qt::blue);
    writer.setPageSize(QPageSize(QSizeF(100, 150), QPageSize::Millimeter));
    writer.setPageOrientation(QPageLayout::Portrait);
    writer.newPage();
    painter.drawLine(0, 0, 300, 300);
    // Completes the PDF, which must be whole on disk before the corpus script starts.
    painter.end();
}

class PdfCorpusTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // One object per file: path, original, and the encrypted and damaged flags. It is filled once
    // in initTestCase and only read afterwards.
    QJsonArray m_corpus;

private slots:
    // Qt Test calls this once before the other tests and skips them if it fails. The Qt-made PDF
    // is written first, so it is already in the folder that the script gets.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        writeQtPdf(m_dir.filePath("qpdfwriter.pdf"));
        const QString script = QFINDTESTDATA("makecorpus.py");
        QVERIFY(!script.isEmpty());
        int exitCode = -1;
        QProcess python;
        python.start("/usr/bin/python3", {script, m_dir.path()});
        QVERIFY(python.waitForFinished(240000));
        const QByteArray output = python.readAllStandardOutput();
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        Q_UNUSED(exitCode);
        m_corpus = QJsonDocument::fromJson(output).array();
        // Unparsable output gives an empty array. Without this check the loops of both tests would
        // have nothing to do and would pass.
        QVERIFY(m_corpus.size() > 30);
    }

    void pagesMatchPdfinfo()
    {
        int damaged = 0;
        for (const QJsonValue &value : std::as_const(m_corpus)) {
            const QJsonObject entry = value.toObject();
            const QString path = entry["path"].toString();
            QFile in(path);
            QVERIFY(in.open(QIODevice::ReadOnly));
            const QByteArray data = in.readAll();
            // For an encrypted file only its detection is tested; its pages are not read.
            if (entry["encrypted"].toBool()) {
                QVERIFY2(PdfFile(data, false).encrypted(), qPrintable(path));
                continue;
            }
            std::unique_ptr<PdfFile> file;
            std::vector<PdfFile::Page> pages;
            try {
                pages = openPages(data, file);
            } catch (const Unreadable &) {
                QFAIL(qPrintable(path + " is unreadable"));
            }
            QVERIFY2(!file->encrypted(), qPrintable(path));
            // A damaged copy must have gone through the scan, since reading it by its table would
            // mean that it does not exercise the rebuild.
            if (entry["damaged"].toBool()) {
                QVERIFY2(file->rebuilt, qPrintable(path));
                ++damaged;
            }
            // pdfinfo reads the entry's original and not the path opened above, so a damaged copy
            // is measured against the pages of its source.
            const QList<PageInfo> expected = pdfinfoPages(entry["original"].toString());
            QVERIFY2(!expected.isEmpty(), qPrintable(path));
            QVERIFY2(pages.size() == std::size_t(expected.size()), qPrintable(path));
            for (qsizetype i = 0; i < expected.size(); ++i) {
                const PdfFile::Page &page = pages[std::size_t(i)];
                // Turns origin and size into corners: a box of 10, 20, 300, 400 becomes 10, 20,
                // 310, 420.
                const double ours[4] = {page.box[0], page.box[1], page.box[0] + page.box[2], page.box[1] + page.box[3]};
                for (int k = 0; k < 4; ++k) {
                    // pdfinfo prints two decimals, which can be off by 0.005, so the limit lies
                    // just above that.
                    QVERIFY2(std::fabs(ours[k] - expected[i].box[k]) < 0.006,
                             qPrintable(QStringLiteral("%1 page %2 box %3: %4 against %5")
                                            .arg(path)
                                            .arg(i + 1)
                                            .arg(k)
                                            .arg(ours[k])
                                            .arg(expected[i].box[k])));
                }
                QVERIFY2(page.rotate == expected[i].rotate,
                         qPrintable(QStringLiteral("%1 page %2 rotation").arg(path).arg(i + 1)));
            }
        }
        // Guards against a corpus in which the damaged copies have silently dropped out.
        QVERIFY(damaged >= 11);
    }

    // A rewritten first page and 100 new objects appended to every file: qpdf checks the result and
    // finds each object where the table says, the original stays a prefix, pikepdf reads the values.
    void appendedFilesPassQpdf()
    {
        // The two lists run in parallel: firsts[i] is the number of the first object added to
        // written[i].
        QStringList written;
        QStringList firsts;
        for (const QJsonValue &value : std::as_const(m_corpus)) {
            const QJsonObject entry = value.toObject();
            if (entry["encrypted"].toBool())
                continue;
            const QString path = entry["path"].toString();
            QFile in(path);
            QVERIFY(in.open(QIODevice::ReadOnly));
            const QByteArray data = in.readAll();
            std::unique_ptr<PdfFile> file;
            std::vector<PdfFile::Page> pages;
            try {
                pages = openPages(data, file);
            } catch (const Unreadable &) {
                QFAIL(qPrintable(path + " is unreadable"));
            }
            IncrementalWriter writer(*file);
            Dict page = pages.at(0).dict;
            page.set("VelmTest", Value::fromString("rewritten"));
            // Writing under the page's own number and generation makes the new version replace the
            // old one for readers.
            writer.writeObject(pages.at(0).number, pages.at(0).generation, Value::fromDict(page));
            // Has to be read before the loop, as adding objects moves it on. The script looks for
            // object first + i with the value i.
            const qint64 first = writer.nextNumber;
            for (int i = 0; i < 100; ++i) {
                Dict dict;
                dict.set("VelmIndex", Value::fromInteger(i));
                writer.add(Value::fromDict(dict));
            }
            QByteArray result;
            writer.finish(result);
            QVERIFY(result.startsWith(data));
            // The form follows what the reader found.
            const QByteArray update = result.mid(data.size());
            // The keyword must stand on a line of its own. The line break in front keeps
            // startxref, which ends every update, from counting as a table.
            const bool classic = update.contains("\nxref\n") || update.startsWith("xref\n");
            QVERIFY2(classic == (!file->xrefIsStream && !file->rebuilt), qPrintable(path));
            // /Prev links to the older table, so it is expected only when the reader could use
            // that table.
            QCOMPARE(update.contains("/Prev "), !file->rebuilt);

            const QString out = path + ".appended";
            QFile target(out);
            QVERIFY(target.open(QIODevice::WriteOnly));
            target.write(result);
            // Flushes the data to disk before qpdf opens the file.
            target.close();
            int exitCode = -1;
            const QByteArray check = runTool("qpdf", {"--check", out}, &exitCode);
            // A damaged copy keeps its broken objects (a cut table's remains), which qpdf warns about (3).
            QVERIFY2(exitCode == 0 || (exitCode == 3 && entry["damaged"].toBool()), check.constData());
            const QByteArray xref = runTool("qpdf", {"--show-xref", out}, &exitCode);
            QVERIFY2(exitCode == 0 || exitCode == 3, xref.constData());
            for (const auto &[number, object] : writer.written) {
                // Builds the text qpdf prints for an object, such as 12/0: uncompressed; offset =
                // 3456. Offsets count from the start of the whole file and not of the update.
                const QByteArray line = QByteArray::number(number) + "/" + QByteArray::number(object.generation)
                                        + ": uncompressed; offset = " + QByteArray::number(object.offset);
                QVERIFY2(xref.contains(line), qPrintable(path + ": " + QString::fromLatin1(line)));
            }
            written << out;
            firsts << QString::number(first);
        }
        // One Python run checks all files. It follows the first child of each Kids array down to
        // the first page, which must carry the rewritten entry.
        const auto python = velm::testing::runPython(
            "import sys, pikepdf\n"
            "args = sys.argv[1:]\n"
            "for path, first in zip(args[0::2], args[1::2]):\n"
            "    with pikepdf.open(path) as pdf:\n"
            "        first = int(first)\n"
            "        for i in range(100):\n"
            "            assert int(pdf.get_object((first + i, 0)).VelmIndex) == i, path\n"
            "        page = pdf.Root.Pages\n"
            "        while page.get('/Kids') is not None:\n"
            "            page = page.Kids[0]\n"
            "        assert str(page.VelmTest) == 'rewritten', path\n"
            "print('ok')\n",
            [&] {
                QStringList arguments;
                // Interleaves path and number, as the script takes every second argument for each.
                for (qsizetype i = 0; i < written.size(); ++i)
                    arguments << written[i] << firsts[i];
                return arguments;
            }());
        QVERIFY2(python.ok, qPrintable(python.error));
        // The script prints ok only after the last file, so an early stop cannot pass.
        QCOMPARE(python.output.trimmed(), QByteArray("ok"));
    }
};

VELM_TEST_MAIN(PdfCorpusTest)

#include "tst_pdfcorpus.moc"

} // namespace tst_pdfcorpus

// The local job performer on real files and on PDFs served by a stand-in for the helper that
// plays a script: each kind of file gets its method and text, caps hold before anything is
// parsed, and each failure comes out with its kind and text.
#include "jobs/runner/jobperformer.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace tst_localperformer {

using velm::jobs::ExtractedText;
using velm::jobs::JobFailure;
using velm::jobs::LocalPerformer;
using velm::store::ClaimedJob;

namespace {

// Reads every picture as the same words and remembers the sizes it was handed.
class FakeRecognizer : public velm::jobs::TextRecognizer {
public:
    // Lives behind a shared pointer because the performer takes ownership of the recognizer. The
    // test keeps its own pointer to the same state, so it can set the flags beforehand and read
    // the recorded sizes afterwards.
    struct State {
        bool available = true;
        int maxDimension = 4096;
        bool fails = false;
        QList<QSize> seen;
    };
    explicit FakeRecognizer(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }
    bool available() override { return m_state->available; }
    QString recognize(const QImage &image) override
    {
        // A null picture or an unavailable engine gives empty text and leaves no entry in the list
        // of sizes, so that list counts real attempts at recognition.
        if (image.isNull() || !m_state->available)
            return {};
        // Recorded before the failure below is raised, so a failing attempt counts as well.
        m_state->seen.append(image.size());
        // The code comes back in the failure text as hexadecimal digits without a prefix:
        // pictureFailures expects "recognition failed: 80004005".
        if (m_state->fails)
            throw velm::jobs::RecognitionError(0x80004005u);
        return QStringLiteral("words seen in the picture");
    }
    int maxImageDimension() override { return m_state->maxDimension; }

private:
    std::shared_ptr<State> m_state;
};

// Builds the claimed job a test hands to the performer. The name given here is independent of the
// path on disk, which is passed separately, and the default kind "file" is the one for neither
// pictures nor PDFs. The thumbnail tests use the same job, although its kind says extract_text.
ClaimedJob jobFor(const QString &fileName, const QString &kind = QStringLiteral("file"), const QString &mime = {})
{
    ClaimedJob job;
    job.id = 7;
    job.kind = QStringLiteral("extract_text");
    job.subject = QString(64, QLatin1Char('a'));
    job.attempts = 1;
    job.fileKind = kind;
    job.fileName = fileName;
    job.mimeType = mime;
    return job;
}

// Replaces whatever an earlier test or row left at the path. Empty bytes count as success, since 0
// written equals a size of 0, and the file is closed on return, so the performer reads complete
// contents.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs Debian's Python with the script; true when it ended well.
bool runPython(const QString &script, const QStringList &arguments = {})
{
    const velm::testing::PythonRun run = velm::testing::runPython(script, arguments);
    // The caller sees just true or false, so the script's error is logged here; noquote keeps its
    // line breaks readable.
    if (!run.ok)
        qWarning().noquote() << run.error;
    return run.ok;
}

// Turns a failure into one comparable string, the kind's number before the text: "0 unreadable",
// "1 missing", "2 no-ocr-language", "3 pdf-worker" or "4 stopped". A run that returns normally
// gives "no failure". Exceptions of other types pass through and are not mistaken for an expected
// outcome.
QString failureOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const JobFailure &failure) {
        return QStringLiteral("%1 %2").arg(failure.kind).arg(failure.text);
    }
    return QStringLiteral("no failure");
}

// Gives opening and later calls the same time limit and keeps the performer's defaults for the
// other options. Tests with a hanging helper pass 1500 ms so that they don't wait the full 15
// seconds for each time-out.
velm::jobs::PdfWorkerClient::Options quick(int callTimeoutMs = 15000)
{
    velm::jobs::PdfWorkerClient::Options options = LocalPerformer::defaultOptions();
    options.openTimeoutMs = callTimeoutMs;
    options.callTimeoutMs = callTimeoutMs;
    return options;
}

// A page whose text layer holds nothing but white space. It is not empty, so the tests also show
// that such a page counts as having no text and is sent to the recognizer.
QJsonObject scanPage()
{
    return QJsonObject{{QStringLiteral("text"), QStringLiteral(" \n ")}};
}

// The number is part of the text, so an expected result shows which pages were read, which were
// skipped and in what order.
QJsonObject textPage(int number)
{
    return QJsonObject{{QStringLiteral("text"), QStringLiteral("This is the text layer of page %1.").arg(number)}};
}

// Lines of text drawn black on white in DejaVu Sans at the pixel size.
QImage drawnPage(const QStringList &lines, int pixelSize)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    const QFontMetrics metrics(font);
    // At 150 dpi, 1240 x 1754 pixels come to 8.27 x 11.69 inches, an A4 page. img2pdf takes the
    // page size from the resolution stored in the picture, which is why the dots per metre are
    // set: 150 / 0.0254 is about 5906.
    QImage image(1240, 1754, QImage::Format_RGB32);
    image.setDotsPerMeterX(5906); // 150 dpi
    image.setDotsPerMeterY(5906);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(100, 150 + i * metrics.height() * 2, lines.at(i));
    return image;
}

// Lets two texts be compared by their characters alone. pdftotext lays out lines in its own way
// and ends pages with a form feed, which isSpace also covers.
QString nonSpace(const QString &text)
{
    QString kept;
    for (const QChar c : text) {
        if (!c.isSpace())
            kept.append(c);
    }
    return kept;
}

// Returns the tool's standard output. A tool that can't start, takes over two minutes or exits
// with an error gives a text in angle brackets instead, so a comparison with the expected output
// fails and shows the reason.
QByteArray runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return QByteArray("<") + program.toUtf8() + " failed: " + process.readAllStandardError() + '>';
    return process.readAllStandardOutput();
}

// Drawn into the scanned page and then searched for in the recognised text, so both sides of that
// test stay in step.
const QStringList scanLines{QStringLiteral("Minutes of the garden committee"),
                            QStringLiteral("The roses need water every morning"),
                            QStringLiteral("Budget approved for new tulip bulbs")};

} // namespace

// Most tests build a performer with the scripted helper and the fake recognizer, run one file
// through it and compare method and text, or the string from failureOf. The temporary directory is
// shared by all tests and rows, and several reuse a file name, so a test writes its own file
// before it reads it.
class TestLocalPerformer : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Replaced by init before each test and data row. Flags have to be set through this pointer
    // after init has run; a performer built earlier keeps the state it was given.
    std::shared_ptr<FakeRecognizer::State> ocr;

    // Builds a new performer on each call, with a recognizer that shares the current ocr state.
    // For a PDF, call scriptedPdf first, so that the script is in place when the helper starts.
    std::unique_ptr<LocalPerformer> performer(const velm::jobs::PdfWorkerClient::Options &options = quick())
    {
        return std::make_unique<LocalPerformer>(QStringLiteral(VELMORA_SCRIPTED_PDF_HELPER),
                                                std::make_unique<FakeRecognizer>(ocr), options);
    }

    // A PDF job whose pages the stand-in serves from the script.
    ClaimedJob scriptedPdf(const QJsonObject &script)
    {
        const QString path = dir.filePath(QStringLiteral("script.json"));
        writeFile(path, QJsonDocument(script).toJson());
        // A child process gets its environment when it starts, so this has to be set before the
        // helper is launched. The variable and the script file stay in place until the next call
        // replaces them.
        qputenv("SCRIPTED_PDF", QFile::encodeName(path));
        return jobFor(QStringLiteral("scan.pdf"), QStringLiteral("pdf"), QStringLiteral("application/pdf"));
    }

    // Writes a small file so that the path exists. Its bytes hold no pages: what the tests expect
    // to read comes from the script named by scriptedPdf.
    QString pdfPath() const
    {
        const QString path = dir.filePath(QStringLiteral("file.pdf"));
        writeFile(path, "%PDF-1.4 stand-in");
        return path;
    }

private slots:
    // Qt Test calls this before every data row too, so recorded sizes and changed flags don't leak
    // from one row into the next.
    void init() { ocr = std::make_shared<FakeRecognizer::State>(); }

    void filesGiveTheirText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("text");
        // Spaces at the ends of lines, the carriage returns and the blank line between the two all
        // disappear. QTest stores a plain literal as a QString, so the bytes need an explicit
        // QByteArray to match their column's type.
        QTest::newRow("text") << "notes.txt" << QByteArray("  first line \r\n\r\nsecond line\n") << "text"
                              << "first line\nsecond line";
        QTest::newRow("empty text") << "empty.txt" << QByteArray() << "none" << "";
        // White space alone counts as no text: the method is "none", just as for the empty file,
        // and not "text".
        QTest::newRow("blank text") << "blank.txt" << QByteArray(" \n\t\n") << "none" << "";
        // The title and the script are left out, heading and paragraph get a line each, and the
        // entity is decoded.
        QTest::newRow("html") << "page.html"
                              << QByteArray("<html><head><title>x</title><script>var a;</script></head>"
                                            "<body><h1>Heading</h1><p>Body &amp; more</p></body></html>")
                              << "text" << "Heading\nBody & more";
        // \par becomes a line break, but the one at the end leaves no trailing line break in the
        // result.
        QTest::newRow("rtf") << "letter.rtf" << QByteArray("{\\rtf1\\ansi Dear reader\\par Second\\par}") << "document"
                             << "Dear reader\nSecond";
        // The contents count here, not the ending: a .doc file that starts as RTF is read as RTF.
        QTest::newRow(".doc holding RTF") << "letter.doc" << QByteArray("{\\rtf1\\ansi Hidden RTF\\par}") << "document"
                                          << "Hidden RTF";
        // These bytes are the signature of a zip's end record. An archive is a kind of file
        // without extraction, so it gives "none" and no failure, unlike the corrupt docx in
        // unreadableFilesFail.
        QTest::newRow("no extraction for a zip") << "archive.zip" << QByteArray("PK\x05\x06") << "none" << "";
    }

    void filesGiveTheirText()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, method);
        QFETCH(QString, text);
        const QString path = dir.filePath(name);
        QVERIFY(writeFile(path, bytes));
        // The empty last argument is the stop check, which stoppingEndsAPdf supplies; without one
        // the reading runs to its end.
        const ExtractedText result = performer()->extractText(path, jobFor(name), {});
        QCOMPARE(result.method, method);
        QCOMPARE(result.text, text);
    }

    void textFilesAreReadUpTo8MiB()
    {
        const QString path = dir.filePath(QStringLiteral("long.txt"));
        // 8388608 is 8 x 1024 x 1024, so the marker text starts at the first byte past the cap and
        // must not show up in the result.
        QByteArray bytes(8388608, 'a');
        bytes.append("\nafter the cap");
        QVERIFY(writeFile(path, bytes));
        const ExtractedText result = performer()->extractText(path, jobFor(QStringLiteral("long.txt")), {});
        QCOMPARE(result.method, QStringLiteral("text"));
        QVERIFY(!result.text.contains(QStringLiteral("after")));
        // The returned text has a limit of its own: over eight million letters are read, and at
        // most a million characters may come back.
        QVERIFY(result.text.size() <= 1000000);
    }

    void wordDocumentsAreRead()
    {
        const QString path = dir.filePath(QStringLiteral("report.docx"));
        QVERIFY(runPython(QStringLiteral("import docx, sys\nd = docx.Document()\nd.add_heading('Quarterly report', 1)\n"
                                         "d.add_paragraph('Sales rose in the north.')\nd.save(sys.argv[1])"),
                          {path}));
        // The heading and the paragraph each become a line, with no mark left of the heading's
        // style.
        const ExtractedText result = performer()->extractText(path, jobFor(QStringLiteral("report.docx")), {});
        QCOMPARE(result.method, QStringLiteral("document"));
        QCOMPARE(result.text, QStringLiteral("Quarterly report\nSales rose in the north."));
    }

    // Caps are checked before the package is opened: a file of zeros would be unreadable if it
    // were, and a package of 20 MB of XML would be read.
    void oversizedDocumentsGiveNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("70 MB docx") << "big.docx";
        QTest::newRow("70 MB odt") << "big.odt";
        QTest::newRow("70 MB doc") << "big.doc";
        QTest::newRow("20 MB of XML") << "xml.docx";
    }

    void oversizedDocumentsGiveNothing()
    {
        QFETCH(QString, name);
        const QString path = dir.filePath(name);
        if (name == QLatin1String("xml.docx")) {
            QVERIFY(runPython(QStringLiteral(
                                  "import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                  "z.writestr('[Content_Types].xml', '<Types/>')\n"
                                  "z.writestr('word/document.xml', '<w:document>' + ' ' * (20 * 1024 * 1024) + '</w:document>')\n"
                                  "z.close()"),
                              {path}));
            // The spaces compress to almost nothing, so this package is far below the size that
            // rules out the 70 MB files. What rules it out is the 20 MiB its XML would take when
            // unpacked.
            QVERIFY(QFileInfo(path).size() < 1024 * 1024);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Extends the new file to 70,000,000 zero bytes without building them in memory.
            QVERIFY(file.resize(70 * 1000 * 1000));
        }
        const ExtractedText result = performer()->extractText(path, jobFor(name), {});
        // A file over a cap is a normal result without text. Had a cap not held, the zeros would
        // raise a failure and the test would end there.
        QCOMPARE(result.method, QStringLiteral("none"));
        QCOMPARE(result.text, QString());
    }

    void unreadableFilesFail_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("bytes");
        // Starts with the signature of a zip entry, so it looks like a package until it is opened.
        // The picture below works the same way, with a correct PNG signature and no image data
        // behind it.
        QTest::newRow("corrupt docx") << "broken.docx" << "file" << QByteArray("PK\x03\x04 not really a zip");
        QTest::newRow("corrupt doc") << "broken.doc" << "file" << QByteArray(600, 'x');
        QTest::newRow("picture that doesn't decode") << "broken.png" << "image" << QByteArray("\x89PNG\r\n\x1a\nbroken");
    }

    void unreadableFilesFail()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        const QString path = dir.filePath(name);
        QVERIFY(writeFile(path, bytes));
        auto runner = performer();
        QCOMPARE(failureOf([&] { runner->extractText(path, jobFor(name, kind), {}); }), QStringLiteral("0 unreadable"));
    }

    void missingFilesFail()
    {
        // No other test writes this name into the shared directory, so the file really is absent.
        // Text extraction and thumbnails must report that in the same way.
        const QString path = dir.filePath(QStringLiteral("gone.txt"));
        auto runner = performer();
        QCOMPARE(failureOf([&] { runner->extractText(path, jobFor(QStringLiteral("gone.txt")), {}); }),
                 QStringLiteral("1 missing"));
        QCOMPARE(failureOf([&] { runner->makeThumbnail(path, jobFor(QStringLiteral("gone.png"), QStringLiteral("image"))); }),
                 QStringLiteral("1 missing"));
    }

    void picturesAreRecognised_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("engineMaximum");
        QTest::addColumn<QSize>("handedOver");
        // The recognizer pads small pictures itself.
        QTest::newRow("30 x 20") << QSize(30, 20) << 4096 << QSize(30, 20);
        // The longer side is brought down to 4096 and the other follows: 300 x 4096 / 6000 =
        // 204.8, with the fraction dropped. PDF pages round instead, as fittingSizes shows.
        QTest::newRow("6000 x 300 decoded at 4096") << QSize(6000, 300) << 4096 << QSize(4096, 204);
        // The engine's own maximum applies when it is smaller: 3000 becomes 1000, a third, and so
        // 1500 becomes 500.
        QTest::newRow("engine takes 1000") << QSize(3000, 1500) << 1000 << QSize(1000, 500);
    }

    void picturesAreRecognised()
    {
        QFETCH(QSize, size);
        QFETCH(int, engineMaximum);
        QFETCH(QSize, handedOver);
        ocr->maxDimension = engineMaximum;
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::white);
        const QString path = dir.filePath(QStringLiteral("picture.png"));
        QVERIFY(picture.save(path));
        const ExtractedText result = performer()->extractText(path, jobFor(QStringLiteral("picture.png"), QStringLiteral("image")), {});
        QCOMPARE(result.method, QStringLiteral("ocr"));
        QCOMPARE(result.text, QStringLiteral("words seen in the picture"));
        // Compares the whole list, so the picture must be handed over exactly once and at this
        // size.
        QCOMPARE(ocr->seen, QList<QSize>{handedOver});
    }

    void realRecognizerReadsASmallPicture()
    {
        QImage picture(30, 20, QImage::Format_RGB32);
        picture.fill(Qt::white);
        const QString path = dir.filePath(QStringLiteral("small.png"));
        QVERIFY(picture.save(path));
        // No recognizer is passed, so the performer uses its default one and the ocr state plays
        // no part. An attempt that finds no words is reported as "none", not as "ocr".
        LocalPerformer local(QStringLiteral(VELMORA_SCRIPTED_PDF_HELPER));
        // A blank picture: recognised without an error, and nothing found.
        const ExtractedText result = local.extractText(path, jobFor(QStringLiteral("small.png"), QStringLiteral("image")), {});
        QCOMPARE(result.method, QStringLiteral("none"));
        QCOMPARE(result.text, QString());
    }

    void pictureFailures_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("failure");
        // A missing language has its own kind, 2, apart from an attempt at recognition that went
        // wrong, which is kind 3.
        QTest::newRow("no OCR language") << false << false << "2 no-ocr-language";
        QTest::newRow("recognition fails") << true << true << "3 recognition failed: 80004005";
    }

    void pictureFailures()
    {
        QFETCH(bool, available);
        QFETCH(bool, fails);
        QFETCH(QString, failure);
        ocr->available = available;
        ocr->fails = fails;
        QImage picture(100, 100, QImage::Format_RGB32);
        picture.fill(Qt::white);
        const QString path = dir.filePath(QStringLiteral("picture.png"));
        QVERIFY(picture.save(path));
        auto runner = performer();
        QCOMPARE(failureOf([&] { runner->extractText(path, jobFor(QStringLiteral("p.png"), QStringLiteral("image")), {}); }),
                 failure);
    }

    // An outcome is either a failure as failureOf writes it or the method, a colon and the text.
    // One that ends with the colon checks the method alone. The last column is the number of pages
    // that reach the recognizer.
    void pdfs_data()
    {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<bool>("ocrAvailable");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("recognised");

        QJsonArray scans80;
        for (int i = 0; i < 80; ++i)
            scans80.append(scanPage());
        QJsonArray oneTextTenScans{textPage(1)};
        for (int i = 0; i < 10; ++i)
            oneTextTenScans.append(scanPage());
        QJsonArray textOnly{textPage(1), textPage(2)};
        // Twelve pages numbered from 0, of which 2, 5 and 9 hang. The first two time-outs cost
        // just their own page, while the third ends the reading, so pages 10 and 11 are missing
        // from the expected text although they would answer.
        QJsonArray timeouts;
        for (int i = 0; i < 12; ++i) {
            QJsonObject page = textPage(i);
            if (i == 2 || i == 5 || i == 9)
                page.insert(QStringLiteral("hang"), true);
            timeouts.append(page);
        }
        // A helper that dies fails the whole job, and the text already read from page 1 is not
        // returned. A page that times out is treated more mildly.
        QJsonArray secondDies{textPage(1), QJsonObject{{QStringLiteral("die"), true}}};

        // A password is an expected state of a file, so the result is "none" and not a failure,
        // whereas a corrupt PDF fails as unreadable.
        QTest::newRow("password") << QJsonObject{{"open", "password"}, {"pages", textOnly}} << true << "none:" << 0;
        QTest::newRow("corrupt") << QJsonObject{{"open", "unreadable"}} << true << "0 unreadable" << 0;
        // While a page may time out and be skipped, a time-out at opening leaves nothing to read
        // and fails the job.
        QTest::newRow("open times out") << QJsonObject{{"open", "hang"}} << true << "3 timed-out" << 0;
        QTest::newRow("helper dies at open") << QJsonObject{{"open", "die"}} << true << "3 pdf-worker" << 0;
        QTest::newRow("helper dies on a page") << QJsonObject{{"pages", secondDies}} << true << "3 pdf-worker" << 0;
        QTest::newRow("text pages")
            << QJsonObject{{"pages", textOnly}} << true
            << "pdf:This is the text layer of page 1.\nThis is the text layer of page 2." << 0;
        // Recognition stops after 50 pages of one PDF; the other 30 are left out without a
        // failure.
        QTest::newRow("80 scans, 50 recognised") << QJsonObject{{"pages", scans80}} << true << "ocr:" << 50;
        // One page with a text layer is enough for the method to be "pdf", even though ten pages
        // went through the recognizer.
        QTest::newRow("1 text page and 10 scans") << QJsonObject{{"pages", oneTextTenScans}} << true << "pdf:" << 10;
        // With no text at all, the missing language is a failure. In the next row one page has
        // text, so that text is returned and the scans are passed over.
        QTest::newRow("scans without an OCR language") << QJsonObject{{"pages", scans80}} << false << "2 no-ocr-language" << 0;
        QTest::newRow("some text without an OCR language")
            << QJsonObject{{"pages", oneTextTenScans}} << false << "pdf:This is the text layer of page 1."
            << 0;
        QTest::newRow("third time-out ends the reading")
            << QJsonObject{{"pages", timeouts}} << true
            << "pdf:This is the text layer of page 0.\nThis is the text layer of page 1.\nThis is the text layer of page "
               "3.\nThis is the text layer of page 4.\nThis is the text layer of page 6.\nThis is the text layer of "
               "page 7.\nThis is the text layer of page 8."
            << 0;
        QTest::newRow("no pages") << QJsonObject{{"pages", QJsonArray()}} << true << "none:" << 0;
    }

    void pdfs()
    {
        QFETCH(QJsonObject, script);
        QFETCH(bool, ocrAvailable);
        QFETCH(QString, outcome);
        QFETCH(int, recognised);
        ocr->available = ocrAvailable;
        const ClaimedJob job = scriptedPdf(script);
        // Helpers that hang are given up on sooner.
        const bool hangs = QJsonDocument(script).toJson().contains("hang");
        // The search for "hang" in the script finds it both as the answer to opening and as a
        // page's key. The row with three hanging pages thus waits about 4.5 seconds instead of 45.
        auto runner = performer(quick(hangs ? 1500 : 15000));
        QString got;
        const QString failure = failureOf([&] {
            const ExtractedText result = runner->extractText(pdfPath(), job, {});
            got = result.method + QLatin1Char(':') + result.text;
        });
        if (failure != QLatin1String("no failure"))
            got = failure;
        // For an outcome that names just the method, the text is cut off before the comparison.
        // When the method differs, got stays whole, so the report shows what really came back.
        if (outcome.endsWith(QLatin1Char(':')) && got.startsWith(outcome))
            got = outcome;
        QCOMPARE(got, outcome);
        QCOMPARE(ocr->seen.size(), recognised);
        for (const QSize &size : std::as_const(ocr->seen))
            QCOMPARE(size, QSize(1855, 2400)); // a letter page fitted into 2400 pixels
    }

    void stoppingEndsAPdf()
    {
        const ClaimedJob job = scriptedPdf(QJsonObject{{"pageCount", 40}, {"pageText", "Plenty of text on this page here."}});
        auto runner = performer();
        int asked = 0;
        // The check says no five times and yes on the sixth call. The count of 6 below proves that
        // it isn't asked again once it has said yes.
        QCOMPARE(failureOf([&] { runner->extractText(pdfPath(), job, [&] { return ++asked > 5; }); }),
                 QStringLiteral("4 stopped"));
        QCOMPARE(asked, 6);
    }

    void thumbnails_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("thumbnail");
        QTest::newRow("wide picture") << "image" << QSize(2000, 1000) << QSize(512, 256);
        // A picture that already fits into 512 pixels keeps its size; it is not enlarged.
        QTest::newRow("small picture") << "image" << QSize(40, 30) << QSize(40, 30);
        // The scripted page is 612 x 792 points, so the height becomes 512 and the width 612 x 512
        // / 792 = 395.6, rounded to 396.
        QTest::newRow("PDF page") << "pdf" << QSize() << QSize(396, 512);
        // Other kinds give a null image and no failure. A null QImage reports its size as 0 x 0,
        // whereas a default QSize is -1 x -1, so the zeros have to be written out.
        QTest::newRow("other file") << "file" << QSize() << QSize(0, 0);
    }

    void thumbnails()
    {
        QFETCH(QString, kind);
        QFETCH(QSize, size);
        QFETCH(QSize, thumbnail);
        QString path = dir.filePath(QStringLiteral("thumb.bin"));
        if (kind == QLatin1String("image")) {
            QImage picture(size, QImage::Format_RGB32);
            picture.fill(Qt::blue);
            path = dir.filePath(QStringLiteral("thumb.png"));
            QVERIFY(picture.save(path));
        } else if (kind == QLatin1String("pdf")) {
            // Called for what it sets up, the script and the environment variable; the job it
            // returns isn't needed, as the one below carries the kind.
            scriptedPdf(QJsonObject{{"pages", QJsonArray{textPage(1)}}});
            path = pdfPath();
        } else {
            QVERIFY(writeFile(path, "data"));
        }
        const QImage image = performer()->makeThumbnail(path, jobFor(QStringLiteral("x"), kind));
        QCOMPARE(image.size(), thumbnail);
    }

    void pdfThumbnailFailures_data()
    {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("password") << QJsonObject{{"open", "password"}} << "null";
        // A thumbnail that can't be had in time is simply left out, while extractText reports the
        // same time-out as failure 3. A dying helper is a failure in both.
        QTest::newRow("open times out") << QJsonObject{{"open", "hang"}} << "null";
        QTest::newRow("helper dies") << QJsonObject{{"open", "die"}} << "3 pdf-worker";
        QTest::newRow("render dies")
            << QJsonObject{{"pages", QJsonArray{QJsonObject{{"die", true}}}}} << "3 pdf-worker";
    }

    void pdfThumbnailFailures()
    {
        QFETCH(QJsonObject, script);
        QFETCH(QString, outcome);
        scriptedPdf(script);
        auto runner = performer(quick(1500));
        // Stays "image" if a picture comes back, which matches none of the outcomes, so an
        // unexpected thumbnail fails the row.
        QString got = QStringLiteral("image");
        const QString failure = failureOf([&] {
            if (runner->makeThumbnail(pdfPath(), jobFor(QStringLiteral("x"), QStringLiteral("pdf"))).isNull())
                got = QStringLiteral("null");
        });
        QCOMPARE(failure == QLatin1String("no failure") ? got : failure, outcome);
    }

    // The real helper on PDFs made here: a text PDF's characters are pdftotext's, a scan made by
    // img2pdf is recognised, and the preview is pdftoppm's picture of the first page.
    void realPdfsAgreeWithPoppler()
    {
        // The macro holds a path relative to the test program's directory, so the helper is found
        // whatever the working directory is.
        const QString helper =
            QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QLatin1String(VELMORA_PDF_FROM_TESTS));
        const QString textPdf = dir.filePath(QStringLiteral("written.pdf"));
        {
            // The inner block matters: the painter and then the writer are destroyed at its end,
            // which completes the PDF before anything reads it.
            QPdfWriter writer(textPdf);
            // At 72 dots per inch one painter unit is one point, so the positions below are in
            // points.
            writer.setResolution(72);
            QPainter painter(&writer);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(14);
            painter.setFont(font);
            for (int page = 0; page < 3; ++page) {
                if (page > 0)
                    writer.newPage();
                for (int line = 0; line < 5; ++line)
                    painter.drawText(60, 80 + line * 30, QStringLiteral("Page %1 line %2: the committee met at noon.").arg(page + 1).arg(line + 1));
                // Gives the picture comparison a coloured area besides the text. Its height is
                // 100, 150 and 200 on the three pages, so the first page differs from the others
                // in more than its words.
                painter.fillRect(QRect(60, 300, 200, 100 + page * 50), QColor(200, 60, 30));
            }
        }
        const QString scanPng = dir.filePath(QStringLiteral("scan.png"));
        QVERIFY(drawnPage(scanLines, 40).save(scanPng));
        const QString scanPdf = dir.filePath(QStringLiteral("scan.pdf"));
        // With -o the PDF goes to the file, so success means empty output; an error text from
        // runTool would show up here.
        QCOMPARE(runTool(QStringLiteral("img2pdf"), {scanPng, QStringLiteral("-o"), scanPdf}), QByteArray());

        LocalPerformer local(helper);
        const ClaimedJob pdfJob = jobFor(QStringLiteral("x.pdf"), QStringLiteral("pdf"), QStringLiteral("application/pdf"));
        const ExtractedText text = local.extractText(textPdf, pdfJob, {});
        QCOMPARE(text.method, QStringLiteral("pdf"));
        QCOMPARE(nonSpace(text.text), nonSpace(QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {textPdf, QStringLiteral("-")}))));

        const ExtractedText scanned = local.extractText(scanPdf, pdfJob, {});
        QCOMPARE(scanned.method, QStringLiteral("ocr"));
        for (const QString &line : scanLines)
            QVERIFY2(scanned.text.contains(line), qPrintable(scanned.text));

        for (const QString &pdf : {textPdf, scanPdf}) {
            const QImage thumbnail = local.makeThumbnail(pdf, pdfJob);
            const QString prefix = dir.filePath(QStringLiteral("poppler"));
            // -scale-to makes the longer side 512 pixels, like the performer's thumbnails, and
            // -singlefile leaves the page number out of the name, so the result is the prefix plus
            // ".png". The second PDF overwrites the first one's picture.
            runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-scale-to"), QStringLiteral("512"), QStringLiteral("-f"),
                                                 QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                                 QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, prefix});
            const QImage poppler = QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
            // Has to hold before the loops, which take their bounds from one picture and read the
            // same positions in the other.
            QCOMPARE(thumbnail.size(), poppler.size());
            const QImage ours = thumbnail.convertToFormat(QImage::Format_RGB32);
            qint64 difference = 0;
            for (int y = 0; y < ours.height(); ++y) {
                for (int x = 0; x < ours.width(); ++x) {
                    const QRgb a = ours.pixel(x, y);
                    const QRgb b = poppler.pixel(x, y);
                    difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
                }
            }
            // The mean difference per colour channel, on a scale of 0 to 255. The limit of 8 is
            // about 3 percent and leaves room for differences in smoothing. For 362 x 512 pixels
            // it allows a sum of 8 x 556,032 = 4,448,256.
            const double mean = double(difference) / (3.0 * ours.width() * ours.height());
            QVERIFY2(mean <= 8.0, qPrintable(QStringLiteral("%1: mean difference %2").arg(pdf).arg(mean)));
        }
    }

    void fittingSizes_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<int>("longest");
        QTest::addColumn<QSize>("fitted");
        // 612 x 2400 / 792 = 1854.5, rounded to 1855. This is the size pdfs expects for the pages
        // handed to the recognizer.
        QTest::newRow("letter into 2400") << QSizeF(612, 792) << 2400 << QSize(1855, 2400);
        QTest::newRow("landscape into 512") << QSizeF(842, 595) << 512 << QSize(512, 362);
        // The short side would come to 0.05 pixels; it is held at 1 so that the size stays usable
        // for a picture.
        QTest::newRow("thin stays 1") << QSizeF(10000, 1) << 512 << QSize(512, 1);
        // A page without an area gives the invalid default QSize, not 0 x 0, and so does a
        // negative size.
        QTest::newRow("empty") << QSizeF(0, 0) << 512 << QSize();
        QTest::newRow("invalid") << QSizeF(-1, -1) << 512 << QSize();
    }

    void fittingSizes()
    {
        QFETCH(QSizeF, size);
        QFETCH(int, longest);
        QFETCH(QSize, fitted);
        QCOMPARE(velm::jobs::fitSize(size, longest), fitted);
    }
};

VELM_TEST_MAIN(TestLocalPerformer)

} // namespace tst_localperformer

#include "tst_localperformer.moc"

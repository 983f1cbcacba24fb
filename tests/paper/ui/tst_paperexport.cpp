/*
 * Checks what leaves a paper note: PNG pages, a PDF, and the input handed to the Notability codec,
 * along with the page layout and the stored PNG resolution. Papers are built in memory, wrapped by
 * documentOf() and exported from a library opened anew for each test, and the results are then
 * read back by Qt and by outside tools (PIL, pdfinfo, qpdf, pdftoppm and compare). Notability
 * exports go through a codec installed for the whole process, which init() and cleanup() put back.
 * The program also has a second role: started with childVariable set, it writes one long PDF so
 * that a test can kill it midway.
 */
#include "paper/ui/paperexport.h"

#include "notability/notability.h"
#include "paper/model/erasers.h"
#include "paper/model/papers.h"
#include "paperuifixture.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <iostream>

namespace tst_paperexport {

using namespace velm::paperui;
namespace paper = velm::paper;
namespace store = velm::store;
namespace notability = velm::notability;
namespace fixture = velm::testing::paperui;

namespace {

// The full path keeps another python3 that comes first on PATH from being taken. The PNG size test
// needs this one to have PIL.
const QString python = QStringLiteral("/usr/bin/python3");
// The child of the kill test: writes a long PDF and is killed on the way.
constexpr const char *childVariable = "VELM_PAPER_EXPORT_CHILD";

// The paper is the document's only block. A document with a paragraph beside the paper isn't taken
// as a paper note, as the "paper beside text" row of nothingToExport shows.
velm::doc::Node documentOf(const paper::Paper &paper)
{
    velm::doc::Node document;
    document.type = QStringLiteral("doc");
    document.content = {paper::writePaper(paper)};
    return document;
}

// A paper with a page of each given size and nothing on it.
paper::Paper paperWithPages(const std::vector<QSizeF> &sizes)
{
    // Starting from a new letter document gives the paper its id and defaults; only the page sizes
    // are changed.
    paper::Paper paper = *paper::readPaper(*paper::paperBlock(paper::newDocument(QStringLiteral("letter"))));
    // Pages are added but never taken away, so an empty list of sizes doesn't give a paper without
    // pages. The test that needs one clears the pages itself.
    while (paper.pages.size() < sizes.size())
        paper.pages.push_back(paper::newPage(paper));
    for (std::size_t i = 0; i < sizes.size(); ++i)
        paper.pages[i].size = sizes[i];
    return paper;
}

// A thick black stroke from (x0, y) to (x1, y).
paper::InkStroke bar(const QString &id, double x0, double x1, double y)
{
    std::vector<QPointF> points;
    // There is a point every 10 units, and x1 itself is reached only when the length is a multiple
    // of 10: from 20 to 80 gives seven points, the last at 80.
    for (double x = x0; x <= x1; x += 10)
        points.emplace_back(x, y);
    paper::InkStroke stroke = fixture::stroke(id, points);
    stroke.color = QStringLiteral("#000000");
    stroke.width = 12;
    return stroke;
}

QString addPicture(store::Library &library, const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    // The plain colour lets a test check one pixel inside the drawn picture whatever its scale.
    // Its qGray is (20*11 + 90*16 + 200*5) / 32 = 83, just above the limit of 80 in darkPixels, so
    // a picture isn't counted as ink.
    image.fill(QColor(20, 90, 200));
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    return library.addResource(in, QStringLiteral("photo.png"), QStringLiteral("photo.png"), QString(), QString()).id;
}

// Moves the page's inline strokes into one sealed chunk of the library, as saving does.
void sealInk(store::Library &library, paper::PaperPage &page)
{
    // A page needs at least one inline stroke here. The page is replaced by a copy whose strokes
    // name the chunk's id, so drawing them afterwards depends on the library.
    const std::optional<std::vector<QByteArray>> payloads = paper::inlineInkPayloads(page);
    QVERIFY(payloads && !payloads->empty());
    page = paper::withInkChunk(page, library.sealInkChunk(*payloads).id);
}

// A code of -1 stands for a program that crashed. Standard output and standard error are joined in
// out, since compare prints its figure on the latter and a failing tool its reason.
struct Run {
    int code = -1;
    QString out;
};

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())};
}

// The area's last row and column are included, so QRect(30, 26, 40, 8) looks at 320 pixels. The
// area must lie inside the image.
int darkPixels(const QImage &image, const QRect &area)
{
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            dark += qGray(image.pixel(x, y)) < 80;
    return dark;
}

// Records what the paper export hands the codec and answers fixed bytes, or throws.
class FakeCodec final : public notability::Codec {
public:
    notability::ExportResult exportNote(const notability::ExportInput &input, const notability::ExportIds &ids) override
    {
        // Recorded before the failure is thrown, because notabilityFailures looks at the input of
        // refused exports too.
        given = input;
        idsGiven = bool(ids);
        if (!failure.isEmpty())
            throw notability::Failure(failure.toStdString());
        return {QByteArrayLiteral("PK fake package")};
    }
    std::unique_ptr<notability::Package> readPackage(const QString &, const notability::PackageLimits &) override
    {
        // The import half of the interface is here only so that the class can be instantiated;
        // these tests export.
        return nullptr;
    }
    notability::ImportResult importPaper(const notability::Session &, const QHash<qint32, QString> &,
                                         const notability::ImportIds &) override
    {
        return {};
    }

    // Still empty when exportNote was never called, which is how notabilityRefusesOtherNotes sees
    // that a text note is turned away before the codec.
    std::optional<notability::ExportInput> given;
    bool idsGiven = false;
    // When not empty, exportNote throws this text, which is expected to come back word for word as
    // the export's error.
    QString failure;
};

// Many pages of many inline strokes, so that writing the PDF takes a while.
velm::doc::Node longDocument()
{
    // 120 pages of 60 strokes make 7200 strokes, each with 58 points.
    paper::Paper paper = paperWithPages(std::vector<QSizeF>(120, QSizeF(612, 792)));
    // One stroke made once and moved down the page: making each anew is slow under the sanitizers.
    const paper::InkStroke line = bar(QStringLiteral("e0000000-0000-4000-8000-000000000000"), 20, 590, 10);
    int n = 0;
    for (paper::PaperPage &page : paper.pages) {
        for (int row = 0; row < 60; ++row) {
            paper::InkStroke copy = line;
            // The counter is raised before use and padded to twelve digits, so the ids run from
            // ...000000000001 to ...000000007200 and none repeats the zero id of the stroke
            // copied.
            copy.id = QStringLiteral("e0000000-0000-4000-8000-%1").arg(++n, 12, 10, QLatin1Char('0'));
            // Only the transform differs between copies. The last row is moved by 59 * 13 = 767,
            // which puts its line at y 777, still on a page 792 high.
            copy.m = paper::Affine{1, 0, 0, 1, 0, row * 13.0};
            page.objects.push_back(copy);
        }
    }
    return documentOf(paper);
}

// The child's whole run. It makes its own QApplication, so paperexportMain has to branch here
// before making one.
int runChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The variable holds the library's path and the PDF's path with a bar between them, as
    // aKilledExportLeavesNoFile writes it.
    const QStringList parts = qEnvironmentVariable(childVariable).split(u'|');
    auto library = store::Library::open(parts.at(0));
    const velm::doc::Node document = longDocument();
    // Said only once the document is built, so what follows is the export itself. std::endl
    // flushes; in a pipe the word could otherwise sit in the buffer while the parent waits for it.
    std::cout << "exporting" << std::endl;
    return exportPdf(*library, QStringLiteral("Long"), document, parts.at(1), nullptr) ? 0 : 1;
}

} // namespace

// The libraries of the whole run lie in dir, each in a file of its own, while out is an empty
// folder for each test's exports. Because dir is declared first it is removed last, after the
// library inside it has been closed.
class TestPaperExport : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Numbers the library files. Init runs before each data row too, so each row starts from an
    // empty library.
    int opened = 0;
    std::unique_ptr<store::Library> library;
    std::unique_ptr<QTemporaryDir> out;

    QString storeNote(const QString &title, const paper::Paper &paper)
    {
        return library->createNote(QString(), title, store::prepareNote(documentOf(paper))).id;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // A plain QSettings finds its store by these two names, so resolutionSetting writes under
        // the tests' names.
        QCoreApplication::setOrganizationName(QStringLiteral("VelmoraTests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_paperexport"));
    }

    void init()
    {
        library = store::Library::open(dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened)));
        out = std::make_unique<QTemporaryDir>();
        // With no codec installed the build's own is used, as the last row of notabilityFailures
        // relies on.
        notability::installCodec(nullptr);
    }

    // A FakeCodec lives on the stack of its test, so the pointer to it must be gone once the test
    // returns. Cleanup also runs when a check has ended the test early.
    void cleanup() { notability::installCodec(nullptr); }

    void nothingToExport_data()
    {
        QTest::addColumn<velm::doc::Node>("document");
        velm::doc::Node text;
        text.type = QStringLiteral("doc");
        text.content = {fixture::paragraphs({QStringLiteral("Just words")})};
        QTest::newRow("rich text") << text;
        // The size given here doesn't matter: the helper can't make a paper with no pages, so they
        // are cleared afterwards.
        paper::Paper empty = paperWithPages({QSizeF(612, 792)});
        empty.pages.clear();
        QTest::newRow("paper without pages") << documentOf(empty);
        velm::doc::Node unreadable = documentOf(paperWithPages({QSizeF(612, 792)}));
        // Without its id the block no longer reads as a paper, and the user is told the same as
        // for a note that has no pages.
        unreadable.content.front().attrs->remove(QStringLiteral("id"));
        QTest::newRow("unreadable paper") << unreadable;
        velm::doc::Node twoBlocks = documentOf(paperWithPages({QSizeF(612, 792)}));
        twoBlocks.content.push_back(fixture::paragraphs({QStringLiteral("after")}).front());
        QTest::newRow("paper beside text") << twoBlocks;
    }

    void nothingToExport()
    {
        QFETCH(velm::doc::Node, document);
        QVERIFY(!paperOf(document));
        QString error;
        QVERIFY(exportPng(*library, document, out->path(), QStringLiteral("Note"), 150, &error).isEmpty());
        QCOMPARE(error, QStringLiteral("This note has no pages."));
        error.clear();
        const QString pdf = out->filePath(QStringLiteral("note.pdf"));
        QVERIFY(!exportPdf(*library, QStringLiteral("Note"), document, pdf, &error));
        QCOMPARE(error, QStringLiteral("This note has no pages."));
        // Both refusals come without leaving an empty or half-written file in the folder.
        QVERIFY(QDir(out->path()).isEmpty());
        // No dialog may open: the test would hang on it.
        QVERIFY(!printPaper(*library, QString(), document, nullptr));
        QVERIFY(imageResourceIds(document).isEmpty());
        // A missing error pointer is fine.
        QVERIFY(exportPng(*library, document, out->path(), QStringLiteral("Note"), 150, nullptr).isEmpty());
    }

    void notabilityRefusesOtherNotes()
    {
        velm::doc::Node text;
        text.type = QStringLiteral("doc");
        text.content = {fixture::paragraphs({QStringLiteral("Just words")})};
        const QString noteId = library->createNote(QString(), QStringLiteral("Words"), store::prepareNote(text)).id;
        FakeCodec codec;
        notability::installCodec(&codec);
        QString error;
        QVERIFY(!notabilityExport(*library, noteId, &error));
        QCOMPARE(error, QStringLiteral("Only a Paper Note can be exported for Notability."));
        QVERIFY(!codec.given);

        error.clear();
        // A well-formed id that belongs to no note in this new library. Only the presence of a
        // message is checked, not its words.
        QVERIFY(!notabilityExport(*library, QStringLiteral("0f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b"), &error));
        QVERIFY(!error.isEmpty());
    }

    void resolutionSetting_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("throughSetter");
        QTest::addColumn<int>("expected");
        // The rows marked true go through setPngResolution, which already turns 200 into 150 when
        // storing. The others write the raw value, so it is pngResolution that has to cope with
        // 600, with text and with nothing at all.
        QTest::newRow("300 kept") << QVariant(300) << true << 300;
        QTest::newRow("150 kept") << QVariant(150) << true << 150;
        QTest::newRow("200 stores 150") << QVariant(200) << true << 150;
        QTest::newRow("600 read as 150") << QVariant(600) << false << 150;
        QTest::newRow("text 300 read") << QVariant(QStringLiteral("300")) << false << 300;
        QTest::newRow("nonsense read as 150") << QVariant(QStringLiteral("lots")) << false << 150;
        QTest::newRow("unset is 150") << QVariant() << false << 150;
    }

    void resolutionSetting()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, throughSetter);
        QFETCH(int, expected);
        QSettings settings;
        // The settings outlast a row, so a value from the row before would otherwise answer for
        // "unset".
        settings.remove(QStringLiteral("export.paperPNGResolution"));
        if (throughSetter) {
            setPngResolution(stored.toInt());
            QCOMPARE(settings.value(QStringLiteral("export.paperPNGResolution")).toInt(), expected);
        } else if (stored.isValid()) {
            settings.setValue(QStringLiteral("export.paperPNGResolution"), stored);
        }
        QCOMPARE(pngResolution(), expected);
    }

    void pngSizeAndDensity_data()
    {
        QTest::addColumn<QSizeF>("page");
        QTest::addColumn<int>("resolution");
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<int>("dotsPerMeter");
        // Pixels are points * resolution / 72, so 612 * 150 / 72 = 1275. The density is resolution
        // / 0.0254 rounded, so 150 gives 5905.5 and is written as 5906.
        QTest::newRow("letter at 150") << QSizeF(612, 792) << 150 << QSize(1275, 1650) << 5906;
        QTest::newRow("letter at 300") << QSizeF(612, 792) << 300 << QSize(2550, 3300) << 11811;
        // Drawn at 600, but the file still says 1200 so it prints at the chosen size.
        QTest::newRow("1200 drawn at 600") << QSizeF(72, 36) << 1200 << QSize(600, 300) << 47244;
        // The drawing resolution has a floor of 36, so 612 * 36 / 72 = 306 pixels, while the
        // density still says 10 dots per inch, or 394 per metre.
        QTest::newRow("10 drawn at 36") << QSizeF(612, 792) << 10 << QSize(306, 396) << 394;
        // 0.1 * 150 / 72 is about 0.2 of a pixel, which would round to an image of no width.
        QTest::newRow("sliver keeps a pixel") << QSizeF(0.1, 72) << 150 << QSize(1, 150) << 5906;
    }

    void pngSizeAndDensity()
    {
        QFETCH(QSizeF, page);
        QFETCH(int, resolution);
        QFETCH(QSize, pixels);
        QFETCH(int, dotsPerMeter);
        QString error;
        const QStringList files = exportPng(*library, documentOf(paperWithPages({page})), out->path(),
                                            QStringLiteral("Sketch"), resolution, &error);
        QCOMPARE(files, QStringList{out->filePath(QStringLiteral("Sketch page 1.png"))});
        QVERIFY(error.isEmpty());
        const QImage image(files.front());
        QCOMPARE(image.size(), pixels);
        QCOMPARE(image.dotsPerMeterX(), dotsPerMeter);
        QCOMPARE(image.dotsPerMeterY(), dotsPerMeter);
        // PNG stores whole dots per metre, so PIL works back to about 150.01 from 5906; that is
        // why the script rounds before printing.
        if (resolution == 150 || resolution == 300) {
            // PIL reads what we wrote: size and the density in dots per inch.
            const Run pil = run(python, {QStringLiteral("-c"),
                                         QStringLiteral("import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                                        "print(im.size[0], im.size[1], round(im.info['dpi'][0]))"),
                                         files.front()});
            QCOMPARE(pil.code, 0);
            QCOMPARE(pil.out.trimmed(), QStringLiteral("%1 %2 %3").arg(pixels.width()).arg(pixels.height()).arg(resolution));
        }
    }

    void pngFilesAreNumberedInPageOrder()
    {
        // Twelve pages go past nine, where order by name and order by number part: "page 10" sorts
        // before "page 2". The returned list has to follow the numbers.
        std::vector<QSizeF> sizes(12, QSizeF(72, 72));
        sizes[2] = QSizeF(144, 72); // the third page is told apart by its size
        // None of these three folders exists yet, so the export has to make the whole path.
        const QString folder = out->filePath(QStringLiteral("made/on/the/way"));
        const QStringList files = exportPng(*library, documentOf(paperWithPages(sizes)), folder,
                                            QStringLiteral("Trip"), 72, nullptr);
        QStringList expected;
        for (int n = 1; n <= 12; ++n)
            expected.append(QDir(folder).filePath(QStringLiteral("Trip page %1.png").arg(n)));
        QCOMPARE(files, expected);
        QCOMPARE(QImage(files.at(2)).size(), QSize(144, 72));
        QCOMPARE(QImage(files.at(11)).size(), QSize(72, 72));
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 12);
    }

    void pngDrawsStoredInkAndPictures()
    {
        paper::Paper paper = paperWithPages({QSizeF(200, 100)});
        // A 40 pixel picture is drawn 60 points wide below, so it is scaled too; being one colour,
        // its middle stays exact.
        const QString pictureId = addPicture(*library, QSize(40, 40));
        paper.pages[0].objects = {bar(QStringLiteral("a0000000-0000-4000-8000-000000000001"), 20, 80, 30),
                                  fixture::picture(QStringLiteral("a0000000-0000-4000-8000-000000000002"), pictureId,
                                                   QRectF(120, 20, 60, 60))};
        paper::PaperPage &page = paper.pages[0];
        paper::PaperPage sealed = page;
        sealInk(*library, sealed);
        // Without this check the test could pass on ink still inline, and would say nothing about
        // reading chunks.
        QVERIFY(!std::get<paper::InkStroke>(sealed.objects[0]).inkResource.isEmpty());
        page = sealed;
        // At 72 dots per inch a point is a pixel, so the positions checked below are the page's
        // own coordinates.
        const QStringList files = exportPng(*library, documentOf(paper), out->path(), QStringLiteral("Ink"), 72, nullptr);
        QCOMPARE(files.size(), 1);
        const QImage image = QImage(files.front()).convertToFormat(QImage::Format_RGB32);
        // The stroke from its chunk, and nothing below it.
        QVERIFY(darkPixels(image, QRect(30, 26, 40, 8)) > 200);
        QCOMPARE(darkPixels(image, QRect(30, 60, 40, 30)), 0);
        // The middle of the picture, which covers x 120 to 180 and y 20 to 80.
        QCOMPARE(image.pixelColor(150, 50), QColor(20, 90, 200));
        QCOMPARE(image.pixelColor(100, 90), QColor(Qt::white));
    }

    void pngFailures_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("pagesLeft");
        QTest::newRow("a file in the folder's way") << "file" << "The folder couldn't be made." << 0;
        QTest::newRow("a folder that can't be made") << "unmakeable" << "The folder couldn't be made." << 0;
        QTest::newRow("a folder that can't be written") << "readonly" << "A page picture couldn't be written." << 0;
        // The only row in which something is left behind: the first page is written before the
        // second is found to be blocked.
        QTest::newRow("the second page's name taken by a folder") << "second" << "A page picture couldn't be written."
                                                                  << 1;
    }

    void pngFailures()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, error);
        QFETCH(int, pagesLeft);
        QString folder = out->filePath(QStringLiteral("pages"));
        if (blocker == u"file") {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // A path that continues below a plain file can't be made into a folder.
            folder += QStringLiteral("/inner");
        } else if (blocker == u"unmakeable") {
            // The kernel's proc file system takes no new folders, whoever asks, so this row holds
            // for root as well.
            folder = QStringLiteral("/proc/self/velmora-pages");
        } else if (blocker == u"readonly") {
            // A full or read-only disk: the folder is there but takes no file, even for root.
            folder = QStringLiteral("/proc/self/fdinfo");
        } else {
            // This makes the export folder too, with a folder inside it under the exact name the
            // second page needs.
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/Note page 2.png")));
        }
        QString told;
        const QStringList files = exportPng(*library, documentOf(paperWithPages({QSizeF(72, 72), QSizeF(72, 72)})),
                                            folder, QStringLiteral("Note"), 72, &told);
        // A failure on any page returns no files at all, even when an earlier page did reach the
        // disk.
        QVERIFY(files.isEmpty());
        QCOMPARE(told, error);
        if (blocker == u"second") {
            QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("Note page 1.png")});
            QCOMPARE(pagesLeft, 1);
        }
    }

    void pdfPagesTitleAndCreator()
    {
        // The middle page lies on its side, so a PDF that used one size throughout or mixed up the
        // pages would show it.
        paper::Paper paper = paperWithPages({QSizeF(612, 792), QSizeF(792, 612), QSizeF(612, 792)});
        paper.pages[0].objects = {bar(QStringLiteral("a0000000-0000-4000-8000-000000000003"), 100, 500, 200)};
        sealInk(*library, paper.pages[0]);
        const velm::doc::Node document = documentOf(paper);
        const QString path = out->filePath(QStringLiteral("Field notes.pdf"));
        QString error;
        QVERIFY2(exportPdf(*library, QStringLiteral("Field notes"), document, path, &error), qPrintable(error));

        const Run info = run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                         QStringLiteral("3"), path});
        QCOMPARE(info.code, 0);
        // Picks the value from the pdfinfo line that starts with the name. The name is matched
        // literally, so "Page    1 size" needs the same run of spaces pdfinfo prints. A field that
        // isn't there gives an empty string and fails its comparison.
        const auto field = [&](const QString &name) {
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("^%1:\\s*(.*)$").arg(QRegularExpression::escape(name)),
                                   QRegularExpression::MultilineOption)
                    .match(info.out);
            return m.hasMatch() ? m.captured(1).trimmed() : QString();
        };
        QCOMPARE(field(QStringLiteral("Pages")), QStringLiteral("3"));
        QCOMPARE(field(QStringLiteral("Title")), QStringLiteral("Field notes"));
        QCOMPARE(field(QStringLiteral("Creator")), QStringLiteral("Velmora"));
        QCOMPARE(field(QStringLiteral("Page    1 size")), QStringLiteral("612 x 792 pts (letter)"));
        QVERIFY2(field(QStringLiteral("Page    2 size")).startsWith(QStringLiteral("792 x 612 pts")), qPrintable(info.out));
        QVERIFY(field(QStringLiteral("Page    3 size")).startsWith(QStringLiteral("612 x 792 pts")));

        // qpdf ends with 0 only when it finds neither errors nor warnings in the file's structure.
        const Run check = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
        QVERIFY2(check.code == 0, qPrintable(check.out));

        // The PDF page drawn by poppler matches the PNG page of the same dpi.
        const QStringList pngs = exportPng(*library, document, out->path(), QStringLiteral("Field"), 150, nullptr);
        QCOMPARE(pngs.size(), 3);
        // With -singlefile, pdftoppm adds just ".png" to this prefix and no page number, which is
        // why the file's name is known below.
        const QString prefix = out->filePath(QStringLiteral("poppler"));
        QCOMPARE(run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-f"),
                                                  QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                                  QStringLiteral("-png"), QStringLiteral("-singlefile"), path, prefix})
                     .code,
                 0);
        const QImage popplerPage(prefix + QStringLiteral(".png"));
        QCOMPARE(popplerPage.size(), QSize(1275, 1650));
        // The stroke at y 200 lies at 200 * 150 / 72, about 417 pixels down, and is 25 pixels
        // thick, so these ten rows fall inside it. More than 5000 of the 7500 pixels looked at
        // have to be dark.
        QVERIFY(darkPixels(popplerPage.convertToFormat(QImage::Format_RGB32), QRect(250, 410, 750, 10)) > 5000);
        // Counts the pixels that differ by more than the fuzz, with "null:" throwing the
        // difference picture away. The exit code isn't checked because compare returns 1 for
        // images that merely differ.
        const Run compare = run(QStringLiteral("compare"), {QStringLiteral("-metric"), QStringLiteral("AE"),
                                                             QStringLiteral("-fuzz"), QStringLiteral("15%"), pngs.front(),
                                                             prefix + QStringLiteral(".png"), QStringLiteral("null:")});
        bool number = false;
        const double differing = compare.out.trimmed().section(u' ', 0, 0).toDouble(&number);
        // An error message in place of a count fails here and is shown. The limit below is 1275 *
        // 1650 * 0.002, about 4200 pixels, while the stroke alone covers some 833 * 25, about
        // 20800, so a lost stroke can't slip under it.
        QVERIFY2(number, qPrintable(compare.out));
        // Antialiased edges may differ; the drawing may not.
        QVERIFY2(differing < 1275 * 1650 * 0.002, qPrintable(compare.out));
    }

    void pdfFailures_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<bool>("hasPaper");
        QTest::addColumn<QString>("error");
        QTest::newRow("no paper") << "none" << false << "This note has no pages.";
        // An empty error means that any message will do. The "missing" row has a %1, which the
        // test fills with the folder's path.
        QTest::newRow("a file in the folder's way") << "file" << true << "";
        QTest::newRow("a folder at the path") << "folder" << true << "";
        QTest::newRow("a folder that can't be written") << "readonly" << true << "";
        QTest::newRow("a missing folder") << "missing" << true << "The folder “%1” doesn't exist.";
    }

    void pdfFailures()
    {
        QFETCH(QString, blocker);
        QFETCH(bool, hasPaper);
        QFETCH(QString, error);
        QString path = out->filePath(QStringLiteral("out.pdf"));
        if (blocker == u"file") {
            QFile file(out->filePath(QStringLiteral("notafolder")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            path = file.fileName() + QStringLiteral("/out.pdf");
        } else if (blocker == u"folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (blocker == u"readonly") {
            path = QStringLiteral("/proc/self/fdinfo/out.pdf");
        } else if (blocker == u"missing") {
            path = out->filePath(QStringLiteral("gone/out.pdf"));
            error = error.arg(QDir::toNativeSeparators(out->filePath(QStringLiteral("gone"))));
        }
        velm::doc::Node document;
        document.type = QStringLiteral("doc");
        document.content = {fixture::paragraphs({QStringLiteral("words")})};
        if (hasPaper)
            document = documentOf(paperWithPages({QSizeF(612, 792)}));
        // Listed after the obstacle is in place, so the obstacle belongs to both listings. Hidden
        // entries are included because a temporary file may have a name starting with a dot.
        const QStringList before = QDir(out->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QString told;
        QVERIFY(!exportPdf(*library, QStringLiteral("Out"), document, path, &told));
        if (error.isEmpty())
            QVERIFY(!told.isEmpty());
        else
            QCOMPARE(told, error);
        // In the folder row the path exists all along, being the obstacle itself.
        QVERIFY(blocker == u"folder" || !QFileInfo::exists(path));
        // No temporary is left behind either.
        QCOMPARE(QDir(out->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    }

    void pdfReplacesAFileOnlyWhenDone()
    {
        const QString path = out->filePath(QStringLiteral("kept.pdf"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the earlier export");
        old.close();
        velm::doc::Node text;
        text.type = QStringLiteral("doc");
        text.content = {fixture::paragraphs({QStringLiteral("words")})};
        // A note without pages makes the export fail, and the file already at the path must keep
        // its bytes.
        QVERIFY(!exportPdf(*library, QString(), text, path, nullptr));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArrayLiteral("the earlier export"));
        old.close();
        QVERIFY(exportPdf(*library, QString(), documentOf(paperWithPages({QSizeF(300, 200)})), path, nullptr));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QVERIFY(old.readAll().startsWith("%PDF-"));
        const Run info = run(QStringLiteral("pdfinfo"), {path});
        QVERIFY(info.out.contains(QStringLiteral("300 x 200 pts")));
    }

    void aKilledExportLeavesNoFile()
    {
        const QString path = out->filePath(QStringLiteral("long.pdf"));
        QProcess child;
        // The child is this same program. It gets the parent's whole environment plus the one
        // variable, so it runs under the same Qt platform settings but takes the branch to
        // runChild.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable),
                           dir.filePath(QStringLiteral("child.sqlite3")) + u'|' + path);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QByteArray said;
        // The output is gathered across reads because the word may arrive in pieces. The long
        // limit leaves time for the child to open its library and build 7200 strokes.
        QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("exporting"), 120000);
        // Gives the child time to get from printing the word into the writing itself.
        QTest::qWait(300);
        QCOMPARE(child.state(), QProcess::Running); // killed while writing, not after
        child.kill();
        QVERIFY(child.waitForFinished());
        // Killing leaves the child no chance to clean up, so the final name must not be in use
        // before the PDF is complete.
        QVERIFY(!QFileInfo::exists(path));
    }

    void pageLayoutFollowsThePage_data()
    {
        QTest::addColumn<QSizeF>("page");
        QTest::addColumn<QSizeF>("points");
        QTest::addColumn<int>("orientation");
        QTest::newRow("portrait") << QSizeF(612, 792) << QSizeF(612, 792) << int(QPageLayout::Portrait);
        QTest::newRow("landscape") << QSizeF(792, 612) << QSizeF(792, 612) << int(QPageLayout::Landscape);
        // Equal sides count as portrait; only a page wider than it is high is landscape.
        QTest::newRow("square") << QSizeF(500, 500) << QSizeF(500, 500) << int(QPageLayout::Portrait);
        // A width of 0 is raised to 1 point, as a page size with an empty side isn't valid in Qt.
        QTest::newRow("no width") << QSizeF(0, 100) << QSizeF(1, 100) << int(QPageLayout::Portrait);
    }

    void pageLayoutFollowsThePage()
    {
        QFETCH(QSizeF, page);
        QFETCH(QSizeF, points);
        QFETCH(int, orientation);
        paper::PaperPage p;
        p.size = page;
        const QPageLayout layout = pageLayout(p);
        QCOMPARE(int(layout.orientation()), orientation);
        // The full rectangle has the orientation applied. A landscape layout given 792 x 612 as
        // its page size would be turned to 612 x 792 here, so this comparison catches a size that
        // is swapped twice.
        QCOMPARE(layout.fullRectPoints().size(), points.toSize());
        QCOMPARE(layout.margins(), QMarginsF(0, 0, 0, 0));
        QCOMPARE(layout.units(), QPageLayout::Point);
    }

    void imageIdsOncePerPicture()
    {
        paper::Paper paper = paperWithPages({QSizeF(612, 792), QSizeF(612, 792)});
        paper.pages[0].objects = {fixture::picture(QStringLiteral("b0000000-0000-4000-8000-000000000001"),
                                                   QStringLiteral("r-two"), QRectF(0, 0, 10, 10)),
                                  fixture::picture(QStringLiteral("b0000000-0000-4000-8000-000000000002"),
                                                   QStringLiteral("r-one"), QRectF(0, 0, 10, 10))};
        paper.pages[1].objects = {fixture::rectShape(QStringLiteral("b0000000-0000-4000-8000-000000000003"),
                                                     QRectF(0, 0, 5, 5)),
                                  fixture::picture(QStringLiteral("b0000000-0000-4000-8000-000000000004"),
                                                   QStringLiteral("r-one"), QRectF(0, 0, 10, 10)),
                                  fixture::picture(QStringLiteral("b0000000-0000-4000-8000-000000000005"),
                                                   QStringLiteral("r-three"), QRectF(0, 0, 10, 10))};
        // The ids come in the order they are first met, not sorted: r-two leads, the second r-one
        // is dropped and the shape adds nothing. None of them is in the library, since the
        // function is given only the document.
        QCOMPARE(imageResourceIds(documentOf(paper)),
                 (QStringList{QStringLiteral("r-two"), QStringLiteral("r-one"), QStringLiteral("r-three")}));
    }

    void notabilityGetsTheWholeNote()
    {
        paper::Paper paper = paperWithPages({QSizeF(600, 800), QSizeF(600, 800)});
        // Kept with its points, so the ink the codec receives can be compared with what was there
        // before sealing.
        const paper::InkStroke chunked = bar(QStringLiteral("c0000000-0000-4000-8000-000000000001"), 50, 300, 100);
        const QString pictureId = addPicture(*library, QSize(30, 20));
        QByteArray words("plain words, not a picture");
        QBuffer wordsFile(&words);
        wordsFile.open(QIODevice::ReadOnly);
        const store::Resource otherFile =
            library->addResource(wordsFile, QStringLiteral("notes.txt"), QStringLiteral("notes.txt"), QString(), QString());
        // Makes sure the library doesn't take the text file for an image; otherwise its absence
        // from the pictures below would prove nothing.
        QVERIFY(otherFile.kind != u"image");
        paper.pages[0].objects = {chunked,
                                  fixture::picture(QStringLiteral("c0000000-0000-4000-8000-000000000002"), pictureId,
                                                   QRectF(300, 300, 90, 60))};
        sealInk(*library, paper.pages[0]);
        // A stroke with no points of its own that names a chunk the library doesn't have.
        paper::InkStroke lost = bar(QStringLiteral("c0000000-0000-4000-8000-000000000003"), 50, 300, 400);
        lost.pts.clear();
        lost.inkResource = QStringLiteral("d0000000-0000-4000-8000-00000000dead");
        lost.inkEntry = 0;
        // Taken after sealing, so this copy names a chunk that does exist. That chunk holds the
        // one stroke of the first page, so entry 7 lies beyond its end.
        paper::InkStroke pastEnd = std::get<paper::InkStroke>(paper.pages[0].objects[0]);
        pastEnd.id = QStringLiteral("c0000000-0000-4000-8000-000000000004");
        pastEnd.inkEntry = 7;
        paper.pages[1].objects = {fixture::picture(QStringLiteral("c0000000-0000-4000-8000-000000000005"), pictureId,
                                                   QRectF(0, 0, 30, 20)),
                                  fixture::picture(QStringLiteral("c0000000-0000-4000-8000-000000000006"), otherFile.id,
                                                   QRectF(0, 0, 30, 20)),
                                  lost, pastEnd};
        const QString noteId = library->createNote(QString(), QStringLiteral("Lecture 4"),
                                                   store::prepareNote(documentOf(paper)))
                                   .id;
        const store::NoteSummary summary = library->noteSummary(noteId);

        FakeCodec codec;
        notability::installCodec(&codec);
        QString error;
        const std::optional<QByteArray> package = notabilityExport(*library, noteId, &error);
        QVERIFY2(package, qPrintable(error));
        QCOMPARE(*package, QByteArrayLiteral("PK fake package"));
        QVERIFY(codec.given);
        QVERIFY(!codec.idsGiven);
        const notability::ExportInput &input = *codec.given;
        QCOMPARE(input.title, QStringLiteral("Lecture 4"));
        // Two dates that both failed to parse would compare as equal, so validity is checked
        // first.
        QVERIFY(input.created.isValid());
        QCOMPARE(input.created, QDateTime::fromString(summary.createdAt, Qt::ISODateWithMs));
        QCOMPARE(input.modified, QDateTime::fromString(summary.updatedAt, Qt::ISODateWithMs));

        QCOMPARE(input.paper.id, paper.id);
        QCOMPARE(input.paper.pages.size(), std::size_t(2));
        // The stroke was stored as a reference to its chunk. The codec must get it with the points
        // back in place and the reference cleared, since it isn't handed the library.
        const auto &inlined = std::get<paper::InkStroke>(input.paper.pages[0].objects[0]);
        QVERIFY(inlined.inkResource.isEmpty());
        QCOMPARE(inlined.pts, chunked.pts);
        // What can't be read is passed on as it was.
        QCOMPARE(std::get<paper::InkStroke>(input.paper.pages[1].objects[2]), lost);
        QCOMPARE(std::get<paper::InkStroke>(input.paper.pages[1].objects[3]), pastEnd);

        // The picture is used on both pages but appears once, and the text file placed as a
        // picture is left out.
        QCOMPARE(input.pictures.keys(), QList<QString>{pictureId});
        // These are the picture's own pixels, not the 90 x 60 box it fills on the page.
        QCOMPARE(input.pictures.value(pictureId).width, 30);
        QCOMPARE(input.pictures.value(pictureId).height, 20);
        QImage picture;
        QVERIFY(picture.loadFromData(input.pictures.value(pictureId).png, "PNG"));
        QCOMPARE(picture.pixelColor(3, 3), QColor(20, 90, 200));

        QVERIFY(input.thumbnail);
        QImage thumbnail;
        QVERIFY(thumbnail.loadFromData(*input.thumbnail, "PNG"));
        // The 600 x 800 page is scaled by 0.88. The stroke at y 100 therefore lies at 88, about 10
        // pixels thick, and the picture starts at 264, 264, which is where the checks below look.
        QCOMPARE(thumbnail.size(), QSize(528, 704));
        thumbnail = thumbnail.convertToFormat(QImage::Format_RGB32);
        // The inlined stroke and the picture are on it; the page is white elsewhere.
        QVERIFY(darkPixels(thumbnail, QRect(60, 84, 180, 8)) > 300);
        QCOMPARE(thumbnail.pixelColor(300, 290), QColor(20, 90, 200));
        QCOMPARE(thumbnail.pixelColor(500, 650), QColor(Qt::white));
    }

    void notabilityFailures_data()
    {
        QTest::addColumn<bool>("fake");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("error");
        QTest::newRow("codec refuses") << true << "Big" << "too large for a .note" << "too large for a .note";
        QTest::newRow("too much ink") << true << "Big" << "more ink than a Notability note holds here"
                                      << "more ink than a Notability note holds here";
        // The codec is given "Untitled" when the note's title is empty, and the export succeeds.
        QTest::newRow("untitled passes") << true << "" << "" << "";
        QTest::newRow("this build's codec writes the package") << false << "Plain" << "" << "";
    }

    void notabilityFailures()
    {
        QFETCH(bool, fake);
        QFETCH(QString, title);
        QFETCH(QString, failure);
        QFETCH(QString, error);
        const QString noteId = storeNote(title, paperWithPages({QSizeF(612, 792)}));
        FakeCodec codec;
        codec.failure = failure;
        // Otherwise init has left no codec installed, and the package is written by the build's
        // own.
        if (fake)
            notability::installCodec(&codec);
        QString told;
        const std::optional<QByteArray> package = notabilityExport(*library, noteId, &told);
        QCOMPARE(told, error);
        // Either there is a package and no message, or a message and no package.
        QCOMPARE(package.has_value(), error.isEmpty());
        if (fake) {
            QVERIFY(codec.given);
            QCOMPARE(codec.given->title, title.isEmpty() ? QStringLiteral("Untitled") : title);
        } else {
            // These four bytes open a zip archive's first entry. Entry names are stored
            // uncompressed, so the folder named after the note's title can be found by searching
            // the raw bytes.
            QVERIFY(package->startsWith("PK\x03\x04"));
            QVERIFY(package->contains("Plain/Session.plist"));
        }
    }
};

static int paperexportMain(int argc, char **argv)
{
    // Decided before anything else, so the child never runs the tests and so can't start children
    // of its own.
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(argc, argv);
    QApplication app(argc, argv);
    TestPaperExport test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(paperexportMain)

#include "tst_paperexport.moc"

} // namespace tst_paperexport

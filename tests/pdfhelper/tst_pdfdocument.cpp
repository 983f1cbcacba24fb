/*
 * Tests velm::pdf::Document by generating PDFs and holding its answers against outside judges:
 * pdfinfo for page sizes, pdftotext for text and line boxes, QPainter for laying pictures over
 * white. Files go from makePdf through fixture(), which keeps them in one temporary folder, into
 * readPdfFile, and the resulting document is asked for sizes, pictures and text. initTestCase()
 * has to succeed first, since later slots take their files from that folder. Refusals are tested
 * as well as results: bad files, passwords, sizes and page numbers must give an error code or an
 * empty answer. Pages count from 0 in the document and from 1 in the command-line tools.
 */
#include "pdffixtures.h"
#include "pdfhelper/pdfdocument.h"
#include "tests/fuzz/pdfdocumentcheck.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

namespace tst_pdfdocument {

using velm::pdf::Document;
using velm::pdf::LoadError;

namespace {

// Builds the PDF on first use and afterwards returns the file already there: "encrypt 4" becomes
// encrypt-4.pdf, and a second call finds it. An empty string means that makePdf failed. Tests must
// leave the file unchanged, because later ones read it too.
QString fixture(const QTemporaryDir &folder, const QString &kind)
{
    QString name = kind;
    name.replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString path = folder.filePath(name + QStringLiteral(".pdf"));
    if (!QFile::exists(path) && !velm::testing::makePdf(kind, path))
        return {};
    return path;
}

// Compares whole 32-bit values, so a white pixel that isn't fully opaque counts as not white. A
// null image has no pixels to object to and passes, so a caller has to rule that out itself where
// it matters.
bool isAllWhite(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != 0xFFFFFFFFu)
                return false;
        }
    }
    return true;
}

} // namespace

// A slot whose name ends in _data fills the table for the slot without that ending, which Qt Test
// then runs once for each row.
class TestPdfDocument : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void loadErrors_data();
    void loadErrors();
    void sizeLimit();
    void pageSizesMatchPdfinfo_data();
    void pageSizesMatchPdfinfo();
    void unusableSizes();
    void render_data();
    void render();
    void renderDrawsThePage();
    void onWhiteAsQPainterLaysIt_data();
    void onWhiteAsQPainterLaysIt();
    void textMatchesPdftotext_data();
    void textMatchesPdftotext();
    void outOfRangeText();
    void replayFuzzCorpus();

private:
    // Lives as long as the test object, so the fixtures are shared by the slots and removed
    // together at the end.
    QTemporaryDir m_folder;
};

// If a check fails here, Qt Test doesn't run the other slots, so a broken generator shows up once
// instead of as a series of loading errors.
void TestPdfDocument::initTestCase()
{
    QVERIFY(m_folder.isValid());
    for (const char *kind : {"text", "encrypt 4", "encrypt 6", "security", "sizes", "pages 12000"})
        QVERIFY(!fixture(m_folder, QLatin1String(kind)).isEmpty());
}

// A row names a fixture in kind, or leaves kind empty to have content written as the file. The 0
// pages of failing rows is a filler: loadErrors() compares the count only when a document came
// back.
void TestPdfDocument::loadErrors_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content"); // written as the file when kind is empty
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("pages");
    QTest::newRow("plain") << "text" << QByteArray() << QByteArray() << int(LoadError::none) << 5;
    // A password given for a file that needs none must not keep it from opening.
    QTest::newRow("plain, password ignored") << "text" << QByteArray() << QByteArray("x") << int(LoadError::none) << 5;
    QTest::newRow("empty file") << "" << QByteArray() << QByteArray() << int(LoadError::unreadable) << 0;
    QTest::newRow("not a PDF") << "" << QByteArray("just words, no PDF") << QByteArray() << int(LoadError::unreadable)
                               << 0;
    QTest::newRow("truncated header") << "" << QByteArray("%PDF-1.7\n1 0 obj") << QByteArray()
                                      << int(LoadError::unreadable) << 0;
    for (const char *revision : {"4", "6"}) {
        const QString kind = QStringLiteral("encrypt ") + QLatin1String(revision);
        const QByteArray name = QByteArray("R") + revision;
        QTest::newRow(name + " without password") << kind << QByteArray() << QByteArray() << int(LoadError::password)
                                                  << 0;
        // The wrong password is the beginning of the right one, "user" against "user pass", so
        // accepting a partial match would fail this row.
        QTest::newRow(name + " wrong password") << kind << QByteArray() << QByteArray("user") << int(LoadError::password)
                                                << 0;
        QTest::newRow(name + " user password") << kind << QByteArray() << QByteArray("user pass")
                                               << int(LoadError::none) << 5;
        QTest::newRow(name + " owner password") << kind << QByteArray() << QByteArray("owner") << int(LoadError::none)
                                                << 5;
    }
    QTest::newRow("unknown security handler") << "security" << QByteArray() << QByteArray()
                                              << int(LoadError::security) << 0;
}

// Loads the file of each row and checks error code, presence of a document and page count, in that
// order.
void TestPdfDocument::loadErrors()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, password);
    QFETCH(int, error);
    QFETCH(int, pages);
    QString path;
    if (kind.isEmpty()) {
        path = m_folder.filePath(QStringLiteral("written.pdf"));
        QFile file(path);
        // Rows share written.pdf, so it is truncated: otherwise the tail of a longer earlier
        // content could remain behind a shorter one. The file object ends with this block, which
        // flushes and closes it before readPdfFile opens the path.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    } else {
        path = fixture(m_folder, kind);
    }
    // No row expects -1, so a call that returns without setting the error fails the comparison
    // below.
    LoadError found = LoadError(-1);
    const std::unique_ptr<Document> document = velm::pdf::readPdfFile(path, password, &found);
    QCOMPARE(int(found), error);
    // A document and an error exclude each other: exactly the rows with LoadError::none yield a
    // document.
    QCOMPARE(document != nullptr, error == int(LoadError::none));
    if (document)
        QCOMPARE(document->pageCount(), pages);
}

// Checks both sides of the limit: largestFile + 1 bytes are refused, largestFile bytes open.
// Before each call error holds a value the call must replace, so an error left untouched is
// noticed.
void TestPdfDocument::sizeLimit()
{
    LoadError error = LoadError::none;
    QVERIFY(!velm::pdf::readPdfFile(m_folder.filePath(QStringLiteral("missing.pdf")), {}, &error));
    QCOMPARE(error, LoadError::unreadable);

    // A sparse file one byte over the limit is refused by its size, before anything is read.
    const QString over = m_folder.filePath(QStringLiteral("over.pdf"));
    {
        QFile file(over);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(velm::pdf::largestFile + 1));
    }
    error = LoadError::none;
    QVERIFY(!velm::pdf::readPdfFile(over, {}, &error));
    QCOMPARE(error, LoadError::tooLarge);
    QFile::remove(over);
    error = LoadError::none;
    // The limit also holds for bytes that are already in memory and never came from a file.
    QVERIFY(!Document::load(QByteArray(velm::pdf::largestFile + 1, ' '), {}, &error));
    QCOMPARE(error, LoadError::tooLarge);

    // A real PDF of exactly the limit is read and opened.
    const QString atLimit = m_folder.filePath(QStringLiteral("at-limit.pdf"));
    QVERIFY(velm::testing::makePdf(QStringLiteral("big %1").arg(velm::pdf::largestFile), atLimit));
    // Makes sure the generated file hits the limit to the byte. A smaller one would open as well
    // and leave the boundary untested.
    QCOMPARE(QFileInfo(atLimit).size(), velm::pdf::largestFile);
    // Starts from an error, because success too must write its code.
    error = LoadError::tooLarge;
    const std::unique_ptr<Document> document = velm::pdf::readPdfFile(atLimit, {}, &error);
    QCOMPARE(error, LoadError::none);
    QVERIFY(document);
    QCOMPARE(document->pageCount(), 5);
    QFile::remove(atLimit);
}

void TestPdfDocument::pageSizesMatchPdfinfo_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("count");
    QTest::newRow("text, rotated pages") << "text" << QByteArray() << 5;
    QTest::newRow("R6") << "encrypt 6" << QByteArray("user pass") << 5;
    QTest::newRow("12,000 pages") << "pages 12000" << QByteArray() << 12000;
}

void TestPdfDocument::pageSizesMatchPdfinfo()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, password);
    QFETCH(int, count);
    const QString path = fixture(m_folder, kind);
    const std::unique_ptr<Document> document = velm::pdf::readPdfFile(path, password, nullptr);
    QVERIFY(document);
    QCOMPARE(document->pageCount(), count);
    // Only the first 40 pages are compared, which keeps the 12,000-page row short; its full count
    // has been checked above.
    const int checked = std::min(count, 40);
    const auto pages = velm::testing::pdfInfoPages(path, 1, checked, QString::fromUtf8(password));
    QCOMPARE(pages.size(), checked);
    for (int i = 0; i < checked; ++i) {
        // pdfinfo gives the size before rotation and the rotation apart from it, while pageSize()
        // gives the page as shown. A 612 x 792 page turned by 90 is therefore expected as 792 x
        // 612; a turn by 180 swaps nothing.
        const bool turned = pages[i].rotation == 90 || pages[i].rotation == 270;
        const double width = turned ? pages[i].height : pages[i].width;
        const double height = turned ? pages[i].width : pages[i].height;
        const QSizeF size = document->pageSize(i);
        QVERIFY2(qAbs(size.width() - width) < 0.01 && qAbs(size.height() - height) < 0.01,
                 qPrintable(QStringLiteral("page %1: %2 x %3, pdfinfo %4 x %5")
                                .arg(i)
                                .arg(size.width())
                                .arg(size.height())
                                .arg(width)
                                .arg(height)));
    }
    // The indexes on either side of the valid range, -1 and count, give the invalid size instead
    // of that of a neighbouring page.
    QCOMPARE(document->pageSize(-1), QSizeF(-1, -1));
    QCOMPARE(document->pageSize(count), QSizeF(-1, -1));
}

// A page without a usable size reports -1 x -1 and has no text lines, but it keeps its place: the
// page count stays 3 and page 2 still gives its own size.
void TestPdfDocument::unusableSizes()
{
    const std::unique_ptr<Document> document = velm::pdf::readPdfFile(fixture(m_folder, QStringLiteral("sizes")), {}, nullptr);
    QVERIFY(document);
    QCOMPARE(document->pageCount(), 3);
    QCOMPARE(document->pageSize(0), QSizeF(999999, 500));
    QCOMPARE(document->pageSize(1), QSizeF(-1, -1));
    QVERIFY(document->textLines(1).isEmpty());
    QCOMPARE(document->pageSize(2), QSizeF(200, 100));
}

// Both sides may run from 1 to 8192 pixels, and the rows sit on these bounds and one step beyond.
// The fixture has five pages, so page 5 is the first index past the end.
void TestPdfDocument::render_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("drawn");
    QTest::newRow("letter page") << 0 << QSize(612, 792) << true;
    // The picture takes the requested size even when its proportions differ from those of the
    // page.
    QTest::newRow("stretched to another shape") << 0 << QSize(300, 40) << true;
    QTest::newRow("one pixel") << 2 << QSize(1, 1) << true;
    QTest::newRow("largest") << 2 << QSize(8192, 8192) << true;
    QTest::newRow("one pixel too wide") << 2 << QSize(8193, 10) << false;
    QTest::newRow("one pixel too high") << 2 << QSize(10, 8193) << false;
    QTest::newRow("no width") << 2 << QSize(0, 100) << false;
    QTest::newRow("negative") << 2 << QSize(-5, 100) << false;
    QTest::newRow("page count") << 5 << QSize(100, 100) << false;
    QTest::newRow("negative page") << -1 << QSize(100, 100) << false;
}

void TestPdfDocument::render()
{
    QFETCH(int, page);
    QFETCH(QSize, size);
    QFETCH(bool, drawn);
    const std::unique_ptr<Document> document = velm::pdf::readPdfFile(fixture(m_folder, QStringLiteral("text")), {}, nullptr);
    QVERIFY(document);
    const QImage image = document->render(page, size);
    QCOMPARE(!image.isNull(), drawn);
    if (!drawn)
        return;
    QCOMPARE(image.size(), size);
    QCOMPARE(image.format(), QImage::Format_RGB32);
    // The empty page is pure opaque white.
    if (page == 2 && size.width() < 8192)
        QVERIFY(isAllWhite(image));
}

// At 612 x 792 this page is drawn with one pixel to a point, so positions in the PDF can be used
// as pixel positions.
void TestPdfDocument::renderDrawsThePage()
{
    const std::unique_ptr<Document> document = velm::pdf::readPdfFile(fixture(m_folder, QStringLiteral("text")), {}, nullptr);
    QVERIFY(document);
    const QImage image = document->render(0, QSize(612, 792));
    QVERIFY(!isAllWhite(image));
    // Text sits at the top left ("Hello PDF world" at 72, 72 from the top); the bottom is blank.
    QVERIFY(!isAllWhite(image.copy(60, 55, 200, 25)));
    // Rows 700 to 791 end exactly at the picture's edge. A taller strip would fail, because
    // QImage::copy() fills what lies outside with zero, which isn't white.
    QVERIFY(isAllWhite(image.copy(0, 700, 612, 92)));
}

void TestPdfDocument::onWhiteAsQPainterLaysIt_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("opaque");
    QTest::newRow("ARGB32") << int(QImage::Format_ARGB32) << false;
    QTest::newRow("ARGB32 premultiplied") << int(QImage::Format_ARGB32_Premultiplied) << false;
    QTest::newRow("ARGB32, all opaque") << int(QImage::Format_ARGB32) << true;
    // RGB888 has no alpha channel, so this format is tested with opaque pixels only.
    QTest::newRow("RGB888, drawn by QPainter") << int(QImage::Format_RGB888) << true;
}

// Every alpha and channel over a small page (small enough that QPainter draws it on one thread):
// the page laid over white is the picture QPainter makes laying it over white.
void TestPdfDocument::onWhiteAsQPainterLaysIt()
{
    QFETCH(int, format);
    QFETCH(bool, opaque);
    // 97 x 53 gives 5141 pixels, enough for the 256 alpha values to occur at least 20 times each.
    // In RGB888 a row takes 291 bytes and is padded to 292, so code that ignores the line stride
    // would go wrong from the second row on.
    QImage page(97, 53, QImage::Format_ARGB32);
    quint32 seed = 12345;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            // The unsigned arithmetic wraps around by design, and the fixed start value gives the
            // same colours in every run.
            seed = seed * 1664525u + 1013904223u;
            // Alpha counts on across the rows: pixel (0, 1) gets 97, and pixel (62, 2) is number
            // 256 and starts again at 0.
            const int alpha = opaque ? 255 : (x + y * page.width()) % 256;
            page.setPixel(x, y, qRgba(int(seed >> 8) & 0xFF, int(seed >> 16) & 0xFF, int(seed >> 24), alpha));
        }
    }
    page = page.convertToFormat(QImage::Format(format));
    QImage expected(page.size(), QImage::Format_RGB32);
    expected.fill(Qt::white);
    {
        // The block ends the painter before the picture is compared.
        QPainter painter(&expected);
        painter.drawImage(0, 0, page);
    }
    const QImage white = velm::pdf::onWhite(page);
    QCOMPARE(white.format(), QImage::Format_RGB32);
    // There is no tolerance, so onWhite() has to round its blending just as QPainter does.
    QCOMPARE(white, expected);
}

void TestPdfDocument::textMatchesPdftotext_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("page");
    for (int page = 0; page < 5; ++page) {
        QTest::addRow("text, page %d", page) << "text" << QByteArray() << page;
        QTest::addRow("R4, page %d", page) << "encrypt 4" << QByteArray("user pass") << page;
    }
    QTest::newRow("12,000 pages, page 11,999") << "pages 12000" << QByteArray() << 11999;
}

// Checks a page twice: its plain text against pdftotext's, then its lines with their boxes against
// pdftotextLines(). The tools get page + 1, because they count from 1.
void TestPdfDocument::textMatchesPdftotext()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, password);
    QFETCH(int, page);
    const QString path = fixture(m_folder, kind);
    const std::unique_ptr<Document> document = velm::pdf::readPdfFile(path, password, nullptr);
    QVERIFY(document);
    // pdftotext also marks the ends of its blocks with blank lines, which a page's text leaves out.
    const QString text = document->text(page);
    QStringList expectedText = velm::testing::pdftotextPage(path, page + 1, QString::fromUtf8(password))
                                   .split(QLatin1Char('\n'));
    // An empty line equals a null QString, so this removes the blank lines; the comparison below
    // skips them on the document's side.
    expectedText.removeAll(QString());
    QCOMPARE(text.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expectedText);

    const auto expected = velm::testing::pdftotextLines(path, page + 1, QString::fromUtf8(password));
    const QList<velm::pdf::TextLine> lines = document->textLines(page);
    QCOMPARE(lines.size(), expected.size());
    for (int i = 0; i < lines.size(); ++i) {
        const QRectF rect = lines[i].rect;
        const auto &want = expected[i];
        QCOMPARE(lines[i].text, want.text);
        // The document's edges are whole numbers and pdftotext's may have fractions, hence the
        // tolerance of 1: for an xMin of 50.4 both 50 and 51 are accepted.
        QVERIFY2(qAbs(rect.left() - want.xMin) <= 1 && qAbs(rect.top() - want.yMin) <= 1 &&
                     qAbs(rect.right() - want.xMax) <= 1 && qAbs(rect.bottom() - want.yMax) <= 1,
                 qPrintable(QStringLiteral("line %1: %2,%3 %4x%5; pdftotext %6,%7 to %8,%9")
                                .arg(i)
                                .arg(rect.left())
                                .arg(rect.top())
                                .arg(rect.width())
                                .arg(rect.height())
                                .arg(want.xMin)
                                .arg(want.yMin)
                                .arg(want.xMax)
                                .arg(want.yMax)));
        QCOMPARE(rect.left(), std::round(rect.left()));
        QCOMPARE(rect.bottom(), std::round(rect.bottom()));
        // Lines made up of white space alone must not be reported.
        QVERIFY(!lines[i].text.trimmed().isEmpty());
    }
    // A page with text has lines; the blank page none.
    QCOMPARE(lines.isEmpty(), text.isEmpty());
}

// Text requests for a missing page give empty answers. After close() the document object can still
// be asked: it has no pages, a null picture and no text.
void TestPdfDocument::outOfRangeText()
{
    const std::unique_ptr<Document> document = velm::pdf::readPdfFile(fixture(m_folder, QStringLiteral("text")), {}, nullptr);
    QVERIFY(document);
    for (int page : {-1, 5, 1000}) {
        QVERIFY(document->text(page).isEmpty());
        QVERIFY(document->textLines(page).isEmpty());
    }
    document->close();
    QCOMPARE(document->pageCount(), 0);
    QVERIFY(document->render(0, QSize(10, 10)).isNull());
    QVERIFY(document->text(0).isEmpty());
}

// Runs the fuzz target's check as an ordinary test, so an input kept in the corpus is tried again
// on each run.
void TestPdfDocument::replayFuzzCorpus()
{
    const QDir corpus(QStringLiteral(VELMORA_FUZZ_CORPUS "/pdfdocument"));
    const QStringList files = corpus.entryList(QDir::Files);
    // A missing folder gives an empty list, with which the loop would pass without testing
    // anything.
    QVERIFY(files.size() >= 5);
    for (const QString &name : files) {
        QFile file(corpus.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(velm::fuzzing::pdfDocumentHolds(file.readAll()), qPrintable(name));
    }
    // The fixtures hold too, including their encrypted forms opened with the fuzz target's password.
    for (const char *kind : {"text", "encrypt 6", "sizes"}) {
        QFile file(fixture(m_folder, QLatin1String(kind)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(velm::fuzzing::pdfDocumentHolds(file.readAll()), kind);
    }
}

VELM_TEST_GUILESS_MAIN(TestPdfDocument)

#include "tst_pdfdocument.moc"

} // namespace tst_pdfdocument

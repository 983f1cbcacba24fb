/*
 * Exports and prints notes to PDF files, then reads those files back with command-line tools and
 * compares what they hold with what went in. The usual path is a JSON body, a NoteEditor that
 * loads it, exportPdf or printNote on its text document, and then pdfinfo, pdftotext, pdftoppm or
 * qpdf on the result. The tests share one temporary folder and one application, so the palette,
 * the default locale and the table band settings are global state that a test puts back after
 * changing it. The locale is fixed before the application object exists, because the expected
 * paper size follows from it.
 */
#include "editor/companions/printing.h"
#include "editor/companions/taskblocks.h"
#include "editor/core/cards/eventcardcontent.h"
#include "editor/core/cards/eventcards.h"
#include "editor/core/noteeditor.h"

#include "editor/core/text/tablebands.h"
#include "editorfixture.h"
#include "document/zones.h"
#include "tasks/taskrecord.h"
#include "tests/pixelcount.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

namespace tst_printing {

using namespace velm::editor;

namespace {

// Blocks until the program ends and returns its standard output only. If the program can't start
// or runs longer than 60 seconds the result is a null string and exitCode isn't written, so a
// caller that checks the code must preset it to a failing value.
QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return QString();
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

QByteArray paragraphs(int count, const QByteArray &prefix = "Line")
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += (i ? "," : "") + editorfixture::paragraphJson(prefix + " " + QByteArray::number(i));
    return out;
}

// The note as the editor holds it, coloured for the application's current palette.
struct Note {
    NoteEditor editor;
    explicit Note(const QByteArray &content)
    {
        // The document is loaded while the object is built, so whatever global state decides how
        // it loads, such as the palette or the table band sizes, must be set before a Note is
        // made.
        editor.loadDocument(editorfixture::parsedDocument(editorfixture::docJson(content)));
    }
    // The reference points into the editor and lives no longer than the Note.
    const QTextDocument &document() const { return *editor.document(); }
};

QString pdfInfo(const QString &path)
{
    return run(QStringLiteral("pdfinfo"), {path});
}

// Pages count from 1, and giving the same number as first and last page limits the output to that
// page. The final "-" sends the text to standard output, where run() picks it up. Layout mode pads
// with spaces, so a text of several words may come back with wider gaps.
QString pageText(const QString &path, int page)
{
    return run(QStringLiteral("pdftotext"),
               {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page),
                QStringLiteral("-layout"), path, QStringLiteral("-")});
}

// Draws page 1 at 40 dots per inch, which makes a Letter sheet 340 by 440 pixels. The single-file
// option keeps the page number out of the name, so the picture is exactly stem + ".png". If the
// tool fails there is no file and the image is null, which callers check or notice by missing
// pixels.
QImage rendered(const QString &path, const QString &stem)
{
    run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-f"),
                                     QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                     QStringLiteral("-png"), QStringLiteral("-singlefile"), path, stem});
    return QImage(stem + QStringLiteral(".png"));
}

// In full this is 10:13:20 UTC, or 12:13:20 in Berlin, so adding whole days keeps the time of day
// clear of midnight in either zone.
constexpr qint64 kNow = 1781000000000; // 2026-06-09

// Two tasks in memory, one open and due tomorrow, one done.
class MemoryTasks : public TaskProvider {
public:
    QHash<QString, velm::payload::Task> tasks;
    std::optional<velm::payload::Task> task(const QString &taskId) override
    {
        // The lookup is split in two so that an unknown id is told apart from a task with default
        // values.
        if (tasks.contains(taskId))
            return tasks.value(taskId);
        return std::nullopt;
    }
    // Printing only reads tasks, so no command is carried out here and the answer is always
    // "nothing was run".
    std::optional<velm::store::TaskCommandResult> run(const velm::tasks::TaskCommand &, QTextEdit *) override
    {
        return std::nullopt;
    }
    bool isTrashedInNote(const QString &, const QString &) override { return false; }
    void showDetails(const QString &) override {}
    void followUp(const QString &) override {}
    void openNote(const QString &) override {}
    TaskIndicators indicators(const QString &) override { return {}; }
    std::optional<QString> noteTitle(const QString &) override { return std::nullopt; }
    // The zone and the clock are fixed, so the due text on paper doesn't depend on the machine or
    // the day of the run.
    QString defaultZone() override { return QStringLiteral("Europe/Berlin"); }
    qint64 now() override { return kNow; }
};

class MemoryCalendar : public EventProvider {
public:
    QHash<QString, EventLookup> events;
    // A link that isn't in the table gives a default lookup rather than an error.
    EventLookup lookup(const QString &linkId) override { return events.value(linkId, EventLookup{}); }
    void insertEvent(QTextEdit *) override {}
    void openLink(const QString &) override {}
    void showMenu(const QString &, QWidget *) override {}
};

// Turns each run of spaces and line breaks into one space, so a phrase that pdftotext padded or
// wrapped can still be found with contains(). The text is taken by value because replace() works
// in place.
QString oneLine(QString text)
{
    return text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
}

using velm::testing::pixelsLike;

} // namespace

class TestPrinting : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void pageSizeFollowsTheLocale_data();
    void pageSizeFollowsTheLocale();
    void emptyNoteIsOneUntitledPage();
    void metadataAndCheck();
    void footersNumberThePages();
    void darkThemeChangesNothing();
    void picturesArePrinted();
    void failedExportLeavesNoFile();
    void exportReplacesAnExistingFile();
    void documentIsLeftAlone();
    void bandedTablePrintsAsOneTable_data();
    void bandedTablePrintsAsOneTable();
    void rowsAndCardsPrintAsShown_data();
    void rowsAndCardsPrintAsShown();

private:
    // Shared by all tests and removed with the test object. Files stay until then, and a name used
    // twice, such as dark.pdf, is simply written again by the later test.
    QTemporaryDir dir;
};

// Runs once before the other tests. Finding pdfinfo stands for the whole poppler set, which also
// brings pdftotext and pdftoppm; without the tools the run stops here instead of failing later
// with empty output.
void TestPrinting::initTestCase()
{
    QVERIFY(dir.isValid());
    QApplication::setPalette(editorfixture::lightPalette());
    if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty())
        QFAIL("poppler-utils and qpdf are needed (scripts/install-deps)");
}

// The sizes are stored as int so that the test table needs no registered type for the page size
// enum.
void TestPrinting::pageSizeFollowsTheLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("size");
    QTest::newRow("US") << "en_US" << int(QPageSize::Letter);
    QTest::newRow("UK") << "en_GB" << int(QPageSize::A4);
    QTest::newRow("metric") << "de_DE" << int(QPageSize::A4);
}

void TestPrinting::pageSizeFollowsTheLocale()
{
    QFETCH(QString, locale);
    QFETCH(int, size);
    QCOMPARE(int(defaultPageSize(QLocale(locale)).id()), size);
}

// An empty title is allowed: the page and its footer then read "Untitled", while the file's
// metadata gets no title.
void TestPrinting::emptyNoteIsOneUntitledPage()
{
    Note note(R"({"type":"paragraph"})");
    const QString path = dir.filePath(QStringLiteral("empty.pdf"));
    QVERIFY(exportPdf(path, note.document(), QString(), nullptr));
    const QString info = pdfInfo(path);
    // The newline in the pattern ends the number, so 10 pages wouldn't pass for 1. The title
    // pattern below skips spaces and tabs only, because a general whitespace class would run on to
    // the next line and take its first letter for a title.
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))), qPrintable(info));
    // No title metadata at all for an untitled note.
    QVERIFY2(!info.contains(QRegularExpression(QStringLiteral("Title:[ \\t]*\\S"))), qPrintable(info));
    const QString text = pageText(path, 1);
    QVERIFY2(text.contains(QStringLiteral("Untitled")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Untitled — 1 of 1")), qPrintable(text));
}

// Checks the file from three sides: its metadata, its structure and its text. The expected 612 by
// 792 points are 8.5 by 11 inches at 72 points an inch.
void TestPrinting::metadataAndCheck()
{
    Note note(paragraphs(3));
    const QString path = dir.filePath(QStringLiteral("meta.pdf"));
    QVERIFY(exportPdf(path, note.document(), QStringLiteral("Trip plans"), nullptr));
    const QString info = pdfInfo(path);
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Title:\\s+Trip plans\\n"))), qPrintable(info));
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Creator:\\s+Velmora\\n"))), qPrintable(info));
    // This test runs under a US locale (see main): Letter.
    QVERIFY2(info.contains(QStringLiteral("612 x 792 pts")), qPrintable(info));
    // Preset to a failing value, since run() leaves it alone when qpdf can't start or times out.
    // Zero from qpdf's check means it found neither errors nor warnings.
    int exitCode = -1;
    const QString check = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}, &exitCode);
    QVERIFY2(exitCode == 0, qPrintable(check));
    const QString text = pageText(path, 1);
    QVERIFY(text.indexOf(QStringLiteral("Trip plans")) < text.indexOf(QStringLiteral("Line 0")));
    QVERIFY(text.contains(QStringLiteral("Line 2")));
}

void TestPrinting::footersNumberThePages()
{
    // As many lines as make exactly three pages.
    int pages = 0;
    QString path;
    // Line heights depend on the fonts at hand, so the length that fills three pages is searched
    // for: 90 lines, then 105, 120 and so on up to 390. If no length gives three pages, the
    // comparison after the loop fails.
    for (int lines = 90; lines < 400 && pages != 3; lines += 15) {
        Note note(paragraphs(lines));
        path = dir.filePath(QStringLiteral("three-%1.pdf").arg(lines));
        // The writer lives for one round of the loop, so its file is finished before pdfinfo opens
        // it. Each length has its own file, and path ends up naming the last one.
        QPdfWriter writer(path);
        writer.setPageSize(defaultPageSize());
        // Without margins the writer's paint area is the whole sheet.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        writer.setResolution(300);
        pages = printNote(writer, note.document(), QStringLiteral("Long note"), nullptr);
    }
    QCOMPARE(pages, 3);
    QVERIFY(pdfInfo(path).contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n"))));
    // On page 1 the title is counted twice, as the heading and in the footer; on pages 2 and 3 the
    // footer alone has it.
    for (int page = 1; page <= 3; ++page) {
        const QString text = pageText(path, page);
        QVERIFY2(text.contains(QStringLiteral("Long note — %1 of 3").arg(page)), qPrintable(text));
        // The title heads the first page only.
        QCOMPARE(text.count(QStringLiteral("Long note")), page == 1 ? 2 : 1);
    }
}

void TestPrinting::darkThemeChangesNothing()
{
    const QByteArray content = editorfixture::paragraphJson("Plain words") + ","
        + R"({"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"A heading"}]},)"
        + R"({"type":"codeBlock","content":[{"type":"text","text":"int x = 1;"}]})";
    // Indexed by the theme flag: 0 is the light picture, 1 the dark one.
    QImage pictures[2];
    for (const bool dark : {false, true}) {
        // The palette goes in before the note is built, because the editor takes its colours from
        // it.
        QApplication::setPalette(dark ? editorfixture::darkPalette() : editorfixture::lightPalette());
        Note note(content);
        // Without this check the two pictures could match merely because both editors were light.
        QCOMPARE(note.editor.style().dark, dark);
        const QString path = dir.filePath(dark ? QStringLiteral("dark.pdf") : QStringLiteral("light.pdf"));
        QVERIFY(exportPdf(path, note.document(), QStringLiteral("Theme"), nullptr));
        pictures[dark] = rendered(path, dir.filePath(dark ? QStringLiteral("dark") : QStringLiteral("light")));
        QVERIFY(!pictures[dark].isNull());
    }
    QApplication::setPalette(editorfixture::lightPalette());
    // The pages must agree pixel for pixel, so even a slightly different gray in one theme fails.
    QCOMPARE(pictures[1], pictures[0]);
    // Near-black on white.
    const QImage &page = pictures[1];
    // This point lies in the corner of the sheet, outside the text, and shows the paper's own
    // colour.
    QCOMPARE(page.pixelColor(2, 2), QColor(Qt::white));
    int darkest = 255;
    qint64 whiteCount = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const int gray = qGray(page.pixel(x, y));
            darkest = std::min(darkest, gray);
            whiteCount += gray == 255;
        }
    // At 40 dots per inch thin strokes blend with the paper, so the darkest pixel is held to a
    // dark gray rather than to black.
    QVERIFY2(darkest < 70, qPrintable(QString::number(darkest)));
    // More than nine tenths of the page must be pure white; on a 340 by 440 picture that is more
    // than 134640 of 149600 pixels. The first factor is widened so the product is worked out in 64
    // bits.
    QVERIFY(whiteCount > qint64(page.width()) * page.height() * 9 / 10);
}

// The resources go in twice, to the editor for the screen and to exportPdf for the paper, and the
// picture itself is read from the file that the record names.
void TestPrinting::picturesArePrinted()
{
    QImage red(40, 30, QImage::Format_RGB32);
    red.fill(QColor(220, 0, 0));
    const QString png = dir.filePath(QStringLiteral("red.png"));
    QVERIFY(red.save(png));
    editorfixture::FakeResources resources;
    resources.records.insert(QStringLiteral("r1"), {"r1", "image", "red.png", "image/png", png, 100, 40, 30, {}, {}});
    Note note(editorfixture::paragraphJson("Before") + R"(,{"type":"image","attrs":{"resourceId":"r1","displayWidth":300}},)"
              + editorfixture::paragraphJson("After"));
    note.editor.setResourceProvider(&resources);
    const QString path = dir.filePath(QStringLiteral("picture.pdf"));
    QVERIFY(exportPdf(path, note.document(), QStringLiteral("Picture"), &resources));
    const QImage page = rendered(path, dir.filePath(QStringLiteral("picture")));
    int redPixels = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            // The bounds are looser than the fill of 220, 0, 0, so pixels that scaling has changed
            // a little still count, while those mostly blended with white at the edges don't.
            redPixels += c.red() > 180 && c.green() < 60 && c.blue() < 60;
        }
    QVERIFY2(redPixels > 100, qPrintable(QString::number(redPixels)));
}

void TestPrinting::failedExportLeavesNoFile()
{
    Note note(paragraphs(2));
    // Neither folder in this path exists, so the file can't be created there. The export must
    // report that by returning false and leave nothing at the path.
    const QString path = dir.filePath(QStringLiteral("missing/folder/note.pdf"));
    QVERIFY(!exportPdf(path, note.document(), QStringLiteral("x"), nullptr));
    QVERIFY(!QFile::exists(path));
}

void TestPrinting::exportReplacesAnExistingFile()
{
    const QString path = dir.filePath(QStringLiteral("existing.pdf"));
    {
        // The inner block closes this file before the export writes to the same path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old contents");
    }
    Note note(paragraphs(2));
    QVERIFY(exportPdf(path, note.document(), QStringLiteral("New"), nullptr));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("%PDF-"));
    // The pattern also matches longer names and hidden files are listed, so a temporary file left
    // beside the result under such a name would raise the count above 1.
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("existing.pdf*")}, QDir::Files | QDir::Hidden).size(), 1);
}

// Exporting takes the document as const. Block count, HTML and the modified flag are compared with
// the state before, so a layout change or inserted text that leaked from the print copy into the
// note would show.
void TestPrinting::documentIsLeftAlone()
{
    Note note(paragraphs(4));
    const QString before = note.document().toHtml();
    const int blocks = note.document().blockCount();
    QVERIFY(exportPdf(dir.filePath(QStringLiteral("alone.pdf")), note.document(), QStringLiteral("T"), nullptr));
    QCOMPARE(note.document().blockCount(), blocks);
    QCOMPARE(note.document().toHtml(), before);
    QVERIFY(!note.document().isModified());
}

// A long table that the editor holds in bands prints page for page as the same table held whole.
void TestPrinting::bandedTablePrintsAsOneTable_data()
{
    // The JSON the table stands in, %1 for the table: directly in the note or inside other blocks.
    QTest::addColumn<QByteArray>("around");
    QTest::newRow("in the note") << QByteArray("%1");
    QTest::newRow("in a quote") << QByteArray(R"({"type":"blockquote","content":[%1]})");
    QTest::newRow("in a callout") << QByteArray(R"({"type":"callout","attrs":{"tone":"warning"},"content":[%1]})");
    QTest::newRow("in a list item") << QByteArray(R"({"type":"bulletList","content":[{"type":"listItem","content":[)" +
                                                  editorfixture::paragraphJson("An item") + R"(,%1]}]})");
    QTest::newRow("in an open toggle") << QByteArray(R"({"type":"toggle","attrs":{"open":true},"content":[)" +
                                                     editorfixture::paragraphJson("A toggle") + R"(,%1]})");
    QTest::newRow("in a quote in a list item")
        << QByteArray(R"({"type":"bulletList","content":[{"type":"listItem","content":[)" +
                      editorfixture::paragraphJson("An item") + R"(,{"type":"blockquote","content":[%1]}]}]})");
}

// Prints the same content twice, once with the table in one piece and once cut into bands of 4
// rows, and compares each page both as a picture and as text.
void TestPrinting::bandedTablePrintsAsOneTable()
{
    QFETCH(QByteArray, around);
    QByteArray rows;
    for (int r = 0; r < 70; ++r) {
        QByteArray cells;
        for (int c = 0; c < 3; ++c) {
            const QByteArray kind = r == 0 ? "tableHeader" : "tableCell";
            // Rows 4, 13, 22 and so on up to 67 get a longer middle cell. The uneven row heights
            // make page breaks fall differently if the bands were measured otherwise than the
            // whole table.
            const QByteArray text = r % 9 == 4 && c == 1 ? "a longer text in this cell that wraps onto a second line"
                                                          : "r" + QByteArray::number(r) + "c" + QByteArray::number(c);
            cells += QByteArray(c ? "," : "") + R"({"type":")" + kind + R"(","content":[)" + editorfixture::paragraphJson(text) + "]}";
        }
        rows += QByteArray(r ? "," : "") + R"({"type":"tableRow","content":[)" + cells + "]}";
    }
    const QByteArray table = R"({"type":"table","content":[)" + rows + "]}";
    // The placeholder is filled in a copy, as replace() changes the array it is called on.
    const QByteArray content = editorfixture::paragraphJson("Before") + "," + QByteArray(around).replace("%1", table) +
                               "," + editorfixture::paragraphJson("After");
    // Returns two entries for each page, the gray picture as hex digits and then the text, and
    // reports through tables how many tables the editor held. A failed export gives an empty list.
    const auto printed = [&](int bandRows, const QString &stem, int *tables) {
        // The band settings are global and take effect while the note loads. They are swapped just
        // around the constructor and put back at once, so the printing that follows runs with the
        // usual values.
        const int savedRows = std::exchange(tableBandRows, bandRows);
        const int savedMin = std::exchange(bandedTableMinRows, 8);
        Note note(content);
        tableBandRows = savedRows;
        bandedTableMinRows = savedMin;
        *tables = 0;
        // Counts tables directly under the root frame. Quotes, callouts and lists don't add a
        // frame of their own here, as the count of 1 for the whole table confirms in each data
        // row.
        for (QTextFrame *frame : note.document().rootFrame()->childFrames())
            *tables += qobject_cast<QTextTable *>(frame) ? 1 : 0;
        const QString path = dir.filePath(stem + QStringLiteral(".pdf"));
        if (!exportPdf(path, note.document(), QStringLiteral("Table"), nullptr))
            return QStringList();
        QStringList pages;
        const QRegularExpression count(QStringLiteral("Pages:\\s+(\\d+)"));
        // If pdfinfo gave no page count the capture is empty and converts to 0, so no page is read
        // and the size check below fails.
        const int pageCount = count.match(pdfInfo(path)).captured(1).toInt();
        for (int page = 1; page <= pageCount; ++page) {
            const QString image = dir.filePath(stem + QString::number(page));
            run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("50"), QStringLiteral("-f"),
                                             QString::number(page), QStringLiteral("-l"), QString::number(page),
                                             QStringLiteral("-gray"), QStringLiteral("-singlefile"), path, image});
            QFile file(image + QStringLiteral(".pgm"));
            // Hex digits carry the raw bytes through a string list unchanged. A picture that
            // couldn't be opened becomes an empty string, which the check on the first entry
            // catches.
            pages.append(file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().toHex()) : QString());
            pages.append(pageText(path, page));
        }
        return pages;
    };
    int wholeTables = 0;
    int bandedTables = 0;
    // A band size of 0 keeps the table whole.
    const QStringList whole = printed(0, QStringLiteral("whole"), &wholeTables);
    const QStringList banded = printed(4, QStringLiteral("banded"), &bandedTables);
    QCOMPARE(wholeTables, 1);
    // 70 rows in bands of 4 need about 18 tables; the bound is lower so that the exact cutting may
    // vary. It proves that the second print really started from a banded table.
    QVERIFY(bandedTables > 10);
    QVERIFY(whole.size() >= 4); // at least two pages, each as a picture and as text
    QVERIFY(whole.at(1).contains(QStringLiteral("r1c0")));
    QVERIFY(!whole.at(0).isEmpty());
    QCOMPARE(banded.size(), whole.size());
    // Entries come in pairs, so entries 0 and 1 belong to page 1 and entries 2 and 3 to page 2.
    for (qsizetype i = 0; i < whole.size(); ++i)
        QVERIFY2(banded.at(i) == whole.at(i), qPrintable(QStringLiteral("page %1 differs").arg(i / 2 + 1)));
}

// A note of every kind of block on paper, through Export as PDF and through a printer writing a
// PDF file: its task rows show their titles, done state and due time, its event card the event's
// name, day and time, as the editor shows them, beside the table's cells, the code, the picture,
// the attached file and the diagram's steps.
void TestPrinting::rowsAndCardsPrintAsShown_data()
{
    QTest::addColumn<bool>("printer");
    QTest::addColumn<bool>("dark");
    QTest::newRow("Export as PDF") << false << false;
    QTest::newRow("Print to a PDF file") << true << false;
    QTest::newRow("Export as PDF from a dark editor") << false << true;
}

void TestPrinting::rowsAndCardsPrintAsShown()
{
    QFETCH(bool, printer);
    QFETCH(bool, dark);
    MemoryTasks tasks;
    // The second argument is the row's block id and the last one the task's own id. Both must
    // match the task nodes in the content below, or the rows would not be the tasks' home rows.
    velm::payload::Task open(QStringLiteral("n1"), QStringLiteral("1a2b3c4d-0000-4000-8000-000000000002"), QStringLiteral("Buy tram tickets"), kNow,
                             QStringLiteral("1a2b3c4d-0000-4000-8000-000000000001"));
    // One day has 86400000 milliseconds, so this falls on 10 June at the same time of day.
    open.due = velm::tasks::TaskDate::timed(kNow + 86400000, QStringLiteral("Europe/Berlin"));
    velm::payload::Task done(QStringLiteral("n1"), QStringLiteral("1a2b3c4d-0000-4000-8000-000000000004"), QStringLiteral("Check the mooring lines"),
                             kNow, QStringLiteral("1a2b3c4d-0000-4000-8000-000000000003"));
    done.status = QStringLiteral("completed");
    tasks.tasks.insert(open.id, open);
    tasks.tasks.insert(done.id, done);
    MemoryCalendar calendar;
    const QString linkId = QStringLiteral("0b3c5e1a-6d2f-4f55-9a1e-2c7d8e9f0a1b");
    EventLookup found;
    found.state = EventLookup::found;
    found.event.title = QStringLiteral("Harbour board meeting");
    // Starts three days after the fixed clock and lasts one hour.
    found.event.time = velm::calendar::EventTime::timed(kNow + 3 * 86400000, kNow + 3 * 86400000 + 3600000);
    found.calendarColor = QStringLiteral("#d81b60");
    calendar.events.insert(linkId, found);

    QImage green(40, 30, QImage::Format_RGB32);
    green.fill(QColor(0, 170, 0));
    const QString png = dir.filePath(QStringLiteral("green.png"));
    QVERIFY(green.save(png));
    editorfixture::FakeResources resources;
    resources.records.insert(QStringLiteral("r1"), {"r1", "image", "green.png", "image/png", png, 100, 40, 30, {}, {}});
    // A PDF attachment, shown by its name and size.
    const QString pdf = dir.filePath(QStringLiteral("Tickets.pdf"));
    {
        // The painter is destroyed before the writer, which completes the file; the record below
        // then reads its final size.
        QPdfWriter writer(pdf);
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("ticket"));
    }
    resources.records.insert(QStringLiteral("r2"),
                             {"r2", "pdf", "Tickets.pdf", "application/pdf", pdf, QFileInfo(pdf).size(), 0, 0, {}, {}});

    // A template with one placeholder; it is copied for each use so that it stays unfilled.
    const QByteArray cell = R"({"type":"tableCell","content":[%1]})";
    // The formula cell is given its result, 1234 for 1200 + 34, as stored text. The literal around
    // the code block has its own delimiter because the code ends in a parenthesis followed by a
    // quote, which would close a plain raw string.
    const QByteArray content =
        R"({"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"Day plan"}]},)"
        R"({"type":"bulletList","content":[{"type":"listItem","content":[)" + editorfixture::paragraphJson("Pack the bag") +
        R"(]}]},{"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":true},"content":[)" +
        editorfixture::paragraphJson("Water the plants") + R"(]}]},)"
        R"({"type":"task","attrs":{"taskId":"1a2b3c4d-0000-4000-8000-000000000001","blockId":"1a2b3c4d-0000-4000-8000-000000000002"}},)"
        R"({"type":"task","attrs":{"taskId":"1a2b3c4d-0000-4000-8000-000000000003","blockId":"1a2b3c4d-0000-4000-8000-000000000004"}},)"
        R"({"type":"calendarEvent","attrs":{"linkId":")" + linkId.toUtf8() + R"(","collapsed":true}},)"
        R"({"type":"table","content":[{"type":"tableRow","content":[)" +
        QByteArray(cell).replace("%1", editorfixture::paragraphJson("1200")) + "," +
        QByteArray(cell).replace("%1", editorfixture::paragraphJson("34")) + "," +
        R"({"type":"tableCell","attrs":{"formula":"=A1+B1"},"content":[)" + editorfixture::paragraphJson("1234") +
        R"x(]}]}]},{"type":"codeBlock","attrs":{"language":"python"},"content":[{"type":"text","text":"print(fares)"}]},)x"
        R"({"type":"image","attrs":{"resourceId":"r1","displayWidth":120}},)"
        R"({"type":"attachment","attrs":{"resourceId":"r2","filename":"Tickets.pdf"}},)"
        R"({"type":"processDiagram","content":[{"type":"processStep","content":[{"type":"text","text":"Board"}]},)"
        R"({"type":"processStep","content":[{"type":"text","text":"Alight"}]}]},)" +
        editorfixture::paragraphJson("The end");
    // The chosen palette is in force only while the note is built. The check after it goes back to
    // light shows that the editor still holds the theme it was built with.
    QApplication::setPalette(dark ? editorfixture::darkPalette() : editorfixture::lightPalette());
    Note note(content);
    QApplication::setPalette(editorfixture::lightPalette());
    QCOMPARE(note.editor.style().dark, dark);
    note.editor.setResourceProvider(&resources);
    note.editor.setTaskProvider(&tasks);
    note.editor.setEventProvider(&calendar);
    // These point into the note's editor, so the note must outlive the print.
    const PrintPainters painters{&note.editor.taskBlocks(), &note.editor.eventCards()};

    const QString stem = printer ? QStringLiteral("printed") : dark ? QStringLiteral("dark") : QStringLiteral("exported");
    const QString path = dir.filePath(stem + QStringLiteral(".pdf"));
    if (printer) {
        QPrinter device(QPrinter::HighResolution);
        device.setOutputFormat(QPrinter::PdfFormat);
        device.setOutputFileName(path);
        device.setPageSize(defaultPageSize());
        // Puts the origin at the corner of the sheet, as the zero margins do for a PDF writer.
        device.setFullPage(true);
        QCOMPARE(printNote(device, note.document(), QStringLiteral("Harbour"), &resources, painters), 1);
    } else {
        QVERIFY(exportPdf(path, note.document(), QStringLiteral("Harbour"), &resources, painters));
    }

    const QString text = oneLine(pageText(path, 1));
    // Worked out with the same function, clock and zone as the row, so the test holds no wording
    // that depends on the locale.
    const QString due = velm::tasks::relativeDueText(*open.due, kNow, velm::tasks::timeZone(tasks.defaultZone()), QLocale());
    const EventCardTexts card = eventCardTexts(found);
    // Any text contains an empty string, so without this an empty due text would pass the search
    // below.
    QVERIFY(!due.isEmpty());
    for (const QString &shown : {QStringLiteral("Day plan"), QStringLiteral("Pack the bag"),
                                 QStringLiteral("Water the plants"), open.title, due, done.title, card.title,
                                 oneLine(card.subtitle), QStringLiteral("1200"), QStringLiteral("34"),
                                 QStringLiteral("1234"), QStringLiteral("print(fares)"), QStringLiteral("Tickets.pdf"),
                                 QStringLiteral("Board"), QStringLiteral("Alight"), QStringLiteral("The end")})
        QVERIFY2(text.contains(shown), qPrintable(shown + QStringLiteral(" is missing from: ") + text));
    // No row or card falls back to its kind's name.
    QVERIFY2(!text.contains(QStringLiteral("Calendar event")), qPrintable(text));
    QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("\\bTask\\b"))), qPrintable(text));

    // The done row's filled circle in the accent, the card's strip in its calendar's colour and
    // the picture: none of them blank on the page.
    QImage page = rendered(path, dir.filePath(stem));
    QVERIFY(!page.isNull());
    // Both pages of the later comparison are brought to one pixel format, so that only their
    // colours count.
    page = page.convertToFormat(QImage::Format_RGB32);
    QVERIFY2(pixelsLike(page, printStyle().accentColor) > 20, "the done task's circle is blank");
    QVERIFY2(pixelsLike(page, QColor(0xd8, 0x1b, 0x60)) > 5, "the card's strip is blank");
    QVERIFY2(pixelsLike(page, QColor(0, 170, 0)) > 50, "the picture is blank");
    // The rows and cards print in the print style whatever the editor's theme: the page of a dark
    // editor is the page of a light one.
    if (dark) {
        // The palette is light again by now, so this second editor is light, while providers and
        // content are the same as for the dark one.
        Note light(content);
        QVERIFY(!light.editor.style().dark);
        light.editor.setResourceProvider(&resources);
        light.editor.setTaskProvider(&tasks);
        light.editor.setEventProvider(&calendar);
        const QString lightPath = dir.filePath(QStringLiteral("light rows.pdf"));
        QVERIFY(exportPdf(lightPath, light.document(), QStringLiteral("Harbour"), &resources,
                          {&light.editor.taskBlocks(), &light.editor.eventCards()}));
        const QImage lightPage = rendered(lightPath, dir.filePath(QStringLiteral("light rows")));
        QVERIFY(!lightPage.isNull());
        QCOMPARE(page, lightPage.convertToFormat(QImage::Format_RGB32));
    }
}

// The variables are set before the application object is made, so the system locale is already the
// US one when the default page size is first asked for.
static int printingMain(int argc, char **argv)
{
    // The system locale decides the paper: run as a US user would.
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("LANG", "en_US.UTF-8");
    QApplication app(argc, argv);
    TestPrinting test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(printingMain)

#include "tst_printing.moc"

} // namespace tst_printing

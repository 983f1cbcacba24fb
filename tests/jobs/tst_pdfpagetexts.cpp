// PDF page texts for import: positioned pieces merge into rows, rows far apart make paragraphs,
// and the reading of a document stops at the third helper failure or gives nothing for a file
// that is too large, with a stand-in for the helper that plays a script.
#include "jobs/pdfworkerclient.h"
#include "tests/testmain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace tst_pdfpagetexts {

using velm::jobs::PdfTextLine;
using velm::jobs::PdfWorkerClient;

namespace {

using Lines = std::vector<PdfTextLine>;

// A piece stands for one run of text with its box; y is the top edge, so a piece with a larger y
// lies lower on the page.
PdfTextLine piece(const QString &text, double x, double y, double width, double height)
{
    return PdfTextLine{text, QRectF(x, y, width, height)};
}

// The hang key is left out unless asked for, so an ordinary scripted page holds its text and
// nothing else.
QJsonObject page(const QString &text, bool hang = false)
{
    QJsonObject object{{QStringLiteral("text"), text}};
    if (hang)
        object.insert(QStringLiteral("hang"), true);
    return object;
}

} // namespace

// The two tables check lineRows and pageText on their own, without any helper. The other tests run
// pdfPageTexts through a client from scripted(), which rewrites the one script and log in the
// shared folder.
class TestPdfPageTexts : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // A client of the stand-in playing the script; requests are logged to log(). A short call
    // time-out leaves the opening its own: after a time-out the helper is started and the file
    // opened again, which on a busy machine takes longer than a page's answer.
    std::unique_ptr<PdfWorkerClient> scripted(const QJsonObject &script, int callTimeoutMs = 15000)
    {
        // Script and variables must be in place before the helper starts, since a process gets its
        // environment at its start.
        QFile file(dir.filePath(QStringLiteral("script.json")));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(script).toJson());
        file.close();
        qputenv("SCRIPTED_PDF", QFile::encodeName(file.fileName()));
        qputenv("SCRIPTED_PDF_LOG", QFile::encodeName(log()));
        // With the old log gone, a log that exists later proves that a helper was asked something
        // since this call.
        QFile::remove(log());
        return std::make_unique<PdfWorkerClient>(QStringLiteral(VELMORA_SCRIPTED_PDF_HELPER),
                                                 PdfWorkerClient::Options{15000, callTimeoutMs, Q_INT64_C(1610612736)});
    }

    QString log() const { return dir.filePath(QStringLiteral("requests.log")); }

    QString pdf(qint64 size = 100)
    {
        const QString path = dir.filePath(QStringLiteral("file.pdf"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("%PDF-1.4");
        // The size is set without writing the bytes, so even the 600 MB file of the size test is
        // made quickly.
        file.resize(size);
        return path;
    }

private slots:
    void rows_data()
    {
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<QList<QRectF>>("rows");
        QTest::newRow("two lines apart")
            << Lines{piece("Title", 50, 50, 100, 20), piece("Body", 50, 90, 200, 12)}
            << QList<QRectF>{QRectF(50, 50, 100, 20), QRectF(50, 90, 200, 12)};
        // The boxes unite: left 50 to right 95 + 40 = 135 gives width 85, top 100 to bottom 101 +
        // 12 = 113 gives height 13.
        QTest::newRow("pieces of one line")
            << Lines{piece("Left", 50, 100, 40, 12), piece("right", 95, 101, 40, 12)}
            << QList<QRectF>{QRectF(50, 100, 85, 13)};
        // The gap is 300 - 90 = 210, far over 1.5 x 12 = 18, yet pieces side by side at one height
        // stay one row.
        QTest::newRow("same baseline, gap wider than 1.5 heights")
            << Lines{piece("Name", 50, 100, 40, 12), piece("Date", 300, 100, 40, 12)}
            << QList<QRectF>{QRectF(50, 100, 290, 12)};
        // The pieces share only 4 of 12 units of height (108 to 112), but the second starts at 95,
        // past the first one's right edge at 90, so it continues the row.
        QTest::newRow("slight overlap, further along")
            << Lines{piece("Sub", 50, 100, 40, 12), piece("script", 95, 108, 30, 12)}
            << QList<QRectF>{QRectF(50, 100, 75, 20)};
        // Here 2 units overlap and the second piece starts at x 50 again, which makes it a new row
        // in spite of the overlap.
        QTest::newRow("slight overlap, back at the start")
            << Lines{piece("Line one", 50, 100, 200, 12), piece("Line two", 50, 110, 200, 12)}
            << QList<QRectF>{QRectF(50, 100, 200, 12), QRectF(50, 110, 200, 12)};
        QTest::newRow("empty and flat pieces skipped")
            << Lines{piece("  ", 50, 10, 40, 12), piece("flat", 50, 30, 40, 0), piece("Kept", 50, 60, 40, 12)}
            << QList<QRectF>{QRectF(50, 60, 40, 12)};
        QTest::newRow("nothing") << Lines{} << QList<QRectF>{};
    }

    void rows()
    {
        QFETCH(Lines, lines);
        QFETCH(QList<QRectF>, rows);
        const std::vector<QRectF> got = velm::jobs::lineRows(lines);
        // Both sides are QLists so that QCOMPARE can name the first index that differs.
        QCOMPARE(QList<QRectF>(got.begin(), got.end()), rows);
    }

    void paragraphs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<QString>("expected");
        // The heading ends at 70 and the body starts at 90; that gap of 20 is more than half of
        // either row's height, so a blank line goes between them. The \r\n counts as one line
        // break.
        QTest::newRow("heading, gap, body")
            << "Heading\r\nBody text" << Lines{piece("Heading", 50, 50, 100, 20), piece("Body text", 50, 90, 200, 12)}
            << "Heading\n\nBody text";
        QTest::newRow("touching rows")
            << "First\nSecond" << Lines{piece("First", 50, 50, 100, 12), piece("Second", 50, 62, 100, 12)}
            << "First\nSecond";
        // The first row ends at 62 and the second starts at 68: a gap of 6 is exactly half of 12,
        // and a paragraph needs more than half.
        QTest::newRow("gap of exactly half a row")
            << "First\nSecond" << Lines{piece("First", 50, 50, 100, 12), piece("Second", 50, 68, 100, 12)}
            << "First\nSecond";
        // Three lines of text can't be matched to two rows, so the gap of 88 is ignored and the
        // lines are joined by single breaks.
        QTest::newRow("lines and rows of different counts")
            << "One\r\rTwo\nThree" << Lines{piece("One", 50, 50, 100, 12), piece("Two", 50, 150, 100, 12)}
            << "One\nTwo\nThree";
        // Blank lines go before the counts are compared: two lines remain for two rows, and the
        // gap from 62 to 100 makes a paragraph.
        QTest::newRow("blank and padded lines dropped")
            << "  One  \n\n   \nTwo" << Lines{piece("One", 50, 50, 100, 12), piece("Two", 50, 100, 100, 12)}
            << "One\n\nTwo";
        QTest::newRow("no text") << "" << Lines{} << "";
    }

    void paragraphs()
    {
        QFETCH(QString, text);
        QFETCH(Lines, lines);
        QFETCH(QString, expected);
        QCOMPARE(velm::jobs::pageText(text, lines), expected);
    }

    void pagesCarryTheirParagraphs()
    {
        // A scripted line is an array of text, x, y, width and height. The second page has no
        // lines, and its text must come back unchanged.
        const QJsonArray lines{QJsonArray{"Heading", 50, 50, 100, 20}, QJsonArray{"Body", 50, 90, 200, 12}};
        QJsonObject first = page(QStringLiteral("Heading\nBody"));
        first.insert(QStringLiteral("lines"), lines);
        auto client = scripted(QJsonObject{{"pages", QJsonArray{first, page(QStringLiteral("Only line"))}}});
        QCOMPARE(velm::jobs::pdfPageTexts(*client, pdf(), 2000),
                 (QStringList{QStringLiteral("Heading\n\nBody"), QStringLiteral("Only line")}));
    }

    void theMaximumLimitsThePages()
    {
        auto client = scripted(QJsonObject{{"pageCount", 10}, {"pageText", "Same"}});
        QCOMPARE(velm::jobs::pdfPageTexts(*client, pdf(), 3), QStringList(3, QStringLiteral("Same")));
    }

    // Pages 2 and 5 time out and stay empty; the third time-out, page 9, ends the reading.
    void thirdTimeOutEndsTheReading()
    {
        // Pages are numbered from 0 here. The short time-out of 1500 ms keeps the three hanging
        // pages from costing 15 seconds each.
        QJsonArray pages;
        for (int i = 0; i < 12; ++i)
            pages.append(page(QStringLiteral("Page %1").arg(i), i == 2 || i == 5 || i == 9));
        auto client = scripted(QJsonObject{{"pages", pages}}, 1500);
        // Nine entries, for pages 0 to 8: a page that timed out keeps its place as an empty
        // string, while page 9 adds no entry.
        QStringList expected;
        for (int i = 0; i < 9; ++i)
            expected.append(i == 2 || i == 5 ? QString() : QStringLiteral("Page %1").arg(i));
        QCOMPARE(velm::jobs::pdfPageTexts(*client, pdf(), 2000), expected);
    }

    void tooLargeOrRefusedGivesNothing()
    {
        auto client = scripted(QJsonObject{{"pageCount", 2}, {"pageText", "Text"}});
        QCOMPARE(velm::jobs::pdfPageTexts(*client, pdf(Q_INT64_C(600) * 1000 * 1000), 2000), QStringList());
        QVERIFY2(!QFile::exists(log()), "the helper was asked");

        // The list is empty again, but by another way: this time the helper is asked and refuses
        // the opening, which the log at the end proves.
        client = scripted(QJsonObject{{"open", "password"}, {"pageCount", 2}});
        QCOMPARE(velm::jobs::pdfPageTexts(*client, pdf(), 2000), QStringList());
        QVERIFY(QFile::exists(log()));
    }
};

VELM_TEST_MAIN(TestPdfPageTexts)

} // namespace tst_pdfpagetexts

#include "tst_pdfpagetexts.moc"

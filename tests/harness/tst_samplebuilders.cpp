// The builders of sample nodes and tasks, and the crane picture as Pillow and pngcheck read it.
#include "document/ids.h"
#include "harness/samplebuilders.h"
#include "store/notes/preparation.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace tst_samplebuilders {

using namespace velm::app;

// Compares what the sample builders return with JSON written out by hand, then checks that their
// output holds up elsewhere. The table-driven slot covers single nodes, with parse() turning each
// expected literal into an object. Another slot joins the builders into one document and passes it
// through the store's preparation. The crane picture is handed to outside tools, over standard
// input to Pillow and as a file to pngcheck. The slots share no state, so they can run in any
// order.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

class TestSampleBuilders : public QObject {
    Q_OBJECT

private slots:
    void nodes_data()
    {
        QTest::addColumn<QJsonObject>("built");
        QTest::addColumn<QJsonObject>("expected");
        // Explicitly empty lists must leave no "content" or "attrs" key behind: QJsonObject
        // equality treats an empty array and a missing key as different.
        QTest::newRow("empty paragraph") << sampleNode("paragraph", {}, {}) << parse(R"({"type":"paragraph"})");
        QTest::newRow("rule") << sampleNode("horizontalRule") << parse(R"({"type":"horizontalRule"})");
        QTest::newRow("heading") << sampleNode("heading", {sampleText("Hi")}, {{"level", 2}})
                                 << parse(R"({"type":"heading","attrs":{"level":2},
                                             "content":[{"type":"text","text":"Hi"}]})");
        // The byte E9 is an e with an acute accent in Latin-1 but an incomplete sequence in UTF-8,
        // so this row fails if the name is decoded as UTF-8.
        QTest::newRow("Latin-1 name") << sampleNode("caf\xe9") << QJsonObject{{"type", QStringLiteral("caf\u00e9")}};
        QTest::newRow("mark") << sampleMark("bold") << parse(R"({"type":"bold"})");
        // The line feed arrives by two routes: C++ turns the escape into one on the left, while
        // the raw string on the right leaves it to the JSON parser.
        QTest::newRow("plain text") << sampleText("a  b\n") << parse(R"({"type":"text","text":"a  b\n"})");
        QTest::newRow("marked text") << sampleText("x", {sampleMark("bold"), sampleMark("italic")})
                                     << parse(R"({"type":"text","text":"x","marks":[{"type":"bold"},{"type":"italic"}]})");
        QTest::newRow("list item") << sampleListItem({sampleText("one")})
                                   << parse(R"({"type":"listItem","content":[{"type":"paragraph",
                                               "content":[{"type":"text","text":"one"}]}]})");
        // Passing the flag at all, even as false, is what turns a list item into a task item;
        // without it, as in the row above, no "checked" attribute appears.
        QTest::newRow("unchecked task item") << sampleListItem({sampleText("two")}, false)
                                             << parse(R"({"type":"taskItem","attrs":{"checked":false},
                                                         "content":[{"type":"paragraph",
                                                         "content":[{"type":"text","text":"two"}]}]})");
        QTest::newRow("checked empty task item") << sampleListItem({}, true)
                                                 << parse(R"({"type":"taskItem","attrs":{"checked":true},
                                                             "content":[{"type":"paragraph"}]})");
        // An empty string gives a paragraph without content, not one holding an empty text node.
        QTest::newRow("empty cell") << sampleTableCell(QString())
                                    << parse(R"({"type":"tableCell","attrs":{"colspan":1,"rowspan":1},
                                                "content":[{"type":"paragraph"}]})");
        QTest::newRow("header cell") << sampleTableCell("Qty", true)
                                     << parse(R"({"type":"tableHeader","attrs":{"colspan":1,"rowspan":1},
                                                 "content":[{"type":"paragraph","content":[{"type":"text","text":"Qty"}]}]})");
        // The j in the raw string's delimiter is needed because the formula ends in a parenthesis
        // followed by a quote, which would close a plain raw string early.
        QTest::newRow("formula cell") << sampleTableCell("12", false, "=SUM(A1:A2)")
                                      << parse(R"j({"type":"tableCell","attrs":{"colspan":1,"rowspan":1,"formula":"=SUM(A1:A2)"},
                                                  "content":[{"type":"paragraph","content":[{"type":"text","text":"12"}]}]})j");
    }

    void nodes()
    {
        QFETCH(QJsonObject, built);
        QFETCH(QJsonObject, expected);
        // parse() returns an empty object for malformed JSON, so a typing error in a row is caught
        // here and not reported as a builder's mistake.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(built, expected);
    }

    // A document built from every builder passes the store's own preparation.
    void documentsOfTheBuildersAreValid()
    {
        const QJsonObject table = sampleNode(
            "table", {sampleNode("tableRow", {sampleTableCell("A", true), sampleTableCell("B", true)}),
                      sampleNode("tableRow", {sampleTableCell(QString()), sampleTableCell("3", false, "=1+2")})});
        const QJsonObject doc = sampleNode(
            "doc", {sampleNode("paragraph"), sampleNode("horizontalRule"),
                    sampleNode("paragraph", {sampleText("bold", {sampleMark("bold")})}),
                    sampleNode("taskList", {sampleListItem({sampleText("t")}, false), sampleListItem({}, true)}),
                    sampleNode("bulletList", {sampleListItem({sampleText("b")})}), table});
        QString error;
        const std::optional<velm::store::PreparedNote> prepared = velm::store::prepareNoteJson(doc, &error);
        QVERIFY2(prepared, qPrintable(error));
        QVERIFY(prepared->bodyText.contains(QStringLiteral("bold")));
    }

    void sampleTaskIsNewAndOpen()
    {
        const QString noteId = velm::ids::newId();
        const qint64 now = 1'767'225'600'000; // 2026-01-01T00:00:00Z
        // Two tasks come from identical arguments, so the ids compared at the end can differ only
        // because each call makes new ones.
        const velm::payload::Task first = sampleTask(noteId, QStringLiteral("Renew the boat licence"), now);
        const velm::payload::Task second = sampleTask(noteId, QStringLiteral("Renew the boat licence"), now);
        QCOMPARE(first.noteId, noteId);
        QCOMPARE(first.title, QStringLiteral("Renew the boat licence"));
        QCOMPARE(first.createdAt, now);
        QCOMPARE(first.updatedAt, now);
        QCOMPARE(first.status, QStringLiteral("open"));
        QVERIFY(!first.due && !first.flagged && !first.priority && !first.assignee);
        QVERIFY(velm::ids::isLowercaseUuid(first.id));
        QVERIFY(velm::ids::isLowercaseUuid(first.blockId));
        QVERIFY(first.id != second.id);
        QVERIFY(first.blockId != second.blockId);
    }

    // Pillow decodes the picture; pixels away from antialiased edges have the painted colours.
    void cranePictureAsPillowReadsIt()
    {
        const QByteArray png = cranePicture();
        // The signature contains no zero byte, so the plain literal covers all eight bytes of it.
        QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
        const velm::testing::PythonRun run = velm::testing::runPython(QStringLiteral(R"(
import io, sys
from PIL import Image
im = Image.open(io.BytesIO(sys.stdin.buffer.read()))
im.load()
print(im.format, im.size[0], im.size[1])
rgb = im.convert('RGB')
for x, y in [(0, 0), (0, 419), (959, 419), (640, 200), (820, 150), (820, 233), (700, 90), (100, 350), (0, 299)]:
    print(x, y, *rgb.getpixel((x, y)))
)"),
                                                                      {}, png);
        QVERIFY2(run.ok, qPrintable(run.error));
        // Without trimmed() the final line feed would add an empty entry. The script prints one
        // line for the format and size, then one "x y r g b" line for each of the nine points.
        const QStringList lines = QString::fromUtf8(run.output).trimmed().split(QLatin1Char('\n'));
        // value() returns an empty string past the end, so output that is too short fails a
        // comparison instead of reading out of range.
        QCOMPARE(lines.value(0), QStringLiteral("PNG 960 420"));
        QCOMPARE(lines.value(1), QStringLiteral("0 0 30 58 95"));      // top of the sky
        QCOMPARE(lines.value(2), QStringLiteral("0 419 22 43 64"));    // water
        QCOMPARE(lines.value(3), QStringLiteral("959 419 22 43 64"));
        QCOMPARE(lines.value(4), QStringLiteral("640 200 11 21 32"));  // the mast
        QCOMPARE(lines.value(5), QStringLiteral("820 150 11 21 32"));  // the hoist line
        QCOMPARE(lines.value(6), QStringLiteral("820 233 217 140 0")); // the load
        QCOMPARE(lines.value(7), QStringLiteral("700 90 11 21 32"));   // the jib
        QCOMPARE(lines.value(8), QStringLiteral("100 350 22 43 64"));
        // The gradient ends at y 300; one row above it is close to its end colour.
        const QStringList lastSky = lines.value(9).split(QLatin1Char(' '));
        // Guards the indexes below: fields 0 and 1 are the coordinates, 2 to 4 the colour.
        QCOMPARE(lastSky.size(), 5);
        // Red climbs from 30 at the top to about 242 over 300 rows, roughly 0.7 a row if the
        // gradient is linear, so a tolerance of 2 leaves room for rounding as well.
        QVERIFY2(qAbs(lastSky[2].toInt() - 242) <= 2 && qAbs(lastSky[3].toInt() - 158) <= 2
                     && qAbs(lastSky[4].toInt() - 107) <= 2,
                 qPrintable(lines.value(9)));
    }

    void cranePictureIsAcceptedByPngcheck()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("north-crane.png")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(cranePicture());
        // Closing flushes QFile's buffer; pngcheck could otherwise read a file that is cut short.
        file.close();
        QProcess check;
        check.start(QStringLiteral("pngcheck"), {file.fileName()});
        // This is false both when the program cannot be started and when it is still running after
        // a minute.
        QVERIFY2(check.waitForFinished(60000), "pngcheck did not run (scripts/install-deps installs it)");
        const QByteArray output = check.readAllStandardOutput();
        // An exit code means something only after a normal exit, so a crash is ruled out first.
        QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0, output.constData());
        QVERIFY2(output.startsWith("OK: ") && output.contains("960x420"), output.constData());
    }
};

VELM_TEST_MAIN(TestSampleBuilders)

#include "tst_samplebuilders.moc"

} // namespace tst_samplebuilders

/*
 * Compares the RTF made by velm::rtf::fromBlocks with expected bytes, then checks which text other
 * programs read out of it. Documents are cut at two fixed strings, the font table at the start and
 * the view words before the body, so that the colour and list tables between them can be compared
 * apart from the body. The two read-back tests share their rows: one runs unrtf on the fresh
 * document, the other looks up a stored LibreOffice reading by row name and accepts it only if its
 * RTF equals the fresh document.
 */
#include "blockfixture.h"
#include "libreoffice/readings.h"
#include "rtforacle.h"

#include "exporting/rtfwriter.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_rtfwriter {

namespace {

// Expected bodies refer to these fonts by position: \f1 for code, \f5 for the handwritten family,
// \f6 for task boxes. Another order here would change the numbers below.
const QByteArray kFonts =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss\\fcharset0 Segoe UI;}"
    "{\\f1\\fmodern\\fcharset0 Consolas;}{\\f2\\froman\\fcharset0 Georgia;}"
    "{\\f3\\froman\\fcharset0 Rockwell;}{\\f4\\fscript\\fcharset0 Segoe Script;}"
    "{\\f5\\fscript\\fcharset0 Segoe Print;}{\\f6\\fnil\\fcharset0 Segoe UI Symbol;}}";
// This is also the marker at which tables and body split a document, so both depend on the writer
// putting out exactly these bytes before the body.
const QByteArray kView = "\\viewkind4\\uc1\\pard\\plain\\f0\\fs22 ";

QByteArray rtf(const QByteArray &blocks, bool endsWithBreak)
{
    return velm::rtf::fromBlocks(blockfixture::blocks(blocks), endsWithBreak, {});
}

// What stands between the fixed font table and the view words: the colour and list tables.
QByteArray tables(const QByteArray &document)
{
    const qsizetype view = document.indexOf(kView);
    return document.mid(kFonts.size(), view - kFonts.size());
}

// Leaves out the last byte, the brace that closes the document, so expected bodies end with their
// last paragraph.
QByteArray body(const QByteArray &document)
{
    const qsizetype view = document.indexOf(kView);
    return document.mid(view + kView.size(), document.size() - view - kView.size() - 1);
}

} // namespace

class TestRtfWriter : public QObject {
    Q_OBJECT
private slots:
    void writesDocumentFrame();
    void writesBodies_data();
    void writesBodies();
    void writesListTables();
    void writesTables_data();
    void writesTables();
    void readsBackInUnrtf_data();
    void readsBackInUnrtf();
    // A new or renamed row therefore also needs a stored LibreOffice reading under its name.
    void readsBackInLibreOffice_data() { readsBackInUnrtf_data(); }
    void readsBackInLibreOffice();
};

void TestRtfWriter::writesDocumentFrame()
{
    QCOMPARE(rtf("[]", false), kFonts + "{\\colortbl ;}" + kView + "}");
    // With no blocks there is no paragraph to end, so the flag changes nothing.
    QCOMPARE(rtf("[]", true), kFonts + "{\\colortbl ;}" + kView + "}");
    QCOMPARE(velm::rtf::windowsMimeType(),
             QString("application/x-qt-windows-mime;value=\"Rich Text Format\""));
    QCOMPARE(velm::rtf::windowsMimeType().size(), 54);
}

void TestRtfWriter::writesBodies_data()
{
    QTest::addColumn<QByteArray>("blocks");
    QTest::addColumn<bool>("endsWithBreak");
    QTest::addColumn<QByteArray>("colors");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("paragraph within the line")
        << QByteArray(R"([{"runs":["Hello"]}])") << false << QByteArray("{\\colortbl ;}")
        << QByteArray("\\pard\\plain\\sa120 \\f0\\fs22 Hello");
    QTest::newRow("paragraph with its break")
        << QByteArray(R"([{"runs":["Hello"]}])") << true << QByteArray("{\\colortbl ;}")
        << QByteArray("\\pard\\plain\\sa120 \\f0\\fs22 Hello\\par\n");
    // Heading levels count from 1 and \outlinelevel from 0, so level 2 gives 1; level 7 gets 3,
    // the value for level 4. The paragraph already sets \b, so the bold mark adds nothing and only
    // \i stays in the run's group.
    QTest::newRow("heading suppresses bold runs")
        << QByteArray(
               R"([{"k":"h","level":2,"runs":[{"t":"Big","m":["bold","italic"]}]},{"k":"h","level":7,"runs":["x"]}])")
        << false << QByteArray("{\\colortbl ;}")
        << QByteArray("\\pard\\plain\\outlinelevel1\\sb240\\sa120\\keepn \\b\\f0\\fs30 {\\i Big}\\par\n"
                      "\\pard\\plain\\outlinelevel3\\sb240\\sa120\\keepn \\b\\f0\\fs24 x");
    QTest::newRow("escapes")
        << QByteArray(
               R"([{"runs":["a\\b{c}\td\re\u00e9\u20ac\ufffd\ud83d\ude00\u007f",{"br":true},"z"],"align":"justify"}])")
        << false << QByteArray("{\\colortbl ;}")
        << QByteArray("\\pard\\plain\\qj\\sa120 \\f0\\fs22 a\\\\b\\{c\\}\\tab "
                      "de\\u233\\'3f\\u8364\\'3f\\u-3\\'3f\\u-10179\\'3f\\u-8704\\'3f"
                      "\\line z");
    // Task items stay out of the list tables: the box is ordinary text in \f6 followed by a tab.
    QTest::newRow("task items")
        << QByteArray(
               R"([{"runs":["done"],"levels":["task:T"],"checked":true},{"runs":["open"],"levels":["task:T"]}])")
        << false << QByteArray("{\\colortbl ;}")
        << QByteArray("\\pard\\plain\\fi-360\\ilvl0\\li360\\sa60 {\\f6 \\u9745\\'3f}\\tab \\f0\\fs22 done\\par\n"
                      "\\pard\\plain\\fi-360\\ilvl0\\li360\\sa60 {\\f6 \\u9744\\'3f}\\tab \\f0\\fs22 open");
    // The outermost quote or callout sets the bar's colour. In the first paragraph that is the
    // quote's grey, and the warning colour does not even enter the colour table. Both paragraphs
    // have two levels, hence \li of 2 * 360 = 720.
    QTest::newRow("callout inside a quote: one border, the outermost")
        << QByteArray(
               R"([{"runs":["w"],"align":"center","levels":["quote:Q",{"k":"callout","id":"C","tone":"warning"}]},)"
               R"({"runs":["c"],"levels":[{"k":"callout","id":"D","tone":"danger"},"toggle:G"]}])")
        << false << QByteArray("{\\colortbl ;\\red199\\green199\\blue204;\\red220\\green38\\blue38;}")
        << QByteArray(
               "\\pard\\plain\\brdrl\\brdrs\\brdrw20\\brsp100\\brdrcf1\\li720\\qc\\sa120 \\f0\\fs22 w\\par\n"
               "\\pard\\plain\\brdrl\\brdrs\\brdrw20\\brsp100\\brdrcf2\\li720\\sa120 \\f0\\fs22 c");
    // The delimiter j is needed because the JSON contains a parenthesis followed by a quote, which
    // would end a plain raw string. Neighbouring runs with the same target share one field but
    // keep their own marks. A quote or backslash in the target is percent-encoded, as it would
    // otherwise break the quoted HYPERLINK argument. The javascript target gives plain text
    // without a field.
    QTest::newRow("links")
        << QByteArray(
               R"j([{"runs":[{"t":"Do","m":[{"type":"link","attrs":{"href":"https://a.example/\"x\\"}}]},)j"
               R"j({"t":"cs","m":["bold",{"type":"link","attrs":{"href":"https://a.example/\"x\\"}}]},)j"
               R"j({"t":" no","m":[{"type":"link","attrs":{"href":"javascript:alert(1)"}}]}]}])j")
        << false << QByteArray("{\\colortbl ;\\red5\\green99\\blue193;}")
        << QByteArray("\\pard\\plain\\sa120 \\f0\\fs22 {\\field{\\*\\fldinst{HYPERLINK "
                      "\"https://a.example/%22x%5C\"}}{\\fldrslt{{\\ul\\cf1 Do}{\\b\\ul\\cf1 cs}}}} no");
    // A code run keeps only its font, so its red is missing from the colour table. Sizes are
    // written in half-points, so 12 becomes \fs24. The colour name red is not in hex form and is
    // dropped, and sans adds no font word, so r needs no group.
    QTest::newRow("marks, colours, fonts, sizes")
        << QByteArray(
               R"([{"runs":[{"t":"c","m":["code",{"type":"textColor","attrs":{"color":"#ff0000"}},{"type":"fontSize","attrs":{"size":30}}]},)"
               R"({"t":"s","m":["strike","underline","subscript",{"type":"fontSize","attrs":{"size":12}},)"
               R"({"type":"textColor","attrs":{"color":"#00ff00"}},{"type":"highlight","attrs":{"color":"#0000fF"}},)"
               R"({"type":"fontFamily","attrs":{"family":"handwritten"}}]},)"
               R"({"t":"r","m":[{"type":"textColor","attrs":{"color":"red"}},{"type":"fontFamily","attrs":{"family":"sans"}}]}]}])")
        << false << QByteArray("{\\colortbl ;\\red0\\green255\\blue0;\\red0\\green0\\blue255;}")
        << QByteArray(
               "\\pard\\plain\\sa120 \\f0\\fs22 {\\f1 c}{\\ul\\strike\\sub\\f5\\fs24\\cf1\\highlight2 s}r");
    // The caption's own grey is \cf2 although it is written before the run's \cf1, because the
    // run's colour gets its number first. The image without alt text and the table of contents
    // write no paragraph; the rule is an empty paragraph with a bottom border.
    QTest::newRow("code block, caption, node blocks")
        << QByteArray(
               R"([{"k":"code","runs":["a{",{"br":true},"b"]},{"k":"cap","runs":[{"t":"cap","m":[{"type":"textColor","attrs":{"color":"#111111"}}]}]},)"
               R"({"k":"node","node":{"type":"image","attrs":{"alt":"Logo"}}},{"k":"node","node":{"type":"image"}},)"
               R"({"k":"node","node":{"type":"tableOfContents"}},{"k":"node","node":{"type":"horizontalRule"}}])")
        << true << QByteArray("{\\colortbl ;\\red17\\green17\\blue17;\\red110\\green110\\blue115;}")
        << QByteArray("\\pard\\plain\\sa120 \\f1\\fs20 a\\{\\line b\\par\n"
                      "\\pard\\plain\\sa120 \\i\\cf2\\f0\\fs18 {\\cf1 cap}\\par\n"
                      "\\pard\\plain\\sa120 \\f0\\fs22 Logo\\par\n"
                      "\\pard\\plain\\brdrb\\brdrs\\brdrw10\\brsp20\\sa120\\f0\\fs22 \\par\n");
}

void TestRtfWriter::writesBodies()
{
    QFETCH(QByteArray, blocks);
    QFETCH(bool, endsWithBreak);
    QFETCH(QByteArray, colors);
    QFETCH(QByteArray, body);
    const QByteArray document = rtf(blocks, endsWithBreak);
    QVERIFY2(document.startsWith(kFonts), document.constData());
    QVERIFY2(document.endsWith('}'), document.constData());
    QCOMPARE(tables(document), colors);
    // The local variable body made by QFETCH hides the function, so the call needs the namespace.
    QCOMPARE(tst_rtfwriter::body(document), body);
}

void TestRtfWriter::writesListTables()
{
    // List O is interrupted by a nested bullet and goes on at 4. Lists are numbered by first
    // appearance, O 1, B 2 and P 3, and \ls uses that number. \ilvl and \li follow the depth, so b
    // has \ilvl1 and 2 * 360 = 720.
    const QByteArray document =
        rtf(R"([{"runs":["a"],"levels":[{"k":"ordered","id":"O","start":3,"type":"i"}]},)"
            R"({"runs":["b"],"levels":[{"k":"ordered","id":"O","start":3,"type":"i"},"bullet:B"]},)"
            R"({"runs":["c"],"levels":[{"k":"ordered","id":"O","start":3,"type":"i"}]},)"
            R"({"runs":["d"],"levels":[{"k":"ordered","id":"P","start":-2}]}])",
            false);
    QCOMPARE(
        body(document),
        QByteArray(
            "{\\listtext\\pard\\plain\\f0\\fs22 3.\\tab}\\pard\\plain\\fi-360\\ls1\\ilvl0\\li360\\sa60 "
            "\\f0\\fs22 a\\par\n"
            "{\\listtext\\pard\\plain\\f0\\fs22 \\u8226\\'3f\\tab}\\pard\\plain\\fi-360\\ls2\\ilvl1\\li720\\sa60 "
            "\\f0\\fs22 b\\par\n"
            "{\\listtext\\pard\\plain\\f0\\fs22 4.\\tab}\\pard\\plain\\fi-360\\ls1\\ilvl0\\li360\\sa60 "
            "\\f0\\fs22 c\\par\n"
            "{\\listtext\\pard\\plain\\f0\\fs22 -2.\\tab}\\pard\\plain\\fi-360\\ls3\\ilvl0\\li360\\sa60 "
            "\\f0\\fs22 d"));
    const QByteArray listTable = tables(document);
    // Spells out one expected \listlevel. The depth k counts from 0 and sets the indent, from 360
    // for k = 0 to 3240 for k = 8.
    auto level = [](int nfc, int start, const QByteArray &text, int k) {
        return "{\\listlevel\\levelnfc" + QByteArray::number(nfc) + "\\levelnfcn" + QByteArray::number(nfc) +
               "\\leveljc0\\leveljcn0\\levelfollow0\\levelstartat" + QByteArray::number(start) +
               "\\levelspace0\\levelindent0" + text + "\\fi-360\\li" + QByteArray::number(360 * (k + 1)) +
               "\\lin" + QByteArray::number(360 * (k + 1)) + "}";
    };
    // \leveltext starts with its length: \'01 for the bullet alone, \'02 for a number and a dot.
    // In the numbered form \'00 holds the place of the number and \levelnumbers gives its
    // position; a bullet has none, so that group is empty.
    const QByteArray bullet = "{\\leveltext\\'01\\u8226\\'3f;}{\\levelnumbers;}";
    QByteArray first = "{\\list\\listtemplateid1001\\listhybrid" +
                       level(2, 3, "{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}", 0);
    QByteArray second = "{\\list\\listtemplateid1002\\listhybrid" + level(23, 1, bullet, 0);
    QByteArray third = "{\\list\\listtemplateid1003\\listhybrid" +
                       level(0, 0, "{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}", 0);
    // Levels below the first are bullets in all three lists, whether or not a block uses them,
    // which makes nine per list.
    for (int k = 1; k < 9; ++k) {
        first += level(23, 1, bullet, k);
        second += level(23, 1, bullet, k);
        third += level(23, 1, bullet, k);
    }
    QCOMPARE(listTable, "{\\colortbl ;}{\\*\\listtable" + first + "{\\listname ;}\\listid1}" + second +
                            "{\\listname ;}\\listid2}" + third +
                            "{\\listname ;}\\listid3}}{\\*\\listoverridetable"
                            "{\\listoverride\\listid1\\listoverridecount0\\ls1}"
                            "{\\listoverride\\listid2\\listoverridecount0\\ls2}"
                            "{\\listoverride\\listid3\\listoverridecount0\\ls3}}");
}

void TestRtfWriter::writesTables_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QByteArray>("body");

    const QByteArray b = "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10\\clbrdr"
                         "r\\brdrs\\brdrw10";
    const QByteArray empty = "\\pard\\intbl\\plain\\f0\\fs22 \\cell\n";
    // \pard clears \intbl, so text after the table is not taken for part of a cell. The words are
    // expected even when the table is the last block.
    const QByteArray end = "\\pard\\plain\\f0\\fs22 ";

    // Three columns share 9000 twips, 3000 each. \clvmgf starts a vertical merge and \clvmrg
    // continues it in the next row, where the covered place still needs its own \cell. The second
    // row has one cell in the input, so the covered place and one padding cell follow it. Blocks
    // within a cell are separated by \par, and the last ends with \cell instead.
    QTest::newRow("header row, vertical merge, padding")
        << QByteArray(
               R"({"type":"table","content":[{"type":"tableRow","content":[)"
               R"({"type":"tableHeader","content":[{"type":"paragraph","content":[{"type":"text","text":"H","marks":[{"type":"bold"}]}]}]},)"
               R"({"type":"tableHeader","attrs":{"rowspan":2}},{"type":"tableHeader","attrs":{"colspan":1}}]},)"
               R"({"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph","attrs":{"textAlign":"center"},)"
               R"("content":[{"type":"text","text":"x"}]},{"type":"codeBlock","content":[{"type":"text","text":"y"}]}]}]}]})")
        << "\\trowd\\trgaph108\\trleft0\\trhdr" + b + "\\cellx3000\\clvmgf" + b + "\\cellx6000" + b +
               "\\cellx9000\n" + "\\pard\\intbl\\plain\\f0\\fs22\\b H\\cell\n" +
               "\\pard\\intbl\\plain\\f0\\fs22\\b \\cell\n" + "\\pard\\intbl\\plain\\f0\\fs22\\b \\cell\n" +
               "\\row\n" + "\\trowd\\trgaph108\\trleft0" + b + "\\cellx3000\\clvmrg" + b + "\\cellx6000" + b +
               "\\cellx9000\n" +
               "\\pard\\intbl\\plain\\qc\\f0\\fs22 x\\par\n\\pard\\intbl\\plain\\f1\\fs20 y\\cell\n" + empty +
               empty + "\\row\n" + end;
    // 9000 / 7 is cut to 1285, so the right edge is 7 * 1285 = 8995. In the second row the merge
    // holds the first column, so the cell with colspan 7 starts in the second and is cut to six.
    // List items carry their number as text, counted from start: 4, then 5.
    QTest::newRow("seven columns, a wide cell cut by a merge, lists as text")
        << QByteArray(
               R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","attrs":{"rowspan":2}},)"
               R"({"type":"tableCell","attrs":{"colspan":6}}]},{"type":"tableRow","content":[{"type":"tableCell","attrs":{"colspan":7},)"
               R"("content":[{"type":"orderedList","attrs":{"start":4},"content":[{"type":"listItem","content":[)"
               R"({"type":"paragraph","content":[{"type":"text","text":"n"}]}]},{"type":"listItem","content":[)"
               R"({"type":"paragraph","content":[{"type":"text","text":"m"}]}]}]}]}]}]})")
        << "\\trowd\\trgaph108\\trleft0\\clvmgf" + b + "\\cellx1285" + b + "\\cellx8995\n" + empty + empty +
               "\\row\n" + "\\trowd\\trgaph108\\trleft0\\clvmrg" + b + "\\cellx1285" + b + "\\cellx8995\n" +
               empty +
               "\\pard\\intbl\\plain\\li360\\f0\\fs22 4. n\\par\n\\pard\\intbl\\plain\\li360\\f0\\fs22 5. "
               "m\\cell\n" +
               "\\row\n" + end;
}

void TestRtfWriter::writesTables()
{
    QFETCH(QByteArray, table);
    QFETCH(QByteArray, body);
    const QByteArray document = rtf("[{\"k\":\"node\",\"node\":" + table + "}]", false);
    QCOMPARE(tst_rtfwriter::body(document), body);
}

void TestRtfWriter::readsBackInUnrtf_data()
{
    QTest::addColumn<QByteArray>("blocks");
    QTest::addColumn<QString>("text");

    QTest::newRow("accents, symbols and an emoji")
        << QByteArray(R"([{"runs":["Caf\u00e9 \u20ac 5 \u2014 \ud83d\ude00 {x} a\\b"]}])")
        << QString::fromUtf8("Café € 5 — 😀 {x} a\\b");
    // Each character of its own is followed by the rest of its word.
    QTest::newRow("words around accents, apostrophes and an emoji")
        << QByteArray(R"([{"runs":["na\u00efve don\u2019t x\ud83d\ude00y caf\u00e9\u2019s"]}])")
        << QString::fromUtf8("naïve don’t x😀y café’s");
    QTest::newRow("marks and a link")
        << QByteArray(R"([{"k":"h","level":1,"runs":["Title"]},{"runs":[{"t":"bold","m":["bold"]}," and ",)"
                      R"({"t":"red","m":[{"type":"textColor","attrs":{"color":"#FF0000"}}]}]}])")
        << "Title bold and red";
    // A quote is marked only by its bar, so said comes back bare, while numbers and bullets come
    // back as text.
    QTest::newRow("lists, quote and code")
        << QByteArray(R"([{"runs":["one"],"levels":["ordered:O"]},{"runs":["two"],"levels":["ordered:O"]},)"
                      R"({"runs":["dot"],"levels":["bullet:B"]},{"runs":["said"],"levels":["quote:Q"]},)"
                      R"({"k":"code","runs":["int x = 1;"]}])")
        << QString::fromUtf8("1. one 2. two • dot said int x = 1;");
    QTest::newRow("table")
        << QByteArray(
               R"([{"k":"node","node":{"type":"table","content":[{"type":"tableRow","content":[)"
               R"({"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"a\u00e9"}]}]},)"
               R"({"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]}]}}])")
        << QString::fromUtf8("aé b");
}

void TestRtfWriter::readsBackInUnrtf()
{
    QFETCH(QByteArray, blocks);
    QFETCH(QString, text);
    const QByteArray document = rtf(blocks, true);
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // the comparison.
    for (const char c : document)
        QVERIFY2(uchar(c) < 0x80, "the document is not 7-bit ASCII");
    const rtforacle::Reading reading = rtforacle::unrtf(document);
    QVERIFY2(reading.ran, qPrintable(reading.error));
    QCOMPARE(reading.text, text);
}

// LibreOffice is too heavy to start in every test run: libreoffice/make_readings.py converted the
// writer's documents once and kept its readings. The stored document must still be what the
// writer makes, or the reading is of something else.
void TestRtfWriter::readsBackInLibreOffice()
{
    QFETCH(QByteArray, blocks);
    QFETCH(QString, text);
    const QByteArray document = rtf(blocks, true);
    const QString name = QString::fromUtf8(QTest::currentDataTag());

    // With this variable set nothing is compared: the row's document is written into the named
    // folder, which must already exist, and the slot returns.
    const QString dumpFolder = qEnvironmentVariable("VELMORA_RTF_DUMP");
    if (!dumpFolder.isEmpty()) {
        // Row names contain spaces and commas, so a hash in hex names the file, and names.txt maps
        // it back to the row.
        QFile file(dumpFolder + u'/' + QString::number(qHash(name), 16) + QStringLiteral(".rtf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(document);
        QFile names(dumpFolder + QStringLiteral("/names.txt"));
        // The slot runs once per row, so appending keeps the lines of earlier rows; a second dump
        // into the same folder adds its lines again.
        QVERIFY(names.open(QIODevice::Append));
        names.write(QString::number(qHash(name), 16).toUtf8() + '\t' + name.toUtf8() + '\n');
        return;
    }

    const auto reading =
        std::find_if(std::begin(libreOfficeReadings), std::end(libreOfficeReadings),
                     [&](const LibreOfficeReading &r) { return name == QLatin1String(r.name); });
    QVERIFY2(reading != std::end(libreOfficeReadings), "no reading kept: run libreoffice/make_readings.py");
    QVERIFY2(document == QByteArray(reading->rtf),
             "the writer's output changed: run libreoffice/make_readings.py");
    // simplified() turns line breaks, tabs and runs of spaces into single spaces, so paragraphs
    // and cells are compared as one line.
    QCOMPARE(QString::fromUtf8(reading->text).simplified(), text);
}

VELM_TEST_GUILESS_MAIN(TestRtfWriter)

#include "tst_rtfwriter.moc"

} // namespace tst_rtfwriter

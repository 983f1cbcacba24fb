/*
 * Checks the helpers that the exporters share: HTML escaping, and the reading of run marks, image
 * attributes and table cells out of blocks. Inputs are written as small JSON pieces, wrapped by
 * the fixture functions into a full block list and parsed, so the helpers see blocks built the way
 * a document's are. Most tests take their cases from a matching _data slot, which Qt Test runs
 * first. Much of the weight is on odd input, such as wrong types, missing attributes and values
 * out of range.
 */
#include "blockfixture.h"
#include "exporting/exporthelpers.h"
#include "document/htmlescape.h"
#include "tests/testmain.h"

#include <algorithm>

#include <QJsonDocument>
#include <QTest>
#include <string>
#include <string_view>

namespace tst_exporthelpers {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::Run;
using velm::exporting::RunAttributes;

namespace {

// Uses the view's length and not a terminator, so a U+0000 inside the text is carried over.
QString u32(std::u32string_view text)
{
    return QString::fromUcs4(text.data(), qsizetype(text.size()));
}

// The JSON passed in is the whole marks array, brackets included; it ends up on the single run
// "x".
Run markedRun(const QByteArray &marksJson)
{
    return blockfixture::blocks("[{\"runs\":[{\"t\":\"x\",\"m\":" + marksJson + "}]}]").front().runs.front();
}

// Wraps one editor node so that it parses as a block of kind "node", the form the image and table
// readers take.
Block nodeBlock(const QByteArray &nodeJson)
{
    return blockfixture::blocks("[{\"k\":\"node\",\"node\":" + nodeJson + "}]").front();
}

} // namespace

class TestExportHelpers : public QObject {
    Q_OBJECT
private slots:
    void escapes_data();
    void escapes();
    void fontSizes_data();
    void fontSizes();
    void sortsMarks();
    void readsImageAttributes_data();
    void readsImageAttributes();
    void readsSpans_data();
    void readsSpans();
    void readsCellContent_data();
    void readsCellContent();
    void countsColumns();
    void joinsRunText();
};

void TestExportHelpers::escapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("the five") << "a&b<c>d'e"
                              << "a&amp;b&lt;c&gt;d&#39;e";
    QTest::newRow("double quote") << "\""
                                  << "&quot;";
    QTest::newRow("empty") << ""
                           << "";
    // Tab, line feed and carriage return are the control characters expected to survive, unlike
    // those in the row for controls.
    QTest::newRow("accents, emoji and line breaks pass")
        << QString::fromUtf8("é\n\t\r😀") << QString::fromUtf8("é\n\t\r😀");
    // Escaping is not idempotent: text that already looks like a reference has its ampersand
    // escaped again, so it must be applied exactly once.
    QTest::newRow("references are not decoded") << "&amp;"
                                                << "&amp;amp;";
    // The input is a list of characters because a string literal would stop at U+0000 when
    // converted. Each control becomes one U+FFFD, so the length is unchanged.
    QTest::newRow("C0 and C1 controls, DEL")
        << u32(std::u32string{U'a', 0x00, U'b', 0x01, U'c', 0x1B, U'd', 0x7F, U'e', 0x85, U'f', 0x0C})
        << u32(U"a\uFFFDb\uFFFDc\uFFFDd\uFFFDe\uFFFDf\uFFFD");
    QTest::newRow("noncharacters") << QString::fromUcs4(U"\uFDD0x\uFFFE\U0001FFFF")
                                   << QString::fromUcs4(U"\uFFFDx\uFFFD\uFFFD");
    QString lone = QStringLiteral("a");
    // The high surrogate is followed by "b" and the low one has no high one before it, so neither
    // forms a pair and each is replaced by itself.
    lone.append(QChar(0xD800)).append(u'b').append(QChar(0xDC00));
    QTest::newRow("unpaired surrogates") << lone << QString::fromUcs4(U"a\uFFFDb\uFFFD");
}

void TestExportHelpers::escapes()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(velm::html::escape(text), escaped);
    // Only a text the escape changes, or one holding a surrogate, is said to need it.
    const bool surrogate = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
    // A valid pair counts too: the emoji row comes out of escape unchanged, yet needsEscape must
    // still answer true. A false answer therefore promises that the text can be used as it is.
    QCOMPARE(velm::html::needsEscape(text), escaped != text || surrogate);
}

void TestExportHelpers::fontSizes_data()
{
    QTest::addColumn<QByteArray>("size");
    QTest::addColumn<int>("expected"); // -1: refused
    // The range is tested before the fraction is dropped: 72.5 is refused although it would cut to
    // 72, and 7.9 is not rounded up to 8. Inside the range 12.9 becomes 12.
    QTest::newRow("7.9") << QByteArray("7.9") << -1;
    QTest::newRow("72.5") << QByteArray("72.5") << -1;
    QTest::newRow("8") << QByteArray("8") << 8;
    QTest::newRow("12.9") << QByteArray("12.9") << 12;
    QTest::newRow("72") << QByteArray("72") << 72;
    QTest::newRow("text") << QByteArray("\"12\"") << -1;
    QTest::newRow("missing") << QByteArray() << -1;
}

void TestExportHelpers::fontSizes()
{
    QFETCH(QByteArray, size);
    QFETCH(int, expected);
    // An empty size stands for the missing attribute and leaves attrs as an empty object, as an
    // empty value would not be valid JSON.
    const QByteArray attrs = size.isEmpty() ? QByteArray("{}") : "{\"size\":" + size + "}";
    const RunAttributes a =
        velm::exporting::runAttributes(markedRun("[{\"type\":\"fontSize\",\"attrs\":" + attrs + "}]"));
    QCOMPARE(a.fontSize.value_or(-1), expected);
    // Even a refused size must not leave its mark among the plain ones, where a writer would meet
    // it as an unknown name.
    QVERIFY(a.marks.isEmpty());
}

void TestExportHelpers::sortsMarks()
{
    // The marks mix bare names with objects and repeat textColor, to show which go to fields of
    // their own and which stay in the list.
    const RunAttributes a = velm::exporting::runAttributes(markedRun(
        R"(["bold",{"type":"link","attrs":{"href":"https://a.example/"}},"italic",)"
        R"({"type":"textColor","attrs":{"color":"#111111"}},{"type":"textColor","attrs":{"color":"#222222"}},)"
        R"({"type":"highlight","attrs":{"color":"#333333"}},{"type":"fontFamily","attrs":{"family":"serif"}},)"
        R"("sparkle"])"));
    // Marks without a field of their own keep their order, and an unknown name such as "sparkle"
    // is passed on, not dropped.
    QCOMPARE(a.marks, (QStringList{"bold", "italic", "sparkle"}));
    QCOMPARE(a.href.value_or("<none>"), QString("https://a.example/"));
    // Of two marks of the same type, the later one wins.
    QCOMPARE(a.textColor.value_or("<none>"), QString("#222222"));
    QCOMPARE(a.highlight.value_or("<none>"), QString("#333333"));
    QCOMPARE(a.fontFamily.value_or("<none>"), QString("serif"));
    QCOMPARE(a.text, QString("x"));

    // A link without an address still yields an href that is present but empty, which keeps it
    // distinct from a run with no link at all.
    const RunAttributes bare = velm::exporting::runAttributes(markedRun(R"([{"type":"link"}])"));
    QVERIFY(bare.href.has_value());
    QVERIFY(bare.href->isEmpty());
    QVERIFY(!bare.textColor && !bare.highlight && !bare.fontFamily && !bare.fontSize);

    // The three runs use the three notations: a bare string, a hard break, and an object with
    // marks. One entry comes back per run, so indexes match.
    const auto all = velm::exporting::runsAttributes(
        blockfixture::blocks(R"([{"runs":["a",{"br":true},{"t":"b","m":["code"]}]}])").front().runs);
    QCOMPARE(all.size(), size_t(3));
    QVERIFY(all[1].hardBreak);
    QCOMPARE(all[2].marks, QStringList{"code"});
}

void TestExportHelpers::readsImageAttributes_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QString>("expected");
    // The expected text joins five fields with "|", where "-" means absent. The resource id is not
    // optional, so a missing one shows as nothing before the first bar.
    QTest::newRow("no attrs") << QByteArray(R"({"type":"image"})") << "|-|-|-|-";
    // An empty alt is kept as present, seen as the gap between the first two bars, and differs
    // from the "-" of a missing one.
    QTest::newRow("all present") << QByteArray(
                                        R"({"type":"image","attrs":{"resourceId":"r1","alt":"",)"
                                        R"("displayWidth":320.5,"alignment":"center","filename":"a.png"}})")
                                 << "r1||320.5|center|a.png";
    QTest::newRow("wrong types") << QByteArray(R"({"type":"image","attrs":{"resourceId":3,"alt":4,)"
                                               R"("displayWidth":"320","alignment":null,"filename":[]}})")
                                 << "|-|-|-|-";
}

void TestExportHelpers::readsImageAttributes()
{
    QFETCH(QByteArray, node);
    QFETCH(QString, expected);
    const auto a = velm::exporting::imageAttributes(nodeBlock(node));
    const QString got = QStringList{a.resourceId, a.alt.value_or("-"),
                                    a.displayWidth ? QString::number(*a.displayWidth) : "-",
                                    a.alignment.value_or("-"), a.filename.value_or("-")}
                            .join('|');
    QCOMPARE(got, expected);
}

void TestExportHelpers::readsSpans_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("span");
    QTest::newRow("0") << QByteArray("0") << 1;
    QTest::newRow("-3") << QByteArray("-3") << 1;
    // A fraction falls back to 1 and is not cut to 2, unlike a font size.
    QTest::newRow("2.5") << QByteArray("2.5") << 1;
    QTest::newRow("text") << QByteArray("\"2\"") << 1;
    QTest::newRow("3") << QByteArray("3") << 3;
    // 1e12 does not fit in an int, so the limit has to be applied before the number is narrowed.
    QTest::newRow("huge is cut to what a document holds") << QByteArray("1e12") << 1000;
}

void TestExportHelpers::readsSpans()
{
    QFETCH(QByteArray, value);
    QFETCH(int, span);
    // The same value goes into both attributes, so each row checks colspan and rowspan by the same
    // rule.
    const auto rows = velm::exporting::tableCells(nodeBlock(
        R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","attrs":{"colspan":)" +
        value + ",\"rowspan\":" + value + "}}]}]}"));
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows[0].size(), size_t(1));
    QCOMPARE(rows[0][0].colspan, span);
    QCOMPARE(rows[0][0].rowspan, span);
}

void TestExportHelpers::readsCellContent_data()
{
    QTest::addColumn<QByteArray>("cell");
    QTest::addColumn<int>("blockCount");
    QTest::addColumn<bool>("rich");
    QTest::addColumn<QString>("text");
    // A cell without content still has one empty block, so readers can take the first block
    // without checking.
    QTest::newRow("empty") << QByteArray(R"({"type":"tableCell"})") << 1 << false << "";
    // The heading's content is a string where a list belongs; the cell then falls back to the same
    // single empty block, and its header flag still holds.
    QTest::newRow("does not parse")
        << QByteArray(R"({"type":"tableHeader","content":[{"type":"heading","content":"x"}]})") << 1 << false
        << "";
    // Several paragraphs alone do not make a cell rich; the list and the code block below do, even
    // as a single block.
    QTest::newRow("two paragraphs")
        << QByteArray(
               R"({"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]},)"
               R"({"type":"paragraph","content":[{"type":"text","text":"b"}]}]})")
        << 2 << false << "a";
    QTest::newRow("bullet list")
        << QByteArray(R"({"type":"tableCell","content":[{"type":"bulletList","content":[{"type":"listItem",)"
                      R"("content":[{"type":"paragraph","content":[{"type":"text","text":"i"}]}]}]}]})")
        << 1 << true << "i";
    QTest::newRow("code block") << QByteArray(R"({"type":"tableCell","content":[{"type":"codeBlock",)"
                                              R"("content":[{"type":"text","text":"x = 1"}]}]})")
                                << 1 << true << "x = 1";
}

void TestExportHelpers::readsCellContent()
{
    QFETCH(QByteArray, cell);
    QFETCH(int, blockCount);
    QFETCH(bool, rich);
    QFETCH(QString, text);
    const auto rows = velm::exporting::tableCells(
        nodeBlock(R"({"type":"table","content":[{"type":"tableRow","content":[)" + cell + "]}]}"));
    const auto &c = rows.at(0).at(0);
    QCOMPARE(int(c.blocks.size()), blockCount);
    QCOMPARE(c.rich, rich);
    QCOMPARE(c.blocks.front().plainText(), text);
    QCOMPARE(c.header, cell.contains("tableHeader"));
}

void TestExportHelpers::countsColumns()
{
    // The first row counts 2 + 1 = 3 columns through its colspan, matching the three single cells
    // of the second. The row without content and the entry that is no row both still take a place,
    // hence four rows.
    const auto rows = velm::exporting::tableCells(nodeBlock(
        R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","attrs":{"colspan":2}},)"
        R"({"type":"tableCell"}]},{"type":"tableRow","content":[{"type":"tableCell"},{"type":"tableCell"},)"
        R"({"type":"tableCell"}]},{"type":"tableRow"},"not a row"]})"));
    QCOMPARE(rows.size(), size_t(4));
    QVERIFY(rows[2].empty());
    QCOMPARE(velm::exporting::columnCount(rows), 3);
    QCOMPARE(velm::exporting::columnCount({}), 0);
    QVERIFY(velm::exporting::tableCells(nodeBlock(R"({"type":"table"})")).empty());
}

void TestExportHelpers::joinsRunText()
{
    const Block b =
        blockfixture::blocks(R"([{"runs":["a",{"br":true},{"t":"b","m":["bold"]},"c"]}])").front();
    // Both ways of flattening a block must agree: the hard break becomes a line feed and marks
    // leave no trace, so "a", break, "b", "c" gives "a\nbc".
    QCOMPARE(velm::exporting::runsText(b.runs), b.plainText());
    QCOMPARE(velm::exporting::runsText(b.runs), QString("a\nbc"));
}

VELM_TEST_GUILESS_MAIN(TestExportHelpers)

#include "tst_exporthelpers.moc"

} // namespace tst_exporthelpers

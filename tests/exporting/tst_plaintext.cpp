/*
 * Pins the exact strings that velm::exporting::plainText and the velm::tsv functions return. Block
 * rows hold JSON that blockfixture::blocks turns into the input, a flag for the closing line break
 * and the expected text. Qt Test calls a _data slot before the slot of the same name and repeats
 * that slot for each row, so column names must match the QFETCH names.
 */
#include "blockfixture.h"
#include "exporting/plaintext.h"
#include "importing/tabseparatedpaste.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_plaintext {

class TestPlainText : public QObject {
    Q_OBJECT
private slots:
    void writesBlocks_data();
    void writesBlocks();
    void writesFields_data();
    void writesFields();
};

namespace {

// The first row spans three columns and then has a cell of two paragraphs; the second is shorter
// and holds a tab and a quote. The expected text fills the span with two empty fields, joins the
// paragraphs with a space and does not pad the second row.
const QByteArray kTable =
    R"({"k":"node","node":{"type":"table","content":[{"type":"tableRow","content":[)"
    R"({"type":"tableHeader","attrs":{"colspan":3},"content":[{"type":"paragraph","content":[{"type":"text","text":"wide"}]}]},)"
    R"({"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]},)"
    R"({"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]},)"
    R"({"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"t\tq\""}]}]}]}]}})";

// Step a links to b with the label y and to c without one. Step b has no links, yet the expected
// line goes on from B to C, the step after it.
const QByteArray kDiagram =
    R"({"k":"node","levels":["bullet:L"],"node":{"type":"processDiagram","content":[)"
    R"({"type":"processStep","attrs":{"id":"a","links":[{"to":"b","label":"y"},{"to":"c"}]},"content":[{"type":"text","text":"Ask"}]},)"
    R"({"type":"processStep","attrs":{"id":"b"},"content":[{"type":"text","text":"B"}]},)"
    R"({"type":"processStep","attrs":{"id":"c"},"content":[{"type":"text","text":"C"}]}]}})";

} // namespace

void TestPlainText::writesBlocks_data()
{
    QTest::addColumn<QByteArray>("blocks");
    QTest::addColumn<bool>("endsWithBreak");
    QTest::addColumn<QString>("text");

    QTest::newRow("one paragraph within the line") << QByteArray(R"([{"runs":["Hi"]}])") << false << "Hi";
    QTest::newRow("one paragraph with its break") << QByteArray(R"([{"runs":["Hi"]}])") << true << "Hi\n";
    // Without the closing break a single item is text inside a line, so it loses its marker.
    QTest::newRow("one list item within its line")
        << QByteArray(R"([{"runs":["item"],"levels":["bullet:L"]}])") << false << "item";
    QTest::newRow("two bullet items")
        << QByteArray(R"([{"runs":["a"],"levels":["bullet:L"]},{"runs":["b"],"levels":["bullet:L"]}])")
        << false << QString::fromUtf8("• a\n• b");
    QTest::newRow("ordered lists keep their own starts")
        << QByteArray(R"([{"runs":["a"],"levels":[{"k":"ordered","id":"O","start":5}]},)"
                      R"({"runs":["b"],"levels":[{"k":"ordered","id":"O","start":5}]},)"
                      R"({"runs":["c"],"levels":[{"k":"ordered","id":"P","start":2}]}])")
        << false << "5. a\n6. b\n2. c";
    // A cont paragraph gets no number and stands two spaces further in than the four of its item.
    QTest::newRow("nested item and its second paragraph")
        << QByteArray(
               R"([{"runs":["out"],"levels":["bullet:A"]},{"runs":["in"],"levels":["bullet:A","ordered:B"]},)"
               R"({"runs":["more"],"levels":["bullet:A","ordered:B"],"cont":true}])")
        << false << QString::fromUtf8("• out\n    1. in\n      more");
    QTest::newRow("tasks, quote, callout, toggle")
        << QByteArray(
               R"([{"runs":["done"],"levels":["task:T"],"checked":true},{"runs":["open"],"levels":["task:T"]},)"
               R"({"runs":["q"],"levels":["quote:Q"]},{"runs":["c"],"levels":["callout:C"]},{"runs":["t"],"levels":["toggle:G"]},)"
               R"({"runs":["deep"],"levels":["bullet:A","callout:C"]}])")
        << false << QString::fromUtf8("☑ done\n☐ open\n> q\nc\nt\n    deep");
    // The last row keeps its line feed even when no closing break is asked for. Before another
    // block that same line feed is the separator, so no empty line comes between.
    QTest::newRow("a table alone") << "[" + kTable + "]" << false << "wide\t\t\ta b\n\"t\tq\"\"\"\n";
    QTest::newRow("a table among other blocks")
        << "[" + kTable + R"(,{"runs":["x"]}])" << false << "wide\t\t\ta b\n\"t\tq\"\"\"\nx";
    QTest::newRow("diagram in a list item")
        << "[" + kDiagram + "]" << true << QString::fromUtf8("• Ask\n  y → B → C\n  → C\n");
    // The three blocks without text still take a line each, hence four line feeds after Logo. The
    // break inside the quote does not repeat the > sign.
    QTest::newRow("node blocks without text give empty lines")
        << QByteArray(
               R"([{"k":"node","node":{"type":"image","attrs":{"alt":"Logo"}}},{"k":"node","node":{"type":"image"}},)"
               R"({"k":"node","node":{"type":"horizontalRule"}},{"k":"node","node":{"type":"tableOfContents"}},)"
               R"({"runs":["a",{"br":true},"b"],"levels":["quote:Q"]}])")
        << false << "Logo\n\n\n\n> a\nb";
    QTest::newRow("no blocks") << QByteArray("[]") << false << "";
    QTest::newRow("no blocks with a break") << QByteArray("[]") << true << "\n";
}

void TestPlainText::writesBlocks()
{
    QFETCH(QByteArray, blocks);
    QFETCH(bool, endsWithBreak);
    QFETCH(QString, text);
    QCOMPARE(velm::exporting::plainText(blockfixture::blocks(blocks), endsWithBreak), text);
}

void TestPlainText::writesFields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "abc"
                           << "abc";
    QTest::newRow("line feed only") << "a\nb"
                                    << "a b";
    // The line feed becomes a space here too; it is the quote that puts the field in quotes and is
    // doubled inside.
    QTest::newRow("line feed and quote") << "a\n\"b\""
                                         << "\"a \"\"b\"\"\"";
    QTest::newRow("tab") << "a\tb"
                         << "\"a\tb\"";
    QTest::newRow("carriage return stays") << "a\rb"
                                           << "a\rb";
}

void TestPlainText::writesFields()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(velm::tsv::field(text), field);
    // The empty second row has no fields but still ends in a line feed, which gives the two at the
    // end.
    QCOMPARE(velm::tsv::fromRows({{text, text}, {}}), field + "\t" + field + "\n\n");
}

VELM_TEST_GUILESS_MAIN(TestPlainText)

#include "tst_plaintext.moc"

} // namespace tst_plaintext

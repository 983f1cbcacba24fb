/*
 * Table-driven tests for the block model: the type name of an embedded node, the plain text of a
 * block, whether an image and the next block form a figure, and the conversion of text runs to
 * inline nodes. Inputs are compact JSON which blockfixture::blocks() turns into blocks, except in
 * objectType(), which fills a Block by hand. The inlineText() test has a second stage: its result
 * is wrapped in a paragraph and read back by the document reader, which must leave it unchanged.
 */
#include "blockfixture.h"
#include "document/blocks.h"
#include "document/json.h"
#include "document/parse.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace tst_blocks {

using velm::blocks::Block;

// Qt Test runs the private slots and calls the slot ending in _data first to fill the table for
// its namesake, so the two names have to change together.
class TestBlocks : public QObject {
    Q_OBJECT
private slots:
    void objectType_data();
    void objectType();
    void plainText_data();
    void plainText();
    void isFigureAt_data();
    void isFigureAt();
    void inlineText_data();
    void inlineText();
};

// A missing type and a type that is not a string both give an empty string, not an error.
void TestBlocks::objectType_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QString>("type");
    QTest::newRow("image") << QByteArray(R"({"type":"image"})") << "image";
    QTest::newRow("no type") << QByteArray(R"({"attrs":{}})") << "";
    QTest::newRow("numeric type") << QByteArray(R"({"type":3})") << "";
    QTest::newRow("empty node") << QByteArray("{}") << "";
}

void TestBlocks::objectType()
{
    QFETCH(QByteArray, node);
    QFETCH(QString, type);
    Block block;
    block.kind = velm::blocks::BlockKind::node;
    // Each row has to be well-formed JSON with an object at the top, because the parse result is
    // used without a check.
    block.node = velm::json::parse(node, 8)->toObject();
    QCOMPARE(block.objectType(), type);
}

void TestBlocks::plainText_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("text");
    // A run is either a bare string or an object with text in "t" and marks in "m". Marks leave no
    // trace in plain text and a break run becomes a line feed, so "a", break, bold "b" gives
    // "a\nb".
    QTest::newRow("runs and a hard break")
        << QByteArray(R"([{"runs":["a",{"br":true},{"t":"b","m":["bold"]}]}])") << "a\nb";
    QTest::newRow("heading") << QByteArray(R"([{"k":"h","runs":["Top"]}])") << "Top";
    // A node block has no running text, so an attribute stands in for it: alt for an image,
    // filename for an attachment. If the attribute is absent or not a string, the text is empty.
    QTest::newRow("image alt") << QByteArray(
                                      R"([{"k":"node","node":{"type":"image","attrs":{"alt":"Sunset"}}}])")
                               << "Sunset";
    QTest::newRow("attachment name")
        << QByteArray(R"([{"k":"node","node":{"type":"attachment","attrs":{"filename":"a.pdf"}}}])")
        << "a.pdf";
    QTest::newRow("image without attrs") << QByteArray(R"([{"k":"node","node":{"type":"image"}}])") << "";
    QTest::newRow("alt not a string")
        << QByteArray(R"([{"k":"node","node":{"type":"image","attrs":{"alt":5}}}])") << "";
    // The runs next to the node must not leak into the result: for a block of kind node only the
    // node counts, and a table supplies no text.
    QTest::newRow("table") << QByteArray(R"([{"k":"node","runs":["ignored"],"node":{"type":"table"}}])")
                           << "";
}

void TestBlocks::plainText()
{
    QFETCH(QByteArray, block);
    QFETCH(QString, text);
    // Only the first block is looked at, so each row needs an array with at least one element.
    QCOMPARE(blockfixture::blocks(block).front().plainText(), text);
}

// A figure is an image node directly followed by a caption block in the same container. The rows
// break one of these conditions at a time.
void TestBlocks::isFigureAt_data()
{
    QTest::addColumn<QByteArray>("blocks");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("figure");
    // Kept without the surrounding brackets so that the rows can splice it into lists of different
    // lengths.
    const QByteArray image = R"({"k":"node","node":{"type":"image","attrs":{"resourceId":"r"}}})";
    QTest::newRow("image and caption") << "[" + image + R"(,{"k":"cap","runs":["c"]}])" << 0 << true;
    QTest::newRow("last block") << "[" + image + "]" << 0 << false;
    // With two blocks in the list, index 1 is the caption itself: it is no image and nothing
    // follows it.
    QTest::newRow("index past the end") << "[" + image + R"(,{"k":"cap"}])" << 1 << false;
    // An index below zero has to give false before any block is accessed.
    QTest::newRow("negative index") << "[" + image + R"(,{"k":"cap"}])" << -1 << false;
    QTest::newRow("image then paragraph") << "[" + image + R"(,{"runs":["c"]}])" << 0 << false;
    QTest::newRow("attachment then caption")
        << QByteArray(R"([{"k":"node","node":{"type":"attachment"}},{"k":"cap"}])") << 0 << false;
    // Equal levels are not enough inside a list. Without "cont" the caption begins a second item
    // of list L, so it is parted from the image; the next row adds "cont" and the two share one
    // item.
    QTest::newRow("caption opening a new list item")
        << QByteArray(
               R"([{"k":"node","levels":["bullet:L"],"node":{"type":"image"}},{"k":"cap","levels":["bullet:L"]}])")
        << 0 << false;
    QTest::newRow("caption continuing the item")
        << QByteArray(
               R"([{"k":"node","levels":["bullet:L"],"node":{"type":"image"}},{"k":"cap","cont":true,"levels":["bullet:L"]}])")
        << 0 << true;
    QTest::newRow("both in one quote")
        << QByteArray(
               R"([{"k":"node","levels":["quote:Q"],"node":{"type":"image"}},{"k":"cap","levels":["quote:Q"]}])")
        << 0 << true;
    // The part after the colon tells containers of one kind apart, so quote Q and quote R do not
    // match although both are quotes.
    QTest::newRow("different quotes")
        << QByteArray(
               R"([{"k":"node","levels":["quote:Q"],"node":{"type":"image"}},{"k":"cap","levels":["quote:R"]}])")
        << 0 << false;
    // The levels must be equal in full. Here the image's levels are only a prefix of the
    // caption's, which is not enough.
    QTest::newRow("caption deeper")
        << QByteArray(
               R"([{"k":"node","levels":["quote:Q"],"node":{"type":"image"}},{"k":"cap","levels":["quote:Q","toggle:T"]}])")
        << 0 << false;
}

void TestBlocks::isFigureAt()
{
    QFETCH(QByteArray, blocks);
    QFETCH(int, index);
    QFETCH(bool, figure);
    QCOMPARE(velm::blocks::isFigureAt(blockfixture::blocks(blocks), index), figure);
}

// The first column holds just the value of "runs", which the test wraps in a block; the second
// holds the expected node array.
void TestBlocks::inlineText_data()
{
    QTest::addColumn<QByteArray>("runs");
    QTest::addColumn<QByteArray>("nodes");
    QTest::newRow("equal marks merge")
        << QByteArray(R"([{"t":"ab","m":["bold"]},{"t":"cd","m":["bold"]}])")
        << QByteArray(R"([{"type":"text","text":"abcd","marks":[{"type":"bold"}]}])");
    QTest::newRow("different marks") << QByteArray(R"([{"t":"ab","m":["bold"]},{"t":"cd","m":["italic"]}])")
                                     << QByteArray(
                                            R"([{"type":"text","text":"ab","marks":[{"type":"bold"}]},)"
                                            R"({"type":"text","text":"cd","marks":[{"type":"italic"}]}])");
    // Line separators do not stay inside text nodes: the run is cut there and a hardBreak node
    // goes between the pieces.
    QTest::newRow("line feed inside a run")
        << QByteArray(R"(["a\nb"])")
        << QByteArray(R"([{"type":"text","text":"a"},{"type":"hardBreak"},{"type":"text","text":"b"}])");
    // No empty text nodes are left on either side of the break.
    QTest::newRow("only a line feed") << QByteArray(R"(["\n"])") << QByteArray(R"([{"type":"hardBreak"}])");
    QTest::newRow("CR LF is one break")
        << QByteArray(R"(["a\r\nb"])")
        << QByteArray(R"([{"type":"text","text":"a"},{"type":"hardBreak"},{"type":"text","text":"b"}])");
    // Runs and nodes do not line up one to one. "a" joins the "b" before U+2028, "c" joins "d"
    // before the carriage return, "e" joins "f", and the closing U+2029 still yields a break at
    // the end.
    QTest::newRow("one-line runs around separators")
        << QByteArray(R"(["a","b\u2028c","d\re","f\u2029"])")
        << QByteArray(R"([{"type":"text","text":"ab"},{"type":"hardBreak"},{"type":"text","text":"cd"},)"
                      R"({"type":"hardBreak"},{"type":"text","text":"ef"},{"type":"hardBreak"}])");
    QTest::newRow("all empty") << QByteArray(R"(["",{"t":"","m":["bold"]}])") << QByteArray("[]");
    QTest::newRow("hard break run unmarked")
        << QByteArray(R"([{"t":"a","m":["bold"]},{"br":true},{"t":"b","m":["bold"]}])")
        << QByteArray(R"([{"type":"text","text":"a","marks":[{"type":"bold"}]},{"type":"hardBreak"},)"
                      R"({"type":"text","text":"b","marks":[{"type":"bold"}]}])");
    // The empty run has to vanish before neighbours are compared; otherwise its bold mark would
    // keep "a" and "b" apart.
    QTest::newRow("empty run between equal runs")
        << QByteArray(R"(["a",{"t":"","m":["bold"]},"b"])") << QByteArray(R"([{"type":"text","text":"ab"}])");
    // The code mark excludes the others, wherever it stands in the list.
    QTest::newRow("code wins") << QByteArray(R"([{"t":"x","m":["bold","code","italic"]}])")
                               << QByteArray(R"([{"type":"text","text":"x","marks":[{"type":"code"}]}])");
    // Subscript comes first in the input, so the winner is not decided by position.
    QTest::newRow("superscript beats subscript")
        << QByteArray(R"([{"t":"x","m":["subscript","superscript"]}])")
        << QByteArray(R"([{"type":"text","text":"x","marks":[{"type":"superscript"}]}])");
    QTest::newRow("ftp link dropped")
        << QByteArray(R"([{"t":"x","m":[{"type":"link","attrs":{"href":"ftp://a"}}]}])")
        << QByteArray(R"([{"type":"text","text":"x"}])");
    // Marks come out in a fixed order whatever the input order, which lets runs with the same
    // marks compare equal. Of two marks of one type the first stays, here #111111.
    QTest::newRow("canonical order and first wins")
        << QByteArray(
               R"([{"t":"x","m":["italic",{"type":"textColor","attrs":{"color":"#111111"}},"bold",{"type":"textColor","attrs":{"color":"#222222"}}]}])")
        << QByteArray(
               R"([{"type":"text","text":"x","marks":[{"type":"bold"},{"type":"italic"},{"type":"textColor","attrs":{"color":"#111111"}}]}])");
    // Mark names are matched with case, so "Bold" is as unknown as "sparkle".
    QTest::newRow("unknown mark dropped")
        << QByteArray(R"([{"t":"x","m":["bold","sparkle",{"type":"Bold"}]}])")
        << QByteArray(R"([{"type":"text","text":"x","marks":[{"type":"bold"}]}])");
    // Each run is left with bold alone once its refused marks are gone, so the three merge into
    // "abc". Merging therefore has to compare the filtered marks, not the raw ones.
    QTest::newRow("mark values the reader refuses dropped")
        << QByteArray(R"([{"t":"a","m":[{"type":"textColor","attrs":{"color":"red"}},"bold"]},)"
                      R"({"t":"b","m":["bold",{"type":"fontSize","attrs":{"size":100}}]},)"
                      R"({"t":"c","m":["bold",{"type":"fontFamily","attrs":{"family":"comic"}},)"
                      R"({"type":"link","attrs":{"href":5}},{"type":"highlight"}]}])")
        << QByteArray(R"([{"type":"text","text":"abc","marks":[{"type":"bold"}]}])");
    // Values are normalised before runs are compared: the colour is upper-cased and the extra
    // "note" is dropped, so "a" and "b" merge. The link loses its title in the same way.
    QTest::newRow("mark values read as the reader reads them")
        << QByteArray(R"([{"t":"a","m":[{"type":"highlight","attrs":{"color":"#00ff00","note":1}}]},)"
                      R"({"t":"b","m":[{"type":"highlight","attrs":{"color":"#00FF00"}}]},)"
                      R"({"t":"c","m":[{"type":"link","attrs":{"href":"https://e.org","title":"t"}}]}])")
        << QByteArray(
               R"([{"type":"text","text":"ab","marks":[{"type":"highlight","attrs":{"color":"#00FF00"}}]},)"
               R"({"type":"text","text":"c","marks":[{"type":"link","attrs":{"href":"https://e.org"}}]}])");
    QTest::newRow("lone surrogates replaced")
        << QByteArray(R"(["a\ud800b",{"t":"\udc00","m":["bold"]}])")
        << QByteArray(
               R"([{"type":"text","text":"a\ufffdb"},{"type":"text","text":"\ufffd","marks":[{"type":"bold"}]}])");
    // The two halves form one character only after the runs are joined. Replacing lone surrogates
    // run by run would turn this into two U+FFFD.
    QTest::newRow("pair split over two runs kept")
        << QByteArray(R"(["\ud83d","\ude00"])") << QByteArray(R"([{"type":"text","text":"\ud83d\ude00"}])");
}

void TestBlocks::inlineText()
{
    QFETCH(QByteArray, runs);
    QFETCH(QByteArray, nodes);
    const Block block = blockfixture::blocks(R"([{"runs":)" + runs + "}]").front();
    QJsonArray got;
    for (const auto &node : velm::blocks::inlineText(block.runs))
        got.append(node.toJson());
    // On a mismatch the nodes actually produced are printed as the failure message.
    QVERIFY2(velm::json::equal(got, *velm::json::parse(nodes, 16)), velm::json::compact(got).constData());

    // The document reader takes the nodes as they are.
    const QJsonObject paragraph{{"type", "paragraph"}, {"content", got}};
    const auto read = velm::doc::parse(QJsonObject{{"type", "doc"}, {"content", QJsonArray{paragraph}}});
    // A failed check returns from the test here, so the dereference of document below is reached
    // only when there is one.
    QVERIFY2(read.document, qPrintable(read.error));
    QJsonArray reread;
    for (const auto &node : read.document->content.front().content)
        reread.append(node.toJson());
    // Equality shows that inlineText() already delivers the normal form, with nothing left for the
    // reader to drop, merge or rewrite.
    QCOMPARE(reread, got);
}

VELM_TEST_GUILESS_MAIN(TestBlocks)

#include "tst_blocks.moc"

} // namespace tst_blocks

/*
 * Checks the conversion between block lists and document trees in both directions, and the
 * normalize step that tidies a block list. Table rows hold both sides as JSON: blockfixture reads
 * the blocks, and the program's JSON reader or document parser reads the documents. Ids are made
 * predictable so results can be compared whole: a counter supplies new ones as n1, n2 and so on,
 * and container ids read from a document are renamed by order of appearance. Built documents also
 * go through the parser, so output it would refuse fails even when it matches the row.
 */
#include "blockfixture.h"
#include "document/blockconversion.h"
#include "document/json.h"
#include "document/parse.h"
#include "document/schema.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_blockconversion {

using velm::blocks::BlockList;
using velm::blocks::ToDocumentOptions;
using velm::doc::Node;

namespace {

// Hands out n1, n2, n3 in the order the conversion asks, so a row can name the ids it expects.
// Each call starts a new count at n1, while copies of one returned object go on with the same
// count.
ToDocumentOptions countingIds()
{
    // Shared because the callable outlives this function and can be copied: a number held by value
    // would let two copies both hand out n1.
    auto counter = std::make_shared<int>(0);
    return ToDocumentOptions{[counter] { return QStringLiteral("n%1").arg(++*counter); }};
}

// A fixture the parser refuses ends the program, since that is a mistake in the table and not a
// result of the conversion under test.
Node parsed(const QByteArray &json)
{
    const auto result = velm::doc::parseBytes(json);
    if (!result.document)
        qFatal("fixture does not parse: %s", qPrintable(result.error));
    return *result.document;
}

// The content is pasted in as text, so several top-level blocks are passed as one text with commas
// between them.
QByteArray doc(const QByteArray &content)
{
    return R"({"type":"doc","content":[)" + content + "]}";
}

// Container ids are fresh on every conversion; name them L1, L2 ... in order of appearance.
BlockList withStableLevelIds(BlockList blocks)
{
    // Ids x, y, x become L1, L2, L1: blocks of one container still share a name and different
    // containers still differ. The size is read before the insert, so numbering starts at 1.
    QHash<QString, QString> names;
    for (auto &block : blocks) {
        for (auto &level : block.levels) {
            if (!names.contains(level.id))
                names.insert(level.id, QStringLiteral("L%1").arg(names.size() + 1));
            level.id = names.value(level.id);
        }
    }
    return blocks;
}

// Two UUIDs that differ in the last digit, for rows that need task, block, link, paper or page
// ids.
const QByteArray U1 = "01890a5d-ac96-774b-bcce-b302099a8057";
const QByteArray U2 = "01890a5d-ac96-774b-bcce-b302099a8058";

const QByteArray P = R"({"type":"paragraph"})";

QByteArray para(const QByteArray &text)
{
    return R"({"type":"paragraph","content":[{"type":"text","text":")" + text + R"("}]})";
}

// depth blockquotes, one inside the other, around an empty paragraph.
QByteArray quotes(int depth)
{
    // quotes(2) is two openings, the paragraph and two closings. Each quote adds two levels of
    // JSON nesting, its object and its content array.
    return QByteArray(R"({"type":"blockquote","content":[)").repeated(depth) + P +
           QByteArray("]}").repeated(depth);
}

// A paper with one empty page. It must stay below U1 and U2, because such constants in one source
// file are initialised in the order they are defined and this one is built from both.
const QByteArray paper = R"({"type":"paper","attrs":{"id":")" + U1 +
                         R"("},"content":[{"type":"paperPage","attrs":{"id":")" + U2 +
                         R"(","w":100,"h":100}}]})";

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus _data, and slots
// without such a partner once. A renamed test needs its _data slot renamed with it, or its QFETCH
// finds no table.
class TestBlockConversion : public QObject {
    Q_OBJECT
private slots:
    void toDocument_data();
    void toDocument();
    void deepPathsStopAtTheContainerLimit_data();
    void deepPathsStopAtTheContainerLimit();
    void fromDocument_data();
    void fromDocument();
    void fromDocumentSkipsWhatBlocksCannotCarry();
    void fromDocumentJoinsCodeTexts();
    void normalize_data();
    void normalize();
    void roundTrip_data();
    void roundTrip();
    void importedBlocksBecomeAValidDocument();
};

// Each row gives a block list and the complete document expected from it. The counter starts anew
// for each row, so n1 is the first id made in that row.
void TestBlockConversion::toDocument_data()
{
    QTest::addColumn<QByteArray>("blocks");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray item =
        R"({"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"%1"}]}]})";
    // The template is copied before %1 is replaced, because QByteArray::replace changes the object
    // it is called on and the template is needed again.
    const auto itemOf = [&](const char *text) { return QByteArray(item).replace("%1", text); };

    // No blocks still give a document with one empty paragraph, not one without content.
    QTest::newRow("empty list") << QByteArray("[]") << doc(R"({"type":"paragraph"})");
    // All three blocks name list A. The second has no "cont" and so starts a new item, while the
    // third has it and becomes the second paragraph of that item: one list, two items, three
    // paragraphs.
    QTest::newRow("continuation joins the item")
        << QByteArray(R"([{"runs":["a"],"levels":["bullet:A"]},{"runs":["b"],"levels":["bullet:A"]},)"
                      R"({"runs":["c"],"levels":["bullet:A"],"cont":true}])")
        << doc(R"({"type":"bulletList","content":[)" + itemOf("a") +
               R"(,{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]},)"
               R"({"type":"paragraph","content":[{"type":"text","text":"c"}]}]}]})");
    // The path goes straight to list B, so the item of A on the way has no block of its own. It
    // gets an empty paragraph in front of the nested list.
    QTest::newRow("deeper block opens an empty item")
        << QByteArray(R"([{"runs":["x"],"levels":["bullet:A","bullet:B"]}])")
        << doc(R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"},)"
               R"({"type":"bulletList","content":[)" +
               itemOf("x") + "]}]}]}");
    // A rule does not stand first in an item: an empty paragraph is put before it.
    QTest::newRow("node block opening an item")
        << QByteArray(R"([{"k":"node","levels":["bullet:A"],"node":{"type":"horizontalRule"}}])")
        << doc(R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"},{"type":"horizontalRule"}]}]})");
    // The first heading keeps "a". The second repeats it and the third has none, so they get n1
    // and n2 in that order. Levels are brought into the range 1 to 4 as well: 9 becomes 4, and the
    // missing level, which the fixture reads as 0, becomes 1.
    QTest::newRow("repeated anchor id")
        << QByteArray(
               R"([{"k":"h","level":2,"anchor":"a"},{"k":"h","level":9,"anchor":"a","align":"center"},{"k":"h"}])")
        << doc(R"({"type":"heading","attrs":{"level":2,"anchorId":"a","collapsed":false}},)"
               R"({"type":"heading","attrs":{"level":4,"anchorId":"n1","collapsed":false,"textAlign":"center"}},)"
               R"({"type":"heading","attrs":{"level":1,"anchorId":"n2","collapsed":false}})");
    // The first block of an item comes out as a paragraph, so the heading keeps its text and loses
    // its level and anchor.
    QTest::newRow("heading opening an item becomes a paragraph")
        << QByteArray(R"([{"k":"h","level":2,"anchor":"a","runs":["t"],"levels":["bullet:A"]}])")
        << doc(R"({"type":"bulletList","content":[)" + itemOf("t") + "]}");
    // Five different container ids give five containers side by side, so the two callouts are not
    // merged although they are neighbours of the same kind. The short form "callout:C" carries no
    // tone, which comes out as "info".
    QTest::newRow("ordered and callout levels")
        << QByteArray(
               R"([{"levels":[{"k":"ordered","id":"O","start":3}]},{"levels":["callout:C"]},)"
               R"({"levels":[{"k":"callout","id":"D","tone":"danger"}]},{"levels":[{"k":"toggle","id":"T","open":false}]},)"
               R"({"levels":["quote:Q"]}])")
        << doc(R"({"type":"orderedList","attrs":{"start":3,"type":null},"content":[{"type":"listItem","content":[{"type":"paragraph"}]}]},)"
               R"({"type":"callout","attrs":{"tone":"info"},"content":[{"type":"paragraph"}]},)"
               R"({"type":"callout","attrs":{"tone":"danger"},"content":[{"type":"paragraph"}]},)"
               R"({"type":"toggle","attrs":{"open":false},"content":[{"type":"paragraph"}]},)"
               R"({"type":"blockquote","content":[{"type":"paragraph"}]})");
    // A type that documents do not have leaves an empty paragraph and no trace of the node.
    QTest::newRow("unknown node type")
        << QByteArray(R"([{"k":"node","node":{"type":"marquee"}}])") << doc(R"({"type":"paragraph"})");
    // Here the type is known, but the image has no attributes at all, and the outcome is the same
    // empty paragraph.
    QTest::newRow("node the parser refuses")
        << QByteArray(R"([{"k":"node","node":{"type":"image"}}])") << doc(R"({"type":"paragraph"})");
    // An image followed by a caption on the same path becomes one figure inside one quote. Within
    // the figure wrap goes from "left" to null, the attributes the block did not give are written
    // as null, and the caption keeps its marks.
    QTest::newRow("figure clears wrap")
        << QByteArray(
               R"([{"k":"node","levels":["quote:Q"],"node":{"type":"image","attrs":{"resourceId":"r","wrap":"left"}}},)"
               R"({"k":"cap","levels":["quote:Q"],"runs":[{"t":"c","m":["italic"]}]}])")
        << doc(R"({"type":"blockquote","content":[{"type":"figure","content":[)"
               R"({"type":"image","attrs":{"resourceId":"r","alt":null,"displayWidth":null,"alignment":null,"wrap":null}},)"
               R"({"type":"figureCaption","content":[{"type":"text","text":"c","marks":[{"type":"italic"}]}]}]}]})");
    // Code is plain text: the bold mark goes, the break turns into a newline, and the three runs
    // join into the single text "a\nb". A language that is not a text, here 5, becomes null.
    QTest::newRow("code block")
        << QByteArray(
               R"([{"k":"code","lang":"js","runs":[{"t":"a","m":["bold"]},{"br":true},"b"]},{"k":"code","lang":5}])")
        << doc(R"({"type":"codeBlock","attrs":{"language":"js"},"content":[{"type":"text","text":"a\nb"}]},)"
               R"({"type":"codeBlock","attrs":{"language":null}})");
    // The second block has no "cont", yet it starts no new task item: its path is longer, so list
    // B opens inside the current item of T. Its checked flag falls on a bullet item, which has
    // none, and the task item keeps the state set by the first block.
    QTest::newRow("task items")
        << QByteArray(
               R"([{"levels":["task:T"],"checked":true,"runs":["done"]},{"levels":["task:T","bullet:B"],"checked":true}])")
        << doc(R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":true},"content":[)"
               R"({"type":"paragraph","content":[{"type":"text","text":"done"}]},)"
               R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]}]}]})");
    // The task item is opened merely on the way to list B, so the flag of the block does not reach
    // it and it stays unchecked.
    QTest::newRow("item opened deeper is not checked")
        << QByteArray(R"([{"levels":["task:T","bullet:B"],"checked":true}])")
        << doc(R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":false},"content":[{"type":"paragraph"},)"
               R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]}]}]})");
    // Left alignment is expressed by leaving textAlign out, while right and justify are written.
    // The caption follows no image and therefore becomes a paragraph, with its alignment kept.
    QTest::newRow("alignment rule")
        << QByteArray(R"([{"align":"right"},{"align":"left"},{"k":"cap","align":"justify"}])")
        << doc(R"({"type":"paragraph","attrs":{"textAlign":"right"}},{"type":"paragraph"},)"
               R"({"type":"paragraph","attrs":{"textAlign":"justify"}})");
    // A task without a blockId is given a new one, here n1, and its taskId is left as it was.
    QTest::newRow("task node gets a block id")
        << QByteArray(R"([{"k":"node","node":{"type":"task","attrs":{"taskId":")" + U1 + R"("}}}])")
        << doc(R"({"type":"task","attrs":{"taskId":")" + U1 + R"(","blockId":"n1"}})");

    // Lists that no tidy step has seen still give documents the parser takes.
    QTest::newRow("caption of an unreadable image stands alone")
        << QByteArray(R"([{"k":"node","levels":["quote:Q"],"node":{"type":"image"}},)"
                      R"({"k":"cap","levels":["quote:Q"],"runs":[{"t":"c","m":["italic"]}]}])")
        << doc(R"({"type":"blockquote","content":[{"type":"paragraph","content":[)"
               R"({"type":"text","text":"c","marks":[{"type":"italic"}]}]}]})");
    // The refused image, whose alt is a number, was the block that opened the item, so an empty
    // paragraph remains in its place and the caption follows as a second one. In the quote of the
    // row before, the image leaves nothing behind.
    QTest::newRow("caption of an unreadable image opening an item")
        << QByteArray(
               R"([{"k":"node","levels":["bullet:A"],"node":{"type":"image","attrs":{"resourceId":"r","alt":5}}},)"
               R"({"k":"cap","levels":["bullet:A"],"cont":true,"runs":["c"]}])")
        << doc(R"({"type":"bulletList","content":[{"type":"listItem","content":[)" + P + "," + para("c") +
               "]}]}");
    // Marks are judged one by one: the refused colour goes while bold on the same run stays.
    // Losing its one mark leaves the second run as plain text, and no text is lost in either
    // block.
    QTest::newRow("mark the reader refuses dropped")
        << QByteArray(R"([{"runs":[{"t":"a","m":[{"type":"textColor","attrs":{"color":"red"}},"bold"]}]},)"
                      R"({"k":"h","level":1,"anchor":"h","runs":[{"t":"b","m":["blink"]}]}])")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"bold"}]}]},)"
               R"({"type":"heading","attrs":{"level":1,"anchorId":"h","collapsed":false},"content":[{"type":"text","text":"b"}]})");
    // A bad attribute does not cost the container or its content, it falls back to a default: the
    // tone becomes "info", the huge start becomes 1 and the type that is not a text becomes null.
    QTest::newRow("container attributes the parser refuses")
        << QByteArray(R"([{"levels":[{"k":"callout","id":"C","tone":"red"}]},)"
                      R"({"levels":[{"k":"ordered","id":"O","start":100000000000000000,"type":5}]}])")
        << doc(R"({"type":"callout","attrs":{"tone":"info"},"content":[{"type":"paragraph"}]},)"
               R"({"type":"orderedList","attrs":{"start":1,"type":null},"content":[{"type":"listItem","content":[{"type":"paragraph"}]}]})");
    // A paper is not kept beside other blocks. An empty paragraph takes its position and the
    // neighbour x is untouched.
    QTest::newRow("paper beside another block")
        << QByteArray(R"([{"k":"node","node":)" + paper + R"(},{"runs":["x"]}])") << doc(P + "," + para("x"));
    // Being the sole block does not help a paper inside a container: the quote stays and holds an
    // empty paragraph.
    QTest::newRow("paper in a quote")
        << QByteArray(R"([{"k":"node","levels":["quote:Q"],"node":)" + paper + "}]")
        << doc(R"({"type":"blockquote","content":[)" + P + "]}");
    // The outer quote and the 32 inside the node make 33 containers, one more than allowed. The
    // node is replaced as a whole, not trimmed to fit.
    QTest::newRow("node deeper than its place allows")
        << QByteArray(R"([{"k":"node","levels":["quote:Q"],"node":)" + quotes(32) + "}]")
        << doc(R"({"type":"blockquote","content":[)" + P + "]}");
    // One quote around 31 makes exactly 32 containers, so the node passes unchanged. With the row
    // before, this fixes the limit from both sides.
    QTest::newRow("node as deep as its place allows")
        << QByteArray(R"([{"k":"node","levels":["quote:Q"],"node":)" + quotes(31) + "}]")
        << doc(R"({"type":"blockquote","content":[)" + quotes(31) + "]}");
    // Half of a surrogate pair on its own is not valid Unicode. In text, code, a language and a
    // list type it becomes U+FFFD, but an anchor is an id, so the heading gets the new id n1
    // instead of a repaired one.
    QTest::newRow("lone surrogates repaired")
        << QByteArray(
               R"([{"runs":["a\ud800"]},{"k":"code","lang":"x\udc00","runs":["\ud800"]},)"
               R"({"k":"h","level":1,"anchor":"\udfff"},{"levels":[{"k":"ordered","id":"O","type":"\ud800"}]}])")
        << doc(para("a\\ufffd") +
               R"(,{"type":"codeBlock","attrs":{"language":"x\ufffd"},"content":[{"type":"text","text":"\ufffd"}]},)"
               R"({"type":"heading","attrs":{"level":1,"anchorId":"n1","collapsed":false}},)"
               R"({"type":"orderedList","attrs":{"start":1,"type":"\ufffd"},"content":[{"type":"listItem","content":[{"type":"paragraph"}]}]})");
}

void TestBlockConversion::toDocument()
{
    QFETCH(QByteArray, blocks);
    QFETCH(QByteArray, expected);
    const Node result = velm::blocks::toDocument(blockfixture::blocks(blocks), countingIds());
    // Compared as JSON values, so spacing and the order of members in a row do not matter. The
    // expected text needs a generous nesting limit: 32 quotes alone take 64 levels, an object and
    // an array each.
    QVERIFY2(velm::json::equal(result.toJson(), *velm::json::parse(expected, 192)),
             velm::json::compact(result.toJson()).constData());
    // A row could expect a document that is itself invalid, so matching it is not enough: the
    // parser has to accept the result too.
    const auto read = velm::doc::parse(result.toJson());
    QVERIFY2(read.document, qPrintable(read.error));
}

// 33 is the first depth past the limit and 40 is clearly past it. At 20000 a conversion that
// called itself once per level could run out of stack.
void TestBlockConversion::deepPathsStopAtTheContainerLimit_data()
{
    QTest::addColumn<int>("depth");
    QTest::newRow("33") << 33;
    QTest::newRow("40") << 40;
    QTest::newRow("20000") << 20000;
}

// A path that is too long must give the same document as its first kMaxContainerDepth levels. The
// shortened blocks are built here by hand and serve as the expected value, so no large JSON text
// is needed.
void TestBlockConversion::deepPathsStopAtTheContainerLimit()
{
    QFETCH(int, depth);
    // Lists, quotes and callouts in turn, as no tidy step would leave them, around two paragraphs.
    const velm::blocks::LevelKind kinds[] = {velm::blocks::LevelKind::bullet, velm::blocks::LevelKind::quote,
                                             velm::blocks::LevelKind::task, velm::blocks::LevelKind::callout};
    velm::blocks::Block block;
    block.runs.append(velm::blocks::Run{QStringLiteral("x"), {}, false});
    // The kinds repeat every four levels: L0 is a bullet list, L1 a quote, L2 a task list, L3 a
    // callout and L4 a bullet list again. Each level has its own id, so no two stand for the same
    // container.
    for (int i = 0; i < depth; ++i)
        block.levels.append(velm::blocks::Level{kinds[i % 4], QStringLiteral("L%1").arg(i), 1, {}, {}, true});
    // The second block has the same path and continues the first, so both paragraphs must end up
    // in the same innermost container, also when that is the one where the path was cut.
    velm::blocks::Block continued = block;
    continued.continuation = true;
    const BlockList deep{block, continued};

    velm::blocks::Block cutBlock = block;
    cutBlock.levels = block.levels.mid(0, velm::doc::kMaxContainerDepth);
    velm::blocks::Block cutContinued = cutBlock;
    cutContinued.continuation = true;
    const BlockList cut{cutBlock, cutContinued};

    const Node result = velm::blocks::toDocument(deep, countingIds());
    // Each conversion gets its own counter. With a shared one, ids made for the second document
    // would go on from the first and the two could differ for that reason alone.
    QVERIFY2(result == velm::blocks::toDocument(cut, countingIds()),
             velm::json::compact(result.toJson()).constData());
    const auto read = velm::doc::parse(result.toJson());
    QVERIFY2(read.document, qPrintable(read.error));
}

// Expected container ids are written L1, L2 and so on, counted through the whole list from the
// first block, to match the renaming done before the comparison.
void TestBlockConversion::fromDocument_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QByteArray>("expected");

    // One item with two paragraphs gives two blocks on the same path. The first starts the item
    // and carries the checked flag, the second has "cont" instead and no flag.
    QTest::newRow("checked item of two paragraphs")
        << doc(R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":true},"content":[)"
               R"({"type":"paragraph","content":[{"type":"text","text":"a"}]},{"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]})")
        << QByteArray(
               R"([{"runs":["a"],"levels":["task:L1"],"checked":true},{"runs":["b"],"levels":["task:L1"],"cont":true}])");
    // The break becomes a run of its own after the marked text. All heading attributes move to
    // fields of the block, and the second block needs no "k" because the fixture reads a missing
    // one as a paragraph.
    QTest::newRow("heading and paragraph attributes")
        << doc(R"({"type":"heading","attrs":{"level":3,"anchorId":"h","collapsed":true,"textAlign":"center"},)"
               R"("content":[{"type":"text","text":"T","marks":[{"type":"bold"}]},{"type":"hardBreak"}]},)"
               R"({"type":"paragraph","attrs":{"textAlign":"justify"}})")
        << QByteArray(
               R"([{"k":"h","level":3,"anchor":"h","collapsed":true,"align":"center","runs":[{"t":"T","m":["bold"]},{"br":true}]},)"
               R"({"align":"justify"}])");
    // A path lists the containers from the outside in, and each block repeats their attributes, so
    // start 4 and type "a" appear twice for L1. The second block is in the same item as the first
    // but has no "cont", because its path is longer. The quote outside the list counts on as L4.
    QTest::newRow("containers")
        << doc(R"({"type":"orderedList","attrs":{"start":4,"type":"a"},"content":[{"type":"listItem","content":[{"type":"paragraph"},)"
               R"({"type":"callout","attrs":{"tone":"warning"},"content":[{"type":"toggle","attrs":{"open":false},"content":[{"type":"paragraph"}]}]}]}]},)"
               R"({"type":"blockquote","content":[{"type":"paragraph"}]})")
        << QByteArray(
               R"([{"levels":[{"k":"ordered","id":"L1","start":4,"type":"a"}]},)"
               R"({"levels":[{"k":"ordered","id":"L1","start":4,"type":"a"},{"k":"callout","id":"L2","tone":"warning"},)"
               R"({"k":"toggle","id":"L3","open":false}]},{"levels":["quote:L4"]}])");
    // A figure is split into two neighbouring blocks, the image as a node and its caption. Both
    // continue the item that the empty paragraph opened, and the image carries null for the
    // attributes the document left out.
    QTest::newRow("figure in an item")
        << doc(R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"},)"
               R"({"type":"figure","content":[{"type":"image","attrs":{"resourceId":"r"}},{"type":"figureCaption"}]}]}]})")
        << QByteArray(
               R"([{"levels":["bullet:L1"]},{"k":"node","cont":true,"levels":["bullet:L1"],)"
               R"("node":{"type":"image","attrs":{"resourceId":"r","alt":null,"displayWidth":null,"alignment":null,"wrap":null}}},)"
               R"({"k":"cap","cont":true,"levels":["bullet:L1"]}])");
    // Nodes without a block form of their own travel whole as JSON. The attachment shows that they
    // carry filled-in attributes: its missing filename is null.
    QTest::newRow("node blocks")
        << doc(R"({"type":"horizontalRule"},{"type":"tableOfContents"},{"type":"attachment","attrs":{"resourceId":"r"}})")
        << QByteArray(
               R"([{"k":"node","node":{"type":"horizontalRule"}},{"k":"node","node":{"type":"tableOfContents"}},)"
               R"({"k":"node","node":{"type":"attachment","attrs":{"resourceId":"r","filename":null}}}])");
    // The second code block names no language, and its block is expected to equal one whose
    // language was never set.
    QTest::newRow("code language kept as is")
        << doc(R"({"type":"codeBlock","attrs":{"language":"cpp"},"content":[{"type":"text","text":"x"}]},{"type":"codeBlock"})")
        << QByteArray(R"([{"k":"code","lang":"cpp","runs":["x"]},{"k":"code"}])");
}

void TestBlockConversion::fromDocument()
{
    QFETCH(QByteArray, document);
    QFETCH(QByteArray, expected);
    // The renaming is applied to the result alone, since the rows already use the L names.
    const BlockList got = withStableLevelIds(velm::blocks::fromDocument(parsed(document)));
    const BlockList want = blockfixture::blocks(expected);
    QVERIFY2(got == want, blockfixture::describe(got).constData());
}

// The nodes are put together by hand because parsed() would end the program on input the parser
// refuses, such as an image without attributes.
void TestBlockConversion::fromDocumentSkipsWhatBlocksCannotCarry()
{
    Node image;
    image.type = QStringLiteral("image");
    Node lonelyFigure;
    lonelyFigure.type = QStringLiteral("figure");
    lonelyFigure.content.push_back(image);
    Node paper;
    paper.type = QStringLiteral("paper");
    paper.content.push_back(Node{QStringLiteral("paperPage"), {}, {}, {}, {}});
    Node unknown;
    unknown.type = QStringLiteral("marquee");
    Node paragraph;
    paragraph.type = QStringLiteral("paragraph");
    Node document;
    document.type = QStringLiteral("doc");
    document.content = {lonelyFigure, paper, unknown, paragraph};
    const BlockList blocks = velm::blocks::fromDocument(document);
    QCOMPARE(blocks.size(), size_t(1));
    QCOMPARE(blocks.front().kind, velm::blocks::BlockKind::paragraph);
}

// A code block whose text is split over two nodes must give one run "ab", not the runs "a" and
// "b".
void TestBlockConversion::fromDocumentJoinsCodeTexts()
{
    Node a{QStringLiteral("text"), {}, {}, {}, QStringLiteral("a")};
    Node b{QStringLiteral("text"), {}, {}, {}, QStringLiteral("b")};
    Node code{QStringLiteral("codeBlock"), QJsonObject{{"language", QJsonValue::Null}}, {a, b}, {}, {}};
    Node document{QStringLiteral("doc"), {}, {code}, {}, {}};
    const BlockList blocks = velm::blocks::fromDocument(document);
    QCOMPARE(blocks.size(), size_t(1));
    QCOMPARE(blocks.front().runs.size(), 1);
    QCOMPARE(blocks.front().runs.front().text, QStringLiteral("ab"));
}

// Beside the blocks, a row gives the anchor ids already taken where the blocks will go, and the
// path of containers around that place. Rows that need neither leave them empty.
void TestBlockConversion::normalize_data()
{
    QTest::addColumn<QByteArray>("blocks");
    QTest::addColumn<QStringList>("usedAnchors");
    QTest::addColumn<QByteArray>("outer");
    QTest::addColumn<QByteArray>("expected");

    // Both texts come from one loop, so the second is exactly the first 32 entries of the first. A
    // comma goes before each entry except the first.
    QByteArray forty;
    QByteArray thirtyTwo;
    for (int i = 1; i <= 40; ++i) {
        forty += (i > 1 ? "," : "") + QByteArray("\"quote:Q") + QByteArray::number(i) + '"';
        if (i <= 32)
            thirtyTwo += (i > 1 ? "," : "") + QByteArray("\"quote:Q") + QByteArray::number(i) + '"';
    }

    // One heading for each end of the range: 0 is raised to 1 and 9 is lowered to 4.
    QTest::newRow("heading levels clamped")
        << QByteArray(R"([{"k":"h","level":0,"anchor":"a"},{"k":"h","level":9,"anchor":"b"}])")
        << QStringList() << QByteArray("[]")
        << QByteArray(R"([{"k":"h","level":1,"anchor":"a"},{"k":"h","level":4,"anchor":"b"}])");
    // The anchor and the collapsed flag belong to headings and are cleared, while alignment also
    // applies to paragraphs and stays.
    QTest::newRow("paragraph loses heading fields")
        << QByteArray(R"([{"anchor":"a","collapsed":true,"align":"center"}])") << QStringList()
        << QByteArray("[]") << QByteArray(R"([{"align":"center"}])");
    // "a" occurs once in the list but is taken in the target, so that heading gets n1. The first
    // "b" stays, its repetition gets n2 and the missing anchor n3.
    QTest::newRow("anchors unique against the target")
        << QByteArray(
               R"([{"k":"h","level":1,"anchor":"a"},{"k":"h","level":1,"anchor":"b"},{"k":"h","level":1,"anchor":"b"},{"k":"h","level":1}])")
        << QStringList{"a"} << QByteArray("[]")
        << QByteArray(
               R"([{"k":"h","level":1,"anchor":"n1"},{"k":"h","level":1,"anchor":"b"},{"k":"h","level":1,"anchor":"n2"},{"k":"h","level":1,"anchor":"n3"}])");
    // The outermost levels are kept and Q33 to Q40 are dropped. The block itself stays in the
    // list.
    QTest::newRow("forty levels cut to thirty-two")
        << QByteArray(R"([{"levels":[)" + forty + "]}]") << QStringList() << QByteArray("[]")
        << QByteArray(R"([{"levels":[)" + thirtyTwo + "]}]");
    // The block without levels ends the first list, so A afterwards means another list and is
    // renamed to n1. The last two blocks stand together and must get the same new id, or they
    // would fall apart into two lists.
    QTest::newRow("lists apart get apart ids")
        << QByteArray(R"([{"levels":["bullet:A"]},{},{"levels":["bullet:A"]},{"levels":["bullet:A"]}])")
        << QStringList() << QByteArray("[]")
        << QByteArray(R"([{"levels":["bullet:A"]},{},{"levels":["bullet:n1"]},{"levels":["bullet:n1"]}])");
    QTest::newRow("code block becomes plain")
        << QByteArray(R"([{"k":"code","align":"center","runs":[{"t":"a","m":["bold"]},{"br":true},"b"]}])")
        << QStringList() << QByteArray("[]") << QByteArray(R"([{"k":"code","runs":["a","\n","b"]}])");
    // The content of a node block is its JSON, so runs and alignment have no meaning there and are
    // cleared.
    QTest::newRow("node block loses runs")
        << QByteArray(R"([{"k":"node","runs":["x"],"align":"right","node":{"type":"horizontalRule"}}])")
        << QStringList() << QByteArray("[]")
        << QByteArray(R"([{"k":"node","node":{"type":"horizontalRule"}}])");
    // The flag needs an item at the same depth to go on with. Here the block opens a new item in
    // list B, so the flag is cleared although list A goes on.
    QTest::newRow("continuation after a shorter path")
        << QByteArray(R"([{"levels":["bullet:A"]},{"cont":true,"levels":["bullet:A","bullet:B"]}])")
        << QStringList() << QByteArray("[]")
        << QByteArray(R"([{"levels":["bullet:A"]},{"levels":["bullet:A","bullet:B"]}])");
    // The path equals that of the block before, so there is an item to continue and the flag
    // stays.
    QTest::newRow("continuation kept in the same item")
        << QByteArray(R"([{"levels":["bullet:A"]},{"cont":true,"levels":["bullet:A"]}])") << QStringList()
        << QByteArray("[]") << QByteArray(R"([{"levels":["bullet:A"]},{"cont":true,"levels":["bullet:A"]}])");
    QTest::newRow("heading leaves the list")
        << QByteArray(R"([{"k":"h","level":2,"anchor":"h","levels":["quote:Q","bullet:A"]}])")
        << QStringList() << QByteArray("[]")
        << QByteArray(R"([{"k":"h","level":2,"anchor":"h","levels":["quote:Q"]}])");
    QTest::newRow("deeper levels of a new list dropped")
        << QByteArray(R"([{"levels":["bullet:A","quote:Q","bullet:B"]}])") << QStringList()
        << QByteArray("[]") << QByteArray(R"([{"levels":["bullet:A"]}])");
    // The quote is already open around the target, so it is matched by its id and kept, and the
    // new list is placed inside it.
    QTest::newRow("outer path kept") << QByteArray(R"([{"levels":["quote:Q","bullet:L"]}])") << QStringList()
                                     << QByteArray(R"(["quote:Q"])")
                                     << QByteArray(R"([{"levels":["quote:Q","bullet:L"]}])");
    // Q already names the quote outside, so the list inside it gets n1: one id must not stand for
    // two containers on the same path.
    QTest::newRow("outer id reused inside gets a new one")
        << QByteArray(R"([{"levels":["quote:Q","bullet:Q"]}])") << QStringList()
        << QByteArray(R"(["quote:Q"])") << QByteArray(R"([{"levels":["quote:Q","bullet:n1"]}])");
    // The block calls Q a bullet list, but the container already open under that id is a quote.
    // The id decides and the block takes over the outer container as it is.
    QTest::newRow("same id continues the outer container")
        << QByteArray(R"([{"levels":["bullet:Q"]}])") << QStringList() << QByteArray(R"(["quote:Q"])")
        << QByteArray(R"([{"levels":["quote:Q"]}])");
    // The flag stays on the block that starts a task item. It is cleared on a continuation, in a
    // bullet list and outside any list.
    QTest::newRow("checked only where an item starts")
        << QByteArray(
               R"([{"checked":true,"levels":["task:T"]},{"checked":true,"cont":true,"levels":["task:T"]},)"
               R"({"checked":true,"levels":["bullet:B"]},{"checked":true}])")
        << QStringList() << QByteArray("[]")
        << QByteArray(
               R"([{"checked":true,"levels":["task:T"]},{"cont":true,"levels":["task:T"]},{"levels":["bullet:B"]},{}])");
}

void TestBlockConversion::normalize()
{
    QFETCH(QByteArray, blocks);
    QFETCH(QStringList, usedAnchors);
    QFETCH(QByteArray, outer);
    QFETCH(QByteArray, expected);
    // The outer path uses the level notation of the block fixtures, so a row can copy a level from
    // its block list.
    QList<velm::blocks::Level> outerPath;
    for (const QJsonValue &level : velm::json::parse(outer, 8)->toArray())
        outerPath.append(blockfixture::level(level));
    const BlockList input = blockfixture::blocks(blocks);
    const BlockList got = velm::blocks::normalize(
        input, QSet<QString>(usedAnchors.cbegin(), usedAnchors.cend()), outerPath, countingIds());
    // Tidying changes blocks in place of adding or removing them, so a differing count is reported
    // before the contents are compared.
    QCOMPARE(got.size(), input.size());
    QVERIFY2(got == blockfixture::blocks(expected), blockfixture::describe(got).constData());
}

// These documents need no repair: anchors are unique, items begin with a paragraph and levels are
// in range. What comes back must therefore equal what went in.
void TestBlockConversion::roundTrip_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("headings and marks") << doc(
        R"({"type":"heading","attrs":{"level":2,"anchorId":"x","collapsed":true},"content":[{"type":"text","text":"T"}]},)"
        R"({"type":"paragraph","attrs":{"textAlign":"center"},"content":[{"type":"text","text":"a","marks":[{"type":"bold"},)"
        R"({"type":"link","attrs":{"href":"https://e.org"}}]},{"type":"hardBreak"},{"type":"text","text":"b"}]})");
    // The first item of the ordered list holds two empty paragraphs, which must come back as one
    // item and not as two. Start 7 and type "i" have no block of their own and survive just as
    // part of the path.
    QTest::newRow("nested containers") << doc(
        R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"},)"
        R"({"type":"orderedList","attrs":{"start":7,"type":"i"},"content":[{"type":"listItem","content":[{"type":"paragraph"},{"type":"paragraph"}]},)"
        R"({"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"two"}]}]}]}]},)"
        R"({"type":"listItem","content":[{"type":"paragraph"},{"type":"blockquote","content":[{"type":"paragraph"}]}]}]},)"
        R"({"type":"callout","attrs":{"tone":"success"},"content":[{"type":"toggle","attrs":{"open":false},"content":[)"
        R"({"type":"codeBlock","attrs":{"language":"py"},"content":[{"type":"text","text":"a\nb"}]}]}]})");
    // A checked item holds an unchecked one, so the flags must not move between depths. The last
    // item follows the nested list, which means a return to the shorter path has to start a new
    // item in the outer list.
    QTest::newRow("task list") << doc(
        R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":true},"content":[{"type":"paragraph"},)"
        R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":false},"content":[{"type":"paragraph"}]}]}]},)"
        R"({"type":"taskItem","attrs":{"checked":false},"content":[{"type":"paragraph"}]}]})");
    // The task names its blockId, so no new id for it can disturb the comparison. The image that
    // stands alone keeps its wrap, unlike one inside a figure.
    QTest::newRow("node blocks and figures") << doc(
        R"({"type":"figure","content":[{"type":"image","attrs":{"resourceId":"r","alt":"a"}},{"type":"figureCaption"}]},)"
        R"({"type":"image","attrs":{"resourceId":"s","wrap":"right"}},{"type":"horizontalRule"},{"type":"tableOfContents"},)"
        R"({"type":"task","attrs":{"taskId":")" +
        U1 + R"(","blockId":")" + U2 +
        R"("}},)"
        R"({"type":"calendarEvent","attrs":{"linkId":")" +
        U1 +
        R"("}},)"
        R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableHeader","attrs":{"formula":"=1"},"content":[{"type":"paragraph"}]}]}]},)"
        R"({"type":"processDiagram","content":[{"type":"processStep","attrs":{"id":"a"}}]},)"
        R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"},{"type":"figure","content":[)"
        R"({"type":"image","attrs":{"resourceId":"r"}},{"type":"figureCaption","content":[{"type":"text","text":"c"}]}]}]}]})");
}

void TestBlockConversion::roundTrip()
{
    QFETCH(QByteArray, document);
    const Node original = parsed(document);
    const BlockList blocks = velm::blocks::fromDocument(original);
    const Node back = velm::blocks::toDocument(blocks, countingIds());
    // The trees are compared directly, since both hold the ids given in the row. Container ids are
    // not part of the tree, which is why the block lists below need renaming first.
    QVERIFY2(back == original, velm::json::compact(back.toJson()).constData());
    // And the blocks of the rebuilt document match the first blocks up to the fresh container ids.
    QVERIFY(withStableLevelIds(velm::blocks::fromDocument(back)) == withStableLevelIds(blocks));
}

void TestBlockConversion::importedBlocksBecomeAValidDocument()
{
    // An importer's list with clashing ids, too many levels and items that start with a heading.
    QByteArray levels;
    // Callouts and quotes take turns from C0 to Q35, which makes 36 levels, four more than a path
    // may have.
    for (int i = 0; i < 36; ++i)
        levels +=
            (i ? "," : "") + QByteArray(i % 2 ? "\"quote:Q" : "\"callout:C") + QByteArray::number(i) + '"';
    // The clashes are deliberate: A names a bullet list and then a task list, both headings use
    // the anchor "same", level 7 is out of range, and the caption comes before its image instead
    // of after it.
    const QByteArray imported =
        R"([{"k":"h","level":7,"anchor":"same","levels":["bullet:A"]},{"k":"h","level":1,"anchor":"same","levels":["bullet:A"],"cont":true},)"
        R"({"k":"code","levels":["task:A"],"runs":[{"t":"x","m":["bold"]}]},{"levels":[)" +
        levels +
        R"(]},{"k":"cap","levels":["bullet:B"]},{"k":"node","node":{"type":"image","attrs":{"resourceId":"r"}},"levels":["bullet:B"]}])";
    const ToDocumentOptions ids = countingIds();
    const Node document =
        velm::blocks::toDocument(velm::blocks::normalize(blockfixture::blocks(imported), {}, {}, ids), ids);
    const auto reparsed = velm::doc::parse(document.toJson(), velm::doc::ParseOptions{ids.newId});
    QVERIFY2(reparsed.document, qPrintable(reparsed.error));
    // Reading the document back must change nothing, so a value the parser would have to fill in
    // or correct shows up here as a difference.
    QVERIFY2(*reparsed.document == document, velm::json::compact(document.toJson()).constData());
}

// The class with Q_OBJECT is defined in this source file and not in a header, so its moc output
// has to be included after it, as the line below does. Without that its meta-object code would be
// missing when linking.
VELM_TEST_GUILESS_MAIN(TestBlockConversion)

#include "tst_blockconversion.moc"

} // namespace tst_blockconversion

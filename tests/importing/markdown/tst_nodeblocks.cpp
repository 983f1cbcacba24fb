/*
 * Holds blocks that keep a document tree to the behaviour of blocks that keep the same node as a
 * JSON object. The first test reads single nodes and compares members and equality, the second
 * changes a node after copying it, and the third imports Markdown, swaps each tree in a copy for
 * its JSON form and compares both the lists and the documents built from them.
 */
#include "document/blockconversion.h"
#include "document/output.h"
#include "document/parse.h"
#include "importing/markdown/reader.h"

#include "countingids.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QTest>

namespace tst_nodeblocks {

using velm::blocks::BlockKind;
using velm::blocks::BlockList;
using velm::blocks::BlockNode;

// The reader keeps its tables and rules as trees; these tests hold them to the plain JSON
// objects that node blocks carried before.
class NodeBlocksTest : public QObject {
    Q_OBJECT

private slots:
    void treeReadsAsItsJson_data();
    void treeReadsAsItsJson();
    void insertLeavesCopiesAlone();
    void documentsMatchThePlainForm_data();
    void documentsMatchThePlainForm();
};

void NodeBlocksTest::treeReadsAsItsJson_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("rule") << QByteArray(R"({"type":"horizontalRule"})");
    QTest::newRow("image") << QByteArray(
        R"({"type":"image","attrs":{"resourceId":"r","alt":"Sunset","displayWidth":320}})");
    QTest::newRow("table") << QByteArray(
        R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableHeader",)"
        R"("content":[{"type":"paragraph","content":[{"type":"text","text":"a","marks":)"
        R"([{"type":"bold"},{"type":"link","attrs":{"href":"https://example.com"}}]}]}]}]}]})");
}

void NodeBlocksTest::treeReadsAsItsJson()
{
    QFETCH(QByteArray, json);
    // The parser is given a whole document, so the row's node is wrapped in a "doc" and taken back
    // out as its first child.
    const velm::doc::ParseResult read = velm::doc::parseBytes("{\"type\":\"doc\",\"content\":[" + json + "]}",
                                                              velm::doc::ParseOptions{countingIds().newId});
    QVERIFY2(read.document, qPrintable(read.error));
    const velm::doc::Node &tree = read.document->content.front();
    // The expected object comes from the parsed tree, not from the row's text, so anything the
    // parser adds or settles is present on both sides.
    const QJsonObject plain = tree.toJson();

    const BlockNode node = BlockNode::fromReadTree(tree);
    QVERIFY(node.tree() && *node.tree() == tree);
    QVERIFY(node.isReadTree());
    // Both factories are given the same tree; only fromReadTree marks it as coming from the
    // reader.
    QVERIFY(!BlockNode::fromTree(tree).isReadTree());
    QVERIFY(!node.isEmpty());
    QCOMPARE(node.toObject(), plain);
    // No row has "marks" at its top level and none has "missing", and the rule lacks "attrs" too.
    // For those keys the node must give the same undefined value as a JSON object does.
    for (const QString key : {"type", "attrs", "content", "marks", "missing"}) {
        QCOMPARE(node.value(key), plain.value(key));
        QCOMPARE(node.value(QLatin1String(key.toLatin1())), plain.value(key));
    }
    // Equality is asked in both directions, since either side may be the one holding the tree.
    QVERIFY(node == BlockNode(plain));
    QVERIFY(BlockNode(plain) == node);
}

// Setting a member leaves a JSON object; copies taken before keep the tree unchanged.
void NodeBlocksTest::insertLeavesCopiesAlone()
{
    velm::doc::Node image;
    image.type = QStringLiteral("image");
    image.attrs = QJsonObject{{QStringLiteral("alt"), QStringLiteral("old")}};
    BlockNode node = BlockNode::fromReadTree(image);
    // The copy has to be taken before the insert, as it shows whether the two still share what
    // insert changes.
    const BlockNode copy = node;
    node.insert(QStringLiteral("attrs"), QJsonObject{{QStringLiteral("alt"), QStringLiteral("new")}});
    QVERIFY(!node.tree());
    QVERIFY(!node.isReadTree());
    QCOMPARE(node.value(QLatin1String("attrs")).toObject().value(QLatin1String("alt")).toString(),
             QStringLiteral("new"));
    QVERIFY(copy.isReadTree());
    QCOMPARE(copy.value(QLatin1String("attrs")).toObject().value(QLatin1String("alt")).toString(),
             QStringLiteral("old"));
    QVERIFY(!(node == copy));
}

// Documents built from the reader's trees are byte for byte the ones built from the same
// blocks holding plain JSON objects, which the document parser reads.
void NodeBlocksTest::documentsMatchThePlainForm_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::newRow("table") << QStringLiteral("| a | **b** |\n|---|---:|\n| 1 | [x](https://e.org) |\n");
    QTest::newRow("rule") << QStringLiteral("one\n\n---\n\ntwo\n");
    QTest::newRow("in a list and a quote")
        << QStringLiteral("- item\n\n  | a |\n  |---|\n  | b |\n\n> ***\n> | q |\n> |---|\n");
    // The rows have one, two and three cells under a header of two, so the trees also have to
    // match where the reader evens rows out.
    QTest::newRow("ragged rows and escapes")
        << QStringLiteral("| a | b \\| c |\n| --- | --- |\n| 1 |\n| 1 | 2 | 3 |\n| `x|y` |\n");
    QTest::newRow("only a table") << QStringLiteral("|h|\n|---|\n");
    QTest::newRow("only a rule") << QStringLiteral("___\n");
}

void NodeBlocksTest::documentsMatchThePlainForm()
{
    QFETCH(QString, markdown);
    const BlockList read = velm::markdown::importText(markdown, 5, countingIds());
    // A separate list, because the loop replaces nodes in place while read must keep its trees for
    // the comparison.
    BlockList plain = read;
    qsizetype trees = 0;
    for (auto &block : plain) {
        if (block.kind != BlockKind::node)
            continue;
        QVERIFY(block.node.isReadTree());
        ++trees;
        block.node = BlockNode(block.node.toObject());
        QVERIFY(!block.node.tree());
    }
    // Without a node block nothing would have been swapped, and the comparisons below would hold
    // for any reader.
    QVERIFY(trees > 0);
    QVERIFY(read == plain);
    // Each call gets its own id counter. With a shared one the second document would go on from
    // the first one's numbers and the texts would differ.
    QCOMPARE(velm::doc::compactText(velm::blocks::toDocument(read, countingIds())),
             velm::doc::compactText(velm::blocks::toDocument(plain, countingIds())));
}

VELM_TEST_GUILESS_MAIN(NodeBlocksTest)

#include "tst_nodeblocks.moc"

} // namespace tst_nodeblocks

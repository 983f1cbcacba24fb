/*
 * Sends table and process diagram nodes out as HTML, reads them back and demands the same node at
 * the end. The data function gives the nodes as JSON; the test first brings each into the form
 * validNode produces, then takes it through a clipboard fragment and through a whole exported
 * page. Comparing against that checked form keeps differences that validNode itself makes out of
 * the result.
 */
#include "importing/html/importer.h"

#include "exporting/htmlpage.h"

#include "blockdescription.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QTest>

namespace tst_htmlroundtrip {

using velm::blocks::Block;
using velm::blocks::BlockList;

namespace {

// Malformed JSON gives an empty object rather than an error, so a slip in a literal does not show
// up here but in the test. The J delimiter of the raw strings is needed because a formula such as
// =SUM(A1:B1) puts a bracket right before a quote, which would end a plain raw string.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

Block nodeBlock(const QJsonObject &node)
{
    Block block;
    block.kind = velm::blocks::BlockKind::node;
    block.node = node;
    return block;
}

// The node as the document reader writes it back, so that both sides compare in one form.
QJsonObject canonical(const QJsonObject &node)
{
    // A refused node becomes an empty object, which nodes() rejects before it exports anything.
    const std::optional<QJsonObject> valid = velm::html::validNode(node);
    return valid.value_or(QJsonObject{});
}

} // namespace

class TestHtmlRoundTrip : public QObject {
    Q_OBJECT

private slots:
    void nodes_data();
    void nodes();
};

void TestHtmlRoundTrip::nodes_data()
{
    QTest::addColumn<QJsonObject>("node");

    // The first row covers three columns with a header two wide and one two rows tall. The tall
    // one also takes the third place of the second row, so that row lists two cells.
    QTest::newRow("spans, headers and alignment") << json(R"J({"type":"table","content":[
        {"type":"tableRow","content":[
          {"type":"tableHeader","attrs":{"colspan":2,"rowspan":1,"colwidth":null},
           "content":[{"type":"paragraph","attrs":{"textAlign":"center"},"content":[{"type":"text","text":"Head"}]}]},
          {"type":"tableHeader","attrs":{"colspan":1,"rowspan":2,"colwidth":null},
           "content":[{"type":"paragraph","content":[{"type":"text","text":"Tall"}]}]}]},
        {"type":"tableRow","content":[
          {"type":"tableCell","attrs":{"colspan":1,"rowspan":1,"colwidth":null},
           "content":[{"type":"paragraph","attrs":{"textAlign":"right"},"content":[{"type":"text","text":"1"}]},
                      {"type":"paragraph","content":[{"type":"text","marks":[{"type":"bold"}],"text":"b"},{"type":"text","text":" c"}]}]},
          {"type":"tableCell","attrs":{"colspan":1,"rowspan":1,"colwidth":null},
           "content":[{"type":"paragraph"}]}]}]})J");
    // The second cell has quotes, an ampersand and angle brackets in its formula and brackets in
    // its text, so both attribute and text escaping must be undone on the way back.
    QTest::newRow("formulas") << json(R"J({"type":"table","content":[
        {"type":"tableRow","content":[
          {"type":"tableCell","attrs":{"colspan":1,"rowspan":1,"colwidth":null},
           "content":[{"type":"paragraph","content":[{"type":"text","text":"2"}]}]},
          {"type":"tableCell","attrs":{"colspan":1,"rowspan":1,"colwidth":null,"formula":"=A1*2 & \"<x>\""},
           "content":[{"type":"paragraph","content":[{"type":"text","text":"4<x>"}]}]},
          {"type":"tableCell","attrs":{"colspan":1,"rowspan":1,"colwidth":null,"formula":"=SUM(A1:B1)"},
           "content":[{"type":"paragraph","content":[{"type":"text","text":"6"}]}]}]}]})J");
    // The code's line break and two leading spaces must survive, as must the inner list's start at
    // 3.
    QTest::newRow("lists and code in cells") << json(R"J({"type":"table","content":[
        {"type":"tableRow","content":[
          {"type":"tableCell","attrs":{"colspan":1,"rowspan":1,"colwidth":null},
           "content":[{"type":"paragraph","content":[{"type":"text","text":"Items"}]},
                      {"type":"bulletList","content":[
                        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"one"}]}]},
                        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"two"}]},
                          {"type":"orderedList","attrs":{"start":3,"type":null},"content":[
                            {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"three"}]}]}]}]}]}]},
          {"type":"tableCell","attrs":{"colspan":1,"rowspan":1,"colwidth":null},
           "content":[{"type":"codeBlock","attrs":{"language":"js"},"content":[{"type":"text","text":"let a = 1;\n  a < 2"}]},
                      {"type":"taskList","content":[
                        {"type":"taskItem","attrs":{"checked":true},"content":[{"type":"paragraph","content":[{"type":"text","text":"done"}]}]}]}]}]}]})J");
    // Steps name each other by id, and check links back to start, so links run in both directions.
    // One step has no content and one has an empty links array.
    QTest::newRow("diagram") << json(R"J({"type":"processDiagram","attrs":{"direction":"down"},"content":[
        {"type":"processStep","attrs":{"color":"blue","filled":true,"id":"start","shape":"start",
           "links":[{"to":"check","label":"go <now> & \"then\""}]},"content":[{"type":"text","text":"Begin"}]},
        {"type":"processStep","attrs":{"color":null,"filled":false,"id":"check","shape":"decision",
           "links":[{"to":"done","label":"yes"},{"to":"start"}],
           "note":"velmora://note/018f0000-0000-7000-8000-000000000001"},"content":[{"type":"text","text":"Two\nlines"}]},
        {"type":"processStep","attrs":{"color":"red","filled":false,"id":"done","shape":"end"}},
        {"type":"processStep","attrs":{"color":null,"filled":false,"links":[]},"content":[{"type":"text","text":"Alone"}]}]})J");
    QTest::newRow("plain diagram") << json(R"J({"type":"processDiagram","content":[
        {"type":"processStep","attrs":{"color":null,"filled":false},"content":[{"type":"text","text":"A"}]},
        {"type":"processStep","attrs":{"color":"green","filled":false},"content":[{"type":"text","text":"B & <C>"}]}]})J");
    QTest::newRow("one empty step") << json(R"J({"type":"processDiagram","content":[
        {"type":"processStep","attrs":{"color":null,"filled":false}}]})J");
}

void TestHtmlRoundTrip::nodes()
{
    QFETCH(QJsonObject, node);
    const QJsonObject original = canonical(node);
    QVERIFY(!original.isEmpty());
    const QString html = velm::html::clipboardFragment({nodeBlock(original)}, [](const Block &) { return QString(); });
    const BlockList blocks = velm::html::importFragment(html, countingOptions());
    QCOMPARE(blocks.size(), std::size_t(1));
    // The readable form is compared first, so a mismatch shows as a description; the next line
    // then compares the full JSON.
    QCOMPARE(describeNode(blocks[0].node.toObject()), describeNode(original));
    QCOMPARE(blocks[0].node.toObject(), original);

    // The same through a whole page, as an exported file read back.
    const QString page = velm::html::exportPage({nodeBlock(original)}, {});
    const BlockList read = velm::html::importDocument(page, {}, {});
    QVERIFY(!read.empty());
    // Blocks that the page puts before the node are passed over; the last block is the one
    // compared.
    QCOMPARE(read.back().node.toObject(), original);
}

VELM_TEST_GUILESS_MAIN(TestHtmlRoundTrip)

#include "tst_htmlroundtrip.moc"

} // namespace tst_htmlroundtrip

/*
 * Checks the paper model from outside, through its free functions: building documents and pages,
 * naming sizes, finding nodes by id, and turning JSON into nodes. Expected values are spelled out
 * in the tests, so a change to a page size, a default, a list order or an error text has to be
 * repeated here. Input comes from small inline JSON or from the fixture helpers, which build
 * strokes, pictures and pages that a test can override with a few attributes. Two tests go through
 * the document parser or its messages, because a node made or checked by the model must meet the
 * same rules as a parsed one.
 */
#include "paper/model/papers.h"

#include "document/parse.h"
#include "paperfixture.h"
#include "paperops.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QTest>
#include <thread>

namespace tst_papers {

namespace pf = velm::testing::paper;
namespace po = velm::testing::paperops;
using velm::doc::Node;
using namespace velm::paper;

namespace {

// Makes an id source with predictable results: the first call gives po::id(1), the next po::id(2).
// The counter sits behind a shared_ptr so that copies of the returned function go on counting
// together. With a plain captured int, each copy would start its own count and could repeat an id.
IdGenerator counting()
{
    auto next = std::make_shared<int>(0);
    return [next] { return po::id(++*next); };
}

// Text that is not valid JSON, or whose top level is not an object, gives an empty object here
// without any failure, so a typo in a literal shows up only in the later comparisons.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it fills
// the table for the slot of the same name without the suffix, which then runs once per row. A new
// test has to be declared under private slots to be run.
class TestPapers : public QObject {
    Q_OBJECT
private slots:
    void newDocumentIsOneA4Page();
    void newDocumentKeepsSizeButNotDefaults();
    void newDocumentPassesTheParser();
    void newPageTakesOverThePaper();
    void pageSizes_data();
    void pageSizes();
    void defaultPageSizes_data();
    void defaultPageSizes();
    void nameListsAreFixedAndShared();
    void paperBlockIsTheOnlyBlock();
    void lookupsFindTheFirstExactId();
    void nodeIdIsAStringOrEmpty();
    void readNodeTakesTheShapeOnly();
    void textBoxPlainTextJoinsBlocks();
    void checkedNodeGivesTheCanonicalForm();
    void checkedNodeRefusesWhatTheParserRefuses_data();
    void checkedNodeRefusesWhatTheParserRefuses();
};

void TestPapers::newDocumentIsOneA4Page()
{
    const Node document = newDocument();
    QCOMPARE(document.type, QStringLiteral("doc"));
    QVERIFY(!document.attrs);
    QCOMPARE(document.content.size(), std::size_t(1));
    const Node &paper = document.content.front();
    QCOMPARE(paper.type, QStringLiteral("paper"));
    // QJsonObject returns its keys sorted, so the expected lists are alphabetical whatever the
    // order of insertion. Comparing the whole list also proves that no default, such as size or
    // template, was written out.
    QCOMPARE(paper.attrs->keys(), QStringList{"id"});
    QCOMPARE(paper.content.size(), std::size_t(1));
    const Node &page = paper.content.front();
    QCOMPARE(page.attrs->keys(), (QStringList{"h", "id", "w"}));
    QCOMPARE(page.attrs->value("w").toDouble(), 595.28);
    QCOMPARE(page.attrs->value("h").toDouble(), 841.89);
    QVERIFY(nodeId(paper) != nodeId(page));
}

void TestPapers::newDocumentKeepsSizeButNotDefaults()
{
    // The size name is stored on the paper because letter is not the default, while blank and
    // white are defaults and leave no attribute on the page. The page still carries its own width
    // and height in numbers.
    const Node document = newDocument(QStringLiteral("letter"), QStringLiteral("blank"), std::nullopt,
                                      QStringLiteral("white"), counting());
    const Node &paper = document.content.front();
    QCOMPARE(paper.attrs->keys(), (QStringList{"id", "size"}));
    // The paper's id is made before its page's.
    QCOMPARE(nodeId(paper), po::id(1));
    const Node &page = paper.content.front();
    QCOMPARE(nodeId(page), po::id(2));
    QCOMPARE(page.attrs->keys(), (QStringList{"h", "id", "w"}));
    QCOMPARE(page.attrs->value("w").toDouble(), 612.0);
    QCOMPARE(page.attrs->value("h").toDouble(), 792.0);

    // The counterpart with values that differ from the defaults: template, spacing and tint must
    // all appear on the page.
    const Node ruled = newDocument(QStringLiteral("a5"), QStringLiteral("ruled"), 8.0, QStringLiteral("cream"));
    const QJsonObject pageAttrs = *ruled.content.front().content.front().attrs;
    QCOMPARE(pageAttrs.value("template").toString(), QStringLiteral("ruled"));
    QCOMPARE(pageAttrs.value("spacing").toDouble(), 8.0);
    QCOMPARE(pageAttrs.value("tint").toString(), QStringLiteral("cream"));
    QCOMPARE(pageAttrs.value("w").toDouble(), 419.53);
}

void TestPapers::newDocumentPassesTheParser()
{
    // No id source is passed, so this also proves that the ids made by default are ones the parser
    // accepts.
    const Node document = newDocument(QStringLiteral("ipad"), QStringLiteral("grid"), 10.0, QStringLiteral("#aabbcc"));
    const auto parsed = velm::doc::parse(document.toJson());
    QVERIFY2(parsed.document, qPrintable(parsed.error));
}

void TestPapers::newPageTakesOverThePaper()
{
    Paper paper;
    paper.templateName = QStringLiteral("dot");
    paper.spacing = 12;
    paper.tint = QStringLiteral("blue");
    // A constant id source is enough for one page. The size comes from a Paper whose size was
    // never set, which gives A4.
    const PaperPage page = newPage(paper, [] { return QStringLiteral("p"); });
    QCOMPARE(page.id, QStringLiteral("p"));
    QCOMPARE(page.size, QSizeF(595.28, 841.89));
    QCOMPARE(page.templateName, paper.templateName);
    QCOMPARE(page.spacing, paper.spacing);
    QCOMPARE(page.tint, paper.tint);
    QVERIFY(!page.margin && !page.bookmark && !page.label && page.objects.empty());
    // Without an id source, two calls for the same paper must still give different ids.
    QVERIFY(newPage(paper).id != newPage(paper).id);
}

void TestPapers::pageSizes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSizeF>("size");
    QTest::newRow("letter") << "letter" << QSizeF(612, 792);
    QTest::newRow("a5") << "a5" << QSizeF(419.53, 595.28);
    QTest::newRow("ipad") << "ipad" << QSizeF(834, 1194);
    QTest::newRow("a4") << "a4" << QSizeF(595.28, 841.89);
    // Unknown names fall back to A4 instead of failing. Matching is case-sensitive, so "A5" is
    // unknown and gives 595.28 by 841.89, not the a5 size.
    QTest::newRow("empty") << "" << QSizeF(595.28, 841.89);
    QTest::newRow("case counts") << "A5" << QSizeF(595.28, 841.89);
    QTest::newRow("Letter") << "Letter" << QSizeF(595.28, 841.89);
}

void TestPapers::pageSizes()
{
    QFETCH(QString, name);
    QFETCH(QSizeF, size);
    const QSizeF got = pageSizeNamed(name);
    QCOMPARE(got.width(), size.width());
    QCOMPARE(got.height(), size.height());
}

void TestPapers::defaultPageSizes_data()
{
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("size");
    for (const char *letter : {"BZ", "CA", "CL", "CO", "CR", "GT", "MX", "NI", "PA", "PH", "PR", "SV", "US", "VE"})
        QTest::newRow(letter) << letter << "letter";
    // Region codes, unlike size names, match in any case. The whole code must match, though: "USA"
    // does not count as "US" and gets a4.
    QTest::newRow("us") << "us" << "letter";
    QTest::newRow("Ca") << "Ca" << "letter";
    QTest::newRow("GB") << "GB" << "a4";
    QTest::newRow("DE") << "DE" << "a4";
    QTest::newRow("empty") << "" << "a4";
    QTest::newRow("USA") << "USA" << "a4";
}

void TestPapers::defaultPageSizes()
{
    QFETCH(QString, region);
    QFETCH(QString, size);
    QCOMPARE(defaultPageSize(region), size);
}

void TestPapers::nameListsAreFixedAndShared()
{
    QCOMPARE(templateNames(), (QStringList{"blank", "ruled", "grid", "dot", "engineering"}));
    QCOMPARE(paperColorNames(), (QStringList{"white", "cream", "gray", "blue", "green", "pink"}));
    // Two threads asking first get the one list.
    const QStringList *seen[2] = {};
    // Each thread writes only its own slot, and both are joined before the slots are read, so the
    // test needs no lock. The addresses are compared, not the contents, since equal copies would
    // not prove sharing.
    std::thread a([&] { seen[0] = &templateNames(); });
    std::thread b([&] { seen[1] = &templateNames(); });
    a.join();
    b.join();
    QCOMPARE(seen[0], seen[1]);
    QCOMPARE(&paperColorNames(), &paperColorNames());
}

void TestPapers::paperBlockIsTheOnlyBlock()
{
    Node document = newDocument();
    // The result points into the document passed in and is not a copy, so it is valid only while
    // that document's content stays in place. The const overload must find the same node.
    QCOMPARE(paperBlock(document), &document.content.front());
    QCOMPARE(paperBlock(std::as_const(document)), &document.content.front());
    Node other = document;
    // The type of the outer node plays no part in the lookup; only its content counts.
    other.type = QStringLiteral("anything");
    QVERIFY(paperBlock(other));
    Node two = document;
    // A paper with a paragraph beside it is not found, even though it is still there as the second
    // block.
    two.content.insert(two.content.begin(), Node{QStringLiteral("paragraph"), {}, {}, {}, {}});
    QVERIFY(!paperBlock(two));
    QVERIFY(!paperBlock(Node{QStringLiteral("doc"), {}, {}, {}, {}}));
    Node notPaper = document;
    notPaper.content.front().type = QStringLiteral("paragraph");
    QVERIFY(!paperBlock(notPaper));
}

void TestPapers::lookupsFindTheFirstExactId()
{
    Paper paper;
    PaperPage first;
    first.id = QStringLiteral("p");
    InkStroke loose;
    InkStroke named;
    named.id = QStringLiteral("s");
    PaperShape shape;
    shape.id = QStringLiteral("s");
    // Object 0 has no id, while objects 1 and 2 share the id "s" across two kinds. A search for
    // "s" must therefore stop at index 1, and a search for the empty string finds the object
    // without an id at index 0.
    first.objects = {PaperObject(loose), PaperObject(named), PaperObject(shape)};
    // The copy keeps the id "p", so the paper holds two pages with one id and the lookup has to
    // return the first.
    PaperPage second = first;
    second.label = QStringLiteral("second");
    paper.pages = {first, second};

    QCOMPARE(findPage(paper, QStringLiteral("p")), &paper.pages[0]);
    QCOMPARE(findPage(std::as_const(paper), QStringLiteral("p")), &paper.pages[0]);
    QVERIFY(!findPage(paper, QStringLiteral("P")));
    QCOMPARE(findObject(paper.pages[0], QStringLiteral("s")), &paper.pages[0].objects[1]);
    QCOMPARE(findObject(std::as_const(paper.pages[0]), QString()), &paper.pages[0].objects[0]);
    QVERIFY(!findObject(paper.pages[0], QStringLiteral("t")));
}

void TestPapers::nodeIdIsAStringOrEmpty()
{
    QCOMPARE(nodeId(Node{QStringLiteral("x"), object(R"({"id":"a"})"), {}, {}, {}}), QStringLiteral("a"));
    // A numeric id is not turned into "7"; it reads as no id.
    QCOMPARE(nodeId(Node{QStringLiteral("x"), object(R"({"id":7})"), {}, {}, {}}), QString());
    QCOMPARE(nodeId(Node{QStringLiteral("x"), std::nullopt, {}, {}, {}}), QString());
}

void TestPapers::readNodeTakesTheShapeOnly()
{
    QVERIFY(!readNode(QJsonValue(5)));
    QVERIFY(!readNode(object(R"({"type":3})")));
    // One child without a type makes the whole node unreadable; the child is not just skipped.
    QVERIFY(!readNode(object(R"({"type":"paragraph","content":[{"text":"x"}]})")));
    // A text value of the wrong kind is dropped and the node is kept.
    const auto number = readNode(object(R"({"type":"text","text":5})"));
    QVERIFY(number && !number->text);

    // Wrongly shaped parts are left out one by one. Content that is not an array reads as empty.
    // Of the five marks, 5 and the one with a numeric type are skipped, leaving bold, link and
    // italic; italic stays, but with empty attrs.
    const auto read = readNode(object(R"({"type":"paragraph","attrs":{"k":1},"content":"no","extra":1,
        "marks":[5,{"type":"bold"},{"type":"link","attrs":{"href":"h"}},{"type":2},{"type":"italic","attrs":3}]})"));
    QVERIFY(read);
    QCOMPARE(read->type, QStringLiteral("paragraph"));
    QCOMPARE(*read->attrs, object(R"({"k":1})"));
    QVERIFY(read->content.empty());
    QCOMPARE(read->marks.size(), 3);
    QCOMPARE(read->marks[0].type, QStringLiteral("bold"));
    QCOMPARE(read->marks[1].attrs, object(R"({"href":"h"})"));
    QVERIFY(read->marks[2].attrs.isEmpty());

    const auto noAttrs = readNode(object(R"({"type":"p","attrs":[1]})"));
    QVERIFY(noAttrs && !noAttrs->attrs);

    // Written and read back, a node is the same node.
    const Node document = newDocument();
    QCOMPARE(readNode(document.toJson()), std::optional<Node>(document));
}

void TestPapers::textBoxPlainTextJoinsBlocks()
{
    // Texts within a block are joined directly and the hard break adds nothing, giving "ab". The
    // empty paragraph gives an empty line, and the list gives " c " with its spaces kept. Joined
    // by newlines, that makes "ab\n\n c ".
    const auto box = readTextBox(po::nodeFrom(R"({"type":"paperText","attrs":{"id":"t","x":0,"y":0,"w":10},"content":[
        {"type":"paragraph","content":[{"type":"text","text":"a"},{"type":"hardBreak"},{"type":"text","text":"b"}]},
        {"type":"paragraph"},
        {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":" c "}]}]}]}]})"));
    QVERIFY(box);
    QCOMPARE(textBoxPlainText(*box), QStringLiteral("ab\n\n c "));
    PaperTextBox empty;
    QCOMPARE(textBoxPlainText(empty), QString());
    empty.content = box->content;
    // With the list cut off, the empty last paragraph still counts, so the newline before it
    // remains.
    empty.content.resize(2);
    QCOMPARE(textBoxPlainText(empty), QStringLiteral("ab\n"));
}

void TestPapers::checkedNodeGivesTheCanonicalForm()
{
    QString error = QStringLiteral("untouched");
    // Success must leave the error string as it was, so callers should judge by the returned node
    // and not by the string. The colour comes back in upper case, and unknown attributes are
    // dropped.
    const auto stroke = checkedNode(po::nodeFrom(pf::stroke(R"({"color":"#aabbcc","ch":"t","extra":1})")), error);
    QVERIFY(stroke);
    QCOMPARE(error, QStringLiteral("untouched"));
    QCOMPARE(stroke->attrs->value("color").toString(), QStringLiteral("#AABBCC"));
    QVERIFY(!stroke->attrs->contains("ch"));
    QVERIFY(!stroke->attrs->contains("extra"));

    const auto page = checkedNode(po::nodeFrom(pf::page({pf::textBox(), pf::image()}, R"({"margin":false})")), error);
    QVERIFY(page);
    QCOMPARE(page->content.size(), std::size_t(2));
    // A margin of false is accepted but not kept, so in canonical form it looks the same as a page
    // with no margin set.
    QVERIFY(!page->attrs->contains("margin"));
}

void TestPapers::checkedNodeRefusesWhatTheParserRefuses_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QString>("message");
    QTest::newRow("stroke colour") << pf::stroke(R"({"color":"red"})") << "inkStroke color must be a #RRGGBB color";
    QTest::newRow("picture id") << pf::image(R"({"id":"X"})") << "paperImage id must be a lowercase UUID";
    QTest::newRow("stroke points") << pf::stroke(R"({"n":3})")
                                   << "inkStroke pts must be n points of its channels (VLP1, base64)";
    QTest::newRow("page label") << pf::page({}, R"({"label":""})")
                                << "paperPage label must be one line of 1–80 characters";
    // Both pictures come from the same fixture call and so carry the same id, po::id(13). Each is
    // valid alone; only the check across the page's objects refuses them.
    QTest::newRow("ids inside a page") << pf::page({pf::image(), pf::image()})
                                       << QStringLiteral("Paper id %1 is not unique in its note").arg(po::id(13));
}

void TestPapers::checkedNodeRefusesWhatTheParserRefuses()
{
    QFETCH(QByteArray, node);
    QFETCH(QString, message);
    QString error;
    // The call must come before the comparison, since it is what fills in the error. The full text
    // is compared, so rewording a message breaks its row.
    QVERIFY(!checkedNode(po::nodeFrom(node), error));
    QCOMPARE(error, message);
}

VELM_TEST_APPLESS_MAIN(TestPapers)

#include "tst_papers.moc"

} // namespace tst_papers

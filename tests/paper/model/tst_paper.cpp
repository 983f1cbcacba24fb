/*
 * Qt Test cases that check how paper records are read leniently from document nodes and written
 * back in a canonical form. Most cases build a Node from inline JSON, pass it to readPaper,
 * readPage, readObject or readStroke, and compare the record or the node that the matching writer
 * makes from it. The reader is expected to drop bad optional values and whole unreadable pages or
 * objects without an error, so cases assert counts and positions as well as contents. Writers are
 * expected to omit defaults, which is why some cases compare with an adjusted copy of the record.
 * The cases share no mutable state, just the constant stroke text and the small node builders at
 * the top.
 */
#include "paper/model/paper.h"

#include "document/json.h"
#include "document/parse.h"

#include "paperfixture.h"
#include "paperops.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <cmath>

namespace tst_paper {

namespace pf = velm::testing::paper;
using velm::doc::Node;
using namespace velm::paper;

namespace {

// A parse failure is not reported: fromJson then gives a null document, whose object() is empty. A
// typo in a literal therefore shows up as a node with no attributes, which a case expecting
// "unreadable" would accept for the wrong reason.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// The attributes are always set here, even for "{}". A case that needs a node with no attributes
// at all builds Node directly with std::nullopt.
Node node(const QString &type, const QByteArray &attrs, std::vector<Node> content = {})
{
    return Node{type, object(attrs), std::move(content), {}, {}};
}

// The closing brace is left off on purpose so that callers can append attributes. Appending a key
// that is already here overrides it, since the parser keeps the last of two equal keys: kStroke +
// ,"n":2.5} reads with n as 2.5, not 2.
const QByteArray kStroke = R"({"brush":"pen","color":"#112233","width":2,"box":[0,0,1,1],"n":2,"pts":"FCgABAkK")";

// The extra text must start with a comma, as in ,"id":"x", because it follows the pts value
// directly. With no argument the result is the plain readable stroke without an id.
QJsonObject stroke(const QByteArray &more = {})
{
    return object(kStroke + more + "}");
}

} // namespace

// Qt Test runs the private slots in order of declaration and pairs a slot with the one of the same
// name plus _data, which supplies its rows. A new case has to be declared here to run.
class TestPaper : public QObject {
    Q_OBJECT
private slots:
    void paperNeedsItsTypeAndId();
    void unreadablePagesAndObjectsVanish();
    void pagesReadApartAsInOrder();
    void strokesOfOneChunkShareItsId();
    void flagsAreExactlyTrue();
    void strokes_data();
    void strokes();
    void strokeWriterPicksWhereThePointsAre();
    void shapes();
    void textBoxesAndPictures();
    void writersLeaveOutDefaults();
    void recordsRoundTrip();
    void canonicalPaperWritesBackToTheSameNode();
    void inlinePoints();
    void pointsTextWritesBackUnchanged_data();
    void pointsTextWritesBackUnchanged();
    void shapesCopyTheirSourceStroke();
    void objectIdsAndGroups();
    void equalityComparesExactly();
};

void TestPaper::paperNeedsItsTypeAndId()
{
    // Four ways to fail: no id, an id that is not a string, another node type with a good id, and
    // no attributes at all.
    QVERIFY(!readPaper(node("paper", "{}")));
    QVERIFY(!readPaper(node("paper", R"({"id":7})")));
    QVERIFY(!readPaper(node("paperPage", R"({"id":"p"})")));
    QVERIFY(!readPaper(Node{QStringLiteral("paper"), std::nullopt, {}, {}, {}}));
    // Optional attributes of the wrong kind do not fail the paper. The string "8" is not converted
    // to a number and the number 5 is not taken as a tint, so both read as absent, while the valid
    // size is kept.
    const auto paper = readPaper(node("paper", R"({"id":"p","size":"letter","spacing":"8","tint":5})"));
    QVERIFY(paper);
    QCOMPARE(paper->id, QStringLiteral("p"));
    QVERIFY(paper->pages.empty());
    QCOMPARE(paper->size, std::optional<QString>(QStringLiteral("letter")));
    QVERIFY(!paper->spacing && !paper->tint && !paper->templateName);
}

void TestPaper::unreadablePagesAndObjectsVanish()
{
    // Of the four children two are readable: the image lacks h, and a paragraph is not a paper
    // object. A text box may lack h, so it stays.
    const Node page = node("paperPage", R"({"id":"b","w":100,"h":200})",
                           {node("paperImage", R"({"id":"i","resourceId":"r","x":0,"y":0,"w":1})"),
                            node("paperText", R"({"id":"t","x":1,"y":2,"w":3})"), node("paragraph", "{}"),
                            Node{QStringLiteral("inkStroke"), stroke(), {}, {}, {}}});
    // Page "a" gives its width as a string, which makes the whole page unreadable. Page "c" loses
    // its one child but stays.
    const Node paper = node("paper", R"({"id":"p"})",
                            {node("paperPage", R"({"id":"a","w":"612","h":100})"), page,
                             node("paperPage", R"({"id":"c","w":100,"h":100})", {node("paragraph", "{}")})});
    const auto read = readPaper(paper);
    QVERIFY(read);
    QCOMPARE(read->pages.size(), size_t(2));
    QCOMPARE(read->pages[0].id, QStringLiteral("b"));
    QCOMPARE(read->pages[0].size, QSizeF(100, 200));
    QCOMPARE(read->pages[0].objects.size(), size_t(2));
    // index() tells which kind of record the object holds: 2 is the text box and 0 the stroke.
    // Checking both also shows that the survivors keep their document order.
    QCOMPARE(read->pages[0].objects[0].index(), size_t(2));
    QCOMPARE(read->pages[0].objects[1].index(), size_t(0));
    // A page with no readable objects is still a page.
    QCOMPARE(read->pages[1].id, QStringLiteral("c"));
    QVERIFY(read->pages[1].objects.empty());
}

// A long paper's pages read by several threads are the records reading them one by one gives
// (the plain form), unreadable pages and objects left out the same way.
void TestPaper::pagesReadApartAsInOrder()
{
    // The fixed seed makes each run build the same pages, so a failure can be repeated. Adding or
    // reordering a draw changes all the pages after it.
    QRandomGenerator random(11);
    std::vector<Node> pages;
    for (int p = 0; p < 90; ++p) {
        const QByteArray id = "page" + QByteArray::number(p);
        std::vector<Node> objects;
        const int count = int(random.bounded(6));
        for (int o = 0; o < count; ++o) {
            // At most five objects go on a page, so p * 10 + o never repeats: page 3 has ids from
            // o30 up to o34, and page 4 starts at o40.
            const QByteArray objectId = "\"o" + QByteArray::number(p * 10 + o) + "\"";
            switch (random.bounded(5)) {
            case 0:
                objects.push_back(Node{QStringLiteral("inkStroke"), stroke(",\"id\":" + objectId), {}, {}, {}});
                break;
            case 1:
                objects.push_back(node("paperImage", "{\"id\":" + objectId + R"(,"resourceId":"r","x":0,"y":0,"w":1,"h":2})"));
                break;
            case 2:
                objects.push_back(node("paperText", "{\"id\":" + objectId + R"(,"x":1,"y":2,"w":3})"));
                break;
            case 3:
                objects.push_back(node("paperShape", "{\"id\":" + objectId +
                                                         R"(,"shape":"line","color":"#000000","width":1,"pts":[[0,0],[4,5]]})"));
                break;
            // A paragraph is not a paper object, so this branch mixes unreadable children in among
            // the readable ones.
            default:
                objects.push_back(node("paragraph", "{}"));
                break;
            }
        }
        // One page in ten has no readable size.
        const QByteArray width = random.bounded(10) == 0 ? "\"wide\"" : "612";
        pages.push_back(node("paperPage", "{\"id\":\"" + id + "\",\"w\":" + width + R"(,"h":792,"bookmark":true})",
                             std::move(objects)));
    }
    // The reference result keeps an empty slot for an unreadable page, so readPages has to match
    // it position by position, gaps included.
    std::vector<std::optional<PaperPage>> plain;
    for (const Node &page : pages)
        plain.push_back(readPage(page));
    // Guards the test itself: if the seed produced no unreadable page, the comparisons below would
    // say nothing about how gaps are handled.
    QVERIFY(std::any_of(plain.begin(), plain.end(), [](const auto &page) { return !page; }));
    // The reader counts cover zero, one, counts that do not divide the 90 pages evenly, such as 4
    // and 7, and 200, which is more readers than pages.
    for (const int readers : {0, 1, 2, 3, 4, 7, 200})
        QVERIFY2(readPages(pages, readers) == plain, qPrintable(QStringLiteral("%1 readers").arg(readers)));

    // readPaper, unlike readPages, closes the gaps: its pages are the readable ones in order.
    const auto paper = readPaper(node("paper", R"({"id":"p"})", pages));
    QVERIFY(paper);
    std::vector<PaperPage> kept;
    for (const auto &page : plain)
        if (page)
            kept.push_back(*page);
    QVERIFY(paper->pages == kept);
}

// A dense page names one chunk in thousands of strokes: read, they hold one text of its id, each
// id still the one its stroke names.
void TestPaper::strokesOfOneChunkShareItsId()
{
    // Builds a stroke with no pts, whose points are named by a chunk id and an entry number
    // instead.
    const auto inChunk = [](const QByteArray &chunk, int entry) {
        return Node{QStringLiteral("inkStroke"),
                    object(R"({"brush":"pen","color":"#112233","width":2,"box":[0,0,1,1],"n":2,"ink":[")" + chunk +
                           "\"," + QByteArray::number(entry) + "]}"),
                    {},
                    {},
                    {}};
    };
    Node shape = node("paperShape", R"({"id":"s","shape":"line","color":"#000000","width":1,"pts":[[0,0],[4,5]]})");
    // The shape's source stroke names the same chunk, to check that sharing reaches into a shape's
    // nested stroke as well as the page's own strokes.
    shape.attrs->insert(QStringLiteral("sourceInk"), inChunk("chunk-one", 3).attrs.value());
    std::vector<Node> objects{inChunk("chunk-one", 0), inChunk("chunk-one", 1), inChunk("chunk-one", 2), shape,
                              inChunk("chunk-two", 0), inChunk("chunk-two", 1),
                              Node{QStringLiteral("inkStroke"), stroke(), {}, {}, {}}, inChunk("chunk-one", 4)};
    const auto page = readPage(node("paperPage", R"({"id":"p","w":612,"h":792})", std::move(objects)));
    QVERIFY(page);
    QCOMPARE(page->objects.size(), std::size_t(8));
    // The explicit reference return type gives access to the record's own string rather than a
    // copy of it.
    const auto chunkOf = [&](std::size_t i) -> const QString & {
        if (const auto *shaped = std::get_if<PaperShape>(&page->objects[i]))
            return shaped->sourceInk->inkResource;
        return std::get<InkStroke>(page->objects[i]).inkResource;
    };
    // The seventh object has inline points and so an empty chunk id. It stands between two runs of
    // strokes so that an id carried over from its neighbour would be noticed.
    const QStringList expected{"chunk-one", "chunk-one", "chunk-one", "chunk-one", "chunk-two", "chunk-two", "", "chunk-one"};
    for (std::size_t i = 0; i < 8; ++i)
        QCOMPARE(chunkOf(i), expected.at(qsizetype(i)));
    // Equal constData() pointers mean that the strings share one buffer, which comparing the texts
    // could not show. The last stroke, which returns to chunk-one after other ids, is checked by
    // value above but not by pointer.
    for (const std::size_t i : {1, 2, 3})
        QVERIFY2(chunkOf(i).constData() == chunkOf(0).constData(), qPrintable(QString::number(i)));
    QVERIFY(chunkOf(5).constData() == chunkOf(4).constData());
    QVERIFY(std::get<InkStroke>(page->objects[4]).inkEntry == 0);
    QVERIFY(std::get<InkStroke>(page->objects[7]).inkEntry == 4);
}

void TestPaper::flagsAreExactlyTrue()
{
    // Neither the number 1 nor the string "true" counts as set. A flag that is off is left out on
    // writing, so "margin":false does not come back as false but disappears.
    for (const QByteArray flags : {R"("margin":1,"bookmark":"true")", R"("margin":false,"bookmark":null)"}) {
        const auto page = readPage(node("paperPage", R"({"id":"a","w":100,"h":100,)" + flags + "}"));
        QVERIFY(page);
        QVERIFY(!page->margin && !page->bookmark);
        const Node written = writePage(*page);
        QVERIFY(!written.attrs->contains(QStringLiteral("margin")));
        QVERIFY(!written.attrs->contains(QStringLiteral("bookmark")));
    }
    const auto set = readPage(node("paperPage", R"({"id":"a","w":100,"h":100,"margin":true,"bookmark":true})"));
    QVERIFY(set->margin && set->bookmark);
    QCOMPARE(writePage(*set).attrs->value(QStringLiteral("margin")), QJsonValue(true));
}

void TestPaper::strokes_data()
{
    QTest::addColumn<QByteArray>("attrs");
    QTest::addColumn<bool>("readable");
    // The layout expected in ch after reading. Rows that are not readable leave it empty, and
    // strokes() returns before using it.
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("hasSource");
    QTest::newRow("plain") << kStroke + "}" << true << "t" << false;
    QTest::newRow("no brush") << QByteArray(R"({"color":"#000000","width":1,"box":[],"n":1,"pts":""})") << false << "" << false;
    // This row and the next show that the elements of box must be numbers while their count is
    // free: five are accepted here, and an empty box is accepted in
    // strokeWriterPicksWhereThePointsAre.
    QTest::newRow("box of strings") << kStroke + R"(,"box":["0"]})" << false << "" << false;
    QTest::newRow("box of any length") << kStroke + R"(,"box":[1,2,3,4,5]})" << true << "t" << false;
    QTest::newRow("n 2.5") << kStroke + R"(,"n":2.5})" << false << "" << false;
    // 9e15 is a whole number that a double holds exactly, so it is refused for its size and not
    // for a lost fraction.
    QTest::newRow("n 9e15") << kStroke + R"(,"n":9e15})" << false << "" << false;
    // A ch that is not a valid layout falls back to "t" instead of failing the stroke; "pt" has
    // its letters in the wrong order. The empty string is a valid layout of its own and must not
    // be turned into "t".
    QTest::newRow("ch out of order") << kStroke + R"(,"ch":"pt"})" << true << "t" << false;
    QTest::newRow("ch number") << kStroke + R"(,"ch":3})" << true << "t" << false;
    QTest::newRow("ch empty") << kStroke + R"(,"ch":""})" << true << "" << false;
    QTest::newRow("ch tpa") << kStroke + R"(,"ch":"tpa"})" << true << "tpa" << false;
    // A src needs three elements. A short one is dropped and the stroke stays readable.
    QTest::newRow("src short") << kStroke + R"(,"src":["a",1]})" << true << "t" << false;
    QTest::newRow("src") << kStroke + R"(,"src":["a",1,2.5]})" << true << "t" << true;
    // With no pts, a malformed ink leaves the stroke without any points, so the stroke itself
    // becomes unreadable. That is stricter than a bad src or ch, which the stroke can do without.
    QTest::newRow("ink with a fraction, no pts") << QByteArray(R"({"brush":"p","color":"c","width":1,"box":[],"n":1,"ink":["r1",2.5]})")
                                                << false << "" << false;
    QTest::newRow("ink of one element, no pts") << QByteArray(R"({"brush":"p","color":"c","width":1,"box":[],"n":1,"ink":["r1"]})")
                                               << false << "" << false;
    QTest::newRow("ink whose id is a number") << QByteArray(R"({"brush":"p","color":"c","width":1,"box":[],"n":1,"ink":[5,1]})")
                                             << false << "" << false;
}

void TestPaper::strokes()
{
    QFETCH(QByteArray, attrs);
    QFETCH(bool, readable);
    QFETCH(QString, layout);
    QFETCH(bool, hasSource);
    const auto read = readStroke(object(attrs));
    QCOMPARE(read.has_value(), readable);
    if (!readable)
        return;
    QCOMPARE(read->ch, layout);
    QCOMPARE(read->src.has_value(), hasSource);
    const QJsonObject written = writeStrokeAttrs(*read);
    // "t" is the default and is not written. The empty layout is written, since leaving it out
    // would make it read back as "t".
    QCOMPARE(written.contains(QStringLiteral("ch")), layout != u"t");
    QVERIFY(readStroke(written) == read);
}

void TestPaper::strokeWriterPicksWhereThePointsAre()
{
    // When a stroke has both pts and ink, the inline points win on reading and the chunk reference
    // is dropped, so the writer has nothing to put in ink.
    const auto both = readStroke(stroke(R"(,"ink":["r1",3])"));
    QVERIFY(both);
    QCOMPARE(both->pts.text(), QStringLiteral("FCgABAkK"));
    QVERIFY(both->inkResource.isEmpty());
    QVERIFY(!writeStrokeAttrs(*both).contains(QStringLiteral("ink")));

    const auto chunked = readStroke(object(R"({"brush":"p","color":"c","width":1,"box":[],"n":1,"ink":["r1",3]})"));
    QVERIFY(chunked);
    QCOMPARE(chunked->inkResource, QStringLiteral("r1"));
    QCOMPARE(chunked->inkEntry, qint64(3));
    QVERIFY(chunked->pts.isEmpty());
    const QJsonObject written = writeStrokeAttrs(*chunked);
    QCOMPARE(written.value(QStringLiteral("ink")), QJsonValue(QJsonArray{"r1", 3}));
    QVERIFY(!written.contains(QStringLiteral("pts")));
    // An empty box is still written as an empty array, not left out.
    QCOMPARE(written.value(QStringLiteral("box")), QJsonValue(QJsonArray()));
}

void TestPaper::shapes()
{
    // The stroke text is spliced in unclosed: of the two braces after "root", the first closes
    // sourceInk and the second the shape's attributes.
    const Node shapeNode = node("paperShape", R"({"id":"s","shape":"poly","color":"#000000","width":1,)"
                                              R"("pts":[[1,2],"x",[3,"y",4]],"sourceInk":)" + kStroke + R"(,"id":"root"}})");
    const auto read = readObject(shapeNode);
    QVERIFY(read);
    const PaperShape &shape = std::get<PaperShape>(*read);
    // A point that is not an array becomes an empty point and keeps its place, so later points do
    // not shift. Inside a point, values that are not numbers are dropped: [3,"y",4] gives {3, 4}.
    QCOMPARE(shape.points, (std::vector<std::vector<double>>{{1, 2}, {}, {3, 4}}));
    QVERIFY(shape.sourceInk);
    // The reader keeps an id found on the source stroke, but the writer drops it. Reading and
    // writing are therefore not exact inverses for such a shape.
    QCOMPARE(shape.sourceInk->id, std::optional<QString>(QStringLiteral("root")));
    const Node written = writeObject(*read);
    QCOMPARE(written.type, QStringLiteral("paperShape"));
    QVERIFY(!written.attrs->value(QStringLiteral("sourceInk")).toObject().contains(QStringLiteral("id")));
    // Reading the written node gives the shape back, its source stroke without the id.
    PaperShape expected = shape;
    expected.sourceInk->id.reset();
    QVERIFY(readObject(written) == PaperObject(expected));
    // A source that is not a readable stroke is left out; the shape stays.
    const Node broken = node("paperShape", R"({"id":"s","shape":"line","color":"c","width":1,"pts":[],"sourceInk":{"brush":"p"}})");
    QVERIFY(readShape(broken));
    QVERIFY(!readShape(broken)->sourceInk);
    // pts as an object rather than an array makes the shape unreadable, whereas the empty array
    // above is accepted.
    QVERIFY(!readShape(node("paperShape", R"({"id":"s","shape":"line","color":"c","width":1,"pts":{}})")));
}

void TestPaper::textBoxesAndPictures()
{
    const Node paragraph = node("paragraph", "{}", {Node{QStringLiteral("text"), std::nullopt, {}, {}, QStringLiteral("hi")}});
    // h is a string and m has five numbers where a transform takes six, so both read as absent and
    // the box stays. Its child paragraph is kept as a plain document node.
    const Node boxNode = node("paperText", R"({"id":"t","x":1,"y":2,"w":3,"h":"4","sticky":"mint","m":[1,0,0,1,0]})", {paragraph});
    const auto box = readObject(boxNode);
    QVERIFY(box);
    const PaperTextBox &text = std::get<PaperTextBox>(*box);
    QVERIFY(!text.h);
    QVERIFY(!text.m);
    QCOMPARE(text.sticky, std::optional<QString>(QStringLiteral("mint")));
    QCOMPARE(text.content, std::vector<Node>{paragraph});
    QCOMPARE(writeObject(*box).content, std::vector<Node>{paragraph});
    // The width is required for a text box, unlike its height.
    QVERIFY(!readTextBox(node("paperText", R"({"id":"t","x":1,"y":2})")));

    const auto picture = readObject(node("paperImage", R"({"id":"i","resourceId":"r","x":0,"y":0,"w":1,"h":2,"m":[1,0,0,1,0],"alt":"A"})"));
    QVERIFY(picture);
    const PaperImage &image = std::get<PaperImage>(*picture);
    QVERIFY(!image.m);
    QCOMPARE(image.alt, std::optional<QString>(QStringLiteral("A")));
    QCOMPARE(image.h, 2.0);
    // A picture's resourceId must be a string; without a readable one there is no picture. A bad
    // m, as above, costs just the transform.
    QVERIFY(!readImage(node("paperImage", R"({"id":"i","resourceId":5,"x":0,"y":0,"w":1,"h":2})")));
}

void TestPaper::writersLeaveOutDefaults()
{
    // "blank" for the paper's template and "white" for either tint are defaults that the writer
    // leaves out, while the page's "ruled" has to appear. The page's size is not set here, so the
    // expected 595.28 by 841.89 is the default one, and it is written all the same.
    Paper paper;
    paper.id = QStringLiteral("p");
    paper.templateName = QStringLiteral("blank");
    paper.tint = QStringLiteral("white");
    PaperPage page;
    page.id = QStringLiteral("g");
    page.templateName = QStringLiteral("ruled");
    page.tint = QStringLiteral("white");
    paper.pages.push_back(page);
    const Node written = writePaper(paper);
    const auto expectedJson = velm::json::parse(
        R"({"attrs":{"id":"p"},"content":[{"attrs":{"h":841.89,"id":"g","template":"ruled","w":595.28},)"
        R"("type":"paperPage"}],"type":"paper"})",
        192);
    QVERIFY2(velm::json::equal(written.toJson(), *expectedJson), velm::json::compact(written.toJson()).constData());
    // Reading back gives the record less its default names.
    Paper expected = paper;
    expected.templateName.reset();
    expected.tint.reset();
    expected.pages[0].tint.reset();
    QVERIFY(readPaper(written) == expected);
}

void TestPaper::recordsRoundTrip()
{
    // Sets nearly all fields to values that differ from their defaults, so that one lost by the
    // reader or the writer makes the comparison fail.
    InkStroke ink;
    ink.id = QStringLiteral("s1");
    ink.brush = QStringLiteral("pen");
    ink.color = QStringLiteral("#000000");
    ink.width = 0.5;
    ink.opacity = 0.25;
    ink.box = {1, 2, 3, 4};
    ink.n = 2;
    // Set explicitly because the empty layout differs from the default "t" and has to survive the
    // trip.
    ink.ch = QString();
    ink.pts = QStringLiteral("FCgECQ==");
    ink.m = Affine{2, 0, 0, 2, 1, 1};
    ink.src = StrokeSource{QStringLiteral("root"), 0.5, 1.25};
    ink.group = QStringLiteral("g");
    InkStroke chunked = ink;
    chunked.id = QStringLiteral("s2");
    // The inline points must be cleared: a stroke that has them is written with pts, and its chunk
    // reference would be lost.
    chunked.pts.clear();
    chunked.inkResource = QStringLiteral("chunk");
    chunked.inkEntry = 99999;
    chunked.ch = QStringLiteral("tpa");
    PaperShape shape;
    shape.id = QStringLiteral("sh");
    shape.shape = QStringLiteral("polygon");
    shape.points = {{0, 0}, {1, 0}, {0, 1}};
    shape.color = QStringLiteral("#FF0000");
    shape.fill = QStringLiteral("#00FF00");
    shape.heads = QStringLiteral("both");
    InkStroke source = ink;
    // The writer drops a source stroke's id, so leaving it set would make the comparison below
    // fail.
    source.id.reset();
    shape.sourceInk = source;
    PaperTextBox box;
    box.id = QStringLiteral("tb");
    box.h = 40;
    box.m = Affine{1, 0.5, 0, 1, 0, 0};
    box.sticky = QStringLiteral("yellow");
    box.content = {Node{QStringLiteral("paragraph"), std::nullopt, {}, {}, {}}};
    PaperImage image;
    image.id = QStringLiteral("im");
    image.resourceId = QStringLiteral("r");
    image.w = 10;
    image.h = 20;
    // An alt that is set but empty is not the same as no alt, and has to come back as set.
    image.alt = QString();
    PaperPage page;
    page.id = QStringLiteral("pg");
    page.size = QSizeF(612, 792);
    page.templateName = QStringLiteral("grid");
    page.spacing = 12;
    page.tint = QStringLiteral("#FFF8E7");
    page.margin = true;
    page.bookmark = true;
    page.label = QStringLiteral("One");
    page.objects = {ink, chunked, shape, box, image};
    Paper paper;
    paper.id = QStringLiteral("pp");
    paper.size = QStringLiteral("letter");
    paper.templateName = QStringLiteral("dots");
    paper.spacing = 20;
    paper.tint = QStringLiteral("cream");
    // The second page is left at its defaults, so a page with nothing filled in must also read
    // back equal.
    paper.pages = {page, PaperPage{}};

    const auto read = readPaper(writePaper(paper));
    QVERIFY(read);
    QVERIFY(*read == paper);
    // Through stored JSON text too.
    const auto reparsed = velm::json::parse(velm::json::compact(writePaper(paper).toJson()), 192);
    QVERIFY(reparsed);
    QVERIFY(velm::json::equal(*reparsed, writePaper(paper).toJson()));
}

void TestPaper::canonicalPaperWritesBackToTheSameNode()
{
    const QByteArray source = pf::shape(R"({"shape":"rect","pts":[[0,0],[10,0],[10,10],[0,10]],"fill":"#ABCDEF"})");
    QJsonObject withSource = pf::shapeAttrs();
    // The source stroke must carry no id here, because the writer would drop it and the written
    // node would then differ from the parsed one.
    withSource.insert(QStringLiteral("sourceInk"), pf::with(pf::strokeAttrs(), R"({"id":"<absent>","m":[1,0,0,1,5,5]})"));
    withSource.insert(QStringLiteral("id"), QString::fromLatin1(pf::uuid(40)));
    // Each value here is already in the form the writer produces; a default name such as "blank"
    // would be omitted and break the equality. The text box's m is the identity transform, which
    // shows that it is kept rather than treated as a default.
    const QByteArray document = pf::paperDocument(
        {pf::page({pf::stroke(R"({"ch":"","pts":"FCgECQ==","opacity":0.5,"m":[0.5,0,0,0.5,1,2],"group":")" + pf::uuid(90) + R"("})"),
                   pf::stroke(R"({"id":")" + pf::uuid(41) + R"(","pts":"<absent>","ink":["chunk",7],"src":[")" + pf::uuid(91) + R"(",0.5,1]})"),
                   source, pf::node("paperShape", withSource),
                   pf::textBox(R"({"h":50,"sticky":"mint","m":[1,0,0,1,0,0]})"), pf::image(R"({"alt":"a cat"})")},
                  R"({"template":"ruled","spacing":24,"tint":"#FFEEDD","margin":true,"label":"Notes"})"),
         pf::page({}, R"({"id":")" + pf::uuid(3) + R"(","bookmark":true,"w":36,"h":14400})")},
        R"({"size":"a5","template":"grid","spacing":10,"tint":"cream"})");
    const Node paperNode = velm::testing::paperops::parsedPaper(document);
    const auto paper = readPaper(paperNode);
    QVERIFY(paper);
    // The reader drops what it cannot read without an error, so the counts are checked first to
    // tell a lost object from one that was written differently.
    QCOMPARE(paper->pages.size(), size_t(2));
    QCOMPARE(paper->pages[0].objects.size(), size_t(6));
    const Node written = writePaper(*paper);
    QVERIFY2(written == paperNode, velm::json::compact(written.toJson()).constData());
    // The written node also has to pass the document parser, which takes a whole document, hence
    // the "doc" wrapper around it.
    const auto again = velm::doc::parse(QJsonObject{{"type", "doc"}, {"content", QJsonArray{written.toJson()}}});
    QVERIFY2(again.document, qPrintable(again.error));
    QVERIFY(again.document->content.front() == paperNode);
}

void TestPaper::inlinePoints()
{
    InkStroke ink = *readStroke(stroke());
    const auto points = ink.points();
    QVERIFY(points);
    // The decoded points are held by channel, not by point: two x values, two y values, then the
    // values of the "t" layout. The two points are (10, 20) and (12, 15), the latter with a t of
    // 5.
    QVERIFY(*points == (Points{QStringLiteral("t"), {{10, 12}, {20, 15}, {0, 5}}}));
    // From here on one thing is wrong at a time, and each is put right before the next. A count
    // that disagrees with the text fails, then a shorter text fails with the right count, and last
    // a good text fails because the stroke also names a chunk.
    ink.n = 3;
    QVERIFY(!ink.points());
    ink.n = 2;
    ink.pts = QStringLiteral("FCgABAk=");
    QVERIFY(!ink.points());
    ink.pts = QStringLiteral("FCgABAkK");
    ink.inkResource = QStringLiteral("chunk");
    QVERIFY(!ink.points());
}

void TestPaper::pointsTextWritesBackUnchanged_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readable");
    QTest::newRow("base64") << QStringLiteral("FCgABAkK") << true;
    QTest::newRow("Latin-1 letters") << QStringLiteral("FCg\u00e9\u00ff") << false;
    // The last character lies outside the basic plane and takes two UTF-16 units, so the text must
    // survive unit by unit.
    QTest::newRow("wider characters") << QStringLiteral("\u20ac\u4e00FCgA\U0001F58A") << false;
    // The NUL is joined in as a QChar so that the string continues past it; code that stopped at a
    // NUL would lose the last two letters.
    QTest::newRow("a NUL inside") << QStringLiteral("FC") + QChar(0) + QStringLiteral("gA") << false;
    // An empty pts still makes a readable stroke, unlike a missing one with no usable ink, but
    // points() gives nothing for it.
    QTest::newRow("empty") << QString() << false;
}

// A stroke read leniently keeps whatever text its points had, even one that is not base64, and
// writes it back as it was.
void TestPaper::pointsTextWritesBackUnchanged()
{
    QFETCH(QString, text);
    QFETCH(bool, readable);
    QJsonObject attrs = stroke();
    attrs.insert(QStringLiteral("pts"), text);
    const std::optional<InkStroke> read = readStroke(attrs);
    QVERIFY(read);
    QCOMPARE(writeStrokeAttrs(*read).value(QStringLiteral("pts")).toString(), text);
    QCOMPARE(read->pts.text(), text);
    // readable refers to decoding the points, not to reading the stroke, which succeeds in all
    // rows.
    QCOMPARE(bool(read->points()), readable);
    QCOMPARE(*readStroke(writeStrokeAttrs(*read)), *read);
}

void TestPaper::shapesCopyTheirSourceStroke()
{
    PaperShape shape;
    shape.id = QStringLiteral("h");
    shape.sourceInk = readStroke(stroke());
    QVERIFY(shape.sourceInk);
    PaperShape copy = shape;
    QVERIFY(copy == shape);
    // Different addresses show that the copy owns a stroke of its own. With a shared one, the
    // colour change below would alter both shapes.
    QVERIFY(&*copy.sourceInk != &*shape.sourceInk);
    copy.sourceInk->color = QStringLiteral("#000001");
    QVERIFY(shape.sourceInk->color != copy.sourceInk->color);
    QVERIFY(!(copy == shape));
    // Assignment is tested apart from copy construction, onto a shape that already holds a source
    // stroke to be replaced.
    copy = shape;
    QVERIFY(copy == shape);
    PaperShape moved = std::move(copy);
    QVERIFY(moved == shape);
    moved.sourceInk = std::nullopt;
    QVERIFY(!moved.sourceInk);
    QVERIFY(!(moved == shape));
    // Copying must also work when there is no source stroke to copy.
    PaperShape bare = moved;
    QVERIFY(!bare.sourceInk);
    QVERIFY(bare == moved);
    // sourceInk acts like a std::optional here, down to the exception that value() throws when it
    // is empty.
    QVERIFY_THROWS_EXCEPTION(std::bad_optional_access, bare.sourceInk.value());
}

void TestPaper::objectIdsAndGroups()
{
    InkStroke ink;
    // A stroke's id is optional; id() gives an empty string when it is unset, so callers cannot
    // tell that from an empty id.
    QCOMPARE(PaperObject(ink).id(), QString());
    ink.id = QStringLiteral("s");
    ink.group = QStringLiteral("g1");
    QCOMPARE(PaperObject(ink).id(), QStringLiteral("s"));
    QCOMPARE(PaperObject(ink).group(), std::optional<QString>(QStringLiteral("g1")));
    PaperShape shape;
    shape.id = QStringLiteral("h");
    QCOMPARE(PaperObject(shape).id(), QStringLiteral("h"));
    QVERIFY(!PaperObject(shape).group());
    PaperTextBox box;
    box.id = QStringLiteral("t");
    box.group = QStringLiteral("g2");
    QCOMPARE(PaperObject(box).id(), QStringLiteral("t"));
    QCOMPARE(PaperObject(box).group(), std::optional<QString>(QStringLiteral("g2")));
    PaperImage image;
    image.id = QStringLiteral("i");
    QCOMPARE(PaperObject(image).id(), QStringLiteral("i"));
}

void TestPaper::equalityComparesExactly()
{
    PaperImage image;
    image.x = 0.0;
    PaperImage negative = image;
    negative.x = -0.0;
    // Numbers compare by value and not by bits: 0.0 equals -0.0, and an object holding a NaN is
    // not equal even to itself.
    QVERIFY(PaperObject(image) == PaperObject(negative));
    negative.x = std::nan("");
    QVERIFY(!(PaperObject(negative) == PaperObject(negative)));
    PaperTextBox box;
    // Giving both the same id makes sure that the difference found comes from the kind of object.
    box.id = image.id;
    QVERIFY(!(PaperObject(image) == PaperObject(box)));
    PaperPage a;
    PaperPage b;
    // The added 1e-12 is large enough to give a different double near 841.89, yet within the
    // tolerance of QSizeF's comparison. The page's own equality has to compare width and height
    // exactly to see it.
    b.size = QSizeF(595.28, 841.89 + 1e-12);
    // QSizeF's own comparison would call these equal.
    QVERIFY(a.size == b.size);
    QVERIFY(!(a == b));
    // Making the sizes identical restores equality, which shows that the size was the sole
    // difference before objects are compared.
    b.size = a.size;
    QVERIFY(a == b);
    b.objects.push_back(image);
    QVERIFY(!(a == b));
}

VELM_TEST_GUILESS_MAIN(TestPaper)

#include "tst_paper.moc"

} // namespace tst_paper

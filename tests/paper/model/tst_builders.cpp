/*
 * Checks the functions that turn an edit, such as erasing, grouping, arranging or transforming,
 * into a list of operations on a paper. A test parses fixture JSON into a Node tree, asks a
 * builder for its ops, then compares the ops, the paper that apply makes from them, or both.
 * Builders leave the given paper as it is; apply returns a new one together with the inverse ops,
 * and applying those must bring the old paper back. The last test chains builders at random and
 * checks the same for whole sequences.
 */
#include "paper/model/builders.h"

#include "document/json.h"
#include "paper/model/papers.h"
#include "paperfixture.h"
#include "paperops.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

namespace tst_builders {

namespace pf = velm::testing::paper;
namespace po = velm::testing::paperops;
using velm::doc::Node;
using velm::paper::Affine;
using namespace velm::paper::ops;

namespace {

// The quotes are part of the result, so it can be spliced straight into JSON text as a string
// value.
QByteArray idText(int n)
{
    return "\"" + pf::uuid(n) + "\"";
}

// The extra text is spliced in as bare members without braces: withId(10, "\"x\":5") gives an
// object with an id and an x. When it is empty the comma is left out too, since a trailing comma
// would not parse.
QByteArray withId(int n, const QByteArray &more = {})
{
    return "{\"id\":" + idText(n) + (more.isEmpty() ? QByteArray() : "," + more) + "}";
}

QByteArray pageWithId(int n, const QByteArrayList &objects)
{
    return pf::page(objects, withId(n));
}

// Text that does not parse gives an empty object and no error, so a typo in a literal shows up as
// a failed comparison.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Looks at the direct children of the pages. An unknown id and a node without attributes both give
// an empty object, so a check that a key is missing passes for a mistyped id as well.
QJsonObject attrsOf(const Node &paper, const QString &id)
{
    for (const Node &page : paper.content) {
        for (const Node &node : page.content) {
            if (velm::paper::nodeId(node) == id)
                return node.attrs.value_or(QJsonObject());
        }
    }
    return {};
}

// A stroke written from the fixture's stroke under a new id, cut from the stroke root.
velm::paper::InkStroke fragment(int id, const QString &root)
{
    // The fixture's attributes have to be readable as a stroke, because the result is dereferenced
    // without a check.
    auto stroke = velm::paper::readStroke(pf::strokeAttrs());
    stroke->id = po::id(id);
    stroke->src = velm::paper::StrokeSource{root, 0, 1};
    return *stroke;
}

// Paper 1 whose page 2 holds pictures 10, 11, 12 and 13: the "A, B, C, D" of the arrange cases.
Node fourPictures()
{
    // The order in the list is the stacking order, with the bottom object first; the layout
    // strings of arrange_data read the same way.
    return po::parsedPaper(pf::onePage({pf::numberedImage(10), pf::numberedImage(11), pf::numberedImage(12),
                                        pf::numberedImage(13)}));
}

} // namespace

class TestBuilders : public QObject {
    Q_OBJECT
private slots:
    void deleteGivesOneDeletePerPage();
    void eraseReplacesStrokesByTheirFragments();
    void groupAndUngroup();
    void arrange_data();
    void arrange();
    void transformStrokes();
    void transformShapes_data();
    void transformShapes();
    void transformBoxesKeepTheTranslationInXAndY();
    void restyleLeavesOutWhatAlreadyFits();
    void revertToInk();
    void placements();
    void inverseUndoesRandomEdits();
};

void TestBuilders::deleteGivesOneDeletePerPage()
{
    const Node paper = po::parsedPaper(pf::paperDocument({pageWithId(2, {pf::numberedImage(10), pf::numberedImage(11)}),
                                                          pageWithId(3, {pf::numberedImage(12)}),
                                                          pageWithId(4, {pf::numberedImage(13), pf::numberedImage(14)})}));
    // The ids come out of order, with an unknown one and an empty one among them. The ops follow
    // the order of the pages, and the ids in an op follow their order on the page, so 14 before 13
    // becomes 13, 14. Page 3 loses nothing and gets no op.
    const std::vector<Op> ops = deleteObjects(paper, {po::id(14), po::id(99), po::id(10), po::id(13), QString()});
    QCOMPARE(ops.size(), std::size_t(2));
    QVERIFY(ops[0] == remove(po::id(2), {po::id(10)}));
    QVERIFY(ops[1] == remove(po::id(4), {po::id(13), po::id(14)}));
    QVERIFY(deleteObjects(paper, {po::id(99)}).empty());
}

void TestBuilders::eraseReplacesStrokesByTheirFragments()
{
    const Node paper = po::parsedPaper(pf::onePage(
        {pf::stroke(withId(10)), pf::numberedImage(11), pf::stroke(withId(12))}));
    const Node &page = paper.content[0];
    QVERIFY(erase(page, {}).empty());

    // A stroke with no fragments left is simply deleted; no insert with an empty list follows.
    const std::vector<Op> gone = erase(page, {{po::id(10), {}}});
    QCOMPARE(gone.size(), std::size_t(1));
    QVERIFY(gone[0] == remove(po::id(2), {po::id(10)}));

    // Stroke 10 is listed twice. The delete repeats its id as given, but only the first entry's
    // fragments are inserted, so fragment 23 does not appear.
    const std::vector<Op> cut = erase(page, {{po::id(10), {fragment(20, po::id(10)), fragment(21, po::id(10))}},
                                             {po::id(12), {fragment(22, po::id(12))}},
                                             {po::id(10), {fragment(23, po::id(10))}}});
    QCOMPARE(cut.size(), std::size_t(2));
    QVERIFY(cut[0] == remove(po::id(2), {po::id(10), po::id(12), po::id(10)}));
    QCOMPARE(cut[1].kind, Op::Kind::insert);
    QCOMPARE(cut[1].items.size(), std::size_t(3));
    // The indexes hold for the page after the delete, with the items inserted in turn. Only 11 is
    // left, 20 and 21 go in at 0 and 1, which pushes 11 to 2, and so 22 belongs at 3, above 11 as
    // stroke 12 was.
    QCOMPARE(cut[1].items[0].index, 0);
    QCOMPARE(cut[1].items[1].index, 1);
    QCOMPARE(cut[1].items[2].index, 3);
    const Applied applied = apply(cut, paper, false);
    QCOMPARE(po::layout(applied.paper), QStringLiteral("2:20,21,11,22"));
    QCOMPARE(po::parseError(applied.paper), QString());
    QCOMPARE(apply(applied.inverse, applied.paper, false).paper, paper);
}

void TestBuilders::groupAndUngroup()
{
    const Node paper = po::parsedPaper(pf::onePage(
        {pf::image(withId(10, "\"group\":" + idText(50))), pf::image(withId(11)), pf::image(withId(12, "\"group\":" + idText(51)))}));
    // Picture 10 is in group 50 already and 99 does not exist, so neither gets an op. Picture 12
    // moves over from group 51 without a separate step for leaving it.
    const std::vector<Op> grouped = group(paper, {po::id(10), po::id(11), po::id(12), po::id(99)}, po::id(50));
    QCOMPARE(grouped.size(), std::size_t(2));
    QVERIFY(grouped[0] == update(po::id(11), QJsonObject{{"group", po::id(50)}}));
    QVERIFY(grouped[1] == update(po::id(12), QJsonObject{{"group", po::id(50)}}));
    QVERIFY(group(paper, {po::id(10)}, po::id(50)).empty());

    const std::vector<Op> ungrouped = group(paper, {po::id(11), po::id(12)}, std::nullopt);
    QCOMPARE(ungrouped.size(), std::size_t(1));
    // A null value in an update removes the attribute. Picture 11 has no group, so there is
    // nothing to remove and no op for it.
    QVERIFY(ungrouped[0] == update(po::id(12), QJsonObject{{"group", QJsonValue()}}));
    QVERIFY(!attrsOf(apply(ungrouped, paper, false).paper, po::id(12)).contains("group"));
}

void TestBuilders::arrange_data()
{
    // The column holds the number behind ZOrder: 0 to front, 1 to back, 2 one step forward, 3 one
    // step backward. The moves column pins how many ops are used, not just the final order.
    QTest::addColumn<int>("order");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("moves");
    QTest::newRow("bring forward") << 2 << QList<int>{11, 12} << "2:10,13,11,12" << 1;
    // The counts fit a walk from the bottom that puts the next wanted object in its place. For 11,
    // 12, 10, 13 it moves 11 to index 0 and 12 to index 1, and the rest already fits: two moves.
    QTest::newRow("send backward") << 3 << QList<int>{11, 12} << "2:11,12,10,13" << 2;
    QTest::newRow("bring to front") << 0 << QList<int>{11, 12} << "2:10,13,11,12" << 1;
    QTest::newRow("send to back") << 1 << QList<int>{11, 12} << "2:11,12,10,13" << 2;
    QTest::newRow("to front, already there") << 0 << QList<int>{12, 13} << "2:10,11,12,13" << 0;
    QTest::newRow("to back, already there") << 1 << QList<int>{10} << "2:10,11,12,13" << 0;
    // Each selected object passes the one unselected object above it: 10 passes 11, and 12 passes
    // 13.
    QTest::newRow("forward, apart") << 2 << QList<int>{10, 12} << "2:11,10,13,12" << 2;
    // Picture 10 has nothing below it and stays, while 13 still goes down past 12.
    QTest::newRow("backward, the bottom one") << 3 << QList<int>{10, 13} << "2:10,11,13,12" << 1;
    // The selected objects keep their order on the page, 10 below 12, although the selection names
    // 12 first.
    QTest::newRow("to front, selection order ignored") << 0 << QList<int>{12, 10} << "2:11,13,10,12" << 2;
    // 7 is not one of the four directions and must lead to no ops instead of an arbitrary order.
    QTest::newRow("unknown direction") << 7 << QList<int>{11} << "2:10,11,12,13" << 0;
}

void TestBuilders::arrange()
{
    QFETCH(int, order);
    QFETCH(QList<int>, selected);
    QFETCH(QString, layout);
    QFETCH(int, moves);
    const Node paper = fourPictures();
    QStringList ids;
    for (int n : selected)
        ids.append(po::id(n));
    // The full name is needed because inside this class arrange means the test slot, which hides
    // the builder. The same goes for revertToInk further down.
    const std::vector<Op> ops = velm::paper::ops::arrange(paper, ids, ZOrder(order));
    QCOMPARE(int(ops.size()), moves);
    QCOMPARE(po::layout(apply(ops, paper, false).paper), layout);
    // Raising 11 and 12 together is done by moving the one object above them, 13, down to index 1.
    // This keeps the edit to a single op.
    if (QTest::currentDataTag() == QByteArrayLiteral("bring forward"))
        QVERIFY(ops[0] == move(po::id(2), po::id(13), 1));
}

void TestBuilders::transformStrokes()
{
    const Node paper = po::parsedPaper(pf::onePage({pf::stroke()}));
    const std::vector<Op> moved = transform(paper, {po::id(10)}, Affine{1, 0, 0, 1, 10, 0});
    QCOMPARE(moved.size(), std::size_t(1));
    QCOMPARE(velm::json::compact(moved[0].after), QByteArray(R"({"m":[1,0,0,1,10,0]})"));
    const Node after = apply(moved, paper, false).paper;
    // Moving back by the same distance gives the identity, which is written as null and not as
    // [1,0,0,1,0,0]. Applying it removes the attribute, and so the paper equals the one at the
    // start, which had none.
    const std::vector<Op> back = transform(after, {po::id(10)}, Affine{1, 0, 0, 1, -10, 0});
    QCOMPARE(velm::json::compact(back[0].after), QByteArray(R"({"m":null})"));
    QCOMPARE(apply(back, after, false).paper, paper);

    // Applied after the stroke's own transform, and rounded as stored.
    const Node scaled = apply({update(po::id(10), object(R"({"m":[2,0,0,2,1,1]})"))}, paper, false).paper;
    // The stored offset (1, 1) turns into (-1, 1), and the new offset brings it to (-0.996,
    // 1.123456), stored as -1 and 1.12. Composed the other way round, the new offset would be
    // doubled by the stored scale before being added to (1, 1).
    const std::vector<Op> turned = transform(scaled, {po::id(10)}, Affine{0, 1, -1, 0, 0.004, 0.123456});
    QVERIFY2(velm::json::equal(turned[0].after, object(R"({"m":[0,2,-2,0,-1,1.12]})")),
             velm::json::compact(turned[0].after).constData());
}

void TestBuilders::transformShapes_data()
{
    QTest::addColumn<Affine>("t");
    QTest::addColumn<QByteArray>("pts");
    // The coordinates are rounded to two decimals, so a shift of 0.004 disappears and one of 0.006
    // becomes 0.01. An op is still returned when the rounded points equal the old ones.
    QTest::newRow("too small to store") << Affine{1, 0, 0, 1, 0.004, 0} << QByteArray("[[1,1],[10,10]]");
    QTest::newRow("rounded up") << Affine{1, 0, 0, 1, 0.006, 0} << QByteArray("[[1.01,1],[10.01,10]]");
    // The matrix sends (x, y) to (-y, x), so (10, 10) becomes (-10, 10). A shape takes the
    // transform into its points and gets no matrix.
    QTest::newRow("turned") << Affine{0, 1, -1, 0, 0, 0} << QByteArray("[[-1,1],[-10,10]]");
}

void TestBuilders::transformShapes()
{
    QFETCH(Affine, t);
    QFETCH(QByteArray, pts);
    const Node paper = po::parsedPaper(pf::onePage({pf::shape(R"({"pts":[[1,1],[10,10]]})")}));
    const std::vector<Op> ops = transform(paper, {po::id(11)}, t);
    QCOMPARE(ops.size(), std::size_t(1));
    QCOMPARE(velm::json::compact(ops[0].after.value("pts")), pts);

    // Elements that are not two numbers stay as they are; a shape without a list is left out.
    Node odd = paper;
    odd.content[0].content[0].attrs->insert("pts", QJsonDocument::fromJson(R"([[1,1],"x",[1,2,3]])").array());
    // Run for each row, this shows only that a list comes back for mixed elements. The line below
    // checks the content with a shift of 1.
    QCOMPARE(velm::json::compact(transform(odd, {po::id(11)}, t)[0].after.value("pts")).left(1), QByteArray("["));
    QCOMPARE(velm::json::compact(transform(odd, {po::id(11)}, Affine{1, 0, 0, 1, 1, 0})[0].after),
             QByteArray(R"({"pts":[[2,1],"x",[1,2,3]]})"));
    odd.content[0].content[0].attrs->remove("pts");
    QVERIFY(transform(odd, {po::id(11)}, t).empty());
}

void TestBuilders::transformBoxesKeepTheTranslationInXAndY()
{
    const Node paper = po::parsedPaper(pf::onePage(
        {pf::textBox(R"({"x":10,"y":20,"m":[2,0,0,2,5,5]})"), pf::image(R"({"x":3,"y":4})")}));
    // The box's offset is split between x, y and the last two numbers of m. They are joined in x
    // and y: 10 + 5 + 1 = 16 and 20 + 5 + 1 = 26, and the offset in m becomes 0 so that it is not
    // applied twice. The image has no scale, hence a null m.
    const std::vector<Op> ops = transform(paper, {po::id(12), po::id(13)}, Affine{1, 0, 0, 1, 1, 1});
    QCOMPARE(ops.size(), std::size_t(2));
    QCOMPARE(velm::json::compact(ops[0].after), QByteArray(R"({"m":[2,0,0,2,0,0],"x":16,"y":26})"));
    QCOMPARE(velm::json::compact(ops[1].after), QByteArray(R"({"m":null,"x":4,"y":5})"));
    // The scaling is about the page's origin, so it moves the position as well: (3, 4) becomes (6,
    // 8), and the scale itself goes into m.
    const std::vector<Op> scaled = transform(paper, {po::id(13)}, Affine{2, 0, 0, 2, 0, 0});
    QCOMPARE(velm::json::compact(scaled[0].after), QByteArray(R"({"m":[2,0,0,2,0,0],"x":6,"y":8})"));
}

void TestBuilders::restyleLeavesOutWhatAlreadyFits()
{
    const Node paper = po::parsedPaper(pf::onePage({pf::stroke(), pf::shape(R"({"color":"#FF0000"})")}));
    // Shape 11 has this colour already and 99 is unknown, so the stroke alone gets an update.
    const std::vector<Op> red = restyle(paper, {po::id(10), po::id(11), po::id(99)}, QJsonObject{{"color", "#FF0000"}});
    QCOMPARE(red.size(), std::size_t(1));
    QVERIFY(red[0] == update(po::id(10), QJsonObject{{"color", "#FF0000"}}));
    // A null and an absent attribute count as equal.
    QVERIFY(restyle(paper, {po::id(10)}, object(R"({"opacity":null,"width":2})")).empty());
    // One attribute that differs is enough for an op, even though the width matches what the
    // stroke has.
    QCOMPARE(restyle(paper, {po::id(10)}, object(R"({"opacity":0.5,"width":2})")).size(), std::size_t(1));
}

void TestBuilders::revertToInk()
{
    // The page holds a picture, a shape that keeps the stroke it was made from, and a shape
    // without such a source. Nothing can be brought back for the first and the last, nor for an
    // unknown id, and the result is then empty.
    const Node paper = po::parsedPaper(pf::onePage(
        {pf::image(), pf::shapeWithSource(R"({"ch":"t","color":"#abcdef"})"), pf::shape(withId(14))}));
    QVERIFY(velm::paper::ops::revertToInk(paper, po::id(14), po::id(30)).empty());
    QVERIFY(velm::paper::ops::revertToInk(paper, po::id(13), po::id(30)).empty());
    QVERIFY(velm::paper::ops::revertToInk(paper, po::id(99), po::id(30)).empty());

    const std::vector<Op> ops = velm::paper::ops::revertToInk(paper, po::id(11), po::id(30));
    QCOMPARE(ops.size(), std::size_t(2));
    QVERIFY(ops[0] == remove(po::id(2), {po::id(11)}));
    QCOMPARE(ops[1].items.size(), std::size_t(1));
    // The shape sat at index 1, and after its removal that index is the gap it left. The stroke
    // returns between 13 and 14 instead of on top of the page.
    QCOMPARE(ops[1].items[0].index, 1);
    const Node &stroke = ops[1].items[0].object;
    QCOMPARE(stroke.type, QStringLiteral("inkStroke"));
    QVERIFY(stroke.content.empty());
    QCOMPARE(velm::paper::nodeId(stroke), po::id(30));
    // The source was given a ch attribute, which must not be carried over into the restored
    // stroke.
    QVERIFY(!stroke.attrs->contains("ch"));
    const Applied applied = apply(ops, paper, false);
    QCOMPARE(po::layout(applied.paper), QStringLiteral("2:13,30,14"));
    QCOMPARE(po::parseError(applied.paper), QString());
}

void TestBuilders::placements()
{
    const Node paper = po::parsedPaper(pf::onePage(
        {pf::stroke(R"({"m":[1,0,0,1,5,0]})"), pf::shape(), pf::textBox(R"({"x":10,"y":20,"m":[2,0,0,2,0,0]})")}));
    const auto page = velm::paper::readPage(paper.content[0]);
    QVERIFY(page);
    // Objects are placed in three ways: a stroke by its matrix, a shape not at all because its
    // points are page coordinates already, and a box by its matrix followed by x and y. For the
    // box, (1, 1) is doubled to (2, 2) and then moved by (10, 20) to (12, 22).
    QCOMPARE(velm::paper::objectTransform(page->objects[0]).map(QPointF(1, 1)), QPointF(6, 1));
    QVERIFY(velm::paper::objectTransform(page->objects[1]).isIdentity());
    QCOMPARE(velm::paper::objectTransform(page->objects[2]).map(QPointF(1, 1)), QPointF(12, 22));
    // Six different numbers are used so that a swapped pair would show. They go over in the same
    // order, and (1, 1) maps to (9, 12).
    const QTransform q = velm::paper::toQTransform(Affine{1, 2, 3, 4, 5, 6});
    QCOMPARE(q, QTransform(1, 2, 3, 4, 5, 6));
    QCOMPARE(q.map(QPointF(1, 1)), QPointF(1 + 3 + 5, 2 + 4 + 6));
}

void TestBuilders::inverseUndoesRandomEdits()
{
    // Without VELM_SEED each run tries new edits. The seed is printed before anything can fail, as
    // it is the one thing needed to get the same sequence again.
    const quint32 seed = qEnvironmentVariableIsSet("VELM_SEED") ? quint32(qEnvironmentVariableIntValue("VELM_SEED"))
                                                                 : QRandomGenerator::global()->generate();
    qInfo("inverse property seed %u (set VELM_SEED to repeat)", seed);
    QRandomGenerator random(seed);
    // New ids count up from 100 through all the rounds, which keeps them apart from each other and
    // from the group ids 60 and 61.
    int fresh = 100;

    for (int round = 0; round < 30; ++round) {
        // A canonical paper of one to three pages of mixed objects.
        QByteArrayList pages;
        const int pageCount = random.bounded(1, 4);
        for (int p = 0; p < pageCount; ++p) {
            QByteArrayList objects;
            const int count = random.bounded(0, 6);
            for (int o = 0; o < count; ++o) {
                const int id = fresh++;
                const QByteArray grouped = random.bounded(3) == 0 ? "\"group\":" + idText(60 + random.bounded(2)) : QByteArray();
                switch (random.bounded(5)) {
                case 0: objects.append(pf::stroke(withId(id, grouped))); break;
                case 1: objects.append(pf::shape(withId(id, grouped))); break;
                case 2: objects.append(pf::shapeWithSource("{}", withId(id))); break;
                // The offset is given twice here, in x and y and in m. A transform joins the two,
                // so undoing it has to restore both attributes and not merely the place on the
                // page.
                case 3: objects.append(pf::textBox(withId(id, "\"x\":5,\"y\":7,\"m\":[1,0,0,1,2,3]"))); break;
                default: objects.append(pf::image(withId(id, grouped))); break;
                }
            }
            pages.append(pageWithId(fresh++, objects));
        }
        const Node start = po::parsedPaper(pf::paperDocument(pages, R"({"tint":"cream"})"));

        // Each step builds on the paper as the steps before left it.
        Node current = start;
        std::vector<Op> list;
        for (int step = 0; step < 10; ++step) {
            // The ids are collected anew in each step, because the step before may have removed,
            // replaced or added objects and pages.
            QStringList all;
            QStringList strokes;
            QStringList pageIds;
            for (const Node &page : current.content) {
                pageIds.append(velm::paper::nodeId(page));
                for (const Node &node : page.content) {
                    all.append(velm::paper::nodeId(node));
                    if (node.type == u"inkStroke")
                        strokes.append(all.back());
                }
            }
            QStringList some;
            for (const QString &id : all) {
                if (random.bounded(2))
                    some.append(id);
            }
            // This refers into current, so the ops have to be built before current is assigned the
            // new paper below. The index needs at least one page, which the delete case takes care
            // of.
            const Node &page = current.content[std::size_t(random.bounded(int(current.content.size())))];
            std::vector<Op> ops;
            switch (random.bounded(12)) {
            case 0: ops = deleteObjects(current, some); break;
            case 1: ops = group(current, some, random.bounded(2) ? std::optional<QString>(po::id(60)) : std::nullopt); break;
            case 2: ops = velm::paper::ops::arrange(current, some, ZOrder(random.bounded(4))); break;
            case 3:
                // Translations and quarter turns keep every value inside the paper's limits.
                ops = transform(current, some,
                                random.bounded(2) ? Affine{0, 1, -1, 0, 0, 0}
                                                  : Affine{1, 0, 0, 1, double(random.bounded(-50, 50)), random.bounded(7.0)});
                break;
            case 4: ops = restyle(current, some, QJsonObject{{"color", random.bounded(2) ? "#112233" : "#ABCDEF"}}); break;
            case 5:
                // An edit may have emptied the paper of objects, and then there is no id to
                // choose. When the chosen object is no shape with a source, the builder returns no
                // ops and the step changes nothing.
                if (!all.isEmpty())
                    ops = velm::paper::ops::revertToInk(current, all[random.bounded(int(all.size()))], po::id(fresh++));
                break;
            case 6: {
                std::vector<velm::paper::StrokeErasure> erasures;
                for (const Node &node : page.content) {
                    if (node.type != u"inkStroke" || random.bounded(2))
                        continue;
                    const QString id = velm::paper::nodeId(node);
                    std::vector<velm::paper::InkStroke> pieces;
                    // Zero to two pieces are made, so strokes that vanish completely are covered
                    // along with those cut into parts.
                    for (int k = random.bounded(3); k > 0; --k)
                        pieces.push_back(fragment(fresh++, id));
                    erasures.push_back({id, pieces});
                }
                ops = erase(page, erasures);
                break;
            }
            case 7: {
                const Node picture = po::nodeFrom(pf::numberedImage(fresh++));
                // Without an index the picture's place is left to insert. The bound of size + 1
                // allows the index just behind the last object too.
                ops = {random.bounded(2) ? insert(page, {picture})
                                         : insert(page, {picture}, qint32(random.bounded(int(page.content.size()) + 1)))};
                break;
            }
            case 8: {
                velm::paper::Paper record;
                record.templateName = QStringLiteral("ruled");
                const int id = fresh++;
                Node added = velm::paper::writePage(velm::paper::newPage(record, [id] { return po::id(id); }));
                ops = {insertPage(qint32(random.bounded(int(current.content.size()) + 1)), added)};
                break;
            }
            case 9:
                // The last page is not deleted, since the following steps choose from the pages.
                // Moving it to its own place takes the turn instead, an op that changes nothing
                // but still needs a valid inverse.
                if (current.content.size() > 1)
                    ops = {deletePage(pageIds[random.bounded(int(pageIds.size()))])};
                else
                    ops = {movePage(pageIds[0], 0)};
                break;
            case 10: ops = {movePage(pageIds[random.bounded(int(pageIds.size()))], qint32(random.bounded(int(pageIds.size()))))}; break;
            default:
                ops = {random.bounded(2) ? updatePage(velm::paper::nodeId(page),
                                                      QJsonObject{{"label", QStringLiteral("L%1").arg(step)}, {"margin", true}})
                                         : updatePaper(QJsonObject{{"tint", random.bounded(2) ? "white" : "gray"}, {"spacing", 8}})};
                break;
            }
            for (const Op &op : ops) {
                // Every op a builder makes must survive the way through JSON unchanged, which is
                // checked before it is applied.
                const auto read = fromJson(toJson(op));
                QVERIFY2(read && *read == op, po::describe({op}).constData());
            }
            try {
                // Applied strictly, as the ops were built for just this paper. An op that does not
                // fit throws, and catching it here lets the message name the seed and the ops.
                current = apply(ops, current, false).paper;
            } catch (const OpError &error) {
                QFAIL(qPrintable(QStringLiteral("seed %1: a builder's edit did not fit: %2 in %3")
                                     .arg(seed).arg(QString::fromUtf8(error.what()), QString::fromUtf8(po::describe(ops)))));
            }
            list.insert(list.end(), ops.begin(), ops.end());
        }
        QVERIFY2(po::parseError(current).isEmpty(), qPrintable(po::parseError(current)));

        // The ops of all ten steps are applied again as one list, which must end at the same paper
        // as step by step. Its inverse then has to undo everything in one go, and for edits that
        // fit, the lenient mode must give the same result as the strict one.
        for (const bool lenient : {false, true}) {
            const Applied forward = apply(list, start, lenient);
            QCOMPARE(forward.paper, current);
            const Applied back = apply(forward.inverse, forward.paper, lenient);
            QVERIFY2(back.paper == start, qPrintable(QStringLiteral("seed %1, round %2").arg(seed).arg(round)));
        }
    }
}

VELM_TEST_APPLESS_MAIN(TestBuilders)

#include "tst_builders.moc"

} // namespace tst_builders

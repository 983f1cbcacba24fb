/*
 * Checks how apply() carries out paper operations: strictly, where a misfit throws OpError, and
 * leniently, where it is clamped or skipped and the rest goes on. Operations are mostly written as
 * JSON with ids as "$n", which opsFrom turns into a list of Op. Results are compared as layout
 * text, where "2:10,11,12|3:13" means page 2 with three objects and page 3 with one, or as
 * attributes. Many tests also apply the recorded inverse and expect the starting paper back.
 */
#include "paper/model/ops.h"

#include "document/json.h"
#include "document/paperrules.h"
#include "paper/model/papers.h"
#include "paperfixture.h"
#include "paperops.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace tst_apply {

namespace pf = velm::testing::paper;
namespace po = velm::testing::paperops;
using velm::doc::Node;
using namespace velm::paper::ops;

namespace {

// Paper 1 with page 2 holding stroke 10, shape 11 and text box 12, and page 3 holding picture 13.
Node twoPages()
{
    return po::parsedPaper(pf::paperDocument(
        {pf::page({pf::stroke(), pf::shape(), pf::textBox()}),
         pf::page({pf::image()}, "{\"id\":\"" + pf::uuid(3) + "\"}")}));
}

// "$n" in the text stands for the id numbered n.
QByteArray withIds(QByteArray text)
{
    // Counting down replaces "$12" before "$1" could match its first two characters. Only 1 to 40
    // are known: "$41" would come out as id 4 followed by a 1.
    for (int n = 40; n >= 1; --n)
        text.replace("$" + QByteArray::number(n), pf::uuid(n));
    return text;
}

// A message naming ids written as "$n".
QString message(const char *text)
{
    return QString::fromUtf8(withIds(text));
}

std::vector<Op> opsFrom(const QByteArray &text)
{
    std::vector<Op> ops;
    const QJsonArray list = QJsonDocument::fromJson(withIds(text)).array();
    for (const QJsonValue &value : list) {
        const auto op = fromJson(value);
        if (!op) {
            // qFail marks the test as failed but does not leave it, so the caller carries on with
            // an empty list.
            QTest::qFail("unreadable operation in the test table", __FILE__, __LINE__);
            return {};
        }
        ops.push_back(*op);
    }
    return ops;
}

// The strict run's message, or a text no row expects when nothing was thrown. Exceptions other
// than OpError go on to the test.
QString strictError(const std::vector<Op> &ops, const Node &paper)
{
    try {
        apply(ops, paper, false);
    } catch (const OpError &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

// page and object are positions from 0, not ids: in twoPages, (1, 0) is picture 13. Both must
// exist; a node without attributes gives an empty object.
QJsonObject attrsOf(const Node &paper, int page, int object)
{
    return paper.content[std::size_t(page)].content[std::size_t(object)].attrs.value_or(QJsonObject());
}

QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(withIds(json)).object();
}

} // namespace

class TestApply : public QObject {
    Q_OBJECT
private slots:
    void misfits_data();
    void misfits();
    void strictFailureLeavesTheCallerUntouched();
    void insertOrdersItemsByIndex();
    void deleteReinsertsWhereTheyWere();
    void nothingChangedRecordsNoInverse();
    void updateRecordsPriorValues();
    void updateDropsDefaults();
    void textBoxContent();
    void moveEndsAtTheTarget();
    void pagesMoveAndComeBack();
    void updatePaperDropsItsDefaultTint();
    void insertPageWithATakenObjectId();
    void pastedObjectsAreCheckedBeforeTheyGoIn();
};

// Each row gives operations with a misfit, the message of the strict run, and what the lenient run
// leaves behind.
void TestApply::misfits_data()
{
    QTest::addColumn<QByteArray>("ops");
    QTest::addColumn<QString>("message");
    // What the lenient run leaves: the layout and the number of inverse operations.
    QTest::addColumn<QString>("layout");
    // 0 where the lenient run skipped the operation whole, 1 where it did some of it or used the
    // nearest index.
    QTest::addColumn<int>("inverses");

    // The layout twoPages begins with, expected wherever the lenient run changes nothing.
    const QString start = QStringLiteral("2:10,11,12|3:13");
    QTest::newRow("insert, no page")
        << QByteArray(R"([{"op":"insert","page":"$9","items":[{"index":0,"object":{"type":"paperImage","attrs":{"id":"$20"}}}]}])")
        << message("no page $9") << start << 0;
    // The second item clashes with the first, which the same operation has just put in. Leniently
    // the first one stays.
    QTest::newRow("insert, same id twice")
        << QByteArray(R"([{"op":"insert","page":"$3","items":[{"index":1,"object":{"type":"paperImage","attrs":{"id":"$20"}}},
                                                              {"index":2,"object":{"type":"paperImage","attrs":{"id":"$20"}}}]}])")
        << message("$20 already exists") << "2:10,11,12|3:13,20" << 1;
    // Paper, pages and objects share one set of ids, so an object can't take a page's id, nor the
    // paper's in the next row.
    QTest::newRow("insert, a page's id")
        << QByteArray(R"([{"op":"insert","page":"$2","items":[{"index":0,"object":{"type":"paperImage","attrs":{"id":"$3"}}}]}])")
        << message("$3 already exists") << start << 0;
    QTest::newRow("insert, the paper's id")
        << QByteArray(R"([{"op":"insert","page":"$2","items":[{"index":0,"object":{"type":"paperImage","attrs":{"id":"$1"}}}]}])")
        << message("$1 already exists") << start << 0;
    // Object 10 is on page 2 and the insert goes to page 3: an id must be new to the whole paper,
    // not just to its page.
    QTest::newRow("insert, an object elsewhere")
        << QByteArray(R"([{"op":"insert","page":"$3","items":[{"index":0,"object":{"type":"paperImage","attrs":{"id":"$10"}}}]}])")
        << message("$10 already exists") << start << 0;
    // Page 2 has three objects, so 9 becomes 3 and the picture goes to the end.
    QTest::newRow("insert, index too high")
        << QByteArray(R"([{"op":"insert","page":"$2","items":[{"index":9,"object":{"type":"paperImage","attrs":{"id":"$20"}}}]}])")
        << "index 9 out of range" << "2:10,11,12,20|3:13" << 1;
    QTest::newRow("insert, index negative")
        << QByteArray(R"([{"op":"insert","page":"$2","items":[{"index":-1,"object":{"type":"paperImage","attrs":{"id":"$20"}}}]}])")
        << "index -1 out of range" << "2:20,10,11,12|3:13" << 1;
    // Leniently 12 and 10 go and 13, which is on the other page, is passed over. One inverse
    // brings both back.
    QTest::newRow("delete, one missing")
        << QByteArray(R"([{"op":"delete","page":"$2","ids":["$12","$13","$10"]}])")
        << "an object to delete is not on the page" << "2:11|3:13" << 1;
    QTest::newRow("delete, none there")
        << QByteArray(R"([{"op":"delete","page":"$2","ids":["$13"]}])")
        << "an object to delete is not on the page" << start << 0;
    // Id 10 exists but belongs to an object, and only pages are looked up here. The update of "$2"
    // below is the opposite case.
    QTest::newRow("delete, no page")
        << QByteArray(R"([{"op":"delete","page":"$10","ids":["$11"]}])") << message("no page $10") << start << 0;
    QTest::newRow("update, no object")
        << QByteArray(R"([{"op":"update","id":"$2","after":{"x":1}}])") << message("no object $2") << start << 0;
    QTest::newRow("update, id")
        << QByteArray(R"([{"op":"update","id":"$13","after":{"id":"$20"}}])") << "an id never changes" << start << 0;
    // The refusal covers the whole update: the width of 3 is not set either, as the missing
    // inverse shows.
    QTest::newRow("update, content on a stroke")
        << QByteArray(R"([{"op":"update","id":"$10","after":{"width":3,"content":[]}}])")
        << "only a text box has content" << start << 0;
    // A text box may have content, but a value that isn't a list is refused with the same message.
    QTest::newRow("update, content not a list")
        << QByteArray(R"([{"op":"update","id":"$12","after":{"content":{}}}])")
        << "only a text box has content" << start << 0;
    // Picture 13 exists, but the operation must name the page it is on.
    QTest::newRow("move, no object")
        << QByteArray(R"([{"op":"move","page":"$2","id":"$13","to":0}])")
        << message("no object $13 on page $2") << start << 0;
    QTest::newRow("move, no page")
        << QByteArray(R"([{"op":"move","page":"$9","id":"$10","to":0}])")
        << message("no object $10 on page $9") << start << 0;
    // The highest place among three objects is 2, so 5 becomes 2 and the stroke ends up last.
    QTest::newRow("move, index too high")
        << QByteArray(R"([{"op":"move","page":"$2","id":"$10","to":5}])")
        << "index 5 out of range" << "2:11,12,10|3:13" << 1;
    QTest::newRow("move, index negative")
        << QByteArray(R"([{"op":"move","page":"$2","id":"$12","to":-3}])")
        << "index -3 out of range" << "2:12,10,11|3:13" << 1;
    // Object 11 holds the id the new page asks for.
    QTest::newRow("insertPage, id taken")
        << QByteArray(R"([{"op":"insertPage","index":0,"page":{"type":"paperPage","attrs":{"id":"$11","w":100,"h":100}}}])")
        << message("$11 already exists") << start << 0;
    // Two pages are there, so 9 becomes 2 and the page goes last. "4:" is a page without objects.
    QTest::newRow("insertPage, index too high")
        << QByteArray(R"([{"op":"insertPage","index":9,"page":{"type":"paperPage","attrs":{"id":"$4","w":100,"h":100}}}])")
        << "index 9 out of range" << "2:10,11,12|3:13|4:" << 1;
    QTest::newRow("insertPage, index negative")
        << QByteArray(R"([{"op":"insertPage","index":-1,"page":{"type":"paperPage","attrs":{"id":"$4","w":100,"h":100}}}])")
        << "index -1 out of range" << "4:|2:10,11,12|3:13" << 1;
    // Leniently the page still goes in, without the one object whose id is taken; 20 and 21 keep
    // their order.
    QTest::newRow("insertPage, an object id taken")
        << QByteArray(R"([{"op":"insertPage","index":2,"page":{"type":"paperPage","attrs":{"id":"$4","w":100,"h":100},
             "content":[{"type":"paperImage","attrs":{"id":"$20"}},{"type":"paperImage","attrs":{"id":"$13"}},
                        {"type":"paperImage","attrs":{"id":"$21"}}]}}])")
        << message("$13 already exists") << "2:10,11,12|3:13|4:20,21" << 1;
    // The clash is inside the new page itself, and the first of the two pictures stays.
    QTest::newRow("insertPage, an object id twice in it")
        << QByteArray(R"([{"op":"insertPage","index":2,"page":{"type":"paperPage","attrs":{"id":"$4","w":100,"h":100},
             "content":[{"type":"paperImage","attrs":{"id":"$20"}},{"type":"paperImage","attrs":{"id":"$20"}}]}}])")
        << message("$20 already exists") << "2:10,11,12|3:13|4:20" << 1;
    // The page's own id already counts as taken when its objects are looked at.
    QTest::newRow("insertPage, an object with the page's id")
        << QByteArray(R"([{"op":"insertPage","index":2,"page":{"type":"paperPage","attrs":{"id":"$4","w":100,"h":100},
             "content":[{"type":"paperImage","attrs":{"id":"$4"}}]}}])")
        << message("$4 already exists") << "2:10,11,12|3:13|4:" << 1;
    QTest::newRow("deletePage, no page")
        << QByteArray(R"([{"op":"deletePage","id":"$10"}])") << message("no page $10") << start << 0;
    // The first deletion fits and the second would leave no page. Leniently page 2 stays, and the
    // one inverse is for page 3.
    QTest::newRow("deletePage, the last page")
        << QByteArray(R"([{"op":"deletePage","id":"$3"},{"op":"deletePage","id":"$2"}])")
        << "a paper keeps at least one page" << "2:10,11,12" << 1;
    QTest::newRow("movePage, no page")
        << QByteArray(R"([{"op":"movePage","id":"$9","to":0}])") << message("no page $9") << start << 0;
    // With two pages the highest index is 1, so 2 is already too high.
    QTest::newRow("movePage, index too high")
        << QByteArray(R"([{"op":"movePage","id":"$2","to":2}])") << "index 2 out of range" << "3:13|2:10,11,12" << 1;
    // The lowest 32-bit number, which has no positive counterpart in 32 bits. It must be printed
    // whole and still count as 0.
    QTest::newRow("movePage, index negative")
        << QByteArray(R"([{"op":"movePage","id":"$3","to":-2147483648}])")
        << "index -2147483648 out of range" << "3:13|2:10,11,12" << 1;
    // Id 1 is the paper's, and updatePage looks only among pages.
    QTest::newRow("updatePage, no page")
        << QByteArray(R"([{"op":"updatePage","id":"$1","after":{"margin":true}}])") << message("no page $1") << start << 0;
    QTest::newRow("updatePage, id")
        << QByteArray(R"([{"op":"updatePage","id":"$2","after":{"id":"$4"}}])") << "not a page attribute" << start << 0;
    QTest::newRow("updatePage, content")
        << QByteArray(R"([{"op":"updatePage","id":"$2","after":{"content":[]}}])") << "not a page attribute" << start << 0;
    QTest::newRow("updatePaper, id")
        << QByteArray(R"([{"op":"updatePaper","after":{"id":"$4"}}])") << "not a paper attribute" << start << 0;
    QTest::newRow("updatePaper, content")
        << QByteArray(R"([{"op":"updatePaper","after":{"content":[]}}])") << "not a paper attribute" << start << 0;
    // The strict run fails on the second operation although the first one fits. The lenient run
    // keeps the move and records its inverse.
    QTest::newRow("later misfit after a fitting one")
        << QByteArray(R"([{"op":"move","page":"$2","id":"$10","to":2},{"op":"deletePage","id":"$9"}])")
        << message("no page $9") << "2:11,12,10|3:13" << 1;
}

void TestApply::misfits()
{
    QFETCH(QByteArray, ops);
    QFETCH(QString, message);
    QFETCH(QString, layout);
    QFETCH(int, inverses);
    const Node paper = twoPages();
    const std::vector<Op> list = opsFrom(ops);
    // The strict run goes first on the same paper that the lenient run then starts from.
    QCOMPARE(strictError(list, paper), message);

    Applied lenient;
    // Anything thrown here fails the row with its own message, since a lenient run has to deal
    // with every misfit itself.
    try {
        lenient = apply(list, paper, true);
    } catch (...) {
        QFAIL("a lenient run threw");
    }
    QCOMPARE(po::layout(lenient.paper), layout);
    // The inverse is applied strictly below, so it must hold no misfit of its own. Where it is
    // empty, that check says the lenient run left the paper untouched, attributes included.
    QCOMPARE(int(lenient.inverse.size()), inverses);
    // What a lenient run recorded undoes exactly what it did.
    QCOMPARE(apply(lenient.inverse, lenient.paper, false).paper, paper);
}

void TestApply::strictFailureLeavesTheCallerUntouched()
{
    Node paper = twoPages();
    const Node before = paper;
    // The deletion and the tint fit; the move fails, as only 11 and 12 are left on the page.
    // Working on the caller's paper would leave the first two behind.
    const std::vector<Op> list = opsFrom(R"([{"op":"delete","page":"$2","ids":["$10"]},
        {"op":"updatePaper","after":{"tint":"cream"}},{"op":"move","page":"$2","id":"$11","to":7}])");
    QVERIFY_THROWS_EXCEPTION(OpError, apply(list, paper, false));
    QCOMPARE(paper, before);
}

void TestApply::insertOrdersItemsByIndex()
{
    const Node paper = po::parsedPaper(pf::onePage({pf::image(), pf::shape()}));
    const Node a = po::nodeFrom(pf::numberedImage(20));
    const Node b = po::nodeFrom(pf::numberedImage(21));
    // The items are given out of order. By index, 20 goes in at 0 and then 21 at 1, giving
    // 20,21,13,11. In list order the result would be 20,13,21,11.
    const Applied applied = apply({insertItems(po::id(2), {{1, b}, {0, a}})}, paper, false);
    QCOMPARE(po::layout(applied.paper), QStringLiteral("2:20,21,13,11"));
    QCOMPARE(applied.inverse.size(), std::size_t(1));
    // The inverse names the objects in the order they went in, not the order they were given.
    QVERIFY(applied.inverse[0] == remove(po::id(2), {po::id(20), po::id(21)}));

    // Equal indexes go in list order, so the later item lands below the earlier one.
    const Applied tied = apply({insertItems(po::id(2), {{1, b}, {1, a}})}, paper, false);
    // 21 goes in at 1, then 20 at 1 pushes it up: 13,21,11 becomes 13,20,21,11.
    QCOMPARE(po::layout(tied.paper), QStringLiteral("2:13,20,21,11"));
}

void TestApply::deleteReinsertsWhereTheyWere()
{
    const Node paper = twoPages();
    // Id 12 is named twice and before 10. The repeat is no misfit, even strictly.
    const Applied applied = apply(opsFrom(R"([{"op":"delete","page":"$2","ids":["$12","$10","$12"]}])"), paper, false);
    QCOMPARE(po::layout(applied.paper), QStringLiteral("2:11|3:13"));
    QCOMPARE(applied.inverse.size(), std::size_t(1));
    const Op &back = applied.inverse[0];
    QCOMPARE(back.kind, Op::Kind::insert);
    QCOMPARE(back.items.size(), std::size_t(2));
    // The indexes are those before the deletion, lowest first. From 11 alone, 10 goes in at 0 and
    // then 12 at 2, which exists only because 10 is back.
    QCOMPARE(back.items[0].index, 0);
    QCOMPARE(back.items[1].index, 2);
    QCOMPARE(apply(applied.inverse, applied.paper, false).paper, paper);
}

void TestApply::nothingChangedRecordsNoInverse()
{
    const Node paper = twoPages();
    QVERIFY(apply(opsFrom(R"([{"op":"delete","page":"$2","ids":[]}])"), paper, false).inverse.empty());
    // Object 11 is already at 1, as page 3 is in the next line, so a move to there leaves nothing
    // to undo.
    QVERIFY(apply(opsFrom(R"([{"op":"move","page":"$2","id":"$11","to":1}])"), paper, false).inverse.empty());
    QVERIFY(apply(opsFrom(R"([{"op":"movePage","id":"$3","to":1}])"), paper, false).inverse.empty());
    QVERIFY(apply(opsFrom(R"([{"op":"insert","page":"$2","items":[]}])"), paper, false).inverse.empty());
    // An update records its inverse even when it changes nothing.
    const Applied same = apply(opsFrom(R"([{"op":"update","id":"$13","after":{"x":0}}])"), paper, false);
    // The picture's x was 0 before the update too.
    QCOMPARE(same.paper, paper);
    QCOMPARE(same.inverse.size(), std::size_t(1));
}

void TestApply::updateRecordsPriorValues()
{
    const Node paper = twoPages();
    // Null stands for an attribute that isn't there. The picture has no width, so removing it
    // changes nothing; x is replaced and alt is new.
    const Applied applied =
        apply(opsFrom(R"([{"op":"update","id":"$13","after":{"width":null,"x":5,"alt":"a picture"}}])"), paper, false);
    QCOMPARE(applied.inverse.size(), std::size_t(1));
    QCOMPARE(applied.inverse[0].id, po::id(13));
    // Each attribute named in the update has an entry, and null for alt makes the undo take it
    // away again.
    QCOMPARE(applied.inverse[0].after, object(R"({"width":null,"x":0,"alt":null})"));
    QCOMPARE(attrsOf(applied.paper, 1, 0).value("x").toDouble(), 5.0);
    QVERIFY(!attrsOf(applied.paper, 1, 0).contains("width"));
    QCOMPARE(apply(applied.inverse, applied.paper, false).paper, paper);

    // Here null removes an attribute that exists, so the inverse holds its old value.
    const Applied removed = apply(opsFrom(R"([{"op":"update","id":"$13","after":{"resourceId":null}}])"), paper, false);
    QVERIFY(!attrsOf(removed.paper, 1, 0).contains("resourceId"));
    QCOMPARE(removed.inverse[0].after, object(R"({"resourceId":"img1"})"));
}

void TestApply::updateDropsDefaults()
{
    const Node paper = po::parsedPaper(pf::onePage({pf::stroke(R"({"ch":"tp","pts":")"
                                                             + pf::pointsText("tp", {{10, 12}, {20, 15}, {0, 5}, {1, 2}})
                                                             + R"("})")}));
    QCOMPARE(attrsOf(paper, 0, 0).value("ch").toString(), QStringLiteral("tp"));
    // "t" is the default for ch, so the attribute is removed instead of being stored with that
    // value.
    const Applied applied = apply(opsFrom(R"([{"op":"update","id":"$10","after":{"ch":"t"}}])"), paper, false);
    QVERIFY(!attrsOf(applied.paper, 0, 0).contains("ch"));
    QCOMPARE(applied.inverse[0].after, object(R"({"ch":"tp"})"));

    // margin and template are set to their defaults and so are not stored; label is stored.
    const Applied page = apply(opsFrom(R"([{"op":"updatePage","id":"$2","after":{"margin":false,"template":"blank","label":"L"}}])"),
                               paper, false);
    QCOMPARE(*page.paper.content[0].attrs, object(R"({"id":"$2","w":612,"h":792,"label":"L"})"));
    // None of the three was there before, so each is recorded as null, including the two that left
    // no trace.
    QCOMPARE(page.inverse[0].after, object(R"({"margin":null,"template":null,"label":null})"));
}

void TestApply::textBoxContent()
{
    // A box without content, as a text box may arrive through an edit.
    Node paper = twoPages();
    // The third object on page 2 is text box 12.
    paper.content[0].content[2].content.clear();
    const Applied typed = apply(
        opsFrom(R"([{"op":"update","id":"$12","after":{"content":[{"type":"paragraph","content":[{"type":"text","text":"hi"}]},
                                                                  {"text":"no type"}]}}])"),
        paper, false);
    const Node &box = typed.paper.content[0].content[2];
    // The child without a type is dropped and the paragraph stays.
    QCOMPARE(box.content.size(), std::size_t(1));
    QCOMPARE(box.content[0].content[0].text, std::optional<QString>(QStringLiteral("hi")));
    // A box's children are recorded under "content" like an attribute, and an empty list means it
    // had none.
    QCOMPARE(typed.inverse[0].after, object(R"({"content":[]})"));
    const Applied undone = apply(typed.inverse, typed.paper, true);
    QVERIFY(undone.paper.content[0].content[2].content.empty());
    QCOMPARE(undone.paper, paper);

    // Leniently a stroke given content stays as it was.
    const Node untouched = twoPages();
    // The width in the same update is skipped along with the content, so nothing is recorded.
    const Applied skipped = apply(opsFrom(R"([{"op":"update","id":"$10","after":{"content":[],"width":9}}])"), untouched, true);
    QCOMPARE(skipped.paper, untouched);
    QVERIFY(skipped.inverse.empty());
}

void TestApply::moveEndsAtTheTarget()
{
    const Node paper = twoPages();
    // The target is the place the object has afterwards: without 10 the page is 11,12, and putting
    // it in at 1 gives 11,10,12.
    const Applied up = apply(opsFrom(R"([{"op":"move","page":"$2","id":"$10","to":1}])"), paper, false);
    QCOMPARE(po::layout(up.paper), QStringLiteral("2:11,10,12|3:13"));
    QVERIFY(up.inverse[0] == move(po::id(2), po::id(10), 0));
    const Applied down = apply(opsFrom(R"([{"op":"move","page":"$2","id":"$12","to":0}])"), paper, false);
    QCOMPARE(po::layout(down.paper), QStringLiteral("2:12,10,11|3:13"));
    QCOMPARE(apply(down.inverse, down.paper, false).paper, paper);
}

void TestApply::pagesMoveAndComeBack()
{
    const Node paper = twoPages();
    // The order goes from 2|3 to 3|2, then to 3 alone, then to 3|4.
    const Applied applied = apply(opsFrom(R"([{"op":"movePage","id":"$3","to":0},{"op":"deletePage","id":"$2"},
        {"op":"insertPage","index":1,"page":{"type":"paperPage","attrs":{"id":"$4","w":100,"h":100}}}])"),
                                  paper, false);
    QCOMPARE(po::layout(applied.paper), QStringLiteral("3:13|4:"));
    // The inverses stand newest first, so applying them from the front undoes the last step before
    // the one it was built on.
    QCOMPARE(applied.inverse.size(), std::size_t(3));
    QCOMPARE(applied.inverse[0].kind, Op::Kind::deletePage);
    QCOMPARE(applied.inverse[1].kind, Op::Kind::insertPage);
    // Page 2 stood at 1 when it was deleted, because page 3 had already moved to the front.
    QCOMPARE(applied.inverse[1].index, 1);
    QCOMPARE(applied.inverse[2].kind, Op::Kind::movePage);
    QCOMPARE(apply(applied.inverse, applied.paper, false).paper, paper);
}

void TestApply::updatePaperDropsItsDefaultTint()
{
    const Node paper = po::parsedPaper(pf::paperDocument({pf::page({})}, R"({"tint":"cream"})"));
    // White is the default tint, so setting it removes the attribute; the inverse still brings
    // cream back.
    const Applied applied = apply({updatePaper(QJsonObject{{"tint", "white"}})}, paper, false);
    QVERIFY(!applied.paper.attrs->contains("tint"));
    QCOMPARE(applied.inverse[0].after, object(R"({"tint":"cream"})"));
    QCOMPARE(apply(applied.inverse, applied.paper, false).paper, paper);
}

void TestApply::insertPageWithATakenObjectId()
{
    // Page 3 is deleted, then its picture comes back on page 2 with its id (a paste that kept
    // ids); undoing the deletion must not bring a second picture 13 with it.
    const Node paper = twoPages();
    // The inverse of this deletion holds page 3 with picture 13 on it.
    const Applied deleted = apply(opsFrom(R"([{"op":"deletePage","id":"$3"}])"), paper, false);
    // Taken from the starting paper, as the one after the deletion no longer has it.
    const Node picture = paper.content[1].content[0];
    const Applied pasted = apply({insertItems(po::id(2), {{0, picture}})}, deleted.paper, false);

    // Strictly, the one taken id refuses the whole page.
    QCOMPARE(strictError(deleted.inverse, pasted.paper), message("$13 already exists"));

    const Applied undone = apply(deleted.inverse, pasted.paper, true);
    // Leniently page 3 returns empty and the pasted picture stays on page 2.
    QCOMPARE(po::layout(undone.paper), QStringLiteral("2:13,10,11,12|3:"));
    QCOMPARE(po::parseError(undone.paper), QString());
    // Without the change the parser would refuse the note.
    Node doubled = undone.paper;
    // Put the second picture in by hand, to show what the lenient run kept out.
    doubled.content[1].content.push_back(picture);
    QCOMPARE(po::parseError(doubled), message("Paper id $13 is not unique in its note"));
}

void TestApply::pastedObjectsAreCheckedBeforeTheyGoIn()
{
    // A fragment from another program's clipboard, read without the schema.
    const Node paper = twoPages();
    QString error;
    const Node hostile = po::nodeFrom(pf::textBox(withIds(R"({"id":"$20","w":-5})")));
    // Reading the node does not object to a negative width; checkedNode refuses it and says why.
    QVERIFY(!velm::paper::checkedNode(hostile, error));
    QCOMPARE(error, QStringLiteral("paperText w must be a positive length"));

    const auto pasted = velm::paper::checkedNode(po::nodeFrom(pf::shape(withIds(R"({"id":"$20","color":"#abcdef","heads":null})"))), error);
    QVERIFY(pasted);
    // Without an index the object goes to the end, after 10, 11 and 12, which is why it is looked
    // up at 3 below.
    const Applied applied = apply({insert(paper.content[0], {*pasted})}, paper, false);
    QString limits;
    QVERIFY(velm::paper::checkLimits(applied.paper, limits));
    QCOMPARE(po::parseError(applied.paper), QString());
    // Stored in the canonical form it would have after a save and a reload.
    QCOMPARE(attrsOf(applied.paper, 0, 3).value("color").toString(), QStringLiteral("#ABCDEF"));
    QVERIFY(!attrsOf(applied.paper, 0, 3).contains("heads"));

    // A fragment naming a stroke still in the note passes alone; only the paper it lands in
    // shows the fault.
    const auto fragment = velm::paper::checkedNode(
        po::nodeFrom(pf::stroke(withIds(R"({"id":"$21","src":["$10",0,1]})"))), error);
    // Only one fragment is given to checkedNode, so it has no way to tell whether stroke 10 is
    // still in a note.
    QVERIFY2(fragment, qPrintable(error));
    // The fragment lands on page 3 while stroke 10 is on page 2. Even a strict apply takes it in,
    // so checkLimits has to be run on the result, and it looks across the pages.
    const Applied landed = apply({insert(paper.content[1], {*fragment})}, paper, false);
    QVERIFY(!velm::paper::checkLimits(landed.paper, limits));
    QCOMPARE(limits, QStringLiteral("An erased stroke's fragment can't name a stroke in its note"));
}

VELM_TEST_APPLESS_MAIN(TestApply)

#include "tst_apply.moc"

} // namespace tst_apply

/*
 * Checks that paper operations survive being turned into JSON and read back, and that malformed
 * JSON is refused. One fixture list supplies an operation of each kind to the round-trip, key and
 * Python tests, so those tests share its order. The reading tests instead feed hand-written JSON
 * to fromJson, which returns an empty optional when it refuses a value. Together they pin the
 * stored format: operation names, the keys each kind writes, and how positions are read.
 */
#include "paper/model/ops.h"

#include "document/json.h"
#include "paper/model/papers.h"
#include "paperfixture.h"
#include "paperops.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace tst_ops {

namespace pf = velm::testing::paper;
namespace po = velm::testing::paperops;
using velm::doc::Node;
using namespace velm::paper::ops;


namespace {

QJsonValue json(const QByteArray &text)
{
    // QJsonDocument parses a top-level array or object, so the brackets let a test pass any single
    // value. Text that does not parse gives an empty array, and at(0) then yields an undefined
    // value instead of an error.
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

// One operation of each kind, each using every field its kind reads.
std::vector<Op> everyKind()
{
    const Node page = po::nodeFrom(pf::page({pf::stroke(), pf::textBox()}));
    const Node object = po::nodeFrom(pf::shapeWithSource(R"({"ch":""})"));
    // The order must follow the numbers of Op::Kind, because writtenKeysPerKind picks an entry by
    // its kind number: entry 3 is the move, entry 8 the updatePaper. Negative positions and null
    // members are included so that the round trips cover them; a null member must not be lost,
    // since it differs from an absent one.
    return {insert(page, {object, po::nodeFrom(pf::image())}, -2),
            remove(po::id(2), {po::id(10), po::id(11)}),
            update(po::id(12), json(R"({"x":1.5,"h":null,"content":[{"type":"paragraph"}]})").toObject()),
            move(po::id(2), po::id(10), 7),
            insertPage(3, page),
            deletePage(po::id(2)),
            movePage(po::id(2), -1),
            updatePage(po::id(2), json(R"({"label":"L","margin":true})").toObject()),
            updatePaper(json(R"({"tint":null,"spacing":8})").toObject())};
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot of the same name.
class TestOps : public QObject {
    Q_OBJECT
private slots:
    void newOpIsAnEmptyInsert();
    void insertPlacesObjectsOnTop();
    void everyKindReadsBackEqual();
    void writtenKeysPerKind_data();
    void writtenKeysPerKind();
    void journalTextsReadInPython();
    void unreadable_data();
    void unreadable();
    void readingRules();
    void positionsKeepTheirLow32Bits();
};

void TestOps::newOpIsAnEmptyInsert()
{
    const Op op;
    QCOMPARE(op.kind, Op::Kind::insert);
    // The numbers are pinned as well as the names, since the key table and everyKind() rely on
    // them.
    QCOMPARE(qint32(Op::Kind::updatePaper), 8);
    QCOMPARE(qint32(Op::Kind::remove), 1);
    QVERIFY(op.page.isEmpty() && op.id.isEmpty() && op.items.empty() && op.ids.isEmpty() && op.after.isEmpty());
    QCOMPARE(op.index, 0);
    QCOMPARE(op.pageNode, Node{});
}

void TestOps::insertPlacesObjectsOnTop()
{
    // The page already holds two objects, so without a position the new ones take 2 and 3, above
    // the existing ones. With an explicit start of 0, the second object gets 1.
    const Node page = po::nodeFrom(pf::page({pf::stroke(), pf::textBox()}));
    const Node a = po::nodeFrom(pf::image());
    const Node b = po::nodeFrom(pf::shape());
    const Op top = insert(page, {a, b});
    QCOMPARE(top.page, po::id(2));
    QCOMPARE(top.items.size(), std::size_t(2));
    QCOMPARE(top.items[0].index, 2);
    QCOMPARE(top.items[0].object, a);
    QCOMPARE(top.items[1].index, 3);
    QCOMPARE(insert(page, {a, b}, 0).items[1].index, 1);
}

void TestOps::everyKindReadsBackEqual()
{
    for (const Op &op : everyKind()) {
        const QJsonObject written = toJson(op);
        const auto read = fromJson(written);
        // This check must precede the dereference below: a failed QVERIFY2 returns from the test,
        // so an empty result is never read.
        QVERIFY2(read, written.value("op").toString().toUtf8());
        QVERIFY2(*read == op, velm::json::compact(written).constData());
        // And through the stored text.
        const auto stored = velm::json::parse(velm::json::compact(written), 192);
        QVERIFY(stored);
        // An empty optional never equals an Op, so a refused read fails here without a separate
        // check.
        QVERIFY(fromJson(*stored) == op);
    }
}

void TestOps::writtenKeysPerKind_data()
{
    // The row name doubles as the expected "op" text, so the kind called remove in C++ has the row
    // "delete". Keys are listed alphabetically because QJsonObject::keys() returns them sorted.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("insert") << 0 << QStringList{"items", "op", "page"};
    QTest::newRow("delete") << 1 << QStringList{"ids", "op", "page"};
    QTest::newRow("update") << 2 << QStringList{"after", "id", "op"};
    QTest::newRow("move") << 3 << QStringList{"id", "op", "page", "to"};
    QTest::newRow("insertPage") << 4 << QStringList{"index", "op", "page"};
    QTest::newRow("deletePage") << 5 << QStringList{"id", "op"};
    QTest::newRow("movePage") << 6 << QStringList{"id", "op", "to"};
    QTest::newRow("updatePage") << 7 << QStringList{"after", "id", "op"};
    QTest::newRow("updatePaper") << 8 << QStringList{"after", "op"};
}

void TestOps::writtenKeysPerKind()
{
    QFETCH(int, kind);
    QFETCH(QStringList, keys);
    // Every field filled: only the kind's own may show.
    Op op = everyKind()[std::size_t(kind)];
    // Only empty fields get a stray value, so the kind's real data stays intact. For deletePage,
    // page, ids and after are filled this way, yet the written keys must still be just "id" and
    // "op".
    op.page = op.page.isEmpty() ? QStringLiteral("stray") : op.page;
    op.id = op.id.isEmpty() ? QStringLiteral("stray") : op.id;
    op.ids = op.ids.isEmpty() ? QStringList{"stray"} : op.ids;
    op.after = op.after.isEmpty() ? QJsonObject{{"stray", 1}} : op.after;
    const QJsonObject written = toJson(op);
    QCOMPARE(written.keys(), keys);
    QCOMPARE(written.value("op").toString(), QString::fromLatin1(QTest::currentDataTag()));
}

void TestOps::journalTextsReadInPython()
{
    // Python's json reads each stored text; it holds only its kind's keys, and what Python
    // writes back reads as the same operation.
    QByteArray input;
    // One text per line, since the script parses its input line by line.
    for (const Op &op : everyKind())
        input += velm::json::compact(toJson(op)) + '\n';
    // The sets are compared for equality, so a missing key stops the script just as an extra one
    // does.
    const QString script = QStringLiteral(R"(
import json, sys
keys = {"insert": {"op", "page", "items"}, "delete": {"op", "page", "ids"}, "update": {"op", "id", "after"},
        "move": {"op", "page", "id", "to"}, "insertPage": {"op", "index", "page"}, "deletePage": {"op", "id"},
        "movePage": {"op", "id", "to"}, "updatePage": {"op", "id", "after"}, "updatePaper": {"op", "after"}}
for line in sys.stdin.read().splitlines():
    value = json.loads(line)
    if set(value) != keys[value["op"]]:
        sys.exit("keys of %s: %s" % (value["op"], sorted(value)))
    print(json.dumps(value))
)");
    const auto run = velm::testing::runPython(script, {}, input);
    QVERIFY2(run.ok, qPrintable(run.error));
    // Trimming drops the final newline, which would otherwise add an empty last entry and upset
    // the count.
    const QList<QByteArray> lines = run.output.trimmed().split('\n');
    const std::vector<Op> ops = everyKind();
    QCOMPARE(lines.size(), qsizetype(ops.size()));
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const auto value = velm::json::parse(lines[qsizetype(i)], 192);
        QVERIFY(value);
        // Values are compared, not text, because json.dumps puts spaces after separators and may
        // order keys differently.
        QVERIFY(velm::json::equal(*value, toJson(ops[i])));
        QVERIFY(fromJson(*value) == ops[i]);
    }
}

void TestOps::unreadable_data()
{
    QTest::addColumn<QByteArray>("text");
    // Each text must itself be valid JSON. A typo would make json() return an undefined value, and
    // the row could pass without testing its rule.
    QTest::newRow("not an object") << QByteArray(R"(["insert"])");
    QTest::newRow("no op") << QByteArray(R"({"page":"p","items":[]})");
    QTest::newRow("op case") << QByteArray(R"({"op":"Insert","page":"p","items":[]})");
    QTest::newRow("op not text") << QByteArray(R"({"op":1})");
    QTest::newRow("move to 2.5") << QByteArray(R"({"op":"move","page":"p","id":"o","to":2.5})");
    QTest::newRow("move to a string") << QByteArray(R"({"op":"move","page":"p","id":"o","to":"2"})");
    // A whole number, so it must be refused for its size; 4294967298 is still accepted in
    // positionsKeepTheirLow32Bits.
    QTest::newRow("move to 9e15") << QByteArray(R"({"op":"move","page":"p","id":"o","to":9e15})");
    QTest::newRow("move without page") << QByteArray(R"({"op":"move","id":"o","to":2})");
    QTest::newRow("update after array") << QByteArray(R"({"op":"update","id":"o","after":[]})");
    QTest::newRow("update id number") << QByteArray(R"({"op":"update","id":4,"after":{}})");
    QTest::newRow("updatePaper without after") << QByteArray(R"({"op":"updatePaper"})");
    QTest::newRow("updatePage without id") << QByteArray(R"({"op":"updatePage","after":{}})");
    // The first item is sound, which shows that one bad item refuses the whole insert.
    QTest::newRow("insert item lacks object")
        << QByteArray(R"({"op":"insert","page":"p","items":[{"index":0,"object":{"type":"x"}},{"index":1}]})");
    QTest::newRow("insert item not an object") << QByteArray(R"({"op":"insert","page":"p","items":[3]})");
    QTest::newRow("insert index fraction")
        << QByteArray(R"({"op":"insert","page":"p","items":[{"index":0.5,"object":{"type":"x"}}]})");
    QTest::newRow("insert items object") << QByteArray(R"({"op":"insert","page":"p","items":{}})");
    QTest::newRow("delete ids string") << QByteArray(R"({"op":"delete","page":"p","ids":"a"})");
    // For insertPage "page" holds the page node itself, while for insert, delete and move it is an
    // id string.
    QTest::newRow("insertPage page id only") << QByteArray(R"({"op":"insertPage","index":0,"page":"p"})");
    QTest::newRow("insertPage without index") << QByteArray(R"({"op":"insertPage","page":{"type":"paperPage"}})");
    QTest::newRow("deletePage id null") << QByteArray(R"({"op":"deletePage","id":null})");
    QTest::newRow("movePage without to") << QByteArray(R"({"op":"movePage","id":"p"})");
}

void TestOps::unreadable()
{
    QFETCH(QByteArray, text);
    QVERIFY(!fromJson(json(text)));
}

void TestOps::readingRules()
{
    // Entries of "ids" that are not strings are dropped and the rest keep their order, unlike
    // insert items, where one bad entry refuses the operation. Unknown members do no harm.
    const auto del = fromJson(json(R"({"op":"delete","page":"p","ids":["a",3,null,"b"],"extra":true})"));
    QVERIFY(del);
    QCOMPARE(del->kind, Op::Kind::remove);
    QCOMPARE(del->ids, (QStringList{"a", "b"}));

    const auto empty = fromJson(json(R"({"op":"insert","page":"p","items":[]})"));
    QVERIFY(empty && empty->kind == Op::Kind::insert && empty->items.empty());

    // A position is judged by its value, not its spelling: 2.0 is whole and reads as 2, while 2.5
    // is refused.
    const auto whole = fromJson(json(R"({"op":"move","page":"p","id":"o","to":2.0})"));
    QVERIFY(whole);
    QCOMPARE(whole->index, 2);
    QCOMPARE(fromJson(json(R"({"op":"movePage","id":"p","to":-1})"))->index, -1);

    // Members a kind does not use are ignored and stay empty.
    const auto paper = fromJson(json(R"({"op":"updatePaper","after":{"tint":"cream"},"id":"x","page":"p","to":3})"));
    QVERIFY(paper);
    QVERIFY(*paper == updatePaper(QJsonObject{{"tint", "cream"}}));
}

void TestOps::positionsKeepTheirLow32Bits()
{
    // 4294967298 is 2^32 + 2, so the low 32 bits leave 2.
    QCOMPARE(fromJson(json(R"({"op":"move","page":"p","id":"o","to":4294967298})"))->index, 2);
    // 2^31 sets only the sign bit and becomes the lowest qint32. It is spelled as a subtraction
    // because 2147483648 does not fit an int literal.
    QCOMPARE(fromJson(json(R"({"op":"movePage","id":"p","to":2147483648})"))->index, qint32(-2147483647 - 1));
    // -4294967297 is -2^32 - 1, which wraps to -1.
    QCOMPARE(fromJson(json(R"({"op":"insertPage","index":-4294967297,"page":{"type":"paperPage"}})"))->index, -1);
}

// The moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file, and
// it must come after that class.
VELM_TEST_APPLESS_MAIN(TestOps)

#include "tst_ops.moc"

} // namespace tst_ops

/*
 * Calls the functions of velm::paper directly, with attribute objects and node trees built in
 * memory, so the rules can be given input that a parse would stop earlier. The canonical tests
 * pass a type, its attributes and an error text by reference, then look at the returned object or
 * at that text. The checkLimits tests do the same with a small paper tree. Sample attributes come
 * from the paper fixture, and a row changes them with a JSON object of overrides.
 */
#include "document/json.h"
#include "document/node.h"
#include "document/paperrules.h"

#include "paperfixture.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace tst_paperrules {

namespace pf = velm::testing::paper;
using velm::doc::Node;

namespace {

// Text that is not a JSON object gives an empty object without any error, so a typing mistake in a
// literal shows up as missing keys.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// The id is taken as it is, so short ids like "p" can be used: checkLimits compares ids and does
// not ask for UUIDs here.
Node paperNode(std::vector<Node> pages, const QString &id)
{
    return Node{QStringLiteral("paper"), QJsonObject{{"id", id}}, std::move(pages), {}, {}};
}

} // namespace

// The rules as functions: what the parser does not show (its rows are in tst_parse).
class TestPaperRules : public QObject {
    Q_OBJECT
private slots:
    void names_data();
    void names();
    void strokeKeysAreTheStrokeRowWithoutId();
    void canonicalOfItsOwnResultChangesNothing_data();
    void canonicalOfItsOwnResultChangesNothing();
    void successLeavesTheErrorAlone();
    void otherTypesAreOnlyNormalised();
    void unlistedKeysAreKeptByTheNormalisation();
    void limitsReadIdsAsText();
};

// The rows draw the edges of a name: a lowercase ASCII letter first, then up to 31 ASCII letters
// or digits of either case, 32 characters in all.
void TestPaperRules::names_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isName");
    QTest::newRow("one letter") << "a" << true;
    QTest::newRow("capitals and digits after") << "aBC12" << true;
    QTest::newRow("32 characters") << QString(32, QLatin1Char('a')) << true;
    QTest::newRow("33 characters") << QString(33, QLatin1Char('a')) << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("capital first") << "Pen" << false;
    QTest::newRow("digit first") << "1a" << false;
    QTest::newRow("hyphen") << "a-b" << false;
    QTest::newRow("underscore") << "a_b" << false;
    QTest::newRow("non-ASCII letter") << QStringLiteral("a\u00e9") << false;
    QTest::newRow("fullwidth letter") << QStringLiteral("\uff41") << false;
}

void TestPaperRules::names()
{
    QFETCH(QString, text);
    QFETCH(bool, isName);
    QCOMPARE(velm::paper::isName(text), isName);
    QCOMPARE(velm::paper::isName(QJsonValue(text)), isName);
}

void TestPaperRules::strokeKeysAreTheStrokeRowWithoutId()
{
    QStringList row = velm::paper::attributeNames(QStringLiteral("inkStroke"));
    // The expected keys are the stroke's attribute names in their order with the leading id taken
    // off, so a new stroke attribute has to be added to both lists at the same place.
    QCOMPARE(row.takeFirst(), QStringLiteral("id"));
    QCOMPARE(velm::paper::inkStrokeKeys, row);
    QVERIFY(!velm::paper::isName(QJsonValue(5)));
}

void TestPaperRules::canonicalOfItsOwnResultChangesNothing_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonObject>("attrs");
    // Each row must hold something the rules change, because the test refuses a row whose first
    // result equals its input. Here the hex tint gets upper-cased, and the default template and
    // the null size go.
    QTest::newRow("paper") << "paper" << pf::with(pf::paperAttrs(), R"({"tint":"#abcdef","template":"blank","size":null})");
    QTest::newRow("page") << "paperPage"
                          << pf::with(pf::pageAttrs(), R"({"tint":"white","margin":false,"bookmark":true,"label":"x"})");
    QTest::newRow("stroke") << "inkStroke" << pf::with(pf::strokeAttrs(), R"({"ch":"t","color":"#abcdef","ink":null})");
    QJsonObject shape = pf::with(pf::shapeAttrs(), R"({"fill":"#0a0a0a","heads":null})");
    shape.insert(QStringLiteral("sourceInk"), pf::with(pf::strokeAttrs(), R"({"ch":"t","color":"#abcdef","foo":1})"));
    QTest::newRow("shape") << "paperShape" << shape;
    QTest::newRow("text box") << "paperText" << pf::with(pf::textAttrs(), R"({"h":null,"sticky":"mint"})");
    QTest::newRow("picture") << "paperImage" << pf::with(pf::imageAttrs(), R"({"alt":"","m":[1,0,0,1,0,0],"group":null})");
}

void TestPaperRules::canonicalOfItsOwnResultChangesNothing()
{
    QFETCH(QString, type);
    QFETCH(QJsonObject, attrs);
    QString error;
    const auto once = velm::paper::canonical(type, attrs, error);
    QVERIFY2(once, qPrintable(error));
    // Without this check a row that is canonical from the start would pass while showing nothing
    // about the second call.
    QVERIFY(*once != attrs);
    const auto twice = velm::paper::canonical(type, *once, error);
    QVERIFY2(twice, qPrintable(error));
    QCOMPARE(velm::json::compact(*twice), velm::json::compact(*once));
}

void TestPaperRules::successLeavesTheErrorAlone()
{
    // The text is set beforehand to show that a successful call doesn't clear it. A caller
    // therefore has to look at the result and not at whether the error is empty.
    QString error = QStringLiteral("earlier");
    QVERIFY(velm::paper::canonical(QStringLiteral("paperImage"), pf::imageAttrs(), error));
    QCOMPARE(error, QStringLiteral("earlier"));
    QVERIFY(velm::paper::checkLimits(paperNode({}, QStringLiteral("p")), error));
    QCOMPARE(error, QStringLiteral("earlier"));
    QVERIFY(!velm::paper::canonical(QStringLiteral("paperImage"), QJsonObject(), error));
    QCOMPARE(error, QStringLiteral("paperImage id must be a lowercase UUID"));
}

void TestPaperRules::otherTypesAreOnlyNormalised()
{
    QString error;
    const auto result = velm::paper::canonical(QStringLiteral("paragraph"),
                                               object(R"({"x":null,"color":"#abcdef","anything":[1]})"), error);
    QVERIFY(result);
    // The null value is gone and the hex colour is upper-cased, while the array under a key no
    // rule knows stays as it was.
    QCOMPARE(velm::json::compact(*result), QByteArray(R"({"anything":[1],"color":"#ABCDEF"})"));
    QVERIFY(error.isEmpty());
    QVERIFY(velm::paper::attributeNames(QStringLiteral("paragraph")).isEmpty());
    QVERIFY(!velm::paper::isPaperNodeType(QStringLiteral("paragraph")));
}

void TestPaperRules::unlistedKeysAreKeptByTheNormalisation()
{
    // The parser never passes an unlisted key, but the rules themselves do not drop one.
    QString error;
    const auto result = velm::paper::canonical(QStringLiteral("paperText"), pf::with(pf::textAttrs(), R"({"foo":1})"), error);
    QVERIFY(result);
    QCOMPARE(result->value(QStringLiteral("foo")), QJsonValue(1));
}

void TestPaperRules::limitsReadIdsAsText()
{
    // Ids that are absent or not text count as the empty text, so two of them collide.
    Node page{QStringLiteral("paperPage"), QJsonObject{{"id", "pg"}}, {}, {}, {}};
    page.content.push_back(Node{QStringLiteral("paperImage"), std::nullopt, {}, {}, {}});
    page.content.push_back(Node{QStringLiteral("paperImage"), QJsonObject{{"id", 5}}, {}, {}, {}});
    QString error;
    QVERIFY(!velm::paper::checkLimits(paperNode({page}, QStringLiteral("p")), error));
    // The two spaces are meant: the id in the message is the empty text that both pictures count
    // as having.
    QCOMPARE(error, QStringLiteral("Paper id  is not unique in its note"));

    // A shape's source stroke and a text box's content take no part.
    Node shape{QStringLiteral("paperShape"), QJsonObject{{"id", "s"}, {"sourceInk", QJsonObject{{"id", "p"}}}}, {}, {}, {}};
    Node box{QStringLiteral("paperText"), QJsonObject{{"id", "b"}}, {Node{QStringLiteral("paragraph"), QJsonObject{{"id", "s"}}, {}, {}, {}}}, {}, {}};
    // The tree holds "p" and "s" twice, once as real ids and once inside the source stroke and the
    // box's paragraph. The fragment's "gone" matches no id, so the tree passes.
    Node fragment{QStringLiteral("inkStroke"), QJsonObject{{"id", "f"}, {"src", QJsonArray{"gone", 0, 1}}}, {}, {}, {}};
    Node other{QStringLiteral("paperPage"), QJsonObject{{"id", "pg"}}, {shape, box, fragment}, {}, {}};
    // A successful call leaves the text alone, so the message from the check above is cleared
    // first.
    error.clear();
    QVERIFY2(velm::paper::checkLimits(paperNode({other}, QStringLiteral("p")), error), qPrintable(error));
    // A fragment may not name the paper or a page either: ids of every kind share one set.
    other.content[2].attrs->insert(QStringLiteral("src"), QJsonArray{"pg", 0, 1});
    QVERIFY(!velm::paper::checkLimits(paperNode({other}, QStringLiteral("p")), error));
    QCOMPARE(error, QStringLiteral("An erased stroke's fragment can't name a stroke in its note"));
}

VELM_TEST_GUILESS_MAIN(TestPaperRules)

#include "tst_paperrules.moc"

} // namespace tst_paperrules

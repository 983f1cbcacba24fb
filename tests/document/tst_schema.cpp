/*
 * Pins the document schema: which node types exist, their group and content rule, their attributes
 * with defaults, the order of marks and the form of resource ids. One table of expected types
 * feeds two tests, one that looks up each row in the schema and one that compares the two sets of
 * names, so neither side can gain or lose a type unnoticed. Attribute order counts as well as the
 * names. The paper types are checked against the paper model's own name lists, which keeps the two
 * from drifting apart.
 */
#include "document/json.h"
#include "document/node.h"
#include "document/schema.h"
#include "document/paperrules.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QTest>

namespace tst_schema {

using velm::doc::ContentRule;
using velm::doc::NodeGroup;

namespace {

// The type strings are literals, so the pointers stay valid for the whole run and can also serve
// as row names for newRow(), which takes a const char *.
struct TypeRow {
    const char *type;
    NodeGroup group;
    ContentRule rule;
};

const std::vector<TypeRow> &typeRows()
{
    using G = NodeGroup;
    using C = ContentRule;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A new schema type needs a row here, or onlyTheListedTypes() fails.
    static const std::vector<TypeRow> rows = {
        {"doc", G::other, C::blocks},
        {"paragraph", G::block, C::inlineNodes},
        {"heading", G::block, C::inlineNodes},
        {"codeBlock", G::block, C::textOnly},
        {"bulletList", G::block, C::listItems},
        {"orderedList", G::block, C::listItems},
        {"listItem", G::other, C::listItemBody},
        {"taskList", G::block, C::taskItems},
        {"taskItem", G::other, C::listItemBody},
        {"blockquote", G::block, C::blocks},
        {"callout", G::block, C::blocks},
        {"horizontalRule", G::block, C::none},
        {"toggle", G::block, C::blocks},
        {"tableOfContents", G::block, C::none},
        {"task", G::block, C::none},
        {"calendarEvent", G::block, C::none},
        {"table", G::block, C::tableRows},
        {"tableRow", G::other, C::tableCells},
        {"tableCell", G::other, C::cellBlocks},
        {"tableHeader", G::other, C::cellBlocks},
        {"processDiagram", G::block, C::processSteps},
        {"processStep", G::other, C::textOnly},
        {"figure", G::block, C::figureParts},
        {"figureCaption", G::other, C::inlineNodes},
        {"image", G::block, C::none},
        {"attachment", G::block, C::none},
        {"paper", G::block, C::paperPages},
        {"paperPage", G::other, C::paperObjects},
        {"inkStroke", G::paperObject, C::none},
        {"paperShape", G::paperObject, C::none},
        {"paperText", G::paperObject, C::paragraphs},
        {"paperImage", G::paperObject, C::none},
        {"hardBreak", G::inlineNode, C::none},
        {"text", G::inlineNode, C::none},
    };
    return rows;
}

} // namespace

// The slots ending in _data fill the tables for the slots they are named after; the others run
// once.
class TestSchema : public QObject {
    Q_OBJECT
private slots:
    void nodeTypes_data();
    void nodeTypes();
    void onlyTheListedTypes();
    void attributeDefaults_data();
    void attributeDefaults();
    void paperTypesTakeThePaperModelsNames();
    void unknownTypeIsOther();
    void markOrder();
    void resourceIds_data();
    void resourceIds();
};

void TestSchema::nodeTypes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<NodeGroup>("group");
    QTest::addColumn<ContentRule>("rule");
    for (const TypeRow &row : typeRows())
        QTest::newRow(row.type) << QString::fromLatin1(row.type) << row.group << row.rule;
}

void TestSchema::nodeTypes()
{
    QFETCH(QString, type);
    QFETCH(NodeGroup, group);
    QFETCH(ContentRule, rule);
    const auto &schema = velm::doc::schema();
    // This check comes first because nodeGroup() answers other for an unknown type too. For a type
    // such as listItem, the group alone would not prove that the schema knows it.
    QVERIFY(schema.contains(type));
    QCOMPARE(schema.value(type).group, group);
    QCOMPARE(schema.value(type).content, rule);
    velm::doc::Node node;
    node.type = type;
    // The group must come out the same when asked through a node as when read from the schema
    // entry.
    QCOMPARE(velm::doc::nodeGroup(node), group);
}

void TestSchema::onlyTheListedTypes()
{
    // Every schema entry is one of the rows above and no row is missing.
    QSet<QString> listed;
    // A set drops duplicates, so a type listed twice above would not be noticed here.
    for (const TypeRow &row : typeRows())
        listed.insert(QString::fromLatin1(row.type));
    QSet<QString> known;
    const auto &schema = velm::doc::schema();
    for (auto it = schema.cbegin(); it != schema.cend(); ++it)
        known.insert(it.key());
    // Comparing whole sets fails for an extra name on either side, which the row-by-row test
    // cannot do for types that exist only in the schema.
    QCOMPARE(known, listed);
}

void TestSchema::attributeDefaults_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("names");
    // A JSON array whose items stand in the same order as names. It has to be valid JSON, because
    // the test dereferences the parsed value directly.
    QTest::addColumn<QByteArray>("defaults");
    // Read in pairs: level is 1, anchorId is null, collapsed is false and textAlign is null.
    QTest::newRow("heading") << "heading" << QStringList{"level", "anchorId", "collapsed", "textAlign"}
                             << QByteArray("[1,null,false,null]");
    QTest::newRow("callout") << "callout" << QStringList{"tone"} << QByteArray(R"(["info"])");
    QTest::newRow("toggle") << "toggle" << QStringList{"open"} << QByteArray("[true]");
    QTest::newRow("orderedList") << "orderedList" << QStringList{"start", "type"} << QByteArray("[1,null]");
    QTest::newRow("tableHeader") << "tableHeader" << QStringList{"colspan", "rowspan", "colwidth", "formula"}
                                 << QByteArray("[1,1,null,null]");
    QTest::newRow("processStep") << "processStep"
                                 << QStringList{"color", "filled", "id", "shape", "links", "note"}
                                 << QByteArray("[null,false,null,null,null,null]");
    QTest::newRow("image") << "image" << QStringList{"resourceId", "alt",  "displayWidth",
                                                     "alignment",  "wrap", "signature"}
                           << QByteArray("[null,null,null,null,null,null]");
    // An empty list states that the type has no attributes, which is checked like any other row.
    QTest::newRow("doc") << "doc" << QStringList{} << QByteArray("[]");
    QTest::newRow("text") << "text" << QStringList{} << QByteArray("[]");
}

void TestSchema::attributeDefaults()
{
    QFETCH(QString, type);
    QFETCH(QStringList, names);
    QFETCH(QByteArray, defaults);
    const auto attributes = velm::doc::schema().value(type).attributes;
    QStringList gotNames;
    QJsonArray gotDefaults;
    // Splits the name and default pairs into two lists, keeping the schema's order so that each
    // can be compared as a whole.
    for (const auto &[name, fallback] : attributes) {
        gotNames.append(name);
        gotDefaults.append(fallback);
    }
    QCOMPARE(gotNames, names);
    // On failure the message shows the defaults actually found.
    QVERIFY2(velm::json::equal(gotDefaults, *velm::json::parse(defaults, 4)),
             velm::json::compact(gotDefaults));
}

void TestSchema::paperTypesTakeThePaperModelsNames()
{
    // This list is kept by hand, so a new paper type is covered here only once it is added.
    for (const char *type : {"paper", "paperPage", "inkStroke", "paperShape", "paperText", "paperImage"}) {
        const QString name = QString::fromLatin1(type);
        QVERIFY(velm::paper::isPaperNodeType(name));
        const auto attributes = velm::doc::schema().value(name).attributes;
        const QStringList &expected = velm::paper::attributeNames(name);
        // Two empty lists would match each other and pass, so the paper model must really supply
        // names.
        QVERIFY(!expected.isEmpty());
        // QCOMPARE leaves the function on a mismatch, so the loop below cannot index past the end
        // of the shorter list.
        QCOMPARE(attributes.size(), expected.size());
        for (qsizetype i = 0; i < attributes.size(); ++i) {
            QCOMPARE(attributes.at(i).first, expected.at(i));
            // Paper attributes have no default of their own: null is expected for every one.
            QVERIFY(attributes.at(i).second.isNull());
        }
    }
    // paragraph is a valid schema type, which shows that the paper model answers for its own types
    // and not for the whole schema.
    QVERIFY(!velm::paper::isPaperNodeType(QStringLiteral("paragraph")));
    QVERIFY(velm::paper::attributeNames(QStringLiteral("paragraph")).isEmpty());
}

void TestSchema::unknownTypeIsOther()
{
    velm::doc::Node node;
    // This name is not in the schema; the lookup must still give a usable group.
    node.type = QStringLiteral("marquee");
    QCOMPARE(velm::doc::nodeGroup(node), NodeGroup::other);
    // The overload that takes a type name gives the same answer for a null string.
    QCOMPARE(velm::doc::nodeGroup(QString()), NodeGroup::other);
}

void TestSchema::markOrder()
{
    // The expected list is in parentheses because the preprocessor would otherwise split the
    // macro's arguments at the commas inside the braces.
    QCOMPARE(velm::doc::markNames(),
             (QStringList{"bold", "italic", "underline", "strike", "code", "link", "textColor", "highlight",
                          "fontFamily", "fontSize", "superscript", "subscript"}));
    QCOMPARE(velm::doc::fontFamilies(),
             (QStringList{"serif", "slabSerif", "monospace", "script", "handwritten"}));
    // bold stands first in markNames(), and its rank is 0. Names are matched with their case, so
    // "Bold" counts as unknown and gives -1.
    QCOMPARE(velm::doc::markRank(QStringLiteral("bold")), 0);
    QCOMPARE(velm::doc::markRank(QStringLiteral("Bold")), -1);
}

void TestSchema::resourceIds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::newRow("one letter") << "a" << true;
    // Covers the allowed characters: ASCII letters of both cases, digits, underscore and hyphen.
    QTest::newRow("all kinds") << "Az09_-" << true;
    // The length may run from 1 to 128 characters; this row and the next stand on either side of
    // the upper limit.
    QTest::newRow("128") << QString(128, QLatin1Char('x')) << true;
    QTest::newRow("129") << QString(129, QLatin1Char('x')) << false;
    QTest::newRow("empty") << "" << false;
    // With the dot and the slash refused, an id cannot carry a file extension or a path.
    QTest::newRow("dot") << "a.png" << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("space") << "a b" << false;
    // Being a letter is not enough; it has to be an ASCII one.
    QTest::newRow("non-ASCII letter") << QStringLiteral("é") << false;
}

void TestSchema::resourceIds()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QCOMPARE(velm::doc::isResourceId(text), ok);
}

VELM_TEST_GUILESS_MAIN(TestSchema)

#include "tst_schema.moc"

} // namespace tst_schema

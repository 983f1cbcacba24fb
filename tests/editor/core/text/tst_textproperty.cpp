/*
 * Checks how editor blocks are stored in the formats of a QTextDocument and read back without
 * loss. JSON documents become block lists, go into a text document through the fixture, and are
 * taken out again and compared with the originals. Narrower tests call the read and write
 * functions directly on a single block format, character format or JSON value, to pin down
 * defaults, rejected input and which properties get written or removed. Test slots whose names
 * share a stem work in pairs: the one ending in _data fills a table and the other runs once per
 * row. The tests share no mutable state, so their order does not matter.
 */
#include "editorfixture.h"

#include "document/blockconversion.h"
#include "document/schema.h"
#include "editor/core/text/style.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QTest>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextDocument>

namespace tst_textproperty {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::Level;
using velm::blocks::LevelKind;

namespace {

// Text that does not parse gives an empty object rather than an error, so a typo in a literal
// shows up only as a failed comparison in the calling test.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// The content goes between the array brackets unchanged, so a caller can pass one block or several
// separated by commas, as the headings row does.
QByteArray doc(const char *content)
{
    return QByteArray(R"({"type":"doc","content":[)") + content + "]}";
}

// Flattens blocks to compact JSON so that a failed comparison prints both sides as readable text.
// QJsonObject keeps its keys sorted, so equal blocks give equal bytes whatever the order of the
// inserts.
QByteArray describe(const velm::blocks::BlockList &blocks)
{
    QJsonArray out;
    for (const Block &block : blocks) {
        QJsonObject b;
        b.insert("kind", int(block.kind));
        b.insert("level", block.level);
        b.insert("anchor", block.anchorId);
        b.insert("collapsed", block.collapsed);
        b.insert("align", block.textAlign);
        b.insert("lang", block.language);
        // The continuation and checked flags have no keys of their own here because levelsToJson
        // writes them next to the levels.
        b.insert("levels", velm::editor::levelsToJson(block.levels, block.continuation, block.checked));
        b.insert("node", block.node.toObject());
        QJsonArray runs;
        for (const auto &run : block.runs)
            runs.append(QJsonObject{
                {"t", run.text}, {"br", run.hardBreak}, {"m", velm::editor::marksToJson(run.marks)}});
        b.insert("runs", runs);
        out.append(b);
    }
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

} // namespace

// Qt Test finds the private slots through the meta-object. As the class is defined in a .cpp file,
// the generated .moc file has to be included at the end, after this definition.
class TextPropertyTest : public QObject {
    Q_OBJECT

private slots:
    void roundTripThroughDocument_data();
    void roundTripThroughDocument();
    void everyBlockTypeIsCovered();
    void emptyFormatIsPlainParagraph();
    void codeLanguage_data();
    void codeLanguage();
    void paragraphOverAtomDropsNode();
    void writeLeavesOtherProperties();
    void levelsRead_data();
    void levelsRead();
    void levelsWrittenPerKind();
    void marksRoundTrip();
    void runWithoutMarksHasNoProperty();
    void hasMarkType();
};

// Names compared with the schema by everyBlockTypeIsCovered. A node type added to the schema needs
// a name here and a row below that uses it; the list holds inline types (text, hardBreak) and
// inner parts such as tableRow as well as blocks.
static const QStringList kCoveredTypes = {
    "paragraph",       "heading",        "codeBlock",     "bulletList", "orderedList",    "listItem",
    "taskList",        "taskItem",       "blockquote",    "callout",    "horizontalRule", "toggle",
    "tableOfContents", "task",           "calendarEvent", "table",      "tableRow",       "tableCell",
    "tableHeader",     "processDiagram", "processStep",   "figure",     "figureCaption",  "image",
    "attachment",      "hardBreak",      "text"};

void TextPropertyTest::roundTripThroughDocument_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("paragraph aligned") << doc(R"({"type":"paragraph","attrs":{"textAlign":"center"},
        "content":[{"type":"text","text":"Hello"}]})");
    QTest::newRow("empty paragraph") << doc(R"({"type":"paragraph"})");
    // The four headings carry different attributes (anchor, collapsed, alignment, none), so a
    // value leaking from one block into the next would show in the comparison.
    QTest::newRow("headings 1 to 4") << doc(R"({"type":"heading","attrs":{"level":1,"anchorId":"a1"},
        "content":[{"type":"text","text":"One"}]},
        {"type":"heading","attrs":{"level":2,"collapsed":true},"content":[{"type":"text","text":"Two"}]},
        {"type":"heading","attrs":{"level":3,"textAlign":"right"},"content":[{"type":"text","text":"Three"}]},
        {"type":"heading","attrs":{"level":4},"content":[{"type":"text","text":"Four"}]})");
    // Inside the raw string \n stays a backslash and an n, which the JSON parser then turns into a
    // real line feed. The code block therefore holds two lines of text and must come back as one
    // block.
    QTest::newRow("code with language") << doc(R"({"type":"codeBlock","attrs":{"language":"cpp"},
        "content":[{"type":"text","text":"int a;\nint b;"}]})");
    QTest::newRow("code without language")
        << doc(R"({"type":"codeBlock","content":[{"type":"text","text":"x"}]})");
    // The second paragraph belongs to the same item as the first and must not come back as a new
    // item. The inner paragraph sits inside two lists, so its path has more than one level.
    QTest::newRow("bullet list nested") << doc(R"({"type":"bulletList","content":[
        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]},
          {"type":"paragraph","content":[{"type":"text","text":"a continued"}]},
          {"type":"bulletList","content":[{"type":"listItem","content":[
            {"type":"paragraph","content":[{"type":"text","text":"inner"}]}]}]}]}]})");
    QTest::newRow("ordered list with start and type")
        << doc(R"({"type":"orderedList","attrs":{"start":7,"type":"a"},
        "content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"g"}]}]}]})");
    QTest::newRow("task list checked and not") << doc(R"({"type":"taskList","content":[
        {"type":"taskItem","attrs":{"checked":true},"content":[{"type":"paragraph","content":[{"type":"text","text":"done"}]},
          {"type":"paragraph","content":[{"type":"text","text":"note"}]}]},
        {"type":"taskItem","content":[{"type":"paragraph","content":[{"type":"text","text":"open"}]}]}]})");
    // Three containers of different kinds surround one paragraph, two of them with a value of
    // their own (open, tone), so the order of the levels and the values on each must survive.
    QTest::newRow("quote in callout in toggle") << doc(R"({"type":"toggle","attrs":{"open":false},"content":[
        {"type":"callout","attrs":{"tone":"warning"},"content":[
          {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"deep"}]}]}]}]})");
    QTest::newRow("atoms") << doc(R"({"type":"horizontalRule"},{"type":"tableOfContents"},
        {"type":"task","attrs":{"taskId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","blockId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c"}},
        {"type":"calendarEvent","attrs":{"linkId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a60","collapsed":true}},
        {"type":"attachment","attrs":{"resourceId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5d","filename":"plan.pdf"}},
        {"type":"image","attrs":{"resourceId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5e","alt":"cat","displayWidth":300,
          "alignment":"center","wrap":"right","signature":true}})");
    QTest::newRow("figure with caption") << doc(R"({"type":"figure","content":[
        {"type":"image","attrs":{"resourceId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5e"}},
        {"type":"figureCaption","content":[{"type":"text","text":"A cat"}]}]})");
    QTest::newRow("table as atom") << doc(R"({"type":"table","content":[
        {"type":"tableRow","content":[{"type":"tableHeader","attrs":{"colspan":2},"content":[{"type":"paragraph","content":[{"type":"text","text":"H"}]}]}]},
        {"type":"tableRow","content":[{"type":"tableCell","attrs":{"formula":"=1+1"},"content":[{"type":"paragraph","content":[{"type":"text","text":"2"}]}]},
          {"type":"tableCell","content":[{"type":"paragraph"}]}]}]})");
    QTest::newRow("process diagram") << doc(R"({"type":"processDiagram","content":[
        {"type":"processStep","attrs":{"id":"s1"},"content":[{"type":"text","text":"Start"}]},
        {"type":"processStep","attrs":{"id":"s2","shape":"diamond"},"content":[{"type":"text","text":"Decide"}]}]})");
    // The rule is a node that also lies inside a list item, so its node and its levels have to be
    // kept together.
    QTest::newRow("atom inside list") << doc(R"({"type":"bulletList","content":[{"type":"listItem","content":[
        {"type":"paragraph","content":[{"type":"text","text":"see"}]},{"type":"horizontalRule"}]}]})");
    QTest::newRow("hard break") << doc(R"({"type":"paragraph","content":[{"type":"text","text":"one"},
        {"type":"hardBreak"},{"type":"text","text":"two","marks":[{"type":"bold"}]}]})");
    // One run for each of the twelve marks, then a run with four at once. Marks are compared as a
    // list, so their order counts too.
    QTest::newRow("every mark") << doc(R"({"type":"paragraph","content":[
        {"type":"text","text":"b","marks":[{"type":"bold"}]},
        {"type":"text","text":"i","marks":[{"type":"italic"}]},
        {"type":"text","text":"u","marks":[{"type":"underline"}]},
        {"type":"text","text":"s","marks":[{"type":"strike"}]},
        {"type":"text","text":"c","marks":[{"type":"code"}]},
        {"type":"text","text":"l","marks":[{"type":"link","attrs":{"href":"https://example.com"}}]},
        {"type":"text","text":"t","marks":[{"type":"textColor","attrs":{"color":"#C00000"}}]},
        {"type":"text","text":"h","marks":[{"type":"highlight","attrs":{"color":"#FFF200"}}]},
        {"type":"text","text":"f","marks":[{"type":"fontFamily","attrs":{"family":"serif"}}]},
        {"type":"text","text":"z","marks":[{"type":"fontSize","attrs":{"size":18}}]},
        {"type":"text","text":"p","marks":[{"type":"superscript"}]},
        {"type":"text","text":"d","marks":[{"type":"subscript"}]},
        {"type":"text","text":"all","marks":[{"type":"bold"},{"type":"italic"},{"type":"link","attrs":{"href":"https://x.org"}},
          {"type":"textColor","attrs":{"color":"#00FF00"}}]}]})");
}

// Every block survives being stored in a text document and read back: records from the block
// formats, runs with their marks from the fragments.
void TextPropertyTest::roundTripThroughDocument()
{
    QFETCH(QByteArray, document);
    const velm::blocks::BlockList blocks = editorfixture::blocksOf(document);
    // Two empty lists would compare equal, so without this check a document that failed to load
    // would pass.
    QVERIFY(!blocks.empty());
    // The same blocks are stored under two palettes and two sizes and must come back identical, so
    // nothing read back may depend on how the text looks.
    for (const auto &style : {velm::editor::editorFont(editorfixture::lightPalette(), 15),
                              velm::editor::editorFont(editorfixture::darkPalette(), 17)}) {
        QTextDocument text;
        editorfixture::putBlocks(text, blocks, style);
        const velm::blocks::BlockList back = editorfixture::takeBlocks(text);
        // The text form comes first because a failure ends the test here and prints the
        // difference. The block comparison after it applies the type's own equality.
        QCOMPARE(describe(back), describe(blocks));
        QVERIFY(back == blocks);
        // The highlighter's quick test reads the kind alone; the whole record is the plain form.
        for (QTextBlock block = text.begin(); block.isValid(); block = block.next())
            QCOMPARE(velm::editor::isCodeBlock(block),
                     velm::editor::readBlock(block.blockFormat()).kind == BlockKind::codeBlock);
    }
}

// The table above must name every node type a note's text can hold.
void TextPropertyTest::everyBlockTypeIsCovered()
{
    // The document root, paper objects and names that start with "paper" are skipped; any other
    // schema entry must be in the list. The failure message is the name of the missing type.
    for (auto it = velm::doc::schema().constBegin(); it != velm::doc::schema().constEnd(); ++it) {
        if (it.key() == "doc" || it.value().group == velm::doc::NodeGroup::paperObject ||
            it.key().startsWith("paper"))
            continue;
        QVERIFY2(kCoveredTypes.contains(it.key()), qPrintable(it.key()));
    }
    // The count is fixed so that adding a mark fails here, as a reminder to extend the "every
    // mark" row as well.
    QCOMPARE(velm::doc::markNames().size(), 12);
}

// A block format that was never written to must read as a default Block. Text blocks created
// without writeBlock therefore count as plain paragraphs.
void TextPropertyTest::emptyFormatIsPlainParagraph()
{
    const Block block = velm::editor::readBlock(QTextBlockFormat());
    QVERIFY(block == Block());
    // Null and the empty string are different values here: codeLanguage expects an empty string to
    // be stored and returned as such.
    QVERIFY(block.language.isNull());
    QVERIFY(block.node.isEmpty());
}

// The second column says whether the language property exists after writing. Only strings are
// stored, the empty one included; null and the number 3 are not.
void TextPropertyTest::codeLanguage_data()
{
    QTest::addColumn<QJsonValue>("language");
    QTest::addColumn<bool>("present");
    QTest::newRow("string") << QJsonValue("python") << true;
    QTest::newRow("empty string") << QJsonValue("") << true;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false;
    QTest::newRow("number") << QJsonValue(3) << false;
}

void TextPropertyTest::codeLanguage()
{
    QFETCH(QJsonValue, language);
    QFETCH(bool, present);
    Block block;
    block.kind = BlockKind::codeBlock;
    block.language = language;
    QTextBlockFormat format;
    // An old value is planted so that the rows with present set to false prove removal. If
    // writeBlock merely skipped a null language, the property would remain and "stale" would be
    // read back.
    format.setProperty(velm::editor::CodeLanguage, QStringLiteral("stale"));
    velm::editor::writeBlock(format, block);
    QCOMPARE(format.hasProperty(velm::editor::CodeLanguage), present);
    // Reading gives the string itself when one was stored and null otherwise, so the number 3
    // comes back as null and not as 3 or "3".
    const QJsonValue back = velm::editor::readBlock(format).language;
    if (present)
        QCOMPARE(back, language);
    else
        QVERIFY(back.isNull());
}

void TextPropertyTest::paragraphOverAtomDropsNode()
{
    Block atom;
    atom.kind = BlockKind::node;
    atom.node = object(R"({"type":"horizontalRule"})");
    QTextBlockFormat format;
    velm::editor::writeBlock(format, atom);
    // Confirms that the first write did store the node; otherwise its absence after the second
    // write would prove nothing.
    QVERIFY(format.hasProperty(velm::editor::NodeJson));
    // The same format is reused, as when an existing block changes kind. Writing a default block
    // has to clear what the earlier kind left behind.
    velm::editor::writeBlock(format, Block());
    QVERIFY(!format.hasProperty(velm::editor::NodeJson));
    // A node left on a block that is not an atom is not read.
    format.setProperty(velm::editor::NodeJson, atom.node.toObject());
    QVERIFY(velm::editor::readBlock(format).node.isEmpty());
}

// writeBlock must change only the properties it owns. Layout values already on the format, here
// margin and indent, have to survive a change of the block's record.
void TextPropertyTest::writeLeavesOtherProperties()
{
    QTextBlockFormat format;
    format.setLeftMargin(40);
    // BlockIndent is the property behind indent(), which is why the check below can read it
    // through that getter.
    format.setProperty(QTextFormat::BlockIndent, 2);
    Block heading;
    heading.kind = BlockKind::heading;
    heading.level = 2;
    velm::editor::writeBlock(format, heading);
    QCOMPARE(format.leftMargin(), 40.0);
    QCOMPARE(format.indent(), 2);
    // Empty texts are still written.
    QVERIFY(format.hasProperty(velm::editor::AnchorId));
    QVERIFY(format.hasProperty(velm::editor::TextAlign));
}

// Each row is one element of a levels array followed by the values expected from it. Kinds are
// numbers: 0 bullet, 1 ordered, 2 task, 3 quote, 4 callout, 5 toggle. What is absent or unusable
// falls back to bullet, start 1, null type, open and an empty tone.
void TextPropertyTest::levelsRead_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<QJsonValue>("type");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("tone");
    const QJsonValue null(QJsonValue::Null);
    QTest::newRow("start 3.0") << QByteArray(R"({"kind":"ordered","start":3.0})") << 1 << qint64(3) << null
                               << true << "";
    // A fraction is rejected outright: 2.5 gives the default 1 and is not cut to 2, while 3.0
    // above is whole and gives 3.
    QTest::newRow("start 2.5") << QByteArray(R"({"kind":"ordered","start":2.5})") << 1 << qint64(1) << null
                               << true << "";
    QTest::newRow("start text") << QByteArray(R"({"kind":"ordered","start":"7"})") << 1 << qint64(1) << null
                                << true << "";
    // 1e16 is whole and would fit a qint64, but it lies beyond 2^53 (about 9.007e15), where a
    // double can no longer hold every integer. It falls back to 1.
    QTest::newRow("start 1e16") << QByteArray(R"({"kind":"ordered","start":1e16})") << 1 << qint64(1) << null
                                << true << "";
    QTest::newRow("negative start") << QByteArray(R"({"kind":"ordered","start":-4})") << 1 << qint64(-4)
                                    << null << true << "";
    // The type is carried through as whatever JSON value it was, even a nested object, with no
    // check of its form.
    QTest::newRow("type kept") << QByteArray(R"({"kind":"ordered","type":{"x":[1]}})") << 1 << qint64(1)
                               << QJsonValue(QJsonObject{{"x", QJsonArray{1}}}) << true << "";
    QTest::newRow("toggle without open")
        << QByteArray(R"({"kind":"toggle"})") << 5 << qint64(1) << null << true << "";
    QTest::newRow("toggle closed") << QByteArray(R"({"kind":"toggle","open":false})") << 5 << qint64(1)
                                   << null << false << "";
    // Kind names are matched with case, so "Quote" is unknown and becomes a bullet.
    QTest::newRow("unknown kind") << QByteArray(R"({"kind":"Quote"})") << 0 << qint64(1) << null << true
                                  << "";
    QTest::newRow("missing kind") << QByteArray(R"({"id":"x"})") << 0 << qint64(1) << null << true << "";
    // Reading keeps a tone on any kind, while writing drops it for a bullet, as
    // levelsWrittenPerKind shows. The stray value therefore lasts only until the next write.
    QTest::newRow("stray tone on bullet")
        << QByteArray(R"({"kind":"bullet","tone":"danger"})") << 0 << qint64(1) << null << true << "danger";
    // An element that is not an object still yields a level with the defaults. It is not skipped,
    // so the number of levels stays the same.
    QTest::newRow("not an object") << QByteArray(R"(5)") << 0 << qint64(1) << null << true << "";
}

void TextPropertyTest::levelsRead()
{
    QFETCH(QByteArray, json);
    QFETCH(int, kind);
    QFETCH(qint64, start);
    QFETCH(QJsonValue, type);
    QFETCH(bool, open);
    QFETCH(QString, tone);
    // The row is wrapped as the only element of the array. The outer object sets continuation and
    // leaves out checked, so the last two checks cover both a flag that is present and one that is
    // absent and reads as false.
    const QJsonObject outer =
        QJsonDocument::fromJson("{\"levels\":[" + json + "],\"continuation\":true}").object();
    const velm::editor::LevelPath path = velm::editor::parseLevels(outer);
    // A failed comparison returns from the test, so first() below is never called on an empty
    // list.
    QCOMPARE(path.levels.size(), 1);
    const Level &level = path.levels.first();
    QCOMPARE(int(level.kind), kind);
    QCOMPARE(level.start, start);
    QCOMPARE(level.type, type);
    QCOMPARE(level.open, open);
    QCOMPARE(level.tone, tone);
    QVERIFY(path.continuation);
    QVERIFY(!path.checked);
}

// Every level gets a tone, a closed state and a start of 4, whatever its kind. The expected text
// then shows which keys each kind writes: level 4 (callout) keeps only the tone, level 5 (toggle)
// only open, and an ordered list writes start and type, with null for an unset type.
void TextPropertyTest::levelsWrittenPerKind()
{
    QList<Level> levels;
    for (int k = 0; k <= 5; ++k) {
        Level level;
        level.kind = LevelKind(k);
        level.id = QString::number(k);
        level.tone = "danger";
        level.open = false;
        level.start = 4;
        levels.append(level);
    }
    // The two flags differ on purpose: with continuation false and checked true, swapping the
    // arguments would fail the checks below.
    const QJsonObject json = velm::editor::levelsToJson(levels, false, true);
    const QJsonArray written = json.value("levels").toArray();
    QCOMPARE(QJsonDocument(written).toJson(QJsonDocument::Compact),
             QByteArray(
                 R"([{"id":"0","kind":"bullet"},{"id":"1","kind":"ordered","start":4,"type":null},)"
                 R"({"id":"2","kind":"task"},{"id":"3","kind":"quote"},)"
                 R"({"id":"4","kind":"callout","tone":"danger"},{"id":"5","kind":"toggle","open":false}])"));
    QCOMPARE(json.value("continuation"), QJsonValue(false));
    QCOMPARE(json.value("checked"), QJsonValue(true));
    // A missing list reads as no containers.
    QVERIFY(velm::editor::parseLevels(object(R"({"checked":true})")).levels.isEmpty());
    // A kind out of range is written as a bullet list.
    Level odd;
    odd.kind = LevelKind(9);
    QCOMPARE(velm::editor::levelsToJson({odd}, false, false).value("levels")[0].toObject().value("kind"),
             QJsonValue("bullet"));
}

void TextPropertyTest::marksRoundTrip()
{
    // The list includes a type the schema does not name and puts italic last, so both unknown
    // marks and the original order must be preserved.
    const QList<velm::doc::Mark> marks = {{"bold", {}},
                                          {"link", object(R"({"href":"https://a.b"})")},
                                          {"unknownMark", object(R"({"k":1})")},
                                          {"italic", {}}};
    const QJsonArray json = velm::editor::marksToJson(marks);
    // A mark without attributes is written with its type alone, with no empty attrs key.
    QCOMPARE(json.at(0).toObject(), object(R"({"type":"bold"})"));
    QCOMPARE(velm::editor::parseMarks(json), marks);
    // Elements that are not objects read as an empty mark.
    const QList<velm::doc::Mark> odd = velm::editor::parseMarks(QJsonArray{3, QJsonObject{{"type", "bold"}}});
    // The number 3 keeps its place as an empty mark, so the positions of the marks after it do not
    // shift.
    QCOMPARE(odd.size(), 2);
    QVERIFY(odd.at(0).type.isEmpty() && odd.at(0).attrs.isEmpty());
    QCOMPARE(odd.at(1).type, QString("bold"));

    const velm::editor::Style style = velm::editor::editorFont(editorfixture::lightPalette(), 15);
    // Goes through a character format instead of JSON. The unknown mark and the link address must
    // return too, which font and colour settings alone could not provide.
    const QTextCharFormat format = velm::editor::applyMarks(marks, Block(), style);
    QCOMPARE(velm::editor::readMarks(format), marks);
}

// An empty list leaves the Marks property unset, and a missing property reads as an empty list. A
// styled run without marks and a bare QTextCharFormat therefore give the same answer.
void TextPropertyTest::runWithoutMarksHasNoProperty()
{
    const velm::editor::Style style = velm::editor::editorFont(editorfixture::lightPalette(), 15);
    const QTextCharFormat plain = velm::editor::applyMarks({}, Block(), style);
    QVERIFY(!plain.hasProperty(velm::editor::Marks));
    QVERIFY(velm::editor::readMarks(plain).isEmpty());
    QVERIFY(velm::editor::readMarks(QTextCharFormat()).isEmpty());
}

// The type must match exactly, case included, and may stand anywhere in the list: textColor is
// found in second place, "Bold" is not found, and an empty list contains nothing.
void TextPropertyTest::hasMarkType()
{
    const QList<velm::doc::Mark> marks = {{"bold", {}}, {"textColor", object(R"({"color":"#000000"})")}};
    QVERIFY(velm::editor::hasMarkType(marks, "bold"));
    QVERIFY(velm::editor::hasMarkType(marks, "textColor"));
    QVERIFY(!velm::editor::hasMarkType(marks, "Bold"));
    QVERIFY(!velm::editor::hasMarkType(marks, "italic"));
    QVERIFY(!velm::editor::hasMarkType({}, "bold"));
}

VELM_TEST_MAIN(TextPropertyTest)

#include "tst_textproperty.moc"

} // namespace tst_textproperty

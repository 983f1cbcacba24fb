#include "document/json.h"
#include "document/output.h"
#include "document/parse.h"

#include <QJsonDocument>
#include <QTest>

using velm::doc::ParseOptions;
using velm::doc::ParseResult;

namespace {

// Ids "00000000-0000-7000-8000-00000000000N": lowercase UUIDs, so a second parse keeps them.
QString countedId(int n)
{
    return QStringLiteral("00000000-0000-7000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

ParseOptions countingOptions()
{
    auto counter = std::make_shared<int>(0);
    return ParseOptions{[counter] { return countedId(++*counter); }};
}

// Placeholders ID1..ID9 in expected texts stand for the counted ids.
QByteArray withIds(QByteArray text)
{
    for (int n = 9; n >= 1; --n)
        text.replace("ID" + QByteArray::number(n), countedId(n).toUtf8());
    return text;
}

const QByteArray U1 = "01890a5d-ac96-774b-bcce-b302099a8057";
const QByteArray U2 = "01890a5d-ac96-774b-bcce-b302099a8058";

QByteArray doc(const QByteArray &content)
{
    return R"({"type":"doc","content":[)" + content + "]}";
}

QByteArray para(const QByteArray &text)
{
    return R"({"type":"paragraph","content":[{"type":"text","text":")" + text + R"("}]})";
}

const QByteArray P = R"({"type":"paragraph"})";

QByteArray repeat(const QByteArray &item, int count)
{
    QByteArrayList items;
    for (int i = 0; i < count; ++i)
        items.append(item);
    return items.join(',');
}

QByteArray nested(const QByteArray &open, const QByteArray &inner, const QByteArray &close, int depth)
{
    return open.repeated(depth) + inner + close.repeated(depth);
}

QByteArray cell(const QByteArray &attrs, const QByteArray &content = P)
{
    return R"({"type":"tableCell","attrs":)" + attrs + R"(,"content":[)" + content + "]}";
}

QByteArray table(const QByteArray &cells)
{
    return doc(R"({"type":"table","content":[{"type":"tableRow","content":[)" + cells + "]}]}");
}

QByteArray step(const QByteArray &attrs)
{
    return R"({"type":"processStep","attrs":)" + attrs + "}";
}

QByteArray diagram(const QByteArray &steps)
{
    return doc(R"({"type":"processDiagram","content":[)" + steps + "]}");
}

QByteArray image(const QByteArray &attrs)
{
    return doc(R"({"type":"image","attrs":)" + attrs + "}");
}

QByteArray compactOf(const velm::doc::Node &node)
{
    return velm::json::compact(node.toJson());
}

} // namespace

class TestParse : public QObject {
    Q_OBJECT
private slots:
    void refused_data();
    void refused();
    void accepted_data();
    void accepted();
    void headingAnchorIds();
    void taskBlockIds();
    void defaultGeneratorMakesUuids();
    void figureWrapCleared();
    void nestingLimits_data();
    void nestingLimits();
    void migrate_data();
    void migrate();
};

void TestParse::refused_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");

    const QString notJson = QStringLiteral("Document is not valid JSON");
    const QString root = QStringLiteral("Document root must be an object of type \"doc\"");
    const QString content = QStringLiteral("Invalid content for node %1");
    const QString inCell = QStringLiteral("A table cell holds paragraphs, lists and code blocks only");

    // Hostile or broken bytes.
    QTest::newRow("not json") << QByteArray("{type: doc}") << notJson;
    QTest::newRow("empty bytes") << QByteArray() << notJson;
    QTest::newRow("two values") << QByteArray(R"({"type":"doc"} {"type":"doc"})") << notJson;
    QTest::newRow("truncated") << doc(P).chopped(2) << notJson;
    QTest::newRow("193 levels") << QByteArray(193, '[') + QByteArray(193, ']') << notJson;
    QTest::newRow("192 levels read, then refused as a root")
        << QByteArray(192, '[') + QByteArray(192, ']') << root;
    // doc object and its content array, then 95 quotes of two levels each: 192 levels in all.
    QTest::newRow("192 levels of quotes") << doc(nested(R"({"type":"blockquote","content":[)", "5", "]}", 95))
                                          << QStringLiteral("Containers are nested too deeply");
    QTest::newRow("deep nesting inside content")
        << doc(nested(R"({"type":"blockquote","content":[)", P, "]}", 120)) << notJson;
    QTest::newRow("invalid utf-8") << doc(para("a\xff\xfe"
                                               "b"))
                                   << notJson;
    QTest::newRow("utf-8 encoded surrogate") << doc(para("a\xed\xa0\x80"
                                                         "b"))
                                             << notJson;
    QTest::newRow("escaped lone high surrogate")
        << doc(para("a\\ud800b")) << QStringLiteral("Invalid text node in JSON");
    QTest::newRow("escaped lone low surrogate")
        << doc(para("\\udc00")) << QStringLiteral("Invalid text node in JSON");

    // The root.
    QTest::newRow("array root") << QByteArray("[]") << root;
    QTest::newRow("number root") << QByteArray("5") << root;
    QTest::newRow("null root") << QByteArray("null") << root;
    QTest::newRow("paragraph root") << P << root;
    QTest::newRow("DOC root") << QByteArray(R"({"type":"DOC","content":[{"type":"paragraph"}]})") << root;
    QTest::newRow("doc without content") << QByteArray(R"({"type":"doc"})") << content.arg("doc");
    QTest::newRow("doc with empty content") << doc("") << content.arg("doc");
    QTest::newRow("doc content object") << QByteArray(R"({"type":"doc","content":{}})") << content.arg("doc");
    QTest::newRow("doc content true") << QByteArray(R"({"type":"doc","content":true})") << content.arg("doc");
    QTest::newRow("doc inside doc") << doc(doc(P)) << content.arg("doc");

    // Wrong node shapes and types.
    QTest::newRow("node is a number") << doc("5") << QStringLiteral("Node must be an object");
    QTest::newRow("node is an array") << doc("[]") << QStringLiteral("Node must be an object");
    QTest::newRow("huge array of non-nodes")
        << doc(repeat("1", 200000)) << QStringLiteral("Node must be an object");
    QTest::newRow("huge mark list")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a","marks":[)" +
               repeat(R"({"type":"bold"})", 100000) + "]}]}")
        << QStringLiteral("Invalid collection of marks: duplicate bold");
    QTest::newRow("unknown node type") << doc(R"({"type":"marquee"})") << QStringLiteral("Unknown node type");
    QTest::newRow("node type number") << doc(R"({"type":7})") << QStringLiteral("Unknown node type");
    QTest::newRow("node without type") << doc("{}") << QStringLiteral("Unknown node type");
    QTest::newRow("node type case") << doc(R"({"type":"Paragraph"})") << QStringLiteral("Unknown node type");
    QTest::newRow("text not a string") << doc(R"({"type":"paragraph","content":[{"type":"text","text":5}]})")
                                       << QStringLiteral("Invalid text node in JSON");
    QTest::newRow("text missing") << doc(R"({"type":"paragraph","content":[{"type":"text"}]})")
                                  << QStringLiteral("Invalid text node in JSON");
    QTest::newRow("empty text") << doc(para("")) << QStringLiteral("Empty text nodes are not allowed");
    QTest::newRow("text at block level") << doc(R"({"type":"text","text":"a"})") << content.arg("doc");
    QTest::newRow("paragraph in paragraph")
        << doc(R"({"type":"paragraph","content":[{"type":"paragraph"}]})") << content.arg("paragraph");
    QTest::newRow("content is an object")
        << doc(R"({"type":"paragraph","content":{"a":1}})") << content.arg("paragraph");
    QTest::newRow("content is a string")
        << doc(R"({"type":"blockquote","content":"x"})") << content.arg("blockquote");
    QTest::newRow("marks on a block") << doc(R"({"type":"paragraph","marks":[{"type":"bold"}]})")
                                      << QStringLiteral("Marks are not allowed inside doc");
    QTest::newRow("marked text in code")
        << doc(R"({"type":"codeBlock","content":[{"type":"text","text":"x","marks":[{"type":"bold"}]}]})")
        << QStringLiteral("Marks are not allowed inside codeBlock");
    QTest::newRow("hard break in code")
        << doc(R"({"type":"codeBlock","content":[{"type":"hardBreak"}]})") << content.arg("codeBlock");
    QTest::newRow("unknown mark")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"blink"}]}]})")
        << QStringLiteral("Unknown mark");
    QTest::newRow("marks not an array")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a","marks":{"type":"bold"}}]})")
        << QStringLiteral("Invalid marks");
    QTest::newRow("empty list") << doc(R"({"type":"bulletList","content":[]})") << content.arg("bulletList");
    QTest::newRow("item starting with heading")
        << doc(R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"heading"}]}]})")
        << content.arg("listItem");
    QTest::newRow("item starting with list")
        << doc(R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]}]}]})")
        << content.arg("listItem");
    QTest::newRow("task item in bullet list")
        << doc(R"({"type":"bulletList","content":[{"type":"taskItem","content":[{"type":"paragraph"}]}]})")
        << content.arg("bulletList");
    QTest::newRow("figure with image alone")
        << doc(R"({"type":"figure","content":[{"type":"image","attrs":{"resourceId":"r1"}}]})")
        << content.arg("figure");
    QTest::newRow("figure caption first")
        << doc(R"({"type":"figure","content":[{"type":"figureCaption"},{"type":"image","attrs":{"resourceId":"r1"}}]})")
        << content.arg("figure");
    QTest::newRow("rule with children")
        << doc(R"({"type":"horizontalRule","content":[{"type":"paragraph"}]})")
        << content.arg("horizontalRule");
    QTest::newRow("paper object in page of doc") << doc(R"({"type":"paperPage"})") << content.arg("doc");

    // Table cells.
    QTest::newRow("table in cell")
        << table(cell("{}",
                      R"({"type":"table","content":[{"type":"tableRow","content":[)" + cell("{}") + "]}]}"))
        << inCell;
    QTest::newRow("callout in item in cell")
        << table(cell("{}", R"({"type":"bulletList","content":[{"type":"listItem","content":[)" + P +
                                R"(,{"type":"callout","content":[)" + P + "]}]}]}"))
        << inCell;
    QTest::newRow("image in item in cell")
        << table(cell("{}", R"({"type":"bulletList","content":[{"type":"listItem","content":[)" + P +
                                R"(,{"type":"image","attrs":{"resourceId":"r"}}]}]})"))
        << inCell;
    QTest::newRow("heading in cell") << table(cell("{}", R"({"type":"heading"})")) << inCell;
    QTest::newRow("101 columns") << table(cell(R"({"colspan":50})") + "," + cell(R"({"colspan":30})") + "," +
                                          cell(R"({"colspan":21})"))
                                 << QStringLiteral("A table row spans at most 100 columns");
    QTest::newRow("1001 rows")
        << doc(R"({"type":"table","content":[)" +
               repeat(
                   R"({"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph"}]}]})",
                   1001) +
               "]}")
        << QStringLiteral("A table has at most 1000 rows");
    QTest::newRow("colspan 0") << table(cell(R"({"colspan":0})"))
                               << QStringLiteral("colspan must be an integer from 1 to 1000");
    QTest::newRow("colspan 1.5 before bad rowspan")
        << table(cell(R"({"colspan":1.5,"rowspan":0})"))
        << QStringLiteral("colspan must be an integer from 1 to 1000");
    QTest::newRow("rowspan 1001") << table(cell(R"({"rowspan":1001})"))
                                  << QStringLiteral("rowspan must be an integer from 1 to 1000");
    const QString colwidth =
        QStringLiteral("colwidth must be null or one width (1–10000) per spanned column");
    QTest::newRow("colwidth count") << table(cell(R"({"colspan":2,"colwidth":[100]})")) << colwidth;
    QTest::newRow("colwidth zero") << table(cell(R"({"colwidth":[0]})")) << colwidth;
    QTest::newRow("colwidth too wide") << table(cell(R"({"colwidth":[10001]})")) << colwidth;
    QTest::newRow("colwidth text") << table(cell(R"({"colwidth":"100"})")) << colwidth;
    const QString formula =
        QStringLiteral("%1 formula must be null or start with \"=\", be at most 2000 characters "
                       "and have no control characters or line breaks");
    QTest::newRow("formula equals alone") << table(cell(R"({"formula":"="})")) << formula.arg("tableCell");
    QTest::newRow("formula without equals") << table(cell(R"({"formula":"A1"})")) << formula.arg("tableCell");
    QTest::newRow("formula with line feed")
        << table(cell(R"({"formula":"=A1\nB1"})")) << formula.arg("tableCell");
    QTest::newRow("formula with U+2028")
        << table(cell(R"({"formula":"=A1\u2028"})")) << formula.arg("tableCell");
    QTest::newRow("formula 2001 long")
        << table(cell(R"({"formula":"=)" + QByteArray(2000, '1') + R"("})")) << formula.arg("tableCell");
    QTest::newRow("formula number in header")
        << table(R"({"type":"tableHeader","attrs":{"formula":5},"content":[{"type":"paragraph"}]})")
        << formula.arg("tableHeader");

    // Attribute rules.
    const QByteArray heading = R"({"type":"heading","attrs":)";
    QTest::newRow("heading level 5") << doc(heading + R"({"level":5}})")
                                     << QStringLiteral("Unsupported heading level");
    QTest::newRow("heading level 0") << doc(heading + R"({"level":0}})")
                                     << QStringLiteral("Unsupported heading level");
    QTest::newRow("heading level text")
        << doc(heading + R"({"level":"2"}})") << QStringLiteral("Unsupported heading level");
    QTest::newRow("heading level 2.5")
        << doc(heading + R"({"level":2.5}})") << QStringLiteral("Unsupported heading level");
    QTest::newRow("heading collapsed null") << doc(heading + R"({"collapsed":null}})")
                                            << QStringLiteral("heading collapsed must be true or false");
    QTest::newRow("heading collapsed text") << doc(heading + R"({"collapsed":"true"}})")
                                            << QStringLiteral("heading collapsed must be true or false");
    QTest::newRow("heading textAlign number")
        << doc(heading + R"({"textAlign":5}})")
        << QStringLiteral("heading textAlign must be null, \"center\", \"right\" or \"justify\"");
    QTest::newRow("paragraph textAlign middle")
        << doc(R"({"type":"paragraph","attrs":{"textAlign":"middle"}})")
        << QStringLiteral("paragraph textAlign must be null, \"center\", \"right\" or \"justify\"");
    QTest::newRow("toggle open text")
        << doc(R"({"type":"toggle","attrs":{"open":"true"},"content":[{"type":"paragraph"}]})")
        << QStringLiteral("toggle open must be true or false");
    QTest::newRow("code language number") << doc(R"({"type":"codeBlock","attrs":{"language":5}})")
                                          << QStringLiteral("codeBlock language must be null or a string");
    const QString resource = QStringLiteral("resourceId must be 1–128 letters, digits, \"_\" or \"-\"");
    QTest::newRow("image without resource") << image("{}") << resource;
    QTest::newRow("image resource with space") << image(R"({"resourceId":"a b"})") << resource;
    QTest::newRow("image resource 129")
        << image(R"({"resourceId":")" + QByteArray(129, 'a') + R"("})") << resource;
    QTest::newRow("image alt number")
        << image(R"({"resourceId":"r","alt":5})") << QStringLiteral("image alt must be null or a string");
    const QString width = QStringLiteral("image displayWidth must be null or a positive number");
    QTest::newRow("display width 0") << image(R"({"resourceId":"r","displayWidth":0})") << width;
    QTest::newRow("display width text") << image(R"({"resourceId":"r","displayWidth":"10"})") << width;
    QTest::newRow("alignment justify")
        << image(R"({"resourceId":"r","alignment":"justify"})")
        << QStringLiteral("image alignment must be null, \"left\", \"center\" or \"right\"");
    QTest::newRow("wrap center") << image(R"({"resourceId":"r","wrap":"center"})")
                                 << QStringLiteral("image wrap must be null, \"left\" or \"right\"");
    QTest::newRow("signature text") << image(R"({"resourceId":"r","signature":"yes"})")
                                    << QStringLiteral("image signature must be null, true or false");
    QTest::newRow("attachment filename false")
        << doc(R"({"type":"attachment","attrs":{"resourceId":"r","filename":false}})")
        << QStringLiteral("attachment filename must be null or a string");
    QTest::newRow("attachment without resource") << doc(R"({"type":"attachment"})") << resource;
    QTest::newRow("checked null")
        << doc(R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":null},"content":[{"type":"paragraph"}]}]})")
        << QStringLiteral("taskItem checked must be true or false");
    QTest::newRow("task without taskId")
        << doc(R"({"type":"task"})") << QStringLiteral("task taskId must be a lowercase UUID");
    QTest::newRow("task upper-case taskId")
        << doc(R"({"type":"task","attrs":{"taskId":")" + U1.toUpper() + R"("}})")
        << QStringLiteral("task taskId must be a lowercase UUID");
    QTest::newRow("event without linkId") << doc(R"({"type":"calendarEvent"})")
                                          << QStringLiteral("calendarEvent linkId must be a lowercase UUID");
    QTest::newRow("event collapsed text")
        << doc(R"({"type":"calendarEvent","attrs":{"linkId":")" + U1 + R"(","collapsed":"no"}})")
        << QStringLiteral("calendarEvent collapsed must be true or false");
    QTest::newRow("callout tone null")
        << doc(R"({"type":"callout","attrs":{"tone":null},"content":[{"type":"paragraph"}]})")
        << QStringLiteral("callout tone must be info, note, success, warning or danger");
    QTest::newRow("callout tone case")
        << doc(R"({"type":"callout","attrs":{"tone":"Info"},"content":[{"type":"paragraph"}]})")
        << QStringLiteral("callout tone must be info, note, success, warning or danger");
    const QByteArray item = R"(,"content":[{"type":"listItem","content":[{"type":"paragraph"}]}]})";
    QTest::newRow("start null") << doc(R"({"type":"orderedList","attrs":{"start":null})" + item)
                                << QStringLiteral("orderedList start must be an integer");
    QTest::newRow("start text") << doc(R"({"type":"orderedList","attrs":{"start":"1"})" + item)
                                << QStringLiteral("orderedList start must be an integer");
    QTest::newRow("list type number") << doc(R"({"type":"orderedList","attrs":{"type":5})" + item)
                                      << QStringLiteral("orderedList type must be null or a string");
    QTest::newRow("direction up")
        << doc(R"({"type":"processDiagram","attrs":{"direction":"up"},"content":[{"type":"processStep"}]})")
        << QStringLiteral("processDiagram direction must be null, \"right\" or \"down\"");

    // Process steps.
    QTest::newRow("step colour pink") << diagram(step(R"({"color":"pink"})"))
                                      << QStringLiteral("processStep color must be null or one of blue, "
                                                        "teal, green, yellow, orange, red, purple, gray");
    QTest::newRow("step filled number")
        << diagram(step(R"({"filled":1})")) << QStringLiteral("processStep filled must be true or false");
    const QString stepId =
        QStringLiteral("processStep id must be null or 1–32 letters, digits, \"_\" or \"-\"");
    QTest::newRow("step id with space") << diagram(step(R"({"id":"a b"})")) << stepId;
    QTest::newRow("step id 33") << diagram(step(R"({"id":")" + QByteArray(33, 'a') + R"("})")) << stepId;
    QTest::newRow("step id empty") << diagram(step(R"({"id":""})")) << stepId;
    const QString shape = QStringLiteral(
        "processStep shape must be null or a lowercase letter then up to 31 letters or digits");
    QTest::newRow("shape capital") << diagram(step(R"({"shape":"Circle"})")) << shape;
    QTest::newRow("shape digit first") << diagram(step(R"({"shape":"1a"})")) << shape;
    QTest::newRow("shape hyphen") << diagram(step(R"({"shape":"a-b"})")) << shape;
    QTest::newRow("step note web link")
        << diagram(step(R"({"note":"https://x.org"})"))
        << QStringLiteral("processStep note must be null or a link to a note");
    const QString links = QStringLiteral("processStep links must be null or a list of at most 8 links");
    QTest::newRow("links object") << diagram(step(R"({"links":{}})")) << links;
    QTest::newRow("nine links") << diagram(step(R"({"links":[)" + repeat(R"({"to":"a"})", 9) + "]}"))
                                << links;
    const QString linkTarget = QStringLiteral("A processStep link must go to a step of its diagram");
    QTest::newRow("link without to") << diagram(step(R"({"links":[{"label":"x"}]})")) << linkTarget;
    QTest::newRow("link is text") << diagram(step(R"({"links":["a"]})")) << linkTarget;
    QTest::newRow("link to nowhere") << diagram(step(R"({"id":"a","links":[{"to":"b"}]})")) << linkTarget;
    QTest::newRow("link twice") << diagram(step(R"({"id":"a","links":[{"to":"a"},{"to":"a"}]})"))
                                << QStringLiteral("A processStep links to a step only once");
    const QString label = QStringLiteral("A link's label must be one line of at most 80 characters");
    QTest::newRow("label 81") << diagram(step(R"({"id":"a","links":[{"to":"a","label":")" +
                                              QByteArray(81, 'x') + R"("}]})"))
                              << label;
    QTest::newRow("label line feed") << diagram(step(R"({"id":"a","links":[{"to":"a","label":"x\ny"}]})"))
                                     << label;
    QTest::newRow("label number") << diagram(step(R"({"id":"a","links":[{"to":"a","label":5}]})")) << label;
    QTest::newRow("end step with a link") << diagram(step(R"({"id":"a","shape":"end","links":[{"to":"a"}]})"))
                                          << QStringLiteral("An end step has no links");
    QTest::newRow("step ids repeat") << diagram(step(R"({"id":"a"})") + "," + step(R"({"id":"a"})"))
                                     << QStringLiteral("processStep id \"a\" is not unique in its diagram");
    QTest::newRow("101 steps") << diagram(repeat(R"({"type":"processStep"})", 101))
                               << QStringLiteral("A process diagram has at most 100 steps");
    QTest::newRow("empty diagram") << diagram("") << content.arg("processDiagram");

    // Papers.
    const QByteArray paper = R"({"type":"paper","attrs":{"id":")" + U1 +
                             R"("},"content":[{"type":"paperPage","attrs":{"id":")" + U2 +
                             R"(","w":100,"h":100}}]})";
    QTest::newRow("paper beside a paragraph")
        << doc(paper + "," + P) << QStringLiteral("A paper must be the only block of its document");
    QTest::newRow("paper in a quote") << doc(R"({"type":"blockquote","content":[)" + paper + "]}")
                                      << QStringLiteral("A paper must be the only block of its document");
    QTest::newRow("paper without pages") << doc(R"({"type":"paper"})") << content.arg("paper");

    // A lone surrogate has no UTF-8 form: every string is held to the rule of a text node's text.
    const QString unpaired = QStringLiteral("%1 %2 must not hold an unpaired surrogate");
    QTest::newRow("lone surrogate in text")
        << doc(para("a\\ud800")) << QStringLiteral("Invalid text node in JSON");
    QTest::newRow("lone surrogate in alt")
        << image(R"({"resourceId":"r","alt":"a\ud800"})") << unpaired.arg("image", "alt");
    QTest::newRow("lone surrogate in filename")
        << doc(R"({"type":"attachment","attrs":{"resourceId":"r","filename":"\udc00.txt"}})")
        << unpaired.arg("attachment", "filename");
    QTest::newRow("lone surrogate in language")
        << doc(R"({"type":"codeBlock","attrs":{"language":"c\ud800"}})")
        << unpaired.arg("codeBlock", "language");
    QTest::newRow("lone surrogate in list type")
        << doc(R"({"type":"orderedList","attrs":{"type":"\udbff"},"content":[{"type":"listItem","content":[)" +
               P + "]}]}")
        << unpaired.arg("orderedList", "type");
    QTest::newRow("lone surrogate in formula")
        << table(cell(R"({"formula":"=\ud800"})")) << unpaired.arg("tableCell", "formula");
    QTest::newRow("lone surrogate in link label")
        << diagram(step(R"({"id":"a","links":[{"to":"b","label":"\ud800"}]})") + "," + step(R"({"id":"b"})"))
        << unpaired.arg("processStep", "links");
    QTest::newRow("lone surrogate in paper page label")
        << doc(R"({"type":"paper","attrs":{"id":")" + U1 +
               R"("},"content":[{"type":"paperPage","attrs":{"id":")" + U2 +
               R"(","w":100,"h":100,"label":"p\ude00"}}]})")
        << unpaired.arg("paperPage", "label");
    QTest::newRow("lone surrogate in link target")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a","marks":[)"
               R"({"type":"link","attrs":{"href":"https://e.org/\ud800"}}]}]})")
        << QStringLiteral("link href must be an http(s), mailto or tel URL of at most 2048 characters");
}

void TestParse::refused()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, message);
    const ParseResult result = velm::doc::parseBytes(input, countingOptions());
    QVERIFY2(!result.document.has_value(), result.document ? compactOf(*result.document).constData() : "");
    QCOMPARE(result.error, message);
}

void TestParse::accepted_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("smallest document") << doc(P) << doc(P);
    QTest::newRow("surrogate pairs in attributes")
        << image(R"({"resourceId":"r","alt":"\ud83d\ude00"})")
        << image(
               R"({"resourceId":"r","alt":"\ud83d\ude00","displayWidth":null,"alignment":null,"wrap":null})");
    QTest::newRow("anchor id with a lone surrogate replaced")
        << doc(R"({"type":"heading","attrs":{"anchorId":"a\ud800"}})")
        << withIds(doc(R"({"type":"heading","attrs":{"level":1,"anchorId":"ID1","collapsed":false}})"));
    QTest::newRow("empty content values")
        << doc(R"({"type":"paragraph","content":null},{"type":"paragraph","content":false},)"
               R"({"type":"paragraph","content":0},{"type":"paragraph","content":""})")
        << doc(P + "," + P + "," + P + "," + P);
    QTest::newRow("unmarked runs merge")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})")
        << doc(para("ab"));
    QTest::newRow("marked runs stay apart")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"bold"}]},{"type":"text","text":"b","marks":[]}]})")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"bold"}]},{"type":"text","text":"b"}]})");
    QTest::newRow("equal marks in another order merge")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"italic"},{"type":"bold"}]},)"
               R"({"type":"text","text":"b","marks":[{"type":"bold"},{"type":"italic"}]}]})")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"ab","marks":[{"type":"bold"},{"type":"italic"}]}]})");
    QTest::newRow("line breaks become hard breaks")
        << doc(para(R"(one\r\ntwo\n)"))
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"one"},{"type":"hardBreak"},)"
               R"({"type":"text","text":"two"},{"type":"hardBreak"}]})");
    QTest::newRow("marked line breaks leave the break unmarked")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a\u2029b","marks":[{"type":"bold"}]}]})")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"bold"}]},)"
               R"({"type":"hardBreak"},{"type":"text","text":"b","marks":[{"type":"bold"}]}]})");
    QTest::newRow("lone line feed") << doc(para(R"(\n)"))
                                    << doc(R"({"type":"paragraph","content":[{"type":"hardBreak"}]})");
    QTest::newRow("code keeps line feeds")
        << doc(R"({"type":"codeBlock","content":[{"type":"text","text":"one\r\ntwo\n"},{"type":"text","text":"x\ry"}]})")
        << doc(R"({"type":"codeBlock","attrs":{"language":null},"content":[{"type":"text","text":"one\ntwo\nx\ny"}]})");
    QTest::newRow("marked hard break allowed inline")
        << doc(R"({"type":"paragraph","content":[{"type":"hardBreak","marks":[{"type":"bold"}]}]})")
        << doc(R"({"type":"paragraph","content":[{"type":"hardBreak","marks":[{"type":"bold"}]}]})");
    QTest::newRow("text attributes and content dropped")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a","attrs":{"x":1},"content":5}]})")
        << doc(para("a"));
    QTest::newRow("textAlign left and start vanish")
        << doc(R"({"type":"paragraph","attrs":{"textAlign":"left"}},{"type":"paragraph","attrs":{"textAlign":"start"}},)"
               R"({"type":"paragraph","attrs":{"textAlign":null}})")
        << doc(P + "," + P + "," + P);
    QTest::newRow("textAlign center stays") << doc(R"({"type":"paragraph","attrs":{"textAlign":"center"}})")
                                            << doc(R"({"type":"paragraph","attrs":{"textAlign":"center"}})");
    QTest::newRow("attrs not an object") << doc(R"({"type":"paragraph","attrs":5})") << doc(P);
    QTest::newRow("attrs on a type without any")
        << doc(R"({"type":"horizontalRule","attrs":{"x":1}})") << doc(R"({"type":"horizontalRule"})");
    QTest::newRow("heading defaults")
        << doc(R"({"type":"heading","attrs":{"level":2.0,"colour":"red"}})")
        << withIds(doc(R"({"type":"heading","attrs":{"level":2,"anchorId":"ID1","collapsed":false}})"));
    QTest::newRow("heading level 4")
        << doc(R"({"type":"heading","attrs":{"level":4,"anchorId":"h"}})")
        << doc(R"({"type":"heading","attrs":{"level":4,"anchorId":"h","collapsed":false}})");
    QTest::newRow("direction right vanishes")
        << diagram(R"({"type":"processStep"})")
               .replace(R"("processDiagram",)", R"("processDiagram","attrs":{"direction":"right"},)")
        << diagram(step(R"({"color":null,"filled":false})"));
    QTest::newRow("direction down stays")
        << diagram(R"({"type":"processStep"})")
               .replace(R"("processDiagram",)", R"("processDiagram","attrs":{"direction":"down"},)")
        << diagram(step(R"({"color":null,"filled":false})"))
               .replace(R"("processDiagram",)", R"("processDiagram","attrs":{"direction":"down"},)");
    QTest::newRow("empty links stay on an ordinary step")
        << diagram(step(R"({"links":[]})")) << diagram(step(R"({"color":null,"filled":false,"links":[]})"));
    QTest::newRow("step link rebuilt")
        << diagram(step(R"({"id":"a","shape":"process","links":[{"to":"a","label":"","extra":1}]})"))
        << diagram(step(R"({"color":null,"filled":false,"id":"a","links":[{"to":"a"}]})"));
    QTest::newRow("step link with label")
        << diagram(step(R"({"id":"a","color":"teal","links":[{"to":"b","label":"yes"}]})") + "," +
                   step(R"({"id":"b","shape":"diamond2"})"))
        << diagram(step(R"({"color":"teal","filled":false,"id":"a","links":[{"to":"b","label":"yes"}]})") +
                   "," + step(R"({"color":null,"filled":false,"id":"b","shape":"diamond2"})"));
    QTest::newRow("end step without links")
        << diagram(step(R"({"shape":"end","links":[]})"))
        << diagram(step(R"({"color":null,"filled":false,"shape":"end"})"));
    QTest::newRow("step note link")
        << diagram(step(R"({"note":"velmora://note/)" + U1 + R"("})"))
        << diagram(step(R"({"color":null,"filled":false,"note":"velmora://note/)" + U1 + R"("})"));
    QTest::newRow("step text keeps line feeds")
        << diagram(R"({"type":"processStep","content":[{"type":"text","text":"a\r\nb"}]})")
        << diagram(
               R"({"type":"processStep","attrs":{"color":null,"filled":false},"content":[{"type":"text","text":"a\nb"}]})");
    QTest::newRow("image signature true")
        << image(R"({"resourceId":"r","signature":true})")
        << image(
               R"({"resourceId":"r","alt":null,"displayWidth":null,"alignment":null,"wrap":null,"signature":true})");
    QTest::newRow("image signature false vanishes")
        << image(R"({"resourceId":"r","signature":false,"displayWidth":12.5,"wrap":"left"})")
        << image(R"({"resourceId":"r","alt":null,"displayWidth":12.5,"alignment":null,"wrap":"left"})");
    QTest::newRow("formula stays with paragraphs")
        << table(cell(R"({"formula":"=A1"})"))
        << table(cell(R"({"colspan":1,"rowspan":1,"colwidth":null,"formula":"=A1"})"));
    QTest::newRow("formula removed beside a list")
        << table(cell(
               R"({"formula":"=A1"})",
               P + R"(,{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]})"))
        << table(cell(
               R"({"colspan":1,"rowspan":1,"colwidth":null})",
               P + R"(,{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]})"));
    QTest::newRow("100 columns") << table(cell(R"({"colspan":50})") + "," + cell(R"({"colspan":30})") + "," +
                                          cell(R"({"colspan":20,"colwidth":[)" + repeat("10", 20) + "]}"))
                                 << table(cell(R"({"colspan":50,"rowspan":1,"colwidth":null})") + "," +
                                          cell(R"({"colspan":30,"rowspan":1,"colwidth":null})") + "," +
                                          cell(R"({"colspan":20,"rowspan":1,"colwidth":[)" +
                                               repeat("10", 20) + "]}"));
    QTest::newRow("ordered list attributes")
        << doc(R"({"type":"orderedList","attrs":{"start":-3},"content":[{"type":"listItem","content":[{"type":"paragraph"}]}]})")
        << doc(R"({"type":"orderedList","attrs":{"start":-3,"type":null},"content":[{"type":"listItem","content":[{"type":"paragraph"}]}]})");
    QTest::newRow("item with nested list")
        << doc(R"({"type":"taskList","content":[{"type":"taskItem","content":[{"type":"paragraph"},)"
               R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]}]}]})")
        << doc(R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":false},"content":[{"type":"paragraph"},)"
               R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]}]}]})");
    QTest::newRow("callout default tone")
        << doc(R"({"type":"callout","content":[{"type":"paragraph"}]})")
        << doc(R"({"type":"callout","attrs":{"tone":"info"},"content":[{"type":"paragraph"}]})");
    QTest::newRow("task and event") << doc(R"({"type":"task","attrs":{"taskId":")" + U1 + R"(","blockId":")" +
                                           U2 +
                                           R"("}},)"
                                           R"({"type":"calendarEvent","attrs":{"linkId":")" +
                                           U1 + R"("}})")
                                    << doc(R"({"type":"task","attrs":{"taskId":")" + U1 + R"(","blockId":")" +
                                           U2 +
                                           R"("}},)"
                                           R"({"type":"calendarEvent","attrs":{"linkId":")" +
                                           U1 + R"(","collapsed":false}})");
}

void TestParse::accepted()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    const ParseResult result = velm::doc::parseBytes(input, countingOptions());
    QVERIFY2(result.document.has_value(), qPrintable(result.error));
    QVERIFY(result.error.isEmpty());
    const QJsonValue want = *velm::json::parse(expected, 192);
    QVERIFY2(velm::json::equal(result.document->toJson(), want), compactOf(*result.document).constData());

    // Its JSON form reads back as the same tree, and writes the same canonical text again.
    const ParseResult again = velm::doc::parse(result.document->toJson(), countingOptions());
    QVERIFY2(again.document.has_value(), qPrintable(again.error));
    QVERIFY(*again.document == *result.document);
    QCOMPARE(compactOf(*again.document), compactOf(*result.document));

    // And what is stored is what was parsed: the stored text reads back as the same tree.
    const ParseResult stored = velm::doc::parseBytes(compactOf(*result.document), countingOptions());
    QVERIFY2(stored.document.has_value(), qPrintable(stored.error));
    QVERIFY2(*stored.document == *result.document, compactOf(*stored.document).constData());
}

void TestParse::headingAnchorIds()
{
    const QByteArray input = doc(R"({"type":"heading","attrs":{"anchorId":"intro"}},)"
                                 R"({"type":"heading","attrs":{"anchorId":"intro"}},)"
                                 R"({"type":"heading","attrs":{"anchorId":""}},)"
                                 R"({"type":"heading","attrs":{"anchorId":5}},)"
                                 R"({"type":"heading"},)"
                                 R"({"type":"task","attrs":{"taskId":")" +
                                 U1 + R"(","blockId":"intro"}})");
    const ParseResult result = velm::doc::parseBytes(input, countingOptions());
    QVERIFY2(result.document, qPrintable(result.error));
    QStringList anchors;
    for (const velm::doc::Node &node : result.document->content) {
        if (node.type == QLatin1String("heading"))
            anchors.append(node.attrs->value(QLatin1String("anchorId")).toString());
    }
    QCOMPARE(anchors,
             (QStringList{QStringLiteral("intro"), countedId(1), countedId(2), countedId(3), countedId(4)}));
    // The task's blockId is not a UUID, so it gets the next id; the two id sets are separate.
    QCOMPARE(result.document->content.back().attrs->value(QLatin1String("blockId")).toString(), countedId(5));
}

void TestParse::taskBlockIds()
{
    const auto task = [](const QByteArray &blockId) {
        return R"({"type":"task","attrs":{"taskId":")" + U1 + R"(","blockId":)" + blockId + "}}";
    };
    const QByteArray input =
        doc(task('"' + U2 + '"') + "," + task('"' + U2 + '"') + "," + task('"' + U2.toUpper() + '"') + "," +
            task("null") + "," + R"({"type":"heading","attrs":{"anchorId":")" + U2 + R"("}})");
    const ParseResult result = velm::doc::parseBytes(input, countingOptions());
    QVERIFY2(result.document, qPrintable(result.error));
    QStringList ids;
    for (const velm::doc::Node &node : result.document->content)
        ids.append(node.attrs
                       ->value(node.type == QLatin1String("task") ? QLatin1String("blockId")
                                                                  : QLatin1String("anchorId"))
                       .toString());
    QCOMPARE(ids, (QStringList{QString::fromLatin1(U2), countedId(1), countedId(2), countedId(3),
                               QString::fromLatin1(U2)}));
}

void TestParse::defaultGeneratorMakesUuids()
{
    const ParseResult result = velm::doc::parseBytes(
        doc(R"({"type":"heading"},{"type":"task","attrs":{"taskId":")" + U1 + R"("}})"));
    QVERIFY2(result.document, qPrintable(result.error));
    const QString anchor = result.document->content[0].attrs->value(QLatin1String("anchorId")).toString();
    const QString block = result.document->content[1].attrs->value(QLatin1String("blockId")).toString();
    QCOMPARE(anchor.size(), 36);
    QCOMPARE(anchor.at(14), QLatin1Char('7'));
    QVERIFY(anchor == anchor.toLower());
    QCOMPARE(block.at(14), QLatin1Char('7'));
    QVERIFY(anchor != block);
}

void TestParse::figureWrapCleared()
{
    const QByteArray input = doc(
        R"({"type":"figure","content":[{"type":"image","attrs":{"resourceId":"r","wrap":"left"}},)"
        R"({"type":"figureCaption","content":[{"type":"text","text":"Cap","marks":[{"type":"italic"}]}]}]})");
    const ParseResult result = velm::doc::parseBytes(input);
    QVERIFY2(result.document, qPrintable(result.error));
    const velm::doc::Node &figure = result.document->content.front();
    QVERIFY(figure.content[0].attrs->contains(QLatin1String("wrap")));
    QVERIFY(figure.content[0].attrs->value(QLatin1String("wrap")).isNull());
    QCOMPARE(figure.content[1].content.front().marks.size(), 1);
}

void TestParse::nestingLimits_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("ok");
    QTest::newRow("32 quotes") << "blockquote" << 32 << true;
    QTest::newRow("33 quotes") << "blockquote" << 33 << false;
    QTest::newRow("32 bullet lists") << "bulletList" << 32 << true;
    QTest::newRow("33 bullet lists") << "bulletList" << 33 << false;
    QTest::newRow("33 toggles") << "toggle" << 33 << false;
}

void TestParse::nestingLimits()
{
    QFETCH(QString, container);
    QFETCH(int, depth);
    QFETCH(bool, ok);
    QByteArray open;
    QByteArray close;
    if (container == QLatin1String("bulletList")) {
        open = R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"},)";
        close = "]}]}";
    } else {
        open = R"({"type":")" + container.toUtf8() + R"(","content":[)";
        close = "]}";
    }
    const ParseResult result = velm::doc::parseBytes(doc(nested(open, P, close, depth)));
    QCOMPARE(result.document.has_value(), ok);
    QCOMPARE(result.error, ok ? QString() : QStringLiteral("Containers are nested too deeply"));
}

void TestParse::migrate_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("ok");
    QTest::newRow("3 to 19") << 3 << 19 << true;
    QTest::newRow("1 to 19") << 1 << 19 << true;
    QTest::newRow("19 to 19") << 19 << 19 << true;
    QTest::newRow("5 to 5") << 5 << 5 << true;
    QTest::newRow("0 to 19") << 0 << 19 << false;
    QTest::newRow("20 to 19") << 20 << 19 << false;
    QTest::newRow("19 to 20") << 19 << 20 << false;
    QTest::newRow("10 to 9") << 10 << 9 << false;
    QTest::newRow("negative") << -1 << 19 << false;
}

void TestParse::migrate()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, ok);
    const QJsonValue value = *velm::json::parse(doc(para("kept")), 192);
    const auto migrated = velm::doc::migrate(value, from, to);
    QCOMPARE(migrated.has_value(), ok);
    if (ok)
        QVERIFY(velm::json::equal(*migrated, value));
}

QTEST_GUILESS_MAIN(TestParse)
#include "tst_parse.moc"

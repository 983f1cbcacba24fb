// A note written as Markdown and read back by our own Markdown reader must give the same document
// wherever Markdown has a form for what the note holds. Left out because the written form can't
// carry them back: toggles (written as their content), live tasks, calendar events and tables of
// contents (written as text), images and attachments (links into the export folder), colours, underline, superscript and subscript (inline
// HTML, which the reader keeps as text), heading anchors, alignment and table header flags. The
// deepest heading is written with five number signs, which the reader caps at the deepest level a
// note has.

#include "document/blockconversion.h"
#include "document/parse.h"
#include "document/schema.h"
#include "exporting/markdownwriter.h"
#include "importing/markdown/reader.h"
#include "process/model.h"
#include "process/starters.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_markdownroundtrip {

namespace {

// Builds a text node by pasting the value into JSON as it stands, so callers must already write
// quotes, backslashes and newlines in JSON form. Marks are bare mark objects joined by commas; the
// brackets are added here, and without marks the key is left out.
QByteArray text(const char *value, const QByteArray &marks = {})
{
    QByteArray node = QByteArray(R"({"type":"text","text":")") + value + "\"";
    if (!marks.isEmpty())
        node += R"(,"marks":[)" + marks + ']';
    return node + '}';
}

QByteArray para(const QByteArray &inlines)
{
    return R"({"type":"paragraph","content":[)" + inlines + "]}";
}

QByteArray p(const char *value)
{
    return para(text(value));
}

// Content is a comma-joined run of nodes without brackets, while attrs, if given, is a whole JSON
// object.
QByteArray node(const char *type, const QByteArray &content, const QByteArray &attrs = {})
{
    QByteArray json = QByteArray(R"({"type":")") + type + "\"";
    if (!attrs.isEmpty())
        json += R"(,"attrs":)" + attrs;
    return json + R"(,"content":[)" + content + "]}";
}

QByteArray heading(int level, const char *value)
{
    return node("heading", text(value), QByteArray(R"({"level":)") + QByteArray::number(level) + '}');
}

QByteArray cell(const char *type, const QByteArray &content)
{
    return node(type, content);
}

// Heading anchors are made fresh by the reader; everything else must come back as it was.
QJsonValue withoutAnchors(const QJsonValue &value)
{
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &item : value.toArray())
            out.append(withoutAnchors(item));
        return out;
    }
    if (!value.isObject())
        return value;
    QJsonObject out;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The key is dropped at any depth, whatever kind of node holds it.
        if (it.key() == QLatin1String("anchorId"))
            continue;
        out.insert(it.key(), withoutAnchors(it.value()));
    }
    // A heading whose attributes held nothing but its anchor would otherwise compare as an empty
    // object against none at all. Both sides of the comparison pass through here, so both lose an
    // empty attrs.
    if (out.value(QLatin1String("attrs")).toObject().isEmpty())
        out.remove(QLatin1String("attrs"));
    return out;
}

// The title takes the single number sign, so the note's headings are written one level deeper.
void raiseHeadings(velm::doc::Node &node)
{
    // A heading of level 1 is written with two number signs and read back as level 2, and 2 - 1
    // gives the level it started with.
    if (node.type == QLatin1String("heading") && node.attrs) {
        const int level = node.attrs->value(QLatin1String("level")).toInt();
        node.attrs->insert(QStringLiteral("level"), level - 1);
    }
    for (velm::doc::Node &child : node.content)
        raiseHeadings(child);
}

QString compact(const velm::doc::Node &document)
{
    // QJsonObject keeps its keys sorted, so documents that set the same attributes in another
    // order still give the same string.
    return QString::fromUtf8(
        QJsonDocument(withoutAnchors(document.toJson()).toObject()).toJson(QJsonDocument::Compact));
}

} // namespace

class TestMarkdownRoundTrip : public QObject {
    Q_OBJECT
private slots:
    void readsBackEqual_data();
    void readsBackEqual();
};

void TestMarkdownRoundTrip::readsBackEqual_data()
{
    QTest::addColumn<QByteArray>("content");

    const QByteArray bold = R"({"type":"bold"})";
    const QByteArray italic = R"({"type":"italic"})";
    const QByteArray strike = R"({"type":"strike"})";
    const QByteArray code = R"({"type":"code"})";
    const QByteArray link = "{\"type\":\"link\",\"attrs\":{\"href\":\"https://example.com/a?b=1&c=(2)\"}}";

    QTest::newRow("paragraphs") << p("one") + "," + p("two");
    // Levels stop at 3: a heading of level 4 goes out with five number signs, is capped by the
    // reader and would end at 3 after raiseHeadings.
    QTest::newRow("headings") << heading(1, "a") + "," + heading(2, "b") + "," + heading(3, "c");
    QTest::newRow("marks") << para(text("plain ") + "," + text("bold", bold) + "," + text(" ") + "," +
                                   text("italic", italic) + "," + text(" ") + "," +
                                   text("both", bold + "," + italic) + "," + text(" ") + "," +
                                   text("gone", strike) + "," + text(" ") + "," + text("x = 1", code));
    QTest::newRow("link with marks") << para(text("see ") + "," + text("here", link) + "," + text(" and ") +
                                             "," + text("there", link + "," + bold));
    // A code span needs a fence of backticks of another length than any run inside it, and a lone
    // backtick needs a space on both sides so that it doesn't join the fence.
    QTest::newRow("code spans holding backticks")
        << para(text("a ``b`` c", code) + "," + text(" then ") + "," + text("`", code));
    // Two backslashes in this raw string are JSON for one. The text also ends in a literal entity,
    // which must come back as its five characters and not as a second ampersand.
    QTest::newRow("characters Markdown would read")
        << para(text(R"(*not em* _nor_ [x](y) <b>raw</b> \\ back ~~no~~ & &amp;)")) + "," +
               p("# not a heading") + "," + p("1. not a list") + "," + p("- nor this") + "," +
               p("> nor a quote");
    QTest::newRow("hard breaks") << para(text("a") + R"(,{"type":"hardBreak"},)" + text("b"));
    QTest::newRow("breaks ending a paragraph")
        << para(text("a") + R"(,{"type":"hardBreak"},{"type":"hardBreak"})") + "," + p("b") + "," +
               node("bulletList", node("listItem", para(text("i") + R"(,{"type":"hardBreak"})")));
    // By CommonMark's flanking rule, closing stars that stand between a colon and a letter don't
    // close emphasis. Written the plain way, the first of these marks would come back as literal
    // stars.
    QTest::newRow("emphasis beside punctuation")
        << para(text("Note:", bold) + "," + text("text")) + "," + para(text("a") + "," + text("(b)", italic)) +
               "," + para(text("x") + "," + text("-y.", strike) + "," + text("z"));
    // GitHub's flavour of Markdown links bare addresses, which would add link marks the note
    // doesn't have.
    QTest::newRow("bare addresses") << p("see www.example.com or http://a.example/b and (https://c.d)");
    // In a table a bar ends the cell even inside a link's address, so it has to be escaped there.
    QTest::newRow("bar in a link destination in a table") << node(
        "table", node("tableRow", cell("tableHeader", p("A"))) + "," +
                     node("tableRow", cell("tableCell", para(text("t", "{\"type\":\"link\",\"attrs\":{\"href\":\"https://a.example/x|y\"}}")))));
    QTest::newRow("bullet list, nested ordered list") << node(
        "bulletList",
        node("listItem", p("a") + "," +
                             node("orderedList", node("listItem", p("n")) + "," + node("listItem", p("m")),
                                  R"({"start":3})")) +
            "," + node("listItem", p("b")));
    QTest::newRow("list item of two paragraphs")
        << node("orderedList", node("listItem", p("x") + "," + p("y")), R"({"start":10})");
    QTest::newRow("list item with a break")
        << node("bulletList", node("listItem", para(text("a") + R"(,{"type":"hardBreak"},)" + text("x"))));
    QTest::newRow("task list") << node("taskList", node("taskItem", p("done"), R"({"checked":true})") + "," +
                                                       node("taskItem", p("open")));
    QTest::newRow("quotes") << node("blockquote",
                                    p("a") + "," + p("b") + "," + node("blockquote", p("inner")));
    QTest::newRow("callouts") << node("callout", p("w"), R"({"tone":"warning"})") + "," +
                                     node("callout", p("i"), R"({"tone":"info"})") + "," +
                                     node("callout", p("s"), R"({"tone":"success"})");
    // The \n in the raw string stays two characters here and becomes a line break in the JSON
    // parser. The three backticks inside the code call for a longer fence.
    QTest::newRow("code blocks") << node("codeBlock", text(R"(a ``` b\n\nc)"), R"({"language":"sql"})") +
                                        "," +
                                        node("bulletList",
                                             node("listItem", p("i") + "," + node("codeBlock", text("x"))));
    // Three dashes straight under a line of text would turn that text into a heading, so the blank
    // line between them matters.
    QTest::newRow("rule between paragraphs") << p("a") + R"(,{"type":"horizontalRule"},)" + p("b");
    QTest::newRow("table with marks and a bar in code") << node(
        "table", node("tableRow", cell("tableHeader", p("A")) + "," + cell("tableHeader", p("B"))) + "," +
                     node("tableRow", cell("tableCell", para(text("a|b", code))) + "," +
                                          cell("tableCell", para(text("bold", bold)))));
    // Process diagrams go out as Mermaid fences and come back with their ids, shapes, colours and ways.
    for (int index : velm::process::templateIndexes()) {
        // The diagram is normalized before it is written, so the comparison is with that form and
        // not with the raw starter. The paragraphs around it show that the fence ends where it
        // should.
        const QJsonObject diagram = velm::process::normalized(velm::process::starterDiagram(index)).toNode();
        QTest::addRow("process diagram, template %d", index)
            << p("before") + "," + QJsonDocument(diagram).toJson(QJsonDocument::Compact) + "," + p("after");
    }
}

void TestMarkdownRoundTrip::readsBackEqual()
{
    QFETCH(QByteArray, content);
    // Both sides of the comparison come out of parseBytes, so defaults the parser fills in can't
    // make them differ.
    const auto parsed = velm::doc::parseBytes(R"({"type":"doc","content":[)" + content + "]}");
    QVERIFY2(parsed.document, qPrintable(parsed.error));

    // No title is passed, which leaves the title line out; an empty one would write a heading
    // saying Untitled, and that would be read back as part of the note.
    const QString markdown = velm::markdown::exportNote(std::nullopt, *parsed.document, {});
    velm::doc::Node readBack =
        velm::blocks::toDocument(velm::markdown::importText(markdown, velm::doc::kMaxHeadingLevel, {}));
    raiseHeadings(readBack);
    const auto reparsed =
        velm::doc::parseBytes(QJsonDocument(readBack.toJson()).toJson(QJsonDocument::Compact));
    QVERIFY2(reparsed.document, qPrintable(reparsed.error));

    QCOMPARE(compact(*reparsed.document), compact(*parsed.document));
}

VELM_TEST_GUILESS_MAIN(TestMarkdownRoundTrip)

#include "tst_markdownroundtrip.moc"

} // namespace tst_markdownroundtrip

/*
 * Pins down the exact Markdown that exportNote writes for a note. The table rows give a note's
 * content as JSON, the expected text and, for many, the HTML that cmark makes of that text, so
 * that a form which looks right but reads as something else fails too. Those rows run with the
 * title T and default options. The two tests after them cover what needs callbacks or nodes built
 * by hand: the lookups for tasks, events and resources, and the pages of paper notes.
 */
#include "document/parse.h"
#include "exporting/markdownwriter.h"

#include "markdownoracle.h"
#include "tests/testmain.h"
#include <QTest>

namespace tst_markdownwriter {

using velm::markdown::ExportOptions;

using markdownoracle::cmark;

namespace {

QByteArray p(const char *text)
{
    return QByteArray(R"({"type":"paragraph","content":[{"type":"text","text":")") + text + "\"}]}";
}

// Takes no attributes, so the row with a checked task puts them into the finished JSON, ahead of
// the content key.
QByteArray item(const QByteArray &content, const char *type = "listItem")
{
    return QByteArray(R"({"type":")") + type + R"(","content":[)" + content + "]}";
}

QByteArray list(const char *type, const QByteArray &items, const QByteArray &attrs = "{}")
{
    return QByteArray(R"({"type":")") + type + R"(","attrs":)" + attrs + R"(,"content":[)" + items + "]}";
}

} // namespace

class TestMarkdownWriter : public QObject {
    Q_OBJECT
private slots:
    void writesNotes_data();
    void writesNotes();
    void usesLookups();
    void writesPaperNotes();
};

void TestMarkdownWriter::writesNotes_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("html"); // cmark-gfm's reading; empty: not checked

    QTest::newRow("paragraph") << p("p") << "# T\n\np\n"
                               << "<h1>T</h1>\n<p>p</p>\n";
    // The title takes the first heading level, so level 1 is written as 2 and level 4 as 5. A
    // heading is a single line in Markdown, where a backslash and a newline would end it, hence
    // the inline break tag.
    QTest::newRow("headings and breaks")
        << QByteArray(
               R"({"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"a"},{"type":"hardBreak"},)"
               R"({"type":"text","text":"b"}]},{"type":"heading","attrs":{"level":4},"content":[{"type":"text","text":"d"}]})")
        << "# T\n\n## a<br>b\n\n##### d\n"
        << "<h1>T</h1>\n<h2>a<br>b</h2>\n<h5>d</h5>\n";
    // The line after the break is indented to stay inside the item, and the reader strips that
    // indent. The two kinds of break can be told apart in the expected HTML: cmark writes a
    // backslash break with a space and slash in the tag, and passes a raw tag through as it was.
    QTest::newRow("bullets with a break")
        << list("bulletList",
                item(R"({"type":"paragraph","content":[{"type":"text","text":"a"},{"type":"hardBreak"},)"
                     R"({"type":"text","text":"x"}]})") +
                    "," + item(p("b")))
        << "# T\n\n- a\\\n    x\n- b\n"
        << "<h1>T</h1>\n<ul>\n<li>a<br />\nx</li>\n<li>b</li>\n</ul>\n";
    QTest::newRow("tasks")
        << list("taskList",
                item(p("done"), "taskItem").replace(R"("content")", R"("attrs":{"checked":true},"content")") +
                    "," + item(p("open"), "taskItem"))
        << "# T\n\n- [x] done\n- [ ] open\n"
        << "<h1>T</h1>\n<ul>\n<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> done</li>\n"
           "<li><input type=\"checkbox\" disabled=\"\" /> open</li>\n</ul>\n";
    // Two ordered lists in a row with the same delimiter would be read as one list going on, so
    // the second changes from a full stop to a bracket. Its second paragraph is indented by four
    // columns, the width of the marker "10) ".
    QTest::newRow("ordered start 5, second paragraph of 10.")
        << list("orderedList", item(p("a")) + "," + item(p("b")), R"({"start":5})") + "," +
               list("orderedList", item(p("x") + "," + p("y")), R"({"start":10})")
        << "# T\n\n5. a\n6. b\n\n10) x\n\n    y\n"
        << "";
    // In CommonMark an ordered list can interrupt a paragraph only if it starts at 1. The one
    // starting at 3 therefore needs a blank line before it, which makes its item loose and wraps c
    // in a paragraph; the nested bullets need none.
    QTest::newRow("nested lists")
        << list("bulletList", item(p("a") + "," + list("bulletList", item(p("b"))))) + "," + p("z") + "," +
               list("bulletList", item(p("c") + "," + list("orderedList", item(p("n")), R"({"start":3})")))
        << "# T\n\n- a\n    - b\n\nz\n\n- c\n\n    3. n\n"
        << "<h1>T</h1>\n<ul>\n<li>a\n<ul>\n<li>b</li>\n</ul>\n</li>\n</ul>\n<p>z</p>\n<ul>\n<li>\n<p>c</"
           "p>\n<ol "
           "start=\"3\">\n<li>n</li>\n</ol>\n</li>\n</ul>\n";
    // Neighbouring bullet lists would merge if they shared a marker, so dash and star take turns,
    // and a task list counts as a bullet list here. The ordered list is told apart by its numbers.
    QTest::newRow("alternating lists")
        << list("bulletList", item(p("a"))) + "," + list("bulletList", item(p("b"))) + "," +
               list("bulletList", item(p("c"))) + "," + list("taskList", item(p("t"), "taskItem")) + "," +
               list("orderedList", item(p("o")))
        << "# T\n\n- a\n\n* b\n\n- c\n\n* [ ] t\n\n1. o\n"
        << "<h1>T</h1>\n<ul>\n<li>a</li>\n</ul>\n<ul>\n<li>b</li>\n</ul>\n<ul>\n<li>c</li>\n</ul>\n<ul>\n"
           "<li><input type=\"checkbox\" disabled=\"\" /> t</li>\n</ul>\n<ol>\n<li>o</li>\n</ol>\n";
    // The blank line between the paragraphs carries the quote sign too; without it the reader
    // would see two quotes.
    QTest::newRow("quote of two paragraphs")
        << QByteArray(R"({"type":"blockquote","content":[)") + p("a") + "," + p("b") + "]}"
        << "# T\n\n> a\n>\n> b\n"
        << "<h1>T</h1>\n<blockquote>\n<p>a</p>\n<p>b</p>\n</blockquote>\n";
    QTest::newRow("callouts")
        << QByteArray(R"({"type":"callout","attrs":{"tone":"warning"},"content":[)") + p("t") +
               R"(]},{"type":"callout","attrs":{"tone":"info"},"content":[{"type":"callout","attrs":{"tone":"success"},"content":[)" +
               p("in") + "]}]}"
        << "# T\n\n> [!WARNING]\n> t\n\n> [!NOTE]\n> > [!TIP]\n> > in\n"
        << "";
    QTest::newRow("toggle") << QByteArray(R"({"type":"toggle","attrs":{"open":false},"content":[)") + p("s") +
                                   "," + p("b") + "]}"
                            << "# T\n\ns\n\nb\n"
                            << "";
    // The fence is one backtick longer than the run of three inside the code, so that run can't
    // close it. The block without such a run keeps the usual three and is indented with its list
    // item.
    QTest::newRow("code blocks")
        << QByteArray(
               R"({"type":"codeBlock","attrs":{"language":"sql"},"content":[{"type":"text","text":"a ``` b\n\nc"}]},)") +
               list("bulletList",
                    item(p("i") + R"(,{"type":"codeBlock","content":[{"type":"text","text":"x"}]})"))
        << "# T\n\n````sql\na ``` b\n\nc\n````\n\n- i\n\n    ```\n    x\n    ```\n"
        << "<h1>T</h1>\n<pre><code class=\"language-sql\">a ``` b\n\nc\n</code></pre>\n<ul>\n<li>\n<p>i</p>\n"
           "<pre><code>x\n</code></pre>\n</li>\n</ul>\n";
    // Without a resource lookup an address is "resources/" and the id. The caption is set in
    // italics, but its code run stays outside the stars, and the brackets in the alternative text
    // are escaped.
    QTest::newRow("images, captions, attachments")
        << QByteArray(
               R"({"type":"image","attrs":{"resourceId":"r","alt":"a [b]"}},)"
               R"({"type":"figure","content":[{"type":"image","attrs":{"resourceId":"s"}},{"type":"figureCaption",)"
               R"("content":[{"type":"text","text":"c"},{"type":"text","text":"d","marks":[{"type":"code"}]}]}]},)"
               R"({"type":"attachment","attrs":{"resourceId":"q"}})")
        << "# T\n\n![a \\[b\\]](resources/r)\n\n![](resources/s)\n\n*c*`d`\n\n[Attachment](resources/q)\n"
        << "<h1>T</h1>\n<p><img src=\"resources/r\" alt=\"a [b]\" /></p>\n<p><img src=\"resources/s\" "
           "alt=\"\" /></p>\n"
           "<p><em>c</em><code>d</code></p>\n<p><a href=\"resources/q\">Attachment</a></p>\n";
    // Without lookups a task falls back to an open box with a stock name, and the event leaves
    // nothing behind. The contents list begins without indent although its first heading has level
    // 2, and the level 3 heading goes in by two spaces.
    QTest::newRow("tasks and events without lookups, rule, contents")
        << QByteArray(R"({"type":"task","attrs":{"taskId":"01890a5d-ac96-774b-bcce-b302099a8057"}},)"
                      R"({"type":"calendarEvent","attrs":{"linkId":"01890a5d-ac96-774b-bcce-b302099a8058"}},)"
                      R"({"type":"horizontalRule"},{"type":"tableOfContents"},)"
                      R"({"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"A"}]},)"
                      R"({"type":"heading","attrs":{"level":3},"content":[{"type":"text","text":"B"}]})")
        << "# T\n\n- [ ] Task\n\n---\n\n- A\n  - B\n\n### A\n\n#### B\n"
        << "";
    QTest::newRow("table and diagram")
        << QByteArray(
               R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableHeader","content":[)") +
               p("A") + R"(]}]},{"type":"tableRow","content":[{"type":"tableCell","content":[)" + p("1") +
               R"(]}]}]},{"type":"processDiagram","content":[{"type":"processStep","attrs":{"color":null,"filled":false},)"
               R"("content":[{"type":"text","text":"Go"}]}]})"
        << "# T\n\n| A |\n| --- |\n| 1 |\n\n```mermaid\nflowchart LR\n  s1[\"Go\"]\n  style s1 "
           "fill:#F0F1F3,stroke:#7A7F87\n```\n"
        << "<h1>T</h1>\n<table>\n<thead>\n<tr>\n<th>A</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>1</td>\n</"
           "tr>\n"
           "</tbody>\n</table>\n<pre><code class=\"language-mermaid\">flowchart LR\n  s1[&quot;Go&quot;]\n  "
           "style s1 "
           "fill:#F0F1F3,stroke:#7A7F87\n</code></pre>\n";
    // The dash at the start of the first line gets a backslash. The "1." on the second needs none,
    // since the colour tag stands before it and it no longer starts the line. Colours are written
    // in capitals.
    QTest::newRow("escaped line starts and colours")
        << QByteArray(
               R"({"type":"paragraph","content":[{"type":"text","text":"- not a list"},{"type":"hardBreak"},)"
               R"({"type":"text","text":"1. nor this","marks":[{"type":"textColor","attrs":{"color":"#00aa00"}}]}]})")
        << "# T\n\n\\- not a list\\\n<span style=\"color:#00AA00\">1. nor this</span>\n"
        << "<h1>T</h1>\n<p>- not a list<br />\n<span style=\"color:#00AA00\">1. nor this</span></p>\n";
    // A backslash that ends a paragraph is no break in CommonMark but a plain backslash, so breaks
    // in that place are written as tags.
    QTest::newRow("paragraph ending in breaks")
        << QByteArray(
               R"({"type":"paragraph","content":[{"type":"text","text":"a"},{"type":"hardBreak"},{"type":"hardBreak"}]},)") +
               p("b")
        << "# T\n\na<br><br>\n\nb\n"
        << "<h1>T</h1>\n<p>a<br><br></p>\n<p>b</p>\n";
    // CommonMark takes at most nine digits in a list number, and a tenth would turn the line into
    // plain text. The second item thus repeats 999999999, and a start of 4294967295 is held to it.
    // The paragraph c is indented by 11: nine digits, a full stop and a space.
    QTest::newRow("ten-digit list numbers")
        << list("orderedList", item(p("a")) + "," + item(p("b") + "," + p("c")), R"({"start":999999999})") +
               "," + list("bulletList", item(p("x"))) + "," +
               list("orderedList", item(p("z")), R"({"start":4294967295})")
        << "# T\n\n999999999. a\n999999999. b\n\n           c\n\n- x\n\n999999999. z\n"
        << "<h1>T</h1>\n<ol start=\"999999999\">\n<li>\n<p>a</p>\n</li>\n<li>\n<p>b</p>\n<p>c</p>\n</li>\n</ol>\n"
           "<ul>\n<li>x</li>\n</ul>\n<ol start=\"999999999\">\n<li>z</li>\n</ol>\n";
}

void TestMarkdownWriter::writesNotes()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, markdown);
    QFETCH(QString, html);
    const auto doc = velm::doc::parseBytes(R"({"type":"doc","content":[)" + content + "]}");
    QVERIFY2(doc.document, qPrintable(doc.error));
    const QString written = velm::markdown::exportNote(QStringLiteral("T"), *doc.document, {});
    QCOMPARE(written, markdown);
    // Rows with empty HTML skip cmark and rest on the comparison of the Markdown alone.
    if (!html.isEmpty())
        QCOMPARE(cmark(written), html);
}

void TestMarkdownWriter::usesLookups()
{
    const auto doc = velm::doc::parseBytes(
        R"({"type":"doc","content":[{"type":"task","attrs":{"taskId":"01890a5d-ac96-774b-bcce-b302099a8057"}},)"
        R"({"type":"calendarEvent","attrs":{"linkId":"01890a5d-ac96-774b-bcce-b302099a8058"}},)"
        R"({"type":"image","attrs":{"resourceId":"r"}},{"type":"paragraph","content":[{"type":"text","text":"c",)"
        R"("marks":[{"type":"textColor","attrs":{"color":"#00aa00"}}]}]}]})");
    QVERIFY(doc.document);
    ExportOptions options;
    options.colors = velm::markdown::ColorMode::drop;
    // Answers the same for any task: a title that looks like a list item, marked done. The title
    // must come out with its dash escaped, or it would open a nested list after the box.
    options.taskLookup = [](const QString &, const QString &) {
        return std::optional<velm::exporting::TaskExport>({QStringLiteral("- x"), true});
    };
    options.eventLookup = [](const QString &) { return std::optional<QString>(QStringLiteral("Lunch")); };
    // The folder name has a space in it, so the address must be written in angle brackets to stay
    // one link destination.
    options.resourceLink = [](const QString &id) { return QStringLiteral("My files/") + id; };
    QCOMPARE(velm::markdown::exportNote(std::nullopt, *doc.document, options),
             QString("- [x] \\- x\n\nLunch\n\n![](<My files/r>)\n\nc\n"));
    // An empty title is not the same as none: it writes a stock heading, while no title at all
    // leaves just the newline expected below.
    QCOMPARE(velm::markdown::exportNote(QString(), velm::doc::Node{QStringLiteral("doc"), {}, {}, {}, {}},
                                        options),
             QString("# Untitled\n"));
    QCOMPARE(velm::markdown::exportNote(std::nullopt, velm::doc::Node{QStringLiteral("doc"), {}, {}, {}, {}},
                                        options),
             QString("\n"));
}

void TestMarkdownWriter::writesPaperNotes()
{
    velm::doc::Node text;
    text.type = QStringLiteral("text");
    // These nodes go to exportNote without passing through the parser, so each box is given the
    // type, attributes and paragraph that the writer reads.
    auto box = [&](double x, double y, const QString &words) {
        velm::doc::Node t = text;
        t.text = words;
        velm::doc::Node para;
        para.type = QStringLiteral("paragraph");
        para.content = {t};
        velm::doc::Node b;
        b.type = QStringLiteral("paperText");
        b.attrs = QJsonObject{{"x", x}, {"y", y}};
        b.content = {para};
        return b;
    };
    velm::doc::Node page1;
    page1.type = QStringLiteral("paperPage");
    // The boxes are listed out of reading order on purpose. They are expected from top to bottom
    // and then from left to right: (1, 5), (5, 5), (0, 10).
    page1.content = {box(0, 10, "late"), box(5, 5, "right"), box(1, 5, "left")};
    velm::doc::Node page2;
    page2.type = QStringLiteral("paperPage");
    page2.attrs = QJsonObject{{"label", "[x]"}};
    velm::doc::Node paper;
    paper.type = QStringLiteral("paper");
    paper.content = {page1, page2};
    velm::doc::Node doc;
    doc.type = QStringLiteral("doc");
    doc.content = {paper};

    // A page without a label is headed by its number, and a label is escaped both in the heading
    // and in the picture's alternative text. Without a pageImage callback the picture's address is
    // made from the page number.
    QCOMPARE(
        velm::markdown::exportNote(QStringLiteral("T"), doc, {}),
        QString("# T\n\n## Page 1\n\n![Page 1](pages/page-1.png)\n\nleft\n\nright\n\nlate\n\n## \\[x\\]\n\n"
                "![\\[x\\]](pages/page-2.png)\n"));
    ExportOptions noPictures;
    // A callback that answers with nothing drops the picture but keeps the page's heading.
    noPictures.pageImage = [](int) { return std::optional<QString>(); };
    paper.content = {page2};
    doc.content = {paper};
    QCOMPARE(velm::markdown::exportNote(std::nullopt, doc, noPictures), QString("## \\[x\\]\n"));
    // A paper without pages gives an empty string, unlike the empty document in the test before,
    // which gives a newline.
    paper.content.clear();
    doc.content = {paper};
    QCOMPARE(velm::markdown::exportNote(std::nullopt, doc, noPictures), QString());
}

VELM_TEST_GUILESS_MAIN(TestMarkdownWriter)

#include "tst_markdownwriter.moc"

} // namespace tst_markdownwriter

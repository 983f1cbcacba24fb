/*
 * Checks exported pages and fragments in two ways: against exact strings, and by having html5lib
 * and tidy read the result. Block JSON becomes a block list through blockfixture::blocks,
 * exportPage turns that into a page, bodyContent cuts out the part to compare and checkWithOracles
 * runs the two readers. lookups() gives fixed answers for resources, tasks and events, so the rows
 * can spell out the names they expect. Hostile values are judged on the parsed elements and
 * attributes, since there the question is what a reader makes of the page. The diagram tests
 * either replace the drawing callback with a stub or leave it unset to get the real picture.
 */
#include "blockfixture.h"
#include "htmloracle.h"

#include "document/parse.h"
#include "exporting/htmlpage.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace tst_htmlpage {

using velm::html::PageOptions;

namespace {

// Lookups the way an export fills them: resources whose ids start with "r" are files beside
// the page; task t1 is known and done, task t2 known and open; event e1 has a text, e2 an
// empty one.
PageOptions lookups()
{
    PageOptions o;
    o.title = QStringLiteral("Note");
    // Rows use the id "gone" to reach the nullopt branch, which stands for a resource that has no
    // file.
    o.resourceUrl = [](const QString &id) -> std::optional<QString> {
        if (id.startsWith(u'r'))
            return QStringLiteral("Note files/") + id;
        return std::nullopt;
    };
    o.resourceName = [](const QString &id) -> std::optional<QString> {
        if (id.startsWith(u'r'))
            return QStringLiteral("name-") + id;
        return std::nullopt;
    };
    // The title of t1 contains angle brackets so that the task row also shows its escaping. The
    // second argument plays no part in the answer.
    o.taskLookup = [](const QString &taskId, const QString &) -> std::optional<velm::exporting::TaskExport> {
        if (taskId == QLatin1String("t1"))
            return velm::exporting::TaskExport{QStringLiteral("Pay <rent>"), true};
        if (taskId == QLatin1String("t2"))
            return velm::exporting::TaskExport{QStringLiteral("Call"), false};
        return std::nullopt;
    };
    // An empty string and nullopt are different answers here, but the calendar row expects both to
    // leave nothing on the page.
    o.eventLookup = [](const QString &linkId) -> std::optional<QString> {
        if (linkId == QLatin1String("e1"))
            return QStringLiteral("Lunch & talk");
        if (linkId == QLatin1String("e2"))
            return QString();
        return std::nullopt;
    };
    return o;
}

// Both outside readers accept the page.
void checkWithOracles(const QString &page)
{
    // A failing QVERIFY2 returns from this helper only. The test is recorded as failed, but the
    // calling function carries on with its next line.
    const htmloracle::Html5libResult parsed = htmloracle::html5lib(page, false);
    // Whether the reader ran at all is checked apart from what it found, so a missing tool fails
    // the test instead of passing as a page without errors.
    QVERIFY2(parsed.ran, qPrintable("html5lib could not run: " + parsed.error));
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error + "\n" + page));
    const htmloracle::TidyResult tidy = htmloracle::tidy(page);
    QVERIFY2(tidy.ran, "tidy could not run");
    // Tidy exits with 0 for no complaints, 1 for warnings and 2 for errors. Warnings get through
    // here and are sorted out line by line below.
    QVERIFY2(tidy.exitCode < 2, qPrintable(tidy.messages + "\n" + page));
    // Tidy 5.6 predates headings inside summary elements and knows SVG's presentation attributes
    // only as proprietary, and it flags the spaces of the files folder in addresses and empty
    // steps; any other warning is a fault.
    static const QRegularExpression known(QStringLiteral(
        "Warning: (<(img|a)> (escaping malformed URI reference|illegal characters found in URI)|"
        "<(svg|g|path|text)> proprietary attribute \"[a-z-]+\"|"
        "missing </summary> before <h[1-6]>|discarding unexpected </summary>|"
        "trimming empty <(li|p|summary)>)$"));
    // The pattern is tied to the end of the line but not to its start, because tidy puts the
    // position in front of "Warning:". Each line that is left must match, so a new kind of warning
    // fails the test until it is added to the pattern.
    for (const QString &line : tidy.messages.split(u'\n', Qt::SkipEmptyParts))
        QVERIFY2(known.match(line).hasMatch(), qPrintable(line + "\n" + page));
}

// Input and expected list for one diagram, used by several tests, so the two constants have to
// change together. The steps carry no links, which is why the list has no flow text.
const QString kDiagram = QStringLiteral(
    R"({"type":"processDiagram","content":[{"type":"processStep","attrs":{"id":"a"},"content":[{"type":"text","text":"Go"}]},)"
    R"({"type":"processStep","attrs":{"id":"b"},"content":[{"type":"text","text":"Stop"}]}]})");
const QString kDiagramList = QStringLiteral(
    R"(<ol data-type="process-diagram"><li data-id="a">Go</li><li data-id="b">Stop</li></ol>)");

} // namespace

// Rows come from the "_data" slots. The tests without one build their own input, because they need
// a callback, a parsed document or a drawing to compare with.
class TestHtmlPage : public QObject {
    Q_OBJECT
private slots:
    void writesBlocks_data();
    void writesBlocks();
    void keepsHostileValuesInert_data();
    void keepsHostileValuesInert();
    void writesSkeleton_data();
    void writesSkeleton();
    void drawsProcessDiagrams();
    void drawsProcessDiagramsAsSvg();
    void writesFragments();
    void codeReadsBackAsWritten_data();
    void codeReadsBackAsWritten();
};

void TestHtmlPage::writesBlocks_data()
{
    QTest::addColumn<QByteArray>("blocks");
    QTest::addColumn<QString>("body");

    // A level is written as kind and id. Neighbouring blocks with the same id share one list, and
    // each of them starts a new item.
    QTest::newRow("two items of one list")
        << QByteArray(R"([{"runs":["a"],"levels":["bullet:L"]},{"runs":["b"],"levels":["bullet:L"]}])")
        << "<ul><li><p>a</p></li><li><p>b</p></li></ul>";
    // "cont" keeps the second block inside the item that is already open; without it this would
    // give two items, as in the row above.
    QTest::newRow("item of two paragraphs")
        << QByteArray(
               R"([{"runs":["a"],"levels":["bullet:L"]},{"runs":["b"],"levels":["bullet:L"],"cont":true}])")
        << "<ul><li><p>a</p><p>b</p></li></ul>";
    // Levels run from the outermost to the innermost. The third block names only A, so list B is
    // closed first, still inside the item of "a", and only then does the next item of A open.
    QTest::newRow("nested list closes inside the outer item")
        << QByteArray(
               R"([{"runs":["a"],"levels":["bullet:A"]},{"runs":["b"],"levels":["bullet:A","bullet:B"]},)"
               R"({"runs":["c"],"levels":["bullet:A"]}])")
        << "<ul><li><p>a</p><ul><li><p>b</p></li></ul></li><li><p>c</p></li></ul>";
    // The block belongs to the inner bullet item, so the task item has no paragraph of its own to
    // take a checked state from. It is written as a plain li without checkbox or data-checked.
    QTest::newRow("nested list before any paragraph of a task item")
        << QByteArray(R"([{"runs":["x"],"levels":["task:T","bullet:B"]}])")
        << R"(<ul data-type="taskList" class="contains-task-list"><li><ul><li><p>x</p></li></ul></li></ul>)";
    QTest::newRow("lists with different ids stay apart")
        << QByteArray(R"([{"runs":["a"],"levels":["bullet:A"]},{"runs":["b"],"levels":["bullet:B"]}])")
        << "<ul><li><p>a</p></li></ul><ul><li><p>b</p></li></ul>";
    QTest::newRow("checked and open task items")
        << QByteArray(
               R"([{"runs":["done"],"levels":["task:T"],"checked":true},{"runs":["todo"],"levels":["task:T"]},)"
               R"({"runs":["more"],"levels":["task:T"],"cont":true,"checked":true}])")
        << R"(<ul data-type="taskList" class="contains-task-list"><li data-type="taskItem" data-checked="true">)"
           R"(<input type="checkbox" disabled checked><p>done</p></li><li data-type="taskItem" data-checked="false">)"
           R"(<input type="checkbox" disabled><p>todo</p><p>more</p></li></ul>)";
    // A start of 1 is the default in HTML and is not written. The type is written for "1" but not
    // for the unknown "x" or for the number 3, which is not even a string.
    QTest::newRow("ordered list start and type")
        << QByteArray(R"([{"runs":["a"],"levels":[{"k":"ordered","id":"O","start":1,"type":"1"}]},)"
                      R"({"runs":["b"],"levels":[{"k":"ordered","id":"P","start":3,"type":"x"}]},)"
                      R"({"runs":["c"],"levels":[{"k":"ordered","id":"Q","start":1,"type":3}]}])")
        << R"(<ol type="1"><li><p>a</p></li></ol><ol start="3"><li><p>b</p></li></ol><ol><li><p>c</p></li></ol>)";
    // The first block of a toggle turns into its summary and later blocks into its body. A toggle
    // that does not say whether it is open is written open.
    QTest::newRow("toggle with a heading summary")
        << QByteArray(
               R"([{"k":"h","level":2,"runs":["Sum"],"levels":["toggle:G"]},{"runs":["body"],"levels":["toggle:G"]},)"
               R"({"runs":["after"]}])")
        << R"(<details data-type="toggle" open><summary><h2>Sum</h2></summary><p>body</p></details><p>after</p>)";
    // A paragraph gives up its <p> when it becomes the summary, unlike the heading above, so its
    // alignment moves to the style of the summary element.
    QTest::newRow("closed toggle with a centred paragraph summary")
        << QByteArray(
               R"([{"runs":["s",{"t":"!","m":["bold"]}],"align":"center","levels":[{"k":"toggle","id":"G","open":false}]}])")
        << R"(<details data-type="toggle"><summary style="text-align:center">s<strong>!</strong></summary></details>)";
    // A code block cannot serve as the summary and goes straight into the body.
    QTest::newRow("toggle opened by a code block has no summary")
        << QByteArray(R"([{"k":"code","runs":["x"],"levels":["toggle:G"]}])")
        << "<details data-type=\"toggle\" open><pre><code>x\n</code></pre></details>";
    // A callout without a tone still gets the attribute, with an empty value.
    QTest::newRow("callout and quote")
        << QByteArray(
               R"([{"runs":["w"],"levels":[{"k":"callout","id":"C","tone":"warning"}]},{"runs":["q"],"levels":["quote:Q"]},)"
               R"({"runs":["i"],"levels":[{"k":"callout","id":"D"}]}])")
        << R"(<aside data-type="callout" data-tone="warning"><p>w</p></aside><blockquote><p>q</p></blockquote>)"
           R"(<aside data-type="callout" data-tone=""><p>i</p></aside>)";
    QTest::newRow("three levels close innermost first")
        << QByteArray(
               R"([{"runs":["x"],"levels":["quote:Q",{"k":"callout","id":"C","tone":"note"},"bullet:B"]}])")
        << R"(<blockquote><aside data-type="callout" data-tone="note"><ul><li><p>x</p></li></ul></aside></blockquote>)";
    // Inside code a hard break becomes a line feed instead of <br>, and one more line feed closes
    // each block, even an empty one. An empty language gives the class "language-", while a
    // missing language gives no class at all.
    QTest::newRow("code blocks")
        << QByteArray(
               R"([{"k":"code","lang":"cpp","runs":["\nint x;"]},{"k":"code","runs":["a<b",{"br":true},"c"]},)"
               R"({"k":"code","lang":"","runs":[]}])")
        << "<pre><code class=\"language-cpp\">\nint x;\n</code></pre><pre><code>a&lt;b\nc\n</code></pre>"
           "<pre><code class=\"language-\">\n</code></pre>";
    // The pre-wrap style appears only where HTML would collapse or drop white space: doubled
    // spaces, a space at the start, a tab, or a space right after a break. Left alignment is the
    // default and adds no style.
    QTest::newRow("paragraphs, white space and alignment")
        << QByteArray(
               R"([{"runs":[]},{"runs":["a  b"]},{"runs":[" x"],"align":"center"},{"runs":["j"],"align":"justify"},)"
               R"({"runs":["l"],"align":"left"},{"runs":["t\tu"]},{"runs":["a",{"br":true}," b"]}])")
        << R"(<p><br></p><p style="white-space:pre-wrap">a  b</p><p style="white-space:pre-wrap;text-align:center"> x</p>)"
           R"(<p style="text-align:justify">j</p><p>l</p><p style="white-space:pre-wrap">t	u</p>)"
           R"(<p style="white-space:pre-wrap">a<br> b</p>)";
    // Levels are clamped to the range 1 to 6, so 9 becomes h6 and 0 becomes h1. The anchor of the
    // first heading leaves no trace in the output.
    QTest::newRow("headings without ids, levels kept to what HTML has")
        << QByteArray(R"([{"k":"h","level":3,"anchor":"x1","runs":["T"]},{"k":"h","level":9,"runs":["N"]},)"
                      R"({"k":"h","level":0,"runs":["Z"],"align":"right"}])")
        << R"(<h3>T</h3><h6>N</h6><h1 style="text-align:right">Z</h1>)";
    // A caption block directly after an image joins it in one figure. The figure takes its
    // alignment from the image, and the caption's own alignment is not written. Without an alt
    // attribute the resource name is used, and the width 320.5 is rounded to 321.
    QTest::newRow("image with a caption becomes a figure")
        << QByteArray(
               R"([{"k":"node","node":{"type":"image","attrs":{"resourceId":"r1","alignment":"center","displayWidth":320.5}}},)"
               R"({"k":"cap","runs":["Cap ",{"t":"b","m":["bold"]}],"align":"center"}])")
        << R"(<figure data-type="figure" data-align="center"><img src="Note files/r1" alt="name-r1" width="321" data-align="center">)"
           R"(<figcaption>Cap <strong>b</strong></figcaption></figure>)";
    // A caption without runs is dropped together with the figure around it. The width 2.5 must
    // give 3: rounding halves to the even neighbour would give 2.
    QTest::newRow("image with an empty caption stands alone")
        << QByteArray(
               R"([{"k":"node","node":{"type":"image","attrs":{"resourceId":"r1","alt":"A","displayWidth":2.5}}},)"
               R"({"k":"cap","runs":[]}])")
        << R"(<p><img src="Note files/r1" alt="A" width="3"></p>)";
    // A missing alt falls back to "Image", but an empty alt is kept as given and leaves just the
    // brackets. With a caption the figure is written even though there is no picture.
    QTest::newRow("missing pictures keep their label")
        << QByteArray(R"([{"k":"node","node":{"type":"image","attrs":{"resourceId":"gone"}}},)"
                      R"({"k":"node","node":{"type":"image","attrs":{"resourceId":"gone","alt":"Sun"}}},)"
                      R"({"k":"node","node":{"type":"image","attrs":{"resourceId":"gone","alt":""}}},)"
                      R"({"k":"node","node":{"type":"image"}},{"k":"cap","runs":["under"]}])")
        << R"(<p>[Image]</p><p>[Sun]</p><p>[]</p><figure data-type="figure"><p>[Image]</p><figcaption>under</figcaption></figure>)";
    // The label is the stored file name, then the resource name, then the word "Attachment".
    // Without an address there is no link, only the label.
    QTest::newRow("attachments")
        << QByteArray(
               R"([{"k":"node","node":{"type":"attachment","attrs":{"resourceId":"r2","filename":"report.pdf"}}},)"
               R"({"k":"node","node":{"type":"attachment","attrs":{"resourceId":"r3"}}},)"
               R"({"k":"node","node":{"type":"attachment","attrs":{"resourceId":"gone"}}}])")
        << QString::fromUtf8(
               R"(<p><a class="attachment" href="Note files/r2">📎 report.pdf</a></p>)"
               R"(<p><a class="attachment" href="Note files/r3">📎 name-r3</a></p><p>📎 Attachment</p>)");
    // A finished task is struck through as well as ticked. The unknown t9 keeps its paragraph and
    // checkbox but has no text.
    QTest::newRow("tasks")
        << QByteArray(R"([{"k":"node","node":{"type":"task","attrs":{"taskId":"t1"}}},)"
                      R"({"k":"node","node":{"type":"task","attrs":{"taskId":"t2"}}},)"
                      R"({"k":"node","node":{"type":"task","attrs":{"taskId":"t9"}}}])")
        << R"(<p class="task"><input type="checkbox" disabled checked> <s>Pay &lt;rent&gt;</s></p>)"
           R"(<p class="task"><input type="checkbox" disabled> Call</p><p class="task"><input type="checkbox" disabled></p>)";
    // Three nodes go in and one paragraph comes out: e2 with its empty text and the unknown e9
    // write nothing, unlike an unknown task.
    QTest::newRow("calendar events")
        << QByteArray(R"([{"k":"node","node":{"type":"calendarEvent","attrs":{"linkId":"e1"}}},)"
                      R"({"k":"node","node":{"type":"calendarEvent","attrs":{"linkId":"e2"}}},)"
                      R"({"k":"node","node":{"type":"calendarEvent","attrs":{"linkId":"e9"}}}])")
        << QString::fromUtf8(R"(<p class="event">📅 Lunch &amp; talk</p>)");
    // Spans of 1 are the HTML default and are left out. The last cell has no content and gets the
    // same <p><br></p> as an empty paragraph.
    QTest::newRow("table")
        << QByteArray(
               R"([{"k":"node","node":{"type":"table","content":[{"type":"tableRow","content":[)"
               R"({"type":"tableHeader","attrs":{"colspan":1,"rowspan":1},"content":[{"type":"paragraph","content":[{"type":"text","text":"H"}]}]},)"
               R"({"type":"tableCell","attrs":{"colspan":2,"rowspan":3,"formula":"=A1<B1"},"content":[{"type":"paragraph",)"
               R"("attrs":{"textAlign":"right"},"content":[{"type":"text","text":"v","marks":[{"type":"italic"}]}]}]}]},)"
               R"({"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"bulletList","content":[)"
               R"({"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"i"}]}]}]}]},)"
               R"({"type":"tableCell"}]}]}}])")
        << R"(<table><tbody><tr><th><p>H</p></th><td colspan="2" rowspan="3" data-formula="=A1&lt;B1">)"
           R"(<p style="text-align:right"><em>v</em></p></td></tr><tr><td><ul><li><p>i</p></li></ul></td><td><p><br></p></td></tr>)"
           R"(</tbody></table>)";
    // The table of contents and the unhandled node type write nothing at all, and the paragraph
    // after them follows the rule directly.
    QTest::newRow("rule, table of contents, other nodes")
        << QByteArray(
               R"([{"k":"node","node":{"type":"horizontalRule"}},{"k":"node","node":{"type":"tableOfContents"}},)"
               R"({"k":"node","node":{"type":"paper"}},{"runs":["end"]}])")
        << "<hr><p>end</p>";
    QTest::newRow("process diagram without a drawing shows its steps")
        << ("[{\"k\":\"node\",\"node\":" + kDiagram.toUtf8() + "}]") << kDiagramList;
    QTest::newRow("no blocks") << QByteArray("[]") << "";
}

void TestHtmlPage::writesBlocks()
{
    QFETCH(QByteArray, blocks);
    QFETCH(QString, body);
    PageOptions options = lookups();
    // The row is recognised by its name, so the words "without a drawing" must stay in its tag.
    // The stub returns an empty drawing, for which the exporter writes the bare step list with no
    // figure around it.
    if (QByteArray(QTest::currentDataTag()).contains("without a drawing"))
        options.processDrawing = [](const velm::process::Diagram &) { return velm::process::svg::Drawing{}; };
    const QString page = velm::html::exportPage(blockfixture::blocks(blocks), options);
    QCOMPARE(htmloracle::bodyContent(page), body);
    checkWithOracles(page);
}

void TestHtmlPage::keepsHostileValuesInert_data()
{
    QTest::addColumn<QByteArray>("blocks");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text"); // a text that must come back whole from the parsed page

    // Begins by closing a quoted attribute and its tag, so a value copied into the page unescaped
    // would show up as a script element in the parsed body.
    const QString attack = QStringLiteral("\"><script>alert(1)</script><p onclick='x'>");
    QTest::newRow("title") << QByteArray("[]") << QStringLiteral("</title><script>alert(1)</script>") + attack
                           << QStringLiteral("</title><script>alert(1)</script>") + attack;
    QTest::newRow("callout tone")
        << QByteArray(
               R"j([{"runs":["t"],"levels":[{"k":"callout","id":"C","tone":"x\" onmouseover=\"alert(1)"}]}])j")
        << ""
        << "t";
    // The caption of the first image turns it into a figure, so its alignment value is tried there
    // as well as on the image itself.
    QTest::newRow("image alignment and alt")
        << QByteArray(
               R"j([{"k":"node","node":{"type":"image","attrs":{"resourceId":"r1","alignment":"center\" onerror=\"alert(1)",)j"
               R"j("alt":"\"><script>alert(1)</script>"}}},{"k":"cap","runs":["c"]},)j"
               R"j({"k":"node","node":{"type":"image","attrs":{"resourceId":"r1","alignment":"right' onerror='x"}}}])j")
        << ""
        << "c";
    // The first value begins with a real alignment and goes on with other CSS. The second block
    // sits in a toggle, where the alignment would go to the summary instead of a paragraph.
    QTest::newRow("text alignment")
        << QByteArray(
               R"j([{"runs":["a"],"align":"center;background:url(javascript:alert(1))\" onclick=\"x"},)j"
               R"j({"runs":["b"],"align":"\"><b>","levels":[{"k":"toggle","id":"G"}]}])j")
        << ""
        << "a";
    // The test joins all text items of the body, so the texts of the three runs are looked for as
    // one word.
    QTest::newRow("links")
        << QByteArray(
               R"j([{"runs":[{"t":"js","m":[{"type":"link","attrs":{"href":"javascript:alert(1)"}}]},)j"
               R"j({"t":"spaced","m":[{"type":"link","attrs":{"href":" javascript:alert(1)"}}]},)j"
               R"j({"t":"quote","m":[{"type":"link","attrs":{"href":"https://a.example/\"onclick=\"x"}}]}]}])j")
        << ""
        << "jsspacedquote";
    // The expected text has the code's own closing tags in it, read back as plain text, and ends
    // with the line feed the writer adds after code.
    QTest::newRow("code language, formula, list type")
        << QByteArray(
               R"j([{"k":"code","lang":"\"><script>alert(1)</script>","runs":["</code></pre><script>x</script>"]},)j"
               R"j({"runs":["o"],"levels":[{"k":"ordered","id":"O","type":"1\" onclick=\"x"}]},)j"
               R"j({"k":"node","node":{"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell",)j"
               R"j("attrs":{"formula":"\"><img src=x onerror=alert(1)>"}}]}]}}])j")
        << ""
        << "</code></pre><script>x</script>\n";
    // Each of the five control characters in the paragraph comes back as one U+FFFD. The expected
    // literal is cut after each of them because a letter such as b or c directly after \xBD would
    // be read as a further hex digit.
    QTest::newRow("control characters")
        << QByteArray(R"j([{"runs":["a\u0001b\u0000c\u007fd\u0085e\f"]},{"k":"code","runs":["\u0002"]}])j")
        << "a\u0007"
        << QString::fromUtf8("a\xEF\xBF\xBD"
                             "b\xEF\xBF\xBD"
                             "c\xEF\xBF\xBD"
                             "d\xEF\xBF\xBD"
                             "e\xEF\xBF\xBD");
    QTest::newRow("task, event, process texts")
        << QByteArray(
               R"j([{"k":"node","node":{"type":"task","attrs":{"taskId":"t1","blockId":"\"><x>"}}},)j"
               R"j({"k":"node","node":{"type":"processDiagram","content":[{"type":"processStep","attrs":{)j"
               R"j("color":"red\" onclick=\"x","shape":"decision\" onclick=\"x","note":"javascript:alert(1)",)j"
               R"j("id":"a","links":[{"to":"a","label":"</li><script>x</script>\n\"'"}]},)j"
               R"j("content":[{"type":"text","text":"<b>step</b>"}]}]}}])j")
        << ""
        << "<b>step</b>";
}

void TestHtmlPage::keepsHostileValuesInert()
{
    QFETCH(QByteArray, blocks);
    QFETCH(QString, title);
    QFETCH(QString, text);
    PageOptions options = lookups();
    options.title = title;
    const QString page = velm::html::exportPage(blockfixture::blocks(blocks), options);
    checkWithOracles(page);

    // A list of what may appear rather than of what may not, so any element the exporter newly
    // writes has to be added here. Names in the SVG namespace carry it in braces in front of the
    // tag.
    static const QSet<QString> elements = {
        "h1",     "h2",         "h3",    "h4",         "h5",     "h6",      "p",       "br",  "ul",
        "ol",     "li",         "input", "blockquote", "aside",  "details", "summary", "pre", "code",
        "figure", "figcaption", "img",   "a",          "strong", "em",      "u",       "s",   "sup",
        "sub",    "span",       "mark",  "table",      "tbody",  "tr",      "td",      "th",  "hr",
        // The diagram's picture, in the SVG namespace.
        "{http://www.w3.org/2000/svg}svg", "{http://www.w3.org/2000/svg}g", "{http://www.w3.org/2000/svg}path",
        "{http://www.w3.org/2000/svg}text"};
    // The page is parsed again because checkWithOracles keeps its own result to itself.
    const htmloracle::Html5libResult parsed = htmloracle::html5lib(page, false);
    QString texts;
    // The body arrives as a flat sequence of items, each either a text or a tag with its
    // attributes.
    for (const QJsonValue &item : parsed.body) {
        const QJsonObject o = item.toObject();
        if (o.contains("text")) {
            texts += o.value("text").toString();
            continue;
        }
        const QString tag = o.value("tag").toString();
        QVERIFY2(elements.contains(tag), qPrintable("unexpected element " + tag));
        const QJsonObject attrs = o.value("attrs").toObject();
        for (auto it = attrs.begin(); it != attrs.end(); ++it) {
            QVERIFY2(!it.key().startsWith("on"), qPrintable("event handler " + it.key()));
            // Trimming and lower case make " JavaScript:" count the same as "javascript:" in the
            // test that follows.
            const QString value = it.value().toString().trimmed().toLower();
            // Attributes whose names start with data- are let through, since a browser does not
            // follow them as addresses.
            QVERIFY2(!value.startsWith("javascript:") || it.key().startsWith("data-"),
                     qPrintable(it.key() + " = " + value));
            // Alignment values end up in style, so a url( or a quote found here means that more
            // than a known alignment was written.
            if (it.key() == "style")
                QVERIFY2(!value.contains("url(") && !value.contains('"'), qPrintable(value));
        }
    }
    QVERIFY2(texts.contains(text), qPrintable(texts));
    if (!title.isEmpty()) {
        // The title row has a closing title tag in its text. Exactly one of each tag proves that
        // this text was escaped and did not end the element early.
        QCOMPARE(page.count("<title>"), 1);
        QCOMPARE(page.count("</title>"), 1);
    }
}

void TestHtmlPage::writesSkeleton_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("print");
    QTest::addColumn<bool>("showSubtitle");
    QTest::addColumn<QString>("subtitle");
    // Holds the escaped text of the title element; the header column holds everything expected
    // between the body tag and the first block.
    QTest::addColumn<QString>("titleText");
    QTest::addColumn<QString>("header");

    // An empty title is replaced only in the title element: the body gets no heading. The subtitle
    // is asked for but empty, so it is not written either.
    QTest::newRow("untitled") << "" << false << true << ""
                              << "Untitled"
                              << "";
    QTest::newRow("escaped title, subtitle shown")
        << "A<B" << false << true << "sub & more"
        << "A&lt;B"
        << "<h1 class=\"title\">A&lt;B</h1>\n<p class=\"subtitle\">sub &amp; more</p>\n";
    // The one row with print turned on. It also shows that a subtitle is ignored unless it is
    // asked for.
    QTest::newRow("subtitle not asked for") << "T" << true << false << "sub"
                                            << "T"
                                            << "<h1 class=\"title\">T</h1>\n";
}

void TestHtmlPage::writesSkeleton()
{
    QFETCH(QString, title);
    QFETCH(bool, print);
    QFETCH(bool, showSubtitle);
    QFETCH(QString, subtitle);
    QFETCH(QString, titleText);
    QFETCH(QString, header);
    // Built from defaults instead of lookups(), which also shows that a page of plain text needs
    // none of the callbacks.
    PageOptions options;
    options.title = title;
    options.print = print;
    options.showSubtitle = showSubtitle;
    options.subtitle = subtitle;
    const QString page = velm::html::exportPage(blockfixture::blocks(R"([{"runs":["x"]}])"), options);
    const QString head = "<!doctype html>\n<html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                         "content=\"width=device-width, initial-scale=1\">\n<meta name=\"generator\" "
                         "content=\"Velmora\">\n<title>" +
                         titleText + "</title>\n<style>";
    QVERIFY2(page.startsWith(head), qPrintable(page.left(300)));
    // The end of the page is pinned from the closing style tag on, so with the head above only the
    // style sheet itself is left unchecked.
    const QString afterStyle = "</style></head>\n" +
                               QString(print ? "<body class=\"print\">\n" : "<body>\n") + header +
                               "<p>x</p>\n</body></html>\n";
    QVERIFY2(page.endsWith(afterStyle), qPrintable(page.right(300)));

    // Cuts out the style sheet by length. This relies on the two checks above, which make sure
    // that the page really starts and ends with those strings.
    const QString css = page.mid(head.size(), page.size() - head.size() - afterStyle.size());
    const qsizetype printStart = css.indexOf("html{font-size:10.5pt}");
    QVERIFY(printStart > 0);
    QVERIFY(css.startsWith("html{font-size:16px}body{"));
    // "@media print{" is 13 characters long, so the slice is whatever stands right before the
    // print rules. A normal page wraps them in the media query; a page made for print has them
    // bare, so that they apply everywhere.
    QCOMPARE(css.mid(printStart - 13, 13) == "@media print{", !print);
    // The second closing brace is the end of the media query, and so it has to be missing when the
    // rules are bare.
    QCOMPARE(css.endsWith("img{max-width:100%;height:auto}}"), !print);
    // The step list beside a drawing is in the markup but hidden by this rule, so readers see the
    // picture and not both.
    QVERIFY(css.contains("figure.process>ol[data-type=process-diagram]{display:none}\n@media screen and "
                         "(prefers-color-scheme:dark){"));
    checkWithOracles(page);
}

void TestHtmlPage::drawsProcessDiagrams()
{
    const velm::blocks::BlockList blocks =
        blockfixture::blocks("[{\"k\":\"node\",\"node\":" + kDiagram.toUtf8() + "}]");
    PageOptions options;
    int calls = 0;
    // The stub writes the number of steps as the height, so height="2" in the expected page proves
    // that the whole diagram reached the callback. The true it returns appears as data-tall="true"
    // on the figure.
    options.processDrawing = [&calls](const velm::process::Diagram &d) {
        ++calls;
        return velm::process::svg::Drawing{
            QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"%1\"></svg>")
                .arg(d.steps.size()),
            true};
    };
    const QString page = velm::html::exportPage(blocks, options);
    QCOMPARE(htmloracle::bodyContent(page),
             "<figure class=\"process\" data-type=\"process-diagram-drawing\" data-tall=\"true\"><svg "
             "xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"2\"></svg>" +
                 kDiagramList + "</figure>");
    // One diagram must lead to one call. The same count is compared again after the clipboard
    // fragment.
    QCOMPARE(calls, 1);
    checkWithOracles(page);

    // Fragments show the steps themselves and never ask for a drawing.
    QCOMPARE(velm::html::clipboardFragment(blocks, {}), "<meta charset=\"utf-8\">" + kDiagramList);
    QCOMPARE(calls, 1);
}

void TestHtmlPage::writesFragments()
{
    const auto doc = velm::doc::parseBytes(
        R"({"type":"doc","content":[{"type":"image","attrs":{"resourceId":"r1","alt":"Sky"}},)"
        R"({"type":"attachment","attrs":{"resourceId":"r2","filename":"a.pdf"}},)"
        R"({"type":"task","attrs":{"taskId":"01890a5d-ac96-774b-bcce-b302099a8057"}},)"
        R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"i"}]}]}]}]})");
    QVERIFY2(doc.document, qPrintable(doc.error));
    const QString fragment = velm::html::documentFragment(doc.document->content);
    // A document fragment has no lookups, so the image shrinks to its alt text and the attachment
    // to its file name, both without a link or brackets. The task leaves nothing behind.
    QCOMPARE(fragment, "<p>Sky</p><p>a.pdf</p><ul><li><p>i</p></li></ul>");
    // The second argument is true for a fragment; whole pages are parsed with false.
    const htmloracle::Html5libResult parsed = htmloracle::html5lib(fragment, true);
    QVERIFY2(parsed.ran && parsed.error.isEmpty(), qPrintable(parsed.error));

    const velm::blocks::BlockList blocks = blockfixture::blocks(
        R"([{"k":"node","node":{"type":"image","attrs":{"resourceId":"r1","alt":"Sky"}}},{"runs":["p"]}])");
    // The callback supplies the text for object blocks, and that text is escaped: "<image>" comes
    // out as &lt;image&gt;. The paragraph is written as usual.
    QCOMPARE(velm::html::clipboardFragment(
                 blocks, [](const velm::blocks::Block &b) { return "<" + b.objectType() + ">"; }),
             "<meta charset=\"utf-8\"><p>&lt;image&gt;</p><p>p</p>");
}

void TestHtmlPage::codeReadsBackAsWritten_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "int x;";
    // An HTML parser drops a line feed that comes directly after <pre>. This row and the next two
    // would lose one if the code text ever followed that tag without the code element in between.
    QTest::newRow("leading line feed") << "\nint x;";
    QTest::newRow("two leading line feeds") << "\n\nx";
    QTest::newRow("only a line feed") << "\n";
    QTest::newRow("trailing line feed") << "x\n";
    // The text already contains an entity, so its ampersand has to be escaped again; otherwise
    // "&amp;" would be read back as a single "&".
    QTest::newRow("markup") << "<pre>\n&amp;</code>";
}

// An HTML parser's text of the code element is the block's text and the line feed that ends it.
void TestHtmlPage::codeReadsBackAsWritten()
{
    QFETCH(QString, text);
    QJsonArray runs;
    runs.append(text);
    // A paragraph after the code ends what is collected.
    const QJsonArray blocks{QJsonObject{{"k", "code"}, {"runs", runs}}, QJsonObject{{"runs", QJsonArray{"after"}}}};
    const QString page = velm::html::exportPage(
        blockfixture::blocks(QJsonDocument(blocks).toJson(QJsonDocument::Compact)), lookups());
    const htmloracle::Html5libResult parsed = htmloracle::html5lib(page, false);
    QVERIFY2(parsed.ran && parsed.error.isEmpty(), qPrintable(parsed.error));
    QString code;
    bool inCode = false;
    for (const QJsonValue &item : parsed.body) {
        const QJsonObject o = item.toObject();
        // inCode follows the latest tag item: code turns it on and the p of the closing paragraph
        // turns it off, so "after" is not collected.
        if (o.contains("tag"))
            inCode = o.value("tag").toString() == "code";
        else if (inCode)
            code += o.value("text").toString();
    }
    // The added line feed comes on top of any the text has itself: "x\n" must be read back as
    // "x\n\n".
    QCOMPARE(code, text + "\n");
}

void TestHtmlPage::drawsProcessDiagramsAsSvg()
{
    // Without a stand-in the page carries the SVG writer's own picture, named by the spoken
    // description, with the step list after it.
    const QString page = velm::html::exportPage(
        blockfixture::blocks("[{\"k\":\"node\",\"node\":" + kDiagram.toUtf8() + "}]"), lookups());
    // Takes the same steps as the exporter, from node to normalized diagram to drawing, so the
    // page must hold this picture character for character.
    const velm::process::svg::Drawing drawing = velm::process::svg::drawing(
        velm::process::normalized(velm::process::Diagram::fromNode(QJsonDocument::fromJson(kDiagram.toUtf8()).object())));
    // Checks the label by itself, because comparing the page with the writer's own output would
    // not notice a wrong one. It names both steps in order.
    QVERIFY(drawing.svg.contains(QStringLiteral("aria-label=\"Process diagram: Go \u2192 Stop.\"")));
    // The figure has no data-tall attribute here, in contrast to the stubbed drawing, which asked
    // for it.
    QCOMPARE(htmloracle::bodyContent(page),
             "<figure class=\"process\" data-type=\"process-diagram-drawing\">" + drawing.svg + kDiagramList +
                 "</figure>");
    checkWithOracles(page);
}

VELM_TEST_GUILESS_MAIN(TestHtmlPage)

#include "tst_htmlpage.moc"

} // namespace tst_htmlpage

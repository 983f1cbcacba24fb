/*
 * Compares the exact HTML written for runs of marked text and for process diagram steps. Each data
 * row pairs JSON with the markup expected for it; the test function wraps that JSON into a list of
 * one block, sends it through clipboard() and compares the strings. clipboard() takes off the
 * charset tag that opens a clipboard fragment, so rows hold just the markup of the block. The font
 * size test works without rows: it sends one parsed document through both fragment writers,
 * because the two forms state sizes in different units.
 */
#include "blockfixture.h"
#include "document/blockconversion.h"
#include "document/parse.h"
#include "exporting/htmlpage.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_htmlinline {

// Inline runs and process diagram step lists, seen through the clipboard and document
// fragments (one paragraph or one diagram each).
namespace {

const QString kMeta = QStringLiteral("<meta charset=\"utf-8\">");

// A fragment that lacks the leading charset tag comes back with a "<no charset>" marker in front,
// so the comparison in the calling test fails and its message shows why.
QString clipboard(const QByteArray &blocksJson)
{
    const QString html = velm::html::clipboardFragment(blockfixture::blocks(blocksJson), {});
    return html.startsWith(kMeta) ? html.mid(kMeta.size()) : QStringLiteral("<no charset> ") + html;
}

} // namespace

// Qt Test finds the private slots through the meta object and runs a test once for each row of the
// function with the same name plus "_data". A new pair has to keep that naming.
class TestHtmlInline : public QObject {
    Q_OBJECT
private slots:
    void writesRuns_data();
    void writesRuns();
    void fontSizesByForm();
    void writesStepLists_data();
    void writesStepLists();
};

void TestHtmlInline::writesRuns_data()
{
    QTest::addColumn<QByteArray>("runs");
    QTest::addColumn<QString>("html"); // inside <p>...</p>

    QTest::newRow("no runs") << QByteArray("[]") << "<br>";
    QTest::newRow("only empty text") << QByteArray(R"([""])") << "<br>";
    // A browser shows no new line for a <br> that ends a block, so a closing break is followed by
    // a second one. A break between texts, as in "a", break, "b", stays single.
    QTest::newRow("one hard break") << QByteArray(R"([{"br":true}])") << "<br><br>";
    QTest::newRow("text then a hard break") << QByteArray(R"(["a",{"br":true}])") << "a<br><br>";
    QTest::newRow("break inside") << QByteArray(R"(["a",{"br":true},"b"])") << "a<br>b";
    // The link is the last mark in the input yet the outermost element in the output: nesting
    // follows a fixed order, not the order of the marks. The & in the address and the < in the
    // text are both escaped.
    QTest::newRow("bold italic link around escaped text")
        << QByteArray(
               R"([{"t":"x<y","m":["bold","italic",{"type":"link","attrs":{"href":"https://a.example/?q=1&r=2"}}]}])")
        << "<a href=\"https://a.example/?q=1&amp;r=2\"><strong><em>x&lt;y</em></strong></a>";
    // Superscript, size and family are dropped along with the two colours. What remains nests as
    // a, strong, em, u, s, code, although code is listed second in the input.
    QTest::newRow("code keeps strike, underline, italic, bold and link but no colour")
        << QByteArray(
               R"([{"t":"c","m":["bold","code","strike","underline","italic","superscript",)"
               R"({"type":"textColor","attrs":{"color":"#aabbcc"}},{"type":"highlight","attrs":{"color":"#aabbcc"}},)"
               R"({"type":"fontSize","attrs":{"size":20}},{"type":"fontFamily","attrs":{"family":"serif"}},)"
               R"({"type":"link","attrs":{"href":"mailto:a@b.example"}}]}])")
        << "<a href=\"mailto:a@b.example\"><strong><em><u><s><code>c</code></s></u></em></strong></a>";
    // From the outside in: subscript, size, family, highlight, text colour. Colours come out in
    // upper case, so #a1b2c3 becomes #A1B2C3, and the stored family name is replaced by a whole
    // font stack.
    QTest::newRow("every value wrapper in order")
        << QByteArray(
               R"([{"t":"v","m":["subscript",{"type":"textColor","attrs":{"color":"#a1b2c3"}},)"
               R"({"type":"highlight","attrs":{"color":"#ffee00"}},{"type":"fontFamily","attrs":{"family":"handwritten"}},)"
               R"({"type":"fontSize","attrs":{"size":20}}]}])")
        << "<sub><span style=\"font-size:20pt\"><span style=\"font-family:Noteworthy, 'Bradley Hand', 'Segoe "
           "Print', cursive\"><mark style=\"background-color:#FFEE00\"><span "
           "style=\"color:#A1B2C3\">v</span></mark></span></span></sub>";
    QTest::newRow("superscript wins over subscript")
        << QByteArray(R"([{"t":"2","m":["subscript","superscript"]}])") << "<sup>2</sup>";
    // The last value begins with six valid digits and then goes on, so the check has to cover the
    // whole value and not just its start. A refused colour costs only the span; the letters stay
    // and join up as "abcd".
    QTest::newRow("colours that are not six hex digits")
        << QByteArray(
               R"([{"t":"a","m":[{"type":"textColor","attrs":{"color":"#abc"}}]},)"
               R"({"t":"b","m":[{"type":"textColor","attrs":{"color":"red"}}]},)"
               R"({"t":"c","m":[{"type":"highlight","attrs":{"color":"#12345g"}}]},)"
               R"({"t":"d","m":[{"type":"textColor","attrs":{"color":"#123456\" onmouseover=\"x"}}]}])")
        << "abcd";
    QTest::newRow("unknown family")
        << QByteArray(R"([{"t":"f","m":[{"type":"fontFamily","attrs":{"family":"comic"}}]}])") << "f";
    // A refused link loses its element but keeps its text. The scheme is matched without regard to
    // case, an https address with a space in it is refused too, and a link without attributes
    // counts as refused. The j delimiters are needed because the JSON contains )" which would end
    // a plain raw string.
    QTest::newRow("refused link schemes")
        << QByteArray(R"j([{"t":"a","m":[{"type":"link","attrs":{"href":"javascript:alert(1)"}}]},)j"
                      R"j({"t":"b","m":[{"type":"link","attrs":{"href":"JAVASCRIPT:alert(1)"}}]},)j"
                      R"({"t":"c","m":[{"type":"link","attrs":{"href":"data:text/html,<b>"}}]},)"
                      R"({"t":"d","m":[{"type":"link","attrs":{"href":"https://a.example/ x"}}]},)"
                      R"({"t":"e","m":[{"type":"link"}]}])")
        << "abcde";
    QTest::newRow("note link")
        << QByteArray(
               R"([{"t":"n","m":[{"type":"link","attrs":{"href":"velmora://note/01890a5d-ac96-774b-bcce-b302099a8057"}}]}])")
        << "<a href=\"velmora://note/01890a5d-ac96-774b-bcce-b302099a8057\">n</a>";
    QTest::newRow("quotes and markup in text") << QByteArray(R"([{"t":"\"'<script>&","m":["bold"]}])")
                                               << "<strong>&quot;&#39;&lt;script&gt;&amp;</strong>";
}

void TestHtmlInline::writesRuns()
{
    QFETCH(QByteArray, runs);
    QFETCH(QString, html);
    // A block without a "k" key is a paragraph, which is where the surrounding <p> comes from.
    QCOMPARE(clipboard("[{\"runs\":" + runs + "}]"), "<p>" + html + "</p>");
}

// The same stored size 14 is written relative to the root size in a document fragment, with 12
// counting as 1rem, and as plain 14pt on the clipboard.
void TestHtmlInline::fontSizesByForm()
{
    const QByteArray json =
        R"({"type":"paragraph","content":[{"type":"text","text":"s","marks":)"
        R"([{"type":"fontSize","attrs":{"size":14}},{"type":"fontFamily","attrs":{"family":"serif"}}]}]})";
    const auto node = velm::doc::parseBytes(R"({"type":"doc","content":[)" + json + "]}").document;
    QVERIFY(node);
    QCOMPARE(
        velm::html::documentFragment(node->content),
        QString(
            "<p><span style=\"font-size:calc(14rem / 12)\"><span style=\"font-family:ui-serif, 'New York', "
            "Georgia, serif\">s</span></span></p>"));
    const velm::blocks::BlockList blocks = velm::blocks::fromDocument(*node);
    QCOMPARE(velm::html::clipboardFragment(blocks, {}),
             kMeta +
                 "<p><span style=\"font-size:14pt\"><span style=\"font-family:ui-serif, 'New York', Georgia, "
                 "serif\">s</span></span></p>");
}

void TestHtmlInline::writesStepLists_data()
{
    QTest::addColumn<QByteArray>("diagram");
    QTest::addColumn<QString>("html");

    QTest::newRow("down, plain step with an id, last step has no flow")
        << QByteArray(
               R"({"type":"processDiagram","attrs":{"direction":"down"},"content":[)"
               R"({"type":"processStep","attrs":{"id":"s1"},"content":[{"type":"text","text":"One"}]}]})")
        << "<ol data-type=\"process-diagram\" data-direction=\"down\"><li data-id=\"s1\">One</li></ol>";
    // Targets in the flow text are step numbers counted from 1: "b" is the second step, so "→ 2",
    // while the link from "a" to itself reads "→ back to 1". An empty link list differs from a
    // missing one: step "b" gets data-links="[]" and "(end)", the third step gets neither. The
    // keys inside data-links are sorted, so label precedes to.
    QTest::newRow("right writes no direction; every attribute; lines and ampersand")
        << QByteArray(
               R"({"type":"processDiagram","attrs":{"direction":"right"},"content":[)"
               R"({"type":"processStep","attrs":{"id":"a","shape":"decision","color":"red","filled":true,)"
               R"("links":[{"to":"b","label":"say \"yes\""},{"to":"a"}],)"
               R"("note":"velmora://note/01890a5d-ac96-774b-bcce-b302099a8057"},)"
               R"("content":[{"type":"text","text":"Ask & wait\nthen"}]},)"
               R"({"type":"processStep","attrs":{"id":"b","links":[]}},{"type":"processStep"}]})")
        << "<ol data-type=\"process-diagram\"><li data-id=\"a\" data-shape=\"decision\" data-color=\"red\" "
           "data-filled=\"true\" data-links=\"[{&quot;label&quot;:&quot;say "
           "\\&quot;yes\\&quot;&quot;,&quot;to&quot;:"
           "&quot;b&quot;},{&quot;to&quot;:&quot;a&quot;}]\" data-note=\"velmora://note/"
           "01890a5d-ac96-774b-bcce-b302099a8057\">Ask &amp; wait<br>then<span data-type=\"process-flow\"> "
           "(say &quot;yes&quot; → 2; → back to 1)</span></li><li data-id=\"b\" data-links=\"[]\">"
           "<span data-type=\"process-flow\"> (end)</span></li><li></li></ol>";
    // Values that do not pass are left out whole rather than escaped; the id fails here on its
    // space. The step itself is still written.
    QTest::newRow("unknown colour and broken ids are not written")
        << QByteArray(
               R"({"type":"processDiagram","content":[{"type":"processStep","attrs":{"color":"x\" onclick=\"y",)"
               R"("id":"bad id","shape":"Weird\"<"}}]})")
        << "<ol data-type=\"process-diagram\"><li></li></ol>";
    QTest::newRow("no steps become one empty step") << QByteArray(R"({"type":"processDiagram","content":[]})")
                                                    << "<ol data-type=\"process-diagram\"><li></li></ol>";
}

void TestHtmlInline::writesStepLists()
{
    QFETCH(QByteArray, diagram);
    QFETCH(QString, html);
    QCOMPARE(clipboard("[{\"k\":\"node\",\"node\":" + diagram + "}]"), html);
}

VELM_TEST_GUILESS_MAIN(TestHtmlInline)

#include "tst_htmlinline.moc"

} // namespace tst_htmlinline

/*
 * Pushes malformed and oversized HTML through the fragment, document, ENEX and clip-article
 * importers and requires documentProblem to report an empty string for each result. One data table
 * supplies the inputs, and a single test slot runs each row through the four importers in turn.
 * The image resolvers and media hooks answer with the same fixed image node, so those paths yield
 * content and not just dropped elements. No row states which blocks it expects: a row fails on a
 * crash or on a result that makes no valid document.
 */
#include "importing/html/importer.h"

#include "blockdescription.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_htmlhostile {

// The shapes of the HTML import fuzz target's seeds (tables, nested tables, diagrams, ENEX
// content) through every entry: whatever comes out makes a document the parser accepts.
class TestHtmlHostile : public QObject {
    Q_OBJECT

private slots:
    void entries_data();
    void entries();
};

void TestHtmlHostile::entries_data()
{
    QTest::addColumn<QString>("html");
    // Spans arrive as "2 ", "+3" and "x", formulas in both A1 and R[-1]C form, and the list items
    // are left open.
    QTest::newRow("seed 1") << QStringLiteral("<table><caption>C</caption>x<tr><th colspan=\"2 \">H</th><th rowspan=\"+3\">R</th></tr><tr><td align=\"right\">1</td><td data-formula=\"=A2*2\">2</td></tr><tr><td data-sheets-formula=\"=R[-1]C+1\">3</td><td colspan=\"x\"><ul><li>a<li>b</ul></td></tr></table>");
    QTest::newRow("seed 2") << QStringLiteral("<table><td>no row<td colspan=\"5000\">wide<tr><td colspan=\"60\">a<td colspan=\"50\">b<td><pre class=\"language-js\">code\n</pre><h1>h</h1><blockquote>q</blockquote><img src=\"i.png\"></table>");
    // No table, row or cell is closed at the end of the input except the innermost, so the
    // importer has to finish them itself.
    QTest::newRow("seed 3") << QStringLiteral("<table><tr><td>a<table><tr><td>b<table><td>c</table></td></tr></table>d<tr><td>e");
    QTest::newRow("seed 4") << QStringLiteral("<table><table><tr><td>x</td></tr></table><tr><td><table></td></tr><hr></table>after");
    // The links of "a" mix a labelled link with an escaped control character, a link back to "a"
    // itself and a bare number; a later item has links that are not JSON at all.
    QTest::newRow("seed 5") << QStringLiteral("<ol data-type=\"process-diagram\" data-direction=\"down\">intro<li data-id=\"a\" data-shape=\"decision\" data-color=\"blue\" data-filled=\"true\" data-links='[{\"to\":\"b\",\"label\":\"yes\\u0001\"},{\"to\":\"a\"},1]'>A<br>B<span data-type=\"process-flow\">flow</span></li><li data-id=\"b\" data-shape=\"end\" data-links=\"[]\" data-note=\"velmora://note/018f0000-0000-7000-8000-000000000001\">End</li><li data-color=\"red\"></li><li data-links=\"x\"><ol data-type=\"process-diagram\"><li>inner</li></ol></li></ol>");
    QTest::newRow("seed 6") << QStringLiteral("<table><tr><td><ol data-type=\"process-diagram\"><li>in a table</li></ol></td></tr></table><ol data-type=\"process-diagram\"><li data-id=\"a\" data-links=\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]\">");
    QTest::newRow("seed 7") << QStringLiteral("<en-note><div>a<en-media hash=\"i1\" type=\"image/png\"/>b<en-media hash=\"p1\"/><en-media hash=\"zz\"/></div><ul><li><en-todo checked=\"TRUE\"/>done</li><li>x<en-todo/>y</li></ul><div><en-todo/>a <en-todo checked=\"true\"/>b</div><en-crypt hint=\"h\">U2FsdGVk</en-crypt><en-crypt hint=\"\">x</en-crypt><div style=\"--en-codeblock:true\"><div>int a;</div><div>b&nbsp;<br/>c</div></div><div style=\"-en-codeblock: true\"><p>q</p></div><div style=\"--en-task-group:true;--en-id:g1\"></div></en-note>");
    QTest::newRow("seed 8") << QStringLiteral("<en-note><table><tr><td><en-todo/>t<en-media hash=\"i2\"/><en-crypt>c</en-crypt><div style=\"--en-task-group:true;--en-id:g2\"/></td></tr></table><en-todo/></en-note>");
    // The 600 repeats open three elements each and close none, 1800 in all, far beyond the 512
    // open elements after which further opening tags are ignored.
    QTest::newRow("deep tables") << QStringLiteral("<table><tr><td>").repeated(600) + QStringLiteral("x");
    // Each of the 300 diagrams uses the step id "a" again and leaves its item for the list end to
    // close.
    QTest::newRow("many diagrams") << QStringLiteral("<ol data-type=\"process-diagram\"><li data-id=\"a\">x</ol>").repeated(300);
    // Taken literally, 1200 cells of 1000 by 1000 would fill 1.2 billion grid positions, so spans
    // must not be expanded as written.
    QTest::newRow("spans everywhere")
        << QStringLiteral("<table>") + QStringLiteral("<tr><td colspan=\"1000\" rowspan=\"1000\" data-sheets-formula=\"=R[-1]C\">x</td></tr>").repeated(1200);
}

void TestHtmlHostile::entries()
{
    QFETCH(QString, html);
    const auto image = [] {
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                           {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), QStringLiteral("r1")}}}};
    };
    // The hooks capture local lambdas by reference and so must not outlive this function.
    velm::html::EnexHooks hooks;
    hooks.media = [&](const velm::html::Attributes &) -> std::optional<QJsonObject> { return image(); };
    // The second node takes its type from the group id, such as "g1", so the hook also hands over
    // something that is no known node.
    hooks.tasks = [&](const QString &id) {
        return QList<QJsonObject>{image(), QJsonObject{{QStringLiteral("type"), id}}};
    };
    velm::html::ImportOptions options = countingOptions();
    options.imageResolver = [&](const velm::html::PastedImage &) {
        velm::html::ImageOutcome outcome;
        outcome.node = image();
        return outcome;
    };
    const velm::blocks::BlockList pasted = velm::html::importFragment(html, options);
    QCOMPARE(documentProblem(pasted), QString());
    // Table blocks are put together without the reader; the reader gives back the same node.
    for (const velm::blocks::Block &block : pasted)
        if (block.objectType() == QLatin1String("table"))
            QCOMPARE(velm::html::validNode(block.node.toObject()), std::optional(block.node.toObject()));
    // The image callback answers for whatever source it is given, while no link callback is
    // passed.
    QCOMPARE(documentProblem(velm::html::importDocument(
                 html, [&](const QString &) -> std::optional<QJsonObject> { return image(); }, {})),
             QString());
    QCOMPARE(documentProblem(velm::html::importEnexContent(html, hooks, countingOptions())), QString());
    QCOMPARE(documentProblem(velm::html::importClipArticle(html, hooks.media)), QString());
}

VELM_TEST_GUILESS_MAIN(TestHtmlHostile)

#include "tst_htmlhostile.moc"

} // namespace tst_htmlhostile

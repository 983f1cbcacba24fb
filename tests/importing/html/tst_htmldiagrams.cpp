/*
 * Checks how ordered lists marked as process diagrams are imported, by comparing a text
 * description of the resulting blocks with the expected one. Most cases are table rows that pass
 * through importFragment(), describeBlocks() and documentProblem(). The step limit is read
 * straight from the block's JSON, because 100 steps would be unwieldy as a description. Link
 * labels and deeply nested link JSON are tested by calling the helper functions directly, and
 * labels also go through the markup.
 */
#include "importing/html/diagrams.h"
#include "importing/html/importer.h"

#include "blockdescription.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace tst_htmldiagrams {

using velm::blocks::BlockList;

namespace {

// The attributes follow the closing quote of data-type directly, so a non-empty value must begin
// with a space, as in " data-direction=\"down\"".
QString diagram(const QString &items, const QString &attributes = QString())
{
    // Both values go into one arg() call, which replaces them in a single pass. With two chained
    // calls a "%2" inside the attributes would be taken for the place of the items.
    return QStringLiteral("<ol data-type=\"process-diagram\"%1>%2</ol>").arg(attributes, items);
}

} // namespace

class TestHtmlDiagrams : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in order of declaration. A slot ending in _data is not a test
    // of its own; it fills the table for the slot with the same name.
    void diagrams_data();
    void diagrams();
    void stepLimit();
    void linkLabels_data();
    void linkLabels();
    void deepLinksJson();
};

void TestHtmlDiagrams::diagrams_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");

    // In the expected text, steps are separated by " / ", and each is its attributes as JSON, if
    // it has some, then a colon and its text.
    QTest::newRow("three steps") << diagram("<li>A</li><li>B</li><li>C</li>")
                                 << "processDiagram{:A / :B / :C}";
    QTest::newRow("down") << diagram("<li>A</li>", " data-direction=\"down\"")
                          << "processDiagram(down){:A}";
    // Text in front of the first li is not lost but becomes a step of its own; the next row shows
    // that blank text does not.
    QTest::newRow("text before the first step") << diagram("Intro <li>A</li>")
                                                 << "processDiagram{:Intro / :A}";
    QTest::newRow("blank text before the first step") << diagram("  <li>A</li>")
                                                       << "processDiagram{:A}";
    // Color and fill alone do not keep a step without text, whereas a shape does, as the next row
    // shows.
    QTest::newRow("color-only step is dropped")
        << diagram("<li>A</li><li data-color=\"red\" data-filled=\"true\"></li>") << "processDiagram{:A}";
    QTest::newRow("shape-only step stays")
        << diagram("<li data-shape=\"decision\"></li>") << "processDiagram{{\"shape\":\"decision\"}:}";
    QTest::newRow("palette color and fill")
        << diagram("<li data-color=\"teal\" data-filled=\"true\">A</li>")
        << "processDiagram{{\"color\":\"teal\",\"filled\":true}:A}";
    QTest::newRow("Blue is no color") << diagram("<li data-color=\"Blue\">A</li>") << "processDiagram{:A}";
    // The first step with an id keeps it, so B loses its "a". The second link to "a" is dropped as
    // a duplicate. The link to "b" points to a step further down, so targets can be judged only
    // once all steps are known.
    QTest::newRow("repeated ids")
        << diagram("<li data-id=\"a\" data-links='[{\"to\":\"a\"},{\"to\":\"a\"},{\"to\":\"b\"}]'>A</li>"
                   "<li data-id=\"a\">B</li><li data-id=\"b\">C</li>")
        << "processDiagram{{\"id\":\"a\",\"links\":[{\"to\":\"a\"},{\"to\":\"b\"}]}:A / :B / {\"id\":\"b\"}:C}";
    // Bad values cost the attribute, not the step: an id with a space, an empty id and unknown
    // shapes vanish while A and B remain.
    QTest::newRow("invalid id and shape")
        << diagram("<li data-id=\"a b\" data-shape=\"Decision\">A</li><li data-id=\"\" data-shape=\"x-y\">B</li>")
        << "processDiagram{:A / :B}";
    // No step has the id "z", so that link goes, but a step may link to itself. QJsonObject sorts
    // its keys, which is why "label" is written before "to".
    QTest::newRow("dangling link dropped")
        << diagram("<li data-id=\"a\" data-links='[{\"to\":\"z\"},{\"to\":\"a\",\"label\":\"yes\"}]'>A</li>")
        << "processDiagram{{\"id\":\"a\",\"links\":[{\"label\":\"yes\",\"to\":\"a\"}]}:A}";
    // The first eight links survive in their order. Step i loses its incoming link but stays in
    // the diagram.
    QTest::newRow("nine links keep eight")
        << diagram("<li data-id=\"s\" data-links='[{\"to\":\"a\"},{\"to\":\"b\"},{\"to\":\"c\"},{\"to\":\"d\"},"
                   "{\"to\":\"e\"},{\"to\":\"f\"},{\"to\":\"g\"},{\"to\":\"h\"},{\"to\":\"i\"}]'>S</li>"
                   "<li data-id=\"a\">a</li><li data-id=\"b\">b</li><li data-id=\"c\">c</li><li data-id=\"d\">d</li>"
                   "<li data-id=\"e\">e</li><li data-id=\"f\">f</li><li data-id=\"g\">g</li><li data-id=\"h\">h</li>"
                   "<li data-id=\"i\">i</li>")
        << "processDiagram{{\"id\":\"s\",\"links\":[{\"to\":\"a\"},{\"to\":\"b\"},{\"to\":\"c\"},{\"to\":\"d\"},"
           "{\"to\":\"e\"},{\"to\":\"f\"},{\"to\":\"g\"},{\"to\":\"h\"}]}:S / {\"id\":\"a\"}:a / {\"id\":\"b\"}:b / "
           "{\"id\":\"c\"}:c / {\"id\":\"d\"}:d / {\"id\":\"e\"}:e / {\"id\":\"f\"}:f / {\"id\":\"g\"}:g / "
           "{\"id\":\"h\"}:h / {\"id\":\"i\"}:i}";
    QTest::newRow("end step has no links")
        << diagram("<li data-id=\"a\" data-shape=\"end\" data-links='[{\"to\":\"a\"}]'>A</li>")
        << "processDiagram{{\"id\":\"a\",\"shape\":\"end\"}:A}";
    // An empty array is kept as an empty list, which is different from having no links attribute.
    // The next two rows show that unreadable JSON and JSON that is not an array give no attribute.
    QTest::newRow("links empty array") << diagram("<li data-links=\"[]\">A</li>")
                                       << "processDiagram{{\"links\":[]}:A}";
    QTest::newRow("links x") << diagram("<li data-links=\"x\">A</li>") << "processDiagram{:A}";
    QTest::newRow("links not an array") << diagram("<li data-links='{\"to\":\"a\"}'>A</li>")
                                        << "processDiagram{:A}";
    // The number 1 and the link with a numeric target are dropped. A numeric label costs only the
    // label, so the link to "a" remains.
    QTest::newRow("links with strange elements")
        << diagram("<li data-id=\"a\" data-links='[1,{\"to\":2},{\"to\":\"a\",\"label\":3}]'>A</li>")
        << "processDiagram{{\"id\":\"a\",\"links\":[{\"to\":\"a\"}]}:A}";
    QTest::newRow("note link kept")
        << diagram("<li data-note=\"velmora://note/018f0000-0000-7000-8000-000000000001\">A</li>")
        << "processDiagram{{\"note\":\"velmora://note/018f0000-0000-7000-8000-000000000001\"}:A}";
    QTest::newRow("bad note link dropped") << diagram("<li data-note=\"https://example.com/\">A</li>")
                                           << "processDiagram{:A}";
    // A br between texts becomes a newline, while one at the end of the step adds nothing.
    QTest::newRow("line break inside and at the end")
        << diagram("<li>A<br>B<br></li>") << "processDiagram{:A\nB}";
    QTest::newRow("marks dropped, spaces trimmed") << diagram("<li>  <b>A</b>  b </li>")
                                                   << "processDiagram{:A b}";
    // The process-flow span is left out of the step text, so "then B" must not turn up in the
    // result.
    QTest::newRow("flow outline hidden")
        << diagram("<li data-id=\"a\">A<span data-type=\"process-flow\">then B</span></li>")
        << "processDiagram{{\"id\":\"a\"}:A}";
    QTest::newRow("unclosed diagram") << "<ol data-type=\"process-diagram\"><li>A<li>B"
                                      << "processDiagram{:A / :B}";
    // A diagram has at least one step, so an empty list still yields a single empty one.
    QTest::newRow("empty diagram") << diagram("") << "processDiagram{:}";
    QTest::newRow("empty step only") << diagram("<li></li>") << "processDiagram{:}";
    QTest::newRow("diagram in a table is a list")
        << "<table><tr><td>" + diagram("<li>A</li>") + "</td></tr></table>" << "table{orderedList[listItem[A]]}";
    QTest::newRow("second diagram inside is a list")
        << diagram("<li>A" + diagram("<li>B</li>") + "</li><li>C</li>") << "p:A ; processDiagram{:B} ; o1 p:C";
    QTest::newRow("text around") << "<p>x</p>" + diagram("<li>A</li>") + "<p>y</p>"
                                 << "p:x ; processDiagram{:A} ; p:y";
    QTest::newRow("diagram in a list item") << "<ul><li>x" + diagram("<li>A</li>") + "</li></ul>"
                                            << "b1 p:x ; b1 +processDiagram{:A}";
}

void TestHtmlDiagrams::diagrams()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    const BlockList blocks = velm::html::importFragment(html, countingOptions());
    QCOMPARE(describeBlocks(blocks), expected);
    QCOMPARE(documentProblem(blocks), QString());
}

// Numbers the items from 1, so a step's text tells its position: the last kept step reading "100"
// proves that the cut is made at the end of the list.
void TestHtmlDiagrams::stepLimit()
{
    QString items;
    for (int i = 1; i <= 101; ++i)
        items += QStringLiteral("<li>%1</li>").arg(i);
    const BlockList blocks = velm::html::importFragment(diagram(items), countingOptions());
    // QCOMPARE leaves the function when it fails, so this check also guards the blocks[0] access
    // below.
    QCOMPARE(blocks.size(), std::size_t(1));
    const QJsonArray steps = blocks[0].node.toObject().value(QLatin1String("content")).toArray();
    QCOMPARE(steps.size(), 100);
    QCOMPARE(steps.last().toObject().value(QLatin1String("content")).toArray().first().toObject()
                 .value(QLatin1String("text")).toString(),
             QStringLiteral("100"));
}

void TestHtmlDiagrams::linkLabels_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("expected");
    QTest::newRow("100 letters cut to 80") << QString(100, QLatin1Char('a')) << QString(80, QLatin1Char('a'));
    QTest::newRow("tab becomes a space") << "a\tb" << "a b";
    // Control characters are replaced one for one and the result is not trimmed, so two of them
    // give a label of two spaces and not a missing label.
    QTest::newRow("only control characters") << "\x01\x02" << "  ";
    QTest::newRow("separator") << QString::fromUtf16(u"a\u2028b") << "a b";
    // The emoji takes two UTF-16 units, so the label has 81. Cutting at 80 would leave half a
    // surrogate pair, so the cut falls back to 79.
    QTest::newRow("pair not split") << QString(79, QLatin1Char('a')) + QString::fromUtf16(u"\U0001F600")
                                    << QString(79, QLatin1Char('a'));
}

void TestHtmlDiagrams::linkLabels()
{
    QFETCH(QString, label);
    QFETCH(QString, expected);
    QCOMPARE(velm::html::linkLabel(label), std::optional<QString>(expected));
    // A null string and an absent label both count as no label.
    QCOMPARE(velm::html::linkLabel(QString()), std::nullopt);
    QCOMPARE(velm::html::linkLabel(std::nullopt), std::nullopt);

    // Through the markup as well: the label comes back cleaned.
    const QJsonObject link{{QStringLiteral("to"), QStringLiteral("a")}, {QStringLiteral("label"), label}};
    // The JSON goes into a double-quoted attribute, so its quotes must be escaped or the first one
    // would end the value. Control characters are already JSON escapes at this point.
    const QString links = QString::fromUtf8(QJsonDocument(QJsonArray{link}).toJson(QJsonDocument::Compact))
                              .toHtmlEscaped();
    const BlockList blocks = velm::html::importFragment(
        diagram(QStringLiteral("<li data-id=\"a\" data-links=\"%1\">A</li>").arg(links)), countingOptions());
    QCOMPARE(blocks.size(), std::size_t(1));
    const QJsonObject step = blocks[0].node.toObject().value(QLatin1String("content")).toArray().first().toObject();
    QCOMPARE(step.value(QLatin1String("attrs")).toObject().value(QLatin1String("links")).toArray().first()
                 .toObject().value(QLatin1String("label")).toString(),
             expected);
}

void TestHtmlDiagrams::deepLinksJson()
{
    // Nesting past the JSON reader's limit is no list of links at all.
    const QString deep = QString(300, QLatin1Char('[')) + QString(300, QLatin1Char(']'));
    QVERIFY(!velm::html::processStepOf({{QStringLiteral("data-links"), deep}}).links);
    // A hundred levels can still be read. The outer array's single element is an array and not a
    // link, so the list is present but empty, unlike the missing one above.
    const QString shallow = QString(100, QLatin1Char('[')) + QString(100, QLatin1Char(']'));
    QCOMPARE(velm::html::processStepOf({{QStringLiteral("data-links"), shallow}}).links,
             std::optional<QList<velm::html::ProcessLink>>(QList<velm::html::ProcessLink>{}));
}

VELM_TEST_GUILESS_MAIN(TestHtmlDiagrams)

#include "tst_htmldiagrams.moc"

} // namespace tst_htmldiagrams

/*
 * Checks fromMermaid(), which turns Mermaid flowchart text into a process diagram or refuses the
 * whole text. Most tests are tables of small inputs, compared through told(), which writes a
 * diagram as one line so that a mismatch can be read in the test output. The others go the
 * opposite way, exporting diagrams with mermaid() and reading them back, or build very long or
 * repetitive texts. Exports are compared with mermaidReadBack(), not with the diagram itself,
 * because some details are not kept by the format.
 */
#include "diagrams.h"

#include "document/ids.h"
#include "process/mermaid.h"
#include "process/model.h"
#include "process/starters.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

namespace tst_mermaidimport {

using velm::process::Diagram;
using velm::process::Direction;
using velm::process::Link;
using velm::process::Step;
using velm::process::fromMermaid;

namespace {

// A diagram told in one line per step: "text|shape|color|filled|id|links", links as
// "to:label" joined by ",", nothing for absent links and "!" for an empty list; then the direction.
QString told(const std::optional<Diagram> &diagram)
{
    // A refusal is told as a word of its own, so a table can expect it in the same column as a
    // diagram.
    if (!diagram)
        return QStringLiteral("nothing");
    QStringList lines;
    for (const Step &step : diagram->steps) {
        QString links;
        // Absent links leave the field blank and an empty list gives "!", as one lets the flow run
        // on and the other stops it. A link without a label is written "C", one with an empty
        // label "C:".
        if (step.links) {
            QStringList parts;
            for (const Link &link : *step.links)
                parts << link.to + (link.label ? u':' + *link.label : QString());
            links = parts.isEmpty() ? QStringLiteral("!") : parts.join(u',');
        }
        // For example, a decision "Ok?" with two ways reads "Ok?|decision||||C:yes,A:no": colour,
        // fill and id are blank. Notes are not told, an absent id looks like an empty one, and
        // bars inside a text are not escaped, so equal lines do not prove equal diagrams.
        lines << QStringList{step.text,          step.shape, step.color, step.filled ? "filled" : "",
                             step.id.value_or(""), links}
                     .join(u'|');
    }
    lines << (diagram->direction == Direction::down ? QStringLiteral("down") : QStringLiteral("right"));
    return lines.join(QStringLiteral(" ; "));
}

// chainOf(3) gives "n1 --> n2 --> n3" under the header. The names are distinct, so the argument is
// the number of nodes the reader has to count.
QString chainOf(int nodes)
{
    QStringList parts;
    for (int i = 1; i <= nodes; ++i)
        parts << QStringLiteral("n%1").arg(i);
    return QStringLiteral("flowchart LR\n") + parts.join(QStringLiteral(" --> "));
}

} // namespace

// Qt Test pairs a slot with its table by name and runs it once per row, so a slot and its _data
// twin have to be renamed together, and the names in QFETCH have to match the columns.
class TestMermaidImport : public QObject {
    Q_OBJECT
private slots:
    void headers_data();
    void headers();
    void statements_data();
    void statements();
    void brackets_data();
    void brackets();
    void labels_data();
    void labels();
    void styles_data();
    void styles();
    void stepComments_data();
    void stepComments();
    void handWritten_data();
    void handWritten();
    void limits_data();
    void limits();
    void exportReadsBack();
    void graveAccentsAreText_data();
    void graveAccentsAreText();
    void longLinesStayLinear();
    void repeatedArrowsCountOnce();
};

// A diagram keeps just two directions, so RL reads like LR and BT like TD. Refused headers expect
// "nothing".
void TestMermaidImport::headers_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("direction");
    QTest::newRow("flowchart LR") << "flowchart LR" << "right";
    QTest::newRow("graph RL") << "graph RL" << "right";
    QTest::newRow("flowchart TB") << "flowchart TB" << "down";
    QTest::newRow("graph TD;") << "graph TD;" << "down";
    QTest::newRow("BT with tab") << "flowchart\tBT" << "down";
    QTest::newRow("alone") << "flowchart" << "nothing";
    QTest::newRow("no blank") << "flowchartLR" << "nothing";
    QTest::newRow("lower case") << "flowchart lr" << "nothing";
    QTest::newRow("longer code") << "flowchart TDX" << "nothing";
    // A semicolon may close the header, as in "graph TD;", but a statement may not follow it on
    // the same line.
    QTest::newRow("statement after") << "flowchart TD; x" << "nothing";
    QTest::newRow("other diagram") << "sequenceDiagram" << "nothing";
}

void TestMermaidImport::headers()
{
    QFETCH(QString, header);
    QFETCH(QString, direction);
    // The comment and the blank line in front show in every row that the header need not come
    // first. The node A is needed because a header without nodes is refused, which would hide the
    // direction.
    const std::optional<Diagram> d = fromMermaid("%% a comment first\n\n" + header + "\nA");
    QCOMPARE(d ? (d->direction == Direction::down ? QStringLiteral("down") : QStringLiteral("right")) : "nothing",
             direction);
}

void TestMermaidImport::statements_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("expected");
    // The single way of A leads to the next step without a label, so it is told as absent links,
    // and B as the last step needs no list either.
    const QString chain = "A|process|||| ; B|process|||| ; right";
    QTest::newRow("no blanks") << "A-->B" << chain;
    QTest::newRow("blanks") << "A --> B" << chain;
    QTest::newRow("blank before only") << "A -->B" << chain;
    // C has no way out but is not the last step. Its empty list, told as "!", keeps the flow from
    // running on into D.
    QTest::newRow("chain and second statement")
        << "A --> B --> C; D" << "A|process|||| ; B|process|||| ; C|process||||! ; D|process|||| ; right";
    // One semicolon separates statements or ends one; a second leaves an empty statement, which is
    // refused.
    QTest::newRow("double semicolon") << "A --> B;;" << "nothing";
    QTest::newRow("blank before bracket") << "A [x]" << "nothing";
    // A statement the reader does not know makes it refuse the whole text; the valid arrow before
    // it is not returned as a partial diagram.
    QTest::newRow("click") << "A --> B\nclick A call f" << "nothing";
    QTest::newRow("subgraph") << "subgraph X\nA --> B\nend" << "nothing";
    // As the target of an arrow "end" names a node, although it closes a subgraph in Mermaid.
    QTest::newRow("end alone is a node") << "A --> end" << "A|process|||| ; end|process|||| ; right";
    QTest::newRow("no target") << "A --> " << "nothing";
    QTest::newRow("thick arrow") << "A ==> B" << "nothing";
    QTest::newRow("dotted arrow") << "A -.-> B" << "nothing";
    QTest::newRow("open link") << "A --- B" << "nothing";
    QTest::newRow("ampersand") << "A & B --> C" << "nothing";
    QTest::newRow("class") << "A:::big --> B" << "nothing";
    QTest::newRow("classDef") << "A --> B\nclassDef x fill:#fff" << "nothing";
    QTest::newRow("second header") << "A --> B\nflowchart LR" << "nothing";
    QTest::newRow("only comments") << "%% nothing here" << "nothing";
}

void TestMermaidImport::statements()
{
    QFETCH(QString, body);
    QFETCH(QString, expected);
    // The header ends with a carriage return and line feed here, so the rows also cover Windows
    // line ends. A carriage return inside a label is another matter and is refused, as the limits
    // table shows.
    QCOMPARE(told(fromMermaid("flowchart LR\r\n" + body)), expected);
}

// Circles and stadiums take their shape from their place in the flow, the other brackets from the
// bracket alone.
void TestMermaidImport::brackets_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("alone");
    QTest::addColumn<QString>("between");
    // Alone: no way in or out; between: A --> node --> Z.
    QTest::newRow("circle") << "N((x))" << "start" << "process";
    QTest::newRow("double circle") << "N(((x)))" << "start" << "process";
    QTest::newRow("stadium") << "N([x])" << "start" << "process";
    QTest::newRow("rounded") << "N(x)" << "process" << "process";
    // Double brackets have to be recognised before single ones: taken as a plain rect, N[[x]]
    // would lose its subprocess shape and leave a bracket in the text. The same holds for {{x}}, a
    // process, against {x}, a decision.
    QTest::newRow("subroutine") << "N[[x]]" << "subprocess" << "subprocess";
    QTest::newRow("cylinder") << "N[(x)]" << "database" << "database";
    QTest::newRow("slant") << "N[/x/]" << "inputOutput" << "inputOutput";
    // The doubled backslashes are C++ escapes; the reader sees N[/x\]. Either slant on either side
    // gives the same shape.
    QTest::newRow("slant back") << "N[/x\\]" << "inputOutput" << "inputOutput";
    QTest::newRow("backslash slant") << "N[\\x/]" << "inputOutput" << "inputOutput";
    QTest::newRow("backslash both") << "N[\\x\\]" << "inputOutput" << "inputOutput";
    QTest::newRow("rect") << "N[x]" << "process" << "process";
    QTest::newRow("hexagon") << "N{{x}}" << "process" << "process";
    QTest::newRow("rhombus") << "N{x}" << "decision" << "decision";
    QTest::newRow("flag") << "N>x]" << "process" << "process";
}

void TestMermaidImport::brackets()
{
    QFETCH(QString, node);
    QFETCH(QString, alone);
    QFETCH(QString, between);
    const std::optional<Diagram> single = fromMermaid("flowchart TD\n" + node);
    QVERIFY(single);
    QCOMPARE(single->steps.size(), 1);
    QCOMPARE(single->steps[0].text, QStringLiteral("x"));
    QCOMPARE(single->steps[0].shape, alone);
    // Steps stand in the order in which the text first names them, so the node between A and Z is
    // steps[1].
    const std::optional<Diagram> chain = fromMermaid("flowchart TD\nA --> " + node + " --> Z");
    QVERIFY(chain);
    QCOMPARE(chain->steps[1].shape, between);
    // At the end of a chain a stadium or circle is an end step.
    const std::optional<Diagram> last = fromMermaid("flowchart TD\nA --> " + node);
    QVERIFY(last);
    if (alone == QLatin1String("start"))
        QCOMPARE(last->steps[1].shape, QStringLiteral("end"));
}

// In the text column "nothing" means the line is refused, while an empty string is a real empty
// label. The way column is empty when the way is not looked at, "-" when the step must have no
// link list, and otherwise holds the label expected.
void TestMermaidImport::labels_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("way");
    QTest::newRow("slash in rect") << "A[a/b] --> B" << "a/b" << "";
    QTest::newRow("parenthesis unquoted") << "A[a(b)] --> B" << "nothing" << "";
    QTest::newRow("parenthesis quoted") << "A[\"a(b)\"] --> B" << "a(b)" << "";
    QTest::newRow("empty label") << "A[] --> B" << "" << "";
    // Blanks around an unquoted label are trimmed; the next row shows that quotes keep them.
    QTest::newRow("blanks trimmed") << "A[  x y  ] --> B" << "x y" << "";
    QTest::newRow("quoted blanks kept") << "A[\"  x \"] --> B" << "  x " << "";
    // The closing quote has to touch the bracket, even though blanks are dropped from unquoted
    // labels.
    QTest::newRow("blank after quote") << "A[\"x\" ] --> B" << "nothing" << "";
    QTest::newRow("unclosed quote") << "A[\"x] --> B" << "nothing" << "";
    QTest::newRow("quot entity") << "A[\"#quot;hi#quot;\"] --> B" << "\"hi\"" << "";
    QTest::newRow("number entity") << "A[a#35;b] --> B" << "a#b" << "";
    // 128512 is U+1F600, beyond 16 bits, so the character takes two units in a QString.
    QTest::newRow("emoji entity") << "A[#128512;] --> B" << "\U0001F600" << "";
    // 55296 is 0xD800, the first surrogate and no character of its own. Codes that cannot be
    // turned into a character stay in the text as written and do not refuse the line; the zero,
    // the eight digits and the unknown name below behave alike.
    QTest::newRow("surrogate entity") << "A[#55296;] --> B" << "#55296;" << "";
    QTest::newRow("zero entity") << "A[#0;] --> B" << "#0;" << "";
    QTest::newRow("eight digits") << "A[#12345678;] --> B" << "#12345678;" << "";
    QTest::newRow("unknown name") << "A[#copy;] --> B" << "#copy;" << "";
    // Line breaks have to be found before character codes are decoded, or without looking at the
    // decoded text again. Otherwise "#lt;br>" would become "<br>" and then a line feed, and a step
    // could not hold that text.
    QTest::newRow("lt then br stays") << "A[\"#lt;br>\"] --> B" << "<br>" << "";
    QTest::newRow("br with slash") << "A[\"x<br />y\"] --> B" << "x\ny" << "";
    QTest::newRow("BR") << "A[\"x<BR>y\"] --> B" << "x\ny" << "";
    // A pair of accents around the whole label marks a Markdown string and is dropped. The lone
    // accent in the next row has no partner and stays.
    QTest::newRow("accents dropped") << "A[\"`code`\"] --> B" << "code" << "";
    QTest::newRow("single accent") << "A[\"`\"] --> B" << "`" << "";
    QTest::newRow("bar label") << "A -->|yes| B" << "A" << "yes";
    QTest::newRow("dash label") << "A -- yes --> B" << "A" << "yes";
    // An empty label counts as none, so the way to the next step becomes the implied flow again.
    QTest::newRow("empty bar label") << "A -->|| B" << "A" << "-";
    QTest::newRow("blank dash label") << "A --  --> B" << "A" << "-";
    // The label form with dashes needs a blank before the closing arrow; "A -- yes --> B" above
    // has one.
    QTest::newRow("dash label without blank") << "A -- yes-->B" << "nothing" << "";
    QTest::newRow("nbsp and amp") << "A[\"a#nbsp;#amp;\"] --> B" << "a\u00a0&" << "";
}

void TestMermaidImport::labels()
{
    QFETCH(QString, line);
    QFETCH(QString, text);
    QFETCH(QString, way);
    const std::optional<Diagram> d = fromMermaid("flowchart LR\n" + line);
    if (text == QLatin1String("nothing")) {
        QCOMPARE(told(d), QStringLiteral("nothing"));
        return;
    }
    QVERIFY(d);
    // Just the first step is compared, so a row puts what it tests into A or the way that leaves
    // it.
    QCOMPARE(d->steps[0].text, text);
    if (way.isEmpty())
        return;
    // A labelled way is explicit; an unlabelled one to the next step is the implied flow.
    if (way == QLatin1String("-")) {
        QVERIFY(!d->steps[0].links);
    } else {
        QVERIFY(d->steps[0].links);
        QCOMPARE(d->steps[0].links->at(0).label, std::optional<QString>(way));
        QCOMPARE(d->steps[0].links->at(0).to, QStringLiteral("B"));
    }
}

// The stroke names the colour, and a fill equal to the stroke means filled. Neither the order of
// the two nor the case of the digits matters.
void TestMermaidImport::styles_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("color");
    QTest::addColumn<bool>("filled");
    QTest::newRow("blue filled, case") << "style A stroke:#3b82c4,fill:#3B82C4" << "blue" << true;
    QTest::newRow("blue") << "style A fill:#E8F2FB,stroke:#3B82C4" << "blue" << false;
    // Gray without fill is how a step without colour looks, so it reads as no colour; filled gray
    // in the next row keeps its name.
    QTest::newRow("gray unfilled") << "style A stroke:#7A7F87,fill:#F0F1F3" << "" << false;
    QTest::newRow("gray filled") << "style A stroke:#7A7F87,fill:#7A7F87" << "gray" << true;
    QTest::newRow("fill only") << "style A fill:#E8F2FB" << "" << false;
    QTest::newRow("trailing semicolon") << "style A fill:#3B82C4,stroke:#3B82C4;" << "blue" << true;
    // With a stroke that is no known colour the step stays plain, and an equal fill does not make
    // it filled.
    QTest::newRow("unknown stroke") << "style A stroke:#123456,fill:#123456" << "" << false;
    // No statement names Q, yet the text is still read, and A stays without colour.
    QTest::newRow("other node") << "style Q stroke:#3B82C4" << "" << false;
}

void TestMermaidImport::styles()
{
    QFETCH(QString, style);
    QFETCH(QString, color);
    QFETCH(bool, filled);
    // The blanks before the style line are part of the test: indented statements are read too.
    const std::optional<Diagram> d = fromMermaid("flowchart LR\nA --> B\n  " + style);
    QVERIFY(d);
    QCOMPARE(d->steps[0].color, color);
    QCOMPARE(d->steps[0].filled, filled);
    // Malformed style lines are statements, and fail.
    QCOMPARE(told(fromMermaid("flowchart LR\nA --> B\nstyle A fill:#fff;stroke:#000")), QStringLiteral("nothing"));
    // A style without properties is refused, in contrast to the rows with an unknown stroke, where
    // the line is well formed and just has no effect.
    QCOMPARE(told(fromMermaid("flowchart LR\nA --> B\nstyle A")), QStringLiteral("nothing"));
}

// Comments starting with "velm" carry what Mermaid cannot express, such as ids, shapes and notes.
// As they are comments, a malformed one is passed over, and the expected diagram is then the plain
// chain of A and B; it does not refuse the text as a malformed statement would.
void TestMermaidImport::stepComments_data()
{
    const QString note = velm::ids::noteLink({QStringLiteral("0190a000-0000-7000-8000-000000000001"), QString()});
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("expected");
    // The shape in the comment wins over the one read from the node: a bare A with a way out would
    // be a process.
    QTest::newRow("id and shape") << "  %% velm A id=k2 shape=end" << "A|end|||k2| ; B|process|||| ; right";
    QTest::newRow("no blank after %%") << "%%velm A id=a" << "A|process|||a| ; B|process|||| ; right";
    QTest::newRow("hyphen in node") << "%% velm s-1 id=a" << "A|process|||| ; B|process|||| ; right";
    QTest::newRow("empty value") << "%% velm A id=" << "A|process|||| ; B|process|||| ; right";
    QTest::newRow("capital key") << "%% velm A Shape=end" << "A|process|||| ; B|process|||| ; right";
    QTest::newRow("capital shape") << "%% velm A shape=Gate" << "A|process|||| ; B|process|||| ; right";
    // A shape is taken by its form, not looked up in a list: hexagon stays. "Gate" with a leading
    // capital is turned down above, while parallelGate below, with a capital further on, is
    // accepted.
    QTest::newRow("unknown shape kept") << "%% velm A shape=hexagon" << "A|hexagon|||| ; B|process|||| ; right";
    // The test gives A the label "+", the symbol drawn for this gate. It is not the step's text,
    // so the text field comes back empty.
    QTest::newRow("parallel gate with symbol") << "%% velm A shape=parallelGate"
                                               << "|parallelGate|||| ; B|process|||| ; right";
    // A web address is not a note link, so just the note is dropped and the step stays. The next
    // row shows a link made by noteLink() being kept.
    QTest::newRow("web note dropped") << "%% velm A note=https://example.org" << "A|process|||| ; B|process|||| ; right";
    // told() leaves notes out, so the "note:" prefix tells the test to compare the note field
    // directly.
    QTest::newRow("note kept") << "%% velm A note=" + note << "note:" + note;
    QTest::newRow("no attributes") << "%% velm A" << "A|process|||| ; B|process|||| ; right";
}

void TestMermaidImport::stepComments()
{
    QFETCH(QString, comment);
    QFETCH(QString, expected);
    const QString label = comment.contains("parallelGate") ? QStringLiteral("[\"+\"]") : QString();
    const std::optional<Diagram> d = fromMermaid("flowchart LR\nA" + label + " --> B\n" + comment);
    if (expected.startsWith("note:")) {
        QVERIFY(d);
        QCOMPARE(d->steps[0].note, std::optional<QString>(expected.mid(5)));
        return;
    }
    QCOMPARE(told(d), expected);
    // Makes sure that rows without a valid note, the web address among them, leave none behind.
    if (d)
        QCOMPARE(d->steps[0].note, std::nullopt);
}

void TestMermaidImport::handWritten_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("graph TD chain") << "graph TD\nA --> B\nB --> C"
                                    << "A|process|||| ; B|process|||| ; C|process|||| ; down";
    // The way back from "Ok?" leads into A, so the stadium is a process and not a start. It also
    // makes A a link target, so its id is kept, as is C's; "Ok?" is reached just by the implied
    // flow and loses its id.
    QTest::newRow("begin ok done")
        << "flowchart LR\nA([Begin]) --> B{Ok?}\nB -->|yes| C([Done])\nB -->|no| A"
        << "Begin|process|||A| ; Ok?|decision||||C:yes,A:no ; Done|end|||C| ; right";
    // With nothing leading into A, the same stadium becomes the start step, and its id goes
    // because no link names it.
    QTest::newRow("begin without the way back")
        << "flowchart LR\nA([Begin]) --> B{Ok?}\nB -->|yes| C([Done])"
        << "Begin|start|||| ; Ok?|decision||||C:yes ; Done|end|||C| ; right";
    // The second arrow between the same nodes is ignored together with its label, which leaves the
    // implied flow.
    QTest::newRow("first edge wins") << "flowchart LR\nA --> B\nA -->|late| B" << "A|process|||| ; B|process|||| ; right";
    // The steps come as A, C, B, in order of first mention, and naming C again on the last line
    // adds no second step. C has no way out and B follows it, hence its "!".
    QTest::newRow("dead end stops") << "flowchart LR\nA --> C\nB\nC"
                                    << "A|process|||| ; C|process||||! ; B|process|||| ; right";
    // A has two ways, so its links are written out and the long-named node needs an id. Its name
    // is not used as one; as the second step it gets "s2". The expected strings here are marks for
    // the test, not told diagrams.
    QTest::newRow("forty character id")
        << "flowchart LR\nA --> " + QString(40, u'x') + "\nA --> B" << "forty";
    // The comment gives "s2" to B, so the generated id has to move aside and becomes "s2_2".
    QTest::newRow("forty character id, number taken")
        << "flowchart LR\nA --> " + QString(40, u'x') + "\nA --> B\n%% velm B id=s2" << "forty taken";
}

void TestMermaidImport::handWritten()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const std::optional<Diagram> d = fromMermaid(text);
    if (expected.startsWith("forty")) {
        QVERIFY(d);
        QVERIFY(d->steps[0].links);
        const QString id = d->steps[0].links->at(0).to;
        QCOMPARE(id, expected == "forty" ? QStringLiteral("s2") : QStringLiteral("s2_2"));
        // A generated id has to be set on the step as well as in the link, or the link would lead
        // nowhere.
        QCOMPARE(d->steps[1].id, std::optional<QString>(id));
        return;
    }
    QCOMPARE(told(d), expected);
}

void TestMermaidImport::limits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QString nine = "flowchart LR\n";
    QString eightDistinct = "flowchart LR\n";
    // Both texts have nine arrows out of A. The ninth leads to B9 in one and back to B1 in the
    // other, which shows that the limit of eight counts distinct targets, not arrows.
    for (int i = 1; i <= 9; ++i) {
        nine += QStringLiteral("A --> B%1\n").arg(i);
        eightDistinct += QStringLiteral("A --> B%1\n").arg(i == 9 ? 1 : i);
    }
    QTest::newRow("nine ways") << nine << false;
    QTest::newRow("nine edges, eight targets") << eightDistinct << true;
    QTest::newRow("81-unit label") << "flowchart LR\nA -->|" + QString(81, u'x') + "| B" << false;
    QTest::newRow("80-unit label") << "flowchart LR\nA -->|" + QString(80, u'x') + "| B" << true;
    // A step's text may hold a line break, but the label of a way may not.
    QTest::newRow("br label") << "flowchart LR\nA -->|\"a<br>b\"| B" << false;
    QTest::newRow("100 nodes") << chainOf(100) << true;
    QTest::newRow("101 nodes") << chainOf(101) << false;
    QTest::newRow("header without nodes") << "flowchart LR\n\n%% x" << false;
    QTest::newRow("carriage return in label") << "flowchart LR\nA[\"a\rb\"]" << false;
}

void TestMermaidImport::limits()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QCOMPARE(fromMermaid(text).has_value(), accepted);
}

// The round trip over the starter diagrams, 300 random ones and one with a note. The random
// diagrams come from diagrams.h, where a diagram has up to 12 steps by default.
void TestMermaidImport::exportReadsBack()
{
    QList<Diagram> diagrams;
    for (int index : velm::process::templateIndexes())
        diagrams << velm::process::normalized(velm::process::starterDiagram(index));
    QRandomGenerator random(7071);
    for (int i = 0; i < 300; ++i)
        diagrams << velm::testing::randomDiagram(random);
    Diagram noted = velm::process::defaultDiagram();
    // The default diagram gets a note here so that at least one sample is sure to carry one
    // through the export.
    noted.steps[1].note = velm::ids::noteLink({QStringLiteral("0190a000-0000-7000-8000-000000000001"), QString()});
    diagrams << velm::process::normalized(noted);
    int compared = 0;
    for (const Diagram &diagram : std::as_const(diagrams)) {
        const QString text = velm::process::mermaid(diagram);
        // The reader refuses a carriage return inside a label, so for such a diagram the right
        // outcome is a refusal, and there is nothing to compare.
        bool carriageReturn = false;
        for (const Step &step : diagram.steps)
            carriageReturn = carriageReturn || step.text.contains(u'\r');
        const std::optional<Diagram> back = fromMermaid(text);
        if (carriageReturn) {
            QVERIFY(!back);
            continue;
        }
        QVERIFY2(back, qPrintable(text));
        const Diagram expected = velm::testing::mermaidReadBack(diagram);
        // The comparison covers whole diagrams, while the message is built with told(). If the two
        // told lines look the same, the difference lies in what told() leaves out, such as a note.
        QVERIFY2(*back == expected, qPrintable(text + "\n" + told(*back) + "\n" + told(expected)));
        ++compared;
    }
    // Keeps the test from passing on skipped samples: if too many texts held a carriage return,
    // few diagrams would have been compared.
    QVERIFY(compared > 250);
}

void TestMermaidImport::graveAccentsAreText_data()
{
    // What a step text or way label holds, and how it stands between the double quotes.
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("written");
    QTest::newRow("start") << "`npm ci` first" << "#96;npm ci#96; first";
    QTest::newRow("start only") << "`x and y" << "#96;x and y";
    QTest::newRow("end") << "run make`" << "run make#96;";
    QTest::newRow("both") << "`code`" << "#96;code#96;";
    QTest::newRow("inside") << "a ` b" << "a #96; b";
    QTest::newRow("several") << "``a`b```" << "#96;#96;a#96;b#96;#96;#96;";
    QTest::newRow("alone") << "`" << "#96;";
    QTest::newRow("a fence") << "```" << "#96;#96;#96;";
    // The number sign has to be written as a code too. The text `#96;` becomes #96; for the first
    // accent, #35; for the sign, a plain "96;" and #96; for the last accent. With the sign left as
    // it is, the middle would read back as a third accent.
    QTest::newRow("beside a character code") << "`#96;`" << "#96;#35;96;#96;";
    // The "<" is written as a code so that a literal "<br>" in a text does not come back as a line
    // break.
    QTest::newRow("beside a quote and a break") << "`\"x\"`<br>" << "#96;#quot;x#quot;#96;#lt;br>";
}

void TestMermaidImport::graveAccentsAreText()
{
    // Mermaid reads a quoted label that starts with a grave accent as a Markdown string and
    // refuses it unless it ends with one too; written as a character code, every accent is text
    // to it, and the reader turns the code back into the accent.
    QFETCH(QString, label);
    QFETCH(QString, written);
    Diagram diagram;
    diagram.steps = {velm::testing::step(label, "a"), velm::testing::step("Next", "b")};
    // The label serves as step text and as way label, since the export writes the two in different
    // places. The second way leads from the step to itself, so both steps are link targets.
    diagram.steps[0].links = QList<Link>{{"b", label}, {"a", QStringLiteral("again")}};
    diagram = velm::process::normalized(diagram);
    // Makes sure normalising has left the label alone, as the expected written form is made from
    // the original one.
    QCOMPARE(diagram.steps[0].text, label);

    const QString text = velm::process::mermaid(diagram);
    QVERIFY2(!text.contains(u'`'), qPrintable(text));
    // The export names its nodes by position, s1 and s2, not by the ids a and b given above.
    QVERIFY2(text.contains("s1[\"" + written + "\"]"), qPrintable(text));
    QVERIFY2(text.contains(" -->|\"" + written + "\"| s2"), qPrintable(text));
    const std::optional<Diagram> back = fromMermaid(text);
    QVERIFY2(back, qPrintable(text));
    QCOMPARE(back->steps[0].text, label);
    QCOMPARE(back->steps[0].links->at(0).label, std::optional<QString>(label));
    QVERIFY(*back == velm::testing::mermaidReadBack(diagram));

    // Fenced as "Copy as Mermaid" hands it out, the block ends only at its closing fence.
    const QString block = velm::process::mermaidBlock(diagram);
    // One fence opens the block and one closes it. The label made of three accents would add more
    // if it were written raw.
    QCOMPARE(block.count(QStringLiteral("```")), 2);
    // Cuts the fences off again: the opening line "```mermaid" with its line feed is 3 + 7 + 1 =
    // 11 characters, and the closing fence lies within the last 5. What remains has to read like
    // the plain export.
    QCOMPARE(fromMermaid(block.mid(11, block.size() - 11 - 5)), back);
}

void TestMermaidImport::longLinesStayLinear()
{
    // A megabyte of slant nodes on one line: each label is found by one forward scan. The line
    // fails (too many nodes) without reading past that point.
    QString line = "flowchart LR\n";
    // The names repeat after n89, so with "end" there are 91 nodes, below the limit of 100.
    // Repeated arrows add no ways, so a node has at most two targets and the long line is
    // accepted.
    for (int i = 0; line.size() < 1 << 20; ++i)
        line += QStringLiteral("n%1[/x/] --> ").arg(i % 90);
    // Gives the last arrow its target; a text ending in an arrow would be refused.
    line += "end";
    QCOMPARE(fromMermaid(line).has_value(), true);
    // The opposite case: a label of a million characters without a closing bracket, where the scan
    // reaches the end of the text and finds nothing.
    QString unclosed = "flowchart LR\nA[/" + QString(1 << 20, u'x');
    QVERIFY(!fromMermaid(unclosed));
}

void TestMermaidImport::repeatedArrowsCountOnce()
{
    // Only the first arrow between two nodes makes a way; later ones, whatever their label (an
    // 81-character one included), change nothing. The same arrows written once each read alike.
    const QStringList labels = {QString(), QStringLiteral("Yes"), QStringLiteral("No"), QString(81, u'x')};
    // With six nodes a step can have at most six targets, so the limit of eight ways does not come
    // into play, and the long label is what gets a sample refused.
    QRandomGenerator random(1071);
    int accepted = 0;
    for (int sample = 0; sample < 300; ++sample) {
        QString repeated = QStringLiteral("flowchart TD\n");
        QString once = repeated;
        QSet<QPair<int, int>> written;
        for (int k = 1 + int(random.bounded(16)); k > 0; --k) {
            const int from = int(random.bounded(6));
            const int to = int(random.bounded(6));
            // The long label now and then, so that most samples read.
            const int pick = int(random.bounded(40));
            // One draw in forty picks the 81-character label. The rest spread over no label, "Yes"
            // and "No" by the remainder: a pick of 4 gives 1 and so "Yes".
            const QString &label = labels[pick == 0 ? 3 : pick % 3];
            const QString arrow = label.isEmpty() ? QStringLiteral(" --> ") : QStringLiteral(" -- %1 --> ").arg(label);
            const QString statement = QStringLiteral("n%1%2n%3\n").arg(from).arg(arrow).arg(to);
            repeated += statement;
            // The pair is ordered, so n2 to n4 and n4 to n2 are two arrows. The first of each pair
            // goes into both texts, which keeps the nodes in the same order of first mention.
            if (!written.contains({from, to})) {
                written.insert({from, to});
                once += statement;
            }
        }
        const std::optional<Diagram> read = fromMermaid(repeated);
        // A long label on the first arrow of a pair stands in both texts and refuses both; on a
        // later arrow it is missing from the second text and must not matter in the first.
        QCOMPARE(read.has_value(), fromMermaid(once).has_value());
        if (read) {
            QVERIFY(*read == *fromMermaid(once));
            ++accepted;
        }
    }
    // Samples refused on both sides compare no diagrams, so enough of them have to be read for the
    // test to mean something.
    QVERIFY(accepted > 30);
}

VELM_TEST_MAIN(TestMermaidImport)

#include "tst_mermaidimport.moc"

} // namespace tst_mermaidimport

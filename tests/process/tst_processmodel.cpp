/*
 * Checks how a process diagram is read from a JSON node, normalized, written back, and rendered as
 * an outline, a Mermaid flowchart and a spoken-style description. Qt Test pairs a slot with the
 * "_data" slot of the same name and runs it once per row, so the rows carry the expectations and
 * the paired slot holds the call under test. Reading and normalizing are compared through one
 * compact text form, which makes absent and empty values visible. The remaining slots build
 * diagrams by hand and look at connections, ways and step ids directly. Diagrams are built
 * locally, so the slots share no state and need no order.
 */
#include "diagrams.h"

#include "document/json.h"
#include "process/mermaid.h"
#include "process/model.h"
#include "process/outline.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

namespace tst_processmodel {

using velm::process::Diagram;
using velm::process::Direction;
using velm::process::Link;
using velm::process::Step;

using velm::testing::step;

class TestProcessModel : public QObject {
    Q_OBJECT
private slots:
    void readsTolerantly_data();
    void readsTolerantly();
    void normalizes_data();
    void normalizes();
    void writesNormalizedNode();
    void cleansWayLabels_data();
    void cleansWayLabels();
    void connections();
    void ways();
    void withStepIds();
    void newStepId();
    void shapeVocabulary_data();
    void shapeVocabulary();
    void colorLabels_data();
    void colorLabels();
    void outlineNotes_data();
    void outlineNotes();
    void outlineTexts_data();
    void outlineTexts();
    void writesMermaid_data();
    void writesMermaid();
    void descriptions_data();
    void descriptions();
    void fencesMermaid();
};

// The expected text is the direction, a bar, then per step: text;color;filled;id;shape;links;note.
// A step with nothing set reads ";;0;-;process;-;-": empty text and color, not filled, no id, the
// default shape, no links, no note.
void TestProcessModel::readsTolerantly_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QByteArray>("expected"); // the step fields as a compact summary

    // An unmatched direction falls back to right instead of failing the read; the empty object in
    // the content still counts as a step with defaults.
    QTest::newRow("direction is case-sensitive")
        << QByteArray(R"({"attrs":{"direction":"Down"},"content":[{}]})")
        << QByteArray("right|;;0;-;process;-;-");
    QTest::newRow("down") << QByteArray(R"({"attrs":{"direction":"down"},"content":[{}]})")
                          << QByteArray("down|;;0;-;process;-;-");
    // Values of the wrong type or case fall back one by one: "Blue" becomes no color, the string
    // "true" is not a boolean, and the number 7 gives no id. The step itself survives.
    QTest::newRow("capitalised colour, string filled, numeric id")
        << QByteArray(R"({"content":[{"attrs":{"color":"Blue","filled":"true","id":7}}]})")
        << QByteArray("right|;;0;-;process;-;-");
    // Reading does not validate. The id "a b" and the shape "hexagon" come through unchanged, and
    // the link element 5 becomes a link with an empty target and no label, shown as ":-". Dropping
    // bad ids and links is left to normalizing. The hard break adds nothing to the text, so the
    // pieces join to "Do it".
    QTest::newRow("known colour, text pieces, links")
        << QByteArray(R"({"content":[{"attrs":{"color":"teal","filled":true,"id":"a b","shape":"hexagon",)"
                      R"("links":[{"to":"x","label":"yes"},5],"note":"n"},)"
                      R"("content":[{"type":"text","text":"Do "},{"type":"hardBreak"},{"text":"it"}]}]})")
        << QByteArray("right|Do it;teal;1;a b;hexagon;x:yes,:-;n");
    // A content element that is no object is read as a default step rather than skipped, so the
    // number of steps follows the content array.
    QTest::newRow("element not an object")
        << QByteArray(R"({"content":["step"]})") << QByteArray("right|;;0;-;process;-;-");
}

// Flattens a diagram to one line so that a failed comparison shows the whole state. An absent
// optional is written as "-", whereas a present but empty link list is written as nothing:
// "process;-;-" means no list, "process;;-" an empty one. The two differ in meaning, since without
// a list the flow runs on to the next step and with an empty list it stops.
static QByteArray summary(const Diagram &d)
{
    QByteArray out = d.direction == Direction::down ? "down|" : "right|";
    QStringList steps;
    for (const Step &s : d.steps) {
        QStringList links;
        if (s.links) {
            for (const Link &l : *s.links)
                links.append(l.to + ':' + l.label.value_or("-"));
        }
        steps.append(QStringList{s.text, s.color, s.filled ? "1" : "0", s.id.value_or("-"), s.shape,
                                 s.links ? links.join(',') : "-", s.note.value_or("-")}
                         .join(';'));
    }
    return out + steps.join('/').toUtf8();
}

void TestProcessModel::readsTolerantly()
{
    QFETCH(QByteArray, node);
    QFETCH(QByteArray, expected);
    QCOMPARE(summary(Diagram::fromNode(QJsonDocument::fromJson(node).object())), expected);
}

void TestProcessModel::normalizes_data()
{
    QTest::addColumn<Diagram>("input");
    QTest::addColumn<QByteArray>("expected");

    Diagram dup;
    // The first "s1" keeps its id and the second loses it, so the link from "c" to "s1" has one
    // possible target. "s9" names no step, and its link goes.
    dup.steps = {step("a", "s1"), step("b", "s1"), step("c", "s3")};
    dup.steps[2].links = QList<Link>{{"s1", std::nullopt}, {"s9", std::nullopt}};
    QTest::newRow("duplicate id dropped, link to it leads to the first, unknown target dropped")
        << dup << QByteArray("right|a;;0;s1;process;-;-/b;;0;-;process;-;-/c;;0;s3;process;s1:-;-");

    Diagram bad;
    // An id with a space and one of 33 characters are both dropped. "End" and "Decision" turn into
    // plain process steps because shape names are case-sensitive. The empty link list of the first
    // step must stay empty, not become absent, and the web address is no acceptable note.
    bad.steps = {step("a", "has space", "End"), step("b", QString(33, 'x'), "Decision")};
    bad.steps[0].links = QList<Link>{};
    bad.steps[1].note = QStringLiteral("https://example.com/");
    QTest::newRow("bad ids, capitalised shapes, web note")
        << bad << QByteArray("right|a;;0;-;process;;-/b;;0;-;process;-;-");

    Diagram end;
    // An end step has its link list removed altogether, giving "-" and not an empty field.
    // "hexagon" survives normalizing even though it behaves as a process elsewhere, so a shape
    // this code does not know is not lost on a round trip.
    end.steps = {step("a", "a", "end"), step("b", "b", "hexagon")};
    end.steps[0].links = QList<Link>{{"b", std::nullopt}};
    end.steps[0].note = QStringLiteral("velmora://note/01890a5d-ac96-774b-bcce-b302099a8057#"
                                       "01890a5d-ac96-774b-bcce-b302099a8058");
    QTest::newRow("end step loses its links, note link kept, unknown shape kept")
        << end
        << QByteArray("right|a;;0;a;end;-;velmora://note/01890a5d-ac96-774b-bcce-b302099a8057#"
                      "01890a5d-ac96-774b-bcce-b302099a8058/b;;0;b;hexagon;-;-");

    QTest::newRow("empty diagram gets one step") << Diagram{} << QByteArray("right|;;0;-;process;-;-");
}

void TestProcessModel::normalizes()
{
    QFETCH(Diagram, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(summary(velm::process::normalized(input)), expected);
}

// Writing normalizes first: an empty diagram comes out with one step. Defaults such as direction
// right and shape process are left out, while color and filled are written even when unset, color
// as null. The attribute order in the expected text is alphabetical because QJsonObject keeps its
// keys sorted.
void TestProcessModel::writesNormalizedNode()
{
    QCOMPARE(velm::json::compact(Diagram{}.toNode()),
             QByteArray(R"({"content":[{"attrs":{"color":null,"filled":false},"type":"processStep"}],)"
                        R"("type":"processDiagram"})"));
    Diagram d;
    d.direction = Direction::down;
    d.steps = {step("one\ntwo", "a", "decision")};
    d.steps[0].color = "red";
    // An empty list has to be written as "links":[]; leaving it out would turn a dead end into
    // implied flow on the next read.
    d.steps[0].links = QList<Link>{};
    QCOMPARE(
        velm::json::compact(d.toNode()),
        QByteArray(R"({"attrs":{"direction":"down"},"content":[{"attrs":{"color":"red","filled":false,)"
                   R"("id":"a","links":[],"shape":"decision"},"content":[{"text":"one\ntwo","type":"text"}],)"
                   R"("type":"processStep"}],"type":"processDiagram"})"));

    // The hub gets eleven links: t0 to t9 with t1 twice. Eight remain, and the duplicate must go
    // before the limit is applied: cutting to eight first would keep t0 t1 t1 t2 t3 t4 t5 t6,
    // which is only seven different targets and ends at t6 instead of t7.
    Diagram hub;
    hub.steps.append(step("hub", "h"));
    QList<Link> links;
    for (int i = 0; i < 10; ++i) {
        hub.steps.append(step(QString::number(i), "t" + QString::number(i)));
        links.append({"t" + QString::number(i), std::nullopt});
        if (i == 1)
            links.append({"t1", std::nullopt});
    }
    hub.steps[0].links = links;
    QStringList kept;
    // Held in a named variable because the loop below walks a list inside it; a temporary diagram
    // could be destroyed before the loop body runs.
    const Diagram read = Diagram::fromNode(hub.toNode());
    for (const Link &l : *read.steps[0].links)
        kept.append(l.to);
    QCOMPARE(kept.join(' '), QString("t0 t1 t2 t3 t4 t5 t6 t7"));

    // One step over the limit: 101 go in and 100 remain.
    Diagram many;
    for (int i = 0; i < 101; ++i)
        many.steps.append(step(QString::number(i)));
    QCOMPARE(velm::process::normalized(many).steps.size(), 100);
}

void TestProcessModel::cleansWayLabels_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("cleaned"); // "<absent>" for none
    QTest::newRow("tab") << "yes\tno"
                         << "yes no";
    // Control characters are replaced, not trimmed, so a lone line feed leaves a space, which
    // still counts as a label. Only the empty string in the next row turns into no label.
    QTest::newRow("line feed only") << "\n"
                                    << " ";
    QTest::newRow("empty") << ""
                           << "<absent>";
    QTest::newRow("too long") << QString(100, 'x') << QString(80, 'x');
    // The emoji takes two UTF-16 units, so the label is 81 units long and a plain cut at 80 would
    // leave half a surrogate pair. The whole character is dropped instead, leaving 79.
    QTest::newRow("pair at the edge is not split")
        << QString(79, 'x') + QString::fromUcs4(U"\U0001F600") << QString(79, 'x');
    // The Unicode line separator and the next-line control count as line breaks too, and each
    // becomes one space.
    QTest::newRow("separators") << QString::fromUcs4(U"a\u2028b\u0085c") << "a b c";
}

void TestProcessModel::cleansWayLabels()
{
    QFETCH(QString, label);
    QFETCH(QString, cleaned);
    QCOMPARE(velm::process::cleanWayLabel(label).value_or("<absent>"), cleaned);
    QVERIFY(!velm::process::cleanWayLabel(std::nullopt));
}

// Connections address steps by index, not id. "a" has no list and flows to "b", marked true as
// implied. "b" has a list, so it gets no implied flow to "c"; its link to "zz" vanishes and the
// one to "a" becomes index 0. "c" is an end step and "d" the last one, so neither adds anything.
void TestProcessModel::connections()
{
    Diagram d;
    d.steps = {step("a", "a"), step("b", "b"), step("c", "c", "end"), step("d")};
    d.steps[1].links = QList<Link>{{"zz", std::nullopt}, {"a", QString("again")}};
    const QList<velm::process::Connection> c = d.connections();
    // QCOMPARE returns from the function when it fails, so the indexing below is not reached with
    // a shorter list.
    QCOMPARE(c.size(), 2);
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    QCOMPARE(c[0], (velm::process::Connection{0, 1, std::nullopt, true}));
    QCOMPARE(c[1], (velm::process::Connection{1, 0, QString("again"), false}));
}

// Ways express the outgoing flow as links, which need a target id, where connections use indexes.
// That is why the step without an id below appears in a connection but not in a way.
void TestProcessModel::ways()
{
    Diagram diagram;
    diagram.steps = {step("a", "a"), step("b"), step("c", "c"), step("d", "d", "end"), step("e", "e")};
    diagram.steps[2].links = QList<Link>{Link{"a", QStringLiteral("again")}, Link{"missing", std::nullopt}};
    // The next step has no id: no way, though the flow goes on to it.
    QCOMPARE(diagram.ways(0), QList<Link>());
    QCOMPARE(diagram.connections().first(), (velm::process::Connection{0, 1, std::nullopt, true}));
    QCOMPARE(diagram.ways(1), (QList<Link>{Link{"c", std::nullopt}}));
    // Explicit links come back as they are, dangling ones too.
    QCOMPARE(diagram.ways(2), *diagram.steps[2].links);
    // An end step and the last step have none; nor has an index outside the diagram.
    QCOMPARE(diagram.ways(3), QList<Link>());
    QCOMPARE(diagram.ways(4), QList<Link>());
    QCOMPARE(diagram.ways(-1), QList<Link>());
    QCOMPARE(diagram.ways(5), QList<Link>());
    // A present but empty list on the last step gives the same result as no list at all.
    diagram.steps[4].links = QList<Link>();
    QCOMPARE(diagram.ways(4), QList<Link>());
}

// Fills in ids without normalizing: 5 + 150 = 155 steps stay 155, beyond the 100 that normalizing
// would keep, and their links are untouched.
void TestProcessModel::withStepIds()
{
    Diagram diagram;
    diagram.steps = {step("a", "x"), step("b", "x"), step("c"), step("d", "bad id"), step("e", "y")};
    // The first "x" must keep its id, as this link would otherwise change its target or lose it.
    diagram.steps[0].links = QList<Link>{Link{"x", std::nullopt}};
    for (int i = 0; i < 150; ++i)
        diagram.steps.append(step("more"));
    const Diagram named = diagram.withStepIds();
    QCOMPARE(named.steps.size(), 155);
    QCOMPARE(named.steps[0].id, std::optional<QString>("x"));
    QCOMPARE(named.steps[4].id, std::optional<QString>("y"));
    QSet<QString> ids;
    for (int i = 0; i < named.steps.size(); ++i) {
        // Checked before the dereferences that follow, since reading an empty optional is
        // undefined.
        QVERIFY(named.steps[i].id);
        QVERIFY(velm::process::isValidStepId(*named.steps[i].id));
        ids.insert(*named.steps[i].id);
        // Only ids change.
        QCOMPARE(named.steps[i].text, diagram.steps[i].text);
        QCOMPARE(named.steps[i].links, diagram.steps[i].links);
    }
    // The set drops repeats, so 155 entries prove that the ids are unique across the diagram.
    QCOMPARE(ids.size(), 155);
    // The second "x" and the invalid id got new ones of six characters.
    QCOMPARE(named.steps[1].id->size(), 6);
    QCOMPARE(named.steps[3].id->size(), 6);
    QCOMPARE(named.direction, diagram.direction);
}

void TestProcessModel::newStepId()
{
    QSet<QString> taken;
    // Each id is added to the set handed to the next call, so 20 entries at the end mean that no
    // call returned a taken id.
    for (int i = 0; i < 20; ++i)
        taken.insert(velm::process::newStepId(taken));
    QCOMPARE(taken.size(), 20);
    const QRegularExpression pattern(QStringLiteral("^[a-z0-9]{6}$"));
    // Here the set no longer grows: the 200 ids must differ from the 20 taken ones, but may repeat
    // among themselves.
    for (int round = 0; round < 200; ++round) {
        const QString id = velm::process::newStepId(taken);
        QVERIFY2(pattern.match(id).hasMatch(), qPrintable(id));
        QVERIFY(!taken.contains(id));
    }
}

// The label is empty for a process while the title falls back to "Step". The branch flag covers
// the decision and the three gates, the gate flag the gates alone. An unknown or wrongly
// capitalised name is answered like a process.
void TestProcessModel::shapeVocabulary_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("branch");
    QTest::addColumn<bool>("gate");
    QTest::newRow("process") << "process" << "" << "Step" << false << false;
    QTest::newRow("start") << "start" << "Start" << "Start" << false << false;
    QTest::newRow("decision") << "decision" << "Decision" << "Decision" << true << false;
    QTest::newRow("parallel") << "parallelGate" << "All paths" << "All paths" << true << true;
    QTest::newRow("exclusive") << "exclusiveGate" << "One path" << "One path" << true << true;
    QTest::newRow("inclusive") << "inclusiveGate" << "Some paths" << "Some paths" << true << true;
    QTest::newRow("subprocess") << "subprocess" << "Sub-process" << "Sub-process" << false << false;
    QTest::newRow("input") << "inputOutput" << "Input or output" << "Input or output" << false << false;
    QTest::newRow("database") << "database" << "Data store" << "Data store" << false << false;
    QTest::newRow("delay") << "delay" << "Wait" << "Wait" << false << false;
    QTest::newRow("unknown is a process") << "hexagon" << "" << "Step" << false << false;
    QTest::newRow("case matters") << "Decision" << "" << "Step" << false << false;
}

void TestProcessModel::shapeVocabulary()
{
    QFETCH(QString, shape);
    QFETCH(QString, label);
    QFETCH(QString, title);
    QFETCH(bool, branch);
    QFETCH(bool, gate);
    QCOMPARE(velm::process::shapeLabel(shape), label);
    QCOMPARE(velm::process::shapeTitle(shape), title);
    QCOMPARE(velm::process::isBranch(shape), branch);
    QCOMPARE(velm::process::isGate(shape), gate);
    // The list is pinned by its size and both ends, so a new shape changes this count and has to
    // go between "process" and "delay".
    QCOMPARE(velm::process::shapeNames().size(), 12);
    QCOMPARE(velm::process::shapeNames().first(), QStringLiteral("process"));
    QCOMPARE(velm::process::shapeNames().last(), QStringLiteral("delay"));
}

// Color names are matched by exact case; whatever is not recognised, the empty string included, is
// labelled "None".
void TestProcessModel::colorLabels_data()
{
    QTest::addColumn<QString>("color");
    QTest::addColumn<QString>("label");
    QTest::newRow("empty") << "" << "None";
    QTest::newRow("blue") << "blue" << "Blue";
    QTest::newRow("gray") << "gray" << "Gray";
    QTest::newRow("capitalised") << "Blue" << "None";
    QTest::newRow("other") << "pink" << "None";
}

void TestProcessModel::colorLabels()
{
    QFETCH(QString, color);
    QFETCH(QString, label);
    QCOMPARE(velm::process::colorLabel(color), label);
}

// A note appears where the flow departs from simply running on. Step numbers in it start at 1, so
// index 2 reads as 3.
void TestProcessModel::outlineNotes_data()
{
    QTest::addColumn<Diagram>("diagram");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("note");

    Diagram line;
    line.steps = {step("a", "a"), step("b", "b"), step("c", "c")};
    // The empty list makes "b" a dead end although "c" follows it. The last step also leads
    // nowhere, but gets no "(end)" because nothing comes after it.
    line.steps[1].links = QList<Link>{};
    QTest::newRow("implied flow") << line << 0 << "";
    QTest::newRow("dead end in the middle") << line << 1 << " (end)";
    QTest::newRow("last step") << line << 2 << "";

    Diagram branch;
    branch.steps = {step("a", "a"), step("b", "b", "decision"), step("c", "c")};
    // From step 2, "c" lies ahead and reads "3", while "a" lies earlier and reads "back to 1".
    branch.steps[1].links = QList<Link>{{"c", QString("Yes")}, {"a", QString("No")}};
    QTest::newRow("labelled ways") << branch << 1 << QString::fromUtf8(" (Yes → 3; No → back to 1)");

    Diagram self;
    self.steps = {step("a", "a"), step("b", "b")};
    self.steps[0].links = QList<Link>{{"b", QString("next")}};
    // A target at the step's own position counts as going back, hence "back to 2" for step 2.
    self.steps[1].links = QList<Link>{{"b", std::nullopt}};
    QTest::newRow("one labelled way to the next") << self << 0 << QString::fromUtf8(" (next → 2)");
    QTest::newRow("way to itself") << self << 1 << QString::fromUtf8(" (→ back to 2)");
}

void TestProcessModel::outlineNotes()
{
    QFETCH(Diagram, diagram);
    QFETCH(int, index);
    QFETCH(QString, note);
    QCOMPARE(velm::process::outlineLines(velm::process::normalized(diagram), index), note);
}

void TestProcessModel::outlineTexts_data()
{
    QTest::addColumn<Diagram>("diagram");
    QTest::addColumn<QString>("outline");

    // A branching step ends its line, and each way continues on an indented line of its own. The
    // Yes way runs on through the implied flow from "Do it" to "End"; "End" is then named again on
    // the No way.
    Diagram decision;
    decision.steps = {step("Start", "s", "start"), step("Decide", "d", "decision"), step("Do it", "x"),
                      step("End", "e", "end")};
    decision.steps[1].links = QList<Link>{{"x", QString("Yes")}, {"e", QString("No")}};
    QTest::newRow("branches") << decision
                              << QString::fromUtf8("Start → Decide\n  Yes → Do it → End\n  No → End");

    // The link to a step already on the line is written as "back to A" and not followed, which
    // keeps the loop finite.
    Diagram loop;
    loop.steps = {step("A", "a"), step("B", "b"), step("C", "c")};
    loop.steps[2].links = QList<Link>{{"a", std::nullopt}};
    QTest::newRow("way back") << loop << QString::fromUtf8("A → B → C → back to A");

    Diagram split;
    // "B" has an empty list, so nothing leads to "C"; it opens a new line rather than being left
    // out.
    split.steps = {step("A"), step("B\nb"), step("C")};
    split.steps[1].links = QList<Link>{};
    QTest::newRow("dead end starts a new line; line feed becomes a space")
        << split << QString::fromUtf8("A → B b\nC");

    Diagram labelled;
    // Steps without text are named by their shape label, or by position when the shape has none:
    // "Start", "Step 2", "Wait".
    labelled.steps = {step("", "a", "start"), step("", "b"), step("", "c", "delay")};
    labelled.steps[0].links = QList<Link>{{"b", QString("go")}};
    QTest::newRow("shape labels, step numbers, labelled joint")
        << labelled << QString::fromUtf8("Start — go → Step 2 → Wait");

    QTest::newRow("one empty step") << Diagram{{Step{}}, Direction::right} << "Step 1";
}

void TestProcessModel::outlineTexts()
{
    QFETCH(Diagram, diagram);
    QFETCH(QString, outline);
    QCOMPARE(velm::process::outlineText(diagram), outline);
}

void TestProcessModel::writesMermaid_data()
{
    QTest::addColumn<Diagram>("diagram");
    QTest::addColumn<QString>("text");

    // Flow that just runs forward without labels is written as one chained line with the nodes
    // defined inside it. Nodes are named s1, s2 by position, not by step id. The "%% velm" comment
    // lines carry the id and shape where they are set and not the default, so s2 has none.
    Diagram chain;
    chain.steps = {step("Begin", {}, "start"), step("Finish")};
    QTest::newRow("chain")
        << chain
        << "flowchart LR\n  s1([\"Begin\"]) --> s2[\"Finish\"]\n  style s1 fill:#F0F1F3,stroke:#7A7F87\n"
           "  style s2 fill:#F0F1F3,stroke:#7A7F87\n  %% velm s1 shape=start";

    // A way back or a branch switches to the long form: nodes first, then one line per edge. The
    // third step is changed to an end shape below, so it is drawn as a rounded node with a blank,
    // and its red fill turns the text white.
    Diagram back;
    back.direction = Direction::down;
    back.steps = {step("A", "a"), step("Q", "q", "decision"), step("", "g", "parallelGate")};
    back.steps[1].links = QList<Link>{{"g", QString("Yes")}, {"a", QString("No")}};
    back.steps[2].color = "red";
    back.steps[2].filled = true;
    back.steps[2].shape = "end";
    QTest::newRow("way back, filled end step")
        << back
        << "flowchart TD\n  s1[\"A\"]\n  s2{\"Q\"}\n  s3([ ])\n  s1 --> s2\n  s2 -->|\"Yes\"| s3\n  s2 "
           "-->|\"No\"| s1\n"
           "  style s1 fill:#F0F1F3,stroke:#7A7F87\n  style s2 fill:#F0F1F3,stroke:#7A7F87\n"
           "  style s3 fill:#D64545,stroke:#D64545,color:#FFFFFF,stroke-width:3px\n"
           "  %% velm s1 id=a\n  %% velm s2 id=q shape=decision\n  %% velm s3 id=g shape=end";

    Diagram labels;
    // Quotes, "<" and backticks become entity codes and a line feed becomes <br>. "#39;" would
    // itself be read as an entity, so its "#" is written as "#35;", while "#x;" stays as it is.
    // The "#96;" made from a backtick must not go through that step again, or it would come out as
    // "#35;96;". The unknown hexagon is drawn as a box but kept in the comment line.
    labels.steps = {step("say \"hi\"\n#39; #x; <br/>", {}, "hexagon"), step("", {}, "exclusiveGate"),
                    step("`code`"), step("`npm ci` first"), step("a ` b`")};
    QTest::newRow("quoting and gate symbols")
        << labels
        << QString::fromUtf8(
               "flowchart LR\n  s1[\"say #quot;hi#quot;<br>#35;39; #x; #lt;br/>\"] --> s2{\"×\"} --> "
               "s3[\"#96;code#96;\"] --> s4[\"#96;npm ci#96; first\"] --> s5[\"a #96; b#96;\"]\n"
               "  style s1 fill:#F0F1F3,stroke:#7A7F87\n"
               "  style s2 fill:#F0F1F3,stroke:#7A7F87\n  style s3 fill:#F0F1F3,stroke:#7A7F87\n"
               "  style s4 fill:#F0F1F3,stroke:#7A7F87\n  style s5 fill:#F0F1F3,stroke:#7A7F87\n"
               "  %% velm s1 shape=hexagon\n  %% velm s2 shape=exclusiveGate");
    // The Mermaid writer does not normalize: with no steps it gives the header and an indented
    // empty line, not a default step.
    QTest::newRow("no steps") << Diagram{} << "flowchart LR\n  ";
    // A step without text needs a blank between its brackets; gates put their symbol there
    // instead, as the inclusive one does with its circle.
    Diagram blank{{step(""), step("", {}, "decision"), step("", {}, "inclusiveGate")}, Direction::right};
    QTest::newRow("empty labels are a bare blank")
        << blank
        << QString::fromUtf8("flowchart LR\n  s1[ ] --> s2{ } --> s3{\"○\"}\n  style s1 fill:#F0F1F3,stroke:#7A7F87\n"
                             "  style s2 fill:#F0F1F3,stroke:#7A7F87\n  style s3 fill:#F0F1F3,stroke:#7A7F87\n"
                             "  %% velm s2 shape=decision\n  %% velm s3 shape=inclusiveGate");
}

void TestProcessModel::writesMermaid()
{
    QFETCH(Diagram, diagram);
    QFETCH(QString, text);
    QCOMPARE(velm::process::mermaid(diagram), text);
}

// The description follows the outline's flow but names the kind before the text, as in "Decision:
// Decide", and turns lines into sentences. A kind that equals the text is said once, so a start
// step called "Start" is not "Start: Start".
void TestProcessModel::descriptions_data()
{
    QTest::addColumn<Diagram>("diagram");
    QTest::addColumn<QString>("description");

    Diagram decision;
    decision.steps = {step("Start", "s", "start"), step("Decide", "d", "decision"), step("Do it", "x"),
                      step("End", "e", "end")};
    decision.steps[1].links = QList<Link>{{"x", QString("Yes")}, {"e", QString("No")}};
    QTest::newRow("decision: kind and question, one sentence per line")
        << decision << QString::fromUtf8("Start → Decision: Decide. Yes → Do it → End. No → End.");

    // The question mark closes its sentence, so no full stop follows "Approved?". A way back names
    // the step by its text alone, without its kind.
    Diagram approval;
    approval.steps = {step("Request", "r", "start"), step("Draft", "d"), step("Approved?", "a", "decision"),
                      step("Publish", "p", "end")};
    approval.steps[2].links = QList<Link>{{"p", QString("Yes")}, {"d", QString("No")}};
    QTest::newRow("a question mark ends its sentence")
        << approval
        << QString::fromUtf8("Start: Request → Draft → Decision: Approved? Yes → End: Publish. No → back to Draft.");

    QTest::newRow("an exclamation mark gains no full stop")
        << Diagram{{step("Go"), step("Ship it!")}, Direction::right} << QString::fromUtf8("Go → Ship it!");
    QTest::newRow("an ellipsis and a full stop stay alone")
        << Diagram{{step("Wait…")}, Direction::right} << QString::fromUtf8("Wait…");
    QTest::newRow("nor does a full stop")
        << Diagram{{step("Done.")}, Direction::right} << "Done.";
    // The text is compared with the kind regardless of case, and the step's own spelling is the
    // one kept.
    QTest::newRow("a decision called decision reads as its text")
        << Diagram{{step("Check"), step("DECISION", {}, "decision")}, Direction::right}
        << QString::fromUtf8("Check → DECISION.");
    // The blank gate is read by its label, the blank process by its position, 2.
    QTest::newRow("blank steps: kind, then number")
        << Diagram{{step("", {}, "parallelGate"), step("")}, Direction::right}
        << QString::fromUtf8("All paths → Step 2.");
    QTest::newRow("line feed read as a space")
        << Diagram{{step("Line one\nline two", {}, "delay")}, Direction::right}
        << "Wait: Line one line two.";
}

void TestProcessModel::descriptions()
{
    QFETCH(Diagram, diagram);
    QFETCH(QString, description);
    QCOMPARE(velm::process::description(diagram), description);
}

void TestProcessModel::fencesMermaid()
{
    Diagram chain;
    chain.steps = {step("Begin", {}, "start"), step("Finish")};
    const QString block = velm::process::mermaidBlock(chain);
    // The block adds only the fence and a final line feed around the plain Mermaid text; the two
    // checks below pin its ends independently of that function.
    QCOMPARE(block, "```mermaid\n" + velm::process::mermaid(chain) + "\n```\n");
    QVERIFY(block.startsWith("```mermaid\nflowchart LR\n"));
    QVERIFY(block.endsWith("%% velm s1 shape=start\n```\n"));
    // The indented empty line of a diagram without steps is kept inside the fence.
    QCOMPARE(velm::process::mermaidBlock(Diagram{}), "```mermaid\nflowchart LR\n  \n```\n");
}

// The test class is defined in this source file, so its moc output is included below; without it
// the code behind Q_OBJECT would be missing at link time.
VELM_TEST_GUILESS_MAIN(TestProcessModel)

#include "tst_processmodel.moc"

} // namespace tst_processmodel

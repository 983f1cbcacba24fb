/*
 * Checks the functions that create new process diagrams: the default diagram, the one read from
 * pasted list text, and the numbered templates. The table-driven tests pair an input row with the
 * expected step texts, and for templates also with shapes and an outline, then compare the diagram
 * built from it. Diagrams from several of these sources also go through schemaError, where an
 * empty string means the schema accepts them. The cases share no state, so their order does not
 * matter.
 */
#include "diagrams.h"

#include "process/model.h"
#include "process/outline.h"
#include "process/starters.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QTest>

namespace tst_processstarters {

using velm::process::Diagram;
using velm::process::Direction;
using velm::process::Link;
using velm::process::Step;
using velm::testing::schemaError;
using velm::testing::texts;

class TestProcessStarters : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as test cases. A slot whose name ends in _data fills the
    // table for the slot it is named after, which then runs once per row.
    void defaultDiagram();
    void fromListText_data();
    void fromListText();
    void listStepsArePlain();
    void listTextStopsAtHundred();
    void templates_data();
    void templates();
    void approvalLoop();
    void otherIndexes();
};

void TestProcessStarters::defaultDiagram()
{
    const Diagram diagram = velm::process::defaultDiagram();
    QCOMPARE(diagram.direction, Direction::right);
    QCOMPARE(diagram.steps.size(), 3);
    // The whole step is compared with a fresh one that has just the colour set, so a text, id,
    // note or way slipping into the default steps fails here.
    Step blue;
    blue.color = "blue";
    for (const Step &step : diagram.steps)
        QCOMPARE(step, blue);
    // None of the three steps has explicit links, so the two connections are the implied ones:
    // first to second and second to third.
    QCOMPARE(diagram.connections().size(), 2);
    QCOMPARE(schemaError(diagram), QString());
}

void TestProcessStarters::fromListText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("arrows") << QString::fromUtf8("Plan -> Build → Ship") << QStringList{"Plan", "Build", "Ship"};
    // Between the two arrows of "->->" and after the last arrow lie empty parts. They are dropped,
    // which leaves four steps.
    QTest::newRow("long and heavy arrows, empty parts")
        << QString::fromUtf8("A ⟶ B ➔ C ->-> D →") << QStringList{"A", "B", "C", "D"};
    QTest::newRow("bullets with an empty line") << "- Plan\n- Build\n" << QStringList{"Plan", "Build"};
    // A line may end with \r\n, a lone \r, or the Unicode line and paragraph separators. In "- *
    // Four" both bullets go, so one part can lose several marks.
    QTest::newRow("every bullet, every break")
        << QString::fromUtf8("* One\r\n• Two\r+ Three\u2028- * Four\u2029  -   Five  ")
        << QStringList{"One", "Two", "Three", "Four", "Five"};
    QTest::newRow("number with a parenthesis") << "2) Review" << QStringList{"Review"};
    // A number counts as a list mark when whitespace follows it. Without the space "2)" stays part
    // of the text, just as "1.5 kg" and "1.Pack" do in the next row.
    QTest::newRow("number glued to its text") << "2)Review" << QStringList{"2)Review"};
    QTest::newRow("numbers") << "12. Pack\n3) Ship\n1.5 kg\n1.Pack\nA. Not a number\n٣. Arabic digit"
                             << QStringList{"Pack", "Ship", "1.5 kg", "1.Pack", "A. Not a number", "Arabic digit"};
    // Marks are taken off each part after the split at the arrows, not just at the start of a
    // line, so "- 2. Build" becomes "Build" too.
    QTest::newRow("bullet then number") << "- 1. Plan -> - 2. Build" << QStringList{"Plan", "Build"};
    QTest::newRow("a dash and a space alone") << "- " << QStringList{};
    QTest::newRow("bare bullet marks") << "-\n*\n•\n+\n  -  " << QStringList{};
    // The plus signs of "C++" and the dash of "-x" are not marks, since a bullet needs a space
    // after it or nothing else in its part.
    QTest::newRow("a mark inside a word stays") << "C++ -> -x" << QStringList{"C++", "-x"};
    QTest::newRow("nothing usable") << "  \n\n -> → \t" << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestProcessStarters::fromListText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, steps);
    const Diagram diagram = velm::process::fromListText(text);
    QCOMPARE(texts(diagram), steps);
    QCOMPARE(diagram.direction, Direction::right);
}

void TestProcessStarters::listStepsArePlain()
{
    const Diagram diagram = velm::process::fromListText("- Plan\n- Build");
    for (const Step &step : diagram.steps) {
        // Apart from its text a step read from a list equals a default one, so it lacks the blue
        // colour of the default diagram.
        Step plain;
        plain.text = step.text;
        QCOMPARE(step, plain);
    }
}

void TestProcessStarters::listTextStopsAtHundred()
{
    QStringList lines;
    // arg() replaces both %1 places, giving "7. Item 7". The leading number is then stripped as a
    // list mark, so the step text is "Item 7".
    for (int i = 1; i <= 150; ++i)
        lines.append(QStringLiteral("%1. Item %1").arg(i));
    const Diagram diagram = velm::process::fromListText(lines.join('\n'));
    QCOMPARE(diagram.steps.size(), 100);
    QCOMPARE(diagram.steps.front().text, "Item 1");
    QCOMPARE(diagram.steps.back().text, "Item 100");
    QCOMPARE(schemaError(diagram), QString());

    // The limit counts parts, not lines.
    const Diagram arrows = velm::process::fromListText(QStringList(60, "a -> b").join('\n'));
    // 60 lines of two parts each would make 120 steps, and the list stops at 100.
    QCOMPARE(arrows.steps.size(), 100);
}

void TestProcessStarters::templates_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("shapes");
    QTest::addColumn<QString>("outline");

    QTest::newRow("approval loop") << 0 << "Approval loop"
                                   << QStringList{"Request", "Draft", "Review", "Approved?", "Publish"}
                                   << QStringList{"start", "process", "process", "decision", "end"}
                                   << QString::fromUtf8("Request → Draft → Review → Approved?\n"
                                                        "  Yes → Publish\n  No → back to Draft");
    QTest::newRow("decision") << 1 << "Decision"
                              << QStringList{"Start", "Question?", "Do this", "Do that", "Done"}
                              << QStringList{"start", "decision", "process", "process", "end"}
                              << QString::fromUtf8("Start → Question?\n  Yes → Do this → Done\n"
                                                   "  No → Do that → Done");
    // Both gates have an empty text, which the steps column shows as "". The outline calls them
    // "All paths" instead, so the two columns differ on purpose.
    QTest::newRow("parallel work") << 2 << "Parallel work"
                                   << QStringList{"Kick-off", "", "Design", "Build", "", "Launch"}
                                   << QStringList{"start", "parallelGate", "process", "process", "parallelGate",
                                                  "end"}
                                   << QString::fromUtf8("Kick-off → All paths\n  → Design → All paths\n"
                                                        "  → Build → All paths\nAll paths → Launch");
}

void TestProcessStarters::templates()
{
    QFETCH(int, index);
    QFETCH(QString, title);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, shapes);
    QFETCH(QString, outline);

    const Diagram diagram = velm::process::starterDiagram(index);
    QCOMPARE(velm::process::templateTitle(index), title);
    QCOMPARE(texts(diagram), steps);
    QStringList got;
    for (const Step &step : diagram.steps) {
        got.append(step.shape);
        QVERIFY(step.id);
        QVERIFY(!step.note);
        // In the templates the fill marks end steps and no others.
        QCOMPARE(step.filled, step.shape == "end");
    }
    QCOMPARE(got, shapes);
    QCOMPARE(diagram.direction, Direction::right);
    // Templates are already well formed: storing them changes nothing.
    QCOMPARE(velm::process::normalized(diagram), diagram);
    QCOMPARE(schemaError(diagram), QString());
    QCOMPARE(velm::process::templateIndexes(), (QList<int>{0, 1, 2}));
    QCOMPARE(velm::process::outlineText(diagram), outline);
}

void TestProcessStarters::approvalLoop()
{
    const Diagram diagram = velm::process::starterDiagram(0);
    // Links name their target by step id, not by text or position. Changing the id "publish" or
    // "draft" in the template means changing this link as well.
    QCOMPARE(diagram.steps[3].links, (QList<Link>{{"publish", QString("Yes")}, {"draft", QString("No")}}));
    QStringList colors;
    for (const Step &step : diagram.steps)
        colors.append(step.color);
    QCOMPARE(colors, (QStringList{"green", "blue", "blue", "yellow", "green"}));

    const Diagram parallel = velm::process::starterDiagram(2);
    // An empty label stands for a way without an answer, as a gate takes all its paths. Design
    // needs an explicit way to "join", because its implied way would lead to Build, the next step.
    QCOMPARE(parallel.steps[1].links, (QList<Link>{{"design", {}}, {"build", {}}}));
    QCOMPARE(parallel.steps[2].links, (QList<Link>{{"join", {}}}));
    QCOMPARE(parallel.steps[1].color, "purple");
}

void TestProcessStarters::otherIndexes()
{
    // 3 is the first index past the last template and -1 lies below the first. Both fall back to
    // the default diagram, and the empty title tells a caller that no template was found.
    for (int index : {3, 7, -1}) {
        QCOMPARE(velm::process::starterDiagram(index), velm::process::defaultDiagram());
        QCOMPARE(velm::process::templateTitle(index), QString());
    }
}

VELM_TEST_GUILESS_MAIN(TestProcessStarters)

#include "tst_processstarters.moc"

} // namespace tst_processstarters

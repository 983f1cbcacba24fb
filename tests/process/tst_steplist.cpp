/*
 * Tests StepList, which holds an opened diagram as editable rows and builds the diagram to store
 * from them. Rows are addressed by a key that stays with the row while its index changes, and ways
 * between steps are addressed by step id. The fixed cases call one group of edits each and compare
 * rows, selection and result. The last test applies seeded random edits and, after each one,
 * passes the list to broken() and then lookupsDisagree(), which return a text naming the first
 * rule that fails.
 */
#include "diagrams.h"

#include "document/ids.h"
#include "process/model.h"
#include "process/starters.h"
#include "process/steplist.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QTest>

namespace tst_steplist {

using velm::process::Diagram;
using velm::process::Direction;
using velm::process::Link;
using velm::process::Step;
using velm::process::StepList;
using Kind = StepList::ContinuationKind;
using Action = StepList::StepAction;
using velm::testing::schemaError;
using velm::testing::step;
using velm::testing::texts;

namespace {

Diagram diagramOf(QList<Step> steps)
{
    return Diagram{std::move(steps), Direction::right};
}

// Take the key again after an edit that may shift rows: an index passed here means whatever row
// stands there now. The index has to be within the rows, as at() requires.
StepList::Key keyAt(const StepList &list, int index)
{
    return list.rows().at(index).key;
}

// The result refers to a step of the list, so read it before the next edit, which may move or drop
// the row.
const Step &stepAt(const StepList &list, int index)
{
    return list.rows().at(index).step;
}

// Keeps the optional, so that a step without an id can be told from one whose id is an empty
// string.
QList<std::optional<QString>> ids(const Diagram &diagram)
{
    QList<std::optional<QString>> out;
    for (const Step &s : diagram.steps)
        out.append(s.id);
    return out;
}

// A decision "Q" with its question's answers B ("Yes") and C ("No"), then an end step.
Diagram answered()
{
    Diagram d = diagramOf({step("A", "a"), step("Q", "q", "decision"), step("B", "b"), step("C", "c"),
                           step("E", "e", "end")});
    // Only Q has explicit links. A, B and C leave theirs unset and follow the implied flow to the
    // next row, so B leads to C, and E ends the process.
    d.steps[1].links = QList<Link>{{"b", QString("Yes")}, {"c", QString("No")}};
    return d;
}

// Every rule the model keeps, after any sequence of calls; empty when all hold.
// The remembered row indexes and Done's quick answer against looking at every row: each key
// and id of the rows, keys of removed rows, ids no row holds, and the built result.
QString lookupsDisagree(const StepList &list, const QSet<StepList::Key> &gone)
{
    const QList<StepList::Row> &rows = list.rows();
    for (int i = 0; i < rows.size(); ++i) {
        if (list.rowIndex(rows[i].key) != std::optional<int>(i))
            return QStringLiteral("row %1 is not found by its key").arg(i);
        if (rows[i].step.id) {
            // The expected index comes from a plain scan that stops at the first match, not from
            // i, so the comparison would also be right if two rows held the same id.
            std::optional<int> first;
            for (int j = 0; j < rows.size() && !first; ++j) {
                if (rows[j].step.id == rows[i].step.id)
                    first = j;
            }
            if (list.indexOfId(*rows[i].step.id) != first)
                return QStringLiteral("row %1 is not found by its id").arg(i);
        }
    }
    // Keys are not handed out twice, so a key whose row has gone must stay unknown for the rest of
    // the run, even after a template has replaced the rows.
    for (StepList::Key key : gone) {
        if (list.rowIndex(key))
            return QStringLiteral("a removed key still names a row");
    }
    for (const QString &id : {QStringLiteral("nosuch"), QString()}) {
        if (list.indexOfId(id))
            return QStringLiteral("an id no row holds names a row");
    }
    // hasResult() answers without handing over the diagram, so it has to follow the same rules as
    // result(). A change to what counts as a blank row must reach both.
    if (list.hasResult() != list.result().has_value())
        return QStringLiteral("Done's quick answer differs from the result");
    return {};
}

// Checks the rows first, then the selection, then the built diagram. The checks on the result are
// skipped when there is none, because a list with nothing but blank rows is a valid state.
QString broken(const StepList &list)
{
    QSet<StepList::Key> keys;
    QSet<QString> seen;
    if (list.rows().size() > 100)
        return "more than 100 rows";
    for (const StepList::Row &row : list.rows()) {
        if (keys.contains(row.key))
            return QStringLiteral("key %1 twice").arg(row.key);
        keys.insert(row.key);
        if (!row.step.id || !velm::process::isValidStepId(*row.step.id))
            return QStringLiteral("row %1 has no valid id").arg(row.key);
        if (seen.contains(*row.step.id))
            return "id twice: " + *row.step.id;
        seen.insert(*row.step.id);
    }
    // The selection is a key, so an edit that removes the selected row must also move or clear the
    // selection.
    if (list.selected && !keys.contains(*list.selected))
        return "the selection names no row";
    const std::optional<Diagram> result = list.result();
    if (!result)
        return {};
    if (result->steps.isEmpty() || result->steps.size() > 100)
        return "result with a bad step count";
    // Writing the result to its node and reading it back must give an equal diagram. Otherwise the
    // user would get something other than what was stored.
    if (Diagram::fromNode(result->toNode()) != *result)
        return "result changes through its node";
    if (const QString error = schemaError(*result); !error.isEmpty())
        return "schema: " + error;
    // Gathers each id that some way leads to. An id made up by the list may reach the result just
    // for that reason, while ids that came with the opened diagram may stay unused.
    QSet<QString> targets;
    for (const Step &s : result->steps) {
        for (const Link &link : s.links.value_or(QList<Link>{}))
            targets.insert(link.to);
    }
    for (const Step &s : result->steps) {
        if (s.id && list.generatedIds().contains(*s.id) && !targets.contains(*s.id))
            return "result keeps the unused made-up id " + *s.id;
    }
    return {};
}

} // namespace

class TestStepList : public QObject {
    Q_OBJECT

private slots:
    void openingGivesEveryStepAnId();
    void initialSelection_data();
    void initialSelection();
    void insertsAfter();
    void insertsNoHundredFirstRow();
    void removesSteps();
    void movesSteps();
    void addsWays_data();
    void addsWays();
    void editsWays();
    void setsShapes_data();
    void setsShapes();
    void setsColorsAndNotes();
    void listsWayTargets();
    void resultLeavesOutBlankRows_data();
    void resultLeavesOutBlankRows();
    void performsActions();
    void appliesTemplate();
    void labels_data();
    void labels();
    void continuations();
    void wayTexts();
    void stepDescriptions();
    void buttonDescriptions();
    void preview();
    void randomEditsKeepTheRules();
};

void TestStepList::openingGivesEveryStepAnId()
{
    // Covers the three reasons for making up an id: row 1 has none, row 2 repeats "a", and row 3
    // holds one that is not valid. The first row with "a" keeps it.
    const Diagram opened = diagramOf({step("A", "a"), step("B"), step("C", "a"), step("D", "bad id")});
    StepList list(opened);
    QCOMPARE(list.original(), opened);
    QCOMPARE(list.rows().size(), 4);
    QCOMPARE(stepAt(list, 0).id, QString("a"));
    QSet<QString> made;
    for (int i = 1; i < 4; ++i) {
        QVERIFY(stepAt(list, i).id);
        QCOMPARE(stepAt(list, i).id->size(), 6);
        made.insert(*stepAt(list, i).id);
    }
    QCOMPARE(list.generatedIds(), made);
    QVERIFY(!list.selected);

    // Untouched, the stored diagram gains no id: only the one it came with stays.
    const std::optional<Diagram> result = list.result();
    QVERIFY(result);
    // No way leads to the made-up ids, so they are left out again. The repeated "a" and the
    // invalid id do not come back either.
    QCOMPARE(ids(*result), (QList<std::optional<QString>>{QString("a"), {}, {}, {}}));
    QCOMPARE(texts(*result), texts(opened));

    // An opened diagram that already holds its ids comes back unchanged.
    StepList template0(velm::process::starterDiagram(0));
    QVERIFY(template0.generatedIds().isEmpty());
    // The template's ids came in through the constructor, so they count as the diagram's own and
    // stay. After applyTemplate() they would count as made up.
    QCOMPARE(template0.result(), velm::process::starterDiagram(0));
}

void TestStepList::initialSelection_data()
{
    QTest::addColumn<int>("steps");
    QTest::addColumn<std::optional<int>>("initial");
    QTest::addColumn<int>("selectedRow");

    // An index outside the rows is moved to the nearest one: with three rows 7 selects row 2 and
    // -2 selects row 0. Without rows there is nothing to select.
    QTest::newRow("past the end") << 3 << std::optional<int>(7) << 2;
    QTest::newRow("negative") << 3 << std::optional<int>(-2) << 0;
    QTest::newRow("in range") << 3 << std::optional<int>(1) << 1;
    QTest::newRow("none") << 3 << std::optional<int>() << -1;
    QTest::newRow("no rows") << 0 << std::optional<int>(0) << -1;
}

void TestStepList::initialSelection()
{
    QFETCH(int, steps);
    QFETCH(std::optional<int>, initial);
    QFETCH(int, selectedRow);
    Diagram d;
    for (int i = 0; i < steps; ++i)
        d.steps.append(step(QString::number(i)));
    StepList list(d, initial);
    // initialStep() gives back the index as passed in, so 7 stays 7 although row 2 is selected.
    QCOMPARE(list.initialStep(), initial);
    if (selectedRow < 0)
        QVERIFY(!list.selected);
    else
        QCOMPARE(list.selected, keyAt(list, selectedRow));
}

void TestStepList::insertsAfter()
{
    Diagram d = diagramOf({step("A"), step("B"), step("C")});
    // The reference row gets a colour, a fill and a shape to show which of them a new step
    // inherits: the colour alone.
    d.steps[0].color = "red";
    d.steps[0].filled = true;
    d.steps[0].shape = "decision";
    StepList list(d);
    const std::optional<StepList::Key> key = list.insertStepAfter(keyAt(list, 0));
    QVERIFY(key);
    QCOMPARE(list.rows().size(), 4);
    QCOMPARE(keyAt(list, 1), *key);
    QCOMPARE(list.selected, key);
    const Step &made = stepAt(list, 1);
    QCOMPARE(made.color, "red");
    QCOMPARE(made.filled, false);
    QCOMPARE(made.shape, "process");
    QVERIFY(made.text.isEmpty() && !made.links && !made.note);
    // The new step has its id at once, so a way can lead to it before it has a text.
    QVERIFY(made.id && made.id->size() == 6 && list.generatedIds().contains(*made.id));

    // Without a reference, or with one that names no row, the step goes last.
    const std::optional<StepList::Key> last = list.insertStepAfter(std::nullopt);
    QCOMPARE(last, keyAt(list, 4));
    // A key that names no row is treated like a missing reference: the step is added at the end
    // instead of being refused.
    const std::optional<StepList::Key> stale = list.insertStepAfter(StepList::Key(999));
    QCOMPARE(stale, keyAt(list, 5));

    StepList empty{Diagram{}};
    const std::optional<StepList::Key> first = empty.insertStepAfter(std::nullopt);
    QCOMPARE(first, keyAt(empty, 0));
    // With no row to take a colour from, the colour stays empty.
    QCOMPARE(stepAt(empty, 0).color, QString());
}

void TestStepList::insertsNoHundredFirstRow()
{
    Diagram d;
    // 99 rows leave room for exactly one more. The first insert reaches 100 and the next two are
    // refused.
    for (int i = 0; i < 99; ++i)
        d.steps.append(step(QString::number(i)));
    StepList list(d);
    QVERIFY(list.insertStepAfter(keyAt(list, 0)));
    QCOMPARE(list.rows().size(), 100);
    // Snapshot for the refused inserts, which must leave both the diagram and the selection as
    // they were.
    const auto before = list.diagram();
    const auto selected = list.selected;
    QVERIFY(!list.insertStepAfter(keyAt(list, 0)));
    QVERIFY(!list.insertStepAfter(std::nullopt));
    QCOMPARE(list.diagram(), before);
    QCOMPARE(list.selected, selected);
}

void TestStepList::removesSteps()
{
    StepList list(answered(), 3);
    // The shape menu and the way picker are both open on the row about to go. They hold its key,
    // so removing the row has to close them.
    list.shapeMenuStep = keyAt(list, 3);
    list.wayPickerStep = keyAt(list, 3);
    QVERIFY(list.removeStep(keyAt(list, 3)));
    // Removing C also removes the "No" way that led to it. The selection moves to the row before,
    // B.
    QCOMPARE(list.explicitWays(keyAt(list, 1)), (QList<Link>{{"b", QString("Yes")}}));
    QCOMPARE(list.selected, keyAt(list, 2));
    QVERIFY(!list.shapeMenuStep && !list.wayPickerStep);

    // The only target of a step's one way gone: the step stops there.
    QVERIFY(list.removeStep(keyAt(list, 2)));
    QCOMPARE(list.stepLabel(1), "Q");
    // The links become an empty list, not an unset one. Unset would bring back the implied flow,
    // and Q would suddenly lead to E.
    QCOMPARE(stepAt(list, 1).links, QList<Link>{});
    QCOMPARE(list.continuation(keyAt(list, 1)).kind, Kind::stops);

    // Removing the first selected row selects the new first one.
    list.selected = keyAt(list, 0);
    QVERIFY(list.removeStep(keyAt(list, 0)));
    // keyAt() is evaluated again here and names Q, the row that moved up to index 0.
    QCOMPARE(list.selected, keyAt(list, 0));

    QVERIFY(!list.removeStep(StepList::Key(999)));
    QVERIFY(list.removeStep(keyAt(list, 0)));
    QCOMPARE(list.rows().size(), 1);
    // E is the last row left. A list never drops its last row through removeStep(), so the call is
    // refused.
    QVERIFY(!list.removeStep(keyAt(list, 0)));
    QCOMPARE(list.rows().size(), 1);
}

void TestStepList::movesSteps()
{
    StepList list(diagramOf({step("A"), step("B"), step("C")}), 0);
    const StepList::Key a = keyAt(list, 0);
    // The second argument is an offset, not a target index: A goes from row 0 by 2 to row 2. The
    // selection follows because it is a key.
    QVERIFY(list.moveStep(a, 2));
    QCOMPARE(texts(list.diagram()), (QStringList{"B", "C", "A"}));
    QCOMPARE(list.selected, a);
    // Moves past either end are refused, not shortened. From row 2 an offset of 1 would give row
    // 3, and -3 would give row -1.
    QVERIFY(!list.moveStep(a, 1));
    QVERIFY(!list.moveStep(a, -3));
    QVERIFY(!list.moveStep(StepList::Key(999), 0));
    QVERIFY(list.moveStep(a, -1));
    QCOMPARE(texts(list.diagram()), (QStringList{"B", "A", "C"}));
}

void TestStepList::addsWays_data()
{
    QTest::addColumn<Diagram>("diagram");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("target");
    QTest::addColumn<std::optional<QList<Link>>>("ways");

    Diagram bare = diagramOf({step("A", "a"), step("Q", "q", "decision"), step("B", "b"), step("C", "c")});
    // Q has an implied way to B. Adding a way to C first has to write that one out, otherwise it
    // would be lost once explicit ways exist. As a decision Q labels them "Yes" and "No".
    QTest::newRow("bare decision: Yes and No")
        << bare << 1 << "c" << std::optional(QList<Link>{{"b", QString("Yes")}, {"c", QString("No")}});
    QTest::newRow("a third way has no label")
        << answered() << 1 << "a"
        << std::optional(QList<Link>{{"b", QString("Yes")}, {"c", QString("No")}, {"a", {}}});

    Diagram one = bare;
    one.steps[1].links = QList<Link>{{"b", {}}};
    // The existing way counts as the first answer although it has no label. It is not given "Yes"
    // afterwards, and the new second way gets "No".
    QTest::newRow("explicit unlabelled way keeps its silence; the new one is No")
        << one << 1 << "c" << std::optional(QList<Link>{{"b", {}}, {"c", QString("No")}});

    Diagram taken = bare;
    taken.steps[1].links = QList<Link>{{"b", {}}, {"a", QString("No")}};
    QTest::newRow("an answer already used is not given twice")
        << taken << 1 << "c" << std::optional(QList<Link>{{"b", {}}, {"a", QString("No")}, {"c", {}}});

    // The implied way to Q is written out here too, but labels are given to the ways of a
    // decision, not of a process step.
    QTest::newRow("a process step's ways stay unlabelled")
        << bare << 0 << "c" << std::optional(QList<Link>{{"q", {}}, {"c", {}}});
    QTest::newRow("repeated target") << answered() << 1 << "b" << answered().steps[1].links;
    // The target is already reached by the implied way, so the links stay unset instead of turning
    // into an explicit list.
    QTest::newRow("implied way repeated") << bare << 0 << "q" << std::optional<QList<Link>>();
    QTest::newRow("end step") << answered() << 4 << "a" << std::optional<QList<Link>>();
    QTest::newRow("no such step") << answered() << 0 << "zz" << std::optional<QList<Link>>();
    // C is the last row and has no implied way to write out, so the loop to itself becomes its one
    // way.
    QTest::newRow("to itself") << bare << 3 << "c" << std::optional(QList<Link>{{"c", {}}});

    Diagram eight;
    for (int i = 0; i < 10; ++i)
        eight.steps.append(step(QString::number(i), QStringLiteral("s%1").arg(i)));
    QList<Link> full;
    for (int i = 1; i <= 8; ++i)
        full.append(Link{QStringLiteral("s%1").arg(i), {}});
    // Step 0 already leads to s1 through s8, which is the limit of eight ways. The step s9 exists,
    // so the limit is the one reason to refuse it.
    eight.steps[0].links = full;
    QTest::newRow("ninth way") << eight << 0 << "s9" << std::optional(full);
}

void TestStepList::addsWays()
{
    QFETCH(Diagram, diagram);
    QFETCH(int, row);
    QFETCH(QString, target);
    QFETCH(std::optional<QList<Link>>, ways);
    StepList list(diagram);
    const StepList::Key key = keyAt(list, row);
    list.wayPickerStep = key;
    const Diagram before = list.diagram();
    list.addWayTo(key, target);
    QCOMPARE(stepAt(list, row).links, ways);
    const bool changed = list.diagram() != before;
    // The picker closes when a way was added and stays open when the target was refused, so the
    // user can pick another.
    QCOMPARE(!list.wayPickerStep, changed);
    QCOMPARE(list.canAddWay(key), stepAt(list, row).shape != "end" && list.diagram().ways(row).size() < 8);
}

void TestStepList::editsWays()
{
    StepList list(answered());
    const StepList::Key q = keyAt(list, 1);

    // A new target keeps the way's label: "Yes" now leads to A.
    list.setWayTarget(q, 0, "a");
    QCOMPARE(list.explicitWays(q), (QList<Link>{{"a", QString("Yes")}, {"c", QString("No")}}));
    list.setWayTarget(q, 0, "c"); // another way leads there
    list.setWayTarget(q, 2, "e"); // no such way
    list.setWayTarget(q, 1, "zz"); // no such step
    QCOMPARE(list.explicitWays(q), (QList<Link>{{"a", QString("Yes")}, {"c", QString("No")}}));
    list.setWayTarget(q, 1, "c"); // its own target again
    QCOMPARE(list.explicitWays(q)[1].to, "c");

    list.setWayLabel("  Sure\tthing ", q, 0);
    // The tab becomes a space so that the label stays on one line, but spaces at the ends are
    // kept, unlike the trimming of step texts in the result.
    QCOMPARE(list.explicitWays(q)[0].label, QString("  Sure thing "));
    list.setWayLabel("", q, 1);
    // An empty label is stored as no label at all, so there is a single form for an unlabelled
    // way.
    QCOMPARE(list.explicitWays(q)[1].label, std::nullopt);
    list.setWayLabel(QString(100, 'x'), q, 1);
    // Longer labels are cut to 80 characters instead of being refused.
    QCOMPARE(list.explicitWays(q)[1].label->size(), 80);
    list.setWayLabel("x", q, 5);

    list.moveWay(q, 1, 99);
    QCOMPARE(list.explicitWays(q)[1].to, "c");
    // The ways are A, then C. A move of -4 lies before the start, yet C goes to the first place,
    // whereas moveStep() refuses such a move.
    list.moveWay(q, 1, -4);
    QCOMPARE(list.explicitWays(q)[0].to, "c");
    // With two ways there is none at place 2, so nothing moves.
    list.moveWay(q, 2, 0);
    QCOMPARE(list.explicitWays(q)[0].to, "c");

    list.removeWay(q, 0);
    list.removeWay(q, 3);
    QCOMPARE(list.explicitWays(q).size(), 1);
    list.removeWay(q, 0);
    // As when a target row is removed, taking away the last way leaves an empty list: the step
    // stops instead of falling back to the implied flow.
    QCOMPARE(stepAt(list, 1).links, QList<Link>{});

    // Ways of a step without explicit ones are left to the implied flow.
    const StepList::Key a = keyAt(list, 0);
    list.setWayLabel("x", a, 0);
    list.removeWay(a, 0);
    list.moveWay(a, 0, 0);
    QVERIFY(!stepAt(list, 0).links);

    // An empty list of links means the step stops, and unset links mean it leads to the next row.
    // stopHere() and followNextStep() switch between these two states.
    list.stopHere(a);
    QCOMPARE(stepAt(list, 0).links, QList<Link>{});
    list.followNextStep(a);
    QVERIFY(!stepAt(list, 0).links);
    // An end step has no ways in any case, so stopHere() leaves its links unset and does not store
    // an empty list.
    list.stopHere(keyAt(list, 4));
    QVERIFY(!stepAt(list, 4).links);
}

void TestStepList::setsShapes_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("keepsWays");

    // An end step holds no ways, so its links are unset. The refused names below leave both the
    // shape and the ways of the decision untouched.
    QTest::newRow("end drops the ways") << "end" << "end" << false;
    QTest::newRow("End is not a shape name") << "End" << "decision" << true;
    QTest::newRow("3d is not a shape name") << "3d" << "decision" << true;
    QTest::newRow("empty") << "" << "decision" << true;
    QTest::newRow("hexagon is kept as written") << "hexagon" << "hexagon" << true;
    QTest::newRow("a gate") << "exclusiveGate" << "exclusiveGate" << true;
}

void TestStepList::setsShapes()
{
    QFETCH(QString, shape);
    QFETCH(QString, stored);
    QFETCH(bool, keepsWays);
    StepList list(answered());
    const StepList::Key q = keyAt(list, 1);
    list.shapeMenuStep = q;
    list.setShape(shape, q);
    QCOMPARE(stepAt(list, 1).shape, stored);
    QCOMPARE(stepAt(list, 1).links.has_value(), keepsWays);
    // The menu closes with an accepted shape and stays open after a refused one.
    QCOMPARE(!list.shapeMenuStep, stored != "decision");
    list.setShape("end", StepList::Key(999));
    QCOMPARE(list.isSubprocess(q), false);
    list.setShape("subprocess", q);
    QVERIFY(list.isSubprocess(q));
}

void TestStepList::setsColorsAndNotes()
{
    StepList list(diagramOf({step("A"), step("B")}));
    const StepList::Key a = keyAt(list, 0);
    list.setColor(a, "teal");
    QCOMPARE(stepAt(list, 0).color, "teal");
    list.setColor(a, "Teal");
    // A colour that is not known clears the field, so the earlier "teal" is gone. setShape()
    // differs here: it keeps the old value when it refuses a name.
    QCOMPARE(stepAt(list, 0).color, QString());
    list.setColor(a, "pink");
    QCOMPARE(stepAt(list, 0).color, QString());
    list.setFilled(a, true);
    QVERIFY(stepAt(list, 0).filled);

    const QString link = velm::ids::noteLink({velm::ids::newId(), {}});
    list.setNote(link, QString("Plans"), a);
    QCOMPARE(stepAt(list, 0).note, link);
    QCOMPARE(list.linkedNoteTitle(a), QString("Plans"));
    // A web address is not a link to a note, so the step loses the note it had. The title is still
    // remembered under that address.
    list.setNote(QString("https://example.com"), QString("Web"), a);
    QVERIFY(!stepAt(list, 0).note);
    QVERIFY(!list.linkedNoteTitle(a));
    QCOMPARE(list.noteTitles.value("https://example.com"), "Web");
    // No title is passed this time. linkedNoteTitle() finds "Plans" in noteTitles, where the first
    // setNote() call left it under the same link.
    list.setNote(link, std::nullopt, a);
    QCOMPARE(list.linkedNoteTitle(a), QString("Plans"));
    list.setNote(std::nullopt, QString("Gone"), a);
    QVERIFY(!stepAt(list, 0).note);
    QVERIFY(!list.linkedNoteTitle(StepList::Key(999)));
}

void TestStepList::listsWayTargets()
{
    StepList list(answered());
    const StepList::WayTargets targets = list.wayTargets(keyAt(list, 1));
    // The rows are split at the asking step. It belongs to the back group itself, so Q sees A and
    // Q behind it and B, C and E ahead.
    QCOMPARE(targets.back.size(), 2);
    QCOMPARE(targets.back[1].id, "q"); // a step may loop to itself
    QCOMPARE(targets.back[0].alreadyWay, false);
    QCOMPARE(targets.onward.size(), 3);
    QCOMPARE(targets.onward[0].label, "B");
    // The index is the row in the whole list, not the place within the group: B comes first ahead
    // of Q but is row 2.
    QCOMPARE(targets.onward[0].index, 2);
    QVERIFY(targets.onward[0].alreadyWay && targets.onward[1].alreadyWay && !targets.onward[2].alreadyWay);
    QCOMPARE(targets.onward[2].shape, "end");

    // The implied way to the next step counts as one.
    const StepList::WayTargets first = list.wayTargets(keyAt(list, 0));
    QVERIFY(first.onward[0].alreadyWay);
    QVERIFY(!first.onward[1].alreadyWay);

    const StepList::WayTargets none = list.wayTargets(StepList::Key(999));
    QVERIFY(none.back.isEmpty() && none.onward.isEmpty());
}

void TestStepList::resultLeavesOutBlankRows_data()
{
    QTest::addColumn<Diagram>("diagram");
    QTest::addColumn<std::optional<QStringList>>("texts");

    Diagram red = diagramOf({step("A"), step("  "), step("C")});
    // Colour and fill do not save a blank row, because they carry no content of their own.
    red.steps[1].color = "red";
    red.steps[1].filled = true;
    QTest::newRow("blank coloured row") << red << std::optional(QStringList{"A", "C"});

    Diagram targeted = diagramOf({step("A"), step(" ", "t"), step("C")});
    // Dropping this row would leave A's way without a target, so it stays, with its spaces trimmed
    // to an empty text.
    targeted.steps[0].links = QList<Link>{{"t", {}}};
    QTest::newRow("blank row a way leads to") << targeted << std::optional(QStringList{"A", "", "C"});
    // Gates and end steps mean something without a text and stay. The plain blank row between them
    // goes, so two empty texts remain of three rows.
    QTest::newRow("blank gate and blank end step")
        << diagramOf({step("", {}, "parallelGate"), step("\n"), step(" ", {}, "end")})
        << std::optional(QStringList{"", ""});
    Diagram stopped = diagramOf({step("A"), step("")});
    // An explicit empty list says that the flow stops here. That is information, so the blank row
    // is kept.
    stopped.steps[1].links = QList<Link>{};
    QTest::newRow("blank row that stops") << stopped << std::optional(QStringList{"A", ""});
    // Only the ends are trimmed; the line break inside "a\nb" belongs to the text.
    QTest::newRow("texts are trimmed") << diagramOf({step("  Plan\n"), step("a\nb")})
                                       << std::optional(QStringList{"Plan", "a\nb"});
    QTest::newRow("a single blank row") << diagramOf({step("   ")}) << std::optional<QStringList>();
    QTest::newRow("the default diagram") << velm::process::defaultDiagram() << std::optional<QStringList>();
}

void TestStepList::resultLeavesOutBlankRows()
{
    QFETCH(Diagram, diagram);
    QFETCH(std::optional<QStringList>, texts);
    StepList list(diagram);
    const std::optional<Diagram> result = list.result();
    // The fetched variable hides the helper of the same name, so the helper needs its full name
    // here.
    QCOMPARE(result ? std::optional(velm::testing::texts(*result)) : std::nullopt, texts);
    // Finishing is allowed exactly when there is a diagram to store, so both calls must agree with
    // the expected column.
    QCOMPARE(list.canPerform(Action::finish), texts.has_value());
    QCOMPARE(list.perform(Action::finish), texts.has_value());
}

void TestStepList::performsActions()
{
    StepList list(diagramOf({step("A"), step("   "), step("word")}));
    // Nothing is selected yet, and these actions work on the selected row.
    QVERIFY(!list.canPerform(Action::openShapeMenu));
    QVERIFY(!list.perform(Action::moveUp));

    list.selected = keyAt(list, 1);
    // Spaces alone count as blank. The selection goes to the row before, as it does after
    // removeStep().
    QVERIFY(list.perform(Action::removeBlankStep));
    QCOMPARE(texts(list.diagram()), (QStringList{"A", "word"}));
    QCOMPARE(list.selected, keyAt(list, 0));

    list.selected = keyAt(list, 1);
    // "word" has a text, so this action must not remove it. Otherwise a key press meant for blank
    // rows could delete content.
    QVERIFY(!list.canPerform(Action::removeBlankStep));
    QVERIFY(!list.perform(Action::removeBlankStep));
    QCOMPARE(list.rows().size(), 2);

    QVERIFY(!list.perform(Action::moveDown));
    QVERIFY(list.perform(Action::moveUp));
    QCOMPARE(texts(list.diagram()), (QStringList{"word", "A"}));
    QVERIFY(!list.perform(Action::moveUp));

    QVERIFY(list.perform(Action::openShapeMenu));
    QCOMPARE(list.shapeMenuStep, list.selected);
    // The action just opens the picker for the selected row. The way itself is added later by
    // addWayTo().
    QVERIFY(list.perform(Action::addWay));
    QCOMPARE(list.wayPickerStep, list.selected);
    list.setShape("end", *list.selected);
    QVERIFY(!list.canPerform(Action::addWay));
    // Numbers that stand for no action have to give false from both calls.
    QVERIFY(!list.canPerform(static_cast<Action>(6)));
    QVERIFY(!list.perform(static_cast<Action>(-1)));

    // The row is blank but also the only one, and a list keeps its last row.
    StepList only(diagramOf({step("  ")}), 0);
    QVERIFY(!only.perform(Action::removeBlankStep));
    QCOMPARE(only.rows().size(), 1);

    // The selection can be set from outside, so it may hold a key without a row. Actions have to
    // look the row up before they use it.
    list.selected = StepList::Key(999);
    QVERIFY(!list.canPerform(Action::openShapeMenu));
}

void TestStepList::appliesTemplate()
{
    StepList list(velm::process::defaultDiagram());
    QVERIFY(list.isBlank());
    list.noteTitles.insert("x", "y");
    list.applyTemplate(1);
    QVERIFY(!list.isBlank());
    QCOMPARE(list.selected, keyAt(list, 0));
    QCOMPARE(list.noteTitles.size(), 1);
    // Applying a template replaces the rows but not the diagram that was opened, so the two can
    // still be compared.
    QCOMPARE(list.original(), velm::process::defaultDiagram());
    // The three rows of the default diagram used up the keys before 4, so the template's first row
    // gets 4.
    QCOMPARE(keyAt(list, 0), StepList::Key(4)); // keys are never reused
    const std::optional<Diagram> result = list.result();
    QVERIFY(result);
    QCOMPARE(texts(*result), (QStringList{"Start", "Question?", "Do this", "Do that", "Done"}));
    // Ids from an applied template count as made up, so the result keeps those that a way leads
    // to. "Start" and "Question?" have no explicit way leading to them and lose theirs.
    QCOMPARE(ids(*result), (QList<std::optional<QString>>{{}, {}, QString("this"), QString("that"), QString("done")}));
    QCOMPARE(result->steps[1].links, (QList<Link>{{"this", QString("Yes")}, {"that", QString("No")}}));
    QCOMPARE(schemaError(*result), QString());

    StepList noted(diagramOf({step(" ")}));
    QVERIFY(noted.isBlank());
    // A linked note is content, so the list is no longer blank although the text still is.
    noted.setNote(velm::ids::noteLink({velm::ids::newId(), {}}), std::nullopt, keyAt(noted, 0));
    QVERIFY(!noted.isBlank());
    QVERIFY(StepList(Diagram{}).isBlank());
}

void TestStepList::labels_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<QString>("label");

    QTest::newRow("lines joined, trimmed") << step(" Plan\nBuild ") << "Plan Build";
    QTest::newRow("empty parallel gate") << step("", {}, "parallelGate") << "All paths";
    QTest::newRow("blank exclusive gate") << step("  ", {}, "exclusiveGate") << "One path";
    // A blank decision has no name of its own, as gates have, so it falls back to its position.
    // Row index 2 gives "Step 3", since the count shown starts at 1.
    QTest::newRow("empty decision") << step("", {}, "decision") << "Step 3";
    QTest::newRow("empty step") << step("") << "Step 3";
}

void TestStepList::labels()
{
    QFETCH(Step, step);
    QFETCH(QString, label);
    // The fetched step hides the helper function of the same name, so the calls are qualified.
    StepList list(diagramOf({velm::testing::step("A"), velm::testing::step("B"), step}));
    QCOMPARE(list.stepLabel(2), label);
    QCOMPARE(velm::process::defaultStepText(2), "Step 3");
}

void TestStepList::continuations()
{
    Diagram d = diagramOf({step("A"), step("B"), step("E", {}, "end"), step("F"), step("G")});
    d.steps[1].links = QList<Link>{};
    // No step has the id "x". The explicit way still makes the kind "ways", because the kind
    // depends on the links and not on whether their targets exist.
    d.steps[3].links = QList<Link>{{"x", {}}};
    StepList list(d);
    auto kindAt = [&](int i) { return list.continuation(keyAt(list, i)).kind; };
    QCOMPARE(list.continuation(keyAt(list, 0)).kind, Kind::next);
    QCOMPARE(list.continuation(keyAt(list, 0)).text, "B");
    QCOMPARE(kindAt(1), Kind::stops);
    QCOMPARE(kindAt(2), Kind::ends); // an end step, although a row follows
    QCOMPARE(kindAt(3), Kind::ways);
    QCOMPARE(kindAt(4), Kind::ends); // the last row
    // A key without a row gives the same kind as the end of the process, so callers need no
    // separate case for it.
    QCOMPARE(list.continuation(StepList::Key(999)).kind, Kind::ends);
}

void TestStepList::wayTexts()
{
    StepList list(velm::process::starterDiagram(0));
    const StepList::Key review = keyAt(list, 2);
    const StepList::Key approved = keyAt(list, 3);
    QCOMPARE(list.wayTargetText("draft", review), "back to Draft");
    // A step's way to itself counts as going back, which matches the grouping in wayTargets().
    QCOMPARE(list.wayTargetText("review", review), "back to Review");
    QCOMPARE(list.wayTargetText("gone", review), "a removed step");
    // Without a row for the key there is no position to compare with, so the text is the fallback
    // even though "draft" exists.
    QCOMPARE(list.wayTargetText("draft", StepList::Key(999)), "a removed step");
    QCOMPARE(list.wayText(Link{"publish", {}}, review), QString::fromUtf8("→ Publish"));
    QCOMPARE(list.wayText(Link{"publish", QString("Yes")}, approved), QString::fromUtf8("Yes → Publish"));
    // Ways are indexed from 0 but numbered from 1 in the text, so index 1 reads "Way 2".
    QCOMPARE(list.wayDescription(approved, 1), QString::fromUtf8("Way 2: No → back to Draft"));
    QCOMPARE(list.wayDescription(approved, 2), QString());
    // Review has just its implied way, and descriptions cover explicit ones, so even index 0 gives
    // an empty text.
    QCOMPARE(list.wayDescription(review, 0), QString());

    // Only the first two ways of a decision suggest an answer. Further ways, and those of other
    // shapes, suggest the neutral "Label".
    QCOMPARE(list.wayLabelPlaceholder(approved, 0), "Yes");
    QCOMPARE(list.wayLabelPlaceholder(approved, 1), "No");
    QCOMPARE(list.wayLabelPlaceholder(approved, 2), "Label");
    QCOMPARE(list.wayLabelPlaceholder(review, 0), "Label");
    QCOMPARE(list.wayLabelPlaceholder(StepList::Key(999), 0), "Label");
}

void TestStepList::stepDescriptions()
{
    StepList list(velm::process::defaultDiagram());
    list.applyTemplate(0);
    QCOMPARE(list.stepDescription(keyAt(list, 3)),
             QString::fromUtf8("Step 4, Decision: Approved?, Then: Yes → Publish, No → back to Draft"));
    QCOMPARE(list.stepDescription(keyAt(list, 4)), "Step 5, End: Publish, Ends here");
    QCOMPARE(list.stepDescription(keyAt(list, 0)), "Step 1, Start: Request, Then: Draft");

    list.setText(keyAt(list, 1), "  ");
    // The position is already at the front, so a blank step reads "no text" and not its fallback
    // label "Step 2".
    QCOMPARE(list.stepDescription(keyAt(list, 1)), "Step 2, no text, Then: Review");
    list.setShape("delay", keyAt(list, 1));
    list.stopHere(keyAt(list, 1));
    // A shape with a name of its own replaces "no text": the name stands alone when there is no
    // text to put after a colon.
    QCOMPARE(list.stepDescription(keyAt(list, 1)), "Step 2, Wait, Stops here");

    const QString link = velm::ids::noteLink({velm::ids::newId(), {}});
    list.setNote(link, std::nullopt, keyAt(list, 2));
    // No title is known for this link yet, so a general phrase stands in for it. Adding one to
    // noteTitles is enough to change the description, without setting the note again.
    QCOMPARE(list.stepDescription(keyAt(list, 2)), "Step 3, Review, opens a linked note, Then: Approved?");
    list.noteTitles.insert(link, "Style guide");
    QCOMPARE(list.stepDescription(keyAt(list, 2)), "Step 3, Review, opens Style guide, Then: Approved?");
    QCOMPARE(list.stepDescription(StepList::Key(999)), QString());
}

void TestStepList::buttonDescriptions()
{
    Diagram d = diagramOf({step("A", {}, "inputOutput"), step("B")});
    d.steps[0].color = "blue";
    d.steps[0].filled = true;
    StepList list(d);
    QCOMPARE(list.colorDescription(keyAt(list, 0)), "Color: Blue, filled");
    QCOMPARE(list.colorDescription(keyAt(list, 1)), "Color: None");
    QCOMPARE(list.colorDescription(StepList::Key(999)), QString());
    QCOMPARE(list.shapeDescription(keyAt(list, 0)), "Shape: Input or output");
    QCOMPARE(list.shapeDescription(keyAt(list, 1)), "Shape: Step");
    // An unknown key reads like a plain step here, while colorDescription() gives an empty text
    // for it.
    QCOMPARE(list.shapeDescription(StepList::Key(999)), "Shape: Step");
}

void TestStepList::preview()
{
    // Holds a blank first row, spaces to trim, a blank gate and a repeated id, so that the preview
    // has to tidy up each of them.
    Diagram d = diagramOf({step(""), step("  Plan "), step("", {}, "parallelGate"), step("", "dup"),
                           step("x", "dup")});
    d.direction = Direction::down;
    StepList list(d);
    const Diagram preview = list.previewDiagram();
    // Unlike the result, the preview keeps blank rows and names them by position: row 3 reads
    // "Step 4". The gate stays empty, because only the description spells out "All paths".
    QCOMPARE(texts(preview), (QStringList{"Step 1", "Plan", "", "Step 4", "x"}));
    QCOMPARE(preview.direction, Direction::down);
    QCOMPARE(velm::process::normalized(preview), preview);
    QCOMPARE(list.previewDescription(), QString::fromUtf8("Preview: Step 1 → Plan → All paths → Step 4 → x."));
}

void TestStepList::randomEditsKeepTheRules()
{
    // Names that setShape() refuses, such as "End" and "3d", are mixed in so that refused edits
    // occur between accepted ones.
    const QStringList shapes =
        velm::process::shapeNames() + QStringList{"End", "3d", "hexagon", "", "end", "decision"};
    const QStringList colors = velm::process::colorNames() + QStringList{"Red", "", "pink"};
    const QString noteLink = velm::ids::noteLink({velm::ids::newId(), {}});

    for (quint32 seed = 1; seed <= 80; ++seed) {
        // A fixed seed repeats the same sequence of random numbers, so the seed and operation
        // number in a failure message point back to the run.
        QRandomGenerator random(seed);
        const Diagram start = seed % 5 == 0 ? velm::process::defaultDiagram()
                              : seed % 7 == 0 ? Diagram{}
                                               : velm::testing::randomDiagram(random, seed % 10 ? 12 : 99);
        // The upper bound is exclusive, so the initial index runs from -2 to 14 and covers values
        // below the first row and past the end of short lists.
        StepList list(start, int(random.bounded(-2, 15)));
        QSet<StepList::Key> gone;
        // The rules must hold right after opening, before the first edit. Otherwise a bad start
        // would be blamed on operation 0.
        QCOMPARE(broken(list), QString());

        for (int op = 0; op < 60; ++op) {
            // A live key most of the time; else one of a removed row, or one never handed out.
            auto key = [&]() -> StepList::Key {
                // Of ten picks, 0 asks for a removed key and 1 for one far above those handed out.
                // While nothing has been removed, pick 0 falls through to a live key.
                const int pick = int(random.bounded(10));
                if (pick == 0 && !gone.isEmpty())
                    return *std::next(gone.begin(), random.bounded(qint64(gone.size())));
                if (pick == 1 || list.rows().isEmpty())
                    return StepList::Key(100000 + random.bounded(5));
                return keyAt(list, int(random.bounded(qint64(list.rows().size()))));
            };
            auto targetId = [&]() -> QString {
                // One time in six the target is an id that no row holds, half of those times the
                // empty string. An empty list has no row to choose, so it takes this branch as
                // well.
                if (random.bounded(6) == 0 || list.rows().isEmpty())
                    return random.bounded(2) ? QStringLiteral("nosuch") : QString();
                return stepAt(list, int(random.bounded(qint64(list.rows().size())))).id.value_or(QString());
            };
            // Gives -1 to 9. Valid places end at 7 because of the eight-way limit, so both sides
            // of the range are tried.
            auto wayIndex = [&]() { return int(random.bounded(-1, 10)); };

            // The keys are noted before the edit, since a removed row can no longer be asked for
            // its key afterwards.
            const QList<StepList::Key> before = [&] {
                QList<StepList::Key> keys;
                for (const StepList::Row &row : list.rows())
                    keys.append(row.key);
                return keys;
            }();
            // 18 and 19 have no case of their own and go to perform(), while adding a way takes
            // three numbers of twenty, so ways build up for the other edits to change.
            const int operation = int(random.bounded(20));
            QString what;
            switch (operation) {
            case 0:
                what = "insert";
                list.insertStepAfter(random.bounded(4) ? std::optional(key()) : std::nullopt);
                break;
            case 1:
                what = "remove";
                list.removeStep(key());
                break;
            case 2:
                what = "move";
                list.moveStep(key(), int(random.bounded(-3, 4)));
                break;
            case 3:
                what = "template";
                // A template replaces the rows and the work done on them, so it is applied in just
                // a quarter of these draws. Indexes -1 and 3 name no template.
                if (random.bounded(4) == 0)
                    list.applyTemplate(int(random.bounded(-1, 4)));
                break;
            case 4:
                what = "text";
                list.setText(key(), velm::testing::randomStepText(random));
                break;
            case 5:
                what = "shape";
                list.setShape(shapes[int(random.bounded(qint64(shapes.size())))], key());
                break;
            case 6:
                what = "color";
                list.setColor(key(), colors[int(random.bounded(qint64(colors.size())))]);
                list.setFilled(key(), random.bounded(2));
                break;
            case 7:
                what = "note";
                // One time in three the link is a web address, which has to clear the note.
                list.setNote(random.bounded(3) ? std::optional(noteLink)
                                               : std::optional(QStringLiteral("https://example.com")),
                             QStringLiteral("Title"), key());
                break;
            case 8:
            case 9:
            case 10:
                what = "add way";
                list.addWayTo(key(), targetId());
                break;
            case 11:
                what = "way target";
                list.setWayTarget(key(), wayIndex(), targetId());
                break;
            case 12:
                what = "way label";
                // The label has a line break in it, which must not end up in a result that the
                // schema refuses. The other draws clear the label.
                list.setWayLabel(random.bounded(3) ? QStringLiteral("Yes\nor no") : QString(), key(), wayIndex());
                break;
            case 13:
                what = "move way";
                list.moveWay(key(), wayIndex(), wayIndex());
                break;
            case 14:
                what = "remove way";
                list.removeWay(key(), wayIndex());
                break;
            case 15:
                what = "stop";
                list.stopHere(key());
                break;
            case 16:
                what = "follow";
                list.followNextStep(key());
                break;
            case 17:
                what = "select";
                // An empty start has no row to pick, so the selection is left alone until one is
                // inserted.
                if (!list.rows().isEmpty())
                    list.selected = keyAt(list, int(random.bounded(qint64(list.rows().size()))));
                break;
            default:
                what = "perform";
                // Draws -1 to 6 and so includes the two numbers that performsActions() expects to
                // be refused.
                list.perform(static_cast<Action>(random.bounded(-1, 7)));
                break;
            }
            // Comparing the keys from before the edit with the rows now finds removed rows
            // whatever the operation was, including a template that swaps all of them.
            for (StepList::Key k : before) {
                if (!list.rowIndex(k))
                    gone.insert(k);
            }
            // The rules come first, since the lookups are worth comparing once the rows themselves
            // are known to be sound.
            QString failure = broken(list);
            if (failure.isEmpty())
                failure = lookupsDisagree(list, gone);
            if (!failure.isEmpty())
                QFAIL(qPrintable(QStringLiteral("seed %1, operation %2 (%3): %4").arg(seed).arg(op).arg(what, failure)));
            // The texts hold up whatever the rows hold.
            if (list.selected)
                QVERIFY(list.stepDescription(*list.selected).startsWith("Step "));
        }
    }
}

VELM_TEST_GUILESS_MAIN(TestStepList)

#include "tst_steplist.moc"

} // namespace tst_steplist

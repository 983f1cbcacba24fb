/*
 * Data-driven checks for moving blocks inside a note: which places a dragged unit may land in at a
 * gap, and what moving an image or attachment does to the note. Most cases load a note from a
 * compact text notation into an editor and compare the outcome as text again. Entries and gaps
 * both count from 0, and gap n lies before entry n, so a note of k entries has gaps 0 to k. The
 * depth and range checks use no editor and pass hand-built entry lists straight to the planning
 * functions.
 */
#include "blocknotation.h"

#include "editor/core/input/moveplan.h"
#include "editor/core/noteeditor.h"
#include "tests/testmain.h"

#include <QHash>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

namespace tst_dropmoves {

using velm::blocks::Level;
using velm::editor::DocumentEntry;
using velm::editor::MoveTarget;
using velm::editor::MoveUnit;
using velm::editor::NoteEditor;

namespace {

// Indexed by the numeric value of a level's kind, so the letters must follow the order of that
// enum: kind 3 reads as q. A further kind needs its letter here, because at() must not be given an
// index past the end.
const QString kindLetters = QStringLiteral("botqcg");

// Targets as "d<depth> <levels> p<parent>", levels numbered by their first appearance in the
// note and "b*" for a level the note doesn't have yet.
QStringList describeTargets(const QList<DocumentEntry> &entries, const QList<MoveTarget> &targets)
{
    QHash<QString, int> numbers;
    for (const DocumentEntry &entry : entries) {
        for (const Level &level : entry.record.levels) {
            // The size is read before the insert, so the first id gets 1. An id that returns in a
            // later entry keeps its number, which is how two items of one list both read b1.
            if (!numbers.contains(level.id))
                numbers.insert(level.id, int(numbers.size()) + 1);
        }
    }
    QStringList out;
    for (const MoveTarget &target : targets) {
        QStringList levels;
        for (const Level &level : target.levels) {
            const QChar kind = kindLetters.at(int(level.kind));
            levels.append(numbers.contains(level.id) ? kind + QString::number(numbers.value(level.id))
                                                     : kind + QStringLiteral("*"));
        }
        // Without levels the middle part is empty but both spaces stay, so a target outside every
        // container reads "d0  p-1".
        out.append(QStringLiteral("d%1 %2 p%3").arg(target.depth).arg(levels.join(u' ')).arg(target.parent));
    }
    return out;
}

MoveUnit unitOfEntry(NoteEditor &editor, int entry)
{
    return editor.unitAt(editor.documentEntries().at(entry).position());
}

// Entries of list items nested depth deep, one per level, each the only item of its list.
QList<DocumentEntry> deepList(int depth, const QString &name)
{
    QList<DocumentEntry> entries;
    // The list grows from round to round, so entry i holds i + 1 levels and shares the outer ones
    // by id: a depth of 2 named "list-" gives list-0, then list-0 list-1. Two lists in one note
    // need different names, or their ids would coincide.
    QList<Level> levels;
    for (int i = 0; i < depth; ++i) {
        Level level;
        level.id = name + QString::number(i);
        levels.append(level);
        DocumentEntry entry;
        entry.record.levels = levels;
        entries.append(entry);
    }
    return entries;
}

} // namespace

// Qt Test finds the private slots by name and fills the table for a slot from the one with the
// same name plus _data, then runs the slot once per row.
class TestDropMoves : public QObject {
    Q_OBJECT

private slots:
    void dropTargets_data();
    void dropTargets();
    void depthLimits_data();
    void depthLimits();
    void invalidUnitsHaveNoTargets();
    void moveMedia_data();
    void moveMedia();
    void moveMediaRefusals_data();
    void moveMediaRefusals();
};

void TestDropMoves::dropTargets_data()
{
    QTest::addColumn<QString>("note");
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("gap");
    // Targets in the order they are returned, deepest first. The p part is the entry the unit
    // would become a child of, or -1 when it nests under none.
    QTest::addColumn<QStringList>("targets");

    QTest::newRow("between an item and its continuation only nests")
        << "b1:p:A | b1 +:p:more | :p:sep | b2:p:D" << 3 << 1 << QStringList{"d2 b1 b2 p0"};
    QTest::newRow("between two siblings: nest or sibling, not top level")
        << "b1:p:A | b1:p:B | :p:sep | b2:p:D" << 3 << 1 << QStringList{"d2 b1 b2 p0", "d1 b1 p-1"};
    QTest::newRow("below a list's last item, above a paragraph")
        << "b1:p:A | b1:p:B | :p:sep | b2:p:D" << 3 << 2 << QStringList{"d2 b1 b2 p1", "d1 b1 p-1"};
    // Gap 2 lies right under B. D can go inside B at depth 3, follow B in o2, or follow A in b1.
    // It takes on the kind of a list it joins, so at depth 2 the bullet becomes an o item.
    QTest::newRow("below a nested item: each ancestor list")
        << "b1:p:A | b1 o2:p:B | :p:sep | b3:p:D" << 3 << 2
        << QStringList{"d3 b1 o2 b3 p1", "d2 b1 o2 p-1", "d1 b1 p-1"};
    QTest::newRow("a new list at the top, made from the item's own level")
        << ":p:P | :p:Q | b1:p:D" << 2 << 1 << QStringList{"d1 b1 p-1"};
    // C stays behind in t1, so D can't take that level along and gets a new one, shown as t*. In
    // the row above, D was alone in its list and its own level moved with it.
    QTest::newRow("an item leaving a longer list starts a new one")
        << ":p:P | :p:Q | t1:p:C | t1:p:D" << 3 << 1 << QStringList{"d1 t* p-1"};
    QTest::newRow("joining the list below")
        << ":p:P | o1:p:A | :p:sep | b2:p:D" << 3 << 1 << QStringList{"d1 o1 p-1"};
    QTest::newRow("a plain paragraph between two items of a list")
        << ":p:X | b1:p:A | b1:p:B" << 0 << 2 << QStringList();
    QTest::newRow("a plain paragraph after the list's last item")
        << ":p:X | b1:p:A | b1:p:B" << 0 << 3 << QStringList{"d0  p-1"};
    QTest::newRow("a whole quote between two paragraphs")
        << ":p:X | :p:Y | q1:p:a | q1:p:b" << 2 << 1 << QStringList{"d0  p-1"};
    QTest::newRow("inside a quote is no place for a paragraph")
        << "q1:p:a | q1:p:b | :p:X" << 2 << 1 << QStringList();
    QTest::newRow("back in its own place keeps its own list")
        << "b1:p:A | b1:p:B" << 1 << 1 << QStringList{"d2 b1 b* p0", "d1 b1 p-1"};
    // The unit is B with its child, entries 1 and 2, so gap 3 touches its end. It offers the same
    // targets as the gap at its start does in the row above.
    QTest::newRow("the gap right after itself is its own place")
        << "b1:p:A | b1:p:B | b1 b2:p:child | :p:P" << 1 << 3 << QStringList{"d2 b1 b* p0", "d1 b1 p-1"};
}

void TestDropMoves::dropTargets()
{
    QFETCH(QString, note);
    QFETCH(int, entry);
    QFETCH(int, gap);
    QFETCH(QStringList, targets);

    NoteEditor editor;
    blocknotation::load(editor, note);
    const MoveUnit unit = unitOfEntry(editor, entry);
    // Without this, a row that expects no targets could pass just because no unit was found.
    QVERIFY(unit.valid);
    QCOMPARE(describeTargets(editor.documentEntries(), editor.dropTargets(unit, gap)), targets);
}

void TestDropMoves::depthLimits_data()
{
    QTest::addColumn<int>("above");
    QTest::addColumn<int>("subtree");
    QTest::addColumn<int>("deepest");

    // A list item with a subtree of `subtree` more levels is dropped below an item `above`
    // levels deep.
    QTest::newRow("nesting up to 16") << 15 << 0 << 16;
    // Two limits show in these rows. Nesting into the item above stops at depth 16, so below a
    // 16-deep item only places beside existing items remain. The dragged subtree must fit as well:
    // 29 + 3 and 31 + 1 both come to 32, and one level deeper would exceed it.
    QTest::newRow("no nesting past 16") << 16 << 0 << 16;
    QTest::newRow("subtree of 3 stops at 29") << 30 << 3 << 29;
    QTest::newRow("shallow subtree reaches 31") << 31 << 1 << 31;
}

void TestDropMoves::depthLimits()
{
    QFETCH(int, above);
    QFETCH(int, subtree);
    QFETCH(int, deepest);

    QList<DocumentEntry> entries = deepList(above, QStringLiteral("above-"));
    // Keeps the tested gap apart from the dragged item's own place. With 30 levels above, the gap
    // is 30, the separator is entry 30 and the item starts at 31.
    DocumentEntry separator;
    entries.append(separator);
    const int first = int(entries.size());
    const QList<DocumentEntry> dragged = deepList(subtree + 1, QStringLiteral("dragged-"));
    entries.append(dragged);
    const MoveUnit unit = velm::editor::unitOfEntry(entries, first);
    QCOMPARE(unit.last, first + subtree);

    const QList<MoveTarget> targets = velm::editor::dropTargetsIn(entries, unit, above);
    QVERIFY(!targets.isEmpty());
    QCOMPARE(targets.first().depth, deepest);
    for (const MoveTarget &target : targets)
        QCOMPARE(target.levels.size(), target.depth);
}

void TestDropMoves::invalidUnitsHaveNoTargets()
{
    const QList<DocumentEntry> entries = deepList(2, QStringLiteral("list-"));
    // Only entries 0 and 1 exist. The three ranges start before the list, end past it, and end
    // before they start.
    QVERIFY(velm::editor::dropTargetsIn(entries, MoveUnit{-1, 0, 0, true}, 0).isEmpty());
    QVERIFY(velm::editor::dropTargetsIn(entries, MoveUnit{1, 2, 0, true}, 0).isEmpty());
    QVERIFY(velm::editor::dropTargetsIn(entries, MoveUnit{1, 0, 0, true}, 0).isEmpty());
}

void TestDropMoves::moveMedia_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("entry");
    // Counted in the note as it is before the move, with the moved entry still in it: in a note of
    // three entries, 3 is the end.
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("placement");
    QTest::addColumn<QString>("after");

    QTest::newRow("after a list item it continues the item") << "b1:p:A | :p:P | :image:r" << 2 << 1 << ""
                                                             << "b1:p:A | b1 +:image:[r] | :p:P";
    QTest::newRow("after a plain paragraph it leaves its list")
        << "b1:p:A | b1 +:image:r | :p:P" << 1 << 3 << ""
        << "b1:p:A | :p:P | :image:[r]";
    // The placement is read against the present alignment. A wrapped image ignores center, and
    // right turns it into wrap-right, while an unwrapped image gets the plain right alignment
    // further down.
    QTest::newRow("a floating image dropped centred keeps its side")
        << ":image@wrap-left:r | :p:P" << 0 << 2 << "center"
        << ":p:P | :image@wrap-left:[r]";
    QTest::newRow("a floating image dropped right floats right")
        << ":image@wrap-left:r | :p:P" << 0 << 2 << "right"
        << ":p:P | :image@wrap-right:[r]";
    QTest::newRow("left clears the alignment") << ":image@center:r | :p:P" << 0 << 2 << "left"
                                               << ":p:P | :image:[r]";
    QTest::newRow("centre aligns") << ":image:r | :p:P" << 0 << 2 << "center"
                                   << ":p:P | :image@center:[r]";
    // The image stays at its own gap, yet this counts as a move because it goes from the top level
    // into A's item.
    QTest::newRow("in place below a list item joins the item") << "b1:p:A | :image:r" << 1 << 1 << ""
                                                               << "b1:p:A | b1 +:image:[r]";
    QTest::newRow("in place with a new alignment") << ":p:P | :image:r" << 1 << 2 << "right"
                                                   << ":p:P | :image@right:[r]";
    QTest::newRow("an attachment ignores placements") << ":attachment:report | :p:P" << 0 << 2 << "center"
                                                      << ":p:P | :attachment:[report]";
    QTest::newRow("an unknown placement is ignored") << ":image:r | :p:P" << 0 << 2 << "middle"
                                                     << ":p:P | :image:[r]";
    QTest::newRow("past a table") << ":image:r | :table:T | :p:P" << 0 << 2 << ""
                                  << ":table:T | :image:[r] | :p:P";
}

void TestDropMoves::moveMedia()
{
    QFETCH(QString, before);
    QFETCH(int, entry);
    QFETCH(int, target);
    QFETCH(QString, placement);
    QFETCH(QString, after);

    NoteEditor editor;
    blocknotation::load(editor, before);
    const QByteArray json = blocknotation::saved(editor);
    const int position = editor.documentEntries().at(entry).position();
    QVERIFY(editor.moveMedia(position, target, placement));
    QCOMPARE(blocknotation::describe(editor), after);
    QVERIFY2(!blocknotation::saved(editor).startsWith("refused"), blocknotation::saved(editor).constData());

    QTextDocument *text = editor.QTextEdit::document();
    // One Undo has to restore position, containers and alignment together. Nothing may be left to
    // undo after it, which shows that the move was a single step and that loading added none.
    text->undo();
    QCOMPARE(blocknotation::saved(editor), json);
    QVERIFY(!text->isUndoAvailable());
}

void TestDropMoves::moveMediaRefusals_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("target");
    QTest::addColumn<bool>("readOnly");

    QTest::newRow("own place, nothing to change") << ":p:P | :image:r" << 1 << 1 << false;
    QTest::newRow("right after itself") << ":p:P | :image:r" << 1 << 2 << false;
    QTest::newRow("not an image") << ":p:P | :hr:" << 1 << 0 << false;
    QTest::newRow("a paragraph") << ":p:P | :image:r" << 0 << 2 << false;
    QTest::newRow("a table") << ":table:T | :image:r" << 0 << 2 << false;
    // Two entries have gaps 0 to 2, so 3 is the first value out of range.
    QTest::newRow("target past the end") << ":image:r | :p:P" << 0 << 3 << false;
    QTest::newRow("negative target") << ":p:P | :image:r" << 1 << -1 << false;
    QTest::newRow("read-only") << ":image:r | :p:P" << 0 << 2 << true;
}

void TestDropMoves::moveMediaRefusals()
{
    QFETCH(QString, before);
    QFETCH(int, entry);
    QFETCH(int, target);
    QFETCH(bool, readOnly);

    NoteEditor editor;
    blocknotation::load(editor, before);
    editor.setReadOnly(readOnly);
    const QString shape = blocknotation::describe(editor);
    const int position = editor.documentEntries().at(entry).position();
    QVERIFY(!editor.moveMedia(position, target));
    QCOMPARE(blocknotation::describe(editor), shape);
    // A refusal must not leave an undo step either, even one that changes nothing the user can
    // see.
    QVERIFY(!editor.QTextEdit::document()->isUndoAvailable());
}

VELM_TEST_MAIN(TestDropMoves)

#include "tst_dropmoves.moc"

} // namespace tst_dropmoves

/*
 * Moves blocks up, down, to an end or to a chosen drop target, and compares the note with an
 * expected shape written in a compact one-line notation. Tests load a note from that notation,
 * find the unit to move from the cursor or from an entry index, call the editor and describe the
 * result in the same notation. Successful moves in the main tests must also be undone completely
 * by a single undo, and refused ones must leave no undo step. That check depends on an undo stack
 * that is empty before the move, so the helpers must not leave steps behind.
 */
#include "blocknotation.h"

#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

namespace tst_moveunits {

using velm::editor::DocumentEntry;
using velm::editor::MoveTarget;
using velm::editor::MoveUnit;
using velm::editor::NoteEditor;

namespace {

// Works on its own copy of the text. Brackets and carets in the note's own text would be removed
// too, so test notes should not contain them.
QString withoutCursor(QString text)
{
    return text.remove(u'^').remove(u'[').remove(u']');
}

// The note's JSON and its shape without the cursor, to see that an undo restores it exactly.
struct Snapshot {
    // Both members must match for two snapshots to be equal: the shape shows at a glance what
    // differs, and the JSON is what would be saved.
    QString shape;
    QByteArray json;

    // Reads the editor at the moment of construction, so a snapshot to compare with later must be
    // taken before the move.
    explicit Snapshot(NoteEditor &editor)
        : shape(withoutCursor(blocknotation::describe(editor))), json(blocknotation::saved(editor))
    {}
    friend bool operator==(const Snapshot &, const Snapshot &) = default;
};

// QCOMPARE finds this overload through the type's namespace and prints its text when two snapshots
// differ. The returned buffer is allocated by QTest::toString, and QCOMPARE releases it.
char *toString(const Snapshot &snapshot)
{
    return QTest::toString(snapshot.shape + u'\n' + QString::fromUtf8(snapshot.json));
}

// Pass the value the move was expected to return. An unchanged note must offer no undo. After a
// change, one undo must restore the snapshot and leave nothing more to undo, which proves that the
// move was a single step.
void checkUndo(NoteEditor &editor, const Snapshot &before, bool changed)
{
    QTextDocument *text = editor.QTextEdit::document();
    QCOMPARE(text->isUndoAvailable(), changed);
    if (!changed)
        return;
    text->undo();
    QCOMPARE(Snapshot(editor), before);
    QVERIFY(!text->isUndoAvailable());
}

// How many entries folds hide, after checking that exactly those are not shown.
int hiddenEntries(NoteEditor &editor)
{
    int hidden = 0;
    for (const DocumentEntry &entry : editor.documentEntries()) {
        // The two flags contradict each other when they are equal: a block both visible and
        // hidden, or neither. Then -1 is returned instead of a count. Table entries are left out
        // of this check but still counted.
        if (!entry.table && entry.block.isVisible() == entry.hidden)
            return -1;
        hidden += entry.hidden ? 1 : 0;
    }
    return hidden;
}

// Text typed into a paragraph without a record that Qt keeps beside a table: the one after the
// table at this entry, or for -1 the one that opens a note starting with a table.
void typeAfterTable(NoteEditor &editor, int entry, const QString &typed)
{
    // A new cursor starts at position 0, which is the paragraph before the table when the note
    // opens with one, so an entry of -1 needs no further step.
    QTextCursor cursor(editor.QTextEdit::document());
    if (entry >= 0) {
        QTextTable *table = editor.documentEntries().at(entry).table;
        QVERIFY(table);
        // The first position behind the table's last one lies in the paragraph that Qt keeps after
        // it.
        cursor.setPosition(table->lastPosition() + 1);
    }
    // Makes sure the cursor is in a paragraph without a record; typing into a normal entry would
    // not test the intended case.
    QVERIFY(!cursor.blockFormat().hasProperty(velm::editor::BlockKind));
    cursor.insertText(typed);
    // Typing adds undo steps of its own. They are cleared so that any step found later must come
    // from the move.
    editor.QTextEdit::document()->clearUndoRedoStacks();
}

// The unit of the entry and a drop target of that depth in the gap.
MoveTarget dropTarget(NoteEditor &editor, const MoveUnit &unit, int gap, int depth)
{
    // Returns the first target of the wanted depth. If the gap offers none, the result has index
    // -1, which moveUnit checks before using it.
    for (const MoveTarget &target : editor.dropTargets(unit, gap)) {
        if (target.depth == depth)
            return target;
    }
    return MoveTarget{-1, depth, {}, -1};
}

// Goes from the entry index to a document position and lets the editor find the unit there. The
// unit can span more than that entry, for example an item with its continuations and children.
MoveUnit unitOfEntry(NoteEditor &editor, int entry)
{
    const QList<DocumentEntry> entries = editor.documentEntries();
    return editor.unitAt(entries.at(entry).position());
}

} // namespace

// The slots ending in _data supply the rows for the slot of the same name, and each row runs with
// a new editor, so undo history and folds start clean.
class TestMoveUnits : public QObject {
    Q_OBJECT

private slots:
    void moveItem_data();
    void moveItem();
    void tableWithTypedTextBesideIsNotRebuilt_data();
    void tableWithTypedTextBesideIsNotRebuilt();
    void moveToEnds_data();
    void moveToEnds();
    void moveUnit_data();
    void moveUnit();
    void movePositions_data();
    void movePositions();
    void manySiblingsOfferNoPositions();
    void readOnlyMovesNothing();
};

// Entries are separated by bars, and each is written as path, kind and text, with a caret for the
// cursor. In the paths b is a bullet item, t a checklist item with x when checked, c a callout,
// and + a continuation of the item above. The star marks a folded heading. Numbers tell lists
// apart and are counted anew in the result.
void TestMoveUnits::moveItem_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("moved");

    // B has no sibling below it in its list, so the move is refused instead of taking B out past
    // the paragraph C.
    QTest::newRow("last item down stays in its list")
        << "b1:p:A | b1:p:B^ | :p:C" << 1 << "b1:p:A | b1:p:B^ | :p:C" << false;
    QTest::newRow("first entry up") << ":p:A^ | :p:B" << -1 << ":p:A^ | :p:B" << false;
    QTest::newRow("two paragraphs") << ":p:A | :p:B^x" << -1 << ":p:B^x | :p:A" << true;
    // Y, its continuation and its child are three entries that move as one past X. They stay
    // inside A's nested list.
    QTest::newRow("nested item up with its children and continuation")
        << "b1:p:A | b1 b2:p:X | b1 b2:p:Y^ | b1 b2 +:p:more | b1 b2 b3:p:child | b1:p:B" << -1
        << "b1:p:A | b1 b2:p:Y^ | b1 b2 +:p:more | b1 b2 b3:p:child | b1 b2:p:X | b1:p:B" << true;
    // The neighbour to pass is the whole list and not its first item, so P goes from entry 0 to
    // entry 3 in one step.
    QTest::newRow("paragraph down past a whole list") << ":p:P^ | b1:p:a | b1:p:b | b1:p:c | :p:Q" << 1
                                                      << "b1:p:a | b1:p:b | b1:p:c | :p:P^ | :p:Q" << true;
    // G steps over two entries at once, because stopping between H and its hidden paragraph would
    // put G into the folded section.
    QTest::newRow("up past a folded heading and its section")
        << ":p:top | :h1*:H | :p:in | :h1:G^" << -1 << ":p:top | :h1:G^ | :h1*:H | :p:in" << true;
    QTest::newRow("a folded heading down with its section")
        << ":h1*:H^ | :p:in | :p:more | :h1:G" << 1 << ":h1:G | :h1*:H^ | :p:in | :p:more" << true;
    QTest::newRow("a paragraph in a callout moves the callout")
        << ":p:P | c1:p:a | c1:p:b^" << -1 << "c1-info:p:a | c1-info:p:b^ | :p:P" << true;
    QTest::newRow("a continuation paragraph moves its item")
        << "b1:p:A | b1 +:p:mo^re | b1:p:B" << 1 << "b1:p:B | b1:p:A | b1 +:p:mo^re" << true;
    QTest::newRow("checklist item keeps its mark")
        << "t1 x:p:A | t1:p:B^" << -1 << "t1:p:B^ | t1 x:p:A" << true;
    // When a table lies in the span, the expected cursor is at the start of its text: P^ becomes
    // ^P. In the rows without a table the cursor keeps its place within the text.
    QTest::newRow("paragraph down past a table is rebuilt")
        << ":p:P^ | :table:T | :p:Q" << 1 << ":table:T | :p:^P | :p:Q" << true;
    QTest::newRow("table up, cursor in a cell") << ":p:P | :table:T^" << -1 << ":table:^T | :p:P" << true;
    QTest::newRow("table down past a list")
        << ":table:T^ | b1:p:a | b1:p:b" << 1 << "b1:p:a | b1:p:b | :table:^T" << true;
    // B passes the item A together with its table, since the table continues that item. The table
    // is thus part of the span even though the moved item has none.
    QTest::newRow("table in a list item moves among the items")
        << "b1:p:A | b1 +:table:T | b1:p:B^" << -1 << "b1:p:^B | b1:p:A | b1 +:table:T" << true;
}

void TestMoveUnits::moveItem()
{
    QFETCH(QString, before);
    QFETCH(int, direction);
    QFETCH(QString, after);
    QFETCH(bool, moved);

    NoteEditor editor;
    blocknotation::load(editor, before);
    const Snapshot loaded(editor);
    // Counted before the move, to be compared with the count afterwards.
    const int hidden = hiddenEntries(editor);
    QCOMPARE(editor.moveItem(direction), moved);
    QCOMPARE(blocknotation::describe(editor), after);
    // A folded section stays folded wherever it goes.
    QCOMPARE(hiddenEntries(editor), hidden);
    // A result that starts with refused means the note could not be saved; the text is printed as
    // the failure message.
    QVERIFY2(!blocknotation::saved(editor).startsWith("refused"), blocknotation::saved(editor).constData());
    checkUndo(editor, loaded, moved);
}

void TestMoveUnits::tableWithTypedTextBesideIsNotRebuilt_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("typedAfter");
    QTest::addColumn<int>("direction");

    // The typed paragraph has no record yet, so it is no entry; rebuilding would lose it.
    QTest::newRow("before the span's first table") << ":table:A^ | :p:Q" << -1 << 1;
    // B moves up past A, so the affected span covers both tables, and the text typed after entry 0
    // lies between them.
    QTest::newRow("between two tables of the span") << ":table:A | :table:B^" << 0 << -1;
    QTest::newRow("after the span's last table") << ":p:P | :table:T^" << 1 << -1;
}

void TestMoveUnits::tableWithTypedTextBesideIsNotRebuilt()
{
    QFETCH(QString, before);
    QFETCH(int, typedAfter);
    QFETCH(int, direction);

    NoteEditor editor;
    blocknotation::load(editor, before);
    typeAfterTable(editor, typedAfter, QStringLiteral("typed"));
    // The typed text has to be in the saved note already, although it is no entry. Otherwise the
    // comparison after the move could not show that it was kept.
    const QByteArray json = blocknotation::saved(editor);
    QVERIFY(json.contains("typed"));
    const QString shape = blocknotation::describe(editor);

    // The move must be refused as a whole: same JSON, same shape with the cursor, and nothing to
    // undo.
    QVERIFY(!editor.moveItem(direction));
    QCOMPARE(blocknotation::saved(editor), json);
    QCOMPARE(blocknotation::describe(editor), shape);
    QVERIFY(!editor.QTextEdit::document()->isUndoAvailable());
}

void TestMoveUnits::moveToEnds_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("toTop");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("moved");

    QTest::newRow("item to top") << "b1:p:A | b1:p:B | b1:p:C^" << true << "b1:p:C^ | b1:p:A | b1:p:B"
                                 << true;
    // The bottom is the end of the item's own list, so A stops behind C and the paragraph P stays
    // last.
    QTest::newRow("item to bottom") << "b1:p:A^ | b1:p:B | b1:p:C | :p:P" << false
                                    << "b1:p:B | b1:p:C | b1:p:A^ | :p:P" << true;
    QTest::newRow("already at the top") << ":p:A^ | :p:B" << true << ":p:A^ | :p:B" << false;
    QTest::newRow("paragraph to the bottom past a table")
        << ":p:^A | :table:T | :p:B" << false << ":table:T | :p:B | :p:^A" << true;
}

void TestMoveUnits::moveToEnds()
{
    QFETCH(QString, before);
    QFETCH(bool, toTop);
    QFETCH(QString, after);
    QFETCH(bool, moved);

    NoteEditor editor;
    blocknotation::load(editor, before);
    const Snapshot loaded(editor);
    const MoveUnit unit = editor.unitAt(editor.textCursor().position());
    QVERIFY(unit.valid);
    QCOMPARE(editor.moveUnitToEnd(unit, toTop), moved);
    QCOMPARE(blocknotation::describe(editor), after);
    checkUndo(editor, loaded, moved);
}

void TestMoveUnits::moveUnit_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("entry");
    // A gap is counted in the entries as they are before the move: gap n lies before entry n, and
    // the number of entries means the end of the note. The depth is how many levels enclose the
    // unit at its new place, with 0 for the top level.
    QTest::addColumn<int>("gap");
    QTest::addColumn<int>("depth");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("moved");

    // The unit is entries 0 and 1, and gap 4 is the end of the note behind B. At depth 1 it joins
    // B's bullet list, where a check mark has no meaning, so the x disappears while the
    // continuation stays attached.
    QTest::newRow("checked item into a bullet list loses its mark")
        << "t1 x:p:A | t1 +:p:more | :p:sep | b2:p:B" << 0 << 4 << 1
        << ":p:sep | b1:p:B | b1:p:A | b1 +:p:more" << true;
    QTest::newRow("checked item into another checklist keeps it")
        << "t1 x:p:A | :p:sep | t2:p:B" << 0 << 3 << 1 << ":p:sep | t1:p:B | t1 x:p:A" << true;
    // Gap 1 lies right behind A, and depth 2 places B one level below it. The child of B keeps its
    // distance and ends up at depth 3.
    QTest::newRow("nested under the item above") << "b1:p:A | :p:sep | b2:p:B | b2 b3:p:child" << 2 << 1 << 2
                                                 << "b1:p:A | b1 b2:p:B | b1 b2 b3:p:child | :p:sep" << true;
    // The gap directly before the unit at its present depth is still offered as a target, but
    // moving there reports false and adds no undo step.
    QTest::newRow("own place at own depth changes nothing")
        << "b1:p:A | b1:p:B" << 1 << 1 << 1 << "b1:p:A | b1:p:B" << false;
    QTest::newRow("top-level paragraph after a list")
        << ":p:X | b1:p:A | b1:p:B" << 0 << 3 << 0 << "b1:p:A | b1:p:B | :p:X" << true;
}

void TestMoveUnits::moveUnit()
{
    QFETCH(QString, before);
    QFETCH(int, entry);
    QFETCH(int, gap);
    QFETCH(int, depth);
    QFETCH(QString, after);
    QFETCH(bool, moved);

    NoteEditor editor;
    blocknotation::load(editor, before);
    const Snapshot loaded(editor);
    const MoveUnit unit = unitOfEntry(editor, entry);
    // Unit and target are both worked out on the unchanged note, because the entry indexes they
    // rest on shift once the move is made.
    const MoveTarget target = dropTarget(editor, unit, gap, depth);
    QVERIFY2(target.index >= 0, "no drop target of that depth");
    QCOMPARE(editor.moveUnit(unit, target), moved);
    // The unit was picked by its entry and not by the cursor, so the cursor's place is left out of
    // the comparison.
    QCOMPARE(withoutCursor(blocknotation::describe(editor)), after);
    QVERIFY2(!blocknotation::saved(editor).startsWith("refused"), blocknotation::saved(editor).constData());
    checkUndo(editor, loaded, moved);
}

void TestMoveUnits::movePositions_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("entry");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<int>>("targets");

    // B and its continuation are entries 1 and 2. Before C, entry 3, would be its present place
    // and is left out. That leaves A at 0, D at 4, and the end of the list at 5, ahead of the
    // paragraph P.
    QTest::newRow("siblings but itself and the one after it")
        << "b1:p:A | b1:p:B | b1 +:p:more | b1:p:C | b1:p:D | :p:P" << 1
        << QStringList{"Before “A”", "Before “D”", "At the End"} << QList<int>{0, 4, 5};
    QTest::newRow("last sibling has no end entry")
        << "b1:p:A | b1:p:B" << 1 << QStringList{"Before “A”"} << QList<int>{0};
    QTest::newRow("only child") << ":p:P | b1:p:A" << 1 << QStringList() << QList<int>();
    // The long text of 48 letters is cut to 39 and an ellipsis, 40 characters in all. A table and
    // an empty paragraph have no usable text and get fixed names.
    QTest::newRow("labels of a table, an empty paragraph and a long one")
        << ":table:T | :p: | :p:" + QString(48, u'x') + " | :p:last" << 3
        << QStringList{"Before “Table”", "Before “Untitled”", "Before “" + QString(39, u'x') + "…”"}
        << QList<int>{0, 1, 2};
    QTest::newRow("a line break ends the label")
        << ":p:first\nsecond | :p:A" << 1 << QStringList{"Before “first”"} << QList<int>{0};
}

void TestMoveUnits::movePositions()
{
    QFETCH(QString, before);
    QFETCH(int, entry);
    QFETCH(QStringList, labels);
    QFETCH(QList<int>, targets);

    NoteEditor editor;
    blocknotation::load(editor, before);
    const QList<QPair<QString, int>> positions = editor.movePositions(unitOfEntry(editor, entry));
    QStringList gotLabels;
    QList<int> gotTargets;
    for (const auto &[label, target] : positions) {
        gotLabels.append(label);
        gotTargets.append(target);
    }
    QCOMPARE(gotLabels, labels);
    QCOMPARE(gotTargets, targets);
}

void TestMoveUnits::manySiblingsOfferNoPositions()
{
    // Tests both sides of the limit: 40 siblings, counting the unit itself, still get a list, and
    // 41 get an empty one.
    for (const int count : {40, 41}) {
        QStringList items;
        for (int i = 0; i < count; ++i)
            items.append(QStringLiteral("b1:p:item %1").arg(i));
        NoteEditor editor;
        blocknotation::load(editor, items.join(QStringLiteral(" | ")));
        const QList<QPair<QString, int>> positions = editor.movePositions(unitOfEntry(editor, 5));
        QCOMPARE(positions.isEmpty(), count > 40);
        if (!positions.isEmpty()) {
            // Of 40 items, the unit and the one after it are left out, which leaves 38, and the
            // end entry makes 39. That last entry points to 40, the index behind the final item.
            QCOMPARE(positions.size(), count - 1);
            QCOMPARE(positions.constLast().second, count);
        }
    }
}

void TestMoveUnits::readOnlyMovesNothing()
{
    NoteEditor editor;
    // The cursor is in B, which has a paragraph above it, so the same move would be possible in a
    // writable editor.
    blocknotation::load(editor, ":p:A | :p:B^");
    editor.setReadOnly(true);
    QVERIFY(!editor.moveItem(-1));
    const MoveUnit unit = unitOfEntry(editor, 1);
    // The step by unit is tried as well as the move by cursor, because each is a separate way into
    // the editor and both must refuse.
    QVERIFY(!editor.moveUnitStep(unit, -1));
    QCOMPARE(blocknotation::describe(editor), QStringLiteral(":p:A | :p:B^"));
}

// The moc output for the class above is included below, because the class is defined in a source
// file and not in a header.
VELM_TEST_MAIN(TestMoveUnits)

#include "tst_moveunits.moc"

} // namespace tst_moveunits

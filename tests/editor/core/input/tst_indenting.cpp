/*
 * Runs editing commands by name on a NoteEditor loaded from block notation and checks the note
 * afterwards, together with its saved form and its undo steps. A row holds the note before, the
 * command and the note after, and run() turns the command's name into a method call or a key
 * press. Rows at the nesting limit are generated from the schema's constant instead of being
 * written out. Separate tests look into the cells of a new table and make sure that a read-only
 * note stays as it was.
 */
#include "blocknotation.h"

#include "document/schema.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace tst_indenting {

using velm::editor::NoteEditor;

namespace {

// A list item nested depth lists deep, all bullets, sharing their containers with its siblings.
QString deepItem(int depth, const QString &text)
{
    // In the notation each list level is a letter with a number, and equal numbers at a level mean
    // the same list. Depth 3 with the text "B^" gives "b1 b2 b3:p:B^".
    QStringList levels;
    for (int i = 1; i <= depth; ++i)
        levels.append(QStringLiteral("b%1").arg(i));
    return levels.join(u' ') + QStringLiteral(":p:") + text;
}

// One item at each depth from first to depth, each nested in the one before.
QString staircase(int depth, int first = 1)
{
    // A higher start lets a row write the upper levels itself: staircase(3, 2) gives "b1 b2:p:L2 |
    // b1 b2 b3:p:L3". A start above the depth gives an empty string.
    QStringList items;
    for (int i = first; i <= depth; ++i)
        items.append(deepItem(i, QStringLiteral("L%1").arg(i)));
    return items.join(QStringLiteral(" | "));
}

// An unknown name is recorded as a failure, so a mistyped row cannot pass for a command that
// changes nothing.
void run(NoteEditor &editor, const QString &command)
{
    if (command == QLatin1String("indent"))
        editor.indent();
    else if (command == QLatin1String("tab"))
        QTest::keyClick(&editor, Qt::Key_Tab);
    else if (command == QLatin1String("divider"))
        editor.insertDivider();
    else if (command == QLatin1String("contents"))
        editor.insertTableOfContents();
    else if (command == QLatin1String("table"))
        editor.insertTable(3, 3);
    else if (command == QLatin1String("expand"))
        editor.expandAllSections();
    else
        QFAIL(qPrintable(QStringLiteral("unknown command ") + command));
}

// Counts only entries that carry a table, in document order and from 0; the counter is not touched
// for other entries because of the short-circuit. The result is null when there are too few
// tables, and the document keeps ownership of the one returned.
QTextTable *tableAt(NoteEditor &editor, int index)
{
    int seen = 0;
    for (const velm::editor::DocumentEntry &entry : editor.documentEntries())
        if (entry.table && seen++ == index)
            return entry.table;
    return nullptr;
}

} // namespace

// The rows of commands_data() share one check, commands(), which also derives from the expected
// text whether an undo step must exist.
class TestIndenting : public QObject {
    Q_OBJECT

private slots:
    // Each command changes the note as shown, and one undo restores it exactly.
    void commands_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("after");

        // C was one level below B and stays so, which takes it from two levels to three. D keeps
        // its place in the outer list.
        QTest::newRow("second bullet goes under the first, its children with it")
            << "b1:p:A | b1:p:B^ | b1 b2:p:C | b1:p:D"
            << "indent"
            << "b1:p:A | b1 b2:p:B^ | b1 b2 b3:p:C | b1:p:D";
        // There is no item before A to go under. Where the text after equals the text before, the
        // command must leave no undo step either.
        QTest::newRow("the first item of a list stays") << "b1:p:A^ | b1:p:B"
                                                        << "indent"
                                                        << "b1:p:A^ | b1:p:B";
        QTest::newRow("a paragraph outside lists stays") << ":p:A | :p:B^"
                                                         << "indent"
                                                         << ":p:A | :p:B^";
        // B gets the number b2, the list that already holds A1, and not a new list beside it.
        QTest::newRow("joins the nested list the item before already has")
            << "b1:p:A | b1 b2:p:A1 | b1:p:B^"
            << "indent"
            << "b1:p:A | b1 b2:p:A1 | b1 b2:p:B^";
        QTest::newRow("an ordered item starts an ordered sublist") << "o1:p:A | o1:p:B^"
                                                                   << "indent"
                                                                   << "o1:p:A | o1 o2:p:B^";
        QTest::newRow("a checklist item keeps its mark in a checklist sublist") << "t1:p:A | t1 x:p:B^"
                                                                                << "indent"
                                                                                << "t1:p:A | t1 t2 x:p:B^";
        // The quote took number 2 under A, so the new sublist is number 3: B neither enters the
        // quote nor becomes part of it.
        QTest::newRow("a quote under the item before is no list to join")
            << "b1:p:A | b1 q2:p:said | b1:p:B^"
            << "indent"
            << "b1:p:A | b1 q2:p:said | b1 b3:p:B^";
        // The plus marks a block that continues the item above it. It has to gain the same level
        // as B, or it would end up continuing A.
        QTest::newRow("continuation paragraphs go with their item")
            << "b1:p:A | b1:p:B^ | b1 +:p:more | b1:p:C"
            << "indent"
            << "b1:p:A | b1 b2:p:B^ | b1 b2 +:p:more | b1:p:C";
        // Both items land in b2 as siblings; C does not end up beneath B.
        QTest::newRow("selected items go under the first one, together") << "b1:p:A | b1:p:[B | b1:p:C]"
                                                                         << "indent"
                                                                         << "b1:p:A | b1 b2:p:B | b1 b2:p:C";
        // The caret is in a paragraph that continues B, and neither that paragraph nor B moves.
        QTest::newRow("a selected continuation is left to its item") << "b1:p:A | b1:p:B | b1 +:p:m^ore"
                                                                     << "indent"
                                                                     << "b1:p:A | b1:p:B | b1 +:p:m^ore";
        QTest::newRow("Tab indents a list item") << "b1:p:A | b1:p:B^"
                                                 << "tab"
                                                 << "b1:p:A | b1 b2:p:B^";
        // Read from the schema so that the rows below follow the limit if it changes.
        const int deepest = velm::doc::kMaxContainerDepth;
        // The staircase ends one level above the limit and B stands beside its last item.
        // Indenting puts B exactly at the limit, which is still allowed.
        QTest::newRow("an item at the deepest nesting but one goes one deeper")
            << staircase(deepest - 1) + " | " + deepItem(deepest - 1, QStringLiteral("B^")) << "indent"
            << staircase(deepest - 1) + " | " + deepItem(deepest, QStringLiteral("B^"));
        QTest::newRow("an item at the deepest nesting stays")
            << staircase(deepest) + " | " + deepItem(deepest, QStringLiteral("B^")) << "indent"
            << staircase(deepest) + " | " + deepItem(deepest, QStringLiteral("B^"));
        // B itself is only at the first level, but the items nested in it reach the limit. Moving
        // B would push the last of them one level too deep, so the whole item stays.
        QTest::newRow("an item whose child is at the deepest nesting stays")
            << "b1:p:A | b1:p:B^ | " + staircase(deepest, 2) << "indent"
            << "b1:p:A | b1:p:B^ | " + staircase(deepest, 2);

        // The caret goes to a new empty paragraph after the line, ahead of B.
        QTest::newRow("divider after a paragraph") << ":p:A^ | :p:B"
                                                   << "divider"
                                                   << ":p:A | :hr: | :p:^ | :p:B";
        QTest::newRow("divider inside a bullet item stays in the item") << "b1:p:A^"
                                                                        << "divider"
                                                                        << "b1:p:A | b1 +:hr: | b1 +:p:^";
        // A divider goes neither into the cell nor directly behind the table: it is placed after
        // B, the paragraph that follows the table.
        QTest::newRow("divider in a table goes after the paragraph that follows it")
            << ":table:a^ | :p:B"
            << "divider"
            << ":table:a | :p:B | :hr: | :p:^";
        // The contents block does not join the item as a divider would. It stands between A and B
        // at the top level, followed by an empty paragraph for the caret.
        QTest::newRow("table of contents from a list item goes to the top level")
            << "b1:p:A^ | b1:p:B"
            << "contents"
            << "b1:p:A | :tableOfContents: | :p:^ | b1:p:B";
        QTest::newRow("no table of contents inside a table") << ":table:a^"
                                                             << "contents"
                                                             << ":table:a^";
        QTest::newRow("table after a paragraph") << ":p:A^"
                                                 << "table"
                                                 << ":p:A | :table:^";
        QTest::newRow("table inside a bullet item continues the item") << "b1:p:A^"
                                                                       << "table"
                                                                       << "b1:p:A | b1 +:table:^";
        QTest::newRow("table inside a table goes after the paragraph that follows it")
            << ":table:a^ | :p:B"
            << "table"
            << ":table:a | :p:B | :table:^";

        // The star marks a folded heading and "-closed" a closed toggle. Opening them changes the
        // note, so it has to be undoable like any other command.
        QTest::newRow("expand opens folded headings and closed toggles")
            << ":h1*:A | :p:x | g1-closed:p:T^ | g1-closed:p:in | :h2:B"
            << "expand"
            << ":h1:A | :p:x | g1:p:T^ | g1:p:in | :h2:B";
    }

    void commands()
    {
        QFETCH(QString, before);
        QFETCH(QString, command);
        QFETCH(QString, after);

        NoteEditor editor;
        blocknotation::load(editor, before);
        // Taken from the editor instead of the row's text, since the two may be spelled
        // differently, as with the brackets of a selection.
        const QString loaded = blocknotation::describe(editor);
        const QByteArray savedBefore = blocknotation::saved(editor);
        run(editor, command);
        QCOMPARE(blocknotation::describe(editor), after);
        // A result beginning with "refused" stands for a note that could not be saved, and it is
        // printed as the failure message.
        QVERIFY2(!blocknotation::saved(editor).startsWith("refused"),
                 blocknotation::saved(editor).constData());

        QTextDocument *text = editor.QTextEdit::document();
        // Holds in both directions: a change must leave a step, and a command without effect must
        // not leave an empty one.
        QCOMPARE(text->isUndoAvailable(), loaded != after);
        if (!text->isUndoAvailable())
            return;
        text->undo();
        QCOMPARE(blocknotation::saved(editor), savedBefore);
        // Nothing is left after one undo, so the command was a single step and loading added none.
        QVERIFY(!text->isUndoAvailable());
    }

    // A new table has three rows and columns, a header row, and the cursor in its first cell.
    void newTableShape()
    {
        NoteEditor editor;
        blocknotation::load(editor, ":table:a^ | :p:B");
        QVERIFY(editor.isInTable());
        editor.insertTable(3, 3);
        // Index 0 is the table that was loaded. The new one comes after the paragraph B, so it is
        // the second.
        QTextTable *table = tableAt(editor, 1);
        QVERIFY(table);
        QCOMPARE(table->rows(), 3);
        QCOMPARE(table->columns(), 3);
        // The header flag has to be set across the whole first row and absent from the row beneath
        // it.
        for (int column = 0; column < 3; ++column) {
            QVERIFY(table->cellAt(0, column).format().boolProperty(velm::editor::TextProperty::CellHeader));
            QVERIFY(!table->cellAt(1, column).format().boolProperty(velm::editor::TextProperty::CellHeader));
        }
        QCOMPARE(editor.textCursor().currentTable(), table);
        // The caret must be at the very start of the cell, not merely somewhere in the table.
        QCOMPARE(editor.textCursor().position(), table->cellAt(0, 0).firstPosition());
        QVERIFY(editor.isInTable());
    }

    // A read-only note gets none of the structures.
    void readOnlyInsertsNothing_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("divider") << "divider";
        QTest::newRow("contents") << "contents";
        QTest::newRow("table") << "table";
    }

    void readOnlyInsertsNothing()
    {
        QFETCH(QString, command);
        NoteEditor editor;
        blocknotation::load(editor, ":p:A^");
        // Set after loading, so the note and its caret are already in place. The commands are then
        // called as methods, which means that the methods themselves have to refuse.
        editor.setReadOnly(true);
        run(editor, command);
        QCOMPARE(blocknotation::describe(editor), QStringLiteral(":p:A^"));
        // An unchanged text is not enough: an empty edit would still show up as an undo step.
        QVERIFY(!editor.QTextEdit::document()->isUndoAvailable());
    }
};

VELM_TEST_MAIN(TestIndenting)

#include "tst_indenting.moc"

} // namespace tst_indenting

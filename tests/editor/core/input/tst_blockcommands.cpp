/*
 * Drives the block commands of NoteEditor on small notes written in a one-line notation and
 * compares the outcome in the same notation. blocknotation::load fills the editor, run() turns a
 * command string into one editor call, and describe() writes the document back as text, cursor and
 * selection included. Tests that care about the stored note also look at saved(), and the last one
 * loads that output into a second editor to compare the looks of the text. Every case builds its
 * own editor, because undo history and the read-only state belong to it.
 */
#include "blocknotation.h"
#include "editorfixture.h"
#include "reloadcheck.h"

#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace tst_blockcommands {

using velm::blocks::LevelKind;
using velm::editor::NoteEditor;

namespace {

// Runs a command given as "name" or "name:argument".
void run(NoteEditor &editor, const QString &command)
{
    // Only the first colon splits, and the argument may be empty: "align:" passes an empty string,
    // which clears the alignment. The argument of "container" is the numeric value of a LevelKind,
    // so renumbering that enum would change what the rows mean.
    const QString name = command.section(u':', 0, 0);
    const QString argument = command.section(u':', 1);
    if (name == QLatin1String("outdent"))
        editor.outdent();
    else if (name == QLatin1String("align"))
        editor.setAlignment(argument);
    else if (name == QLatin1String("code"))
        editor.toggleCodeBlock();
    else if (name == QLatin1String("heading"))
        editor.setHeading(argument.toInt());
    else if (name == QLatin1String("body"))
        editor.setBodyText();
    else if (name == QLatin1String("callout"))
        editor.setCallout(argument);
    else if (name == QLatin1String("checked"))
        editor.toggleChecked();
    else if (name == QLatin1String("container"))
        editor.toggleContainer(LevelKind(argument.toInt()));
    else
        QFAIL(qPrintable(QStringLiteral("unknown command ") + command));
}

// Undo brings the content back but need not restore the cursor or selection, so the markers are
// dropped from both sides of that comparison.
QString withoutCursor(QString text)
{
    return text.remove(u'^').remove(u'[').remove(u']');
}

} // namespace

// The tables compare whole notes in the notation; the slots without a table cover single cases,
// some of them about data the notation does not show, such as anchor ids.
class TestBlockCommands : public QObject {
    Q_OBJECT

private slots:
    void commands_data();
    void commands();
    void headingAnchors();
    void codeLanguage_data();
    void codeLanguage();
    void readOnlyEditorStillFormats();
    void listCommandsInsideTableCells();
    void styleChosenOnAnEmptyLine_data();
    void styleChosenOnAnEmptyLine();
};

// Blocks are separated by " | ", each written as levels, type and text. A level is a letter for
// its kind and a number shared by the blocks it spans. Results are numbered afresh in order of
// appearance, so a b2 can come back as b1. An x marks a checked item and a + a further block of an
// item already begun. After the type, @right gives an alignment and (py) a code language. In the
// text, ^ is the cursor, square brackets enclose the selection and asterisks enclose marked text.
void TestBlockCommands::commands_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("after");

    // Containers: 0 bullet, 1 ordered, 2 checklist, 3 quote, 5 toggle.
    QTest::newRow("bullets around items and a paragraph wrap only the paragraph")
        << "b1:p:[One | b1:p:Two | :p:Three]"
        << "container:0"
        << "b1:p:One | b1:p:Two | b2:p:Three";
    // The cursor is only in the last item, yet One changes too, because both belong to list 1. Sub
    // keeps its bullet at the inner level, and only its outer level turns into o1.
    QTest::newRow("numbered list from one item changes the whole list, not the sub-list")
        << "b1:p:One | b1 b2:p:Sub | b1:p:T^wo"
        << "container:1"
        << "o1:p:One | o1 b2:p:Sub | o1:p:T^wo";
    // Each block loses one level. Sub had two, so one bullet level is left, and the + shows that
    // it no longer starts an item there.
    QTest::newRow("bullets on bullet items unwrap them; the sub-item continues its parent")
        << "b1:p:[One | b1 b2:p:Sub | b1:p:Two]"
        << "container:0"
        << ":p:One | b1 +:p:Sub | :p:Two";
    QTest::newRow("checklist on checked items unwraps and clears the marks") << "t1 x:p:[A | t1:p:B]"
                                                                             << "container:2"
                                                                             << ":p:A | :p:B";
    // A change of list kind keeps the x, unlike the unwrapping above, which removes the level the
    // mark belongs to.
    QTest::newRow("numbered list on checklist items keeps the marks") << "t1 x:p:[A | t1:p:B]"
                                                                      << "container:1"
                                                                      << "o1 x:p:A | o1:p:B";
    QTest::newRow("quote on list items goes inside each item") << "b1:p:[A | b1:p:B]"
                                                               << "container:3"
                                                               << "b1 q2:p:A | b1 q2:p:B";
    QTest::newRow("toggle wraps paragraphs in one toggle") << ":p:[a | :p:b]"
                                                           << "container:5"
                                                           << "g1:p:a | g1:p:b";
    // The first block of a list item has to be a paragraph, so the heading style is given up. The
    // heading and code rows further down keep the same rule by leaving such a block unchanged.
    QTest::newRow("a list made of a heading makes it a paragraph") << ":h1:[T]"
                                                                   << "container:0"
                                                                   << "b1:p:T";
    // Only the first block lacks a bullet, so only it is wrapped, inside its quote. The item that
    // was b2 is untouched and reads b3 just because a new level now comes before it.
    QTest::newRow("bullets on a quote paragraph and a bullet item") << "q1:p:[a | b2:p:b]"
                                                                    << "container:0"
                                                                    << "q1 b2:p:a | b3:p:b";
    QTest::newRow("a table inside the list changes with it") << "b1:p:A^ | b1 +:table:T"
                                                             << "container:1"
                                                             << "o1:p:A^ | o1 +:table:T";
    // Quotes and callouts cannot go into a table cell, while bullets can, as
    // listCommandsInsideTableCells shows.
    QTest::newRow("quote inside a table is refused") << ":p:P | :table:a^b"
                                                     << "container:3"
                                                     << ":p:P | :table:a^b";

    QTest::newRow("heading on an item's first paragraph does nothing") << "b1:p:A^"
                                                                       << "heading:1"
                                                                       << "b1:p:A^";
    // Only the first block of an item is tied to being a paragraph; a later one can become a
    // heading and stays in the item.
    QTest::newRow("heading on a continuation paragraph") << "b1:p:A | b1 +:p:B^"
                                                         << "heading:1"
                                                         << "b1:p:A | b1 +:h1:B^";
    QTest::newRow("heading inside a table does nothing") << ":table:a^"
                                                         << "heading:2"
                                                         << ":table:a^";
    // The rule between the paragraphs has no text to style, and it neither stops the command nor
    // changes.
    QTest::newRow("heading on paragraphs and a node block") << ":p:[a | :hr: | :p:b]"
                                                            << "heading:3"
                                                            << ":h3:a | :hr: | :h3:b";

    // Each block is switched by its own state, not by that of the whole selection, so a mixed
    // selection swaps. The asterisks are gone afterwards because the new code block carries no
    // marks.
    QTest::newRow("code block flips each block and strips the new one's marks") << ":code:[x | :p:*y*]"
                                                                                << "code"
                                                                                << ":p:x | :code:y";
    QTest::newRow("code block from a heading") << ":h2:T^"
                                               << "code"
                                               << ":code:T^";
    QTest::newRow("code block leaves an item's first paragraph alone") << "b1:p:it^em"
                                                                       << "code"
                                                                       << "b1:p:it^em";

    QTest::newRow("body text turns a caption into a paragraph") << ":image:r | :cap:Ca^p"
                                                                << "body"
                                                                << ":image:r | :p:Ca^p";
    // Body text changes the type of a block and not its levels, so the last paragraph stays in its
    // list. The code block loses its language along with its type.
    QTest::newRow("body text over heading, code and list paragraph") << ":h1:[a | :code(py):b | b1:p:c]"
                                                                     << "body"
                                                                     << ":p:a | :p:b | b1:p:c";

    QTest::newRow("align right leaves code blocks alone") << ":p:[a | :code:b | :h2:c]"
                                                          << "align:right"
                                                          << ":p@right:a | :code:b | :h2@right:c";
    QTest::newRow("align left clears") << ":p@center:a^"
                                       << "align:"
                                       << ":p:a^";

    QTest::newRow("callout of the same tone unwraps") << "c1-warning:p:[a | c1-warning:p:b]"
                                                      << "callout:warning"
                                                      << ":p:a | :p:b";
    // Only the first paragraph is selected, but the tone belongs to the callout as a whole, so the
    // second one changes as well.
    QTest::newRow("callout of another tone retones the whole callout") << "c1-warning:p:[a] | c1-warning:p:b"
                                                                       << "callout:info"
                                                                       << "c1-info:p:a | c1-info:p:b";
    // The first block's callout is retoned in place. The plain paragraph gets a new callout, c2,
    // and does not join the one above, although the tones now agree.
    QTest::newRow("callout over a callout paragraph and a plain one") << "c1-note:p:[a | :p:b]"
                                                                      << "callout:warning"
                                                                      << "c1-warning:p:a | c2-warning:p:b";
    // The callout goes in as the inner level, so the checklist item around it survives, and its x
    // with it.
    QTest::newRow("callout in a list item keeps the item's mark") << "t1 x:p:A^"
                                                                  << "callout:danger"
                                                                  << "t1 c2-danger x:p:A^";
    QTest::newRow("a callout that opens with a table is retoned whole")
        << "c1-note:table:T | c1-note:p:a^"
        << "callout:warning"
        << "c1-warning:table:T | c1-warning:p:a^";
    QTest::newRow("callout inside a table is refused") << ":table:a^"
                                                       << "callout:note"
                                                       << ":table:a^";

    // A and B swap states separately, and the bullet item C has no mark to flip.
    QTest::newRow("mark as checked flips each checklist item") << "t1 x:p:[A | t1:p:B | b2:p:C]"
                                                               << "checked"
                                                               << "t1:p:A | t1 x:p:B | b2:p:C";

    // Parent and child are both selected, and B loses both of its levels. In the next row only the
    // parent is, and B loses one, which leaves its list at the top level.
    QTest::newRow("outdent an item and its child") << "b1:p:[A | b1 b2:p:B]"
                                                   << "outdent"
                                                   << ":p:A | :p:B";
    QTest::newRow("outdent a top item with a nested list") << "b1:p:A^ | b1 b2:p:B"
                                                           << "outdent"
                                                           << ":p:A^ | b1:p:B";
    // The x goes with the checklist level. The continuation moves by the same one level, so it
    // remains part of its item, now in list 1.
    QTest::newRow("outdent takes the continuation along, and clears the mark")
        << "b1:p:X | b1 t2 x:p:A^ | b1 t2 +:p:more | b1:p:Y"
        << "outdent"
        << "b1:p:X | b1:p:A^ | b1 +:p:more | b1:p:Y";
    // A continuation does not start an item, so there is nothing to outdent from here, and the
    // item itself is not moved in its place.
    QTest::newRow("outdent skips a selected continuation") << "b1:p:A | b1 +:p:m^ore"
                                                           << "outdent"
                                                           << "b1:p:A | b1 +:p:m^ore";
    QTest::newRow("outdent a quote paragraph") << "q1:p:a | q1:p:b^"
                                               << "outdent"
                                               << "q1:p:a | :p:b^";
}

void TestBlockCommands::commands()
{
    QFETCH(QString, before);
    QFETCH(QString, command);
    QFETCH(QString, after);

    NoteEditor editor;
    blocknotation::load(editor, before);
    // Both snapshots have to be taken before the command runs. They hold what the editor made of
    // the row, which is the state undo has to return to.
    const QString loaded = blocknotation::describe(editor);
    const QByteArray savedBefore = blocknotation::saved(editor);

    run(editor, command);
    QCOMPARE(blocknotation::describe(editor), after);
    // A result that reads right must also be one that can be saved. The saved text doubles as the
    // failure message.
    QVERIFY2(!blocknotation::saved(editor).startsWith("refused"), blocknotation::saved(editor).constData());

    // One undo takes the whole command back.
    editor.QTextEdit::document()->undo();
    QCOMPARE(withoutCursor(blocknotation::describe(editor)), withoutCursor(loaded));
    QCOMPARE(blocknotation::saved(editor), savedBefore);
    // No step may be left, so the command has to be a single undo step and loading must add none.
    // In rows where the command changes nothing, the undo above has nothing to take back, and this
    // check shows that no empty step was recorded.
    QVERIFY(!editor.QTextEdit::document()->isUndoAvailable());
}

void TestBlockCommands::headingAnchors()
{
    NoteEditor editor;
    blocknotation::load(editor, ":h1:[a | :p:b]");
    QTextDocument *text = editor.QTextEdit::document();
    // The id is copied out before the command, since the block format is about to change. It is
    // read from the format because the notation leaves it out.
    const QString kept = velm::editor::readBlock(text->begin().blockFormat()).anchorId;
    QVERIFY(!kept.isEmpty());

    editor.setHeading(2);
    const velm::blocks::Block first = velm::editor::readBlock(text->begin().blockFormat());
    const velm::blocks::Block second = velm::editor::readBlock(text->begin().next().blockFormat());
    // A heading that only changes level keeps its id. The paragraph that becomes a heading needs
    // an id of its own, different from the first.
    QCOMPARE(first.anchorId, kept);
    QCOMPARE(first.level, 2);
    QVERIFY(!second.anchorId.isEmpty());
    QVERIFY(second.anchorId != kept);
}

void TestBlockCommands::codeLanguage_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("undoable");

    QTest::newRow("set") << ":p:a | :code:x^" << false << "python"
                         << ":p:a | :code(python):x^" << true;
    // An empty language removes the stored one, so the block is written without parentheses.
    QTest::newRow("automatic") << ":code(js):x^" << false << ""
                               << ":code:x^" << true;
    // Setting the language a block already has must not add an undo step. The last column tells
    // this apart from a change that leaves the same text.
    QTest::newRow("unchanged") << ":code(js):x^" << false << "js"
                               << ":code(js):x^" << false;
    QTest::newRow("not a code block") << ":p:x^" << false << "js"
                                      << ":p:x^" << false;
    QTest::newRow("read-only") << ":code:x^" << true << "js"
                               << ":code:x^" << false;
}

void TestBlockCommands::codeLanguage()
{
    QFETCH(QString, before);
    QFETCH(bool, readOnly);
    QFETCH(QString, language);
    QFETCH(QString, after);
    QFETCH(bool, undoable);

    NoteEditor editor;
    blocknotation::load(editor, before);
    editor.setReadOnly(readOnly);
    // The block is chosen by position, not by the current selection; the rows pass the place of
    // the ^ marker.
    editor.setCodeLanguage(editor.textCursor().position(), language);
    QCOMPARE(blocknotation::describe(editor), after);
    QCOMPARE(editor.QTextEdit::document()->isUndoAvailable(), undoable);
}

void TestBlockCommands::readOnlyEditorStillFormats()
{
    // Only the code language asks about read-only; the callers of the others decide.
    NoteEditor editor;
    blocknotation::load(editor, ":p:a^");
    editor.setReadOnly(true);
    editor.setHeading(1);
    QCOMPARE(blocknotation::describe(editor), QStringLiteral(":h1:a^"));
}

void TestBlockCommands::listCommandsInsideTableCells()
{
    NoteEditor editor;
    blocknotation::load(editor, ":table:a^");
    editor.toggleContainer(LevelKind::bullet);
    // The cell's own block format is checked first, then the saved note, so a bullet that exists
    // only on screen would not pass.
    const velm::blocks::Block cell = velm::editor::readBlock(editor.textCursor().block().blockFormat());
    QCOMPARE(cell.levels.size(), 1);
    QCOMPARE(cell.levels.first().kind, LevelKind::bullet);
    QVERIFY2(blocknotation::saved(editor).contains("bulletList"), blocknotation::saved(editor).constData());
}

void TestBlockCommands::styleChosenOnAnEmptyLine_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("after");

    // Each level gets its own row name through the format string. Level 3, for example, runs
    // "heading:3" and expects ":p:Body | :h3:Typed^".
    for (int level = 1; level <= 4; ++level) {
        QTest::addRow("heading %d after body text", level)
            << ":p:Body^" << QStringLiteral("heading:%1").arg(level) << false
            << QStringLiteral(":p:Body | :h%1:Typed^").arg(level);
    }
    // Commas separate commands that run in turn on the same empty line. The heading must leave
    // nothing behind once body text is chosen again.
    QTest::newRow("a heading taken back") << ":p:Body^"
                                          << "heading:3,body" << false << ":p:Body | :p:Typed^";
    QTest::newRow("code block after body text") << ":p:Body^"
                                                << "code" << false << ":p:Body | :code:Typed^";
    // Bold is switched on before the heading is chosen, so the command has to keep a mark that no
    // text carries yet.
    QTest::newRow("a pending mark stays") << ":p:Body^"
                                          << "heading:2" << true << ":p:Body | :h2:*Typed*^";
}

// A style chosen on an empty line shows on the text typed next exactly as the saved note has it.
void TestBlockCommands::styleChosenOnAnEmptyLine()
{
    QFETCH(QString, before);
    QFETCH(QString, command);
    QFETCH(bool, bold);
    QFETCH(QString, after);
    NoteEditor editor;
    blocknotation::load(editor, before);
    // Return at the end of the only block opens the empty line, which makes the new block the last
    // one in the document. The reads through lastBlock() below rely on that.
    QTest::keyClick(&editor, Qt::Key_Return);
    if (bold)
        editor.toggleMark(QStringLiteral("bold"));
    for (const QString &step : command.split(u','))
        run(editor, step);
    QTest::keyClicks(&editor, QStringLiteral("Typed"));
    QCOMPARE(blocknotation::describe(editor), after);
    QCOMPARE(reloadcheck::differences(editor), QString());

    const QTextBlock typed = editor.QTextEdit::document()->lastBlock();
    const QTextCharFormat shown = typed.begin().fragment().charFormat();
    // A fragment is a run of text in one format. Finding the whole word in the first fragment
    // shows that the first typed letter looks the same as the rest.
    QCOMPARE(typed.begin().fragment().text(), QStringLiteral("Typed"));
    NoteEditor reopened;
    // The second editor builds its formats from the saved note alone, so its last block shows what
    // a user would see after reopening.
    reopened.loadDocument(editorfixture::parsedDocument(blocknotation::saved(editor)));
    const QTextCharFormat saved = reopened.QTextEdit::document()->lastBlock().begin().fragment().charFormat();
    QCOMPARE(shown.font(), saved.font());
    QCOMPARE(shown.fontWeight(), saved.fontWeight());
    QCOMPARE(shown.fontPointSize(), saved.fontPointSize());
    // The colour is not part of QFont, so the font comparison above would miss a difference here.
    QCOMPARE(shown.foreground(), saved.foreground());
    // The line above keeps its own style, so typed text that still looked like it would show here.
    const bool sameStyle =
        before.section(u':', 1, 1) == after.section(QStringLiteral(" | "), 1).section(u':', 1, 1);
    const QFont above = editor.QTextEdit::document()->firstBlock().begin().fragment().charFormat().font();
    // The style is the second colon field of a block: for "heading:3,body" it is p on both lines,
    // so the fonts must be equal. For "code" it is p against code, so they must differ. Bold makes
    // them differ in any case.
    QCOMPARE(shown.font() == above, sameStyle && !bold);
    QStringList marks;
    for (const velm::doc::Mark &mark : velm::editor::readMarks(shown))
        marks << mark.type;
    // Only the chosen mark may be found. The look a heading or code block gives its text must not
    // be read back as a mark.
    QCOMPARE(marks, bold ? QStringList{"bold"} : QStringList());
}

VELM_TEST_MAIN(TestBlockCommands)

#include "tst_blockcommands.moc"

} // namespace tst_blockcommands

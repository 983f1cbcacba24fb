#include "editorfixture.h"
#include "pastefixture.h"

#include "editor/core/links/editorlinks.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "editor/core/clipboard/todopastebar.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

namespace tst_todopastebar {

using velm::blocks::Block;
using velm::editor::NoteEditor;

namespace {

Block paragraph(const QString &text)
{
    Block block;
    // A blank line becomes a block with no runs at all, not one with an empty run.
    if (!text.isEmpty())
        block.runs.append({text, {}, false});
    return block;
}

velm::blocks::BlockList paragraphs(const QStringList &lines)
{
    velm::blocks::BlockList blocks;
    for (const QString &line : lines)
        blocks.push_back(paragraph(line));
    return blocks;
}

QStringList repeated(const QString &line, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(line);
    return lines;
}

// The result joins the blocks with " ¶ " and puts the containers before the colon:
// "p/quote/task[x]:d" is a paragraph "d" in a checked task inside a quote.
QString describe(NoteEditor &editor)
{
    return pastefixture::describe(*editor.QTextEdit::document());
}

QStringList buttonNames(QFrame *bar)
{
    QStringList names;
    // The names come in the order in which findChildren() meets the buttons, so comparing the list
    // also checks that order.
    for (QPushButton *button : bar->findChildren<QPushButton *>())
        names.append(button->objectName());
    return names;
}

void pasteText(NoteEditor &editor, const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    editor.paste();
}

// Gives the id of the innermost container, or an empty string for a block in none. Blocks of the
// same list share an id, which lets tests tell one checklist from two.
QString listId(const QTextBlock &block)
{
    const Block record = velm::editor::readBlock(block.blockFormat());
    return record.levels.isEmpty() ? QString() : record.levels.last().id;
}

} // namespace

class TestTodoPasteBar : public QObject {
    Q_OBJECT

private slots:
    void todoLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("checked");
        // The prefix is everything before the title: leading white space, list mark, box and the
        // space after it, counted in QString characters.
        QTest::addColumn<int>("prefixLength");

        QTest::newRow("open box") << "[ ] milk" << true << "milk" << false << 4;
        QTest::newRow("checked box") << "[x] bread" << true << "bread" << true << 4;
        QTest::newRow("capital X") << "[X] bread" << true << "bread" << true << 4;
        // 2 spaces, "- " (2), "[x]" (3) and 2 more spaces make 9. The space after "bread" is cut
        // from the title but is not part of the prefix.
        QTest::newRow("bullet and box") << "  - [x]  bread " << true << "bread" << true << 9;
        QTest::newRow("numbered") << "1) [ ] call" << true << "call" << false << 7;
        QTest::newRow("bullet and glyph") << "- \u2610 call" << true << "call" << false << 4;
        // A list number counts only with a space after it. Without one the line does not begin
        // with a box, and no marker is found.
        QTest::newRow("no space after number") << "1.[ ] call" << false << "" << false << 0;
        QTest::newRow("ten digits") << "1234567890. [ ] call" << false << "" << false << 0;
        // Nine digits are the longest number taken as a list mark: 9 + ". " (2) + "[ ] " (4) = 15.
        // The ten-digit row above is turned down.
        QTest::newRow("nine digits") << "123456789. [ ] call" << true << "call" << false << 15;
        // This cross leaves the item open, while the check mark in the next row makes it checked.
        QTest::newRow("ballot x") << "\u2717 failed step" << true << "failed step" << false << 2;
        QTest::newRow("heavy check") << "\u2714 done" << true << "done" << true << 2;
        // The variation selector after the glyph belongs to the prefix and must not end up in the
        // title: glyph, selector and space make 3.
        QTest::newRow("variation selector") << "\u2611\uFE0F title" << true << "title" << true << 3;
        // A glyph may touch the title, but a bracket box needs white space after it, as the next
        // row shows.
        QTest::newRow("glyph without space") << "\u2610milk" << true << "milk" << false << 1;
        QTest::newRow("box without space") << "[x]milk" << false << "" << false << 0;
        QTest::newRow("box alone") << "[ ]" << false << "" << false << 0;
        QTest::newRow("box and spaces only") << "[ ]   \u3000" << false << "" << false << 0;
        // Ideographic and no-break spaces count as white space too: 1 + 3 + 1 = 5.
        QTest::newRow("ideographic space") << "\u3000[ ]\u00A0wide" << true << "wide" << false << 5;
        QTest::newRow("plain text") << "milk" << false << "" << false << 0;
        QTest::newRow("bullet without marker") << "- milk" << false << "" << false << 0;
        // The limit applies to the title alone: 1000 clusters still pass although the line with
        // its prefix is four characters longer.
        QTest::newRow("1000 clusters")
            << "[ ] " + QString(1000, u'a') << true << QString(1000, u'a') << false << 4;
        QTest::newRow("1001 clusters") << "[ ] " + QString(1001, u'a') << false << "" << false << 0;
    }

    void todoLines()
    {
        QFETCH(QString, line);
        QFETCH(bool, accepted);
        QFETCH(QString, title);
        QFETCH(bool, checked);
        QFETCH(int, prefixLength);

        const std::optional<velm::editor::TodoLine> parsed = velm::editor::parseTodoLine(line);
        QCOMPARE(parsed.has_value(), accepted);
        // A rejected line has no result to look into; the remaining columns matter only for
        // accepted ones.
        if (!parsed)
            return;
        QCOMPARE(parsed->title, title);
        QCOMPARE(parsed->checked, checked);
        QCOMPARE(parsed->prefixLength, prefixLength);
    }

    void runs_data()
    {
        QTest::addColumn<QStringList>("lines");
        // -1 means that analyzePastedTodos() returned no value, so there is nothing to offer.
        QTest::addColumn<int>("items");

        QTest::newRow("two lines") << QStringList{"[ ] a", "[x] b"} << 2;
        // Blank lines, with or without spaces, do not interrupt a run of items.
        QTest::newRow("blank between") << QStringList{"[ ] a", "", " ", "[x] b"} << 2;
        // Other text does interrupt it. That leaves two runs of one item each, and neither is long
        // enough for an offer.
        QTest::newRow("text between") << QStringList{"[ ] a", "text", "[x] b"} << -1;
        QTest::newRow("single line") << QStringList{"[ ] a"} << -1;
        // One run of two is enough for an offer, and then the single items around it count too: a,
        // b, c and d make 4.
        QTest::newRow("one run of two among others")
            << QStringList{"[ ] a", "x", "[ ] b", "[ ] c", "x", "[ ] d"} << 4;
        QTest::newRow("200 lines") << repeated("[ ] a", 200) << 200;
        // Beyond 200 items there is no result at all, rather than the first 200.
        QTest::newRow("201 lines") << repeated("[ ] a", 201) << -1;
        // Blank blocks count towards the limit on blocks: 2 + 4999 = 5001 is too many although
        // there are only two items, while 2 + 4998 = 5000 still passes.
        QTest::newRow("5001 blocks") << repeated("[ ] a", 2) + repeated("", 4999) << -1;
        QTest::newRow("5000 blocks") << repeated("[ ] a", 2) + repeated("", 4998) << 2;
    }

    void runs()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, items);

        const std::optional<QList<velm::editor::PastedTodo>> found =
            velm::editor::analyzePastedTodos(paragraphs(lines));
        QCOMPARE(found ? int(found->size()) : -1, items);
    }

    void blockKinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("levelKind");
        QTest::addColumn<bool>("continuation");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("text");
        // In these rows 0 goes with to-do items, 1 with blank blocks and 2 with any other block.
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("prefixLength");

        const int none = -1;
        const int task = int(velm::blocks::LevelKind::task);
        const int bullet = int(velm::blocks::LevelKind::bullet);
        const int quote = int(velm::blocks::LevelKind::quote);
        // A heading is not an item even when its text begins with a box.
        QTest::newRow("heading") << 1 << none << false << false << "[ ] a" << 2 << 0;
        // A block in a checklist is an item without any marker in its text. Its prefix is then 0
        // and its checked state comes from the block.
        QTest::newRow("checklist item") << 0 << task << false << true << "milk" << 0 << 0;
        QTest::newRow("checklist item with marker") << 0 << task << false << false << "[x] milk" << 0 << 4;
        QTest::newRow("blank checklist item") << 0 << task << false << false << " " << 1 << 0;
        // A continuation is a further paragraph of a list item. It can be blank, but with text it
        // does not count as an item, whatever marker that text begins with.
        QTest::newRow("blank continuation") << 0 << bullet << true << false << "" << 1 << 0;
        QTest::newRow("continuation with text") << 0 << bullet << true << false << "[ ] a" << 2 << 0;
        QTest::newRow("bullet item") << 0 << bullet << false << false << "[ ] a" << 0 << 4;
        QTest::newRow("quoted line") << 0 << quote << false << false << "\u2610 a" << 0 << 2;
    }

    void blockKinds()
    {
        QFETCH(int, kind);
        QFETCH(int, levelKind);
        QFETCH(bool, continuation);
        QFETCH(bool, checked);
        QFETCH(QString, text);
        QFETCH(int, expected);
        QFETCH(int, prefixLength);

        Block block = paragraph(text);
        block.kind = velm::blocks::BlockKind(kind);
        // -1 leaves the block without levels, that is, in no container.
        if (levelKind >= 0) {
            velm::blocks::Level level;
            level.kind = velm::blocks::LevelKind(levelKind);
            level.id = QStringLiteral("l1");
            block.levels.append(level);
        }
        block.continuation = continuation;
        block.checked = checked;
        // The 7 is an arbitrary position; the item has to carry it back unchanged.
        const velm::editor::TodoClass found = velm::editor::classifyTodoBlock(block, 7);
        QCOMPARE(int(found.kind), expected);
        if (expected != 0)
            return;
        QCOMPARE(found.item.index, 7);
        QCOMPARE(found.item.inChecklist, levelKind == int(velm::blocks::LevelKind::task));
        QCOMPARE(found.item.prefixLength, prefixLength);
        // Either source is enough: for "[x] milk" the block itself is unchecked, yet the item must
        // come out checked.
        QCOMPARE(found.item.checked, checked || text.startsWith(QLatin1String("[x]")));
    }

    void barOffersAChecklist()
    {
        NoteEditor editor;
        editor.resize(600, 400);
        editor.show();
        pasteText(editor, QStringLiteral("[ ] a\n[x] b"));
        QFrame *bar = editor.todoBar();
        QVERIFY(bar);
        QCOMPARE(bar->objectName(), QStringLiteral("pastedTodoBar"));
        // As a child of the viewport the bar is placed in viewport coordinates, the same ones
        // cursorRect() uses.
        QCOMPARE(bar->parentWidget(), editor.viewport());
        QCOMPARE(bar->findChild<QLabel *>()->text(), QStringLiteral("2 lines look like a to-do list"));
        // No task provider here, so no Make Tasks.
        QCOMPARE(buttonNames(bar), (QStringList{"pastedTodos.checklist", "pastedTodos.keep"}));
        QVERIFY(bar->x() >= 4);

        QTest::mouseClick(bar->findChild<QPushButton *>(QStringLiteral("pastedTodos.checklist")),
                          Qt::LeftButton);
        QCOMPARE(describe(editor), QStringLiteral("p/task:a ¶ p/task[x]:b"));
        QVERIFY(!editor.todoBar());
        const QTextBlock first = editor.QTextEdit::document()->firstBlock();
        // Equal ids mean that both lines went into one checklist and not into two lists of one
        // item.
        QCOMPARE(listId(first), listId(first.next()));
        QString error;
        // The converted blocks must still form a note that can be read back out of the editor.
        QVERIFY2(editor.document(&error).has_value(), qPrintable(error));

        // A single undo takes back the conversion alone and leaves the pasted text with its
        // markers.
        editor.undo();
        QCOMPARE(describe(editor), QStringLiteral("p:[ ] a ¶ p:[x] b"));
    }

    void checklistKeepsOuterContainersAndBreaks()
    {
        NoteEditor editor;
        editor.show();
        editor.loadDocument(editorfixture::parsedDocument(
            R"({"type":"doc","content":[{"type":"blockquote","content":[{"type":"paragraph"}]}]})"));
        pasteText(editor, QStringLiteral("[ ] a\n\n\u2612 b\nplain\n\u2610 c\n\u2713 d"));
        QVERIFY(editor.todoBar());
        // Choice 1 makes a checklist; 0 and 2 are the choices to make tasks and to keep the text.
        editor.applyPastedTodos(1);
        QCOMPARE(
            describe(editor),
            QStringLiteral("p/quote/task:a ¶ p/quote: ¶ p/quote/task[x]:b ¶ p/quote:plain ¶ p/quote/task:c ¶ "
                           "p/quote/task[x]:d"));
        QTextBlock block = editor.QTextEdit::document()->firstBlock();
        QStringList ids;
        // The indexes follow the six pasted lines: 0 is a, 1 the blank line, 2 is b, 3 the plain
        // line, 4 is c and 5 is d. For 1 and 3 the innermost container is the quote, so their ids
        // are not compared.
        for (; block.isValid(); block = block.next())
            ids.append(listId(block));
        // A blank line keeps the checklist going; a line of other text ends it.
        QCOMPARE(ids[0], ids[2]);
        QVERIFY(ids[2] != ids[4]);
        QCOMPARE(ids[4], ids[5]);
    }

    void checklistConversion_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("expected");

        const QByteArray empty = R"({"type":"doc","content":[{"type":"paragraph"}]})";
        QTest::newRow("white space around the title goes")
            << empty << QStringLiteral("[ ]  milk\u00A0\n\u2610\u3000eggs \t") << "p/task:milk ¶ p/task:eggs";
        // Unlike the quote in the test above, a bullet list does not stay around the new
        // checklist: the result is "p/task", with no list level before it.
        QTest::newRow("a bullet list gives way to the checklist")
            << QByteArray(
                   R"({"type":"doc","content":[{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]}]})")
            << QStringLiteral("\u2610 a\n\u2611 b") << "p/task:a ¶ p/task[x]:b";
    }

    void checklistConversion()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, pasted);
        QFETCH(QString, expected);

        NoteEditor editor;
        editor.show();
        editor.loadDocument(editorfixture::parsedDocument(document));
        pasteText(editor, pasted);
        // Taken after the paste and before the choice, so it holds the lines with their markers
        // still in place.
        const QString before = describe(editor);
        QVERIFY(editor.todoBar());
        editor.applyPastedTodos(1);
        QCOMPARE(describe(editor), expected);
        // One undo brings the pasted lines back with their markers.
        editor.undo();
        QCOMPARE(describe(editor), before);
    }

    void choicesThatChangeNothing_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("readOnly");

        QTest::newRow("keep as text") << 2 << false;
        QTest::newRow("checklist on a read-only note") << 1 << true;
        QTest::newRow("make tasks on a read-only note") << 0 << true;
        QTest::newRow("keep as text on a read-only note") << 2 << true;
    }

    void choicesThatChangeNothing()
    {
        QFETCH(int, choice);
        QFETCH(bool, readOnly);

        NoteEditor editor;
        editor.show();
        pasteText(editor, QStringLiteral("[ ] a\n[ ] b"));
        QVERIFY(editor.todoBar());
        const QString before = describe(editor);
        // An equal number of undo steps also rules out an edit that changes nothing but would cost
        // the user an extra undo.
        const int steps = editor.QTextEdit::document()->availableUndoSteps();
        // The note becomes read-only only after the paste, because the lines and the bar have to
        // be there first.
        editor.setReadOnly(readOnly);
        editor.applyPastedTodos(choice);
        // The bar goes away after any of these choices, even when the note cannot be changed.
        QVERIFY(!editor.todoBar());
        QCOMPARE(describe(editor), before);
        QCOMPARE(editor.QTextEdit::document()->availableUndoSteps(), steps);
    }

    void noBar_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QByteArray>("fragment");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("inTable");

        QTest::newRow("keep as text") << "keepAsText" << QByteArray() << "[ ] a\n[ ] b" << false;
        // No task provider is set in this test, so the setting has nothing to hand the lines to,
        // and the bar does not appear in its place.
        QTest::newRow("make tasks without provider")
            << "makeTasks" << QByteArray() << "[ ] a\n[ ] b" << false;
        QTest::newRow("one line") << "ask" << QByteArray() << "[ ] a" << false;
        // The plain text beside the fragment has two markers and would bring up the bar by itself.
        // The fragment has to take precedence.
        QTest::newRow("fragment")
            << "ask"
            << QByteArray(R"({"format":"velmora-fragment","version":1,"schemaVersion":19,"content":[)"
                          R"({"type":"paragraph","content":[{"type":"text","text":"[ ] a"}]},)"
                          R"({"type":"paragraph","content":[{"type":"text","text":"[ ] b"}]}]})")
            << "[ ] a\n[ ] b" << false;
        QTest::newRow("in a table") << "ask" << QByteArray() << "[ ] a\n[ ] b" << true;
        // No bar appears here although parseTodoLine() accepts a bullet in front of a box.
        QTest::newRow("checklist without markers") << "ask" << QByteArray() << "- [ ] a\n- [ ] b\n" << false;
    }

    void noBar()
    {
        QFETCH(QString, setting);
        QFETCH(QByteArray, fragment);
        QFETCH(QString, text);
        QFETCH(bool, inTable);

        NoteEditor editor;
        editor.show();
        // The mode has to be set before the paste, since that is when the editor decides whether
        // to show the bar.
        editor.setPastedTodoMode(setting);
        if (inTable)
            editor.loadDocument(editorfixture::parsedDocument(
                R"({"type":"doc","content":[{"type":"table","content":[{"type":"tableRow","content":[)"
                R"({"type":"tableCell","content":[{"type":"paragraph"}]}]}]}]})"));
        if (inTable) {
            auto *table =
                qobject_cast<QTextTable *>(editor.QTextEdit::document()->rootFrame()->childFrames().first());
            QVERIFY(table);
            editor.setTextCursor(table->cellAt(0, 0).firstCursorPosition());
        }
        auto *data = new QMimeData;
        data->setText(text);
        if (!fragment.isEmpty())
            data->setData(QString::fromLatin1(velm::editor::kFragmentMimeType), fragment);
        QGuiApplication::clipboard()->setMimeData(data);
        editor.paste();
        QVERIFY(!editor.todoBar());
        // Shows that the paste did arrive; without it a missing bar could simply mean that nothing
        // was pasted.
        QVERIFY(describe(editor).contains(QStringLiteral("a")));
    }

    void barCloses_data()
    {
        QTest::addColumn<QString>("how");

        QTest::newRow("escape") << "escape";
        QTest::newRow("typing") << "typing";
        QTest::newRow("press outside") << "press";
        QTest::newRow("keep as text") << "keep";
        QTest::newRow("next paste") << "paste";
    }

    void barCloses()
    {
        QFETCH(QString, how);

        NoteEditor editor;
        editor.resize(600, 400);
        editor.show();
        pasteText(editor, QStringLiteral("\u2610 a\n\u2610 b"));
        QVERIFY(editor.todoBar());
        const QString before = describe(editor);
        if (how == QLatin1String("escape")) {
            QTest::keyClick(editor.viewport(), Qt::Key_Escape);
        } else if (how == QLatin1String("typing")) {
            QTest::keyClicks(editor.viewport(), QStringLiteral("x"));
        } else if (how == QLatin1String("press")) {
            // The point is near the bottom of an editor 400 pixels high, well below the two pasted
            // lines and their bar.
            QTest::mouseClick(editor.viewport(), Qt::LeftButton, {}, QPoint(5, 390));
        } else if (how == QLatin1String("keep")) {
            QTest::mouseClick(editor.todoBar()->findChild<QPushButton *>(QStringLiteral("pastedTodos.keep")),
                              Qt::LeftButton);
        } else {
            QGuiApplication::clipboard()->setText(QStringLiteral("more"));
            editor.paste();
        }
        QVERIFY(!editor.todoBar());
        // Typing and the second paste change the text themselves, so only the other three ways can
        // leave the document as it was.
        if (how == QLatin1String("escape") || how == QLatin1String("keep") || how == QLatin1String("press"))
            QCOMPARE(describe(editor), before);
        // Closing the bar must also drop the offer behind it: a late choice of the checklist may
        // not turn the old lines into tasks.
        editor.applyPastedTodos(1);
        QVERIFY(!describe(editor).contains(QStringLiteral("task")));
    }

    void barMovesAboveWhenThereIsNoRoomBelow()
    {
        NoteEditor editor;
        editor.resize(600, 120);
        editor.show();
        // Six empty lines ahead of the two items push the end of the paste towards the bottom of
        // an editor only 120 pixels high, where the bar no longer fits below.
        pasteText(editor, QStringLiteral("\n\n\n\n\n\n[ ] a\n[ ] b"));
        QFrame *bar = editor.todoBar();
        QVERIFY(bar);
        // After the paste the cursor stands at the end of the pasted text, and that line is what
        // the bar is placed against.
        QTextCursor end = editor.textCursor();
        const QRect rect = editor.cursorRect(end);
        QVERIFY(bar->y() + bar->height() <= editor.viewport()->height());
        // The bar ends 6 pixels above the cursor's line, but never starts above the viewport. With
        // a line top of 90 and a bar 30 high, y is 54; with a line top of 20 the sum is -16 and y
        // becomes 0.
        QCOMPARE(bar->y(), std::max(0, rect.top() - bar->height() - 6));
        QVERIFY(bar->x() >= 4);
    }
};

VELM_TEST_MAIN(TestTodoPasteBar)

#include "tst_todopastebar.moc"

} // namespace tst_todopastebar

/*
 * Drives an editor with keys, clipboard, menu and input method events and checks that it never
 * settles in a state the note can't store. The cases cover deleted images and attachments, text
 * beside tables and atoms, folded headings, the limit of 32 nested containers and typed list
 * prefixes. Each loads a note from text notation, where ^ is the caret and [ ] the selection, acts
 * on it and compares the notation again. Most then save the note and load it into a second editor,
 * which must show the same, and several go on to undo back to the saved bytes they started from.
 */
#include "blocknotation.h"
#include "editorfixture.h"

#include "editor/core/noteeditor.h"
#include "tests/testmain.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tst_editsettling {

using velm::editor::NoteEditor;

namespace {

// One key or chord by name; anything else is typed as text.
void press(NoteEditor &editor, const QString &name)
{
    // These names are reserved words in the action strings: "delete" presses the key and can't be
    // typed as text this way, while "typed" or "x" isn't in the table and goes in letter by
    // letter.
    static const QHash<QString, QPair<Qt::Key, Qt::KeyboardModifiers>> keys{
        {QStringLiteral("backspace"), {Qt::Key_Backspace, Qt::NoModifier}},
        {QStringLiteral("delete"), {Qt::Key_Delete, Qt::NoModifier}},
        {QStringLiteral("enter"), {Qt::Key_Return, Qt::NoModifier}},
        {QStringLiteral("right"), {Qt::Key_Right, Qt::NoModifier}},
        {QStringLiteral("left"), {Qt::Key_Left, Qt::NoModifier}},
        {QStringLiteral("down"), {Qt::Key_Down, Qt::NoModifier}},
        {QStringLiteral("up"), {Qt::Key_Up, Qt::NoModifier}},
        {QStringLiteral("shift+right"), {Qt::Key_Right, Qt::ShiftModifier}},
        {QStringLiteral("ctrl+x"), {Qt::Key_X, Qt::ControlModifier}},
        {QStringLiteral("ctrl+v"), {Qt::Key_V, Qt::ControlModifier}},
        {QStringLiteral("ctrl+a"), {Qt::Key_A, Qt::ControlModifier}},
        {QStringLiteral("ctrl+z"), {Qt::Key_Z, Qt::ControlModifier}},
        {QStringLiteral("ctrl+end"), {Qt::Key_End, Qt::ControlModifier}},
        {QStringLiteral("ctrl+home"), {Qt::Key_Home, Qt::ControlModifier}},
    };
    const auto key = keys.constFind(name);
    if (key != keys.constEnd())
        QTest::keyClick(&editor, key->first, key->second);
    else
        QTest::keyClicks(&editor, name);
}

void run(NoteEditor &editor, const QString &actions)
{
    // Splitting at spaces means an action can't contain one, so a space to be typed is written as
    // the word "space": "- space" types a hyphen and then presses the space bar.
    for (const QString &action : actions.split(u' ', Qt::SkipEmptyParts)) {
        if (action == QLatin1String("menu-delete")) {
            // The unique_ptr takes over the returned menu and frees it at the end of this branch,
            // after the action has run. The menu is never opened; its action is triggered
            // directly, so no popup waits for input.
            const std::unique_ptr<QMenu> menu(editor.attachmentMenu(editor.textCursor().selectionStart()));
            QVERIFY(menu);
            QAction *remove = nullptr;
            // Matched by the translated label, so the search works in whatever language the
            // editor's texts are in.
            for (QAction *item : menu->actions())
                if (item->text() == NoteEditor::tr("Delete"))
                    remove = item;
            QVERIFY(remove);
            remove->trigger();
        } else if (action == QLatin1String("space")) {
            QTest::keyClick(&editor, Qt::Key_Space);
        } else {
            press(editor, action);
        }
    }
}

QString withoutCaret(QString text)
{
    // A reloaded editor has a caret of its own, so its place can't be compared. Only the caret
    // mark goes; the brackets of a selection stay in the text.
    return text.remove(u'^');
}

// What the editor shows is what it saves: a second editor given the saved note shows the same.
void verifyReloads(NoteEditor &editor)
{
    const QByteArray saved = blocknotation::saved(editor);
    // A failing check returns from this helper alone. The failure is recorded, and the calling
    // test goes on with its next line.
    QVERIFY2(!saved.startsWith("refused"), saved.constData());
    NoteEditor reloaded;
    reloaded.loadDocument(editorfixture::parsedDocument(saved));
    QCOMPARE(withoutCaret(blocknotation::describe(reloaded)), withoutCaret(blocknotation::describe(editor)));
    // Saving the reloaded note has to give the same bytes, which also catches differences that the
    // notation doesn't show.
    QCOMPARE(blocknotation::saved(reloaded), saved);
}

QString nested(int depth, const QString &rest)
{
    // Levels are numbered from the outside in: nested(2, "p:x") gives "b1 b2:p:x". With an empty
    // rest the result ends in the colon, and callers chop that off to append a further level.
    QStringList levels;
    for (int i = 1; i <= depth; ++i)
        levels.append(QStringLiteral("b%1").arg(i));
    return levels.join(u' ') + u':' + rest;
}

// A bullet list nested depth deep, one item per level; the last paragraph is given.
QString deep(int depth, const QString &last, int lastDepth = -1)
{
    // deep(3, "p:^") gives "b1:p: | b1 b2:p: | b1 b2 b3:p:^". The loop stops one short of depth
    // because the last paragraph is added separately. A lastDepth of 0 or more puts that paragraph
    // at another level: with 1 it becomes "b1:p:^", an item of the outermost list.
    QStringList parts;
    for (int i = 1; i < depth; ++i)
        parts.append(nested(i, QStringLiteral("p:")));
    parts.append(nested(lastDepth < 0 ? depth : lastDepth, last));
    return parts.join(QStringLiteral(" | "));
}

} // namespace

class EditSettlingTest : public QObject {
    Q_OBJECT

private slots:
    void deletedAtomsLeaveTheNote_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("actions");
        QTest::addColumn<QString>("shown");

        QTest::newRow("backspace twice after an image")
            << ":p:a | :image:r | :p:^b" << "backspace backspace" << ":p:a^ | :p:b";
        QTest::newRow("delete twice before an image")
            << ":p:a^ | :image:r | :p:b" << "delete delete" << ":p:a^ | :p:b";
        QTest::newRow("ctrl+x on a selected image") << ":p:a | :image:[r] | :p:b" << "ctrl+x" << ":p:a^ | :p:b";
        QTest::newRow("the attachment menu's delete")
            << ":p:a | :attachment:[r] | :p:b" << "menu-delete" << ":p:a^ | :p:b";
        QTest::newRow("select all and backspace on a note ending in an image")
            << ":p:a | :image:r" << "ctrl+a backspace" << ":p:^";
        QTest::newRow("an image as the first paragraph")
            << ":image:[r] | :p:b" << "delete" << ":p:^b";
        // The selection covers b, the image and c. What is left of the two paragraphs joins into
        // one, with the typed x between a and d.
        QTest::newRow("typing over text and an image keeps the text")
            << ":p:a[b | :image:r | :p:c]d" << "x" << ":p:ax^d";
        QTest::newRow("an image inside a list item")
            << "b1:p:a | b1 +:image:[r] | b1:p:b" << "backspace" << "b1:p:a^ | b1:p:b";
    }

    void deletedAtomsLeaveTheNote()
    {
        QFETCH(QString, note);
        QFETCH(QString, actions);
        QFETCH(QString, shown);
        NoteEditor editor;
        editorfixture::FakeResources resources;
        // The rows call their image or attachment r, so one record under that id serves them all.
        // It is registered before the note is loaded.
        velm::editor::ResourceInfo stored;
        stored.id = QStringLiteral("r");
        stored.kind = QStringLiteral("file");
        stored.fileName = QStringLiteral("r");
        resources.records.insert(stored.id, stored);
        editor.setResourceProvider(&resources);
        blocknotation::load(editor, note);
        const QByteArray before = blocknotation::saved(editor);

        run(editor, actions);
        QCOMPARE(blocknotation::describe(editor), shown);
        const QByteArray after = blocknotation::saved(editor);
        // The notation tells what the editor shows; this looks at the saved JSON, where a deleted
        // object could still linger.
        QVERIFY2(!after.contains("\"image\"") && !after.contains("\"attachment\""), after.constData());
        verifyReloads(editor);

        // One Undo brings the object back whole.
        press(editor, QStringLiteral("ctrl+z"));
        // Rows that press two keys are held to a single Undo as well, so both presses together may
        // add only one undo step.
        QCOMPARE(blocknotation::saved(editor), before);
    }

    // The paragraph Qt keeps beside a table has no record until text goes into it; the note
    // keeps that text as a paragraph, so the editor shows it as one from the first key on.
    void textBesideATableIsAParagraph_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("actions");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("text");

        QTest::newRow("typed after a table ending the note")
            << ":p:a | :table:x" << "ctrl+end typed" << QString() << ":p:a | :table:x | :p:typed^" << "typed";
        QTest::newRow("typed before a table starting the note")
            << ":table:x | :p:a" << "ctrl+home typed" << QString() << ":p:typed^ | :table:x | :p:a" << "typed";
        QTest::newRow("pasted after a table") << ":p:a | :table:x" << "ctrl+end ctrl+v" << QStringLiteral("pasted")
                                              << ":p:a | :table:x | :p:pasted^" << "pasted";
        QTest::newRow("typed, then a new paragraph")
            << ":p:a | :table:x" << "ctrl+end one enter two" << QString() << ":p:a | :table:x | :p:one | :p:two^"
            << "one";
    }

    void textBesideATableIsAParagraph()
    {
        QFETCH(QString, note);
        QFETCH(QString, actions);
        QFETCH(QString, clipboard);
        QFETCH(QString, shown);
        QFETCH(QString, text);
        // Has to be in place before the actions run, because ctrl+v reads it. Rows that don't
        // paste leave the column empty.
        if (!clipboard.isEmpty())
            QGuiApplication::clipboard()->setText(clipboard);
        NoteEditor editor;
        blocknotation::load(editor, note);
        editor.resize(600, 400);
        const QByteArray before = blocknotation::saved(editor);

        run(editor, actions);
        QCOMPARE(blocknotation::describe(editor), shown);
        verifyReloads(editor);

        // It looks as it will when the note is opened again: a paragraph's spacing and type.
        NoteEditor reloaded;
        reloaded.loadDocument(editorfixture::parsedDocument(blocknotation::saved(editor)));
        // Returns the first block with exactly this text, or an invalid block if there is none.
        // The text column therefore has to be unique in the note; the last row looks for "one",
        // the paragraph typed beside the table, and not for "two".
        const auto blockWith = [&text](NoteEditor &in) {
            for (QTextBlock block = in.QTextEdit::document()->begin(); block.isValid(); block = block.next())
                if (block.text() == text)
                    return block;
            return QTextBlock();
        };
        const QTextBlock typed = blockWith(editor);
        const QTextBlock again = blockWith(reloaded);
        QVERIFY(typed.isValid() && again.isValid());
        QCOMPARE(typed.blockFormat(), again.blockFormat());
        // A cursor made from a block stands at its start, where charFormat() gives the format of
        // the first character, so this compares the font of the text itself.
        QCOMPARE(QTextCursor(typed).charFormat().font(), QTextCursor(again).charFormat().font());

        // Each Undo leaves what it shows as the note will keep it, back to the note as loaded.
        for (int i = 0; i < 5 && blocknotation::saved(editor) != before; ++i) {
            press(editor, QStringLiteral("ctrl+z"));
            verifyReloads(editor);
        }
        QCOMPARE(blocknotation::saved(editor), before);
        // The clipboard belongs to the whole application, so the row's text is taken out again
        // before other tests run.
        QGuiApplication::clipboard()->clear();
    }

    // A selection that starts at an atom's line end or ends where an atom's line starts leaves
    // that line break: the atom keeps a line of its own, and no text joins it where the note can't
    // keep it.
    void deletingUpToAnAtomKeepsItsLine_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("shown");
        // "Before" 0-5, its end 6, the divider 7, its line end 8, "Tail text" from 9.
        const QString note = QStringLiteral(":p:Before | :hr: | :p:Tail text");
        // The selection from 8 to 11 holds the divider's line break and "Ta". Only the two letters
        // go, which leaves "il text" on its own line.
        QTest::newRow("from the divider's line end, delete")
            << note << 8 << 11 << "delete" << ":p:Before | :hr: | :p:^il text";
        QTest::newRow("from the divider's line end, backwards, backspace")
            << note << 11 << 8 << "backspace" << ":p:Before | :hr: | :p:^il text";
        QTest::newRow("up to the divider, delete") << note << 3 << 7 << "delete" << ":p:Bef^ | :hr: | :p:Tail text";
        // The selected break is all there is to delete, and it stays. The key only moves the caret
        // to 6, and the Undo that follows must leave the note as loaded too.
        QTest::newRow("just the line break before the divider")
            << note << 6 << 7 << "backspace" << ":p:Before^ | :hr: | :p:Tail text";
    }

    void deletingUpToAnAtomKeepsItsLine()
    {
        QFETCH(QString, note);
        QFETCH(int, anchor);
        QFETCH(int, position);
        QFETCH(QString, key);
        QFETCH(QString, shown);
        NoteEditor editor;
        blocknotation::load(editor, note);
        const QByteArray before = blocknotation::saved(editor);
        QTextCursor cursor = editor.textCursor();
        cursor.setPosition(anchor);
        // The anchor is set first and the position moved away from it, so a row with anchor 11 and
        // position 8 gives a selection made backwards.
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        editor.setTextCursor(cursor);
        press(editor, key);
        QCOMPARE(blocknotation::describe(editor), shown);
        verifyReloads(editor);
        press(editor, QStringLiteral("ctrl+z"));
        QCOMPARE(blocknotation::saved(editor), before);
    }

    void typingAfterADeletedImageStaysOnItsLine()
    {
        NoteEditor editor;
        blocknotation::load(editor, QStringLiteral(":p:a | :image:r | :p:^b"));
        // The x shows where the caret really is once the image is gone: at the end of a, and not
        // in an empty paragraph left in the image's place or in front of b.
        run(editor, QStringLiteral("backspace backspace x"));
        QCOMPARE(blocknotation::describe(editor), QStringLiteral(":p:ax^ | :p:b"));
        verifyReloads(editor);
    }

    void inputMethodTextBesideAnAtom_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("shown");
        QTest::newRow("after the image") << ":p:a | :image:r^" << ":p:a | :image:r | :p:é^";
        QTest::newRow("before the image") << ":p:a | :image:^r" << ":p:a | :p:é^ | :image:r";
        // Unlike typing over a selection of text, this doesn't replace the image. The text goes
        // into a new paragraph after it.
        QTest::newRow("over the selected image") << ":p:a | :image:[r]" << ":p:a | :image:r | :p:é^";
    }

    void inputMethodTextBesideAnAtom()
    {
        QFETCH(QString, note);
        QFETCH(QString, shown);
        NoteEditor editor;
        blocknotation::load(editor, note);
        QInputMethodEvent event;
        // Committed text arrives as an input method event and not as a key press, so it reaches
        // the editor by another route than the press() helper does.
        event.setCommitString(QStringLiteral("é"));
        QApplication::sendEvent(&editor, &event);
        QCOMPARE(blocknotation::describe(editor), shown);
        // Compared as bytes, so the saved note has to hold the letter itself and not an escape
        // sequence for it.
        QVERIFY(blocknotation::saved(editor).contains("é"));
        verifyReloads(editor);
    }

    void keysKeepTheCaretOutOfFolds_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("actions");
        QTest::addColumn<QString>("shown");

        QTest::newRow("right at the end of a folded heading")
            << ":h1*:A^ | :p:hidden | :h1:B" << "right" << ":h1*:A | :p:hidden | :h1:^B";
        QTest::newRow("left from the start of the next heading")
            << ":h1*:A | :p:hidden | :h1:^B" << "left" << ":h1*:A^ | :p:hidden | :h1:B";
        QTest::newRow("down from a folded heading")
            << ":h1*:A^ | :p:hidden | :h1:B" << "down" << ":h1*:A | :p:hidden | :h1:^B";
        QTest::newRow("up from the next heading")
            << ":h1*:A | :p:hidden | :h1:B^" << "up" << ":h1*:^A | :p:hidden | :h1:B";
        // The selection runs from the end of A across the hidden paragraph to the start of B.
        // Typing x replaces all of it, hidden text included, and B's text joins the folded
        // heading.
        QTest::newRow("shift+right selects past the fold")
            << ":h1*:A^ | :p:hidden | :h1:B" << "shift+right x" << ":h1*:Ax^B";
        QTest::newRow("right at the end of a note's last folded heading stays")
            << ":p:z | :h2*:A^ | :p:hidden" << "right" << ":p:z | :h2*:A^ | :p:hidden";
        // Nothing visible follows the fold, so the caret has nowhere to go and must not slip into
        // the hidden paragraph.
        QTest::newRow("enter at the end of a folded heading")
            << ":h1*:A^ | :p:hidden | :h1:B" << "enter x" << ":h1*:A | :p:hidden | :h1:x^ | :h1:B";
        QTest::newRow("enter at the end of a note's last folded heading")
            << ":h2*:A^ | :p:hidden" << "enter x" << ":h2*:A | :p:hidden | :h2:x^";
        // At the top level Enter makes another heading of the same level after the fold. Inside a
        // list item it starts the next item with a plain paragraph instead, also placed after the
        // hidden text.
        QTest::newRow("enter at a folded heading in a list item")
            << "b1:p:item | b1 +:h2*:A^ | b1 +:p:hidden | b1:p:next" << "enter x"
            << "b1:p:item | b1 +:h2*:A | b1 +:p:hidden | b1:p:x^ | b1:p:next";
    }

    void keysKeepTheCaretOutOfFolds()
    {
        QFETCH(QString, note);
        QFETCH(QString, actions);
        QFETCH(QString, shown);
        NoteEditor editor;
        // Up and Down move by laid-out lines, so the editor gets a fixed size before the keys are
        // sent.
        editor.resize(600, 400);
        blocknotation::load(editor, note);
        run(editor, actions);
        QCOMPARE(blocknotation::describe(editor), shown);
        QVERIFY(editor.textCursor().block().isVisible());
        verifyReloads(editor);
    }

    void structureANoteCannotHoldIsRefused_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("actions");
        QTest::addColumn<QString>("shown");

        const QString deepest = deep(32, QStringLiteral("p:^"));
        // One more container would be the 33rd, so the prefix stays in the paragraph as ordinary
        // text, with the typed space after it.
        QTest::newRow("a bullet prefix 32 containers deep") << deepest << "- space" << deep(32, "p:- ^");
        QTest::newRow("a quote prefix 32 containers deep") << deepest << "> space" << deep(32, "p:> ^");
        // The last paragraph sits in 31 bullets and a quote, 32 containers in all. A quote has to
        // be innermost here, because in a bullet item this prefix turns the item into a checklist
        // item and needs no further level.
        const QString inQuote = deep(31, QStringLiteral("p:")) + QStringLiteral(" | ") +
                                nested(31, QString()).chopped(1) + QStringLiteral(" q32:p:^");
        QTest::newRow("a checklist prefix 32 containers deep")
            << inQuote << "[x] space" << QString(inQuote).replace(u'^', QStringLiteral("[x] ^"));
        // One container fewer: 30 bullets and a quote make 31, so the new bullet becomes level 32
        // and is still accepted.
        const QString quoted31 = deep(30, QStringLiteral("p:")) + QStringLiteral(" | ") +
                                 nested(30, QString()).chopped(1) + QStringLiteral(" q31:p:^");
        QTest::newRow("a bullet prefix 31 containers deep still nests")
            << quoted31 << "- space" << QString(quoted31).replace(QStringLiteral(" q31:p:^"), QStringLiteral(" q31 b32:p:^"));
        QTest::newRow("a heading prefix at the start of a list item")
            << "b1:p:^" << "## space" << "b1:p:## ^";
        // Splitting the heading would need a second item that starts with a heading, which the row
        // above shows to be refused too. Enter therefore changes nothing, not even the caret.
        QTest::newRow("enter inside a heading of a list item")
            << "b1:p:item | b1 +:h2:He^ad" << "enter" << "b1:p:item | b1 +:h2:He^ad";
        QTest::newRow("enter at the end of a heading of a list item still works")
            << "b1:p:item | b1 +:h2:Head^" << "enter" << "b1:p:item | b1 +:h2:Head | b1:p:^";
        QTest::newRow("a divider line in a table cell") << ":table:---^" << "enter" << ":table:---^";
    }

    void structureANoteCannotHoldIsRefused()
    {
        QFETCH(QString, note);
        QFETCH(QString, actions);
        QFETCH(QString, shown);
        NoteEditor editor;
        blocknotation::load(editor, note);
        run(editor, actions);
        QCOMPARE(blocknotation::describe(editor), shown);
        verifyReloads(editor);
    }

    void commandsRefuseA33rdLevel_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("note");
        // Lists wrap a paragraph whose innermost container is a quote; the rest wrap anything.
        const QString quoted = deep(31, QStringLiteral("p:")) + QStringLiteral(" | ") +
                               nested(31, QString()).chopped(1) + QStringLiteral(" q32:p:te^xt");
        const QString listed = deep(32, QStringLiteral("p:te^xt"));
        QTest::newRow("bulleted list") << 0 << quoted;
        QTest::newRow("numbered list") << 1 << quoted;
        QTest::newRow("checklist") << 2 << quoted;
        QTest::newRow("quote") << 3 << listed;
        QTest::newRow("toggle") << 5 << listed;
        QTest::newRow("callout") << 4 << listed;
    }

    void commandsRefuseA33rdLevel()
    {
        QFETCH(int, command);
        QFETCH(QString, note);
        NoteEditor editor;
        blocknotation::load(editor, note);
        const QByteArray before = blocknotation::saved(editor);
        // The numbers in the command column are values of LevelKind and must follow that enum.
        // Number 4, the callout, goes through its own setter, which also takes a variant.
        if (command == 4)
            editor.setCallout(QStringLiteral("info"));
        else
            editor.toggleContainer(velm::blocks::LevelKind(command));
        QCOMPARE(blocknotation::describe(editor), note);
        QCOMPARE(blocknotation::saved(editor), before);
        // A refused command may not leave an empty undo step, or the next Ctrl+Z would seem to do
        // nothing.
        QVERIFY(!editor.QTextEdit::document()->isUndoAvailable());
    }

    void checklistPrefixInANewBulletItem_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("unchecked") << ":p:^" << "- [ ] milk" << "t1:p:milk^";
        QTest::newRow("checked") << ":p:^" << "* [x] milk" << "t1 x:p:milk^";
        QTest::newRow("joins the checklist above")
            << "t1:p:eggs | :p:^" << "- [ ] milk" << "t1:p:eggs | t1:p:milk^";
        // The two kinds can't share a list, so the converted item leaves b1 and starts a checklist
        // of its own, numbered t2.
        QTest::newRow("at the start of an existing bullet item")
            << "b1:p:a | b1:p:^" << "[ ] milk" << "b1:p:a | t2:p:milk^";
    }

    void checklistPrefixInANewBulletItem()
    {
        QFETCH(QString, note);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        NoteEditor editor;
        blocknotation::load(editor, note);
        // The column holds the literal text, spaces included, so it is sent one character at a
        // time. In "- [ ] milk" the first space makes the bullet, the second is part of the box,
        // and the third turns the item into a checklist item before "milk" is typed.
        for (const QChar ch : typed) {
            if (ch == u' ')
                QTest::keyClick(&editor, Qt::Key_Space);
            else
                QTest::keyClicks(&editor, QString(ch));
        }
        QCOMPARE(blocknotation::describe(editor), shown);
        verifyReloads(editor);
    }
};

VELM_TEST_MAIN(EditSettlingTest)

#include "tst_editsettling.moc"

} // namespace tst_editsettling

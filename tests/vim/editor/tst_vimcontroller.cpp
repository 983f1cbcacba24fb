// Vim mode as the user drives it: which keys the engine takes and which stay the editor's or
// the application's, input methods, the mouse, undo in insert mode, switching the mode off and
// a note replaced under an open insert.
#include "vimeditorfixture.h"

#include "platform/motionhints.h"
#include "tests/testmain.h"

#include <QAction>
#include <QInputMethodEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

namespace tst_vimcontroller {

using namespace velm::editor;
using velm::vim::VimMode;
using vimfixture::VimSession;

namespace {

// The shortcut-override event the application sends before a key press, as Vim mode's filter
// sees it: true when Vim mode takes the key from the application's shortcuts.
bool claimsShortcut(VimSession &session, int key, Qt::KeyboardModifiers modifiers, const QString &text = {},
                    quint32 scanCode = 0)
{
    // The two zeros are the native virtual key and the native modifiers; the tests here vary the
    // scan code alone among the native values.
    QKeyEvent event(QEvent::ShortcutOverride, key, modifiers, scanCode, 0, 0, text);
    // A new event starts out accepted, so without this the check at the end couldn't tell whether
    // the filter accepted it.
    event.ignore();
    QObject *filter = session.controller.get();
    // The filter is called directly, through QObject where eventFilter is public, so neither the
    // editor nor another filter has a part in the answer.
    const bool taken = filter->eventFilter(session.editor, &event);
    // Both signs are needed: the return value says the filter handled the event, and the accepted
    // flag is what keeps a shortcut from firing.
    return taken && event.isAccepted();
}

void pressKey(QWidget *widget, int key, Qt::KeyboardModifiers modifiers, const QString &text = {},
              quint32 scanCode = 0)
{
    // Built by hand because these tests choose the text and the scan code separately from the key.
    // No shortcut override is sent first; tests that care about it ask claimsShortcut.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, scanCode, 0, 0, text);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, scanCode, 0, 0, text);
    QCoreApplication::sendEvent(widget, &release);
}

} // namespace

// Each test makes its own VimSession, so mode, registers and undo history don't carry over from
// one test to the next.
class TestVimController : public QObject {
    Q_OBJECT

private slots:
    void shortcutDecisions_data()
    {
        // The numbers are this table's own, decoded in shortcutDecisions: 0 is normal mode, 1
        // insert and 2 visual.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("commandLine");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("claimed");
        const int ctrl = int(Qt::ControlModifier);
        // Windows reports AltGr as Ctrl and Alt together, so a character typed with AltGr looks
        // like a shortcut until its text is examined.
        const int altGr = int(Qt::ControlModifier | Qt::AltModifier);
        // Claimed in normal mode, where it redoes; the visual mode row further down expects the
        // same key to be left alone.
        QTest::addRow("Ctrl+R in normal mode") << 0 << false << int(Qt::Key_R) << ctrl << QString() << true;
        QTest::addRow("Ctrl+B stays the editor's") << 0 << false << int(Qt::Key_B) << ctrl << QString() << false;
        QTest::addRow("Ctrl+C stays the editor's") << 0 << false << int(Qt::Key_C) << ctrl << QString() << false;
        QTest::addRow("Ctrl+V stays the editor's") << 0 << false << int(Qt::Key_V) << ctrl << QString() << false;
        // With the command line open the answer changes: Ctrl+C, which stays the editor's in
        // normal mode, is claimed here along with the line-editing keys.
        QTest::addRow("Ctrl+U on the command line") << 0 << true << int(Qt::Key_U) << ctrl << QString() << true;
        QTest::addRow("Ctrl+W on the command line") << 0 << true << int(Qt::Key_W) << ctrl << QString() << true;
        QTest::addRow("Ctrl+H on the command line") << 0 << true << int(Qt::Key_H) << ctrl << QString() << true;
        QTest::addRow("Ctrl+C on the command line") << 0 << true << int(Qt::Key_C) << ctrl << QString() << true;
        QTest::addRow("Ctrl+R in visual mode") << 2 << false << int(Qt::Key_R) << ctrl << QString() << false;
        // A plain letter is a command in normal mode and ordinary typing in insert mode, so the
        // same key gives opposite answers in these two rows.
        QTest::addRow("plain letter in normal mode") << 0 << false << int(Qt::Key_J) << 0 << "j" << true;
        QTest::addRow("plain letter in insert mode") << 1 << false << int(Qt::Key_J) << 0 << "j" << false;
        QTest::addRow("Home in normal mode") << 0 << false << int(Qt::Key_Home) << 0 << QString() << false;
        // The text decides between this row and the next: with "{" the key is a typed character
        // for the engine, and with no text Ctrl+Alt+F remains a shortcut.
        QTest::addRow("AltGr brace in normal mode") << 0 << false << int(Qt::Key_BraceLeft) << altGr << "{" << true;
        QTest::addRow("Ctrl+Alt without text") << 0 << false << int(Qt::Key_F) << altGr << QString() << false;
        // Insert mode still claims the keys that end it, Escape and its equivalent Ctrl+[, or an
        // application shortcut on them could keep the user in the mode.
        QTest::addRow("Escape in insert mode") << 1 << false << int(Qt::Key_Escape) << 0 << QString() << true;
        QTest::addRow("Ctrl+[ in insert mode") << 1 << false << int(Qt::Key_BracketLeft) << ctrl << QString() << true;
    }

    void shortcutDecisions()
    {
        QFETCH(int, mode);
        QFETCH(bool, commandLine);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(bool, claimed);
        VimSession session;
        session.loadText(QStringLiteral("abc\n"));
        // Mode 0 needs no key, since a new session is already in normal mode.
        if (mode == 1)
            session.type(QStringLiteral("i"));
        else if (mode == 2)
            session.type(QStringLiteral("v"));
        // The flag is set by hand, so no command line is really opened; it is cleared again before
        // the session is destroyed.
        session.engine().commandLineOpen = commandLine;
        QCOMPARE(claimsShortcut(session, key, Qt::KeyboardModifiers(modifiers), text), claimed);
        session.engine().commandLineOpen = false;
    }

    void ctrlRRedoes()
    {
        VimSession session;
        session.loadText(QStringLiteral("abc\n"));
        // The x deletes the "a" and the u brings it back, which leaves one change for Ctrl+R to
        // redo.
        session.type(QStringLiteral("xu"));
        QCOMPARE(session.buffer().text(), QStringLiteral("abc\n"));
        QTest::keyClick(session.editor, Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(session.buffer().text(), QStringLiteral("bc\n"));
    }

    void bracketScanCodeLeavesInsert()
    {
        VimSession session;
        session.loadText(QStringLiteral("abc\n"));
        session.type(QStringLiteral("A"));
        QCOMPARE(session.engine().mode, VimMode::insert);
        // Scan code 26, the "[" key, on a layout where that key makes another character.
        QVERIFY(claimsShortcut(session, int(Qt::Key_Udiaeresis), Qt::ControlModifier, QString(), 26));
        // Claiming the shortcut only reserves the key. The press that follows has to be recognised
        // by its scan code as well, or insert mode would stay on.
        pressKey(session.editor, int(Qt::Key_Udiaeresis), Qt::ControlModifier, QString(), 26);
        QCOMPARE(session.engine().mode, VimMode::normal);
        // The key ended the insert without leaving its own character in the note.
        QCOMPARE(session.buffer().text(), QStringLiteral("abc\n"));
    }

    void homeAndEndAreTypedInInsertMode()
    {
        VimSession session;
        session.loadText(QStringLiteral("abc\n"));
        session.type(QStringLiteral("A"));
        // "A" put the caret behind the "c"; Home has to move it to the line's start within the
        // same insert, so the "x" lands before the "a".
        QTest::keyClick(session.editor, Qt::Key_Home);
        session.type(QStringLiteral("x<Esc>"));
        QCOMPARE(session.buffer().text(), QStringLiteral("xabc\n"));
    }

    void keysWithoutMeaningDoNothingInNormalMode()
    {
        VimSession session;
        session.loadText(QStringLiteral("abc def\n"));
        // Moves to offset 4, the "d", a place where the keys below would show: Home and End would
        // move the caret, and Delete would take the "d".
        session.type(QStringLiteral("w"));
        for (const Qt::Key key : {Qt::Key_Home, Qt::Key_End, Qt::Key_PageUp, Qt::Key_Delete})
            QTest::keyClick(session.editor, key);
        QCOMPARE(session.buffer().text(), QStringLiteral("abc def\n"));
        QCOMPARE(session.cursor(), 4);
    }

    void deadCircumflexGoesToFirstNonBlank()
    {
        VimSession session;
        session.loadText(QStringLiteral("   word\n"));
        // The caret goes to offset 6, the last letter, so that the jump back to offset 3, behind
        // the three blanks, can be seen.
        session.type(QStringLiteral("$"));
        // On some layouts "^" is a dead key, which arrives with its own key code and no text; the
        // engine still has to get its "^" motion.
        pressKey(session.editor, int(Qt::Key_Dead_Circumflex), Qt::NoModifier);
        QCOMPARE(session.cursor(), 3);
    }

    void altGrCharacterReachesEngine()
    {
        VimSession session;
        session.loadText(QStringLiteral("a\n\nb\n"));
        // The last line starts at offset 3; the blank line between the paragraphs is at offset 2,
        // where "{" stops.
        session.type(QStringLiteral("G"));
        pressKey(session.editor, int(Qt::Key_BraceLeft), Qt::ControlModifier | Qt::AltModifier,
                 QStringLiteral("{"));
        QCOMPARE(session.cursor(), 2);
    }

    void inputMethodCommitsRunPerCluster()
    {
        VimSession session;
        session.loadText(QStringLiteral("abcdef\n"));
        // In normal mode committed text is run as commands, one for each character: "ll" is two
        // steps to the right and inserts nothing.
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("ll"));
        QCoreApplication::sendEvent(session.editor, &commit);
        QCOMPARE(session.cursor(), 2);
        QCOMPARE(session.buffer().text(), QStringLiteral("abcdef\n"));
        // In insert mode the editor takes the text itself.
        session.type(QStringLiteral("i"));
        QInputMethodEvent typed;
        typed.setCommitString(QStringLiteral("XY"));
        QCoreApplication::sendEvent(session.editor, &typed);
        QCOMPARE(session.buffer().text(), QStringLiteral("abXYcdef\n"));
    }

    void ctrlZInInsertModeFlushesFirst()
    {
        VimSession session;
        session.loadText(QStringLiteral("abc\n"));
        // No Escape follows, so the insert is still open when Ctrl+Z arrives.
        session.type(QStringLiteral("Ahello"));
        // The key stays with the application, yet merely asking about it makes the controller
        // finish the insert, as the two checks below show.
        QVERIFY(!claimsShortcut(session, int(Qt::Key_Z), Qt::ControlModifier));
        // The insert was recorded and its edit group closed before the editor undoes.
        QCOMPARE(session.buffer().editDepth(), 0);
        QVERIFY(!session.buffer().editBlockOpen());
        // The five letters form one edit group, so a single undo takes them all back.
        QTest::keyClick(session.editor, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(session.buffer().text(), QStringLiteral("abc\n"));
        // The insert was already closed for the undo; Escape has to cope with that and still end
        // in normal mode.
        session.type(QStringLiteral("<Esc>"));
        QCOMPARE(session.engine().mode, VimMode::normal);
    }

    void typingInInsertModeIsOneUndoStep()
    {
        VimSession session;
        session.loadText(QStringLiteral("abc\n"));
        // The deletion by "cw" and the typing after it belong to one command, so one "u" restores
        // the old word, not an empty line.
        session.type(QStringLiteral("cwxyz<Esc>"));
        QCOMPARE(session.buffer().text(), QStringLiteral("xyz\n"));
        session.type(QStringLiteral("u"));
        QCOMPARE(session.buffer().text(), QStringLiteral("abc\n"));
    }

    void mouseSelectionReportedOnRelease()
    {
        VimSession session;
        session.loadText(QStringLiteral("abcdef ghijkl\n"));
        QWidget *viewport = session.editor->viewport();
        const QRect start = session.editor->cursorRect();
        // The qualified call is needed because NoteEditor has a document() of its own, taking an
        // argument, which hides the one of QTextEdit.
        QTextCursor far(session.editor->QTextEdit::document());
        // Offset 10 is the "j" in the second word, far enough from the start for the drag to
        // select text.
        far.setPosition(10);
        const QRect end = session.editor->cursorRect(far);
        QTest::mousePress(viewport, Qt::LeftButton, {}, start.center() + QPoint(1, 0));
        // A move changes no button, hence NoButton, but the left one is listed as held; without
        // that the editor would see a hover and select nothing.
        QMouseEvent move(QEvent::MouseMove, end.center(), viewport->mapToGlobal(end.center()), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
        // While the button is down the engine is not told.
        QCOMPARE(session.engine().mode, VimMode::normal);
        QVERIFY(session.editor->textCursor().hasSelection());
        // The release is the moment the selection is reported. QTRY_VERIFY below runs the event
        // loop while it waits, so a report that comes a little later still counts.
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, end.center());
        // Told on release, the engine takes the selection's start as its caret.
        QTRY_VERIFY(!session.editor->textCursor().hasSelection());
        QCOMPARE(session.engine().mode, VimMode::normal);
    }

    void clickedImageStaysSelected()
    {
        VimSession session;
        session.load(":p:a | :image:pic");
        QTextCursor cursor(session.editor->QTextEdit::document());
        // The view of this note is "a", a line end and the image's object character, so the image
        // is at offset 2; the cursor needs the matching document position.
        const int at = session.buffer().documentPosition(2, false);
        cursor.setPosition(at);
        // Moving one position with the anchor kept selects exactly the image's character, which is
        // how a clicked image is selected.
        cursor.setPosition(at + 1, QTextCursor::KeepAnchor);
        session.editor->setTextCursor(cursor);
        QVERIFY(session.editor->textCursor().hasSelection());
        QCOMPARE(session.editor->textCursor().selectedText(), QString(QChar::ObjectReplacementCharacter));
    }

    void vimOffInInsertModeRestoresEditor()
    {
        // With these options the editor gets a gutter, which detach has to remove again.
        VimSession session(velm::vim::VimOptions{1, 0, 1, 0});
        session.loadText(QStringLiteral("abc\n"));
        QVERIFY(session.editor->gutterWidth() > 0);
        // The editor's own caret has no width while Vim mode is on; detach has to give it back its
        // width of 1.
        QCOMPARE(session.editor->cursorWidth(), 0);
        session.type(QStringLiteral("Axy"));
        // The insert is still open here. Detaching has to keep the typed "xy" and leave no mode
        // behind.
        session.controller->detach();
        QCOMPARE(session.editor->cursorWidth(), 1);
        QCOMPARE(session.editor->gutterWidth(), 0);
        QVERIFY(!session.controller->overlayWidget());
        QCOMPARE(session.editor->toPlainText(), QStringLiteral("abcxy"));
        // Keys are the editor's again: "j" is typed, not a motion.
        QTest::keyClick(session.editor, 'j');
        // Five characters plus the "j". The test fixes that the letter was typed, not where the
        // caret stood.
        QCOMPARE(session.editor->toPlainText().size(), 6);
        QVERIFY(session.editor->toPlainText().contains(u'j'));
    }

    void readOnlyEditorTakesNoKeys()
    {
        VimSession session;
        session.loadText(QStringLiteral("abc\n"));
        session.editor->setReadOnly(true);
        QVERIFY(!claimsShortcut(session, int(Qt::Key_X), Qt::NoModifier, QStringLiteral("x")));
        session.type(QStringLiteral("x"));
        QCOMPARE(session.buffer().text(), QStringLiteral("abc\n"));
        // A read-only editor has no Vim caret shape either, so the mode is out of sight as well as
        // without effect.
        QVERIFY(!session.controller->cursorShape());
    }

    void jumpHighlight()
    {
        VimSession session;
        QString text;
        // 200 lines make "G" and "gg" long jumps, while "j" moves a single line and must not start
        // the highlight.
        for (int i = 0; i < 200; ++i)
            text += QStringLiteral("line %1\n").arg(i);
        session.loadText(text);
        session.type(QStringLiteral("j"));
        QVERIFY(!session.controller->jumpRunning());
        session.type(QStringLiteral("G"));
        QVERIFY(session.controller->jumpRunning());
        // With reduced motion the highlight is still expected to run, because it shows where the
        // caret went.
        velm::platform::setReducedMotionSourceForTesting([] { return true; });
        session.type(QStringLiteral("gg"));
        QVERIFY(session.controller->jumpRunning());
        // The source is shared by the whole process; the empty function removes the test's one, so
        // later tests don't run with reduced motion.
        velm::platform::setReducedMotionSourceForTesting({});
    }

    void statusFollowsEngine()
    {
        VimSession session;
        session.loadText(QStringLiteral("abc\nde\n"));
        QSignalSpy changed(session.controller.get(), &VimController::statusChanged);
        session.type(QStringLiteral("jl"));
        QCOMPARE(session.controller->status().ruler, QStringLiteral("2,2"));
        QCOMPARE(session.controller->status().ruler, session.engine().ruler());
        // A count and an operator without a motion are an unfinished command, which the status has
        // to show until Escape drops it.
        session.type(QStringLiteral("2d"));
        QCOMPARE(session.controller->status().pending, QStringLiteral("2d"));
        session.type(QStringLiteral("<Esc>i"));
        QCOMPARE(session.controller->status().banner, QStringLiteral("-- INSERT --"));
        // A lower bound, because a single command may report more than one change of status.
        QVERIFY(changed.count() >= 3);
    }

    // The controller's ruler finds the line by bisection; the engine's counts line ends.
    void rulerMatchesEngine_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<QString>("keys");
        // Ends on the line below the table, so the table has to count as one line, whatever it
        // contains.
        QTest::addRow("table line") << ":p:ab | :table:x | :p:cd" << "jj$";
        // The selection covers two lines, and the ruler has to follow its moving end, not its
        // start.
        QTest::addRow("visual head") << ":p:ab | :p:cd | :p:ef" << "vjl";
        // The emoji takes two UTF-16 units, so a column counted in units differs from one counted
        // in characters.
        QTest::addRow("emoji columns") << ":p:a😀b" << "$";
        QTest::addRow("empty note") << ":p:" << "";
    }

    void rulerMatchesEngine()
    {
        QFETCH(QString, notation);
        QFETCH(QString, keys);
        VimSession session;
        session.load(notation);
        session.type(keys);
        // No fixed value is expected: the two ways of counting only have to agree.
        QCOMPARE(session.controller->status().ruler, session.engine().ruler());
    }
};

VELM_TEST_MAIN(TestVimController)

#include "tst_vimcontroller.moc"

} // namespace tst_vimcontroller

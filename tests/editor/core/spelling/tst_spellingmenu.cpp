// Spelling in the editor: underlines, the spelling section of the context menu with its suggestions,
// Ignore and Learn, the Transformations submenu and the edit items routed through the editor.
#include "blocknotation.h"
#include "editorfixture.h"

#include "editor/companions/highlight/codehighlighter.h"
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/noteeditor.h"
#include "editor/core/spelling/spellchecker.h"
#include "editor/core/spelling/spellinghighlighter.h"
#include "platform/spellservice.h"
#include "tests/testmain.h"

#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

namespace tst_spellingmenu {

using velm::editor::NoteEditor;
using velm::editor::SpellChecker;

namespace {

// Lays the editor out on the screen so that points map to positions.
void showEditor(NoteEditor &editor)
{
    editor.resize(500, 300);
    editor.show();
    // The window has to be exposed before a test asks for points, since the layout and viewport
    // geometry are settled by then. A failed QVERIFY returns from this helper alone; the test that
    // called it is marked as failed.
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
}

// The viewport point of a document position.
QPoint pointAt(NoteEditor &editor, int position)
{
    QTextCursor cursor(editor.document());
    cursor.setPosition(position);
    // cursorRect answers in viewport coordinates, which is what standardContextMenu is given. The
    // rectangle is the caret's, so the point lies on the boundary before the character at that
    // position: position 3 in "Teh cat" is the edge between "h" and the space.
    return editor.cursorRect(cursor).center();
}

QStringList underlinedWords(NoteEditor &editor)
{
    return editorfixture::underlinedWords(*editor.document());
}

// The highlighter is a child of the document, so it is looked up there on each call and no pointer
// is kept across a load. findChild gives null when there is none, and callers use the result
// straight away, so the document must already have its highlighter.
velm::editor::SpellingHighlighter *highlighterOf(NoteEditor &editor)
{
    return editor.document()->findChild<velm::editor::SpellingHighlighter *>();
}

// Whether the highlighter gave any stretch of the block a colour.
bool coloured(const QTextBlock &block)
{
    // These are the formats laid over the text for display, not the character formats stored in
    // the document, so a colour saved with the text does not count. An underline without a
    // foreground brush does not count either, which lets a test tell the two kinds of highlighting
    // apart.
    for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
        if (range.format.hasProperty(QTextFormat::ForegroundBrush))
            return true;
    }
    return false;
}

// Takes the first `count` actions, with "-" for a separator, so that a whole stretch of the menu
// compares as one list. mid() stops at the end of the menu: a menu that is too short gives a
// shorter list and the comparison fails.
QStringList menuTexts(const QMenu &menu, int count)
{
    QStringList texts;
    for (QAction *action : menu.actions().mid(0, count))
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Matches the whole text and looks at the top level alone, not inside submenus. Null means the
// item is absent, which some tests expect.
QAction *actionWithText(const QMenu &menu, const QString &text)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// For Qt's standard items, whose visible text may carry a mnemonic and a shortcut; the object name
// stays the same whatever the label shows.
QAction *actionNamed(const QMenu &menu, const QString &name)
{
    for (QAction *action : menu.actions()) {
        if (action->objectName() == name)
            return action;
    }
    return nullptr;
}

} // namespace

// The tests share the one SpellChecker, and a word learned through it stays learned for the tests
// that run later. That is why they use made-up words: "zorblat" is ignored in one test and
// "Velmorish" learned in another, and no later test needs either to be underlined. Keep to this
// when adding a test.
class TestSpellingMenu : public QObject {
    Q_OBJECT

    QTemporaryDir data;

private slots:
    void initTestCase()
    {
        // The one spell checker keeps its learned words in the data folder.
        qputenv("VELMORA_DATA_DIR", data.path().toUtf8());
        // This asks for the shared checker after the data folder is set; asked for earlier, it
        // could take up another folder's word list. A failure here makes QtTest skip the tests, as
        // they could say nothing without a dictionary.
        QVERIFY2(SpellChecker::instance().isAvailable(), "the en-US Hunspell dictionary is missing");
    }

    // Runs before each test and each data row. Both switches live on the shared checker and
    // outlast the test that set them: the last row of noSpellingSection leaves private mode on,
    // and noGuesses, which runs next, needs its spelling section.
    void init()
    {
        SpellChecker::instance().checkWhileTyping = true;
        SpellChecker::instance().privateMode = false;
    }

    // Up to six bold suggestions, a separator, Ignore, Learn and another separator, above the
    // standard items; a click just after the word's last letter still counts as on it.
    void spellingSection_data()
    {
        QTest::addColumn<int>("offset");
        QTest::newRow("inside the word") << 1;
        QTest::newRow("at its start") << 0;
        QTest::newRow("just after its last letter") << 3;
    }

    void spellingSection()
    {
        QFETCH(int, offset);
        NoteEditor editor;
        showEditor(editor);
        blocknotation::load(editor, QStringLiteral(":p:Teh cat sat"));
        // The caller owns the menu it gets back, so each test holds it in a unique_ptr.
        std::unique_ptr<QMenu> menu(editor.standardContextMenu(pointAt(editor, offset)));
        // The expected guesses come from the checker itself, so the test depends on their order
        // and framing in the menu and not on what a particular dictionary proposes.
        const QStringList suggestions = SpellChecker::instance().suggest(QStringLiteral("Teh"), 6);
        QVERIFY(!suggestions.isEmpty());
        QVERIFY(suggestions.size() <= 6);
        const QStringList expected = suggestions + QStringList{"-", "Ignore Spelling", "Learn Spelling", "-"};
        QCOMPARE(menuTexts(*menu, int(expected.size())), expected);
        for (QAction *action : menu->actions().mid(0, suggestions.size()))
            QCOMPARE(action->font().weight(), QFont::Bold);
        // The list index just past the section. With six suggestions, 0 to 5 are the guesses, 6 a
        // separator, 7 Ignore, 8 Learn and 9 a separator, so Undo, the first standard item, must
        // stand at 10.
        QCOMPARE(menu->actions().value(expected.size())->objectName(), QStringLiteral("edit-undo"));
    }

    void noSpellingSection_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<int>("offset");
        // Names the one setting the row changes; empty means the text, the block kind or the
        // selection alone is the reason for there being no section.
        QTest::addColumn<QString>("condition");
        // Position 5 falls inside "cat", so a misspelling elsewhere in the same paragraph must not
        // bring up the section.
        QTest::newRow("word spelled right") << ":p:Teh cat sat" << 5 << "";
        QTest::newRow("code block") << ":code:Teh cat sat" << 1 << "";
        QTest::newRow("with a selection") << ":p:[Teh] cat sat" << 1 << "";
        QTest::newRow("read-only") << ":p:Teh cat sat" << 1 << "readOnly";
        QTest::newRow("checking while typing off") << ":p:Teh cat sat" << 1 << "off";
        QTest::newRow("private mode") << ":p:Teh cat sat" << 1 << "private";
    }

    void noSpellingSection()
    {
        QFETCH(QString, notation);
        QFETCH(int, offset);
        QFETCH(QString, condition);
        NoteEditor editor;
        showEditor(editor);
        blocknotation::load(editor, notation);
        editor.setReadOnly(condition == QLatin1String("readOnly"));
        // All three settings are assigned in each row, so a row never inherits the one before it.
        // They are in place before the menu is built, as the section is decided then.
        SpellChecker::instance().checkWhileTyping = condition != QLatin1String("off");
        SpellChecker::instance().privateMode = condition == QLatin1String("private");
        std::unique_ptr<QMenu> menu(editor.standardContextMenu(pointAt(editor, offset)));
        QVERIFY(!actionWithText(*menu, QStringLiteral("Ignore Spelling")));
        QVERIFY(!actionWithText(*menu, QStringLiteral("No Guesses Found")));
        QVERIFY(!menu->actions().isEmpty());
        // With the section gone its separators must go too: the menu may not open with a stray
        // separator or a blank item.
        QVERIFY(!menu->actions().first()->isSeparator());
        QVERIFY(!menu->actions().first()->text().isEmpty());
    }

    // A word the dictionary has no guess for gets a disabled "No Guesses Found".
    void noGuesses()
    {
        NoteEditor editor;
        showEditor(editor);
        blocknotation::load(editor, QStringLiteral(":p:qxzqxzqxzqxj"));
        // Checks the premise first: were a dictionary to offer a guess for this word, the test
        // would stop here and not at a puzzling difference in the menu.
        QVERIFY(SpellChecker::instance().suggest(QStringLiteral("qxzqxzqxzqxj"), 6).isEmpty());
        std::unique_ptr<QMenu> menu(editor.standardContextMenu(pointAt(editor, 2)));
        QCOMPARE(menuTexts(*menu, 5),
                 (QStringList{"No Guesses Found", "-", "Ignore Spelling", "Learn Spelling", "-"}));
        QVERIFY(!menu->actions().first()->isEnabled());
    }

    // A suggestion replaces the word; once the word has changed under the open menu it does nothing.
    void suggestionReplacesWord_data()
    {
        QTest::addColumn<bool>("changedMeanwhile");
        QTest::newRow("word unchanged") << false;
        QTest::newRow("word changed meanwhile") << true;
    }

    void suggestionReplacesWord()
    {
        QFETCH(bool, changedMeanwhile);
        NoteEditor editor;
        showEditor(editor);
        blocknotation::load(editor, QStringLiteral(":p:Teh cat"));
        std::unique_ptr<QMenu> menu(editor.standardContextMenu(pointAt(editor, 1)));
        // The menu opens with the suggestions, so this is the best guess. Its text is read before
        // the trigger, as the expected result is built from it.
        QAction *first = menu->actions().first();
        const QString suggestion = first->text();
        if (changedMeanwhile) {
            // Edits the word behind the open menu: "Teh cat" becomes "Txeh cat", so the place the
            // suggestion was made for no longer holds "Teh".
            QTextCursor cursor(editor.document());
            cursor.setPosition(1);
            cursor.insertText(QStringLiteral("x"));
        }
        // Taken after the edit, so in the changed case the expected text is "Txeh cat" and not the
        // text as loaded. In the other case the suggestion must replace "Teh" alone and leave "
        // cat" as it was.
        const QString before = editor.toPlainText();
        first->trigger();
        QCOMPARE(editor.toPlainText(), changedMeanwhile ? before : suggestion + QStringLiteral(" cat"));
    }

    // Underlines come a slice after the text, skip code blocks, code and link marks, and Ignore takes
    // every underline of the word away at once.
    void ignoreRemovesEveryUnderline()
    {
        NoteEditor editor;
        showEditor(editor);
        editor.loadDocument(editorfixture::parsedDocument(editorfixture::docJson(
            "{\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",\"text\":\"zorblat and glimpf and \"},"
            "{\"type\":\"text\",\"text\":\"zorblat\",\"marks\":[{\"type\":\"code\"}]},{\"type\":\"text\","
            "\"text\":\" \"},"
            "{\"type\":\"text\",\"text\":\"zorblat\",\"marks\":[{\"type\":\"link\",\"attrs\":{\"href\":"
            "\"https://example.com\"}}]}]},"
            "{\"type\":\"codeBlock\",\"content\":[{\"type\":\"text\",\"text\":\"zorblat\"}]},"
            "{\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",\"text\":\"more zorblat\"}]}")));
        // Checking goes on in the event loop after the load, so the underlines are complete only
        // once the highlighter reports that it has stopped.
        QTRY_VERIFY(!highlighterOf(editor)->isChecking());
        // The note holds "zorblat" five times. Those with a code mark, with a link mark and in the
        // code block are passed over, which leaves the first word of the note and the one after
        // "more".
        QCOMPARE(underlinedWords(editor), (QStringList{"zorblat", "glimpf", "zorblat"}));
        std::unique_ptr<QMenu> menu(editor.standardContextMenu(pointAt(editor, 2)));
        QAction *ignore = actionWithText(*menu, QStringLiteral("Ignore Spelling"));
        QVERIFY(ignore);
        ignore->trigger();
        QTRY_VERIFY(!highlighterOf(editor)->isChecking());
        QCOMPARE(underlinedWords(editor), QStringList{"glimpf"});
        // Ignoring is not learning: nothing was written for the word.
        QFile list(velm::platform::SpellService::defaultWordListPath());
        // A missing list file is as good as a list without the word: either way Ignore left
        // nothing behind.
        QVERIFY(!list.open(QIODevice::ReadOnly) || !list.readAll().contains("zorblat"));
    }

    // Code colours and underlines share the one highlighter: a note with both shows both, and
    // typing in either kind of block keeps the other's formats.
    void coloursAndUnderlinesTogether_data()
    {
        QTest::addColumn<bool>("typeInCode");
        QTest::newRow("typing in the paragraph") << false;
        QTest::newRow("typing in the code block") << true;
    }

    void coloursAndUnderlinesTogether()
    {
        QFETCH(bool, typeInCode);
        NoteEditor editor;
        showEditor(editor);
        // Connected before the load, so that the signal ending the first colouring cannot be
        // missed.
        QSignalSpy idle(editor.codeHighlighter(), &velm::editor::CodeHighlighter::idle);
        editor.loadDocument(editorfixture::parsedDocument(editorfixture::docJson(
            "{\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",\"text\":\"frumbix here\"}]},"
            "{\"type\":\"codeBlock\",\"attrs\":{\"language\":\"cpp\"},"
            "\"content\":[{\"type\":\"text\",\"text\":\"int a = 0;\"}]}")));
        // Both blocks are looked up again at each use, since the typing below changes the
        // document. The paragraph is the first block and the code the last.
        const auto paragraph = [&editor] { return editor.document()->firstBlock(); };
        const auto code = [&editor] { return editor.document()->lastBlock(); };
        QVERIFY(idle.wait(60000));
        QTRY_VERIFY(!highlighterOf(editor)->isChecking());
        QVERIFY(coloured(code()));
        // The paragraph has an underlined word by now, so this also shows that a spelling
        // underline is not taken for a colour.
        QVERIFY(!coloured(paragraph()));
        QCOMPARE(underlinedWords(editor), QStringList{"frumbix"});

        QTextCursor cursor = editor.textCursor();
        cursor.setPosition((typeInCode ? code() : paragraph()).position());
        cursor.movePosition(QTextCursor::EndOfBlock);
        editor.setTextCursor(cursor);
        idle.clear();
        QTest::keyClicks(&editor, typeInCode ? QStringLiteral(" int b;") : QStringLiteral(" glimpf"));
        // Typing in the code block sets off another colouring to wait for. Typing in the paragraph
        // need not, and waiting for the signal there could run into the time limit.
        if (typeInCode)
            QVERIFY(idle.wait(60000));
        QTRY_VERIFY(!highlighterOf(editor)->isChecking());
        QTRY_COMPARE(underlinedWords(editor),
                     typeInCode ? QStringList{"frumbix"} : (QStringList{"frumbix", "glimpf"}));
        QVERIFY(coloured(code()));
        // Confirms that the keys went where the row meant them to: typing in the paragraph must
        // leave the code ending in "0;".
        QVERIFY(code().text().endsWith(typeInCode ? QStringLiteral("int b;") : QStringLiteral("0;")));
    }

    // Typing underlines the new misspelling without waiting for the key to finish its work.
    void typingUnderlinesLater()
    {
        NoteEditor editor;
        showEditor(editor);
        blocknotation::load(editor, QStringLiteral(":p:Fine words^"));
        // The check started by the load has to end first; otherwise the one seen running after the
        // keys could still be the load's.
        QTRY_VERIFY(!highlighterOf(editor)->isChecking());
        QTest::keyClicks(&editor, QStringLiteral(" quorbly"));
        // Asked straight after the keys, before anything here waits on the event loop: the check
        // must still be under way, which shows the keys did not do it themselves.
        QVERIFY(highlighterOf(editor)->isChecking());
        QTRY_COMPARE(underlinedWords(editor), QStringList{"quorbly"});
    }

    // Underlining is not editing: a note just opened, its misspellings underlined, has nothing to
    // save and nothing to undo; a real edit still counts.
    void underliningIsNotAnEdit()
    {
        NoteEditor editor;
        showEditor(editor);
        QSignalSpy edited(&editor, &NoteEditor::edited);
        blocknotation::load(editor, QStringLiteral(":p:fremptish and vaxhoodle^"));
        // Drops whatever the load itself reported, so that the count below covers the underlining
        // alone.
        edited.clear();
        QTRY_COMPARE(underlinedWords(editor), (QStringList{"fremptish", "vaxhoodle"}));
        QCOMPARE(edited.count(), 0);
        QVERIFY(!editor.document()->isUndoAvailable());
        // The counterpart to the zero above: the same spy does hear a real edit.
        QTest::keyClicks(&editor, QStringLiteral(" quorbly"));
        QVERIFY(edited.count() > 0);
    }

    // Learn keeps the word in the word list of the data folder: a checker made after a restart on
    // that list accepts it. In private mode nothing is learned, even when asked directly.
    void learnPersists()
    {
        NoteEditor editor;
        showEditor(editor);
        blocknotation::load(editor, QStringLiteral(":p:Velmorish words"));
        std::unique_ptr<QMenu> menu(editor.standardContextMenu(pointAt(editor, 2)));
        QAction *learn = actionWithText(*menu, QStringLiteral("Learn Spelling"));
        QVERIFY(learn);
        learn->trigger();
        QTRY_VERIFY(!highlighterOf(editor)->isChecking());
        QVERIFY(underlinedWords(editor).isEmpty());
        // A second service made on the same list file stands for the restart: it shares no memory
        // with the running checker, so it can know the word only from the file.
        auto restarted = velm::platform::SpellService::create(
            QStringLiteral("en-US"), velm::platform::SpellService::defaultWordListPath());
        QVERIFY(restarted);
        QVERIFY(restarted->check(QStringLiteral("Velmorish")).isEmpty());

        // Calls the checker directly, past any menu that would hide Learn. Private mode is off
        // again before the questions below, so their answers are those of ordinary use: the word
        // is still one misspelling, both for the running checker and for one made from the file.
        SpellChecker::instance().privateMode = true;
        SpellChecker::instance().add(QStringLiteral("Zqenchwort"));
        SpellChecker::instance().privateMode = false;
        QCOMPARE(SpellChecker::instance().check(QStringLiteral("Zqenchwort")).size(), 1);
        QVERIFY(velm::platform::SpellService::create(QStringLiteral("en-US"),
                                                     velm::platform::SpellService::defaultWordListPath())
                    ->check(QStringLiteral("Zqenchwort"))
                    .size() == 1);
    }

    // Without a checker nothing is checked, suggested or active.
    void noChecker()
    {
        // A null service stands for a missing dictionary. The language given here is not reported
        // back, as nothing is checked in it.
        SpellChecker none(nullptr, QStringLiteral("en-US"));
        QVERIFY(!none.isAvailable());
        QVERIFY(!none.isActive());
        QVERIFY(none.language().isEmpty());
        QVERIFY(none.check(QStringLiteral("Teh zorblat")).isEmpty());
        QVERIFY(none.suggest(QStringLiteral("Teh"), 6).isEmpty());
        // These two return nothing to compare; the test passes if they come back without touching
        // the absent service.
        none.ignore(QStringLiteral("Teh"));
        none.add(QStringLiteral("Teh"));
    }

    // The modes are 0 for upper case, 1 for lower case and 2 for capitalize, in the order of the
    // Transformations submenu.
    void transformCase_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("upper") << ":p:[hello World]" << 0 << "HELLO WORLD";
        QTest::newRow("lower") << ":p:[HeLLo World]" << 1 << "hello world";
        // A hyphen begins a new word, so "wide" becomes "Wide". A digit counts as the word's
        // start, so the "n" of "2nd" stays small.
        QTest::newRow("capitalize") << ":p:[hELLO wORLD-wide 2nd]" << 2 << "Hello World-Wide 2nd";
        QTest::newRow("apostrophe inside a word") << ":p:[o'neil o\u2019brien]" << 2 << "O'neil O\u2019brien";
        // The letter before the selection counts: "LLO" goes on from "he", so it becomes "llo" and
        // not "Llo", while "wORLD" starts a word of its own.
        QTest::newRow("starting inside a word") << ":p:he[LLO wORLD]" << 2 << "hello World";
        QTest::newRow("only the selection") << ":p:ab[cd]ef" << 0 << "abCDef";
        QTest::newRow("every paragraph starts a word") << ":p:[ab | :p:cd]" << 2 << "Ab\nCd";
        QTest::newRow("a longer upper case is not applied") << ":p:[stra\u00dfe] x" << 0 << "stra\u00dfe x";
        QTest::newRow("bold run changes on its own") << ":p:[stra\u00dfe *bold*]" << 0 << "stra\u00dfe BOLD";
    }

    // One undo step restores the text, and the selection stays on the changed text.
    void transformCase()
    {
        QFETCH(QString, notation);
        QFETCH(int, mode);
        QFETCH(QString, expected);
        NoteEditor editor;
        blocknotation::load(editor, notation);
        const QString before = editor.toPlainText();
        // The same two positions must hold afterwards. They can, because a change that would alter
        // the length of the text is not applied.
        const int start = editor.textCursor().selectionStart();
        const int end = editor.textCursor().selectionEnd();
        editor.transformCase(mode);
        QCOMPARE(editor.toPlainText(), expected);
        QCOMPARE(editor.textCursor().selectionStart(), start);
        QCOMPARE(editor.textCursor().selectionEnd(), end);
        // A row that changes nothing has no step of its own to undo.
        if (expected != before) {
            editor.undo();
            QCOMPARE(editor.toPlainText(), before);
        }
    }

    void transformationsMenu_data()
    {
        QTest::addColumn<bool>("selection");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("selection") << true << false;
        QTest::newRow("no selection") << false << false;
        QTest::newRow("read-only") << true << true;
    }

    void transformationsMenu()
    {
        QFETCH(bool, selection);
        QFETCH(bool, readOnly);
        NoteEditor editor;
        showEditor(editor);
        blocknotation::load(editor,
                            selection ? QStringLiteral(":p:[some words]") : QStringLiteral(":p:some words"));
        editor.setReadOnly(readOnly);
        std::unique_ptr<QMenu> menu(editor.standardContextMenu(pointAt(editor, 2)));
        // Transformations belongs at the very end of the menu, after a separator, so the last item
        // alone tells whether it is shown.
        QAction *last = menu->actions().last();
        const bool shown = selection && !readOnly;
        QCOMPARE(last->text() == QLatin1String("Transformations"), shown);
        if (!shown)
            return;
        QVERIFY(menu->actions().value(menu->actions().size() - 2)->isSeparator());
        QMenu *submenu = last->menu();
        QCOMPARE(menuTexts(*submenu, 3), (QStringList{"Make Upper Case", "Make Lower Case", "Capitalize"}));
        // Index 2 is Capitalize; triggering it shows that the submenu's items act on the editor's
        // selection.
        submenu->actions().at(2)->trigger();
        QCOMPARE(editor.toPlainText(), QStringLiteral("Some Words"));
    }

    // Under a clipboard policy other than 0 the paste item follows the application clipboard.
    void pasteItemFollowsPolicy_data()
    {
        QTest::addColumn<int>("policy");
        QTest::addColumn<bool>("withData");
        QTest::addColumn<bool>("enabled");
        // This row comes first: the next one puts data on the application clipboard and the test
        // does not take it off again.
        QTest::newRow("policy 1, no data") << 1 << false << false;
        QTest::newRow("policy 1, text") << 1 << true << true;
    }

    void pasteItemFollowsPolicy()
    {
        QFETCH(int, policy);
        QFETCH(bool, withData);
        QFETCH(bool, enabled);
        velm::editor::AppClipboard::setPolicy(policy, false);
        if (withData) {
            // Handed over to the application clipboard and not deleted here.
            auto *data = new QMimeData;
            data->setText(QStringLiteral("pasted"));
            velm::editor::AppClipboard::setMimeData(data);
        }
        NoteEditor editor;
        showEditor(editor);
        blocknotation::load(editor, QStringLiteral(":p:words^"));
        std::unique_ptr<QMenu> menu(editor.standardContextMenu(pointAt(editor, 2)));
        QAction *paste = actionNamed(*menu, QStringLiteral("edit-paste"));
        QVERIFY(paste);
        QCOMPARE(paste->isEnabled(), enabled);
        if (enabled) {
            paste->trigger();
            // The text goes in at the caret, at the end of "words", although the menu was asked
            // for at position 2.
            QCOMPARE(editor.toPlainText(), QStringLiteral("wordspasted"));
        }
        // The policy is static and would carry over into later tests, so it goes back to 0.
        velm::editor::AppClipboard::setPolicy(0, false);
    }

    // Delete from the menu asks for a checkpoint first when the selection is large.
    void deleteItemAsksForCheckpoint()
    {
        NoteEditor editor;
        showEditor(editor);
        // 2,100 characters in one paragraph, all selected below, are enough for the editor to
        // treat the selection as large.
        blocknotation::load(editor, QStringLiteral(":p:") + QString(2100, u'a'));
        QTextCursor all(editor.document());
        all.select(QTextCursor::Document);
        editor.setTextCursor(all);
        QSignalSpy checkpoints(&editor, &NoteEditor::checkpointRequested);
        std::unique_ptr<QMenu> menu(editor.standardContextMenu(pointAt(editor, 2)));
        QAction *remove = actionNamed(*menu, QStringLiteral("edit-delete"));
        QVERIFY(remove);
        remove->trigger();
        // One request for the whole deletion, and the deletion still goes through without waiting
        // for an answer.
        QCOMPARE(checkpoints.count(), 1);
        QVERIFY(editor.toPlainText().isEmpty());
    }
};

VELM_TEST_MAIN(TestSpellingMenu)

#include "tst_spellingmenu.moc"

} // namespace tst_spellingmenu

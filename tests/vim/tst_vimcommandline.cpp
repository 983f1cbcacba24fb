// The ':' command line, searches and substitution, typed as a user types them.
#include "vimharness.h"

#include "vim/textview.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_vimcommandline {

using namespace velm::vim;
using velm::vim::testing::Session;

namespace {

// Gives "l1\n" to "l10\n". The last line ends with a break too, and the text still counts as ten
// lines, as the ":$" row expects.
QString tenLines()
{
    QString text;
    for (int i = 1; i <= 10; ++i)
        text += QStringLiteral("l%1\n").arg(i);
    return text;
}

// Lines count from 1, as in Vim's addresses, while session.cursor() is a character offset from 0.
int cursorLine(Session &session)
{
    return TextView(session.buffer.text()).lineNumberAt(session.cursor());
}

// Every character of the line as a typed key, then Enter: patterns hold "<" freely here.
void typeLine(Session &session, const QString &line, bool enter = true)
{
    for (const QChar c : line)
        session.engine.handleKey(parseKey(QString(c), false));
    // Without Enter the command line stays open, so a test can look at commandText or go on
    // editing it.
    if (enter)
        session.engine.handleKey({QString(), VimKeyKind::enter, false});
}

// No message and an empty message both compare equal to "", so a test that must tell them apart
// has to check engine.message itself.
QString messageText(const Session &session)
{
    return session.engine.message ? session.engine.message->text : QString();
}

} // namespace

class TestVimCommandLine : public QObject {
    Q_OBJECT

private slots:
    void lineAddresses_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("expectedLine");
        QTest::newRow("number") << ":5" << 5;
        QTest::newRow("beyond the end") << ":999" << 10;
        QTest::newRow("zero") << ":0" << 1;
        QTest::newRow("last") << ":$" << 10;
        QTest::newRow("relative") << ":.+2" << 6;
        QTest::newRow("lone minus") << ":-" << 3;
        QTest::newRow("range goes to its last line") << ":3,7" << 7;
        QTest::newRow("percent") << ":%" << 10;
        QTest::newRow("only a colon") << ":" << 4;
        QTest::newRow("two colons") << "::" << 4;
        // Extra colons and blanks before the address are skipped, which leaves plain "2".
        QTest::newRow("colon and spaces") << ":: 2" << 2;
        QTest::newRow("semicolon") << ":2;3" << 3;
    }

    void lineAddresses()
    {
        QFETCH(QString, line);
        QFETCH(int, expectedLine);
        Session session(tenLines());
        session.type(QStringLiteral("3j"));
        typeLine(session, line);
        QCOMPARE(cursorLine(session), expectedLine);
        QCOMPARE(messageText(session), QString());
        QVERIFY(!session.engine.commandLineOpen);
    }

    void exErrors_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        // The message quotes the line without its colon. Vim itself takes "wri" as short for
        // "write", but this engine refuses it.
        QTest::newRow("unknown name") << ":wri" << "E492: Not an editor command: wri";
        // Vim would fill in the current line for the missing first address; here the whole line is
        // refused and quoted.
        QTest::newRow("range without a first address") << ":,3d" << "E492: Not an editor command: ,3d";
        // No selection has been made in this session, so the visual marks have no lines to stand
        // for.
        QTest::newRow("visual marks from normal mode") << ":'<,'>d" << "E20: Mark not set";
        QTest::newRow("other mark") << ":'ad" << "E20: Mark not set";
        // The session sets no exHandler, and without one the application commands count as
        // unknown. applicationCommands covers them with a handler.
        QTest::newRow("write without a handler") << ":w" << "E492: Not an editor command: w";
        QTest::newRow("bang without a range") << ":!ls" << "E492: Not an editor command: !ls";
        QTest::newRow("assignment") << ":set nu=3" << "E474: Invalid argument: nu=3";
        QTest::newRow("no-prefix only turns on") << ":set nonu!" << "E518: Unknown option: nonu!";
        // The first option is valid, yet the test expects line numbers to stay off: one bad word
        // must stop the whole line from taking effect.
        QTest::newRow("unknown option") << ":set nu foo" << "E518: Unknown option: foo";
        QTest::newRow("capitalised name") << ":D" << "E492: Not an editor command: D";
    }

    void exErrors()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        Session session(tenLines());
        int changes = 0;
        // Counts the calls to show that a refused line doesn't announce an option change.
        session.engine.optionsChanged = [&changes](const VimOptions &) { ++changes; };
        typeLine(session, line);
        QVERIFY(session.engine.message);
        QVERIFY(session.engine.message->error);
        QCOMPARE(session.engine.message->text, expected);
        QCOMPARE(session.buffer.text(), tenLines());
        QCOMPARE(changes, 0);
        QCOMPARE(session.engine.options.lineNumbers, std::uint8_t(0));
    }

    void deleteAndYankLines_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("registerText");
        QTest::addColumn<int>("expectedLine");
        QTest::newRow("backward range swapped") << "" << ":7,3d" << "l1\nl2\nl8\nl9\nl10\n"
                                                << "l3\nl4\nl5\nl6\nl7\n" << 3;
        QTest::newRow("current line") << "j" << ":d" << "l1\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n" << "l2\n" << 2;
        QTest::newRow("visual lines") << "jVj" << ":d" << "l1\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n" << "l2\nl3\n" << 2;
        QTest::newRow("count fills a range") << "3" << ":d" << "l4\nl5\nl6\nl7\nl8\nl9\nl10\n" << "l1\nl2\nl3\n" << 1;
        QTest::newRow("yank keeps the cursor") << "4j" << ":2,3y" << tenLines() << "l2\nl3\n" << 5;
    }

    void deleteAndYankLines()
    {
        QFETCH(QString, keys);
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QFETCH(QString, registerText);
        QFETCH(int, expectedLine);
        Session session(tenLines());
        session.type(keys);
        typeLine(session, line);
        QCOMPARE(session.buffer.text(), expected);
        // Guards the dereferences below, as the register is empty until something is yanked or
        // deleted.
        QVERIFY(session.engine.registerContent);
        QCOMPARE(session.engine.registerContent->text, registerText);
        QVERIFY(session.engine.registerContent->linewise);
        QCOMPARE(cursorLine(session), expectedLine);
        QCOMPARE(session.engine.mode, VimMode::normal);
        // One undo must bring back all deleted lines. After the yank there is nothing to undo, and
        // the text must still be the original.
        session.type(QStringLiteral("u"));
        QCOMPARE(session.buffer.text(), tenLines());
    }

    void undoAndRedo()
    {
        Session session(QStringLiteral("abc\n"));
        session.type(QStringLiteral("x"));
        typeLine(session, QStringLiteral(":u"));
        QCOMPARE(session.buffer.text(), QStringLiteral("abc\n"));
        typeLine(session, QStringLiteral(":redo"));
        QCOMPARE(session.buffer.text(), QStringLiteral("bc\n"));
        // Only checks that the command is accepted without a message, since an unknown name would
        // leave an E492 error here.
        typeLine(session, QStringLiteral(":noh"));
        QCOMPARE(messageText(session), QString());
    }

    void set_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("numbers");
        QTest::addColumn<int>("relative");
        QTest::addColumn<QString>("expectedMessage");
        QTest::addColumn<int>("changes");
        // With no arguments only options that are on are listed, so with both off the message is
        // empty.
        QTest::newRow("bare with both off") << ":set" << 0 << 0 << "" << 0;
        QTest::newRow("all") << ":set all" << 0 << 0 << "nonumber  norelativenumber" << 0;
        // The query reports the one option it names, while nu on the same line is still switched
        // on and counted as a change.
        QTest::newRow("on and query") << ":set nu rnu?" << 1 << 0 << "norelativenumber" << 1;
        // Two options change but optionsChanged is called once, so it fires per line and not per
        // option.
        QTest::newRow("long names") << ":se number relativenumber" << 1 << 1 << "" << 1;
        QTest::newRow("toggle") << ":setl nu!" << 1 << 0 << "" << 1;
        QTest::newRow("inv") << ":set invrnu" << 0 << 1 << "" << 1;
        // Turning off what is already off isn't a change, so the callback stays silent.
        QTest::newRow("no on an off option") << ":set nonu" << 0 << 0 << "" << 0;
        // nu goes on and straight back to its default of off. The line ends where it began, so no
        // change is announced.
        QTest::newRow("reset") << ":set nu nu&" << 0 << 0 << "" << 0;
        // rnu is set and then reset, which leaves nu as the only difference at the end and gives
        // one call.
        QTest::newRow("reset vim") << ":set rnu rnu&vim nu" << 1 << 0 << "" << 1;
        // Runs as two lines: the first turns numbers on and makes the one change, the second lists
        // what is on.
        QTest::newRow("bare lists what is on") << ":set nu|:set" << 1 << 0 << "number" << 1;
    }

    void set()
    {
        QFETCH(QString, line);
        QFETCH(int, numbers);
        QFETCH(int, relative);
        QFETCH(QString, expectedMessage);
        QFETCH(int, changes);
        Session session(QStringLiteral("abc\n"));
        int seen = 0;
        session.engine.optionsChanged = [&seen](const VimOptions &) { ++seen; };
        // The bar is a separator of the test tables, not typed to the engine; each part goes in as
        // a line of its own with its own Enter.
        for (const QString &part : line.split(u'|'))
            typeLine(session, part);
        QCOMPARE(int(session.engine.options.lineNumbers), numbers);
        QCOMPARE(int(session.engine.options.relativeNumbers), relative);
        QCOMPARE(messageText(session), expectedMessage);
        if (session.engine.message)
            QVERIFY(!session.engine.message->error);
        QCOMPARE(seen, changes);
    }

    void applicationCommands_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("command");
        QTest::newRow("w") << ":w" << int(VimExCommand::write);
        // Several names lead to one command: update counts as write, clo as quit, and x as
        // writeQuit.
        QTest::newRow("update") << ":update" << int(VimExCommand::write);
        QTest::newRow("q") << ":q" << int(VimExCommand::quit);
        // The handler gets only the command, so with or without the bang it sees the same quit.
        QTest::newRow("q!") << ":q!" << int(VimExCommand::quit);
        QTest::newRow("close") << ":clo" << int(VimExCommand::quit);
        QTest::newRow("wq") << ":wq" << int(VimExCommand::writeQuit);
        QTest::newRow("x") << ":x" << int(VimExCommand::writeQuit);
        // The range has no use here but is accepted and doesn't stop the command.
        QTest::newRow("exit with a range") << ":%exi" << int(VimExCommand::writeQuit);
    }

    void applicationCommands()
    {
        QFETCH(QString, line);
        QFETCH(int, command);
        Session session(QStringLiteral("abc\n"));
        QList<int> asked;
        // What the handler returns becomes the engine's message. Only write returns one here, so
        // both the message and the silent path are covered.
        session.engine.exHandler = [&asked](VimExCommand c) -> std::optional<VimMessage> {
            asked << int(c);
            if (c == VimExCommand::write)
                return VimMessage{QStringLiteral("written"), false};
            return std::nullopt;
        };
        typeLine(session, line);
        // Comparing the whole list also proves that the handler was asked exactly once.
        QCOMPARE(asked, QList<int>{command});
        QCOMPARE(messageText(session), command == int(VimExCommand::write) ? QStringLiteral("written") : QString());
        QCOMPARE(session.buffer.text(), QStringLiteral("abc\n"));
    }

    void historyKeepsHundredLines()
    {
        Session session(QStringLiteral("abc\n"));
        // Types "noh 0" to "noh 100", one more than the limit, so the oldest is pushed out and
        // "noh 1" becomes the first.
        for (int i = 0; i < 101; ++i)
            typeLine(session, QStringLiteral(":noh %1").arg(i));
        // Lines are stored under the character that opened them and without it. The reference lets
        // the checks after the next typed line see the updated list.
        const QStringList &list = session.engine.commandHistory[u':'];
        QCOMPARE(list.size(), 100);
        QCOMPARE(list.first(), QStringLiteral("noh 1"));
        // Repeating a stored line moves it to the end: the size stays 100 and the text occurs
        // once.
        typeLine(session, QStringLiteral(":noh 5"));
        QCOMPARE(list.size(), 100);
        QCOMPARE(list.last(), QStringLiteral("noh 5"));
        QCOMPARE(list.count(QStringLiteral("noh 5")), 1);
    }

    void historyBrowsesByPrefix()
    {
        Session session(QStringLiteral("abc\n"));
        typeLine(session, QStringLiteral(":set nu"));
        typeLine(session, QStringLiteral(":noh"));
        typeLine(session, QStringLiteral(":set rnu"));
        // Left open with "s" typed, which is the prefix that Up and Down filter by. That is why
        // ":noh" is passed over between the two set lines.
        typeLine(session, QStringLiteral(":s"), false);
        session.type(QStringLiteral("<Up>"));
        QCOMPARE(session.engine.commandText, QStringLiteral("set rnu"));
        session.type(QStringLiteral("<Up>"));
        QCOMPARE(session.engine.commandText, QStringLiteral("set nu"));
        // Past the oldest line nothing changes.
        session.type(QStringLiteral("<Up>"));
        QCOMPARE(session.engine.commandText, QStringLiteral("set nu"));
        // From "set nu" the first Down returns to "set rnu", and the second goes past the newest
        // match and restores the typed "s".
        session.type(QStringLiteral("<Down><Down>"));
        QCOMPARE(session.engine.commandText, QStringLiteral("s"));
        // The search lines keep a history of their own.
        session.type(QStringLiteral("<Esc>/<Up>"));
        QCOMPARE(session.engine.commandText, QString());
    }

    void commandLineEditing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("expected");
        QTest::newRow("backspace") << "abc" << "<BS>" << "ab";
        QTest::newRow("ctrl-u") << "abc" << "<C-U>" << "";
        // Ctrl-W first eats the two trailing blanks and then the word. Underscore and digits
        // belong to the word, so "foo_1" goes whole.
        QTest::newRow("ctrl-w word") << "set foo_1  " << "<C-W>" << "set ";
        // Only one of the two dots is removed.
        QTest::newRow("ctrl-w punctuation") << "a.." << "<C-W>" << "a.";
        QTest::newRow("tab ignored") << "ab" << "<Tab>" << "ab";
    }

    void commandLineEditing()
    {
        QFETCH(QString, typed);
        QFETCH(QString, keys);
        QFETCH(QString, expected);
        Session session(QStringLiteral("abc\n"));
        session.type(QStringLiteral(":"));
        // The text goes in through typeLine, character by character, while the editing key below
        // needs type(), which understands names such as "<BS>".
        typeLine(session, typed, false);
        session.type(keys);
        QVERIFY(session.engine.commandLineOpen);
        QCOMPARE(session.engine.commandText, expected);
    }

    void backspaceOnEmptyLineCloses()
    {
        Session session(QStringLiteral("foo bar baz\n"));
        // w moves to offset 4, on "bar". The preview for "b" passes over the match under the
        // cursor and shows "baz" at 8.
        session.type(QStringLiteral("w/b"));
        QCOMPARE(session.cursor(), 8);
        // This empties the pattern, so the preview ends and the cursor returns to 4. The line
        // closes only with the next backspace.
        session.type(QStringLiteral("<BS>"));
        QCOMPARE(session.cursor(), 4);
        QVERIFY(session.engine.commandLineOpen);
        session.type(QStringLiteral("<BS>"));
        QVERIFY(!session.engine.commandLineOpen);
        QCOMPARE(session.cursor(), 4);
    }

    void searches_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("expectedMessage");
        // The search starts after the cursor, so the match at 0 is found only by wrapping round to
        // it.
        QTest::newRow("wrap on the only match") << "foo bar\n" << "" << "/foo" << 0
                                                << "search hit BOTTOM, continuing at TOP";
        // Matches lie at 0, 4 and 8. From 4 a count of 3 visits 8, wraps to 0 and ends on 4.
        QTest::newRow("count with one wrap") << "a x a x a\n" << "4l3" << "/a" << 4
                                             << "search hit BOTTOM, continuing at TOP";
        QTest::newRow("plain forward") << "a x a x a\n" << "" << "/x" << 2 << "";
        QTest::newRow("backward") << "ab ab\n" << "3l" << "?ab" << 0 << "";
        // The match at 0 runs over the cursor at 1, so it doesn't count as lying before it. It is
        // found only after wrapping, hence the message.
        QTest::newRow("backward needs the text before the cursor") << "xab\n" << "l" << "?xa" << 0
                                                                   << "search hit TOP, continuing at BOTTOM";
        QTest::newRow("not found") << "abc\n" << "" << "/q" << 0 << "E486: Pattern not found: q";
        QTest::newRow("invalid") << "abc\n" << "" << "/\\(a" << 0 << "E383: Invalid search string: \\(a";
        QTest::newRow("empty without a previous") << "abc\n" << "" << "/" << 0 << "E35: No previous regular expression";
        // The word bounds reject "food" at 4, so the search goes on to 9.
        QTest::newRow("whole word") << "foo food foo\n" << "" << "/\\<foo\\>" << 9 << "";
        // An all-lower-case pattern ignores case and finds "AB". In the next row the capital makes
        // case count, so "ab" at 3 is passed over.
        QTest::newRow("smart case") << "ab AB\n" << "" << "/ab" << 3 << "";
        QTest::newRow("capital matches case") << "Ab ab Ab\n" << "" << "/Ab" << 6 << "";
        // The delete runs up to the match but not into it: "abc " goes and "def" stays.
        QTest::newRow("as an operator's motion") << "abc def\n" << "d" << "/de" << 0 << "";
    }

    void searches()
    {
        QFETCH(QString, text);
        QFETCH(QString, keys);
        QFETCH(QString, line);
        QFETCH(int, expected);
        QFETCH(QString, expectedMessage);
        Session session(text);
        session.type(keys);
        typeLine(session, line);
        QCOMPARE(session.cursor(), expected);
        QCOMPARE(messageText(session), expectedMessage);
        // This row is the only one that edits the text. The check hangs on the row's name, so
        // renaming the row alone would silently turn it off.
        if (QTest::currentDataTag() == QByteArrayLiteral("as an operator's motion"))
            QCOMPARE(session.buffer.text(), QStringLiteral("def\n"));
    }

    void repeatedSearches()
    {
        // Matches lie at 0, 4 and 8; the offsets below follow from these.
        Session session(QStringLiteral("b a b a b\n"));
        typeLine(session, QStringLiteral("/b"));
        QCOMPARE(session.cursor(), 4);
        // An empty ? line searches backward with the last pattern, and n keeps that direction.
        typeLine(session, QStringLiteral("?"));
        QCOMPARE(session.cursor(), 0);
        // The last direction is backward, so n from 0 wraps to the last match at 8 and reports
        // passing the top.
        session.type(QStringLiteral("n"));
        QCOMPARE(session.cursor(), 8);
        QCOMPARE(messageText(session), QStringLiteral("search hit TOP, continuing at BOTTOM"));
        // N reverses the kept direction, so it goes forward from 8 and wraps to 0.
        session.type(QStringLiteral("N"));
        QCOMPARE(session.cursor(), 0);
        QCOMPARE(messageText(session), QStringLiteral("search hit BOTTOM, continuing at TOP"));
        // Moves to offset 2 so that the next N reaches 4 without wrapping. The message then shows
        // the direction and pattern instead of a wrap notice.
        session.type(QStringLiteral("ll"));
        session.type(QStringLiteral("N"));
        QCOMPARE(session.cursor(), 4);
        QCOMPARE(messageText(session), QStringLiteral("/b"));
        // The empty line that reused the pattern, and the repeats with n and N, must add nothing
        // to this list.
        QCOMPARE(session.engine.commandHistory[u'/'], QStringList{QStringLiteral("b")});
    }

    void nextSkipsTheMatchUnderTheCursor_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("expected");
        // The first search lands on 1, at the start of "oo". n continues from 3, the end of that
        // match, and so reaches 5 and not 2.
        QTest::newRow("rest of the same run") << "foo food\n" << "n" << 5;
        // The first search goes from "ab" to "cd" at 3. The first n wraps to 0 and the second
        // returns to 3.
        QTest::newRow("words, not letters") << "ab cd\n" << "nn" << 3;
        // The first search reaches 5, n wraps to 0, and N goes backward from 0 and wraps to 5.
        QTest::newRow("back and forth") << "oo x oo\n" << "nN" << 5;
    }

    // Searches continue at the end of the match under the cursor, so n never lands inside it.
    void nextSkipsTheMatchUnderTheCursor()
    {
        QFETCH(QString, text);
        QFETCH(QString, keys);
        QFETCH(int, expected);
        Session session(text);
        // Only the row starting with "a" uses the word pattern; the others look for runs of "o". A
        // new row must pick its first letter with this in mind.
        const QString pattern = text.startsWith(u'a') ? QStringLiteral("/\\w\\+") : QStringLiteral("/o\\+");
        typeLine(session, pattern);
        session.type(keys);
        QCOMPARE(session.cursor(), expected);
    }

    void starAndHash_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("expectedMessage");
        QTest::newRow("whole word only") << "foo food foo\n" << "*" << 9 << "";
        // A lower-case word under the cursor matches in any case, as a typed pattern would, so
        // "FOO" at 6 is found.
        QTest::newRow("lower case finds capitals") << "foo x FOO\n" << "*" << 6 << "";
        QTest::newRow("capital finds only its case") << "Foo FOO Foo\n" << "*" << 8 << "";
        // The cursor is at 7, inside the second "foo". Its own start at 6 doesn't count as the
        // previous match, so the result is 0.
        QTest::newRow("hash mid-word finds the previous one") << "foo x foo\n" << "7l#" << 0 << "";
        // Vim would go on to the next word of the line; here the cursor must be on a word
        // character, and otherwise it stays put with an error.
        QTest::newRow("on a space") << "foo bar\n" << "3l*" << 3 << "E348: No string under cursor";
        QTest::newRow("on punctuation") << "a , b\n" << "2l#" << 2 << "E348: No string under cursor";
        // The word under the cursor is "a_b": the underscore belongs to it and the dot ends it.
        // The next one stands at 6.
        QTest::newRow("metacharacters are literal") << "a_b.c a_b\n" << "*" << 6 << "";
    }

    void starAndHash()
    {
        QFETCH(QString, text);
        QFETCH(QString, keys);
        QFETCH(int, expected);
        QFETCH(QString, expectedMessage);
        Session session(text);
        session.type(keys);
        QCOMPARE(session.cursor(), expected);
        QCOMPARE(messageText(session), expectedMessage);
    }

    void searchPreview()
    {
        Session session(QStringLiteral("one two three two\n"));
        // The preview follows the pattern as it grows: "t" finds "two" at 4 and "th" moves on to
        // "three" at 8.
        session.type(QStringLiteral("/t"));
        QCOMPARE(session.cursor(), 4);
        session.type(QStringLiteral("h"));
        QCOMPARE(session.cursor(), 8);
        // "thq" matches nothing, so the cursor goes back to where the search began. No error is
        // shown while the pattern is still being typed.
        session.type(QStringLiteral("q"));
        QCOMPARE(session.cursor(), 0);
        QCOMPARE(messageText(session), QString());
        // Leaving with Esc must not record the pattern, or a later n would repeat a search that
        // was never confirmed.
        session.type(QStringLiteral("<Esc>"));
        QCOMPARE(session.cursor(), 0);
        QVERIFY(!session.engine.commandLineOpen);
        QVERIFY(!session.engine.lastSearchPattern);
        // In visual mode the preview moves the head, and Enter keeps it there.
        session.type(QStringLiteral("v/two"));
        QCOMPARE(session.engine.visualHead, 4);
        QCOMPARE(session.engine.visualAnchor, 0);
        // The selection runs from 0 to 4 and includes its last character, so d removes "one t".
        session.type(QStringLiteral("<CR>d"));
        QCOMPARE(session.buffer.text(), QStringLiteral("wo three two\n"));
    }

    void substitute_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("expectedMessage");
        QTest::addColumn<int>("expectedLine");
        // A single substitution is made without a message; counts are reported from two on, as the
        // next row shows.
        QTest::newRow("first only") << "xx xx\n" << "" << ":s/x/y/" << "yx xx\n" << "" << 1;
        QTest::newRow("g flag") << "xx xx\n" << "" << ":s/x/y/g" << "yy yy\n" << "4 substitutions on 1 line" << 1;
        QTest::newRow("hash delimiter") << "xx xx\n" << "" << ":s#x#y#g" << "yy yy\n" << "4 substitutions on 1 line" << 1;
        QTest::newRow("letter delimiter") << "xx\n" << "" << ":s axby" << "xx\n"
                                          << "E146: Regular expressions can't be delimited by letters" << 1;
        QTest::newRow("number delimiter") << "xx\n" << "" << ":s1x1y" << "xx\n"
                                          << "E146: Regular expressions can't be delimited by letters" << 1;
        // In the replacement \r makes a line break. The count refers to lines as they were, so two
        // breaks made in one line report 1 line.
        QTest::newRow("line breaks") << "a,b,c\nz\n" << "" << ":s/,/\\r/g" << "a\nb\nc\nz\n"
                                     << "2 substitutions on 1 line" << 1;
        QTest::newRow("doubled match") << "abc\n" << "" << ":s/b/&&/" << "abbc\n" << "" << 1;
        // A reference to a group the pattern doesn't have puts in nothing, rather than failing.
        QTest::newRow("group without groups") << "abc\n" << "" << ":s/b/[\\1]/" << "a[]c\n" << "" << 1;
        QTest::newRow("groups") << "ab cd\n" << "" << ":s/\\(\\w\\+\\) \\(\\w\\+\\)/\\2 \\1/" << "cd ab\n" << "" << 1;
        // Only one digit belongs to the reference, so \12 is group 1 followed by a plain 2.
        QTest::newRow("group then digit") << "ab\n" << "" << ":s/\\(a\\)/\\12/" << "a2b\n" << "" << 1;
        QTest::newRow("dollar and tilde stay") << "ab\n" << "" << ":s/a/$1~\\u/" << "$1~ub\n" << "" << 1;
        // Only counts: 1 match on the first line and 2 on the second, with the text and cursor
        // unchanged. Unlike a real substitution it reports even a single match.
        QTest::newRow("n flag") << "x\nxx\n" << "" << ":%s/x//gn" << "x\nxx\n" << "3 matches on 2 lines" << 1;
        QTest::newRow("n flag one match") << "x\n" << "" << ":s/x//n" << "x\n" << "1 match on 1 line" << 1;
        // The flag silences the error that the next row gets for the same missing pattern.
        QTest::newRow("e flag") << "abc\n" << "" << ":s/q/r/e" << "abc\n" << "" << 1;
        QTest::newRow("no match") << "abc\n" << "" << ":s/q/r/" << "abc\n" << "E486: Pattern not found: q" << 1;
        // The flag is refused outright, so nothing is replaced without the confirmation the user
        // asked for.
        QTest::newRow("c flag") << "abc\n" << "" << ":s/a/b/c" << "abc\n"
                                << "E: confirming each substitution (c) is not supported" << 1;
        QTest::newRow("no previous pattern") << "abc\n" << "" << ":s//x/" << "abc\n"
                                             << "E35: No previous regular expression" << 1;
        QTest::newRow("bare without a previous one") << "abc\n" << "" << ":s" << "abc\n"
                                                     << "E35: No previous regular expression" << 1;
        QTest::newRow("invalid") << "abc\n" << "" << ":s/\\(/x/" << "abc\n" << "E383: Invalid search string: \\(" << 1;
        // The search runs first as a line of its own, and the empty pattern then takes over its
        // "x".
        QTest::newRow("empty pattern reuses the search") << "axa\nb\n" << "" << "/x|:s//y/g" << "aya\nb\n" << "" << 1;
        QTest::newRow("bare repeats on the new range") << "xx\nxx\nxx\n" << "" << ":s/x/y/g|:3s"
                                                       << "yy\nxx\nyy\n" << "2 substitutions on 1 line" << 3;
        QTest::newRow("percent range") << "ax\nb\nx\n" << "" << ":%s/x/-/" << "a-\nb\n-\n"
                                       << "2 substitutions on 2 lines" << 3;
        QTest::newRow("range of lines") << "x\nx\nx\nx\n" << "" << ":2,3s/x/y/" << "x\ny\ny\nx\n"
                                        << "2 substitutions on 2 lines" << 3;
        QTest::newRow("i flag") << "aA\n" << "" << ":s/A/b/gi" << "bb\n" << "2 substitutions on 1 line" << 1;
        QTest::newRow("I flag") << "aA\n" << "" << ":s/a/b/gI" << "bA\n" << "" << 1;
        // The match is empty, so text is added at the end of each line without replacing anything.
        QTest::newRow("line end") << "a\nb\n" << "" << ":%s/$/!/" << "a!\nb!\n" << "2 substitutions on 2 lines" << 2;
        QTest::newRow("line start") << "a\nb\n" << "" << ":%s/^/> /" << "> a\n> b\n" << "2 substitutions on 2 lines" << 2;
        QTest::newRow("cursor to the last matched line before the change")
            << "a,b\nc\nd,e\n" << "" << ":%s/,/\\r/" << "a\nb\nc\nd\ne\n" << "2 substitutions on 2 lines" << 3;
        QTest::newRow("visual range") << "x\nx\nx\n" << "jVj" << ":s/x/y/" << "x\ny\ny\n" << "2 substitutions on 2 lines" << 3;
    }

    void substitute()
    {
        QFETCH(QString, text);
        QFETCH(QString, keys);
        QFETCH(QString, lines);
        QFETCH(QString, expected);
        QFETCH(QString, expectedMessage);
        QFETCH(int, expectedLine);
        Session session(text);
        session.type(keys);
        // Taken after the setup keys, so only groups closed by the substitution count below.
        const int groupsBefore = session.buffer.closedGroups();
        for (const QString &line : lines.split(u'|'))
            typeLine(session, line);
        QCOMPARE(session.buffer.text(), expected);
        QCOMPARE(messageText(session), expectedMessage);
        QCOMPARE(cursorLine(session), expectedLine);
        // An edit group left open would join later edits to this one, so the depth must be back at
        // zero even after a refused line.
        QCOMPARE(session.buffer.editDepth(), 0);
        // Rows that leave the text alone have no undo step to check, and rows with several lines
        // are left out because the check expects exactly one.
        if (expected != text && !lines.contains(u'|')) {
            // The whole substitution is one undo step.
            QCOMPARE(session.buffer.closedGroups(), groupsBefore + 1);
            session.type(QStringLiteral("u"));
            QCOMPARE(session.buffer.text(), text);
        }
    }

    void substituteSetsTheSearch()
    {
        Session session(QStringLiteral("ab ab\nab\n"));
        typeLine(session, QStringLiteral(":s/b/c/"));
        QCOMPARE(session.engine.lastSearchPattern, std::optional<QString>(QStringLiteral("b")));
        // The text is now "ac ab", so from the start of the line n finds the remaining "b" at
        // offset 4.
        session.type(QStringLiteral("0n"));
        QCOMPARE(session.cursor(), 4);
        // The n flag leaves the last search alone.
        typeLine(session, QStringLiteral(":s/a/x/n"));
        QCOMPARE(session.engine.lastSearchPattern, std::optional<QString>(QStringLiteral("b")));
    }
};

VELM_TEST_APPLESS_MAIN(TestVimCommandLine)

#include "tst_vimcommandline.moc"

} // namespace tst_vimcommandline

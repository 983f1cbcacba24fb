/*
 * Feeds key strings to the Vim engine over a buffer held in memory, then checks the text, caret,
 * mode, pending keys, message and undo grouping that result. Most cases go through a Session,
 * whose engine and buffer stay readable between calls to type(), so a test can stop halfway
 * through a command. Edits and caret moves from outside are played by changing the buffer directly
 * and then calling textChanged or cursorMoved by hand. Key parsing, grapheme clusters and
 * character classes are tested as plain functions, without a session.
 */
#include "vimharness.h"

#include "vim/textview.h"
#include "tests/testmain.h"

#include <QTest>
#include <QTextBoundaryFinder>

namespace tst_vimengine {

using namespace velm::vim;
using velm::vim::testing::Session;

// Qt Test runs each private slot as a test, except that a slot ending in _data only fills the
// table for the slot it is named after, which then runs once per row.
class TestVimEngine : public QObject {
    Q_OBJECT

private slots:
    void parseKeyTable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("control");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("keyText");
        QTest::addColumn<bool>("keyControl");
        // The explicit length of 1 matters for U+0000, which would otherwise end the string at
        // once. A code point above U+FFFF comes out as two UTF-16 units.
        const auto cp = [](char32_t c) { return QString::fromUcs4(&c, 1); };
        // The same character 0x03 means two keys, and only the control flag tells them apart:
        // Enter without it, Ctrl-C with it.
        QTest::newRow("ETX without control") << cp(0x03) << false << int(VimKeyKind::enter) << "" << false;
        QTest::newRow("ETX with control") << cp(0x03) << true << int(VimKeyKind::text) << "c" << true;
        QTest::newRow("LF") << cp(0x0A) << false << int(VimKeyKind::enter) << "" << false;
        QTest::newRow("CR") << cp(0x0D) << false << int(VimKeyKind::enter) << "" << false;
        QTest::newRow("BS") << cp(0x08) << false << int(VimKeyKind::backspace) << "" << false;
        QTest::newRow("DEL") << cp(0x7F) << false << int(VimKeyKind::backspace) << "" << false;
        QTest::newRow("TAB") << cp(0x09) << false << int(VimKeyKind::tab) << "" << false;
        QTest::newRow("ESC with control") << cp(0x1B) << true << int(VimKeyKind::escape) << "" << false;
        // U+F700 to U+F703 are the private-use code points that macOS reports for the arrow keys.
        QTest::newRow("U+F700") << cp(0xF700) << false << int(VimKeyKind::up) << "" << false;
        QTest::newRow("U+F701") << cp(0xF701) << false << int(VimKeyKind::down) << "" << false;
        QTest::newRow("U+F702") << cp(0xF702) << false << int(VimKeyKind::left) << "" << false;
        QTest::newRow("U+F703") << cp(0xF703) << false << int(VimKeyKind::right) << "" << false;
        // A raw control character is turned back into its key: 0x12 + 0x60 is 0x72, r. The
        // non-letters add 0x40 instead, so 0x1C becomes 0x5C, the backslash.
        QTest::newRow("Ctrl-R as U+0012") << cp(0x12) << false << int(VimKeyKind::text) << "r" << true;
        QTest::newRow("U+0001") << cp(0x01) << false << int(VimKeyKind::text) << "a" << true;
        QTest::newRow("U+001A") << cp(0x1A) << false << int(VimKeyKind::text) << "z" << true;
        QTest::newRow("U+001C") << cp(0x1C) << false << int(VimKeyKind::text) << "\\" << true;
        QTest::newRow("U+001D") << cp(0x1D) << false << int(VimKeyKind::text) << "]" << true;
        QTest::newRow("U+001F") << cp(0x1F) << false << int(VimKeyKind::text) << "_" << true;
        // With control held, letters are folded to lower case, so bindings need only one spelling.
        // Without it the case is kept, since R and r are different commands.
        QTest::newRow("Ctrl-Shift-R") << "R" << true << int(VimKeyKind::text) << "r" << true;
        QTest::newRow("R without control") << "R" << false << int(VimKeyKind::text) << "R" << false;
        QTest::newRow("two code points") << "ab" << false << int(VimKeyKind::text) << "ab" << false;
        QTest::newRow("emoji pair") << cp(0x1F600) << false << int(VimKeyKind::text) << cp(0x1F600) << false;
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << false << int(VimKeyKind::text)
                                        << QString(QChar(0xD800)) << false;
        // NUL lies in the control range but is left as text, with no control flag.
        QTest::newRow("NUL") << cp(0x00) << false << int(VimKeyKind::text) << cp(0x00) << false;
    }

    void parseKeyTable()
    {
        // QFETCH names and types must match the columns exactly. The kind travels as an int, so
        // the enum needs no metatype registration.
        QFETCH(QString, text);
        QFETCH(bool, control);
        QFETCH(int, kind);
        QFETCH(QString, keyText);
        QFETCH(bool, keyControl);
        const VimKey key = parseKey(text, control);
        QCOMPARE(int(key.kind), kind);
        QCOMPARE(key.text, keyText);
        QCOMPARE(key.control, keyControl);
    }

    void escapeKeys()
    {
        // Ctrl-[ and Ctrl-C act as Escape through isEscape(), although parseKey reports Ctrl-C as
        // a text key; code that tests only the kind would miss it.
        QVERIFY(parseKey(QStringLiteral("["), true).isEscape());
        QVERIFY(parseKey(QStringLiteral("c"), true).isEscape());
        QVERIFY(!parseKey(QStringLiteral("["), false).isEscape());
        QVERIFY(!parseKey(QStringLiteral("c"), false).isEscape());
        QCOMPARE(modeName(7), QString());
        QCOMPARE(modeBanner(int(VimMode::normal)), QString());
        QCOMPARE(modeName(int(VimMode::visualLine)), QStringLiteral("V-LINE"));
    }

    void counts_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("pending");
        QTest::newRow("count times operator count") << "2d3" << "2d3";
        // The pending display echoes the keys as typed, all five digits, even though the count
        // itself is capped; countsMultiplyAndStop checks the cap.
        QTest::newRow("count stops at 9999") << "99999" << "99999";
    }

    void counts()
    {
        QFETCH(QString, keys);
        QFETCH(QString, pending);
        Session session(QStringLiteral("a b c d e f g h\n"));
        session.type(keys);
        QCOMPARE(session.engine.shownPending, pending);
    }

    void countsMultiplyAndStop()
    {
        Session session(QStringLiteral("a b c d e f g h i\n"));
        // The two counts multiply: 2 × 3 = 6 words go, a to f, and g h i is left.
        session.type(QStringLiteral("2d3w"));
        QCOMPARE(session.buffer.text(), QStringLiteral("g h i\n"));
        Session big(QStringLiteral("x\n"));
        big.type(QStringLiteral("99999"));
        QCOMPARE(big.engine.count, 9999);
    }

    void zeroIsAMotionUnlessItContinuesACount()
    {
        Session session(QStringLiteral("0123456789abcdef\n"));
        // No count is pending after $, so 0 moves to the line start. In 10l the 1 has already
        // opened a count, so 0 is its second digit.
        session.type(QStringLiteral("$0"));
        QCOMPARE(session.cursor(), 0);
        session.type(QStringLiteral("10l"));
        QCOMPARE(session.cursor(), 10);
    }

    void caretNeverRestsOnALineBreak()
    {
        Session session(QStringLiteral("abc\n\nx\n"));
        // Offset 3 is the break after abc. The l cannot move right from there, and the caret is
        // pulled back to 2, the last letter.
        session.buffer.setSelection({3, 0}, false);
        session.type(QStringLiteral("l"));
        QCOMPARE(session.cursor(), 2);
        // Offset 4 is the break of an empty line. There is no character to fall back on, so here
        // the caret may stay on the break.
        session.buffer.setSelection({4, 0}, false);
        session.engine.cursorMoved();
        QCOMPARE(session.cursor(), 4);
    }

    void searchWithoutPatternSaysSo()
    {
        Session session(QStringLiteral("abc\n"));
        session.type(QStringLiteral("n"));
        QVERIFY(session.engine.message);
        QCOMPARE(session.engine.message->text, QStringLiteral("E35: No previous regular expression"));
        QVERIFY(session.engine.message->error);
        // A message lasts only until the next key, so any later command has to leave it empty.
        session.type(QStringLiteral("l"));
        QVERIFY(!session.engine.message);
    }

    void cancelsSilently_data()
    {
        QTest::addColumn<QString>("keys");
        // These keys leave a command unfinished or name nothing. The engine must drop all of it
        // without touching the text, showing a message or keeping pending keys that would leak
        // into the next command.
        QTest::newRow("d then z") << "dz";
        QTest::newRow("f then Enter") << "f<CR>";
        QTest::newRow("escape with a count") << "3<Esc>";
        QTest::newRow("tab") << "2<Tab>";
        QTest::newRow("unknown control key") << "d<C-X>";
        QTest::newRow("command line") << ":";
        QTest::newRow("key that names no object") << "diz";
    }

    void cancelsSilently()
    {
        QFETCH(QString, keys);
        Session session(QStringLiteral("abc def\n"));
        session.type(keys);
        QCOMPARE(session.buffer.text(), QStringLiteral("abc def\n"));
        QCOMPARE(session.engine.shownPending, QString());
        QVERIFY(!session.engine.message);
        QCOMPARE(session.engine.mode, VimMode::normal);
    }

    void eachCommandIsOneUndoStep_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("groups");
        QTest::newRow("insert to escape") << "ifoo bar<Esc>" << 1;
        QTest::newRow("change with its typing") << "cwnew<Esc>" << 1;
        QTest::newRow("open line and typing") << "oline<Esc>" << 1;
        QTest::newRow("delete") << "dw" << 1;
        QTest::newRow("repeat") << "x." << 2;
        // A yank edits nothing, so it must not leave an empty group that would cost the user an
        // undo without effect.
        QTest::newRow("yank changes nothing") << "yw" << 0;
        QTest::newRow("visual change") << "vecX<Esc>" << 1;
        QTest::newRow("join") << "J" << 1;
    }

    void eachCommandIsOneUndoStep()
    {
        QFETCH(QString, keys);
        QFETCH(int, groups);
        PlainBuffer buffer(QStringLiteral("abc def\nghi\n"));
        VimEngine engine(&buffer, VimOptions{0, 0, 0, 0});
        velm::vim::testing::typeKeys(engine, buffer, keys);
        // Checked first because a group still open would not yet show in closedGroups().
        QCOMPARE(buffer.editDepth(), 0);
        // Only outermost groups count: '.' nests the replayed command's own group in its own.
        QCOMPARE(buffer.closedGroups(), groups);
    }

    void threeUndosOrFewer()
    {
        Session session(QStringLiteral("abcdef\n"));
        // Only two changes exist, so the third undo finds nothing and must do no harm. Redoing
        // twice then brings both deletions back.
        session.type(QStringLiteral("xx3u"));
        QCOMPARE(session.buffer.text(), QStringLiteral("abcdef\n"));
        session.type(QStringLiteral("2<C-R>"));
        QCOMPARE(session.buffer.text(), QStringLiteral("cdef\n"));
    }

    void outsideEditsMoveTheInsertStart()
    {
        Session session(QStringLiteral("hello world\n"));
        session.type(QStringLiteral("wi"));
        // w lands on offset 6, the w of world, and i starts the insert there.
        QCOMPARE(session.engine.insertRecord->start, 6);
        // Text put in before the insert point by something else (another window, a paste).
        session.buffer.replace({0, 0}, QStringLiteral(">> "));
        session.buffer.setSelection({9, 0}, false);
        QCOMPARE(session.engine.busy, 0);
        QCOMPARE(session.engine.mode, VimMode::insert);
        session.engine.textChanged({0, 3}, 3);
        QCOMPARE(session.engine.insertRecord->start, 0);
        QCOMPARE(int(session.engine.insertRecord->change->action.insertKind), 0);
    }

    void outsideEditsMoveVisualEnds()
    {
        Session session(QStringLiteral("abc def ghi\n"));
        session.type(QStringLiteral("wve"));
        // w goes to 4, v anchors there and e carries the head to 6, the last letter of def. Both
        // ends are offsets of characters, so the head is inside the selection.
        QCOMPARE(session.engine.visualAnchor, 4);
        QCOMPARE(session.engine.visualHead, 6);
        session.buffer.replace({0, 4}, QString());
        // The range gives where the new text now lies, empty here, and the second argument the
        // change in length. Both ends lie after the edit, so 4 and 6 shift by -4 to 0 and 2.
        session.engine.textChanged({0, 0}, -4);
        QCOMPARE(session.engine.visualAnchor, 0);
        QCOMPARE(session.engine.visualHead, 2);
    }

    void outsideMoveLeavesVisualMode()
    {
        Session session(QStringLiteral("abc def\n"));
        session.type(QStringLiteral("vl"));
        // The engine did not make this selection, so cursorMoved() ends visual mode and collapses
        // it to its start, offset 5.
        session.buffer.setSelection({5, 2}, false);
        session.engine.cursorMoved();
        QCOMPARE(session.engine.mode, VimMode::normal);
        QCOMPARE(session.buffer.selection(), (VimRange{5, 0}));
    }

    void clusters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        QTest::newRow("combining accent") << QStringLiteral("xe\u0301y") << 2 << 1 << 2;
        // Each regional indicator takes two UTF-16 units, so the flag covers offsets 1 to 4.
        // Offset 3 is inside it and must still give the cluster's start.
        QTest::newRow("flag") << QString::fromUcs4(U"a\U0001F1EB\U0001F1F7b") << 3 << 1 << 4;
        QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << 2 << 1 << 2;
        QTest::newRow("ascii fast path") << QStringLiteral("abc") << 1 << 1 << 1;
        // An offset beyond the text is clamped to the end and gives an empty range there, not an
        // error.
        QTest::newRow("past the end") << QStringLiteral("abc") << 7 << 3 << 0;
    }

    void clusters()
    {
        QFETCH(QString, text);
        QFETCH(int, offset);
        QFETCH(int, start);
        QFETCH(int, length);
        QCOMPARE(graphemeAt(text, offset), (VimRange{start, length}));
    }

    void clustersAgainstQt()
    {
        const QString text = QString::fromUcs4(U"e\u0301 \U0001F1EB\U0001F1F7 a\r\nb \u0915\u094D\u0937 x\n");
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        int qtCount = 0;
        // The finder starts at 0 and returns -1 when done, so the loop counts cluster ends, which
        // equals the number of clusters.
        while (finder.toNextBoundary() > 0)
            ++qtCount;
        QCOMPARE(graphemeCount(text), qtCount);
        // Joining the clusters must rebuild the text exactly: nothing dropped, split twice or
        // normalised.
        QCOMPARE(graphemes(text).join(QString()), text);
        // charClass takes a whole code point, not a UTF-16 unit. Underscore and é share class 2,
        // while the no-break space falls in class 0.
        QCOMPARE(charClass(0x1F1EB), 3);
        QCOMPARE(charClass(u'_'), 2);
        QCOMPARE(charClass(0x00A0), 0);
        QCOMPARE(charClass(0x00E9), 2);
    }

    void lClustersOverAnAccent()
    {
        Session session(QStringLiteral("e\u0301x\n"));
        // The e and its accent fill offsets 0 and 1 as one cluster, so a single l goes to 2.
        // Stopping at 1 would let x strip a bare accent.
        session.type(QStringLiteral("l"));
        QCOMPARE(session.cursor(), 2);
        session.type(QStringLiteral("x"));
        QCOMPARE(session.buffer.text(), QStringLiteral("e\u0301\n"));
    }

    void withoutABufferNothingHappens()
    {
        VimEngine engine(nullptr, VimOptions{});
        // False tells the caller the key was not consumed, so it can still be handled elsewhere.
        QVERIFY(!engine.handleKey(parseKey(QStringLiteral("x"), false)));
        engine.resetMode();
        engine.cursorMoved();
        engine.textChanged({0, 1}, 1);
        QCOMPARE(engine.mode, VimMode::normal);
    }

    void resetDropsTheInsert()
    {
        Session session(QStringLiteral("abc\n"));
        session.type(QStringLiteral("Afoo"));
        // The insert is still open here, with its edit group. Reset has to close that group, and
        // it records no last change.
        session.engine.resetMode();
        QCOMPARE(session.engine.mode, VimMode::normal);
        QVERIFY(!session.engine.lastChange);
        QCOMPARE(session.buffer.editDepth(), 0);
    }

    void defaultOptions()
    {
        const VimOptions options;
        QCOMPARE(options.displayLines, 1);
        QCOMPARE(options.useClipboard, 0);
        // Pins the struct to four bytes, so adding a member makes this fail.
        QCOMPARE(sizeof(VimOptions), size_t(4));
    }
};

VELM_TEST_APPLESS_MAIN(TestVimEngine)

#include "tst_vimengine.moc"

} // namespace tst_vimengine

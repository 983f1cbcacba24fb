// Text objects as a user types them: after an operator and in the visual modes.
#include "vimharness.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_vimtextobjects {

using namespace velm::vim;
using velm::vim::testing::Session;

// Two tests type keys into a Session and judge the resulting text; objectRanges asks the engine
// for a range directly, which also shows the inclusive and linewise flags that a finished edit
// hides.
class TestVimTextObjects : public QObject {
    Q_OBJECT

private slots:
    // A Session starts with the caret at offset 0, so rows that need it elsewhere begin with a
    // motion such as 4l, w, j or G.
    void operatorOnObject_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("expected");
        // Offset 4 lies in the blanks at 3 to 5, and a run of blanks is an object of its own.
        QTest::newRow("inner word on blanks") << "foo   bar\n" << "4ldiw" << "foobar\n";
        QTest::newRow("around word takes the spaces after") << "foo   bar\n" << "daw" << "bar\n";
        QTest::newRow("around last word takes the space before") << "foo bar\n" << "wdaw" << "foo\n";
        // The word ends its line, but the two blanks before it are indentation, so they stay,
        // unlike the space in the row above.
        QTest::newRow("around word never takes indentation") << "  foo\n" << "^daw" << "  \n";
        // Blanks use up the count too: "ab", the space and "cd" make three.
        QTest::newRow("three inner words") << "ab cd ef\n" << "d3iw" << " ef\n";
        // There is nothing to delete, and the line break must not be taken in its place; the
        // change in the next row still has to insert on that line.
        QTest::newRow("inner word on an empty line") << "a\n\nb\n" << "jdiw" << "a\n\nb\n";
        QTest::newRow("change inner word on an empty line") << "a\n\nb\n" << "jciwX<Esc>" << "a\nX\nb\n";
        QTest::newRow("big word") << "a.b c\n" << "daW" << "c\n";
        QTest::newRow("escaped quote does not count")
            << "a \\\"b\\\" \"c\"\n" << "di\"" << "a \\\"b\\\" \"\"\n";
        QTest::newRow("apostrophe is no quote") << "don't 'x'\n" << "di'" << "don't ''\n";
        // The caret stands before the quotes, and the object is looked for further along the line.
        QTest::newRow("quote after the caret") << "ab \"cd\" ef\n" << "di\"" << "ab \"\" ef\n";
        // With a count of 2 the quotes go but the blanks on both sides stay, so two spaces are
        // left; the around form in the next row also takes the trailing one.
        QTest::newRow("count 2 takes the quotes") << "ab \"cd\" ef\n" << "2di\"" << "ab  ef\n";
        QTest::newRow("around takes trailing spaces") << "ab \"cd\" ef\n" << "da\"" << "ab ef\n";
        QTest::newRow("around at line end takes leading spaces") << "ab \"cd\"\n" << "da\"" << "ab\n";
        // Opening and closing marks differ, so these can nest. Offset 4 is the b, and just the
        // inner pair is emptied.
        QTest::newRow("curly quotes nest")
            << QString::fromUtf16(u"\u201Ca \u201Cb\u201D c\u201D\n") << QString::fromUtf16(u"4ldi\u201C")
            << QString::fromUtf16(u"\u201Ca \u201C\u201D c\u201D\n");
        QTest::newRow("inner parens") << "(a (b) c)\n" << "4ldi(" << "(a () c)\n";
        // From the same caret as the row above, the count picks the second pair outwards.
        QTest::newRow("inner parens with a count") << "(a (b) c)\n" << "4l2di(" << "()\n";
        QTest::newRow("around parens") << "(a (b) c)\n" << "4lda)" << "(a  c)\n";
        QTest::newRow("next pair on the line") << "x (y) z\n" << "dib" << "x () z\n";
        QTest::newRow("no pair at all") << "xyz\n" << "di(" << "xyz\n";
        // Both braces stand on their own lines, so whole lines go and the break after the opening
        // brace stays. On one line, as in the next row, the blanks inside go too.
        QTest::newRow("braces on their own lines") << "{\n  x\n  y\n}\n" << "jdi{" << "{\n}\n";
        QTest::newRow("braces on one line") << "{ x }\n" << "di{" << "{}\n";
        // The caret is in the blanks before b, which are already inside the pair. The break after
        // the opening brace is kept although the closing one shares its line with text.
        QTest::newRow("caret in the indentation") << "a {\n  b }\n" << "jdiB" << "a {\n}\n";
        QTest::newRow("brackets") << "[1, [2]]\n" << "di]" << "[]\n";
        QTest::newRow("change inside empty parens") << "()\n" << "ci(X<Esc>" << "(X)\n";
        QTest::newRow("inner paragraph") << "a\nb\n\nc\n" << "dip" << "\nc\n";
        QTest::newRow("around paragraph") << "a\nb\n\nc\n" << "dap" << "c\n";
        // No blank lines follow the last paragraph, so the one above is taken.
        QTest::newRow("around last paragraph takes blanks above") << "a\n\nb\n" << "Gdap" << "a\n";
        // Starting on blank lines, around takes them together with the paragraph after them, and
        // leaves the blank line that follows it.
        QTest::newRow("around on blank lines") << "a\n\n\nb\nc\n\nd\n" << "jdap" << "a\n\nd\n";
        // The blank line counts as the second paragraph object.
        QTest::newRow("two inner paragraphs") << "a\n\nb\n" << "d2ip" << "b\n";
        QTest::newRow("yank leaves the text") << "foo bar\n" << "yiw" << "foo bar\n";
        QTest::newRow("toggle case of a word") << "foo bar\n" << "g~iw" << "FOO bar\n";
    }

    // Rows whose keys change nothing, such as di( on "xyz", go through the same checks: the edit
    // depth must be back at 0 and the undo must find nothing to alter.
    void operatorOnObject()
    {
        QFETCH(QString, text);
        QFETCH(QString, keys);
        QFETCH(QString, expected);
        Session session(text);
        session.type(keys);
        session.finish();
        QCOMPARE(session.buffer.text(), expected);
        QCOMPARE(session.buffer.editDepth(), 0);
        // One undo step brings back what was there.
        session.type(QStringLiteral("u"));
        QCOMPARE(session.buffer.text(), text);
    }

    void yankedObjectReachesTheRegister()
    {
        Session session(QStringLiteral("say (hello there) now\n"));
        // Offset 6 is the e of "hello", inside the pair. The second yank is typed without a
        // motion, so the caret must still be inside after the first.
        session.type(QStringLiteral("6lyi("));
        QVERIFY(session.engine.registerContent);
        QCOMPARE(session.engine.registerContent->text, QStringLiteral("hello there"));
        QVERIFY(!session.engine.registerContent->linewise);
        session.type(QStringLiteral("ya("));
        QCOMPARE(session.engine.registerContent->text, QStringLiteral("(hello there)"));
    }

    void visualSelectsObject_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("keys");
        // The mode travels as an int, which QTest can store and print without registering the
        // enum.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("afterDelete");
        // The keys before iw stretch the selection from offset 0 to the b at 4. Deleting then
        // removes just "bar", so the object has replaced that selection and not extended it.
        QTest::newRow("inner word replaces the selection") << "foo bar\n" << "vlwiw" << int(VimMode::visual) << "foo \n";
        QTest::newRow("inner paragraph switches to lines") << "a\nb\n\nc\n" << "vip" << int(VimMode::visualLine) << "\nc\n";
        // The selection of "ab" outlives the failed object, and d removes exactly that.
        QTest::newRow("missing object keeps the selection") << "ab cd\n" << "vli(" << int(VimMode::visual) << " cd\n";
        QTest::newRow("inner quote") << "x \"ab\" y\n" << "vi\"" << int(VimMode::visual) << "x \"\" y\n";
    }

    void visualSelectsObject()
    {
        QFETCH(QString, text);
        QFETCH(QString, keys);
        QFETCH(int, mode);
        QFETCH(QString, afterDelete);
        Session session(text);
        session.type(keys);
        // The mode has to be read before d, which leaves visual mode; the delete then shows what
        // was selected.
        QCOMPARE(int(session.engine.mode), mode);
        session.type(QStringLiteral("d"));
        QCOMPARE(session.buffer.text(), afterDelete);
    }

    void objectRanges_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("around");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        // An empty range has its end equal to its start and is not inclusive, as in the empty pair
        // below.
        QTest::newRow("empty line word") << "a\n\nb\n" << 2 << "w" << false << 1 << "2-2";
        // Offset 3 is the line break after b, so the inclusive end takes in the whole last line.
        QTest::newRow("paragraph ends on its line break") << "a\nb\n\nc\n" << 0 << "p" << false << 1 << "0-3 inclusive linewise";
        QTest::newRow("around pair") << "x(a)\n" << 2 << "(" << true << 1 << "1-3 inclusive";
        QTest::newRow("empty pair") << "()\n" << 0 << "(" << false << 1 << "1-1";
        // One pair encloses the a, so asking for the second level gives no range at all and not
        // the outermost pair found.
        QTest::newRow("missing second level") << "(a)\n" << 1 << "(" << false << 2 << "none";
    }

    void objectRanges()
    {
        QFETCH(QString, text);
        QFETCH(int, position);
        QFETCH(QString, key);
        QFETCH(bool, around);
        QFETCH(int, count);
        QFETCH(QString, expected);
        Session session(text);
        VimTextObject object;
        object.around = around;
        if (key == u"w") {
            object.kind = 0;
        } else if (key == u"p") {
            object.kind = 3;
        } else {
            // Any key other than w and p ends up here as a round pair, so a row for another
            // bracket needs a branch of its own.
            object.kind = 2;
            object.open = u'(';
            object.close = u')';
        }
        const auto range = session.engine.textObjectRange(object, position, count);
        // The text is compared literally, so the flags must be appended in the order the rows
        // write them: inclusive, then linewise.
        QString got = QStringLiteral("none");
        if (range) {
            got = QStringLiteral("%1-%2").arg(range->start).arg(range->end);
            if (range->inclusive)
                got += QStringLiteral(" inclusive");
            if (range->linewise)
                got += QStringLiteral(" linewise");
        }
        QCOMPARE(got, expected);
    }
};

VELM_TEST_APPLESS_MAIN(TestVimTextObjects)

#include "tst_vimtextobjects.moc"

} // namespace tst_vimtextobjects

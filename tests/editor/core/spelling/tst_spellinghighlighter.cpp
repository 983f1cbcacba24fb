// Long paragraphs are checked again only around a change: the result must be the one a check of
// the whole paragraph gives, over the system's Hunspell dictionary, and a key in a long paragraph
// gets its underlines at once instead of waiting for a slice.
#include "editor/core/spelling/spellinghighlighter.h"
#include "tests/testmain.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tst_spellinghighlighter {

using velm::editor::SpellChecker;
using velm::editor::SpellingHighlighter;
using velm::editor::SpellingRange;

namespace {

// Lines of words with misspellings, an apostrophe word and a letter outside the basic plane,
// until the text is long.
QString longText()
{
    QString text;
    for (int i = 0; text.size() < 20000; ++i)
        text += QStringLiteral("Line %1 of the log was recieved; it don't matter, cache %2 \U0001D49C. ")
                    .arg(i)
                    .arg(i % 3 ? QStringLiteral("hit") : QStringLiteral("mis"));
    return text;
}

// Reduces ranges to start and length, the two values by which the checks are compared.
QList<QPair<int, int>> pairs(const QList<SpellingRange> &ranges)
{
    QList<QPair<int, int>> out;
    for (const SpellingRange &range : ranges)
        out.append({range.start, range.length});
    return out;
}

} // namespace

class TestSpellingHighlighter : public QObject {
    Q_OBJECT

    QTemporaryDir words;
    // Declared after the temporary directory and so destroyed before it, which keeps the directory
    // of the word file in place as long as the checker lives.
    std::unique_ptr<SpellChecker> checker;

private slots:
    // One checker serves all tests. Without the dictionary this fails, and Qt Test then runs none
    // of them.
    void initTestCase()
    {
        auto service = velm::platform::SpellService::create(QStringLiteral("en-US"), words.filePath("words.txt"));
        QVERIFY2(service, "the en-US Hunspell dictionary is missing");
        checker = std::make_unique<SpellChecker>(std::move(service), QStringLiteral("en-US"));
        QVERIFY(checker->isActive());
    }

    // "at", "removed" and "inserted" are the arguments of one replacement; "windowed" tells
    // whether recheckChange is expected to give a result. Most offsets are searched from the
    // middle on, so that long text lies on both sides of the change.
    void changeMatchesWholeCheck_data()
    {
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("inserted");
        QTest::addColumn<bool>("windowed");
        const int middle = 10001;
        QTest::addRow("letter typed mid-word") << middle << 0 << "q" << true;
        // Offset 3 in "recieved" is the "i", so replacing two letters with "ei" gives "received",
        // and its underline must go.
        QTest::addRow("misspelling mended") << int(longText().indexOf("recieved", middle)) + 3 << 2 << "ei" << true;
        QTest::addRow("space joins two words") << int(longText().indexOf(" of ", middle)) << 1 << "" << true;
        QTest::addRow("space splits a word") << int(longText().indexOf("matter", middle)) + 3 << 0 << " " << true;
        QTest::addRow("apostrophe removed") << int(longText().indexOf("don't", middle)) + 3 << 1 << "" << true;
        // Offset 1 is the second half of the pair; replacing it with "z" leaves the first half
        // alone in the text.
        QTest::addRow("surrogate pair cut") << int(longText().indexOf(QStringLiteral("\U0001D49C"), middle)) + 1 << 1
                                            << "z" << true;
        QTest::addRow("typed at the start") << 0 << 0 << "Teh " << true;
        QTest::addRow("typed at the end") << int(longText().size()) << 0 << " wrod" << true;
        QTest::addRow("one line replaced") << middle << 60 << "a line of new wrods and a mispeling" << true;
        QTest::addRow("most of it deleted") << 100 << 9000 << "x" << true;
        // 700 times 13 characters makes 9100 inserted, which gets no windowed result, while the
        // row above removes 9000 and inserts one letter and still gets one.
        QTest::addRow("a long paste") << 100 << 0 << QStringLiteral("pasted wrods ").repeated(700) << false;
    }

    void changeMatchesWholeCheck()
    {
        QFETCH(int, at);
        QFETCH(int, removed);
        QFETCH(QString, inserted);
        QFETCH(bool, windowed);
        const QString before = longText();
        const QString after = QString(before).replace(at, removed, inserted);
        // Starts from the ranges of a full check of the old text. A result must equal a full check
        // of the new text, shifted ranges behind the change included; no result is right only
        // where the row says so.
        const auto changed = velm::editor::recheckChange(before, checker->check(before), after, *checker);
        QCOMPARE(changed.has_value(), windowed);
        if (changed)
            QCOMPARE(pairs(*changed), pairs(checker->check(after)));
    }

    // A long paragraph checked once is checked again at the key, with no slice left waiting.
    void keyInLongParagraphIsUnderlinedAtOnce()
    {
        QTextDocument document;
        document.setPlainText(longText());
        SpellingHighlighter highlighter(&document, checker.get());
        // The first request for a long paragraph returns nothing yet; the ranges are there once
        // the event loop has run the slices, which the next line waits for.
        QVERIFY(highlighter.rangesToUnderline(document.firstBlock(), document.firstBlock().text(), *checker).isEmpty());
        QTRY_VERIFY(!highlighter.isChecking());
        QCOMPARE(pairs(highlighter.underlinedRanges(document.firstBlock())),
                 pairs(checker->check(document.firstBlock().text())));

        QTextCursor cursor(&document);
        cursor.setPosition(5000);
        cursor.insertText(QStringLiteral(" wrod "));
        const QString text = document.firstBlock().text();
        const QList<SpellingRange> now = highlighter.rangesToUnderline(document.firstBlock(), text, *checker);
        // No events are processed between the insertion and this line, so the ranges must have
        // been worked out within the call itself.
        QVERIFY(!highlighter.isChecking());
        QCOMPARE(pairs(now), pairs(checker->check(text)));
        QCOMPARE(pairs(highlighter.underlinedRanges(document.firstBlock())), pairs(now));
    }
};

VELM_TEST_MAIN(TestSpellingHighlighter)

#include "tst_spellinghighlighter.moc"

} // namespace tst_spellinghighlighter

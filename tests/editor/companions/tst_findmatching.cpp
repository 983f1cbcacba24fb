/*
 * Tests finding and replacing text in QTextDocuments built in memory. documentOf turns strings
 * into paragraphs, the search returns start and end positions, and matchedTexts reads those
 * positions back as text, so an expected result can be written as words. Character folding is
 * compared with Python's unicodedata and with a second routine that works on single code points.
 * The replace tests apply the matches of a search straight away, because the positions hold only
 * while the document is unchanged.
 */
#include "editor/companions/findmatching.h"
#include "tests/testmain.h"

#include <QProcess>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>

namespace tst_findmatching {

using namespace velm::editor;

namespace {

using Matches = std::vector<FindMatch>;

// A code point above U+FFFF becomes two UTF-16 units, so the result can have length 2: U+1D400
// does, while U+E9 gives length 1.
QString code(char32_t point)
{
    return QString::fromUcs4(&point, 1);
}

// Paragraphs of plain text; U+FFFC in the text becomes an image, U+2028 a line break.
std::unique_ptr<QTextDocument> documentOf(const QStringList &paragraphs)
{
    auto document = std::make_unique<QTextDocument>();
    QTextCursor cursor(document.get());
    for (int p = 0; p < paragraphs.size(); ++p) {
        // A new QTextDocument already holds one empty block, so a block is inserted only from the
        // second string on. One more for the first string would shift every position by one.
        if (p > 0)
            cursor.insertBlock();
        for (const QChar c : paragraphs[p]) {
            if (c.unicode() == 0xFFFC) {
                QTextImageFormat image;
                image.setName(QStringLiteral("picture"));
                image.setWidth(4);
                image.setHeight(4);
                cursor.insertImage(image);
            } else {
                cursor.insertText(QString(c));
            }
        }
    }
    return document;
}

QString matchedTexts(const QTextDocument &document, const Matches &matches)
{
    QStringList texts;
    for (const FindMatch &match : matches) {
        QTextCursor cursor(const_cast<QTextDocument *>(&document));
        cursor.setPosition(match.start);
        cursor.setPosition(match.end, QTextCursor::KeepAnchor);
        texts.append(cursor.selectedText());
    }
    // No matches give an empty string, which is how the rows say that nothing should be found; two
    // hits in "aaaa" give "aa|aa".
    return texts.join(u'|');
}

// Prints, for every assigned code point outside the surrogates, the code point and its folding by
// Python's unicodedata (NFD, marks dropped, lower case) in hexadecimal, after a line naming the
// Unicode version.
const char *const foldOracle =
    "import sys\n"
    "import unicodedata\n"
    "\n"
    "print(unicodedata.unidata_version)\n"
    "out = []\n"
    "for cp in range(0x110000):\n"
    "    if 0xD800 <= cp <= 0xDFFF:\n"
    "        continue\n"
    "    ch = chr(cp)\n"
    "    if unicodedata.category(ch) == \"Cn\":\n"
    "        continue\n"
    "    folded = \"\".join(c for c in unicodedata.normalize(\"NFD\", ch)\n"
    "                     if not unicodedata.category(c).startswith(\"M\")).lower()\n"
    "    out.append(\"%X %s\" % (cp, \" \".join(\"%X\" % ord(c) for c in folded)))\n"
    "sys.stdout.write(\"\\n\".join(out))\n"
    "sys.stdout.write(\"\\n\")\n";

} // namespace

class TestFindMatching : public QObject {
    Q_OBJECT

private slots:
    void matching_data();
    void matching();
    void foldingAgreesWithPython();
    void shortcutAgreesWithCharacterByCharacter_data();
    void shortcutAgreesWithCharacterByCharacter();
    void quickFoldingAgreesWithFullFolding();
    void capsAtFiveThousand();
    void matchesNeverCrossParagraphs();
    void matchIndex_data();
    void matchIndex();
    void replaceKeepsFormat();
    void replaceWithNothingDeletes();
    void replaceAllIsOneUndoStep();
};

// The found column holds the matched texts in document order, joined by bars, in the document's
// own spelling and not in the query's or the folded form.
void TestFindMatching::matching_data()
{
    QTest::addColumn<QStringList>("paragraphs");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("wholeWords");
    QTest::addColumn<QString>("found");

    const QString precomposed = QStringLiteral("Caf") + QChar(0xE9);
    const QString combining = QStringLiteral("cafe") + QChar(0x301);
    QTest::newRow("precomposed") << QStringList{precomposed} << "cafe" << false << false << precomposed;
    QTest::newRow("capitals") << QStringList{QStringLiteral("CAF") + QChar(0xC9)} << "cafe" << false << false
                              << QStringLiteral("CAF") + QChar(0xC9);
    // The accent folds to nothing, so the match ends before it.
    QTest::newRow("combining") << QStringList{combining} << "cafe" << false << false << "cafe";
    QTest::newRow("accented query") << QStringList{"cafe"} << precomposed << false << false << "cafe";
    // Match case turns off accent folding as well as case folding, so e and é differ.
    QTest::newRow("match case refuses accent") << QStringList{precomposed} << "cafe" << true << false << "";
    QTest::newRow("match case refuses capitals") << QStringList{"Cafe"} << "cafe" << true << false << "";
    QTest::newRow("match case exact") << QStringList{"a Cafe cafe"} << "cafe" << true << false << "cafe";
    // The query folds to nothing and then counts as an empty query: no match, instead of a match
    // at every position. With match case on, as in the next row, the mark is kept and found at
    // position 4.
    QTest::newRow("only accents") << QStringList{combining} << QString(QChar(0x301)) << false << false << "";
    QTest::newRow("only accents, match case") << QStringList{combining} << QString(QChar(0x301)) << true
                                              << false << QString(QChar(0x301));
    QTest::newRow("empty query") << QStringList{"abc"} << "" << false << false << "";
    QTest::newRow("whole word before full stop") << QStringList{"the cat."} << "cat" << false << true << "cat";
    QTest::newRow("whole word before space") << QStringList{"cat nap"} << "cat" << false << true << "cat";
    QTest::newRow("inside a word") << QStringList{"concatenate"} << "cat" << false << true << "";
    QTest::newRow("inside a word, parts allowed") << QStringList{"concatenate"} << "cat" << false << false
                                                  << "cat";
    QTest::newRow("before underscore") << QStringList{"cat_food"} << "cat" << false << true << "";
    QTest::newRow("before digit") << QStringList{"cat9"} << "cat" << false << true << "";
    QTest::newRow("after digit") << QStringList{"9cat"} << "cat" << false << true << "";
    // A mark is a word character where it counts; ignoring accents, it is not there at all.
    QTest::newRow("before mark, match case") << QStringList{QStringLiteral("cat") + QChar(0x301)} << "cat" << true
                                             << true << "";
    // Two words are tried here. Past the ignored mark the first cat is followed by a space and
    // counts as whole; the second is followed by s and does not, so one match is expected, without
    // its accent.
    QTest::newRow("before mark, accents ignored")
        << QStringList{QStringLiteral("cat") + QChar(0x301) + " cat" + QChar(0x301) + "s"} << "cat" << false << true
        << "cat";
    // Only the leading consonant of a decomposed syllable: not a whole character.
    QTest::newRow("half a Hangul syllable") << QStringList{QString(QChar(0xD55C))} << QString(QChar(0x1112))
                                            << false << false << "";
    // U+D55C decomposes into three letters, U+1112, U+1161 and U+11AB. The query decomposes the
    // same way, so the match begins and ends at the character's edges and is accepted.
    QTest::newRow("whole Hangul syllable") << QStringList{QString(QChar(0xD55C))} << QString(QChar(0xD55C))
                                           << false << false << QString(QChar(0xD55C));
    QTest::newRow("image between words") << QStringList{QStringLiteral("ab") + QChar(0xFFFC) + "cd"} << "abcd"
                                         << false << false << "";
    QTest::newRow("soft break between words")
        << QStringList{QStringLiteral("ab") + QChar(0x2028) + "cd"} << "ab cd" << false << false << "";
    QTest::newRow("several") << QStringList{"aXa xa A"} << "a" << false << false << "a|a|a|A";
    // After a match the search goes on at its end, so 0 to 2 and 2 to 4 are reported and 1 to 3 is
    // not.
    QTest::newRow("no overlap") << QStringList{"aaaa"} << "aa" << false << false << "aa|aa";
    QTest::newRow("astral") << QStringList{code(0x1D400) + "x" + code(0x1D400)} << code(0x1D400) << false
                            << false << code(0x1D400) + "|" + code(0x1D400);
}

void TestFindMatching::matching()
{
    QFETCH(QStringList, paragraphs);
    QFETCH(QString, query);
    QFETCH(bool, matchCase);
    QFETCH(bool, wholeWords);
    QFETCH(QString, found);
    const auto document = documentOf(paragraphs);
    const Matches matches = findInDocument(*document, query, {matchCase, wholeWords});
    QCOMPARE(matchedTexts(*document, matches), found);
}

void TestFindMatching::shortcutAgreesWithCharacterByCharacter_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("wholeWords");
    for (const char *query : {"cat", "CAT", "a", "cat_", "9", " c", "Cafe", "x"}) {
        for (const bool matchCase : {false, true})
            for (const bool wholeWords : {false, true})
                QTest::addRow("%s %d %d", query, matchCase, wholeWords)
                    << QString::fromLatin1(query) << matchCase << wholeWords;
    }
    QTest::addRow("accented") << QStringLiteral("caf") + QChar(0xE9) << false << false;
    QTest::addRow("accented, whole words") << QStringLiteral("caf") + QChar(0xE9) << false << true;
}

// Runs the normal search and the character-by-character one on the same document and demands the
// same starts and ends in the same order. A change to the matching rules has to be made in both.
void TestFindMatching::shortcutAgreesWithCharacterByCharacter()
{
    QFETCH(QString, query);
    QFETCH(bool, matchCase);
    QFETCH(bool, wholeWords);
    const auto document = documentOf({"The CAT sat; a cat_9 cat9 concatenate Cat.",
                                      QStringLiteral("Caf") + QChar(0xE9) + " cafe CAFE cat" + QChar(0x301) + " cat",
                                      "", "cat", QStringLiteral("cat") + QChar(0xFFFC) + "cat" + QChar(0x2028) + "Cat",
                                      "a a a aa"});
    const Matches quick = findInDocument(*document, query, {matchCase, wholeWords});
    const Matches plain = findInDocumentCharacterByCharacter(*document, query, {matchCase, wholeWords});
    QCOMPARE(quick, plain);
}

// Needs a python3 that can be started by name. Each output line after the first holds a code point
// and its folding in hexadecimal: é gives "E9 65", and U+0301, which folds to nothing, gives "301
// ".
void TestFindMatching::foldingAgreesWithPython()
{
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(foldOracle)});
    // Also false when python3 could not be started, so the test fails rather than skips on a
    // machine without it.
    QVERIFY(python.waitForFinished(120000));
    QCOMPARE(python.exitCode(), 0);
    const QList<QByteArray> lines = python.readAllStandardOutput().split('\n');
    QVERIFY(lines.size() > 100000);
    qInfo("Python's Unicode %s", lines.first().constData());
    int compared = 0;
    QStringList differences;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        if (fields.first().isEmpty())
            continue;
        const char32_t point = fields.first().toUInt(nullptr, 16);
        // Only what both Unicode versions know.
        if (QChar::category(point) == QChar::Other_NotAssigned)
            continue;
        QString expected;
        // A folding can be several code points, or none: splitting "301 " leaves an empty second
        // field, which is skipped, and expected stays empty.
        for (qsizetype f = 1; f < fields.size(); ++f)
            if (!fields[f].isEmpty())
                expected += code(fields[f].toUInt(nullptr, 16));
        const QString folded = foldForFind(code(point), false);
        ++compared;
        if (folded != expected && differences.size() < 20)
            differences.append(QStringLiteral("U+%1").arg(uint(point), 4, 16, QLatin1Char('0')));
    }
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u' ')));
    // Code points unknown to Qt are skipped above; this makes sure that enough were left for the
    // comparison to mean something.
    QVERIFY(compared > 100000);
}

// Folding one code point directly must give the same result as folding it as text, in both case
// modes. The range is U+0000 to U+2FFFF without the surrogates, unassigned code points included.
void TestFindMatching::quickFoldingAgreesWithFullFolding()
{
    for (char32_t point = 0; point < 0x30000; ++point) {
        if (point >= 0xD800 && point <= 0xDFFF)
            continue;
        for (const bool matchCase : {false, true})
            QCOMPARE(foldCharacterForFind(point, matchCase), foldForFind(code(point), matchCase));
    }
}

void TestFindMatching::capsAtFiveThousand()
{
    QStringList paragraphs;
    for (int p = 0; p < 60; ++p)
        paragraphs.append(QStringLiteral("ab ").repeated(100));
    const auto document = documentOf(paragraphs);
    const Matches matches = findInDocument(*document, QStringLiteral("AB"), {});
    QCOMPARE(int(matches.size()), 5000);
    // There are 60 times 100 hits, 6,000 in all. The last one kept is number 4,999 counted from
    // zero: paragraph 49, hit 99, and as each "ab " is three characters long it starts 297 into
    // the paragraph.
    QCOMPARE(matches.back().start, document->findBlockByNumber(49).position() + 99 * 3);
    for (size_t i = 1; i < matches.size(); ++i)
        QVERIFY(matches[i].start >= matches[i - 1].end);
}

void TestFindMatching::matchesNeverCrossParagraphs()
{
    const auto document = documentOf({"ab", "cd"});
    QVERIFY(findInDocument(*document, QStringLiteral("bc"), {}).empty());
    const Matches matches = findInDocument(*document, QStringLiteral("cd"), {});
    // The paragraph separator takes position 2, so c is at 3 and the end after d is 5.
    QCOMPARE(matches, (Matches{{3, 5}}));
}

// The matches are 2 to 4 and 8 to 10. The result is the first match that ends after the position:
// 3 gives 0, but 4 is already past the first match and gives 1. Past the last match it wraps to 0.
void TestFindMatching::matchIndex_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("index");
    QTest::newRow("before all") << 0 << 0;
    QTest::newRow("inside the first") << 3 << 0;
    QTest::newRow("at the end of the first") << 4 << 1;
    QTest::newRow("between") << 6 << 1;
    QTest::newRow("past the end") << 100 << 0;
}

void TestFindMatching::matchIndex()
{
    QFETCH(int, position);
    QFETCH(int, index);
    QCOMPARE(matchIndexAt({{2, 4}, {8, 10}}, position), index);
    QCOMPARE(matchIndexAt({}, position), -1);
}

void TestFindMatching::replaceKeepsFormat()
{
    QTextDocument document;
    QTextCursor cursor(&document);
    cursor.insertText(QStringLiteral("one "));
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(QStringLiteral("two"), bold);
    // The plain format is given explicitly; without it the cursor would go on in bold.
    cursor.insertText(QStringLiteral(" three"), QTextCharFormat());
    const Matches matches = findInDocument(document, QStringLiteral("two"), {});
    QCOMPARE(matches.size(), size_t(1));
    const QTextCursor after = replaceMatch(document, matches.front(), QStringLiteral("2"));
    QCOMPARE(document.toPlainText(), QStringLiteral("one 2 three"));
    QCOMPARE(after.position(), 5);
    QVERIFY(!after.hasSelection());
    QTextCursor probe(&document);
    // charFormat() reports the character before the cursor, so 5 asks about the "2" and 7 about
    // the t of "three".
    probe.setPosition(5);
    QCOMPARE(probe.charFormat().fontWeight(), int(QFont::Bold));
    probe.setPosition(7);
    QCOMPARE(probe.charFormat().fontWeight(), int(QFont::Normal));
}

void TestFindMatching::replaceWithNothingDeletes()
{
    const auto document = documentOf({"a cat sat"});
    const Matches matches = findInDocument(*document, QStringLiteral("cat "), {});
    const QTextCursor after = replaceMatch(*document, matches.front(), QString());
    QCOMPARE(document->toPlainText(), QStringLiteral("a sat"));
    QCOMPARE(after.position(), 2);
    document->undo();
    QCOMPARE(document->toPlainText(), QStringLiteral("a cat sat"));
}

// Replaces four matches around an image that has to stay, then takes them back with one undo. The
// replacement goes in as given: Cat and CAT both become dog.
void TestFindMatching::replaceAllIsOneUndoStep()
{
    const auto document = documentOf({"Cat cat", QStringLiteral("CAT") + QChar(0xFFFC) + "cat"});
    const QString before = document->toPlainText();
    const Matches matches = findInDocument(*document, QStringLiteral("cat"), {});
    QCOMPARE(replaceAllMatches(*document, matches, QStringLiteral("dog")), 4);
    QCOMPARE(document->toPlainText(), QStringLiteral("dog dog\ndog") + QChar(0xFFFC) + "dog");
    // An empty list changes nothing and must add no undo step, or the single undo below would not
    // reach the replacement.
    QCOMPARE(replaceAllMatches(*document, {}, QStringLiteral("x")), 0);
    document->undo();
    QCOMPARE(document->toPlainText(), before);
}

VELM_TEST_GUILESS_MAIN(TestFindMatching)

#include "tst_findmatching.moc"

} // namespace tst_findmatching

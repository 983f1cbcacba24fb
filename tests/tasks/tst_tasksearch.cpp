// The task search: case, accents and marks ignored, never a match inside a character.
#include "pythonoracle.h"

#include "tasks/tasksearch.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>

namespace tst_tasksearch {

using namespace velm;

namespace {

// The two character lists exactly as the search rules give them; the Python reference reads
// them itself, so a slip in the program's own tables shows up as a difference.
const char *keepComposedText =
    "U+0622-U+0626, U+06C0, U+06C2, U+06D3, U+0929, U+0931, U+0934, U+09CB-U+09CC, U+0B48, U+0B4B-U+0B4C, "
    "U+0B94, U+0BCA-U+0BCC, U+0D4A-U+0D4C, U+0DDA, U+0DDC-U+0DDE, U+1026, U+1B06, U+1B08, U+1B0A, U+1B0C, "
    "U+1B0E, U+1B12, U+1B40-U+1B41, U+1FCD-U+1FCF, U+1FDD-U+1FDF, U+219A-U+219B, U+21AE, U+21CD-U+21CF, "
    "U+2204, U+2209, U+220C, U+2224, U+2226, U+2241, U+2244, U+2247, U+2249, U+2262, U+226D, U+2270-U+2271, "
    "U+2274-U+2275, U+2278-U+2279, U+2280-U+2281, U+2284-U+2285, U+2288-U+2289, U+22AC-U+22AF, U+22E0-U+22E3, "
    "U+22EA-U+22ED, U+304C, U+304E, U+3050, U+3052, U+3054, U+3056, U+3058, U+305A, U+305C, U+305E, U+3060, "
    "U+3062, U+3065, U+3067, U+3069, U+3070-U+3071, U+3073-U+3074, U+3076-U+3077, U+3079-U+307A, "
    "U+307C-U+307D, U+3094, U+309E, U+30AC, U+30AE, U+30B0, U+30B2, U+30B4, U+30B6, U+30B8, U+30BA, U+30BC, "
    "U+30BE, U+30C0, U+30C2, U+30C5, U+30C7, U+30C9, U+30D0-U+30D1, U+30D3-U+30D4, U+30D6-U+30D7, "
    "U+30D9-U+30DA, U+30DC-U+30DD, U+30F4, U+30F7-U+30FA, U+30FE, U+FB1D, U+FB1F, U+FB2A-U+FB36, "
    "U+FB38-U+FB3C, U+FB3E, U+FB40-U+FB41, U+FB43-U+FB44, U+FB46-U+FB4E, U+1109A, U+1109C, U+110AB, "
    "U+1134B-U+1134C, U+11383, U+11385, U+1138E, U+11391, U+114BB-U+114BC, U+114BE, U+115BA-U+115BB, U+11938";
// The reference's drop() removes these characters besides those of category Mn or Me, so an entry
// is needed here for one with another category, such as the skin tones U+1F3FB-U+1F3FF. Keep the
// form "U+XXXX" or "U+XXXX-U+XXXX" with commas between: the Python parser skips the first two
// characters of each end and reads the rest as hexadecimal.
const char *extenderText =
    "U+09BE, U+09D7, U+0B3E, U+0B57, U+0BBE, U+0BD7, U+0CC2, U+0CD5-U+0CD6, U+0D3E, U+0D57, U+0DCF, U+0DDF, "
    "U+1B35, U+200C, U+302E-U+302F, U+FF9E-U+FF9F, U+1133E, U+11357, U+114B0, U+114BD, U+115AF, U+1D165, "
    "U+1D16E-U+1D172, U+1F3FB-U+1F3FF, U+E0020-U+E007F";

// Each question is the hexadecimal UTF-8 of a text; each answer the same of its fold.
const QByteArray foldBody = QByteArrayLiteral(R"(
def inside(table, c):
    return any(a <= c <= b for a, b in table)
def decompose(s):
    out, piece = [], ''
    for ch in s:
        if inside(KEEP, ord(ch)):
            out.append(unicodedata.normalize('NFD', piece)); out.append(ch); piece = ''
        else:
            piece += ch
    out.append(unicodedata.normalize('NFD', piece))
    return ''.join(out)
def drop(s):
    return ''.join(ch for ch in s if unicodedata.category(ch) not in ('Mn', 'Me') and not inside(EXT, ord(ch)))
def casefold(s):
    out, run = [], ''
    for ch in s:
        if ch == '\u0131':
            out.append(run.upper().lower()); out.append(ch); run = ''
        else:
            run += ch
    out.append(run.upper().lower())
    return ''.join(out).replace('\u00df', 'ss').replace('\u03c2', '\u03c3')
def fold(s):
    return drop(decompose(casefold(drop(decompose(s)))))
for line in sys.stdin:
    print(fold(bytes.fromhex(line.strip()).decode('utf-8')).encode('utf-8').hex())
)");

// Builds the script in the order it needs: the imports and ranges(), then KEEP and EXT, then
// foldBody, whose functions use all of these as globals. In ranges() "U+09CB-U+09CC" becomes
// (0x9CB, 0x9CC), while "U+0B48" has no second part, so "last or first" makes it (0xB48, 0xB48).
// The lists are pasted between single quotes and must not contain one.
QByteArray programWithTables()
{
    return "import sys, unicodedata\n"
           "def ranges(text):\n"
           "    out = []\n"
           "    for part in text.split(','):\n"
           "        first, _, last = part.strip().partition('-')\n"
           "        out.append((int(first[2:], 16), int((last or first)[2:], 16)))\n"
           "    return out\n"
           "KEEP = ranges('" +
           QByteArray(keepComposedText) + "')\nEXT = ranges('" + QByteArray(extenderText) + "')\n" + foldBody;
}

// Code points of several scripts, chosen to hold marks, precomposed letters, one-to-many case mappings,
// the listed characters and astral ones.
const QList<std::pair<char32_t, char32_t>> scriptRanges = {
    {0x00C0, 0x024F}, {0x0300, 0x036F}, {0x0370, 0x03FF}, {0x0400, 0x04FF}, {0x0590, 0x05FF},
    {0x0600, 0x06FF}, {0x0900, 0x097F}, {0x0980, 0x09FF}, {0x0B00, 0x0BFF}, {0x0D00, 0x0DFF},
    {0x1000, 0x109F}, {0x1B00, 0x1B7F}, {0x1E00, 0x1FFF}, {0x2190, 0x22FF}, {0x3040, 0x30FF},
    {0xAC00, 0xAC40}, {0xFB00, 0xFB4F}, {0xFF61, 0xFF9F}, {0x11080, 0x110CF}, {0x11300, 0x1137F},
    {0x1D160, 0x1D17F}, {0x1F3F0, 0x1F3FF}, {0x1F600, 0x1F64F}, {0xE0020, 0xE007F}};

// A code point above U+FFFF becomes a surrogate pair, so the string can be longer than the list.
// The size is passed because the list carries no terminating zero.
QString fromCodePoints(const QList<char32_t> &points)
{
    return QString::fromUcs4(points.constData(), points.size());
}

} // namespace

class TaskSearchTest : public QObject {
    Q_OBJECT

private slots:
    void textMatches_data()
    {
        QTest::addColumn<QString>("haystack");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("matches");
        QTest::newRow("plain, any case") << "Call the Bank" << "BANK" << true;
        QTest::newRow("plain, absent") << "Call the bank" << "banks" << false;
        // An empty needle matches nothing, though an ordinary substring test would find it
        // everywhere.
        QTest::newRow("plain, empty needle") << "Call" << "" << false;
        QTest::newRow("Resume finds resume") << "Resume" << "resume" << true;
        QTest::newRow("Resume finds résumé") << "Resume" << QStringLiteral("résumé") << true;
        QTest::newRow("Resume finds RÉSUMÉ") << "Resume" << QStringLiteral("RÉSUMÉ") << true;
        QTest::newRow("résumé finds Resume") << QStringLiteral("résumé") << "Resume" << true;
        QTest::newRow("decomposed accent") << QStringLiteral("Re\u0301sume\u0301") << QStringLiteral("résumé") << true;
        QTest::newRow("Fuß finds fuss") << QStringLiteral("Fuß") << "fuss" << true;
        QTest::newRow("Fuß finds FUSS") << QStringLiteral("Fuß") << "FUSS" << true;
        QTest::newRow("Fuß finds Fuß") << QStringLiteral("Fuß") << QStringLiteral("fuß") << true;
        // The sharp s folds to "ss", so the needle would cover half of what one character became.
        // A match has to begin and end where whole characters do.
        QTest::newRow("Fuß does not find s inside the sharp s") << QStringLiteral("Fuß") << "s" << false;
        QTest::newRow("final sigma") << QStringLiteral("ΟΔΟΣ") << QStringLiteral("οδος") << true;
        // U+304C is in the keep list, so it is not taken apart into U+304B and the voicing mark
        // U+3099, and the two kana stay different letters.
        QTest::newRow("voiced kana not unvoiced") << QStringLiteral("\u304C") << QStringLiteral("\u304B") << false;
        QTest::newRow("voiced kana itself") << QStringLiteral("\u304Cき") << QStringLiteral("\u304C") << true;
        // Here the mark is a code point of its own with category Mn, so it is dropped and the bare
        // U+304B is left. The keep list protects the composed form alone.
        QTest::newRow("unvoiced kana in voiced written apart") << QStringLiteral("\u304B\u3099") << QStringLiteral("\u304B") << true;
        // Two regional indicators make one flag, a single grapheme, so a needle with the first of
        // them would end inside it.
        QTest::newRow("not half of a flag") << QStringLiteral("\U0001F1E9\U0001F1EA") << QStringLiteral("\U0001F1E9") << false;
        QTest::newRow("whole flag") << QStringLiteral("x\U0001F1E9\U0001F1EAy") << QStringLiteral("\U0001F1E9\U0001F1EA") << true;
        QTest::newRow("skin tone ignored") << QStringLiteral("\U0001F44D\U0001F3FD ok") << QStringLiteral("\U0001F44D") << true;
        // The needle loses its mark and folds to nothing, which then counts as an empty needle.
        QTest::newRow("only a mark") << QStringLiteral("é") << QStringLiteral("\u0301") << false;
        QTest::newRow("Turkish dotless i kept") << QStringLiteral("KAPI\u0131") << QStringLiteral("\u0131") << true;
    }

    void textMatches()
    {
        QFETCH(QString, haystack);
        QFETCH(QString, needle);
        QFETCH(bool, matches);
        QCOMPARE(tasks::textMatches(haystack, needle), matches);
        // Folded beforehand, and kept between searches, the answer is the same.
        QCOMPARE(tasks::textMatches(tasks::FoldedText(haystack), tasks::FoldedText(needle)), matches);
        // Asked twice in a row so that an answer from a kept fold is compared as well as one from
        // a fold just made.
        QCOMPARE(tasks::textMatches(*tasks::foldedText(haystack), tasks::FoldedText(needle)), matches);
        QCOMPARE(tasks::textMatches(*tasks::foldedText(haystack), tasks::FoldedText(needle)), matches);
    }

    // The folds made once answer as the plain search does, over random texts mixing plain ASCII,
    // accents written both ways, sharp s, kana, flags and the dotless i.
    void foldedOnceAsPlain()
    {
        // The lone U+0301 and U+3099 attach to whatever piece comes before them, and single
        // regional indicators pair up by chance, so character boundaries fall in places no fixed
        // row covers.
        const QStringList pieces{"a", "A", "e", "E", "s", "S", "t", "k", " ", "\u00e9", "\u00c9", "e\u0301",
                                 "\u0301", "\u00df", "ss", "\u03a3", "\u03c2", "\u304c", "\u304b", "\u3099",
                                 "\U0001F1E9", "\U0001F1EA", "\u0131", "I", "\u00e0", "Task"};
        // A fixed seed gives the same texts on each run, so a failure can be repeated.
        QRandomGenerator random(120);
        // The upper bound is excluded: make(12) joins 0 to 11 pieces and make(4) 0 to 3, so empty
        // haystacks and empty needles come up too.
        const auto make = [&](int most) {
            QString text;
            const int count = random.bounded(0, most);
            for (int i = 0; i < count; ++i)
                text += pieces.at(random.bounded(int(pieces.size())));
            return text;
        };
        int matched = 0;
        for (int round = 0; round < 3000; ++round) {
            const QString haystack = make(12);
            const QString needle = make(4);
            const bool plain = tasks::textMatches(haystack, needle);
            matched += plain ? 1 : 0;
            QVERIFY2(tasks::textMatches(*tasks::foldedText(haystack), tasks::FoldedText(needle)) == plain,
                     qPrintable(haystack + QStringLiteral(" / ") + needle));
        }
        // Guards the loop above against proving nothing: if hardly any pair matched, the two
        // searches would agree merely by both saying no.
        QVERIFY(matched > 100);
    }

    void foldPieces()
    {
        QCOMPARE(tasks::caseFold(QStringLiteral("Straße ΣΟΦΟΣ ς")), QStringLiteral("strasse σοφοσ σ"));
        QCOMPARE(tasks::caseFold(QStringLiteral("KAPI\u0131X")), QStringLiteral("kapi\u0131x"));
        QCOMPARE(tasks::decomposeForSearch(QStringLiteral("é\u304Cé")), QStringLiteral("e\u0301\u304Ce\u0301"));
        // Three kinds go at once: the accent as a mark, U+200C and the tag character U+E0041 as
        // listed extenders.
        QCOMPARE(tasks::dropExtenders(QStringLiteral("e\u0301\u200Cx\U000E0041")), "ex");
        QList<qsizetype> boundaries;
        QCOMPARE(tasks::foldByGraphemes(QStringLiteral("Aß\u0301"), &boundaries), "ass");
        // Boundaries are offsets into the folded text, with the start and the end included. "A"
        // gives "a" from 0 to 1, and the sharp s with its accent gives "ss" from 1 to 3. Offset 2
        // is absent, and that is what keeps a match from splitting the sharp s.
        QCOMPARE(boundaries, (QList<qsizetype>{0, 1, 3}));
    }

    // Every code point of the chosen scripts, one at a time, and generated texts mixing them,
    // folded here and by the same steps written with Python's unicodedata.
    void foldAgreesWithPython()
    {
        QList<QString> texts;
        // Both ends of a range are included. Code points that Qt's tables leave unassigned are
        // passed over, since Python's unicodedata may follow another Unicode version and disagree
        // about them.
        for (const auto &[first, last] : scriptRanges)
            for (char32_t c = first; c <= last; ++c)
                if (QChar::category(c) != QChar::Other_NotAssigned)
                    texts.append(fromCodePoints({c}));
        // Texts below this index hold one code point each and the rest are mixtures; the report of
        // differences uses it to label them.
        const qsizetype singles = texts.size();
        QRandomGenerator random(2025);
        for (int n = 0; n < 400; ++n) {
            QList<char32_t> points;
            // Draws 1 to 11 code points. Unassigned ones are skipped and not drawn again, so a
            // text can come out shorter, or even empty.
            for (int i = int(random.bounded(1, 12)); i > 0; --i) {
                const auto &[first, last] = scriptRanges.at(random.bounded(int(scriptRanges.size())));
                // The added 1 makes the last code point reachable, as bounded() excludes its
                // limit: for 0xAC00 to 0xAC40 the offset runs from 0 to 0x40.
                const char32_t c = first + random.bounded(quint32(last - first + 1));
                if (QChar::category(c) != QChar::Other_NotAssigned)
                    points.append(c);
            }
            texts.append(fromCodePoints(points));
        }
        // Hexadecimal keeps each question to one line of plain ASCII, whatever marks or astral
        // characters the text holds.
        QList<QByteArray> questions;
        for (const QString &text : std::as_const(texts))
            questions.append(text.toUtf8().toHex());
        const QList<QByteArray> answers = testing::askPython(programWithTables(), questions);
        // Must come before the loop, which indexes answers by the position of the text; a failed
        // QCOMPARE leaves the function here.
        QCOMPARE(answers.size(), questions.size());
        QStringList differing;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const QString python = QString::fromUtf8(QByteArray::fromHex(answers[i]));
            if (tasks::searchFold(texts[i]) != python) {
                QString points;
                // Lists code points instead of the text itself, since a lone mark or an invisible
                // character could not be read in a log. Padding to four digits gives U+0300 for
                // 0x300.
                for (const char32_t c : texts[i].toUcs4())
                    points += QStringLiteral("U+%1 ").arg(quint32(c), 4, 16, QLatin1Char('0')).toUpper();
                differing.append((i < singles ? QStringLiteral("single ") : QStringLiteral("text ")) + points.trimmed());
            }
        }
        // All differences are gathered and printed before the check fails, as the failure message
        // carries just the two counts.
        if (!differing.isEmpty())
            qInfo().noquote() << "folds that differ from Python's:" << differing.join(QStringLiteral("; "));
        QVERIFY2(differing.isEmpty(), qPrintable(QStringLiteral("%1 of %2 texts differ").arg(differing.size()).arg(texts.size())));
    }
};

// Registered from __FILE__ as "tasks/tst_tasksearch", the name to pass to the folder's test
// program.
VELM_TEST_GUILESS_MAIN(TaskSearchTest)

#include "tst_tasksearch.moc"

} // namespace tst_tasksearch

// The strength rules of PINs and passcodes: each rule's edge cases with the fixed messages, the
// fixed lists, and the date test and grapheme counting checked against Python and Unicode's own
// test file.

#include "document/text.h"
#include "highrisk/keys/credentialrules.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QSet>
#include <QTest>

namespace tst_credentialrules {

using namespace velm::hrsm;
using P = CredentialProblem;

namespace {

// The pattern functions take a list of graphemes, not a string; this keeps the calls in
// patternPieces short.
QStringList g(const QString &text)
{
    return velm::text::graphemes(text);
}

// Comparing the joined numbers makes the order of the reported problems part of what judges()
// checks, and a failure prints both lists.
QString names(const CredentialProblems &problems)
{
    QStringList out;
    for (const CredentialProblem p : problems)
        out.append(QString::number(int(p)));
    return out.join(u',');
}

// Every YYYYMMDD accepted by Python's date with a year from 1900 to 2039, as one number per line.
constexpr char datesScript[] = R"(
import datetime
out = []
for y in range(1899, 2041):
    for m in range(0, 100):
        for d in range(0, 100):
            try:
                datetime.date(y, m, d)
            except ValueError:
                continue
            if 1900 <= y <= 2039:
                out.append('%04d%02d%02d' % (y, m, d))
print('\n'.join(out))
)";

// GraphemeBreakTest.txt as lines of code points in hex with "|" between clusters; lines holding a
// character unassigned in Python's Unicode version are left out.
constexpr char graphemeScript[] = R"(
import unicodedata
for line in open('/usr/share/unicode/auxiliary/GraphemeBreakTest.txt', encoding='utf-8'):
    line = line.split('#')[0].strip()
    if not line:
        continue
    parts = line.split()
    clusters, current = [], []
    for p in parts[1:]:
        if p in ('÷', '×'):
            if p == '÷' and current:
                clusters.append(current)
                current = []
            continue
        current.append(p)
    if current:
        clusters.append(current)
    cps = [int(c, 16) for cl in clusters for c in cl]
    if any(unicodedata.category(chr(c)) == 'Cn' for c in cps):
        continue
    print('|'.join(' '.join(cl) for cl in clusters))
)";

} // namespace

// The table rows fix which problems appear together and in which order. The later slots test the
// helper functions by themselves, so a failing row can be traced to the piece behind it.
class TestCredentialRules : public QObject {
    Q_OBJECT

private slots:
    void judges_data();
    void judges();
    void composedAndDecomposedAlike();
    void lengthLimits();
    void messages();
    void lists();
    void patternPieces();
    void datesMatchPython();
    void graphemesMatchUnicode();
};

void TestCredentialRules::judges_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<CredentialProblems>("expected");
    // The kind travels through the table as an int, and judges() casts it back.
    const int pin = int(CredentialKind::pin);
    const int passcode = int(CredentialKind::passcode);

    // An empty text gets tooShort and nothing else; digitsOnly and the pattern rules stay silent.
    QTest::newRow("empty pin") << QString() << pin << CredentialProblems{P::tooShort};
    QTest::newRow("empty passcode") << QString() << passcode << CredentialProblems{P::tooShort};
    // Full-width digits are no PIN digits; the digit rules would have found a date in them.
    QTest::newRow("full-width pin") << QStringLiteral("１９８４０７１５３８２６") << pin
                                    << CredentialProblems{P::digitsOnly};
    // The digits begin with 19840715, which is 15 July 1984.
    QTest::newRow("ascii twin of it") << QStringLiteral("198407153826") << pin << CredentialProblems{P::dates};
    // Being short or holding letters does not end the judging: the pattern rules still run, and
    // four distinct characters are few enough for repeats, as in the "four distinct" row below.
    QTest::newRow("short pin with letters")
        << QStringLiteral("12ab") << pin << CredentialProblems{P::digitsOnly, P::tooShort, P::repeats};
    QTest::newRow("passcode of ten") << QStringLiteral("kx7-pqz9wm") << passcode << CredentialProblems{};
    QTest::newRow("passcode of nine") << QStringLiteral("kx7-pqz9w") << passcode << CredentialProblems{P::tooShort};
    // Ten characters are enough for the mixed passcode above but not for one made of digits alone.
    // The row with twelve digits passes.
    QTest::newRow("ten digits as passcode")
        << QStringLiteral("8302957164") << passcode << CredentialProblems{P::tooShort};
    QTest::newRow("eleven digits as pin") << QStringLiteral("83029571642") << pin << CredentialProblems{P::tooShort};
    QTest::newRow("twelve digits") << QStringLiteral("830295716428") << passcode << CredentialProblems{};
    // Nine graphemes in eleven UTF-16 units.
    QTest::newRow("accents count once")
        << QStringLiteral("ke\u03017-pqe\u03019w") << passcode << CredentialProblems{P::tooShort};
    // Capitals are judged like small letters. The text is also a single stretch of letters, so
    // oneWord follows runs.
    QTest::newRow("run in capitals")
        << QStringLiteral("ABCDEFGHIJKL") << passcode << CredentialProblems{P::runs, P::oneWord};
    QTest::newRow("keyboard in capitals")
        << QStringLiteral("ZXCVBNMASDF") << passcode << CredentialProblems{P::lines, P::oneWord};
    // This is one stretch of letters too, but a text on the common list gets tooCommon in place of
    // oneWord.
    QTest::newRow("listed keyboard row")
        << QStringLiteral("QWERTYUIOP") << passcode << CredentialProblems{P::lines, P::tooCommon};
    QTest::newRow("four distinct")
        << QStringLiteral("abcabdbacdba") << passcode << CredentialProblems{P::repeats, P::oneWord};
    // Five sevens in a row are a repeat; the next row has four and passes, which pins the limit.
    QTest::newRow("five equal digits") << QStringLiteral("839477777261") << pin << CredentialProblems{P::repeats};
    QTest::newRow("four equal digits") << QStringLiteral("839477772615") << pin << CredentialProblems{};
    // The digits 3, 1, 9, 7, 5 fall by two each time, with 1 going on to 9 across zero. Steps are
    // therefore taken modulo ten.
    QTest::newRow("down by two past zero") << QStringLiteral("846031975286") << pin << CredentialProblems{P::runs};
    // The equal stretch 11111 and the rising stretch 34567 are both five long. Only the first one
    // is reported.
    QTest::newRow("equal runs: repeats decides")
        << QStringLiteral("111118034567") << pin << CredentialProblems{P::repeats};
    // Only the first six digits, 131313, follow a pattern; the rest is irregular. A repetitive
    // beginning is enough.
    QTest::newRow("repetitive start") << QStringLiteral("131313830957") << pin
                                      << CredentialProblems{P::repeats};
    // The last eight digits read 20000229. The year 2000 divides by 400 and so has a leap day,
    // while 1900 in the next row has none.
    QTest::newRow("29 february 2000") << QStringLiteral("738420000229") << pin << CredentialProblems{P::dates};
    // With 29 February invalid, only the year 1900 is left, and a single year is not a problem.
    QTest::newRow("29 february 1900") << QStringLiteral("738419000229") << pin << CredentialProblems{};
    // The digits hold 1950 and 2031 side by side. As one date they would need a month 20, so it is
    // the pair of years that counts.
    QTest::newRow("two years") << QStringLiteral("741950203186") << pin << CredentialProblems{P::dates};
    // 1899 and 2041 lie just outside the years 1900 to 2039, the range datesMatchPython checks for
    // isValidDate.
    QTest::newRow("1899 is no year") << QStringLiteral("741899204186") << pin << CredentialProblems{};
    // The keypad columns 741, 852 and 963 cover nine of the twelve digits. In the next row 2580
    // and 0852 cover eight, which is still accepted.
    QTest::newRow("nine on lines") << QStringLiteral("741285269631") << pin << CredentialProblems{P::lines};
    QTest::newRow("eight on lines") << QStringLiteral("725803085261") << pin << CredentialProblems{};
    // The listed sequence 314159 is found in the middle of the PIN.
    QTest::newRow("listed pin sequence") << QStringLiteral("830314159276") << pin
                                         << CredentialProblems{P::tooCommon};
    // Too short and listed at once: each rule still adds its own problem. The stretches 1234 and
    // 4321 are four long, too short for runs.
    QTest::newRow("listed eight digits")
        << QStringLiteral("12344321") << pin
        << CredentialProblems{P::tooShort, P::repeats, P::lines, P::tooCommon};
    // Twelve letters plus four digits still count as one word. The next row has thirteen letters
    // and passes, so the limit lies between them.
    QTest::newRow("one word of twelve")
        << QStringLiteral("journalistic1234") << passcode << CredentialProblems{P::oneWord};
    QTest::newRow("one word of thirteen") << QStringLiteral("journalistics1234") << passcode << CredentialProblems{};
    // Reading 0 as o and 4 as a gives "journalistic". With a third replacement, 1 for i, the next
    // row is no longer treated as one word.
    QTest::newRow("two look-alikes") << QStringLiteral("j0urn4listic") << passcode << CredentialProblems{P::oneWord};
    QTest::newRow("three look-alikes") << QStringLiteral("j0urn4l1stic") << passcode << CredentialProblems{};
    // Digits and signs around the word are ignored, and with @ read as a and 0 as o the rest is
    // "password".
    QTest::newRow("listed word dressed up")
        << QStringLiteral("77p@ssw0rd!!") << passcode << CredentialProblems{P::tooCommon};
    // The 1 stands for l here and gives "celtic", whereas it stood for i in the "three
    // look-alikes" row.
    QTest::newRow("one read as l") << QStringLiteral("##ce1tic##99") << passcode << CredentialProblems{P::tooCommon};
    QTest::newRow("two words") << QStringLiteral("quiet harbour") << passcode << CredentialProblems{};
    QTest::newRow("no letters") << QStringLiteral("83!02#95?71%") << passcode << CredentialProblems{};
    QTest::newRow("listed password") << QStringLiteral("Password123") << passcode
                                     << CredentialProblems{P::tooCommon};
    QTest::newRow("dressed run") << QStringLiteral("##abcdefg##") << passcode
                                 << CredentialProblems{P::runs, P::oneWord};
    // The same text as a passcode would be one word of twelve letters; for a PIN only the digit
    // rule speaks.
    QTest::newRow("pin letters get no word rules")
        << QStringLiteral("journalistic") << pin << CredentialProblems{P::digitsOnly};
}

void TestCredentialRules::judges()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(CredentialProblems, expected);
    QCOMPARE(names(checkCredential(text, CredentialKind(kind))), names(expected));
}

void TestCredentialRules::composedAndDecomposedAlike()
{
    const QString composed = QStringLiteral("Ça-vä-bién-noël");
    const QString decomposed = composed.normalized(QString::NormalizationForm_D);
    // If the two forms were equal, the comparisons below would prove nothing.
    QVERIFY(composed != decomposed);
    for (const CredentialKind kind : {CredentialKind::pin, CredentialKind::passcode})
        QCOMPARE(checkCredential(decomposed, kind), checkCredential(composed, kind));
    // Decomposed, "bién" would be a word of five graphemes only in its composed count.
    QCOMPARE(checkCredential(QStringLiteral("ke\u0301m-pe\u0301r-zu"), CredentialKind::passcode),
             checkCredential(QStringLiteral("kém-pér-zu"), CredentialKind::passcode));
}

void TestCredentialRules::lengthLimits()
{
    QString longest;
    // Thirteen copies of ten characters make 130, cut to 128. The piece of ten does not divide
    // 128, so the text is not taken for a repetition; see the long patterns in patternPieces.
    while (longest.size() < 128)
        longest += QStringLiteral("kx7-pqz9wm");
    longest.truncate(128);
    QCOMPARE(checkCredential(longest, CredentialKind::passcode), CredentialProblems{});
    // The added w is also the next character of the pattern, so length is the only thing that
    // changes.
    QCOMPARE(checkCredential(longest + u'w', CredentialKind::passcode), CredentialProblems{P::tooLong});
    // 129 graphemes that break every pattern rule still give nothing but their length.
    QCOMPARE(checkCredential(QString(129, u'1'), CredentialKind::pin), CredentialProblems{P::tooLong});
    // At exactly 128 the pattern rules run again, and equal digits give repeats alone.
    QCOMPARE(checkCredential(QString(128, u'1'), CredentialKind::pin), CredentialProblems{P::repeats});
}

void TestCredentialRules::messages()
{
    const QStringList expected = {
        "Too short.",
        "Too long.",
        "Use digits only.",
        "Avoid repeating the same digits or letters.",
        "Avoid runs like 1234, 2468 or abcd.",
        "Avoid lines on the keypad or keyboard.",
        "Avoid dates and years.",
        "That one is too common.",
        "Use several words, not one word with a few characters added.",
        "Must differ from the private one.",
        "Must not be the private one backwards.",
        "Too close to the private one.",
        "Must not contain the private one.",
        "Both must be the same kind.",
    };
    // The position in the list is the numeric value of the problem, so reordering the enumerators
    // breaks this loop even when every text still exists.
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(problemText(CredentialProblem(i)), expected.at(i));
    // Values just past either end have no text and give an empty string.
    QCOMPARE(problemText(CredentialProblem(14)), QString());
    QCOMPARE(problemText(CredentialProblem(-1)), QString());
}

void TestCredentialRules::lists()
{
    // A set as large as the list means no row occurs twice. The rows must be lower case because
    // the lookups do not change case themselves.
    auto check = [](const QStringList &list, qsizetype size) {
        QCOMPARE(list.size(), size);
        QCOMPARE(QSet<QString>(list.cbegin(), list.cend()).size(), size);
        for (const QString &row : list)
            QCOMPARE(row, row.toLower());
    };
    check(commonList(), 99);
    check(wordList(), 205);
    for (const QString &word : wordList())
        QVERIFY2(word.size() >= 3 && word.size() <= 13, qPrintable(word));
    const QStringList &sequences = pinSequences();
    // Forty sequences of six digits come first, followed by the 37 all-digit rows of the common
    // list, which the loop below looks up one by one.
    QCOMPARE(sequences.size(), 40 + 37);
    for (qsizetype i = 0; i < 40; ++i)
        QVERIFY(sequences.at(i).size() == 6 && sequences.at(i).toLongLong() >= 0);
    qsizetype allDigits = 0;
    for (const QString &row : commonList()) {
        if (std::all_of(row.cbegin(), row.cend(), [](QChar c) { return c.isDigit(); })) {
            ++allDigits;
            QCOMPARE(row.size(), 8);
            QVERIFY(sequences.contains(row));
        }
    }
    QCOMPARE(allDigits, 37);
    for (const char *row : {"velmora", "velmora1", "velmora123", "password123", "p@ssw0rd12", "1qaz2wsx3edc"})
        QVERIFY2(isCommon(QString::fromLatin1(row)), row);
    // The caller has to lower the text first. checkCredential finds "Password123" although
    // isCommon alone refuses capitals.
    QVERIFY(!isCommon(QStringLiteral("Velmora")));
    QVERIFY(isCommonWord(QStringLiteral("trust-no")));
    QVERIFY(isCommonWord(QStringLiteral("velm")));
    // Words match as a whole: "velmo" lies between the accepted "velm" and the common "velmora"
    // and is neither.
    QVERIFY(!isCommonWord(QStringLiteral("velmo")));
    QVERIFY(containsCommonPinSequence(QStringLiteral("99314159")));
    // A sequence must be complete; the first five digits of 314159 do not count.
    QVERIFY(!containsCommonPinSequence(QStringLiteral("31415")));
}

void TestCredentialRules::patternPieces()
{
    // Short patterns repeat even when the last copy is cut short; long ones only when they divide.
    QVERIFY(isRepetitive(g("abcabcab")));
    // The pattern has seven letters and the text fifteen, so one letter is left over. Two full
    // copies, fourteen letters, are accepted in the next line.
    QVERIFY(!isRepetitive(g("abcdefgabcdefga")));
    QVERIFY(isRepetitive(g("abcdefgabcdefg")));
    // Every letter is doubled; the odd c in the next line breaks the pairs.
    QVERIFY(isRepetitive(g("aabbcc")));
    QVERIFY(!isRepetitive(g("aabbc")));
    // A palindrome of seven counts as repetitive, but one of five does not.
    QVERIFY(isRepetitive(g("abcdcba")));
    QVERIFY(!isRepetitive(g("abcba")));
    QVERIFY(!isRepetitive(g("a")));

    // ASCII digits wrap from 9 to 0 in both directions, while letters do not wrap from z to a.
    QVERIFY(isRun(g("890")));
    QVERIFY(isRun(g("098")));
    QVERIFY(!isRun(g("yza")));
    QVERIFY(isRun(g("zyx")));
    QVERIFY(!isRun(g("ab")));
    QVERIFY(isRun(g(QStringLiteral("٣٤٥"))));
    // Arabic-Indic digits form runs as well, but 9, 0, 1 does not wrap for them as it does for
    // ASCII digits.
    QVERIFY(!isRun(g(QStringLiteral("٩٠١"))));

    QCOMPARE(lineCoverage(g("qwerty")), 6);
    QCOMPARE(lineCoverage(g("ytrewq")), 6);
    // The x splits the row into qw and erty. A piece of two does not count, so only the four
    // letters of erty do.
    QCOMPARE(lineCoverage(g("qwxerty")), 4);
    QCOMPARE(lineCoverage(g("0p")), 0);
    // The path turns at 0, which is counted once: 2580 gives four and 852 three more.
    QCOMPARE(lineCoverage(g("2580852")), 7);
    // A slanted keyboard column, 1qaz, is a line too; the x after it is not on it.
    QCOMPARE(lineCoverage(g("1qazx")), 4);
}

void TestCredentialRules::datesMatchPython()
{
    const velm::testing::PythonRun run = velm::testing::runPython(QString::fromLatin1(datesScript));
    QVERIFY2(run.ok, qPrintable(run.error));
    QSet<int> valid;
    for (const QByteArray &line : run.output.split('\n')) {
        if (!line.isEmpty())
            valid.insert(line.toInt());
    }
    // The 140 years hold about 51000 days, so a script that printed little or nothing is caught
    // before the comparison.
    QVERIFY(valid.size() > 50000);
    int agreed = 0;
    for (int value = 18990000; value <= 20409999; ++value) {
        // 19840715 splits into 1984, 7 and 15. The loop also passes through months 0 and 13 to 99
        // and days 0 and 32 to 99, so impossible parts are tested as well as real dates.
        const bool ours = isValidDate(value / 10000, value / 100 % 100, value % 100);
        if (ours != valid.contains(value))
            QFAIL(qPrintable(QStringLiteral("%1: ours %2").arg(value).arg(ours)));
        agreed += ours;
    }
    // The loop has already matched every value it visited. Equal totals also show that Python
    // listed no date outside the visited range.
    QCOMPARE(agreed, valid.size());
}

void TestCredentialRules::graphemesMatchUnicode()
{
    // The script contains the signs ÷ and × outside ASCII, so it must be read as UTF-8; fromLatin1
    // would break its comparisons.
    const velm::testing::PythonRun run = velm::testing::runPython(QString::fromUtf8(graphemeScript));
    QVERIFY2(run.ok, qPrintable(run.error));
    int checked = 0;
    int unknownToQt = 0;
    int visarga = 0;
    for (const QByteArray &line : run.output.split('\n')) {
        if (line.isEmpty())
            continue;
        QString text;
        QStringList clusters;
        bool known = true;
        for (const QByteArray &cluster : line.split('|')) {
            QString part;
            for (const QByteArray &hex : cluster.split(' ')) {
                const char32_t cp = char32_t(hex.toUInt(nullptr, 16));
                // Python and Qt carry their own Unicode tables. One character that is unassigned
                // for Qt is enough to drop the whole line, since its break properties cannot be
                // known there.
                known = known && QChar::unicodeVersion(cp) != QChar::Unicode_Unassigned;
                part += QString::fromUcs4(&cp, 1);
            }
            clusters.append(part);
            text += part;
        }
        if (!known) {
            ++unknownToQt;
            continue;
        }
        // Qt 6.4 does not join DEVANAGARI SIGN VISARGA (a spacing mark) to its neighbours; every
        // other character it knows follows the file.
        if (text.contains(QChar(0x0903))) {
            ++visarga;
            continue;
        }
        // The text is the clusters joined without separators, so graphemes() has to find the same
        // borders again.
        QCOMPARE(velm::text::graphemes(text), clusters);
        ++checked;
    }
    qInfo() << checked << "lines checked," << unknownToQt << "left out for characters Qt does not know";
    // The lower bound keeps the skipping above from emptying the test unnoticed. The number of
    // visarga lines is fixed as well, so a test file with more or fewer of them makes this fail.
    QVERIFY(checked > 450);
    QCOMPARE(visarga, 63);
}

} // namespace tst_credentialrules

VELM_TEST_GUILESS_MAIN(tst_credentialrules::TestCredentialRules)
#include "tst_credentialrules.moc"

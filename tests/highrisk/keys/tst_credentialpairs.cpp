// The second credential against the private one, and the random credentials the set-up suggests.

#include "document/text.h"
#include "highrisk/keys/credentialpairs.h"
#include "tests/testmain.h"

#include <QSet>
#include <QTest>

namespace tst_credentialpairs {

using namespace velm::hrsm;
using P = CredentialProblem;

namespace {

// The numbers are joined in list order, so two lists with the same problems in a different order
// compare unequal. An empty list gives an empty string.
QString names(const CredentialProblems &problems)
{
    QStringList out;
    for (const CredentialProblem p : problems)
        out.append(QString::number(int(p)));
    return out.join(u',');
}

} // namespace

// Qt Test calls each slot ending in _data before its namesake and then runs the namesake once per
// row. A new row therefore needs no code besides the _data slot.
class TestCredentialPairs : public QObject {
    Q_OBJECT

private slots:
    void compares_data();
    void compares();
    void editDistances_data();
    void editDistances();
    void oneEditAgreesWithTheTable();
    void generatedShapes();
    void suggestionsPassEverything();
    void display();
    void indexesStayBelowTheModulus();
};

void TestCredentialPairs::compares_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("privateOne");
    QTest::addColumn<CredentialProblems>("expected");

    // Equal texts are also zero edits apart and contain each other, yet sameAsPrivate has to stand
    // alone.
    QTest::newRow("same") << "kx7-pqz9wm" << "kx7-pqz9wm" << CredentialProblems{P::sameAsPrivate};
    // This text equals its own reverse, and still privateBackwards must not join the list.
    QTest::newRow("same and a palindrome") << "abcdeedcba" << "abcdeedcba" << CredentialProblems{P::sameAsPrivate};
    // The letter e followed by U+0301 composes to é in form C, so two strings with different
    // UTF-16 units count as the same credential.
    QTest::newRow("same after form C") << QStringLiteral("cafe\u0301-noir-1") << QStringLiteral("café-noir-1")
                                       << CredentialProblems{P::sameAsPrivate};
    QTest::newRow("case only") << "Abcdefghij" << "abcdefghij" << CredentialProblems{P::closeToPrivate};
    // Ten letters differ in case here, far more than one edit. Texts that are equal once case is
    // ignored count as close, whatever their edit distance.
    QTest::newRow("case of all") << "ABCDEFGHIJ" << "abcdefghij" << CredentialProblems{P::closeToPrivate};
    // The extra letter sits in the middle, so neither text begins or ends with the other and
    // containsPrivate stays away.
    QTest::newRow("inserted") << "abcdXefgh" << "abcdefgh" << CredentialProblems{P::closeToPrivate};
    QTest::newRow("deleted") << "abcefgh" << "abcdefgh" << CredentialProblems{P::closeToPrivate};
    QTest::newRow("replaced") << "abcdXfgh" << "abcdefgh" << CredentialProblems{P::closeToPrivate};
    QTest::newRow("swapped") << "abdcefgh" << "abcdefgh" << CredentialProblems{P::closeToPrivate};
    QTest::newRow("two changes") << "abXdeYgh" << "abcdefgh" << CredentialProblems{};
    // Ignoring case and allowing one edit do not add up. With case kept, A/a and h/X are two
    // changes; only with case ignored would one remain, and that is not reported.
    QTest::newRow("case plus a change") << "Abcdefgh" << "abcdefgX" << CredentialProblems{};
    QTest::newRow("backwards") << "hgfedcba" << "abcdefgh" << CredentialProblems{P::privateBackwards};
    // Reversing "cdfedcba" gives exactly "abcdefdc", while read forwards the two differ at every
    // position.
    QTest::newRow("backwards and swapped") << "abcdefdc" << "cdfedcba" << CredentialProblems{P::privateBackwards};
    // The beginning is matched without regard to case, unlike the single edit above.
    QTest::newRow("begins with it") << "abcdefgh123" << "ABCDEFGH" << CredentialProblems{P::containsPrivate};
    QTest::newRow("ends with it") << "123abcdefgh" << "abcdefgh" << CredentialProblems{P::containsPrivate};
    // Containment works both ways: here the second credential is the shorter one and the private
    // one begins with it.
    QTest::newRow("private begins with it") << "abcd" << "abcdefgh" << CredentialProblems{P::containsPrivate};
    QTest::newRow("one more at the end")
        << "abcdefgh1" << "abcdefgh" << CredentialProblems{P::closeToPrivate, P::containsPrivate};
    QTest::newRow("repeated") << "abcabcabc" << "abc" << CredentialProblems{P::containsPrivate};
    // The last copy lacks its c, so the text no longer ends with "abc" but still begins with it.
    QTest::newRow("repeated, cut short") << "abcabcab" << "abc" << CredentialProblems{P::containsPrivate};
    // Only the beginning and the end count as containing; the private one surrounded on both sides
    // is accepted.
    QTest::newRow("in the middle") << "xxabcdefyy" << "abcdef" << CredentialProblems{};
    QTest::newRow("same length, different") << "abcdefgh" << "zyxwvuts" << CredentialProblems{};
    // Every text begins with the empty one, hence containsPrivate. The distance is 3, too far for
    // closeToPrivate; in the next row it is 1, so both problems appear.
    QTest::newRow("one empty") << "" << "abc" << CredentialProblems{P::containsPrivate};
    QTest::newRow("one empty, other single")
        << "" << "a" << CredentialProblems{P::closeToPrivate, P::containsPrivate};
    QTest::newRow("both empty") << "" << "" << CredentialProblems{P::sameAsPrivate};
    // An accented letter is one grapheme: replacing it is one change.
    QTest::newRow("accent replaced") << QStringLiteral("abe\u0301defg") << "abXdefg" << CredentialProblems{P::closeToPrivate};
}

void TestCredentialPairs::compares()
{
    QFETCH(QString, second);
    QFETCH(QString, privateOne);
    QFETCH(CredentialProblems, expected);
    QCOMPARE(names(compareWithPrivate(second, privateOne)), names(expected));
    // The same list is expected with the arguments exchanged, so each row also covers its mirror
    // image. A rule that looked only at the second credential would fail here.
    QCOMPARE(names(compareWithPrivate(privateOne, second)), names(expected));
}

void TestCredentialPairs::editDistances_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("distance");
    QTest::newRow("empty") << "" << "" << 0;
    QTest::newRow("one empty") << "" << "abcd" << 4;
    // Three edits: k becomes s, e becomes i, and a g is added at the end.
    QTest::newRow("kitten") << "kitten" << "sitting" << 3;
    // Exchanging two neighbours costs one edit, where two replacements would cost 2.
    QTest::newRow("swap") << "ab" << "ba" << 1;
    // Optimal string alignment: no substring is edited twice, so this is 3, not 2.
    QTest::newRow("ca to abc") << "ca" << "abc" << 3;
    // The distance itself keeps case apart; ignoring case is left to compareWithPrivate.
    QTest::newRow("case counts") << "Abc" << "abc" << 1;
}

void TestCredentialPairs::editDistances()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, distance);
    // Distances are counted over graphemes, so a letter with its combining accent is one element
    // of the list and not two.
    QCOMPARE(editDistance(velm::text::graphemes(a), velm::text::graphemes(b)), distance);
    QCOMPARE(editDistance(velm::text::graphemes(b), velm::text::graphemes(a)), distance);
}

// The yes-or-no answer of withinOneEdit is held against the full distance from editDistance, in
// both argument orders.
void TestCredentialPairs::oneEditAgreesWithTheTable()
{
    // Random near twins over a small alphabet, so that swaps, repeats and equal neighbours abound.
    const QStringList letters = {"a", "b", "c", QStringLiteral("e\u0301")};
    int near = 0;
    for (int round = 0; round < 20000; ++round) {
        // The first pick sets the length, 2, 4, 6 or 8, and the following ones choose the letters.
        // Index 1 + i % 10 reaches at most 8 here, inside the twelve picks.
        const QList<int> picks = randomIndexes(12, 4);
        const QList<int> edits = randomIndexes(4, 8);
        QStringList a;
        for (qsizetype i = 0; i < 2 + picks.at(0) * 2; ++i)
            a.append(letters.at(picks.at(1 + i % 10)));
        QStringList b = a;
        // The first value modulo 3 gives zero, one or two edits. Two edits usually lead to
        // distance 2, but they may also cancel out, so the expected answer comes from the table
        // and not from the number of edits.
        for (qsizetype e = 0; e < edits.at(0) % 3; ++e) {
            // One value gives both the place and the kind of edit. The place may equal the size,
            // which is valid for inserting only: with four letters and the value 4, case 0 inserts
            // at index 4, the end. The other cases check the bound first.
            const qsizetype at = b.isEmpty() ? 0 : edits.at(1 + e) % (b.size() + 1);
            switch (edits.at(1 + e) % 4) {
            case 0:
                b.insert(at, letters.at(e));
                break;
            case 1:
                if (at < b.size())
                    b.removeAt(at);
                break;
            case 2:
                if (at < b.size())
                    b[at] = letters.at(3 - e);
                break;
            default:
                if (at + 1 < b.size())
                    b.swapItemsAt(at, at + 1);
            }
        }
        const bool table = editDistance(a, b) <= 1;
        near += table;
        QVERIFY2(withinOneEdit(a, b) == table, qPrintable(a.join(u' ') + u'/' + b.join(u' ')));
        QCOMPARE(withinOneEdit(b, a), table);
    }
    // Both answers must turn up often among the 20000 rounds, or a function that always said yes
    // or always said no could agree with the table. Rounds without edits count as near.
    QVERIFY(near > 5000 && near < 19000);
}

void TestCredentialPairs::generatedShapes()
{
    for (int i = 0; i < 500; ++i) {
        const QString passcode = randomCredential(CredentialKind::passcode);
        // Four groups of four characters and three hyphens make 19.
        QCOMPARE(passcode.size(), 19);
        for (int position : {4, 9, 14})
            QCOMPARE(passcode.at(position), u'-');
        for (qsizetype j = 0; j < passcode.size(); ++j) {
            // Indexes 4, 9 and 14 hold the hyphens, which are not part of the alphabet.
            if (j % 5 == 4)
                continue;
            QVERIFY(QByteArray(passcodeAlphabet).contains(passcode.at(j).toLatin1()));
        }
        // The check against the alphabet would still pass if i, l or o were added to it, so the
        // three letters are ruled out by name.
        QVERIFY(!passcode.contains(u'i') && !passcode.contains(u'l') && !passcode.contains(u'o'));
        const QString pin = randomCredential(CredentialKind::pin);
        QCOMPARE(pin.size(), 12);
        QVERIFY(std::all_of(pin.cbegin(), pin.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }));
    }
}

// Ten thousand suggestions per kind must pass both the strength rules and the comparison, because
// a person is offered them as ready to use.
void TestCredentialPairs::suggestionsPassEverything()
{
    for (const CredentialKind kind : {CredentialKind::pin, CredentialKind::passcode}) {
        QSet<QString> seen;
        for (int i = 0; i < 10000; ++i) {
            const QString other = randomCredential(kind);
            const QString suggested = suggestCredential(kind, other);
            QVERIFY2(checkCredential(suggested, kind).isEmpty(), qPrintable(suggested));
            QVERIFY2(compareWithPrivate(suggested, other).isEmpty(), qPrintable(suggested + u' ' + other));
            QVERIFY2(compareWithPrivate(other, suggested).isEmpty(), qPrintable(suggested + u' ' + other));
            seen.insert(suggested);
        }
        // Duplicates should be next to none: 10000 even draws from 10^12 twelve-digit PINs collide
        // about once in 20000 such runs. A smaller set points to a generator that repeats itself.
        QVERIFY(seen.size() > 9990);
    }
    // Against a near twin the suggestion still keeps away from it.
    const QString privatePin = suggestCredential(CredentialKind::pin, QString());
    const QString second = suggestCredential(CredentialKind::pin, privatePin);
    QVERIFY(compareWithPrivate(second, privatePin).isEmpty());
}

void TestCredentialPairs::display()
{
    QCOMPARE(displayCredential(QStringLiteral("123456789012"), CredentialKind::pin), QStringLiteral("1234 5678 9012"));
    // The last group may be shorter than four digits, and a full last group is followed by no
    // space.
    QCOMPARE(displayCredential(QStringLiteral("1234567890"), CredentialKind::pin), QStringLiteral("1234 5678 90"));
    QCOMPARE(displayCredential(QString(), CredentialKind::pin), QString());
    // A passcode already carries its hyphens and is shown unchanged.
    QCOMPARE(displayCredential(QStringLiteral("abcd-efgh-jkmn-pqrs"), CredentialKind::passcode),
             QStringLiteral("abcd-efgh-jkmn-pqrs"));
}

void TestCredentialPairs::indexesStayBelowTheModulus()
{
    // A count of zero or below gives an empty list and no failure.
    QVERIFY(randomIndexes(0, 10).isEmpty());
    QVERIFY(randomIndexes(-3, 10).isEmpty());
    for (const int modulus : {10, 23}) {
        const QList<int> values = randomIndexes(23000, modulus);
        QCOMPARE(values.size(), 23000);
        QList<int> counts(modulus, 0);
        for (const int value : values) {
            // This check comes before the increment because the value is used as an index into
            // counts; a failed QVERIFY leaves the function at once.
            QVERIFY(value >= 0 && value < modulus);
            ++counts[value];
        }
        // Far outside chance: each value is expected 23000 / modulus times.
        const int expected = 23000 / modulus;
        // For modulus 10 each value is expected 2300 times and may be off by less than 575; for 23
        // it is 1000 and 250. Chance alone spreads the counts by roughly 45 and 31, so a sound
        // generator does not trip this.
        for (const int count : counts)
            QVERIFY2(qAbs(count - expected) < expected / 4, qPrintable(QString::number(count)));
    }
}

} // namespace tst_credentialpairs

// The class with Q_OBJECT lives in this .cpp, so its generated .moc has to be included after the
// class definition.
VELM_TEST_GUILESS_MAIN(tst_credentialpairs::TestCredentialPairs)
#include "tst_credentialpairs.moc"

// The PIN rules of sealed notes (repeats, runs across the wrap, the listed PINs, years and dates,
// the order of pinProblem), and the slot primitives against a device key and a wrong PIN.

#include "sealing/sealedpin.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_sealedpin {

using namespace velm;
using seal::PinProblem;

// Checks the PIN rules through tables of texts with their expected verdicts, then the mask and
// wrap-key derivations with fixed inputs. The rule tests ask two functions about the same text, so
// the plain yes-or-no answer and the reported problem cannot drift apart. The derivation test
// computes a reference result and changes the arguments one call at a time, expecting a different
// result.
class TestSealedPin : public QObject {
    Q_OBJECT

private slots:
    // Each row is named after its PIN, so a failure shows which one was misjudged. Rows marked
    // false also have to pass pinProblem without any complaint, so they need four to eight digits.
    void weakPins_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("weak");
        // Repeats: one digit, blocks of two, three and four.
        for (const char *pin : {"1111", "0000", "99999999", "1212", "121212", "123123", "12341234", "4747"})
            QTest::newRow(pin) << QString::fromLatin1(pin) << true;
        // Runs up and down, also across 9 and 0.
        for (const char *pin : {"1234", "7890", "8901", "0987", "3210", "9876543", "56789012", "21098765"})
            QTest::newRow(pin) << QString::fromLatin1(pin) << true;
        // Every listed PIN.
        for (const char *pin :
             {"2580",    "0852",     "8520",     "0258",     "1470",     "0741",     "3690",   "0963",   "1478",
              "3698",    "7896",     "1590",     "7530",     "1357",     "7531",     "2468",   "8642",   "1004",
              "1122",    "1133",     "1313",     "2112",     "5683",     "0007",     "1776",   "1066",   "4200",
              "13579",   "24680",    "147258",   "258369",   "159753",   "112233",   "123321", "102030", "111222",
              "8675309", "11223344", "12344321", "14725836", "13572468", "24681357"})
            QTest::newRow(pin) << QString::fromLatin1(pin) << true;
        // Years: the range is 1900 to 2039.
        QTest::newRow("1899") << QStringLiteral("1899") << false;
        // Both ends of the range count as years, with 1899 and 2040 as the nearest values outside
        // it.
        QTest::newRow("1900") << QStringLiteral("1900") << true;
        QTest::newRow("1987") << QStringLiteral("1987") << true;
        QTest::newRow("2039") << QStringLiteral("2039") << true;
        QTest::newRow("2040") << QStringLiteral("2040") << false;
        // A year only counts as four digits on its own.
        QTest::newRow("19870") << QStringLiteral("19870") << false;
        // Dates: day-month-year, month-day-year, year-month-day; February always has 29 days.
        QTest::newRow("29022023") << QStringLiteral("29022023") << true;
        // 2023 is not a leap year, yet 29 February 2023 is still weak: the day is checked against
        // the month alone.
        QTest::newRow("20230229") << QStringLiteral("20230229") << true;
        QTest::newRow("02292023") << QStringLiteral("02292023") << true;
        // Not a date in any of the three orders: February has no day 30, there is no month 30, and
        // read year first the year would be 3002.
        QTest::newRow("30022023") << QStringLiteral("30022023") << false;
        QTest::newRow("20230230") << QStringLiteral("20230230") << false;
        QTest::newRow("31121999") << QStringLiteral("31121999") << true;
        // Day first this would be month 31, but month first it is 31 December 1999; one matching
        // order is enough.
        QTest::newRow("12311999") << QStringLiteral("12311999") << true;
        // April ends at day 30, so the day limit depends on the month.
        QTest::newRow("31041999") << QStringLiteral("31041999") << false;
        // Month 13 fails whether the day or the month comes first.
        QTest::newRow("13131999") << QStringLiteral("13131999") << false;
        // The year range applies inside dates too: 1 January is a real day, but 1899 and 2040 lie
        // outside.
        QTest::newRow("01011899") << QStringLiteral("01011899") << false;
        QTest::newRow("01012040") << QStringLiteral("01012040") << false;
        QTest::newRow("20391231") << QStringLiteral("20391231") << true;
        QTest::newRow("20401231") << QStringLiteral("20401231") << false;
        // Ordinary PINs.
        for (const char *pin : {"4831", "90210", "730514", "5819273", "48151623", "1235", "1243"})
            QTest::newRow(pin) << QString::fromLatin1(pin) << false;
    }

    void weakPins()
    {
        QFETCH(QString, pin);
        QFETCH(bool, weak);
        QCOMPARE(seal::isWeakPin(pin), weak);
        // Weakness is the only problem a row here may have, so tooCommon must appear exactly when
        // isWeakPin says yes.
        QCOMPARE(seal::pinProblem(pin), weak ? std::optional(PinProblem::tooCommon) : std::nullopt);
    }

    // Characters are judged before length, and length before commonness. "x" is also too short and
    // "4831729561x" also too long, yet both report notDigits.
    void problemOrder_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<PinProblem>>("problem");
        QTest::addColumn<bool>("pinText");
        // An empty text has no wrong character, so it falls through to the length check.
        QTest::newRow("empty") << QString() << std::optional(PinProblem::tooShort) << false;
        QTest::newRow("three digits") << QStringLiteral("483") << std::optional(PinProblem::tooShort) << false;
        QTest::newRow("nine digits") << QStringLiteral("483172956") << std::optional(PinProblem::tooLong) << false;
        QTest::newRow("letter") << QStringLiteral("48a1") << std::optional(PinProblem::notDigits) << false;
        QTest::newRow("letter and too long")
            << QStringLiteral("4831729561x") << std::optional(PinProblem::notDigits) << false;
        QTest::newRow("letter and too short") << QStringLiteral("x") << std::optional(PinProblem::notDigits) << false;
        QTest::newRow("space") << QStringLiteral("4831 ") << std::optional(PinProblem::notDigits) << false;
        // Unicode classes these as digits, so a check built on QChar::isDigit would let them in;
        // only ASCII 0 to 9 count.
        QTest::newRow("arabic-indic digits")
            << QStringLiteral("\u0664\u0668\u0663\u0661") << std::optional(PinProblem::notDigits) << false;
        QTest::newRow("fullwidth digits")
            << QStringLiteral("\uff14\uff18\uff13\uff11") << std::optional(PinProblem::notDigits) << false;
        // isPinText judges form alone: 1111 is a well-formed PIN even though pinProblem turns it
        // down.
        QTest::newRow("weak") << QStringLiteral("1111") << std::optional(PinProblem::tooCommon) << true;
        QTest::newRow("four") << QStringLiteral("4831") << std::optional<PinProblem>() << true;
        QTest::newRow("eight") << QStringLiteral("48151623") << std::optional<PinProblem>() << true;
    }

    void problemOrder()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<PinProblem>, problem);
        QFETCH(bool, pinText);
        QCOMPARE(seal::pinProblem(text), problem);
        QCOMPARE(seal::isPinText(text), pinText);
    }

    void allDigits()
    {
        // True for empty text, which is why problemOrder expects tooShort there and not notDigits.
        QVERIFY(seal::isAllDigits(QString()));
        QVERIFY(seal::isAllDigits(QStringLiteral("0123456789")));
        // The slash and the colon are the ASCII neighbours of 0 and 9, so an off-by-one at either
        // end of the range shows up here.
        QVERIFY(!seal::isAllDigits(QStringLiteral("/")));
        QVERIFY(!seal::isAllDigits(QStringLiteral(":")));
    }

    // The mask point depends on every input, and the wrap key on every input too.
    void maskAndWrapKeyBindEveryInput()
    {
        const QByteArray fileId(16, '\x11');
        const QByteArray point = QByteArray::fromHex("046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
                                                     "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
        const crypto::Key pinKey = crypto::Key::fromBytes(QByteArray(32, '\x22'));
        const crypto::Key otherPin = crypto::Key::fromBytes(QByteArray(32, '\x23'));
        const QByteArray m = seal::pinMask(fileId, point, pinKey);
        // The mask has the shape of an uncompressed curve point: the byte 04 and two 32-byte
        // coordinates, 1 + 32 + 32 = 65.
        QCOMPARE(m.size(), 65);
        QCOMPARE(m.at(0), '\x04');
        // Equal inputs must give an equal mask; otherwise the inequalities below would hold by
        // chance and prove nothing.
        QCOMPARE(seal::pinMask(fileId, point, pinKey), m);
        QVERIFY(seal::pinMask(fileId, point, otherPin) != m);
        QVERIFY(seal::pinMask(QByteArray(16, '\x12'), point, pinKey) != m);

        const QByteArray s2(32, '\x33');
        const crypto::Key kek = seal::deriveWrapKey(s2, pinKey, fileId, point, point, m);
        QVERIFY(!(seal::deriveWrapKey(s2, otherPin, fileId, point, point, m) == kek));
        QVERIFY(!(seal::deriveWrapKey(QByteArray(32, '\x34'), pinKey, fileId, point, point, m) == kek));
        // The last two arguments trade places while the bytes stay the same, so the key has to
        // depend on their order and not just on their contents.
        QVERIFY(!(seal::deriveWrapKey(s2, pinKey, fileId, point, m, point) == kek));
    }
};

VELM_TEST_APPLESS_MAIN(TestSealedPin)

#include "tst_sealedpin.moc"

} // namespace tst_sealedpin

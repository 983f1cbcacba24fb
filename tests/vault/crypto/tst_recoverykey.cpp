/*
 * Checks the printed form of a 32-byte recovery key and the way back through RecoveryKey::parse.
 * The text is 35 bytes in 5-bit symbols: the key, two check bytes and one zero byte, written as 14
 * hyphenated groups of four. Small helpers turn a parse into an error kind and swap single
 * symbols, and the test slots apply them to fixed and random keys. A slot ending in _data fills
 * the rows that the slot of the same name then runs through one by one.
 */
#include "cryptofixture.h"
#include "tests/testmain.h"
#include "vault/crypto/labels.h"
#include "vault/crypto/recoverykey.h"

#include <QTest>

#include <new>

namespace tst_recoverykey {

using namespace velm;
using namespace velm::crypto;

namespace {

// The index of a symbol is its 5-bit value, so G is 16 and Z is 31. I, L, O and U are left out.
const QString symbols = QStringLiteral("0123456789ABCDEFGHJKMNPQRSTVWXYZ");

// The reading the text should give: the first 32 bytes of 35 decoded from 56 symbols.
std::optional<RecoveryKey::ParseError::Kind> failureOf(const QString &text)
{
    try {
        RecoveryKey::parse(text);
        return std::nullopt;
    } catch (const RecoveryKey::ParseError &error) {
        // A wrong message turns into a kind that no row expects, so comparing kinds also catches a
        // change of what().
        if (QByteArray(error.what()) != "recovery key")
            return RecoveryKey::ParseError::Kind(-1);
        return error.kind();
    }
}

// The text of this key starts with 000G: symbol 3 takes bits 15 to 19, the last bit of byte 01 and
// the top four of byte 02, which is 10000 or 16.
QByteArray fixedKey()
{
    return QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
}

// Replaces the symbol at position i (0 to 55, hyphens not counted).
QString withSymbol(const QString &text, int i, QChar symbol)
{
    QString out = text;
    // A hyphen stands before each group but the first, so i / 4 of them precede symbol i: symbol 4
    // is at index 5 and symbol 55 at index 68.
    out[i + i / 4] = symbol;
    return out;
}

} // namespace

class RecoveryKeyTest : public QObject {
    Q_OBJECT

private slots:
    void textForm()
    {
        for (int round = 0; round < 50; ++round) {
            const Key key = Key::random();
            const QString text = RecoveryKey::toString(key.view());
            // 56 symbols and 13 hyphens.
            QCOMPARE(text.size(), 69);
            const QStringList groups = text.split(QLatin1Char('-'));
            QCOMPARE(groups.size(), 14);
            for (const QString &group : groups) {
                QCOMPARE(group.size(), 4);
                for (QChar c : group)
                    QVERIFY(symbols.contains(c));
            }
            const QString bare = groups.join(QString());
            // Key and check end at bit 271, so the last symbol, bits 275 to 279, is padding alone.
            QCOMPARE(bare[55], QLatin1Char('0'));
            // Symbol 54 has the last two check bits above three zero padding bits, which leaves
            // the values 0, 8, 16 and 24.
            QVERIFY(QStringLiteral("08GR").contains(bare[54]));
            QVERIFY(RecoveryKey::parse(text).bytes() == key);
        }
    }

    // The check is the first two bytes of SHA-256 over the label and the key: worked out here
    // bit by bit without the encoder.
    void checkBytesAreTheLabelledDigest()
    {
        const QByteArray key = fixedKey();
        // 35 bytes are 280 bits, exactly 56 symbols, so the loop below uses every bit and stays
        // inside the array.
        QByteArray all = key + sha256(QByteArray(labels::recoveryKeyCheck) + key).left(2) + QByteArray(1, '\0');
        QString expected;
        for (int symbol = 0; symbol < 56; ++symbol) {
            int value = 0;
            // Bit 0 is the top bit of the first byte. Symbol 1 takes bits 5 to 9: the low three
            // bits of byte 0, then the top two of byte 1.
            for (int bit = symbol * 5; bit < symbol * 5 + 5; ++bit)
                value = value * 2 + ((quint8(all[bit / 8]) >> (7 - bit % 8)) & 1);
            if (symbol > 0 && symbol % 4 == 0)
                expected += QLatin1Char('-');
            expected += symbols[value];
        }
        QCOMPARE(RecoveryKey::toString(key), expected);
        QCOMPARE(RecoveryKey(Key::fromBytes(key)).toString(), expected);
    }

    void lenientReading_data()
    {
        QTest::addColumn<QString>("transform");
        QTest::newRow("as written") << QStringLiteral("same");
        QTest::newRow("lower case") << QStringLiteral("lower");
        QTest::newRow("no hyphens") << QStringLiteral("nohyphens");
        QTest::newRow("spaces") << QStringLiteral("spaces");
        QTest::newRow("line breaks") << QStringLiteral("lines");
        QTest::newRow("tabs and hyphens anywhere") << QStringLiteral("scattered");
        QTest::newRow("O I L typed") << QStringLiteral("oil");
    }
    void lenientReading()
    {
        QFETCH(QString, transform);
        // A key whose text holds both 0 and 1 symbols, so the O/I/L row really substitutes.
        QByteArray bytes;
        QString text;
        // The first 50 characters are ten groups with their hyphens, 200 bits that all belong to
        // the key. Only a 1 has to be looked for, since the last symbol is a 0 for every key.
        do {
            bytes = randomBytes(32);
            text = RecoveryKey::toString(bytes);
        } while (!text.left(50).contains(QLatin1Char('1')));
        QString typed = text;
        if (transform == QLatin1String("lower"))
            typed = text.toLower();
        else if (transform == QLatin1String("nohyphens"))
            typed.remove(QLatin1Char('-'));
        else if (transform == QLatin1String("spaces"))
            typed.replace(QLatin1Char('-'), QLatin1Char(' '));
        else if (transform == QLatin1String("lines"))
            typed.replace(QLatin1Char('-'), QStringLiteral("\r\n"));
        else if (transform == QLatin1String("scattered"))
            typed = QStringLiteral("\t-") + text.left(3) + QStringLiteral("- \t") + text.mid(3) + QStringLiteral("\n-");
        else if (transform == QLatin1String("oil")) {
            typed.replace(QLatin1Char('0'), QLatin1Char('O'));
            typed.replace(QLatin1Char('1'), QLatin1Char('l'));
            typed.replace(typed.indexOf(QLatin1Char('l')), 1, QLatin1Char('I'));
        }
        QCOMPARE(RecoveryKey::parse(typed).view().toByteArray(), bytes);
    }

    void refusedTexts_data()
    {
        const QString valid = RecoveryKey::toString(fixedKey());
        QString bare = valid;
        bare.remove(QLatin1Char('-'));
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::newRow("U") << withSymbol(valid, 10, QLatin1Char('U')) << int(RecoveryKey::ParseError::badCharacter);
        QTest::newRow("dot") << withSymbol(valid, 3, QLatin1Char('.')) << int(RecoveryKey::ParseError::badCharacter);
        QTest::newRow("colon") << valid + QLatin1Char(':') << int(RecoveryKey::ParseError::badCharacter);
        // The colon after the prefix is neither a symbol nor one of the separators lenientReading
        // uses, so a whole pairing code is not accepted as a recovery key.
        QTest::newRow("pairing code") << pairingCode(fixedKey()) << int(RecoveryKey::ParseError::badCharacter);
        // QChar::isSpace() is true for this character and for the no-break space below, so the
        // white space allowed in a key is narrower than that.
        QTest::newRow("vertical tab") << valid + QChar(0x0B) << int(RecoveryKey::ParseError::badCharacter);
        QTest::newRow("no-break space") << valid + QChar(0xA0) << int(RecoveryKey::ParseError::badCharacter);
        QTest::newRow("bad character beats length") << QStringLiteral("U") << int(RecoveryKey::ParseError::badCharacter);
        QTest::newRow("55 symbols") << bare.left(55) << int(RecoveryKey::ParseError::wrongLength);
        QTest::newRow("57 symbols") << bare + QLatin1Char('0') << int(RecoveryKey::ParseError::wrongLength);
        QTest::newRow("empty") << QString() << int(RecoveryKey::ParseError::wrongLength);
        QTest::newRow("padding symbol") << withSymbol(valid, 55, QLatin1Char('1')) << int(RecoveryKey::ParseError::checkMismatch);
        // The exclusive or flips the lowest padding bit alone, 8 to 9 or G to H. Key and check
        // bytes still agree, so the refusal has to come from the padding.
        QTest::newRow("padding bits of 55th") << withSymbol(valid, 54, symbols[symbols.indexOf(bare[54]) ^ 1])
                                              << int(RecoveryKey::ParseError::checkMismatch);
        // Symbol 53 is bits 265 to 269, wholly inside the check bytes at bits 256 to 271. Choosing
        // between 7 and 8 makes sure that the symbol really changes.
        QTest::newRow("check-only symbol") << withSymbol(valid, 53, bare[53] == QLatin1Char('7') ? QLatin1Char('8') : QLatin1Char('7'))
                                           << int(RecoveryKey::ParseError::checkMismatch);
        // The fixed key starts with a zero byte, so symbol 0 is 0 and Z is a real change.
        QTest::newRow("key symbol") << withSymbol(valid, 0, QLatin1Char('Z')) << int(RecoveryKey::ParseError::checkMismatch);
    }
    void refusedTexts()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        const auto failure = failureOf(text);
        // A text that parses has no failure to dereference, so the test must stop here.
        QVERIFY(failure.has_value());
        QCOMPARE(int(*failure), kind);
    }

    // Any change to the last two symbols (other than O/I/L) is caught.
    void everyChangeOfTheLastSymbolsIsCaught()
    {
        const QString valid = RecoveryKey::toString(randomBytes(32));
        for (int position : {54, 55}) {
            for (QChar symbol : symbols) {
                const QString changed = withSymbol(valid, position, symbol);
                // The unchanged text parses and has to be skipped, which leaves 31 changed texts
                // for each position.
                if (changed == valid)
                    continue;
                QCOMPARE(failureOf(changed), std::optional(RecoveryKey::ParseError::checkMismatch));
            }
        }
    }

    void zeroKey()
    {
        const QString text = RecoveryKey::toString(QByteArray(32, '\0'));
        QString bare = text;
        bare.remove(QLatin1Char('-'));
        // 51 symbols cover bits 0 to 254. The next one joins the last key bit to four check bits,
        // so the comparison stops before it.
        QCOMPARE(bare.left(51), QString(51, QLatin1Char('0')));
        QVERIFY(RecoveryKey::parse(text).view().toByteArray() == QByteArray(32, '\0'));
    }

    void pairingCodes()
    {
        const QByteArray key = fixedKey();
        const QString code = pairingCode(key);
        QCOMPARE(code.size(), 84);
        QCOMPARE(code, QStringLiteral("VELMORA-PAIR-1:") + RecoveryKey::toString(key));
        // The prefix with its colon is 15 characters, and 15 + 69 gives the 84 above.
        QVERIFY(RecoveryKey::parse(code.mid(15)).view().toByteArray() == key);
    }

    void destroyedInABufferLeavesZeros()
    {
        // Starting from zeros keeps padding bytes that the constructor never writes from upsetting
        // the last check.
        alignas(RecoveryKey) unsigned char buffer[sizeof(RecoveryKey)] = {};
        auto *key = new (buffer) RecoveryKey(RecoveryKey::parse(RecoveryKey::toString(randomBytes(32))));
        // Shows that the object did fill the buffer; without this the check after destruction
        // could pass for nothing.
        QVERIFY(!velm::testing::allZero(buffer, sizeof buffer));
        // Placement new leaves the destructor call to this code. The buffer outlives the object,
        // so its bytes can still be examined.
        key->~RecoveryKey();
        QVERIFY(velm::testing::allZero(buffer, sizeof buffer));
    }
};

VELM_TEST_GUILESS_MAIN(RecoveryKeyTest)

} // namespace tst_recoverykey

#include "tst_recoverykey.moc"

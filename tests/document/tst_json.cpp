/*
 * Exercises the velm::json functions: the number and string writers, compact and pretty output,
 * key ordering, parsing, equality and the value conversions. Most checks are table driven: a slot
 * ending in _data fills rows, and the slot of the same name runs once per row. The rest generate
 * inputs from fixed seeds, so each run sees the same sequence, and compare the result with an
 * independent oracle (printf, QString::toUtf8, QJsonDocument) or with a property such as a round
 * trip. Small helpers turn the appending writers into functions that return bytes and build deeply
 * nested texts.
 */
#include "document/json.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tst_json {

using velm::json::keyLess;

namespace {

// The oracle for number text. Seventeen significant digits are enough to tell any two doubles
// apart. The longest result has 24 characters (sign, 17 digits, point and an exponent such as
// e-308), so 64 bytes hold it with its terminator. The decimal point follows LC_NUMERIC, which
// initTestCase sets to "C".
QByteArray printf17(double x)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", x);
    return QByteArray(buffer);
}

// writeNumber puts its text into a buffer the caller owns; starting from an empty one leaves just
// this number's text to compare.
QByteArray numberText(double x)
{
    QByteArray out;
    velm::json::writeNumber(out, x);
    return out;
}

QByteArray stringText(const QString &text)
{
    QByteArray out;
    velm::json::writeString(out, text);
    return out;
}

// Builds depth opening characters, the inner text and depth closing characters: nested(2, '[',
// ']') gives [[]].
QByteArray nested(int depth, char open, char close, const QByteArray &inner = QByteArray())
{
    return QByteArray(depth, open) + inner + QByteArray(depth, close);
}

// Objects need a key at every level, so nested() cannot build them. A depth of 2 gives
// {"k":{"k":1}}: the innermost value is a number, so the nesting depth is exactly the argument.
QByteArray nestedObjects(int depth)
{
    QByteArray text;
    for (int k = 0; k < depth; ++k)
        text += "{\"k\":";
    text += "1";
    text += QByteArray(depth, '}');
    return text;
}

// A value of random shape, used to check that what the writers produce is JSON the platform
// reads back as the same value.
QJsonValue randomValue(QRandomGenerator &random, int depth)
{
    // The upper bound is exclusive, so from depth 4 on only kinds 0 to 4 are drawn, which are
    // scalars. That ends the recursion: containers occur at depths 0 to 3, at most four inside one
    // another, far below the limit of 192 used when parsing them back.
    const int kind = random.bounded(depth > 3 ? 5 : 7);
    switch (kind) {
    case 0:
        return QJsonValue(QJsonValue::Null);
    case 1:
        return random.bounded(2) == 1;
    case 2: {
        // Half of the numbers are whole, from -10000000000000000 to 9999999999999999, so they fall
        // on both sides of the 9e15 bound where the integer form of writing ends.
        if (random.bounded(2) == 0)
            return double(qint64(random.generate64() % 20000000000000000ull) - 10000000000000000ll);
        double x;
        // Random bit patterns reach every magnitude, subnormals included. Infinities and NaN are
        // drawn again because they are written as null and could not come back as the same number.
        do {
            const quint64 bits = random.generate64();
            std::memcpy(&x, &bits, sizeof x);
        } while (!std::isfinite(x));
        return x;
    }
    case 3:
    case 4: {
        QString text;
        const int length = random.bounded(12);
        for (int k = 0; k < length; ++k) {
            // Mixes characters that must be escaped (quote, backslash, control characters) with
            // ones that are written as they are (slash, DEL, U+2028, letters and a space).
            const char16_t pool[] = {u'a', u'Z',  u'"', u'\\',  u'/', 0x01,
                                     0x1F, u'\n', 0xE9, 0x2028, 0x7F, u' '};
            text.append(QChar(pool[random.bounded(int(std::size(pool)))]));
        }
        // The emoji is appended as a whole surrogate pair. A lone surrogate must not appear in
        // these strings, since it is written as "?" and would not survive the round trip.
        if (random.bounded(4) == 0)
            text.append(QString::fromUcs4(U"\U0001F600", 1));
        return text;
    }
    case 5: {
        QJsonArray array;
        const int n = random.bounded(5);
        for (int k = 0; k < n; ++k)
            array.append(randomValue(random, depth + 1));
        return array;
    }
    default: {
        QJsonObject object;
        const int n = random.bounded(6);
        // The keys differ in case, in digit value and in leading zeros, which makes the key order
        // matter. A key drawn twice replaces the earlier member, so an object may end up with
        // fewer than n members.
        const QStringList keys = {"a", "B", "a10", "a9", "x_y", "é", "id", "Id", "n0", "n00"};
        for (int k = 0; k < n; ++k)
            object.insert(keys[random.bounded(int(keys.size()))], randomValue(random, depth + 1));
        return object;
    }
    }
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order of
// declaration. It calls initTestCase once before the others and each _data slot before the slot it
// feeds, so a new table slot must carry the exact name of its test plus _data.
class TestJson : public QObject {
    Q_OBJECT
private slots:
    // printf is the oracle for numbers and must use the C locale's point.
    void initTestCase() { std::setlocale(LC_NUMERIC, "C"); }
    void numbers_data();
    void numbers();
    void numbersMatchPrintf();
    void strings_data();
    void strings();
    void stringsMatchQtUtf8();
    void compactValues_data();
    void compactValues();
    void compactRoundTrips();
    void keyOrder_data();
    void keyOrder();
    void largeObjectKeyOrder();
    void keyLessIsStrictTotalOrder_data();
    void keyLessIsStrictTotalOrder();
    void pretty_data();
    void pretty();
    void parse_data();
    void parse();
    void objectTextsReadAsInsideAnArray_data();
    void objectTextsReadAsInsideAnArray();
    void parseDepthLimit_data();
    void parseDepthLimit();
    void equal_data();
    void equal();
    void toInt64_data();
    void toInt64();
    void toFiniteDouble_data();
    void toFiniteDouble();
    void isEmptyValue_data();
    void isEmptyValue();
};

// The rows fix the rules of the number text: whole values of magnitude below 9e15 are plain
// integers, other finite values take the %.17g form, both zeros give 0, and what is not finite
// becomes null because JSON has no text for it.
void TestJson::numbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("expected");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("zero") << 0.0 << QByteArray("0");
    QTest::newRow("negative zero") << -0.0 << QByteArray("0");
    QTest::newRow("-7") << -7.0 << QByteArray("-7");
    // The last whole value under the bound. The next row sits on the bound itself; both forms
    // print the same kind of digits there, so the switch must not be visible in the output.
    QTest::newRow("just below 9e15") << 8999999999999999.0 << QByteArray("8999999999999999");
    QTest::newRow("9e15 by the general form") << 9e15 << QByteArray("9000000000000000");
    // %.17g changes to an exponent once the decimal exponent reaches the precision: 1e16 would
    // still be written out in full, 1e17 is not.
    QTest::newRow("1e17") << 1e17 << QByteArray("1e+17");
    QTest::newRow("0.5") << 0.5 << QByteArray("0.5");
    QTest::newRow("0.1") << 0.1 << QByteArray("0.10000000000000001");
    QTest::newRow("3.14") << 3.14 << QByteArray("3.1400000000000001");
    QTest::newRow("0.0001") << 0.0001 << QByteArray("0.0001");
    // At the small end the exponent form starts below 1e-4, which is why the 0.0001 row above
    // stays in plain notation and this one does not.
    QTest::newRow("1e-5") << 1e-5 << QByteArray("1.0000000000000001e-05");
    QTest::newRow("-0.1") << -0.1 << QByteArray("-0.10000000000000001");
    QTest::newRow("2.5") << 2.5 << QByteArray("2.5");
    QTest::newRow("1e300") << 1e300 << QByteArray("1.0000000000000001e+300");
    QTest::newRow("1e21") << 1e21 << QByteArray("1e+21");
    QTest::newRow("infinity") << inf << QByteArray("null");
    QTest::newRow("minus infinity") << -inf << QByteArray("null");
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << QByteArray("null");
    // Above 2^53 not every integer is a double. This literal lies halfway between two of them,
    // ...566 and ...568, and rounds to the one with the even significand, so the expected text
    // ends in 8.
    QTest::newRow("12345678901234567") << 12345678901234567.0 << QByteArray("12345678901234568");
    QTest::newRow("123456789012345678") << 123456789012345678.0 << QByteArray("1.2345678901234568e+17");
    QTest::newRow("-9e15 + 1") << -8999999999999999.0 << QByteArray("-8999999999999999");
}

void TestJson::numbers()
{
    QFETCH(double, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(numberText(value), expected);
    // The same number as a JSON value must give the same bytes, so compact may not format numbers
    // in a way of its own.
    QCOMPARE(velm::json::compact(QJsonValue(value)), expected);
}

void TestJson::numbersMatchPrintf()
{
    // Every finite double except negative zero is written exactly as printf's %.17g writes it
    // (the integer rule gives the same digits below 9e15), and reads back as the same double.
    std::vector<double> values;
    QRandomGenerator random(20261213);
    for (int k = 0; k < 20000; ++k) {
        double x;
        const quint64 bits = random.generate64();
        std::memcpy(&x, &bits, sizeof x);
        if (std::isfinite(x))
            values.push_back(x);
    }
    // Adds numbers of everyday size, from a fraction times 1e-30 up to a fraction times 1e29;
    // uniformly random bits mostly give far larger or smaller exponents.
    for (int k = 0; k < 5000; ++k)
        values.push_back(random.generateDouble() * std::pow(10.0, random.bounded(-30, 30)));
    // Walks 1000 steps to each side of the places where the text or the precision changes: the
    // 9e15 bound, powers of ten up to the exponent form, 2^52 and 2^53. Where doubles lie more
    // than 1 apart, as near 1e17, several steps round to the same value, which only repeats a
    // check.
    for (double base : {9e15, 1e15, 1e16, 1e17, 4503599627370496.0, 9007199254740992.0}) {
        for (int d = -1000; d <= 1000; ++d) {
            values.push_back(base + d);
            values.push_back(-(base + d));
        }
    }
    // Doubles near 9e15 are 1 apart, so the half steps round to whole numbers. The loop covers
    // 8999999999999989 to 9000000000000011, with nextafter starting just below the bound for
    // negative k and just above it otherwise.
    for (int k = -20; k <= 20; ++k)
        values.push_back(std::nextafter(9e15, k < 0 ? 0.0 : 1e20) + k * 0.5);
    const double tiny = std::numeric_limits<double>::denorm_min();
    // Multiples of the smallest subnormal, of both signs. Counting from 1 keeps -tiny * 0 out,
    // which would be negative zero: printf writes that as -0, the writer as 0.
    for (int k = 1; k < 2000; k += 7) {
        values.push_back(tiny * k);
        values.push_back(-tiny * k * 1000003);
    }
    values.push_back(std::numeric_limits<double>::min());
    values.push_back(std::numeric_limits<double>::max());
    values.push_back(std::numeric_limits<double>::lowest());
    // The largest subnormal, next to the smallest normal value added above.
    values.push_back(std::nextafter(std::numeric_limits<double>::min(), 0.0));

    for (double x : values) {
        // Two separate demands: the bytes equal printf's, and strtod turns them back into the
        // identical double. The failure message is built only on a mismatch, and QFAIL then leaves
        // the test at the first bad value.
        const QByteArray written = numberText(x);
        if (written != printf17(x))
            QFAIL(qPrintable(QStringLiteral("%1 written as %2, printf gives %3")
                                 .arg(QString::number(x, 'g', 17), QString::fromLatin1(written),
                                      QString::fromLatin1(printf17(x)))));
        if (std::strtod(written.constData(), nullptr) != x)
            QFAIL(qPrintable(QStringLiteral("%1 does not read back").arg(QString::fromLatin1(written))));
    }
}

void TestJson::strings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QStringLiteral("abc") << QByteArray("\"abc\"");
    QTest::newRow("empty") << QString() << QByteArray("\"\"");
    QTest::newRow("U+0001") << QString(QChar(0x01)) << QByteArray("\"\\u0001\"");
    QTest::newRow("U+001F lower-case hex") << QString(QChar(0x1F)) << QByteArray("\"\\u001f\"");
    // The string has length one and contains a NUL, so the writer must go by the length and not
    // stop at a terminator.
    QTest::newRow("NUL") << QString(QChar(0x00)) << QByteArray("\"\\u0000\"");
    QTest::newRow("tab") << QStringLiteral("a\tb") << QByteArray("\"a\\tb\"");
    QTest::newRow("short escapes") << QStringLiteral("\b\f\n\r") << QByteArray("\"\\b\\f\\n\\r\"");
    QTest::newRow("quote and backslash") << QStringLiteral("\"\\") << QByteArray("\"\\\"\\\\\"");
    QTest::newRow("slash kept") << QStringLiteral("a/b") << QByteArray("\"a/b\"");
    QTest::newRow("e acute as UTF-8") << QStringLiteral("\u00e9") << QByteArray("\"\xc3\xa9\"");
    QTest::newRow("DEL kept") << QString(QChar(0x7F)) << QByteArray("\"\x7f\"");
    QTest::newRow("U+2028 kept") << QString(QChar(0x2028)) << QByteArray("\"\xe2\x80\xa8\"");
    // Two UTF-16 units, one code point: the pair has to be encoded together as a single four-byte
    // sequence.
    QTest::newRow("astral") << QString::fromUcs4(U"\U0001F600", 1) << QByteArray("\"\xf0\x9f\x98\x80\"");
    QTest::newRow("lone surrogate as Qt writes it") << QString(QChar(0xDC00)) << QByteArray("\"?\"");
    // Multi-byte text stands on both sides of the escape, so a writer that copies runs between
    // escapes must flush the first run before \n and the second at the end of the string.
    QTest::newRow("escape between runs")
        << QStringLiteral("\u00e9\n\u4e2d") << QByteArray("\"\xc3\xa9\\n\xe4\xb8\xad\"");
}

void TestJson::strings()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(stringText(text), expected);
}

void TestJson::stringsMatchQtUtf8()
{
    // Without characters to escape, a string is its UTF-8 bytes (Qt's conversion, lone
    // surrogates included) between quotes.
    QRandomGenerator random(7);
    // The three ranges are the characters that take one, two and three bytes in UTF-8. The last is
    // drawn half of the time and includes the surrogates, so lone ones as well as accidental pairs
    // occur.
    for (int round = 0; round < 3000; ++round) {
        QString text;
        const int length = random.bounded(40);
        for (int k = 0; k < length; ++k) {
            char16_t c;
            do {
                switch (random.bounded(4)) {
                case 0:
                    c = char16_t(random.bounded(0x20, 0x80));
                    break;
                case 1:
                    c = char16_t(random.bounded(0x80, 0x800));
                    break;
                default:
                    c = char16_t(random.bounded(0x800, 0x10000));
                    break;
                }
            } while (c == u'"' || c == u'\\');
            text.append(QChar(c));
        }
        QCOMPARE(stringText(text), '"' + text.toUtf8() + '"');
    }
}

void TestJson::compactValues_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QByteArray>("expected");

    // QJsonObject keeps its own order by code unit, with A9 first and a10 before a9. The expected
    // text therefore shows that compact sorts the members itself: digits by value, so 9 comes
    // before 10, and lower case before upper case when nothing else differs.
    QJsonObject keys;
    for (const char *key : {"b", "a10", "a9", "A9"})
        keys.insert(QLatin1String(key), 1);
    QTest::newRow("natural key order")
        << QJsonValue(keys) << QByteArray("{\"a9\":1,\"A9\":1,\"a10\":1,\"b\":1}");

    QJsonObject inner{{"z", QJsonValue::Null}, {"y", true}};
    QJsonObject outer{{"list", QJsonArray{1, 0.5, "x", inner, QJsonArray{}}}, {"empty", QJsonObject{}}};
    QTest::newRow("nested") << QJsonValue(outer)
                            << QByteArray("{\"empty\":{},\"list\":[1,0.5,\"x\",{\"y\":true,\"z\":null},[]]}");
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QByteArray("null");
    // JSON has no undefined, so it is written as null; in the array row below, that keeps the
    // element after it at index 1.
    QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << QByteArray("null");
    QTest::newRow("false") << QJsonValue(false) << QByteArray("false");
    QTest::newRow("array with undefined")
        << QJsonValue(QJsonArray{QJsonValue(QJsonValue::Undefined), true}) << QByteArray("[null,true]");
    // Keys go through the same escaping as string values.
    QTest::newRow("escaped key") << QJsonValue(QJsonObject{{"a\"b", 1}}) << QByteArray("{\"a\\\"b\":1}");
}

void TestJson::compactValues()
{
    QFETCH(QJsonValue, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(velm::json::compact(value), expected);
}

// Writes a random value, reads it back and compares, once through compact and once through pretty.
// Both forms must carry the same data.
void TestJson::compactRoundTrips()
{
    QRandomGenerator random(99);
    for (int round = 0; round < 500; ++round) {
        const QJsonValue value = randomValue(random, 0);
        const QByteArray text = velm::json::compact(value);
        // compact adds no white space of its own, so a space can come only from inside a string. A
        // text with a space but without any quote would break that.
        QVERIFY2(!text.contains(' ') || text.contains('"'), text.constData());
        const std::optional<QJsonValue> back = velm::json::parse(text, 192);
        QVERIFY2(back.has_value(), text.constData());
        QVERIFY2(velm::json::equal(*back, value), text.constData());
        // Comparing the bytes as well is stricter than equal, which for example takes null and
        // undefined as the same.
        QCOMPARE(velm::json::compact(*back), text);
        const std::optional<QJsonValue> fromPretty = velm::json::parse(velm::json::pretty(value), 192);
        QVERIFY(fromPretty.has_value());
        QVERIFY(velm::json::equal(*fromPretty, value));
    }
}

// Each row lists its keys in strictly ascending order; keyOrder derives the expected answer for
// every pair from the positions alone, so a new row must not contain two equal keys.
void TestJson::keyOrder_data()
{
    QTest::addColumn<QStringList>("ordered");
    // Reads as the ranking of the rules: "_" before "-" before ".", then digits, then letters. a9,
    // A9, a09 shows that with equal digit values the number of leading zeros weighs more than
    // case, and a09 before a10 that the value weighs more than both.
    QTest::newRow("separators, digits, case")
        << QStringList{"a_b", "a-b", "a.b", "a9", "A9", "a09", "a10", "ab", "aB", "Ab", "b"};
    QTest::newRow("case") << QStringList{"id", "Id", "ID"};
    QTest::newRow("leading zeros") << QStringList{"item2", "item02", "item10"};
    QTest::newRow("accent") << QStringList{"e", "E", QStringLiteral("\u00e9"), "f"};
    // With a non-ASCII letter in the key, the separators rank "-", ".", "_", unlike in the first
    // row, where "_" leads. The two rules differ here on purpose, and unifying them would change
    // the member order of written objects.
    QTest::newRow("general rule separators")
        << QStringList{QStringLiteral("\u00e9-"), QStringLiteral("\u00e9."), QStringLiteral("\u00e9_")};
    QTest::newRow("prefix first") << QStringList{"a", "a0", "a00", "a1", "aa"};
    // All three runs have the value 0, so the shorter run comes first, and any of them stands
    // before 1.
    QTest::newRow("zero runs") << QStringList{"0", "00", "000", "1"};
    QTest::newRow("general digits by value")
        << QStringList{QStringLiteral("x 2"), QStringLiteral("x 02"), QStringLiteral("x 10")};
    QTest::newRow("other before digit before letter")
        << QStringList{QStringLiteral("\u00e9 "), QStringLiteral("\u00e91"), QStringLiteral("\u00e9a")};
    // Case only breaks ties: the second letters b and c decide, although the first key starts in
    // lower case and the second in upper case.
    QTest::newRow("case folding") << QStringList{QStringLiteral("\u00e4b"), QStringLiteral("\u00c4c")};
}

void TestJson::keyOrder()
{
    QFETCH(QStringList, ordered);
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        for (qsizetype j = 0; j < ordered.size(); ++j) {
            // Covers i == j too, where keyLess must be false: no key is less than itself.
            if (keyLess(ordered[i], ordered[j]) != (i < j))
                QFAIL(qPrintable(QStringLiteral("keyLess(%1, %2) should be %3")
                                     .arg(ordered[i], ordered[j], i < j ? u"true" : u"false")));
        }
    }

    // The same order must come out of the writer. Each value is its key's position, so the row id,
    // Id, ID expects {"id":0,"Id":1,"ID":2}, and a misplaced member shows by its number.
    QJsonObject object;
    for (qsizetype k = ordered.size() - 1; k >= 0; --k)
        object.insert(ordered[k], int(k));
    QByteArray expected = "{";
    for (qsizetype k = 0; k < ordered.size(); ++k) {
        if (k > 0)
            expected += ',';
        // The keys are put between quotes without escaping, which holds only while no row contains
        // a quote, a backslash or a control character.
        expected += '"' + ordered[k].toUtf8() + "\":" + QByteArray::number(k);
    }
    expected += '}';
    QCOMPARE(velm::json::compact(object), expected);
}

void TestJson::largeObjectKeyOrder()
{
    // Objects far bigger than the usual few members take another sorting path.
    QJsonObject object;
    QRandomGenerator random(5);
    // Loops on the size because a repeated key replaces its member. One to three pieces out of
    // seven give at most 7 + 49 + 343 = 399 different keys, so a target above that would never be
    // reached.
    while (object.size() < 300) {
        QString key = QStringLiteral("k");
        for (int k = random.bounded(1, 4); k > 0; --k)
            key += QStringList{"a", "B", "0", "07", "12", "_", "."}[random.bounded(7)];
        object.insert(key, 1);
    }
    const QByteArray text = velm::json::compact(object);
    QStringList written;
    // Takes the output apart without the parser, which would lose the written order. Cutting at
    // commas works because neither the keys nor the value 1 contain one. For "ka":1 the closing
    // quote is at index 3, so mid(1, 2) yields ka.
    for (const QByteArray &member : text.mid(1, text.size() - 2).split(','))
        written.append(QString::fromUtf8(member.mid(1, member.indexOf("\":") - 1)));
    QCOMPARE(written.size(), object.size());
    // Neighbours suffice here: the transitivity that extends the result to all pairs is checked by
    // keyLessIsStrictTotalOrder.
    for (qsizetype k = 1; k < written.size(); ++k)
        QVERIFY2(keyLess(written[k - 1], written[k]), qPrintable(written[k - 1] + u' ' + written[k]));
}

// Small alphabets make keys that share prefixes and differ only in case, zeros or separators,
// where an ordering rule is most likely to contradict itself. The mixed row compares keys of both
// kinds with each other, so the simple and the general rule must agree on one common order.
void TestJson::keyLessIsStrictTotalOrder_data()
{
    QTest::addColumn<QStringList>("alphabet");
    QTest::addColumn<bool>("generalOnly");
    QTest::addColumn<int>("keyCount");
    QTest::newRow("simple keys") << QStringList{"a", "A", "b", "B", "z", "0", "1", "9", "-", ".", "_"}
                                 << false << 500;
    // Holds é both as one character and as e with a combining accent. The two are canonically
    // equivalent but different strings, and the order must still put one before the other.
    QTest::newRow("general keys") << QStringList{" ",
                                                 "e",
                                                 "E",
                                                 QStringLiteral("\u00e9"),
                                                 QStringLiteral("\u00c9"),
                                                 QStringLiteral("e\u0301"),
                                                 "0",
                                                 "1",
                                                 QStringLiteral("\u00df"),
                                                 "-",
                                                 "_",
                                                 QStringLiteral("\u4e2d")}
                                  << true << 200;
    QTest::newRow("simple and general mixed")
        << QStringList{"a", "A", "b", "0", "1", "9", QStringLiteral("\u00e9"), " ", QStringLiteral("\u00e4")}
        << false << 200;
}

void TestJson::keyLessIsStrictTotalOrder()
{
    QFETCH(QStringList, alphabet);
    QFETCH(bool, generalOnly);
    QFETCH(int, keyCount);
    QRandomGenerator random(42);
    QStringList keys;
    // Gathers different keys of one to five pieces. Duplicates are skipped because two equal keys
    // have no strict order and would fail the pair check below.
    while (keys.size() < keyCount) {
        QString key;
        const int length = random.bounded(1, 6);
        for (int k = 0; k < length; ++k)
            key += alphabet[random.bounded(int(alphabet.size()))];
        if (generalOnly)
            key += u' '; // never a simple key, so every pair takes the general rule
        if (!keys.contains(key))
            keys.append(key);
    }
    for (const QString &key : keys)
        QVERIFY2(!keyLess(key, key), qPrintable(key));

    // Sorting and then finding every pair in sorted order proves the relation total and
    // transitive: a cycle anywhere would break some pair.
    std::stable_sort(keys.begin(), keys.end(), keyLess);
    for (qsizetype i = 0; i < keys.size(); ++i) {
        for (qsizetype j = i + 1; j < keys.size(); ++j) {
            // Tests both directions, so a pair that the relation treats as equal fails just like a
            // reversed one. With 500 keys that is 124750 pairs.
            if (!keyLess(keys[i], keys[j]) || keyLess(keys[j], keys[i]))
                QFAIL(qPrintable(QStringLiteral("\"%1\" and \"%2\" are out of order").arg(keys[i], keys[j])));
        }
    }
}

// Pins the layout byte for byte: two spaces per level, " : " between key and value, one element
// per line and no newline at the end. An empty container still has its two line breaks, with the
// closing bracket at the indent of its parent.
void TestJson::pretty_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty object") << QJsonValue(QJsonObject{}) << QByteArray("{\n\n}");
    QTest::newRow("empty array") << QJsonValue(QJsonArray{}) << QByteArray("[\n\n]");
    QTest::newRow("member holding an array")
        << QJsonValue(QJsonObject{{"a", QJsonArray{1}}}) << QByteArray("{\n  \"a\" : [\n    1\n  ]\n}");
    QTest::newRow("key order and nesting")
        << QJsonValue(QJsonObject{{"b", 0.1}, {"a10", QJsonObject{}}, {"a9", QJsonArray{"x", true}}})
        << QByteArray("{\n  \"a9\" : [\n    \"x\",\n    true\n  ],\n  \"a10\" : {\n\n  },\n"
                      "  \"b\" : 0.10000000000000001\n}");
    QTest::newRow("scalar") << QJsonValue(QStringLiteral("t\t")) << QByteArray("\"t\\t\"");
}

void TestJson::pretty()
{
    QFETCH(QJsonValue, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(velm::json::pretty(value), expected);
}

// Any JSON value is accepted at the top level, scalars included, with white space around it. In
// the rejected rows the last column is a placeholder that the test does not read.
void TestJson::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("compactResult");
    QTest::newRow("number") << QByteArray("42") << true << QByteArray("42");
    QTest::newRow("string") << QByteArray("\"x\"") << true << QByteArray("\"x\"");
    QTest::newRow("null") << QByteArray(" null ") << true << QByteArray("null");
    QTest::newRow("object") << QByteArray("{\"b\": [1, 2.5], \"a\": {}}") << true
                            << QByteArray("{\"a\":{},\"b\":[1,2.5]}");
    QTest::newRow("empty") << QByteArray() << false << QByteArray();
    // Between brackets this would be a valid empty array, so an element count of zero has to be
    // refused as well as a syntax error.
    QTest::newRow("one space") << QByteArray(" ") << false << QByteArray();
    // Likewise [1,2] would be valid, but it holds two elements where exactly one is wanted.
    QTest::newRow("two values") << QByteArray("1,2") << false << QByteArray();
    QTest::newRow("two arrays") << QByteArray("[1] [2]") << false << QByteArray();
    QTest::newRow("unclosed") << QByteArray("{\"a\":1") << false << QByteArray();
    QTest::newRow("trailing comma") << QByteArray("[1,]") << false << QByteArray();
    QTest::newRow("bare word") << QByteArray("nope") << false << QByteArray();
    // Enclosed in brackets it reads [1],[2], where the text closes the added bracket itself and
    // opens another.
    QTest::newRow("closing bracket smuggled") << QByteArray("1],[2") << false << QByteArray();
}

void TestJson::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, compactResult);
    const std::optional<QJsonValue> value = velm::json::parse(text, 192);
    QCOMPARE(value.has_value(), accepted);
    if (accepted)
        QCOMPARE(velm::json::compact(*value), compactResult);
}

// A text that opens with an object is read alone, no longer inside an array: whatever it is
// followed by, it is accepted and read exactly as the array's one element was.
void TestJson::objectTextsReadAsInsideAnArray_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty object") << QByteArray("{}");
    QTest::newRow("white space after") << QByteArray("{\"a\":1} \t\r\n");
    QTest::newRow("nested") << QByteArray("{\"b\":[1,{\"c\":null}],\"a\":\"x\"}");
    QTest::newRow("duplicate keys") << QByteArray("{\"a\":1,\"a\":2}");
    QTest::newRow("a word after") << QByteArray("{} x");
    QTest::newRow("a second object") << QByteArray("{} {}");
    QTest::newRow("a second value after a comma") << QByteArray("{},{}");
    QTest::newRow("a comma after") << QByteArray("{},");
    QTest::newRow("a closing bracket after") << QByteArray("{}]");
    QTest::newRow("a closing bracket and an array") << QByteArray("{}],[1");
    QTest::newRow("a closing brace after") << QByteArray("{}}");
    QTest::newRow("a trailing comma inside") << QByteArray("{\"a\":1,}");
    QTest::newRow("a missing colon") << QByteArray("{\"a\" 1}");
    QTest::newRow("unclosed") << QByteArray("{\"a\":[1}");
    QTest::newRow("a byte-order mark after") << QByteArray("{}\xEF\xBB\xBF");
    // The explicit length of 3 keeps the NUL in the array; without it the text would end after {}.
    QTest::newRow("a NUL after") << QByteArray("{}\0", 3);
    QTest::newRow("ill-formed UTF-8 in a string") << QByteArray("{\"a\":\"\xFF\"}");
    QTest::newRow("a lone surrogate escaped") << QByteArray("{\"a\":\"\\ud800\"}");
    // This row and the next do not begin with the brace itself, so they compare the other way of
    // reading with the same oracle.
    QTest::newRow("a byte-order mark before") << QByteArray("\xEF\xBB\xBF{}");
    QTest::newRow("white space before") << QByteArray(" {}");
}

void TestJson::objectTextsReadAsInsideAnArray()
{
    QFETCH(QByteArray, text);
    // The plain form: the text as the one element of an array.
    QJsonParseError error;
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + text + "]", &error);
    std::optional<QJsonValue> plain;
    // The size check is what refuses {},{}: inside the brackets it is a valid array, but of two
    // elements.
    if (error.error == QJsonParseError::NoError && wrapped.isArray() && wrapped.array().size() == 1)
        plain = wrapped.array().at(0);

    const std::optional<QJsonValue> value = velm::json::parse(text, 192);
    QCOMPARE(value.has_value(), plain.has_value());
    if (value) {
        // The type is compared separately because compact writes null and undefined alike.
        QCOMPARE(value->type(), plain->type());
        QCOMPARE(velm::json::compact(*value), velm::json::compact(*plain));
    }
}

// Each row pairs a text exactly at the limit with one that goes beyond it. A container counts as
// one level even when it is empty.
void TestJson::parseDepthLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QByteArray>("atLimit");
    QTest::addColumn<QByteArray>("overLimit");
    for (int limit : {1, 8, 16, 192}) {
        QTest::addRow("arrays, limit %d", limit)
            << limit << nested(limit, '[', ']') << nested(limit + 1, '[', ']');
        QTest::addRow("objects, limit %d", limit)
            << limit << nestedObjects(limit) << nestedObjects(limit + 1);
    }
    // A limit of 0 leaves room for scalars only: [] already needs one level.
    QTest::newRow("scalar at limit 0") << 0 << QByteArray("\"x\"") << QByteArray("[]");
    // The first text has depth 2 in spite of the openers in its string. The second has depth 3,
    // and the closers in its string must not be taken as lowering it.
    QTest::newRow("brackets inside strings")
        << 2 << QByteArray("[[\"[[[{{{\"]]") << QByteArray("[[[\"]]]\"]]]");
    // The escaped quote does not end the string, so the brackets after it are still content: the
    // first text has depth 1, the second depth 2.
    QTest::newRow("after an escaped quote")
        << 1 << QByteArray("[\"a\\\"[[[[\"]") << QByteArray("[[\"a\\\"]]]]\"]]");
    // The first text has five containers but is never more than two deep, so the count must go
    // down again at each closing bracket.
    QTest::newRow("siblings do not add up")
        << 2 << QByteArray("[[1],[2],{\"a\":1},[]]") << QByteArray("[[[1]]]");
    // A million open brackets must give an empty result, while 100 levels lie well within the same
    // limit.
    QTest::newRow("hostile depth") << 192 << nested(100, '[', ']') << QByteArray(1000000, '[');
}

void TestJson::parseDepthLimit()
{
    QFETCH(int, limit);
    QFETCH(QByteArray, atLimit);
    QFETCH(QByteArray, overLimit);
    QVERIFY(velm::json::parse(atLimit, limit).has_value());
    QVERIFY(!velm::json::parse(overLimit, limit).has_value());
}

// Equality goes by JSON value, not by storage or insertion order. No types are converted into each
// other, but null and undefined count as the same.
void TestJson::equal_data()
{
    QTest::addColumn<QJsonValue>("a");
    QTest::addColumn<QJsonValue>("b");
    QTest::addColumn<bool>("expected");
    const double nan = std::numeric_limits<double>::quiet_NaN();

    QJsonObject first;
    first.insert("x", 1);
    first.insert("y", QJsonArray{"a", QJsonObject{{"k", true}}});
    QJsonObject second;
    second.insert("y", QJsonArray{"a", QJsonObject{{"k", true}}});
    second.insert("x", 1.0);
    // Inserting "y" again replaces the member, so this object differs from second only in a
    // boolean two levels down.
    QJsonObject differentDeep = second;
    differentDeep.insert("y", QJsonArray{"a", QJsonObject{{"k", false}}});

    QTest::newRow("null and undefined")
        << QJsonValue(QJsonValue::Null) << QJsonValue(QJsonValue::Undefined) << true;
    QTest::newRow("1 and 1.0") << QJsonValue(1) << QJsonValue(1.0) << true;
    // The same number, 1099511627776, made once from an integer and once from a double.
    QTest::newRow("integer and double storage")
        << QJsonValue(qint64(1) << 40) << QJsonValue(std::ldexp(1.0, 40)) << true;
    QTest::newRow("objects in another order") << QJsonValue(first) << QJsonValue(second) << true;
    QTest::newRow("NaN and NaN") << QJsonValue(nan) << QJsonValue(nan) << false;
    QTest::newRow("[1,2] and [2,1]") << QJsonValue(QJsonArray{1, 2}) << QJsonValue(QJsonArray{2, 1}) << false;
    QTest::newRow("arrays of other lengths")
        << QJsonValue(QJsonArray{1}) << QJsonValue(QJsonArray{1, 1}) << false;
    QTest::newRow("deep difference") << QJsonValue(first) << QJsonValue(differentDeep) << false;
    // A member that is null is still a member: it does not equal its absence.
    QTest::newRow("extra member") << QJsonValue(QJsonObject{{"x", 1}})
                                  << QJsonValue(QJsonObject{{"x", 1}, {"z", QJsonValue::Null}}) << false;
    QTest::newRow("string and number") << QJsonValue("1") << QJsonValue(1) << false;
    QTest::newRow("null and false") << QJsonValue(QJsonValue::Null) << QJsonValue(false) << false;
    QTest::newRow("negative and positive zero") << QJsonValue(-0.0) << QJsonValue(0.0) << true;
    QTest::newRow("strings") << QJsonValue("abc") << QJsonValue("abc") << true;
}

void TestJson::equal()
{
    QFETCH(QJsonValue, a);
    QFETCH(QJsonValue, b);
    QFETCH(bool, expected);
    QCOMPARE(velm::json::equal(a, b), expected);
    // Swapping the arguments checks symmetry, which the extra-member row needs: a comparison that
    // only looks up the members of a would miss the one found only in b.
    QCOMPARE(velm::json::equal(b, a), expected);
}

// Accepts whole numbers of magnitude strictly below 9e15: 8999999999999999 with a minus sign
// passes, while -9e15 and 9e15 do not. Strings and booleans are not converted. The expected column
// counts only where a result is present.
void TestJson::toInt64_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("present");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("3.0") << QJsonValue(3.0) << true << qint64(3);
    QTest::newRow("-8999999999999999")
        << QJsonValue(-8999999999999999.0) << true << qint64(-8999999999999999);
    QTest::newRow("3.5") << QJsonValue(3.5) << false << qint64(0);
    QTest::newRow("9e15") << QJsonValue(9e15) << false << qint64(0);
    QTest::newRow("-9e15") << QJsonValue(-9e15) << false << qint64(0);
    QTest::newRow("infinity") << QJsonValue(std::numeric_limits<double>::infinity()) << false << qint64(0);
    QTest::newRow("NaN") << QJsonValue(std::numeric_limits<double>::quiet_NaN()) << false << qint64(0);
    QTest::newRow("string 3") << QJsonValue("3") << false << qint64(0);
    QTest::newRow("true") << QJsonValue(true) << false << qint64(0);
}

void TestJson::toInt64()
{
    QFETCH(QJsonValue, value);
    QFETCH(bool, present);
    QFETCH(qint64, expected);
    const std::optional<qint64> result = velm::json::toInt64(value);
    QCOMPARE(result.has_value(), present);
    if (present)
        QCOMPARE(*result, expected);
}

// As with toInt64, a string that spells a number gives no result; the only further condition is
// that the value is finite, so 1e300 passes.
void TestJson::toFiniteDouble_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("present");
    QTest::addColumn<double>("expected");
    QTest::newRow("2.5") << QJsonValue(2.5) << true << 2.5;
    QTest::newRow("1e300") << QJsonValue(1e300) << true << 1e300;
    QTest::newRow("infinity") << QJsonValue(std::numeric_limits<double>::infinity()) << false << 0.0;
    QTest::newRow("NaN") << QJsonValue(std::numeric_limits<double>::quiet_NaN()) << false << 0.0;
    QTest::newRow("string") << QJsonValue("2.5") << false << 0.0;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false << 0.0;
}

void TestJson::toFiniteDouble()
{
    QFETCH(QJsonValue, value);
    QFETCH(bool, present);
    QFETCH(double, expected);
    const std::optional<double> result = velm::json::toFiniteDouble(value);
    QCOMPARE(result.has_value(), present);
    if (present)
        QCOMPARE(*result, expected);
}

// Empty means 0, NaN, false, the empty string, null or undefined. Arrays and objects are never
// empty in this sense, even without elements, and a single space is content.
void TestJson::isEmptyValue_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("expected");
    QTest::newRow("0") << QJsonValue(0) << true;
    QTest::newRow("NaN") << QJsonValue(std::numeric_limits<double>::quiet_NaN()) << true;
    QTest::newRow("false") << QJsonValue(false) << true;
    QTest::newRow("empty string") << QJsonValue(QString()) << true;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << true;
    QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << true;
    QTest::newRow("empty array") << QJsonValue(QJsonArray{}) << false;
    QTest::newRow("empty object") << QJsonValue(QJsonObject{}) << false;
    QTest::newRow("true") << QJsonValue(true) << false;
    QTest::newRow("-1") << QJsonValue(-1) << false;
    QTest::newRow("infinity") << QJsonValue(std::numeric_limits<double>::infinity()) << false;
    QTest::newRow("space") << QJsonValue(" ") << false;
}

void TestJson::isEmptyValue()
{
    QFETCH(QJsonValue, value);
    QFETCH(bool, expected);
    QCOMPARE(velm::json::isEmptyValue(value), expected);
}

// The moc output included below defines the meta-object of TestJson. As the class is declared in a
// source file, that include has to come after the class definition.
VELM_TEST_GUILESS_MAIN(TestJson)

#include "tst_json.moc"

} // namespace tst_json

/*
 * Checks a PDF object parser and its serialiser against tables of raw bytes. Input goes through
 * parse(), which runs a Lexer from offset 0 and keeps both the value and the offset where reading
 * stopped; written() turns a value back into bytes for comparison. Bad input has to throw a
 * SyntaxError with the right kind and offset. In the table-driven tests, the slot ending in _data
 * fills the rows that Qt Test hands one at a time to the slot of the same name. The later tests
 * build values or call the number functions directly, without the lexer.
 */
#include "signatures/ink/pdfvalue.h"
#include "tests/testmain.h"

#include <QTest>

#include <cmath>
#include <limits>

using velm::ink::pdf::Bytes;
using velm::ink::pdf::Dict;
using velm::ink::pdf::Lexer;
using velm::ink::pdf::SyntaxError;
using velm::ink::pdf::Value;

// QTest::addColumn and QFETCH carry cells by their Qt meta type, so the enum has to be declared as
// one. The macro specialises a Qt template and therefore has to stand outside the test namespace.
Q_DECLARE_METATYPE(velm::ink::pdf::SyntaxError::Kind)

namespace tst_pdfvalue {

// Pairs the value with the stop offset, because a wrong lookahead can give the right value and
// still leave the lexer in the wrong place.
struct Parsed {
    Value value;
    std::int64_t pos = 0;
};

// Parses one value at nesting depth 0. Input left over after the value is not an error here; a
// test that cares compares pos. A SyntaxError passes through to the caller.
Parsed parse(const QByteArray &text)
{
    Lexer lexer{reinterpret_cast<const std::uint8_t *>(text.constData()), text.size(), 0};
    Parsed parsed;
    parsed.value = lexer.parseValue(0);
    parsed.pos = lexer.pos;
    return parsed;
}

// Serialises into a fresh buffer and copies it, so the result stays valid after the buffer is
// gone.
QByteArray written(const Value &value)
{
    Bytes out;
    value.write(out);
    return QByteArray(reinterpret_cast<const char *>(out.data()), static_cast<qsizetype>(out.size()));
}

class PdfValueTest : public QObject {
    Q_OBJECT

private slots:
    // The end column is the offset just past the value. It shows how much the lexer gave back
    // after looking ahead for a reference.
    void numbersAndReferences_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<qint64>("end");
        QTest::newRow("reference") << QByteArray("12 0 R") << QByteArray("12 0 R") << qint64(6);
        // The lexer has to look past "12 0" to tell a reference from a number. Without an R it
        // returns to the end of the first number, offset 2, and leaves " 0 obj" unread.
        QTest::newRow("object header is a number") << QByteArray("12 0 obj") << QByteArray("12") << qint64(2);
        // References stop at object number 8388607, which is 2^23 - 1. One more is no error: the
        // first number is returned alone and reading stops at offset 7. The next row holds the
        // accepted limit.
        QTest::newRow("number past the object range")
            << QByteArray("8388608 0 R") << QByteArray("8388608") << qint64(7);
        QTest::newRow("largest object number") << QByteArray("8388607 0 R") << QByteArray("8388607 0 R")
                                               << qint64(11);
        QTest::newRow("generation too large") << QByteArray("5 70000 R") << QByteArray("5") << qint64(1);
        // A reference is written from its parsed integers, so "+5 -0 R" loses its signs. A plain
        // number keeps its source text, as "+3" shows below.
        QTest::newRow("signed parts") << QByteArray("+5 -0 R") << QByteArray("5 0 R") << qint64(7);
        QTest::newRow("real is never a reference") << QByteArray("5.0 0 R") << QByteArray("5.0") << qint64(3);
        QTest::newRow("sign kept") << QByteArray("+3") << QByteArray("+3") << qint64(2);
        QTest::newRow("leading point") << QByteArray(".5]") << QByteArray(".5") << qint64(2);
        QTest::newRow("trailing point") << QByteArray("612.") << QByteArray("612.") << qint64(4);
        // The comment runs to the line end: six bytes of text, two of CR LF, one blank and the
        // digit make the end offset 10.
        QTest::newRow("comment skipped") << QByteArray("% note\r\n 7") << QByteArray("7") << qint64(10);
        // Leading blanks are skipped but the trailing one is left, so reading stops at 5 of 6
        // bytes.
        QTest::newRow("null") << QByteArray(" null ") << QByteArray("null") << qint64(5);
    }
    void numbersAndReferences()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, written);
        QFETCH(qint64, end);
        const Parsed parsed = parse(input);
        // The fetched column named written hides the helper function, hence the qualified call.
        QCOMPARE(tst_pdfvalue::written(parsed.value), written);
        QCOMPARE(parsed.pos, end);
    }

    // Offsets follow a pattern: a bad number or word is reported at its first byte, input that
    // ends too early at the end of the data, and a bad byte inside a structure at that byte.
    void errors_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<SyntaxError::Kind>("kind");
        QTest::addColumn<qint64>("offset");
        const auto malformed = SyntaxError::Kind::malformed;
        // The number starts after one blank, so the offset is 1 and not the place of the second
        // point.
        QTest::newRow("two points") << QByteArray(" 1.2.3") << malformed << qint64(1);
        QTest::newRow("sign alone") << QByteArray("-") << malformed << qint64(0);
        QTest::newRow("point alone") << QByteArray(".") << malformed << qint64(0);
        QTest::newRow("word") << QByteArray("  abc") << malformed << qint64(2);
        QTest::newRow("R alone") << QByteArray("R") << malformed << qint64(0);
        QTest::newRow("keyword obj") << QByteArray("obj") << malformed << qint64(0);
        QTest::newRow("exponent") << QByteArray("1e5") << malformed << qint64(0);
        QTest::newRow("stray bracket") << QByteArray(" ]") << malformed << qint64(1);
        QTest::newRow("stray brace") << QByteArray("{") << malformed << qint64(0);
        QTest::newRow("empty") << QByteArray("  ") << malformed << qint64(2);
        QTest::newRow("vertical tab") << QByteArray("\v") << malformed << qint64(0);
        QTest::newRow("open literal") << QByteArray("(x") << malformed << qint64(2);
        QTest::newRow("backslash last") << QByteArray("(x\\") << malformed << qint64(3);
        // The bad digit itself is reported: '<' is byte 0, '4' byte 1 and 'G' byte 2.
        QTest::newRow("bad hex digit") << QByteArray("<4G>") << malformed << qint64(2);
        QTest::newRow("open hex") << QByteArray("<41") << malformed << qint64(3);
        QTest::newRow("open array") << QByteArray("[1 2") << malformed << qint64(4);
        // The value is looked for after the blank, so the error lies at the first '>' of the
        // closing pair, offset 5.
        QTest::newRow("key without value") << QByteArray("<</K >>") << malformed << qint64(5);
        QTest::newRow("key not a name") << QByteArray("<<1 2>>") << malformed << qint64(2);
        // A single '>' does not close a dictionary. It is the last of eight bytes, at offset 7.
        QTest::newRow("open dictionary") << QByteArray("<</A 1 >") << malformed << qint64(7);
        // The outermost array has depth 0, so the 65th bracket, at offset 64, would open depth 64
        // and is refused.
        QTest::newRow("65 arrays") << QByteArray(65, '[') + QByteArray(65, ']') << SyntaxError::Kind::tooDeep
                                   << qint64(64);
        // The limit holds for scalars too: a number inside 64 arrays is itself a value at depth
        // 64.
        QTest::newRow("number inside 64 arrays")
            << QByteArray(64, '[') + "1" + QByteArray(64, ']') << SyntaxError::Kind::tooDeep << qint64(64);
        // Each "<</A " is five bytes. The 64th key ends at 63 * 5 + 4 = 319, and the depth is
        // refused there, before the blank in front of the value is skipped.
        QTest::newRow("dictionaries too deep")
            << QByteArray("<</A ").repeated(64) + "1" << SyntaxError::Kind::tooDeep << qint64(64 * 5 - 1);
    }
    void errors()
    {
        QFETCH(QByteArray, input);
        QFETCH(SyntaxError::Kind, kind);
        QFETCH(qint64, offset);
        try {
            // A parse that succeeds goes on to QFAIL, which ends the test function, so a missing
            // error cannot pass unnoticed.
            parse(input);
            QFAIL("no error");
        } catch (const SyntaxError &error) {
            QCOMPARE(error.kind, kind);
            QCOMPARE(error.offset, offset);
        }
    }

    // The accepted side of the depth limit. The innermost array is at depth 63 and empty, so no
    // value reaches depth 64.
    void sixtyFourArraysAreAccepted()
    {
        const Parsed parsed = parse(QByteArray(64, '[') + QByteArray(64, ']'));
        QCOMPARE(parsed.pos, qint64(128));
        QCOMPARE(written(parsed.value), QByteArray(64, '[') + QByteArray(64, ']'));
    }

    // The bytes column is the decoded content, without delimiters or escapes.
    void strings_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("balanced parentheses") << QByteArray("(a(b)c)") << QByteArray("a(b)c");
        // A backslash before a line end removes both, and CR LF counts as one line end in the next
        // row.
        QTest::newRow("line continuation") << QByteArray("(a\\\nb)") << QByteArray("ab");
        QTest::newRow("line continuation crlf") << QByteArray("(a\\\r\nb)") << QByteArray("ab");
        QTest::newRow("octal") << QByteArray("(\\101)") << QByteArray("A");
        // At most three digits belong to an octal escape: \061 gives '1' and the following 2 is an
        // ordinary character.
        QTest::newRow("octal three digits at most") << QByteArray("(\\0612)") << QByteArray("12");
        // Octal 777 is 511; only the low eight bits are kept, which gives 255.
        QTest::newRow("octal wraps") << QByteArray("(\\777)") << QByteArray("\xFF");
        QTest::newRow("short octal") << QByteArray("(\\5x)") << QByteArray("\x05x");
        // An unknown escape drops the backslash and keeps the character, so \q ends up as a plain
        // q.
        QTest::newRow("escapes") << QByteArray("(\\n\\r\\t\\b\\f\\(\\)\\\\\\q)")
                                 << QByteArray("\n\r\t\b\f()\\q");
        // Unescaped line ends are normalised: a lone CR and a CR LF pair each become one LF.
        QTest::newRow("bare cr and crlf") << QByteArray("(a\rb\r\nc)") << QByteArray("a\nb\nc");
        // A missing last hex digit counts as 0, so the final A becomes A0. In the next row the
        // lone 4 becomes 40, which is '@'.
        QTest::newRow("hex odd digit") << QByteArray("<901FA>") << QByteArray("\x90\x1F\xA0");
        QTest::newRow("hex spaced") << QByteArray("<41 42 4>") << QByteArray("AB@");
        QTest::newRow("hex empty") << QByteArray("<>") << QByteArray();
    }
    void strings()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, bytes);
        const Value value = parse(input).value;
        QCOMPARE(value.kind, Value::Kind::string);
        QCOMPARE(QByteArray::fromStdString(value.text), bytes);
    }

    void names_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("escape") << QByteArray("/A#20B") << QByteArray("A B");
        // A '#' without two hex digits after it is kept as an ordinary character instead of
        // raising an error.
        QTest::newRow("cut escape") << QByteArray("/A#2") << QByteArray("A#2");
        QTest::newRow("bad escape") << QByteArray("/A#zz") << QByteArray("A#zz");
        // A slash followed by a blank is a valid name with no characters.
        QTest::newRow("empty") << QByteArray("/ ") << QByteArray();
        QTest::newRow("ends at delimiter") << QByteArray("/Type/Page") << QByteArray("Type");
    }
    void names()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, name);
        const Value value = parse(input).value;
        QCOMPARE(value.kind, Value::Kind::name);
        QCOMPARE(QByteArray::fromStdString(value.text), name);
    }

    // A repeated key takes the last value but keeps the place of its first appearance: A is set to
    // 1 and then 3, and still comes before B. The writer puts a blank after every value, so only
    // an empty dictionary closes without one.
    void dictionaryKeepsOrderAndFirstPosition()
    {
        const Value value = parse("<</A 1 /B 2 /A 3>>").value;
        QCOMPARE(value.kind, Value::Kind::dictionary);
        QCOMPARE(value.dictionary.keys, (std::vector<std::string>{"A", "B"}));
        QCOMPARE(written(value), QByteArray("<</A 3 /B 2 >>"));
        QCOMPARE(written(parse("<< >>").value), QByteArray("<<>>"));
    }

    void serialiser_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("written");
        // Strings are written as upper-case hex whatever their source form, so no byte needs
        // escaping: "Hi" is 48 69.
        QTest::newRow("literal becomes hex") << QByteArray("(Hi)") << QByteArray("<4869>");
        QTest::newRow("nul and ff") << QByteArray("<00ff>") << QByteArray("<00FF>");
        // The parser decodes #2F to a slash, which would end the name if written raw, so the
        // writer has to escape it again.
        QTest::newRow("name escapes") << QByteArray("/a#2Fb") << QByteArray("/a#2Fb");
        QTest::newRow("name space and hash") << QByteArray("/a#20#23") << QByteArray("/a#20#23");
        QTest::newRow("name high byte") << QByteArray("/#E9t#7F") << QByteArray("/#E9t#7F");
        // Array items are separated by one blank with none before the bracket, unlike dictionary
        // entries.
        QTest::newRow("array") << QByteArray("[ 1  /N (x) [] true ]") << QByteArray("[1 /N <78> [] true]");
        QTest::newRow("page") << QByteArray("<</Type/Page/Count 3>>") << QByteArray("<</Type /Page /Count 3 >>");
    }
    void serialiser()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, written);
        QCOMPARE(tst_pdfvalue::written(parse(input).value), written);
    }

    // The Length entry is replaced by the real byte count: 99 becomes 3, in its old place before
    // Filter. The bytes are written as they are; naming a filter does not make the writer compress
    // them.
    void streamWritesItsLength()
    {
        Dict dict;
        dict.set("Length", Value::fromInteger(99));
        dict.set("Filter", Value::fromName("FlateDecode"));
        const Value stream = Value::fromStream(dict, velm::ink::pdf::shareBytes(Bytes{'a', 'b', 'c'}));
        QCOMPARE(written(stream), QByteArray("<</Length 3 /Filter /FlateDecode >>\nstream\nabc\nendstream"));
        QCOMPARE(written(Value::fromReference(12, 3)), QByteArray("12 3 R"));
    }

    // When present is false the value column is only a filler and is not compared.
    void asInteger_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("value");
        QTest::newRow("real with zero fraction") << QByteArray("3.0") << true << qint64(3);
        QTest::newRow("612.0") << QByteArray("612.0") << true << qint64(612);
        QTest::newRow("fraction") << QByteArray("2.5") << false << qint64(0);
        QTest::newRow("exponent") << QByteArray("1e5") << false << qint64(0);
        // This integer is above 2^53 and has no exact double, so the row fails if whole numbers
        // are converted through floating point.
        QTest::newRow("long integer") << QByteArray("9999999999999999") << true << qint64(9999999999999999);
        // The fraction is zero, yet a real of this size is refused, while the longer integer above
        // is accepted because it has no point.
        QTest::newRow("real at 1e15") << QByteArray("1000000000000000.0") << false << qint64(0);
        QTest::newRow("smallest") << QByteArray("-9223372036854775808") << true
                                  << std::numeric_limits<qint64>::min();
        // One past the largest 64-bit integer. Integer parsing fails, and as a real it is too
        // large to convert back, so there is no result.
        QTest::newRow("overflow is read as real") << QByteArray("9223372036854775808") << false << qint64(0);
        QTest::newRow("plus") << QByteArray("+7") << true << qint64(7);
        QTest::newRow("negative real") << QByteArray("-4.") << true << qint64(-4);
    }
    void asInteger()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, present);
        QFETCH(qint64, value);
        const auto integer = Value::fromNumberText(text.toStdString()).asInteger();
        QCOMPARE(integer.has_value(), present);
        if (present)
            QCOMPARE(*integer, value);
    }

    // Covers the text-level parsers: integers reject overflow, a lone sign and a point; reals
    // accept a missing digit group on one side of the point but no exponent.
    void parseNumbers()
    {
        using velm::ink::pdf::parseInteger;
        using velm::ink::pdf::parseReal;
        QCOMPARE(parseInteger("9223372036854775807").value(), std::numeric_limits<qint64>::max());
        QVERIFY(!parseInteger("9223372036854775808"));
        QVERIFY(!parseInteger("+"));
        QVERIFY(!parseInteger("1.0"));
        QCOMPARE(parseReal(".5").value(), 0.5);
        QCOMPARE(parseReal("-.25").value(), -0.25);
        QCOMPARE(parseReal("3.").value(), 3.0);
        QVERIFY(!parseReal("1e5"));
        QVERIFY(!parseReal("."));
        // Reals out of range are not failures: 400 nines exceed the largest double and give
        // infinity, and a value too small for a double gives 0.
        QCOMPARE(parseReal(std::string(400, '9')).value(), std::numeric_limits<double>::infinity());
        QCOMPARE(parseReal("-" + std::string(400, '9')).value(), -std::numeric_limits<double>::infinity());
        QCOMPARE(parseReal("0." + std::string(400, '0') + "1").value(), 0.0);
        // The kind decides, not the text: a name spelled 3 is no number.
        QVERIFY(!Value::fromName("3").asReal());
    }

    // The output has at most four decimals, without trailing zeros and without an exponent.
    void formatReal_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("integer") << 612.0 << QByteArray("612");
        QTest::newRow("half") << 0.5 << QByteArray("0.5");
        QTest::newRow("negative") << -0.25 << QByteArray("-0.25");
        QTest::newRow("rounds to zero") << 0.00004 << QByteArray("0");
        // The sign has to go when the rounded value is zero, so the result is "0" and not "-0".
        QTest::newRow("negative rounds to zero") << -0.00004 << QByteArray("0");
        // Values that are not finite or too large for this form are written as "0", so the text is
        // still a plain number.
        QTest::newRow("huge") << 1e300 << QByteArray("0");
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QByteArray("0");
        QTest::newRow("not a number") << std::nan("") << QByteArray("0");
        QTest::newRow("smallest step") << 0.0001 << QByteArray("0.0001");
        // Half a step rounds away from zero: 0.00005 is half of 0.0001 and becomes 0.0001. The
        // last row rounds 12345.6 steps up to 12346.
        QTest::newRow("half step away from zero") << 0.00005 << QByteArray("0.0001");
        QTest::newRow("trailing zeros") << 12.5 << QByteArray("12.5");
        QTest::newRow("negative integer") << -2.0 << QByteArray("-2");
        QTest::newRow("coordinate") << 96.5 << QByteArray("96.5");
        QTest::newRow("four decimals") << 1.23456 << QByteArray("1.2346");
    }
    void formatReal()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        QCOMPARE(QByteArray::fromStdString(velm::ink::pdf::formatReal(value)), text);
    }
};

VELM_TEST_GUILESS_MAIN(PdfValueTest)

#include "tst_pdfvalue.moc"

} // namespace tst_pdfvalue

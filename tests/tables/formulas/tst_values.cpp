/*
 * Checks the value type that formulas work with: a single object that is empty, a number, a text,
 * a boolean or an error. The tests fix what its accessors give for the wrong kind, how unusual
 * numbers are changed on the way in and what makes two values equal. The rest checks the table
 * between error codes and their texts in both directions.
 */
#include "tables/formulas/value.h"
#include "tests/testmain.h"

#include <QTest>
#include <cmath>
#include <limits>

namespace tst_values {

using namespace velm::formulas;

class ValuesTest : public QObject {
    Q_OBJECT

private slots:
    void defaultIsEmpty()
    {
        const Value v;
        QVERIFY(v.isEmpty());
        // Accessors may be called on a value of another kind. They give a neutral answer instead
        // of failing: the general error code, 0, no style, an empty text or false.
        QCOMPARE(v.error().code, ErrorCode::error);
        QCOMPARE(v.number(), 0.0);
        QVERIFY(!v.style());
        QVERIFY(v.text().isEmpty());
        QVERIFY(!v.boolean());
    }

    void emptyTextIsNotEmpty()
    {
        // Even a null string makes a text value; only a default Value is empty.
        const Value v = Value::text(QString());
        QVERIFY(v.isText());
        QVERIFY(!v.isEmpty());
        QVERIFY(v != Value());
    }

    void nonFiniteNumbers_data()
    {
        QTest::addColumn<double>("x");
        QTest::newRow("+inf") << std::numeric_limits<double>::infinity();
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity();
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
    }
    void nonFiniteNumbers()
    {
        QFETCH(double, x);
        NumberStyle style;
        style.grouping = true;
        // A style is passed in on purpose, to show that it is dropped when the number turns into a
        // #NUM! error.
        const Value v = Value::number(x, style);
        QVERIFY(v.isError());
        QCOMPARE(v.error(), (FormulaError{ErrorCode::num, QString()}));
        QVERIFY(!v.style());
        QCOMPARE(v.number(), 0.0);
    }

    void negativeZero()
    {
        const Value v = Value::number(-0.0);
        QVERIFY(v.isNumber());
        QCOMPARE(v.number(), 0.0);
        // -0.0 equals 0.0 in a comparison, so only the sign bit shows that the minus was removed.
        QVERIFY(!std::signbit(v.number()));
        QCOMPARE(v, Value::number(0.0));
    }

    void madeTheSameWayCompareEqual()
    {
        NumberStyle style;
        style.currency = CurrencyStyle{QStringLiteral("$"), true, false};
        const Value a = Value::number(5, style);
        Value b = a; // copies the symbol text
        QCOMPARE(b, a);
        QCOMPARE(b.style()->currency->symbol, QStringLiteral("$"));
        // The style is part of equality: a plain 5 differs from a 5 with a currency.
        QVERIFY(Value::number(5) != a);
        QCOMPARE(Value::error(ErrorCode::ref, QStringLiteral("x")),
                 Value::error(FormulaError{ErrorCode::ref, QStringLiteral("x")}));
        QVERIFY(Value::boolean(false) != Value());
        QCOMPARE(Value::boolean(true).number(), 0.0);
        QVERIFY(Value::text(QStringLiteral("a")).error().message.isEmpty());
    }

    void errorTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // The numbers are written out, so reordering the enum fails here.
        QTest::newRow("0") << 0 << QStringLiteral("#DIV/0!");
        QTest::newRow("1") << 1 << QStringLiteral("#REF!");
        QTest::newRow("2") << 2 << QStringLiteral("#NAME?");
        QTest::newRow("3") << 3 << QStringLiteral("#VALUE!");
        QTest::newRow("4") << 4 << QStringLiteral("#NUM!");
        QTest::newRow("5") << 5 << QStringLiteral("#N/A");
        QTest::newRow("6") << 6 << QStringLiteral("#CYCLE!");
        QTest::newRow("7") << 7 << QStringLiteral("#ERROR!");
    }
    void errorTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(errorText(code), text);
        QCOMPARE(errorText(ErrorCode(code)), text);
        QCOMPARE(parseErrorText(text), std::optional<ErrorCode>(ErrorCode(code)));
    }

    void unknownErrorTexts_data()
    {
        QTest::addColumn<QString>("text");
        // The match is exact, unlike in the tokenizer, which accepts #div/0! in lower case.
        QTest::newRow("mixed case") << QStringLiteral("#Error!");
        QTest::newRow("lower case") << QStringLiteral("#n/a");
        QTest::newRow("leading space") << QStringLiteral(" #N/A");
        QTest::newRow("trailing space") << QStringLiteral("#N/A ");
        QTest::newRow("unknown") << QStringLiteral("#NULL!");
        QTest::newRow("empty") << QString();
    }
    void unknownErrorTexts()
    {
        QFETCH(QString, text);
        QVERIFY(!parseErrorText(text));
    }

    void codesOutsideTheTable()
    {
        // 8 is the first number past the last code; both ends give an empty text.
        QVERIFY(errorText(8).isEmpty());
        QVERIFY(errorText(-1).isEmpty());
    }
};

VELM_TEST_GUILESS_MAIN(ValuesTest)

#include "tst_values.moc"

} // namespace tst_values

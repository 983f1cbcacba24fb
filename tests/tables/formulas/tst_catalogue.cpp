/*
 * Checks how formula text compiles and what the function catalogue answers. Two table-driven pairs
 * feed formulas to the compiler: one set must give no node but an exact code and message, the
 * other a node and an empty message. The remaining slots query the catalogue directly. One of them
 * takes each listed name back through lookup, compiling and evaluation, so the name list, the
 * examples and the routines can't drift apart.
 */
#include "tables/formulas/catalogue.h"

#include "formulatable.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_catalogue {

using namespace velm::formulas;

class CatalogueTest : public QObject {
    Q_OBJECT

private slots:
    void compileFailures_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // Codes are kept as int, which QCOMPARE can print on a mismatch; the body casts the
        // compiled code the same way.
        const int name = int(ErrorCode::name);
        const int error = int(ErrorCode::error);
        QTest::newRow("unknown function") << "=FOO(1)" << name << "Unknown function FOO";
        QTest::newRow("unknown name") << "=1+FOO" << name << "Unknown name FOO";
        QTest::newRow("no arguments allowed") << "=PI(1)" << error << "PI takes 0 arguments, not 1";
        QTest::newRow("exact count") << "=ROUND(1)" << error << "ROUND takes 2 arguments, not 1";
        QTest::newRow("count range") << "=IF(1)" << error << "IF takes 2 to 3 arguments, not 1";
        // The quoted comma is text, not a separator, so the call has two arguments against a
        // minimum of three.
        QTest::newRow("at least") << "=TEXTJOIN(\",\";TRUE)" << error
                                  << "TEXTJOIN takes at least 3 arguments, not 2";
        QTest::newRow("one argument") << "=COUNTBLANK()" << error << "COUNTBLANK takes 1 argument, not 0";
        // Two faults compete: the argument count of ROUND and the unknown FOO. The leftmost is
        // reported, so the code is error, not name.
        QTest::newRow("own count before arguments")
            << "=SUM(ROUND(1);FOO(2))" << error << "ROUND takes 2 arguments, not 1";
        QTest::newRow("nested name") << "=ABS(-(1+BAR))" << name << "Unknown name BAR";
        // 255 times "1," and a last 1 make 256 arguments. The message still quotes the minimum,
        // although it is the upper limit that was passed; 255 arguments compile, as the success
        // cases show.
        QTest::newRow("too many for a variadic")
            << QStringLiteral("=SUM(") + QStringLiteral("1,").repeated(255) + QStringLiteral("1)") << error
            << "SUM takes at least 1 argument, not 256";
        QTest::newRow("syntax error") << "=1+" << error << "Something is missing at the end";
    }
    void compileFailures()
    {
        QFETCH(QString, text);
        QFETCH(int, code);
        QFETCH(QString, message);
        const CompiledFormula compiled = compile(text);
        QVERIFY(!compiled.node);
        QCOMPARE(int(compiled.code), code);
        QCOMPARE(compiled.message, message);
    }

    void compileSuccess_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("lower-case call") << "=sum(1;2)";
        QTest::newRow("omitted argument counts") << "=SUMIF(A1:A3;1;)";
        // ROUND needs exactly two arguments, so compiling at all proves that the comma split 1 and
        // 5 instead of forming the single number 1.5.
        QTest::newRow("comma separates arguments") << "=ROUND(1,5)";
        QTest::newRow("255 arguments")
            << QStringLiteral("=MAX(") + QStringLiteral("1,").repeated(254) + QStringLiteral("1)");
    }
    void compileSuccess()
    {
        QFETCH(QString, text);
        const CompiledFormula compiled = compile(text);
        QVERIFY2(compiled.node, qPrintable(compiled.message));
        QVERIFY(compiled.message.isEmpty());
    }

    void entries()
    {
        const FunctionInfo *sum = functionInfo(QStringLiteral("sum"));
        QVERIFY(sum);
        QCOMPARE(sum->name, QStringLiteral("SUM"));
        // Pointers are compared here: both spellings must lead to the same entry, not to an equal
        // copy.
        QCOMPARE(sum, functionInfo(QStringLiteral("SUM")));
        QVERIFY(!functionInfo(QStringLiteral("FOO")));
        QCOMPARE(functionInfo(QStringLiteral("counta"))->description,
                 QStringLiteral("Counts the cells that aren\u2019t empty."));
        QCOMPARE(functionInfo(QStringLiteral("pi"))->description, QStringLiteral("\u03C0, 3.14159\u2026"));
        QCOMPARE(functionInfo(QStringLiteral("TEXTJOIN"))->example,
                 QStringLiteral("=TEXTJOIN(\", \";TRUE;A2:A9)"));
        // Brackets mark an argument that may be left out, and the closing ellipsis says that more
        // of them may follow.
        QCOMPARE(displayArguments(*functionInfo(QStringLiteral("TEXTJOIN"))),
                 stringList({"delimiter", "ignore_empty", "text1", "[text2]"}) << QStringLiteral("\u2026"));
        QCOMPARE(displayArguments(*functionInfo(QStringLiteral("MID"))),
                 stringList({"text", "start_num", "num_chars"}));
        QVERIFY(displayArguments(*functionInfo(QStringLiteral("PI"))).isEmpty());
    }

    void names()
    {
        const QStringList &all = functionNames();
        QCOMPARE(all.size(), 44);
        QCOMPARE(all.mid(0, 6), stringList({"ABS", "AND", "AVERAGE", "AVERAGEIF", "CONCAT", "CONCATENATE"}));
        // Of 44 names, mid(40) gives the last four. A new function changes the size and perhaps
        // these slices, so they are updated together.
        QCOMPARE(all.mid(40), stringList({"TRIM", "TRUE", "TRUNC", "UPPER"}));
        // The table has no cells, so an example may evaluate to some other error; only a name
        // error fails the loop.
        const FormulaTable table({});
        for (const QString &name : all) {
            const FunctionInfo *info = functionInfo(name);
            QVERIFY(info);
            // Every example compiles, and every name has a routine (a missing one would be #NAME?).
            const CompiledFormula example = compile(info->example);
            QVERIFY2(example.node, qPrintable(name + QStringLiteral(": ") + example.message));
            const Value v = table.evaluate(info->example);
            QVERIFY2(!(v.isError() && v.error().code == ErrorCode::name), qPrintable(name));
        }
    }

    void separators()
    {
        // The first field is the decimal mark. Once a comma has that role, arguments are shown
        // with a semicolon, so that 1,5 stays one number.
        QCOMPARE(argumentSeparator(Conventions{U',', 0xA0}), QStringLiteral(";"));
        QCOMPARE(argumentSeparator(Conventions{U'.', U','}), QStringLiteral(","));
    }
};

VELM_TEST_GUILESS_MAIN(CatalogueTest)

#include "tst_catalogue.moc"

} // namespace tst_catalogue

/*
 * Parses formula texts and compares what comes out with expected values: tree shape, error message
 * and position, nesting limit, extents of references and the kept tokens. For shape, a parsed tree
 * is printed back as short text by treeText, so a test row is one formula beside one picture.
 * Positions are counted in the formula's body, the text after the equals sign, starting at 0. The
 * second argument of parse and tryParse says whether a comma is a decimal mark. It is false except
 * in one check at the end.
 */
#include "tables/formulas/parser.h"
#include "tests/testmain.h"

#include <QLocale>
#include <QTest>

namespace tst_parser {

using namespace velm::formulas;

namespace {

// Indexes the array by the enum's integer value, so the texts must stay in the declaration order
// of Operator. An operator added in the middle of the enum without a text here shifts the later
// ones, and one added past the end reads outside the array.
QString operatorText(Operator op)
{
    static const char *const texts[] = {"+", "-", "*", "/", "^", "&", "=", "<>", "<", ">", "<=", ">=", "%"};
    return QString::fromLatin1(texts[int(op)]);
}

// A compact picture of a tree: operations in round brackets, groups in braces, calls with
// their arguments in square brackets.
QString treeText(const Node &n)
{
    switch (n.kind) {
    case NodeKind::number:
        // The shortest form prints just enough digits to read back the same double, so 1.5 prints
        // as "1.5" and 2 as "2".
        return QString::number(n.number, 'g', QLocale::FloatingPointShortest);
    case NodeKind::text:
        return u'"' + n.text + u'"';
    case NodeKind::boolean:
        return n.boolean ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case NodeKind::errorLiteral:
        return errorText(n.errorCode);
    case NodeKind::cell:
        return n.cell1.text();
    case NodeKind::range:
        return n.cell1.text() + u':' + n.cell2.text();
    case NodeKind::columnRange:
        return n.column1.text() + u':' + n.column2.text();
    // The prefix tells a name from a reference that would print the same letters.
    case NodeKind::name:
        return QStringLiteral("name ") + n.text;
    case NodeKind::unary:
        return operatorText(n.op) + treeText(n.children.at(0));
    case NodeKind::percent:
        return treeText(n.children.at(0)) + u'%';
    // One node holds a whole chain of operators of the same level. ops[i] stands between children
    // i and i + 1, so there is one child more than there are operators: 1+2-3+4 has three
    // operators and four children.
    case NodeKind::operation: {
        QString out = u'(' + treeText(n.children.at(0));
        for (size_t i = 0; i < n.ops.size(); ++i)
            out += u' ' + operatorText(n.ops[i]) + u' ' + treeText(n.children.at(i + 1));
        return out + u')';
    }
    // Arguments are always joined with a semicolon here, whichever separator the formula was
    // written with.
    case NodeKind::call: {
        QStringList args;
        for (const Node &c : n.children)
            args << treeText(c);
        return n.text + u'[' + args.join(QStringLiteral("; ")) + u']';
    }
    // A visible mark keeps an empty argument apart from no argument: F(,) prints as F[_; _], while
    // F() has no children and prints as F[].
    case NodeKind::emptyArgument:
        return QStringLiteral("_");
    // Braces mark brackets that were typed in the formula, since the round ones are added by this
    // printer around each operation.
    case NodeKind::parentheses:
        return u'{' + treeText(n.children.at(0)) + u'}';
    }
    return QStringLiteral("?");
}

// Repeats the opening and closing pieces around the inner text: depth 2 with "F(" gives
// "=F(F(1))". The equals sign is included, so a caller adding something in front must drop it
// first.
QString nested(int depth, const QString &open, const QString &inner, const QString &close)
{
    return u'=' + open.repeated(depth) + inner + close.repeated(depth);
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the slot without that ending, which then runs once per row.
class ParserTest : public QObject {
    Q_OBJECT

private slots:
    void trees_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tree");
        // A sign binds tighter than the power, so this means (-2)^2 and not -(2^2).
        QTest::newRow("power binds the sign first") << "=-2^2"
                                                    << "(-2 ^ 2)";
        // Equal powers share one node in written order, instead of the right-hand pair being
        // grouped first.
        QTest::newRow("power left to right") << "=2^3^2"
                                             << "(2 ^ 3 ^ 2)";
        QTest::newRow("one level flattened") << "=1+2-3+4"
                                             << "(1 + 2 - 3 + 4)";
        QTest::newRow("product inside sum") << "=1+2*3"
                                            << "(1 + (2 * 3))";
        QTest::newRow("product then sum") << "=1*2+3"
                                          << "((1 * 2) + 3)";
        // The product becomes a child of its own, and the second plus must continue the sum
        // already begun, giving one node with children 1, 2*3 and 4.
        QTest::newRow("sum keeps flattening past products") << "=1+2*3+4"
                                                            << "(1 + (2 * 3) + 4)";
        QTest::newRow("group stays apart") << "=(1+2)+3"
                                           << "({(1 + 2)} + 3)";
        QTest::newRow("percent of a negative") << "=-5%"
                                               << "-5%";
        QTest::newRow("percent twice") << "=50%%"
                                       << "50%%";
        QTest::newRow("signs innermost last") << "=-+1"
                                              << "-+1";
        QTest::newRow("join before compare") << "=1&2=12"
                                             << "((1 & 2) = 12)";
        QTest::newRow("comparisons chain") << "=1<2<>TRUE"
                                           << "(1 < 2 <> TRUE)";
        // The first minus joins two operands and the second is a sign, because an operand is
        // expected after an operator.
        QTest::newRow("binary then unary minus") << "=1--1"
                                                 << "(1 - -1)";
        QTest::newRow("call upper-cased") << "=sum(1)"
                                          << "SUM[1]";
        QTest::newRow("no arguments") << "=F()"
                                      << "F[]";
        QTest::newRow("two empty arguments") << "=F(,)"
                                             << "F[_; _]";
        QTest::newRow("empty middle argument") << "=F(1;;2)"
                                               << "F[1; _; 2]";
        QTest::newRow("trailing empty argument") << "=IF(A1;)"
                                                 << "IF[A1; _]";
        QTest::newRow("range") << "=A1:B2"
                               << "A1:B2";
        // Letters of a reference are upper-cased, while its dollar signs stay where they were
        // typed.
        QTest::newRow("absolute range") << "=$a$1:c4"
                                        << "$A$1:C4";
        QTest::newRow("column range") << "=A:C"
                                      << "A:C";
        QTest::newRow("absolute column range") << "=$B:$B"
                                               << "$B:$B";
        QTest::newRow("name") << "=FOO"
                              << "name FOO";
        // A letter alone could be a column, but without a colon and a second column it is taken as
        // a name.
        QTest::newRow("column-like name") << "=a"
                                          << "name A";
        QTest::newRow("nested call") << "=IF(A1>0;SUM(B:B);\"no\")"
                                     << "IF[(A1 > 0); SUM[B:B]; \"no\"]";
        // The no-break space U+00A0 is skipped like an ordinary space.
        QTest::newRow("spaces ignored") << "= 1 +\u00A0A1 "
                                        << "(1 + A1)";
        QTest::newRow("error literal") << "=#N/A"
                                       << "#N/A";
        QTest::newRow("reference operand") << "=A1*-B$2%"
                                           << "(A1 * -B$2%)";
    }
    void trees()
    {
        QFETCH(QString, text);
        QFETCH(QString, tree);
        QCOMPARE(treeText(parse(text, false).root), tree);
    }

    // The expected position is that of the offending token, or the body's length when the text
    // ends too early: in "=1 2" the second number is at 2, and "=1+" ends at 2. A text that does
    // not begin with the equals sign is reported at 0.
    void errors_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("position");
        const QString missingBefore = QStringLiteral("Something is missing before this");
        QTest::newRow("no equals sign") << "1+1"
                                        << "A formula starts with \"=\"" << 0;
        QTest::newRow("space before equals") << " =1"
                                             << "A formula starts with \"=\"" << 0;
        QTest::newRow("empty text") << ""
                                    << "A formula starts with \"=\"" << 0;
        QTest::newRow("equals alone") << "="
                                      << "The formula is empty" << 0;
        // The three spaces are passed over before the end is found, hence 3 here and 0 for an
        // equals sign alone.
        QTest::newRow("only spaces") << "=   "
                                     << "The formula is empty" << 3;
        QTest::newRow("operand missing at end") << "=1+"
                                                << "Something is missing at the end" << 2;
        QTest::newRow("two operands") << "=1 2" << missingBefore << 2;
        QTest::newRow("closing without opening") << "=1)"
                                                 << "A \")\" has no \"(\"" << 1;
        QTest::newRow("opening without closing") << "=(1"
                                                 << "A \"(\" has no \")\"" << 2;
        QTest::newRow("group left open before comma") << "=(1,2)"
                                                      << "A \"(\" has no \")\"" << 2;
        QTest::newRow("operator first") << "=*2" << missingBefore << 0;
        QTest::newRow("call not closed") << "=SUM(1"
                                         << "SUM needs a \")\"" << 5;
        // The message names the function in upper case even when it was typed in lower case.
        QTest::newRow("call not closed, lower case") << "=sum(1 2)"
                                                     << "SUM needs a \")\"" << 6;
        QTest::newRow("call with nothing") << "=SUM("
                                           << "Something is missing at the end" << 4;
        // A colon makes a range only directly after the cell. With a space between, the colon
        // itself is the unexpected token, at 3.
        QTest::newRow("spaced colon") << "=A1 : B2" << missingBefore << 3;
        // The position skips the space and points at B, the token found where a cell had to
        // follow.
        QTest::newRow("space after colon") << "=A1: B2"
                                           << "A range needs a cell after \":\"" << 4;
        QTest::newRow("range to a column") << "=A1:B"
                                           << "A range needs a cell after \":\"" << 3;
        QTest::newRow("range to nothing") << "=A1:"
                                          << "A range needs a cell after \":\"" << 3;
        // The two kinds of range do not mix: once a column stands before the colon, a cell or a
        // longer name after it is refused.
        QTest::newRow("column range to a cell") << "=A:C1"
                                                << "A range of columns needs a column after \":\"" << 2;
        QTest::newRow("column range to a name") << "=A:FOOD"
                                                << "A range of columns needs a column after \":\"" << 2;
        // The dollar sign rules out reading this as a name, unlike a plain "a".
        QTest::newRow("absolute column alone") << "=$a"
                                               << "\"$A\" is not a reference" << 0;
        QTest::newRow("row range") << "=1:2" << missingBefore << 1;
        QTest::newRow("separator outside a call") << "=1;2" << missingBefore << 1;
        QTest::newRow("percent first") << "=%" << missingBefore << 0;
        QTest::newRow("lexical error comes through") << "=1+\"a"
                                                     << "A text in quotes is not closed" << 2;
    }
    void errors()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(int, position);
        try {
            parse(text, false);
            QFAIL("no error");
        } catch (const SyntaxError &error) {
            QCOMPARE(error.message, message);
            QCOMPARE(error.position, position);
        }
        // The same text must also be refused by tryParse, which reports failure by an empty result
        // instead of an exception.
        QVERIFY(!tryParse(text, false));
    }

    // Groups, signs, percent signs and calls draw on one shared limit of 32 levels, so sixteen
    // pairs of sign and group already use it up.
    void nesting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<int>("position"); // where the refusal points
        QTest::newRow("32 groups") << nested(32, "(", "1", ")") << true << 0;
        // The refusal points at the 33rd opening bracket, which has index 32.
        QTest::newRow("33 groups") << nested(33, "(", "1", ")") << false << 32;
        QTest::newRow("32 signs") << u'=' + QString(32, u'-') + u'1' << true << 0;
        // A run of signs is read to its end before it is refused, so the position is that of the
        // digit after it: 33 here and 40 in the next row.
        QTest::newRow("33 signs") << u'=' + QString(33, u'-') + u'1' << false << 33;
        QTest::newRow("40 signs") << u'=' + QString(40, u'+') + u'1' << false << 40;
        QTest::newRow("32 percent signs") << QStringLiteral("=1") + QString(32, u'%') << true << 0;
        // The number takes index 0 and the percent signs 1 to 33, so 34 is the end of the body.
        QTest::newRow("33 percent signs") << QStringLiteral("=1") + QString(33, u'%') << false << 34;
        QTest::newRow("32 calls") << nested(32, "F(", "1", ")") << true << 0;
        // Each call takes two characters, so the bracket of the 33rd is at 32 * 2 + 1 = 65.
        QTest::newRow("33 calls") << nested(33, "F(", "1", ")") << false << 65;
        QTest::newRow("groups and signs") << nested(16, "-(", "1", ")") << true << 0;
        // mid(1) drops the inner equals sign before the extra sign goes in front. That makes 17
        // signs and 16 groups, and the last bracket, at 32, is the one too many.
        QTest::newRow("one more sign")
            << QStringLiteral("=-") + nested(16, "-(", "1", ")").mid(1) << false << 32;
        // 5001 operands share one node, so length alone does not count as depth.
        QTest::newRow("long flat sum") << u'=' + QStringLiteral("1+").repeated(5000) + u'1' << true << 0;
    }
    void nesting()
    {
        QFETCH(QString, text);
        QFETCH(bool, parses);
        QFETCH(int, position);
        try {
            parse(text, false);
            QVERIFY(parses);
        } catch (const SyntaxError &error) {
            QVERIFY(!parses);
            QCOMPARE(error.message, QStringLiteral("The formula is nested too deeply"));
            QCOMPARE(error.position, position);
        }
    }

    // An extent runs from the first character to one past the last, so "=A1" gives 0-2.
    void referencePositions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("extents");
        QTest::newRow("cell") << "=A1"
                              << "0-2";
        QTest::newRow("range after spaces") << "=  $A$1:B22"
                                            << "2-10";
        QTest::newRow("column range in a call") << "=SUM(B:$D)"
                                                << "4-8";
        // Positions count code points: the emoji counts as one, putting C at 4. Counted in UTF-16
        // units it would be at 5.
        QTest::newRow("astral text before") << "=\"\U0001F600\"&C3"
                                            << "4-6";
    }
    void referencePositions()
    {
        QFETCH(QString, text);
        QFETCH(QString, extents);
        const Formula f = parse(text, false);
        const Node *n = &f.root;
        // Follows the last child down to the reference, so a row here must have its reference at
        // the end of the formula. A leaf of another kind has no children, and back() on it would
        // be undefined.
        while (n->kind != NodeKind::cell && n->kind != NodeKind::range && n->kind != NodeKind::columnRange)
            n = &n->children.back();
        QCOMPARE(QStringLiteral("%1-%2").arg(n->start).arg(n->end), extents);
    }

    void tryParseKeepsEverything()
    {
        const std::optional<Formula> f = tryParse(QStringLiteral("=A1"), false);
        QVERIFY(f);
        QCOMPARE(f->body, std::u32string(U"A1"));
        QCOMPARE(f->tokens.size(), size_t(1));
        QCOMPARE(f->tokens.front().kind, TokenKind::cellRef);
        QCOMPARE(f->root.kind, NodeKind::cell);
        QCOMPARE(f->root.start, 0);
        QCOMPARE(f->root.end, 2);

        const Formula spaced = parse(QStringLiteral("= 1 "), false);
        QCOMPARE(spaced.tokens.size(), size_t(3)); // spaces are kept for rewriting
        QCOMPARE(spaced.root.kind, NodeKind::number);
        // The digit is at index 1, yet the start is 0: the place in the text is not recorded for a
        // number as it is for a reference.
        QCOMPARE(spaced.root.start, 0);
    }

    // The same characters "1,5" are one number with the flag set and two arguments without it.
    void decimalCommaReachesTheTokenizer()
    {
        QCOMPARE(treeText(parse(QStringLiteral("=1,5+1"), true).root), QStringLiteral("(1.5 + 1)"));
        QCOMPARE(treeText(parse(QStringLiteral("=F(1,5)"), false).root), QStringLiteral("F[1; 5]"));
    }
};

VELM_TEST_GUILESS_MAIN(ParserTest)

#include "tst_parser.moc"

} // namespace tst_parser

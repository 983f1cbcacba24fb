/*
 * Checks how the body of a formula, the part after the equals sign, is split into tokens: what
 * kind each token is, which characters it covers and which error is thrown where. The body is
 * first turned into code points, so positions count whole characters and not UTF-16 units.
 * describe writes a token list as one line of short marks, which lets a data row state its whole
 * expected result as a string. The last test ties these together by checking that the tokens cover
 * a mixed body from end to end.
 */
#include "tables/formulas/tokenizer.h"

#include "tables/formulas/codepoints.h"
#include "tests/testmain.h"

#include <QLocale>
#include <QTest>

namespace tst_tokenizer {

using namespace velm::formulas;

namespace {

// Indexed by the numeric value of the operator, so the list has to keep the order of the enum. A
// new operator needs its text at the matching place, or the ones after it get wrong names.
QString operatorText(Operator op)
{
    static const char *const texts[] = {"+", "-", "*", "/", "^", "&", "=", "<>", "<", ">", "<=", ">=", "%"};
    return QString::fromLatin1(texts[int(op)]);
}

QString describe(const Token &t)
{
    // There is no default case, so compilers that warn about unhandled enum values can point out a
    // new kind. The return after the switch serves values outside the enum.
    switch (t.kind) {
    case TokenKind::number:
        // Uses the fewest digits that read back as the same double, so 2.5E-3 shows as 0.0025 and
        // 1e5 as 1e+05.
        return QStringLiteral("n:") + QString::number(t.number, 'g', QLocale::FloatingPointShortest);
    case TokenKind::text:
        return QStringLiteral("t:") + t.text;
    case TokenKind::errorLiteral:
        return QStringLiteral("e:") + errorText(t.errorCode);
    case TokenKind::boolean:
        return t.boolean ? QStringLiteral("b:TRUE") : QStringLiteral("b:FALSE");
    case TokenKind::cellRef:
        return QStringLiteral("ref:") + t.cell.text();
    case TokenKind::name:
        // A name that could also be a whole column gets its column after an @: E becomes name:E@E,
        // while FOO_BAR.BAZ has a negative column and stays bare.
        return QStringLiteral("name:") + t.text +
               (t.column.column >= 0 ? QStringLiteral("@") + t.column.text() : QString());
    case TokenKind::functionName:
        return QStringLiteral("fn:") + t.text;
    case TokenKind::operator_:
        return QStringLiteral("op:") + operatorText(t.op);
    case TokenKind::openParen:
        return QStringLiteral("(");
    case TokenKind::closeParen:
        return QStringLiteral(")");
    case TokenKind::separator:
        return QStringLiteral(",");
    case TokenKind::colon:
        return QStringLiteral(":");
    // Shown as an underscore because real spaces separate the tokens in the joined line.
    case TokenKind::space:
        return QStringLiteral("_");
    }
    return QStringLiteral("?");
}

QString describe(const std::vector<Token> &tokens)
{
    QStringList parts;
    for (const Token &t : tokens)
        parts << describe(t);
    return parts.join(u' ');
}

} // namespace

class TokenizerTest : public QObject {
    Q_OBJECT

private slots:
    void tokens_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("decimalComma");
        QTest::addColumn<QString>("tokens");
        // Semicolon and comma give the same separator token, so later steps need not know which
        // one was typed.
        QTest::newRow("semicolon") << "SUM(A1;B2)" << false << "fn:SUM ( ref:A1 , ref:B2 )";
        QTest::newRow("comma") << "SUM(A1,B2)" << false << "fn:SUM ( ref:A1 , ref:B2 )";
        // Function names and references come out in capitals.
        QTest::newRow("lower case") << "sum(a1;b2)" << false << "fn:SUM ( ref:A1 , ref:B2 )";
        QTest::newRow("comma separates") << "1,5" << false << "n:1 , n:5";
        QTest::newRow("decimal comma") << "1,5" << true << "n:1.5";
        QTest::newRow("semicolon with decimal comma") << "1;5" << true << "n:1 , n:5";
        // Even with a decimal comma, a comma belongs to the number only when a digit follows.
        // Before A1 it separates.
        QTest::newRow("comma not before a digit") << "1,A1" << true << "n:1 , ref:A1";
        QTest::newRow("leading point") << ".5" << false << "n:0.5";
        QTest::newRow("exponent") << "1e5" << false << "n:1e+05";
        // No digit follows the e, so the number ends at 1 and the letter is read again as a name,
        // which may also mean column E.
        QTest::newRow("bare e") << "1e" << false << "n:1 name:E@E";
        QTest::newRow("e and sign") << "1e+" << false << "n:1 name:E@E op:+";
        QTest::newRow("signed exponent") << "2.5E-3" << false << "n:0.0025";
        // A number takes one point at most. The second point starts a new number, .3, with no
        // separator between them.
        QTest::newRow("second point") << "1.2.3" << false << "n:1.2 n:0.3";
        // Too small a number quietly becomes 0, whereas too large a one is an error, as
        // errors_data shows with 1e999.
        QTest::newRow("tiny") << "1e-400" << false << "n:0";
        QTest::newRow("doubled quotes") << "\"a\"\"b\"" << false << "t:a\"b";
        QTest::newRow("empty text") << "\"\"" << false << "t:";
        QTest::newRow("text keeps spaces") << "\" x\u00A0\"" << false << "t: x\u00A0";
        QTest::newRow("error literal lower case") << "#div/0!" << false << "e:#DIV/0!";
        QTest::newRow("n/a") << "#N/A" << false << "e:#N/A";
        // Error values need nothing between them; each ends at its own last character.
        QTest::newRow("every error") << "#REF!#NAME?#VALUE!#NUM!#CYCLE!#ERROR!" << false
                                     << "e:#REF! e:#NAME? e:#VALUE! e:#NUM! e:#CYCLE! e:#ERROR!";
        QTest::newRow("booleans") << "true True TRUE false" << false << "b:TRUE _ b:TRUE _ b:TRUE _ b:FALSE";
        // The bracket that follows decides: the same word without it is a boolean.
        QTest::newRow("boolean as function") << "TRUE(" << false << "fn:TRUE (";
        QTest::newRow("references") << "a1 $A$1 A$2 $b3" << false << "ref:A1 _ ref:$A$1 _ ref:A$2 _ ref:$B3";
        // Row 0, column XFE (right after XFD) and row 1048577 lie outside the sheet. Such words
        // become names and do not raise an error here.
        QTest::newRow("not references")
            << "A0 XFE1 A1048577" << false << "name:A0 _ name:XFE1 _ name:A1048577";
        QTest::newRow("column names") << "A:$C xfd" << false << "name:A@A : name:$C@$C _ name:XFD@XFD";
        QTest::newRow("plain name") << "foo_bar.baz" << false << "name:FOO_BAR.BAZ";
        QTest::newRow("underscore function") << "_x.y(" << false << "fn:_X.Y (";
        // The longer operator wins, so <> is one token. A space between < and > keeps them apart.
        QTest::newRow("comparisons") << "<><=>=< >" << false << "op:<> op:<= op:>= op:< _ op:>";
        QTest::newRow("operators") << "+-*/^&=%" << false << "op:+ op:- op:* op:/ op:^ op:& op:= op:%";
        // A run of ordinary and no-break spaces becomes a single space token.
        QTest::newRow("spaces run") << "1 \u00A0 2" << false << "n:1 _ n:2";
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("astral in text") << "\"\U0001F600\"" << false << "t:\U0001F600";
    }
    void tokens()
    {
        QFETCH(QString, body);
        QFETCH(bool, decimalComma);
        QFETCH(QString, tokens);
        QCOMPARE(describe(tokenize(codePoints(body), decimalComma)), tokens);
    }

    void positions_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("extents");
        // Each pair is start and end, with the end not included, so A1 is 0-2 and the space after
        // it 2-3.
        QTest::newRow("spaces between") << "A1 + 2"
                                        << "0-2 2-3 3-4 4-5 5-6";
        QTest::newRow("function") << "SUM(A1:B2)"
                                  << "0-3 3-4 4-6 6-7 7-9 9-10";
        QTest::newRow("two-character operators") << "1<=2<>3"
                                                 << "0-1 1-3 3-4 4-6 6-7";
        // The extent covers the source, quotes and doubled quote included: six characters for a
        // text whose value is the three characters a"b.
        QTest::newRow("text with doubled quote") << "\"a\"\"b\"&1"
                                                 << "0-6 6-7 7-8";
        // The emoji is two UTF-16 units but one code point, so the text with its quotes ends at 3,
        // not 4.
        QTest::newRow("astral character counts once") << "\"\U0001F600\"+1"
                                                      << "0-3 3-4 4-5";
        QTest::newRow("error literal") << "#N/A+1"
                                       << "0-4 4-5 5-6";
    }
    void positions()
    {
        QFETCH(QString, body);
        QFETCH(QString, extents);
        QStringList got;
        for (const Token &t : tokenize(codePoints(body), false))
            got << QStringLiteral("%1-%2").arg(t.start).arg(t.end);
        QCOMPARE(got.join(u' '), extents);
    }

    void errors_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("position");
        // The position is where the offending token starts, not where reading stopped.
        QTest::newRow("number too large") << "1+1e999"
                                          << "The number is too large" << 2;
        // The exponent has 20 digits, more than a 64-bit integer holds. It must still be reported
        // as too large and not wrap round to some smaller value.
        QTest::newRow("long exponent") << "2e99999999999999999999"
                                       << "The number is too large" << 0;
        QTest::newRow("open quote") << "1&\"abc"
                                    << "A text in quotes is not closed" << 2;
        // The two quotes after the a stand for one quote inside the text, so nothing closes it.
        // The position points back to the opening quote.
        QTest::newRow("open quote after doubled") << "\"a\"\""
                                                  << "A text in quotes is not closed" << 0;
        QTest::newRow("unknown error") << "#NULL!"
                                       << "Unknown error value" << 0;
        QTest::newRow("short error") << "1+#N/"
                                     << "Unknown error value" << 2;
        // Messages quote the word as it was typed, markers and lower case included, although
        // tokens carry capitals.
        QTest::newRow("function with marker") << "$SUM(1)"
                                              << "\"$SUM\" is not a function name" << 0;
        QTest::newRow("function with a marker inside") << "1+_a$(1)"
                                                       << "\"_a$\" is not a function name" << 2;
        // A marker is allowed only in a cell reference or a column name. Without it A1X would pass
        // as a plain name.
        QTest::newRow("marker in a name") << "1+$A1X"
                                          << "\"$A1X\" is not a reference" << 2;
        QTest::newRow("trailing marker") << "a$"
                                         << "\"a$\" is not a reference" << 0;
        // Only the ordinary and the no-break space count as spaces. Tabs, line feeds and the
        // narrow U+202F are refused.
        QTest::newRow("tab") << "1\t+2"
                             << "Unexpected \"\t\"" << 1;
        QTest::newRow("line feed") << "1+\n2"
                                   << "Unexpected \"\n\"" << 2;
        // A point needs a digit after it to join the number, so the number ends at 5 and the point
        // is left over at 1.
        QTest::newRow("lone point") << "5."
                                    << "Unexpected \".\"" << 1;
        QTest::newRow("exclamation") << "1!"
                                     << "Unexpected \"!\"" << 1;
        QTest::newRow("braces") << "{1}"
                                << "Unexpected \"{\"" << 0;
        QTest::newRow("at sign") << "@A1"
                                 << "Unexpected \"@\"" << 0;
        QTest::newRow("narrow space") << "1\u202F2"
                                      << "Unexpected \"\u202F\"" << 1;
        QTest::newRow("astral character") << "1+\U0001F600"
                                          << "Unexpected \"\U0001F600\"" << 2;
        // Three code points come before the tilde; counted in UTF-16 units it would stand at 4.
        QTest::newRow("position in code points") << "\"\U0001F600\"~"
                                                 << "Unexpected \"~\"" << 3;
    }
    void errors()
    {
        QFETCH(QString, body);
        QFETCH(QString, message);
        QFETCH(int, position);
        // QFAIL is reached only when tokenize returns without throwing; it ends the test with a
        // failure. Only a SyntaxError is caught, as any other exception is not an expected
        // outcome.
        try {
            tokenize(codePoints(body), false);
            QFAIL("no error");
        } catch (const SyntaxError &error) {
            QCOMPARE(error.message, message);
            QCOMPARE(error.position, position);
        }
    }

    // Every token covers the body from where the last one ended.
    void coversWithoutGaps()
    {
        // Mixes the cases where an extent is easy to get wrong: spaces, a two-character operator,
        // markers, a doubled quote, an exponent and an error value at the very end.
        const std::u32string body = codePoints(QStringLiteral("IF( A1>=$B$2 ; \"x\"\"y\" ; -1.5e3%)&#N/A"));
        const std::vector<Token> tokens = tokenize(body, false);
        std::int32_t at = 0;
        // at holds the end of the last token. Equal starts rule out gaps and overlaps, and a
        // positive length rules out empty tokens. The check after the loop makes sure no tail of
        // the body is left over.
        for (const Token &t : tokens) {
            QCOMPARE(t.start, at);
            QVERIFY(t.end > t.start);
            at = t.end;
        }
        QCOMPARE(at, std::int32_t(body.size()));
    }
};

VELM_TEST_GUILESS_MAIN(TokenizerTest)

#include "tst_tokenizer.moc"

} // namespace tst_tokenizer

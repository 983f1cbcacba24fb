/*
 * Checks the helpers behind formula editing, from splitting typed text into tokens to reading a
 * finished cell entry. Most tests come in pairs: a _data slot supplies rows and the slot of the
 * same name runs the helper on each of them. Structured results are often flattened into one
 * string, so a mismatch shows the whole result at once. In the hint and completion tests "none"
 * stands for an absent result.
 */
#include "tables/formulas/assist.h"
#include "tables/formulas/reference.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_assist {

using namespace velm::formulas;

namespace {

// Named after the decimal mark, the first member; rows whose decimalComma is true run with comma.
const Conventions point{U'.', U','};
const Conventions comma{U',', U'.'};

QString kindName(EditorToken::Kind kind)
{
    // Indexed by the enum's numeric value, so the order must follow EditorToken::Kind. A kind
    // added in the middle would shift the names after it, and one added at the end without a name
    // here would read past the array.
    static const char *names[] = {"ref",   "fn",  "name",  "text", "num",   "open",
                                  "close", "sep", "colon", "op",   "space", "other"};
    return QString::fromLatin1(names[int(kind)]);
}

// "kind:text@start-end", a reference with its region as [rows r1-r2 columns c1-c2].
QString describe(const std::vector<EditorToken> &tokens)
{
    QStringList out;
    for (const EditorToken &t : tokens) {
        QString item = kindName(t.kind);
        if (!t.text.isEmpty())
            item += u':' + t.text;
        // Other kinds are expected to carry a default region. If one does not, "[region]" appears
        // in the output, which no expected string contains, so the row fails.
        if (t.kind == EditorToken::Kind::reference)
            item += QStringLiteral("[%1-%2,%3-%4]")
                        .arg(t.region.firstRow)
                        .arg(t.region.lastRow)
                        .arg(t.region.firstColumn)
                        .arg(t.region.lastColumn);
        else if (t.region != Region{})
            item += QStringLiteral("[region]");
        out << item + QStringLiteral("@%1-%2").arg(t.start).arg(t.end);
    }
    return out.join(u' ');
}

// Counts UTF-16 units, as the token positions do.
int cursorIn(const QString &text, int cursor)
{
    return cursor < 0 ? int(text.size()) : cursor;
}

} // namespace

// Because this Q_OBJECT class is defined in a .cpp file, its moc output has to be included after
// it, inside the same namespace.
class TestAssist : public QObject {
    Q_OBJECT

private slots:
    // Positions are half-open offsets into the text as typed, while the token's own text is
    // normalised: "b3:a1" at 5-10 becomes A1:B3, upper-cased and with its corners ordered. Regions
    // count rows and columns from zero.
    void tokens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("decimalComma");
        QTest::addColumn<QString>("expected");
        QTest::newRow("call, reversed range, name")
            << "=SUM(b3:a1)+x" << true
            << "op@0-1 fn:SUM@1-4 open@4-5 ref:A1:B3[0-2,0-1]@5-10 close@10-11 op@11-12 name:X@12-13";
        // A colon joins a range only when a fitting end follows. Otherwise the reference stops
        // before it and the colon is a token of its own.
        QTest::newRow("colon with nothing after") << "=A1:" << true << "op@0-1 ref:A1[0-0,0-0]@1-3 colon@3-4";
        // A whole column is a region over all 1048576 rows of the sheet, hence the last row
        // 1048575.
        QTest::newRow("column range") << "=A:C" << true << "op@0-1 ref:A:C[0-1048575,0-2]@1-4";
        QTest::newRow("reversed column range") << "=c:a" << true << "op@0-1 ref:A:C[0-1048575,0-2]@1-4";
        QTest::newRow("letters alone are a name") << "=A" << true << "op@0-1 name:A@1-2";
        QTest::newRow("range end that is no cell")
            << "=A1:B" << true << "op@0-1 ref:A1[0-0,0-0]@1-3 colon@3-4 name:B@4-5";
        QTest::newRow("marks dropped from the text") << "=$b$2" << true << "op@0-1 ref:B2[1-1,1-1]@1-5";
        // The A1 swallowed by the open quote must not come out as a reference.
        QTest::newRow("unclosed text runs to the end") << "=\"ab)+A1" << true << "op@0-1 text@1-8";
        QTest::newRow("doubled quote stays inside")
            << "=\"a\"\"b\"&c1" << true << "op@0-1 text@1-7 op@7-8 ref:C1[0-0,2-2]@8-10";
        // The emoji is a surrogate pair in UTF-16 and takes offsets 1 to 3, so the plus is at 3
        // and A1 starts at 4.
        QTest::newRow("outside the basic plane counts two")
            << QString::fromUtf8("=\xF0\x9F\x98\x80+A1") << true
            << "op@0-1 other@1-3 op@3-4 ref:A1[0-0,0-0]@4-6";
        QTest::newRow("decimal comma number") << "=1,5+2" << true << "op@0-1 num@1-4 op@4-5 num@5-6";
        QTest::newRow("comma separates under point") << "=1,5" << false << "op@0-1 num@1-2 sep@2-3 num@3-4";
        // "1e+5" is one number, but in "2e" no digit follows the e, so the number ends at 7 and
        // the letter becomes a name.
        QTest::newRow("exponent needs a digit")
            << "=1e+5 2e" << true << "op@0-1 num@1-5 space@5-6 num@6-7 name:E@7-8";
        // The no-break space and the ordinary space merge into one token, 1-3.
        QTest::newRow("point then digit, spaces")
            << QString::fromUtf8("=\xC2\xA0 .5") << true << "op@0-1 space@1-3 num@3-5";
        QTest::newRow("two-character operators are two tokens")
            << "=a<=b;" << true << "op@0-1 name:A@1-2 op@2-3 op@3-4 name:B@4-5 sep@5-6";
        QTest::newRow("lower-case function") << "=sum(" << true << "op@0-1 fn:SUM@1-4 open@4-5";
        QTest::newRow("other characters") << "=!#" << true << "op@0-1 other@1-2 other@2-3";
        QTest::newRow("empty") << "" << true << "";
    }
    void tokens()
    {
        QFETCH(QString, text);
        QFETCH(bool, decimalComma);
        QFETCH(QString, expected);
        QCOMPARE(describe(editorTokens(text, decimalComma)), expected);
    }

    // Colours are handed out by first appearance: A1 takes 0, B2 takes 1, and the second A1 gets 0
    // again.
    void highlights_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // start+length:colour
        QTest::newRow("repeat keeps its colour") << "=A1+B2+A1"
                                                 << "1+2:0 4+2:1 7+2:0";
        // Case and "$" are ignored when references are compared, but the length covers what was
        // typed: "$A$1" is 4 long.
        QTest::newRow("marks do not make a new reference") << "=a1+$A$1"
                                                           << "1+2:0 4+4:0";
        // There are eight colours, so A9 starts over at 0 and shares it with A1, whose repeat at
        // the end is 0 as well.
        QTest::newRow("ninth reference wraps round")
            << "=A1+A2+A3+A4+A5+A6+A7+A8+A9+A1"
            << "1+2:0 4+2:1 7+2:2 10+2:3 13+2:4 16+2:5 19+2:6 22+2:7 25+2:0 28+2:0";
        QTest::newRow("ranges") << "=SUM(A1:B2;C:C)"
                                << "5+5:0 11+3:1";
        // A reference inside quoted text is not highlighted.
        QTest::newRow("none") << "=1+\"A1\""
                              << "";
    }
    void highlights()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QStringList out;
        for (const ReferenceHighlight &h : referenceHighlights(text))
            out << QStringLiteral("%1+%2:%3").arg(h.start).arg(h.length).arg(h.colour);
        QCOMPARE(out.join(u' '), expected);
    }

    // The argument index counts from zero: "=LEFT(A1," has passed one separator, so it is 1.
    void hints_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor"); // -1: at the end
        QTest::addColumn<bool>("decimalComma");
        QTest::addColumn<QString>("expected"); // name#index and the signature, the current item in « »
        QTest::newRow("second argument") << "=LEFT(A1," << -1 << false << "LEFT#1 LEFT(text, «[num_chars]»)";
        // The signature is written with the separator that the conventions call for, here a
        // semicolon.
        QTest::newRow("semicolons under decimal comma")
            << "=LEFT(A1;" << -1 << true << "LEFT#1 LEFT(text; «[num_chars]»)";
        // The index goes on counting, here to 3, while the highlight rests on the item that stands
        // for all further arguments.
        QTest::newRow("variadic tail")
            << "=SUM(1,2,3," << -1 << false << "SUM#3 SUM(number1, [number2], «…»)";
        QTest::newRow("unknown function") << "=FOO(" << -1 << false << "none";
        // The bare parenthesis is no named call, so the hint stays with IF. The comma after B1
        // belongs to that parenthesis and is not counted, which keeps the index at 1.
        QTest::newRow("innermost named call")
            << "=IF(A1,(B1," << -1 << false << "IF#1 IF(logical_test, «value_if_true», [value_if_false])";
        // Index 2 lies beyond LEFT's two arguments: the hint is still given, but nothing in it is
        // highlighted.
        QTest::newRow("beyond a fixed function")
            << "=LEFT(A1,2,3" << -1 << false << "LEFT#2 LEFT(text, [num_chars])";
        QTest::newRow("closed call") << "=SUM(A1)" << -1 << false << "none";
        QTest::newRow("nested call") << "=SUM(LEFT(A1" << -1 << false << "LEFT#0 LEFT(«text», [num_chars])";
        // Cursor 6 is right after the opening parenthesis, so the comma further on does not count.
        QTest::newRow("cursor in the middle")
            << "=LEFT(A1,2)" << 6 << false << "LEFT#0 LEFT(«text», [num_chars])";
        QTest::newRow("no arguments") << "=PI(" << -1 << false << "PI#0 PI()";
        QTest::newRow("space before the parenthesis") << "=SUM (1" << -1 << false << "none";
        QTest::newRow("before any call") << "=SUM(1" << 2 << false << "none";
    }
    void hints()
    {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(bool, decimalComma);
        QFETCH(QString, expected);
        const auto hint = argumentHint(text, cursorIn(text, cursor), decimalComma ? comma : point);
        if (!hint) {
            QCOMPARE(QStringLiteral("none"), expected);
            return;
        }
        QString signature = hint->signature;
        if (hint->highlighted) {
            // The closing mark goes in first, because inserting the opening one would shift every
            // position after it by one.
            signature.insert(hint->highlightStart + hint->highlightLength, QStringLiteral("»"));
            signature.insert(hint->highlightStart, QStringLiteral("«"));
        }
        QCOMPARE(QStringLiteral("%1#%2 %3").arg(hint->name).arg(hint->argumentIndex).arg(signature),
                 expected);
    }

    void completions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("expected"); // start+length:names
        QTest::newRow("prefix") << "=SU" << -1 << "1+2:SUM,SUMIF";
        // Letters that directly follow a digit are not taken as the start of a function name.
        QTest::newRow("after a number") << "=2SU" << -1 << "none";
        QTest::newRow("lower case") << "=su" << -1 << "1+2:SUM,SUMIF";
        // A complete name is still offered, together with the longer names that begin with it.
        QTest::newRow("whole name is still a name") << "=SUM" << -1 << "1+3:SUM,SUMIF";
        // The cursor is right after SUM and a parenthesis follows. A known function called like
        // this needs no completion, while the unknown COUNTB in the next row still gets a
        // suggestion.
        QTest::newRow("known call") << "=SUM(" << 4 << "none";
        QTest::newRow("unknown call") << "=COUNTB(A1)" << 7 << "1+6:COUNTBLANK";
        QTest::newRow("after an operator")
            << "=1+co" << -1 << "3+2:CONCAT,CONCATENATE,COUNT,COUNTA,COUNTBLANK,COUNTIF";
        QTest::newRow("after a separator and space") << "=SUM(1, le" << -1 << "8+2:LEFT,LEN";
        // The cursor stands between U and M; a name is completed only from its end.
        QTest::newRow("cursor inside the word") << "=SUM" << 3 << "none";
        QTest::newRow("no candidate") << "=QQ" << -1 << "none";
        QTest::newRow("reference is no name") << "=SU1" << -1 << "none";
        QTest::newRow("underscore start") << "=_S" << -1 << "none";
    }
    void completions()
    {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(QString, expected);
        const auto completion = functionCompletion(text, cursorIn(text, cursor));
        const QString got = completion ? QStringLiteral("%1+%2:%3")
                                             .arg(completion->start)
                                             .arg(completion->length)
                                             .arg(completion->names.join(u','))
                                       : QStringLiteral("none");
        QCOMPARE(got, expected);
    }

    // A parenthesis is added only when none follows the name, and either way the cursor lands just
    // behind it: 5 in "=SUM(A1)", 7 in "=1+SUM(".
    void completeName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("cursor");
        QTest::newRow("parenthesis already there") << "=SU(A1)" << 1 << 2 << "=SUM(A1)" << 5;
        QTest::newRow("parenthesis added") << "=1+SU" << 3 << 2 << "=1+SUM(" << 7;
        // Start 1 plus length 50 runs far past the three characters, so the replacement stops at
        // the end of the text.
        QTest::newRow("span past the end is clamped") << "=SU" << 1 << 50 << "=SUM(" << 5;
    }
    void completeName()
    {
        QFETCH(QString, text);
        QFETCH(int, start);
        QFETCH(int, length);
        QFETCH(QString, expected);
        QFETCH(int, cursor);
        const EditedText edited = completeFunctionName(QStringLiteral("SUM"), TextSpan{start, length}, text);
        QCOMPARE(edited.text, expected);
        QCOMPARE(edited.cursor, cursor);
    }

    void pickReferences()
    {
        // Clicking cell after cell swaps the reference instead of piling them up.
        const InsertedReference first =
            insertReferenceText(QStringLiteral("B2"), QStringLiteral("="), {1, 0}, {});
        QCOMPARE(first.text, QStringLiteral("=B2"));
        // The first result's span is handed back as the previous pick. It ends at 3, exactly where
        // the cursor is, so B2 is replaced and the text does not grow to "=B2C3".
        const InsertedReference second = insertReferenceText(QStringLiteral("C3"), first.text, {3, 0},
                                                             TextSpan{first.start, first.length});
        QCOMPARE(second.text, QStringLiteral("=C3"));
        QCOMPARE(second.start, 1);
        QCOMPARE(second.length, 2);
    }

    void insertReference_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("pickStart"); // -1: no previous pick
        QTest::addColumn<int>("pickLength");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("insertedAt");
        // Even without a previous pick, a reference that ends at the cursor is replaced, since
        // "=A1D4" would make no sense.
        QTest::newRow("reference before the cursor") << "=A1" << 3 << 0 << -1 << 0 << "=D4" << 1;
        // The selection covers A1 and takes precedence; the pick over B1 is left alone.
        QTest::newRow("selection replaced") << "=A1+B1" << 1 << 2 << 4 << 2 << "=D4+B1" << 1;
        // The pick ends at 3 but the cursor is at 4, behind the plus, so the pick is over and D4
        // is added after it.
        QTest::newRow("pick no longer at the cursor") << "=A1+" << 4 << 0 << 1 << 2 << "=A1+D4" << 4;
        // A pick reaching to 10 cannot belong to a text of three characters and is ignored.
        QTest::newRow("pick past the text") << "=1+" << 3 << 0 << 1 << 9 << "=1+D4" << 3;
        QTest::newRow("name before the cursor stays") << "=X" << 2 << 0 << -1 << 0 << "=XD4" << 2;
        // Start 9 is pulled back to 2, the end of the text.
        QTest::newRow("selection clamped") << "=1" << 9 << 4 << -1 << 0 << "=1D4" << 2;
        // The range runs from 5 to the cursor at 10 and goes as a unit, not just its last cell B2.
        QTest::newRow("range replaced whole") << "=SUM(A1:B2" << 10 << 0 << -1 << 0 << "=SUM(D4" << 5;
    }
    void insertReference()
    {
        QFETCH(QString, text);
        QFETCH(int, start);
        QFETCH(int, length);
        QFETCH(int, pickStart);
        QFETCH(int, pickLength);
        QFETCH(QString, expected);
        QFETCH(int, insertedAt);
        // An empty optional tells insertReferenceText that no earlier pick exists.
        const auto pick = pickStart < 0 ? std::nullopt : std::optional(TextSpan{pickStart, pickLength});
        const InsertedReference out = insertReferenceText(QStringLiteral("D4"), text, {start, length}, pick);
        QCOMPARE(out.text, expected);
        QCOMPARE(out.start, insertedAt);
        QCOMPARE(out.length, 2);
    }

    // The marks go round in a fixed order: both, row only, column only, none. Both ends of a range
    // change together.
    void cycleMarks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("range") << "=SUM(A1:B2)" << 7
                               << QStringList{"$A$1:$B$2", "A$1:B$2", "$A1:$B2", "A1:B2"};
        QTest::newRow("cell at its end") << "=B3" << 3 << QStringList{"$B$3", "B$3", "$B3", "B3"};
        // Without rows there are only two states, and the letters keep the case they were typed
        // in.
        QTest::newRow("column range") << "=SUM(a:c)" << 5 << QStringList{"$a:$c", "a:c"};
    }
    void cycleMarks()
    {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(QStringList, steps);
        for (const QString &step : steps) {
            const auto replacement = cycleAbsolute(text, cursor);
            QVERIFY(replacement);
            // Each step works on the text left by the one before while the cursor stays put, so
            // the rows need a cursor that still touches the reference as it grows and shrinks.
            text.replace(replacement->start, replacement->length, replacement->text);
            QCOMPARE(replacement->text, step);
        }
    }

    void cycleWithoutReference()
    {
        // Cursor 3 is inside SUM; the A1 further along must not be picked up.
        QVERIFY(!cycleAbsolute(QStringLiteral("=SUM(1)+A1"), 3));
        QVERIFY(!cycleAbsolute(QString(), 0));
    }

    // Region's members are first row, first column, last row, last column, counted from zero: {2,
    // 1, 2, 1} is B3.
    void regions_data()
    {
        QTest::addColumn<Region>("region");
        QTest::addColumn<QString>("expected");
        QTest::newRow("cell") << Region{2, 1, 2, 1} << "B3";
        QTest::newRow("range, corners ordered") << Region{6, 3, 2, 1} << "B3:D7";
        QTest::newRow("whole column") << Region{0, 0, 1048575, 0} << "A:A";
        QTest::newRow("columns") << Region{0, 2, 1048575, 0} << "A:C";
        // Picking the row of the edited cell takes only the cells to its left, so the formula does
        // not include itself: editing column index 3 gives A to C.
        QTest::newRow("row pick left of edited cell") << rowPickRegion(1, 1, 3, 6) << "A2:C2";
        QTest::newRow("row pick other row") << rowPickRegion(0, 1, 3, 6) << "A1:F1";
        // Nothing lies left of the first column, so the whole row is taken, edited cell included.
        QTest::newRow("row pick in first column") << rowPickRegion(1, 1, 0, 6) << "A2:F2";
        // With zero columns the result falls back to the first cell of the row.
        QTest::newRow("row pick of an empty table") << rowPickRegion(4, 1, 3, 0) << "A5";
        // Within the edited column the pick runs from below the one header row to just above the
        // edited cell: row indices 1 to 4, written C2:C5.
        QTest::newRow("column pick above edited cell") << columnPickRegion(2, 5, 2, 1) << "C2:C5";
        QTest::newRow("column pick other column") << columnPickRegion(1, 5, 2, 1) << "B:B";
        // The edited cell comes directly after the header, leaving no rows between them, so the
        // whole column is taken.
        QTest::newRow("column pick below header") << columnPickRegion(2, 1, 2, 1) << "C:C";
    }
    void regions()
    {
        QFETCH(Region, region);
        QFETCH(QString, expected);
        QCOMPARE(regionText(region), expected);
    }

    // The kind is compared as the enum's number. In these rows 0 goes with formulas, 1 with
    // nothing to store, 2 with plain text and 3 with an entry that is too long.
    void entries_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("decimalComma");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("stored");
        QTest::newRow("formula trimmed") << " \t=1+1  " << false << 0 << "=1+1";
        QTest::newRow("lone equals") << " = " << false << 1 << "";
        QTest::newRow("empty") << "" << false << 1 << "";
        // The literal is split because a hex escape takes every hex digit that follows: the "a" of
        // "abc" would otherwise be read as part of it. The controls row below is split for the
        // same reason.
        QTest::newRow("zero-width and no-break spaces trimmed") << QString::fromUtf8("\xE2\x80\x8B\xC2\xA0"
                                                                                     "abc")
                                                                << false << 2 << "abc";
        QTest::newRow("text") << "abc" << false << 2 << "abc";
        QTest::newRow("line break becomes a space") << "=1+\n2" << false << 0 << "=1+ 2";
        QTest::newRow("controls dropped") << QString::fromUtf8("a\x01\x7f"
                                                               "b\xC2\x85")
                                          << false << 2 << "ab";
        // The stored form uses a point whatever the user typed, so it does not depend on the
        // conventions.
        QTest::newRow("decimal comma stored with a point") << "=1,5" << true << 0 << "=1.5";
        // The limit is inclusive and counts the equals sign: 1 + 1999 characters pass, and one
        // more gives kind 3 with no text stored.
        QTest::newRow("2000 characters")
            << "=" + QString(1999, u'1') << false << 0 << "=" + QString(1999, u'1');
        QTest::newRow("2001 characters") << "=" + QString(2000, u'1') << false << 3 << "";
    }
    void entries()
    {
        QFETCH(QString, text);
        QFETCH(bool, decimalComma);
        QFETCH(int, kind);
        QFETCH(QString, stored);
        const CellEntry entry = readCellEntry(text, decimalComma ? comma : point);
        QCOMPARE(int(entry.kind), kind);
        QCOMPARE(entry.text, stored);
    }

    void autoSum()
    {
        // The order of the list is part of the check.
        QCOMPARE(autoSumFunctions(), (QStringList{"SUM", "AVERAGE", "COUNT", "MIN", "MAX"}));
        QVERIFY(beginsWithEquals(QStringLiteral("=x")));
        // Leading blanks are not skipped here, whereas readCellEntry trims them before deciding
        // what the entry is.
        QVERIFY(!beginsWithEquals(QStringLiteral(" =x")));
    }
};

VELM_TEST_GUILESS_MAIN(TestAssist)

#include "tst_assist.moc"

} // namespace tst_assist

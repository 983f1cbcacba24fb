/*
 * Checks how column and cell references turn into text and back, with rows and columns counted
 * from 0 in the code and from 1 in the text. Tables of hand-picked cases pin the limits, and two
 * tests print openpyxl's answers from a Python script and compare them line by line with the
 * results here. Those two tests return early when runPython gives no result. The data slots feed
 * the slots of the same name, which fetch the columns by name.
 */
#include "tables/formulas/reference.h"

#include "pythonoracle.h"
#include "tables/formulas/codepoints.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>

namespace tst_references {

using namespace velm::formulas;

namespace {

// The parsers are handed UTF-32 code points, so each QString text goes through here first.
std::u32string cp(const QString &text)
{
    return codePoints(text);
}

} // namespace

class ReferencesTest : public QObject {
    Q_OBJECT

private slots:
    // The names have no zero digit, so each extra letter starts anew at A: 25 is Z, 26 is AA, 701
    // is ZZ and 702 is AAA. XFD is 24*676 + 6*26 + 4 = 16384 counted from 1, hence column 16383.
    void columnNames_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("name");
        QTest::newRow("0") << 0 << QStringLiteral("A");
        QTest::newRow("25") << 25 << QStringLiteral("Z");
        QTest::newRow("26") << 26 << QStringLiteral("AA");
        QTest::newRow("51") << 51 << QStringLiteral("AZ");
        QTest::newRow("52") << 52 << QStringLiteral("BA");
        QTest::newRow("701") << 701 << QStringLiteral("ZZ");
        QTest::newRow("702") << 702 << QStringLiteral("AAA");
        QTest::newRow("16383") << 16383 << QStringLiteral("XFD");
        // A negative column yields an empty name, not an error.
        QTest::newRow("negative") << -1 << QString();
    }
    void columnNames()
    {
        QFETCH(int, column);
        QFETCH(QString, name);
        QCOMPARE(columnName(column), name);
    }

    // Every column both ways against openpyxl's letter conversion.
    void columnsAgainstOpenpyxl()
    {
        // openpyxl counts columns from 1, so the range runs to 16384 inclusive. Each output line
        // holds the letters and the number read back from their lower-case form, for example "AB
        // 28".
        const QString script =
            QStringLiteral("from openpyxl.utils import get_column_letter, column_index_from_string\n"
                           "for i in range(1, 16385):\n"
                           "    letters = get_column_letter(i)\n"
                           "    print(letters, column_index_from_string(letters.lower()))\n");
        const auto lines = runPython(script, {});
        if (!lines)
            return;
        // The loop indexes lines by column up to columnLimit, so a short answer has to fail here
        // before at() runs past the end.
        QCOMPARE(lines->size(), columnLimit);
        // For column 27 the line is "AB 28": the name must be AB, "ab" must read as 27 without the
        // marker, and "$AB" must read as absolute and print as "$AB" again.
        for (int column = 0; column < columnLimit; ++column) {
            const QStringList parts = lines->at(column).split(u' ');
            QCOMPARE(columnName(column), parts.at(0));
            const ColumnRef read = parseColumnRef(cp(parts.at(0).toLower()));
            QCOMPARE(read.column + 1, parts.at(1).toInt());
            QVERIFY(!read.absolute);
            const ColumnRef fixed = parseColumnRef(cp(u'$' + parts.at(0)));
            QCOMPARE(fixed, (ColumnRef{column, true}));
            QCOMPARE(fixed.text(), u'$' + parts.at(0));
        }
    }

    // Reference texts near and beyond every limit, read by openpyxl's coordinate reader and held
    // to the address space of tables.
    void cellReferencesAgainstOpenpyxl()
    {
        // Eight letter parts, nine row parts and six marker forms give 432 texts, and the random
        // loop below adds 2000. Empty parts are included on purpose, so some texts are only
        // letters, only digits, only markers or nothing at all.
        QStringList texts;
        const QStringList letters = {
            QStringLiteral("A"),   QStringLiteral("z"),   QStringLiteral("Aa"),   QStringLiteral("xfd"),
            QStringLiteral("XFE"), QStringLiteral("ZZZ"), QStringLiteral("AAAA"), QString()};
        const QStringList rows = {
            QStringLiteral("1"),        QStringLiteral("01"),      QStringLiteral("0"),
            QStringLiteral("1048576"),  QStringLiteral("1048577"), QStringLiteral("0000001"),
            QStringLiteral("00000001"), QStringLiteral("9999999"), QString()};
        for (const QString &l : letters) {
            for (const QString &r : rows) {
                for (const QString &form :
                     {QStringLiteral("%1%2"), QStringLiteral("$%1%2"), QStringLiteral("%1$%2"),
                      QStringLiteral("$%1$%2"), QStringLiteral("$$%1%2"), QStringLiteral("%1%2$")})
                    texts << form.arg(l, r);
            }
        }
        // The fixed seed makes each run test the same texts, so a failure can be repeated.
        QRandomGenerator random(39);
        for (int i = 0; i < 2000; ++i) {
            // Drawing 200 past the limit makes about 24 of the 2000 columns fall beyond XFD, which
            // both readers must refuse. The row gets 1 added because it is written as text, where
            // rows start at 1.
            const int column = int(random.bounded(columnLimit + 200));
            const int row = int(random.bounded(rowLimit + 200)) + 1;
            texts << columnName(column) + QString::number(row);
        }
        // Prints "row column columnAbsolute rowAbsolute" for an accepted text and "-" for a
        // refused one, so "$A$1" gives "0 0 1 1". openpyxl accepts more than a table holds, so the
        // script adds the limits itself: column, row, at most seven digits and ASCII digits. That
        // makes "A0000001" valid and "A00000001" not. Splitting on the newline gives an empty text
        // its own answer, which keeps the output matched to the input by position.
        const QString script = QStringLiteral(
            "import sys\n"
            "from openpyxl.utils.cell import coordinate_from_string, column_index_from_string\n"
            "for line in sys.stdin.read()[:-1].split('\\n'):\n"
            "    try:\n"
            "        letters, row = coordinate_from_string(line)\n"
            "        column = column_index_from_string(letters)\n"
            "        digits = line.lstrip('$').lstrip('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz')"
            ".lstrip('$')\n"
            "        ok = column <= 16384 and row <= 1048576 and len(digits) <= 7 and digits.isascii()\n"
            "        print('%d %d %d %d' % (row - 1, column - 1, line.startswith('$'), '$' in line[1:])"
            " if ok else '-')\n"
            "    except Exception:\n"
            "        print('-')\n");
        const auto lines = runPython(script, texts);
        if (!lines)
            return;
        QCOMPARE(lines->size(), texts.size());
        // The string built here must have the same field order as the script's output, with the
        // column marker before the row marker.
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const std::optional<CellRef> read = parseCellRef(cp(texts.at(i)));
            const QString got = read ? QStringLiteral("%1 %2 %3 %4")
                                           .arg(read->row)
                                           .arg(read->column)
                                           .arg(int(read->columnAbsolute))
                                           .arg(int(read->rowAbsolute))
                                     : QStringLiteral("-");
            QVERIFY2(got == lines->at(i), qPrintable(texts.at(i) + QStringLiteral(": ") + got +
                                                     QStringLiteral(" vs ") + lines->at(i)));
        }
    }

    // Invalid cases still need a value in each column; their zeros are fillers that cellRefs never
    // fetches.
    void cellRefs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("columnAbsolute");
        QTest::addColumn<bool>("rowAbsolute");
        QTest::newRow("last cell") << QStringLiteral("XFD1048576") << true << 1048575 << 16383 << false
                                   << false;
        QTest::newRow("lower case") << QStringLiteral("xfd1") << true << 0 << 16383 << false << false;
        QTest::newRow("absolute, leading zero") << QStringLiteral("$a$01") << true << 0 << 0 << true << true;
        QTest::newRow("row zero") << QStringLiteral("A0") << false << 0 << 0 << false << false;
        QTest::newRow("past XFD") << QStringLiteral("XFE1") << false << 0 << 0 << false << false;
        QTest::newRow("past last row") << QStringLiteral("A1048577") << false << 0 << 0 << false << false;
        QTest::newRow("eight digits") << QStringLiteral("A12345678") << false << 0 << 0 << false << false;
        QTest::newRow("two markers") << QStringLiteral("$$A1") << false << 0 << 0 << false << false;
        QTest::newRow("trailing marker") << QStringLiteral("A1$") << false << 0 << 0 << false << false;
        QTest::newRow("doubled row marker") << QStringLiteral("A$$1") << false << 0 << 0 << false << false;
        QTest::newRow("four letters") << QStringLiteral("AAAA1") << false << 0 << 0 << false << false;
        QTest::newRow("letter after digits") << QStringLiteral("A1B") << false << 0 << 0 << false << false;
        QTest::newRow("empty") << QString() << false << 0 << 0 << false << false;
        // U+FF11 is a digit in Unicode but not in ASCII, so a reader that accepted any Unicode
        // digit would fail here.
        QTest::newRow("full-width digit") << QStringLiteral("A\uFF11") << false << 0 << 0 << false << false;
    }
    void cellRefs()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const std::optional<CellRef> read = parseCellRef(cp(text));
        QCOMPARE(bool(read), valid);
        if (!valid)
            return;
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(bool, columnAbsolute);
        QFETCH(bool, rowAbsolute);
        // CellRef takes rowAbsolute before columnAbsolute, the reverse of the data columns. Both
        // are bool, so swapping them would compile and show up only in cases where the two differ.
        QCOMPARE(*read, (CellRef{row, column, rowAbsolute, columnAbsolute}));
        // Printing gives upper case and drops leading zeros: "$a$01" is expected back as "$A$1".
        QCOMPARE(read->text(), text.toUpper().replace(QStringLiteral("$01"), QStringLiteral("$1")));
    }

    // A refused text is reported as column -1 in a plain ColumnRef, not as an empty optional as
    // with cells.
    void columnRefs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("absolute");
        QTest::newRow("absolute c") << QStringLiteral("$c") << 2 << true;
        QTest::newRow("XFD") << QStringLiteral("XFD") << 16383 << false;
        QTest::newRow("past XFD") << QStringLiteral("XFE") << -1 << false;
        // The marker is still recorded when the letters are refused, so absolute says nothing
        // about validity; column has to be tested for that.
        QTest::newRow("absolute past XFD") << QStringLiteral("$XFE") << -1 << true;
        QTest::newRow("four letters") << QStringLiteral("ABCD") << -1 << false;
        QTest::newRow("digit") << QStringLiteral("A1") << -1 << false;
        QTest::newRow("marker alone") << QStringLiteral("$") << -1 << false;
        QTest::newRow("empty") << QString() << -1 << false;
    }
    void columnRefs()
    {
        QFETCH(QString, text);
        QFETCH(int, column);
        QFETCH(bool, absolute);
        QCOMPARE(parseColumnRef(cp(text)), (ColumnRef{column, absolute}));
    }

    // Row comes before column in both cellName and CellRef: (9, 27) is row 10, column AB. The two
    // mixed cases tell the flags apart, since true in third place puts the marker on the row,
    // "B$3".
    void texts()
    {
        QCOMPARE(cellName(0, 0), QStringLiteral("A1"));
        QCOMPARE(cellName(9, 27), QStringLiteral("AB10"));
        QCOMPARE((CellRef{2, 1, true, false}).text(), QStringLiteral("B$3"));
        QCOMPARE((CellRef{2, 1, false, true}).text(), QStringLiteral("$B3"));
        QCOMPARE((ColumnRef{27, false}).text(), QStringLiteral("AB"));
    }
};

// The Q_OBJECT class is defined in this source file, so moc's output for it has to be included
// here, after the class.
VELM_TEST_GUILESS_MAIN(ReferencesTest)

#include "tst_references.moc"

} // namespace tst_references

// The formula bar's explanation of the error a cell shows, for every kind of error, in tables
// held whole and in bands: the text a computation of the whole table gives.
#include "tablefixture.h"

#include "tables/formulas/tablejson.h"
#include "tables/formulas/value.h"
#include "tests/testmain.h"

#include <QLabel>

namespace tst_tablestatus {

using namespace tablefixture;
using velm::formulas::ErrorCode;
using velm::formulas::FormulaError;

namespace {

// Twelve rows, A holding 1 to 12 but for a 0 in A10, with formulas in B.
QString longTable(const QString &b2, const QString &b11)
{
    QStringList rows;
    for (int r = 0; r < 12; ++r) {
        const QString a = r == 9 ? QStringLiteral("0") : QString::number(r + 1);
        rows << a + u'|' + (r == 1 ? b2 : r == 10 ? b11 : QStringLiteral("x"));
    }
    return rows.join(QStringLiteral(" / "));
}

} // namespace

class TestTableStatus : public QObject {
    Q_OBJECT

private slots:
    void messageIsTheWholeTablesReading_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<int>("bandRows"); // 0: the table is held whole
        QTest::addColumn<int>("row");      // across the whole table
        QTest::addColumn<int>("column");   // of the text table
        QTest::addColumn<int>("index");    // in the stored row
        QTest::addColumn<int>("code");     // of the error explained

        const auto add = [](const char *tag, const QString &notation, int bandRows, int row, int column,
                            int index, ErrorCode code) {
            QTest::newRow(tag) << notation << bandRows << row << column << index << int(code);
        };
        add("division by zero", "0|=1/A1~#DIV/0!", 0, 0, 1, 1, ErrorCode::divZero);
        add("reference lost", "1|=#REF!+A1~#REF!", 0, 0, 1, 1, ErrorCode::ref);
        add("unknown function", "1|=NOSUCH(A1)~#NAME?", 0, 0, 1, 1, ErrorCode::name);
        add("text where a number goes", "word|=A1*2~#VALUE!", 0, 0, 1, 1, ErrorCode::value);
        add("number out of range", "-4|=SQRT(A1)~#NUM!", 0, 0, 1, 1, ErrorCode::num);
        add("not available", "1|=#N/A+A1~#N/A", 0, 0, 1, 1, ErrorCode::na);
        add("cells reading each other", "=B1~#CYCLE!|=A1~#CYCLE!", 0, 0, 1, 1, ErrorCode::cycle);
        add("formula that does not parse", "1|=A1+*2~#ERROR!", 0, 0, 1, 1, ErrorCode::error);
        // A shown error other than the computed one, so that a cell left unread shows in the message.
        add("error from the cell read", "5|=1/(A1-5)~#DIV/0!|=B1+1~#REF!", 0, 0, 2, 2, ErrorCode::divZero);
        add("error from a range read", "1 / =SQRT(-1)~#NUM! / =SUM(A1:A2)~#NUM!", 0, 2, 0, 0, ErrorCode::num);
        add("error from a grown range", "1|2 / 1|=1/0~#DIV/0! / =SUMIF(A1:A2,\">0\",B1)~#REF!|x", 0, 2, 0, 0,
            ErrorCode::divZero);
        add("shown error computed away", "2|=1/A1~#DIV/0!", 0, 0, 1, 1, ErrorCode::divZero);
        add("shown error computed as another", "0|=1/A1~#REF!", 0, 0, 1, 1, ErrorCode::divZero);
        add("column read whole", "1|=SUM(A:A)~#VALUE! / =1/0~#DIV/0!|", 0, 0, 1, 1, ErrorCode::divZero);
        add("merged cells", "{2x1}wide|=1/A2~#DIV/0! / 0|1|2", 0, 0, 2, 1, ErrorCode::divZero);
        add("reading a merged cell's covered position", "{2x1}0|=1/B1~#DIV/0! / 1|2|3", 0, 0, 2, 1,
            ErrorCode::divZero);
        add("merged down", "{1x2}0|=1/A2~#DIV/0! / =1/A1~#DIV/0!", 0, 1, 1, 0, ErrorCode::divZero);
        add("short row", "0|1|=1/A1~#DIV/0! / =C1+1~#DIV/0!", 0, 1, 0, 0, ErrorCode::divZero);
        add("banded, reading a later band", longTable("=1/A10~#DIV/0!", "x"), 4, 1, 1, 1, ErrorCode::divZero);
        add("banded, through an earlier band", longTable("=1/A10~#DIV/0!", "=B2*2~#REF!"), 4, 10, 1, 1,
            ErrorCode::divZero);
        add("banded, over the bands", longTable("x", "=SQRT(A1-SUM(A1:A12))~#NUM!"), 4, 10, 1, 1,
            ErrorCode::num);
    }
    void messageIsTheWholeTablesReading()
    {
        QFETCH(QString, notation);
        QFETCH(int, bandRows);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, index);
        QFETCH(int, code);
        const Banding banding(bandRows, bandRows > 0 ? 8 : 1000000);
        Shown shown(notation);
        const velm::editor::BandedTable whole(shown.table());
        QCOMPARE(whole.isBanded(), bandRows > 0);
        const auto [band, bandRow] = whole.locate(row);
        QVERIFY(band);

        // What the whole table's reading and computation say of the cell.
        const QJsonObject json = velm::editor::tableToBlock(whole.first()).node.toObject();
        const velm::formulas::TableGrid grid = velm::formulas::tableGrid(json);
        const auto stored = velm::formulas::storedError(grid.at(size_t(row)).at(size_t(index)));
        QVERIFY(stored);
        FormulaError error{*stored, QString()};
        if (const auto computed = velm::formulas::cellResult(json, row, index, point))
            error = *computed;
        QCOMPARE(int(error.code), code);
        const QString expected = velm::formulas::errorMessage(error);

        QCOMPARE(shown.tables().cellStatusText(band, bandRow, column), std::optional<QString>(expected));
        // And the bar shows it with the cursor there.
        shown.editor.setTextCursor(band->cellAt(bandRow, column).firstCursorPosition());
        shown.settle();
        QCOMPARE(shown.tables().bar()->messageLabel->text(), expected);
    }

    // Cells that show no error have nothing to explain, whatever their formula computes now.
    void noMessageWithoutAShownError_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<int>("column");
        QTest::newRow("plain cell") << "0|=1/A1~#DIV/0!" << 0;
        QTest::newRow("result shown") << "0|=A1+1~1" << 1;
        QTest::newRow("error not yet shown") << "0|=1/A1~5" << 1;
    }
    void noMessageWithoutAShownError()
    {
        QFETCH(QString, notation);
        QFETCH(int, column);
        Shown shown(notation);
        QCOMPARE(shown.tables().cellStatusText(shown.table(), 0, column), std::nullopt);
    }
};

VELM_TEST_MAIN(TestTableStatus)

#include "tst_tablestatus.moc"

} // namespace tst_tablestatus

/*
 * Lays out small tables of merged cells and compares the result, drawn as text, with an expected
 * picture. Cases are nested lists of colspan and rowspan pairs: table() turns them into the
 * CellInput rows layoutTable takes, while placeCells gets the pairs directly, so the two entry
 * points can be held against each other. Further slots cover lookups outside the grid, the anchors
 * found in a region, the budget that makes placement give up, and spans as large as an int. Qt
 * Test runs the slot with the _data suffix first and then the test slot once per row.
 */
#include "tables/formulas/layout.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_layout {

using namespace velm::formulas;

namespace {

using Spans = std::vector<std::vector<std::pair<int, int>>>;

std::vector<std::vector<CellInput>> table(const Spans &spans)
{
    std::vector<std::vector<CellInput>> rows;
    for (const auto &row : spans) {
        auto &out = rows.emplace_back();
        for (const auto &[colspan, rowspan] : row) {
            CellInput cell;
            cell.colspan = colspan;
            cell.rowspan = rowspan;
            out.push_back(cell);
        }
    }
    return rows;
}

// Every grid position as the storage address of the cell anchored there, "." for none.
QString grid(const TableLayout &layout)
{
    // An anchor prints as its storage row and a letter for its index there, so "1b" is the second
    // cell given for row 1. A position covered by a span and one with no cell both print as ".".
    QStringList lines;
    for (int r = 0; r < layout.rowCount; ++r) {
        QStringList cells;
        for (int c = 0; c < layout.columnCount; ++c) {
            const int at = layout.anchorAt(r, c);
            cells << (at < 0 ? QStringLiteral(".")
                             : QStringLiteral("%1%2")
                                   .arg(layout.placements[size_t(at)].row)
                                   .arg(QChar(u'a' + layout.placements[size_t(at)].index)));
        }
        lines << cells.join(u' ');
    }
    return lines.join(QStringLiteral(" / "));
}

} // namespace

class LayoutTest : public QObject {
    Q_OBJECT

private slots:
    void layouts_data()
    {
        QTest::addColumn<Spans>("spans");
        QTest::addColumn<QString>("grid");
        QTest::addColumn<int>("columns");
        QTest::newRow("no rows") << Spans{} << QString() << 0;
        QTest::newRow("rows without cells") << Spans{{}, {}} << QStringLiteral(" / ") << 0;
        QTest::newRow("plain") << Spans{{{1, 1}, {1, 1}}, {{1, 1}, {1, 1}}} << QStringLiteral("0a 0b / 1a 1b")
                               << 2;
        // 0a also covers row 1, column 0, so the single cell of row 1 moves to column 1.
        QTest::newRow("rowspan pushes the next row right")
            << Spans{{{1, 2}, {1, 1}}, {{1, 1}}} << QStringLiteral("0a 0b / . 1a") << 2;
        QTest::newRow("colspan") << Spans{{{3, 1}}, {{1, 1}, {1, 1}, {1, 1}}}
                                 << QStringLiteral("0a . . / 1a 1b 1c") << 3;
        // The span of 5 starts in row 1 of three rows, so it covers rows 1 and 2 and pushes 2a to
        // column 1.
        QTest::newRow("rowspan cut at the last row")
            << Spans{{{1, 1}}, {{1, 5}, {1, 1}}, {{1, 1}}} << QStringLiteral("0a . / 1a 1b / . 2a") << 2;
        QTest::newRow("spans below 2 count as 1")
            << Spans{{{0, -3}, {1, 1}}, {{1, 1}}} << QStringLiteral("0a 0b / 1a .") << 2;
        // 0b holds column 1 of row 1, yet the two-column 1a still starts at column 0: a free
        // starting column is enough, and the table stays two columns wide.
        QTest::newRow("colspan over a reserved column is placed all the same")
            << Spans{{{1, 1}, {1, 2}}, {{2, 1}}} << QStringLiteral("0a 0b / 1a .") << 2;
        QTest::newRow("block of spans") << Spans{{{2, 2}, {1, 1}}, {{1, 1}}, {{1, 1}, {1, 1}, {1, 1}}}
                                        << QStringLiteral("0a . 0b / . . 1a / 2a 2b 2c") << 3;
    }
    void layouts()
    {
        QFETCH(Spans, spans);
        QFETCH(QString, grid);
        QFETCH(int, columns);
        const TableLayout layout = layoutTable(table(spans));
        QCOMPARE(layout.rowCount, int(spans.size()));
        QCOMPARE(layout.columnCount, columns);
        // The fetched QString named grid hides the function, hence the qualified call.
        QCOMPARE(tst_layout::grid(layout), grid);
        for (size_t i = 0; i < layout.placements.size(); ++i) {
            const auto &p = layout.placements[i];
            QCOMPARE(p.gridRow, p.row);
            // Compares addresses, so placementOf has to point into this layout's own placements.
            QCOMPARE(layout.placementOf(p.row, p.index), &p);
        }
        QCOMPARE(layoutTable(table(spans)).placements,
                 placeCells(spans, std::numeric_limits<std::int64_t>::max()).value());
    }

    void lookupsOutside()
    {
        const TableLayout layout = layoutTable(table({{{1, 1}}}));
        QCOMPARE(layout.anchorAt(0, 0), 0);
        QCOMPARE(layout.anchorAt(-1, 0), -1);
        QCOMPARE(layout.anchorAt(0, 1), -1);
        QCOMPARE(layout.anchorAt(1, 0), -1);
        QCOMPARE(layout.placementOf(0, 1), nullptr);
        QCOMPARE(layoutTable({}).anchorAt(0, 0), -1);
    }

    void anchorsInRegions_data()
    {
        QTest::addColumn<Region>("region");
        QTest::addColumn<std::vector<int>>("anchors");
        // 0a(2x2) 0b / 1a / 2a 2b 2c
        QTest::newRow("whole table") << Region{0, 0, 2, 2} << std::vector<int>{0, 1, 2, 3, 4, 5};
        // Position (1, 1) belongs to 0a, whose anchor (0, 0) lies outside the region, which leaves
        // 2b, placement 4.
        QTest::newRow("merged cell starting outside") << Region{1, 1, 2, 1} << std::vector<int>{4};
        QTest::newRow("merged cell corner inside") << Region{0, 1, 0, 1} << std::vector<int>{};
        QTest::newRow("column of anchors") << Region{0, 2, 2, 2} << std::vector<int>{1, 2, 5};
        QTest::newRow("whole columns") << Region{0, 0, 1048575, 0} << std::vector<int>{0, 3};
        QTest::newRow("below the table") << Region{5, 0, 9, 9} << std::vector<int>{};
        QTest::newRow("negative rows clipped") << Region{-4, 0, 0, 9} << std::vector<int>{0, 1};
    }
    void anchorsInRegions()
    {
        QFETCH(Region, region);
        QFETCH(std::vector<int>, anchors);
        const TableLayout layout = layoutTable(table({{{2, 2}, {1, 1}}, {{1, 1}}, {{1, 1}, {1, 1}, {1, 1}}}));
        QCOMPARE(layout.anchorsIn(region), anchors);
    }

    void budget_data()
    {
        QTest::addColumn<Spans>("spans");
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<bool>("placed");
        QTest::newRow("equal to the budget") << Spans{{{2, 1}, {2, 1}}} << qint64(4) << true;
        QTest::newRow("over the budget") << Spans{{{2, 1}, {2, 1}}} << qint64(3) << false;
        // In a table of two rows the span of 1000 counts as two positions, which just fits the
        // budget.
        QTest::newRow("rowspan cut before counting") << Spans{{{1, 1000}}, {}} << qint64(2) << true;
        // The two widths add up to 4294967294, more than a 32-bit int can hold.
        QTest::newRow("huge colspan")
            << Spans{{{2147483647, 1}, {2147483647, 1}}} << qint64(4000000) << false;
    }
    void budget()
    {
        QFETCH(Spans, spans);
        QFETCH(qint64, budget);
        QFETCH(bool, placed);
        QCOMPARE(placeCells(spans, budget).has_value(), placed);
    }

    // Spans as wide as the int range do not make the layout walk their columns.
    void hugeSpans()
    {
        // The first cell fills columns 0 to 2147483646 in both rows, so the other two cells start
        // at 2147483647. One more column would overflow int, and the column count is expected to
        // stop at that same number.
        const TableLayout layout = layoutTable(table({{{2147483647, 2}, {1, 1}}, {{1, 1}}}));
        QCOMPARE(layout.columnCount, 2147483647);
        QCOMPARE(layout.placements[1].gridColumn, 2147483647);
        QCOMPARE(layout.placements[2].gridColumn, 2147483647);
    }
};

VELM_TEST_GUILESS_MAIN(LayoutTest)

#include "tst_layout.moc"

} // namespace tst_layout

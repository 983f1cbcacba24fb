/*
 * Checks the computation of tables with formulas against three references: results written by
 * hand, a Python graph library, and the full recompute itself. The last serves as the yardstick
 * for the narrower routes, which are reading single cells, computing from only the inputs a cell
 * depends on, and applying changes to a computation that already has results. Random tables come
 * from fixed seeds. Results name a cell by its grid position, whereas lookups and changes use the
 * row and the index within the row, and the two differ after a cell that spans columns.
 */
#include "formulatable.h"
#include "pythonoracle.h"
#include "tablenotation.h"

#include "tables/formulas/recompute.h"
#include "tables/formulas/tablejson.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace tst_recompute {

using namespace velm::formulas;

namespace {

// Given to each recompute and each TableComputation here, so that results reached by different
// routes can be compared as text.
const Conventions point{U'.', U','};

// Gives for example "A1:14", or "E1:12 (text)" for a text that looks like a number. Without that
// mark the text 12 and the number 12 could not be told apart.
QString shown(const CellResult &result)
{
    QString text = cellName(result.gridRow, result.gridColumn) + u':' + result.text;
    if (result.value.isText())
        text += QStringLiteral(" (text)");
    return text;
}

// Both members describe the same table and must be filled together: the cells for the C++ side,
// and for the script a line with the size followed by one line per cell.
struct Generated {
    std::vector<std::vector<CellInput>> rows;
    QStringList oracleInput;
};

// A table of small whole numbers and formulas "=1+SUM(...)" over random cells, ranges and
// columns, so that cycles, chains and cells reading cycles all turn up.
Generated generate(quint32 seed, int rowCount, int columnCount)
{
    // The table depends on the order of the draws, so one draw more or less changes what the
    // existing seeds produce.
    QRandomGenerator random(seed);
    Generated g;
    g.oracleInput << QStringLiteral("%1 %2").arg(rowCount).arg(columnCount);
    for (int r = 0; r < rowCount; ++r) {
        auto &row = g.rows.emplace_back();
        for (int c = 0; c < columnCount; ++c) {
            CellInput cell;
            // About four cells in ten become formulas, each with one or two references.
            if (random.bounded(10) < 4) {
                QStringList refs;
                QStringList regionsText;
                const int count = 1 + int(random.bounded(2));
                for (int k = 0; k < count; ++k) {
                    const int kind = int(random.bounded(10));
                    const int r1 = int(random.bounded(rowCount));
                    const int c1 = int(random.bounded(columnCount));
                    if (kind == 0) {
                        refs << columnName(c1) + u':' + columnName(c1);
                        // The script knows only rectangles, so a whole column is written out down
                        // to the last row: column B in a table of 5 rows becomes "0 1 4 1". Both
                        // uses of %1 take the column.
                        regionsText << QStringLiteral("0 %1 %2 %1").arg(c1).arg(rowCount - 1);
                    } else if (kind < 4) {
                        // Some ranges run past the grid: only the part inside counts.
                        const int r2 = r1 + int(random.bounded(3));
                        const int c2 = c1 + int(random.bounded(3));
                        // Written with the lower right corner first, such as C3:B2, so the
                        // computation has to sort the corners itself. The script gets them already
                        // sorted.
                        refs << cellName(r2, c2) + u':' + cellName(r1, c1);
                        // The corners are cut to the grid because the script looks up a value for
                        // each position and would stop with a key error outside it.
                        regionsText << QStringLiteral("%1 %2 %3 %4")
                                           .arg(r1)
                                           .arg(c1)
                                           .arg(std::min(r2, rowCount - 1))
                                           .arg(std::min(c2, columnCount - 1));
                    } else {
                        refs << cellName(r1, c1);
                        regionsText << QStringLiteral("%1 %2 %1 %2").arg(r1).arg(c1);
                    }
                }
                cell.formula = QStringLiteral("=1+SUM(%1)").arg(refs.join(u','));
                g.oracleInput << QStringLiteral("F %1 %2 %3").arg(r).arg(c).arg(regionsText.join(u' '));
            } else {
                const int n = int(random.bounded(10));
                // Zero is stored as an empty cell while the script is told 0. A sum is the same
                // either way, so this also covers empty cells inside ranges.
                cell.text = n == 0 ? QString() : QString::number(n);
                g.oracleInput << QStringLiteral("P %1 %2 %3").arg(r).arg(c).arg(n);
            }
            row.push_back(cell);
        }
    }
    return g;
}

// Cells in a strongly connected component of more than one cell, or reading themselves, are in
// a cycle; cells that reach one see its error; the rest sum what they read plus one.
const char *networkxScript = R"(
import sys, networkx as nx
lines = sys.stdin.read().split('\n')
rows, cols = map(int, lines[0].split())
plain, formulas, order = {}, {}, []
for line in lines[1:]:
    if not line: continue
    f = line.split()
    r, c = int(f[1]), int(f[2])
    if f[0] == 'P':
        plain[(r, c)] = int(f[3])
    else:
        nums = list(map(int, f[3:]))
        formulas[(r, c)] = [tuple(nums[i:i + 4]) for i in range(0, len(nums), 4)]
        order.append((r, c))
g = nx.DiGraph()
g.add_nodes_from(order)
for cell, regs in formulas.items():
    for (r1, c1, r2, c2) in regs:
        for r in range(r1, r2 + 1):
            for c in range(c1, c2 + 1):
                if (r, c) in formulas: g.add_edge(cell, (r, c))
cyclic = set()
for comp in nx.strongly_connected_components(g):
    if len(comp) > 1 or any(g.has_edge(n, n) for n in comp): cyclic |= comp
value = {}
cond = nx.condensation(g)
for comp in reversed(list(nx.topological_sort(cond))):
    for cell in cond.nodes[comp]['members']:
        if cell in cyclic or any(value.get(d) == 'CYCLE' for d in g.successors(cell) if d != cell):
            value[cell] = 'CYCLE'; continue
        total = 1
        for (r1, c1, r2, c2) in formulas[cell]:
            for r in range(r1, r2 + 1):
                for c in range(c1, c2 + 1):
                    total += value[(r, c)] if (r, c) in formulas else plain[(r, c)]
        value[cell] = total
for cell in order:
    print(value[cell])
)";

// Spells a value as the script prints it, the word CYCLE or a plain whole number. Another kind of
// value gives a text the script never prints, so the comparison fails and shows the kind.
QString oracleForm(const Value &value)
{
    if (value.isError() && value.error().code == ErrorCode::cycle)
        return QStringLiteral("CYCLE");
    if (value.isNumber())
        return QString::number(value.number(), 'g', 17);
    return QStringLiteral("unexpected ") + QString::number(int(value.kind()));
}

// A random cell for the change tests: numbers, text, empty cells and formulas over cells, ranges,
// whole columns, other rows, grown sum ranges, errors and cells reading themselves.
CellInput randomCell(QRandomGenerator &random, int rowCount, int columnCount)
{
    CellInput cell;
    // bounded excludes its argument, so rowCount + 1 lets the row fall one below the table, where
    // a reference reads an empty cell. The column stays inside.
    const auto anywhere = [&] {
        return cellName(int(random.bounded(rowCount + 1)), int(random.bounded(columnCount)));
    };
    // The second corner lies up to two rows and two columns further on, so a range can pass the
    // lower or right edge.
    const auto range = [&] {
        const int r = int(random.bounded(rowCount));
        const int c = int(random.bounded(columnCount));
        return cellName(r, c) + u':' + cellName(r + int(random.bounded(3)), c + int(random.bounded(3)));
    };
    // Draws 0 to 3 return early with an empty cell, a word or a number. The other eight of the
    // twelve make formulas.
    switch (random.bounded(12)) {
    case 0:
        return cell;
    case 1:
        cell.text = QStringLiteral("word");
        return cell;
    case 2:
    case 3:
        cell.text = QString::number(random.bounded(9));
        return cell;
    case 4:
        cell.formula = QStringLiteral("=%1+%2").arg(anywhere(), anywhere());
        break;
    case 5:
        cell.formula = QStringLiteral("=SUM(%1)*2").arg(range());
        break;
    case 6:
        cell.formula = QStringLiteral("=COUNT(%1:%1)").arg(columnName(int(random.bounded(columnCount))));
        break;
    case 7:
        // The sum range is given as one cell and grows to the shape of the criteria range, so the
        // formula reads cells it does not name.
        cell.formula = QStringLiteral("=SUMIF(%1,\">1\",%2)").arg(range(), anywhere());
        break;
    case 8:
        // Gives a division by zero when the second cell holds 1.
        cell.formula = QStringLiteral("=%1/(%2-1)").arg(anywhere(), anywhere());
        break;
    case 9:
        // The bracket is left open on purpose: this formula does not compile, and its readers must
        // carry the error.
        cell.formula = QStringLiteral("=SUM(%1,").arg(anywhere());
        break;
    case 10:
        cell.formula = QStringLiteral("=IFERROR(%1,0)+LEN(%2)").arg(anywhere(), anywhere());
        break;
    default:
        cell.formula = QStringLiteral("=MAX(%1)+%2").arg(range(), anywhere());
        break;
    }
    // A formula cell also carries a text that is usually not its result, so a reader taking the
    // text in place of the computed value can be noticed.
    cell.text = QStringLiteral("0");
    return cell;
}

QStringList allShown(const std::vector<CellResult> &results)
{
    QStringList out;
    for (const CellResult &result : results)
        out << shown(result);
    return out;
}

} // namespace

// Most tests take a full recompute as the expected answer, so the hand-written tables and the
// Python comparison are what anchor that answer itself.
class TestRecompute : public QObject {
    Q_OBJECT

private slots:
    // A string is one row with its cells separated by bars. The expected list holds only formula
    // cells, row by row, whatever order they were computed in.
    void results_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no formulas") << QStringList{"1|2", "x|"} << QStringList{};
        // C1 is not part of the cycle but reads it and so shows the same error. D1 reads it too,
        // and its IFERROR turns the error into 0.
        QTest::newRow("two cells in a cycle, readers see it")
            << QStringList{"=B1|=A1|=A1+1|=IFERROR(A1,0)"}
            << QStringList{"A1:#CYCLE!", "B1:#CYCLE!", "C1:#CYCLE!", "D1:0"};
        // A2 lies inside its own range A1:A3, which is enough to make it a cycle.
        QTest::newRow("reads itself")
            << QStringList{"=A1", "=SUM(A1:A3)"} << QStringList{"A1:#CYCLE!", "A2:#CYCLE!"};
        QTest::newRow("column range through a cycle")
            << QStringList{"=SUM(B:B)|1", "x|=A1"} << QStringList{"A1:#CYCLE!", "B2:#CYCLE!"};
        // Computation has to begin at the bottom: A4 is 5, A3 is 6, A2 is 7 and A1 is 7 * 2 = 14.
        QTest::newRow("chain in reverse storage order")
            << QStringList{"=A2*2", "=A3+1", "=A4+1", "5"} << QStringList{"A1:14", "A2:7", "A3:6"};
        // The first cell covers A1 and B1, so the second cell of the row is at C1. B1 counts as
        // blank, and the sum over A1:B1 is 2 and not 4.
        QTest::newRow("covered part of a merged cell reads empty")
            << QStringList{"{2x1}=1+1|=COUNTBLANK(B1:B1)|=SUM(A1:B1)"} << QStringList{"A1:2", "C1:1", "D1:2"};
        QTest::newRow("code block 12 is text, paragraph 12 a number")
            << QStringList{"`12|12|=ISTEXT(A1)|=ISNUMBER(B1)|=A1"}
            << QStringList{"C1:TRUE", "D1:TRUE", "E1:12 (text)"};
        QTest::newRow("blanks read as empty")
            << QStringList{" \u00a0\t|=ISBLANK(A1)"} << QStringList{"B1:TRUE"};
        // C1 shows its own unknown function rather than the error of B1 which it reads: a formula
        // that fails to compile keeps its own error.
        QTest::newRow("compile error carried, no cycle through it")
            << QStringList{"=SUM(|=A1|=NOSUCH(B1)|=C1"}
            << QStringList{"A1:#ERROR!", "B1:#ERROR!", "C1:#NAME?", "D1:#NAME?"};
        // B1 grows to B1:B2 to match A1:A2, giving 10 + 10 = 20. B2 comes later in the table, so
        // it must be computed before C1 all the same.
        QTest::newRow("grown sum range over a formula after it")
            << QStringList{"1|10|=SUMIF(A1:A2,\">0\",B1)", "1|=5*2|"} << QStringList{"C1:20", "B2:10"};
        QTest::newRow("grown average range over a formula before it")
            << QStringList{"1|10", "1|=5*2", "|=AVERAGEIF(A1:A2,\">0\",B1)"} << QStringList{"B2:10", "B3:10"};
        // After growing, the sum range is B1:B2 and includes B2 itself. The cycle cannot be seen
        // from the references as written.
        QTest::newRow("grown sum range reaching its own cell")
            << QStringList{"1|5", "1|=SUMIF(A1:A2,\">0\",B1)"} << QStringList{"B2:#CYCLE!"};
        // C1 grows to C1:D2, as wide and tall as A1:B2. The 0 in B2 leaves out D2, so the sum is
        // 10 + 20 + 10 = 40.
        QTest::newRow("grown two columns wide")
            << QStringList{"1|1|10|20", "1|0|=5*2|=2*3", "=SUMIF(A1:B2,\">0\",C1)|||"}
            << QStringList{"C2:10", "D2:6", "A3:40"};
        // A1 is a cycle because its range includes itself, not because it runs past the grid. C5
        // is outside and reads as empty, so B1 is 0 + 1.
        QTest::newRow("references outside the grid read empty")
            << QStringList{"=SUM(A1:Z99)+0|=C5+1"} << QStringList{"A1:#CYCLE!", "B1:1"};
    }
    void results()
    {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, expected);
        QStringList got;
        for (const CellResult &result : recompute(formulaRows(rows), point)) {
            // The text of a result must be exactly its value formatted with the same conventions.
            QCOMPARE(result.text, valueText(result.value, point));
            got << shown(result);
        }
        QCOMPARE(got, expected);
    }

    // Regions come in the order written, with corners sorted and rows and columns counted from 0.
    // Both branches of the IF are listed without evaluating its condition, a whole column runs to
    // rowLimit - 1, and the quoted "A1" is a text and adds nothing.
    void regionsInOrder()
    {
        const CompiledFormula compiled = compile(QStringLiteral("=SUM((B2:A1),C3)+IF(A1,D:C,-$E$5%)+\"A1\""));
        QVERIFY(compiled.node);
        const std::vector<Region> expected = {
            {0, 0, 1, 1}, {2, 2, 2, 2}, {0, 0, 0, 0}, {0, 2, rowLimit - 1, 3}, {4, 4, 4, 4}};
        QCOMPARE(regions(*compiled.node), expected);
    }

    // A formula that does not compile keeps a message with its error code, while a cycle has the
    // code and an empty message.
    void errorMessagesKeepTheirDetail()
    {
        const auto results = recompute(formulaRows({QStringLiteral("=SUM(1,")}), point);
        QCOMPARE(results.size(), size_t(1));
        QCOMPARE(results[0].value.error().code, ErrorCode::error);
        QVERIFY(!results[0].value.error().message.isEmpty());
        const auto cycle = recompute(formulaRows({QStringLiteral("=A1")}), point);
        QVERIFY(cycle[0].value.error().message.isEmpty());
    }

    void longChainDoesNotRecurse()
    {
        // Each cell reads the one below: a chain as deep as the table is tall.
        QStringList rows;
        for (int r = 0; r < 3000; ++r)
            rows << QStringLiteral("=A%1+1").arg(r + 2);
        // The 3000 formulas fill A1 to A3000, and this is the cell A3001 that the last one reads.
        // Each step adds one to this 0, so A1 is 3000.
        rows << QStringLiteral("0");
        const auto results = recompute(formulaRows(rows), point);
        QCOMPARE(results.front().value.number(), 3000.0);
    }

    void generatedAgainstNetworkx_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("rowCount");
        QTest::addColumn<int>("columnCount");
        // Rows range from 3 to 8 and columns from 2 to 6: seed 7 gives 3 + 1 = 4 rows and 2 + 2 =
        // 4 columns.
        for (quint32 seed = 1; seed <= 12; ++seed)
            QTest::addRow("seed %u", seed) << seed << int(3 + seed % 6) << int(2 + seed % 5);
        QTest::addRow("wide") << quint32(99) << 20 << 15;
    }
    void generatedAgainstNetworkx()
    {
        QFETCH(quint32, seed);
        QFETCH(int, rowCount);
        QFETCH(int, columnCount);
        const Generated g = generate(seed, rowCount, columnCount);
        // The script prints one line per formula in the order of its input, which generate writes
        // row by row. That is the order of the results, so the lists can be compared directly.
        const auto expected = runPython(QString::fromUtf8(networkxScript), g.oracleInput);
        if (!expected)
            return;
        QStringList got;
        for (const CellResult &result : recompute(g.rows, point))
            got << oracleForm(result.value);
        QCOMPARE(got, *expected);
    }

    // Tables whose formulas grow sum ranges over each other: every cell read alone, last first,
    // answers as the full recompute does, through the computation and through the table node.
    void singleReadsOfGrownRangesInReverse_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 40; seed < 52; ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }
    void singleReadsOfGrownRangesInReverse()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        const int rowCount = 6;
        const int columnCount = 5;
        QStringList rows;
        for (int r = 0; r < rowCount; ++r) {
            QStringList cells;
            for (int c = 0; c < columnCount; ++c) {
                // 0 makes an AVERAGEIF, 1 and 2 a SUMIF, 3 and 4 a simple reader, and the rest a
                // number from 0 to 4.
                const int kind = int(random.bounded(10));
                const QString anywhere = cellName(int(random.bounded(rowCount)), int(random.bounded(columnCount)));
                if (kind < 3) {
                    const int r1 = int(random.bounded(rowCount));
                    const int c1 = int(random.bounded(columnCount));
                    // The criteria range is up to three rows by two columns, while the range to
                    // sum is given as one cell. Growing it can make it overlap other formulas or
                    // its own cell.
                    const QString criteria =
                        cellName(r1, c1) + u':' + cellName(r1 + int(random.bounded(3)), c1 + int(random.bounded(2)));
                    cells << QStringLiteral("=%1(%2,\">1\",%3)")
                                 .arg(kind == 0 ? QStringLiteral("AVERAGEIF") : QStringLiteral("SUMIF"), criteria,
                                      anywhere);
                } else if (kind < 5) {
                    cells << QStringLiteral("=%1+1").arg(anywhere);
                } else {
                    cells << QString::number(random.bounded(5));
                }
            }
            rows << cells.join(u'|');
        }
        const auto full = recompute(formulaRows(rows), point);
        // The same rows go into a table node as well, for the functions that read a cell from
        // JSON.
        const QJsonObject table = notationTable(rows.join(QStringLiteral(" / ")));
        // One computation serves the whole loop, so later reads also meet what earlier ones have
        // already settled.
        TableComputation lazy(formulaRows(rows), point);
        for (auto it = full.rbegin(); it != full.rend(); ++it) {
            const auto one = lazy.result(it->row, it->index);
            QVERIFY(one);
            QCOMPARE(one->text, it->text);
            const auto error = cellResult(table, it->row, it->index, point);
            // cellResult has a value only when the cell's result is an error, so its presence is
            // compared with isError and only then the code.
            QCOMPARE(error.has_value(), it->value.isError());
            if (error)
                QCOMPARE(error->code, it->value.error().code);
            // The spoken text names the error computed now; other results it reads as shown.
            const auto spoken = cellValueText(table, it->row, it->index, point);
            QVERIFY(spoken);
            if (error)
                QVERIFY2(spoken->contains(errorMessage(*error)), qPrintable(*spoken));
        }
    }

    // Reading one cell at a time only what a formula cell depends on gives that cell the result
    // the whole table's computation gives it: chains, cycles, ranges, columns, grown ranges and
    // rows shorter than others.
    void dependedInputsGiveTheWholeTablesResult_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 80; seed < 100; ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }
    void dependedInputsGiveTheWholeTablesResult()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        // Sizes follow the seed: 80 gives 5 rows and 3 columns, 83 gives 8 and 6.
        const int rowCount = 5 + int(seed % 4);
        const int columnCount = 3 + int(seed % 4);
        std::vector<std::vector<CellInput>> rows;
        std::vector<int> rowCells;
        for (int r = 0; r < rowCount; ++r) {
            // One row in four draws its own width from 1 up to the full one, so references can
            // fall in the gap at a row's end.
            const int width = random.bounded(4) == 0 ? 1 + int(random.bounded(columnCount)) : columnCount;
            auto &row = rows.emplace_back();
            for (int c = 0; c < width; ++c)
                row.push_back(randomCell(random, rowCount, columnCount));
            // The cell counts are handed over separately, so dependedInputs knows the shape of the
            // table without reading its cells.
            rowCells.push_back(width);
        }
        const auto full = recompute(rows, point);
        // Without a formula the loop below would check nothing and still pass.
        QVERIFY(!full.empty());
        for (const CellResult &expected : full) {
            // The limit of 1000 is far above the 48 cells of the largest table here, so an answer
            // is expected for each formula.
            auto inputs = dependedInputs(
                rowCells, expected.row, expected.index,
                [&](int r, int i) { return std::optional<CellInput>(rows[size_t(r)][size_t(i)]); }, 1000);
            QVERIFY(inputs);
            // The inputs are moved into the computation and must not be used after this.
            TableComputation part(std::move(*inputs), point);
            const auto one = part.result(expected.row, expected.index);
            QVERIFY(one);
            QCOMPARE(shown(*one), shown(expected));
            // The value is compared as well, since two different numbers can be formatted to the
            // same text.
            QCOMPARE(one->value, expected.value);
        }
    }

    // Of a large table only the cell, what its formula reads and what the formulas among those
    // read are read; a formula reading more than the limit, or a cell covering several positions,
    // gets no answer.
    void dependedInputsReadOnlyWhatIsRead_data()
    {
        // The formula is placed in B9, and the count includes the read of B9 itself.
        QTest::addColumn<QString>("formula");
        QTest::addColumn<int>("reads"); // -1: no answer
        QTest::newRow("own cell only") << "=1/0" << 1;
        QTest::newRow("two cells") << "=A1+A2" << 3;
        // B9, A1 and C3, and then D1, D2 and D3 because C3 holds a formula over them.
        QTest::newRow("through a formula") << "=A1+C3" << 6;
        // B9, A1 and A2, and then B1 and B2, since the sum range grows to two rows.
        QTest::newRow("grown sum range") << "=SUMIF(A1:A2,\">0\",B1)" << 5;
        // E5 reads B9 again, which has been read already, so the count stays at 2.
        QTest::newRow("cycle") << "=E5" << 2;
        // Column A has 1000 cells against the limit of 500 passed below.
        QTest::newRow("column past the limit") << "=SUM(A:A)" << -1;
        QTest::newRow("spanning cell") << "=F1" << -1;
    }
    void dependedInputsReadOnlyWhatIsRead()
    {
        QFETCH(QString, formula);
        QFETCH(int, reads);
        const int rowCount = 1000;
        const int columnCount = 8;
        std::vector<std::vector<CellInput>> rows(static_cast<size_t>(rowCount));
        for (auto &row : rows) {
            row.resize(size_t(columnCount));
            for (size_t c = 0; c < row.size(); ++c)
                row[c].text = QString::number(c + 1);
        }
        rows[2][2].formula = QStringLiteral("=SUM(D1:D3)"); // C3
        rows[4][4].formula = QStringLiteral("=B9");         // E5
        // The span moves the later cells of this row one column to the right. The other rows of
        // the test read only cells to the left of F1, so it does not affect them.
        rows[0][5].colspan = 2;                             // F1
        rows[8][1].formula = formula;                       // B9
        const std::vector<int> rowCells(size_t(rowCount), columnCount);
        int count = 0;
        auto inputs = dependedInputs(
            rowCells, 8, 1,
            [&](int r, int i) {
                // Counts calls and not distinct cells, so reading a cell twice would show up as
                // well.
                ++count;
                return std::optional<CellInput>(rows[size_t(r)][size_t(i)]);
            },
            500);
        QCOMPARE(inputs.has_value(), reads >= 0);
        if (!inputs)
            return;
        QCOMPARE(count, reads);
        const auto expected = recompute(rows, point);
        // The full recompute also returns C3 and E5, so the result of B9 is picked out by its row
        // and index.
        const auto of = std::find_if(expected.begin(), expected.end(), [](const CellResult &result) {
            return result.row == 8 && result.index == 1;
        });
        QVERIFY(of != expected.end());
        TableComputation part(std::move(*inputs), point);
        QCOMPARE(part.result(8, 1)->value, of->value);
    }

    void singleReadsEqualFullRecompute_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 20; seed < 30; ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }
    void singleReadsEqualFullRecompute()
    {
        QFETCH(quint32, seed);
        const Generated g = generate(seed, 9, 7);
        const auto full = recompute(g.rows, point);
        TableComputation lazy(g.rows, point);
        // Read the cells in a shuffled order, each read settling only what it needs.
        std::vector<int> cells(full.size());
        for (size_t i = 0; i < cells.size(); ++i)
            cells[i] = int(i);
        QRandomGenerator random(seed);
        // The first reads settle cells from anywhere in the table, and later ones must fit in with
        // what is already settled.
        std::shuffle(cells.begin(), cells.end(), random);
        for (int i : cells) {
            const auto one = lazy.result(full[size_t(i)].row, full[size_t(i)].index);
            QVERIFY(one);
            QCOMPARE(one->value, full[size_t(i)].value);
            QCOMPARE(one->text, full[size_t(i)].text);
            // value and result must agree for the same cell. The value is read after the result,
            // when the cell has been settled.
            QCOMPARE(*lazy.value(one->row, one->index), one->value);
        }
        // A place past the end of a row or below the table gives an empty answer.
        QVERIFY(!lazy.result(0, 99));
        QVERIFY(!lazy.value(99, 0));
    }
    // Changes made one after another to one computation give what a full recompute of the
    // changed table gives, for every formula cell, and the formulas computed again are reported.
    void changesEqualFullRecompute_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 60; seed < 76; ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }
    void changesEqualFullRecompute()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        // 4 to 8 rows and 3 to 6 columns, depending on the seed.
        const int rowCount = 4 + int(seed % 5);
        const int columnCount = 3 + int(seed % 4);
        std::vector<std::vector<CellInput>> rows(static_cast<size_t>(rowCount));
        for (auto &row : rows)
            for (int c = 0; c < columnCount; ++c)
                row.push_back(randomCell(random, rowCount, columnCount));
        // One cell spanning two columns, so placement and grid position differ after it.
        rows[1][0].colspan = 2;
        // Dropping one cell makes up for the span, so the row still covers columnCount grid
        // columns. From here on its index lags one behind the grid column.
        rows[1].pop_back();
        TableComputation computation(rows, point);
        // Settles the whole table first, so the changes below meet existing results and not an
        // untouched computation.
        computation.results();
        for (int step = 0; step < 40; ++step) {
            std::vector<TableComputation::CellChange> changes;
            // One step in three makes two changes. Both can hit the same cell, and then the later
            // one has to win, as it does in rows.
            const int count = 1 + int(random.bounded(3) == 0);
            for (int k = 0; k < count; ++k) {
                const int r = int(random.bounded(rowCount));
                const int i = int(random.bounded(quint32(rows[size_t(r)].size())));
                CellInput input = randomCell(random, rowCount, columnCount);
                // The span must stay as it was, because a change that moves cells is refused.
                input.colspan = rows[size_t(r)][size_t(i)].colspan;
                rows[size_t(r)][size_t(i)] = input;
                changes.push_back({r, i, input});
            }
            // Kept as a copy, because the change below replaces results inside the computation.
            const std::vector<CellResult> before = computation.results();
            const auto again = computation.change(changes);
            QVERIFY(again);
            const std::vector<CellResult> full = recompute(rows, point);
            const std::vector<CellResult> now = computation.results();
            QCOMPARE(allShown(now), allShown(full));
            for (size_t k = 0; k < full.size(); ++k)
                QCOMPARE(now[k].value, full[k].value);
            // Every formula whose result moved was computed again.
            QStringList reported = allShown(*again);
            for (const CellResult &result : now) {
                const auto old = std::find_if(before.begin(), before.end(), [&](const CellResult &b) {
                    return b.row == result.row && b.index == result.index;
                });
                // This goes one way only: a result that moved, or belongs to a cell that had no
                // formula before, must be reported, but a reported one may have come out the same.
                if (old == before.end() || old->value != result.value)
                    QVERIFY2(reported.contains(shown(result)), qPrintable(shown(result)));
            }
        }
    }

    // Only the formulas reading the changed cell, directly or through others, are computed again.
    void changeComputesOnlyReaders_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("changed"); // "row index text", or "row index =formula"
        QTest::addColumn<QStringList>("expected");
        // A1 becomes 4, so B1 is 4 and B2 is 4 + 2 = 6. The formulas in column D read only column
        // C and are left alone.
        QTest::newRow("chain below, other column untouched")
            << QStringList{"1|=A1|5|=C1", "2|=B1+A2|6|=C2+D1"} << QStringLiteral("0 0 4")
            << QStringList{"B1:4", "B2:6"};
        // A2 becomes a word, so the sum and the count are both 1. B2 reads C1 and D1 reads B2, yet
        // D1 is listed first: the report follows table order, not computation order.
        QTest::newRow("range and whole column")
            << QStringList{"1|=SUM(A1:A2)|=COUNT(A:A)|=B2", "2|=C1|3|=7"} << QStringLiteral("1 0 x")
            << QStringList{"B1:1", "C1:1", "D1:1", "B2:1"};
        // The changed cell B2 is not named in the formula and is reached only by growing B1 to
        // B1:B2, which gives 10 + 6 = 16.
        QTest::newRow("grown sum range reads past what is written")
            << QStringList{"1|10|=SUMIF(A1:A2,\">0\",B1)", "1|4|=A1"} << QStringLiteral("1 1 6")
            << QStringList{"C1:16"};
        // A2 reads itself and was a cycle before the change. It does not read the changed cell, so
        // it is not reported.
        QTest::newRow("new formula closes a cycle")
            << QStringList{"=B1|1|=A1+1", "=A2|9|"} << QStringLiteral("0 1 =A1")
            << QStringList{"A1:#CYCLE!", "B1:#CYCLE!", "C1:#CYCLE!"};
        // The changed cell B1 is no longer a formula and is missing from the report, while its
        // former partner A1 now gets a number.
        QTest::newRow("cycle broken by typed text")
            << QStringList{"=B1|=A1|=A1+1"} << QStringLiteral("0 1 3")
            << QStringList{"A1:3", "C1:4"};
        QTest::newRow("cell read by nothing")
            << QStringList{"1|=A1", "2|"} << QStringLiteral("1 1 8") << QStringList{};
        QTest::newRow("formula removed, readers see its text")
            << QStringList{"=2*3|=A1+1|=A1"} << QStringLiteral("0 0 4") << QStringList{"B1:5", "C1:4"};
    }
    void changeComputesOnlyReaders()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, changed);
        QFETCH(QStringList, expected);
        TableComputation computation(formulaRows(rows), point);
        computation.results();
        // The parts are split at spaces and the row and index count from 0, so the new text or
        // formula must not contain a space.
        const QStringList parts = changed.split(u' ');
        CellInput input;
        if (parts[2].startsWith(u'='))
            input.formula = parts[2];
        else
            input.text = parts[2];
        const auto again = computation.change({{parts[0].toInt(), parts[1].toInt(), input}});
        QVERIFY(again);
        QCOMPARE(allShown(*again), expected);
    }

    // A change that would move cells needs a new computation, and leaves this one as it was.
    void changeRefusesMovedCells()
    {
        TableComputation computation(formulaRows({QStringLiteral("1|=A1*2")}), point);
        CellInput wide;
        wide.text = QStringLiteral("3");
        wide.colspan = 2;
        // A span of two would push the second cell from B1 to C1.
        QVERIFY(!computation.change({{0, 0, wide}}));
        CellInput plain;
        plain.text = QStringLiteral("3");
        // The row has no index 5, so the whole batch is refused, including the first change, which
        // would be accepted alone.
        QVERIFY(!computation.change({{0, 0, plain}, {0, 5, plain}}));
        // Still 1 * 2, so nothing of the refused batch was kept.
        QCOMPARE(computation.result(0, 1)->text, QStringLiteral("2"));
        // The computation remains usable after a refusal: the same plain change alone is accepted
        // and gives 3 * 2 = 6.
        QCOMPARE(computation.change({{0, 0, plain}})->front().text, QStringLiteral("6"));
    }
};

VELM_TEST_GUILESS_MAIN(TestRecompute)

#include "tst_recompute.moc"

} // namespace tst_recompute

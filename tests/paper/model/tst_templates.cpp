/*
 * Checks the drawing that templateDrawing derives from a page's size, template name, spacing, tint
 * and margin flag, together with the paper and sticky colour lookups. Data functions supply the
 * rows; a test builds a PaperPage through pageOf, has it drawn and compares the result. Line
 * positions are read out of flat segment lists by positions and matched against the even sequences
 * that steps makes. Options a row leaves out stay absent on the page, so the defaults are tested
 * too.
 */
#include "paper/model/templates.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_templates {

using velm::paper::PaperPage;
using velm::paper::templateDrawing;

namespace {

// An empty name leaves templateName as a new PaperPage has it instead of storing an empty string,
// which is how the "absent" row gets a page with no template.
PaperPage pageOf(double w, double h, const QString &name, std::optional<double> spacing = {},
                 std::optional<QString> tint = {}, bool margin = false)
{
    PaperPage page;
    page.size = QSizeF(w, h);
    if (!name.isEmpty())
        page.templateName = name;
    page.spacing = spacing;
    page.tint = tint;
    page.margin = margin;
    return page;
}

// The x (vertical) or y (horizontal) values of a line set's lines in order.
QList<double> positions(const velm::paper::LineSet &set, bool vertical)
{
    QList<double> out;
    // Four numbers make one line: x1, y1, x2, y2. The bound i + 3 < size keeps the reads inside
    // the list and gives an empty result for an empty set.
    for (std::size_t i = 0; i + 3 < set.segments.size(); i += 4) {
        // Equal x at both ends marks a vertical. The drawn order is kept, so comparing with steps
        // checks the order as well as the values.
        const bool isVertical = set.segments[i] == set.segments[i + 2];
        if (isVertical == vertical)
            out.append(vertical ? set.segments[i] : set.segments[i + 1]);
    }
    return out;
}

// Each value is multiplied out from first instead of added to the one before, so rounding does not
// build up. A count of 0 gives an empty list, which is what a page with no rules must match.
QList<double> steps(double first, double step, int count)
{
    QList<double> out;
    for (int i = 0; i < count; ++i)
        out.append(first + i * step);
    return out;
}

} // namespace

// Qt Test pairs a test with its rows by name: ruled_data fills the table and ruled runs once for
// each row, so the two must be renamed together. QFETCH finds columns by name and type, so these
// must match addColumn.
class TestTemplates : public QObject {
    Q_OBJECT

private slots:
    void ruled_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<std::optional<double>>("spacing");
        QTest::addColumn<double>("first");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("marginX");
        // The first rule is at three spacings, 3 * 24 = 72, and the thirtieth at 72 + 29 * 24 =
        // 768, one whole spacing above the bottom at 792.
        QTest::newRow("letter") << 612.0 << 792.0 << std::optional<double>() << 72.0 << 30 << 72.0;
        // Three spacings of 30 put the first rule at 90 and the seventh at 270, again one spacing
        // above the bottom. The margin line is at 50, a quarter of the width, where the wider
        // pages have it at 72.
        QTest::newRow("narrow, spacing 30") << 200.0 << 300.0 << std::optional<double>(30) << 90.0 << 7 << 50.0;
        // A rule at 72 would lie on a page 80 high, but with no full spacing under it: 72 + 24 =
        // 96 is past the bottom. So no rule is expected, while the margin line still is.
        QTest::newRow("too short for a line") << 300.0 << 80.0 << std::optional<double>() << 0.0 << 0 << 72.0;
    }
    void ruled()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(std::optional<double>, spacing);
        QFETCH(double, first);
        QFETCH(int, count);
        QFETCH(double, marginX);
        // The spacing expected of a ruled page that sets none is 24, unlike the 20 of the grid
        // family and the blank page.
        const double s = spacing.value_or(24);
        const auto plain = templateDrawing(pageOf(width, height, QStringLiteral("ruled"), spacing));
        QCOMPARE(plain.name, QStringLiteral("ruled"));
        QCOMPARE(plain.spacing, s);
        // The rules' set is there even when it holds no segments, as in the row that is too short,
        // so lines[0] can be read in every row.
        QCOMPARE(plain.lines.size(), std::size_t(1));
        QCOMPARE(plain.lines[0].color, QStringLiteral("#B4CCE8"));
        QCOMPARE(plain.lines[0].width, 0.5);
        QVERIFY(!plain.lines[0].opacity);
        QCOMPARE(positions(plain.lines[0], false), steps(first, s, count));
        // Every rule spans the page.
        for (std::size_t i = 0; i < plain.lines[0].segments.size(); i += 4)
            QCOMPARE(plain.lines[0].segments[i + 2], width);
        const auto margined = templateDrawing(pageOf(width, height, QStringLiteral("ruled"), spacing, {}, true));
        QCOMPARE(margined.lines.size(), std::size_t(2));
        // The margin comes as a second set after the rules and must leave the first set exactly as
        // it was.
        QCOMPARE(margined.lines[0], plain.lines[0]);
        QCOMPARE(margined.lines[1].color, QStringLiteral("#E9A3A3"));
        QCOMPARE(margined.lines[1].width, 0.75);
        // One segment from the top edge to the bottom edge, for example 50, 0, 50, 300 on the
        // narrow page.
        QCOMPARE(margined.lines[1].segments, (std::vector<double>{marginX, 0, marginX, height}));
    }

    void grid_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("firstX");
        QTest::addColumn<int>("columns");
        QTest::addColumn<double>("firstY");
        QTest::addColumn<int>("rows");
        // The index of the first line drawn, which decides where the multiples of five fall in the
        // engineering template.
        QTest::addColumn<int>("firstIndex");
        // The space left over is halved between the two edges: 612 is 30 * 20 + 12, so the columns
        // run from 6 to 606, which is 31 lines. 792 is 39 * 20 + 12, giving 40 rows from 6 to 786.
        QTest::newRow("letter") << 612.0 << 792.0 << 6.0 << 31 << 6.0 << 40 << 0;
        // An exact multiple leaves both edges out; indices start at 1.
        QTest::newRow("exact multiple") << 600.0 << 400.0 << 20.0 << 29 << 20.0 << 19 << 1;
        // 105 is 5 * 20 + 5, so the first column is at 2.5 and the sixth at 102.5; 45 is 2 * 20 +
        // 5, which gives three rows from 2.5.
        QTest::newRow("odd leftover") << 105.0 << 45.0 << 2.5 << 6 << 2.5 << 3 << 0;
    }
    void grid()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, firstX);
        QFETCH(int, columns);
        QFETCH(double, firstY);
        QFETCH(int, rows);
        QFETCH(int, firstIndex);
        const auto grid = templateDrawing(pageOf(width, height, QStringLiteral("grid")));
        QCOMPARE(grid.lines.size(), std::size_t(1));
        QCOMPARE(grid.lines[0].color, QStringLiteral("#CDD5DE"));
        QCOMPARE(grid.lines[0].width, 0.4);
        // The page sets no spacing, so the 20 here is the default of this template.
        QCOMPARE(positions(grid.lines[0], true), steps(firstX, 20, columns));
        QCOMPARE(positions(grid.lines[0], false), steps(firstY, 20, rows));
        // Verticals come first.
        QCOMPARE(grid.lines[0].segments[1], 0.0);
        // A horizontal has the same y at both ends, so 0 and the full height can only belong to a
        // vertical.
        QCOMPARE(grid.lines[0].segments[3], height);

        // Engineering: the same lines, those whose index is a multiple of five in the major set.
        const auto engineering = templateDrawing(pageOf(width, height, QStringLiteral("engineering")));
        // The minor lines are the first set and the major ones the second; the indexes below rely
        // on that order.
        QCOMPARE(engineering.lines.size(), std::size_t(2));
        QCOMPARE(engineering.lines[0].opacity, std::optional<double>(0.1));
        QCOMPARE(engineering.lines[1].opacity, std::optional<double>(0.18));
        QCOMPARE(engineering.lines[1].width, 0.75);
        QList<double> majors, minors;
        // With firstIndex 0 the first line at 6 is major and the next major is at 106. With
        // firstIndex 1, on the 600 wide page, i = 4 has index 5, so the first major is at 20 + 4 *
        // 20 = 100.
        for (int i = 0; i < columns; ++i)
            ((firstIndex + i) % 5 == 0 ? majors : minors).append(firstX + 20 * i);
        QCOMPARE(positions(engineering.lines[1], true), majors);
        QCOMPARE(positions(engineering.lines[0], true), minors);
        // For the horizontals only the total is compared: the two sets together must hold as many
        // lines as the grid has rows.
        QCOMPARE(positions(engineering.lines[0], false).size() + positions(engineering.lines[1], false).size(), rows);

        // Dots at every crossing, row by row.
        const auto dot = templateDrawing(pageOf(width, height, QStringLiteral("dot")));
        QVERIFY(dot.lines.empty());
        // QVERIFY leaves the test when it fails, so dots is not dereferenced below while it is
        // empty.
        QVERIFY(dot.dots);
        QCOMPARE(dot.dots->color, QStringLiteral("#9AA5B1"));
        QCOMPARE(dot.dots->radius, 0.85);
        // Two numbers a dot: the letter page has 2 * 31 * 40 = 2480 of them.
        QCOMPARE(dot.dots->points.size(), std::size_t(2 * columns * rows));
        QCOMPARE(dot.dots->points[0], firstX);
        QCOMPARE(dot.dots->points[1], firstY);
        // The second dot shows the order: along a row x moves on by 20 and y stays. With a single
        // column the next dot would be the one below.
        QCOMPARE(dot.dots->points[2], columns > 1 ? firstX + 20 : firstX);
        QCOMPARE(dot.dots->points[3], columns > 1 ? firstY : firstY + 20);
    }

    void blankAndUnknownNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("absent") << QString();
        QTest::newRow("blank") << "blank";
        // Template names are matched by case, so this one counts as unknown and gives a blank
        // page.
        QTest::newRow("capital R") << "Ruled";
        QTest::newRow("unknown") << "music";
    }
    void blankAndUnknownNames()
    {
        QFETCH(QString, name);
        // The margin flag is set on purpose: a page that falls back to blank must not draw the
        // margin line either.
        const auto drawing = templateDrawing(pageOf(612, 792, name, {}, {}, true));
        QCOMPARE(drawing.name, QStringLiteral("blank"));
        // A blank drawing still reports a spacing although nothing is drawn with it.
        QCOMPARE(drawing.spacing, 20.0);
        QVERIFY(drawing.lines.empty());
        QVERIFY(!drawing.dots);
    }

    void marginOnlyOnRuled_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("grid") << "grid";
        QTest::newRow("dot") << "dot";
        QTest::newRow("engineering") << "engineering";
    }
    void marginOnlyOnRuled()
    {
        QFETCH(QString, name);
        // The whole drawings are compared, so the flag may change nothing at all on these
        // templates, neither lines nor dots nor background.
        QCOMPARE(templateDrawing(pageOf(612, 792, name, {}, {}, true)), templateDrawing(pageOf(612, 792, name)));
    }

    void backgrounds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("tint");
        QTest::addColumn<QString>("background");
        QTest::newRow("engineering, no tint") << "engineering" << std::optional<QString>() << "#FFF8F2";
        // Engineering has a background of its own, and the name white counts as no choice, so the
        // template's colour stays.
        QTest::newRow("engineering, white") << "engineering" << std::optional<QString>("white") << "#FFF8F2";
        // White given as hex does count as a choice and replaces the template's colour.
        QTest::newRow("engineering, white as hex") << "engineering" << std::optional<QString>("#ffffff") << "#FFFFFF";
        QTest::newRow("engineering, cream") << "engineering" << std::optional<QString>("cream") << "#FBF6E9";
        QTest::newRow("ruled, no tint") << "ruled" << std::optional<QString>() << "#FFFFFF";
        QTest::newRow("grid, lower-case hex") << "grid" << std::optional<QString>("#a1b2c3") << "#A1B2C3";
        // The empty name becomes a page without a template; the tint applies there as well.
        QTest::newRow("blank, pink") << "" << std::optional<QString>("pink") << "#FCEFF3";
        QTest::newRow("dot, unknown name") << "dot" << std::optional<QString>("teal") << "#FFFFFF";
    }
    void backgrounds()
    {
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, tint);
        QFETCH(QString, background);
        QCOMPARE(templateDrawing(pageOf(612, 792, name, {}, tint)).background, background);
    }

    void tints_data()
    {
        QTest::addColumn<std::optional<QString>>("tint");
        QTest::addColumn<QString>("hex");
        QTest::newRow("none") << std::optional<QString>() << "#FFFFFF";
        QTest::newRow("lower-case hex") << std::optional<QString>("#0a0b0c") << "#0A0B0C";
        // One character outside the hex digits rejects the whole value, which then gives white
        // instead of a partly read colour.
        QTest::newRow("letter beyond f") << std::optional<QString>("#0a0b0g") << "#FFFFFF";
        // The three-digit form is not accepted. As white is also the fallback, this row's result
        // is the same as that of a rejected value.
        QTest::newRow("short hex") << std::optional<QString>("#fff") << "#FFFFFF";
        QTest::newRow("teal") << std::optional<QString>("teal") << "#FFFFFF";
        QTest::newRow("Cream") << std::optional<QString>("Cream") << "#FFFFFF";
    }
    void tints()
    {
        QFETCH(std::optional<QString>, tint);
        QFETCH(QString, hex);
        QCOMPARE(velm::paper::tintHex(tint), hex);
    }

    void paperColours()
    {
        const auto &table = velm::paper::paperColorTable();
        // The count is pinned besides the entries, because the loop alone would also pass on an
        // empty or shortened table.
        QCOMPARE(table.size(), 6);
        // Ties the table to the lookup: whatever name the table lists, tintHex must give the same
        // colour for it.
        for (auto it = table.constBegin(); it != table.constEnd(); ++it)
            QCOMPARE(velm::paper::tintHex(it.key()), it.value());
    }

    void stickyColours_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hex");
        QTest::newRow("teal") << "teal" << "#CDEFEA";
        QTest::newRow("red") << "red" << "#FFD6D1";
        QTest::newRow("white") << "white" << "#FFFFFF";
        // Sticky colours are looked up by name only. Even the hex value of teal gives the fallback
        // #FFF3B0, where tintHex would accept a hex value.
        QTest::newRow("hex is no name") << "#CDEFEA" << "#FFF3B0";
        QTest::newRow("empty") << "" << "#FFF3B0";
        QTest::newRow("Teal") << "Teal" << "#FFF3B0";
    }
    void stickyColours()
    {
        QFETCH(QString, name);
        QFETCH(QString, hex);
        QCOMPARE(velm::paper::stickyColorHex(name), hex);
    }
};

VELM_TEST_GUILESS_MAIN(TestTemplates)

#include "tst_templates.moc"

} // namespace tst_templates

/*
 * Turns a page's template settings into line segments, dot positions and a background colour. Both
 * public templateDrawing overloads go through drawingWithin, one with infinite bounds and the
 * other with bounds around an area. Grid, dot and engineering pages share the centred layout from
 * gridOf, while ruled pages count their lines down from the top edge. Bounds only choose which
 * lines are listed; they never move a line or change its index, so a partial drawing agrees with
 * the full one.
 */
#include "paper/model/templates.h"

#include "paper/model/geometry.h"

#include <QtNumeric>
#include <algorithm>
#include <cmath>
#include <utility>

namespace velm::paper {

namespace {

const QString kWhite = QStringLiteral("#FFFFFF");

// Takes exactly # and six ASCII hex digits; a short form such as #FFF fails and is then looked up
// as a name.
bool isHexColor(const QString &text)
{
    if (text.size() != 7 || text.front() != QLatin1Char('#'))
        return false;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                         (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex)
            return false;
    }
    return true;
}

const QHash<QString, QString> &stickyColorTable()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("red"), QStringLiteral("#FFD6D1")},    {QStringLiteral("orange"), QStringLiteral("#FFE2BF")},
        {QStringLiteral("yellow"), QStringLiteral("#FFF3B0")}, {QStringLiteral("green"), QStringLiteral("#D9F2D0")},
        {QStringLiteral("teal"), QStringLiteral("#CDEFEA")},   {QStringLiteral("blue"), QStringLiteral("#D6E8FF")},
        {QStringLiteral("purple"), QStringLiteral("#E8DDFB")}, {QStringLiteral("pink"), QStringLiteral("#FDDDEB")},
        {QStringLiteral("gray"), QStringLiteral("#E6E6E6")},   {QStringLiteral("white"), QStringLiteral("#FFFFFF")},
    };
    return table;
}

// The grid centred on a length, equal leftovers on both sides; a line on an edge is left out
// but keeps its index, which the engineering grid's major lines count from.
struct Grid {
    double length = 0;
    double spacing = 0;
    // Index of the last position, or -1 for no grid at all. 0 is a real grid: length 10 with
    // spacing 20 has one position, in the middle at 5.
    qint64 count = -1;
    double leftover = 0;

    double at(qint64 i) const { return double(i) * spacing + leftover; }
    // Both edges are excluded: length 100 with spacing 20 has indices 0 to 5, of which 0 and 5 lie
    // on the edges and only 1 to 4 are inside.
    bool inside(qint64 i) const
    {
        const double g = at(i);
        return g > 0 && g < length;
    }
};

// Length 595 with spacing 20 gives count 29 and leftover 7.5. The negated test also turns away a
// NaN spacing, leaving count at -1.
Grid gridOf(double length, double spacing)
{
    Grid grid{length, spacing};
    if (!(spacing > 0) || !std::isfinite(length))
        return grid;
    grid.count = qint64(std::floor(length / spacing));
    grid.leftover = (length - double(grid.count) * spacing) / 2;
    return grid;
}

// The grid's positions from lo to hi (page points), each with its index.
std::vector<std::pair<double, int>> gridPositions(double length, double spacing, double lo = -qInf(),
                                                  double hi = qInf())
{
    std::vector<std::pair<double, int>> positions;
    const Grid grid = gridOf(length, spacing);
    qint64 first = 0;
    qint64 last = std::max<qint64>(grid.count, 0);
    if (grid.count < 0)
        return positions;
    // Jumps close to lo instead of walking from 0, so the cost follows the bounds. With lo = 100,
    // leftover 7.5 and spacing 20 the loop starts at 3; the spare index absorbs rounding, and the
    // exact test in the loop drops 67.5 and 87.5 and keeps 107.5 as index 5.
    if (std::isfinite(lo))
        first = std::max(first, qint64(std::floor((lo - grid.leftover) / spacing)) - 1);
    if (std::isfinite(hi))
        last = std::min(last, qint64(std::ceil((hi - grid.leftover) / spacing)) + 1);
    for (qint64 i = first; i <= last; ++i) {
        const double g = grid.at(i);
        // Bounds are tested on the unrounded position; only the stored one is rounded.
        if (grid.inside(i) && g >= lo && g <= hi)
            positions.emplace_back(round2(g), int(i));
    }
    return positions;
}

// An exact, case-sensitive match; no name or an unknown one gives blank, which draws only the
// background.
QString templateName(const std::optional<QString> &name)
{
    static const QStringList known{QStringLiteral("ruled"), QStringLiteral("grid"), QStringLiteral("dot"),
                                   QStringLiteral("engineering")};
    return name && known.contains(*name) ? *name : QStringLiteral("blank");
}

} // namespace

const QHash<QString, QString> &paperColorTable()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("white"), QStringLiteral("#FFFFFF")}, {QStringLiteral("cream"), QStringLiteral("#FBF6E9")},
        {QStringLiteral("gray"), QStringLiteral("#F2F2F2")},  {QStringLiteral("blue"), QStringLiteral("#EEF4FB")},
        {QStringLiteral("green"), QStringLiteral("#EFF7EE")}, {QStringLiteral("pink"), QStringLiteral("#FCEFF3")},
    };
    return table;
}

QString tintHex(const std::optional<QString> &tint)
{
    if (!tint)
        return kWhite;
    if (isHexColor(*tint))
        return tint->toUpper();
    return paperColorTable().value(*tint, kWhite);
}

QString stickyColorHex(const QString &name)
{
    return stickyColorTable().value(name, QStringLiteral("#FFF3B0"));
}

// Half a cell is added beyond the outer dots, so the rectangle can pass the page edge: width 595
// with spacing 20 spans -2.5 to 597.5.
QRectF DotLattice::cells() const
{
    if (isEmpty())
        return {};
    const double half = spacing / 2;
    return QRectF(QPointF(x0 + double(firstColumn) * spacing - half, y0 + double(firstRow) * spacing - half),
                  QPointF(x0 + double(lastColumn) * spacing + half, y0 + double(lastRow) * spacing + half));
}

namespace {

// Where lines are wanted, in page points; unbounded sides are infinite, which QRectF cannot hold.
struct Bounds {
    double left = -qInf();
    double top = -qInf();
    double right = qInf();
    double bottom = qInf();
};

// Lines near the bounds, and every dot when listDots is set.
TemplateDrawing drawingWithin(const PaperPage &page, const Bounds &near, bool listDots)
{
    const double width = page.size.width();
    const double height = page.size.height();
    TemplateDrawing drawing;
    drawing.name = templateName(page.templateName);
    const bool ruled = drawing.name == u"ruled";
    drawing.spacing = page.spacing.value_or(ruled ? 24.0 : 20.0);
    const double s = drawing.spacing;

    // Engineering paper has its own background only without a tint or with the name white; the hex
    // tint #FFFFFF goes through tintHex and stays plain white.
    if (drawing.name == u"engineering" && (!page.tint || *page.tint == u"white"))
        drawing.background = QStringLiteral("#FFF8F2");
    else
        drawing.background = tintHex(page.tint);

    if (ruled) {
        LineSet rules{QStringLiteral("#B4CCE8"), 0.5, std::nullopt, {}};
        // The first three spacings stay free as a header and the last as a footer: height 200 with
        // spacing 24 gives rules at 72, 96, 120, 144 and 168.
        qint64 k = 3;
        // Starts just above the bounds; the test against near.top below skips the extra rules.
        if (std::isfinite(near.top) && s > 0)
            k = std::max<qint64>(k, qint64(std::floor(near.top / s)) - 1);
        for (;; ++k) {
            const double y = double(k) * s;
            if (y > height - s || y > near.bottom)
                break;
            if (y >= near.top)
                rules.segments.insert(rules.segments.end(), {0, round2(y), round2(width), round2(y)});
        }
        drawing.lines.push_back(std::move(rules));
        // Pushed after the rules so that it paints over them. The set is added even when the
        // bounds leave it without a segment.
        if (page.margin) {
            const double x = round2(std::min(width * 0.25, 72.0));
            LineSet margin{QStringLiteral("#E9A3A3"), 0.75, std::nullopt, {}};
            if (x >= near.left && x <= near.right)
                margin.segments = {x, 0, x, round2(height)};
            drawing.lines.push_back(std::move(margin));
        }
    } else if (drawing.name == u"grid" || drawing.name == u"engineering") {
        const bool engineering = drawing.name == u"engineering";
        LineSet minor = engineering ? LineSet{QStringLiteral("#F26B1D"), 0.5, 0.1, {}}
                                    : LineSet{QStringLiteral("#CDD5DE"), 0.4, std::nullopt, {}};
        LineSet major{QStringLiteral("#F26B1D"), 0.75, 0.18, {}};
        // On engineering paper every fifth index is a major line, counted from index 0 even when
        // that one is on the edge and left out. A plain grid puts all its lines in minor.
        const auto add = [&](int index, std::initializer_list<double> line) {
            LineSet &set = engineering && index % 5 == 0 ? major : minor;
            set.segments.insert(set.segments.end(), line);
        };
        for (const auto &[x, i] : gridPositions(width, s, near.left, near.right))
            add(i, {x, 0, x, round2(height)});
        for (const auto &[y, i] : gridPositions(height, s, near.top, near.bottom))
            add(i, {0, y, round2(width), y});
        // Minor lines go first so that the major ones are painted over them.
        drawing.lines.push_back(std::move(minor));
        if (engineering)
            drawing.lines.push_back(std::move(major));
    } else if (drawing.name == u"dot") {
        DotLattice lattice{QStringLiteral("#9AA5B1"), 0.85, s};
        const Grid columns = gridOf(width, s);
        const Grid rows = gridOf(height, s);
        lattice.x0 = columns.leftover;
        lattice.y0 = rows.leftover;
        // Only the outermost positions can fall on an edge, so trimming one at each end is enough:
        // length 100 with spacing 20 gives 1 to 4. Without a grid the defaults 0 to -1 stay and
        // the lattice is empty.
        const auto range = [](const Grid &grid, qint64 &first, qint64 &last) {
            if (grid.count < 0)
                return;
            last = std::max<qint64>(grid.count, 0);
            first = grid.inside(0) ? 0 : 1;
            if (!grid.inside(last))
                --last;
        };
        range(columns, lattice.firstColumn, lattice.lastColumn);
        range(rows, lattice.firstRow, lattice.lastRow);
        // Costs rows times columns, so only the overload for a whole page asks for it.
        if (listDots) {
            DotGrid dots{lattice.color, lattice.radius, {}};
            const auto across = gridPositions(width, s);
            for (const auto &[y, row] : gridPositions(height, s)) {
                for (const auto &[x, column] : across)
                    dots.points.insert(dots.points.end(), {x, y});
            }
            drawing.dots = std::move(dots);
        }
        drawing.lattice = lattice;
    }
    return drawing;
}

} // namespace

TemplateDrawing templateDrawing(const PaperPage &page)
{
    return drawingWithin(page, Bounds{}, true);
}

// normalized() lets an area with negative width or height work. Only lines are cut down to the
// area; the lattice still describes the whole page.
TemplateDrawing templateDrawing(const PaperPage &page, const QRectF &area)
{
    // drawTemplate keeps what lies within 3 points of its area.
    const QRectF near = area.normalized().adjusted(-4, -4, 4, 4);
    return drawingWithin(page, Bounds{near.left(), near.top(), near.right(), near.bottom()}, false);
}

} // namespace velm::paper

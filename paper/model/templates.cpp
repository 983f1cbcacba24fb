#include "paper/model/templates.h"

#include "paper/model/geometry.h"

#include <cmath>
#include <utility>

namespace velm::paper {

namespace {

const QString kWhite = QStringLiteral("#FFFFFF");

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
std::vector<std::pair<double, int>> gridPositions(double length, double spacing)
{
    std::vector<std::pair<double, int>> positions;
    const auto count = qint64(std::floor(length / spacing));
    const double leftover = (length - double(count) * spacing) / 2;
    for (qint64 i = 0; i <= std::max<qint64>(count, 0); ++i) {
        const double g = double(i) * spacing + leftover;
        if (g > 0 && g < length)
            positions.emplace_back(round2(g), int(i));
    }
    return positions;
}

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

TemplateDrawing templateDrawing(const PaperPage &page)
{
    const double width = page.size.width();
    const double height = page.size.height();
    TemplateDrawing drawing;
    drawing.name = templateName(page.templateName);
    const bool ruled = drawing.name == u"ruled";
    drawing.spacing = page.spacing.value_or(ruled ? 24.0 : 20.0);
    const double s = drawing.spacing;

    if (drawing.name == u"engineering" && (!page.tint || *page.tint == u"white"))
        drawing.background = QStringLiteral("#FFF8F2");
    else
        drawing.background = tintHex(page.tint);

    if (ruled) {
        LineSet rules{QStringLiteral("#B4CCE8"), 0.5, std::nullopt, {}};
        for (qint64 k = 3;; ++k) {
            const double y = double(k) * s;
            if (y > height - s)
                break;
            rules.segments.insert(rules.segments.end(), {0, round2(y), round2(width), round2(y)});
        }
        drawing.lines.push_back(std::move(rules));
        if (page.margin) {
            const double x = round2(std::min(width * 0.25, 72.0));
            drawing.lines.push_back({QStringLiteral("#E9A3A3"), 0.75, std::nullopt, {x, 0, x, round2(height)}});
        }
    } else if (drawing.name == u"grid" || drawing.name == u"engineering") {
        const bool engineering = drawing.name == u"engineering";
        LineSet minor = engineering ? LineSet{QStringLiteral("#F26B1D"), 0.5, 0.1, {}}
                                    : LineSet{QStringLiteral("#CDD5DE"), 0.4, std::nullopt, {}};
        LineSet major{QStringLiteral("#F26B1D"), 0.75, 0.18, {}};
        const auto add = [&](int index, std::initializer_list<double> line) {
            LineSet &set = engineering && index % 5 == 0 ? major : minor;
            set.segments.insert(set.segments.end(), line);
        };
        for (const auto &[x, i] : gridPositions(width, s))
            add(i, {x, 0, x, round2(height)});
        for (const auto &[y, i] : gridPositions(height, s))
            add(i, {0, y, round2(width), y});
        drawing.lines.push_back(std::move(minor));
        if (engineering)
            drawing.lines.push_back(std::move(major));
    } else if (drawing.name == u"dot") {
        DotGrid dots{QStringLiteral("#9AA5B1"), 0.85, {}};
        const auto columns = gridPositions(width, s);
        for (const auto &[y, row] : gridPositions(height, s)) {
            for (const auto &[x, column] : columns)
                dots.points.insert(dots.points.end(), {x, y});
        }
        drawing.dots = std::move(dots);
    }
    return drawing;
}

} // namespace velm::paper

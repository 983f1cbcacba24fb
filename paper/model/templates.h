#pragma once

#include "paper/model/paper.h"

#include <QHash>
#include <QRectF>
#include <QString>
#include <optional>
#include <vector>

// A page's background as plain geometry in page points, painted alike by the screen and by the
// exports, and the two palettes of paper notes: paper tints and sticky-note colours.
namespace velm::paper {

// Lines drawn with one pen; four numbers per line: x1, y1, x2, y2.
struct LineSet {
    QString color;
    double width = 0;
    // The colour's alpha when present; opaque when absent.
    std::optional<double> opacity;
    std::vector<double> segments;

    friend bool operator==(const LineSet &, const LineSet &) = default;
};

// Two numbers per dot: x, y.
struct DotGrid {
    QString color;
    double radius = 0;
    std::vector<double> points;

    friend bool operator==(const DotGrid &, const DotGrid &) = default;
};

// The same dots as a lattice, so that a drawing can repeat one cell instead of placing every dot:
// centres at (x0 + column * spacing, y0 + row * spacing) for the columns firstColumn..lastColumn
// and the rows firstRow..lastRow. A page at the parser's limits holds millions of dots, and
// nothing that draws or writes a page may cost that much.
struct DotLattice {
    QString color;
    double radius = 0;
    double spacing = 0;
    double x0 = 0;
    double y0 = 0;
    qint64 firstColumn = 0;
    qint64 lastColumn = -1;
    qint64 firstRow = 0;
    qint64 lastRow = -1;

    bool isEmpty() const { return firstColumn > lastColumn || firstRow > lastRow || !(spacing > 0); }
    // One square of the spacing around each dot, all of them together; empty when there is none.
    QRectF cells() const;

    friend bool operator==(const DotLattice &, const DotLattice &) = default;
};

struct TemplateDrawing {
    // "ruled", "grid", "dot", "engineering" or "blank".
    QString name;
    double spacing = 0;
    // "#RRGGBB", upper case.
    QString background;
    // Painted in order.
    std::vector<LineSet> lines;
    std::optional<DotGrid> dots;
    // The dots of "dot" as a lattice; drawings go by this rather than by the listed dots.
    std::optional<DotLattice> lattice;

    friend bool operator==(const TemplateDrawing &, const TemplateDrawing &) = default;
};

// The background of a page from its size, template, spacing, tint and margin flag.
TemplateDrawing templateDrawing(const PaperPage &page);
// Only what may show in the area (page points): the lines within 4 points of it and the dots as
// a lattice, none listed. Its cost follows the area, not the page's size or spacing.
TemplateDrawing templateDrawing(const PaperPage &page, const QRectF &area);

// "#FFFFFF" without a tint; a hex tint in upper case; else the paper colour of the name, white
// for a name the table lacks.
QString tintHex(const std::optional<QString> &tint);

// The fill of a sticky note by colour name; yellow for any other text, hex included.
QString stickyColorHex(const QString &name);

// Paper colour names to "#RRGGBB"; names are case-sensitive.
const QHash<QString, QString> &paperColorTable();

} // namespace velm::paper

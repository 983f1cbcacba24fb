#pragma once

#include "paper/model/paper.h"

#include <QHash>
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

struct TemplateDrawing {
    // "ruled", "grid", "dot", "engineering" or "blank".
    QString name;
    double spacing = 0;
    // "#RRGGBB", upper case.
    QString background;
    // Painted in order.
    std::vector<LineSet> lines;
    std::optional<DotGrid> dots;

    friend bool operator==(const TemplateDrawing &, const TemplateDrawing &) = default;
};

// The background of a page from its size, template, spacing, tint and margin flag.
TemplateDrawing templateDrawing(const PaperPage &page);

// "#FFFFFF" without a tint; a hex tint in upper case; else the paper colour of the name, white
// for a name the table lacks.
QString tintHex(const std::optional<QString> &tint);

// The fill of a sticky note by colour name; yellow for any other text, hex included.
QString stickyColorHex(const QString &name);

// Paper colour names to "#RRGGBB"; names are case-sensitive.
const QHash<QString, QString> &paperColorTable();

} // namespace velm::paper

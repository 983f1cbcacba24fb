#pragma once

#include "paper/model/brushes.h"
#include "paper/model/paper.h"

#include <QRectF>
#include <QStringList>
#include <optional>
#include <vector>

// Where each object of a page lies: its outline and bounds, the exact geometry of strokes and
// shapes, the object under the pointer, the objects a lasso encloses and whole groups. Page
// points throughout; flat point lists. Pure functions; the cheap box tests come first.
namespace velm::paper {

struct ShapeOutline {
    std::vector<double> points;
    // The last point joins the first.
    bool closed = false;

    friend bool operator==(const ShapeOutline &, const ShapeOutline &) = default;
};

// The stored height; else the context's measure; else 24 points a block, at least one block.
double textBoxHeight(const PaperTextBox &box, const GeometryContext &context);
// Four corners around the object, closed.
std::vector<double> objectOutline(const PaperObject &object, const GeometryContext &context);
// The zero rectangle when the outline has no whole point.
QRectF objectBounds(const PaperObject &object, const GeometryContext &context);
// Nothing for no objects.
std::optional<QRectF> objectsBounds(const std::vector<PaperObject> &objects, const GeometryContext &context);
ShapeOutline shapeOutline(const PaperShape &shape);
// The stroke's points on the page (through its m); nothing when they cannot be had. Given
// points are used instead of reading the stroke's own.
std::optional<std::vector<double>> strokePolyline(const InkStroke &stroke, const GeometryContext &context,
                                                  const std::optional<Points> &points = std::nullopt);

bool hitsObject(const PaperObject &object, double x, double y, double tolerance, const GeometryContext &context);
// The topmost object hit, or null. The pointer lives as long as the page is not changed.
const PaperObject *objectAt(const PaperPage &page, double x, double y, double tolerance,
                            const GeometryContext &context);
// The ids of the objects the lasso polygon encloses, with their whole groups, in page order.
QStringList lassoSelect(const PaperPage &page, const std::vector<double> &lasso, const GeometryContext &context);
// The ids, in page order, of the page's objects named by ids or sharing a group with one of them.
QStringList withWholeGroups(const PaperPage &page, const QStringList &ids);
// Whether the open path comes within distance of the polyline (closed: last joins first).
bool polylinesWithin(const std::vector<double> &path, const std::vector<double> &polyline, bool closed,
                     double distance);

} // namespace velm::paper

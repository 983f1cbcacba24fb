#pragma once

#include "paper/model/brushes.h"
#include "paper/model/inkcache.h"
#include "paper/model/paper.h"
#include "paper/model/templates.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <functional>
#include <optional>
#include <vector>

// Painting Paper Note pages and their objects with QPainter, in page points: the screen tiles
// and thumbnails, printing and the PNG and PDF exports all go through here. A renderer and its
// ink cache belong to one thread at a time.
namespace velm::paper {

class PaperRenderer {
public:
    // Either function may be empty; the ink cache is not owned and must outlive the renderer.
    PaperRenderer(PaperInkCache *inkCache, std::function<QImage(const QString &resourceId)> pictureLoader,
                  std::function<bool(const PaperTextBox &, QPainter &, const QRectF &)> textDrawer);

    // The part of the page inside the area: paper colour, template, then the objects that meet
    // the area, lowest first.
    void drawPage(const PaperPage &page, QPainter &painter, const QRectF &area);
    // Only the objects from that position up, as drawPage paints them, over what the painter's
    // device holds: objects added on top of a page drawn before.
    void drawObjectsFrom(const PaperPage &page, QPainter &painter, const QRectF &area, size_t firstObject);
    // The paper colour and template of the area alone, as drawPage paints them beneath the objects.
    void drawPaper(const PaperPage &page, QPainter &painter, const QRectF &area);
    // The area as drawPage paints it, but for the objects that meet none of the parts (page
    // points): inside the parts, the pixels drawPage gives, for only the cost of what they show.
    void drawPageParts(const PaperPage &page, QPainter &painter, const QRectF &area,
                       const QList<QRectF> &parts);
    void drawObject(const PaperObject &object, const QString &pageId, QPainter &painter);
    void drawStroke(const InkStroke &stroke, const QString &pageId, QPainter &painter);
    void drawShape(const PaperShape &shape, QPainter &painter);
    void drawTextBox(const PaperTextBox &box, QPainter &painter);
    void drawPicture(const PaperImage &picture, QPainter &painter);

    std::function<QImage(const QString &resourceId)> pictureLoader;
    std::function<bool(const PaperTextBox &, QPainter &, const QRectF &)> textDrawer;
    PaperInkCache *inkCache;

private:
    void drawPageParts(const PaperPage &page, QPainter &painter, const QRectF &area, bool withPaper,
                       size_t firstObject, const QList<QRectF> *parts = nullptr);
};

// Lines and dots of a page template that lie near the area; the dots from the lattice when the
// drawing has one, else each listed dot.
void drawTemplate(const TemplateDrawing &drawing, QPainter &painter, const QRectF &area);
// The lattice's dots within the area as one fill of a repeated cell, whatever their number: a
// plain tint where they lie closer than two device pixels.
void drawDotLattice(const DotLattice &lattice, QPainter &painter, const QRectF &area);

// The outline of a shape: a line, the ellipse inscribed in four points, or a closed polygon.
QPainterPath shapePath(const PaperShape &shape);
// The shape's points that are exactly two numbers, in order.
QList<QPointF> shapePoints(const PaperShape &shape);
// The open V heads of a two-point arrow, or of a line with heads; empty otherwise.
QPainterPath arrowHeadsPath(const PaperShape &shape);
// Closed subpaths of the flat lists of at least three points, winding fill.
QPainterPath polygonsPath(const std::vector<std::vector<double>> &polygons);
QPainterPath polygonsPath(const PolygonList &polygons);

// "#RRGGBB" in either case; nothing for anything else.
std::optional<QColor> parseColor(const QString &text);
// Opaque white when the palette's colour does not parse.
QColor stickyColor(const QString &name);
QColor tintColor(const QString &name);

} // namespace velm::paper

#pragma once

#include "notability/notability.h"
#include "paper/model/paper.h"

#include <QString>
#include <vector>

// A Paper Note's shapes, text boxes and pictures as a Notability note carries them: shapes as ink
// curves tracing their outlines, all text boxes as the note's one typed text, pictures as image
// records on the document strip. scale and offset place the object's page on the strip.
namespace velm::notability {

// Possibly none: a shape needs two usable points.
std::vector<Curve> curvesOfShape(const velm::paper::PaperShape &shape, double scale, double offset);
// How many curves and points in all curvesOfShape makes of the shape, without making them.
struct ShapeInk {
    qint64 curves = 0;
    qint64 points = 0;
};
ShapeInk shapeInk(const velm::paper::PaperShape &shape);
// The text boxes page by page, each page's top to bottom and then left to right, at most
// 1,000,000 grapheme clusters.
QString textOf(const velm::paper::Paper &paper);
// A hard break is a line break; a node's children follow each other with nothing between.
QString nodeText(const velm::doc::Node &node);
// The text cut after count grapheme clusters.
QString leftGraphemes(const QString &text, qint64 count);
// cropRect is left unset: the caller knows the picture's pixels.
Image imageOf(const velm::paper::PaperImage &picture, double scale, double offset, qint32 index, qint32 number);

} // namespace velm::notability

#pragma once

#include "paper/model/paper.h"

#include <QString>
#include <optional>
#include <vector>

// Turning a freehand stroke into a clean shape that keeps the stroke it was drawn as. Works on
// the stroke's own points (stored values / 20); its transform plays no part. Pure functions.
namespace velm::paper {

enum class ShapeKind : qint32 {
    line = 0,
    arrow = 1,
    rect = 2,
    square = 3,
    circle = 4,
    ellipse = 5,
    triangle = 6,
    diamond = 7,
    polygon = 8,
};

struct RecognizedShape {
    ShapeKind kind = ShapeKind::line;
    // [x, y] each, rounded to 0.01.
    std::vector<std::vector<double>> points;
    std::optional<QString> heads;
    // 0.8 .. 1.
    double confidence = 0;
};

// The empty text for a value outside the kinds.
QString shapeKindName(ShapeKind kind);
// The best fitting shape, or nothing: the caller keeps the stroke as ink then. onePass measures
// the drawn points once for every length and resampling; false measures them again for each,
// the plain form the one pass must agree with.
std::optional<RecognizedShape> recognizeShape(const Points &points, bool onePass = true);
// The shape under the new id, keeping the stroke without its id as its source ink.
PaperShape shapeFromStroke(const RecognizedShape &shape, const InkStroke &stroke, const QString &id);

} // namespace velm::paper

#pragma once

#include "paper/model/brushes.h"

// The stroke outline as first written: whole arrays of the dense points and of the places where
// runs are cut, then one pass making the polygons. The outline the program draws cuts runs and
// makes their polygons as the dense points come; tests compare the two on random strokes.
namespace velm::testing {

velm::paper::StrokeOutline plainStrokeOutline(const velm::paper::Points &points, const QString &brush, double width,
                                              const std::optional<double> &opacity);

} // namespace velm::testing

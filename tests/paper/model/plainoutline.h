#pragma once

#include "paper/model/brushes.h"

// The stroke outline as first written: whole arrays of kept points, widths and dense points,
// then one pass cutting runs. The outline the program draws is made in one streaming pass with
// a window of points; tests compare the two on random strokes.
namespace velm::testing {

velm::paper::StrokeOutline plainStrokeOutline(const velm::paper::Points &points, const QString &brush, double width,
                                              const std::optional<double> &opacity);

} // namespace velm::testing

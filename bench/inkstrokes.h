#pragma once

#include "paper/model/paper.h"

namespace velm::bench {

// A line of handwriting as a pen draws it: a small wave of the given number of points, from x, y.
paper::InkStroke scribble(double x, double y, int points);

} // namespace velm::bench

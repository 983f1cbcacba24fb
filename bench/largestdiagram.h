#pragma once

#include "process/model.h"

namespace velm::bench {

// The largest diagram a note may hold: 100 steps with three-line texts, every tenth a decision,
// each step with 8 labelled ways spread over the diagram.
velm::process::Diagram largestDiagram();

} // namespace velm::bench

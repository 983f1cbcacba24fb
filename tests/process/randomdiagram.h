#pragma once

#include "process/model.h"

#include <QRandomGenerator>

namespace velm::testing {

// A normalised diagram of 1 to maxSteps steps drawn from the generator: every shape and colour,
// texts with quotes, line feeds and entities, ids on some steps, and links forward, back and
// to the step itself with and without labels.
velm::process::Diagram randomDiagram(QRandomGenerator &random, int maxSteps = 12);

// One of a small set of step texts, from empty and blank to quoted, multi-line and non-Latin.
QString randomStepText(QRandomGenerator &random);

} // namespace velm::testing

#pragma once

#include "process/model.h"

#include <QString>

// Diagrams told as text, for the places that cannot draw them.
namespace velm::process {

// The step's text with each line feed turned into a space.
QString stepText(const Step &step);

// The diagram as an indented outline: a linear flow on one line joined by arrows, each way of a
// branch on its own line two spaces deeper, ways back ending in "back to" and the step's label.
// Lines are joined by line feeds, with none after the last.
QString outlineText(const Diagram &diagram);

// The diagram as one spoken paragraph: the outline's lines as sentences, without indentation,
// where a step is called by its kind and its text ("Decision: Approved?").
QString description(const Diagram &diagram);

// The short note that follows step `index` in a numbered list of a normalised diagram: where
// its ways lead, as " (Yes → 3; No → back to 1)", " (end)" for a dead end before the last
// step, or empty when the step simply flows on to the next one (and for the last step).
QString outlineLines(const Diagram &diagram, int index);

} // namespace velm::process

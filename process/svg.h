#pragma once

#include "process/model.h"

#include <QString>

// Process diagrams as standalone SVG pictures for exported pages.
namespace velm::process::svg {

struct Drawing {
    // The whole SVG element; empty when no picture could be made.
    QString svg;
    // Scaled to at most 680 wide, the picture is taller than 960.
    bool tall = false;
};

// Diagrams are not drawn as SVG yet: the result is always empty, and exporters show the
// diagram's step list in its place.
Drawing drawing(const Diagram &diagram);

} // namespace velm::process::svg

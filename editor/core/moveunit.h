#pragma once

#include "document/blocks.h"

#include <QList>

namespace velm::editor {

// The piece of the document that moves as one: a block, a list item with its children, a folded
// heading with its hidden section, or a whole container. Indexes are entry indexes, inclusive.
struct MoveUnit {
    int first = -1;
    int last = -1;
    // The number of levels of a list item's own list; 0 for a top-level unit.
    int depth = 0;
    bool valid = false;
};

// Where a unit goes: before entry index, with depth levels taken from levels.
struct MoveTarget {
    int index = 0;
    int depth = 0;
    QList<velm::blocks::Level> levels;
    // The list item the unit is nested under, or -1.
    int parent = -1;
};

} // namespace velm::editor

#pragma once

#include "document/blocks.h"

#include <QList>

// The pieces of a note that move as one (a list item with what belongs to it, a whole quote,
// callout or toggle, a paragraph, a folded heading with its section, a table) and where they go.
// Both refer to indexes of the editor's entry list of the moment they were made.
namespace velm::editor {

struct MoveUnit {
    int first = -1;
    int last = -1;
    // The number of levels of a list item (the depth of its own list); 0 for a top-level unit.
    int depth = 0;
    bool valid = false;

    friend bool operator==(const MoveUnit &, const MoveUnit &) = default;
};

struct MoveTarget {
    // The entry the unit is inserted before; the entry count for the end of the note.
    int index = 0;
    // How many levels the unit's first paragraph will have.
    int depth = 0;
    // The container path (outermost first) that replaces the unit's own path down to its own
    // level; as long as depth.
    QList<velm::blocks::Level> levels;
    // The entry of the list item the unit is nested under, or -1.
    int parent = -1;

    friend bool operator==(const MoveTarget &, const MoveTarget &) = default;
};

} // namespace velm::editor

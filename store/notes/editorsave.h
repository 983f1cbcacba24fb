#pragma once

// What an editor's save reports back: how the note was stored against changes that reached it
// from elsewhere while it was open.

#include "document/node.h"
#include "store/notes/notes.h"

#include <QString>
#include <optional>

namespace velm::store {

// The editor's content merged with a version that arrived meanwhile; now stored.
struct EditorMerge {
    QString title;
    doc::Node document;
    // What the editor had saved: its caret is carried from this to document.
    doc::Node editedDocument;
    // The outside version the merge covers; the editor's next base.
    int outsideVersion = 0;
};

struct EditorSave {
    NoteSummary summary;
    // Set when the save made the editor current: the outside version it now stands on.
    std::optional<int> outsideVersion;
    // The other version was kept apart as a conflict.
    bool conflictKept = false;
    std::optional<EditorMerge> merged;
};

} // namespace velm::store

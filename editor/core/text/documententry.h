#pragma once

#include "document/blocks.h"

#include <QTextBlock>

class QTextTable;

namespace velm::editor {

// One top-level paragraph or table of the editor's document, with its record and whether a
// fold hides it.
struct DocumentEntry {
    // The paragraph; for a table the first paragraph of its first cell.
    QTextBlock block;
    QTextTable *table = nullptr;
    velm::blocks::Block record;
    bool hidden = false;
    // The entry is the first block of a toggle.
    bool toggleHead = false;

    // Where the entry starts: a table one position before its first cell.
    int position() const;
};

} // namespace velm::editor

#pragma once

#include "document/blocks.h"
#include "editor/core/style.h"

class QTextCursor;

namespace velm::editor {

// Puts pasted blocks in at the cursor, inside the caller's edit block; the selection is removed
// first. A lone plain paragraph joins the cursor's paragraph as inline text; other blocks go in
// as paragraphs of their own, splitting the cursor's paragraph where the cursor stands. The
// cursor ends after the inserted content.
void insertBlocksAtCursor(QTextCursor &cursor, const velm::blocks::BlockList &blocks, const Style &style);

} // namespace velm::editor

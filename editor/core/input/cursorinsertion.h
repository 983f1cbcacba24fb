#pragma once

#include "document/blocks.h"
#include "editor/core/atoms/resourcerecord.h"

namespace velm::editor {

// The atom block that shows a stored file: an image for an image, else an attachment card
// named after the file.
velm::blocks::Block atomBlockForResource(const ResourceRecord &record);

// How many containers the block stands in once placed under outer containers, counting those
// its own node holds (a table cell's list, a toggle inside a callout).
int nestingDepth(const velm::blocks::Block &block, int outer);

} // namespace velm::editor

#pragma once

#include "document/blocks.h"
#include "editor/core/atoms/resourcerecord.h"

class QTextBlock;

namespace velm::editor {

// The atom block that shows a stored file: an image for an image, else an attachment card
// named after the file.
velm::blocks::Block atomBlockForResource(const ResourceRecord &record);

// How many containers the block stands in once placed under outer containers, counting those
// its own node holds (a table cell's list, a toggle inside a callout).
int nestingDepth(const velm::blocks::Block &block, int outer);

// Containers the paragraph stands in, a table's own containers included.
int containerDepthAt(const QTextBlock &block);

// Text from elsewhere as a note takes it: no control characters but tab and line feed, and no
// object character, which stands for atoms.
QString pastableText(const QString &text);
// The same rule over the text of every run and of every text node inside node blocks.
void cleanPastedBlocks(velm::blocks::BlockList &blocks);

} // namespace velm::editor

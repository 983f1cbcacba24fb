#pragma once

#include "document/blocks.h"

namespace velm::editor {

// An empty paragraph at a block's place in its lists and containers, for the line a command leaves
// after a block it inserts (a divider, a diagram) so typing goes on where it was.
inline velm::blocks::Block emptyParagraphLike(const velm::blocks::Block &model)
{
    velm::blocks::Block block;
    block.levels = model.levels;
    block.continuation = model.continuation;
    block.checked = model.checked;
    return block;
}

} // namespace velm::editor

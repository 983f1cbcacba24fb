#include "editor/companions/taskblocks.h"

// Without a task provider no block is a task row, so there is no task menu to show.
namespace velm::editor {

bool TaskBlocks::contextMenu(const QTextBlock &, const QPoint &)
{
    return false;
}

} // namespace velm::editor

#include "editor/companions/taskblocks.h"

namespace velm::editor {

int TaskBlocks::convertPastedLines(const QList<PastedLine> &lines, bool joinUndo)
{
    // Without a task provider nothing may be replaced: the lines stay as they were pasted.
    Q_UNUSED(lines);
    Q_UNUSED(joinUndo);
    return 0;
}

} // namespace velm::editor

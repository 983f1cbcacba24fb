#include "editor/core/noteeditor.h"

#include "editor/core/text/textproperty.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

// Most changes are typing inside one paragraph, which leaves every record, and so every fold, as
// it was. Those skip the walk over the whole note that recomputing the folds takes.
namespace velm::editor {

void NoteEditor::noteContentsChange(int position, int removed, int added)
{
    const int end = position + std::max(removed, added);
    changedFrom = changedFrom < 0 ? position : std::min(changedFrom, position);
    changedTo = std::max(changedTo, end);
}

void NoteEditor::refreshFoldingAfterChange()
{
    const int from = std::exchange(changedFrom, -1);
    const int to = std::exchange(changedTo, -1);
    if (from >= 0 && foldsUnchangedBy(from, to))
        return;
    refreshFolding();
    foldedBlockCount = QTextEdit::document()->blockCount();
}

bool NoteEditor::foldsUnchangedBy(int from, int to) const
{
    QTextDocument *text = QTextEdit::document();
    if (foldedBlockCount < 0 || text->blockCount() != foldedBlockCount)
        return false;
    const QTextBlock block = text->findBlock(from);
    if (!block.isValid() || text->findBlock(std::max(from, to - 1)) != block)
        return false;
    // A table's entry takes its record from the table's own format, which a change inside one
    // cell's paragraph leaves alone.
    if (QTextCursor(block).currentTable())
        return true;
    const auto at = std::upper_bound(
        entryCache.begin(), entryCache.end(), block.position(),
        [](int position, const DocumentEntry &entry) { return position < entry.position(); });
    if (at == entryCache.begin()) {
        return !block.blockFormat().hasProperty(TextProperty::BlockKind);
    }
    const DocumentEntry &entry = *(at - 1);
    if (entry.table || entry.block != block)
        return !block.blockFormat().hasProperty(TextProperty::BlockKind);
    return readBlock(block.blockFormat()) == entry.record;
}

} // namespace velm::editor

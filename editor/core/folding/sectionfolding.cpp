// Folding every section at once, and where a section's fold chevron sits.
#include "editor/core/folding/folding.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextLayout>
#include <cmath>

namespace velm::editor {

void NoteEditor::collapseAllSections()
{
    refreshFolding();
    // The loop works on a copy, so the indexes of entries and records stay matched while formats
    // are rewritten.
    const QList<DocumentEntry> entries = entryCache;
    velm::blocks::BlockList records;
    records.reserve(std::size_t(entries.size()));
    for (const DocumentEntry &entry : entries)
        records.push_back(entry.record);

    QTextCursor cursor(QTextEdit::document());
    cursor.beginEditBlock();
    for (int i = 0; i < entries.size(); ++i) {
        const velm::blocks::Block &record = records[std::size_t(i)];
        if (record.kind != velm::blocks::BlockKind::heading || record.collapsed)
            continue;
        // The extent depends on paths, kinds and levels, not on the collapsed flag, so headings
        // folded earlier in the loop do not make these records outdated.
        const QPair<int, int> extent = sectionExtent(i, records);
        // A heading with nothing under it has nothing to fold.
        if (extent.second <= extent.first)
            continue;
        velm::blocks::Block collapsed = record;
        collapsed.collapsed = true;
        setBlockRecord(cursor, entries[i].block, collapsed);
    }
    cursor.endEditBlock();
}

QRect NoteEditor::foldToggleRect(const DocumentEntry &entry) const
{
    // Without a laid-out first line there is no place for the chevron, and the rectangle is empty.
    const QTextLayout *layout = entry.block.isValid() ? entry.block.layout() : nullptr;
    if (!layout || layout->lineCount() == 0)
        return {};
    const QTextLine line = layout->lineAt(0);
    const int x = int(std::lround(layout->position().x() + line.x()));
    const int y = int(std::lround(layout->position().y() + line.y()));
    const int height = int(std::lround(line.height()));
    const int indent = int(std::lround(currentStyle.levelIndent));
    // Both forms end 4 px left of the text. With x at 60 and an indent of 24, a toggle's area runs
    // from 36 to 56, and a heading's from 38 to 56.
    QRect rect = entry.toggleHead && entry.record.kind != velm::blocks::BlockKind::heading
                     ? QRect(x - indent, y, indent - 4, height)
                     : QRect(x - 22, y, 18, height);
    // Taking the scroll values off turns the place in the document into one in the viewport.
    rect.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    return rect;
}

} // namespace velm::editor

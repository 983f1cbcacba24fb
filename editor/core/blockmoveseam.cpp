#include "editor/core/noteeditor.h"

#include "editor/core/textproperty.h"

#include <QApplication>
#include <QTextCursor>
#include <QTextDocument>

// The block moves and drop targets are still to come. Until then these give the least that is
// true: a paragraph without containers is a unit of its own (with the section a folded heading
// hides), nothing else is; no drop target exists and nothing moves.
namespace velm::editor {

QList<DocumentEntry> NoteEditor::documentEntries() const
{
    return entryCache;
}

MoveUnit NoteEditor::unitAt(int position) const
{
    const QList<DocumentEntry> entries = documentEntries();
    int index = -1;
    for (int i = 0; i < entries.size() && entries[i].position() <= position; ++i)
        index = i;
    if (index < 0 || !entries[index].record.levels.isEmpty())
        return {};
    MoveUnit unit{index, index, 0, true};
    if (entries[index].record.kind == velm::blocks::BlockKind::heading && entries[index].record.collapsed) {
        while (unit.last + 1 < entries.size() && entries[unit.last + 1].hidden)
            ++unit.last;
    }
    return unit;
}

bool NoteEditor::moveUnit(const MoveUnit &, const MoveTarget &)
{
    return false;
}

QList<MoveTarget> NoteEditor::dropTargets(const MoveUnit &, int) const
{
    return {};
}

bool NoteEditor::moveMedia(int, int, const std::optional<QString> &)
{
    return false;
}

void NoteEditor::handleMenu(const MoveUnit &, const QPoint &)
{
    QApplication::beep();
}

void NoteEditor::outdent()
{
    QTextCursor cursor = textCursor();
    QTextDocument *text = QTextEdit::document();
    const int endPosition = text->findBlock(cursor.selectionEnd()).position();
    QList<int> positions;
    for (QTextBlock block = text->findBlock(cursor.selectionStart());
         block.isValid() && block.position() <= endPosition; block = block.next())
        positions.append(block.position());
    cursor.beginEditBlock();
    for (const int position : positions) {
        const QTextBlock block = text->findBlock(position);
        velm::blocks::Block record = readBlock(block.blockFormat());
        if (record.levels.isEmpty())
            continue;
        if (record.continuation && velm::blocks::isListKind(record.levels.constLast().kind))
            continue;
        liftItem(cursor, block);
        record = readBlock(block.blockFormat());
        if (record.checked) {
            record.checked = false;
            setBlockRecord(cursor, block, record);
        }
    }
    cursor.endEditBlock();
}

} // namespace velm::editor

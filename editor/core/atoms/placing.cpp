/*
 * Removes an atom's block along with one separator, so no empty line stays behind; a note's only
 * block is emptied and reset instead.
 */
#include "editor/core/atoms/placing.h"

#include "editor/core/noteeditor.h"

#include <QTextDocument>

namespace velm::editor {

void removeAtomParagraph(NoteEditor &editor, const QTextBlock &block)
{
    QTextDocument *document = editor.document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    if (document->blockCount() == 1) {
        cursor.setPosition(block.position());
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        editor.setBlockRecord(cursor, document->firstBlock(), velm::blocks::Block());
    } else if (block.previous().isValid()) {
        // Starts at the separator before the block: a block at 20 with length 2 loses 19 to 21.
        cursor.setPosition(block.position() - 1);
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    } else {
        // The first block has no separator before it, so its own goes.
        cursor.setPosition(block.position());
        cursor.setPosition(block.position() + block.length(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();
    editor.setTextCursor(cursor);
}

} // namespace velm::editor

#pragma once

#include "document/blocks.h"
#include "editor/core/text/textproperty.h"

#include <QJsonObject>
#include <QStringView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

// Shared by the companions that put an atom of their own next to a paragraph (event cards,
// signatures): the typed command that asks for one, and the paragraph record the atom gets.
namespace velm::editor {

class NoteEditor;

// The cursor's paragraph when it is a plain paragraph outside every table whose whole text, in
// lower case, is the command, with the cursor at its end and nothing selected; else invalid.
inline QTextBlock commandParagraph(const QTextEdit &edit, QStringView command)
{
    const QTextCursor cursor = edit.textCursor();
    const QTextBlock block = cursor.block();
    if (cursor.hasSelection() || cursor.currentTable() ||
        readBlock(block.blockFormat()).kind != velm::blocks::BlockKind::paragraph)
        return {};
    if (cursor.position() != block.position() + block.length() - 1 || block.text().toLower() != command)
        return {};
    return block;
}

// A node paragraph beside the target in the target's containers. Beside a list item it continues
// the item, unchecked, instead of starting an item of its own.
inline velm::blocks::Block nodeParagraphBeside(const QJsonObject &node, const velm::blocks::Block &target)
{
    velm::blocks::Block block;
    block.kind = velm::blocks::BlockKind::node;
    block.node = node;
    block.levels = target.levels;
    const bool inList = !target.levels.isEmpty() && velm::blocks::isListKind(target.levels.last().kind);
    block.continuation = inList || target.continuation;
    block.checked = !inList && target.checked;
    return block;
}

// Removes an atom's paragraph as one edit with the line break before it (after it, for the first
// paragraph); the note's only paragraph is emptied and made a plain one instead, so a note always
// keeps a paragraph to type in. The cursor ends where the paragraph was.
void removeAtomParagraph(NoteEditor &editor, const QTextBlock &block);

} // namespace velm::editor

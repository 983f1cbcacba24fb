#include "editor/core/blockinsertion.h"

#include "editor/core/textdocument.h"
#include "editor/core/textproperty.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextTable>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;

bool isTable(const Block &block)
{
    return block.kind == BlockKind::node && block.objectType() == QLatin1String("table");
}

bool isInlinePiece(const velm::blocks::BlockList &blocks)
{
    return blocks.size() == 1 && blocks.front().kind == BlockKind::paragraph &&
           blocks.front().levels.isEmpty();
}

// Fills the empty paragraph at the cursor with the block.
void fillParagraph(QTextCursor &cursor, const Block &block, const Style &style)
{
    QTextBlockFormat base;
    writeBlock(base, block);
    cursor.setBlockFormat(applyBlockLayout(base, block, style));
    cursor.setBlockCharFormat(applyMarks({}, block, style));
    insertRuns(cursor, block, style);
}

} // namespace

void insertBlocksAtCursor(QTextCursor &cursor, const velm::blocks::BlockList &blocks, const Style &style)
{
    cursor.removeSelectedText();
    if (blocks.empty())
        return;
    const Block here = readBlock(cursor.block().blockFormat());
    const bool inTable = cursor.currentTable() != nullptr;

    if (here.kind != BlockKind::node && (isInlinePiece(blocks) || inTable)) {
        // Inline text takes the paragraph it lands in; tables do not nest, so in a cell every
        // block is reduced to its text.
        bool first = true;
        for (const Block &block : blocks) {
            if (!first)
                cursor.insertText(QString(QChar::LineSeparator), applyMarks({}, here, style));
            first = false;
            if (isTable(block) || block.kind == BlockKind::node) {
                cursor.insertText(block.plainText(), applyMarks({}, here, style));
                continue;
            }
            for (const velm::blocks::Run &run : block.runs) {
                QString text = run.hardBreak ? QString(QChar::LineSeparator) : run.text;
                text.replace(u'\n', QChar::LineSeparator).replace(u'\r', QChar::LineSeparator);
                cursor.insertText(
                    text, applyMarks(run.hardBreak ? QList<velm::doc::Mark>() : run.marks, here, style));
            }
        }
        return;
    }

    bool reuse = false;
    if (here.kind == BlockKind::node) {
        cursor.movePosition(QTextCursor::EndOfBlock);
    } else if (cursor.block().text().isEmpty()) {
        reuse = true;
    } else if (!cursor.atBlockEnd()) {
        // The text after the cursor follows the inserted blocks.
        const QTextBlockFormat format = cursor.block().blockFormat();
        const QTextCharFormat charFormat = cursor.block().charFormat();
        cursor.insertBlock(format, charFormat);
        cursor.movePosition(QTextCursor::PreviousBlock);
        cursor.movePosition(QTextCursor::EndOfBlock);
    }

    for (const Block &block : blocks) {
        if (isTable(block)) {
            // Qt keeps a paragraph on each side of a table; an empty one without a record is no
            // part of the note, and the one after the table takes the next block.
            if (reuse) {
                cursor.setBlockFormat(QTextBlockFormat());
            } else {
                cursor.movePosition(QTextCursor::EndOfBlock);
                cursor.insertBlock(QTextBlockFormat(), applyMarks({}, Block(), style));
            }
            QTextTable *table = insertTableBlock(cursor, block, style, false, false);
            cursor.setPosition(table->lastPosition() + 1);
            reuse = cursor.block().text().isEmpty() &&
                    !cursor.block().blockFormat().hasProperty(TextProperty::BlockKind);
            continue;
        }
        if (reuse)
            fillParagraph(cursor, block, style);
        else
            insertBlock(cursor, block, style);
        reuse = false;
    }
}

} // namespace velm::editor

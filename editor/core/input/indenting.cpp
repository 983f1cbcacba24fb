// Indenting list items and inserting whole structures at the cursor: dividers, tables, tables of
// contents; and opening every fold at once.

#include "document/ids.h"
#include "document/schema.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/emptyparagraph.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"

#include <QApplication>
#include <QJsonArray>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::Level;

// Whether a block after this paragraph belongs to the paragraph's list item.
bool continuesItem(const Block &here)
{
    return here.continuation ||
           (!here.levels.isEmpty() && velm::blocks::isListKind(here.levels.constLast().kind));
}

// A block for a node, in the containers of the paragraph it follows; inside a list it continues
// that paragraph's item.
Block nodeBlockAfter(const Block &here, const QJsonObject &node)
{
    Block block;
    block.kind = BlockKind::node;
    block.node = node;
    block.levels = here.levels;
    block.checked = here.checked;
    block.continuation = continuesItem(here);
    return block;
}

QJsonObject cellNode(bool header)
{
    return QJsonObject{
        {QStringLiteral("type"), header ? QStringLiteral("tableHeader") : QStringLiteral("tableCell")},
        {QStringLiteral("content"),
         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")}}}}};
}

QJsonObject tableNode(int rows, int columns)
{
    QJsonArray content;
    for (int r = 0; r < rows; ++r) {
        QJsonArray cells;
        for (int c = 0; c < columns; ++c)
            cells.append(cellNode(r == 0));
        content.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("tableRow")},
                                   {QStringLiteral("content"), cells}});
    }
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("table")},
                       {QStringLiteral("content"), content}};
}

// Moves the cursor out of a table to the paragraph after it; true when it was in one.
bool leaveTable(QTextCursor &cursor)
{
    QTextTable *table = cursor.currentTable();
    if (!table)
        return false;
    cursor.clearSelection();
    cursor.setPosition(table->lastPosition() + 1);
    return true;
}

} // namespace

bool NoteEditor::isInTable() const
{
    return textCursor().currentTable() != nullptr;
}

bool NoteEditor::indentItem(QTextCursor &cursor, const QTextBlock &paragraph)
{
    const Block item = readBlock(paragraph.blockFormat());
    if (!isListItem(item))
        return false;
    const qsizetype depth = item.levels.size();
    const QTextBlock previous = paragraph.previous();
    if (!previous.isValid())
        return false;
    const Block above = readBlock(previous.blockFormat());
    // The first item of a list has no item to go under.
    if (above.levels.size() < depth || above.levels[depth - 1].id != item.levels.constLast().id)
        return false;
    Level level;
    if (above.levels.size() > depth && velm::blocks::isListKind(above.levels[depth].kind)) {
        level = above.levels[depth];
    } else {
        level.kind = item.levels.constLast().kind;
        level.id = velm::ids::newId();
    }

    const QPair<QTextBlock, QTextBlock> range = listItemRange(paragraph);
    // Taken first: rewriting formats keeps the paragraphs but not necessarily their handles.
    QList<int> positions;
    for (QTextBlock member = range.first; member.isValid(); member = member.next()) {
        // A note holds no deeper nesting; the item stays where it is rather than make the note
        // unsavable.
        if (readBlock(member.blockFormat()).levels.size() >= velm::doc::kMaxContainerDepth) {
            QApplication::beep();
            return false;
        }
        positions.append(member.position());
        if (member == range.second)
            break;
    }
    QTextDocument *text = QTextEdit::document();
    for (const int position : positions) {
        const QTextBlock member = text->findBlock(position);
        Block record = readBlock(member.blockFormat());
        record.levels.insert(depth, level);
        setBlockRecord(cursor, member, record);
    }
    return true;
}

void NoteEditor::indent()
{
    QList<int> positions;
    for (const QTextBlock &block : selectedBlocks())
        positions.append(block.position());
    QTextCursor cursor = textCursor();
    QTextDocument *text = QTextEdit::document();
    cursor.beginEditBlock();
    for (const int position : positions) {
        const QTextBlock block = text->findBlock(position);
        if (isListItem(readBlock(block.blockFormat())))
            indentItem(cursor, block);
    }
    cursor.endEditBlock();
}

void NoteEditor::expandAllSections()
{
    QTextDocument *text = QTextEdit::document();
    QTextCursor cursor(text);
    cursor.beginEditBlock();
    for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
        if (!block.blockFormat().hasProperty(TextProperty::BlockKind))
            continue;
        Block record = readBlock(block.blockFormat());
        bool changed = false;
        if (record.kind == BlockKind::heading && record.collapsed) {
            record.collapsed = false;
            changed = true;
        }
        for (Level &level : record.levels) {
            if (level.kind == velm::blocks::LevelKind::toggle && !level.open) {
                level.open = true;
                changed = true;
            }
        }
        if (changed)
            setBlockRecord(cursor, block, record);
    }
    cursor.endEditBlock();
    refreshFolding();
}

void NoteEditor::insertDivider()
{
    if (isReadOnly())
        return;
    QTextCursor cursor = textCursor();
    if (leaveTable(cursor))
        setTextCursor(cursor);
    cursor.beginEditBlock();
    const Block here = readBlock(cursor.block().blockFormat());
    const Block divider =
        nodeBlockAfter(here, QJsonObject{{QStringLiteral("type"), QStringLiteral("horizontalRule")}});
    insertBlock(cursor, divider, currentStyle);
    insertBlock(cursor, emptyParagraphLike(divider), currentStyle);
    cursor.endEditBlock();
    setTextCursor(cursor);
}

void NoteEditor::insertTableOfContents()
{
    QTextCursor cursor = textCursor();
    if (isReadOnly() || cursor.currentTable())
        return;
    cursor.beginEditBlock();
    Block contents;
    contents.kind = BlockKind::node;
    contents.node = QJsonObject{{QStringLiteral("type"), QStringLiteral("tableOfContents")}};
    insertBlock(cursor, contents, currentStyle);
    insertBlock(cursor, Block(), currentStyle);
    cursor.endEditBlock();
    setTextCursor(cursor);
}

void NoteEditor::insertTable(int rows, int columns)
{
    if (isReadOnly() || rows < 1 || columns < 1 || rows > velm::doc::kMaxTableRows ||
        columns > velm::doc::kMaxRowColumns)
        return;
    QTextCursor cursor = textCursor();
    leaveTable(cursor);
    // The insertion puts the table into the containers at the cursor, continuing a list item.
    Block table;
    table.kind = BlockKind::node;
    table.node = tableNode(rows, columns);
    table.continuation = continuesItem(readBlock(cursor.block().blockFormat()));
    cursor.clearSelection();
    cursor.movePosition(QTextCursor::EndOfBlock);
    setTextCursor(cursor);
    insertBlocksAtCursor({table});
    cursor = textCursor();
    QTextTable *inserted = cursor.currentTable();
    if (!inserted) {
        // The insertion leaves the cursor after the table: the table is the frame just before.
        const QTextBlock before = cursor.block().previous();
        inserted = before.isValid() ? QTextCursor(before).currentTable() : nullptr;
    }
    if (inserted) {
        cursor.setPosition(inserted->cellAt(0, 0).firstPosition());
        setTextCursor(cursor);
    }
}

} // namespace velm::editor

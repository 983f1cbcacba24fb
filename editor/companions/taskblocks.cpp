#include "editor/companions/taskblocks.h"

#include "editor/core/noteeditor.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"

#include <QJsonObject>
#include <algorithm>
#include <climits>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

namespace velm::editor {

namespace {

QJsonObject attrsOfTask(const blocks::Block &block)
{
    if (block.kind != blocks::BlockKind::node || block.objectType() != QLatin1String("task"))
        return QJsonObject();
    return block.node.value(QLatin1String("attrs")).toObject();
}

// The document as the store's flat block list sees it: every paragraph outside tables, and each
// table once (it has no paragraph a new block can go before).
struct Entry {
    QTextBlock block;
    bool table = false;
};

QList<Entry> topLevelEntries(QTextDocument &document)
{
    QList<Entry> entries;
    for (QTextFrame::iterator it = document.rootFrame()->begin(); !it.atEnd(); ++it) {
        if (QTextFrame *frame = it.currentFrame()) {
            entries.append(Entry{document.findBlock(frame->firstPosition()), true});
            continue;
        }
        entries.append(Entry{it.currentBlock(), false});
    }
    return entries;
}

QTextBlock taskBlockOf(QTextDocument &document, QLatin1String key, const QString &id)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (attrsOfTask(readBlock(block.blockFormat())).value(key).toString() == id)
            return block;
    }
    return QTextBlock();
}

// Takes the paragraph out with its own format; the paragraphs around it keep theirs.
void removeParagraph(const QTextBlock &block)
{
    QTextCursor cursor(block);
    cursor.beginEditBlock();
    const QTextBlock previous = block.previous();
    const QTextBlock next = block.next();
    if (previous.isValid() && !QTextCursor(previous).currentTable()) {
        cursor.setPosition(previous.position() + previous.length() - 1);
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    } else if (next.isValid()) {
        const QTextBlockFormat nextFormat = next.blockFormat();
        const QTextCharFormat nextChars = next.charFormat();
        cursor.setPosition(next.position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.setBlockFormat(nextFormat);
        cursor.setBlockCharFormat(nextChars);
    } else {
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        QTextBlockFormat plain;
        writeBlock(plain, blocks::Block());
        cursor.setBlockFormat(plain);
    }
    cursor.endEditBlock();
}

// Turns the empty paragraph at the cursor into the block.
void fillParagraph(QTextCursor &cursor, const blocks::Block &block, const Style &style)
{
    QTextBlockFormat format;
    writeBlock(format, block);
    cursor.setBlockFormat(format);
    applyBlockFormat(cursor, cursor.block(), style);
    insertRuns(cursor, block, style);
}

} // namespace

TaskBlocks::TaskBlocks(NoteEditor &editor) : editor(editor) {}

void TaskBlocks::setProvider(TaskProvider *provider)
{
    taskProvider = provider;
}

int TaskBlocks::convertPastedLines(const QList<PastedLine> &lines, bool joinUndo)
{
    // Without task rows nothing may be replaced: the lines stay as they were pasted.
    Q_UNUSED(lines);
    Q_UNUSED(joinUndo);
    return 0;
}

void TaskBlocks::refresh()
{
    editor.viewport()->update();
}

bool TaskBlocks::showTask(const QString &taskId)
{
    if (taskId.isEmpty())
        return false;
    QTextDocument &document = *editor.QTextEdit::document();
    const QTextBlock block = taskBlockOf(document, QLatin1String("taskId"), taskId);
    if (!block.isValid())
        return false;
    editor.revealPosition(block.position());
    editor.setTextCursor(QTextCursor(block));
    editor.ensureCursorVisible();
    return true;
}

void TaskBlocks::applyTaskChanges(const QList<store::TaskBlockChange> &changes)
{
    QTextDocument &document = *editor.QTextEdit::document();
    for (const store::TaskBlockChange &change : changes) {
        const QTextBlock existing = taskBlockOf(document, QLatin1String("blockId"), change.blockId);
        if (change.kind == store::TaskBlockChange::Kind::remove) {
            if (!existing.isValid())
                continue;
            removeParagraph(existing);
            continue;
        }
        if (existing.isValid())
            continue;
        blocks::Block block;
        block.kind = blocks::BlockKind::node;
        block.node = QJsonObject{{QStringLiteral("type"), QStringLiteral("task")},
                                 {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("taskId"), change.taskId},
                                                                       {QStringLiteral("blockId"), change.blockId}}}};
        const QList<Entry> entries = topLevelEntries(document);
        const qsizetype size = entries.size();
        const qsizetype index = std::clamp<qsizetype>(change.index.value_or(qint32(std::min<qsizetype>(size, INT32_MAX))), 0, size);
        // Inside a list or other container the block joins it, as the store places it.
        if (index > 0 && !entries[index - 1].table) {
            const blocks::Block previous = readBlock(entries[index - 1].block.blockFormat());
            if (!previous.levels.isEmpty()) {
                block.levels = previous.levels;
                block.continuation = true;
            }
        }
        QTextCursor cursor(&document);
        cursor.beginEditBlock();
        const bool emptyNote = size == 1 && !entries[0].table && entries[0].block.length() <= 1 &&
                               readBlock(entries[0].block.blockFormat()).kind == blocks::BlockKind::paragraph &&
                               readBlock(entries[0].block.blockFormat()).levels.isEmpty();
        if (index < size && !entries[index].table) {
            // A new paragraph in front of the entry, which the block then fills.
            cursor.setPosition(entries[index].block.position());
            cursor.insertBlock();
            cursor.movePosition(QTextCursor::PreviousBlock);
            fillParagraph(cursor, block, editor.style());
        } else if (emptyNote) {
            // A task placed into an empty note takes the place of its empty paragraph.
            cursor.setPosition(entries[0].block.position());
            fillParagraph(cursor, block, editor.style());
        } else {
            cursor.movePosition(QTextCursor::End);
            insertBlock(cursor, block, editor.style());
        }
        cursor.endEditBlock();
    }
}

bool TaskBlocks::handleEnter()
{
    return false;
}

bool TaskBlocks::mousePress(QMouseEvent *)
{
    return false;
}

bool TaskBlocks::mouseDoubleClick(QMouseEvent *)
{
    return false;
}

void TaskBlocks::reset() {}

doc::Node TaskBlocks::prepareSave(doc::Node document) const
{
    return document;
}

} // namespace velm::editor

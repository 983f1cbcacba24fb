// What the editor tidies after an edit the user made through Qt's own handling, so that what it
// shows is what it saves: an atom whose character was deleted leaves with its paragraph, text an
// input method commits never lands in an atom's paragraph, text beside a table is a paragraph, and
// the caret never rests in folded text.
#include "editor/core/noteeditor.h"

#include "document/ids.h"
#include "editor/core/folding/folding.h"
#include "editor/core/input/moveplan.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>
#include <utility>
#include <vector>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;

// A node paragraph whose object character is gone: on screen an empty line or plain text, in the
// saved note still the atom.
class EmptiedAtoms {
public:
    bool emptied(const QTextBlock &block)
    {
        return isNode(block.blockFormatIndex(), block) && !block.text().contains(QChar::ObjectReplacementCharacter);
    }

private:
    // Only the kind, and by the format's index: a result written into every row of a large table
    // has this asked of each of its cells, which share a few formats.
    bool isNode(int index, const QTextBlock &block)
    {
        for (const auto &[known, node] : kinds) {
            if (known == index)
                return node;
        }
        const bool node = block.blockFormat().intProperty(TextProperty::BlockKind) == int(BlockKind::node);
        constexpr size_t formatsKept = 32;
        if (kinds.size() < formatsKept)
            kinds.emplace_back(index, node);
        return node;
    }

    std::vector<std::pair<int, bool>> kinds;
};

QTextTable *tableOf(const QTextBlock &block)
{
    return QTextCursor(block).currentTable();
}

} // namespace

void NoteEditor::noteRemoval(int position, int removed, int added)
{
    // Every change moves the removals noted before it; only a removal can empty an atom.
    removals.note(position, removed, added, removed > 0 && !loading);
}

namespace {

// Qt keeps a paragraph of its own before and after each table. Empty, it has no record: it hides
// in the table's border and the note doesn't keep it. Text in it is kept as a paragraph.
bool bareBesideTable(const QTextBlock &block)
{
    if (!block.isValid() || block.blockFormat().hasProperty(TextProperty::BlockKind) || tableOf(block))
        return false;
    const QTextFrame *frame = block.document()->rootFrame();
    const QTextCursor at(block);
    // Only a block of the note's own flow: top level, with a table on one side.
    if (at.currentFrame() != frame)
        return false;
    const QTextBlock previous = block.previous();
    const QTextBlock next = block.next();
    return (previous.isValid() && tableOf(previous)) || (next.isValid() && tableOf(next));
}

} // namespace

void NoteEditor::keepAtomLines(QTextCursor &cursor)
{
    if (!cursor.hasSelection())
        return;
    const QTextDocument *text = cursor.document();
    int start = cursor.selectionStart();
    int end = cursor.selectionEnd();
    const QTextBlock first = text->findBlock(start);
    const QTextBlock last = text->findBlock(end);
    if (first == last)
        return;
    const auto atom = [](const QTextBlock &block) {
        return block.isValid() && readBlock(block.blockFormat()).kind == BlockKind::node;
    };
    // Starting at an atom's line end, the text after would join the atom's line; ending where an
    // atom's line starts, the atom would join the text before, which keeps no atom.
    if (atom(first) && start == first.position() + first.length() - 1)
        ++start;
    if (atom(last) && end == last.position())
        --end;
    if (start >= end) {
        cursor.setPosition(cursor.selectionStart());
        return;
    }
    const bool forward = cursor.anchor() <= cursor.position();
    cursor.setPosition(forward ? start : end);
    cursor.setPosition(forward ? end : start, QTextCursor::KeepAnchor);
}

bool NoteEditor::deleteKeepingAtomLines()
{
    const QTextCursor selected = textCursor();
    QTextCursor kept = selected;
    keepAtomLines(kept);
    if (kept.anchor() == selected.anchor() && kept.position() == selected.position())
        return false;
    if (kept.hasSelection())
        kept.removeSelectedText();
    setTextCursor(kept);
    return true;
}

void NoteEditor::deleteSelection(QTextCursor &cursor)
{
    if (isReadOnly() || !cursor.hasSelection())
        return;
    keepAtomLines(cursor);
    if (cursor.hasSelection())
        cursor.removeSelectedText();
    settleEmptiedAtoms();
    settleTextBesideTables();
}

// A cursor whose selection enters a table without covering it selects the whole table, and
// removing that takes the table's start mark, which is also the break that ends the line before
// it: deleting the one line break after a divider would take the table with it and leave the text
// after it on the divider's line, which keeps no text. Where the range enters a table, only the
// text it covers in each cell goes; a table goes only when the range covers it from its start
// mark through its end mark.
QList<std::pair<int, int>> NoteEditor::deletionPieces(const QTextDocument *document, int start, int end)
{
    QList<std::pair<int, int>> pieces{{start, end}};
    const QList<QTextFrame *> frames = document->rootFrame()->childFrames();
    for (QTextFrame *frame : frames) {
        auto *table = qobject_cast<QTextTable *>(frame);
        if (!table)
            continue;
        const int open = table->firstPosition() - 1;
        const int close = table->lastPosition();
        QList<std::pair<int, int>> next;
        for (const auto &[from, to] : std::as_const(pieces)) {
            if (to <= open || from > close) {
                next.append({from, to});
                continue;
            }
            // Covered whole, the table goes as a piece of its own, which deleteRange removes
            // without joining an object's line to the line on the table's other side.
            if (from <= open && to > close) {
                if (from < open)
                    next.append({from, open});
                next.append({open, close + 1});
                if (to > close + 1)
                    next.append({close + 1, to});
                continue;
            }
            if (from < open)
                next.append({from, open});
            // A spanning cell answers for every place it covers; its text is taken once.
            QSet<int> seen;
            for (int row = 0; row < table->rows(); ++row) {
                for (int column = 0; column < table->columns(); ++column) {
                    const QTextTableCell cell = table->cellAt(row, column);
                    if (!cell.isValid())
                        continue;
                    const int a = std::max(from, cell.firstPosition());
                    const int b = std::min(to, cell.lastPosition());
                    if (a < b && !seen.contains(cell.firstPosition())) {
                        seen.insert(cell.firstPosition());
                        next.append({a, b});
                    }
                }
            }
            if (to > close + 1)
                next.append({close + 1, to});
        }
        pieces = next;
    }
    std::sort(pieces.begin(), pieces.end());
    return pieces;
}

bool NoteEditor::entersTable(const QTextDocument *document, int start, int end)
{
    const QList<QTextFrame *> frames = document->rootFrame()->childFrames();
    return std::any_of(frames.begin(), frames.end(), [&](QTextFrame *frame) {
        return qobject_cast<QTextTable *>(frame) && frame->firstPosition() - 1 < end && frame->lastPosition() >= start;
    });
}

void NoteEditor::deleteRange(int start, int end)
{
    if (isReadOnly() || start >= end)
        return;
    QTextDocument *text = QTextEdit::document();
    const QList<std::pair<int, int>> pieces = deletionPieces(text, start, end);
    // The last piece first, so that the earlier ones stay where they were. The structure is
    // settled once the edit has ended, when the document has told what it removed.
    QTextCursor edit(text);
    edit.beginEditBlock();
    const auto atom = [](const QTextBlock &block) {
        return block.isValid() && readBlock(block.blockFormat()).kind == BlockKind::node;
    };
    for (auto it = pieces.crbegin(); it != pieces.crend(); ++it) {
        QTextCursor cursor(text);
        const QTextBlock first = text->findBlock(it->first);
        if (QTextTable *table = qobject_cast<QTextTable *>(text->frameAt(it->first + 1));
            table && table->firstPosition() - 1 == it->first && table->lastPosition() + 1 == it->second) {
            // Removing a table joins the line that its start mark ends with the line after its end
            // mark; an object's line keeps a line of its own, so a break goes in after the table.
            const QTextBlock after = text->findBlock(it->second);
            if (atom(first) || atom(after)) {
                cursor.setPosition(it->second);
                cursor.insertBlock(after.blockFormat(), after.charFormat());
            }
            cursor.setPosition(it->first);
            cursor.setPosition(it->second, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            continue;
        }
        cursor.setPosition(it->first);
        cursor.setPosition(it->second, QTextCursor::KeepAnchor);
        keepAtomLines(cursor);
        if (cursor.hasSelection())
            cursor.removeSelectedText();
    }
    edit.endEditBlock();
    settleEmptiedAtoms();
    settleTextBesideTables();
}

bool NoteEditor::typesIntoBareParagraph(const QTextCursor &cursor, const QKeyEvent *event) const
{
    if (loading || isReadOnly() || cursor.hasSelection() || !bareBesideTable(cursor.block()))
        return false;
    const QString text = event->text();
    return !text.isEmpty() && text.front().isPrint() &&
           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

void NoteEditor::settleTextBesideTables()
{
    if (loading || isReadOnly())
        return;
    // Shown as a paragraph from its first character on, in the same undo step as the text.
    QTextDocument *text = QTextEdit::document();
    QList<int> bare;
    const auto note = [&](const QTextBlock &block) {
        if (block.isValid() && block.length() > 1 && bareBesideTable(block) && !bare.contains(block.position()))
            bare.append(block.position());
    };
    for (QTextFrame *frame : text->rootFrame()->childFrames()) {
        if (!qobject_cast<QTextTable *>(frame))
            continue;
        note(text->findBlock(frame->firstPosition() - 1));
        note(text->findBlock(frame->lastPosition() + 1));
    }
    if (bare.isEmpty())
        return;
    QTextCursor cursor(text);
    cursor.joinPreviousEditBlock();
    for (const int position : std::as_const(bare))
        setBlockRecord(cursor, text->findBlock(position), Block());
    cursor.endEditBlock();
}

void NoteEditor::settleEmptiedAtoms()
{
    const QList<ChangedSpans::Span> removed = removals.take();
    if (removed.isEmpty() || isReadOnly())
        return;
    QTextDocument *text = QTextEdit::document();
    // Only the paragraphs a removal touched and those beside them can hold an atom that lost its
    // character: the others were settled after the edit that last touched them. A key whose
    // results go into a cell far down the table looks at the two places, not every cell between.
    QList<int> emptied;
    EmptiedAtoms atoms;
    for (const ChangedSpans::Span span : removed) {
        QTextBlock first = text->findBlock(span.from);
        if (!first.isValid())
            first = text->lastBlock();
        if (first.previous().isValid())
            first = first.previous();
        QTextBlock last = text->findBlock(std::max(span.from, span.to));
        if (!last.isValid())
            last = text->lastBlock();
        if (last.next().isValid())
            last = last.next();
        for (QTextBlock block = first; block.isValid(); block = block.next()) {
            if (atoms.emptied(block) && (emptied.isEmpty() || emptied.back() < block.position()))
                emptied.append(block.position());
            if (block == last)
                break;
        }
    }
    if (emptied.isEmpty())
        return;

    // Part of the deletion that emptied it, so one Undo brings the atom back whole.
    QTextCursor cursor(text);
    // Taking an empty line away beside the atom's can leave the atom's record on the line that
    // stays, an empty line the note would save as the atom again: it keeps the record of the line
    // whose text it shows.
    const auto keepJoinedRecord = [&](const QTextBlock &joined, const Block &kept) {
        if (joined.isValid() && atoms.emptied(joined))
            setBlockRecord(cursor, joined, kept);
    };
    cursor.joinPreviousEditBlock();
    for (auto it = emptied.crbegin(); it != emptied.crend(); ++it) {
        const QTextBlock block = text->findBlock(*it);
        const Block record = readBlock(block.blockFormat());
        Block paragraph;
        paragraph.levels = record.levels;
        paragraph.continuation = record.continuation;
        paragraph.checked = record.checked;
        QTextTable *table = tableOf(block);
        const QTextBlock previous = block.previous();
        const QTextBlock next = block.next();
        if (!block.text().isEmpty() || table) {
            // Text that joined the atom's line stays, as the paragraph it looks like.
            setBlockRecord(cursor, block, paragraph);
        } else if (previous.isValid() && tableOf(previous) == nullptr) {
            const Block kept = readBlock(previous.blockFormat());
            const int at = previous.position();
            cursor.setPosition(previous.position() + previous.length() - 1);
            cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            keepJoinedRecord(text->findBlock(at), kept);
        } else if (next.isValid() && tableOf(next) == nullptr) {
            const Block kept = readBlock(next.blockFormat());
            const int at = block.position();
            cursor.setPosition(block.position());
            cursor.setPosition(next.position(), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            keepJoinedRecord(text->findBlock(at), kept);
        } else {
            setBlockRecord(cursor, block, paragraph);
        }
    }
    cursor.endEditBlock();
    removals.clear();
}

bool NoteEditor::moveOutOfAtom(QTextCursor &cursor)
{
    const QTextBlock block = cursor.block();
    const Block node = readBlock(block.blockFormat());
    if (node.kind != BlockKind::node)
        return false;

    // The text continues the same list item rather than starting a new one.
    Block record;
    record.levels = node.levels;
    record.continuation = node.continuation || directlyInList(node);
    record.checked = node.checked;

    cursor.beginEditBlock();
    if (cursor.position() == block.position() && !cursor.hasSelection()) {
        cursor.insertBlock(block.blockFormat(), block.charFormat());
        const QTextBlock before = cursor.block().previous();
        setBlockRecord(cursor, before, record);
        cursor.setPosition(before.position());
        cursor.setCharFormat(applyMarks({}, record, currentStyle));
    } else {
        cursor.clearSelection();
        cursor.movePosition(QTextCursor::EndOfBlock);
        insertBlock(cursor, record, currentStyle);
    }
    cursor.endEditBlock();
    return true;
}

void NoteEditor::inputMethodEvent(QInputMethodEvent *event)
{
    if (!isReadOnly() && !event->commitString().isEmpty()) {
        QTextCursor cursor = textCursor();
        if (moveOutOfAtom(cursor))
            setTextCursor(cursor);
    }
    QTextEdit::inputMethodEvent(event);
    settleEmptiedAtoms();
    settleTextBesideTables();
    keepCaretOutOfFolds(-1);
}

void NoteEditor::keepCaretOutOfFolds(int before)
{
    QTextCursor cursor = textCursor();
    QTextBlock block = cursor.block();
    if (!block.isValid() || block.isVisible())
        return;
    const bool forward = before < 0 || cursor.position() >= before;
    // A selection keeps its anchor only where the user can see it: one reaching back into hidden
    // text would remove what isn't shown, or join an atom's line to the text before it.
    const bool anchorShown = QTextEdit::document()->findBlock(cursor.anchor()).isVisible();
    const QTextCursor::MoveMode mode =
        cursor.hasSelection() && anchorShown ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    QTextBlock visible = block;
    while (visible.isValid() && !visible.isVisible())
        visible = forward ? visible.next() : visible.previous();
    bool ahead = forward;
    if (!visible.isValid()) {
        // Nothing visible that way: the nearest visible text the other way.
        ahead = !forward;
        visible = block;
        while (visible.isValid() && !visible.isVisible())
            visible = ahead ? visible.next() : visible.previous();
        if (!visible.isValid())
            return;
    }
    cursor.setPosition(ahead ? visible.position() : visible.position() + visible.length() - 1, mode);
    setTextCursor(cursor);
}

bool NoteEditor::enterAfterFoldedSection(QTextCursor &cursor)
{
    const QTextBlock block = cursor.block();
    const Block record = readBlock(block.blockFormat());
    if (record.kind != BlockKind::heading || !record.collapsed || !cursor.atBlockEnd() || tableOf(block))
        return false;
    refreshFolding();
    int index = -1;
    for (int i = 0; i < entryCache.size(); ++i) {
        if (!entryCache[i].table && entryCache[i].block == block) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return false;
    velm::blocks::BlockList records;
    for (const DocumentEntry &entry : std::as_const(entryCache))
        records.push_back(entry.record);
    const int end = sectionExtent(index, records).second;
    if (end <= index + 1)
        return false;

    // A line placed after the section must close it, or the fold would swallow it: a new item of
    // the heading's list, else a heading of the same rank.
    Block next;
    next.levels = record.levels;
    if (directlyInList(record)) {
        next.continuation = false;
    } else {
        next.kind = BlockKind::heading;
        next.level = record.level;
        next.anchorId = velm::ids::newId();
        next.continuation = record.continuation;
        next.checked = record.checked;
    }
    QTextDocument *text = QTextEdit::document();
    const QTextBlock last = end < entryCache.size() ? entryCache[end].block.previous() : text->lastBlock();
    cursor.beginEditBlock();
    if (end < entryCache.size() && !entryCache[end].table && tableOf(last)) {
        // The section ends with a table: the new line goes in front of the entry that follows.
        const QTextBlock following = entryCache[end].block;
        cursor.setPosition(following.position());
        cursor.insertBlock(following.blockFormat(), following.charFormat());
        const QTextBlock made = cursor.block().previous();
        setBlockRecord(cursor, made, next);
        cursor.setPosition(made.position());
        cursor.setCharFormat(applyMarks({}, next, currentStyle));
    } else {
        cursor.setPosition(last.position() + last.length() - 1);
        insertBlock(cursor, next, currentStyle);
    }
    cursor.endEditBlock();
    return true;
}

} // namespace velm::editor

// Moving list items and blocks of the note editor: one step up or down among siblings, to the
// top or bottom, to a chosen place and depth. Paragraphs move as text and get their records back;
// a span with tables in it is rebuilt from records.
#include "editor/core/text/blockformat.h"
#include "editor/core/input/moveplan.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"

#include <QApplication>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextTable>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;

// Where the paragraph's text ends, before its separator.
int blockEnd(const QTextBlock &block)
{
    // The length of a block counts its separator: five characters at position 10 have length 6 and
    // end at 15.
    return block.position() + block.length() - 1;
}

QTextDocumentFragment textBetween(QTextDocument *document, int from, int to)
{
    // The fragment is a copy with its formats, so it outlives the removal of the range it was
    // taken from.
    QTextCursor cursor(document);
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    return cursor.selection();
}

bool anyTable(const QList<DocumentEntry> &entries, int first, int last)
{
    for (int i = first; i <= last; ++i) {
        if (entries[i].table)
            return true;
    }
    return false;
}

// The offset of the cursor from the start of the unit's first paragraph, when it lies in the unit.
int offsetInUnit(const QList<DocumentEntry> &entries, const MoveUnit &unit, int cursor)
{
    const int start = entries[unit.first].position();
    const DocumentEntry &last = entries[unit.last];
    // A table has no single text block to measure, so its end is the last cursor position in its
    // cells.
    const int end = last.table ? last.table->lastPosition() : blockEnd(last.block);
    // A cursor outside the unit gives 0, which puts it at the start of the unit after the move.
    return cursor >= start && cursor <= end ? cursor - start : 0;
}

// The paragraph of the root frame right before (side -1) or after (+1) the table.
QTextBlock besideTable(QTextDocument *document, QTextTable *table, int side)
{
    QTextBlock previous;
    bool passed = false;
    QTextFrame *root = document->rootFrame();
    for (QTextFrame::iterator it = root->begin(); !it.atEnd(); ++it) {
        if (it.currentFrame() == table) {
            if (side < 0)
                return previous;
            passed = true;
            continue;
        }
        if (it.currentFrame())
            previous = QTextBlock();
        else if (passed)
            return it.currentBlock();
        else
            previous = it.currentBlock();
        // Reached once the table has been passed and another frame, not a paragraph, comes next.
        // The invalid block tells replaceEntries to refuse.
        if (passed)
            return {};
    }
    return {};
}

// Whether a paragraph of the root frame in the range has text but no record.
bool typedOutsideEntries(QTextDocument *document, int from, int to)
{
    QTextFrame *root = document->rootFrame();
    for (QTextFrame::iterator it = root->begin(); !it.atEnd(); ++it) {
        // Tables are child frames of the root, so text in their cells is not looked at.
        if (it.currentFrame())
            continue;
        const QTextBlock block = it.currentBlock();
        // The frame is walked in document order, so nothing further on can lie in the range.
        if (block.position() > to)
            break;
        // A paragraph with a record carries the BlockKind property; text without it would not be
        // in any entry and so not in the rebuilt sequence either.
        if (block.position() >= from && !block.text().isEmpty() &&
            !block.blockFormat().hasProperty(TextProperty::BlockKind))
            return true;
    }
    return false;
}

} // namespace

QList<DocumentEntry> NoteEditor::documentEntries()
{
    refreshFolding();
    // Returned by value, so a caller's list and the indexes into it stay put when the cache is
    // refreshed during a move.
    return entryCache;
}

Block NoteEditor::entryBlock(const DocumentEntry &entry)
{
    // Reads the block from the document itself. The moves that delete a span and rebuild it depend
    // on this for the content, where the plain text moves carry fragments instead.
    return entry.table ? tableToBlock(entry.table) : textBlockToBlock(entry.block);
}

QString NoteEditor::unitLabel(const QList<DocumentEntry> &entries, const MoveUnit &unit)
{
    if (unit.first < 0 || unit.first >= entries.size())
        return tr("Untitled");
    const DocumentEntry &entry = entries[unit.first];
    if (entry.table)
        return tr("Table");
    QString label;
    if (entry.record.kind == BlockKind::node) {
        label = entry.record.plainText();
    } else {
        label = entry.block.text();
        // A paragraph can hold several lines separated by U+2028; the label takes the first.
        label.truncate(label.indexOf(QChar(0x2028)) < 0 ? label.size() : label.indexOf(QChar(0x2028)));
    }
    // Embedded objects appear in the text as this placeholder character, which would show up in
    // the label.
    label.remove(QChar::ObjectReplacementCharacter);
    label = label.trimmed();
    if (label.isEmpty())
        return tr("Untitled");
    // Forty characters stay whole; 41 become 39 and an ellipsis, so a label is never longer than
    // 40.
    if (label.size() > 40)
        return label.left(39) + QChar(0x2026);
    return label;
}

MoveUnit NoteEditor::unitAt(int position)
{
    const QList<DocumentEntry> entries = documentEntries();
    return unitOfEntry(entries, entryIndexAt(entries, position));
}

MoveUnit NoteEditor::neighbourUnit(const MoveUnit &unit, int direction)
{
    return neighbourOf(documentEntries(), unit, direction);
}

void NoteEditor::placeCursor(int position)
{
    QTextCursor cursor = textCursor();
    // characterCount includes the final paragraph separator, so the last position a cursor can
    // take is one less. An empty document has a count of 1 and allows 0 alone.
    cursor.setPosition(std::clamp(position, 0, QTextEdit::document()->characterCount() - 1));
    setTextCursor(cursor);
    ensureCursorVisible();
}

// Swaps the unit at the cursor with its neighbour, beeping when the editor is read-only or there
// is nothing to swap with. Without tables in the two units the texts are exchanged here and the
// cursor keeps its place in the paragraph; with tables moveUnitStep takes over.
bool NoteEditor::moveItem(int direction)
{
    const auto refuse = [] {
        QApplication::beep();
        return false;
    };
    if (isReadOnly())
        return refuse();
    QTextCursor cursor = textCursor();
    const QList<DocumentEntry> entries = documentEntries();
    // Inside a table the cursor's block is a cell's paragraph, which the block comparison below
    // would not find, so the entry is looked up by position.
    if (cursor.currentTable()) {
        const MoveUnit unit = unitOfEntry(entries, entryIndexAt(entries, cursor.position()));
        return (unit.valid && moveUnitStep(unit, direction)) || refuse();
    }
    if (entries.isEmpty())
        return refuse();
    int index = -1;
    for (int i = 0; i < entries.size(); ++i) {
        if (!entries[i].table && entries[i].block == cursor.block())
            index = i;
    }
    // The cursor stands in a paragraph that has no entry, such as one Qt keeps beside a table.
    if (index < 0)
        return refuse();
    const MoveUnit unit = unitOfEntry(entries, index);
    if (!unit.valid)
        return refuse();
    const MoveUnit neighbour = neighbourOf(entries, unit, direction);
    if (!neighbour.valid)
        return refuse();

    // From here on the work is the same for both directions: the lower unit's text goes in front
    // of the upper one's.
    const MoveUnit &upper = direction < 0 ? neighbour : unit;
    const MoveUnit &lower = direction < 0 ? unit : neighbour;
    if (anyTable(entries, upper.first, lower.last))
        return moveUnitStep(unit, direction);

    QTextDocument *text = QTextEdit::document();
    const int offset = cursor.position() - entries[unit.first].block.position();
    velm::blocks::BlockList records;
    // Collected in the order the paragraphs will have after the swap, because the records are
    // later laid on them one by one.
    for (int i = lower.first; i <= lower.last; ++i)
        records.push_back(entries[i].record);
    for (int i = upper.first; i <= upper.last; ++i)
        records.push_back(entries[i].record);
    const int start = entries[upper.first].block.position();
    const int lowerStart = entries[lower.first].block.position();
    const int lowerEnd = blockEnd(entries[lower.last].block);
    // Both texts must be copied before the removal below, which covers the two units together.
    const QTextDocumentFragment lowerText = textBetween(text, lowerStart, lowerEnd);
    const QTextDocumentFragment upperText = textBetween(text, start, blockEnd(entries[upper.last].block));

    // Removal, insertion and records form one edit block, so a single undo takes the swap back.
    cursor.beginEditBlock();
    cursor.setPosition(start);
    cursor.setPosition(lowerEnd, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.insertFragment(lowerText);
    // The removal spared the separator after the lower unit, but the one between the units is gone
    // and has to be made anew.
    cursor.insertBlock();
    cursor.insertFragment(upperText);
    // A fragment's first paragraph takes the format of the one it lands in, so every moved
    // paragraph gets its record back.
    QTextBlock block = text->findBlock(start);
    // Pairs records with consecutive text blocks from start, which requires one block for each
    // entry. Tables break that pairing, hence the other route for them.
    for (const Block &record : records) {
        if (!block.isValid())
            break;
        setBlockRecord(cursor, block, record);
        block = block.next();
    }
    cursor.endEditBlock();

    // Moving down, the unit starts behind the lower text and one separator: with start 100 and 20
    // characters of lower text it is at 121, and the offset is added to that.
    const int moved = direction < 0 ? start : start + (lowerEnd - lowerStart) + 1;
    placeCursor(moved + offset);
    return true;
}

// Moves the unit before entry target.index and gives it the target's path. The index may also be
// the unit's own place, in which case just the depth or list changes. Returns false without
// touching the document when the arguments don't fit the current entries or nothing would change.
bool NoteEditor::moveUnit(const MoveUnit &unit, const MoveTarget &target)
{
    if (isReadOnly())
        return false;
    const QList<DocumentEntry> entries = documentEntries();
    const int count = int(entries.size());
    // For unit 3 to 5, indexes 4 and 5 lie inside it and are refused, while 3 and 6 both mean that
    // it stays where it is.
    if (unit.first < 0 || unit.first > unit.last || unit.last >= count || target.index < 0 ||
        target.index > count || (target.index > unit.first && target.index <= unit.last))
        return false;

    const velm::blocks::BlockList moved = rebasedRecords(entries, unit, target);
    const bool stays = target.index == unit.first || target.index == unit.last + 1;
    if (stays) {
        bool same = true;
        // moved has one record for each entry of the unit, so subtracting unit.first gives the
        // matching one. If they are all equal, no edit is made and no empty undo step is left.
        for (int i = unit.first; i <= unit.last; ++i)
            same = same && moved[size_t(i - unit.first)] == entries[i].record;
        if (same)
            return false;
    }

    const bool down = target.index > unit.last;
    // The span covers the unit and whatever it passes, and nothing outside it is edited. Unit 3 to
    // 5 moved to index 9 gives 3 to 8; moved to index 1 it gives 1 to 5.
    const int spanFirst = std::min(unit.first, target.index);
    const int spanLast = down ? target.index - 1 : unit.last;
    if (anyTable(entries, spanFirst, spanLast)) {
        velm::blocks::BlockList sequence;
        const auto addUnit = [&] {
            for (int i = unit.first; i <= unit.last; ++i) {
                // Content comes from the document, place in the containers from the rebased
                // record. Leaving out one of the three fields below would undo part of what
                // rebasedRecords decided.
                Block full = entryBlock(entries[i]);
                const Block &rebased = moved[size_t(i - unit.first)];
                full.levels = rebased.levels;
                full.continuation = rebased.continuation;
                full.checked = rebased.checked;
                sequence.push_back(std::move(full));
            }
        };
        int focus = 0;
        if (stays) {
            addUnit();
        } else if (down) {
            for (int i = unit.last + 1; i < target.index; ++i)
                sequence.push_back(entryBlock(entries[i]));
            // focus is the place of the unit's first block within the sequence, here right after
            // the entries it has passed.
            focus = int(sequence.size());
            addUnit();
        } else {
            addUnit();
            for (int i = target.index; i < unit.first; ++i)
                sequence.push_back(entryBlock(entries[i]));
        }
        return replaceEntries(spanFirst, spanLast, std::move(sequence), focus);
    }

    QTextDocument *text = QTextEdit::document();
    QTextCursor cursor = textCursor();
    // Has to be taken before the edit, as it is measured against the positions of the old layout.
    const int offset = offsetInUnit(entries, unit, cursor.position());
    const int unitStart = entries[unit.first].block.position();
    const int spanStart = entries[spanFirst].block.position();
    int newStart = unitStart;
    velm::blocks::BlockList records;
    cursor.beginEditBlock();
    if (stays) {
        // The text is already in place, so laying the new records on the existing paragraphs is
        // enough.
        records = moved;
    } else {
        const int unitEnd = blockEnd(entries[unit.last].block);
        const QTextDocumentFragment unitText = textBetween(text, unitStart, unitEnd);
        QTextDocumentFragment firstText;
        QTextDocumentFragment secondText;
        if (down) {
            firstText = textBetween(text, entries[unit.last + 1].block.position(),
                                    blockEnd(entries[target.index - 1].block));
            secondText = unitText;
            for (int i = unit.last + 1; i < target.index; ++i)
                records.push_back(entries[i].record);
            records.insert(records.end(), moved.begin(), moved.end());
        } else {
            firstText = unitText;
            secondText = textBetween(text, spanStart, blockEnd(entries[unit.first - 1].block));
            records = moved;
            for (int i = target.index; i < unit.first; ++i)
                records.push_back(entries[i].record);
        }
        cursor.setPosition(spanStart);
        cursor.setPosition(blockEnd(entries[spanLast].block), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.insertFragment(firstText);
        // The end of the first text. One more for the separator inserted next is where the second
        // text starts, which is the unit when it moves down.
        const int between = cursor.position();
        cursor.insertBlock();
        cursor.insertFragment(secondText);
        newStart = down ? between + 1 : spanStart;
    }
    // The edit begins at spanStart, so that position is still the first changed paragraph
    // afterwards.
    QTextBlock block = text->findBlock(stays ? unitStart : spanStart);
    for (const Block &record : records) {
        if (!block.isValid())
            break;
        setBlockRecord(cursor, block, record);
        block = block.next();
    }
    cursor.endEditBlock();

    refreshFolding();
    placeCursor(newStart + offset);
    return true;
}

// Deletes the entries first to last and builds the sequence in their place from records, then puts
// the cursor at the block numbered focus. The checks that can refuse come before the first edit,
// so a false result leaves the document as it was.
bool NoteEditor::replaceEntries(int first, int last, velm::blocks::BlockList sequence, int focus)
{
    const QList<DocumentEntry> entries = documentEntries();
    if (first < 0 || last < first || last >= entries.size())
        return false;
    // A paragraph kept on each side gives the re-created tables a paragraph to sit between.
    if (first > 0 && !entries[first - 1].table) {
        --first;
        sequence.insert(sequence.begin(), entryBlock(entries[first]));
        // The sequence has gained a block in front, so the focused one has moved along by one.
        ++focus;
    }
    if (last + 1 < entries.size() && !entries[last + 1].table) {
        ++last;
        sequence.push_back(entryBlock(entries[last]));
    }

    QTextDocument *text = QTextEdit::document();
    int from = 0;
    int to = 0;
    // The paragraphs Qt keeps beside tables hold no entry; they are deleted with the span, so
    // text typed into one would be lost.
    if (QTextTable *table = entries[first].table) {
        const QTextBlock before = besideTable(text, table, -1);
        if (!before.isValid())
            return false;
        from = before.position();
    } else {
        from = entries[first].block.position();
    }
    if (QTextTable *table = entries[last].table) {
        const QTextBlock after = besideTable(text, table, 1);
        if (!after.isValid())
            return false;
        to = blockEnd(after);
    } else {
        to = blockEnd(entries[last].block);
    }
    // Must come after both ends are settled, since the range may have grown to include the
    // paragraphs beside tables.
    if (typedOutsideEntries(text, from, to))
        return false;

    QTextCursor cursor(text);
    cursor.beginEditBlock();
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();

    // Each piece joins the first edit, so that the rebuild is one undo step; a table's cells can
    // only be filled once the edit that made it has ended.
    int focusPosition = -1;
    // True while the cursor stands in an empty paragraph the next record can take over: the one
    // left by the removal, or the one behind a table. Inserting a block there instead would leave
    // a blank paragraph.
    bool reuse = true;
    bool afterTable = false;
    for (size_t i = 0; i < sequence.size(); ++i) {
        const Block &record = sequence[i];
        const bool isTable = record.kind == BlockKind::node && record.objectType() == QLatin1String("table");
        if (isTable) {
            // The table has no paragraph of its own in front, so the leftover one stays as a
            // spacer. Its formats are cleared because a record still on it would make it look like
            // an entry.
            if (i == 0 || afterTable) {
                cursor.joinPreviousEditBlock();
                cursor.setBlockFormat(QTextBlockFormat());
                cursor.setBlockCharFormat(QTextCharFormat());
                cursor.endEditBlock();
            }
            cursor.movePosition(QTextCursor::EndOfBlock);
            QTextTable *table = insertTableBlock(cursor, record, currentStyle, true, true);
            // A focused table gets the cursor in its first cell.
            if (int(i) == focus)
                focusPosition = table->firstPosition();
            // One past the last cell position is the paragraph behind the table, where the next
            // piece continues.
            cursor.setPosition(table->lastPosition() + 1);
            afterTable = true;
            reuse = true;
            continue;
        }
        QTextBlockFormat base;
        writeBlock(base, record);
        const QTextBlockFormat blockFormat = applyBlockLayout(base, record, currentStyle);
        const QTextCharFormat charFormat = applyMarks({}, record, currentStyle);
        cursor.joinPreviousEditBlock();
        if (reuse) {
            cursor.setBlockFormat(blockFormat);
            cursor.setBlockCharFormat(charFormat);
            cursor.setCharFormat(charFormat);
        } else {
            // insertBlock splits the paragraph at the cursor, so it has to stand at the end to
            // leave the previous one whole.
            cursor.movePosition(QTextCursor::EndOfBlock);
            cursor.insertBlock(blockFormat, charFormat);
        }
        if (int(i) == focus)
            focusPosition = cursor.block().position();
        insertRuns(cursor, record, currentStyle);
        cursor.endEditBlock();
        reuse = false;
        afterTable = false;
    }

    refreshFolding();
    if (focusPosition >= 0)
        placeCursor(focusPosition);
    return true;
}

bool NoteEditor::moveUnitStep(const MoveUnit &unit, int direction)
{
    const QList<DocumentEntry> entries = documentEntries();
    const MoveUnit neighbour = neighbourOf(entries, unit, direction);
    if (!neighbour.valid)
        return false;
    MoveTarget target;
    // Down means before the entry after the neighbour: passing entries 7 to 9 gives index 10. Up,
    // the unit goes before the neighbour's first entry.
    target.index = direction < 0 ? neighbour.first : neighbour.last + 1;
    target.depth = unit.depth;
    // The unit's own path down to its depth, so its order among the siblings changes and its list
    // does not. Reading entries at unit.first relies on neighbourOf having checked the range.
    target.levels = entries[unit.first].record.levels.mid(0, unit.depth);
    return moveUnit(unit, target);
}

bool NoteEditor::moveUnitToEnd(const MoveUnit &unit, bool toTop)
{
    const QList<DocumentEntry> entries = documentEntries();
    const int direction = toTop ? -1 : 1;
    MoveUnit found;
    // Steps from sibling to sibling without editing and keeps the last one found, so that the
    // whole way is a single move. With no sibling in that direction found stays invalid and
    // nothing happens.
    for (MoveUnit step = neighbourOf(entries, unit, direction); step.valid;
         step = neighbourOf(entries, step, direction))
        found = step;
    if (!found.valid)
        return false;
    MoveTarget target;
    target.index = toTop ? found.first : found.last + 1;
    target.depth = unit.depth;
    target.levels = entries[unit.first].record.levels.mid(0, unit.depth);
    return moveUnit(unit, target);
}

bool NoteEditor::moveUnitToPosition(const MoveUnit &unit, int index)
{
    const QList<DocumentEntry> entries = documentEntries();
    // Checks just what is read here; moveUnit tests the rest of the range and the index.
    if (unit.first < 0 || unit.first >= entries.size())
        return false;
    MoveTarget target;
    target.index = index;
    target.depth = unit.depth;
    target.levels = entries[unit.first].record.levels.mid(0, unit.depth);
    return moveUnit(unit, target);
}

// Lists the places the unit can take among its siblings, as labels with the entry index for
// moveUnitToPosition. The list is empty when the unit has no siblings or there are more than 40
// units in the row.
QList<QPair<QString, int>> NoteEditor::movePositions(const MoveUnit &unit)
{
    const QList<DocumentEntry> entries = documentEntries();
    QList<QPair<QString, int>> positions;
    if (!unit.valid || unit.first < 0 || unit.last >= entries.size())
        return positions;
    MoveUnit first = unit;
    int steps = 0;
    // The walk up is capped one step past the limit: 41 steps already prove at least 42 units, so
    // a long note is not searched to its start.
    for (MoveUnit up = neighbourOf(entries, unit, -1); up.valid && steps < 41;
         up = neighbourOf(entries, up, -1)) {
        first = up;
        ++steps;
    }
    QList<MoveUnit> siblings;
    for (MoveUnit sibling = first; sibling.valid && siblings.size() < 42;
         sibling = neighbourOf(entries, sibling, 1))
        siblings.append(sibling);
    // Units are compared by all their fields, so one whose range differs from what neighbourOf
    // builds is not found and gets no positions.
    const qsizetype own = siblings.indexOf(unit);
    if (steps >= 41 || siblings.size() < 2 || siblings.size() > 40 || own < 0)
        return positions;
    for (qsizetype j = 0; j < siblings.size(); ++j) {
        // Before itself and before its next sibling are both the present place. For B among A, B,
        // C and D, this leaves before A, before D and the end.
        if (j == own || j == own + 1)
            continue;
        positions.append({tr("Before “%1”").arg(unitLabel(entries, siblings[j])), siblings[j].first});
    }
    // Left out when the unit is already the last of the row.
    if (own + 1 < siblings.size())
        positions.append({tr("At the End"), siblings.constLast().last + 1});
    return positions;
}

} // namespace velm::editor

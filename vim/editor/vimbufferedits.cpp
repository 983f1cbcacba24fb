// Vim's edits written back into the rich document, and registers that carry rich content: a
// character-cell model of the touched paragraphs, rebuilt so that old characters keep their
// formats and each paragraph keeps the record of the one it grew from.
#include "vim/editor/vimeditorbuffer.h"

#include "document/blockconversion.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"

#include <QJsonArray>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <algorithm>

namespace velm::editor {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::vim::VimRange;

namespace {

// The character Qt reports between two paragraphs of a document. In Vim's text the same place is a
// plain newline, so replace() turns it into one.
const QChar kParagraphSeparator(0x2029);
// One cell with this character stands for a whole node block or table, so such an object counts as
// a single character in Vim's text.
const QChar kObject(QChar::ObjectReplacementCharacter);
// Qt marks the two borders of a frame, such as a table, with these characters. Comparing
// characterAt with them tells whether a neighbouring position belongs to a paragraph or to a
// table.
const QChar kFrameStart(0xFDD0);
const QChar kFrameEnd(0xFDD1);

} // namespace

// ---- Insertion format ------------------------------------------------------------------------

QTextCharFormat VimEditorBuffer::insertFormatAt(VimRange range) const
{
    rebuildBefore(range);
    const int index = segmentAtKnown(range.start);
    const Segment &s = segments[std::size_t(index)];
    const int k = range.start - s.start;
    const Style style = editor->style();
    // A node block or table has no text whose format could be borrowed, so the format comes,
    // without marks, from the record that a paragraph following it would get.
    if (s.kind != Text)
        return applyMarks({}, continuationRecord(paragraphRecord(index)), style);
    QTextCursor cursor(editor->document());
    // A replacement takes the format of the first character it replaces. charFormat describes the
    // character before the cursor, hence the + 1: with the segment at position 40 and k = 2, the
    // cursor goes to 43 to read the character at 42.
    if (range.length > 0 && k < s.length) {
        cursor.setPosition(s.position + k + 1);
        return cursor.charFormat();
    }
    // An empty paragraph has no character to read, so its block's character format serves.
    if (k <= 0 && s.length == 0)
        return s.block.charFormat();
    // A pure insertion continues the character before it. At the paragraph's start there is none,
    // so the first character is read instead. An offset on the line end reads the last character
    // of the text.
    cursor.setPosition(k <= 0 ? s.position + 1 : s.position + std::min(k, s.length));
    return cursor.charFormat();
}

// ---- Replace ---------------------------------------------------------------------------------

bool VimEditorBuffer::replaceInBlock(VimRange range, const QString &newText)
{
    // The short path: an edit within the text of one paragraph goes through a cursor, without
    // recutting paragraphs. A false result means the document is untouched and replace() must take
    // the long path.
    rebuildBefore(range);
    if (segments.empty())
        return false;
    const int index = segmentAtKnown(range.start);
    const Segment &s = segments[std::size_t(index)];
    // The line end lies outside this limit. With start 10 and length 5, offsets 12 to 15 are
    // accepted, while a range ending at 16 takes in the line break and joins paragraphs, which is
    // work for the long path.
    if (s.kind != Text || range.start < s.start || range.end() > s.start + s.length)
        return false;
    // Each of these would start another paragraph or pose as an object. A line separator is not in
    // the list, since it stays within its paragraph.
    for (const QChar ch : newText) {
        if (ch == u'\n' || ch == u'\r' || ch == kParagraphSeparator || ch == kObject)
            return false;
    }
    Suppress guard(suppress);
    cacheValid = false;
    // Read before the cursor edits anything, because the format may come from the first replaced
    // character, which is gone afterwards.
    const QTextCharFormat format = insertFormatAt(range);
    QTextCursor cursor(editor->document());
    cursor.setPosition(s.position + (range.start - s.start));
    cursor.setPosition(s.position + (range.end() - s.start), QTextCursor::KeepAnchor);
    // Only this paragraph from the range's start on changes, so what lies before it stays known;
    // a change below that point made by someone else during the edit spoils it (onContentsChange).
    dirty = true;
    // This is an offset in Vim's text, while changeFloor is a position in the document. The two
    // differ, just as s.start and s.position do.
    prefixValidUpTo = range.start;
    changeFloor = cursor.selectionStart();
    if (newText.isEmpty())
        cursor.removeSelectedText();
    else
        cursor.insertText(newText, format);
    changeFloor = std::numeric_limits<int>::max();
    // An edit within one paragraph leaves the number of blocks alone. Another count means that
    // paragraphs came or went meanwhile, so not even the part before the range counts as known.
    if (editor->document()->blockCount() != knownBlockCount)
        prefixValidUpTo = -1;
    return true;
}

// The editor keeps an empty paragraph between two tables and before a table that starts the
// note; deleted, it comes straight back. A deletion of nothing else changes nothing, and must not
// leave an undo step that undoes nothing.
bool VimEditorBuffer::onlyTableSeparators(VimRange range) const
{
    // Callers must have current segments up to the one after the range, since the loop looks one
    // segment ahead.
    if (range.length <= 0)
        return false;
    const int first = segmentAt(range.start);
    const int last = segmentAt(range.start + range.length - 1);
    if (segments.at(std::size_t(first)).start != range.start)
        return false;
    for (int i = first; i <= last; ++i) {
        const Segment &segment = segments.at(std::size_t(i));
        // The start of the note counts as a table here, but its end does not count as one below.
        // An empty paragraph after the last table is therefore no separator and can be deleted.
        const bool frameBefore = i == 0 || segments.at(std::size_t(i - 1)).kind == Frame;
        const bool frameAfter = std::size_t(i + 1) < segments.size() && segments.at(std::size_t(i + 1)).kind == Frame;
        if (segment.kind != Text || segment.length != 0 || !frameBefore || !frameAfter)
            return false;
    }
    // The range ends with the last of them, line break included.
    return range.start + range.length == segments.at(std::size_t(last)).start + 1;
}

// Tries the short path within one paragraph and otherwise recuts the touched paragraphs. The
// result is the range the new text now takes up, which can be shorter than newText, as when "\r\n"
// becomes one line end.
VimRange VimEditorBuffer::replace(VimRange range, const QString &newText)
{
    if (!editor)
        return {range.start, 0};
    rebuildBefore(range);
    if (snapshot.isEmpty())
        return {range.start, 0};
    if (replaceInBlock(range, newText))
        return {range.start, int(newText.size())};
    // The check for table separators looks past the end of the range, so the segments there must
    // be current too.
    rebuild();
    if (newText.isEmpty() && onlyTableSeparators(range))
        return {range.start, 0};
    const QTextCharFormat format = insertFormatAt(range);
    std::vector<Cell> cells;
    for (int i = 0; i < newText.size(); ++i) {
        QChar ch = newText.at(i);
        // Plain text brings no record for an object. Left in, the character would be written as
        // ordinary text of a paragraph.
        if (ch == kObject)
            continue;
        // "a\r\nb" becomes a, line end, b: the \r is skipped and the \n that follows does the
        // work. A lone \r becomes a line end itself.
        if (ch == u'\r') {
            if (i + 1 < newText.size() && newText.at(i + 1) == u'\n')
                continue;
            ch = u'\n';
        }
        if (ch == kParagraphSeparator)
            ch = u'\n';
        // The cell names neither a segment nor a register record, so it cannot claim a record. Its
        // paragraph gets one from the old cells beside it or from the paragraph above.
        Cell cell;
        cell.ch = ch;
        cell.format = format;
        cells.push_back(cell);
    }
    return rebuildParagraphs(range, cells, {});
}

// ---- Cells -----------------------------------------------------------------------------------

std::vector<VimEditorBuffer::Cell> VimEditorBuffer::cellsOf(int first, int last) const
{
    // Flattens whole segments into one cell per character of Vim's text, line ends included, so
    // that an index into the result is a Vim offset less the start of the first segment.
    // rebuildParagraphs cuts and splices by that.
    std::vector<Cell> cells;
    for (int index = first; index <= last; ++index) {
        const Segment &s = segments[std::size_t(index)];
        if (s.kind == NodeBlock || s.kind == Frame) {
            Cell cell;
            cell.ch = kObject;
            cell.segment = index;
            if (s.kind == NodeBlock) {
                QTextCursor cursor(editor->document());
                // One past the object character, since charFormat describes the character before
                // the cursor.
                cursor.setPosition(s.position + 1);
                cell.format = cursor.charFormat();
            }
            cells.push_back(cell);
        } else {
            for (auto it = s.block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const QString fragmentText = fragment.text();
                for (int i = 0; i < fragmentText.size(); ++i) {
                    Cell cell;
                    cell.ch = fragmentText.at(i);
                    cell.segment = index;
                    // The fragment's position is counted from the start of the document, so the
                    // paragraph's own position is taken off.
                    cell.segmentOffset = fragment.position() - s.position + i;
                    cell.format = fragment.charFormat();
                    cells.push_back(cell);
                }
            }
        }
        // The line end belongs to its segment as well. A paragraph that has lost all its
        // characters can still claim its old record through this cell.
        Cell end;
        end.ch = u'\n';
        end.segment = index;
        end.segmentOffset = s.length;
        cells.push_back(end);
    }
    return cells;
}

// Does for register records what cellsOf does for the document. Cells carry marks instead of a
// finished format, because fillParagraph works out the format from the record of the paragraph
// they land in.
std::vector<VimEditorBuffer::Cell> VimEditorBuffer::fragmentCells(const std::vector<Block> &records,
                                                                  bool trailingLineEnd) const
{
    std::vector<Cell> cells;
    for (std::size_t r = 0; r < records.size(); ++r) {
        const Block &record = records[r];
        int count = 0;
        const auto add = [&](QChar ch, const QList<velm::doc::Mark> &marks) {
            Cell cell;
            cell.ch = ch;
            cell.fragmentBlock = int(r);
            // Counted within one record and reaching its line end too, so an empty record still
            // has a cell at offset 0. That offset later shows that a paragraph begins where the
            // record began.
            cell.fragmentOffset = count++;
            cell.marks = marks;
            cells.push_back(cell);
        };
        if (record.kind == BlockKind::node) {
            add(kObject, {});
        } else {
            for (const velm::blocks::Run &run : record.runs) {
                // A break inside a record becomes a line separator. A newline would be taken for
                // the end of the paragraph and split the record in two.
                if (run.hardBreak) {
                    add(kLineSeparator, {});
                    continue;
                }
                for (const QChar ch : run.text)
                    add(ch == u'\n' ? kLineSeparator : ch, run.marks);
            }
        }
        // Records "ab" and "c" give "ab\nc", or "ab\nc\n" with trailingLineEnd. Without it, the
        // last record runs on into the text after the insertion point.
        if (r + 1 < records.size() || trailingLineEnd)
            add(u'\n', {});
    }
    return cells;
}

// ---- Paragraph rebuild -----------------------------------------------------------------------

VimRange VimEditorBuffer::rebuildParagraphs(VimRange range, const std::vector<Cell> &cells,
                                            const std::vector<Block> &records)
{
    // Widens the range to whole paragraphs, splices the new cells in, cuts the result at line
    // ends, finds a record for each piece and writes the pieces over the old region. Segment
    // indexes are used throughout, so they must be current first.
    rebuild();
    if (snapshot.isEmpty() || segments.empty() || !editor)
        return {range.start, 0};
    const int oldLength = int(snapshot.size());
    const int first = segmentAt(range.start);
    // Takes in the character just after the range. Deleting the line break of "ab\ncd\n" (offset
    // 2, length 1) looks up offset 3, so both paragraphs are in the region and can be joined.
    const int last = segmentAt(std::min(oldLength - 1, range.start + range.length));
    const std::vector<Cell> old = cellsOf(first, last);
    const int base = segments[std::size_t(first)].start;
    const int a = std::clamp(range.start - base, 0, int(old.size()));
    const int b = std::clamp(range.start + range.length - base, a, int(old.size()));
    // Old cells before the range, the new ones, then the old ones after it. For "ab\ncd\n" with a
    // = 2 and b = 3 and nothing new, this leaves "abcd\n".
    std::vector<Cell> merged(old.begin(), old.begin() + a);
    merged.insert(merged.end(), cells.begin(), cells.end());
    merged.insert(merged.end(), old.begin() + b, old.end());
    // A range reaching the end of the note can take the final line end with it. The last piece
    // still needs one, so a cell without a source closes it.
    if (merged.empty() || merged.back().ch != u'\n') {
        Cell end;
        end.ch = u'\n';
        merged.push_back(end);
    }

    // Cut into paragraphs.
    const auto segmentKind = [&](int index) { return segments[std::size_t(index)].kind; };
    std::vector<Paragraph> paragraphs;
    std::vector<Cell> pending;
    bool objectSinceTerminator = false;
    for (const Cell &cell : merged) {
        if (cell.ch == u'\n') {
            // An object's own line end must not add an empty paragraph below it. A line end with
            // nothing before it and no object since the last one is a real empty paragraph.
            if (!pending.empty() || !objectSinceTerminator) {
                Paragraph p;
                p.cells = std::move(pending);
                p.terminator = cell;
                paragraphs.push_back(std::move(p));
            }
            // A moved-from vector has no specified content, so it is cleared before the next
            // paragraph collects cells.
            pending.clear();
            objectSinceTerminator = false;
            continue;
        }
        // An object character inside a text paragraph remains part of that text. It becomes a
        // paragraph of its own when its segment is a node block or table, or its record is a node.
        const bool existingObject = cell.ch == kObject && cell.segment != -1 && segmentKind(cell.segment) != Text;
        const bool fragmentObject = cell.ch == kObject && cell.segment == -1 && cell.fragmentBlock != -1
            && records[std::size_t(cell.fragmentBlock)].kind == BlockKind::node;
        if (!existingObject && !fragmentObject) {
            pending.push_back(cell);
            continue;
        }
        // Text before an object on the same line becomes a separate paragraph, with no terminator,
        // because the line end comes after the object.
        if (!pending.empty()) {
            Paragraph p;
            p.cells = std::move(pending);
            paragraphs.push_back(std::move(p));
            pending.clear();
        }
        Paragraph object;
        // Kind 3 is an object out of a register record, 2 a table already in the document, 1 an
        // existing node block. Paragraphs of text keep the default kind.
        if (fragmentObject) {
            object.kind = 3;
            object.fragmentBlock = cell.fragmentBlock;
            object.record = records[std::size_t(cell.fragmentBlock)];
        } else {
            object.kind = segmentKind(cell.segment) == Frame ? 2 : 1;
            object.segment = cell.segment;
        }
        paragraphs.push_back(std::move(object));
        objectSinceTerminator = true;
    }

    // Records: each paragraph takes the record of the old paragraph it grew from.
    std::vector<bool> claimedSegment(std::size_t(last - first + 1), false);
    // Each old paragraph and each register record is handed on whole to one paragraph at most.
    // When a paragraph is split in two, the upper part claims its record and the lower one gets a
    // continuation record.
    std::vector<bool> claimedFragment(records.size(), false);
    struct Source {
        int segment = -1;
        int fragment = -1;
    };
    std::optional<Source> lastSource;
    const auto claimed = [&](int segment) -> std::vector<bool>::reference {
        return claimedSegment[std::size_t(segment - first)];
    };
    for (Paragraph &p : paragraphs) {
        if (p.kind == 1 || p.kind == 2) {
            claimed(p.segment) = true;
            p.record = paragraphRecord(p.segment);
            lastSource = Source{p.segment, -1};
            continue;
        }
        if (p.kind == 3) {
            claimedFragment[std::size_t(p.fragmentBlock)] = true;
            lastSource = Source{-1, p.fragmentBlock};
            continue;
        }
        std::vector<const Cell *> sourced;
        for (const Cell &cell : p.cells) {
            if (cell.hasSource())
                sourced.push_back(&cell);
        }
        // Added last, so that the characters of a paragraph decide before its line end does.
        if (p.terminator && p.terminator->hasSource())
            sourced.push_back(&*p.terminator);
        const Cell *fromText = nullptr;
        // An old paragraph in the document wins over pasted text, even when the pasted cells come
        // first. Pasting "X" at the start of "cd" leaves the record of "cd" in place.
        for (const Cell *cell : sourced) {
            if (cell->segment != -1 && segmentKind(cell->segment) == Text && !claimed(cell->segment)) {
                fromText = cell;
                break;
            }
        }
        if (fromText) {
            claimed(fromText->segment) = true;
            p.segment = fromText->segment;
            p.record = paragraphRecord(fromText->segment);
            lastSource = Source{fromText->segment, -1};
        } else if (!sourced.empty()) {
            const Cell &v = *sourced.front();
            // The paragraph starts where the record started, so it takes the record itself and not
            // a continuation. The runs are dropped, because the cells carry the text and may
            // include more than the record had.
            if (v.fragmentBlock != -1 && v.fragmentOffset == 0 && !claimedFragment[std::size_t(v.fragmentBlock)]
                && records[std::size_t(v.fragmentBlock)].kind != BlockKind::node) {
                claimedFragment[std::size_t(v.fragmentBlock)] = true;
                p.fragmentBlock = v.fragmentBlock;
                p.record = records[std::size_t(v.fragmentBlock)];
                p.record.runs.clear();
                lastSource = Source{-1, v.fragmentBlock};
            } else if (v.segment != -1) {
                // The old paragraph is already claimed, or was an object, so this one follows on
                // from it.
                p.record = continuationRecord(paragraphRecord(v.segment));
                lastSource = Source{v.segment, -1};
            } else {
                p.record = continuationRecord(records[std::size_t(v.fragmentBlock)]);
                lastSource = Source{-1, v.fragmentBlock};
            }
        } else if (lastSource) {
            // Typed lines have no source of their own and continue the nearest paragraph above
            // that had one.
            p.record = continuationRecord(lastSource->segment != -1 ? paragraphRecord(lastSource->segment)
                                                                    : records[std::size_t(lastSource->fragment)]);
        } else {
            // Nothing above has a source either, so the first touched paragraph is the model.
            p.record = continuationRecord(paragraphRecord(first));
        }
    }

    // Tables at the edges stay where they are.
    const bool firstStays = segmentKind(first) == Frame && !paragraphs.empty() && paragraphs.front().kind == 2
        && paragraphs.front().segment == first;
    // A single table that is both first and last is counted by firstStays alone. Counting it twice
    // would shift the region's end and the number of segments after it.
    const bool lastStays = segmentKind(last) == Frame && !paragraphs.empty() && paragraphs.back().kind == 2
        && paragraphs.back().segment == last && !(firstStays && first == last);
    std::vector<const Paragraph *> toWrite;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (firstStays && i == 0)
            continue;
        if (lastStays && i + 1 == paragraphs.size())
            continue;
        toWrite.push_back(&paragraphs[i]);
    }

    // Taken before anything is removed, since the blocks held by the segments do not survive the
    // removal below.
    std::vector<Formats> saved(std::size_t(last - first + 1));
    for (int index = first; index <= last; ++index) {
        const Segment &s = segments[std::size_t(index)];
        if (s.kind != Frame)
            saved[std::size_t(index - first)] = {s.block.blockFormat(), s.block.charFormat()};
    }
    // The object cells of node blocks, by segment, for re-creating them.
    std::vector<Cell> objectCells(std::size_t(last - first + 1));
    for (const Cell &cell : old) {
        if (cell.ch == kObject && cell.segment != -1 && segmentKind(cell.segment) == NodeBlock)
            objectCells[std::size_t(cell.segment - first)] = cell;
    }
    // Counted from the end of the note, because the edits change how much lies in the region but
    // not how much lies after it. A last table that stays belongs to that remainder.
    const int segmentsAfter = int(segments.size()) - 1 - last + (lastStays ? 1 : 0);
    std::vector<QTextFrame *> tablesToRemove;
    for (int index = last; index >= first; --index) {
        if (segmentKind(index) != Frame || (firstStays && index == first) || (lastStays && index == last))
            continue;
        tablesToRemove.push_back(segments[std::size_t(index)].frame);
    }

    QTextDocument *document = editor->document();
    {
        Suppress guard(suppress);
        cacheValid = false;
        QTextCursor cursor(document);
        cursor.beginEditBlock();
        for (QTextFrame *frame : tablesToRemove) {
            // The borders sit just outside the table's content: with firstPosition 11 and
            // lastPosition 20, the range is 10 to 21. Position 10 is also the end of the paragraph
            // before the table.
            const int from = frame->firstPosition() - 1;
            const int to = frame->lastPosition() + 1;
            const QTextBlock before = document->findBlock(from);
            const QTextBlock after = document->findBlock(to);
            const Formats beforeFormats{before.blockFormat(), before.charFormat()};
            const Formats afterFormats{after.blockFormat(), after.charFormat()};
            cursor.setPosition(from);
            cursor.setPosition(to, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            // Removing the table merged the paragraphs on either side. They are split again at the
            // same place, and both get back the formats they had, the second one now starting at
            // from + 1.
            cursor.setPosition(from);
            cursor.insertBlock(afterFormats.first, afterFormats.second);
            setBlockFormats(document->findBlock(from).position(), beforeFormats);
            setBlockFormats(from + 1, afterFormats);
        }

        struct Child {
            QTextBlock block;
            QTextFrame *frame = nullptr;
        };
        // Read anew after the tables are gone. Up to the region, children and segments share their
        // indexes; behind it, they are matched from the end.
        std::vector<Child> children;
        for (QTextFrame::iterator it = document->rootFrame()->begin(); !it.atEnd(); ++it)
            children.push_back({it.currentBlock(), it.currentFrame()});
        const int regionFirst = first + (firstStays ? 1 : 0);
        // With 12 children left and 3 segments after the region, the region ends at index 8.
        const int regionLast = int(children.size()) - 1 - segmentsAfter;
        std::vector<QTextBlock> regionBlocks;
        for (int i = regionFirst; i <= regionLast; ++i) {
            if (!children[std::size_t(i)].frame)
                regionBlocks.push_back(children[std::size_t(i)].block);
        }

        // Fills the empty paragraph at position with the first piece and opens a new block for
        // each further one. toWrite must not be empty here.
        const auto writeFrom = [&](int position) {
            fillParagraph(position, *toWrite.front(), saved, objectCells, first);
            int at = position;
            for (std::size_t i = 1; i < toWrite.size(); ++i) {
                at = insertBlockAfter(at);
                fillParagraph(at, *toWrite[i], saved, objectCells, first);
            }
        };
        if (!regionBlocks.empty()) {
            const QTextBlock firstBlock = regionBlocks.front();
            const QTextBlock lastBlock = regionBlocks.back();
            const int p = firstBlock.position();
            cursor.setPosition(p);
            // The length of a block includes its separator. Stopping one short leaves a single
            // empty paragraph at p to write into.
            cursor.setPosition(lastBlock.position() + lastBlock.length() - 1, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            // With nothing to write, the empty paragraph left at p must go too. It joins the one
            // before, or else the one after, provided no table border lies between.
            if (!toWrite.empty()) {
                writeFrom(p);
            } else if (p > 0 && document->characterAt(p - 1) != kFrameEnd) {
                joinPrevious(cursor, p);
            } else if (document->findBlock(p).next().isValid() && document->characterAt(p) != kFrameStart) {
                joinNext(cursor, p);
            } else {
                // No paragraph to join on either side, so this one remains, stripped of the
                // formats that held its record.
                setBlockFormats(p, {QTextBlockFormat(), QTextCharFormat()});
            }
        } else if (!toWrite.empty()) {
            // The region holds no paragraph to reuse, so one is made: after the paragraph before
            // the region, else ahead of the one that follows, else at the end of the document.
            const int beforeIndex = regionFirst - 1;
            if (beforeIndex >= 0 && !children[std::size_t(beforeIndex)].frame) {
                writeFrom(insertBlockAfter(children[std::size_t(beforeIndex)].block.position()));
            } else if (regionFirst < int(children.size()) && !children[std::size_t(regionFirst)].frame) {
                const QTextBlock block = children[std::size_t(regionFirst)].block;
                const Formats own{block.blockFormat(), block.charFormat()};
                const int p = block.position();
                cursor.setPosition(p);
                // Splitting at its very start pushes the old paragraph to p + 1 and leaves an
                // empty one at p. The old one gets its formats back, and the new one starts blank
                // so that it does not repeat the old record.
                cursor.insertBlock(own.first, own.second);
                setBlockFormats(p, {QTextBlockFormat(), QTextCharFormat()});
                setBlockFormats(p + 1, own);
                writeFrom(p);
            } else {
                writeFrom(insertBlockAfter(document->lastBlock().position()));
            }
        }
        cursor.endEditBlock();
        markDirty();
        // showTables walks the whole document, so it runs only when a table was among the pieces
        // written.
        const bool putsTable = std::any_of(toWrite.begin(), toWrite.end(), [](const Paragraph *p) {
            return p->kind == 3 && p->record.objectType() == QLatin1String("table");
        });
        if (putsTable)
            showTables();
    }
    rebuild();
    // The old length plus the growth of the text: replacing 3 characters by 5 in a text of 20
    // gives 3 + 22 - 20 = 5.
    return {range.start, range.length + int(snapshot.size()) - oldLength};
}

// A table from a register is written as a paragraph holding its record, which the note saves as
// the table but the editor would draw as a plain block: each such paragraph becomes a real table,
// in the same undo step as the put.
void VimEditorBuffer::showTables()
{
    QTextDocument *document = editor->document();
    // Cursors and not plain positions, because Qt moves them along as the tables inserted for
    // earlier placeholders shift the text.
    std::vector<QTextCursor> placeholders;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const Block record = readBlock(block.blockFormat());
        if (record.kind == BlockKind::node && record.objectType() == QLatin1String("table")) {
            QTextCursor at(document);
            at.setPosition(block.position());
            placeholders.push_back(at);
        }
    }
    if (placeholders.empty())
        return;
    // Qt builds a new table's cells only once no edit block is open, so the group pauses here
    // and takes the tables in when it opens again.
    if (groupOpen)
        groupCursor.endEditBlock();
    const Style style = editor->style();
    for (const QTextCursor &at : placeholders) {
        const QTextBlock block = at.block();
        const Block record = readBlock(block.blockFormat());
        QTextCursor cursor(document);
        // Joins the step that wrote the placeholder, so one undo takes back both the placeholder
        // and its table.
        cursor.joinPreviousEditBlock();
        const int p = block.position();
        cursor.setPosition(p);
        cursor.setPosition(p + block.length() - 1, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        if (p > 0 && document->characterAt(p - 1) != kFrameEnd) {
            // The placeholder goes, and the table follows the paragraph before it.
            joinPrevious(cursor, p);
            // With the placeholder at 20, the break before it was at 19. Once that is deleted, 19
            // is the end of the previous paragraph, where the table goes in.
            cursor.setPosition(p - 1);
        } else {
            // Qt keeps a paragraph before a table here; without a record it is no part of the note.
            setBlockFormats(p, {QTextBlockFormat(), QTextCharFormat()});
            cursor.setPosition(p);
        }
        // Closed before the table is inserted, for the reason given above, and joined again
        // afterwards.
        cursor.endEditBlock();
        QTextTable *table = insertTableBlock(cursor, record, style, true, true);
        // The paragraph Qt opens after the table takes in the one that followed the placeholder.
        cursor.joinPreviousEditBlock();
        const int after = table->lastPosition() + 1;
        const QTextBlock rest = document->findBlock(after);
        const QTextBlock next = rest.next();
        // The paragraph after the table is merged only when it is empty and a paragraph follows.
        // If another table follows, it has to stay between the two and is stripped of its formats
        // instead.
        if (rest.text().isEmpty() && next.isValid() && document->characterAt(after) == kParagraphSeparator)
            joinNext(cursor, after);
        else
            setBlockFormats(after, {QTextBlockFormat(), QTextCharFormat()});
        cursor.endEditBlock();
    }
    if (groupOpen)
        groupCursor.joinPreviousEditBlock();
    markDirty();
}

// The paragraph at position joins the one before it, which keeps its formats.
void VimEditorBuffer::joinPrevious(QTextCursor &cursor, int position)
{
    // The position must be the start of a paragraph with another directly before it, so that the
    // character deleted is the break. The previous block starts before the deletion, so its
    // position still holds afterwards.
    const QTextBlock previous = editor->document()->findBlock(position - 1);
    const Formats own{previous.blockFormat(), previous.charFormat()};
    cursor.setPosition(position);
    cursor.deletePreviousChar();
    setBlockFormats(previous.position(), own);
}

// The paragraph at position takes in the next one, whose formats it gets.
void VimEditorBuffer::joinNext(QTextCursor &cursor, int position)
{
    // The paragraph at position must be empty, as it is at both calls. Otherwise deleteChar would
    // remove its first character and not the break.
    const QTextBlock next = editor->document()->findBlock(position).next();
    const Formats own{next.blockFormat(), next.charFormat()};
    cursor.setPosition(position);
    cursor.deleteChar();
    setBlockFormats(position, own);
}

// Writes one piece into the empty paragraph at position. Formats are set before the text goes in,
// and the piece's kind decides whether they come from the old block or from the record.
void VimEditorBuffer::fillParagraph(int position, const Paragraph &p, const std::vector<Formats> &saved,
                                    const std::vector<Cell> &objectCells, int savedBase)
{
    const Style style = editor->style();
    QTextCursor cursor(editor->document());
    cursor.setPosition(position);
    // Saved formats and object cells are kept by segment, counted from savedBase.
    const auto savedIndex = [&](int segment) { return std::size_t(segment - savedBase); };
    if (p.kind == 1) {
        setBlockFormats(position, saved[savedIndex(p.segment)]);
        cursor.insertText(QString(kObject), objectCells[savedIndex(p.segment)].format);
        return;
    }
    if (p.kind == 3) {
        setBlockFormats(position, recordFormats(p.record));
        insertRuns(cursor, p.record, style);
        return;
    }
    // The segment is set on the one paragraph that claimed it, which gets the old formats back
    // unchanged. Others build theirs from the record.
    if (p.segment != -1)
        setBlockFormats(position, saved[savedIndex(p.segment)]);
    else
        setBlockFormats(position, recordFormats(p.record));
    QString group;
    QTextCharFormat groupFormat;
    const auto flush = [&] {
        if (!group.isEmpty())
            cursor.insertText(group, groupFormat);
        group.clear();
    };
    for (const Cell &cell : p.cells) {
        // Pasted cells get their marks applied on top of the receiving paragraph's record. Old and
        // typed cells already carry a finished format.
        const QTextCharFormat format = cell.fragmentBlock != -1 && cell.segment == -1
            ? applyMarks(cell.marks, p.record, style)
            : cell.format;
        // Neighbouring cells with equal formats go in with one insertion: two bold characters and
        // a plain one make two insertText calls.
        if (!group.isEmpty() && format != groupFormat)
            flush();
        groupFormat = format;
        group.append(cell.ch);
    }
    flush();
    applyBlockFormat(cursor, cursor.block(), style);
}

// Opens an empty paragraph after the one at position and returns where it starts. The new block
// begins with copies of its neighbour's formats, which fillParagraph then replaces.
int VimEditorBuffer::insertBlockAfter(int position)
{
    QTextDocument *document = editor->document();
    const QTextBlock block = document->findBlock(position);
    const Formats own{block.blockFormat(), block.charFormat()};
    QTextCursor cursor(document);
    cursor.setPosition(block.position() + block.length() - 1);
    cursor.insertBlock(own.first, own.second);
    setBlockFormats(block.position(), own);
    return cursor.block().position();
}

// ---- Rich registers --------------------------------------------------------------------------

velm::vim::VimRegister VimEditorBuffer::copyRich(VimRange range, bool linewise)
{
    velm::vim::VimRegister reg;
    const QString &all = text();
    reg.text = all.mid(range.start, range.length);
    reg.linewise = linewise;
    VimFragment payload;
    if (range.length > 0 && editor && !segments.empty()) {
        const int from = segmentAt(range.start);
        // Looks up the last character inside the range and not the one after it. A range that ends
        // with a line break therefore does not reach into the next paragraph.
        const int to = segmentAt(std::max(range.start, range.start + range.length - 1));
        QStringList texts;
        for (int index = from; index <= to; ++index) {
            const Segment &s = segments[std::size_t(index)];
            // The part of the segment inside the range, without its line end. Range 12 to 20 over
            // a segment with start 10 and length 5 gives d = 2 and e = 5.
            const int d = std::max(0, range.start - s.start);
            const int e = std::min(s.length, range.start + range.length - s.start);
            // An object cannot be copied in part. It goes along when its own character is in the
            // range, not when just its line end is.
            const bool whole = range.start <= s.start && range.end() > s.start;
            if (s.kind == Text) {
                Block record = textBlockToBlock(s.block);
                QList<velm::blocks::Run> kept;
                int at = 0;
                for (const velm::blocks::Run &run : record.runs) {
                    // Keeps the overlap of each run with d to e. Runs "hello" and "world" with d =
                    // 3 and e = 7 leave "lo" and "wo". A hard break counts as one character, as in
                    // Vim's text.
                    const int length = run.hardBreak ? 1 : int(run.text.size());
                    const int lo = std::max(at, d);
                    const int hi = std::min(at + length, e);
                    if (lo < hi) {
                        velm::blocks::Run part = run;
                        if (!run.hardBreak)
                            part.text = run.text.mid(lo - at, hi - lo);
                        kept.append(part);
                    }
                    at += length;
                }
                record.runs = kept;
                texts.append(record.plainText());
                // Added even when no runs are left, so an empty line in the selection keeps its
                // place and its record.
                payload.blocks.push_back(record);
            } else if (s.kind == NodeBlock && whole) {
                Block record = textBlockToBlock(s.block);
                texts.append(record.plainText());
                payload.blocks.push_back(record);
            } else if (s.kind == Frame && whole) {
                if (auto *table = qobject_cast<QTextTable *>(s.frame)) {
                    // A table adds an empty string so that texts and payload.blocks keep matching
                    // indexes.
                    texts.append(QString());
                    payload.blocks.push_back(tableToBlock(table));
                }
            }
        }
        QJsonArray content;
        const velm::blocks::BlockList list(payload.blocks.begin(), payload.blocks.end());
        for (const velm::doc::Node &node : velm::blocks::toDocument(list).content)
            content.append(node.toJson());
        payload.fragment = QJsonObject{{QStringLiteral("format"), QStringLiteral("velmora-fragment")},
                                       {QStringLiteral("version"), 1},
                                       {QStringLiteral("schemaVersion"), 19},
                                       {QStringLiteral("content"), content}};
        if (annotateFragment)
            annotateFragment(payload.fragment, texts, payload.blocks);
    }
    reg.rich = payload;
    return reg;
}

VimRange VimEditorBuffer::pasteRich(const velm::vim::VimRegister &reg, int offset)
{
    // The pointer form of any_cast gives null when the register holds no fragment, and the paste
    // then falls through to plain text.
    const VimFragment *payload = std::any_cast<VimFragment>(&reg.rich);
    if (payload && !payload->blocks.empty() && editor) {
        const bool trailing = reg.text.endsWith(u'\n');
        QString plain;
        for (const Cell &cell : fragmentCells(payload->blocks, trailing))
            plain.append(cell.ch);
        // The rich content counts only while it still spells out the register's text exactly.
        // Otherwise the text wins and is inserted plain.
        if (plain == reg.text) {
            std::vector<Block> records = payload->blocks;
            for (Block &record : records) {
                // A pasted heading is a second one beside its source, so it does not carry over
                // the anchor, and it starts expanded.
                if (record.kind == BlockKind::heading) {
                    record.anchorId.clear();
                    record.collapsed = false;
                }
            }
            QJsonArray tasks;
            if (syncBlocks)
                records = syncBlocks(records, payload->fragment, tasks);
            const int before = int(text().size());
            // The cells are made again from the final records, since syncBlocks may have returned
            // different ones. Their fragmentBlock indexes must refer to the list passed along with
            // them.
            rebuildParagraphs({offset, 0}, fragmentCells(records, trailing), records);
            if (!tasks.isEmpty() && createPastedTasks)
                createPastedTasks(tasks);
            markDirty();
            const int added = int(text().size()) - before;
            // A table cannot touch another table or start the note: the editor puts an empty
            // paragraph before it, which is not part of what was pasted.
            const qsizetype found = QStringView(text()).mid(offset, added).indexOf(reg.text);
            // indexOf gives -1 when the text is not found as it was, and the range then starts at
            // offset. With offset 10, 6 characters added and the text found at 1, the result
            // starts at 11 and is 5 long.
            const int start = offset + int(qMax<qsizetype>(0, found));
            return {start, offset + added - start};
        }
    }
    return replace({offset, 0}, reg.text);
}

} // namespace velm::editor

// The editor's document as the Vim engine's text: the text view, offsets, selection, edit
// groups, undo, opened lines, indenting, display lines and folds.
#include "vim/editor/vimeditorbuffer.h"

#include "document/ids.h"
#include "editor/core/folding/folding.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/tablegrid.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "vim/textview.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <algorithm>
#include <cmath>
#include <limits>

namespace velm::editor {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::LevelKind;
using velm::vim::VimRange;

namespace {


bool innermostIsList(const Block &record)
{
    return !record.levels.isEmpty() && velm::blocks::isListKind(record.levels.constLast().kind);
}

// The changed stretch between two texts: common prefix and suffix taken away.
VimRange changedRange(const QString &before, const QString &after)
{
    // The result is in offsets of the new text: "abcd" to "abXcd" gives i = 2, j = 2 and the range
    // {2, 1}, while a pure deletion gives length 0.
    const int oldLength = int(before.size());
    const int newLength = int(after.size());
    int i = 0;
    while (i < oldLength && i < newLength && before.at(i) == after.at(i))
        ++i;
    int j = 0;
    // The suffix may use just what the prefix left over. For "aa" to "aaa" the prefix takes both
    // old characters, so j stays 0 and the range is {2, 1} instead of overlapping itself.
    while (j < oldLength - i && j < newLength - i && before.at(oldLength - 1 - j) == after.at(newLength - 1 - j))
        ++j;
    return {i, std::max(0, newLength - j - i)};
}

} // namespace

VimEditorBuffer::VimEditorBuffer(NoteEditor *noteEditor) : editor(noteEditor)
{
    if (!noteEditor)
        return;
    groupCursor = QTextCursor(noteEditor->document());
    typingCursor = QTextCursor(noteEditor->document());
    // The lambda has no context object, so Qt cannot cut the connection when the buffer goes; the
    // destructor does it by hand.
    contentsConnection = QObject::connect(noteEditor->document(), &QTextDocument::contentsChange,
                                          [this](int position, int removed, int added) {
                                              onContentsChange(position, removed, added);
                                          });
}

VimEditorBuffer::~VimEditorBuffer()
{
    // Cut first, so that changes signalled while the edit blocks below are closed do not reach a
    // buffer that is being destroyed.
    QObject::disconnect(contentsConnection);
    if (typingOpen)
        typingCursor.endEditBlock();
    if (groupOpen)
        groupCursor.endEditBlock();
}

// ---- Text view -------------------------------------------------------------------------------

void VimEditorBuffer::rebuild() const
{
    // Each top-level paragraph or frame becomes one segment and one line of the snapshot, ended by
    // a newline, the last one too. A frame such as a table is a single replacement character
    // whatever it holds. Paragraph "ab", a table and "c" give segments starting at 0, 3 and 5.
    if (!dirty)
        return;
    snapshot.clear();
    segments.clear();
    dirty = false;
    prefixValidUpTo = -1;
    if (!editor)
        return;
    QTextDocument *document = editor->document();
    knownBlockCount = document->blockCount();
    QTextFrame *root = document->rootFrame();
    for (QTextFrame::iterator it = root->begin(); !it.atEnd(); ++it) {
        Segment segment;
        segment.start = int(snapshot.size());
        if (QTextFrame *frame = it.currentFrame()) {
            segment.kind = Frame;
            segment.frame = frame;
            segment.length = 1;
            segment.position = frame->firstPosition();
            snapshot.append(QChar::ObjectReplacementCharacter);
        } else {
            const QTextBlock block = it.currentBlock();
            segment.kind = readBlock(block.blockFormat()).kind == BlockKind::node ? NodeBlock : Text;
            segment.block = block;
            segment.position = block.position();
            const QString blockText = block.text();
            segment.length = int(blockText.size());
            snapshot.append(blockText);
        }
        snapshot.append(u'\n');
        segments.push_back(segment);
    }
}

const QString &VimEditorBuffer::text() const
{
    rebuild();
    return snapshot;
}

const std::vector<VimEditorBuffer::Segment> &VimEditorBuffer::segmentList() const
{
    rebuild();
    return segments;
}

// The last segment whose field is at or below the value, by bisection; 0 before the first.
template <typename Field>
int lastSegmentAtOrBelow(const std::vector<VimEditorBuffer::Segment> &segments, int value, Field field)
{
    if (segments.empty())
        return 0;
    // upper_bound finds the first segment past the value, and the one before it is the answer.
    // With starts 0, 3 and 5, value 4 gives index 1. The field has to rise along the list, as
    // start and position both do.
    const auto it = std::upper_bound(segments.begin(), segments.end(), value,
                                     [field](int v, const VimEditorBuffer::Segment &s) { return v < s.*field; });
    return it == segments.begin() ? 0 : int(it - segments.begin()) - 1;
}

int VimEditorBuffer::segmentAt(int offset) const
{
    rebuild();
    return lastSegmentAtOrBelow(segments, offset, &Segment::start);
}

int VimEditorBuffer::segmentAtKnown(int offset) const
{
    return lastSegmentAtOrBelow(segments, offset, &Segment::start);
}

void VimEditorBuffer::rebuildBefore(VimRange range) const
{
    // A stale snapshot still holds for a range that ends within the untouched prefix, and keeping
    // it saves a walk over the document. With prefixValidUpTo at 100, {90, 10} is served from the
    // old segments and {90, 11} forces the rebuild.
    if (dirty && prefixValidUpTo >= 0 && range.start + range.length <= prefixValidUpTo && !segments.empty())
        return;
    rebuild();
}

int VimEditorBuffer::segmentAtPosition(int position) const
{
    rebuild();
    return lastSegmentAtOrBelow(segments, position, &Segment::position);
}

std::pair<int, int> VimEditorBuffer::lineAndColumn(int offset) const
{
    rebuild();
    const int at = std::clamp(offset, 0, int(snapshot.size()));
    // Both numbers count from 1, and the column counts clusters, not code units. Offsets outside
    // the text are clamped, and one on a newline belongs to the line it ends.
    const int index = segmentAt(at);
    const int start = segments.empty() ? 0 : std::min(segments[index].start, at);
    const velm::vim::TextView view(snapshot);
    return {index + 1, view.clusterCount(start, at) + 1};
}

int VimEditorBuffer::documentPosition(int offset, bool endSide) const
{
    rebuild();
    if (segments.empty() || !editor)
        return 0;
    const Segment &s = segments[segmentAt(offset)];
    if (s.kind != Frame)
        return s.position + std::clamp(offset - s.start, 0, s.length);
    if (offset > s.start || endSide)
        return s.frame->lastPosition();
    // A caret already inside the table stays where it is; sending it to the first cell would take
    // it out of the cell it stands in.
    const int caret = editor->textCursor().position();
    if (caret >= s.frame->firstPosition() && caret <= s.frame->lastPosition())
        return caret;
    return s.frame->firstPosition();
}

// Counterpart of documentPosition. A position within a frame folds into the segment's start, or
// start + 1 when it closes a selection and lies past the frame's first position, so that the
// object's character is included.
int VimEditorBuffer::offsetAt(int position, bool endSide) const
{
    rebuild();
    if (segments.empty())
        return 0;
    const Segment &s = segments[segmentAtPosition(position)];
    if (s.kind == Frame)
        return endSide && position > s.position ? s.start + 1 : s.start;
    return s.start + std::clamp(position - s.position, 0, s.length);
}

bool VimEditorBuffer::isSegmentHidden(int index) const
{
    rebuild();
    if (index < 0 || index >= int(segments.size()) || !editor)
        return false;
    const Segment &s = segments[index];
    if (s.kind == Frame)
        return !editor->document()->findBlock(s.frame->firstPosition()).isVisible();
    return !s.block.isVisible();
}

QRectF VimEditorBuffer::segmentRect(int index) const
{
    rebuild();
    if (index < 0 || index >= int(segments.size()) || !editor)
        return {};
    const Segment &s = segments[index];
    QAbstractTextDocumentLayout *layout = editor->document()->documentLayout();
    if (s.kind != Frame)
        return layout->blockBoundingRect(s.block);
    // Qt reports a table's frame at its first cell's text and with its margins, which puts a
    // ring drawn round it over the line below; the user sees the table where its border is.
    if (auto *table = qobject_cast<QTextTable *>(s.frame)) {
        const QTextTableFormat format = table->format();
        return tableFrame(layout, table)
            .adjusted(format.leftMargin(), format.topMargin(), -format.rightMargin(), -format.bottomMargin());
    }
    return layout->frameBoundingRect(s.frame);
}

// ---- Selection -------------------------------------------------------------------------------

VimRange VimEditorBuffer::selection() const
{
    if (!editor)
        return {};
    const QTextCursor cursor = editor->textCursor();
    // Going to document positions and back can lose the exact range, as a table folds many
    // positions into one offset. While the cursor is where setSelection left it, the range asked
    // for then is returned.
    if (cacheValid && cursor.anchor() == cachedAnchor && cursor.position() == cachedPosition)
        return cachedRange;
    const int low = std::min(cursor.anchor(), cursor.position());
    const int high = std::max(cursor.anchor(), cursor.position());
    const int start = offsetAt(low, false);
    int end = start;
    if (low < high)
        end = std::max(start, offsetAt(high, true));
    return {start, end - start};
}

void VimEditorBuffer::setSelection(VimRange range, bool reveal)
{
    if (!editor)
        return;
    // While the guard is alive, syncFromEditorCursor ignores the cursor signal that setTextCursor
    // sends.
    Suppress guard(suppress);
    const int p = documentPosition(range.start, false);
    int q = p;
    if (range.length > 0) {
        const int end = range.start + range.length;
        q = documentPosition(end, true);
        // A selection that ends where a table's line begins (whole lines above it, as visual-line
        // mode selects) stops before the table, or the table would be selected and painted with it.
        if (!segments.empty()) {
            const Segment &s = segments[std::size_t(segmentAt(end))];
            // The position before the frame's first one is the end of the paragraph above. With
            // "ab" at position 0 and the table's first position at 3, the range {0, 3} ends at 2.
            if (s.kind == Frame && end == s.start)
                q = s.frame->firstPosition() - 1;
        }
    }
    QTextCursor cursor(editor->document());
    std::optional<int> head;
    if (range.length > 0 && visualHead)
        head = visualHead();
    // When the moving end sits at the start, the anchor goes to the far end and the caret comes
    // back from there, so the same text is selected with its direction kept.
    if (head && *head == range.start) {
        cursor.setPosition(q);
        cursor.setPosition(p, QTextCursor::KeepAnchor);
    } else {
        cursor.setPosition(p);
        if (q != p)
            cursor.setPosition(q, QTextCursor::KeepAnchor);
    }
    editor->setTextCursor(cursor);
    // Read back from the editor, since the cache must match the cursor the editor really holds,
    // not the one asked for.
    const QTextCursor landed = editor->textCursor();
    cachedRange = range;
    cachedAnchor = landed.anchor();
    cachedPosition = landed.position();
    cacheValid = true;
    if (reveal)
        scrollRequested = true;
}

// ---- Outside edits ---------------------------------------------------------------------------

void VimEditorBuffer::onContentsChange(int position, int removed, int added)
{
    // The buffer's own edits, edits during a key and edits on already stale text leave the
    // snapshot to the next rebuild and report nothing. A change before changeFloor also withdraws
    // the prefix that rebuildBefore relies on.
    if (suppress > 0 || (busy && busy()) || dirty) {
        if (position < changeFloor)
            prefixValidUpTo = -1;
        dirty = true;
        return;
    }
    if (tracksOutsideEdits && !tracksOutsideEdits()) {
        markDirty();
        return;
    }
    // The cheap path for typing is tried first; failing that, the old snapshot is kept, a new one
    // built and the two compared. A change of formatting leaves the texts equal and is not
    // reported.
    if (updateInPlace(position, removed, added))
        return;
    const QString old = snapshot;
    markDirty();
    rebuild();
    if (old == snapshot)
        return;
    if (outsideEdit)
        outsideEdit(changedRange(old, snapshot), int(snapshot.size()) - int(old.size()));
}

// Typing changes one paragraph's text and nothing else: its line of the snapshot is brought up
// to date and the lines after it move, without walking or copying the document; the change is
// reported as the comparison of the whole texts would report it. False when the change reaches
// beyond one top-level paragraph.
bool VimEditorBuffer::updateInPlace(int position, int removed, int added)
{
    if (!editor || segments.empty())
        return false;
    QTextDocument *document = editor->document();
    // A different count means paragraphs were split, merged or added, possibly inside a table, so
    // patching one line is not enough.
    if (document->blockCount() != knownBlockCount)
        return false;
    const int index = segmentAtPosition(position);
    Segment &s = segments[index];
    if (s.kind == Frame || position + removed > s.position + s.length)
        return false;
    const QTextBlock block = document->findBlock(position);
    // length() includes the paragraph's separator. A line of 5 with 1 removed and 2 added has to
    // be 6 long now, so length() must say 7; a mismatch goes to the full rebuild.
    if (!block.isValid() || block.position() != s.position
        || block.length() - 1 != s.length + added - removed)
        return false;
    if ((readBlock(block.blockFormat()).kind == BlockKind::node) != (s.kind == NodeBlock))
        return false;
    const int at = s.start + (position - s.position);
    const QString before = snapshot.mid(at, removed);
    const QString after = block.text().mid(position - s.position, added);
    const int delta = added - removed;
    s.block = block;
    if (before == after)
        return true;
    snapshot.replace(at, removed, after);
    s.length += delta;
    for (std::size_t k = std::size_t(index) + 1; k < segments.size(); ++k) {
        segments[k].start += delta;
        segments[k].position += delta;
    }
    // The old text is the new one with the window put back.
    const int oldLength = int(snapshot.size()) - delta;
    const int newLength = int(snapshot.size());
    // Reads the old text without storing it: before the window both texts agree, inside it the
    // removed text answers, and after it the new text shifted by delta. With at 2, removed 1 and
    // delta 2, old offset 5 is new offset 7.
    const auto oldAt = [&](int x) {
        if (x < at)
            return snapshot.at(x);
        if (x < at + removed)
            return before.at(x - at);
        return snapshot.at(x + delta);
    };
    int i = at;
    while (i < oldLength && i < newLength && oldAt(i) == snapshot.at(i))
        ++i;
    // The text after the window is known to match, so the suffix starts with it, capped so that it
    // does not overlap the prefix.
    int j = std::min({oldLength - (at + removed), oldLength - i, newLength - i});
    while (j < oldLength - i && j < newLength - i && oldAt(oldLength - 1 - j) == snapshot.at(newLength - 1 - j))
        ++j;
    if (outsideEdit)
        outsideEdit(VimRange{i, std::max(0, newLength - j - i)}, delta);
    return true;
}

// ---- Edit groups and typing ------------------------------------------------------------------

void VimEditorBuffer::beginEdit()
{
    // Calls nest, and only the outermost one opens an undo block. depth rises even without an
    // editor, so that endEdit stays balanced.
    if (depth++ > 0 || !editor)
        return;
    groupCursor = QTextCursor(editor->document());
    groupCursor.beginEditBlock();
    groupOpen = true;
    joinTyping = false;
    groupRecorded = false;
    stepsAtBegin = editor->document()->availableUndoSteps();
}

void VimEditorBuffer::endEdit()
{
    if (depth == 0)
        return;
    if (--depth > 0)
        return;
    // Typing and the group are closed separately, as suspendEdit may have closed the group's block
    // already while depth kept the group alive.
    if (typingOpen) {
        typingCursor.endEditBlock();
        typingOpen = false;
    }
    if (groupOpen)
        groupCursor.endEditBlock();
    groupOpen = false;
    joinTyping = false;
}

void VimEditorBuffer::suspendEdit()
{
    // Closes the document's edit block once the key is handled, while depth keeps the group alive.
    // joinTyping marks that text typed from now on belongs to it.
    if (depth == 0 || !groupOpen || !editor)
        return;
    groupCursor.endEditBlock();
    groupOpen = false;
    joinTyping = true;
    const int steps = editor->document()->availableUndoSteps();
    groupRecorded = steps > stepsAtBegin;
    stepsAfterClose = steps;
}

bool VimEditorBuffer::beginTyping()
{
    if (!joinTyping || typingOpen)
        return true;
    // Another step recorded in between would be the one that gets joined, so typing is refused and
    // the controller flushes the insert.
    if (!editor || editor->document()->availableUndoSteps() != stepsAfterClose)
        return false;
    typingCursor = QTextCursor(editor->document());
    // Joining fits only a group that has a step already. Say 4 steps exist and entering insert
    // mode recorded none: the first letter opens its own block and makes 5, endTyping sets
    // groupRecorded, and the second letter joins, leaving 5. Joining at once would have merged the
    // first letter into step 4, which is earlier work.
    if (groupRecorded)
        typingCursor.joinPreviousEditBlock();
    else
        typingCursor.beginEditBlock();
    typingOpen = true;
    return true;
}

void VimEditorBuffer::endTyping()
{
    if (!typingOpen || !editor)
        return;
    typingCursor.endEditBlock();
    typingOpen = false;
    const int steps = editor->document()->availableUndoSteps();
    if (steps > stepsAtBegin)
        groupRecorded = true;
    // The new count becomes the baseline for the next beginTyping, which would otherwise refuse
    // because of the step just recorded here.
    stepsAfterClose = steps;
}

// ---- Undo and redo ---------------------------------------------------------------------------

std::optional<VimRange> VimEditorBuffer::undoRedo(bool redo)
{
    if (!editor)
        return std::nullopt;
    QTextDocument *document = editor->document();
    if (redo ? !document->isRedoAvailable() : !document->isUndoAvailable())
        return std::nullopt;
    const QString before = text();
    {
        Suppress guard(suppress);
        if (redo)
            editor->redo();
        else
            editor->undo();
    }
    markDirty();
    cacheValid = false;
    rebuild();
    return changedRange(before, snapshot);
}

std::optional<VimRange> VimEditorBuffer::undo()
{
    return undoRedo(false);
}

std::optional<VimRange> VimEditorBuffer::redo()
{
    return undoRedo(true);
}

// ---- Paragraph records -----------------------------------------------------------------------

Block VimEditorBuffer::paragraphRecord(int index) const
{
    rebuild();
    if (index < 0 || index >= int(segments.size()))
        return {};
    const Segment &s = segments[index];
    if (s.kind != Frame)
        return readBlock(s.block.blockFormat());
    // A table has no block format to read, so its record is put together as a node with the levels
    // stored on the table format.
    Block record;
    record.kind = BlockKind::node;
    if (auto *table = qobject_cast<QTextTable *>(s.frame)) {
        LevelPath path = parseLevels(table->format().property(TableLevels).toJsonObject());
        record.levels = path.levels;
        record.continuation = path.continuation;
        record.checked = path.checked;
    }
    return record;
}

// Makes the record for a line opened beside r, with the same levels and none of the text. Next to
// an object in a list the line continues the item; next to other list text it starts an unchecked
// item of its own.
Block VimEditorBuffer::continuationRecord(const Block &r) const
{
    if (r.kind == BlockKind::node) {
        Block n;
        n.levels = r.levels;
        n.continuation = r.continuation;
        n.checked = r.checked;
        if (innermostIsList(n))
            n.continuation = true;
        n.checked = false;
        return n;
    }
    Block n = r;
    n.runs.clear();
    if (n.kind == BlockKind::heading) {
        // Two headings must not share an anchor, and the new one starts expanded so that it hides
        // nothing.
        n.anchorId = velm::ids::newId();
        n.collapsed = false;
    }
    if (n.kind == BlockKind::caption)
        n.kind = BlockKind::paragraph;
    if (innermostIsList(n)) {
        n.continuation = false;
        n.checked = false;
    }
    return n;
}

VimEditorBuffer::Formats VimEditorBuffer::recordFormats(const Block &record) const
{
    QTextBlockFormat base;
    writeBlock(base, record);
    const Style style = editor ? editor->style() : Style();
    return {applyBlockLayout(base, record, style), applyMarks({}, record, style)};
}

void VimEditorBuffer::setBlockFormats(int position, const Formats &formats)
{
    QTextCursor cursor(editor->document());
    cursor.setPosition(position);
    cursor.setBlockFormat(formats.first);
    cursor.setBlockCharFormat(formats.second);
}

// ---- Opening a line --------------------------------------------------------------------------

void VimEditorBuffer::openLine()
{
    if (!editor)
        return;
    const int c = selection().start;
    rebuild();
    if (segments.empty())
        return;
    const Segment s = segments[segmentAt(c)];
    const int k = c - s.start;
    const Style style = editor->style();
    QTextDocument *document = editor->document();
    // result ends up just past the line break that is put in, as if a newline had been typed at c.
    // When a line opens above, that is the start of the old line, now one lower, and the new empty
    // line sits before it.
    int result = c;
    {
        Suppress guard(suppress);
        QTextCursor cursor(document);
        cursor.beginEditBlock();
        const auto ownFormats = [](const QTextBlock &block) {
            return Formats{block.blockFormat(), block.charFormat()};
        };
        if (s.kind != Text) {
            const Formats templ = recordFormats(continuationRecord(paragraphRecord(segmentAt(c))));
            if (s.kind == NodeBlock && k > 0) {
                const Formats own = ownFormats(s.block);
                cursor.setPosition(s.block.position() + s.block.length() - 1);
                cursor.insertBlock(templ.first, templ.second);
                setBlockFormats(s.block.position(), own);
                setBlockFormats(cursor.block().position(), templ);
                result = s.start + s.length + 1;
            } else if (s.kind == NodeBlock) {
                // Splitting at the start pushes the object into the second block, so the block
                // left behind is the new line and takes the template.
                const Formats own = ownFormats(s.block);
                cursor.setPosition(s.block.position());
                cursor.insertBlock(own.first, own.second);
                setBlockFormats(cursor.block().previous().position(), templ);
                setBlockFormats(cursor.block().position(), own);
                result = s.start + 1;
            } else if (k <= 0) {
                // A line above a table is split off the end of the paragraph before it, to which
                // the position before the frame's first one belongs.
                const QTextBlock before = document->findBlock(s.frame->firstPosition() - 1);
                const Formats own = ownFormats(before);
                cursor.setPosition(before.position() + before.length() - 1);
                cursor.insertBlock(templ.first, templ.second);
                setBlockFormats(before.position(), own);
                setBlockFormats(cursor.block().position(), templ);
                result = s.start + 1;
            } else {
                // Below a table the paragraph after it is split at its start; its text moves to
                // the second block and the empty first one becomes the new line.
                const QTextBlock after = document->findBlock(s.frame->lastPosition() + 1);
                const Formats own = ownFormats(after);
                cursor.setPosition(after.position());
                cursor.insertBlock(own.first, own.second);
                setBlockFormats(cursor.block().previous().position(), templ);
                setBlockFormats(cursor.block().position(), own);
                result = s.start + s.length + 1;
            }
        } else {
            const QTextBlock block = s.block;
            const Block r = readBlock(block.blockFormat());
            const QString blockText = block.text();
            const Formats own = ownFormats(block);
            int split = block.position() + k;
            if (r.kind == BlockKind::codeBlock) {
                // A code block is one paragraph whose lines are parted by a separator character,
                // so the new line stays inside it. The indentation before the caret is copied:
                // after four spaces and one letter, four spaces are added and result is c + 5.
                const int lineStart = int(blockText.lastIndexOf(kLineSeparator, k - 1)) + 1;
                int e = lineStart;
                while (e < k && (blockText.at(e) == u' ' || blockText.at(e) == u'\t'))
                    ++e;
                const QString indentRun = blockText.mid(lineStart, e - lineStart);
                cursor.setPosition(split);
                cursor.insertText(kLineSeparator + indentRun,
                                  k > 0 ? document->findBlock(split).begin().fragment().charFormat()
                                        : block.charFormat());
                result = c + 1 + int(indentRun.size());
            } else if (r.kind == BlockKind::heading && k == 0 && !blockText.isEmpty()) {
                // Opening above a heading must leave the heading whole, with its anchor, so the
                // new first block is a plain record with the same levels.
                Block plain;
                plain.levels = r.levels;
                plain.continuation = r.continuation;
                plain.checked = r.checked;
                cursor.setPosition(split);
                cursor.insertBlock(own.first, own.second);
                setBlockFormats(cursor.block().previous().position(), recordFormats(plain));
                setBlockFormats(cursor.block().position(), own);
                applyBlockFormat(cursor, cursor.block(), style);
                result = c + 1;
            } else {
                Block n;
                n.levels = r.levels;
                n.continuation = r.continuation;
                n.checked = r.checked;
                if (innermostIsList(n)) {
                    n.continuation = false;
                    n.checked = false;
                }
                // Splitting a heading before its end makes the rest a heading of the same level
                // with an anchor of its own; at the end, an ordinary line follows.
                if (r.kind == BlockKind::heading && k < int(blockText.size())) {
                    n.kind = BlockKind::heading;
                    n.level = r.level;
                    n.anchorId = velm::ids::newId();
                } else if (r.kind == BlockKind::caption) {
                    // A caption is not split: the new line goes after its whole text, wherever the
                    // caret is.
                    split = block.position() + int(blockText.size());
                    if (innermostIsList(n))
                        n.continuation = true;
                } else if (r.kind != BlockKind::heading) {
                    n.textAlign = r.textAlign;
                }
                const Formats formats = recordFormats(n);
                cursor.setPosition(split);
                cursor.insertBlock(formats.first, formats.second);
                setBlockFormats(cursor.block().previous().position(), own);
                setBlockFormats(cursor.block().position(), formats);
                applyBlockFormat(cursor, cursor.block(), style);
                result = s.start + (split - block.position()) + 1;
            }
        }
        cursor.endEditBlock();
        markDirty();
    }
    setSelection({result, 0}, false);
}

// ---- Indenting -------------------------------------------------------------------------------

void VimEditorBuffer::indentLines(VimRange range, int count)
{
    if (!editor)
        return;
    {
        Suppress guard(suppress);
        QTextCursor cursor(editor->document());
        cursor.setPosition(documentPosition(range.start, false));
        // The last offset lies inside the range, so a range that ends with a newline does not pull
        // in the next line: {0, 3} on "ab" and its newline ends at offset 2. An empty range stays
        // on its start.
        cursor.setPosition(documentPosition(std::max(range.start, range.start + range.length - 1), true),
                           QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
        for (int i = 0; i < std::abs(count); ++i) {
            if (count > 0)
                editor->indent();
            else
                editor->outdent();
        }
    }
    markDirty();
    cacheValid = false;
}

// ---- Display lines ---------------------------------------------------------------------------

int VimEditorBuffer::visibleLineCount(int index) const
{
    // Zero for folded lines makes moveDisplayLines pass over them. An object counts as one line,
    // however tall.
    if (isSegmentHidden(index))
        return 0;
    const Segment &s = segments[index];
    if (s.kind != Text)
        return 1;
    // Called for its effect, not its result: asking for the rectangle has the layout lay out this
    // paragraph, so the line count below is current.
    editor->document()->documentLayout()->blockBoundingRect(s.block);
    const QTextLayout *layout = s.block.layout();
    return layout ? std::max(1, layout->lineCount()) : 1;
}

std::optional<int> VimEditorBuffer::moveDisplayLines(int offset, int count, std::optional<double> &preferredX)
{
    rebuild();
    if (segments.empty() || count == 0 || !editor)
        return std::nullopt;
    int index = segmentAt(offset);
    int line = 0;
    double x = 0;
    {
        const Segment &s = segments[index];
        if (s.kind == Text) {
            editor->document()->documentLayout()->blockBoundingRect(s.block);
            const QTextLayout *layout = s.block.layout();
            if (layout && layout->lineCount() > 0) {
                const int at = std::clamp(offset - s.start, 0, s.length);
                QTextLine textLine = layout->lineForTextPosition(at);
                if (!textLine.isValid())
                    textLine = layout->lineAt(layout->lineCount() - 1);
                line = textLine.lineNumber();
                // Kept in document coordinates, so the column holds between paragraphs with
                // different indents; the target layout's own x is taken off again below.
                x = layout->position().x() + textLine.cursorToX(at);
            }
        } else {
            x = segmentRect(index).left();
        }
    }
    // Set just when the caller has none yet, so a run of moves across a short line does not lose
    // the column.
    if (!preferredX)
        preferredX = x;
    const int direction = count > 0 ? 1 : -1;
    int steps = 0;
    for (int n = 0; n < std::abs(count); ++n) {
        int nextIndex = index;
        int nextLine = line + direction;
        bool found = false;
        while (true) {
            // A line index outside the paragraph moves on to the next one, entered at its first
            // line going down and its last going up. A hidden paragraph has no lines, so the test
            // fails for it and the walk goes on.
            if (nextLine >= 0 && nextLine < visibleLineCount(nextIndex)) {
                found = true;
                break;
            }
            nextIndex += direction;
            if (nextIndex < 0 || nextIndex >= int(segments.size()))
                break;
            nextLine = direction > 0 ? 0 : visibleLineCount(nextIndex) - 1;
        }
        if (!found)
            break;
        index = nextIndex;
        line = nextLine;
        ++steps;
    }
    // A count larger than the lines left moves as far as it can; a move that gets nowhere returns
    // no value.
    if (steps == 0)
        return std::nullopt;
    const Segment &s = segments[index];
    if (s.kind != Text)
        return s.start;
    const QTextLayout *layout = s.block.layout();
    if (!layout || line >= layout->lineCount())
        return s.start;
    const QTextLine target = layout->lineAt(line);
    const bool lastLine = line == layout->lineCount() - 1;
    const int lineEnd = target.textStart() + target.textLength();
    int position;
    // An infinite preferred x means the end of the line. The end offset of a wrapped line is also
    // the start of the next one, so the caret stops one short: a line from 0 to 10 gives 9. The
    // paragraph's last line has no such clash and may reach its length.
    if (std::isinf(*preferredX)) {
        position = lastLine ? s.length : std::max(target.textStart(), lineEnd - 1);
    } else {
        position = target.xToCursor(*preferredX - layout->position().x());
        if (position >= lineEnd && !lastLine)
            position = std::max(target.textStart(), lineEnd - 1);
    }
    return s.start + std::clamp(position, 0, s.length);
}

VimRange VimEditorBuffer::displayLine(int offset)
{
    rebuild();
    if (segments.empty() || !editor)
        return {offset, 0};
    const Segment &s = segments[segmentAt(offset)];
    if (s.kind == Text) {
        editor->document()->documentLayout()->blockBoundingRect(s.block);
        const QTextLayout *layout = s.block.layout();
        if (layout) {
            const QTextLine line = layout->lineForTextPosition(std::clamp(offset - s.start, 0, s.length));
            if (line.isValid())
                return {s.start + line.textStart(), line.textLength()};
        }
    }
    return {s.start, s.length};
}

// ---- Folds -----------------------------------------------------------------------------------

bool VimEditorBuffer::fold(int action)
{
    if (!editor)
        return false;
    const int at = selection().start;
    Suppress guard(suppress);
    markDirty();
    cacheValid = false;
    // Action 0 flips the fold at the caret, 1 opens it and 2 closes it, while 3 and 4 act on the
    // whole note.
    if (action == 3) {
        editor->expandAllSections();
        return true;
    }
    if (action == 4) {
        editor->collapseAllSections();
        return true;
    }
    rebuild();
    std::vector<Block> records;
    records.reserve(segments.size());
    for (int i = 0; i < int(segments.size()); ++i)
        records.push_back(paragraphRecord(i));
    const int c = segmentAt(at);
    if (records.empty())
        return false;
    const Block &own = records[std::size_t(c)];
    if (own.kind != BlockKind::heading) {
        // Goes from the innermost level outwards, so in nested toggles the one nearest to the
        // caret folds. A caret on a heading skips this and folds the heading.
        for (int i = int(own.levels.size()) - 1; i >= 0; --i) {
            const velm::blocks::Level &level = own.levels[i];
            if (level.kind != LevelKind::toggle)
                continue;
            const int wanted = action == 0 ? (level.open ? 2 : 1) : action;
            return foldToggle(wanted, level.id);
        }
    }
    int heading = -1;
    if (own.kind == BlockKind::heading) {
        heading = c;
    } else {
        const velm::blocks::BlockList list(records.begin(), records.end());
        // Walks upwards and takes the first heading whose section holds the caret's line, with
        // extent.second exclusive. The nearest match is the innermost section.
        for (int i = c - 1; i >= 0; --i) {
            if (records[std::size_t(i)].kind != BlockKind::heading)
                continue;
            const QPair<int, int> extent = sectionExtent(i, list);
            if (c >= extent.first && c < extent.second) {
                heading = i;
                break;
            }
        }
    }
    if (heading < 0)
        return false;
    const bool closed = records[std::size_t(heading)].collapsed;
    const int wanted = action == 0 ? (closed ? 1 : 2) : action;
    return foldHeading(wanted, records, heading);
}

bool VimEditorBuffer::foldHeading(int wanted, const std::vector<Block> &records, int index)
{
    const bool close = wanted == 2;
    const Segment &s = segments[std::size_t(index)];
    Block record = records[std::size_t(index)];
    QTextCursor cursor(editor->document());
    // Nothing is written when the heading is already in the wanted state, so no undo step is
    // added.
    if (record.collapsed != close) {
        record.collapsed = close;
        cursor.beginEditBlock();
        QTextBlockFormat format = s.block.blockFormat();
        writeBlock(format, record);
        cursor.setPosition(s.block.position());
        cursor.setBlockFormat(format);
        applyBlockFormat(cursor, s.block, editor->style());
        cursor.endEditBlock();
    }
    // Closing hides what follows, so the caret goes to the end of the heading's own line.
    if (close) {
        cursor.setPosition(s.block.position() + s.block.length() - 1);
        editor->setTextCursor(cursor);
    }
    markDirty();
    return true;
}

bool VimEditorBuffer::foldToggle(int wanted, const QString &toggleId)
{
    const bool open = wanted == 1;
    QTextCursor cursor(editor->document());
    cursor.beginEditBlock();
    std::optional<QTextBlock> firstCarrier;
    // Each paragraph inside the toggle has its own copy of the open state, so the copies are
    // rewritten together. The loop can edit while walking segments because fold's guard makes
    // onContentsChange merely mark them stale; a rebuild here would pull the list away.
    for (const Segment &s : segments) {
        if (s.kind == Frame)
            continue;
        Block record = readBlock(s.block.blockFormat());
        bool carries = false;
        bool changed = false;
        for (velm::blocks::Level &level : record.levels) {
            if (level.kind != LevelKind::toggle || level.id != toggleId)
                continue;
            carries = true;
            if (level.open != open) {
                level.open = open;
                changed = true;
            }
        }
        if (carries && !firstCarrier)
            firstCarrier = s.block;
        if (changed) {
            QTextBlockFormat format = s.block.blockFormat();
            writeBlock(format, record);
            cursor.setPosition(s.block.position());
            cursor.setBlockFormat(format);
            applyBlockFormat(cursor, s.block, editor->style());
        }
    }
    cursor.endEditBlock();
    if (!open && firstCarrier) {
        cursor.setPosition(firstCarrier->position() + firstCarrier->length() - 1);
        editor->setTextCursor(cursor);
    }
    markDirty();
    return true;
}

std::optional<VimRange> VimEditorBuffer::foldAt(int offset)
{
    rebuild();
    if (segments.empty())
        return std::nullopt;
    const int index = segmentAt(offset);
    if (!isSegmentHidden(index))
        return std::nullopt;
    // Grows over the hidden lines on both sides, so neighbouring folds count as one.
    int first = index;
    while (first > 0 && isSegmentHidden(first - 1))
        --first;
    int last = index;
    while (last + 1 < int(segments.size()) && isSegmentHidden(last + 1))
        ++last;
    const Segment &a = segments[std::size_t(first)];
    const Segment &b = segments[std::size_t(last)];
    // The + 1 takes in the last line's newline: lines at 10 and 14 with lengths 3 and 5 give {10,
    // 10}, up to the next line at 20.
    return VimRange{a.start, b.start + b.length - a.start + 1};
}

void VimEditorBuffer::reveal(int offset)
{
    if (!editor)
        return;
    // Guarded so that cursor or document signals raised by the reveal are not taken for outside
    // changes.
    Suppress guard(suppress);
    editor->revealPosition(documentPosition(offset, false));
    markDirty();
}

} // namespace velm::editor

// Collapsible sections, revealing hidden places and search highlights of the note editor. Fold
// flags are content (a heading's collapsed flag, a toggle's open flag); which blocks are hidden
// is derived from them after every change.
#include "editor/core/folding/folding.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QSet>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using Kind = velm::blocks::BlockKind;
using velm::blocks::LevelKind;

// Every paragraph of a table, or the one paragraph of a paragraph entry.
template <typename Visit> void forEachBlockOf(const DocumentEntry &entry, Visit visit)
{
    if (!entry.table) {
        visit(entry.block);
        return;
    }
    // The walk goes by position from the first cell to the last, so the paragraphs of every cell
    // are visited, those of a table nested in a cell too.
    QTextDocument *document = entry.table->document();
    for (QTextBlock block = document->findBlock(entry.table->firstPosition());
         block.isValid() && block.position() <= entry.table->lastPosition(); block = block.next())
        visit(block);
}

// Record i belongs to entry i. The folding functions take and return indexes into this list, and
// the callers use them on entryCache unchanged, so nothing may be skipped or reordered here.
velm::blocks::BlockList recordsOf(const QList<DocumentEntry> &entries)
{
    velm::blocks::BlockList records;
    records.reserve(static_cast<size_t>(entries.size()));
    for (const DocumentEntry &entry : entries)
        records.push_back(entry.record);
    return records;
}

// The index of the last entry starting at or before the position; the first when none does.
int entryAt(const QList<DocumentEntry> &entries, int position)
{
    // The entries are in document order, so the search can stop at the first one that starts
    // later. With starts 0, 5 and 12, position 7 gives index 1. An empty list gives 0 as well, so
    // callers check for that before they use the index.
    int found = 0;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries[i].position() > position)
            break;
        found = i;
    }
    return found;
}

// Returns whether a level really changed, so that the caller can leave the paragraph or table
// format alone when none did.
bool openToggles(QList<velm::blocks::Level> &levels, const QSet<QString> &ids, bool flip)
{
    bool changed = false;
    for (velm::blocks::Level &level : levels) {
        if (level.kind != LevelKind::toggle || !ids.contains(level.id))
            continue;
        // Without flip, a toggle that is already open is left as it is. With flip, each named one
        // is switched.
        if (flip || !level.open) {
            level.open = flip ? !level.open : true;
            changed = true;
        }
    }
    return changed;
}

// Opens (or, with flip, switches) every level of these toggles in the whole document: its
// paragraphs and its tables.
void setToggles(NoteEditor &editor, QTextCursor &cursor, const QList<DocumentEntry> &entries,
                const QSet<QString> &ids, bool flip)
{
    // The open flag has a copy in the levels of each paragraph and table inside the toggle. All
    // copies have to change together, as the folding reads the flag from each record and not from
    // the toggle's first block.
    for (QTextBlock block = cursor.document()->begin(); block.isValid(); block = block.next()) {
        if (!block.blockFormat().hasProperty(TextProperty::BlockKind))
            continue;
        Block record = readBlock(block.blockFormat());
        if (openToggles(record.levels, ids, flip))
            editor.setBlockRecord(cursor, block, record);
    }
    for (const DocumentEntry &entry : entries) {
        if (!entry.table)
            continue;
        QTextTableFormat format = entry.table->format();
        LevelPath path = parseLevels(format.property(TableLevels).toJsonObject());
        if (!openToggles(path.levels, ids, flip))
            continue;
        // The continuation and checked flags share one JSON value with the levels, so they are
        // written back along with them or they would be lost.
        setJsonProperty(format, TableLevels, levelsToJson(path.levels, path.continuation, path.checked));
        entry.table->setFormat(format);
    }
}

} // namespace

int DocumentEntry::position() const
{
    // Qt's firstPosition is the first place inside the table, and the character that opens the
    // frame lies just before it. Counting from that character gives tables and paragraphs
    // comparable starts, which entryAt relies on.
    return table ? table->firstPosition() - 1 : block.position();
}

// Builds entryCache anew from the document, works out what the folds hide, and brings the
// visibility of the paragraphs in line with it. Methods that use an entry index call this first,
// since an index is good only for the cache it was taken from.
void NoteEditor::refreshFolding()
{
    QTextDocument *text = QTextEdit::document();
    // A paragraph Qt makes is shown, and only this walk hides one: the paragraphs of a table that
    // was shown as the entries were last made, or was made since, are all shown still. Walking a
    // large table's every paragraph at each change would cost more than the change.
    QSet<const QTextTable *> hiddenBefore;
    for (const DocumentEntry &entry : std::as_const(entryCache)) {
        if (entry.table && entry.hidden)
            hiddenBefore.insert(entry.table);
    }
    entryCache.clear();
    QTextFrame *root = text->rootFrame();
    // The root frame's iterator gives top-level paragraphs and frames. A table is therefore one
    // entry whatever it holds, and a frame that is no table is passed over together with its
    // contents.
    for (QTextFrame::iterator it = root->begin(); !it.atEnd(); ++it) {
        DocumentEntry entry;
        if (QTextFrame *frame = it.currentFrame()) {
            auto *table = qobject_cast<QTextTable *>(frame);
            if (!table)
                continue;
            entry.table = table;
            entry.block = text->findBlock(table->firstPosition());
            const LevelPath path = parseLevels(table->format().property(TableLevels).toJsonObject());
            // A table takes part as a node with the containers it stands in. It can so be hidden
            // by a section or a toggle, or be a toggle's first block, but it never opens a
            // section.
            entry.record.kind = Kind::node;
            entry.record.levels = path.levels;
            entry.record.continuation = path.continuation;
            entry.record.checked = path.checked;
        } else {
            entry.block = it.currentBlock();
            // A paragraph without a record (the one Qt keeps after a table) is no entry.
            if (!entry.block.blockFormat().hasProperty(TextProperty::BlockKind))
                continue;
            entry.record = readBlock(entry.block.blockFormat());
        }
        entryCache.append(std::move(entry));
    }

    const velm::blocks::BlockList records = recordsOf(entryCache);
    const QList<bool> hidden = hiddenEntries(records);
    const QList<bool> heads = toggleHeads(records);
    int changedFrom = -1;
    int changedTo = -1;
    // The flag covers both the visibility changes and the layout notice, and it is cleared ahead
    // of the early return below, so no path leaves it set.
    suppress = true;
    for (int i = 0; i < entryCache.size(); ++i) {
        DocumentEntry &entry = entryCache[i];
        entry.hidden = hidden[i];
        entry.toggleHead = heads[i];
        // A shown table that was not hidden before needs no walk. One that is hidden now is walked
        // each time, and so is one that has just come out of hiding.
        if (entry.table && !entry.hidden && !hiddenBefore.contains(entry.table))
            continue;
        forEachBlockOf(entry, [&](QTextBlock block) {
            // Blocks that already have the right visibility are skipped. When none differs,
            // changedFrom stays -1 and the document is not laid out again.
            if (block.isVisible() == !entry.hidden)
                return;
            block.setVisible(!entry.hidden);
            // One range spans every changed block. If the blocks at 10 to 15 and 30 to 42 change,
            // the range grows to 10 to 42 and 32 characters are marked.
            changedFrom = changedFrom < 0 ? block.position() : std::min(changedFrom, block.position());
            changedTo = std::max(changedTo, block.position() + block.length());
        });
    }
    // setVisible does not lay the text out by itself. Without this notice the hidden paragraphs
    // would keep their space.
    if (changedFrom >= 0)
        text->markContentsDirty(changedFrom, changedTo - changedFrom);
    suppress = false;
    if (changedFrom < 0)
        return;

    QTextCursor cursor = textCursor();
    // A caret left in a hidden paragraph moves to the end of the nearest shown paragraph before
    // it, which also drops the selection. If there is none, the caret stays.
    if (!cursor.block().isVisible()) {
        QTextBlock before = cursor.block().previous();
        while (before.isValid() && !before.isVisible())
            before = before.previous();
        if (before.isValid()) {
            // A block's length counts its separator, so the end of its text is one position less.
            cursor.setPosition(before.position() + before.length() - 1);
            setTextCursor(cursor);
        }
    }
    viewport()->update();
}

void NoteEditor::toggleFold(int index)
{
    if (index < 0 || index >= entryCache.size())
        return;
    // This is a copy on purpose: refreshFolding clears entryCache, and a reference into it would
    // then dangle.
    const DocumentEntry entry = entryCache[index];
    const bool heading = entry.record.kind == Kind::heading;
    if (!entry.toggleHead && !heading)
        return;

    QTextCursor cursor(QTextEdit::document());
    cursor.beginEditBlock();
    // The toggle comes first. A heading that is also the first block of a toggle switches the
    // toggle, and its own section stays as it is.
    if (!entry.toggleHead) {
        Block record = entry.record;
        record.collapsed = !record.collapsed;
        setBlockRecord(cursor, entry.block, record);
    } else {
        // The last toggle on the path wins, which is the innermost. For a block that starts toggle
        // A and toggle B inside it, B is switched.
        QString toggle;
        for (const velm::blocks::Level &level : entry.record.levels) {
            if (level.kind == LevelKind::toggle)
                toggle = level.id;
        }
        setToggles(*this, cursor, entryCache, {toggle}, true);
    }
    cursor.endEditBlock();
}

void NoteEditor::toggleSection()
{
    // The caret is matched to an entry by position, so the cache must fit the document as it is
    // now.
    refreshFolding();
    if (entryCache.isEmpty())
        return;
    const int current = entryAt(entryCache, textCursor().position());
    const velm::blocks::BlockList records = recordsOf(entryCache);
    // Going backwards finds the nearest heading whose section holds the caret. With a heading at
    // entry 2 whose section is entries 3 to 5, a caret in entry 7 passes it by, and the search
    // goes on to an earlier heading.
    for (int i = current; i >= 0; --i) {
        if (entryCache[i].record.kind != Kind::heading)
            continue;
        const QPair<int, int> extent = sectionExtent(i, records);
        // A section's range starts after its heading, so a caret in the heading itself needs a
        // test of its own.
        if (i == current || (current >= extent.first && current < extent.second)) {
            toggleFold(i);
            return;
        }
    }
}

// Opens everything that hides the position in one edit block, so a place under several folds takes
// a single Undo to close again.
void NoteEditor::revealPosition(int position)
{
    refreshFolding();
    if (entryCache.isEmpty())
        return;
    const FoldStep step = hidersOf(entryAt(entryCache, position), recordsOf(entryCache));
    // A place that is already shown ends here, before an edit block is opened.
    if (step.sections.isEmpty() && step.toggles.isEmpty())
        return;

    QTextCursor cursor(QTextEdit::document());
    cursor.beginEditBlock();
    for (const int section : step.sections) {
        Block record = entryCache[section].record;
        record.collapsed = false;
        setBlockRecord(cursor, entryCache[section].block, record);
    }
    if (!step.toggles.isEmpty()) {
        // flip is off, because these toggles must end up open whatever their other copies say.
        setToggles(*this, cursor, entryCache, QSet<QString>(step.toggles.begin(), step.toggles.end()), false);
    }
    cursor.endEditBlock();
}

void NoteEditor::revealKeepingHighlights(int position)
{
    // The unfolding is a content change, which would otherwise take the highlights away.
    const QList<QTextEdit::ExtraSelection> highlights = extraSelections();
    // The flag is cleared while the sections open, then it and the saved selections are put back.
    const bool shown = matchesShown;
    matchesShown = false;
    revealPosition(position);
    matchesShown = shown;
    setExtraSelections(highlights);
}

bool NoteEditor::revealAnchor(const QString &anchorId)
{
    if (anchorId.isEmpty())
        return false;
    for (QTextBlock block = QTextEdit::document()->begin(); block.isValid(); block = block.next()) {
        const Block record = readBlock(block.blockFormat());
        if (record.kind != Kind::heading || record.anchorId != anchorId)
            continue;
        // The number is kept rather than the block, because unfolding rewrites formats. It leaves
        // the text alone, so the position still points to the heading.
        const int position = block.position();
        revealPosition(position);
        QTextCursor cursor(QTextEdit::document());
        cursor.setPosition(position);
        setTextCursor(cursor);
        QScrollBar *bar = verticalScrollBar();
        // cursorRect counts from the top of the viewport, so the bar's value is added to get a
        // place in the document. A top of 300 with the bar at 500 gives 788, which leaves 12 px
        // above the heading.
        bar->setValue(cursorRect().top() + bar->value() - 12);
        return true;
    }
    return false;
}

bool NoteEditor::revealResource(const QString &resourceId)
{
    if (resourceId.isEmpty())
        return false;
    // The same resource can stand in several places. The first one is remembered, but a later one
    // that is shown replaces it and ends the search, so folds are opened only when every
    // occurrence is hidden.
    QTextBlock found;
    for (QTextBlock block = QTextEdit::document()->begin(); block.isValid(); block = block.next()) {
        const Block record = readBlock(block.blockFormat());
        if (record.kind != Kind::node)
            continue;
        const QString type = record.node.value(QLatin1String("type")).toString();
        if (type != QLatin1String("image") && type != QLatin1String("attachment"))
            continue;
        if (record.node.value(QLatin1String("attrs"))
                .toObject()
                .value(QLatin1String("resourceId"))
                .toString() != resourceId)
            continue;
        if (!found.isValid())
            found = block;
        if (block.isVisible()) {
            found = block;
            break;
        }
    }
    if (!found.isValid())
        return false;

    if (!found.isVisible())
        revealKeepingHighlights(found.position());
    // This is read after the unfolding, which moves the blocks. The rectangle is in document
    // coordinates, so the bar's old value is not added: a top of 900 in a viewport 600 high
    // scrolls to 700.
    const QRectF rect = QTextEdit::document()->documentLayout()->blockBoundingRect(found);
    verticalScrollBar()->setValue(static_cast<int>(rect.top()) - viewport()->height() / 3);
    return true;
}

void NoteEditor::highlightMatches(const QStringList &terms, bool reveal, const QString &resourceId)
{
    // The old highlights go first, so a search without matches leaves none behind.
    clearMatchHighlights();
    const QList<QPair<int, int>> ranges = matchRanges(*QTextEdit::document(), terms);
    if (!ranges.isEmpty()) {
        QColor color(255, 204, 0);
        color.setAlphaF(currentStyle.dark ? 0.35f : 0.45f);
        QList<QTextEdit::ExtraSelection> selections;
        selections.reserve(ranges.size());
        for (const QPair<int, int> &range : ranges) {
            QTextEdit::ExtraSelection selection;
            selection.cursor = QTextCursor(QTextEdit::document());
            selection.cursor.setPosition(range.first);
            selection.cursor.setPosition(range.second, QTextCursor::KeepAnchor);
            selection.format.setBackground(QBrush(color));
            selections.append(selection);
        }
        setExtraSelections(selections);
        matchesShown = true;

        // When a resource is named, it decides where the view goes, and the matches are coloured
        // without scrolling to them.
        if (reveal && resourceId.isEmpty()) {
            int target = -1;
            for (const QPair<int, int> &range : ranges) {
                // The first match in a shown paragraph is preferred. Folds are opened only if all
                // matches are hidden, and then for the first one.
                if (QTextEdit::document()->findBlock(range.first).isVisible()) {
                    target = range.first;
                    break;
                }
            }
            if (target < 0) {
                target = ranges.first().first;
                revealKeepingHighlights(target);
            }
            QTextCursor at(QTextEdit::document());
            at.setPosition(target);
            QScrollBar *bar = verticalScrollBar();
            bar->setValue(bar->value() + cursorRect(at).top() - viewport()->height() / 3);
        }
    }
    // This stands outside the test for matches, since a resource can be shown even when no term
    // occurs in the text.
    if (reveal && !resourceId.isEmpty())
        revealResource(resourceId);
}

} // namespace velm::editor

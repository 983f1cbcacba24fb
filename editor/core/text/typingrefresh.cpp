#include "editor/core/noteeditor.h"

#include "editor/core/text/tablebands.h"
#include "editor/core/text/textproperty.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <algorithm>
#include <utility>

// Most changes are typing inside one paragraph or one table's cells, which leaves every record,
// and so every fold, as it was. Those skip the walk over the whole note that recomputing the folds
// takes; the stretches each change touched tell them apart.
namespace velm::editor {

void ChangedSpans::note(int position, int removed, int added, bool record)
{
    const int removedEnd = position + removed;
    const int shift = added - removed;
    Span touched{position, position + added};
    QList<Span> next;
    next.reserve(spans.size() + 1);
    for (const Span &span : std::as_const(spans)) {
        if (span.to < position) {
            next.append(span);
        } else if (span.from > removedEnd) {
            next.append({span.from + shift, span.to + shift});
        } else {
            // It meets the change: what is left of it joins the change's own stretch.
            touched.from = std::min(touched.from, span.from);
            touched.to = std::max(touched.to, span.to >= removedEnd ? span.to + shift : position + added);
            record = true;
        }
    }
    if (record) {
        const auto at = std::lower_bound(next.begin(), next.end(), touched.from,
                                         [](const Span &span, int from) { return span.from < from; });
        next.insert(at, touched);
    }
    while (next.size() > kept) {
        int closest = 0;
        for (int i = 1; i + 1 < next.size(); ++i) {
            if (next[i + 1].from - next[i].to < next[closest + 1].from - next[closest].to)
                closest = i;
        }
        next[closest].to = std::max(next[closest].to, next[closest + 1].to);
        next.removeAt(closest + 1);
    }
    spans = std::move(next);
}

QList<ChangedSpans::Span> ChangedSpans::take()
{
    return std::exchange(spans, {});
}

void NoteEditor::noteContentsChange(int position, int removed, int added)
{
    changedForFolds.note(position, removed, added);
}

void NoteEditor::refreshFoldingAfterChange()
{
    const QList<ChangedSpans::Span> changes = changedForFolds.take();
    if (!changes.isEmpty() && foldsUnchangedBy(changes))
        return;
    refreshFolding();
    foldedBlockCount = QTextEdit::document()->blockCount();
}

bool NoteEditor::foldsUnchangedBy(const QList<ChangedSpans::Span> &changes) const
{
    // Paragraphs added or taken away move the entries; so do tables split or joined.
    if (foldedBlockCount < 0 || QTextEdit::document()->blockCount() != foldedBlockCount)
        return false;
    return std::all_of(changes.begin(), changes.end(),
                       [this](ChangedSpans::Span change) { return foldsUnchangedBy(change); });
}

bool NoteEditor::foldsUnchangedBy(ChangedSpans::Span change) const
{
    QTextDocument *text = QTextEdit::document();
    const QTextBlock block = text->findBlock(change.from);
    const QTextBlock last = text->findBlock(std::max(change.from, change.to - 1));
    if (!block.isValid() || !last.isValid())
        return false;
    // A table's entry takes its record from the table's own format, which a change to its cells'
    // text leaves alone: a key's results written across the cells of one band are such a change.
    // The blocks of a table lie between its first and last position, so a stretch that starts and
    // ends in the same table stays inside it. The same holds for the bands of one large table,
    // with nothing between them but the empty paragraphs that join them: results written down
    // the whole table.
    if (QTextTable *table = QTextCursor(block).currentTable()) {
        QTextTable *end = QTextCursor(last).currentTable();
        return end == table ||
               (end && bandIdOf(table->format()) != 0 && BandedTable(table).bands().contains(end));
    }
    if (last != block)
        return false;
    const auto at = std::upper_bound(
        entryCache.begin(), entryCache.end(), block.position(),
        [](int position, const DocumentEntry &entry) { return position < entry.position(); });
    if (at == entryCache.begin()) {
        return !block.blockFormat().hasProperty(TextProperty::BlockKind);
    }
    const DocumentEntry &entry = *(at - 1);
    if (entry.table || entry.block != block)
        return !block.blockFormat().hasProperty(TextProperty::BlockKind);
    return readBlock(block.blockFormat()) == entry.record;
}

} // namespace velm::editor

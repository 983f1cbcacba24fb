// Where a dragged unit may be dropped, and moving a dragged image or attachment, which joins the
// list item above the place it is dropped at.
#include "editor/core/input/moveplan.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"

#include <QTextCursor>
#include <QTextDocument>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;

// Whatever fails this test, an empty string included, leaves the image's attributes as they were;
// the drop itself still goes ahead.
bool isPlacement(const QString &placement)
{
    return placement == QLatin1String("left") || placement == QLatin1String("center") ||
           placement == QLatin1String("right");
}

// The image's attributes after a drop at that place on the line: a floating image changes its
// side, another one its alignment.
QJsonObject placedImage(QJsonObject node, const QString &placement)
{
    QJsonObject attrs = node.value(QLatin1String("attrs")).toObject();
    const QString wrap = attrs.value(QLatin1String("wrap")).toString();
    // A null or missing wrap reads as an empty string, so such an image takes the alignment
    // branch.
    if (!wrap.isEmpty()) {
        // A floating image has only two sides, so a drop in the centre keeps the side it had.
        if (placement == QLatin1String("center"))
            return node;
        attrs.insert(QStringLiteral("wrap"), placement);
    } else {
        // Left is stored as null, the value a newly inserted image carries, so dropping such an
        // image at the left doesn't count as a change.
        attrs.insert(QStringLiteral("alignment"), placement == QLatin1String("left")
                                                      ? QJsonValue(QJsonValue::Null)
                                                      : QJsonValue(placement));
    }
    node.insert(QStringLiteral("attrs"), attrs);
    return node;
}

} // namespace

QList<MoveTarget> NoteEditor::dropTargets(const MoveUnit &unit, int gap)
{
    return dropTargetsIn(documentEntries(), unit, gap);
}

// The target is a gap between entries, counted before the move: 0 lies above the first entry and
// entries.size() below the last. Returns false when nothing was changed.
bool NoteEditor::moveMedia(int position, int target, const QString &placement)
{
    if (isReadOnly())
        return false;
    const QList<DocumentEntry> entries = documentEntries();
    const int index = entryIndexAt(entries, position);
    if (index < 0 || entries[index].table || target < 0 || target > entries.size())
        return false;
    const Block &old = entries[index].record;
    const QString type = old.objectType();
    if (old.kind != BlockKind::node ||
        (type != QLatin1String("image") && type != QLatin1String("attachment")))
        return false;

    Block record = old;
    // Placements come from the drop code; anything else would make an image the note can't keep.
    if (isPlacement(placement) && type == QLatin1String("image"))
        record.node = placedImage(record.node, placement);

    // The gaps on both sides of the entry leave it in place: for index 3, targets 3 and 4 both
    // stay and look at entry 2 above, while target 6 moves it below entry 5.
    const bool stays = target == index || target == index + 1;
    const int reference = stays ? index - 1 : target - 1;
    const Block *above = reference >= 0 && !entries[reference].table ? &entries[reference].record : nullptr;
    // Only the innermost container counts: a callout inside a list item doesn't pass the item on.
    if (above && !above->levels.isEmpty() && velm::blocks::isListKind(above->levels.constLast().kind)) {
        record.levels = above->levels;
        record.continuation = true;
        record.checked = false;
    } else if (!stays) {
        // A moved atom leaves its old containers behind; one that stays keeps them unless a list
        // item stands above.
        record.levels.clear();
        record.continuation = false;
        record.checked = false;
    }

    QTextCursor cursor = textCursor();
    if (stays) {
        // An unchanged record adds no empty undo step.
        if (record == old)
            return false;
        cursor.beginEditBlock();
        setBlockRecord(cursor, entries[index].block, record);
        cursor.endEditBlock();
    } else {
        cursor.setPosition(entries[index].block.position());
        setTextCursor(cursor);
        if (!moveUnit(MoveUnit{index, index, 0, true}, MoveTarget{target, 0, {}, -1}))
            return false;
        cursor = textCursor();
        // The record joins the move's undo step, so one Undo takes back both. The caret must be in
        // the moved block here, as its block gets the record.
        cursor.joinPreviousEditBlock();
        setBlockRecord(cursor, cursor.block(), record);
        cursor.endEditBlock();
    }

    QTextDocument *text = QTextEdit::document();
    text->markContentsDirty(0, text->characterCount());
    // The entries were listed before the move, so a moved atom is found through the caret instead.
    const int at = stays ? entries[index].block.position() : textCursor().block().position();
    cursor = textCursor();
    cursor.setPosition(at);
    // Selects the single object character that stands for the atom, leaving it selected after the
    // drop.
    cursor.setPosition(at + 1, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    return true;
}

} // namespace velm::editor

/*
 * Turns mouse input on the note's viewport into edits, selections, drags and pointer feedback. A
 * press goes down a fixed chain of takers and can start one of three gestures: a block drag, a
 * media drag or an image resize. The gesture's state lives in `interaction`; moves update it and
 * repaint, and the release clears it and writes the move or the new width to the document. With no
 * gesture running, moves place the block handle and pick the cursor shape. Event points are in
 * viewport coordinates while the text layout works in document coordinates, so the scroll bar
 * values are added or subtracted wherever the two meet.
 */
#include "editor/core/noteeditor.h"

#include "editor/companions/taskblocks.h"

#include "editor/core/atoms/atomobject.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/input/moveplan.h"
#include "editor/core/atoms/processdiagrams.h"
#include "editor/core/cards/eventcards.h"
#include "editor/core/atoms/resourceprovider.h"
#include "editor/core/text/tablegrid.h"
#include "editor/core/text/textproperty.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDrag>
#include <QFrame>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>
#include <cmath>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::LevelKind;

// A drag closer than this many pixels to the top or bottom of the viewport scrolls the note by
// autoScrollStep on each update of the drag.
constexpr int autoScrollZone = 24;
constexpr int autoScrollStep = 14;
// Manhattan distance in pixels. Until the pointer has gone this far the press still counts as a
// click, and its release opens the handle's menu instead of moving the block.
constexpr int blockDragThreshold = 4;

// Empty for a block that isn't a node, so callers can compare the result with "image" without
// checking the kind first.
QString atomType(const Block &record)
{
    return record.kind == BlockKind::node ? record.node.value(QLatin1String("type")).toString() : QString();
}

// The last level is the innermost one, so a bullet inside a task is no task item. A continuation
// is ruled out even when its innermost level is a task, so a press beside it toggles nothing. The
// empty check must stay ahead of constLast(), which needs a non-empty list.
bool isTaskItem(const Block &record)
{
    return !record.continuation && !record.levels.isEmpty() &&
           record.levels.constLast().kind == LevelKind::task;
}

// The 20 x 24 px box around the handle that a press or hover counts as on it.
QRectF handleHitBox(const QRectF &handle)
{
    // The handle itself is 10 x 14, so this leaves 5 px of slack on every side. A handle centred
    // on (50, 100) is hit from x 40 to 60 and from y 88 to 112.
    return QRectF(handle.center() - QPointF(10, 12), QSizeF(20, 24));
}

QJsonObject attrsOf(const Block &record)
{
    return record.node.value(QLatin1String("attrs")).toObject();
}

} // namespace

// The result is in viewport coordinates: with the note scrolled down by 300, an entry at document
// y 350 has its top at 50. It goes stale as soon as a scroll bar moves, so it has to be asked for
// again after scrolling.
QRectF NoteEditor::entryRect(const DocumentEntry &entry) const
{
    QAbstractTextDocumentLayout *layout = QTextEdit::document()->documentLayout();
    const QRectF rect =
        entry.table ? layout->frameBoundingRect(entry.table) : layout->blockBoundingRect(entry.block);
    return rect.translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
}

// Takes the scroll offset negated so that the result can be compared directly with the point of a
// mouse event.
QRectF NoteEditor::listMarkerRect(const QTextBlock &block) const
{
    return blockLineRect(block, currentStyle,
                         QPointF(-horizontalScrollBar()->value(), -verticalScrollBar()->value()));
}

// An atom fills one character, so an image counts as selected when the selection is exactly one
// character long and starts in an image block. Returns -1 for anything else, a longer selection
// that includes an image among them.
int NoteEditor::selectedImagePosition() const
{
    const QTextCursor cursor = textCursor();
    if (cursor.selectionEnd() - cursor.selectionStart() != 1)
        return -1;
    const QTextBlock block = QTextEdit::document()->findBlock(cursor.selectionStart());
    return atomType(readBlock(block.blockFormat())) == QLatin1String("image") ? cursor.selectionStart() : -1;
}

ImageGeometry NoteEditor::imageGeometry() const
{
    // During a resize the position stored at the press is used, so the geometry stays with the
    // image being dragged whatever the selection does.
    const int position = interaction.resize.active ? interaction.resize.position : selectedImagePosition();
    if (position < 0)
        return {};
    const Block record = readBlock(QTextEdit::document()->findBlock(position).blockFormat());
    if (atomType(record) != QLatin1String("image"))
        return {};
    QRectF image = imageRectAt(position);
    if (image.isEmpty())
        return {};
    image.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    const QJsonObject attrs = attrsOf(record);
    // An image held to the right grows leftwards, so its handle sits at the bottom left. The same
    // test sets the resize direction in mousePressEvent, and the two have to agree or the image
    // would shrink as the handle is pulled outwards.
    const bool right = attrs.value(QLatin1String("alignment")).toString() == QLatin1String("right") ||
                       attrs.value(QLatin1String("wrap")).toString() == QLatin1String("right");
    const QPointF corner = right ? image.bottomLeft() : image.bottomRight();
    return {image, QRectF(corner - QPointF(5, 5), QSizeF(10, 10))};
}

// Unlike the other rectangles here this one is in document coordinates; imageGeometry subtracts
// the scroll offset. It is empty while the block has no laid-out line.
QRectF NoteEditor::imageRectAt(int position) const
{
    QTextDocument *text = QTextEdit::document();
    const QTextBlock block = text->findBlock(position);
    const QTextLayout *layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return {};
    const QTextLine line = layout->lineAt(0);
    const QPointF origin = layout->position();
    // The line from the atom on, as wide as the content may be.
    const QRectF lineRect(origin.x() + line.cursorToX(position - block.position()), origin.y() + line.y(),
                          blockContentWidth(text, position), line.height());
    return atoms->imageRect(text, position, lineRect);
}

// Viewport coordinates, beside the first line of text. A toggle that isn't a heading has its
// marker in the indent of its level, less a gap of 4 px. A heading, toggle or not, gets a fixed 18
// px box: for text starting at x 100 it runs from 78 to 96.
QRectF NoteEditor::foldMarkerRect(const DocumentEntry &entry) const
{
    const QTextLayout *layout = entry.block.layout();
    if (!layout || layout->lineCount() == 0)
        return {};
    const QTextLine line = layout->lineAt(0);
    const double x = line.x() + layout->position().x() - horizontalScrollBar()->value();
    const double y = line.y() + layout->position().y() - verticalScrollBar()->value();
    if (entry.toggleHead && entry.record.kind != BlockKind::heading)
        return QRectF(x - currentStyle.levelIndent, y, currentStyle.levelIndent - 4, line.height());
    return QRectF(x - 22, y, 18, line.height());
}

// The first taker ends the chain, so the order decides who wins where areas overlap. The resize
// handle has to come before the atoms: a quarter of it lies over the image, and a press there
// would otherwise start a media drag. What nobody takes goes to QTextEdit, which places the
// cursor.
void NoteEditor::mousePressEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    if (todoOffer && !(pastedTodoBar && pastedTodoBar->geometry().contains(point)))
        dismissTodoBar();

    const bool left = event->button() == Qt::LeftButton;
    if (left && (taskBlocks().mousePress(event) || calendarCards->mousePress(event)))
        return;
    if (left) {
        // Even a plain click on the handle begins as a drag. Only the release can tell them apart,
        // by whether `started` was set on the way.
        if (interaction.handle.showing && !isReadOnly() &&
            handleHitBox(interaction.handle.rect).contains(point)) {
            BlockDrag &drag = interaction.blockDrag;
            // Starting from a fresh value keeps the target and label of an earlier drag out of
            // this one.
            drag = BlockDrag();
            drag.unit = interaction.handle.unit;
            drag.pressPoint = drag.currentPoint = point;
            drag.active = true;
            return;
        }
        // Folding isn't tied to isReadOnly(), so it also works in a read-only note, unlike the
        // checkboxes, resizing and media drags below.
        for (int i = 0; i < entryCache.size(); ++i) {
            const DocumentEntry &entry = entryCache[i];
            if (entry.hidden || entry.table || (entry.record.kind != BlockKind::heading && !entry.toggleHead))
                continue;
            if (foldMarkerRect(entry).adjusted(-3, -3, 3, 3).contains(point)) {
                toggleFold(i);
                return;
            }
        }
    }
    if (processDiagrams().mousePress(event))
        return;
    if (left && !isReadOnly()) {
        QTextDocument *text = QTextEdit::document();
        const QPointF documentPoint =
            point + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
        // The fuzzy hit gives the nearest text position even when the point is beside the text, as
        // it is for a checkbox in the indent.
        const int hit = text->documentLayout()->hitTest(documentPoint, Qt::FuzzyHit);
        if (hit >= 0) {
            const QTextBlock under = text->findBlock(hit);
            // The nearest position may belong to the block above or below the marker, so the
            // neighbours are tried as well; the marker's own rectangle, widened by 2 px, decides.
            for (const QTextBlock &block : {under, under.previous(), under.next()}) {
                if (!block.isValid())
                    continue;
                Block record = readBlock(block.blockFormat());
                if (!isTaskItem(record) || !listMarkerRect(block).adjusted(-2, -2, 2, 2).contains(point))
                    continue;
                record.checked = !record.checked;
                QTextCursor cursor(text);
                // The edit block makes the toggle a single step for undo.
                cursor.beginEditBlock();
                setBlockRecord(cursor, block, record);
                cursor.endEditBlock();
                return;
            }
        }

        const ImageGeometry geometry = imageGeometry();
        if (!geometry.handle.isEmpty() && geometry.handle.adjusted(-4, -4, 4, 4).contains(point)) {
            const int position = selectedImagePosition();
            const QJsonObject attrs = attrsOf(readBlock(text->findBlock(position).blockFormat()));
            const QString alignment = attrs.value(QLatin1String("alignment")).toString();
            ImageResize &resize = interaction.resize;
            resize = ImageResize();
            resize.position = position;
            resize.pressPoint = point;
            // The width starts from what is on screen, not from the stored attribute, so the image
            // doesn't jump when the first move arrives.
            resize.startWidth = resize.currentWidth = geometry.image.width();
            resize.direction = alignment == QLatin1String("right") ||
                                       attrs.value(QLatin1String("wrap")).toString() == QLatin1String("right")
                                   ? -1
                                   : 1;
            // A centred image grows on both sides at once, so its width has to change by twice the
            // pointer's travel for the corner to stay under the pointer.
            resize.factor = alignment == QLatin1String("center") ? 2 : 1;
            resize.active = true;
            viewport()->update();
            return;
        }

        // The badge stands in the band above its block's first line, where a press may be taken
        // for the end of the block before.
        const QTextBlock pressed = cursorForPosition(point).block();
        for (const QTextBlock &block : {pressed, pressed.isValid() ? pressed.next() : QTextBlock()}) {
            if (block.isValid() && readBlock(block.blockFormat()).kind == BlockKind::codeBlock &&
                codeLanguageBadgeRect(block).contains(point)) {
                codeLanguageMenu(block, event->globalPosition().toPoint());
                return;
            }
        }

        const QTextBlock atom = atomBlockAt(point);
        const QString type = atom.isValid() ? atomType(readBlock(atom.blockFormat())) : QString();
        if (type == QLatin1String("image") || type == QLatin1String("attachment")) {
            // Selecting the atom's one character is what lets selectedImagePosition find it, so
            // after a click an image shows its resize handle. The drag set up here stays without
            // effect until updateMediaDrag sees enough movement.
            QTextCursor cursor(text);
            cursor.setPosition(atom.position());
            cursor.setPosition(atom.position() + 1, QTextCursor::KeepAnchor);
            setTextCursor(cursor);
            MediaDrag &drag = interaction.mediaDrag;
            drag = MediaDrag();
            drag.position = atom.position();
            drag.pressPoint = drag.currentPoint = point;
            drag.active = true;
            viewport()->update();
            return;
        }
    }
    // Reached in read-only notes too. With no link under the pointer, a Ctrl press goes on to
    // QTextEdit like any other.
    if (left && (event->modifiers() & Qt::ControlModifier)) {
        const QString href = anchorAt(point);
        if (!href.isEmpty()) {
            emit linkActivated(href);
            return;
        }
    }
    QTextEdit::mousePressEvent(event);
}

// A running gesture takes the move and returns before QTextEdit sees it, so dragging a block, an
// atom or a resize handle doesn't extend a text selection as well.
void NoteEditor::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    if (interaction.blockDrag.active) {
        updateBlockDrag(point);
        return;
    }
    if (interaction.mediaDrag.active && (event->buttons() & Qt::LeftButton)) {
        updateMediaDrag(point);
        const MediaDrag &drag = interaction.mediaDrag;
        // Past a margin of 4 px outside the viewport, a started drag is handed to the system.
        // `draggedOut` keeps this from happening twice in one gesture.
        if (drag.started && !drag.draggedOut && !viewport()->rect().adjusted(-4, -4, 4, 4).contains(point))
            dragMediaOut();
        return;
    }
    if (interaction.resize.active) {
        ImageResize &resize = interaction.resize;
        // Starting at 200 px, a pull of 30 px to the right gives 230 on a left-aligned image and
        // 260 on a centred one; a right-aligned image reaches 230 by a pull of 30 px to the left.
        const double width =
            resize.startWidth + (point.x() - resize.pressPoint.x()) * resize.direction * resize.factor;
        const double content = blockContentWidth(QTextEdit::document(), resize.position);
        // Only the preview changes here, held between 32 px and the content width: with 600 px of
        // content, 700 becomes 600 and 10 becomes 32. The document is written on release.
        resize.currentWidth = width > content ? content : width < 32 ? 32 : width;
        viewport()->update();
        return;
    }

    QTextEdit::mouseMoveEvent(event);
    if (!isReadOnly()) {
        const ImageGeometry geometry = imageGeometry();
        if (!geometry.handle.isEmpty() && geometry.handle.adjusted(-4, -4, 4, 4).contains(point)) {
            // A handle left of the image's centre is the bottom-left corner, which is pulled along
            // the other diagonal.
            viewport()->setCursor(geometry.handle.center().x() < geometry.image.center().x()
                                      ? Qt::SizeBDiagCursor
                                      : Qt::SizeFDiagCursor);
            return;
        }
    }

    // Only the block under the pointer can span its y, so the hit test finds the heading.
    QTextDocument *text = QTextEdit::document();
    const QPointF documentPoint =
        point + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    int hovered = -1;
    const int hit = text->documentLayout()->hitTest(documentPoint, Qt::FuzzyHit);
    if (hit >= 0) {
        const QTextBlock block = text->findBlock(hit);
        const QRectF rect = text->documentLayout()->blockBoundingRect(block);
        // A fuzzy hit also answers for points past the last block, hence the check of y against
        // the block's own rectangle. The bottom edge is excluded so that a shared border belongs
        // to the lower block only.
        if (block.isVisible() && !QTextCursor(block).currentTable() &&
            readBlock(block.blockFormat()).kind == BlockKind::heading && block.layout() &&
            block.layout()->lineCount() > 0 && documentPoint.y() >= rect.top() &&
            documentPoint.y() < rect.bottom())
            hovered = block.position();
    }
    if (hovered != interaction.hoveredHeading) {
        interaction.hoveredHeading = hovered;
        viewport()->update();
    }

    // A link under a Ctrl move settles the shape at once; processDiagrams() is asked only when
    // there is none.
    const bool pointing = (event->modifiers() & Qt::ControlModifier) && !anchorAt(point).isEmpty()
                              ? true
                              : processDiagrams().mouseMove(point, event->modifiers());
    // With a button held, as while selecting text, the handle stays where it was. This has to run
    // before the shape is chosen, since the open hand depends on where the handle is now.
    if (event->buttons() == Qt::NoButton)
        updateBlockHandle(point);
    if (pointing)
        viewport()->setCursor(Qt::PointingHandCursor);
    else if (interaction.handle.showing && handleHitBox(interaction.handle.rect).contains(point))
        viewport()->setCursor(Qt::OpenHandCursor);
    else
        viewport()->setCursor(Qt::IBeamCursor);
}

// Each gesture's state is swapped for an empty one before its result is applied. The menu and the
// question box below can let further events in, and those must not find a drag still running.
void NoteEditor::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    const bool inside = viewport()->rect().contains(point);
    if (interaction.mediaDrag.active) {
        const MediaDrag drag = std::exchange(interaction.mediaDrag, MediaDrag());
        viewport()->setCursor(Qt::IBeamCursor);
        // A drop needs a started drag, a known index and a pointer inside the viewport; otherwise
        // the atom stays where it is and merely remains selected.
        if (drag.started && drag.dropIndex >= 0 && inside)
            moveMedia(drag.position, drag.dropIndex, drag.placement.value_or(QString()));
        viewport()->update();
        return;
    }
    if (interaction.blockDrag.active) {
        const BlockDrag drag = std::exchange(interaction.blockDrag, BlockDrag());
        viewport()->setCursor(Qt::IBeamCursor);
        if (!drag.started) {
            showHandleMenu(drag.unit, event->globalPosition().toPoint());
        } else if (drag.target && inside) {
            const QList<DocumentEntry> entries = documentEntries();
            const Block first = drag.unit.first >= 0 && drag.unit.first < entries.size()
                                    ? entries[drag.unit.first].record
                                    : Block();
            const QList<velm::blocks::Level> &path = drag.target->levels;
            // True for a checked list item dropped inside some level that isn't a task list, such
            // as a bullet list. A drop at depth 0 doesn't count, so no question is asked there.
            const bool losesCheck = drag.target->depth > 0 && isListItem(first) && first.checked &&
                                    (path.isEmpty() || path.constLast().kind != LevelKind::task);
            // The question appears only when a checkmark would be lost, and any answer but Ok
            // leaves the note as it was.
            if (!losesCheck || QMessageBox::question(
                                   this, tr("Move Item"),
                                   tr("Moving this item into a list that isn't a checklist removes its "
                                      "checkmark."),
                                   QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) == QMessageBox::Ok)
                moveUnit(drag.unit, *drag.target);
        }
        // The handle's unit holds entry indexes, which a move may have shifted, so it is dropped
        // here and worked out again on the next hover.
        hideBlockHandle();
        viewport()->update();
        return;
    }
    if (interaction.resize.active) {
        const ImageResize resize = std::exchange(interaction.resize, ImageResize());
        // A change under one pixel writes nothing, so a mere click on the resize handle neither
        // stores a width nor adds an undo step.
        if (std::abs(resize.currentWidth - resize.startWidth) >= 1)
            setImageWidth(resize.position, resize.currentWidth);
        viewport()->update();
        return;
    }
    QTextEdit::mouseReleaseEvent(event);
}

// Task blocks and diagrams are asked first. An atom with no resourceId, or a note with no resource
// provider, falls through to the normal double click.
void NoteEditor::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && taskBlocks().mouseDoubleClick(event))
        return;
    if (processDiagrams().mouseDoubleClick(event))
        return;
    const QTextBlock atom = atomBlockAt(event->position().toPoint());
    if (atom.isValid() && resources) {
        const QString id =
            attrsOf(readBlock(atom.blockFormat())).value(QLatin1String("resourceId")).toString();
        if (!id.isEmpty()) {
            resources->open(id);
            return;
        }
    }
    QTextEdit::mouseDoubleClickEvent(event);
}

void NoteEditor::leaveEvent(QEvent *event)
{
    QTextEdit::leaveEvent(event);
    // A block drag may leave the viewport and come back, so its handle is kept until the release.
    if (!interaction.blockDrag.active)
        hideBlockHandle();
    if (interaction.hoveredHeading != -1) {
        interaction.hoveredHeading = -1;
        viewport()->update();
    }
}

void NoteEditor::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    // Only the width reaches the layout (the page, the fitted columns, atoms sized to the text's
    // width). A scroll bar that comes or goes along the bottom, as a wide table is laid out,
    // changes the height alone, and laying the whole note out again then only costs.
    if (event->size().width() != event->oldSize().width())
        relayoutWholeDocument();
}

void NoteEditor::hideBlockHandle()
{
    if (!interaction.handle.showing)
        return;
    interaction.handle.showing = false;
    viewport()->update();
}

// Finds the unit of entries under the pointer and sets the handle left of its first line, hiding
// it when there is no such unit. A unit can span several entries, so the handle stays at its first
// one while the pointer is over the later ones.
void NoteEditor::updateBlockHandle(const QPoint &point)
{
    if (isReadOnly() || interaction.blockDrag.active || interaction.resize.active)
        return hideBlockHandle();
    QTextDocument *text = QTextEdit::document();
    const QPointF documentPoint =
        point + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int hit = text->documentLayout()->hitTest(documentPoint, Qt::FuzzyHit);
    // Hovering reads the entries as the last change left them: rebuilding them on every move of
    // the pointer would cost a pass over the whole note.
    const QList<DocumentEntry> entries = entryCache;
    const MoveUnit unit = hit >= 0 ? unitOfEntry(entries, entryIndexAt(entries, hit)) : MoveUnit();
    if (!unit.valid || unit.first < 0 || unit.last >= entries.size())
        return hideBlockHandle();

    const DocumentEntry &first = entries[unit.first];
    const double top = entryRect(first).top();
    const double bottom = entryRect(entries[unit.last]).bottom();
    // The fuzzy hit finds an entry even below the end of the note, so the pointer must really be
    // within the unit's height.
    if (point.y() < top || point.y() >= bottom)
        return hideBlockHandle();
    QRectF rect;
    if (first.table) {
        const QTextTableFormat format = tableLook(first.table->format());
        QTextCursor cell = first.table->cellAt(0, 0).firstCursorPosition();
        const QRect caret = cursorRect(cell);
        // Starts from the caret in the first cell and steps back over padding, border and spacing
        // to the table's outer edge, then 22 px further. With the caret at 60, padding 6, border 1
        // and no spacing, x is 31.
        const double x = caret.left() - format.cellPadding() - format.border() - format.cellSpacing() - 22;
        rect = QRectF(std::max(x, 8.0) - 5, caret.center().y() - 7, 10, 14);
    } else {
        const QTextLayout *layout = first.block.layout();
        if (!layout || layout->lineCount() == 0)
            return hideBlockHandle();
        const QTextLine line = layout->lineAt(0);
        const QRectF block = entryRect(first);
        double x;
        // List items are measured from their marker, not their text, so the handle doesn't cover
        // it. Headings get 40 px instead of 22 to clear the fold marker: for text at 100 the
        // handle runs from 55 to 65 and the marker from 78 to 96.
        if (isListItem(first.record))
            x = listMarkerRect(first.block).left() - 22;
        else if (first.record.kind == BlockKind::heading)
            x = line.x() + block.left() - 40;
        else
            x = line.x() + block.left() - 22;
        // Centred on the first line: one that starts at y 100 and is 20 high gives a handle from
        // 103 to 117. The lower bound on x keeps the left edge at least 3 px inside the viewport.
        rect = QRectF(std::max(x, 8.0) - 5, block.top() + line.y() + line.height() * 0.5 - 7, 10, 14);
    }
    BlockHandle &handle = interaction.handle;
    // Most moves leave the handle in place, and comparing the rectangles spares a repaint for
    // them. The unit is stored either way, as it can change while the rectangle doesn't.
    const bool changed = !handle.showing || !nearlyEqual(handle.rect.x(), rect.x()) ||
                         !nearlyEqual(handle.rect.y(), rect.y()) ||
                         !nearlyEqual(handle.rect.width(), rect.width()) ||
                         !nearlyEqual(handle.rect.height(), rect.height());
    handle.unit = unit;
    handle.rect = rect;
    handle.showing = true;
    if (changed)
        viewport()->update();
}

void NoteEditor::updateBlockDrag(const QPoint &point)
{
    BlockDrag &drag = interaction.blockDrag;
    drag.currentPoint = point;
    const QList<DocumentEntry> entries = entryCache;
    if (!drag.started) {
        if ((point - drag.pressPoint).manhattanLength() < blockDragThreshold)
            return;
        drag.started = true;
        if (drag.unit.first >= 0 && drag.unit.first < entries.size()) {
            const DocumentEntry &first = entries[drag.unit.first];
            const QTextBlock block =
                first.table ? first.table->cellAt(0, 0).firstCursorPosition().block() : first.block;
            // An atom's placeholder character is removed, as it would mean nothing in the label. A
            // table is named after its first cell, or by its rows and columns when that cell has
            // no text.
            QString label = block.text().remove(QChar::ObjectReplacementCharacter).left(60);
            if (first.table) {
                label = label.trimmed().isEmpty()
                            ? tr("Table, %1 × %2").arg(first.table->rows()).arg(first.table->columns())
                            : tr("Table: %1").arg(label.trimmed());
            }
            drag.label = label;
        }
        viewport()->setCursor(Qt::ClosedHandCursor);
    }
    // Scrolling comes before the drop index is looked up, because entryRect depends on the scroll
    // bar values.
    if (point.y() < autoScrollZone)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - autoScrollStep);
    else if (point.y() > viewport()->height() - autoScrollZone)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + autoScrollStep);

    const int index = dropIndexAt(point.y(), entries);
    // Sideways travel picks the nesting depth, one level per indent. With an indent of 24 and a
    // unit at depth 1, 48 px to the right asks for depth 3, and 48 px to the left would give -1
    // and is held at 0.
    const int depth = std::max(
        0, drag.unit.depth + int(std::lround((point.x() - drag.pressPoint.x()) / currentStyle.levelIndent)));
    std::optional<LevelKind> kind;
    if (drag.unit.first >= 0 && drag.unit.first < entries.size() &&
        !entries[drag.unit.first].record.levels.isEmpty())
        kind = entries[drag.unit.first].record.levels.constLast().kind;
    drag.target = chooseDropTarget(dropTargetsIn(entries, drag.unit, index), depth, kind);
    viewport()->update();
}

// Works like updateBlockDrag but waits for the system's drag distance, and for images also chooses
// a side from the pointer's place across the text column.
void NoteEditor::updateMediaDrag(const QPoint &point)
{
    MediaDrag &drag = interaction.mediaDrag;
    drag.currentPoint = point;
    if (!drag.started) {
        if ((point - drag.pressPoint).manhattanLength() < QApplication::startDragDistance())
            return;
        drag.started = true;
        viewport()->setCursor(Qt::ClosedHandCursor);
    }
    if (point.y() < autoScrollZone)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - autoScrollStep);
    else if (point.y() > viewport()->height() - autoScrollZone)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + autoScrollStep);

    drag.dropIndex = dropIndexAt(point.y(), entryCache);
    drag.placement.reset();
    const Block record = readBlock(QTextEdit::document()->findBlock(drag.position).blockFormat());
    if (atomType(record) == QLatin1String("image")) {
        const QTextDocument *text = QTextEdit::document();
        // The pointer's place as a fraction of the column width. With a column from 100 to 700, x
        // 400 gives 0.5: right for a wrapped image, which knows two sides only, and center for the
        // rest. The minimum of 1 avoids dividing by zero.
        const double f = (point.x() - (textColumnLeft(text) - horizontalScrollBar()->value())) /
                         std::max(1.0, textColumnWidth(text));
        if (!attrsOf(record).value(QLatin1String("wrap")).toString().isEmpty())
            drag.placement = f < 0.5 ? QStringLiteral("left") : QStringLiteral("right");
        else
            drag.placement = f < 1.0 / 3   ? QStringLiteral("left")
                             : f < 2.0 / 3 ? QStringLiteral("center")
                                           : QStringLiteral("right");
    }
    viewport()->update();
}

void NoteEditor::setImageWidth(int position, double width)
{
    if (isReadOnly())
        return;
    const QTextBlock block = QTextEdit::document()->findBlock(position);
    if (atomType(readBlock(block.blockFormat())) != QLatin1String("image"))
        return;
    // Stored in whole pixels and never under 16, so 243.6 becomes 244. Selecting the atom
    // afterwards keeps its resize handle available.
    setAtomAttribute(block.position(), QStringLiteral("displayWidth"), std::max(16.0, std::round(width)));
    selectAtom(block.position());
}

void NoteEditor::setAtomAttribute(int position, const QString &name, const QJsonValue &value)
{
    QTextDocument *text = QTextEdit::document();
    const QTextBlock block = text->findBlock(position);
    Block record = readBlock(block.blockFormat());
    if (record.kind != BlockKind::node)
        return;
    // JSON objects are values: `attrs` is a copy, and the change would be lost if it weren't put
    // back into the node. The other attributes are kept. Read-only notes aren't refused here;
    // setImageWidth checks that before calling.
    QJsonObject attrs = attrsOf(record);
    attrs.insert(name, value);
    record.node.insert(QStringLiteral("attrs"), attrs);
    QTextCursor cursor(text);
    cursor.beginEditBlock();
    setBlockRecord(cursor, block, record);
    cursor.endEditBlock();
    text->markContentsDirty(block.position(), block.length());
}

// The index names the gap before an entry, and an entry's middle is where the gap switches. For
// two entries at 0 to 20 and 20 to 40, y 8 gives 0, 12 gives 1 and 35 gives 2, the end of the
// note. Hidden entries are passed over.
int NoteEditor::dropIndexAt(double y, const QList<DocumentEntry> &entries) const
{
    for (int i = 0; i < entries.size(); ++i) {
        if (!entries[i].hidden && entryRect(entries[i]).center().y() > y)
            return i;
    }
    return int(entries.size());
}

// Picks the candidate nearest to the wanted depth, then one whose innermost level has the dragged
// item's kind, then the deeper one. For a wanted depth of 2 with candidates at 1 and 3 that match
// alike on kind, 3 wins. Without candidates the result is empty and the release moves nothing.
std::optional<MoveTarget> NoteEditor::chooseDropTarget(const QList<MoveTarget> &candidates, int depth,
                                                       std::optional<LevelKind> kind)
{
    std::optional<MoveTarget> best;
    // False for every candidate when no kind is given, so that step then decides nothing.
    auto endsInKind = [&](const MoveTarget &target) {
        return kind && !target.levels.isEmpty() && target.levels.constLast().kind == *kind;
    };
    for (const MoveTarget &candidate : candidates) {
        if (!best) {
            best = candidate;
            continue;
        }
        const int distance = std::abs(candidate.depth - depth);
        const int bestDistance = std::abs(best->depth - depth);
        if (distance != bestDistance) {
            if (distance < bestDistance)
                best = candidate;
            continue;
        }
        if (endsInKind(candidate) != endsInKind(*best)) {
            if (endsInKind(candidate))
                best = candidate;
            continue;
        }
        if (candidate.depth > best->depth)
            best = candidate;
    }
    return best;
}

// Offers the atom to other programs as a system drag. If the selection yields no URLs, the drag
// inside the note simply goes on, and `draggedOut`, already set, stops further tries.
void NoteEditor::dragMediaOut()
{
    MediaDrag &state = interaction.mediaDrag;
    state.draggedOut = true;
    const int position = state.position;
    selectAtom(position);
    std::unique_ptr<QMimeData> data(createMimeDataFromSelection());
    if (!data || !data->hasUrls())
        return;
    QRectF area = QTextEdit::document()->documentLayout()->blockBoundingRect(
        QTextEdit::document()->findBlock(position));
    area.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    QPixmap pixmap = viewport()->grab(area.toAlignedRect());
    if (pixmap.width() > 240)
        pixmap = pixmap.scaledToWidth(240, Qt::SmoothTransformation);

    state.dropIndex = -1;
    state.systemDrag = true;
    viewport()->setCursor(Qt::IBeamCursor);
    auto *drag = new QDrag(this);
    // QDrag takes ownership of the data here, so the unique_ptr has to let go of it.
    drag->setMimeData(data.release());
    drag->setPixmap(pixmap);
    drag->setHotSpot(QPoint(pixmap.width() / 2, pixmap.height() / 2));
    // Blocks until the system drag ends. Only copying is offered, so the atom stays in the note.
    // The state is cleared right after, without waiting for a release event in this widget.
    drag->exec(Qt::CopyAction);
    interaction.mediaDrag = MediaDrag();
    viewport()->update();
}

} // namespace velm::editor

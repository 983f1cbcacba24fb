/*
 * Draws the editor's additions to the text in one pass over the viewport, after Qt has painted the
 * note itself. paintEvent opens a single painter and hands it to the helpers in turn, so what a
 * later helper draws covers the earlier work and the drag overlays end up on top. Layout positions
 * are in document coordinates and have the scroll bar values subtracted before drawing, while
 * exposed rectangles have them added before the document is searched. The helpers take the pointer
 * state from interaction and the top-level paragraphs and tables from entryCache, so entries must
 * be current when a paint arrives.
 */
#include "editor/core/noteeditor.h"

#include "editor/companions/taskblocks.h"
#include "editor/core/atoms/atomobject.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/listnumbering.h"
#include "editor/core/text/textproperty.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::LevelKind;

// Works on its own copy, so a style colour passed in keeps its alpha. The alpha given replaces the
// colour's own and isn't multiplied with it.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// The index of the last entry that starts at or before position; 0 when none does.
int entryIndexAt(const QList<DocumentEntry> &entries, int position)
{
    // upper_bound finds the first entry that starts after position, and the one before it is the
    // answer. With entries starting at 0, 10 and 25, position 12 finds index 2 and gives 1, and
    // position 10 gives 1 as well. An empty list also gives 0, so the caller has to rule that out
    // before using the index.
    const auto after =
        std::upper_bound(entries.begin(), entries.end(), position,
                         [](int at, const DocumentEntry &entry) { return at < entry.position(); });
    return std::max(0, int(after - entries.begin()) - 1);
}

// Where a drop line goes for a drop before index: the top of that entry, or below the last
// visible one at the end.
double dropLineY(const NoteEditor &editor, const QList<DocumentEntry> &entries, int index)
{
    // An index equal to the entry count means a drop after everything. A negative index must not
    // get here, since just the upper bound is tested.
    if (index < entries.size())
        return editor.entryRect(entries[index]).top();
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        // Entries hidden in a fold are passed over, so after a folded section at the end of the
        // note the line goes under the last entry still on show.
        if (!it->hidden)
            return editor.entryRect(*it).bottom();
    }
    return 0;
}

} // namespace

void NoteEditor::paintEvent(QPaintEvent *event)
{
    // Qt's painting has to finish first: it uses a painter of its own on the viewport, and a
    // widget takes one active painter at a time.
    QTextEdit::paintEvent(event);
    QPainter painter(viewport());
    // Moves document coordinates to the viewport: scrolled down by 300, a block at 320 is drawn at
    // 20. The exposed rectangle goes the other way, so its top at 0 becomes 300 in the document.
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    paintBlockDecorations(&painter, QTextEdit::document(), currentStyle,
                          QRectF(event->rect()).translated(-offset), offset);
    paintImageHandle(painter);
    paintCodeLabels(painter, event->rect());
    paintFoldArrows(painter, event->rect());
    paintSelectedTaskRows(painter, event->rect());
    paintBlockDragOverlay(painter);
    paintMediaDragOverlay(painter);
}

void NoteEditor::paintSelectedTaskRows(QPainter &painter, const QRect &exposed)
{
    // Qt draws an object in the selection in its own colours and then lays the highlight over it
    // at half strength, which leaves a row's greys, its due and flag chips and a done task's
    // title unreadable. A selected row is drawn again on top, whole, in one colour that reads on
    // the highlight: the selection's text colour, or the note's where that reads better.
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return;
    QTextDocument *text = QTextEdit::document();
    const QPointF scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int top = laidOutHit(text, QPointF(exposed.topLeft()) + scroll);
    const int bottom = laidOutHitAtBottom(text, QRectF(exposed).translated(scroll));
    // The walk is limited to the overlap of the selection and the exposed strip, so selecting a
    // long note doesn't redraw rows out of view. A negative hit drops that limit and leaves the
    // selection's own bound, or the document's start.
    const int from = std::max(cursor.selectionStart(), top < 0 ? 0 : text->findBlock(top).position());
    const int to = bottom < 0 ? cursor.selectionEnd() : std::min(cursor.selectionEnd(), text->findBlock(bottom).position() +
                                                                                             text->findBlock(bottom).length());
    const QColor highlight = palette().color(QPalette::Highlight);
    // The WCAG contrast ratio of two colours, from 1 for equal ones to 21 for black on white. The
    // lighter one is always put on top of the fraction, so the order of the arguments doesn't
    // matter; alpha is ignored.
    const auto ratio = [](const QColor &a, const QColor &b) {
        const auto lum = [](const QColor &c) {
            // Turns an sRGB channel into linear light before the channels are weighted: 0.5
            // becomes about 0.21.
            const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        const double la = lum(a);
        const double lb = lum(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    const QColor selectedText = palette().color(QPalette::HighlightedText);
    // A tie goes to the palette's selected-text colour.
    const QColor ink = ratio(selectedText, highlight) >= ratio(currentStyle.textColor, highlight)
                           ? selectedText
                           : currentStyle.textColor;
    const Style style = overSelection(currentStyle, ink, highlight);
    painter.save();
    for (QTextBlock block = text->findBlock(from); block.isValid() && block.position() < to; block = block.next()) {
        // The block found for the start may begin before the selection. The row is the block's
        // first character, so a selection that starts after it doesn't take in the row, and it
        // keeps its normal look.
        if (!block.isVisible() || block.position() < cursor.selectionStart() || !isTaskRecord(readBlock(block.blockFormat())))
            continue;
        // A block without lines hasn't been laid out, so there is no first line to measure.
        const QTextLayout *layout = block.layout();
        if (!layout || layout->lineCount() == 0)
            continue;
        const QTextLine line = layout->lineAt(0);
        // The object is a single character, so its width is the distance between the cursor
        // positions 0 and 1 on the first line.
        const double left = layout->position().x() + line.cursorToX(0);
        const double width = line.cursorToX(1) - line.cursorToX(0);
        const QRectF row(QPointF(left, layout->position().y() + line.y()) - scroll, QSizeF(width, line.ascent()));
        const QJsonObject node = block.blockFormat().property(TextProperty::NodeJson).toJsonObject();
        // Filling first hides the row Qt already drew there; otherwise both drawings would show
        // through each other.
        painter.fillRect(row, highlight);
        // A save for each row keeps pens, fonts or clips set while painting it from reaching the
        // next one.
        painter.save();
        taskBlocks().paintRow(&painter, row, node, style);
        painter.restore();
    }
    painter.restore();
}

void NoteEditor::paintImageHandle(QPainter &painter)
{
    if (isReadOnly())
        return;
    const ImageGeometry geometry = imageGeometry();
    // An empty rectangle means there is no image to put a handle on.
    if (geometry.image.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const ImageResize &resize = interaction.resize;
    if (resize.active) {
        const QRectF &image = geometry.image;
        // The height follows the width in proportion: a 400 by 300 image dragged to a width of 200
        // previews at 200 by 150. The lower bound of 1 keeps the scale finite for an image
        // narrower than a pixel.
        QRectF preview(image.topLeft(), QSizeF(resize.currentWidth, image.height() * resize.currentWidth /
                                                                        std::max(1.0, image.width())));
        // The side that stays put depends on the drag. With direction -1 the right edge holds,
        // with a factor above 1 the image grows about its centre, and otherwise the left edge
        // holds, where the preview already starts.
        if (resize.direction == -1)
            preview.moveRight(image.right());
        else if (resize.factor > 1)
            preview.moveLeft(image.center().x() - preview.width() / 2);
        painter.setPen(QPen(currentStyle.accentColor, 1.5, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(preview);
        // The size label sits inside the lower right corner, 6 pixels from the right edge and 4
        // from the bottom. On a preview narrower than 96 pixels it sticks out to the left.
        const QRectF box(preview.bottomRight() - QPointF(96, 24), QSizeF(90, 20));
        painter.setPen(Qt::NoPen);
        painter.setBrush(currentStyle.accentColor);
        painter.drawRoundedRect(box, 4, 4);
        QFont font = currentStyle.font;
        font.setPixelSize(12);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter,
                         QStringLiteral("%1 × %2")
                             .arg(std::lround(resize.currentWidth))
                             .arg(std::lround(preview.height())));
    } else {
        painter.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(currentStyle.accentColor);
        painter.drawRoundedRect(geometry.handle, 2, 2);
    }
    painter.restore();
}

void NoteEditor::paintCodeLabels(QPainter &painter, const QRect &exposed)
{
    QFont font = currentStyle.font;
    font.setPixelSize(codeBadgePixelSize(currentStyle));
    const QPointF scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int top = laidOutHit(QTextEdit::document(), QPointF(exposed.topLeft()) + scroll);
    // A negative hit widens the range to the document's first or last block, so a badge is never
    // missed for want of a hit.
    const QTextBlock first = top < 0 ? QTextEdit::document()->begin() : QTextEdit::document()->findBlock(top);
    const int bottom = laidOutHitAtBottom(QTextEdit::document(), QRectF(exposed).translated(scroll));
    const QTextBlock last = bottom < 0 ? QTextEdit::document()->lastBlock() : QTextEdit::document()->findBlock(bottom);
    // A badge stands above its block: the block after the last one may own a badge in view.
    const QTextBlock end = last.isValid() ? last.next() : last;
    const double band = codeBadgeBand(currentStyle);
    PaintedParagraphs paragraphs(QTextEdit::document());
    painter.save();
    painter.setFont(font);
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        if (block.isVisible() && paragraphs.codeBlock(block)) {
            // An empty rectangle means the block shows no badge, and then its band isn't filled
            // either.
            const QRectF rect = codeLanguageBadgeRect(block);
            if (!rect.isEmpty()) {
                // The band takes the code's background, so the badge reads as the block's header.
                QRectF code = block.layout()->boundingRect();
                // The layout's bounding rectangle is relative to the layout's position, so that is
                // added before scrolling is taken off.
                code.translate(block.layout()->position() - scroll);
                // The band ends where the code begins: with code at 200 and a band of 24, it fills
                // 176 to 200.
                painter.fillRect(QRectF(code.left(), code.top() - band, code.width(), band),
                                 block.blockFormat().background());
                painter.setPen(currentStyle.mutedColor);
                painter.drawText(rect, Qt::AlignRight | Qt::AlignVCenter, codeLanguageLabel(block));
            }
        }
        // Tested after painting, so the end block gets its badge too. When the last block in view
        // ends the document, end is invalid and the loop's own condition stops the walk.
        if (block == end)
            break;
    }
    painter.restore();
}

void NoteEditor::paintFoldArrows(QPainter &painter, const QRect &exposed)
{
    if (entryCache.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Entries run down the page in order, so the walk starts at the entry at the exposed top and
    // ends below the exposed bottom.
    const int top = laidOutHit(QTextEdit::document(), QPointF(horizontalScrollBar()->value(),
                                                              exposed.top() + verticalScrollBar()->value()));
    const int start = top < 0 ? 0 : entryIndexAt(entryCache, top);
    // Starts one entry early as a margin; an arrow that lies outside the exposed area is dropped
    // further down.
    for (int i = std::max(0, start - 1); i < entryCache.size(); ++i) {
        const DocumentEntry &entry = entryCache[i];
        if (entry.hidden || entry.table)
            continue;
        const QRectF box = foldMarkerRect(entry);
        // An empty box says nothing about where the entry lies, so it must not end the walk; a
        // real box below the exposed area does.
        if (!box.isEmpty() && box.top() > exposed.bottom())
            break;
        bool collapsed = false;
        // Tested before the heading kind, so a heading that is also a toggle's head shows the
        // toggle's state. Where several levels are toggles, the last one in the list decides.
        if (entry.toggleHead) {
            for (const velm::blocks::Level &level : entry.record.levels) {
                if (level.kind == LevelKind::toggle)
                    collapsed = !level.open;
            }
        } else if (entry.record.kind == BlockKind::heading) {
            collapsed = entry.record.collapsed;
            // An open heading shows its arrow just while the pointer is over it. A collapsed one
            // keeps it, as the sign that text is hidden, and toggle heads show theirs in both
            // states.
            if (!collapsed && entry.block.position() != interaction.hoveredHeading)
                continue;
        } else {
            continue;
        }
        if (box.isEmpty() || !box.intersects(exposed))
            continue;
        const QPointF c = box.center();
        painter.setPen(QPen(collapsed ? currentStyle.accentColor : currentStyle.mutedColor, 1.6,
                            Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The chevron points right when collapsed and down when open, centred on the box either
        // way.
        if (collapsed) {
            const QPointF points[] = {{c.x() - 2, c.y() - 4}, {c.x() + 2, c.y()}, {c.x() - 2, c.y() + 4}};
            painter.drawPolyline(points, 3);
        } else {
            const QPointF points[] = {{c.x() - 4, c.y() - 2}, {c.x(), c.y() + 2}, {c.x() + 4, c.y() - 2}};
            painter.drawPolyline(points, 3);
        }
    }
    painter.restore();
}

void NoteEditor::paintBlockDragOverlay(QPainter &painter)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const BlockDrag &drag = interaction.blockDrag;
    // A press that hasn't yet become a drag falls through to the other branch, so the handle stays
    // visible until the drag starts.
    if (drag.active && drag.started) {
        // Without a valid target there is no drop line, but the label below still follows the
        // pointer.
        if (drag.target) {
            const QList<DocumentEntry> entries = entryCache;
            const MoveTarget &target = *drag.target;
            // A parent index outside the list, such as -1, means no container to tint.
            if (target.parent >= 0 && target.parent < entries.size())
                painter.fillRect(entryRect(entries[target.parent]),
                                 withAlpha(currentStyle.accentColor, 0.12));
            const double y = dropLineY(*this, entries, target.index);
            // The line's start shows how deep the unit would land. With a level indent of 24,
            // depths 0, 1, 2 and 3 start 0, 18, 42 and 66 pixels into the text column.
            double x = target.depth >= 2 ? (target.depth - 1) * currentStyle.levelIndent : 0;
            x += textColumnLeft(QTextEdit::document()) - horizontalScrollBar()->value();
            if (target.depth >= 1)
                x += 18;
            painter.setPen(QPen(currentStyle.accentColor, 2, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
            painter.drawLine(QPointF(x, y), QPointF(viewport()->width() - 12, y));
            painter.setPen(Qt::NoPen);
            painter.setBrush(currentStyle.accentColor);
            painter.drawEllipse(QPointF(x, y), 3, 3);
        }
        if (!drag.label.isEmpty()) {
            QFont font = currentStyle.font;
            font.setPixelSize(13);
            const QFontMetricsF metrics(font);
            // The text gets 8 pixels of padding on both sides, up to a box of 280. A label 400
            // pixels wide is therefore cut with an ellipsis to fit 264.
            const QRectF box(
                drag.currentPoint + QPointF(14, 10),
                QSizeF(std::min(metrics.horizontalAdvance(drag.label) + 16, 280.0), metrics.height() + 8));
            painter.setPen(QPen(currentStyle.borderColor, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            painter.setBrush(withAlpha(currentStyle.codeBackground, 0.92));
            painter.drawRoundedRect(box, 5, 5);
            painter.setFont(font);
            painter.setPen(currentStyle.textColor);
            painter.drawText(box.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                             metrics.elidedText(drag.label, Qt::ElideRight, box.width() - 16));
        }
    } else if (interaction.handle.showing) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(currentStyle.mutedColor);
        const QPointF c = interaction.handle.rect.center();
        for (const QPointF &dot : {QPointF(-2.5, -3), QPointF(2.5, -3), QPointF(-2.5, 3), QPointF(2.5, 3)})
            painter.drawEllipse(c + dot, 1.6, 1.6);
    }
    painter.restore();
}

void NoteEditor::paintMediaDragOverlay(QPainter &painter)
{
    const MediaDrag &drag = interaction.mediaDrag;
    // A negative index means no place to drop, and dropLineY can't take one.
    if (!drag.active || !drag.started || drag.dropIndex < 0)
        return;
    const QList<DocumentEntry> entries = entryCache;
    const double y = dropLineY(*this, entries, drag.dropIndex);
    const double left = textColumnLeft(QTextEdit::document()) - horizontalScrollBar()->value();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(currentStyle.accentColor, 2, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    painter.drawLine(QPointF(left, y), QPointF(viewport()->width() - 12, y));
    if (drag.placement) {
        const QRectF image = imageRectAt(drag.position);
        // Without an image rectangle for the dragged position, the drop line alone is shown.
        if (!image.isEmpty()) {
            const double textWidth = textColumnWidth(QTextEdit::document());
            // Any placement other than center or right leaves the outline at the left. In a column
            // of 600, an image 200 wide moves by 200 for center and by 400 for right.
            double x = left;
            if (*drag.placement == QLatin1String("center"))
                x += (textWidth - image.width()) / 2;
            else if (*drag.placement == QLatin1String("right"))
                x += textWidth - image.width();
            painter.setPen(QPen(currentStyle.accentColor, 1.5, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
            painter.setBrush(Qt::NoBrush);
            // The outline has the image's present size and starts 4 pixels under the drop line, so
            // the two don't run together.
            painter.drawRect(QRectF(QPointF(x, y + 4), image.size()));
        }
    }
    painter.restore();
}

} // namespace velm::editor

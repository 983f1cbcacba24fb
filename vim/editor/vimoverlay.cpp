// The Vim cursor, the jump highlight and the line-number gutter, drawn over the editor.
#include "vim/editor/vimcontroller.h"

#include "editor/core/noteeditor.h"
#include "vim/editor/vimeditorbuffer.h"
#include "vim/textview.h"

#include <QAbstractTextDocumentLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace velm::editor {

using velm::vim::VimMode;

namespace {

// A font sized in points reports a pixel size of -1, so the editor's own text size stands in for
// it.
double fontPixels(const NoteEditor &editor)
{
    const QFont &font = editor.style().font;
    return font.pixelSize() > 0 ? font.pixelSize() : editor.textSize();
}

// The gutter font is two pixels smaller than the text but not below 10: 16 gives 14, while 11
// gives 10 rather than 9. Measuring and painting both go through here, so the positions worked out
// in gutterNumbers fit the digits that paintGutter draws.
QFont smallFont(const NoteEditor &editor, bool bold)
{
    QFont font = editor.style().font;
    font.setPixelSize(std::max(10, int(std::lround(fontPixels(editor))) - 2));
    if (bold)
        font.setWeight(QFont::DemiBold);
    return font;
}

// Mixes 55% of the text colour with 45% of the base colour, channel by channel. Black text on a
// white base gives a grey of 0.45 per channel.
QColor secondaryColor(const Style &style)
{
    const QColor t = style.textColor;
    const QColor b = style.baseColor;
    return QColor::fromRgbF(float(0.55 * t.redF() + 0.45 * b.redF()), float(0.55 * t.greenF() + 0.45 * b.greenF()),
                            float(0.55 * t.blueF() + 0.45 * b.blueF()));
}

} // namespace

VimOverlay::VimOverlay(VimController *owner, QWidget *parent) : QWidget(parent), controller(owner)
{
    // The overlay lies on top of the viewport, so mouse events have to pass through it to reach
    // the text, and it must not paint a background over that text.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
}

void VimOverlay::paintEvent(QPaintEvent *)
{
    NoteEditor *editor = controller->noteEditor();
    if (!editor || editor->isReadOnly())
        return;
    QPainter painter(this);
    // placeOverlay starts the overlay one gutter width left of the viewport. Shifting the painter
    // by that width lets paintCursor work in viewport coordinates; the shift is undone afterwards
    // because gutter numbers count x from the overlay's own left edge.
    painter.translate(controller->gutter(), 0);
    controller->paintCursor(&painter);
    painter.translate(-controller->gutter(), 0);
    controller->paintGutter(&painter);
}

// Gives the caret's place in viewport coordinates, or nothing when the text is empty. Unlike
// cursorShape, it also answers in insert mode.
std::optional<QRectF> VimController::caretRect() const
{
    if (!alive() || editor->isReadOnly())
        return std::nullopt;
    const QString &text = buffer->text();
    if (text.isEmpty())
        return std::nullopt;
    // The cursor may stand just past the last character. The empty-text return above must come
    // first, since the upper bound would otherwise be -1, below the lower one.
    const int offset = std::clamp(engine->cursorPosition(), 0, int(text.size()) - 1);
    const int index = buffer->segmentAt(offset);
    const VimEditorBuffer::Segment &s = buffer->segmentList()[std::size_t(index)];
    if (s.kind != VimEditorBuffer::Text) {
        // Segment rectangles are in document coordinates and need the scroll offset taken off;
        // cursorRect below already allows for scrolling.
        const QPointF scroll(-editor->horizontalScrollBar()->value(), -editor->verticalScrollBar()->value());
        return buffer->segmentRect(index).translated(scroll);
    }
    QTextCursor cursor(editor->document());
    cursor.setPosition(buffer->documentPosition(offset, false));
    return QRectF(editor->cursorRect(cursor));
}

// Picks one of four styles: "ring" round a table or node block, "block" where there is no glyph to
// cover, "halo" for a narrow character and "char" for the rest. Without a shape, as in insert
// mode, paintCursor draws no cursor.
std::optional<VimCursorShape> VimController::cursorShape() const
{
    if (!alive() || editor->isReadOnly() || engine->mode == VimMode::insert)
        return std::nullopt;
    const QString &text = buffer->text();
    if (text.isEmpty())
        return std::nullopt;
    const int offset = std::clamp(engine->cursorPosition(), 0, int(text.size()) - 1);
    const int index = buffer->segmentAt(offset);
    const VimEditorBuffer::Segment &s = buffer->segmentList()[std::size_t(index)];
    const QPointF scroll(-editor->horizontalScrollBar()->value(), -editor->verticalScrollBar()->value());
    VimCursorShape shape;
    shape.focused = editor->hasFocus() && editor->window()->isActiveWindow();
    const double pixels = fontPixels(*editor);
    const double w0 = pixels * 0.55;
    if (s.kind != VimEditorBuffer::Text) {
        shape.rect = buffer->segmentRect(index).translated(scroll).adjusted(-4, -4, 4, 4);
        shape.style = QStringLiteral("ring");
        return shape;
    }
    // The returned rectangle is not used. The call makes the document layout lay out text as far
    // as this block, without which the line count below could still be zero.
    editor->document()->documentLayout()->blockBoundingRect(s.block);
    const QTextLayout *layout = s.block.layout();
    if (!layout || layout->lineCount() == 0)
        return std::nullopt;
    const QPointF origin = layout->position() + scroll;
    const int k = offset - s.start;
    // The offset is on the paragraph's line end, which has no glyph, so a block 0.55 of the font
    // size wide follows the last visual line's text. An empty paragraph comes here too, with both
    // values 0.
    if (k >= s.length) {
        const QTextLine line = layout->lineAt(layout->lineCount() - 1);
        const double x = line.cursorToX(s.length);
        shape.rect = QRectF(origin.x() + x, origin.y() + line.y(), w0, line.height());
        shape.style = QStringLiteral("block");
        return shape;
    }
    // The cursor covers a whole grapheme cluster, so a letter with combining marks or a surrogate
    // pair is not split.
    const velm::vim::VimRange cluster = velm::vim::graphemeAt(text, offset);
    const int r0 = cluster.start - s.start;
    const QTextLine line = layout->lineForTextPosition(r0);
    if (!line.isValid())
        return std::nullopt;
    const double x1 = line.cursorToX(r0);
    double x2 = line.cursorToX(r0 + cluster.length);
    if (line.textStart() + line.textLength() < r0 + cluster.length || x1 > x2)
        x2 = line.naturalTextWidth() + line.x();
    shape.rect = QRectF(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1), line.height());
    // Zero-width clusters and the soft line break U+2028 have no useful width of their own and get
    // the fixed one. At 16 pixels that is 8.8, and a glyph 4 wide, being under 8, becomes a halo.
    if (shape.rect.width() < 1 || text.at(offset) == QChar(0x2028)) {
        shape.rect.setWidth(w0);
        shape.style = QStringLiteral("block");
    } else if (shape.rect.width() < pixels / 2) {
        shape.style = QStringLiteral("halo");
    } else {
        shape.style = QStringLiteral("char");
    }
    return shape;
}

// Room is kept for at least three digits, so the gutter does not change width until the document
// reaches 1000 segments. With digits 8 pixels wide, 42 segments need 3 * 8 + 10 = 34 pixels. The
// width is 0 when both number options are off or the editor is read-only.
void VimController::updateGutter()
{
    int width = 0;
    if (alive() && !editor->isReadOnly() && (engine->options.lineNumbers || engine->options.relativeNumbers)) {
        const int count = int(buffer->segmentList().size());
        const int digits = int(QString::number(std::max(count, 0)).size());
        const QFontMetricsF metrics(smallFont(*editor, false));
        width = int(std::ceil(metrics.horizontalAdvance(QStringLiteral("0")) * std::max(3, digits))) + 10;
    }
    if (width == gutterWidth)
        return;
    // The editor takes the new width before placeOverlay runs, because that reads the viewport's
    // geometry.
    gutterWidth = width;
    if (alive())
        editor->setGutterWidth(width);
    placeOverlay();
}

void VimController::placeOverlay()
{
    if (!alive() || !overlay)
        return;
    overlay->setGeometry(editor->viewport()->geometry().adjusted(-gutterWidth, 0, 0, 0));
    overlay->raise();
    overlay->update();
}

// Lists the numbers of the segments in view, with x from the overlay's left edge and baselines
// relative to the top of the viewport. A paragraph wrapped over several visual lines gets one
// number, beside its first line.
QList<VimGutterNumber> VimController::gutterNumbers() const
{
    QList<VimGutterNumber> numbers;
    if (!alive() || gutterWidth <= 0)
        return numbers;
    const auto &segments = buffer->segmentList();
    if (segments.empty())
        return numbers;
    const QString &text = buffer->text();
    const int offset = std::clamp(engine->cursorPosition(), 0, int(text.size()) - 1);
    const int current = buffer->segmentAt(offset);
    const bool relative = engine->options.relativeNumbers;
    const bool absolute = engine->options.lineNumbers;
    // Entry i counts the hidden segments before segment i, so that relative distances can skip
    // folded text.
    std::vector<int> hiddenBefore;
    if (relative) {
        hiddenBefore.resize(segments.size());
        int hidden = 0;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            hiddenBefore[i] = hidden;
            if (buffer->isSegmentHidden(int(i)))
                ++hidden;
        }
    }
    const int scroll = editor->verticalScrollBar()->value();
    const int height = editor->viewport()->height();
    const QFont plain = smallFont(*editor, false);
    const QFont bold = smallFont(*editor, true);
    const QFontMetricsF plainMetrics(plain);
    const QFontMetricsF boldMetrics(bold);
    const int top = editor->cursorForPosition(QPoint(0, 0)).position();
    // Starts one segment before the one at the top of the viewport; the check on rect.bottom()
    // drops it if it is out of view.
    const int start = std::max(0, buffer->segmentAtPosition(top) - 1);
    for (int i = start; i < int(segments.size()); ++i) {
        if (buffer->isSegmentHidden(i))
            continue;
        const QRectF rect = buffer->segmentRect(i).translated(0, -scroll);
        if (rect.top() > height)
            break;
        if (rect.bottom() < 0)
            continue;
        VimGutterNumber number;
        number.current = i == current;
        number.baseline = plainMetrics.ascent() + rect.top() + 2;
        const VimEditorBuffer::Segment &s = segments[std::size_t(i)];
        // A paragraph's number shares the baseline of its first line, even where the text is
        // larger than the gutter font. Tables and node blocks keep the baseline set near their top
        // edge.
        if (s.kind == VimEditorBuffer::Text) {
            const QTextLayout *layout = s.block.layout();
            if (layout && layout->lineCount() > 0) {
                const QTextLine line = layout->lineAt(0);
                number.baseline = line.ascent() + line.y() + layout->position().y() - scroll;
            }
        }
        if (!relative) {
            number.text = QString::number(i + 1);
        } else if (number.current) {
            number.text = absolute ? QString::number(i + 1) : QStringLiteral("0");
        } else {
            // With the cursor on segment 10 and segments 12 and 13 folded away, segment 15 shows
            // (15 - 10) - (2 - 0) = 3.
            const int distance = std::abs((i - current) - (hiddenBefore[std::size_t(i)] - hiddenBefore[std::size_t(current)]));
            number.text = QString::number(distance);
        }
        // With both options on, the current line's absolute number stands at the left, apart from
        // the distances. Other numbers are right-aligned 4 pixels short of the gutter's edge: in a
        // gutter of 34, a number 16 wide starts at 14.
        if (number.current && absolute && relative)
            number.x = 6;
        else
            number.x = gutterWidth - 4 - (number.current ? boldMetrics : plainMetrics).horizontalAdvance(number.text);
        numbers.append(number);
    }
    return numbers;
}

void VimController::paintCursor(QPainter *painter)
{
    if (!alive())
        return;
    const Style &style = editor->style();
    // The jump highlight comes before the shape check, so it shows even when there is no cursor to
    // draw. For a target 10 wide, p = 0 puts the outline 8 + 24 * 1.2 = 36.8 pixels outside it,
    // and p = 0.5 puts it 22.4 outside at half opacity. Reduced motion keeps the margin at 8 and
    // only fades.
    if (animation->state() == QAbstractAnimation::Running) {
        const double p = animation->currentValue().toDouble();
        const double growth = reducedMotion ? 0.0 : std::max(24.0, jumpTarget.width()) * (1 - p) * 1.2;
        QColor colour = style.accentColor;
        colour.setAlphaF(float(1 - p));
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(colour, 3));
        painter->setBrush(Qt::NoBrush);
        const double grow = 8 + growth;
        painter->drawRoundedRect(jumpTarget.adjusted(-grow, -grow, grow, grow), 6, 6);
        painter->restore();
    }
    const std::optional<VimCursorShape> shape = cursorShape();
    if (!shape)
        return;
    QColor colour = style.textColor;
    // An unfocused cursor is translucent, so the character below shows through and is not drawn
    // again.
    if (!shape->focused)
        colour.setAlphaF(style.dark ? 0.34f : 0.26f);
    painter->save();
    if (shape->style == QLatin1String("ring")) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(colour, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(shape->rect.adjusted(1, 1, -1, -1), 5, 5);
        painter->restore();
        return;
    }
    if (shape->style == QLatin1String("halo"))
        painter->fillRect(shape->rect.adjusted(-1.5, 0, 1.5, 0), colour);
    else
        painter->fillRect(shape->rect, colour);
    // The opaque fill has just covered the glyph, so it is drawn again in the base colour. A
    // "block" has no glyph to restore.
    if (shape->focused && (shape->style == QLatin1String("char") || shape->style == QLatin1String("halo"))) {
        const QString &text = buffer->text();
        const int offset = std::clamp(engine->cursorPosition(), 0, int(text.size()) - 1);
        const VimEditorBuffer::Segment &s = buffer->segmentList()[std::size_t(buffer->segmentAt(offset))];
        const QTextLayout *layout = s.block.layout();
        if (layout) {
            const velm::vim::VimRange cluster = velm::vim::graphemeAt(text, offset);
            QTextLayout::FormatRange range;
            // Format ranges count from the start of the paragraph, while the cluster is given in
            // buffer offsets.
            range.start = cluster.start - s.start;
            range.length = cluster.length;
            range.format.setForeground(style.baseColor);
            range.format.setBackground(colour);
            const QPointF scroll(-editor->horizontalScrollBar()->value(), -editor->verticalScrollBar()->value());
            // The clip keeps the layout's redraw inside the cursor, leaving the neighbouring text
            // untouched. Only the scroll offset is passed to draw, which adds the layout's own
            // position itself.
            painter->setClipRect(shape->rect);
            painter->setPen(style.textColor);
            layout->draw(painter, scroll, {range}, shape->rect);
        }
    }
    painter->restore();
}

void VimController::paintGutter(QPainter *painter)
{
    if (!alive() || gutterWidth <= 0)
        return;
    painter->save();
    // Clipping to the gutter strip keeps a number from running into the text.
    painter->setClipRect(QRectF(0, 0, gutterWidth, overlay ? overlay->height() : 0));
    const Style &style = editor->style();
    const QFont plain = smallFont(*editor, false);
    const QFont bold = smallFont(*editor, true);
    const QColor secondary = secondaryColor(style);
    for (const VimGutterNumber &number : gutterNumbers()) {
        painter->setFont(number.current ? bold : plain);
        painter->setPen(number.current ? style.textColor : secondary);
        painter->drawText(QPointF(number.x, number.baseline), number.text);
    }
    painter->restore();
}

} // namespace velm::editor

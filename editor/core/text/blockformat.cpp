#include "editor/core/text/blockformat.h"

#include "editor/core/text/bandlayout.h"
#include "editor/core/text/listnumbering.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/tablegrid.h"
#include "editor/core/text/textproperty.h"
#include "editor/core/text/unrecorded.h"

#include <QAbstractTextDocumentLayout>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>
#include <QtGui/private/qtextdocument_p.h>
#include <QtGui/private/qtextdocumentlayout_p.h>
#include <algorithm>

namespace velm::editor {

namespace {

// Qt records every format change for undo, and switching recording off drops the whole history.
// Layout-only format changes pass the recorder by: its flag is private, and an explicit
// instantiation is the one way the language gives to name it.
bool QTextDocumentPrivate::*undoRecording();
template <bool QTextDocumentPrivate::*Member>
struct UndoRecordingFlag {
    friend bool QTextDocumentPrivate::*undoRecording() { return Member; }
};
template struct UndoRecordingFlag<&QTextDocumentPrivate::undoEnabled>;

} // namespace

Unrecorded::Unrecorded(QTextDocument *document)
    : flag(QTextDocumentPrivate::get(document)->*undoRecording()), was(flag)
{
    flag = false;
}

Unrecorded::~Unrecorded()
{
    flag = was;
}

namespace {

using velm::blocks::LevelKind;

bool isListLevel(const velm::blocks::Block &record)
{
    return !record.levels.isEmpty() && velm::blocks::isListKind(record.levels.constLast().kind);
}

QTextCharFormat runFormat(const QList<velm::doc::Mark> &marks, const velm::blocks::Block &record,
                          const Style &style, bool header)
{
    QTextCharFormat format = applyMarks(marks, record, style);
    if (header)
        format.setFontWeight(QFont::Bold);
    return format;
}

} // namespace

bool isHeaderCellBlock(const QTextBlock &block)
{
    QTextCursor cursor(block);
    QTextTable *table = cursor.currentTable();
    if (!table)
        return false;
    return table->cellAt(cursor).format().boolProperty(CellHeader);
}

QTextCharFormat typingFormat(const QTextBlock &block, const QList<velm::doc::Mark> &marks, const Style &style)
{
    return runFormat(marks, readBlock(block.blockFormat()), style, isHeaderCellBlock(block));
}

QTextCharFormat plainParagraphFormat(const Style &style)
{
    return applyMarks({}, velm::blocks::Block(), style);
}

QTextCharFormat cellCharFormat(QTextCharFormat cell, const QTextCharFormat &paragraph, const QTextCharFormat &plain)
{
    return CellCharFormats(plain).merged(std::move(cell), paragraph);
}

CellCharFormats::CellCharFormats(QTextCharFormat plainFormat) : plain(std::move(plainFormat))
{
    const QMap<int, QVariant> properties = plain.properties();
    plainKeys = properties.keys();
}

QTextCharFormat CellCharFormats::merged(QTextCharFormat cell, const QTextCharFormat &paragraph)
{
    // What an earlier paragraph format left in the cell goes first: a plain format sets every
    // character property a paragraph's format may carry.
    for (const int key : std::as_const(plainKeys))
        cell.clearProperty(key);
    if (!lastParagraph || !(*lastParagraph == paragraph)) {
        lastAdded.clear();
        const QMap<int, QVariant> properties = paragraph.properties();
        for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
            if (plain.property(it.key()) != it.value())
                lastAdded.append({it.key(), it.value()});
        }
        lastParagraph = paragraph;
    }
    for (const auto &[key, value] : std::as_const(lastAdded))
        cell.setProperty(key, value);
    updateJsonKey(cell);
    return cell;
}

void applyBlockCharFormat(const QTextCursor &cursor, const QTextBlock &block, const QTextCharFormat &format,
                          const Style &style)
{
    QTextCursor at(cursor);
    at.setPosition(block.position());
    if (QTextTable *table = at.currentTable()) {
        QTextTableCell cell = table->cellAt(at);
        if (cell.isValid() && cell.firstPosition() == block.position()) {
            cell.setFormat(cellCharFormat(cell.format(), format, plainParagraphFormat(style)));
            return;
        }
    }
    at.setBlockCharFormat(format);
}

void applyBlockFormat(const QTextCursor &cursor, const QTextBlock &block, const Style &style)
{
    // The paragraph between two bands of a table keeps its format: it is laid out at no height.
    if (block.length() <= 1 && isBandJoint(block.blockFormat()))
        return;
    const velm::blocks::Block record = readBlock(block.blockFormat());
    QTextCursor at(cursor);
    at.setPosition(block.position());
    at.setBlockFormat(applyBlockLayout(block.blockFormat(), record, style));
    const bool header = isHeaderCellBlock(block);
    applyBlockCharFormat(at, block, runFormat({}, record, style, header), style);
    if (record.kind == velm::blocks::BlockKind::node)
        return;

    struct Piece {
        int position;
        int length;
        QList<velm::doc::Mark> marks;
    };
    QList<Piece> pieces;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        pieces.append({fragment.position(), fragment.length(), readMarks(fragment.charFormat())});
    }
    for (const Piece &piece : pieces) {
        at.setPosition(piece.position);
        at.setPosition(piece.position + piece.length, QTextCursor::KeepAnchor);
        at.setCharFormat(runFormat(piece.marks, record, style, header));
    }
}

void restyleDocument(QTextDocument *document, const Style &style)
{
    const bool modified = document->isModified();
    const Unrecorded unrecorded(document);
    // Table cells leave the style's font to the document (cellCharFormat).
    document->setDefaultFont(style.font);
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        applyBlockFormat(cursor, block, style);
    for (QTextFrame *frame : document->rootFrame()->childFrames()) {
        auto *table = qobject_cast<QTextTable *>(frame);
        if (!table)
            continue;
        QTextTableFormat format = table->format();
        format.setBorderBrush(QBrush(style.borderColor));
        table->setFormat(format);
        for (int r = 0; r < table->rows(); ++r) {
            for (int c = 0; c < table->columns(); ++c) {
                QTextTableCell cell = table->cellAt(r, c);
                if (cell.row() != r || cell.column() != c)
                    continue;
                QTextCharFormat cellFormat = cell.format();
                if (!cellFormat.boolProperty(CellHeader))
                    continue;
                cellFormat.setBackground(QBrush(style.codeBackground));
                cell.setFormat(cellFormat);
            }
        }
    }
    cursor.endEditBlock();
    // The paragraphs after tables may want more room above them, or less, at the new sizes.
    keepRoomBelowTables(document);
    document->setModified(modified);
}

QRectF blockLineRect(const QTextBlock &block, const Style &style, const QPointF &offset)
{
    const velm::blocks::Block record = readBlock(block.blockFormat());
    if (record.continuation || !isListLevel(record))
        return {};
    const QTextLayout *layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return {};
    const QTextLine line = layout->lineAt(0);
    // Where the paragraph's layout stands in the note: a paragraph in a table cell is laid out
    // from the cell's corner, which only the document's layout places.
    const QPointF origin = block.document()->documentLayout()->blockBoundingRect(block).topLeft();
    return QRectF(origin.x() + line.x() - style.levelIndent, origin.y() + line.y(), style.levelIndent - 6,
                  line.height())
        .translated(offset);
}

bool layoutFinished(const QAbstractTextDocumentLayout *layout)
{
    const auto *text = qobject_cast<const QTextDocumentLayout *>(layout);
    if (const auto *bands = dynamic_cast<const BandLayout *>(layout); bands && !bands->settled())
        return false;
    return !text || text->layoutStatus() >= 100;
}

int laidOutHit(QTextDocument *document, const QPointF &point)
{
    const int hit = document->documentLayout()->hitTest(point, Qt::FuzzyHit);
    const QTextBlock block = hit < 0 ? QTextBlock() : document->findBlock(hit);
    return block.isValid() && block.layout() && block.layout()->lineCount() == 0 ? -1 : hit;
}

int laidOutHitAtBottom(QTextDocument *document, const QRectF &area)
{
    // Right of a table the bottom corner meets no paragraph; the middle of the bottom edge does.
    const int hit = laidOutHit(document, area.bottomRight());
    return hit >= 0 ? hit : laidOutHit(document, QPointF(area.center().x(), area.bottom()));
}

namespace {

// The table the paragraph lies in that no other table holds; null outside tables.
QTextTable *outermostTable(const QTextBlock &block)
{
    QTextTable *outermost = nullptr;
    for (QTextFrame *frame = QTextCursor(block).currentFrame(); frame; frame = frame->parentFrame()) {
        if (auto *table = qobject_cast<QTextTable *>(frame))
            outermost = table;
    }
    return outermost;
}

// The paragraphs whose decorations may reach into the clip, from first to last, found through the layout rather than by walking down from the top of the note. Inside a
// table the span takes in whole rows: from the first paragraph of the row where the earliest cell
// reaching the clip's top starts (a cell spanning rows comes before the rows it reaches into), to
// the last paragraph of the cells starting in the row at the clip's bottom.
struct ClipSpan {
    QTextBlock first;
    QTextBlock last;
};

ClipSpan blocksIn(QTextDocument *document, const QRectF &clip)
{
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    const int bottom = laidOutHitAtBottom(document, clip);
    if (bottom < 0)
        return {document->begin(), document->lastBlock()};
    const int top = laidOutHit(document, clip.topLeft());
    QTextBlock first = top < 0 ? document->begin() : document->findBlock(top);
    // A hit in the space between paragraphs may land on the one below a paragraph still in view.
    while (first.previous().isValid() && layout->blockBoundingRect(first.previous()).bottom() >= clip.top())
        first = first.previous();
    if (QTextTable *table = outermostTable(first)) {
        const int row = table->cellAt(first.position()).row();
        int start = row;
        for (int c = 0; row >= 0 && c < table->columns(); ++c)
            start = std::min(start, table->cellAt(row, c).row());
        if (row >= 0)
            first = document->findBlock(std::min(first.position(), table->cellAt(start, 0).firstPosition()));
    }
    const QTextBlock end = document->findBlock(bottom);
    int last = end.position();
    if (QTextTable *table = outermostTable(end)) {
        const int row = table->cellAt(last).row();
        for (int c = 0; row >= 0 && c < table->columns(); ++c)
            last = std::max(last, table->cellAt(row, c).lastPosition());
    }
    if (!first.isValid())
        first = document->begin();
    return {first, document->findBlock(std::max(last, first.position()))};
}

} // namespace

void paintBlockDecorations(QPainter *painter, QTextDocument *document, const Style &style, const QRectF &clip,
                           const QPointF &offset)
{
    paintTableGrids(painter, document, clip, offset);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const double d = style.font.pixelSize() / 15.0;
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    const ClipSpan span = blocksIn(document, clip);
    PaintedParagraphs paragraphs(document);
    bool inSpan = true;
    for (QTextBlock block = span.first; block.isValid(); block = block.next()) {
        // Past the span the layout is asked again, in case the clip's bottom fell between two
        // paragraphs.
        const bool within = inSpan;
        inSpan = inSpan && block != span.last;
        if (within && !paragraphs.decorated(block))
            continue;
        // A band below the clip that waits for its layout keeps its place: asked where one of its
        // paragraphs stands, it would be laid out first.
        if (const auto *bands = dynamic_cast<const BandLayout *>(layout); !within && bands) {
            if (const std::optional<QRectF> kept = bands->keptPlaceAt(block.position()); kept && kept->top() > clip.bottom())
                break;
        }
        const QRectF rect = layout->blockBoundingRect(block);
        if (!within && rect.top() > clip.bottom())
            break;
        if (rect.bottom() < clip.top() || rect.top() > clip.bottom() || !paragraphs.decorated(block))
            continue;
        QString number;
        if (listNumbering(block).ordered)
            number = QString::number(orderedNumber(block)) + u'.';
        const velm::blocks::Block record = readBlock(block.blockFormat());

        for (qsizetype i = 0; i < record.levels.size(); ++i) {
            const velm::blocks::Level &level = record.levels.at(i);
            if (level.kind != LevelKind::quote && level.kind != LevelKind::callout)
                continue;
            const QRectF bar(document->documentMargin() + rect.left() + i * style.levelIndent + 8 * d,
                             rect.top(), 3 * d, rect.height());
            painter->fillRect(bar.translated(offset), level.kind == LevelKind::quote
                                                          ? style.quoteBarColor
                                                          : calloutColor(level.tone));
        }

        const QRectF box = blockLineRect(block, style, offset);
        if (box.isEmpty())
            continue;
        painter->setPen(style.mutedColor);
        painter->setFont(style.font);
        const LevelKind kind = record.levels.constLast().kind;
        if (kind == LevelKind::ordered) {
            painter->drawText(box, Qt::AlignRight | Qt::AlignVCenter, number);
        } else if (kind == LevelKind::task) {
            const double side = 15 * d;
            const QRectF square(box.right() - 2 * d - side, box.center().y() - side / 2, side, side);
            QPainterPath path;
            path.addRoundedRect(square, 3.5 * d, 3.5 * d);
            if (record.checked) {
                painter->fillPath(path, style.accentColor);
                QPen tick(Qt::white, 2 * d, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
                painter->setPen(tick);
                const QPointF points[] = {{square.left() + 3.5 * d, square.center().y()},
                                          {square.left() + 6.5 * d, square.bottom() - 4 * d},
                                          {square.right() - 3.5 * d, square.top() + 4 * d}};
                painter->drawPolyline(points, 3);
            } else {
                painter->setPen(QPen(style.mutedColor, 1.3 * d));
                painter->setBrush(Qt::NoBrush);
                painter->drawPath(path);
            }
        } else {
            int depth = 0;
            for (const velm::blocks::Level &level : record.levels)
                depth += velm::blocks::isListKind(level.kind) ? 1 : 0;
            const QPointF centre(box.right() - 8 * d, box.center().y());
            switch (depth % 3) {
            case 1:
                painter->setPen(Qt::NoPen);
                painter->setBrush(style.textColor);
                painter->drawEllipse(centre, 3 * d, 3 * d);
                break;
            case 2:
                painter->setPen(QPen(style.textColor, 1.2 * d));
                painter->setBrush(Qt::NoBrush);
                painter->drawEllipse(centre, 3 * d, 3 * d);
                break;
            default:
                painter->setPen(Qt::NoPen);
                painter->setBrush(style.textColor);
                painter->drawRect(QRectF(centre.x() - 3 * d, centre.y() - 3 * d, 6 * d, 6 * d));
                break;
            }
        }
        painter->setBrush(Qt::NoBrush);
    }
    painter->restore();
}

} // namespace velm::editor

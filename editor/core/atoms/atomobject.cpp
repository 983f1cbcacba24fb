/*
 * Measures and paints the blocks that stand for whole nodes, such as pictures, tables and cards,
 * reading each node as JSON from its text block's format. intrinsicSize reserves the space and
 * drawObject fills it; both branch on the node's type and share the same helpers and row heights,
 * so a size changed on one side has to change on the other. A picture goes from its resource
 * record through the cache of scaled images, and a signature then through the ink weighting and
 * the dark variant. What can't be drawn falls back to a card with an icon and a label.
 */
#include "editor/core/atoms/atomobject.h"

#include "document/json.h"
#include "editor/core/atoms/resourceprovider.h"
#include "editor/core/text/textproperty.h"
#include "signatures/ink/darkvariant.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QJsonArray>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace velm::editor {

namespace {

// The most opaque pixel of a picture's alpha; 255 for one without alpha.
int alphaPeak(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return 255;
    // The rows below are read as QRgb, which needs 32-bit pixels; an indexed or 16-bit picture
    // would be misread without this.
    const QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    int peak = 0;
    // Nothing exceeds 255, so the scan ends after the row in which it turns up.
    for (int y = 0; y < straight.height() && peak < 255; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(straight.constScanLine(y));
        for (int x = 0; x < straight.width(); ++x)
            peak = std::max(peak, qAlpha(row[x]));
    }
    return peak;
}

// A signature is ink of one colour on nothing. Shown at a fraction of its stored size, a stroke
// narrower than the fraction's inverse averages out with the empty space beside it: the ink turns
// thin and pale. Its opacity is taken back up by that same ratio, never past the stored ink's own,
// so that each stroke shows as dark as it was drawn, at least a pixel wide.
QImage withInkWeight(const QImage &scaled, double shrink, int storedPeak)
{
    // A shrink of 1 or less means the picture isn't reduced, and a peak of 0 means there is no ink
    // to raise.
    if (shrink <= 1 || storedPeak <= 0)
        return scaled;
    // The format is not premultiplied, so alpha can change alone. In a premultiplied one the
    // colours would have to be multiplied along with it.
    QImage out = scaled.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        // The non-const scanLine detaches shared pixels, so the copy in the image cache keeps its
        // unweighted alpha and isn't raised again at the next paint.
        auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb pixel = row[x];
            const int alpha = qAlpha(pixel);
            // Empty pixels stay empty. One already at the peak is left alone, since the cap below
            // could lower it.
            if (alpha == 0 || alpha >= storedPeak)
                continue;
            // A signature stored 600 wide and shown 200 wide has a shrink of 3: with a stored peak
            // of 240, alpha 60 becomes 180, and alpha 100 would become 300 but stops at 240.
            row[x] = qRgba(qRed(pixel), qGreen(pixel), qBlue(pixel),
                           std::min(storedPeak, int(std::lround(alpha * shrink))));
        }
    }
    return out;
}

// Points the reader at the picture's bytes when the resource holds them, else at its file.
void readFrom(QImageReader &reader, QBuffer &buffer, const ResourceInfo &info)
{
    if (!info.data.isEmpty()) {
        // QBuffer ignores setData once it is open, so the data goes in first. The reader keeps
        // just a pointer to the buffer, which is why the callers own both and declare the buffer
        // first: it is then destroyed last.
        buffer.setData(info.data);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
    } else {
        reader.setFileName(info.path);
    }
}

// The stored signature's own peak opacity, read once per file.
int storedAlphaPeak(const ResourceInfo &info)
{
    // Shared by all objects of the class and guarded by no lock, so the calls have to stay on one
    // thread.
    static QHash<QString, int> peaks;
    // Path and byte size are in the key so that a resource whose file moves or changes length is
    // measured again.
    const QString key = info.id + u'@' + info.path + u'@' + QString::number(info.byteSize);
    if (const auto found = peaks.constFind(key); found != peaks.constEnd())
        return *found;
    QBuffer buffer;
    QImageReader reader;
    readFrom(reader, buffer, info);
    const QImage image = reader.read();
    // A picture that can't be read counts as fully opaque, and that answer is kept as well. As a
    // cap, 255 leaves the ink weighting unlimited.
    const int peak = image.isNull() ? 255 : alphaPeak(image);
    // The whole table is dropped rather than its oldest entry; a lost peak costs one more read of
    // the file.
    if (peaks.size() > 256)
        peaks.clear();
    peaks.insert(key, peak);
    return peak;
}

// The translation context for atomDisplayName, a free function that has no tr from QObject. Inside
// the class's methods the name tr finds the member instead. A context that doesn't match the
// translation files leaves the source text on screen.
const char *const kContext = "velm::editor::AtomObject";

QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

// A position outside the document, or a block without the property, gives an empty object. Its
// type is then an empty string, which matches no branch and ends in the generic card.
QJsonObject nodeAt(QTextDocument *document, int position)
{
    return document->findBlock(position).blockFormat().property(NodeJson).toJsonObject();
}

QString typeOf(const QJsonObject &node)
{
    return node.value(QLatin1String("type")).toString();
}

QJsonObject attrsOf(const QJsonObject &node)
{
    return node.value(QLatin1String("attrs")).toObject();
}

// Has to pick the same blocks as the loop in paintContents, since intrinsicSize reserves one line
// for each heading counted here.
int headingCount(QTextDocument *document)
{
    int count = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().intProperty(TextProperty::BlockKind) == static_cast<int>(velm::blocks::BlockKind::heading))
            ++count;
    }
    return count;
}

// A missing colspan, or one that isn't a number, counts as 1.
int colspanOf(const QJsonValue &cell)
{
    return attrsOf(cell.toObject()).value(QLatin1String("colspan")).toInt(1);
}

// Cost of an image in a cache, in KiB.
int costOf(const QImage &image)
{
    // The floor of 1 makes tiny pictures count too. A 32-bit picture of 200 × 100 takes 80000
    // bytes and costs 78.
    return std::max<qsizetype>(1, image.sizeInBytes() / 1024);
}

// The cache drops an image whose cost is above its whole capacity; the caller keeps its own
// copy for the paint at hand.
void keep(QCache<QString, QImage> &cache, const QString &key, const QImage &image)
{
    // The cache owns the heap copy and may delete it within this call, so its pointer must not be
    // used afterwards. Copying a QImage shares the pixels and is cheap.
    cache.insert(key, new QImage(image), costOf(image));
}

// Device pixels per unit of the painter's coordinates: a screen ratio of 1.5 under a zoom of 2
// gives 3.
double paintScale(QPainter *painter)
{
    const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    return ratio * painter->worldTransform().m11();
}

// The half pixels put a one-pixel border on pixel centres, where it is drawn sharp. A 48-high
// block gets a card 43 high, which leaves a gap to its neighbours.
QRectF cardRect(const QRectF &rect)
{
    return rect.adjusted(0.5, 2.5, -0.5, -2.5);
}

} // namespace

// The style is fetched anew at each use instead of being stored, so a change of theme shows at the
// next paint. The function must not be empty, because it is called without a check.
AtomObject::AtomObject(std::function<Style()> function, QObject *parent)
    : QObject(parent), styleFunction(std::move(function))
{}

std::optional<ResourceInfo> AtomObject::record(const QJsonObject &node) const
{
    if (!resourceProvider)
        return std::nullopt;
    return resourceProvider->resource(attrsOf(node).value(QLatin1String("resourceId")).toString());
}

// An empty result means the node can't be shown as a picture. intrinsicSize and imageRect both
// rely on that to leave the node to the card.
QSizeF AtomObject::imageSize(const QJsonObject &node, double availableWidth) const
{
    if (typeOf(node) != QLatin1String("image"))
        return {};
    const std::optional<ResourceInfo> info = record(node);
    // The pixel width is a divisor below, so a record without real dimensions has to stop here.
    if (!info || info->kind != QLatin1String("image") || info->pixelWidth <= 0 || info->pixelHeight <= 0 ||
        !QFileInfo::exists(info->path))
        return {};
    const double pixelWidth = info->pixelWidth;
    const QJsonValue displayWidth = attrsOf(node).value(QLatin1String("displayWidth"));
    const double wanted = displayWidth.isDouble() ? displayWidth.toDouble() : pixelWidth;
    // The lower bound is applied last and wins. An 800 × 600 picture with a displayWidth of 400 in
    // a 700-wide column comes out at 400 × 300; one 3 pixels wide may grow to 12 at most, but is
    // then raised to 16.
    const double width = std::max(16.0, std::min({wanted, availableWidth, 4 * pixelWidth}));
    return QSizeF(width, info->pixelHeight * width / pixelWidth);
}

QRectF AtomObject::imageRect(QTextDocument *document, int position, const QRectF &atomRect) const
{
    const QJsonObject node = nodeAt(document, position);
    const QSizeF size = imageSize(node, atomRect.width());
    if (size.isEmpty())
        return {};
    const QJsonObject attrs = attrsOf(node);
    const QString alignment = attrs.value(QLatin1String("alignment")).toString();
    const QString wrap = attrs.value(QLatin1String("wrap")).toString();
    double left = atomRect.left();
    // A centred alignment is tested first and so overrides a wrap to the right. With neither set,
    // the picture stays at the left edge.
    if (alignment == QLatin1String("center"))
        left += (atomRect.width() - size.width()) / 2;
    else if (alignment == QLatin1String("right") || wrap == QLatin1String("right"))
        left = atomRect.right() - size.width();
    // The 4 above the picture are half of the 8 that intrinsicSize adds to its height.
    return QRectF(QPointF(left, atomRect.top() + 4), size);
}

// Lays a diagram out once per node, width, theme and font, then hands out the shared result for
// measuring, painting and hit testing. Null means there is no layout function or it gave nothing,
// and callers then treat the node as one without a drawing.
std::shared_ptr<const ProcessDrawing> AtomObject::processDrawing(const QJsonObject &node, double width)
{
    if (!processLayout)
        return nullptr;
    const Style style = styleFunction();
    // The drawing sets the font's pixel size from the unit, so the text size is no part of the
    // key; anything else about the font is.
    QFont font = style.font;
    font.setPixelSize(13);
    // Six significant digits let widths that differ by rounding noise share a drawing: 640.2501
    // and 640.25 both become "640.25". The theme is part of the key because the layout function
    // takes it as an argument.
    const QString key = nodeKey(node) + u'@' + QString::number(width, 'g', 6) + (style.dark ? u'd' : u'l') +
                        font.families().join(u',') + u'/' + font.key();
    if (auto hit = drawings.constFind(key); hit != drawings.constEnd())
        return hit.value();
    // Clearing the table is harmless to a caller still holding a drawing, since the shared pointer
    // keeps it alive.
    if (drawings.size() > 64)
        drawings.clear();
    std::shared_ptr<const ProcessDrawing> drawing = processLayout(node, width, 13, style.dark, style.font);
    // A failed layout isn't stored, so the next call tries again.
    if (drawing)
        drawings.insert(key, drawing);
    return drawing;
}

// Gives the node's compact JSON text, which makes the drawing's key follow the content: an edited
// node no longer equals the kept one and gets a new key.
QString AtomObject::nodeKey(const QJsonObject &node)
{
    // Writing the largest diagram's node takes longer than a scroll step may, and every paint,
    // layout and hit test asks again. A node read again from its block shares its data with the
    // one kept and compares equal at once.
    for (const auto &[kept, key] : std::as_const(nodeKeys))
        if (kept == node)
            return key;
    // The entry added first goes first; a hit doesn't move an entry back in the queue.
    if (nodeKeys.size() >= 8)
        nodeKeys.removeFirst();
    nodeKeys.append({node, QString::fromUtf8(velm::json::compact(node))});
    return nodeKeys.last().second;
}

// Finds where a process diagram's drawing sits, in the coordinates of the block's layout position.
// Other node types get an empty rectangle.
QRectF AtomObject::atomRect(QTextDocument *document, int position)
{
    const QTextBlock block = document->findBlock(position);
    const QJsonObject node = block.blockFormat().property(NodeJson).toJsonObject();
    if (typeOf(node) != QLatin1String("processDiagram"))
        return {};
    QTextLayout *layout = block.layout();
    // A block that hasn't been laid out has no line to measure from.
    if (!layout || layout->lineCount() == 0)
        return {};
    const std::shared_ptr<const ProcessDrawing> drawing =
        processDrawing(node, blockContentWidth(document, position));
    if (!drawing)
        return {};
    const QTextLine line = layout->lineAt(0);
    const QSizeF size = drawing->size();
    const double x = layout->position().x() + line.cursorToX(0);
    // The object stands on the line's baseline and is 12 taller than the drawing, with 6 of that
    // above it. For a drawing 200 high and an ascent of 212, the object starts at the line's top
    // and the drawing 6 below, matching the translate in drawObject.
    const double y = layout->position().y() + line.y() + line.ascent() - (size.height() + 12) + 6;
    return QRectF(QPointF(x, y), size);
}

// The order of the tests matters: a task or event without its painter, a picture that can't be
// shown and a diagram without a drawing all fall through to the card size at the end.
QSizeF AtomObject::intrinsicSize(QTextDocument *document, int position, const QTextFormat &)
{
    const double width = blockContentWidth(document, position);
    const QJsonObject node = nodeAt(document, position);
    const QString type = typeOf(node);
    if (type == QLatin1String("task") && taskPainter)
        return taskPainter->rowSize(node, width);
    if (type == QLatin1String("calendarEvent") && eventPainter)
        return eventPainter->cardSize(node, width);
    if (type == QLatin1String("horizontalRule"))
        return QSizeF(width, 22);
    if (const QSizeF image = imageSize(node, width); !image.isEmpty())
        return QSizeF(width, image.height() + 8);
    // Rows past the thirtieth get no space, and paintTable stops at the same count. Four rows take
    // 122, fifty take 902.
    if (type == QLatin1String("table"))
        return QSizeF(width, std::min(tableRowCount(node), 30) * 30 + 2);
    if (type == QLatin1String("processDiagram")) {
        if (const auto drawing = processDrawing(node, width)) {
            const QSizeF size = drawing->size();
            // The width stays between 1 and the column, so a diagram wider than the text doesn't
            // widen the line. The 12 is shared out as 6 above and 6 below.
            return QSizeF(std::min(std::max(size.width(), 1.0), width), size.height() + 12);
        }
    }
    // 22 per heading is the line step in paintContents and 34 covers the title: three headings
    // give 100.
    if (type == QLatin1String("tableOfContents"))
        return QSizeF(width, headingCount(document) * 22 + 34);
    return QSizeF(std::min(width, 420.0), 48);
}

void AtomObject::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int position,
                            const QTextFormat &)
{
    const Style style = styleFunction();
    const QJsonObject node = nodeAt(document, position);
    const QString type = typeOf(node);

    // The row painter runs between save and restore, so pen, font or transform changes don't leak
    // into the text drawn next.
    if (type == QLatin1String("task") && taskPainter) {
        painter->save();
        taskPainter->paintRow(painter, rect, node, style);
        painter->restore();
        return;
    }
    if (type == QLatin1String("calendarEvent") && eventPainter) {
        painter->save();
        eventPainter->paintCard(painter, rect, node, style);
        painter->restore();
        return;
    }

    // Paired with the single restore at the end, so the branches below must not return early.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setFont(style.font);
    if (type == QLatin1String("horizontalRule")) {
        painter->setPen(QPen(style.borderColor, 1));
        const double y = rect.center().y();
        painter->drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
    } else if (const QRectF target = imageRect(document, position, rect); !target.isEmpty()) {
        const std::optional<ResourceInfo> info = record(node);
        QImage image;
        if (info) {
            // Decoding follows the screen but doesn't go past the stored width. A 600-wide picture
            // shown 400 wide at a scale of 2 is limited to 1.5 and decoded 600 wide.
            double scale = paintScale(painter);
            if (info->pixelWidth > 0)
                scale = std::min(scale, info->pixelWidth / target.width());
            // imageSize gives at least 16 units of width, so this floor keeps the decoded width
            // above zero; it is a divisor in the ink weighting.
            scale = std::max(scale, 0.1);
            const QSize size(static_cast<int>(std::lround(target.width() * scale)),
                             static_cast<int>(std::lround(target.height() * scale)));
            image = scaledImage(*info, size);
            const bool signature = attrsOf(node).value(QLatin1String("signature")).toBool();
            if (!image.isNull() && signature && size.width() < info->pixelWidth)
                image = withInkWeight(image, double(info->pixelWidth) / size.width(), storedAlphaPeak(*info));
            // This has to follow the ink weighting. darkImage keys its cache by id and size alone,
            // so what it keeps must be made from the weighted picture.
            if (!image.isNull() && style.dark && signature)
                image = darkImage(*info, image);
        }
        // A picture that has a record but fails to decode gets the card, inside the height already
        // reserved for the picture.
        if (!image.isNull()) {
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(target, image);
        } else {
            paintCard(painter, rect, node, style);
        }
    } else if (type == QLatin1String("table")) {
        paintTable(painter, rect, node, style);
    } else if (const auto drawing = type == QLatin1String("processDiagram")
                                        ? processDrawing(node, blockContentWidth(document, position))
                                        : nullptr) {
        // The same 6 as in atomRect; if they differed, hits would land beside what is drawn.
        painter->translate(rect.left(), rect.top() + 6);
        drawing->paint(*painter);
    } else if (type == QLatin1String("tableOfContents")) {
        paintContents(painter, rect, document, style);
    } else {
        paintCard(painter, rect, node, style);
    }
    painter->restore();
}

void AtomObject::paintTable(QPainter *painter, const QRectF &rect, const QJsonObject &node,
                            const Style &style)
{
    // At least one column, so that a table without cells doesn't divide by zero.
    const int columns = std::max(1, tableColumnCount(node));
    const double columnWidth = rect.width() / columns;
    const QJsonArray rows = node.value(QLatin1String("content")).toArray();
    QFont font = style.font;
    for (int r = 0; r < std::min<int>(rows.size(), 30); ++r) {
        const double top = rect.top() + r * 30;
        double left = rect.left();
        for (const QJsonValue &cell : rows.at(r).toObject().value(QLatin1String("content")).toArray()) {
            // Columns are equally wide and a colspan multiplies that. In a 600-wide table of three
            // columns, a cell spanning two is 400 wide and the next one starts at its right edge.
            const QRectF cellRect(left, top, columnWidth * colspanOf(cell), 30);
            left = cellRect.right();
            const bool header = typeOf(cell.toObject()) == QLatin1String("tableHeader");
            // The fill comes before the border, which it would otherwise partly cover.
            if (header)
                painter->fillRect(cellRect, style.codeBackground);
            painter->setPen(QPen(style.borderColor, 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(cellRect);
            // One font object serves all cells, so the weight is set both ways; otherwise the
            // cells after a header would stay bold.
            font.setWeight(header ? QFont::Bold : QFont::Normal);
            painter->setFont(font);
            painter->setPen(style.textColor);
            // The metrics are taken after setFont, so bold headers are measured as bold. The 12 is
            // the padding of 6 on each side.
            const QString text = painter->fontMetrics().elidedText(
                nodeText(cell).simplified(), Qt::ElideRight, static_cast<int>(cellRect.width() - 12));
            painter->drawText(cellRect.adjusted(6, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
        }
    }
}

void AtomObject::paintContents(QPainter *painter, const QRectF &rect, QTextDocument *document,
                               const Style &style)
{
    const QRectF card = cardRect(rect);
    QPainterPath path;
    path.addRoundedRect(card, 8, 8);
    painter->fillPath(path, style.codeBackground);

    QFont title = style.font;
    title.setWeight(QFont::Bold);
    painter->setFont(title);
    painter->setPen(style.textColor);
    painter->drawText(card.adjusted(12, 8, -12, 0), Qt::AlignLeft | Qt::AlignTop, tr("Contents"));

    painter->setFont(style.font);
    painter->setPen(style.linkColor);
    // The first line starts below the title and each heading moves down by 22, the step
    // intrinsicSize counts with.
    double y = card.top() + 32;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        if (format.intProperty(TextProperty::BlockKind) != static_cast<int>(velm::blocks::BlockKind::heading))
            continue;
        const int level = format.intProperty(HeadingLevel);
        // Each level indents by 16 from the first: level 1 starts at the margin, level 3 is 32
        // further in.
        const QRectF line(card.left() + 12 + (level * 16 - 16), y, card.width() - 24, 22);
        painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, block.text().simplified());
        y += 22;
    }
}

void AtomObject::paintCard(QPainter *painter, const QRectF &rect, const QJsonObject &node, const Style &style)
{
    const QString type = typeOf(node);
    const QRectF card = cardRect(rect);
    QPainterPath path;
    path.addRoundedRect(card, 8, 8);
    painter->fillPath(path, style.codeBackground);
    painter->setPen(QPen(style.borderColor, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(path);

    const QRectF icon(card.left() + 12, card.center().y() - 10, 20, 20);
    const QRectF thumbSquare(card.left() + 8, card.center().y() - 18, 36, 36);
    // Attachments and images are the types looked up here as resources; for the others the
    // provider isn't asked.
    const bool fileCard = type == QLatin1String("attachment") || type == QLatin1String("image");
    const std::optional<ResourceInfo> info = fileCard ? record(node) : std::nullopt;

    QImage thumb;
    if (type == QLatin1String("attachment") && info && info->kind == QLatin1String("pdf")) {
        // A painter scaled below 1 still gets a thumbnail at the square's own size.
        const double scale = std::max(paintScale(painter), 1.0);
        thumb = thumbnail(*info, QSize(static_cast<int>(std::lround(thumbSquare.width() * scale)),
                                       static_cast<int>(std::lround(thumbSquare.height() * scale))));
    }
    painter->setPen(QPen(style.accentColor, 1.5));
    // The label starts after the icon: 12 of margin, 20 of icon and a gap of 12. With a thumbnail
    // it is 8, 36 and 8, hence the 52 further down.
    double labelStart = 44;
    if (!thumb.isNull()) {
        // The thumbnail fits inside the square with its proportions kept: 72 × 108 becomes 24 ×
        // 36, centred.
        QSizeF size = QSizeF(thumb.size()).scaled(thumbSquare.size(), Qt::KeepAspectRatio);
        const QRectF target(QPointF(thumbSquare.center().x() - size.width() / 2,
                                    thumbSquare.center().y() - size.height() / 2),
                            size);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, thumb);
        painter->setPen(QPen(style.borderColor, 1));
        painter->drawRect(target.adjusted(0.5, 0.5, -0.5, -0.5));
        labelStart = 52;
    } else if (type == QLatin1String("task")) {
        painter->drawRoundedRect(icon.adjusted(2, 2, -2, -2), 3, 3);
    } else if (type == QLatin1String("calendarEvent")) {
        painter->drawRoundedRect(icon.adjusted(1, 3, -1, -1), 3, 3);
        painter->drawLine(QPointF(icon.left() + 1, icon.top() + 8),
                          QPointF(icon.right() - 1, icon.top() + 8));
    } else if (type == QLatin1String("image")) {
        painter->drawRoundedRect(icon.adjusted(0, 2, 0, -2), 3, 3);
        painter->drawEllipse(QPointF(icon.left() + 6, icon.top() + 8), 2, 2);
    } else {
        painter->drawRoundedRect(icon.adjusted(3, 0, -3, 0), 3, 3);
    }

    QString label = atomDisplayName(node);
    // Without a provider nothing is known about the file, so the label gets neither a size nor a
    // note on its state.
    if (fileCard && resourceProvider) {
        if (info && QFileInfo::exists(info->path)) {
            const bool isImageRecord = info->kind == QLatin1String("image");
            // An attachment shows the name stored in its node. An image node whose record is of
            // another kind shows the record's file name, as its own label would just say it is a
            // picture. Sizes count in steps of 1024, so 1536 bytes read as 1.5 of the next unit.
            if (type == QLatin1String("attachment") || !isImageRecord) {
                const QString name = type == QLatin1String("attachment") ? label : info->fileName;
                label = name + QStringLiteral(" · ") +
                        QLocale().formattedDataSize(info->byteSize, 1, QLocale::DataSizeTraditionalFormat);
            } else {
                // An image record that reached the card was not drawn.
                label += tr(" — can't be shown on this PC");
            }
        } else {
            label += tr(" — not on this PC yet");
        }
    }
    painter->setPen(style.textColor);
    const double labelWidth = card.width() - labelStart - 12;
    // Eliding in the middle keeps the start of the name and the size or note at the end. On a very
    // narrow card the width would turn negative, hence the floor of 0.
    const QString shown = painter->fontMetrics().elidedText(label, Qt::ElideMiddle,
                                                            static_cast<int>(std::max(0.0, labelWidth)));
    painter->drawText(QRectF(card.left() + labelStart, card.top(), std::max(0.0, labelWidth), card.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, shown);
}

// Returns the picture at exactly the given pixel size, from the cache when it holds that size. A
// null image means it couldn't be read; that isn't cached, so a later paint tries again.
QImage AtomObject::scaledImage(const ResourceInfo &info, const QSize &size)
{
    const QString key =
        info.id + u'@' + QString::number(size.width()) + u'x' + QString::number(size.height());
    if (QImage *hit = images.object(key))
        return *hit;
    QBuffer buffer;
    QImageReader reader;
    readFrom(reader, buffer, info);
    reader.setAutoTransform(true);
    QImage image;
    // A one-pixel image of the reader's format tells whether it has alpha without decoding the
    // picture. An unknown format gives a null image, which has none, and goes to the other branch.
    if (QImage(1, 1, reader.imageFormat()).hasAlphaChannel()) {
        // The reader scales a picture with transparency without weighing its colours by their
        // opacity: the colour of what is transparent runs into the rest, and a blue signature's
        // ink comes out grey and pale. Scaled with the opacity taken in, colours stay as they are.
        image = reader.read();
        if (!image.isNull() && image.size() != size)
            image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                        .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
        // Set before the read, so the decoder can reduce the picture as it loads.
        reader.setScaledSize(size);
        image = reader.read();
    }
    if (!image.isNull())
        keep(images, key, image);
    return image;
}

QImage AtomObject::thumbnail(const ResourceInfo &info, const QSize &size)
{
    if (info.thumbnailPath.isEmpty() || size.isEmpty() || !QFileInfo::exists(info.thumbnailPath))
        return {};
    // The "@page" keeps these entries apart from the file's own pictures, since scaledImage uses
    // the same cache and may ask for the same id and size.
    const QString key = info.id + QStringLiteral("@page") + QString::number(size.width()) + u'x' +
                        QString::number(size.height());
    if (QImage *hit = images.object(key))
        return *hit;
    QImageReader reader(info.thumbnailPath);
    const QSize own = reader.size();
    // Thumbnails are reduced but not enlarged: 600 × 900 asked for at 72 × 72 is read as 48 × 72.
    // expandedTo keeps a very long, narrow page from rounding to a side of zero.
    if (own.isValid() && (own.width() > size.width() || own.height() > size.height()))
        reader.setScaledSize(own.scaled(size, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    const QImage image = reader.read();
    if (!image.isNull())
        keep(images, key, image);
    return image;
}

QImage AtomObject::darkImage(const ResourceInfo &info, const QImage &source)
{
    // The key has the same form as scaledImage's, which is why dark variants need a cache of their
    // own. On a hit the source isn't looked at.
    const QString key =
        info.id + u'@' + QString::number(source.width()) + u'x' + QString::number(source.height());
    if (QImage *hit = darkImages.object(key))
        return *hit;
    const QImage image = velm::ink::darkVariant(source);
    keep(darkImages, key, image);
    return image;
}

double blockContentWidth(QTextDocument *document, int position)
{
    const QTextBlockFormat format = document->findBlock(position).blockFormat();
    const double width = textColumnWidth(document) - format.leftMargin() - format.rightMargin() - 4;
    // Before the document has a text width, textWidth is -1 and the sum is negative; the floor
    // still gives a usable width for the layout. A width of 700 with root margins of 20 and no
    // block margins gives 656.
    return std::max(width, 120.0);
}

double textColumnLeft(const QTextDocument *document)
{
    return document->rootFrame()->frameFormat().leftMargin();
}

double textColumnWidth(const QTextDocument *document)
{
    const QTextFrameFormat root = document->rootFrame()->frameFormat();
    return document->textWidth() - root.leftMargin() - root.rightMargin();
}

QString atomDisplayName(const QJsonObject &node)
{
    const QString type = typeOf(node);
    const QJsonObject attrs = attrsOf(node);
    if (type == QLatin1String("image")) {
        const QString alt = attrs.value(QLatin1String("alt")).toString();
        return alt.isEmpty() ? tr("Picture") : tr("Picture — %1").arg(alt);
    }
    if (type == QLatin1String("attachment")) {
        const QString name = attrs.value(QLatin1String("filename")).toString();
        return name.isEmpty() ? tr("Attached file") : name;
    }
    if (type == QLatin1String("task"))
        return tr("Task");
    if (type == QLatin1String("calendarEvent"))
        return tr("Calendar event");
    if (type == QLatin1String("tableOfContents"))
        return tr("Table of contents");
    if (type == QLatin1String("table"))
        return tr("Table, %1 × %2").arg(tableRowCount(node)).arg(tableColumnCount(node));
    if (type == QLatin1String("processDiagram"))
        return tr("Process diagram");
    // Other types show their raw type name, untranslated.
    return type;
}

int tableRowCount(const QJsonObject &table)
{
    return static_cast<int>(table.value(QLatin1String("content")).toArray().size());
}

// The widest row decides, with spans counted: rows of 2 + 1 and 1 + 1 give three columns. The
// 30-row limit of the painting doesn't apply here or in tableRowCount.
int tableColumnCount(const QJsonObject &table)
{
    int widest = 0;
    for (const QJsonValue &row : table.value(QLatin1String("content")).toArray()) {
        int columns = 0;
        for (const QJsonValue &cell : row.toObject().value(QLatin1String("content")).toArray())
            columns += colspanOf(cell);
        widest = std::max(widest, columns);
    }
    return widest;
}

QString nodeText(const QJsonValue &value)
{
    const QJsonObject node = value.toObject();
    const QString type = typeOf(node);
    if (type == QLatin1String("text"))
        return node.value(QLatin1String("text")).toString();
    if (type == QLatin1String("hardBreak"))
        return QStringLiteral(" ");
    QString text;
    const QJsonArray children = node.value(QLatin1String("content")).toArray();
    for (qsizetype i = 0; i < children.size(); ++i) {
        const QJsonObject child = children.at(i).toObject();
        // Children that have content of their own, such as paragraphs in a cell, are parted by a
        // space: "one" and "two" give "one two". Text runs are joined as they are, so a word that
        // is partly bold stays whole.
        if (i > 0 && child.value(QLatin1String("content")).isArray() &&
            typeOf(child) != QLatin1String("text"))
            text += u' ';
        text += nodeText(child);
    }
    return text;
}

} // namespace velm::editor
